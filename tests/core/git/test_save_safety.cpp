// Never losing a dive: saves killed at each step, two devices editing one cloud log offline, a
// cloud server that holds its answers, and two running copies writing one repository. Two clients
// each have their own cache, swapped in and out of the cache's place; the server is the test
// cloud server on 127.0.0.1.
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/save-xml.h"
#include "core/git/savelock.h"
#include "support/testdive.h"

#include "tests/core/cloud_helpers.h"
#include "tests/core/settings_helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <functional>

#include "two_devices.h"

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

namespace
{
class SaveSafety : public TwoDevices
{
};

// The save of the log in memory to name, in a child process that kills itself (SIGKILL) at step.
void save_killed_at(const std::string &name, const char *step)
{
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		alarm(30);
		setenv("TOLVENMARK_CRASH_AT", step, 1);
		save_dives(name.c_str());
		_exit(3); // the step was never reached
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// `git commit -a` run by the diver in the log's work tree, its editor open until finish().
class DiverCommit
{
      public:
	DiverCommit(const std::string &work_tree, const TempDir &dir) : dir(dir)
	{
		const std::string editor = dir.file("editor");
		// Bounded, so that a failed test leaves no command behind for long.
		write_file(editor, "#!/bin/sh\n: > \"$EDITOR_DIR/editing\"\n"
				   "n=0; while [ ! -e \"$EDITOR_DIR/done\" ] && [ $n -lt 1200 ]; do "
				   "sleep 0.05; n=$((n+1)); done\n"
				   "echo 'Notes of the trip' > \"$1\"\n");
		chmod(editor.c_str(), 0755);
		const std::string command =
		    "cd " + shell_quote(work_tree) + " && EDITOR_DIR=" + shell_quote(dir.path()) +
		    " GIT_EDITOR=" + shell_quote(editor) + " " + GIT + "commit -a > " +
		    shell_quote(dir.file("said")) + " 2>&1; echo $? > " + shell_quote(dir.file("rc"));
		const char *argv[] = {"sh", "-c", command.c_str(), nullptr};
		if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
			pid = -1;
		for (int i = 0; pid > 0 && i < 1200 && !exists(dir.file("editing")); i++)
			usleep(50000);
	}
	~DiverCommit() { finish(); }
	bool editing() const { return pid > 0 && exists(dir.file("editing")); }
	// The editor closes; git's exit status and what it said.
	std::string finish()
	{
		if (pid <= 0)
			return said;
		write_file(dir.file("done"), "");
		waitpid(pid, nullptr, 0);
		pid = -1;
		said = trim(sh("cat " + shell_quote(dir.file("rc")) + " " + shell_quote(dir.file("said"))));
		return said;
	}

      private:
	const TempDir &dir;
	pid_t pid = -1;
	std::string said;
};

void set_back(const std::string &path, time_t seconds)
{
	struct utimbuf old = {time(nullptr) - seconds, time(nullptr) - seconds};
	ASSERT_EQ(utime(path.c_str(), &old), 0);
}

std::string replaced(std::string text, const std::string &what, const std::string &with)
{
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, what.size(), with);
	return text;
}
} // namespace

