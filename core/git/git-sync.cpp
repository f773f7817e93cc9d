// The sync of a local copy with its remote: fetch, fast-forward, merge and push; the making
// and opening of the copy itself is in git-cache.cpp.
#include "core/git/git-sync.h"
#include "core/git/git-sync-private.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/git/load-git.h"
#include "core/git/git-compat.h"
#include "core/git/git-guard.h"
#include "core/git/git-merge.h"
#include "core/git/git-netguard.h"
#include "core/git/git-rescue.h"
#include "core/pictures/picturestore.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/git/save-git.h"
#include "core/git/savelock.h"

bool is_tolvenmark_cloud = false;
const char *merged_git_id = nullptr;

static char merged_git_id_buf[GIT_OID_HEXSZ + 1];
static std::string sync_notices;

std::string take_sync_notices(void)
{
	std::string notices;
	notices.swap(sync_notices);
	return notices;
}

// Name and address of the merge commit when the repository has no identity of its own.
static const char merge_identity_name[] = "Tolvenmark";
static const char merge_identity_email[] = "noreply@tolvenmark.invalid";

std::string last_git_message(void)
{
	std::string msg = compat_last_error_message();
	git_error_clear();
	return msg;
}

static void free_secret(char *text)
{
	if (!text)
		return;
	volatile char *p = text;
	while (*p)
		*p++ = 0;
	free(text);
}

// "http.proxy" of the repository: the configured HTTP proxy without its user and password.
void set_git_proxy(git_repository *repo, bool https)
{
	git_config *conf = nullptr;
	if (git_repository_config(&conf, repo) != 0) {
		git_error_clear();
		return;
	}
	char *proxy = nullptr;
	if (https && getProxyString(&proxy)) {
		QUrl url(QString::fromLocal8Bit(proxy));
		free_secret(proxy);
		url.setUserInfo(QString());
		QByteArray clean = url.toString(QUrl::FullyEncoded).toUtf8();
		if (verbose)
			fprintf(stderr, "set proxy to \"%s\"\n", clean.constData());
		if (git_config_set_string(conf, "http.proxy", clean.constData()) != 0)
			git_error_clear();
	} else {
		if (verbose)
			fprintf(stderr, "delete proxy setting\n");
		if (git_config_delete_entry(conf, "http.proxy") != 0)
			git_error_clear();
	}
	git_config_free(conf);
}

static std::string workdir_of(git_repository *repo)
{
	const char *dir = git_repository_workdir(repo);
	if (!dir)
		dir = git_repository_path(repo);
	std::string path(dir);
	while (path.size() > 1 && path.back() == '/')
		path.pop_back();
	return path;
}

// Commits of the local branch that the remote does not have; they move with the cache, and the
// user gets their id so that they can be found there.
static std::string unpushed_commit(git_repository *repo, const git_oid *local, const git_oid *remote)
{
	if (!local || (remote && git_oid_equal(local, remote)))
		return std::string();
	if (remote && git_graph_descendant_of(repo, remote, local) == 1)
		return std::string();
	git_error_clear();
	// A damaged commit holds nothing to find there; what can still be read is taken into the
	// fresh copy instead.
	if (!commit_is_readable(repo, local))
		return std::string();
	char hex[GIT_OID_HEXSZ + 1];
	git_oid_tostr(hex, sizeof(hex), local);
	return hex;
}

int cleanup_local_cache(const std::string &path, const std::string &unpushed)
{
	char *moved_text = move_away(path.c_str());
	std::string moved(moved_text);
	free(moved_text);
	if (!moved.empty())
		record_moved_copy(moved);
	report_error("%s", trGettext("Problems with local cache of Tolvenmark cloud data"));
	report_error(trGettext("Moved cache data to %s. Please try the operation again."), moved.c_str());
	if (!unpushed.empty())
		report_error(
		    trGettext("Local changes that were not in cloud storage yet are kept in %s (commit %s)"),
		    moved.empty() ? path.c_str() : moved.c_str(), unpushed.c_str());
	return -1;
}

static int check_clean(const char *path, unsigned int status, void *)
{
	if (!status)
		return 0;
	if (is_tolvenmark_cloud)
		report_error(
		    trGettext(
			"Local cache directory %s corrupted - can't sync with Tolvenmark cloud storage"),
		    path);
	else
		report_error("WARNING: Git cache directory modified (path %s) status %0x", path, status);
	return 1;
}

