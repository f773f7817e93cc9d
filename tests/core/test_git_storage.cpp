// The git dive log against real repositories: logs built with the git command line are read,
// logs written by the program are checked with it.
#include "core/git/git-access.h"
#include "core/git/git-compat.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/git/save-git.h"
#include "core/save-xml.h"
#include "core/tag.h"
#include "support/testdive.h"
#include "support/tempdir.h"

namespace
{

// The arguments go through the shell, so args may hold pipes and quoted revisions. With a pipe,
// the status and the 2>&1 belong to its last command. The directory stands in single quotes and so
// must not contain one itself. A caller that passes no status sees a failure only as git's message
// in the returned text.
std::string git(const std::string &dir, const std::string &args, int *status = nullptr)
{
	std::string out = run_command(
	    "git -C '" + dir + "' -c user.name=Tester -c user.email=tester@example.com " + args + " 2>&1",
	    status);
	// Output comes back without its final newlines, so it compares directly with literals. Text
	// taken straight from run_command keeps its newline, which is why some comparisons below add
	// "\n".
	while (!out.empty() && out.back() == '\n')
		out.pop_back();
	return out;
}

// Naming the branch makes the tests independent of the user's default branch setting. The branch
// has no commit yet: HEAD names it, and the first save or commit_files creates it. The ASSERT
// leaves this helper only; a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void init_repo(const std::string &dir, const char *branch = "main")
{
	int status = -1;
	run_command("git init -q -b " + std::string(branch) + " '" + dir + "'", &status);
	ASSERT_EQ(status, 0);
	// git() passes an identity on each command line. This one stays in the repository's own
	// configuration, where code that opens the repository through libgit2 can find it too.
	git(dir, "config user.name Tester");
	git(dir, "config user.email tester@example.com");
}

// Writes the given path and content pairs into the work tree and commits them on the branch HEAD
// names. Files not listed stay as they are, so a second call adds to the first. Paths and message
// are put in single quotes and must not contain any.
void commit_files(const std::string &dir, const std::vector<std::pair<std::string, std::string>> &files,
		  const std::string &message = "fixture")
{
	for (const auto &f : files) {
		std::string path = dir + "/" + f.first;
		run_command("mkdir -p \"$(dirname '" + path + "')\"");
		write_file(path, f.second);
	}
	int status = -1;
	// Stages everything in the work tree, deletions and files from earlier steps included. If that
	// leaves nothing to commit, git commit fails and so does the assertion below.
	git(dir, "add -A", &status);
	ASSERT_EQ(status, 0);
	std::string out = git(dir, "commit -q -m '" + message + "'", &status);
	ASSERT_EQ(status, 0) << out;
}

// Builds the "directory[branch]" form in which the program names a git log. The name may also be
// another revision, such as a tree id. EXPECT is used because ASSERT cannot return from a function
// with a value, so the handle is passed on even after a failed check.
git_repository *open_repo(const std::string &dir, const char **branch, const char *name = "main")
{
	std::string storage = dir + "[" + name + "]";
	git_repository *repo = is_git_repository(storage.c_str(), branch, nullptr, false);
	EXPECT_NE(repo, nullptr);
	EXPECT_NE(repo, unusable_git_repository);
	return repo;
}

// Adds the repository's dives to whatever is in memory; a test that wants only the stored log
// calls reset() first. Returns 0, or -1 when the revision cannot be used.
int load(const std::string &dir, const char *name = "main")
{
	const char *branch = nullptr;
	git_repository *repo = open_repo(dir, &branch, name);
	int ret = git_load_dives(repo, branch);
	// The tests pick dives by their position in dive_table, so the table is put in time order
	// after each load.
	sort_table(&dive_table);
	return ret;
}

// Saves the log in memory to the named branch. The result depends on state left by the last load
// or save: saved_git_id is the commit the log is taken to come from, and each dive's git_id names
// the stored tree that can be reused.
int save(const std::string &dir, bool select_only = false, const char *name = "main")
{
	const char *branch = nullptr;
	git_repository *repo = open_repo(dir, &branch, name);
	return git_save_dives(repo, branch, nullptr, select_only);
}

// Output is searched as well as the status checked, because fsck can print a warning and still
// exit with 0. Dangling objects are left out: a save that ends without a commit may leave written
// trees that nothing refers to.
void fsck_clean(const std::string &dir)
{
	int status = -1;
	std::string out = git(dir, "fsck --strict --no-dangling", &status);
	EXPECT_EQ(status, 0) << out;
	EXPECT_EQ(out.find("error"), std::string::npos) << out;
	EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

// The log lives in global variables, so each test starts and ends with reset(). libgit2 counts its
// init and shutdown calls, and the suite pairs one of each around all its tests.
class GitStorage : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { git_libgit2_init(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }
	void SetUp() override
	{
		reset();
		// Reading the error string also empties it. Messages of an earlier test would otherwise
		// show up in the exact comparisons below.
		get_error_string();
	}
	void TearDown() override { reset(); }
	// Puts the global log back to empty. In the middle of a test it stands for closing the
	// program: dives, stored tree ids and the saved commit are gone, so what a following load
	// yields can come only from the repository.
	static void reset()
	{
		clear_dive_file_data();
		// Trips that are still in the list once the dives are cleared are released by hand. The
		// head moves on before the trip is freed, since t->next cannot be read afterwards.
		while (dive_trip_list) {
			struct dive_trip *t = dive_trip_list;
			dive_trip_list = t->next;
			free(t->location);
			free(t->notes);
			free(t);
		}
		dcList.dcMap.clear();
		// With a commit id left over, the next save would compare its branch with a commit of
		// another repository.
		clear_git_id();
		// A loaded settings file can turn on grouping and the local user id, as the first test
		// does, so both are turned off again.
		set_autogroup(false);
		prefs.save_userid_local = false;
	}
	static void save_and_reload_dives(const std::string &repo, int count);
};

// Returns the first dive at exactly this second, or null. Of two dives in the same second only the
// earlier one in the table is found.
struct dive *find_dive(timestamp_t when)
{
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->when == when)
			return dive_table.dives[i];
	return nullptr;
}

// A Saturday. Outside a trip a dive at this time is stored in 2017/01/14-Sat-10=20=30, with '='
// between the parts of the time.
const timestamp_t T0 = 1484389230; // 2017-01-14 10:20:30

int count_trips()
{
	int n = 0;
	for (struct dive_trip *t = dive_trip_list; t; t = t->next)
		n++;
	return n;
}

// The program hands out an allocated string that the caller must free. It is copied first, so the
// tests can use it in expressions.
std::string user_agent()
{
	char *agent = tolvenmark_user_agent();
	std::string text = agent ? agent : "";
	free(agent);
	return text;
}

// ---- reading ----

TEST_F(GitStorage, ReadsARepositoryBuiltWithGit)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// A dive's time is not in its files but in the folder path: year, month, then day, weekday and
	// time. A trip adds a folder such as 14-Gozo between the month and its dives. The three dive
	// folders cover '=' and ':' as separators, a "~" suffix, and month 13.
	commit_files(
	    repo,
	    {
		{"00-Tolvenmark", "version 3\n"
				  "userid                         abcdef\n"
				  "divecomputerid \"Perdix\" deviceid=0000abcd serial=\"S-1\" "
				  "firmware=\"v70\" nickname=\"Blue\"\n"
				  "autogroup\n"
				  "units METRIC\n"
				  "prefs TANKBAR\n"
				  "tolvenmark whatever\n"},
		{"01-Divesites/Site-1234abcd", "name \"Blue \\\"Hole\\\"\"\n"
					       "description \"deep\nline\n\ttwo\"\n"
					       "gps 12.345678 -98.765432\n"
					       "geo cat 2 origin 0 \"Malta\"\n"},
		{"2017/01/14-Gozo/00-Trip",
		 "date 2017-01-14\ntime 08:00\nlocation \"Gozo, Malta\"\nnotes \"great\"\n"},
		{"2017/01/14-Gozo/14-Sat-10=20=30/Dive-42",
		 "duration 100:00 min\nrating 4\nvisibility 3\ntags \"boat\", \"deep\"\ndivesiteid 1234abcd\n"
		 "buddy \"Ann\"\nsuit \"7mm\"\nnotes \"n\"\n"
		 "cylinder vol=11.1l workpressure=207.0bar description=\"AL80\" o2=32.0% start=200.0bar "
		 "end=50.0bar\n"
		 "cylinder vol=3.0l o2=100.0% use=oxygen depth=6.0m\n"
		 "weightsystem weight=6.5kg description=\"belt\"\n"
		 "airtemp 21.5°C\n"},
		{"2017/01/14-Gozo/14-Sat-10=20=30/Divecomputer-001",
		 "model \"Perdix\"\ndeviceid 0000abcd\ndiveid 11223344\nmaxdepth 30.5m\nwatertemp 18.0°C\n"
		 "salinity 1025g/l\nkeyvalue \"Battery\" \"3.9 V\"\n"
		 "event 0:00 type=25 flags=1 value=32 name=\"gaschange\" cylinder=0 o2=32.0%\n"
		 "  0:10 1.5m 25.0°C 200.0bar:0\n"
		 "  1:00 10.0m ndl=99:00\n"
		 "100:00 0.0m\n"},
		{"2017/01/14-Gozo/14-Sat-10=20=30/Divecomputer-002",
		 "model \"Backup\"\n  0:00 0.0m\n  0:30 12.0m\n"},
		{"2017/01/14-Gozo/14-Sat-10=20=30/Pictures/+00=05=00",
		 "filename \"/pics/a.jpg\"\ngps 1.000000 2.000000\nhash "
		 "\"0123456789abcdef0123456789abcdef01234567\"\n"},
		{"2017/01/15-Sun-09:00:00~abcdef1/Dive", "notrip\nlocation \"Comino\"\n"},
		{"2017/13/01-Thu-09=00=00/Dive", "rating 5\n"},
	    });

