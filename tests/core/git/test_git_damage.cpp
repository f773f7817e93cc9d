// A log on this device damaged while the program was closed (a power cut before git's files
// reached the disk, storage gone bad): the read ends, within a bound, with an error in words;
// nothing is saved over the stored commits.
#include "core/git/git-guard.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "core/file-read.h"
#include "core/git/git-format.h"
#include "core/git/git-rescue.h"
#include "git_storage_helpers.h"

namespace
{

// Runs fn on a thread of its own; a read that does not end within the bound fails the whole
// program rather than hang the run (the thread could never be joined).
void within_bound(const std::string &what, std::function<void()> fn)
{
	// The log's tables go with the work and come back after it.
	std::packaged_task<void()> task([fn = std::move(fn)] {
		claim_log_tables();
		fn();
	});
	std::future<void> done = task.get_future();
	std::thread runner(std::move(task));
	if (done.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
		fprintf(stderr, "FAILED: %s did not end within 90 s\n", what.c_str());
		fflush(stderr);
		_exit(1);
	}
	runner.join();
	claim_log_tables();
}

int count_commit(const git_oid *id, void *payload)
{
	git_odb *odb = nullptr;
	size_t len = 0;
	git_object_t type = GIT_OBJECT_INVALID;
	std::pair<git_repository *, int> *count = (std::pair<git_repository *, int> *)payload;
	if (git_repository_odb(&odb, count->first) == 0 && git_odb_read_header(&len, &type, odb, id) == 0 &&
	    type == GIT_OBJECT_COMMIT)
		count->second++;
	git_error_clear();
	git_odb_free(odb);
	return 0;
}

// The commit objects that can be read, wherever they are (the git command line gives up on a
// damaged repository).
int stored_commits(const std::string &repo)
{
	git_repository *r = nullptr;
	if (git_repository_open(&r, repo.c_str()) != 0 || guard_git_repository(r) != 0) {
		git_error_clear();
		git_repository_free(r);
		return -1;
	}
	std::pair<git_repository *, int> count(r, 0);
	git_odb *odb = nullptr;
	if (git_repository_odb(&odb, r) == 0)
		git_odb_foreach(odb, count_commit, &count);
	git_odb_free(odb);
	git_repository_free(r);
	return count.second;
}

void truncate_to_half(const std::string &path)
{
	std::string bytes = read_file(path);
	ASSERT_FALSE(bytes.empty()) << path;
	write_file(path, bytes.substr(0, bytes.size() / 2));
}

std::string object_path(const std::string &repo, const std::string &id)
{
	return repo + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
}

struct damage {
	const char *name;
	std::function<void(const std::string &repo)> make;
	bool reads;    // the log still reads (the damage is outside it)
	bool has_repo; // a repository is left at the folder
};

const damage damages[] = {
    {"branch ref deleted", [](const std::string &r) { unlink((r + "/.git/refs/heads/master").c_str()); },
     false, true},
    {"branch ref emptied", [](const std::string &r) { write_file(r + "/.git/refs/heads/master", ""); }, false,
     true},
    {"newest commit emptied",
     [](const std::string &r) { write_file(object_path(r, git(r, "rev-parse master")), ""); }, false, true},
    {"newest commit cut to half",
     [](const std::string &r) { truncate_to_half(object_path(r, git(r, "rev-parse master"))); }, false, true},
    {"a dive's object cut to half",
     [](const std::string &r) {
	     std::string files = git(r, "ls-tree -r master");
	     size_t at = files.find("/Dive-");
	     ASSERT_NE(at, std::string::npos) << files;
	     size_t start = files.rfind('\n', at) + 1;
	     truncate_to_half(object_path(r, files.substr(start + 12, 40)));
     },
     false, true},
    {"the only pack file cut",
     [](const std::string &r) {
	     int status = -1;
	     git(r, "repack -q -a -d", &status);
	     ASSERT_EQ(status, 0);
	     std::string pack = run_command("ls " + r + "/.git/objects/pack/*.pack");
	     while (!pack.empty() && pack.back() == '\n')
		     pack.pop_back();
	     truncate_to_half(pack);
     },
     false, true},
    {"HEAD garbage", [](const std::string &r) { write_file(r + "/.git/HEAD", "\x01garbage\xff\n"); }, true,
     true},
    {"folder replaced by a file",
     [](const std::string &r) {
	     run_command("rm -rf '" + r + "'");
	     write_file(r, "not a folder\n");
     },
     false, false},
};

class GitDamage : public GitStorage
{
      protected:
	std::string repo;
	std::string name;