// Tracked files only: untracked and ignored files do not make the cache dirty.
static bool cache_is_dirty(git_repository *repo)
{
	git_status_options opts = GIT_STATUS_OPTIONS_INIT;
	opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
	opts.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
	int error = git_status_foreach_ext(repo, &opts, check_clean, nullptr);
	git_error_clear();
	return error != 0;
}

static bool head_names(git_repository *repo, git_reference *local)
{
	return compat_head_names_branch(repo, git_reference_name(local));
}

static int reset_to_remote(git_repository *repo, git_reference *local, const git_oid *new_id)
{
	if (verbose)
		fprintf(stderr, "git storage: reset to remote\n");
	if (git_repository_is_bare(repo) || !head_names(repo, local)) {
		git_reference *out = nullptr;
		if (git_reference_set_target(&out, local, new_id, "Update to remote") != 0) {
			git_error_clear();
			return report_error("%s",
					    trGettext("Could not update local cache to newer remote data"));
		}
		git_reference_free(out);
		return 0;
	}
	git_object *target = nullptr;
	if (git_object_lookup(&target, repo, new_id, GIT_OBJECT_COMMIT) != 0) {
		git_error_clear();
		if (is_tolvenmark_cloud)
			return report_error("%s", trGettext("Tolvenmark cloud storage corrupted"));
		return report_error("Could not look up remote commit");
	}
	git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
	co.checkout_strategy = GIT_CHECKOUT_SAFE;
	co.progress_cb = checkout_progress_cb;
	begin_save_record(repo, git_reference_name(local), git_reference_target(local), new_id);
	int error = git_reset(repo, target, GIT_RESET_HARD, &co);
	git_object_free(target);
	if (error == 0)
		end_save_record(repo);
	if (error != 0) {
		git_error_clear();
		if (is_tolvenmark_cloud)
			return report_error("%s",
					    trGettext("Could not update local cache to newer remote data"));
		return report_error("Local head checkout failed after update");
	}
	return 0;
}

// Pushes the given references; 0, the library's error, or -1 when the server refused one.
static int push_refs(git_remote *origin, const git_strarray *refspecs, enum remote_transport rt,
		     std::string *why)
{
	push_result result;
	git_push_options opts = GIT_PUSH_OPTIONS_INIT;
	opts.callbacks.push_transfer_progress = push_transfer_progress_cb;
	opts.callbacks.push_update_reference = push_update_reference_cb;
	opts.callbacks.payload = &result;
	setup_remote_callbacks(&opts.callbacks, rt);
	setup_proxy_options(&opts.proxy_opts);
	auth_attempt = 0;
	int error = git_remote_push(origin, refspecs, &opts);
	if (error != 0) {
		*why = last_git_message();
		return error;
	}
	if (!result.refused.empty()) {
		*why = result.refused;
		return -1;
	}
	return 0;
}

static int push_failed(const std::string &why, bool timed_out)
{
	if (verbose)
		fprintf(stderr, "git storage: push failed (%s)\n", why.c_str());
	if (timed_out)
		return report_error("%s",
				    trGettext("Cannot sync with cloud server, working with offline copy"));
	if (!is_tolvenmark_cloud)
		return report_error("Unable to update remote with current local cache state (%s)",
				    why.c_str());
	// The server keeps a branch only when the new history descends from it.
	const bool behind =
	    why.find("fast-forward") != std::string::npos || why.find("fetch first") != std::string::npos;
	if (!behind)
		return report_error("%s",
				    trGettext("Could not update Tolvenmark cloud storage, try again later"));
	const char *said = trGettext("The cloud did not take the saves of this device: their history "
				     "does not follow the cloud's. They stay on this device; sync again to "
				     "take the cloud's saves in and send them");
	// Shown on the page as well, in place of the words of any refused push.
	sync_notices += sync_notices.empty() ? said : std::string("\n") + said;
	return report_error("%s", said);
}

static int update_remote(git_remote *origin, git_reference *local, enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: update remote\n");
	const char *name = git_reference_name(local);
	char *names[] = {(char *)name};
	git_strarray refspec = {names, 1};
	std::string why;
	network_guard guard(git_remote_url(origin));
	if (push_refs(origin, &refspec, rt, &why) != 0)
		return push_failed(why, guard.timed_out());
	return 0;
}