	ASSERT_EQ(load(repo), 0) << get_error_string();
	// A load remembers the commit it read, as hex. Later saves use it to tell whether the branch
	// has moved since.
	EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
	// Three folders hold a Dive file but two dives load: 2017/13 names no month, so the dive below
	// it is left out.
	ASSERT_EQ(dive_table.nr, 2);

	struct dive *d = find_dive(T0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 42);
	// Minutes are not limited to 59: "100:00 min" is 100 * 60 = 6000 seconds. The last sample, at
	// "100:00", gives the same figure.
	EXPECT_EQ(d->duration.seconds, 6000);
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(d->visibility, 3);
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->suit, "7mm");
	EXPECT_TRUE(taglist_contains(d->tag_list, "boat"));
	EXPECT_TRUE(taglist_contains(d->tag_list, "deep"));
	EXPECT_EQ(d->dive_site_uuid, 0x1234abcdu);
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 11100);
	// Values are held as whole numbers in small units: 207.0 bar is 207000 mbar, 11.1 l is 11100
	// ml and 32.0% is 320 permille.
	EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 207000);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->cylinder[1].cylinder_use, OXYGEN);
	EXPECT_EQ(d->cylinder[1].depth.mm, 6000);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 6500);
	EXPECT_STREQ(d->weightsystem[0].description, "belt");
	// Temperatures are kept in millikelvin: 21.5°C is 21500 + 273150 = 294650.
	EXPECT_EQ(d->airtemp.mkelvin, 294650u);
	ASSERT_NE(d->divetrip, nullptr);
	EXPECT_STREQ(d->divetrip->location, "Gozo, Malta");
	EXPECT_STREQ(d->divetrip->notes, "great");
	// Midnight of 2017-01-14 plus the 08:00 from the 00-Trip file.
	EXPECT_EQ(d->divetrip->when, 1484352000 + 8 * 3600);

	// the directory's object id, as git knows it
	char hex[41];
	// The dive keeps its id as 20 raw bytes. They are copied into a git_oid to be turned into 40
	// hex digits, for which hex has room plus the terminator.
	git_oid id;
	memcpy(id.id, d->git_id, 20);
	git_oid_tostr(hex, sizeof(hex), &id);
	// The id is that of the dive's own folder, not of the commit or of a file in it. That is what
	// lets a later save put the unchanged folder into a new tree as it is.
	EXPECT_EQ(std::string(hex), git(repo, "rev-parse main:2017/01/14-Gozo/14-Sat-10=20=30"));

	struct divecomputer *dc = &d->dc;
	EXPECT_STREQ(dc->model, "Perdix");
	EXPECT_EQ(dc->deviceid, 0xabcdu);
	// The Divecomputer file holds no serial. It comes from the divecomputerid line in
	// 00-Tolvenmark, found by model "Perdix" and device id 0000abcd.
	EXPECT_STREQ(dc->serial, "S-1");
	EXPECT_EQ(dc->diveid, 0x11223344u);
	EXPECT_EQ(dc->maxdepth.mm, 30500);
	// Salinity counts tenths of a gram per litre, so 1025 g/l becomes 10250.
	EXPECT_EQ(dc->salinity, 10250);
	ASSERT_NE(dc->extra_data, nullptr);
	EXPECT_STREQ(dc->extra_data->key, "Battery");
	EXPECT_STREQ(dc->extra_data->value, "3.9 V");
	ASSERT_NE(dc->events, nullptr);
	EXPECT_STREQ(dc->events->name, "gaschange");
	// The event's cylinder=0 ends up as a gas index, so the change points at a cylinder as well as
	// at a mix.
	EXPECT_EQ(dc->events->gas.index, 0);
	ASSERT_EQ(dc->samples, 3);
	EXPECT_EQ(dc->sample[0].time.seconds, 10);
	EXPECT_EQ(dc->sample[0].depth.mm, 1500);
	EXPECT_EQ(dc->sample[0].temperature.mkelvin, 298150u);
	EXPECT_EQ(dc->sample[0].pressure[0].mbar, 200000);
	EXPECT_EQ(dc->sample[0].sensor[0], 0);
	// the oxygen cylinder is cylinder 1: first sensor 0, second sensor 1
	EXPECT_EQ(dc->sample[0].sensor[1], 1);
	EXPECT_EQ(dc->sample[1].ndl.seconds, 99 * 60);
	// The line for 1:00 carries no pressure. It reads as 0, meaning none, and not as a repeat of
	// the 200 bar in the sample before it.
	EXPECT_EQ(dc->sample[1].pressure[0].mbar, 0);
	EXPECT_EQ(dc->sample[2].time.seconds, 6000);
	ASSERT_NE(dc->next, nullptr);
	EXPECT_STREQ(dc->next->model, "Backup");
	EXPECT_EQ(dc->next->samples, 2);

	ASSERT_NE(d->picture_list, nullptr);
	// The file name is the picture's offset from the start of the dive: +00=05=00 is five minutes,
	// or 300 seconds.
	EXPECT_EQ(d->picture_list->offset.seconds, 300);
	EXPECT_STREQ(d->picture_list->filename, "/pics/a.jpg");
	EXPECT_EQ(d->picture_list->latitude.udeg, 1000000);

	// 2017-01-15 09:00:00, read from the folder with colons. The "~abcdef1" at its end is no part
	// of the time.
	struct dive *d2 = find_dive(1484470800);
	ASSERT_NE(d2, nullptr);
	EXPECT_EQ(d2->divetrip, nullptr);
	EXPECT_EQ(d2->tripflag, NO_TRIP);
	// This dive has a location text and no divesiteid. The reader makes a site with that name and
	// links the dive to it.
	struct dive_site *comino = get_dive_site_by_uuid(d2->dive_site_uuid);
	ASSERT_NE(comino, nullptr);
	EXPECT_STREQ(comino->name, "Comino");

	struct dive_site *ds = get_dive_site_by_uuid(0x1234abcd);
	ASSERT_NE(ds, nullptr);
	EXPECT_STREQ(ds->name, "Blue \"Hole\"");
	// Quoted text may run over several lines. A tab that starts a continued line is indentation of
	// the format and is dropped on reading.
	EXPECT_STREQ(ds->description, "deep\nline\ntwo");
	// Positions are whole millionths of a degree: 12.345678 becomes 12345678.
	EXPECT_EQ(ds->latitude.udeg, 12345678);
	EXPECT_EQ(ds->longitude.udeg, -98765432);
	ASSERT_EQ(ds->taxonomy.nr, 1);
	EXPECT_STREQ(ds->taxonomy.category[0].value, "Malta");

	EXPECT_STREQ(prefs.userid, "abcdef") << "trimmed on read, as the XML reader does";
	EXPECT_TRUE(prefs.save_userid_local);
	EXPECT_TRUE(autogroup);
	// The settings file's divecomputerid line also fills the device list, which is looked up by
	// model and device id together.
	auto node = dcList.getExact("Perdix", 0xabcd);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->nickName, "Blue");
	EXPECT_EQ(node->firmware, "v70");
	EXPECT_EQ(count_trips(), 1);
}

TEST_F(GitStorage, NewerVersionWarnsAndStillLoads)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo,
		     {{"00-Tolvenmark", "version 4\n"}, {"2017/01/14-Sat-10=20=30/Dive", "rating 2\n"}});
	// A newer format version is a warning, not an error: the load returns 0 and the dive is there.
	// The exact comparison also shows that nothing else was reported.
	EXPECT_EQ(load(repo), 0);
	EXPECT_EQ(get_error_string(), "Git save file version 4 is newer than version 3 I know about");
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(GitStorage, ResolutionErrors)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo, {{"00-Tolvenmark", "version 3\n"}});
	std::string tip = git(repo, "rev-parse main");
	// Starting without a saved id lets the check after the failed lookup show that such a load
	// sets none.
	clear_git_id();

	EXPECT_EQ(load(repo, "nosuch"), -1);
	EXPECT_EQ(get_error_string(), "Unable to look up revision 'nosuch'");
	EXPECT_EQ(saved_git_id, nullptr);
	// A tree id can be looked up, unlike 'nosuch', but holds no commit to load from. The two cases
	// therefore give different messages.
	std::string tree = git(repo, "rev-parse main^{tree}");
	EXPECT_EQ(load(repo, tree.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Revision '" + tree + "' is not a valid commit");

	const char *branch = nullptr;
	// Called directly, since open_repo() expects a usable handle. For a name of the right form
	// whose folder cannot be opened, the result is the marker unusable_git_repository and not
	// null. The branch is filled in all the same, and git_load_dives() accepts the marker and
	// reports the failure.
	git_repository *bad =
	    is_git_repository((tmp.file("missing") + "[main]").c_str(), &branch, nullptr, false);
	EXPECT_EQ(bad, unusable_git_repository);
	EXPECT_EQ(git_load_dives(bad, branch), -1);
	EXPECT_EQ(get_error_string(), "Unable to open git repository at 'main'");
}

TEST_F(GitStorage, OddEntriesAreReportedOrSkipped)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// More lines than the dive has slots for. Cylinder i gets i + 1 litres, so its size tells
	// which line it came from: cylinder[19] must hold the twentieth line's 20.0 l, or 20000 ml.
	std::string cylinders, weights;
	for (int i = 0; i < 22; i++)
		cylinders += "cylinder vol=" + std::to_string(i + 1) + ".0l\n";
	for (int i = 0; i < 8; i++)
		weights += "weightsystem weight=1.0kg\n";
	commit_files(
	    repo,
	    {
		{"00-Trip", "date 2017-01-01\n"},
		// the last line's quote is never closed
		{"00-Tolvenmark", "version 3\nUPPER\nbogus line\n"
				  "divecomputerid \"Odd\" deviceid=00000005 nickname=\"Nick\" serial=\"S1"},
		{"2017/01/14-Sat-10=20=30/Dive", cylinders + weights + "cylinder use=bogus\n"},
		{"2017/01/14-Sat-10=20=30/Divecomputer",
		 "keyvalue \"only\"\n  0:10 1.0b 2.0bar: 3.0bar:7 #x 5.0m\n  0:20 9.0m frob=1\n"},
	    });
	// Entries that cannot be understood do not fail the load: it returns 0, and each problem
	// checked below is found among the reports.
	ASSERT_EQ(load(repo), 0);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("Unknown file 00-Trip"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Unmatched action 'bogus'"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Too many cylinders"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Too many weight systems"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Odd sample data: #x 5.0m"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Unexpected sample key/value pair (frob/1)"), std::string::npos) << errors;
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->cylinder[19].type.size.mliter, 20000);
	// A keyvalue line needs both a key and a value; with "only" alone nothing is stored.
	EXPECT_EQ(d->dc.extra_data, nullptr);
	ASSERT_EQ(d->dc.samples, 2);
	// "1.0b" goes to the first sensor, "3.0bar:7" to sensor 7; the odd token ends the line
	EXPECT_EQ(d->dc.sample[0].depth.mm, 0);
	// The unknown key frob is reported without harm to the 9.0m before it. On the line above, 5.0m
	// came after the odd token, so that sample's depth stayed 0.
	EXPECT_EQ(d->dc.sample[1].depth.mm, 9000);
	auto node = dcList.getExact("Odd", 5);
	ASSERT_TRUE(node.has_value());
	// The nickname comes before the serial with the open quote and is kept, while the unfinished
	// serial is left empty.
	EXPECT_EQ(node->nickName, "Nick");
	EXPECT_EQ(node->serialNumber, "");
}

