// The command line of the real program: exit statuses and the exact texts on both streams.
#include <future>
#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "core/version.h"
#include "dclib/version.h"
#include "support/tempdir.h"

namespace
{

// Starts the built program through the shell and compares its exit status, standard output and
// standard error with exact texts. An argument list is quoted into one command by run, which
// returns what it observed as a Result; run_all does the same for many lists on parallel threads.
// The tests then pass the output to shared checks for the version block and for start-up messages.
// Each run has its own temporary directory, so parallel runs share no error file.
struct Result {
	int status;
	std::string out, err;
};

// Inside single quotes the shell takes every other character literally. A quote in the text closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes ''
// and so still reaches the program as an argument.
std::string quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s) {
		if (c == '\'')
			q += "'\\''";
		else
			q += c;
	}
	return q + "'";
}

Result run(const std::vector<std::string> &args)
{
	TempDir dir;
	std::string cmd = quote(TOLVENMARK_BINARY);
	for (const auto &a : args)
		cmd += " " + quote(a);
	// With /dev/null as input the program cannot sit waiting on a terminal.
	cmd += " 2>" + quote(dir.file("err")) + " </dev/null";
	Result r;
	r.out = run_command(cmd, &r.status);
	r.err = read_file(dir.file("err"));
	return r;
}

// Runs every argument list at once (each run starts a sanitized process, which takes a while).
std::vector<Result> run_all(const std::vector<std::vector<std::string>> &lists)
{
	// Stored in the order of the lists, so results[i] belongs to lists[i] whichever process ends
	// first. Keeping the futures also keeps the runs parallel: the destructor of a dropped async
	// future waits for its thread.
	std::vector<std::future<Result>> futures;
	for (const auto &args : lists)
		futures.push_back(std::async(std::launch::async, run, args));
	std::vector<Result> results;
	for (auto &f : futures)
		results.push_back(f.get());
	return results;
}

std::string version_block()
{
	int major, minor, rev;
	git_libgit2_version(&major, &minor, &rev);
	return std::string("Tolvenmark v") + tolvenmark_git_version() + ",\nbuilt with dclib v" +
	       dc_version(nullptr) + "\n";
}

// The first two lines and the last line of the version block; the Qt line sits between them.
void expect_version_once(const std::string &out)
{
	const std::string head = version_block();
	EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
	// The search starts at offset 1 to step over the block at offset 0, so a hit means the version
	// was printed a second time.
	EXPECT_EQ(out.find("Tolvenmark v", 1), std::string::npos) << out;
	size_t qt = out.find("built with Qt Version ");
	size_t git = out.find("built with libgit2 ");
	EXPECT_NE(qt, std::string::npos);
	EXPECT_GT(git, qt);
	int major, minor, rev;
	git_libgit2_version(&major, &minor, &rev);
	std::string gitline = "built with libgit2 " + std::to_string(major) + "." + std::to_string(minor) +
			      "." + std::to_string(rev) + "\n";
	EXPECT_EQ(out.compare(git, gitline.size(), gitline), 0) << out;
}

