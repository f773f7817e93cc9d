#include "core/git/git-rescue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <git2.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/git/git-format.h"
#include "core/git/git-guard.h"
#include "core/git/load-git.h"
#include "core/import-once.h"

static std::string moved_copy;

bool commit_is_readable(git_repository *repo, const git_oid *id)
{
	git_commit *commit = nullptr;
	git_tree *tree = nullptr;
	bool ok = git_commit_lookup(&commit, repo, id) == 0 && git_commit_tree(&tree, commit) == 0;
	git_tree_free(tree);
	git_commit_free(commit);
	git_error_clear();
	return ok;
}

// In a copy put aside whose rescue has not ended yet: a quit or a failed save before then leaves
// it to the next sync.
static const char rescue_pending_mark[] = "/.tolvenmark-rescue-pending";

void record_moved_copy(const std::string &path)
{
	moved_copy = path;
	struct stat st;
	if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
		return;
	FILE *mark = fopen((path + rescue_pending_mark).c_str(), "w");
	if (mark)
		fclose(mark);
}

std::vector<std::string> pending_moved_copies(const std::string &dir)
{
	std::vector<std::pair<unsigned long, std::string>> numbered;
	size_t slash = dir.rfind('/');
	if (dir.empty() || slash == std::string::npos)
		return {};
	const std::string parent = dir.substr(0, slash), prefix = dir.substr(slash + 1) + ".";
	DIR *d = opendir(parent.c_str());
	for (struct dirent *e; d && (e = readdir(d));) {
		std::string name = e->d_name;
		struct stat st;
		if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size() &&
		    name.size() - prefix.size() < 10 &&
		    name.find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
		    stat((parent + "/" + name + rescue_pending_mark).c_str(), &st) == 0)
			numbered.push_back({std::stoul(name.substr(prefix.size())), parent + "/" + name});
	}
	if (d)
		closedir(d);
	// Copies are put aside under the first free number, the later ones higher.
	std::sort(numbered.rbegin(), numbered.rend());
	std::vector<std::string> found;
	for (const auto &copy : numbered)
		found.push_back(copy.second);
	return found;
}

void moved_copy_rescued(const std::string &path)
{
	if (!path.empty())
		unlink((path + rescue_pending_mark).c_str());
}

std::string take_moved_copy(void)
{
	std::string path;
	path.swap(moved_copy);
	return path;
}