static int merge_error(const char *what)
{
	fprintf(stderr, "Remote storage and local data diverged. Error: %s (%s)\n", what,
		compat_last_error_message());
	git_error_clear();
	return report_error("%s", trGettext("Remote storage and local data diverged"));
}

static int write_failed(void)
{
	std::string msg = last_git_message();
	return report_error(
	    trGettext("Remote storage and local data diverged. Error: writing the data failed (%s)"),
	    msg.c_str());
}

// The merge is committed only when the git reader makes of it exactly the dives the merge
// decided on: none lost, none doubled, no combined dive with two samples at one time.
static bool merge_reads_back(git_repository *repo, const git_oid *commit, const log_merge_result &merged)
{
	std::vector<git_dive_summary> read;
	if (git_read_dive_summary(repo, commit, &read) != 0)
		return false;
	std::vector<timestamp_t> got, expected = merged.dives;
	for (const git_dive_summary &d : read) {
		got.push_back(d.when);
		if (d.repeated_sample_time && std::find(merged.combined.begin(), merged.combined.end(),
							d.when) != merged.combined.end()) {
			fprintf(stderr,
				"merge check: the combined dive at %lld has two samples at one time\n",
				(long long)d.when);
			return false;
		}
	}
	std::sort(got.begin(), got.end());
	std::sort(expected.begin(), expected.end());
	if (got != expected) {
		fprintf(stderr, "merge check: %zu dives read back, %zu expected\n", got.size(),
			expected.size());
		return false;
	}
	return true;
}

static int try_to_git_merge(git_repository *repo, git_reference **local_p, const git_oid *base,
			    const git_oid *local_id, const git_oid *remote_id)
{
	if (verbose) {
		char l[GIT_OID_HEXSZ + 1], r[GIT_OID_HEXSZ + 1];
		git_oid_tostr(l, sizeof(l), local_id);
		git_oid_tostr(r, sizeof(r), remote_id);
		fprintf(stderr, "trying to merge local SHA %s remote SHA %s\n", l, r);
	}
	int ret = -1;
	git_commit *local_commit = nullptr, *remote_commit = nullptr, *base_commit = nullptr,
		   *merge_commit = nullptr;
	git_tree *local_tree = nullptr, *remote_tree = nullptr, *base_tree = nullptr, *merged_tree = nullptr;
	git_signature *author = nullptr;
	git_oid commit_id;
	git_reference *moved = nullptr;
	log_merge_result merged;
	std::string why;

	if (git_commit_lookup(&local_commit, repo, local_id) ||
	    git_commit_lookup(&remote_commit, repo, remote_id) ||
	    git_commit_lookup(&base_commit, repo, base)) {
		merge_error("can't get commit");
		goto out;
	}
	if (git_commit_tree(&local_tree, local_commit) || git_commit_tree(&remote_tree, remote_commit)) {
		merge_error("failed local tree lookup");
		goto out;
	}
	if (git_commit_tree(&base_tree, base_commit)) {
		merge_error("failed base tree lookup");
		goto out;
	}
	if (merge_log_trees(repo, base_tree, local_tree, remote_tree, &merged, &why) != 0) {
		// Committing now would drop one side's data: leave both histories as they are.
		fprintf(stderr, "Remote storage and local data diverged. Error: merge failed (%s)\n",
			why.c_str());
		report_error(
		    "%s",
		    trGettext(
			"Remote storage and local data diverged. Cannot combine local and remote changes"));
		goto out;
	}
	if (git_tree_lookup(&merged_tree, repo, &merged.tree)) {
		write_failed();
		goto out;
	}
	if (git_signature_default(&author, repo) != 0) {
		git_error_clear();
		if (git_signature_now(&author, merge_identity_name, merge_identity_email)) {
			write_failed();
			goto out;
		}
	}
	{
		const git_commit *parents[] = {local_commit, remote_commit};
		if (git_commit_create(&commit_id, repo, nullptr, author, author, nullptr, "automatic merge",
				      merged_tree, 2, parents) ||
		    git_commit_lookup(&merge_commit, repo, &commit_id)) {
			write_failed();
			goto out;
		}
	}
	if (!merge_reads_back(repo, &commit_id, merged)) {
		report_error("%s",
			     trGettext("Remote storage and local data diverged, and combining them did not "
				       "give a sound dive log: nothing was changed or sent to the cloud. "
				       "Your dives are kept on this device."));
		goto out;
	}
	for (const std::string &notice : merged.notices) {
		fprintf(stderr, "git storage: %s\n", notice.c_str());
		git_storage_update_progress(notice.c_str());
		report_error("%s", notice.c_str());
		sync_notices += (sync_notices.empty() ? "" : "\n") + notice;
	}
	begin_save_record(repo, git_reference_name(*local_p), local_id, &commit_id);
	if (!git_repository_is_bare(repo) && head_names(repo, *local_p)) {
		if (update_git_checkout(repo, (git_object *)local_commit, merged_tree)) {
			write_failed();
			goto out;
		}
	}
	if (git_reference_set_target(&moved, *local_p, &commit_id, "Tolvenmark merge event")) {
		write_failed();
		goto out;
	}
	end_save_record(repo);
	git_reference_free(*local_p);
	*local_p = moved;
	// The dives in memory are those of saved_git_id, not of the merge: it stays as it is, so the
	// merged data gets loaded before the next save writes over it.
	git_oid_tostr(merged_git_id_buf, sizeof(merged_git_id_buf), &commit_id);
	merged_git_id = merged_git_id_buf;
	if (verbose)
		fprintf(stderr, "Successfully merged repositories");
	ret = 0;
out:
	git_signature_free(author);
	git_tree_free(merged_tree);
	git_tree_free(base_tree);
	git_tree_free(remote_tree);
	git_tree_free(local_tree);
	git_commit_free(merge_commit);
	git_commit_free(base_commit);
	git_commit_free(remote_commit);
	git_commit_free(local_commit);
	return ret;
}

