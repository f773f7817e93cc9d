// The local cache of the cloud repository and its synchronisation, against the test cloud server
// (git through git http-backend), with a second client and bare repositories made by the git
// command line.
#include "core/git/git-sync.h"

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/git/git-compat.h"
#include "core/git/git-rescue.h"
#include "core/pref.h"

#include "tests/core/cloud_helpers.h"
#include "tests/core/settings_helpers.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

// Registering from a static initializer puts the environment in place before the tests run.
// GoogleTest takes ownership of the object, so nothing here deletes it.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

// The library's init and shutdown calls are counted and must be paired. Holding one init for the
// whole run lets tests that call a callback directly, without opening a repository, use the
// library's functions as well.
class Libgit2 : public testing::Environment
{
      public:
	void SetUp() override { git_libgit2_init(); }
	void TearDown() override { git_libgit2_shutdown(); }
};
static testing::Environment *const git_env = testing::AddGlobalTestEnvironment(new Libgit2());

namespace
{

// The identity and default branch are given on the command line, so commits do not depend on the
// git configuration of the machine. The trailing space matters: callers append the arguments
// directly.
const std::string GIT = "git -c user.name=Other -c user.email=other@example.com -c init.defaultBranch=main ";

// Filled by record_progress() and emptied in SetUp(). A test that opens twice clears it in between
// when it must know which open produced a text.
std::vector<std::string> progress;
// Start of the progress text at which record_progress() asks for an abort; empty means that it
// never asks.
std::string abort_on;

int record_progress(const char *text)
{
	progress.push_back(text);
	// The emptiness test is needed because an empty prefix matches at position 0 of every text.
	// With "Transfer" set, "Transfer from storage (30/60)" returns 1, while "Sync with cloud
	// storage" returns 0.
	return !abort_on.empty() && std::string(text).rfind(abort_on, 0) == 0 ? 1 : 0;
}

// Compares only the start of each recorded text, so a test can look for "Transfer from storage ("
// without knowing the counts that follow.
bool has_text(const std::string &prefix)
{
	return std::any_of(progress.begin(), progress.end(),
			   [&](const std::string &t) { return t.rfind(prefix, 0) == 0; });
}

bool exists(const std::string &path)
{
	struct stat st;
	// Any failure of stat() counts as absent, and links are followed, so a dangling link is
	// reported as not existing.
	return stat(path.c_str(), &st) == 0;
}

bool contains(const std::string &haystack, const std::string &needle)
{
	return haystack.find(needle) != std::string::npos;
}

// One server serves the whole suite, while each test gets an account name of its own and with it
// its own server repository, URL and cache. The usual course is make_remote(), open() to clone, a
// change on one or both sides, then open() again to synchronise.
class GitSync : public testing::Test
{
      protected:
	static CloudServer *server;
	// Never reset between tests: a reused number would let a test find the repository and cache of
	// an earlier one.
	static int accounts;

	static void SetUpTestSuite() { server = new CloudServer(); }
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}