namespace
{

std::string hex_of(const git_oid *id)
{
	char hex[GIT_OID_HEXSZ + 1];
	git_oid_tostr(hex, sizeof(hex), id);
	return hex;
}

// The reflog of a reference, read also when the reference itself is gone or broken.
void add_reflog(git_repository *repo, const std::string &name, std::vector<local_save> &saves)
{
	git_reflog *log = nullptr;
	if (git_reflog_read(&log, repo, name.c_str()) != 0) {
		git_error_clear();
		return;
	}
	for (size_t i = 0; i < git_reflog_entrycount(log); i++) {
		const git_reflog_entry *e = git_reflog_entry_byindex(log, i);
		const git_oid *id = git_reflog_entry_id_new(e);
		if (!id || git_oid_is_zero(id))
			continue;
		const git_signature *who = git_reflog_entry_committer(e);
		saves.push_back({hex_of(id), who ? (timestamp_t)who->when.time : 0});
	}
	git_reflog_free(log);
}

// Whether the cloud had the commit: it is the last state the copy had from it, or below it.
bool in_cloud(git_repository *repo, const git_oid *id, const git_oid *synced)
{
	if (!synced)
		return false;
	if (git_oid_equal(id, synced))
		return true;
	bool below = git_graph_descendant_of(repo, synced, id) == 1;
	git_error_clear();
	return below;
}

// Reads a revision of a repository on top of the log; the reader's own complaints go to standard
// error only, since what counts for the diver is said by the caller.
int read_on_top(const std::string &path, const std::string &revision)
{
	git_repository *repo = nullptr;
	if (open_guarded_repository(&repo, path.c_str()) != 0) {
		fprintf(stderr, "rescue: cannot open %s (%s)\n", path.c_str(),
			git_error_last() ? git_error_last()->message : "");
		git_error_clear();
		return -1;
	}
	int ret = git_load_dives(repo, strdup(revision.c_str()));
	std::string why = get_error_string();
	if (ret)
		fprintf(stderr, "rescue: reading %s of %s failed: %s\n", revision.c_str(), path.c_str(),
			why.c_str());
	return ret;
}

// When a save whose commit cannot be read was written: its loose file's time. A later cut, or a
// copy restored, makes that time the damage's rather than the save's.
timestamp_t written_at(git_repository *repo, const git_oid *id)
{
	std::string hex = hex_of(id);
	std::string file =
	    std::string(git_repository_path(repo)) + "objects/" + hex.substr(0, 2) + "/" + hex.substr(2);
	struct stat st;
	return stat(file.c_str(), &st) == 0 ? (timestamp_t)st.st_mtime : 0;
}

// What the start of a commit that cannot be read whole still says: the tree of its save, and when
// it was made. Only whole lines count.
struct commit_start {
	git_oid tree = {};
	bool has_tree = false;
	timestamp_t when = 0;
};

commit_start read_commit_start(git_repository *repo, const git_oid *id)
{
	commit_start found;
	const std::string text = loose_object_start(repo, id, 4096);
	const size_t body = text.find('\0');
	if (text.compare(0, 7, "commit ") != 0 || body == std::string::npos)
		return found;
	for (size_t at = body + 1, eol; (eol = text.find('\n', at)) != std::string::npos && eol > at;
	     at = eol + 1) {
		const std::string line = text.substr(at, eol - at);
		if (line.compare(0, 5, "tree ") == 0)
			found.has_tree = git_oid_fromstr(&found.tree, line.c_str() + 5) == 0;
		size_t mail = line.rfind('>');
		long long when = 0;
		if (line.compare(0, 10, "committer ") == 0 && mail != std::string::npos &&
		    sscanf(line.c_str() + mail + 1, " %lld", &when) == 1)
			found.when = (timestamp_t)when;
	}
	git_error_clear();
	return found;
}

// When the save of a commit that cannot be read was made: what its start says, else the newest
// record of it in the reflogs, and only without either the time its file was written.
timestamp_t save_time_of_cut(git_repository *repo, const git_oid *id, const std::vector<local_save> &reflogs)
{
	commit_start start = read_commit_start(repo, id);
	if (start.when)
		return start.when;
	const std::string hex = hex_of(id);
	timestamp_t when = 0;
	for (const local_save &save : reflogs)
		if (save.commit == hex)
			when = std::max(when, save.when);
	return when ? when : written_at(repo, id);
}

// A save whose commit cannot be read may still have written its whole tree, and so may a save
// after it that failed: the tree the cut commit still names, and the root trees of a log among the
// loose objects written from shortly before that save on. A commit over each, in the moved copy,
// makes it readable. Newest first, each marked when it was written with that save: by the tree its
// commit names, or, when no name is left, by a file time close to the save's or to its commit file's.
struct loose_root {
	std::string commit;
	time_t written;
	bool of_save;
};

std::vector<loose_root> commits_over_loose_roots(const std::string &path, const local_save &save)
{
	std::vector<loose_root> roots;
	git_repository *repo = nullptr;
	git_oid cut;
	if (git_oid_fromstr(&cut, save.commit.c_str()) != 0 ||
	    open_guarded_repository(&repo, path.c_str()) != 0) {
		git_error_clear();
		return roots;
	}
	git_signature *author = nullptr;
	if (get_authorship(repo, &author) != 0) {
		git_error_clear();
		git_repository_free(repo);
		return roots;
	}
	const commit_start start = read_commit_start(repo, &cut);
	const timestamp_t commit_written = written_at(repo, &cut);
	auto near = [](time_t t, timestamp_t at) { return at && t >= at - 120 && t <= at + 2; };
	const timestamp_t from = std::min(save.when, commit_written ? commit_written : save.when) - 120;
	auto add = [&](const git_oid *id, time_t written, bool of_save) {
		git_tree *tree = nullptr;
		git_oid commit;
		if (git_tree_lookup(&tree, repo, id) == 0 && git_tree_entry_byname(tree, "00-Tolvenmark") &&
		    git_commit_create(&commit, repo, nullptr, author, author, nullptr,
				      "The tree of a save whose commit is damaged or missing", tree, 0,
				      nullptr) == 0)
			roots.push_back({hex_of(&commit), written, of_save});
		git_tree_free(tree);
		git_error_clear();
	};
	if (start.has_tree) {
		const timestamp_t tree_written = written_at(repo, &start.tree);
		add(&start.tree, tree_written ? tree_written : save.when, true);
	}
	std::string objects = std::string(git_repository_path(repo)) + "objects";
	DIR *top = opendir(objects.c_str());
	for (struct dirent *fan; top && (fan = readdir(top));) {
		if (strlen(fan->d_name) != 2)
			continue;
		std::string dir = objects + "/" + fan->d_name;
		DIR *sub = opendir(dir.c_str());
		for (struct dirent *e; sub && (e = readdir(sub));) {
			struct stat st;
			std::string hex = std::string(fan->d_name) + e->d_name;
			git_oid id;
			if (hex.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, hex.c_str()) != 0 ||
			    (start.has_tree && git_oid_equal(&id, &start.tree)) ||
			    stat((dir + "/" + e->d_name).c_str(), &st) != 0 || st.st_mtime < from)
				continue;
			add(&id, st.st_mtime,
			    !start.has_tree &&
				(near(st.st_mtime, save.when) || near(st.st_mtime, commit_written)));
		}
		if (sub)
			closedir(sub);
	}
	if (top)
		closedir(top);
	git_signature_free(author);
	git_repository_free(repo);
	std::stable_sort(roots.begin(), roots.end(),
			 [](const loose_root &a, const loose_root &b) { return a.written > b.written; });
	return roots;
}