// The remote's tip as this cache knew it before the fetch.
static git_oid previous_remote;
static bool have_previous_remote = false;

static void remember_remote_tip(git_repository *repo, const char *branch)
{
	have_previous_remote = false;
	std::string name = std::string("refs/remotes/origin/") + branch;
	if (git_reference_name_to_id(&previous_remote, repo, name.c_str()) == 0)
		have_previous_remote = true;
	git_error_clear();
}

// The remote's history no longer holds what this device last fetched, which our branch builds on.
static bool remote_was_rewritten(git_repository *repo, const git_oid *local_id, const git_oid *remote_id)
{
	if (!have_previous_remote || git_oid_equal(&previous_remote, remote_id))
		return false;
	bool rewritten = git_graph_descendant_of(repo, remote_id, &previous_remote) != 1 &&
			 (git_oid_equal(&previous_remote, local_id) ||
			  git_graph_descendant_of(repo, local_id, &previous_remote) == 1);
	git_error_clear();
	if (rewritten)
		fprintf(stderr, "git storage: the remote history was rewritten\n");
	return rewritten;
}

static int try_to_update(git_repository *repo, git_remote *origin, git_reference **local_p,
			 git_reference *remote_ref, enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: try to update\n");
	const git_oid *local_id = git_reference_target(*local_p);
	const git_oid *remote_id = git_reference_target(remote_ref);
	std::string path = workdir_of(repo);
	const char *problem = nullptr;
	git_oid base;

	if (local_id && remote_id && git_oid_equal(local_id, remote_id))
		return 0;
	if (!git_repository_is_bare(repo) && cache_is_dirty(repo))
		problem = "local cached copy is dirty, skipping update";
	else if (!local_id || !remote_id)
		problem = "Unable to get local or remote SHA1";
	else if (remote_was_rewritten(repo, local_id, remote_id))
		// What this device last had from the cloud is the base: a dive the rewrite dropped comes
		// back only when it was edited here since.
		base = previous_remote;
	else if (git_merge_base(&base, repo, local_id, remote_id) != 0)
		problem = "Unable to find common commit of local and remote branches";
	if (!problem) {
		if (git_oid_equal(&base, local_id)) {
			git_storage_update_progress(trGettext("Update local storage to match cloud storage"));
			return reset_to_remote(repo, *local_p, remote_id);
		}
		if (git_oid_equal(&base, remote_id)) {
			if (verbose)
				fprintf(stderr, "local is newer than remote, update remote\n");
			git_storage_update_progress(trGettext("Push local changes to cloud storage"));
			return update_remote(origin, *local_p, rt);
		}
		if (git_repository_is_bare(repo))
			problem = "Local and remote have diverged, merge of bare branch needed";
		else if (!head_names(repo, *local_p))
			problem = "Local and remote do not match, local branch not HEAD - cannot update";
	}
	if (problem) {
		git_error_clear();
		if (is_tolvenmark_cloud)
			return cleanup_local_cache(path, unpushed_commit(repo, local_id, remote_id));
		return report_error("%s", problem);
	}
	git_storage_update_progress(trGettext("Try to merge local changes into cloud storage"));
	git_oid remote_copy = *remote_id;
	int error = try_to_git_merge(repo, local_p, &base, local_id, &remote_copy);
	if (error)
		return error;
	return update_remote(origin, *local_p, rt);
}

