// The local copy of a remote: its clone or creation, its opening, and the checks that tell a
// damaged copy (put aside and replaced) from one kept from the program by its permissions (left
// as it is).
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
#include <string>

#include <QString>

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/git/git-guard.h"
#include "core/git/git-netguard.h"
#include "core/git/git-rescue.h"
#include "core/pictures/picturestore.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/git/save-git.h"
#include "core/git/savelock.h"

static bool path_exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

static int repository_create_cb(git_repository **out, const char *path, int bare, void *)
{
	int ret = git_repository_init(out, path, bare);
	if (ret != 0) {
		if (verbose)
			fprintf(stderr, "Initializing git repository failed\n");
		return ret;
	}
	set_git_proxy(*out, true);
	return guard_git_repository(*out);
}

static git_repository *create_and_push_remote(const char *localdir, const char *remote, const char *branch)
{
	if (verbose)
		fprintf(stderr, "git storage: create and push remote\n");
	tolvenmark_mkdir(localdir);
	git_repository_init_options init = GIT_REPOSITORY_INIT_OPTIONS_INIT;
	init.flags = GIT_REPOSITORY_INIT_MKPATH;
	init.origin_url = remote;
	init.initial_head = branch;
	git_repository *repo = nullptr;
	int error = git_repository_init_ext(&repo, localdir, &init);
	if (error == 0 && (error = guard_git_repository(repo)) != 0) {
		git_repository_free(repo);
		repo = nullptr;
	}
	if (error != 0) {
		report_error("Create local repo failed with error code %d (%s)", error,
			     last_git_message().c_str());
		return nullptr;
	}
	follow_origin(repo, branch);
	if (do_git_save(repo, branch, remote, false, true) != 0) {
		git_repository_free(repo);
		return nullptr;
	}
	return repo;
}

// A test kills the clone once all objects are in, before any reference is written.
static int clone_progress_cb(const git_indexer_progress *stats, void *payload)
{
	if (stats->total_objects && stats->received_objects == stats->total_objects)
		save_crash_point("git-clone-fetched");
	return transfer_progress_cb(stats, payload);
}

static git_repository *create_local_repo(const char *localdir, const char *remote, const char *branch,
					 enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: create_local_repo\n");
	git_clone_options opts = GIT_CLONE_OPTIONS_INIT;
	opts.fetch_opts.callbacks.transfer_progress = clone_progress_cb;
	setup_remote_callbacks(&opts.fetch_opts.callbacks, rt);
	setup_proxy_options(&opts.fetch_opts.proxy_opts);
	opts.repository_cb = repository_create_cb;
	opts.checkout_branch = branch;
	auth_attempt = 0;
	reset_transfer_progress();
	if (rt == RT_HTTPS && !canReachCloudServer())
		return nullptr;
	if (verbose > 1)
		fprintf(stderr, "git storage: calling git_clone()\n");
	git_repository *cloned = nullptr;
	network_guard guard(remote);
	int error = git_clone(&cloned, remote, localdir, &opts);
	if (error != 0 && guard.timed_out()) {
		git_error_clear();
		report_error("%s", trGettext("Cannot sync with cloud server, working with offline copy"));
		return nullptr;
	}
	if (verbose > 1)
		fprintf(stderr, "git storage: returned from git_clone() with error %d\n", error);
	if (error == 0)
		return cloned;

	std::string msg = last_git_message();
	if (!msg.empty())
		fprintf(stderr, "error message was %s\n", msg.c_str());
	QString missing =
	    QStringLiteral("reference 'refs/remotes/origin/%1' not found").arg(QString::fromUtf8(branch));
	if (is_tolvenmark_cloud && QString::fromStdString(msg).contains(missing, Qt::CaseInsensitive)) {
		if (verbose)
			fprintf(stderr, "remote repo didn't include our branch\n");
		return create_and_push_remote(localdir, remote, branch);
	}
	report_error(trGettext("git clone of %s failed (%s)"), remote, msg.c_str());
	return nullptr;
}