// The whole object can be read (a header alone may survive a cut).
bool object_reads(git_repository *repo, const git_oid *id)
{
	git_odb *odb = nullptr;
	git_odb_object *object = nullptr;
	bool ok = git_repository_odb(&odb, repo) == 0 && git_odb_read(&object, odb, id) == 0;
	git_odb_object_free(object);
	git_odb_free(odb);
	git_error_clear();
	return ok;
}

// The identity a dive's folder holds in its dive file, 0 when that cannot be read.
uint64_t identity_in_folder(git_repository *repo, const git_oid *folder)
{
	git_tree *tree = nullptr;
	uint64_t identity = 0;
	if (git_tree_lookup(&tree, repo, folder) == 0) {
		for (size_t i = 0; i < git_tree_entrycount(tree) && !identity; i++) {
			const git_tree_entry *e = git_tree_entry_byindex(tree, i);
			const std::string name = git_tree_entry_name(e);
			git_blob *blob = nullptr;
			if (name.compare(0, 4, "Dive") != 0 || name.compare(0, 12, "Divecomputer") == 0 ||
			    git_tree_entry_type(e) != GIT_OBJECT_BLOB ||
			    git_blob_lookup(&blob, repo, git_tree_entry_id(e)) != 0)
				continue;
			git_find_dive_identity((const char *)git_blob_rawcontent(blob),
					       (size_t)git_blob_rawsize(blob), &identity);
			git_blob_free(blob);
		}
	}
	git_tree_free(tree);
	git_error_clear();
	return identity;
}

// A dive whose folder had something unreadable in it.
struct left_out_dive {
	timestamp_t when;
	std::string path;  // of its folder in the tree
	git_oid folder;	   // the folder's tree
	uint64_t identity; // 0 while not known
};