// Each save is killed (SIGKILL) at one of its steps in a child process; the log then loads
// complete and the next save succeeds with nothing done by hand.
TEST_F(SaveSafety, KilledSavesLeaveALoadableLogAndTheNextSaveWorks)
{
	enum kind { XML_LOG, GIT_LOG, CLOUD_LOG };
	struct Case {
		kind k;
		const char *step;
		bool library_left_ref_lock; // as a kill inside the library's branch update leaves it
		bool backup_before = false; // an XML log saved twice: the save writes over its backup
	} cases[] = {
	    {XML_LOG, "xml-temp", false},	  {XML_LOG, "xml-backup-temp", false},
	    {XML_LOG, "xml-backup", false},	  {XML_LOG, "xml-rename", false},
	    {XML_LOG, "xml-temp", false, true},	  {XML_LOG, "xml-backup-temp", false, true},
	    {XML_LOG, "xml-backup", false, true}, {XML_LOG, "xml-rename", false, true},
	    {GIT_LOG, "git-commit", false},	  {GIT_LOG, "git-record", false},
	    {GIT_LOG, "git-checkout", true},	  {GIT_LOG, "git-branch", false},
	    {CLOUD_LOG, "git-checkout", true},	  {CLOUD_LOG, "git-branch", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.step +
			     std::string(c.k == XML_LOG	  ? " xml"
					 : c.k == GIT_LOG ? " git"
							  : " cloud") +
			     (c.backup_before ? " beside a backup" : ""));
		TempDir dir;
		std::string name, repo_dir;
		if (c.k == XML_LOG) {
			name = dir.file("log.xml");
		} else if (c.k == GIT_LOG) {
			repo_dir = dir.file("log");
			name = repo_dir + "[main]";
			ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		} else {
			new_account();
			seed_remote(3);
			name = url();
			repo_dir = cache();
		}
		clear_log();
		if (c.k == CLOUD_LOG) {
			ASSERT_EQ(open_as('A'), 0) << get_error_string();
		} else {
			for (int n = 1; n <= 3; n++)
				add_dive(n);
			ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
			if (c.backup_before) {
				ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
				ASSERT_TRUE(exists(dir.file("log.bak")));
			}
		}
		ASSERT_EQ(dive_table.nr, 3);
		add_dive(4);

		prefs.git_local_only = c.k == CLOUD_LOG; // the child saves without the network
		ASSERT_NO_FATAL_FAILURE(save_killed_at(name, c.step));
		if (c.library_left_ref_lock)
			write_file(repo_dir + "/.git/refs/heads/" +
				       (c.k == GIT_LOG ? std::string("main") : account) + ".lock",
				   "");

		// The next start: the last committed log, complete.
		prefs.git_local_only = false;
		clear_log();
		get_error_string();
		ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
		std::string errors = get_error_string();
		EXPECT_FALSE(contains(errors, "Problems with local cache")) << errors;
		EXPECT_FALSE(contains(errors, "does not match")) << errors;
		EXPECT_TRUE(dive_table.nr == 3 || dive_table.nr == 4) << dive_table.nr;
		for (int i = 0; i < dive_table.nr; i++)
			EXPECT_EQ(dive_table.dives[i]->dc.samples, SAMPLES);
		if (c.k == CLOUD_LOG) {
			EXPECT_FALSE(exists(repo_dir + ".1")) << "the cache was moved aside";
		}

		// The next save, with nothing done by hand.
		if (!dive_number(4))
			add_dive(4);
		set_notes(dive_number(2), "after the crash");
		EXPECT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		EXPECT_EQ(get_error_string(), "");
		clear_log();
		ASSERT_EQ(parse_file(name.c_str()), 0);
		sort_table(&dive_table);
		EXPECT_EQ(dive_table.nr, 4);
		EXPECT_EQ(notes_of(dive_number(2)), "after the crash");
		if (c.k == XML_LOG) {
			EXPECT_TRUE(exists(dir.file("log.bak")));
			std::string left = run_command("ls -a " + shell_quote(dir.path()));
			EXPECT_FALSE(contains(left, "tvmk-save")) << left;
		} else {
			std::string g = GIT + "-C " + shell_quote(repo_dir) + " ";
			EXPECT_EQ(trim(sh(g + "status --porcelain")), "");
			EXPECT_EQ(trim(sh("find " + shell_quote(repo_dir + "/.git") +
					  " -name '*.lock' -not -name "
					  "tolvenmark-writer.lock")),
				  "");
			if (c.k == CLOUD_LOG) {
				EXPECT_EQ(trim(sh(g + "rev-parse HEAD")),
					  trim(sh(GIT + "-C " + shell_quote(server->bare(account)) +
						  " rev-parse " + shell_quote(account))));
			}
		}
		clear_log();
	}
}