// A clone cut short (the program killed before the clone set its branch): no branch, and no record
// of a save on it. Nothing of the diver's is in it, and what it holds is not the account's log.
static bool clone_cut_short(git_repository *repo, const char *branch)
{
	const std::string refname = std::string("refs/heads/") + branch;
	git_reference *ref = nullptr;
	int found = git_reference_lookup(&ref, repo, refname.c_str());
	git_reference_free(ref);
	if (found != GIT_ENOTFOUND) {
		git_error_clear();
		return false;
	}
	git_reflog *reflog = nullptr;
	bool logged = false;
	if (git_reflog_read(&reflog, repo, refname.c_str()) == 0) {
		logged = git_reflog_entrycount(reflog) > 0;
		git_reflog_free(reflog);
	}
	const bool unborn = git_repository_head_unborn(repo) == 1;
	git_error_clear();
	return unborn && !logged;
}

static bool clone_cut_short_at(const char *dir, const char *branch)
{
	struct stat st;
	git_repository *repo = nullptr;
	if (!dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || open_guarded_repository(&repo, dir) != 0) {
		git_error_clear();
		return false;
	}
	const bool cut = clone_cut_short(repo, branch);
	git_repository_free(repo);
	return cut;
}

bool copy_holds_no_log(const char *dir, const char *branch)
{
	struct stat st;
	if (!dir || !branch)
		return false;
	if (stat((std::string(dir) + "/.git").c_str(), &st) != 0)
		return errno == ENOENT;
	return clone_cut_short_at(dir, branch);
}

static int (*copy_access)(const char *path, int mode) = access;
static std::string copy_access_problem;

void set_copy_access_check(int (*check)(const char *path, int mode))
{
	copy_access = check ? check : access;
}

std::string take_copy_access_problem(void)
{
	std::string problem;
	problem.swap(copy_access_problem);
	return problem;
}

// The first part of the copy the program may not read, or "": a copy kept from us by its
// permissions is not damaged, and only its owner can give it back; moving it aside would hide
// whatever it holds that the cloud does not.
static std::string unreadable_part(const std::string &dir)
{
	static const struct {
		const char *name;
		int mode;
	} parts[] = {{"", R_OK | X_OK},
		     {"/.git", R_OK | X_OK},
		     {"/.git/HEAD", R_OK},
		     {"/.git/refs", R_OK | X_OK},
		     {"/.git/refs/heads", R_OK | X_OK},
		     {"/.git/objects", R_OK | X_OK}};
	for (const auto &part : parts) {
		std::string path = dir + part.name;
		if (copy_access(path.c_str(), part.mode) != 0 && (errno == EACCES || errno == EPERM))
			return path;
	}
	return std::string();
}

static void refuse_unreadable_copy(const std::string &dir, const std::string &part)
{
	std::string where = part.empty() ? dir : part;
	char *said = format_string(
	    trGettext("The dive data on this device cannot be read: the program is not allowed to "
		      "open %s. Nothing was changed or replaced. Give the program access to that folder "
		      "again (its permissions), then sync or start again."),
	    where.c_str());
	copy_access_problem = said;
	free(said);
	report_error("%s", copy_access_problem.c_str());
}

// Whether a file or folder below `dir` is kept from the program by its permissions: such a copy is
// not damaged, whatever a read of it met.
static bool withholds_a_part(const std::string &dir)
{
	if (copy_access(dir.c_str(), R_OK | X_OK) != 0)
		return errno == EACCES || errno == EPERM;
	DIR *d = opendir(dir.c_str());
	if (!d)
		return errno == EACCES || errno == EPERM;
	bool withheld = false;
	while (struct dirent *e = readdir(d)) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		std::string path = dir + "/" + e->d_name;
		struct stat st;
		if (lstat(path.c_str(), &st) != 0)
			continue;
		if (S_ISDIR(st.st_mode))
			withheld = withholds_a_part(path);
		else if (S_ISREG(st.st_mode) && copy_access(path.c_str(), R_OK) != 0)
			withheld = errno == EACCES || errno == EPERM;
		if (withheld)
			break;
	}
	closedir(d);
	return withheld;
}