struct pruned {
	std::vector<left_out_dive> dives;
	bool other = false; // something that is no dive was left out too
};

// A copy of a tree without what cannot be read, written to the repository: a dive's folder with
// anything unreadable in it goes whole. < 0 when the tree itself cannot be read.
int prune_tree(git_repository *repo, const git_oid *id, const std::string &parent, pruned *out,
	       git_oid *written)
{
	git_tree *tree = nullptr;
	if (git_tree_lookup(&tree, repo, id) != 0) {
		git_error_clear();
		return -1;
	}
	git_treebuilder *builder = nullptr;
	if (git_treebuilder_new(&builder, repo, nullptr) != 0) {
		git_tree_free(tree);
		return -1;
	}
	for (size_t i = 0; i < git_tree_entrycount(tree); i++) {
		const git_tree_entry *e = git_tree_entry_byindex(tree, i);
		const char *name = git_tree_entry_name(e);
		git_oid kept = *git_tree_entry_id(e);
		if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
			timestamp_t when = 0;
			bool dive = git_classify_dir(parent.c_str(), name, &when) == GIT_DIR_DIVE;
			pruned inside;
			int ret = prune_tree(repo, git_tree_entry_id(e), parent + name + "/", &inside, &kept);
			if (dive && (ret != 0 || !inside.dives.empty() || inside.other)) {
				out->dives.push_back({when, parent + name, *git_tree_entry_id(e),
						      identity_in_folder(repo, git_tree_entry_id(e))});
				continue;
			}
			out->dives.insert(out->dives.end(), inside.dives.begin(), inside.dives.end());
			out->other |= inside.other;
			if (ret != 0) {
				out->other = true;
				continue;
			}
		} else if (git_tree_entry_type(e) == GIT_OBJECT_BLOB && !object_reads(repo, &kept)) {
			out->other = true;
			continue;
		}
		if (git_treebuilder_insert(nullptr, builder, name, &kept, git_tree_entry_filemode(e)) != 0)
			out->other = true;
	}
	int ret = git_treebuilder_write(written, builder);
	git_treebuilder_free(builder);
	git_tree_free(tree);
	git_error_clear();
	return ret;
}

// A commit, in the repository at path, over what of the tree of `revision` (a commit or a tree)
// can be read; empty when the tree cannot be read or nothing of it had to be left out.
std::string readable_part(const std::string &path, const std::string &revision, pruned *out)
{
	git_repository *repo = nullptr;
	if (open_guarded_repository(&repo, path.c_str()) != 0) {
		git_error_clear();
		return std::string();
	}
	std::string made;
	git_object *object = nullptr;
	git_signature *author = nullptr;
	git_oid top, commit;
	pruned found;
	if (git_revparse_single(&object, repo, revision.c_str()) == 0) {
		git_object *tree = nullptr;
		if (git_object_peel(&tree, object, GIT_OBJECT_TREE) == 0 &&
		    prune_tree(repo, git_object_id(tree), "", &found, &top) == 0 &&
		    (!found.dives.empty() || found.other) && !git_oid_equal(&top, git_object_id(tree))) {
			git_tree *pruned_tree = nullptr;
			if (get_authorship(repo, &author) == 0 &&
			    git_tree_lookup(&pruned_tree, repo, &top) == 0 &&
			    git_commit_create(&commit, repo, nullptr, author, author, nullptr,
					      "What of a damaged save could still be read", pruned_tree, 0,
					      nullptr) == 0) {
				made = hex_of(&commit);
				*out = found;
			}
			git_tree_free(pruned_tree);
		}
		git_object_free(tree);
	}
	git_signature_free(author);
	git_object_free(object);
	git_error_clear();
	git_repository_free(repo);
	return made;
}

