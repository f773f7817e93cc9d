/*
 * Checks how storage names of the form location[branch] are split and opened, and how the results
 * fare in the calls that take them. The names go from pure text splitting, through dry runs that
 * open nothing, to real directories made with the git command line. Names outside the syntax give
 * null, while well-formed names that can't be opened give the marker unusable_git_repository,
 * which loading, saving and get_sha must accept and turn into an error or null. The tests share
 * the error text, the progress callback and saved_git_id, so they put these back after use.
 */
#include "core/git/git-access.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/errorhelper.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/git/save-git.h"
#include "support/tempdir.h"

namespace
{

// Starts libgit2 once for the suite. SetUp reads the error text to empty it, so each test sees its
// own messages.
class GitAccess : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { git_libgit2_init(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }
	void SetUp() override { get_error_string(); }
};

// Error output is thrown away here, so the result is git's answer alone and a hash from rev-parse
// can be compared as it is. Failures have to be noticed through status.
std::string git(const std::string &dir, const std::string &args, int *status = nullptr)
{
	std::string out = run_command("git -C '" + dir + "' -c user.name=T -c user.email=t@example.com " +
					  args + " 2>/dev/null",
				      status);
	while (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

// Both modes must refuse these names and leave the output pointers alone. The later checks compare
// addresses with the sentinel, not text, so even an equal copy would be noticed.
TEST_F(GitAccess, NamesThatAreNotInGitSyntax)
{
	const char *sentinel = "untouched";
	for (const char *name : {"", "dives.xml", "/tmp/repo", "[main]", "file://[main]", "/tmp/repo[main",
				 "/tmp/repo]", "/tmp/repo[main]x"}) {
		const char *branch = sentinel, *remote = sentinel;
		EXPECT_EQ(is_git_repository(name, &branch, &remote, true), nullptr) << name;
		EXPECT_EQ(is_git_repository(name, &branch, &remote, false), nullptr) << name;
		EXPECT_EQ(branch, sentinel);
		EXPECT_EQ(remote, sentinel);
	}
	const char *branch = sentinel;
	// A null name is refused as well, and the remote output may be left out.
	EXPECT_EQ(is_git_repository(nullptr, &branch, nullptr, false), nullptr);
}

struct SplitCase {
	const char *name, *location, *branch;
};

// A dry run gives the marker for any well-formed name, whether or not the location exists, and
// still fills in branch and remote.
TEST_F(GitAccess, DryRunOnlySplitsTheName)
{
	const SplitCase cases[] = {
	    {"/tmp/repo[main]", "/tmp/repo", "main"},
	    {"file:///tmp/repo//[main]", "/tmp/repo", "main"},
	    {"https://cloud.example.org/git/a@b.c[a@b.c]", "https://cloud.example.org/git/a@b.c", "a@b.c"},
	    {"/odd[name]/repo[br[anch]", "/odd[name]/repo[br", "anch"},
	    {"/tmp/repo[]", "/tmp/repo", ""},
	    {"/does/not/exist[x]", "/does/not/exist", "x"},
	};
	for (const auto &c : cases) {
		const char *branch = nullptr, *remote = nullptr;
		EXPECT_EQ(is_git_repository(c.name, &branch, &remote, true), unusable_git_repository)
		    << c.name;
		ASSERT_NE(branch, nullptr);
		ASSERT_NE(remote, nullptr);
		EXPECT_STREQ(branch, c.branch) << c.name;
		EXPECT_STREQ(remote, c.location) << c.name;
		// Both texts belong to the caller; the cast is needed because free takes a pointer to
		// non-const.
		free((void *)branch);
		free((void *)remote);
	}
}

TEST_F(GitAccess, StorageNamesSplitIntoTheirParts)
{
	struct {
		const char *name, *location, *branch, *user;
		bool remote;
		remote_transport transport;
	} cases[] = {
	    {"file:///data/log/[main]", "/data/log", "main", nullptr, false, RT_OTHER},
	    {"/r[]", "/r", "", nullptr, false, RT_OTHER},
	    {"ssh://git@host/log[b]", "ssh://git@host/log", "b", nullptr, true, RT_SSH},
	    {"https://a@b.c@cloud.example.org/git/a@b.c[a@b.c]", "https://cloud.example.org/git/a@b.c",
	     "a@b.c", "a@b.c", true, RT_HTTPS},
	    {"https://cloud.example.org/git/a@b.c[a@b.c]", "https://cloud.example.org/git/a@b.c", "a@b.c",
	     nullptr, true, RT_HTTPS},
	    {"git://host/log[x]", "git://host/log", "x", nullptr, true, RT_OTHER},
	    {"://host[x]", "://host", "x", nullptr, true, RT_OTHER},
	    {"Git://host/log[x]", "Git://host/log", "x", nullptr, false, RT_OTHER},
	};
	for (const auto &c : cases) {
		git_storage_name sn;
		ASSERT_TRUE(split_git_storage_name(c.name, &sn)) << c.name;
		EXPECT_STREQ(sn.location, c.location) << c.name;
		EXPECT_STREQ(sn.branch, c.branch) << c.name;
		// EXPECT_STREQ takes two null pointers as equal but tells null from an empty string, so a
		// missing user must really be null.
		EXPECT_STREQ(sn.https_user, c.user) << c.name;
		EXPECT_EQ(sn.is_remote, c.remote) << c.name;
		EXPECT_EQ(sn.transport, c.transport) << c.name;
		free_git_storage_name(&sn);
	}
	git_storage_name sn;
	// Once the slash before the bracket is dropped, "/[x]" has no location left, just like "[x]".
	EXPECT_FALSE(split_git_storage_name("/[x]", &sn));
	EXPECT_FALSE(split_git_storage_name("[x]", &sn));
}

// The user part of the URL is expected in the preferences. The host ends in .invalid, a domain
// reserved never to resolve, so the call can't reach a real server and gives the marker.
TEST_F(GitAccess, TheUserOfAnHttpsUrlBecomesTheCloudUser)
{
	const char *branch = nullptr, *remote = nullptr;
	git_repository *repo = is_git_repository(
	    "https://me@example.org@nowhere.invalid/git/r[me@example.org]", &branch, &remote, false);
	EXPECT_EQ(repo, unusable_git_repository);
	EXPECT_STREQ(prefs.cloud_storage_email_encoded, "me@example.org");
	EXPECT_STREQ(branch, "me@example.org");
	free((void *)branch);
	free((void *)prefs.cloud_storage_email_encoded);
	// The preferences are global, so later tests must not find the pointer to freed memory.
	prefs.cloud_storage_email_encoded = nullptr;
	get_error_string();
}

TEST_F(GitAccess, ProgressGoesToTheInstalledCallback)
{
	// Static, so the lambda can use it without capturing; a lambda with a capture wouldn't convert
	// to a function pointer.
	static std::string seen;
	EXPECT_EQ(git_storage_update_progress("nobody listens"), 0);
	set_git_update_cb([](const char *text) {
		seen = text;
		return 7;
	});
	// The callback's result is passed back unchanged; without a callback it is 0.
	EXPECT_EQ(git_storage_update_progress("step"), 7);
	EXPECT_EQ(seen, "step");
	set_git_update_cb(nullptr);
	EXPECT_EQ(git_storage_update_progress("again"), 0);
}

TEST_F(GitAccess, LocalRepositoryOpensAndGivesItsTip)
{
	TempDir dir;
	std::string repo = dir.file("log");
	int status = -1;
	run_command("git init -q -b main '" + repo + "'", &status);
	ASSERT_EQ(status, 0);
	// A branch has no commit to look up until something is committed, and an empty commit is
	// enough for that.
	git(repo, "commit -q --allow-empty -m first", &status);
	ASSERT_EQ(status, 0);
	std::string tip = git(repo, "rev-parse main");
	ASSERT_EQ(tip.size(), 40u);

	const char *branch = nullptr, *remote = "untouched";
	std::string name = repo + "/[main]";
	git_repository *handle = is_git_repository(name.c_str(), &branch, &remote, false);
	ASSERT_NE(handle, nullptr);
	ASSERT_NE(handle, unusable_git_repository);
	EXPECT_STREQ(branch, "main");
	// A local repository has no remote, so the earlier value must be replaced by null.
	EXPECT_EQ(remote, nullptr);
	EXPECT_STREQ(get_sha(handle, "main"), tip.c_str());
	EXPECT_EQ(get_sha(handle, "nosuchbranch"), nullptr);
	// Reading the message also clears it, which is why the text can be empty after the load below.
	EXPECT_EQ(get_error_string(), "Unable to look up revision 'nosuchbranch'");
	// an empty commit loads as an empty log; the handle and branch are taken over
	EXPECT_EQ(git_load_dives(handle, branch), 0);
	EXPECT_EQ(get_error_string(), "");
	// A successful load remembers the commit it read; the id is cleared again because
	// SavedGitIdStartsAsNone expects null.
	ASSERT_NE(saved_git_id, nullptr);
	EXPECT_EQ(std::string(saved_git_id), tip);
	clear_git_id();
}

TEST_F(GitAccess, UnusableLocationsGiveTheMarker)
{
	TempDir dir;
	std::string plain = dir.file("plain");
	run_command("mkdir '" + plain + "'");
	std::string file = dir.file("file");
	write_file(file, "x");
	int saved_verbose = verbose;
	// A directory without a repository, a plain file, a path that doesn't exist and a remote URL.
	for (const std::string &loc :
	     {plain, file, dir.file("missing"), std::string("https://example.org/repo")}) {
		std::string name = loc + "[br]";
		const char *branch = nullptr, *remote = "untouched";
		// Raised just around the call, so that the message is printed and captured, and restored
		// before any check can fail.
		verbose = 1;
		testing::internal::CaptureStderr();
		git_repository *handle = is_git_repository(name.c_str(), &branch, &remote, false);
		std::string err = testing::internal::GetCapturedStderr();
		verbose = saved_verbose;
		EXPECT_EQ(handle, unusable_git_repository) << loc;
		EXPECT_STREQ(branch, "br");
		EXPECT_EQ(remote, nullptr);
		// The plain directory does exist, so this message doesn't apply to it.
		if (loc != plain) {
			EXPECT_EQ(err, "loc " + loc + " wasn't found or is not a directory\n");
		}
		// The marker is no real repository, so the calls that take a handle must recognise it:
		// get_sha gives null, and saving gives -1 with the branch in the message.
		EXPECT_EQ(get_sha(handle, branch), nullptr);
		EXPECT_EQ(git_save_dives(handle, branch, nullptr, false), -1);
		EXPECT_EQ(get_error_string(), "Unable to open git repository 'br'");
	}
	// quiet without verbose
	const char *branch = nullptr;
	testing::internal::CaptureStderr();
	git_repository *handle =
	    is_git_repository((dir.file("missing") + "[b]").c_str(), &branch, nullptr, false);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(git_load_dives(handle, branch), -1);
	EXPECT_EQ(get_error_string(), "Unable to open git repository at 'b'");
}

// The cache name: the first eight bytes of the SHA-1 of remote, one NUL byte and branch.
TEST_F(GitAccess, LocalDirOfARemote)
{
	const char *remote = "https://cloud.example.org/git/diver@example.com";
	const char *branch = "diver@example.com";
	int status = -1;
	// The shell's printf turns \0 into a NUL byte; the backslash is doubled so that C++ passes it
	// on. This gives an independent value to compare with.
	std::string sum =
	    run_command(std::string("printf '%s\\0%s' '") + remote + "' '" + branch + "' | sha1sum", &status);
	ASSERT_EQ(status, 0);
	char *dir = get_local_dir(remote, branch);
	// Eight bytes are 16 hexadecimal digits, so the first 16 characters of the sum are the
	// directory name.
	EXPECT_EQ(std::string(dir),
		  std::string(system_default_directory()) + "/cloudstorage/" + sum.substr(0, 16));
	free(dir);
	// the branch is part of the name
	char *other = get_local_dir(remote, "other");
	dir = get_local_dir(remote, branch);
	EXPECT_STRNE(dir, other);
	free(dir);
	free(other);
}

TEST_F(GitAccess, SavedGitIdStartsAsNone)
{
	EXPECT_EQ(saved_git_id, nullptr);
}

} // namespace