// Start-up runs past an accepted option and may note what it could not find (no credential store,
// no translation); it must not reject the option or trip a sanitizer.
void expect_clean_start_up(const std::string &err)
{
	EXPECT_EQ(err.find("Bad argument"), std::string::npos) << err;
	EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
	EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

const char usage[] =
    "\nUsage: tolvenmark [options] [logfile ...] [--import logfile ...]"
    "\n\noptions include:"
    "\n --help|-h             This help text"
    "\n --import logfile ...  Logs before this option is treated as base, everything after is imported"
    "\n --verbose|-v          Verbose debug (repeat to increase verbosity)"
    "\n --version             Prints current version"
    "\n --survey              Offer to submit a user survey"
    "\n --user=<test>         Choose configuration space for user <test>"
    "\n --cloud-timeout=<nr>  Set timeout for cloud connection (0 < timeout < 60)";

TEST(CommandLine, HelpPrintsVersionAndUsageThenExitsWithZero)
{
	// The second argument would be rejected if parsing went on, so status 0 and an empty error
	// stream show that the help option ends the run.
	for (const char *opt : {"-h", "--help", "-vh", "-qh"}) {
		Result r = run({opt, "--this-is-never-reached"});
		EXPECT_EQ(r.status, 0) << opt;
		EXPECT_EQ(r.err, "") << opt;
		expect_version_once(r.out);
		// Guards the subtraction below, which would wrap around for an output shorter than the
		// usage text. The -1 leaves out the array's terminating NUL.
		ASSERT_GE(r.out.size(), sizeof(usage) - 1);
		EXPECT_EQ(r.out.substr(r.out.size() - (sizeof(usage) - 1)), usage) << opt;
	}
}

TEST(CommandLine, VersionBlockOncePerRun)
{
	Result r = run({"--version"});
	EXPECT_EQ(r.status, 0);
	expect_version_once(r.out);
	EXPECT_EQ(r.out.back(), '\n');

	r = run({"-vv", "--verbose", "-v", "--version"});
	EXPECT_EQ(r.status, 0);
	expect_version_once(r.out);

	r = run({"-vq"});
	EXPECT_EQ(r.status, 0);
	expect_version_once(r.out);
	expect_clean_start_up(r.err);
}

TEST(CommandLine, AcceptedOptionsAndIgnoredArguments)
{
	const std::vector<std::vector<std::string>> accepted = {
	    {"-q"},
	    {"-qqq"},
	    {"-psQT", "-q"},
	    {"-psQTanything", "-q"},
	    {"--import", "dive.xml", "-q"},
	    {"--survey", "-q"},
	    {"--allow_run_as_root", "-q"},
	    {"--user=test", "-q"},
	    {"--user=", "-q"},
	    {"--user=" + std::string(64, 'a'), "-q"},
	    {"--cloud-timeout=30", "-q"},
	    {"--cloud-timeout=600", "-q"},
	    {"--cloud-timeout=junk", "-q"},
	    {"", "logfile.xml", "-q"},
	};
	std::vector<Result> results = run_all(accepted);
	for (size_t i = 0; i < accepted.size(); i++) {
		const auto &args = accepted[i];
		const Result &r = results[i];
		EXPECT_EQ(r.status, 0) << args[0];
		EXPECT_EQ(r.out, "") << args[0];
		expect_clean_start_up(r.err);
	}
}

TEST(CommandLine, BadArgumentsExitWithOne)
{
	// The name of 65 letters is one over the limit, as 64 are accepted in the test above. Percent
	// signs must come back unchanged in the message, so the argument may not be used as a format
	// string.
	const std::vector<std::string> bad = {
	    "-x",
	    "--foo",
	    "-p",
	    "-pq",
	    "-",
	    "-qx",
	    "--",
	    "--help=yes",
	    "--versions",
	    "--verbose2",
	    "--user",
	    "--user=../settings",
	    "--user=a/b",
	    "--user=.hidden",
	    "--user=two words",
	    "--user=" + std::string(65, 'a'),
	    "--user=%s%n%x",
	    "-%s%n",
	};
	std::vector<std::vector<std::string>> lists;
	// If parsing continued past the bad argument, --help would print the usage and give status 0.
	for (const auto &arg : bad)
		lists.push_back({arg, "--help"});
	std::vector<Result> results = run_all(lists);
	for (size_t i = 0; i < bad.size(); i++) {
		const auto &arg = bad[i];
		const Result &r = results[i];
		EXPECT_EQ(r.status, 1) << arg;
		EXPECT_EQ(r.err, "Bad argument '" + arg + "'\n") << arg;
		EXPECT_EQ(r.out, "") << arg;
	}
	// a verbose option before the bad one has printed the version block already
	Result r = run({"-vx"});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Bad argument '-vx'\n");
	expect_version_once(r.out);
}

} // namespace