// Debian 12's libgit2 (1.5.1) keeps about 20 KB for every configuration entry that a remote lookup
// scans for url.*.insteadOf, twice a lookup; the upstream lookup and the writing of FETCH_HEAD look
// the remote up again. A sync through the named remote kept half a megabyte every time. So
// "origin" is looked up once per repository (again only when its configuration changes) and each
// sync works through an anonymous remote made of what that lookup found.
struct origin_setup {
	bool found = false;
	std::string config; // the remote's own configuration when it was looked up
	std::string url, pushurl;
	std::vector<std::string> fetch;
	git_remote_autotag_option_t autotag = GIT_REMOTE_DOWNLOAD_TAGS_AUTO;
	bool prune = false;
	// Nothing an anonymous remote cannot stand for: more fetch or any push refspecs keep the
	// named remote.
	bool anonymous = false;
};

static std::mutex origins_lock;
static std::map<std::string, origin_setup> origins; // by the repository's git folder

static std::string config_text(const git_config *conf, const char *key)
{
	git_buf buf = GIT_BUF_INIT;
	std::string text;
	if (git_config_get_string_buf(&buf, conf, key) == 0)
		text = buf.ptr;
	git_buf_dispose(&buf);
	git_error_clear();
	return text;
}

static int collect_value(const git_config_entry *entry, void *payload)
{
	static_cast<std::vector<std::string> *>(payload)->push_back(entry->value ? entry->value : "");
	return 0;
}

// Every value of a key that may be given several times; a plain walk, no pattern.
static std::vector<std::string> config_values(const git_config *conf, const char *key)
{
	std::vector<std::string> values;
	if (git_config_get_multivar_foreach(conf, key, nullptr, collect_value, &values) != 0)
		git_error_clear();
	return values;
}

// What a lookup of "origin" reads of the repository's configuration, besides url.*.insteadOf.
static std::string origin_config(git_repository *repo)
{
	git_config *conf = nullptr;
	if (git_repository_config_snapshot(&conf, repo) != 0) {
		git_error_clear();
		return std::string();
	}
	std::string text;
	for (const char *key : {"remote.origin.url", "remote.origin.pushurl", "remote.origin.tagopt",
				"remote.origin.prune", "fetch.prune"})
		text += config_text(conf, key) + '\n';
	for (const char *key : {"remote.origin.fetch", "remote.origin.push"})
		for (const std::string &value : config_values(conf, key))
			text += std::string(key) + ' ' + value + '\n';
	git_config_free(conf);
	return text;
}

static origin_setup describe_origin(const git_remote *named, const std::string &config)
{
	origin_setup o;
	o.found = true;
	o.config = config;
	o.url = git_remote_url(named);
	if (git_remote_pushurl(named))
		o.pushurl = git_remote_pushurl(named);
	git_strarray specs = {nullptr, 0};
	if (git_remote_get_fetch_refspecs(&specs, named) == 0)
		o.fetch.assign(specs.strings, specs.strings + specs.count);
	git_strarray_dispose(&specs);
	size_t push = 0;
	if (git_remote_get_push_refspecs(&specs, named) == 0)
		push = specs.count;
	git_strarray_dispose(&specs);
	git_error_clear();
	o.autotag = git_remote_autotag(named);
	o.prune = git_remote_prune_refs(named) != 0;
	o.anonymous = o.fetch.size() <= 1 && push == 0;
	return o;
}