// The identity of the dive whose folder is at `path` in the first of the revisions where its dive
// file reads: the same dive as saved before.
uint64_t identity_at_path(git_repository *repo, const std::vector<std::string> &revisions,
			  const std::string &path)
{
	uint64_t identity = 0;
	for (size_t i = 0; i < revisions.size() && !identity; i++) {
		git_object *tree = nullptr;
		git_tree_entry *entry = nullptr;
		if (git_revparse_single(&tree, repo, (revisions[i] + "^{tree}").c_str()) == 0 &&
		    git_tree_entry_bypath(&entry, (git_tree *)tree, path.c_str()) == 0 &&
		    git_tree_entry_type(entry) == GIT_OBJECT_TREE)
			identity = identity_in_folder(repo, git_tree_entry_id(entry));
		git_tree_entry_free(entry);
		git_object_free(tree);
		git_error_clear();
	}
	return identity;
}

// The identities of the dives left out of the saves of the copy at `moved` whose own dive file
// could not be read: that of the same folder in the first of `revisions` where it reads.
void find_identities(const std::string &moved, const std::vector<std::string> &revisions,
		     std::vector<left_out_dive>::iterator from, std::vector<left_out_dive>::iterator to)
{
	git_repository *repo = nullptr;
	if (open_guarded_repository(&repo, moved.c_str()) == 0) {
		for (auto dive = from; dive != to; ++dive)
			if (!dive->identity)
				dive->identity = identity_at_path(repo, revisions, dive->path);
	}
	git_repository_free(repo);
	git_error_clear();
}

// The starts of the dives left out that are lost, one per dive: a dive is held only when that very
// dive is in the log (its identity, or a dive read from the same folder), or was deleted in the
// cloud since (`cloud_had`: the cloud's dives when the copies last synced). Another dive of the
// same minute holds nothing.
std::vector<timestamp_t> dives_not_held(const std::vector<left_out_dive> &left_out,
					const std::set<uint64_t> &cloud_had)
{
	std::vector<timestamp_t> lost;
	std::set<uint64_t> held = cloud_had;
	std::set<std::string> folders;
	for (int i = 0; i < dive_table.nr; i++) {
		held.insert(dive_table.dives[i]->identity);
		folders.insert(std::string((const char *)dive_table.dives[i]->git_id, 20));
	}
	std::set<std::string> named;
	for (const left_out_dive &dive : left_out) {
		const std::string folder((const char *)dive.folder.id, 20);
		if ((dive.identity && held.count(dive.identity)) ||
		    held.count(git_derived_dive_identity(dive.folder.id)) || folders.count(folder))
			continue;
		// The same dive left out of several saves or copies is named once.
		if (named.insert(dive.identity ? std::to_string(dive.identity) : dive.path).second)
			lost.push_back(dive.when);
	}
	std::sort(lost.begin(), lost.end());
	return lost;
}

} // namespace

std::vector<local_save> unsynced_saves(const std::string &path, const char *branch, std::string *synced)
{
	std::vector<local_save> found, saves;
	synced->clear();
	git_repository *repo = nullptr;
	if (open_guarded_repository(&repo, path.c_str()) != 0) {
		git_error_clear();
		return saves;
	}
	const std::string local = std::string("refs/heads/") + branch;
	git_oid remote;
	// The cloud has what the remote branch names even when this copy can no longer read it.
	bool have_remote = git_reference_name_to_id(
			       &remote, repo, (std::string("refs/remotes/origin/") + branch).c_str()) == 0;
	git_error_clear();
	if (have_remote && commit_is_readable(repo, &remote))
		*synced = hex_of(&remote);
	add_reflog(repo, local, found);
	add_reflog(repo, "HEAD", found);
	git_oid tip;
	if (git_reference_name_to_id(&tip, repo, local.c_str()) == 0) {
		git_commit *commit = nullptr;
		timestamp_t when = 0;
		if (git_commit_lookup(&commit, repo, &tip) == 0)
			when = git_commit_time(commit);
		else
			when = save_time_of_cut(repo, &tip, found);
		git_commit_free(commit);
		found.insert(found.begin(), {hex_of(&tip), when});
	}
	git_error_clear();
	// Newest first; the tip before what the logs say of the same time.
	std::stable_sort(found.begin(), found.end(),
			 [](const local_save &a, const local_save &b) { return a.when > b.when; });
	std::set<std::string> seen;
	for (const local_save &save : found) {
		git_oid id;
		if (!seen.insert(save.commit).second || git_oid_fromstr(&id, save.commit.c_str()) != 0)
			continue;
		if (!in_cloud(repo, &id, have_remote ? &remote : nullptr))
			saves.push_back(save);
	}
	git_repository_free(repo);
	return saves;
}