	void SetUp() override
	{
		// Has to come first, since the lines below replace some of the defaults it restores.
		reset_prefs();
		prefs.git_local_only = false;
		prefs.cloud_background_sync = false;
		prefs.cloud_timeout = loaded_machine_cloud_timeout;
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
		replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(server->git_base()));
		replace_pref_text(&prefs.cloud_storage_email_encoded, "diver@example.com");
		replace_pref_text(&prefs.cloud_storage_password, "secret");
		setCloudCertificatePin(test_certificate().sha256);
		progress.clear();
		abort_on.clear();
		set_git_update_cb(record_progress);
		// The result is dropped on purpose. Reading the errors also empties them, and tests that
		// expect "" would otherwise see the text of an earlier test.
		get_error_string();
		// The id of a loaded commit is global state, so one left by an earlier test must not reach
		// this one.
		clear_git_id();
		// The counter is raised before use, so the first account is number 1. The stored login
		// stays the same for all accounts; only the repository name and branch change.
		account = "diver" + std::to_string(++accounts) + "@example.com";
	}
	void TearDown() override
	{
		close();
		set_git_update_cb(nullptr);
		setCloudCertificatePin(QByteArray());
		reset_prefs();
	}

	std::string bare() const { return server->bare(account); }
	std::string url() const { return server->git_base() + "/" + account; }
	std::string cache() const
	{
		// The returned string belongs to the caller, so it is copied and then freed.
		char *dir = get_local_dir(url().c_str(), account.c_str());
		std::string s(dir);
		free(dir);
		return s;
	}
	std::string git_cache(const std::string &args) const
	{
		// Trimming removes the newline at the end of git's output, so that a hash or ref name can
		// be compared directly.
		return trim(sh(GIT + "-C " + shell_quote(cache()) + " " + args));
	}
	std::string git_bare(const std::string &args) const
	{
		return trim(sh(GIT + "-C " + shell_quote(bare()) + " " + args));
	}

	// The account's repository on the server, with a first commit holding the files.
	void make_remote(const std::vector<std::pair<std::string, std::string>> &files)
	{
		// HEAD of the bare repository names the account branch before that branch exists, so later
		// clones check out the right one.
		sh(GIT + "init -q --bare -b " + shell_quote(account) + " " + shell_quote(bare()));
		// With no files the repository stays without any commit or branch, the state that the test
		// of an empty account needs.
		if (!files.empty())
			other_commit(files, "first");
	}
	// The second client: a commit with these files (an empty content deletes) pushed to the server.
	void other_commit(const std::vector<std::pair<std::string, std::string>> &files,
			  const std::string &message)
	{
		// Every call works in a fresh clone that disappears on return. It therefore starts at the
		// server's current tip, and its push is a plain fast-forward.
		TempDir work;
		std::string w = work.file("w");
		sh(GIT + "clone -q " + shell_quote(bare()) + " " + shell_quote(w));
		// -B also works where the clone has already checked out the account branch; -b would fail
		// there.
		sh(GIT + "-C " + shell_quote(w) + " checkout -q -B " + shell_quote(account));
		for (auto &f : files) {
			// Since empty content means deletion, this helper cannot create an empty file. The
			// file to delete must be tracked, or git rm fails.
			if (f.second.empty())
				sh(GIT + "-C " + shell_quote(w) + " rm -q " + shell_quote(f.first));
			else
				write_file(w + "/" + f.first, f.second);
		}
		sh(GIT + "-C " + shell_quote(w) + " add -A");
		sh(GIT + "-C " + shell_quote(w) + " commit -q -m " + shell_quote(message));
		// The clone's origin is the path of the bare repository, so this push does not pass
		// through the HTTP server and leaves pushes() and the request list unchanged.
		sh(GIT + "-C " + shell_quote(w) + " push -q origin " + shell_quote(account));
	}
	// A commit in the cache made behind the program's back (as a save would).
	std::string cache_commit(const std::vector<std::pair<std::string, std::string>> &files)
	{
		// The cache must already hold a repository. Only the git command line is used, so the
		// program's record of the loaded commit does not move; a test that needs it calls
		// set_git_id() itself.
		for (auto &f : files) {
			if (f.second.empty())
				git_cache("rm -q " + shell_quote(f.first));
			else
				write_file(cache() + "/" + f.first, f.second);
		}
		git_cache("add -A");
		git_cache("commit -q -m local");
		// Callers compare this hash with the server's tip or with a parent of a merge to see what
		// became of the local commit.
		return git_cache("rev-parse HEAD");
	}

	git_repository *open()
	{
		// Makes repeated calls possible: the repository and strings of the previous open are
		// released before the members are overwritten.
		close();
		// The branch follows the URL in square brackets, and here it has the same name as the
		// account.
		std::string name = url() + "[" + account + "]";
		// branch and remote are filled by the call and stay allocated until close() frees them.
		repo = is_git_repository(name.c_str(), &branch, &remote, false);
		return repo;
	}
	void close()
	{
		// unusable_git_repository is a marker to compare with, not an open repository, so it must
		// not be passed to the library's free function.
		if (repo && repo != unusable_git_repository)
			git_repository_free(repo);
		repo = nullptr;
		free((void *)branch);
		free((void *)remote);
		// Cleared so that a second close(), such as the one in TearDown() after a test has opened
		// nothing more, does not free the strings twice.
		branch = remote = nullptr;
	}
	// Both null and the marker mean failure. Testing for null alone would accept the marker as a
	// repository.
	static bool usable(git_repository *r) { return r && r != unusable_git_repository; }
	// The server counts over its whole life, so tests take the value before and after and compare
	// the difference; a single push adds one.
	int pushes() const { return server->count("/git-receive-pack"); }

	std::string account;
	git_repository *repo = nullptr;
	const char *branch = nullptr;
	const char *remote = nullptr;
};

CloudServer *GitSync::server = nullptr;
int GitSync::accounts = 0;

const std::string ten_lines = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";

} // namespace

TEST_F(GitSync, ClonesIntoTheCacheOnTheAccountBranch)
{
	make_remote({{"dive.txt", ten_lines}});
	// Makes sure that the open below has to clone and does not find a copy left over.
	ASSERT_FALSE(exists(cache()));
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_STREQ(branch, account.c_str());
	EXPECT_EQ(std::string(remote), url());
	EXPECT_EQ(git_cache("symbolic-ref HEAD"), "refs/heads/" + account);
	EXPECT_EQ(git_cache("rev-parse HEAD"), git_bare("rev-parse " + account));
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines);
	EXPECT_TRUE(has_text("Synchronising data file"));
	EXPECT_TRUE(has_text("Transfer from storage ("));
	// The connection check is a request of its own, separate from the git requests. At least one
	// is asked for, as the exact number does not matter here.
	EXPECT_GE(server->count("/make-latte", "number-of-shots=3"), 1);
	int status = 0;
	// git config --get exits with a non-zero status when the key is absent, so the status gives
	// the answer and not the output.
	run_command("git -C " + shell_quote(cache()) + " config --get http.proxy", &status);
	EXPECT_NE(status, 0) << "no proxy configured, none written";
	EXPECT_EQ(get_error_string(), "");

	// Nothing changed: a fetch and nothing else.
	progress.clear();
	int before = pushes();
	ASSERT_TRUE(usable(open()));
	EXPECT_TRUE(has_text("Sync with cloud storage"));
	EXPECT_TRUE(has_text("Successful cloud connection, fetch remote"));
	EXPECT_TRUE(has_text("Done syncing with cloud storage"));
	EXPECT_EQ(pushes(), before);
	EXPECT_EQ(get_error_string(), "");
}

TEST_F(GitSync, FastForwardsWhenBehindAndPushesOnceWhenAhead)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	// The cache's commit is now an ancestor of the server's, so the branch can move forward
	// without a merge.
	other_commit({{"dive.txt", ten_lines + "11\n"}}, "remote change");
	ASSERT_TRUE(usable(open()));
	EXPECT_TRUE(has_text("Update local storage to match cloud storage"));
	EXPECT_EQ(git_cache("rev-parse HEAD"), git_bare("rev-parse " + account));
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines + "11\n");
	// An empty status shows that the index and the files moved along with the branch; a moved
	// branch alone would show dive.txt as modified.
	EXPECT_EQ(git_cache("status --porcelain"), "");

	std::string local = cache_commit({{"new.txt", "x\n"}});
	int before = pushes();
	progress.clear();
	ASSERT_TRUE(usable(open()));
	EXPECT_TRUE(has_text("Push local changes to cloud storage"));
	// The server's tip is the local commit itself, which shows that being ahead leads to a plain
	// push and not to a merge commit.
	EXPECT_EQ(git_bare("rev-parse " + account), local);
	EXPECT_EQ(pushes() - before, 1);
	EXPECT_EQ(get_error_string(), "");
}