// The repository's "origin" for one sync, and what it was made of.
static int open_origin(git_remote **out, git_repository *repo, origin_setup *setup)
{
	std::string key = git_repository_path(repo);
	std::string config = origin_config(repo);
	{
		std::lock_guard<std::mutex> hold(origins_lock);
		auto it = origins.find(key);
		if (it != origins.end() && it->second.config == config)
			*setup = it->second;
	}
	if (!setup->found) {
		git_remote *named = nullptr;
		int error = git_remote_lookup(&named, repo, "origin");
		if (error != 0)
			return error;
		*setup = describe_origin(named, config);
		{
			std::lock_guard<std::mutex> hold(origins_lock);
			origins[key] = *setup;
		}
		if (!setup->anonymous) {
			*out = named;
			return 0;
		}
		git_remote_free(named);
	}
	if (!setup->anonymous)
		return git_remote_lookup(out, repo, "origin");
	git_remote_create_options opts = GIT_REMOTE_CREATE_OPTIONS_INIT;
	opts.repository = repo;
	opts.fetchspec = setup->fetch.empty() ? nullptr : setup->fetch.front().c_str();
	// The URLs were rewritten by the lookup already.
	opts.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF | GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
	int error = git_remote_create_with_opts(out, setup->url.c_str(), &opts);
	if (error == 0 && !setup->pushurl.empty() &&
	    (error = git_remote_set_instance_pushurl(*out, setup->pushurl.c_str())) != 0) {
		git_remote_free(*out);
		*out = nullptr;
	}
	return error;
}

int branch_upstream(git_reference **out, git_reference *branch)
{
	*out = nullptr;
	const char *refname = git_reference_name(branch);
	if (!git_reference_is_branch(branch))
		return git_branch_upstream(out, branch);
	git_repository *repo = git_reference_owner(branch);
	git_config *conf = nullptr;
	if (git_repository_config_snapshot(&conf, repo) != 0)
		return -1;
	std::string section = std::string("branch.") + (refname + strlen("refs/heads/"));
	std::string remote = config_text(conf, (section + ".remote").c_str());
	std::string merge = config_text(conf, (section + ".merge").c_str());
	std::vector<std::string> fetch = config_values(conf, "remote.origin.fetch");
	git_config_free(conf);
	if (remote.empty() || merge.empty())
		return GIT_ENOTFOUND;
	if (remote == ".")
		return git_reference_lookup(out, repo, merge.c_str());
	if (remote != "origin")
		return git_branch_upstream(out, branch);
	for (const std::string &text : fetch) {
		git_refspec *spec = nullptr;
		if (git_refspec_parse(&spec, text.c_str(), true) != 0) {
			git_error_clear();
			continue;
		}
		if (!git_refspec_src_matches(spec, merge.c_str())) {
			git_refspec_free(spec);
			continue;
		}
		git_buf tracking = GIT_BUF_INIT;
		int error = git_refspec_transform(&tracking, spec, merge.c_str());
		if (error == 0)
			error = git_reference_lookup(out, repo, tracking.ptr);
		git_buf_dispose(&tracking);
		git_refspec_free(spec);
		return error;
	}
	return GIT_ENOTFOUND;
}

void follow_origin(git_repository *repo, const char *branch)
{
	git_config *conf = nullptr;
	if (git_repository_config(&conf, repo) == 0) {
		const std::string key = std::string("branch.") + branch;
		const std::string merge = std::string("refs/heads/") + branch;
		if (git_config_set_string(conf, (key + ".remote").c_str(), "origin") ||
		    git_config_set_string(conf, (key + ".merge").c_str(), merge.c_str()))
			git_error_clear();
		git_config_free(conf);
	}
	git_error_clear();
}

// A branch without an upstream whose name the cloud has (a copy whose clone was cut short and then
// saved to, before clones cut short were made again): it follows the cloud's branch, so that the
// sync fast-forwards, merges, or puts aside a history unrelated to the cloud's, instead of a push
// the server refuses at every sync.
static bool track_remote_branch(git_repository *repo, const char *branch, git_reference **remote_ref)
{
	git_error_clear();
	const std::string tracking = std::string("refs/remotes/origin/") + branch;
	if (git_reference_lookup(remote_ref, repo, tracking.c_str()) != 0) {
		git_error_clear();
		return false;
	}
	follow_origin(repo, branch);
	return true;
}