// What a program killed inside the library leaves in the log's repository: lock files of each kind
// and unfinished objects, beside the record of a save cut short or without one. The first save
// after it clears what no running process holds and commits on top of the stored log; a lock that
// a running process holds open stays, and the save says why without writing anything, until it is
// closed.
TEST_F(SaveSafety, TheFirstSaveAfterAKillClearsWhatWasLeft)
{
	enum where { NO_CLOUD, ACCOUNT };
	struct Case {
		const char *left;      // below .git, "@" standing for the branch
		const char *killed_at; // the save killed at this step before: "git-record" leaves its record
		bool held_open;	       // by a running process (this one)
		where w;
	} cases[] = {
	    {"refs/heads/@.lock", "git-commit", false, NO_CLOUD},
	    {"refs/heads/@.lock", "git-record", false, NO_CLOUD},
	    {"HEAD.lock", "git-commit", false, NO_CLOUD},
	    {"index.lock", "git-commit", false, NO_CLOUD},
	    {"index.lock", "git-record", false, NO_CLOUD},
	    {"packed-refs.lock", "git-commit", false, NO_CLOUD},
	    {"config.lock", "git-commit", false, NO_CLOUD},
	    {"logs/refs/heads/@.lock", "git-commit", false, NO_CLOUD},
	    {"objects/tmp_object_git2_5f1c0a9e3b7d2468", "git-commit", false, NO_CLOUD},
	    {"refs/heads/@.lock", "git-commit", true, NO_CLOUD},
	    {"refs/heads/@.lock", "git-record", true, NO_CLOUD},
	    {"index.lock", "git-record", true, NO_CLOUD},
	    {"config.lock", "git-commit", true, NO_CLOUD},
	    // The account's copy also syncs after the save: the locks of a fetch and of the merge.
	    {"refs/heads/@.lock", "git-commit", false, ACCOUNT},
	    {"index.lock", "git-record", false, ACCOUNT},
	    {"config.lock", "git-commit", false, ACCOUNT},
	    {"refs/remotes/origin/@.lock", "git-commit", false, ACCOUNT},
	    {"objects/pack/pack_git2_0c1d2e3f4a5b6c7d", "git-commit", false, ACCOUNT},
	    {"refs/heads/@.lock", "git-record", true, ACCOUNT},
	};
	for (const Case &c : cases) {
		const bool cloud = c.w == ACCOUNT;
		SCOPED_TRACE(std::string(c.left) + " after a kill at " + c.killed_at +
			     (c.held_open ? ", held open" : "") + (cloud ? ", account" : ", no cloud"));
		TempDir dir;
		std::string name, repo_dir, branch;
		clear_log();
		if (cloud) {
			new_account();
			seed_remote(3);
			name = url();
			repo_dir = cache();
			branch = account;
			ASSERT_EQ(open_as('A'), 0) << get_error_string();
		} else {
			repo_dir = dir.file("log");
			branch = "master";
			name = repo_dir + "[master]";
			ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
			for (int n = 1; n <= 3; n++)
				add_dive(n);
			ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		}
		const std::string g = GIT + "-C " + shell_quote(repo_dir) + " ";
		const std::string stored = trim(sh(g + "rev-parse " + shell_quote(branch)));
		add_dive(4);
		prefs.git_local_only = true;
		ASSERT_NO_FATAL_FAILURE(save_killed_at(name, c.killed_at));
		prefs.git_local_only = false;
		// What the library had begun to write when the kill came.
		const std::string left = repo_dir + "/.git/" + replaced(c.left, "@", branch);
		sh("mkdir -p " + shell_quote(left.substr(0, left.rfind('/'))));
		write_file(left, c.left[0] == 'o' ? std::string("x\x01\x9c\xcb", 4) : stored + "\n");
		int fd = c.held_open ? open(left.c_str(), O_RDONLY) : -1;

		get_error_string();
		set_notes(dive_number(2), "after the kill");
		if (c.held_open) {
			EXPECT_NE(save_dives(name.c_str()), 0);
			std::string said = get_error_string();
			EXPECT_TRUE(contains(said, "Not saved: another program is using the dive log on "
						   "this device (it holds " +
						       left + " open)"))
			    << said;
			EXPECT_EQ(trim(sh(g + "rev-parse " + shell_quote(branch))), stored);
			EXPECT_TRUE(exists(left));
			close(fd);
		}
		EXPECT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		EXPECT_EQ(get_error_string(), "");

		// One commit on top of the stored log, and nothing left behind.
		EXPECT_EQ(trim(sh(g + "rev-parse " + shell_quote(branch) + "^")), stored);
		EXPECT_EQ(trim(sh(g + "fsck --no-dangling 2>&1; echo $?")), "0");
		EXPECT_EQ(trim(sh(g + "status --porcelain")), "");
		EXPECT_EQ(trim(sh("find " + shell_quote(repo_dir + "/.git") +
				  " -type f \\( -name '*.lock' -o -name 'tmp_*' -o -name "
				  "'pack_git2_*' \\) -not -name tolvenmark-writer.lock")),
			  "");
		EXPECT_FALSE(exists(repo_dir + "/.git/tolvenmark-save"));
		if (cloud) {
			EXPECT_EQ(trim(sh(g + "rev-parse HEAD")),
				  trim(sh(GIT + "-C " + shell_quote(server->bare(account)) + " rev-parse " +
					  shell_quote(account))));
		}
		clear_log();
		ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
		EXPECT_EQ(dive_table.nr, 4);
		EXPECT_EQ(notes_of(dive_number(2)), "after the kill");
		clear_log();
	}
}