// The cloud copy of a storage name when it is damaged: not for its permissions, and unless the log
// in view was read from its branch's tip as it is (`loaded`). Its folder, or empty.
static std::string damaged_cloud_copy(const char *name, const char *loaded, std::string *why,
				      std::string *detail)
{
	struct git_storage_name sn;
	if (!name || !split_git_storage_name(name, &sn))
		return std::string();
	std::string damaged;
	char *dir =
	    sn.is_remote && is_cloud_git_url(sn.location) ? get_local_dir(sn.location, sn.branch) : nullptr;
	struct stat st;
	if (dir && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && unreadable_part(dir).empty()) {
		git_repository *repo = nullptr;
		git_oid tip;
		std::string branch = std::string("refs/heads/") + sn.branch;
		char hex[GIT_OID_HEXSZ + 1] = "";
		bool read_before = loaded && *loaded && open_guarded_repository(&repo, dir) == 0 &&
				   git_reference_name_to_id(&tip, repo, branch.c_str()) == 0 &&
				   !strcmp(git_oid_tostr(hex, sizeof(hex), &tip), loaded);
		git_repository_free(repo);
		git_error_clear();
		if (!read_before && check_git_log_at(dir, sn.branch, true, why, detail) == GIT_LOG_DAMAGED &&
		    !withholds_a_part(std::string(dir) + "/.git") && !clone_cut_short_at(dir, sn.branch))
			damaged = dir;
	}
	free(dir);
	free_git_storage_name(&sn);
	return damaged;
}

bool put_aside_unreadable_copy(const char *name, const char *loaded)
{
	if (prefs.git_local_only)
		return false;
	std::string why, detail;
	std::string dir = damaged_cloud_copy(name, loaded, &why, &detail);
	if (dir.empty() || !canReachCloudServer())
		return false;
	if (verbose)
		fprintf(stderr, "git storage: the local copy cannot be read (%s: %s)\n", why.c_str(),
			detail.c_str());
	cleanup_local_cache(dir);
	return true;
}

bool say_damaged_cloud_copy(const char *name)
{
	std::string why, detail;
	if (damaged_cloud_copy(name, nullptr, &why, &detail).empty())
		return false;
	report_damaged_log(
	    why + trGettext(". A sync that reaches the cloud server puts it aside and brings the "
			    "copy stored there"),
	    detail);
	return true;
}

std::vector<std::string> moved_copies_to_rescue(const char *name)
{
	std::vector<std::string> moved;
	const std::string now = take_moved_copy();
	struct git_storage_name sn;
	if (name && split_git_storage_name(name, &sn)) {
		if (sn.is_remote) {
			char *dir = get_local_dir(sn.location, sn.branch);
			if (dir)
				moved = pending_moved_copies(dir);
			free(dir);
		}
		free_git_storage_name(&sn);
	}
	// Its mark may not have been written.
	if (!now.empty() && std::find(moved.begin(), moved.end(), now) == moved.end())
		moved.insert(moved.begin(), now);
	return moved;
}

static git_repository *update_local_repo(const char *localdir, const char *remote, const char *branch,
					 enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: update local repo\n");
	std::string unreadable = unreadable_part(localdir);
	if (!unreadable.empty()) {
		refuse_unreadable_copy(localdir, unreadable);
		return nullptr;
	}
	git_repository *repo = nullptr;
	if (open_guarded_repository(&repo, localdir) != 0) {
		std::string msg = last_git_message();
		if (is_tolvenmark_cloud)
			cleanup_local_cache(localdir);
		else
			report_error("Unable to open git cache repository at %s: %s", localdir, msg.c_str());
		return nullptr;
	}
	writer_lock_guard lock(repo);
	if (!lock.held) {
		// Another copy is writing the cache: read what is committed, sync another time.
		return repo;
	}
	recover_interrupted_save(repo);
	if (!prefs.git_local_only) {
		(void)sync_with_remote(repo, remote, branch, rt);
		// A broken cache was moved away during the sync: the handle would point nowhere.
		if (!path_exists(localdir)) {
			git_repository_free(repo);
			return nullptr;
		}
	}
	return repo;
}

// Local-only mode would skip the first download; a failed reachability test during the clone turns
// it on for good.
static git_repository *first_clone(const char *localdir, const char *remote, const char *branch,
				   enum remote_transport rt)
{
	bool local_only = prefs.git_local_only;
	prefs.git_local_only = false;
	git_repository *repo = create_local_repo(localdir, remote, branch, rt);
	prefs.git_local_only = local_only || prefs.git_local_only;
	return repo;
}