// ---- writing ----

struct dive *make_dive(timestamp_t when, int number, const char *model = "Perdix")
{
	struct dive *d = new_dive(when, 1800);
	d->number = number;
	d->dc.model = model ? strdup(model) : nullptr;
	// Four points make the flat profile. Tests that count samples after a reload rely on this
	// number.
	for (TimeDepth p : {TimeDepth{0, 0}, {60, 10000}, {1700, 10000}, {1800, 0}})
		add_depth_sample(&d->dc, p.time, p.depth)->temperature.mkelvin = 293150;
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	return d;
}

// calloc leaves the other fields of the trip zero. The trip belongs to the global list, and
// reset() frees it with its strings.
struct dive_trip *make_trip(timestamp_t when, const char *location)
{
	struct dive_trip *t = (struct dive_trip *)calloc(1, sizeof(*t));
	t->when = when;
	t->location = location ? strdup(location) : nullptr;
	// insert_trip() gets the address of the pointer and so can change it; t is returned only after
	// the call.
	insert_trip(&t);
	return t;
}

// Dives refer to a site by its uuid and not by pointer, so that number is what callers store in
// dive_site_uuid.
uint32_t make_site(uint32_t uuid, const char *name)
{
	struct dive_site *ds = alloc_or_get_dive_site(uuid);
	ds->name = strdup(name);
	return ds->uuid;
}

// The branch argument goes to rev-list as it stands, so "--all" counts the commits of all branches
// together. Git's error text instead of a number makes std::stoi throw, which fails the test.
int commit_count(const std::string &repo, const char *branch = "main")
{
	return std::stoi(git(repo, std::string("rev-list --count ") + branch));
}

TEST_F(GitStorage, SaveMakesACleanCommitAndNoEmptyOnes)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	uint32_t site = make_site(0x11, "Blue Hole");
	struct dive_trip *trip = make_trip(T0 - 3600, "Gozo 2017");
	struct dive *d1 = make_dive(T0, 1);
	// A dive numbered 0 is stored in a file called plain "Dive", where d1 gets "Dive-1".
	struct dive *d2 = make_dive(T0 + 86400, 0, "Perdix");
	d2->dive_site_uuid = site;
	// A dive with two computers gets the files Divecomputer-001 and -002; one with a single
	// computer gets Divecomputer without a number.
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(*second));
	second->model = strdup("Backup");
	d2->dc.next = second;
	record_dive(d1);
	record_dive(d2);
	add_dive_to_trip(d1, trip);
	add_dive_to_trip(d2, trip);
	// No dive uses this site. The save leaves it out of the tree and drops it from memory.
	make_site(0x22, "Unused site");

	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	// The commit message describes the later of the two dives: its site, its trip and the models
	// of both its computers.
	EXPECT_EQ(git(repo, "log -1 --format=%B main"),
		  "dive 2: Blue Hole (Gozo 2017)\n\nPerdix, Backup\nCreated by " + user_agent());
	EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
	// The dive of the 15th lies below 14-Gozo, because a trip's folder bears the day of the trip
	// and holds its dives whatever their day. A site's file name is its uuid in eight hex digits:
	// 0x11 becomes Site-00000011.
	EXPECT_EQ(git(repo, "ls-tree -r --name-only main"),
		  "00-Tolvenmark\n"
		  "01-Divesites/Site-00000011\n"
		  "2017/01/14-Gozo/00-Trip\n"
		  "2017/01/14-Gozo/14-Sat-10=20=30/Dive-1\n"
		  "2017/01/14-Gozo/14-Sat-10=20=30/Divecomputer\n"
		  "2017/01/14-Gozo/15-Sun-10=20=30/Dive\n"
		  "2017/01/14-Gozo/15-Sun-10=20=30/Divecomputer-001\n"
		  "2017/01/14-Gozo/15-Sun-10=20=30/Divecomputer-002");
	// the unused site is gone from memory too
	EXPECT_EQ(get_dive_site_by_uuid(0x22), nullptr);
	// the work tree follows the branch HEAD names
	EXPECT_EQ(git(repo, "status --porcelain"), "");

	// nothing changed: no commit
	ASSERT_EQ(save(repo), 0);
	// The save succeeded but found the same tree as that of the saved commit, so the history did
	// not grow.
	EXPECT_EQ(commit_count(repo), 1);
	d1->rating = 1;
	// Needed after a direct change to a dive's fields. While git_id still names the stored tree,
	// the save takes that tree over and the new rating would never reach the repository.
	invalidate_dive_cache(d1);
	ASSERT_EQ(save(repo), 0);
	EXPECT_EQ(commit_count(repo), 2);
	// The branch's reflog names the program's save as the reason for the move.
	EXPECT_EQ(git(repo, "reflog -1 --format=%gs main"), "Tolvenmark save event");
	EXPECT_EQ(git(repo, "status --porcelain"), "");
}

TEST_F(GitStorage, AnEmptyLogAndABranchCreatedAtTheSavedCommit)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	// Without a dive there is nothing to describe, so the message is the "Created by" line alone.
	EXPECT_EQ(git(repo, "log -1 --format=%B main"), "Created by " + user_agent());
	EXPECT_EQ(git(repo, "ls-tree --name-only main"), "00-Tolvenmark\n01-Divesites");
	// 01-Divesites is written even when it holds no site. The twelve characters compared are the
	// mode and type that ls-tree prints for a folder.
	EXPECT_EQ(git(repo, "ls-tree main 01-Divesites").substr(0, 12), "040000 tree ");
	std::string tip = git(repo, "rev-parse main");

	// a new branch whose tree equals the saved commit's is created at that commit
	ASSERT_EQ(save(repo, false, "other"), 0) << get_error_string();
	EXPECT_EQ(git(repo, "rev-parse other"), tip);
	EXPECT_EQ(std::string(saved_git_id), tip);
	// Both branches name one commit, so counting over all of them gives 1.
	EXPECT_EQ(commit_count(repo, "--all"), 1);
}

TEST_F(GitStorage, UnchangedDivesReuseTheirTrees)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	record_dive(make_dive(T0, 1));
	record_dive(make_dive(T0 + 86400, 2));
	ASSERT_EQ(save(repo), 0);
	// Dropping everything and loading again gives each dive the id of its stored folder, which is
	// where reuse starts.
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 2);
	std::string first = git(repo, "rev-parse main:2017/01/14-Sat-10=20=30");
	// a dive whose stored tree is not there any more is written again rather than dropped
	memset(dive_table.dives[0]->git_id, 0xab, 20);
	// The second dive is edited so that the save has a new tree to commit. With the first dive
	// alone the rebuilt tree would equal the old one and no commit would follow.
	dive_table.dives[1]->rating = 5;
	invalidate_dive_cache(dive_table.dives[1]);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	EXPECT_EQ(commit_count(repo), 2);
	// Git names a tree by a hash of its content. Writing the first dive again from memory gives
	// the old id only if each of its files came out byte for byte the same.
	EXPECT_EQ(git(repo, "rev-parse main:2017/01/14-Sat-10=20=30"), first);
	EXPECT_NE(git(repo, "show main:2017/01/15-Sun-10=20=30/Dive-2").find("rating 5"), std::string::npos);
}