TEST_F(GitSync, LocalOnlyMakesNoRequest)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"dive.txt", "changed\n"}}, "remote change");
	// Counted after the first open has made its requests, so any later difference comes from the
	// open with git_local_only set.
	size_t before = server->requests().size();
	prefs.git_local_only = true;
	ASSERT_TRUE(usable(open()));
	EXPECT_EQ(server->requests().size(), before);
	// The server already holds "changed", so the old text shows that the newer commit was not
	// fetched.
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines);
	EXPECT_TRUE(prefs.git_local_only);
}

TEST_F(GitSync, LocalOnlyStillClonesAMissingCache)
{
	make_remote({{"dive.txt", ten_lines}});
	prefs.git_local_only = true;
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines);
	// The clone needs the network in spite of the setting, but the setting must still be on
	// afterwards.
	EXPECT_TRUE(prefs.git_local_only);
}

TEST_F(GitSync, EmptyAccountRepositoryGetsAnEmptyFirstCommit)
{
	make_remote({});
	// Even with background synchronisation on, the first commit must be on the server by the time
	// the open returns, as the comparison of both tips below shows.
	prefs.cloud_background_sync = true;
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("symbolic-ref HEAD"), "refs/heads/" + account);
	EXPECT_EQ(git_bare("log -1 --format=%B " + shell_quote(account)),
		  "Initial commit to create empty repo.");
	EXPECT_EQ(git_bare("rev-parse " + account), git_cache("rev-parse HEAD"));
}

TEST_F(GitSync, WrongPasswordKeepsTheCache)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	// Gives the server something newer, so that unchanged content in the cache proves that nothing
	// was fetched.
	other_commit({{"dive.txt", "changed\n"}}, "remote change");
	replace_pref_text(&prefs.cloud_storage_password, "wrong");
	size_t before = server->requests().size();
	ASSERT_TRUE(usable(open()));
	std::string errors = get_error_string();
	EXPECT_TRUE(contains(errors, "Authentication to cloud storage failed.")) << errors;
	EXPECT_TRUE(contains(errors, "Cannot sync with cloud server, working with offline copy")) << errors;
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines);
	int tried = 0;
	auto reqs = server->requests();
	// Only requests after the password change count, and of those only the ones that carried
	// credentials. The credential callback offers them three times and refuses the fourth request,
	// hence 3.
	for (size_t i = before; i < reqs.size(); i++)
		if (reqs[i]["authorization"].toBool())
			tried++;
	EXPECT_EQ(tried, 3);
}

TEST_F(GitSync, ProgressCallbackAbortsTheFetch)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	std::string old = git_cache("rev-parse HEAD");
	other_commit({{"dive.txt", "changed\n"}, {"more.txt", "more\n"}}, "remote change");
	// Makes record_progress() return 1 at the first transfer text, which stops the fetch while
	// objects are coming in.
	abort_on = "Transfer from storage";
	ASSERT_TRUE(usable(open()));
	EXPECT_TRUE(has_text("Transfer from storage ("));
	EXPECT_TRUE(contains(get_error_string(), "Cannot sync with cloud server, working with offline copy"));
	EXPECT_EQ(git_cache("rev-parse HEAD"), old);
	// The tracking branch must stay as well. Had it moved, the cache would claim to have fetched a
	// commit that it did not receive completely.
	EXPECT_EQ(git_cache("rev-parse refs/remotes/origin/" + account), old);
}

TEST_F(GitSync, ProxyGoesToTheConfigWithoutCredentials)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	prefs.proxy_type = 3;
	replace_pref_text(&prefs.proxy_host, "127.0.0.1");
	prefs.proxy_port = 9;
	prefs.proxy_auth = true;
	replace_pref_text(&prefs.proxy_user, "proxyuser");
	replace_pref_text(&prefs.proxy_pass, "proxypass");
	// The log line about the proxy is asserted below, so logging is turned up and the error stream
	// captured for this one open.
	verbose = 2;
	testing::internal::CaptureStderr();
	ASSERT_TRUE(usable(open()));
	std::string log = testing::internal::GetCapturedStderr();
	verbose = 0;
	EXPECT_EQ(git_cache("config --get http.proxy"), "http://127.0.0.1:9");
	std::string config = read_file(cache() + "/.git/config");
	// Both places are searched, because credentials could leak into the stored configuration as
	// well as into the log.
	for (const std::string &text : {config, log}) {
		EXPECT_FALSE(contains(text, "proxyuser"));
		EXPECT_FALSE(contains(text, "proxypass"));
	}
	EXPECT_TRUE(contains(log, "set proxy to \"http://127.0.0.1:9\""));
	// The fetch went to the (absent) proxy.
	EXPECT_TRUE(contains(get_error_string(), "Cannot sync with cloud server"));

	// Turning the proxy off must remove the key written before. Otherwise the cache would go on
	// using the absent proxy and this open would report an error.
	prefs.proxy_type = 0;
	ASSERT_TRUE(usable(open()));
	int status = 0;
	run_command("git -C " + shell_quote(cache()) + " config --get http.proxy", &status);
	EXPECT_NE(status, 0);
	EXPECT_EQ(get_error_string(), "");
}