copy_rescue rescue_moved_copies(const std::vector<std::string> &moved, const char *branch,
				const rescue_source *first)
{
	copy_rescue result;
	const std::string earlier_reports = get_error_string();
	const std::string loaded = saved_git_id ? saved_git_id : "";
	struct moved_copy {
		std::string path, synced;
		std::vector<local_save> saves;
	};
	std::vector<moved_copy> copies;
	for (const std::string &path : moved) {
		copies.push_back({path, std::string(), {}});
		copies.back().saves = unsynced_saves(path, branch, &copies.back().synced);
	}

	// What the cloud had when these copies last heard from it: a dive of it that the cloud no
	// longer holds was deleted there.
	std::set<uint64_t> known;
	for (const moved_copy &copy : copies) {
		if (copy.synced.empty())
			continue;
		log_before_read mark = mark_log_before_read();
		clear_git_id();
		if (read_on_top(copy.path, copy.synced) == 0)
			for (uint64_t id : identities_read_since(mark))
				known.insert(id);
		drop_dives_read(mark);
	}
	auto take = [&](const std::string &path, const std::string &revision) {
		log_before_read mark = mark_log_before_read();
		clear_git_id();
		if (read_on_top(path, revision) != 0) {
			drop_dives_read(mark);
			return false;
		}
		drop_known_dives_read(mark, known);
		for (int i = mark.dives; i < dive_table.nr; i++)
			result.taken.push_back(dive_table.dives[i]->when);
		return true;
	};
	// A save read whole, or else what of it can be read: the dives left out are noted, and a save
	// that lost more than dives counts as not read.
	std::vector<left_out_dive> unreadable;
	auto take_readable = [&](const std::string &path, const std::string &revision) {
		if (take(path, revision))
			return true;
		pruned left_out;
		std::string part = readable_part(path, revision, &left_out);
		if (part.empty() || !take(path, part))
			return false;
		unreadable.insert(unreadable.end(), left_out.dives.begin(), left_out.dives.end());
		return !left_out.other;
	};
	if (first)
		take(first->path, first->revision);
	// A dive read before is kept over one read after: the newest copy first.
	for (const moved_copy &copy : copies) {
		const size_t unreadable_before = unreadable.size();
		for (const local_save &save : copy.saves) {
			if (take_readable(copy.path, save.commit))
				continue;
			bool found = false;
			for (const loose_root &root : commits_over_loose_roots(copy.path, save))
				if (take_readable(copy.path, root.commit) && root.of_save)
					found = true;
			if (!found)
				result.lost.push_back(save);
		}
		std::vector<std::string> revisions;
		if (!copy.synced.empty())
			revisions.push_back(copy.synced);
		for (const local_save &save : copy.saves)
			revisions.push_back(save.commit);
		find_identities(copy.path, revisions, unreadable.begin() + unreadable_before,
				unreadable.end());
	}
	// A dive unreadable in one copy may have been read whole from another.
	result.unreadable = dives_not_held(unreadable, known);

	git_oid id;
	if (!loaded.empty() && git_oid_fromstr(&id, loaded.c_str()) == 0)
		set_git_id(&id);
	else
		clear_git_id();
	if (!earlier_reports.empty())
		report_message(earlier_reports.c_str());
	return result;
}