TEST_F(GitStorage, TripsAcrossMonthsAndYearsAndDivesInTheSameSecond)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	const timestamp_t dec30 = 1483092000; // 2016-12-30 10:00:00
	struct dive_trip *newyear = make_trip(dec30, "Red Sea");
	// The second dive is three days later, on 2017-01-02, so this trip crosses into another year.
	struct dive *a = make_dive(dec30, 1), *b = make_dive(dec30 + 3 * 86400, 2);
	const timestamp_t feb1 = 1485943200; // 2017-02-01 10:00:00
	// Starts on 2017-01-29 while its only dive is on February 1, so the trip crosses a month but
	// not a year.
	struct dive_trip *spring = make_trip(feb1 - 3 * 86400, "St. Lucia");
	struct dive *c = make_dive(feb1, 3);
	// Two dives in one second and outside any trip want the same folder name.
	struct dive *e1 = make_dive(T0, 4), *e2 = make_dive(T0, 5);
	for (struct dive *d : {a, b, c, e1, e2})
		record_dive(d);
	sort_table(&dive_table);
	add_dive_to_trip(a, newyear);
	add_dive_to_trip(b, newyear);
	add_dive_to_trip(c, spring);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	std::string names = git(repo, "ls-tree -r -d --name-only main");
	// In a trip that spans two years the dive folders carry the full date, including the one that
	// lies in the trip's own year and month. Spaces are dropped from the location: "Red Sea"
	// becomes RedSea.
	EXPECT_NE(names.find("2016/12/30-RedSea/2016-12-30-Fri-10=00=00"), std::string::npos) << names;
	EXPECT_NE(names.find("2016/12/30-RedSea/2017-01-02-Mon-10=00=00"), std::string::npos) << names;
	// Within one year the month is enough in front of the day. The location is cut at the first
	// character that is not a letter or space, so "St. Lucia" gives St; the full text stands in
	// the trip file, as the reload shows.
	EXPECT_NE(names.find("2017/01/29-St/02-01-Wed-10=00=00"), std::string::npos) << names;
	EXPECT_NE(names.find("2017/01/14-Sat-10=20=30\n"), std::string::npos) << names;
	// One of the pair keeps the plain name and the other gets a "~" suffix, which the reader skips
	// when it takes the time from the name.
	EXPECT_NE(names.find("2017/01/14-Sat-10=20=30~"), std::string::npos) << names;

	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 5);
	EXPECT_EQ(dive_table.dives[0]->when, dec30);
	EXPECT_EQ(dive_table.dives[1]->when, dec30 + 3 * 86400);
	EXPECT_EQ(dive_table.dives[0]->divetrip, dive_table.dives[1]->divetrip);
	EXPECT_EQ(dive_table.dives[2]->when, T0);
	EXPECT_EQ(dive_table.dives[3]->when, T0);
	EXPECT_EQ(dive_table.dives[4]->when, feb1);
	ASSERT_NE(dive_table.dives[4]->divetrip, nullptr);
	EXPECT_STREQ(dive_table.dives[4]->divetrip->location, "St. Lucia");
	// The pair of T0 was saved without a trip and must not gain one by loading.
	EXPECT_EQ(count_trips(), 2);
}

TEST_F(GitStorage, OldDivesSurviveASaveAndLoad)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// Times count seconds from 1970 and are signed, so earlier dives have negative ones that the
	// folder name must still express.
	record_dive(make_dive(-1564761600, 1)); // 1920-06-01
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, -1564761600);
}

// The first and last four-digit years load back; a year the reader would skip fails the save.
TEST_F(GitStorage, YearsAtTheEdgesSaveAndLoadOrFailTheSave)
{
	struct {
		timestamp_t when;
		bool saved;
	} cases[] = {
	    {-62135596800, true},  // 0001-01-01 00:00:00
	    {253402300799, true},  // 9999-12-31 23:59:59
	    {253402300800, false}, // 10000-01-01
	    {-62135596801, false}, // the second before year 1
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		TempDir tmp;
		std::string repo = tmp.file("log");
		init_repo(repo);
		// A first good save gives the branch a commit. The refused save below can then be shown to
		// leave the branch where it was.
		record_dive(make_dive(T0, 1));
		ASSERT_EQ(save(repo), 0) << get_error_string();
		std::string tip = git(repo, "rev-parse main");
		record_dive(make_dive(c.when, 2));
		if (!c.saved) {
			// One dive with a year that cannot be stored fails the whole save. Storing the others
			// alone would lose that dive without the user knowing.
			EXPECT_EQ(save(repo), -1);
			EXPECT_NE(get_error_string().find("Cannot save a dive dated in year"),
				  std::string::npos);
			EXPECT_EQ(git(repo, "rev-parse main"), tip);
			// The refused dive is still in memory and would fail the next case's first save.
			reset();
			continue;
		}
		ASSERT_EQ(save(repo), 0) << get_error_string();
		reset();
		ASSERT_EQ(load(repo), 0);
		ASSERT_EQ(dive_table.nr, 2);
		EXPECT_NE(find_dive(c.when), nullptr);
		reset();
	}
}

// Every field the format carries, in one log.
void build_fixture()
{
	uint32_t site = make_site(0x0badf00d, "Reef \"North\"");
	struct dive_site *ds = get_dive_site_by_uuid(site);
	// Blank line, tab and quote all have to survive quoting. The backslash at the very end stands
	// right before the closing quote, which it would swallow if it were not escaped.
	ds->description = strdup("line one\n\nline three\twith tab\\");
	ds->notes = strdup("notes");
	ds->latitude.udeg = -12345678;
	ds->longitude.udeg = 123456789;
	ds->taxonomy.category = alloc_taxonomy();
	ds->taxonomy.category[0].category = TC_COUNTRY;
	ds->taxonomy.category[0].value = strdup("Egypt");
	ds->taxonomy.category[0].origin = GEOMANUAL;
	// nr tells how many of the allocated categories are in use. describe_log() stops there, so a
	// category beyond it would not be compared.
	ds->taxonomy.nr = 1;

	struct dive_trip *trip = make_trip(T0 - 7200, "Red Sea, Egypt");
	trip->notes = strdup("trip notes");

	struct dive *d = new_dive(T0);
	d->number = 7;
	d->duration.seconds = 600;
	d->rating = 3;
	d->visibility = 2;
	d->dive_site_uuid = site;
	d->divemaster = strdup("Guide");
	d->buddy = strdup("Ann, Bob");
	d->suit = strdup("dry");
	d->notes = strdup("notes with \"quotes\"\nand lines");
	taglist_add_tag(&d->tag_list, "boat");
	taglist_add_tag(&d->tag_list, "my tag");
	d->cylinder[0].type.size.mliter = 11100;
	// Not a multiple of a tenth of a bar: 206.843 bar needs all three decimals to come back
	// unchanged.
	d->cylinder[0].type.workingpressure.mbar = 206843;
	d->cylinder[0].type.description = strdup("AL80");
	d->cylinder[0].gasmix.o2.permille = 210;
	d->cylinder[0].gasmix.he.permille = 350;
	d->cylinder[0].start.mbar = 200000;
	d->cylinder[0].end.mbar = 60000;
	d->cylinder[0].cylinder_use = DILUENT;
	d->cylinder[0].depth.mm = 56300;
	d->cylinder[1].type.size.mliter = 3000;
	d->cylinder[1].gasmix.o2.permille = 1000;
	d->cylinder[1].cylinder_use = OXYGEN;
	// Slot 2 stays empty. Positions matter, since the second computer's samples refer to cylinder
	// 3, so the gap must survive the round trip.
	d->cylinder[3].type.size.mliter = 7000;
	d->cylinder[3].cylinder_use = NOT_USED;
	d->weightsystem[0].weight.grams = 4000;
	d->weightsystem[0].description = strdup("belt");
	// A weight of zero with a description still counts as an entry.
	d->weightsystem[1].weight.grams = 0;
	d->weightsystem[1].description = strdup("ankle");
	d->airtemp.mkelvin = 303150;

	struct divecomputer *dc = &d->dc;
	dc->when = T0;
	dc->model = strdup("CCR One");
	dc->deviceid = 0x12345678;
	dc->diveid = 0xcafe;
	dc->divemode = CCR;
	dc->no_o2sensors = 3;
	dc->surface_pressure.mbar = 1010;
	dc->salinity = 10000;
	dc->surfacetime.seconds = 3600;
	add_extra_data(dc, "Serial", "A \"1\"");
	add_extra_data(dc, "Deco model", "GF 30/70");
	add_event(dc, 0, 20, 0, 1300, "SP change");
	// The value packs the mix: oxygen percent in the low 16 bits, helium in the high ones. 21 +
	// (35 << 16) is 2293781, the same 21/35 as cylinder 0 holds in permille.
	struct event *gc = add_event(dc, 120, 25, 1, 21 + (35 << 16), "gaschange");
	gc->gas.index = 0;
	add_event(dc, 300, 8, 0, 0, "");
	// The samples change their values along the way, and several fall back to zero or none: the
	// stop of sample 4 is gone in sample 5, a sensor reads 0 in sample 2, the setpoint in sample
	// 3. A reader that wrongly carried the previous value forward would be noticed.
	for (int i = 0; i < 6; i++) {
		struct sample *s = prepare_sample(dc);
		s->time.seconds = i * 100;
		s->depth.mm = i == 5 ? 0 : 20000 + i * 10;
		s->temperature.mkelvin = 290000 + i;
		s->pressure[0].mbar = 200000 - i * 1000;
		s->sensor[0] = 0;
		s->pressure[1].mbar = 150000 - i * 100;
		s->sensor[1] = 1;
		// -1 means that the computer gave no value, which is different from a limit of 0 seconds.
		s->ndl.seconds = i < 3 ? -1 : 600;
		s->tts.seconds = i * 10;
		s->in_deco = i == 4;
		s->stoptime.seconds = i == 4 ? 60 : 0;
		s->stopdepth.mm = i == 4 ? 3000 : 0;
		s->cns = (uint16_t)(i * 2);
		s->rbt.seconds = 1000 - i;
		s->o2sensor[0].mbar = (uint16_t)(i == 2 ? 0 : 1200 + i);
		s->o2sensor[1].mbar = (uint16_t)(1210 + i);
		s->o2sensor[2].mbar = (uint16_t)(1220 + i);
		s->setpoint.mbar = (uint16_t)(i == 3 ? 0 : 1300);
		s->heartbeat = (uint8_t)(80 + i);
		// Here too -1 stands for no bearing, since 0 degrees is a direction.
		s->bearing.degrees = (int16_t)(i == 0 ? -1 : 90 + i);
		finish_sample(dc);
	}
	// A second record in the normal pressure form: two cylinders besides oxygen.
	struct divecomputer *oc = (struct divecomputer *)calloc(1, sizeof(*oc));
	oc->model = strdup("Second");
	oc->when = T0 + 30;
	oc->duration.seconds = 570;
	oc->maxdepth.mm = 12340;
	oc->airtemp.mkelvin = 300000;
	oc->watertemp.mkelvin = 290000;
	for (int i = 0; i < 3; i++) {
		struct sample *s = prepare_sample(oc);
		s->time.seconds = i * 200;
		s->depth.mm = i == 2 ? 0 : 12340;
		s->temperature.mkelvin = 290000;
		s->pressure[0].mbar = 190000 - i * 5000;
		s->sensor[0] = 0;
		s->pressure[1].mbar = 100000;
		// The sensor number is a cylinder's position, so this pressure belongs to cylinder[3] and
		// is written as "100.0bar:3".
		s->sensor[1] = 3;
		s->ndl.seconds = -1;
		s->bearing.degrees = -1;
		finish_sample(oc);
	}
	dc->next = oc;

	struct picture *pic = alloc_picture();
	pic->filename = strdup("/photos/reef.jpg");
	pic->hash = strdup("0123456789abcdef0123456789abcdef01234567");
	// A picture may be taken before the dive starts, so the offset can be negative.
	pic->offset.seconds = -30;
	// One millionth of a degree is the smallest step the position holds; it is lost if fewer than
	// six decimals are written.
	pic->latitude.udeg = 1;
	pic->longitude.udeg = -2;
	dive_add_picture(d, pic);
	struct picture *late = alloc_picture();
	late->filename = strdup("/photos/late.png");
	// 360000 seconds are 100 hours, so the hour part of the file name needs three digits:
	// +100=00=00.
	late->offset.seconds = 360000;
	dive_add_picture(d, late);

	record_dive(d);
	add_dive_to_trip(d, trip);

	struct dive *solo = make_dive(T0 + 5 * 86400, 8);
	// Marks the dive as kept out of trips on purpose, a state that is stored and must be read
	// back, unlike merely having no trip.
	solo->tripflag = NO_TRIP;
	record_dive(solo);
	sort_table(&dive_table);
}