// The remote is looked up once and remembered: a changed origin (here through url.*.insteadOf, as
// git reads it) is followed at the next sync, and the tracking branch moves with a push as git's
// does.
TEST_F(GitSync, ChangedOriginIsFollowedAndItsTrackingBranchMoves)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	// Placed beside the original bare repository, so the server offers it under the account's URL
	// with the same ending.
	std::string moved = bare() + "-moved";
	sh(GIT + "clone -q --bare " + shell_quote(bare()) + " " + shell_quote(moved));
	// Git replaces the start "moved-account:" by the URL of the copy. The text stored for origin
	// is no usable address by itself, so the sync can succeed only if the rewriting is applied.
	git_cache("config url." + shell_quote(url() + "-moved") + ".insteadOf moved-account:");
	git_cache("remote set-url origin moved-account:");
	std::string before = git_bare("rev-parse " + account);

	std::string local = cache_commit({{"new.txt", "x\n"}});
	ASSERT_TRUE(usable(open()));
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(trim(sh(GIT + "-C " + shell_quote(moved) + " rev-parse " + account)), local);
	// The push must reach the copy alone; the repository behind the account's usual URL keeps its
	// old tip.
	EXPECT_EQ(git_bare("rev-parse " + account), before);
	EXPECT_EQ(git_cache("rev-parse refs/remotes/origin/" + account), local);
	EXPECT_EQ(git_cache("rev-parse @{upstream}"), local);
}

TEST_F(GitSync, DivergedHistoriesMergeLineByLineAndPush)
{
	make_remote({{"dive.txt", ten_lines}, {"gone.txt", "a\nb\n"}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"dive.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten\n"}, {"gone.txt", "a\nB\n"}},
		     "remote change");
	std::string loaded =
	    cache_commit({{"dive.txt", "one\n2\n3\n4\n5\n6\n7\n8\n9\n10\n"}, {"gone.txt", ""}});
	std::string theirs = git_bare("rev-parse " + account);
	git_oid id;
	git_oid_fromstr(&id, loaded.c_str());
	// Stands for a log loaded from the local commit, so that the test can see what the merge does
	// to this id.
	set_git_id(&id);
	int before = pushes();

	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_TRUE(has_text("Try to merge local changes into cloud storage"));
	EXPECT_EQ(git_cache("log -1 --format=%s"), "automatic merge");
	// The first parent is the local commit and the second the server's, so the merge extends both
	// histories and can be pushed without force.
	EXPECT_EQ(git_cache("rev-parse HEAD^1"), loaded);
	EXPECT_EQ(git_cache("rev-parse HEAD^2"), theirs);
	EXPECT_EQ(read_file(cache() + "/dive.txt"), "one\n2\n3\n4\n5\n6\n7\n8\n9\nten\n");
	EXPECT_EQ(read_file(cache() + "/gone.txt"), "a\nB\n") << "deleted here, changed there: the edit wins";
	EXPECT_EQ(git_cache("status --porcelain"), "");
	std::string merge = git_cache("rev-parse HEAD");
	EXPECT_EQ(git_bare("rev-parse " + account), merge);
	EXPECT_EQ(pushes() - before, 1);
	// The dives in memory are still those of the loaded commit.
	ASSERT_NE(saved_git_id, nullptr);
	// The saved id must stay at the loaded commit although HEAD is now the merge: the dives in
	// memory do not contain the other side's changes yet. The merge is kept separately in
	// merged_git_id.
	EXPECT_EQ(std::string(saved_git_id), loaded);
	ASSERT_NE(merged_git_id, nullptr);
	EXPECT_EQ(std::string(merged_git_id), merge);
}

// Both sides changed a file that cannot be combined: nothing is committed or pushed.
TEST_F(GitSync, UnresolvableConflictStopsBeforeCommitAndPush)
{
	// The length is passed because the text contains a zero byte, at which a plain C string would
	// end. That byte also makes git treat the file as binary, so there are no lines to merge.
	make_remote({{"dive.txt", ten_lines}, {"picture.bin", std::string("AB\0CD", 5)}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"picture.bin", std::string("XY\0ZW", 5)}}, "remote change");
	std::string theirs = git_bare("rev-parse " + account);
	// dive.txt changes only here and would merge without trouble, yet the conflict in the picture
	// has to stop the whole sync.
	std::string local = cache_commit({{"picture.bin", std::string("QR\0ST", 5)}, {"dive.txt", "new\n"}});
	int before = pushes();
	ASSERT_TRUE(usable(open()));
	EXPECT_TRUE(contains(get_error_string(), "Cannot combine local and remote changes"));
	EXPECT_EQ(git_cache("rev-parse HEAD"), local);
	EXPECT_EQ(git_bare("rev-parse " + account), theirs);
	EXPECT_EQ(pushes(), before);
	// The local picture must be left as it was, with neither the other version nor conflict marks
	// written over it.
	EXPECT_EQ(read_file(cache() + "/picture.bin"), std::string("QR\0ST", 5));
}

// Both sides added the same new dive file: the line merge keeps the lines of both.
TEST_F(GitSync, BothAddedTheSameFile)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"added.txt", "theirs\n"}}, "remote change");
	// The file does not exist in the common ancestor, so neither version can be recognised as the
	// older one. The checks below ask for both lines but leave their order open.
	cache_commit({{"added.txt", "ours\n"}});
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("log -1 --format=%s"), "automatic merge");
	std::string text = read_file(cache() + "/added.txt");
	EXPECT_TRUE(contains(text, "ours\n"));
	EXPECT_TRUE(contains(text, "theirs\n"));
}