	// A no-cloud log of three dives, saved by the program in two saves.
	void make_log()
	{
		repo = tmp.file("localrepo");
		name = repo + "[master]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		record_dive(make_dive(T0, 1));
		record_dive(make_dive(T0 + 86400, 2));
		ASSERT_EQ(save(repo, false, "master"), 0);
		record_dive(make_dive(T0 + 2 * 86400, 3));
		ASSERT_EQ(save(repo, false, "master"), 0);
		ASSERT_EQ(git(repo, "rev-list --count master"), "2");
		reset();
		get_error_string();
	}
	// A log of one dive in one save, at `folder` below the test's own.
	void make_one_save(const char *folder)
	{
		repo = tmp.file(folder);
		name = repo + "[master]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		record_dive(make_dive(T0, 1));
		ASSERT_EQ(save(repo, false, "master"), 0);
	}
	int read(const std::string &what)
	{
		int error = 0;
		within_bound("reading the log with " + what, [&] { error = read_log(name.c_str()); });
		return error;
	}
	TempDir tmp;
};

TEST_F(GitDamage, DamagedLogIsAnErrorInWordsAndNeverSavedOver)
{
	for (const damage &d : damages) {
		SCOPED_TRACE(d.name);
		make_log();
		std::string tip = git(repo, "rev-parse master");
		d.make(repo);
		int error = read(d.name);
		std::string said = get_error_string();
		if (d.reads) {
			EXPECT_EQ(error, 0) << said;
			EXPECT_EQ(dive_table.nr, 3);
		} else {
			EXPECT_EQ(error, -1);
			EXPECT_EQ(
			    said.rfind("The dive log on this device is damaged and could not be read: ", 0),
			    0u)
			    << said;
			if (!d.has_repo) {
				EXPECT_NE(said.find("'" + repo + "' is a file"), std::string::npos) << said;
			}
			std::string why;
			EXPECT_EQ(d.has_repo ? check_git_log_at(repo.c_str(), "master", true, &why)
					     : GIT_LOG_DAMAGED,
				  GIT_LOG_DAMAGED);
		}

		// The diver adds a dive and saves, over what the read left.
		if (!d.reads) {
			reset();
			clear_git_id();
		}
		record_dive(make_dive(T0 + 10 * 86400, 4));
		int saved = -2;
		const int commits_before = d.has_repo ? stored_commits(repo) : 0;
		if (d.has_repo)
			within_bound(std::string("saving over ") + d.name,
				     [&] { saved = save(repo, false, "master"); });
		said = get_error_string();
		if (!d.has_repo)
			continue;
		if (!d.reads) {
			// Only the dive whose object was cut leaves the branch readable: the refusal there
			// is the caller's, which knows the read failed.
			if (strcmp(d.name, "a dive's object cut to half") &&
			    strcmp(d.name, "the only pack file cut")) {
				EXPECT_EQ(saved, -1);
				EXPECT_NE(said.find("nothing was saved over it"), std::string::npos) << said;
			}
		} else {
			EXPECT_EQ(saved, 0) << said;
		}
		// Never a commit without a parent over the stored ones.
		EXPECT_EQ(stored_commits(repo), commits_before + (saved == 0 ? 1 : 0));
		if (d.reads) {
			std::string files = git(repo, "ls-tree -r --name-only master");
			EXPECT_EQ(std::count(files.begin(), files.end(), '\n') + 1 >= 4, true) << files;
			EXPECT_EQ(git(repo, "rev-parse master^"), tip);
		}
		reset();
		run_command("rm -rf '" + repo + "'");
	}
}

// A log never saved reads as empty; a repository half made (objects but no commit) too, and its
// first save is a commit without a parent as it should be.
TEST_F(GitDamage, NothingStoredYetIsAnEmptyLog)
{
	repo = tmp.file("localrepo");
	name = repo + "[master]";
	ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
	EXPECT_EQ(read("a fresh repository"), 0);
	EXPECT_EQ(get_error_string(), "");
	// A blob written before a full disk stopped the first save.
	int status = -1;
	run_command("echo half | git -C '" + repo + "' hash-object -w --stdin", &status);
	ASSERT_EQ(status, 0);
	EXPECT_EQ(read("a half-made repository"), 0);
	EXPECT_EQ(check_git_log_at(repo.c_str(), "master", true, nullptr), GIT_LOG_UNBORN);
	record_dive(make_dive(T0, 1));
	EXPECT_EQ(save(repo, false, "master"), 0) << get_error_string();
	EXPECT_EQ(git(repo, "rev-list --count master"), "1");
	EXPECT_EQ(check_git_log_at(repo.c_str(), "master", true, nullptr), GIT_LOG_READABLE);
	EXPECT_EQ(check_git_log_at(tmp.file("none").c_str(), "master", true, nullptr), GIT_LOG_MISSING);
}

// Every way into the object store ends on a cut loose object: the library's lookups, a parse of
// the revision, the reading of headers and of a short id.
TEST_F(GitDamage, CutLooseObjectEndsEveryRead)
{
	ASSERT_NO_FATAL_FAILURE(make_one_save("localrepo"));
	std::string tip = git(repo, "rev-parse master");
	std::string tree = git(repo, "rev-parse master^{tree}");
	truncate_to_half(object_path(repo, tip));
	within_bound("looking up a cut commit", [&] {
		const char *branch = nullptr;
		git_repository *r = open_repo(repo, &branch, "master");
		ASSERT_NE(r, unusable_git_repository);
		git_oid id;
		ASSERT_EQ(git_oid_fromstr(&id, tip.c_str()), 0);
		git_commit *commit = nullptr;
		EXPECT_LT(git_commit_lookup(&commit, r, &id), 0);
		EXPECT_NE(std::string(compat_last_error_message()).find("is damaged"), std::string::npos);
		git_object *object = nullptr;
		EXPECT_LT(git_revparse_single(&object, r, "master"), 0);
		EXPECT_LT(git_revparse_single(&object, r, tip.substr(0, 10).c_str()), 0);
		EXPECT_EQ(get_sha(r, branch), nullptr);
		// The tree beside it is whole and reads.
		git_tree *whole = nullptr;
		ASSERT_EQ(git_oid_fromstr(&id, tree.c_str()), 0);
		EXPECT_EQ(git_tree_lookup(&whole, r, &id), 0);
		git_tree_free(whole);
		git_error_clear();
		git_repository_free(r);
		free((void *)branch);
	});
	get_error_string();
	// The git command line agrees that the object is broken.
	int status = -1;
	git(repo, "cat-file -p " + tip, &status);
	EXPECT_NE(status, 0);
}

// A copy put aside for damage, with a dive saved after the last sync, and one of its objects cut:
// the rescue ends within the bound, takes in what can still be read and names the rest, a dive by
// the date of its dive and a save by when it was made, never by when its files were last touched;
// the branch of the copy stays where it was.
TEST_F(GitDamage, RescueOfACopyWithACutObjectNamesWhatItCouldNotRead)
{
	enum outcome { TAKEN, DIVE_NAMED, SAVE_NAMED };
	struct cut_case {
		const char *name;
		// tip: the newest commit; synced: the commit last synced; dive: the file of the unsynced
		// dive; tip and tree: the newest commit and the tree of its save
		const char *cut;
		bool emptied;	       // cut to nothing, else to half
		int later;	       // seconds the cut files' times are after the save
		bool restored;	       // every object file has that later time, as in a copy restored
		bool cloud_same_start; // the cloud's log holds another dive starting with the unsynced one
		bool saved_before;     // the unsynced dive was saved whole before an edit whose file is cut
		outcome expected;
	};
	const cut_case cases[] = {
	    {"newest commit", "tip", false, 0, false, false, false, TAKEN},
	    {"synced commit", "synced", false, 0, false, false, false, TAKEN},
	    {"file of the unsynced dive", "dive", false, 0, false, false, false, DIVE_NAMED},
	    {"file of the unsynced dive, a cloud dive of the same start", "dive", false, 0, false, true,
	     false, DIVE_NAMED},
	    {"file of the unsynced dive's edit, the dive saved whole before", "dive", false, 0, false, true,
	     true, TAKEN},
	    {"newest commit, its file an hour after the save", "tip", false, 3600, false, false, false,
	     TAKEN},
	    {"newest commit emptied, its file an hour after the save", "tip", true, 3600, false, false, false,
	     TAKEN},
	    {"newest commit emptied in a copy restored an hour later", "tip", true, 3600, true, false, false,
	     TAKEN},
	    {"newest commit and its tree, their files an hour after the save", "tip and tree", false, 3600,
	     false, false, false, SAVE_NAMED},
	};
	const timestamp_t unsynced = T0 + 10 * 86400;
	int n = 0;
	for (const cut_case &c : cases) {
		SCOPED_TRACE(c.name);
		repo = tmp.file("moved-" + std::to_string(n++));
		name = repo + "[master]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		record_dive(make_dive(T0, 1));
		record_dive(make_dive(T0 + 86400, 2));
		ASSERT_EQ(save(repo, false, "master"), 0);
		const std::string synced = git(repo, "rev-parse master");
		git(repo, "update-ref refs/remotes/origin/master " + synced);
		git(repo, "branch cloud " + synced);
		struct dive *added = make_dive(unsynced, 3);
		record_dive(added);
		ASSERT_EQ(save(repo, false, "master"), 0);
		if (c.saved_before) {
			added->notes = strdup("Edited after its first save");
			ASSERT_EQ(save(repo, false, "master"), 0);
		}
		const std::string tip = git(repo, "rev-parse master");
		const timestamp_t saved_at = std::stoll(git(repo, "log -1 --format=%ct master"));
		// The file of the dive saved after the sync: the one dive file the save before does not hold.
		const std::string before_files = git(repo, "ls-tree -r master^");
		std::string dive_file;
		std::istringstream files(git(repo, "ls-tree -r master"));
		for (std::string line; std::getline(files, line);)
			if (line.find("/Dive-") != std::string::npos &&
			    before_files.find(line.substr(12, 40)) == std::string::npos)
				dive_file = line.substr(12, 40);
		ASSERT_FALSE(dive_file.empty());
		// The log in memory is the cloud's, as after the replacement of the copy; another device
		// may have added a dive there since, at the same start as the unsynced one.
		reset();
		ASSERT_EQ(load(repo, "cloud"), 0);
		if (c.cloud_same_start) {
			struct dive *other = make_dive(unsynced, 4, "Teric");
			other->identity = git_new_dive_identity();
			record_dive(other);
		}
		const int in_cloud = dive_table.nr;
		std::vector<std::string> cut;
		if (!strcmp(c.cut, "tip") || !strcmp(c.cut, "tip and tree"))
			cut.push_back(tip);
		if (!strcmp(c.cut, "tip and tree"))
			cut.push_back(git(repo, "rev-parse master^{tree}"));
		if (!strcmp(c.cut, "synced"))
			cut.push_back(synced);
		if (!strcmp(c.cut, "dive"))
			cut.push_back(dive_file);
		for (const std::string &id : cut) {
			if (c.emptied)
				write_file(object_path(repo, id), "");
			else
				truncate_to_half(object_path(repo, id));
			int status = -1;
			git(repo, "cat-file -p " + id, &status);
			ASSERT_NE(status, 0) << "git reads the cut object";
		}
		const std::string later = "@" + std::to_string(saved_at + c.later);
		if (c.restored)
			run_command("find '" + repo + "/.git/objects' -type f -exec touch -d " + later +
				    " {} +");
		else if (c.later)
			for (const std::string &id : cut)
				run_command("touch -d " + later + " '" + object_path(repo, id) + "'");

		copy_rescue rescued;
		within_bound(std::string("the rescue with the ") + c.name + " cut",
			     [&] { rescued = rescue_moved_copies({repo}, "master", nullptr); });
		get_error_string();
		EXPECT_EQ(rescued.taken, c.expected == TAKEN ? std::vector<timestamp_t>{unsynced}
							     : std::vector<timestamp_t>{});
		EXPECT_EQ(rescued.unreadable, c.expected == DIVE_NAMED ? std::vector<timestamp_t>{unsynced}
								       : std::vector<timestamp_t>{});
		EXPECT_EQ(rescued.lost.size(), c.expected == SAVE_NAMED ? 1u : 0u);
		if (c.expected == SAVE_NAMED && rescued.lost.size() == 1) {
			// The save's own time (its commit's, or what the reflog recorded), not its files'.
			EXPECT_EQ(rescued.lost[0].commit, tip);
			EXPECT_NEAR((double)rescued.lost[0].when, (double)saved_at, 2.0);
		}
		EXPECT_EQ(dive_table.nr, in_cloud + (c.expected == TAKEN ? 1 : 0));
		EXPECT_EQ(git(repo, "rev-parse master"), tip);
		EXPECT_EQ(git(repo, "rev-parse refs/remotes/origin/master"), synced);
		reset();
		run_command("rm -rf '" + repo + "'");
	}
}

// A save that cannot be read at all is named by when it was made, also when the copy keeps no
// record of its saves: the time its file was written.
TEST_F(GitDamage, UnreadableSaveWithoutARecordIsNamedByWhenItWasWritten)
{
	ASSERT_NO_FATAL_FAILURE(make_one_save("moved"));
	const std::string tip = git(repo, "rev-parse master");
	run_command("rm -rf '" + repo + "/.git/logs'");
	// Every object of the save is cut: nothing of it can be read.
	run_command("touch -d @1500000000 '" + object_path(repo, tip) + "'");
	std::string objects = run_command("cd '" + repo + "/.git/objects' && ls -d [0-9a-f][0-9a-f]/*");
	std::istringstream files(objects);
	for (std::string file; std::getline(files, file);) {
		truncate_to_half(repo + "/.git/objects/" + file);
		run_command("touch -d @1500000000 '" + repo + "/.git/objects/" + file + "'");
	}
	reset();
	std::string synced;
	std::vector<local_save> saves;
	within_bound("listing the saves", [&] { saves = unsynced_saves(repo, "master", &synced); });
	ASSERT_EQ(saves.size(), 1u);
	EXPECT_EQ(saves[0].commit, tip);
	EXPECT_EQ(saves[0].when, 1500000000);
	EXPECT_EQ(synced, "");
	copy_rescue rescued;
	within_bound("the rescue of a save cut whole",
		     [&] { rescued = rescue_moved_copies({repo}, "master", nullptr); });
	get_error_string();
	ASSERT_EQ(rescued.lost.size(), 1u);
	EXPECT_EQ(rescued.lost[0].when, 1500000000);
	EXPECT_TRUE(rescued.taken.empty());
	EXPECT_EQ(dive_table.nr, 0);
}

} // namespace