// Turns sites, trips and dives into text, so that the log before a save and after a load can be
// compared as two strings and a difference shows in the test output. The round trip checks only
// what is printed here: a field added to the format needs a place in this function and in
// build_fixture().
std::string describe_log()
{
	std::ostringstream o;
	for (int i = 0; i < dive_site_table.nr; i++) {
		const struct dive_site *ds = dive_site_table.dive_sites[i];
		o << "site " << std::hex << ds->uuid << std::dec << " [" << (ds->name ? ds->name : "-")
		  << "] [" << (ds->description ? ds->description : "-") << "] ["
		  << (ds->notes ? ds->notes : "-") << "] " << ds->latitude.udeg << " " << ds->longitude.udeg;
		for (int t = 0; t < ds->taxonomy.nr; t++)
			o << " geo " << ds->taxonomy.category[t].category << "/"
			  << ds->taxonomy.category[t].origin << "/" << ds->taxonomy.category[t].value;
		o << "\n";
	}
	for (const struct dive_trip *t = dive_trip_list; t; t = t->next)
		o << "trip " << t->when << " [" << (t->location ? t->location : "-") << "] ["
		  << (t->notes ? t->notes : "-") << "]\n";
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		// The trip appears by its start time, because the pointer differs after a reload.
		o << "dive " << d->when << " #" << d->number << " dur " << d->duration.seconds << " r"
		  << d->rating << " v" << d->visibility << " tf" << (d->tripflag == NO_TRIP) << " trip "
		  << (d->divetrip ? d->divetrip->when : 0) << " site " << d->dive_site_uuid << " ["
		  << (d->divemaster ? d->divemaster : "-") << "] [" << (d->buddy ? d->buddy : "-") << "] ["
		  << (d->suit ? d->suit : "-") << "] [" << (d->notes ? d->notes : "-") << "] air "
		  << d->airtemp.mkelvin << " water " << d->watertemp.mkelvin << "\n";
		for (const struct tag_entry *t = d->tag_list; t; t = t->next)
			o << " tag " << t->tag->name << "\n";
		for (int c = 0; c < MAX_CYLINDERS; c++) {
			const cylinder_t *cyl = &d->cylinder[c];
			// Unused slots are skipped, but the position is printed for the others, so a cylinder
			// that moved to another slot is still noticed.
			if (!cyl->type.size.mliter && !cyl->gasmix.o2.permille && !cyl->type.description)
				continue;
			o << " cyl " << c << " " << cyl->type.size.mliter << " "
			  << cyl->type.workingpressure.mbar << " ["
			  << (cyl->type.description ? cyl->type.description : "-") << "] "
			  << cyl->gasmix.o2.permille << "/" << cyl->gasmix.he.permille << " "
			  << cyl->start.mbar << "-" << cyl->end.mbar << " use " << cyl->cylinder_use
			  << " mod " << cyl->depth.mm << "\n";
		}
		for (int w = 0; w < MAX_WEIGHTSYSTEMS; w++)
			if (d->weightsystem[w].weight.grams || d->weightsystem[w].description)
				o << " ws " << d->weightsystem[w].weight.grams << " ["
				  << (d->weightsystem[w].description ? d->weightsystem[w].description : "-")
				  << "]\n";
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
			o << " dc [" << (dc->model ? dc->model : "-") << "] " << dc->deviceid << " "
			  << dc->diveid << " " << dc->when << " " << dc->duration.seconds << " mode "
			  << dc->divemode << " sensors " << (int)dc->no_o2sensors << " max "
			  << dc->maxdepth.mm << " mean " << dc->meandepth.mm << " air " << dc->airtemp.mkelvin
			  << " water " << dc->watertemp.mkelvin << " sp " << dc->surface_pressure.mbar
			  << " sal " << dc->salinity << " surf " << dc->surfacetime.seconds << "\n";
			for (const struct extra_data *ed = dc->extra_data; ed; ed = ed->next)
				o << "  kv [" << ed->key << "] [" << ed->value << "]\n";
			for (const struct event *ev = dc->events; ev; ev = ev->next)
				o << "  ev " << ev->time.seconds << " " << ev->type << " " << ev->flags << " "
				  << ev->value << " [" << ev->name << "] " << ev->gas.index << " "
				  << ev->gas.mix.o2.permille << "/" << ev->gas.mix.he.permille << "\n";
			for (int s = 0; s < dc->samples; s++) {
				const struct sample *sm = &dc->sample[s];
				// A pressure may come back in the other of the two slots and still mean the same.
				// Sorted pairs of sensor and pressure make both orders print alike, for example
				// "0:190000 3:100000". A pressure of 0 means none and is left out.
				std::set<std::pair<int, int>> pressures;
				for (int p = 0; p < 2; p++)
					if (sm->pressure[p].mbar)
						pressures.insert({sm->sensor[p], sm->pressure[p].mbar});
				o << "  s " << sm->time.seconds << " " << sm->depth.mm << " "
				  << sm->temperature.mkelvin;
				for (auto &p : pressures)
					o << " " << p.first << ":" << p.second;
				o << " ndl " << sm->ndl.seconds << " tts " << sm->tts.seconds << " deco "
				  << sm->in_deco << " stop " << sm->stoptime.seconds << "@"
				  << sm->stopdepth.mm << " cns " << sm->cns << " rbt " << sm->rbt.seconds
				  << " o2 " << sm->o2sensor[0].mbar << "/" << sm->o2sensor[1].mbar << "/"
				  << sm->o2sensor[2].mbar << " sp " << sm->setpoint.mbar << " hr "
				  << (int)sm->heartbeat << " brg " << sm->bearing.degrees << "\n";
			}
		}
		for (const struct picture *p = d->picture_list; p; p = p->next)
			o << " pic " << p->offset.seconds << " [" << (p->filename ? p->filename : "-")
			  << "] [" << (p->hash ? p->hash : "-") << "] " << p->latitude.udeg << " "
			  << p->longitude.udeg << "\n";
	}
	return o.str();
}

TEST_F(GitStorage, WriteThenReadKeepsEveryField)
{
	TempDir tmp;
	std::string a = tmp.file("a"), b = tmp.file("b");
	init_repo(a);
	init_repo(b);
	build_fixture();
	std::string before = describe_log();
	ASSERT_EQ(save(a), 0) << get_error_string();
	fsck_clean(a);
	// From here on the fixture exists in the repository alone.
	reset();

	ASSERT_EQ(load(a), 0);
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(describe_log(), before);
	// written again into another repository, the same tree comes out
	ASSERT_EQ(save(b), 0) << get_error_string();
	// Equal tree ids mean that all names and contents below them are equal; commit ids would also
	// depend on time and message. The dives still carry ids of folders stored in a, which b does
	// not have, so they are written in full.
	EXPECT_EQ(git(b, "rev-parse main^{tree}"), git(a, "rev-parse main^{tree}"));
	// the pressure forms: the rebreather record in the legacy form, the other in the normal one
	std::string dc1 = git(a, "show 'main:2017/01/14-RedSea/14-Sat-10=20=30/Divecomputer-001'");
	// Sensor 1's pressure of 150000 mbar is written under its own key, without a cylinder number.
	EXPECT_NE(dc1.find("o2pressure=150.0bar"), std::string::npos) << dc1;
	std::string dc2 = git(a, "show 'main:2017/01/14-RedSea/14-Sat-10=20=30/Divecomputer-002'");
	EXPECT_NE(dc2.find("190.0bar:0 100.0bar:3"), std::string::npos) << dc2;
	EXPECT_NE(git(a, "ls-tree --name-only 'main:2017/01/14-RedSea/14-Sat-10=20=30/Pictures'")
		      .find("+100=00=00"),
		  std::string::npos);
}

// A new repository holding count numbered dives a day apart, saved and loaded back.
void GitStorage::save_and_reload_dives(const std::string &repo, int count)
{
	// Afterwards dive_table.dives[i] is the dive numbered i + 1, each with the id of its stored
	// folder, and the branch has one commit. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, or
	// they would go on after a failed step.
	init_repo(repo);
	for (int i = 0; i < count; i++)
		record_dive(make_dive(T0 + i * 86400, i + 1));
	ASSERT_EQ(save(repo), 0);
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, count);
}