// Both sides moved the same dive to different places: both places are kept.
TEST_F(GitSync, RenamedDifferentlyOnBothSidesKeepsBoth)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	// Empty content deletes the old name while the new one gets the same lines, which git can
	// recognise as a rename. The local commit does the same with another new name.
	other_commit({{"dive.txt", ""}, {"theirs.txt", ten_lines}}, "remote move");
	cache_commit({{"dive.txt", ""}, {"ours.txt", ten_lines}});
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("log -1 --format=%s"), "automatic merge");
	EXPECT_EQ(read_file(cache() + "/ours.txt"), ten_lines);
	EXPECT_EQ(read_file(cache() + "/theirs.txt"), ten_lines);
	EXPECT_EQ(git_bare("rev-parse " + account), git_cache("rev-parse HEAD"));
}

TEST_F(GitSync, UntrackedFilesDoNotMakeTheCacheDirty)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"dive.txt", "changed\n"}}, "remote change");
	// Written but never added, so git lists it as untracked. Only changes to tracked files may
	// hold up the update.
	write_file(cache() + "/stray.txt", "left here\n");
	ASSERT_TRUE(usable(open()));
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(read_file(cache() + "/dive.txt"), "changed\n");
	EXPECT_TRUE(exists(cache() + "/stray.txt"));
}

TEST_F(GitSync, DirtyCloudCacheIsMovedAwayAndUnpushedCommitsNamed)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	other_commit({{"dive.txt", "changed\n"}}, "remote change");
	// A tracked file is changed without a commit while the server has a newer version; updating
	// would overwrite the edit.
	write_file(cache() + "/dive.txt", "edited behind our back\n");
	EXPECT_EQ(open(), unusable_git_repository);
	std::string errors = get_error_string();
	EXPECT_TRUE(contains(
	    errors, "Local cache directory dive.txt corrupted - can't sync with Tolvenmark cloud storage"))
	    << errors;
	EXPECT_TRUE(contains(errors, "Problems with local cache of Tolvenmark cloud data"));
	EXPECT_TRUE(
	    contains(errors, "Moved cache data to " + cache() + ".1. Please try the operation again."));
	// HEAD is still the commit that was cloned, so no local commit has to be named in the message.
	EXPECT_FALSE(contains(errors, "kept in")) << "nothing unpushed";
	EXPECT_FALSE(exists(cache()));
	EXPECT_EQ(read_file(cache() + ".1/dive.txt"), "edited behind our back\n");

	// The next open clones afresh; this time a local commit is not in the cloud yet.
	ASSERT_TRUE(usable(open()));
	other_commit({{"dive.txt", "changed again\n"}}, "remote change");
	// Committed before the second edit, so the cache is both dirty and ahead of the cloud, and the
	// message has to name this commit.
	std::string local = cache_commit({{"mine.txt", "my dive\n"}});
	write_file(cache() + "/dive.txt", "edited again\n");
	EXPECT_EQ(open(), unusable_git_repository);
	errors = get_error_string();
	// The copy ending in .1 is still there, so the next one gets .2 and the earlier copy is not
	// overwritten.
	EXPECT_TRUE(contains(errors, "Moved cache data to " + cache() + ".2."));
	EXPECT_TRUE(contains(errors, "kept in " + cache() + ".2 (commit " + local + ")")) << errors;
	EXPECT_EQ(trim(sh("git -C " + shell_quote(cache() + ".2") + " rev-parse HEAD")), local);
}

// The remote's history was replaced by an unrelated one while a local commit waited: what this
// cache last fetched is the base, so the local edit stays and the rest follows the remote.
// Tests run as root, whom the mode bits do not stop: the check refuses the chosen part of the copy.
static std::string refused_part;

// Replaces the access check through set_copy_access_check(). Only an exact match is refused, not
// the paths below it, so each loop step tests one part alone. An empty refused_part matches no
// real path.
static int refusing_access(const char *path, int mode)
{
	if (refused_part == path) {
		// Set by hand because callers of access() read the reason for a failure from errno.
		errno = EACCES;
		return -1;
	}
	return access(path, mode);
}

// A copy the program may not read is not damaged: it is said with the part that is refused, and
// neither moved aside nor replaced; once access is back it is synced as it is.
TEST_F(GitSync, CopyThatMayNotBeReadIsLeftWhereItIs)
{
	make_remote({{"dive.txt", ten_lines}});
	ASSERT_TRUE(usable(open()));
	const std::string local = cache_commit({{"mine.txt", "my dive\n"}});
	set_copy_access_check(refusing_access);
	// Restores the check in a destructor, so that it also happens when an ASSERT leaves the test
	// early. Without it the replaced check would stay active for the tests that follow.
	struct allowed_again {
		~allowed_again()
		{
			refused_part.clear();
			set_copy_access_check(nullptr);
		}
	} restore;
	// The empty part stands for the cache directory itself; the others go down to single pieces of
	// its repository.
	for (const char *part : {"", "/.git", "/.git/HEAD", "/.git/objects", "/.git/refs/heads"}) {
		SCOPED_TRACE(part);
		refused_part = cache() + part;
		// Drops a problem remembered from the previous step, so the text read below belongs to
		// this part.
		take_copy_access_problem();
		EXPECT_EQ(open(), unusable_git_repository);
		std::string errors = get_error_string();
		EXPECT_TRUE(contains(errors, "the program is not allowed to open " + refused_part + "."))
		    << errors;
		EXPECT_FALSE(contains(errors, "Moved cache data")) << errors;
		EXPECT_TRUE(contains(take_copy_access_problem(), "Nothing was changed or replaced."));
		EXPECT_FALSE(exists(cache() + ".1"));
		// The git command line does not go through the replaced check, so it can confirm that the
		// commit is untouched.
		EXPECT_EQ(git_cache("rev-parse HEAD"), local);
	}
	// Access back: the copy, with its commit the cloud did not have, is synced as it is.
	refused_part.clear();
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(take_copy_access_problem(), "");
	EXPECT_EQ(git_bare("rev-parse " + account), local);
}