// A clone cut short is read as no copy at all: once the cloud answers it is put aside (its
// objects, though nothing of the diver's, stay on the disk) and the clone made again.
static git_repository *clone_again(const char *localdir, const char *remote, const char *branch,
				   enum remote_transport rt)
{
	if (verbose)
		fprintf(stderr, "git storage: the local copy is a clone that was cut short\n");
	if (rt == RT_HTTPS && !canReachCloudServer())
		return nullptr;
	char *moved = move_away(localdir);
	const bool aside = moved && *moved;
	if (verbose && aside)
		fprintf(stderr, "git storage: moved the cut clone to %s\n", moved);
	free(moved);
	if (!aside) {
		report_error(trGettext("git clone of %s failed (%s)"), remote, strerror(errno));
		return nullptr;
	}
	return first_clone(localdir, remote, branch, rt);
}

git_repository *get_remote_repo(const char *remote, const char *branch, enum remote_transport rt)
{
	char *localdir = get_local_dir(remote, branch);
	is_tolvenmark_cloud = is_cloud_git_url(remote);
	git_storage_update_progress(trGettext("Synchronising data file"));

	git_repository *repo = nullptr;
	struct stat st;
	int found = stat(localdir, &st);
	if (found != 0 && (errno == EACCES || errno == EPERM)) {
		refuse_unreadable_copy(localdir, std::string());
	} else if (found == 0) {
		if (S_ISDIR(st.st_mode) && is_tolvenmark_cloud && clone_cut_short_at(localdir, branch))
			repo = clone_again(localdir, remote, branch, rt);
		else if (S_ISDIR(st.st_mode))
			repo = update_local_repo(localdir, remote, branch, rt);
		else if (is_tolvenmark_cloud)
			cleanup_local_cache(localdir);
		else
			report_error("local git cache at '%s' is corrupt", localdir);
	} else if (is_tolvenmark_cloud) {
		repo = first_clone(localdir, remote, branch, rt);
	}
	free(localdir);
	return repo;
}

git_repository *is_git_repository(const char *filename, const char **branchp, const char **remote,
				  bool dry_run)
{
	if (!filename)
		return nullptr;
	if (dry_run) {
		// Only the split: the location exactly as given, apart from the file prefix and
		// trailing slashes.
		std::string loc, branch;
		if (!split_location_and_branch(filename, loc, branch))
			return nullptr;
		*branchp = strdup(branch.c_str());
		if (remote)
			*remote = strdup(loc.c_str());
		return unusable_git_repository;
	}

	struct git_storage_name sn;
	if (!split_git_storage_name(filename, &sn))
		return nullptr;
	if (sn.is_remote) {
		if (sn.https_user) {
			free((void *)prefs.cloud_storage_email_encoded);
			prefs.cloud_storage_email_encoded = strdup(sn.https_user);
		}
		if (verbose > 1)
			fprintf(stderr, "git_remote_repo: accessing %s\n", sn.location);
		// A remote is worked on through its local cache, kept in step by the cloud sync.
		git_repository *repo = get_remote_repo(sn.location, sn.branch, sn.transport);
		if (repo) {
			*branchp = sn.branch;
			sn.branch = nullptr;
			if (remote) {
				*remote = sn.location;
				sn.location = nullptr;
			}
			free_git_storage_name(&sn);
			return repo;
		}
	}
	git_repository *repo = open_local_git_repository(sn.location);
	if (remote)
		*remote = nullptr;
	*branchp = sn.branch;
	sn.branch = nullptr;
	free_git_storage_name(&sn);
	return repo;
}

int git_create_local_repo(const char *filename)
{
	std::string path(filename ? filename : "");
	size_t open = path.find('[');
	if (open != std::string::npos)
		path.erase(open);
	git_repository *repo = nullptr;
	// A new folder is the user's alone; one that exists keeps the mode its owner gave it.
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		make_private_path(path.c_str());
	int ret = git_repository_init(&repo, path.c_str(), false);
	if (ret == 0 && (ret = guard_git_repository(repo)) != 0) {
		git_repository_free(repo);
		repo = nullptr;
	}
	if (ret != 0) {
		report_error("Create local repo failed with error code %d (%s)", ret,
			     last_git_message().c_str());
		return ret;
	}
	git_repository_free(repo);
	return 0;
}