// Saves after edits write only the edited dive; a stored id that is not a tree in the object
// database (here a blob's) is no cache, and the dive is written anew. A reload gives the dives
// that were saved.
TEST_F(GitStorage, SavesAfterEditsWriteOnlyTheEditedDive)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 4));

	struct Case {
		const char *what;
		int dive;
		bool blob_as_cache;
	} cases[] = {
	    {"first edit", 1, false},
	    {"second edit, same session", 3, false},
	    {"cached id names a blob", 2, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		struct dive *d = dive_table.dives[c.dive];
		std::string before = git(repo, "ls-tree -r main");
		if (c.blob_as_cache) {
			// Takes a dive file of the branch, so its id names an object that does exist but is a
			// file and not a folder.
			std::string file = git(repo, "ls-tree -r --name-only main | grep /Dive- | head -1");
			std::string blob = git(repo, "rev-parse main:" + file);
			ASSERT_EQ(blob.size(), 40u);
			// Writes over the dive's 20 id bytes in place. invalidate_dive_cache() is not called
			// here, since the id itself is what the save must see through.
			ASSERT_EQ(git_oid_fromstr((git_oid *)d->git_id, blob.c_str()), 0);
		} else {
			d->rating = c.dive + 1;
			invalidate_dive_cache(d);
		}
		ASSERT_EQ(save(repo), 0);
		std::string changed = git(repo, "diff --name-only main~1 main");
		if (c.blob_as_cache) {
			// The dive is written as it is: the same tree, so no new commit.
			EXPECT_EQ(git(repo, "ls-tree -r main"), before);
		} else {
			// git() removes the final newline, so a newline that is left would mean that a second
			// file changed.
			EXPECT_EQ(changed.find('\n'), std::string::npos) << changed;
			EXPECT_NE(changed.find("/Dive-" + std::to_string(d->number)), std::string::npos)
			    << changed;
		}
	}
	fsck_clean(repo);

	std::vector<int> ratings;
	for (int i = 0; i < dive_table.nr; i++)
		ratings.push_back(dive_table.dives[i]->rating);
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 4);
	for (int i = 0; i < dive_table.nr; i++) {
		EXPECT_EQ(dive_table.dives[i]->rating, ratings[i]) << i;
		EXPECT_EQ(dive_table.dives[i]->dc.samples, 4) << i;
	}
}

// The work tree of a local repository follows each save through the changed files alone:
// an edit, a dive moved to another time (its folder renamed) and a deleted dive; every other
// file stays as it was on disk, and git sees a clean work tree and index after each save.
TEST_F(GitStorage, WorkTreeFollowsSavesThroughTheChangedFilesOnly)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 5));
	ASSERT_EQ(git(repo, "status --porcelain"), "");
	// The last of the five dives is not touched by any step, so its file shows whether a save
	// rewrites more than it has to.
	std::string untouched = repo + "/" + git(repo, "ls-files | grep /Dive-5$");
	struct stat before;
	ASSERT_EQ(stat(untouched.c_str(), &before), 0) << untouched;
	// An untracked file of the user. It must stay in place and be the only thing git status lists.
	write_file(repo + "/notes.txt", "mine");

	// The steps are plain function pointers, so their lambdas capture nothing and work on the
	// global table.
	struct Step {
		const char *what;
		void (*change)();
	} steps[] = {
	    {"edit",
	     [] {
		     dive_table.dives[0]->rating = 5;
		     invalidate_dive_cache(dive_table.dives[0]);
	     }},
	    {"move",
	     [] {
		     // One hour later is still before the next dive, so positions do not change, but the
		     // folder name does: 10=20=30 becomes 11=20=30.
		     dive_table.dives[1]->when += 3600;
		     invalidate_dive_cache(dive_table.dives[1]);
	     }},
	    {"delete", [] { delete_single_dive(2); }},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(step.what);
		step.change();
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(git(repo, "status --porcelain"), "?? notes.txt");
		// Comparing the index with HEAD separately shows that the index was moved along with the
		// files.
		EXPECT_EQ(git(repo, "diff --cached --name-only HEAD"), "");
		// what is on disk is exactly the branch's tree: no folder of a moved dive left behind
		EXPECT_EQ(run_command("cd '" + repo +
				      "' && find . -path ./.git -prune -o -type f -print | grep -v "
				      "notes.txt | sed 's|^./||' | sort"),
			  git(repo, "ls-tree -r --name-only main") + "\n");
	}
	struct stat after;
	ASSERT_EQ(stat(untouched.c_str(), &after), 0);
	// A file that was replaced would have a new inode, and one written in place a new modification
	// time.
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	// The first save and one commit for each of the three steps.
	EXPECT_EQ(commit_count(repo), 4);
	fsck_clean(repo);
	reset();
	ASSERT_EQ(load(repo), 0);
	EXPECT_EQ(dive_table.nr, 4);
}

// ---- faults ----

TEST_F(GitStorage, AFailedWriteCommitsNothing)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	record_dive(make_dive(T0, 1));
	ASSERT_EQ(save(repo), 0);
	std::string tip = git(repo, "rev-parse main");

	struct dive *d = dive_table.dives[0];
	// Without this the save would take over the stored folder and never try to write the object
	// that has to fail.
	invalidate_dive_cache(d);
	// The new dive file's object cannot be stored: its fan-out folder is taken by a file. Pick
	// a rating whose dive file lands in a folder that does not exist yet.
	std::string fan;
	for (int rating = 2; rating < 100 && fan.empty(); rating++) {
		d->rating = rating;
		struct membufferpp mb;
		// Gives the same bytes the save will store, so the object's id can be known in advance.
		git_save_dive_file(&mb, d);
		write_file(tmp.file("blob"), std::string(mb.buffer, mb.len));
		// Without -w, hash-object computes the id and stores nothing. The first two hex digits
		// name the folder below .git/objects in which the object will be placed.
		std::string id = git(repo, "hash-object '" + tmp.file("blob") + "'");
		ASSERT_EQ(id.size(), 40u);
		std::string dir = repo + "/.git/objects/" + id.substr(0, 2);
		int status = -1;
		run_command("test -e '" + dir + "'", &status);
		// A folder that exists cannot be blocked by a file of the same name, so the loop goes on
		// to a rating with another id.
		if (status != 0)
			fan = dir;
	}
	ASSERT_FALSE(fan.empty());
	// With a plain file under that name the folder cannot be created. This also stops root, whom
	// file permissions would not.
	write_file(fan, "in the way");

	EXPECT_EQ(save(repo), -1);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("dive save-file tree insert failed"), std::string::npos) << errors;
	EXPECT_EQ(git(repo, "rev-parse main"), tip);
	// The saved id stays at the last good commit too, so a later save can still match the branch.
	EXPECT_EQ(std::string(saved_git_id), tip);
}

TEST_F(GitStorage, SavingOverAMovedBranchIsRefused)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	record_dive(make_dive(T0, 1));
	ASSERT_EQ(save(repo), 0);
	reset();
	ASSERT_EQ(load(repo), 0);
	// another client commits on the branch
	commit_files(repo, {{"2017/02/01-Wed-10=00=00/Dive", "rating 1\n"}}, "elsewhere");
	// The branch is now one commit ahead of saved_git_id, which the load above set.
	std::string tip = git(repo, "rev-parse main");
	dive_table.dives[0]->rating = 2;
	invalidate_dive_cache(dive_table.dives[0]);
	EXPECT_EQ(save(repo), -1);
	std::string said = get_error_string();
	EXPECT_NE(said.find("The git branch does not match the git parent of the source"), std::string::npos);
	// What to do next, in plain words.
	EXPECT_NE(said.find("reopen the log to load the other changes"), std::string::npos) << said;
	// The other client's commit is still the tip: nothing was written over it.
	EXPECT_EQ(git(repo, "rev-parse main"), tip);
}

TEST_F(GitStorage, SelectedDivesSaveKeepsTheOtherDivesSites)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	uint32_t mine = make_site(0x1, "Selected site"), theirs = make_site(0x2, "Other site");
	struct dive_trip *trip = make_trip(T0 - 60, "Trip");
	struct dive *sel1 = make_dive(T0, 1), *sel2 = make_dive(T0 + 3600, 2),
		    *other = make_dive(T0 + 86400, 3);
	sel1->dive_site_uuid = mine;
	other->dive_site_uuid = theirs;
	for (struct dive *d : {sel1, sel2, other})
		record_dive(d);
	add_dive_to_trip(sel1, trip);
	add_dive_to_trip(sel2, trip);
	sel1->selected = sel2->selected = true;
	// The selection is counted apart from the flags. As the flags are set by hand here, the count
	// has to be set to match.
	amount_selected = 2;

	ASSERT_EQ(save(repo, true), 0) << get_error_string();
	fsck_clean(repo);
	// A save of selected dives writes no trip: both lie directly in the month's folder although
	// they belong to one. Only the site used by a selected dive is stored.
	EXPECT_EQ(git(repo, "ls-tree -r --name-only main"), "00-Tolvenmark\n"
							    "01-Divesites/Site-00000001\n"
							    "2017/01/14-Sat-10=20=30/Dive-1\n"
							    "2017/01/14-Sat-10=20=30/Divecomputer\n"
							    "2017/01/14-Sat-11=20=30/Dive-2\n"
							    "2017/01/14-Sat-11=20=30/Divecomputer");
	// A full save drops unused sites from memory. Here the site is merely unused by the dives
	// being written, and dropping it would take it away from a dive still in the log.
	ASSERT_NE(get_dive_site_by_uuid(theirs), nullptr);
	EXPECT_EQ(other->dive_site_uuid, theirs);
}

TEST_F(GitStorage, UnsafePictureDataIsNotStored)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// Picture data lies beside the dive in a file PIC- plus hash, and an entry in Pictures ties
	// that hash to a file name. The first pair has a hash that is not 40 hex digits; in the second
	// the hash is well formed, but the file name has slashes after a dot.
	commit_files(
	    repo,
	    {
		{"2017/01/14-Sat-10=20=30/Dive", "rating 1\n"},
		{"2017/01/14-Sat-10=20=30/PIC-..evil", "data"},
		{"2017/01/14-Sat-10=20=30/Pictures/+00=00=10", "filename \"/x/evil.jpg\"\nhash \"..evil\"\n"},
		{"2017/01/14-Sat-10=20=30/PIC-0123456789abcdef0123456789abcdef01234567", "good"},
		{"2017/01/14-Sat-10=20=30/Pictures/+00=00=20",
		 "filename \"/x/ok.jp/../../g\"\nhash \"0123456789abcdef0123456789abcdef01234567\"\n"},
	    });
	ASSERT_EQ(load(repo), 0);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("Picture data of '/x/evil.jpg' not stored"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Picture data of '/x/ok.jp/../../g' not stored"), std::string::npos) << errors;
	// The search covers all of the home folder, so a file that landed outside the place for
	// pictures would be found as well.
	std::string home = getenv("HOME");
	EXPECT_EQ(run_command("find '" + home + "' -name 'evil*' -o -name 'g'"), "");
}