TEST_F(GitSync, UnrelatedRemoteHistoryKeepsTheLocalEdit)
{
	make_remote({{"dive.txt", ten_lines}, {"other.txt", "x\n"}});
	ASSERT_TRUE(usable(open()));
	std::string local = cache_commit({{"mine.txt", "my dive\n"}});
	TempDir other;
	std::string w = other.file("w");
	// A repository started from nothing shares no commit with the account's history, so the push
	// below needs -f.
	sh(GIT + "init -q -b " + shell_quote(account) + " " + shell_quote(w));
	write_file(w + "/dive.txt", "unrelated\n");
	sh(GIT + "-C " + shell_quote(w) + " add -A");
	sh(GIT + "-C " + shell_quote(w) + " commit -q -m unrelated");
	sh(GIT + "-C " + shell_quote(w) + " push -q -f " + shell_quote(bare()) + " " + shell_quote(account));
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("rev-parse HEAD^1"), local);
	// Measured against the last fetched commit, mine.txt was added here and stays, dive.txt
	// changed only on the server and takes its text, and other.txt was removed there and untouched
	// here, so it goes.
	EXPECT_EQ(read_file(cache() + "/mine.txt"), "my dive\n");
	EXPECT_EQ(read_file(cache() + "/dive.txt"), "unrelated\n");
	EXPECT_FALSE(exists(cache() + "/other.txt")) << "dropped there, untouched here";
	EXPECT_FALSE(exists(cache() + ".1"));
	EXPECT_EQ(git_bare("rev-parse " + account), git_cache("rev-parse HEAD"));
}

// The program killed inside the clone, once its objects are in and before it sets the branch:
// what is left holds no log of the account. With the cloud out of reach nothing is read from it;
// the first open that reaches the cloud puts it aside, owing no rescue, and clones again.
TEST_F(GitSync, CopyOfACloneCutShortIsReadAsNoneAndMadeAgain)
{
	make_remote({{"dive.txt", ten_lines}});
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Limits a hanging child to a minute. It would then die of SIGALRM, which the check for
		// SIGKILL below does not accept.
		alarm(60);
		// Set in the child only, so the later opens of the parent do not stop at this step.
		setenv("TOLVENMARK_CRASH_AT", "git-clone-fetched", 1);
		open();
		// Leaves without running the exit handlers and static destructors that the child inherited
		// from the test program. The status also tells that the step was never reached.
		_exit(3); // the clone was never cut
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	ASSERT_TRUE(exists(cache() + "/.git"));
	EXPECT_TRUE(copy_holds_no_log(cache().c_str(), account.c_str()));

	const int timeout = prefs.cloud_timeout;
	// Nothing answers at this address, and the short timeout keeps the failing open brief. Both
	// settings are put back before the open that must reach the cloud.
	replace_pref_text(&prefs.cloud_base_url, "https://127.0.0.1:9");
	prefs.cloud_timeout = 2;
	EXPECT_FALSE(usable(open()));
	prefs.cloud_timeout = timeout;
	EXPECT_TRUE(exists(cache() + "/.git"));
	EXPECT_FALSE(exists(cache() + ".1"));

	replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("rev-parse HEAD"), git_bare("rev-parse " + account));
	EXPECT_EQ(read_file(cache() + "/dive.txt"), ten_lines);
	EXPECT_FALSE(copy_holds_no_log(cache().c_str(), account.c_str()));
	EXPECT_TRUE(exists(cache() + ".1"));
	// The unfinished clone was moved to .1 but held no log, so it must not be listed as a copy
	// waiting for rescue.
	EXPECT_TRUE(pending_moved_copies(cache()).empty());
}

// A branch with no upstream whose history the cloud's does not hold (a clone cut short that was
// saved to by an older program): never pushed over the cloud's, but put aside for its rescue.
TEST_F(GitSync, CopyWithoutUpstreamUnrelatedToTheCloudIsPutAsideForItsRescue)
{
	make_remote({{"dive.txt", ten_lines}});
	const std::string cloud = git_bare("rev-parse " + account);
	sh("mkdir -p " + shell_quote(cache()));
	// Built by hand without a fetch, so the branch has neither an upstream nor a commit in common
	// with the server.
	git_cache("init -q -b " + shell_quote(account));
	git_cache("remote add origin " + shell_quote(url()));
	const std::string local = cache_commit({{"mine.txt", "my dive\n"}});
	EXPECT_FALSE(usable(open()));
	EXPECT_EQ(git_bare("rev-parse " + account), cloud);
	// Exactly one copy is listed, since it holds a commit that the cloud lacks. The check before
	// it shows that the server's branch did not move.
	EXPECT_EQ(pending_moved_copies(cache()), std::vector<std::string>{cache() + ".1"});
	EXPECT_EQ(trim(sh("git -C " + shell_quote(cache() + ".1") + " rev-parse HEAD")), local);
	ASSERT_TRUE(usable(open())) << get_error_string();
	EXPECT_EQ(git_cache("rev-parse HEAD"), cloud);
	moved_copy_rescued(cache() + ".1");
}

TEST_F(GitSync, PlainFileInPlaceOfTheCache)
{
	make_remote({{"dive.txt", ten_lines}});
	// No clone has been made for this account, so the parent directory may not exist yet.
	sh("mkdir -p " + shell_quote(cache().substr(0, cache().rfind('/'))));
	write_file(cache(), "not a repository");
	EXPECT_EQ(open(), unusable_git_repository);
	std::string errors = get_error_string();
	EXPECT_TRUE(contains(errors, "Problems with local cache of Tolvenmark cloud data"));
	EXPECT_TRUE(
	    contains(errors, "Moved cache data to " + cache() + ".1. Please try the operation again."));
	EXPECT_EQ(read_file(cache() + ".1"), "not a repository");
	ASSERT_TRUE(usable(open()));
}