// A lock file of another user, long past the minute: a program that is not root cannot see which
// process holds it, so it stays and the save says so; once the lock is the diver's own and open
// nowhere, it goes and the save commits.
uid_t an_ordinary_user(void)
{
	return 1000;
}

TEST_F(SaveSafety, ALockOfAnotherUserStays)
{
	TempDir dir;
	const std::string repo_dir = dir.file("log"), name = repo_dir + "[master]";
	clear_log();
	ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
	for (int n = 1; n <= 3; n++)
		add_dive(n);
	ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
	const std::string g = GIT + "-C " + shell_quote(repo_dir) + " ";
	const std::string stored = trim(sh(g + "rev-parse master"));
	const std::string lock = repo_dir + "/.git/refs/heads/master.lock";
	write_file(lock, stored + "\n");
	ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
	ASSERT_NO_FATAL_FAILURE(set_back(lock, 3600));

	set_lock_user_check(an_ordinary_user);
	set_notes(dive_number(2), "beside another user's lock");
	get_error_string();
	EXPECT_NE(save_dives(name.c_str()), 0);
	const std::string said = get_error_string();
	EXPECT_TRUE(contains(said, lock)) << said;
	EXPECT_TRUE(exists(lock));
	EXPECT_EQ(trim(sh(g + "rev-parse master")), stored);

	// Root sees every process's open files: nobody holds it, and it goes.
	set_lock_user_check(nullptr);
	EXPECT_EQ(save_dives(name.c_str()), 0) << get_error_string();
	EXPECT_FALSE(exists(lock));
	EXPECT_EQ(trim(sh(g + "rev-parse master^")), stored);
	clear_log();
	ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
	EXPECT_EQ(notes_of(dive_number(2)), "beside another user's lock");
	clear_log();
}

// A second running copy is refused while the first writes; once that copy is dead its lock file
// is no lock.
TEST_F(SaveSafety, OneWriterAtATime)
{
	TempDir dir;
	std::string name = dir.file("log") + "[main]";
	ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
	add_dive(1);
	ASSERT_EQ(save_dives(name.c_str()), 0);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		alarm(30);
		git_repository *repo = nullptr;
		if (git_repository_open(&repo, dir.file("log").c_str()) != 0 || take_writer_lock(repo) != 0)
			_exit(3);
		if (write(ready[1], "x", 1) != 1)
			_exit(3);
		pause();
		_exit(0);
	}
	char x;
	ASSERT_EQ(read(ready[0], &x, 1), 1);
	add_dive(2);
	EXPECT_NE(save_dives(name.c_str()), 0);
	EXPECT_TRUE(
	    contains(get_error_string(), "Another running copy of Tolvenmark is writing this dive log"));
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	close(ready[0]);
	close(ready[1]);
	EXPECT_TRUE(exists(dir.file("log/.git/tolvenmark-writer.lock")));
	// The file tells whose lock it is: ours now, with nothing left of a longer number before it.
	sh("echo 4194304999 > " + shell_quote(dir.file("log/.git/tolvenmark-writer.lock")));
	EXPECT_EQ(save_dives(name.c_str()), 0) << get_error_string();
	EXPECT_EQ(sh("cat " + shell_quote(dir.file("log/.git/tolvenmark-writer.lock"))),
		  std::to_string(getpid()) + "\n");
	clear_log();
	ASSERT_EQ(parse_file(name.c_str()), 0);
	EXPECT_EQ(dive_table.nr, 2);
}