// ---- libgit2 differences ----

TEST_F(GitStorage, RepositoryOfAnotherUserIsRefusedWithAReason)
{
	// Only root can give files to another user, so for other users the test is skipped rather than
	// failed.
	if (geteuid() != 0)
		GTEST_SKIP() << "needs to hand a folder to another user";
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo, {{"00-Tolvenmark", "version 3\n"}});
	int status = -1;
	run_command("chown -R nobody '" + repo + "'", &status);
	ASSERT_EQ(status, 0);
	const char *branch = nullptr;
	git_repository *handle = is_git_repository((repo + "[main]").c_str(), &branch, nullptr, false);
	EXPECT_EQ(handle, unusable_git_repository);
	EXPECT_NE(get_error_string().find("belongs to another user"), std::string::npos);
	// The branch name is an allocated string that belongs to the caller, even when the repository
	// is refused. The cast removes const, which free does not take.
	free((void *)branch);
}

TEST_F(GitStorage, WorkTreeIsUpdatedOnlyWhenHeadNamesTheBranch)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo, "master");
	record_dive(make_dive(T0, 1));
	// saving to "main" while HEAD names "master" leaves the work tree alone
	ASSERT_EQ(save(repo, false, "main"), 0) << get_error_string();
	fsck_clean(repo);
	// The commit is on main, yet no file of it was written out: the folder holds nothing but .git.
	EXPECT_EQ(run_command("ls -A '" + repo + "'"), ".git\n");
	EXPECT_EQ(git(repo, "symbolic-ref HEAD"), "refs/heads/master");
	// once HEAD names it, the files appear
	git(repo, "symbolic-ref HEAD refs/heads/main");
	// Fills the work tree and the index from main, so that the next save starts from a checkout
	// that matches the branch.
	git(repo, "reset -q --hard");
	dive_table.dives[0]->rating = 3;
	invalidate_dive_cache(dive_table.dives[0]);
	ASSERT_EQ(save(repo, false, "main"), 0) << get_error_string();
	EXPECT_EQ(git(repo, "status --porcelain"), "");
	EXPECT_NE(read_file(repo + "/2017/01/14-Sat-10=20=30/Dive-1").find("rating 3"), std::string::npos);
}

// A heart rate or bearing that returns to 0 must not read back as the value before it.
TEST_F(GitStorage, HeartRateAndBearingReturningToZeroSurviveARoundTrip)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	struct dive *d = make_dive(T0, 1);
	// Samples 1 and 2 differ in both values, and going from 90 to 0 is a change that has to be
	// written. Samples 0 and 3 keep what make_dive() left.
	d->dc.sample[1].heartbeat = 90;
	d->dc.sample[1].bearing.degrees = 90;
	d->dc.sample[2].heartbeat = 0;
	d->dc.sample[2].bearing.degrees = 0;
	record_dive(d);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive_table.dives[0]->dc;
	ASSERT_EQ(dc.samples, 4);
	// -1 is no bearing and 0 is a real one, so the last sample must go back from 0 to -1.
	const int expected[][2] = {{0, -1}, {90, 90}, {0, 0}, {0, -1}}; // heart rate, bearing
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(dc.sample[i].heartbeat, expected[i][0]) << "sample " << i;
		EXPECT_EQ(dc.sample[i].bearing.degrees, expected[i][1]) << "sample " << i;
	}
}

// A value too large for its unit is refused with a report; the rest of the dive stays.
TEST_F(GitStorage, HugeNumbersAreRefusedAndTheDiveKept)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// 1e9 m would be 1e12 mm, far above the 2147483647 that a 32-bit number holds, and -5e12 m is
	// out of range on the other side.
	commit_files(repo,
		     {
			 {"2017/01/14-Sat-10=20=30/Dive", "duration 30:00 min\n"},
			 {"2017/01/14-Sat-10=20=30/Divecomputer",
			  "maxdepth 1e9m\n  0:10 4.0m\n  0:20 1e9m 20.0°C\n  0:30 -5e12m\n  0:40 6.0m\n"},
		     });
	ASSERT_EQ(load(repo), 0);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("out of range"), std::string::npos) << errors;
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive_table.dives[0]->dc;
	// A value that had wrapped around could show up as a negative depth.
	EXPECT_GE(dc.maxdepth.mm, 0);
	ASSERT_EQ(dc.samples, 4);
	// a refused depth keeps the one before it; the other values of the line are read
	const int depths[] = {4000, 4000, 4000, 6000};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(dc.sample[i].depth.mm, depths[i]) << "sample " << i;
	// 20.0°C stands on the same line as a refused depth and is still taken.
	EXPECT_EQ(dc.sample[1].temperature.mkelvin, 293150u);
}

// ---- incremental saves write the tree a full save writes ----

// The tree a save from scratch writes for the log in memory: every dive written anew into a new
// repository. The dives' stored ids and the saved commit are put back afterwards.
std::string full_save_tree(const std::string &dir)
{
	std::vector<std::string> ids;
	for (int i = 0; i < dive_table.nr; i++) {
		// The ids are raw bytes that may include zeros, so the length is given; without it the
		// string would end at the first zero.
		ids.emplace_back((const char *)dive_table.dives[i]->git_id, 20);
		invalidate_dive_cache(dive_table.dives[i]);
	}
	// Copied, because save() below makes saved_git_id name the new repository's commit.
	std::string saved = saved_git_id ? saved_git_id : "";
	init_repo(dir);
	EXPECT_EQ(save(dir), 0) << get_error_string();
	std::string tree = git(dir, "rev-parse main^{tree}");
	// The save gave the dives ids for dir. With the old ones back, the next save to the repository
	// under test is incremental again. This relies on the save leaving the number and order of the
	// dives as they were.
	for (int i = 0; i < dive_table.nr; i++)
		memcpy(dive_table.dives[i]->git_id, ids[i].data(), 20);
	git_oid id;
	// The log must have been saved or loaded before: without a saved commit there is no id to
	// parse, and the check reports it.
	EXPECT_EQ(git_oid_fromstr(&id, saved.c_str()), 0);
	set_git_id(&id);
	return tree;
}

// Each save after a change reuses what it can (unchanged trips whole, unchanged dives by their
// stored trees) and must still write exactly the tree a save from scratch writes: trips across
// months, pictures, dives outside trips. The work tree and the index follow every save.
TEST_F(GitStorage, IncrementalSavesWriteTheTreeAFullSaveWrites)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	build_fixture();
	const timestamp_t mar = 1488362400; // 2017-03-01 10:00:00
	// Starts on February 28 while its dives are in March.
	struct dive_trip *spring = make_trip(mar - 86400, "Spring");
	struct dive_trip *across = make_trip(mar + 27 * 86400, "Across");
	std::vector<struct dive *> dives = {make_dive(mar, 11),
					    make_dive(mar + 1800, 12),
					    make_dive(mar + 3600, 13),
					    make_dive(mar + 28 * 86400, 14),
					    make_dive(mar + 33 * 86400, 15),
					    make_dive(mar + 60 * 86400, 16)};
	for (struct dive *d : dives)
		record_dive(d);
	sort_table(&dive_table);
	for (int i = 0; i < 3; i++)
		add_dive_to_trip(dives[i], spring);
	add_dive_to_trip(dives[3], across);
	add_dive_to_trip(dives[4], across);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	// The first save is read back, so that dives and trips are in the state a program has after
	// opening a log.
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 8);

	// The pointers in dives are dangling since the reset, and positions shift when a dive is
	// deleted, so dives are found by number.
	auto by_number = [](int number) {
		for (int i = 0; i < dive_table.nr; i++)
			if (dive_table.dives[i]->number == number)
				return dive_table.dives[i];
		return (struct dive *)nullptr;
	};
	auto edit = [](struct dive *d) {
		ASSERT_NE(d, nullptr);
		// Gives a different rating from 1 to 5 each time: 0 becomes 1, 3 becomes 4 and 5 becomes
		// 1. An edit that changed nothing would make no commit and upset the count at the end.
		d->rating = d->rating % 5 + 1;
		invalidate_dive_cache(d);
	};
	// Only edit() marks a dive as changed. Trip notes, a site's name and a move between trips are
	// changed without that, so the save has to notice them by itself and must not reuse a trip
	// that no longer matches.
	struct Step {
		const char *what;
		std::function<void()> change;
	} steps[] = {
	    {"nothing changed", [] {}},
	    {"a dive in a trip", [&] { edit(by_number(13)); }},
	    {"the trip's notes", [&] { by_number(14)->divetrip->notes = strdup("new notes"); }},
	    {"a site's name",
	     [] {
		     struct dive_site *ds = get_dive_site_by_uuid(0x0badf00d);
		     free(ds->name);
		     ds->name = strdup("Reef South");
	     }},
	    {"a dive with pictures", [&] { edit(by_number(7)); }},
	    {"a dive outside trips", [&] { edit(by_number(16)); }},
	    {"a dive moved to another trip",
	     [&] {
		     // Dive 15 goes from Across to Spring, so both trip folders change.
		     struct dive *d = by_number(15);
		     struct dive_trip *to = by_number(11)->divetrip;
		     remove_dive_from_trip(d, false);
		     add_dive_to_trip(d, to);
	     }},
	    {"a dive deleted", [&] { delete_single_dive(get_divenr(by_number(11))); }},
	};
	int n = 0;
	for (const Step &step : steps) {
		SCOPED_TRACE(step.what);
		step.change();
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
		// Each step gets a folder of its own, since the comparison needs a repository with no
		// earlier commit.
		std::string full = full_save_tree(tmp.file("full" + std::to_string(n++)));
		EXPECT_EQ(git(repo, "rev-parse main^{tree}"), full);
		EXPECT_EQ(git(repo, "status --porcelain"), "");
		EXPECT_EQ(git(repo, "diff --cached --name-only HEAD"), "");
	}
	// The first save plus seven steps that change something; the step "nothing changed" adds none.
	EXPECT_EQ(commit_count(repo), 8);
	fsck_clean(repo);
}