// Another remote than the cloud: its cache must exist, problems are reported in detail, and the
// cloud's e-mail and password are not offered to it.
TEST_F(GitSync, OtherRemoteReportsADirtyCache)
{
	CloudServerOptions o;
	o.https = false;
	o.user = "";
	CloudServer plain(o);
	std::string other_url = plain.git_base() + "/" + account;
	std::string other_bare = plain.bare(account);
	sh(GIT + "init -q --bare -b " + shell_quote(account) + " " + shell_quote(other_bare));
	std::string name = other_url + "[" + account + "]";
	EXPECT_EQ(is_git_repository(name.c_str(), &branch, &remote, false), unusable_git_repository);
	// The next call writes a new pointer into branch, so the string from this one is released
	// here.
	free((void *)branch);
	branch = nullptr;
	EXPECT_EQ(plain.requests().size(), 0u) << "no cache of another remote is ever cloned";

	char *dir = get_local_dir(other_url.c_str(), account.c_str());
	std::string other_cache(dir);
	free(dir);
	TempDir work;
	std::string w = work.file("w");
	sh(GIT + "clone -q " + shell_quote(other_bare) + " " + shell_quote(w));
	write_file(w + "/dive.txt", ten_lines);
	sh(GIT + "-C " + shell_quote(w) + " add -A && " + GIT + "-C " + shell_quote(w) +
	   " commit -q -m first && " + GIT + "-C " + shell_quote(w) +
	   " push -q origin HEAD:" + shell_quote(account));
	// The cache is created by the git command line at the place where the program looks for it,
	// because the program does not clone this kind of remote.
	sh(GIT + "clone -q -b " + shell_quote(account) + " " + shell_quote(other_url) + " " +
	   shell_quote(other_cache));
	write_file(w + "/dive.txt", "changed\n");
	sh(GIT + "-C " + shell_quote(w) + " commit -q -am second && " + GIT + "-C " + shell_quote(w) +
	   " push -q origin HEAD:" + shell_quote(account));
	// The server is one commit ahead and the tracked file is edited, so an update would be due but
	// would overwrite the edit.
	write_file(other_cache + "/dive.txt", "edited\n");
	get_error_string();

	repo = is_git_repository(name.c_str(), &branch, &remote, false);
	// A dirty cache of another remote is still returned for use and stays in place, unlike the
	// cloud's cache, which is moved aside and refused.
	ASSERT_TRUE(usable(repo));
	std::string errors = get_error_string();
	EXPECT_TRUE(contains(errors, "WARNING: Git cache directory modified (path dive.txt) status 100"))
	    << errors;
	EXPECT_TRUE(contains(errors, "local cached copy is dirty, skipping update"));
	EXPECT_TRUE(exists(other_cache));
	EXPECT_EQ(plain.count("/make-latte"), 0);
}

// The cloud's credentials never go out over plain HTTP, even to the cloud's own address.
TEST_F(GitSync, NoCredentialsOverPlainHttp)
{
	CloudServerOptions o;
	o.https = false;
	CloudServer plain(o);
	// The plain server is made the configured cloud, so the host matches and only the missing
	// encryption can hold the credentials back.
	replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(plain.git_base()));
	replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(plain.base()));
	sh(GIT + "init -q --bare -b " + shell_quote(account) + " " + shell_quote(plain.bare(account)));
	std::string name = plain.git_base() + "/" + account + "[" + account + "]";
	repo = is_git_repository(name.c_str(), &branch, &remote, false);
	EXPECT_EQ(repo, unusable_git_repository);
	EXPECT_TRUE(
	    contains(get_error_string(), "git clone of " + plain.git_base() + "/" + account + " failed"));
	// Without any request the loop below would pass without having checked anything.
	ASSERT_FALSE(plain.requests().empty());
	for (const QJsonObject &r : plain.requests())
		EXPECT_FALSE(r["authorization"].toBool());
}

TEST(GitSyncCallbacks, CertificateOnlyValidOrPinnedCloudHost)
{
	reset_prefs();
	replace_pref_text(&prefs.cloud_git_url, "https://cloud.example.org/git");
	QByteArray der("certificate bytes");
	// The pin is the SHA-256 hash of the certificate's raw bytes, so the check can be tested with
	// any byte string in place of a real certificate.
	setCloudCertificatePin(QCryptographicHash::hash(der, QCryptographicHash::Sha256));
	// The structure points into der without copying it, so the array must live as long as the
	// certificate is used. Its first member is the general certificate header that the callback
	// receives.
	git_cert_x509 pinned = {{GIT_CERT_X509}, der.data(), (size_t)der.size()};
	QByteArray other_der("another certificate");
	git_cert_x509 other = {{GIT_CERT_X509}, other_der.data(), (size_t)other_der.size()};
	git_cert_hostkey hostkey = {};
	hostkey.parent.cert_type = GIT_CERT_HOSTKEY_LIBSSH2;
	// valid is the verdict the library passes to the callback. A 1 is accepted for each host
	// listed here; a 0 is accepted only for the pinned certificate on the cloud's host, in upper
	// or lower case. Different verbosity values check that logging does not alter the result.
	struct Case {
		git_cert *cert;
		int valid;
		const char *host;
		int verbosity;
		int result;
	} cases[] = {
	    {&pinned.parent, 0, "cloud.example.org", 0, 0},
	    {&pinned.parent, 0, "cloud.example.org", 2, 0},
	    {&pinned.parent, 0, "CLOUD.example.org", 0, 0},
	    {&pinned.parent, 0, "evil.example.org", 2, COMPAT_CERT_REFUSE},
	    {&other.parent, 0, "cloud.example.org", 2, COMPAT_CERT_REFUSE},
	    {&other.parent, 1, "elsewhere.example.org", 0, 0},
	    {&hostkey.parent, 0, "cloud.example.org", 2, COMPAT_CERT_REFUSE},
	    {&hostkey.parent, 1, "cloud.example.org", 0, 0},
	};
	for (const Case &c : cases) {
		verbose = c.verbosity;
		EXPECT_EQ(git_certificate_check_cb(c.cert, c.valid, c.host, nullptr), c.result)
		    << c.host << " " << c.valid;
	}
	verbose = 0;
	setCloudCertificatePin(QByteArray());
	// The same certificate and host as in the first case, now with the pin removed, so the failed
	// verdict stands.
	EXPECT_EQ(git_certificate_check_cb(&pinned.parent, 0, "cloud.example.org", nullptr),
		  COMPAT_CERT_REFUSE);
	reset_prefs();
}