// Git keeps the index's lock closed while `git commit` waits for its editor, and locks of other
// programs may be closed for a moment between their steps: a save keeps off a lock that a git
// command at work in the repository may still use (however old) and off a recent one of another
// writer, and says so without writing anything; the diver's commit then ends well, and the save
// once the lock is gone commits the change. A lock of another writer older than the stale age goes.
TEST_F(SaveSafety, ASaveLeavesTheLocksOfALiveGitCommandAlone)
{
	struct Case {
		const char *what;
		bool git_commit;  // the diver's, waiting for its editor; else a lock left by a program
		time_t age;	  // of the lock, in seconds
		const char *said; // by the save while the lock is there; nullptr: saved
	} cases[] = {
	    {"a git commit waiting for its editor", true, 0,
	     "Not saved: a git command is at work in the dive log on this device (it keeps "},
	    {"a git commit waiting for its editor for minutes", true, 300,
	     "Not saved: a git command is at work in the dive log on this device (it keeps "},
	    {"a recent lock of another program", false, 0,
	     "Not saved: a lock file of the dive log on this device ("},
	    {"a lock of another program older than a minute", false, 70, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TempDir dir, editor_dir;
		const std::string repo_dir = dir.file("log"), name = repo_dir + "[master]";
		const std::string g = GIT + "-C " + shell_quote(repo_dir) + " ";
		const std::string lock = repo_dir + "/.git/index.lock";
		clear_log();
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		for (int n = 1; n <= 3; n++)
			add_dive(n);
		ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		// A file of the diver's own beside the log, changed and committed from the command line.
		write_file(repo_dir + "/trip.txt", "Red Sea\n");
		sh(g + "add trip.txt && " + g + "commit -q -m 'Trip notes'");
		const std::string before = trim(sh(g + "rev-parse master"));
		clear_log();
		ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();

		std::unique_ptr<DiverCommit> diver;
		if (c.git_commit) {
			write_file(repo_dir + "/trip.txt", "Red Sea, May\n");
			diver = std::make_unique<DiverCommit>(repo_dir, editor_dir);
			ASSERT_TRUE(diver->editing());
		} else {
			write_file(lock, "left\n");
		}
		ASSERT_TRUE(exists(lock));
		if (c.age) {
			ASSERT_NO_FATAL_FAILURE(set_back(lock, c.age));
		}
		get_error_string();
		set_notes(dive_number(2), "saved beside git");
		if (c.said) {
			EXPECT_NE(save_dives(name.c_str()), 0);
			const std::string said = get_error_string();
			EXPECT_TRUE(contains(said, c.said + lock)) << said;
			EXPECT_TRUE(exists(lock));
			EXPECT_EQ(trim(sh(g + "rev-parse master")), before);
			if (diver) {
				const std::string git_said = diver->finish();
				EXPECT_EQ(git_said.substr(0, 1), "0") << git_said;
				EXPECT_FALSE(contains(git_said, "fatal")) << git_said;
				EXPECT_EQ(trim(sh(g + "log -1 --format=%s")), "Notes of the trip");
				EXPECT_EQ(trim(sh(g + "rev-parse master^")), before);
				EXPECT_EQ(trim(sh(g + "status --porcelain")), "");
				EXPECT_EQ(trim(sh(g + "show master:trip.txt")), "Red Sea, May");
				// The log changed on the disk: the save says so, naming ways that exist.
				EXPECT_NE(save_dives(name.c_str()), 0);
				const std::string refused = get_error_string();
				EXPECT_TRUE(contains(refused, "The dive log was changed elsewhere"))
				    << refused;
				EXPECT_TRUE(contains(refused, "a Manual sync with the cloud")) << refused;
				EXPECT_FALSE(contains(refused, "new name")) << refused;
				EXPECT_EQ(trim(sh(g + "log -1 --format=%s")), "Notes of the trip");
				// The diver opens it again and edits once more.
				clear_log();
				ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
				get_error_string(); // the loader's note of the diver's own file
				set_notes(dive_number(2), "saved beside git");
			} else {
				// The other program is done with it.
				ASSERT_EQ(unlink(lock.c_str()), 0);
			}
			EXPECT_FALSE(exists(lock));
		}
		EXPECT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		EXPECT_EQ(get_error_string(), "");
		EXPECT_FALSE(exists(lock));
		EXPECT_EQ(trim(sh(g + "fsck --no-dangling 2>&1; echo $?")), "0");
		EXPECT_EQ(trim(sh(g + "merge-base --is-ancestor " + before + " master; echo $?")), "0");
		clear_log();
		ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
		EXPECT_EQ(dive_table.nr, 3);
		EXPECT_EQ(notes_of(dive_number(2)), "saved beside git");
		clear_log();
	}
}

// Two devices edit one cloud log offline, B syncs first, then A: A merges, and B gets the merge.
TEST_F(SaveSafety, TwoDevicesEditingOffline)
{
	struct Scenario {
		const char *what;
		std::function<void()> edit_a, edit_b;
		// B rewrites the cloud's history with the git command line instead of a save.
		bool b_rewrites;
		std::function<void()> check;
		const char *notice; // said on A's sync; none: nothing is said
	} scenarios[] = {
	    {"notes on A, a cylinder on B", [] { set_notes(dive_number(1), "Turtle at the wreck"); },
	     [] {
		     dive_number(1)->cylinder[0].type.size.mliter = 15000;
		     invalidate_dive_cache(dive_number(1));
	     },
	     false,
	     [] {
		     ASSERT_EQ(dive_table.nr, 3);
		     EXPECT_EQ(notes_of(dive_number(1)), "Turtle at the wreck");
		     EXPECT_EQ(dive_number(1)->cylinder[0].type.size.mliter, 15000);
		     EXPECT_EQ(cylinders(dive_number(1)), 1);
	     },
	     nullptr},
	    {"the same sample deeper on A, shallower on B",
	     [] {
		     dive_number(2)->dc.sample[10].depth.mm = 20000;
		     invalidate_dive_cache(dive_number(2));
	     },
	     [] {
		     dive_number(2)->dc.sample[10].depth.mm = 5000;
		     invalidate_dive_cache(dive_number(2));
	     },
	     false,
	     [] {
		     ASSERT_EQ(dive_table.nr, 4);
		     ASSERT_EQ(dives_at(2), 2);
		     int depths = 0;
		     for (int w = 0; w < 2; w++) {
			     struct dive *d = dive_number(2, w);
			     EXPECT_FALSE(repeated_sample_time(d));
			     EXPECT_EQ(d->dc.samples, SAMPLES);
			     depths += d->dc.sample[10].depth.mm;
			     if (d->dc.sample[10].depth.mm == 5000) {
				     EXPECT_TRUE(contains(notes_of(d), "Copy from another device"))
					 << notes_of(d);
			     }
		     }
		     EXPECT_EQ(depths, 25000);
	     },
	     "Dive 2 was changed on this device and on another; both versions are kept"},
	    {"deleted on A, edited on B", [] { delete_single_dive(get_divenr(dive_number(3))); },
	     [] { set_notes(dive_number(3), "Manta!"); }, false,
	     [] {
		     ASSERT_EQ(dive_table.nr, 3);
		     EXPECT_EQ(notes_of(dive_number(3)), "Manta!");
	     },
	     "Dive 3 was deleted on this device but changed on another; the changed dive is kept"},
	    {"history rewritten while A has unpushed edits",
	     [] {
		     set_notes(dive_number(1), "edited on A");
		     set_notes(dive_number(3), "also edited on A");
	     },
	     nullptr, true,
	     [] {
		     EXPECT_EQ(notes_of(dive_number(1)), "edited on A");
		     EXPECT_EQ(dives_at(2), 0) << "dropped by the rewrite and not edited here";
		     EXPECT_EQ(notes_of(dive_number(3)), "also edited on A");
		     EXPECT_EQ(dive_table.nr, 2);
	     },
	     "Dive 3 was deleted on another device but changed on this one; the changed dive is kept"},
	};
	for (const Scenario &s : scenarios) {
		SCOPED_TRACE(s.what);
		new_account();
		seed_remote(3);
		ASSERT_EQ(open_as('A'), 0) << get_error_string();
		ASSERT_EQ(open_as('B'), 0) << get_error_string();
		ASSERT_EQ(dive_table.nr, 3);

		ASSERT_EQ(open_as('A', false), 0);
		s.edit_a();
		ASSERT_EQ(save_as('A', false), 0) << get_error_string();
		if (s.b_rewrites) {
			become('B');
			std::string g = GIT + "-C " + shell_quote(cache()) + " ";
			std::string files = sh(g + "ls-files");
			for (const char *number : {"/Dive-2", "/Dive-3"}) {
				size_t at = files.find(number);
				ASSERT_NE(at, std::string::npos) << files;
				size_t start = files.rfind('\n', at) + 1;
				sh(g + "rm -q -r " + shell_quote(files.substr(start, at - start)));
			}
			sh(g + "commit -q --amend -m rewritten");
			sh(g + "push -q -f " + shell_quote(server->bare(account)) +
			   " HEAD:" + shell_quote(account));
		} else {
			ASSERT_EQ(open_as('B', false), 0);
			s.edit_b();
			ASSERT_EQ(save_as('B', false), 0) << get_error_string();
			ASSERT_EQ(open_as('B'), 0) << get_error_string();
		}

		get_error_string();
		ASSERT_EQ(open_as('A'), 0);
		std::string said = get_error_string();
		if (s.notice) {
			EXPECT_TRUE(contains(said, s.notice)) << said;
		} else {
			EXPECT_EQ(said, "");
		}
		s.check();
		EXPECT_EQ(git_cache("rev-parse HEAD"),
			  trim(sh(GIT + "-C " + shell_quote(server->bare(account)) + " rev-parse " +
				  shell_quote(account))))
		    << "the merge was pushed";
		EXPECT_EQ(git_cache("status --porcelain"), "");

		ASSERT_EQ(open_as('B'), 0) << get_error_string();
		s.check();
	}
}

// A server that holds every git request: open and save give up after the bound and work with the
// copy on this device, and say so.
TEST_F(SaveSafety, AHangingServerCostsTheBoundAndNoMore)
{
	new_account();
	seed_remote(1);
	ASSERT_EQ(open_as('A'), 0);
	prefs.cloud_sync_timeout = 2;
	server->hold_git(60000);
	// Far below the server's wait: the bound and a margin for a loaded machine.
	const auto bound = std::chrono::seconds(prefs.cloud_sync_timeout + 10);

	auto start = std::chrono::steady_clock::now();
	ASSERT_EQ(open_as('A'), 0);
	EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
	EXPECT_TRUE(contains(get_error_string(), "Cannot sync with cloud server, working with offline copy"));
	ASSERT_EQ(dive_table.nr, 1);

	add_dive(2);
	start = std::chrono::steady_clock::now();
	save_as('A');
	EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
	EXPECT_TRUE(contains(get_error_string(), "Cannot sync with cloud server, working with offline copy"));

	// Once the server answers again, the offline save goes up.
	// The first download of a new device gives up as well.
	start = std::chrono::steady_clock::now();
	open_as('B');
	EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
	EXPECT_TRUE(contains(get_error_string(), "Cannot sync with cloud server, working with offline copy"));

	server->hold_git(0);
	prefs.cloud_sync_timeout = 30;
	ASSERT_EQ(open_as('A'), 0) << get_error_string();
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(git_cache("rev-parse HEAD"), trim(sh(GIT + "-C " + shell_quote(server->bare(account)) +
						       " rev-parse " + shell_quote(account))));
}