static int check_remote_status(git_repository *repo, git_remote *origin, const char *branch,
			       enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: check remote status\n");
	git_reference *local_ref = nullptr, *remote_ref = nullptr;
	if (git_branch_lookup(&local_ref, repo, branch, GIT_BRANCH_LOCAL) != 0) {
		git_error_clear();
		if (is_tolvenmark_cloud)
			return cleanup_local_cache(workdir_of(repo));
		return report_error("Git cache branch %s no longer exists", branch);
	}
	int error;
	if (branch_upstream(&remote_ref, local_ref) != 0 && !track_remote_branch(repo, branch, &remote_ref)) {
		git_error_clear();
		git_strarray refs = {nullptr, 0};
		if (git_reference_list(&refs, repo) != 0) {
			git_error_clear();
			git_reference_free(local_ref);
			return -1;
		}
		git_storage_update_progress(trGettext("Store data into cloud storage"));
		std::string why;
		network_guard guard(git_remote_url(origin));
		error = push_refs(origin, &refs, rt, &why);
		if (error)
			error = push_failed(why, guard.timed_out());
		git_strarray_dispose(&refs);
	} else {
		error = try_to_update(repo, origin, &local_ref, remote_ref, rt);
		git_reference_free(remote_ref);
	}
	git_reference_free(local_ref);
	return error;
}

int sync_with_remote(git_repository *repo, const char *remote, const char *branch, enum remote_transport rt)
{
	if (prefs.git_local_only) {
		if (verbose)
			fprintf(stderr, "don't sync with remote - read from cache only\n");
		return 0;
	}
	if (verbose)
		fprintf(stderr, "sync with remote %s[%s]\n", remote, branch);
	git_storage_update_progress(trGettext("Sync with cloud storage"));
	set_git_proxy(repo, rt == RT_HTTPS);

	git_remote *origin = nullptr;
	origin_setup setup;
	if (open_origin(&origin, repo, &setup) != 0) {
		std::string msg = last_git_message();
		if (!is_tolvenmark_cloud)
			report_error("Repository '%s' origin lookup failed (%s)", remote, msg.c_str());
		return 0;
	}
	// The reachability test is the cloud server's; other https remotes are simply tried.
	if (rt == RT_HTTPS && is_tolvenmark_cloud && !canReachCloudServer()) {
		report_error("Cannot connect to cloud server, working with local copy");
		git_storage_update_progress(trGettext("Can't reach cloud server, working with local data"));
		git_remote_free(origin);
		return 0;
	}
	if (verbose)
		fprintf(stderr, "git storage: fetch remote\n");
	git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
	opts.callbacks.transfer_progress = transfer_progress_cb;
	setup_remote_callbacks(&opts.callbacks, rt);
	setup_proxy_options(&opts.proxy_opts);
	opts.download_tags = setup.autotag;
	opts.prune = setup.prune ? GIT_FETCH_PRUNE : GIT_FETCH_NO_PRUNE;
	// Nothing here reads FETCH_HEAD, and writing it looks the branch's remote up once more.
	opts.update_fetchhead = 0;
	auth_attempt = 0;
	reset_transfer_progress();
	git_storage_update_progress(trGettext("Successful cloud connection, fetch remote"));
	int result = 0;
	stale_lock_state locks = recover_stale_locks(repo);
	remember_remote_tip(repo, branch);
	network_guard guard(remote);
	if (git_remote_fetch(origin, nullptr, &opts, "fetch origin") != 0) {
		std::string msg = last_git_message();
		// The server answered, and the data it sent could not be written here.
		if (storage_problem_in(msg) != storage_problem::none && !guard.timed_out()) {
			report_error(trGettext("The cloud's data could not be stored on this device (%s)"),
				     msg.c_str());
		} else if (locks.blocked() && !guard.timed_out() && msg.find("lock") != std::string::npos) {
			if (locks.in_use)
				report_error("%s",
					     trGettext("Another program is using the local copy of the dive "
						       "log; sync again once it is done. Working with the "
						       "offline copy"));
			else
				report_error(
				    trGettext("An interrupted sync left a lock; it will be cleared in %d "
					      "s. Working with the offline copy until then"),
				    locks.wait);
		} else if (is_tolvenmark_cloud || guard.timed_out())
			report_error("Cannot sync with cloud server, working with offline copy");
		else
			report_error("Unable to fetch remote '%s'", remote);
		if (verbose)
			fprintf(stderr, "remote fetch failed (%s)\n",
				msg.empty() ? "authentication failed" : msg.c_str());
	} else {
		result = check_remote_status(repo, origin, branch, rt);
		// Only a sync that went through is done; a failed one says why instead.
		if (result == 0)
			git_storage_update_progress(trGettext("Done syncing with cloud storage"));
	}
	git_remote_free(origin);
	return result;
}