// Dives in the same second share a folder name, the later one made unique by its id. A save
// that reuses their trip as stored and one that builds the trip from the dives' stored trees
// (after an edit of another dive in it) keep both names: only the edited dive's files change.
TEST_F(GitStorage, DivesInTheSameSecondKeepTheirNamesThroughIncrementalSaves)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	struct dive_trip *trip = make_trip(T0 - 3600, "Pair");
	struct dive_trip *other = make_trip(T0 + 10 * 86400, "Other");
	std::vector<struct dive *> dives = {make_dive(T0, 1), make_dive(T0, 2), make_dive(T0 + 7200, 3),
					    make_dive(T0 + 10 * 86400, 4)};
	for (struct dive *d : dives)
		record_dive(d);
	sort_table(&dive_table);
	dives[1]->rating = 2; // the pair's trees differ
	for (int i = 0; i < 3; i++)
		add_dive_to_trip(dives[i], trip);
	add_dive_to_trip(dives[3], other);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 4);
	// The folder names of the trip as first stored, one of them with the "~" suffix. They are the
	// reference for each later save.
	std::string pair = git(repo, "ls-tree -d --name-only main:2017/01/14-Pair");
	ASSERT_NE(pair.find("~"), std::string::npos) << pair;

	// Saving right after a load must find the same tree. If the pair swapped its names, this would
	// already make a commit.
	ASSERT_EQ(save(repo), 0) << get_error_string();
	EXPECT_EQ(commit_count(repo), 1);
	// Dive 4 lies in the trip Other, so the pair's trip can be taken over whole. Dive 3 lies in
	// the same trip as the pair, so its folder is built again around their stored trees.
	for (int number : {4, 3}) {
		SCOPED_TRACE(number);
		// The pair may load in either order, but dives 3 and 4 are later and have fixed positions.
		struct dive *d = dive_table.dives[number - 1];
		ASSERT_EQ(d->number, number);
		d->visibility = 3;
		invalidate_dive_cache(d);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		std::string changed = git(repo, "diff --name-only main~1 main");
		EXPECT_EQ(changed.find('\n'), std::string::npos) << changed;
		EXPECT_NE(changed.find("/Dive-" + std::to_string(number)), std::string::npos) << changed;
		EXPECT_EQ(git(repo, "ls-tree -d --name-only main:2017/01/14-Pair"), pair);
		EXPECT_EQ(git(repo, "status --porcelain"), "");
	}
	fsck_clean(repo);
}

// The work tree moves from one commit's tree to another through the files that differ alone,
// whatever the change: an edit, files removed and added in a folder, a file that becomes a
// folder of the same name, a folder gone and one new. Files in unchanged folders stay as they
// were on disk, the index follows, and the user's untracked file is kept.
TEST_F(GitStorage, CheckoutOfAnotherTreeWritesTheFilesThatDiffer)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	ASSERT_NO_FATAL_FAILURE(commit_files(
	    repo, {{"a", "1"}, {"d/x", "x"}, {"d/y", "y"}, {"t", "file"}, {"gone/k", "k"}, {"same/s", "s"}}));
	git(repo, "checkout -q -b other");
	// Together with the files written next, t turns from a file into a folder, d loses x and gains
	// z, gone disappears and n is new. same is left alone.
	git(repo, "rm -q -r d/x t gone");
	ASSERT_NO_FATAL_FAILURE(
	    commit_files(repo, {{"a", "2"}, {"d/z", "z"}, {"t/u", "now a folder"}, {"n/m", "m"}}));
	git(repo, "checkout -q main");
	write_file(repo + "/mine.txt", "mine");
	struct stat before;
	ASSERT_EQ(stat((repo + "/same/s").c_str(), &before), 0);

	const char *branch = nullptr;
	git_repository *r = open_repo(repo, &branch);
	ASSERT_NE(r, nullptr);
	// The parent commit is what the work tree matches now, and the target is the tree it is to
	// match. "^{tree}" yields a tree object, which makes the cast below valid.
	git_object *parent = nullptr, *target = nullptr;
	ASSERT_EQ(git_revparse_single(&parent, r, "main^{commit}"), 0);
	ASSERT_EQ(git_revparse_single(&target, r, "other^{tree}"), 0);
	EXPECT_EQ(update_git_checkout(r, parent, (git_tree *)target), 0) << compat_last_error_message();
	// Objects belong to their repository and are released before it.
	git_object_free(parent);
	git_object_free(target);
	git_repository_free(r);
	free((void *)branch);

	EXPECT_EQ(run_command("cd '" + repo +
			      "' && find . -path ./.git -prune -o -type f -print | grep -v mine.txt | "
			      "sed 's|^./||' | sort"),
		  git(repo, "ls-tree -r --name-only other") + "\n");
	// HEAD still names main, as only files and index were updated, so the comparisons name the
	// branch other. The first compares the index with it, the second the work tree.
	EXPECT_EQ(git(repo, "diff --cached --name-only other"), "");
	EXPECT_EQ(git(repo, "diff --name-only other"), "");
	EXPECT_EQ(read_file(repo + "/mine.txt"), "mine");
	struct stat after;
	ASSERT_EQ(stat((repo + "/same/s").c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The index read for one save is kept for the next, and read again when it changed on disk in
// between: a file the user staged meanwhile stays staged, out of the saved commits.
TEST_F(GitStorage, AnIndexChangedBetweenSavesIsReadAgain)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 3));
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		// The first round saves with an index nobody else touched. In the second, git rewrites the
		// index file between two saves, and the third shows that the staged file stays in it.
		if (round == 1) {
			write_file(repo + "/notes.txt", "mine");
			git(repo, "add notes.txt");
		}
		dive_table.dives[round]->rating = 4;
		invalidate_dive_cache(dive_table.dives[round]);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		// "A" in the first column means staged and not in HEAD: the file is neither lost from the
		// index nor taken into the program's commit.
		EXPECT_EQ(git(repo, "status --porcelain"), round ? "A  notes.txt" : "");
		EXPECT_EQ(git(repo, "ls-tree -r --name-only main").find("notes.txt"), std::string::npos);
		EXPECT_EQ(git(repo, "diff --name-only"), "");
	}
	EXPECT_EQ(commit_count(repo), 4);
	fsck_clean(repo);
}

TEST_F(GitStorage, AnIndexFileRemovedBetweenSavesIsRebuiltFromTheTree)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 3));
	for (int round = 0; round < 2; round++) {
		SCOPED_TRACE(round);
		// The unlink in the second round succeeds only if the first round's save wrote an index
		// file again.
		ASSERT_EQ(unlink((repo + "/.git/index").c_str()), 0);
		dive_table.dives[round]->rating = 4;
		invalidate_dive_cache(dive_table.dives[round]);
		ASSERT_EQ(save(repo), 0) << get_error_string();
		EXPECT_EQ(git(repo, "status --porcelain"), "");
		// An index left empty or partial would list fewer files than the branch holds.
		EXPECT_EQ(git(repo, "ls-files | wc -l"), git(repo, "ls-tree -r --name-only main | wc -l"));
	}
	fsck_clean(repo);
}

// Changes made to dives by other means than an edit reach the next save: a merge that
// renumbers the dives after it, and a save that drops an emptied site from its dives. A reload
// gives what was in memory.
TEST_F(GitStorage, RenumberedDivesAndDivesOfAnEmptiedSiteAreWrittenAgain)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	uint32_t site = make_site(0x517e, "Blue Hole");
	// Three hours apart, all five start on the same day, the last one at 22:20:30.
	for (int i = 0; i < 5; i++)
		record_dive(make_dive(T0 + i * 3 * 3600, i + 1));
	dive_table.dives[4]->dive_site_uuid = site;
	ASSERT_EQ(save(repo), 0) << get_error_string();
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 5);

	// The two become one, and the dives after it move down from 4 and 5 to 3 and 4. The test does
	// not invalidate them, so the renumbering has to do so, or the save would reuse folders with
	// the old numbers.
	ASSERT_NE(merge_two_dives(dive_table.dives[1], dive_table.dives[2]), nullptr);
	struct dive_site *ds = get_dive_site_by_uuid(site);
	ASSERT_NE(ds, nullptr);
	// The name was all this site held, so without it the site counts as empty although a dive
	// still refers to it.
	free(ds->name);
	ds->name = nullptr;
	ASSERT_TRUE(dive_site_is_empty(ds));
	ASSERT_EQ(save(repo), 0) << get_error_string();
	std::vector<int> numbers;
	for (int i = 0; i < dive_table.nr; i++)
		numbers.push_back(dive_table.dives[i]->number);
	EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
	// Position 3 is the dive that had the site, at position 4 before the merge. The save removed
	// the site and cleared the reference to it.
	EXPECT_EQ(dive_table.dives[3]->dive_site_uuid, 0u);

	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 4);
	for (int i = 0; i < dive_table.nr; i++) {
		EXPECT_EQ(dive_table.dives[i]->number, numbers[i]) << i;
		EXPECT_EQ(dive_table.dives[i]->dive_site_uuid, 0u) << i;
	}
	// grep -c prints a line for each file with a match, so zero lines mean that no stored dive
	// mentions a site any more.
	EXPECT_EQ(git(repo, "grep -c divesiteid main -- . | wc -l"), "0");
	fsck_clean(repo);
}

} // namespace