TEST(GitSyncCallbacks, CloudCredentialsOnlyToTheCloudOverHttps)
{
	reset_prefs();
	replace_pref_text(&prefs.cloud_git_url, "https://cloud.example.org/git");
	replace_pref_text(&prefs.cloud_storage_email_encoded, "diver@example.com");
	replace_pref_text(&prefs.cloud_storage_password, "secret");
	// An offer needs https, the exact host and the same port. Port 443 equals the default and
	// passes, 8443 does not, and a host that merely begins with the cloud's name is refused.
	struct Case {
		const char *url;
		bool offered;
	} cases[] = {
	    {"https://cloud.example.org/git/diver@example.com", true},
	    {"https://cloud.example.org:443/git/x", true},
	    {"https://cloud.example.org:8443/git/x", false},
	    {"http://cloud.example.org/git/diver@example.com", false},
	    {"https://evil.example.org/git/diver@example.com", false},
	    {"https://cloud.example.org.evil.example/git", false},
	};
	for (const Case &c : cases) {
		// Each address stands for a new operation, so the attempts of the previous one must not
		// count.
		auth_attempt = 0;
		git_credential *cred = nullptr;
		int r = git_credential_https_cb(&cred, c.url, nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT,
						nullptr);
		EXPECT_EQ(r == 0, c.offered) << c.url;
		// A refusal has to be GIT_PASSTHROUGH, which tells the library to go on as if no callback
		// were set, and not an error that would end the operation.
		EXPECT_EQ(r == GIT_PASSTHROUGH, !c.offered) << c.url;
		if (cred) {
			EXPECT_EQ(cred->credtype, GIT_CREDENTIAL_USERPASS_PLAINTEXT);
			git_credential_free(cred);
		}
	}
	// The fourth request of one operation gives up.
	get_error_string();
	auth_attempt = 0;
	for (int i = 1; i <= 4; i++) {
		git_credential *cred = nullptr;
		int r = git_credential_https_cb(&cred, cases[0].url, nullptr,
						GIT_CREDENTIAL_USERPASS_PLAINTEXT, nullptr);
		// Attempts 1 to 3 return 0 with a credential; attempt 4 returns -7 and leaves the error
		// text checked below. This keeps a wrong password from being sent without end.
		EXPECT_EQ(r, i <= 3 ? 0 : -7) << i;
		// On the fourth attempt there may be nothing to free; the library accepts a null pointer
		// here.
		git_credential_free(cred);
	}
	EXPECT_EQ(get_error_string(), "Authentication to cloud storage failed.");
	reset_prefs();
}

TEST(GitSyncCallbacks, TransferProgressStartsOverForEachTransfer)
{
	progress.clear();
	abort_on.clear();
	set_git_update_cb(record_progress);
	git_indexer_progress half = {};
	half.total_objects = 100;
	half.received_objects = 50;
	// Starts as a copy of the first state and then has all 100 objects received and 5 of 10 deltas
	// indexed, the later phase of the same transfer.
	git_indexer_progress deltas = half;
	deltas.received_objects = 100;
	deltas.total_deltas = 10;
	deltas.indexed_deltas = 5;
	reset_transfer_progress();
	EXPECT_EQ(transfer_progress_cb(&half, nullptr), 0);
	EXPECT_EQ(transfer_progress_cb(&half, nullptr), 0);
	EXPECT_EQ(transfer_progress_cb(&deltas, nullptr), 0);
	reset_transfer_progress();
	EXPECT_EQ(transfer_progress_cb(&half, nullptr), 0);
	// Four calls give three texts, because the repeated call with unchanged numbers reports
	// nothing. Half of the objects appears as 30 of 60, all objects with half of the deltas as 70
	// of 80, and after the reset 30 of 60 is reported again.
	std::vector<std::string> expected = {"Transfer from storage (30/60)", "Transfer from storage (70/80)",
					     "Transfer from storage (30/60)"};
	EXPECT_EQ(progress, expected);
	abort_on = "Transfer";
	// Needed before the abort check: the same numbers were just reported, and without a reset the
	// callback that asks for the abort would not be called again.
	reset_transfer_progress();
	EXPECT_EQ(transfer_progress_cb(&half, nullptr), 1);
	set_git_update_cb(nullptr);
}

TEST(GitSyncCallbacks, CreateLocalRepoBeforeTheBracket)
{
	TempDir dir;
	// The branch in brackets is not part of the path, so the repository must appear in "log" and
	// not in "log[main]".
	std::string name = dir.file("log") + "[main]";
	EXPECT_EQ(git_create_local_repo(name.c_str()), 0);
	EXPECT_TRUE(exists(dir.file("log/.git")));
}
