// The git dive log against real repositories: logs built with the git command line are read,
// logs written by the program are checked with it.

#include "git_storage_helpers.h"

#include "core/errorhelper.h"
#include "core/parse-xml.h"
#include "support/storagemount.h"

#include <algorithm>

#include <set>

namespace
{

// ---- reading ----

TEST_F(GitStorage, ReadsARepositoryBuiltWithGit)
{
	// The log is made with the git command line, so the reader is checked against input that the
	// program's own writer did not produce, and a mistake shared by both sides cannot cancel out.
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// Each pair is a path and its contents. The paths vary on purpose: one dive folder inside a
	// trip folder and one without, times with = and with :, a suffix after ~, a dive file with and
	// without a number, and a folder for month 13.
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
	// A load leaves the id of the commit it read in saved_git_id. A later save compares the branch
	// with it, as the test of the moved branch shows.
	EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
	// Three dive folders are committed, but the one under 2017/13 has no valid month and gives no
	// dive.
	ASSERT_EQ(dive_table.nr, 2);

	struct dive *d = find_dive(T0);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 42);
	// Minutes may go past 59: 100:00 is 100 * 60 = 6000 seconds. The last sample below uses the
	// same form.
	EXPECT_EQ(d->duration.seconds, 6000);
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(d->visibility, 3);
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->suit, "7mm");
	EXPECT_TRUE(taglist_contains(d->tag_list, "boat"));
	EXPECT_TRUE(taglist_contains(d->tag_list, "deep"));
	EXPECT_EQ(d->dive_site_uuid, 0x1234abcdu);
	// Values are kept as integers in small units: 11.1 l becomes 11100 ml, and 207.0 bar becomes
	// 207000 mbar.
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 11100);
	EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 207000);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->cylinder[1].cylinder_use, OXYGEN);
	EXPECT_EQ(d->cylinder[1].depth.mm, 6000);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 6500);
	EXPECT_STREQ(d->weightsystem[0].description, "belt");
	// Temperatures are kept in millikelvin: 21.5 + 273.15 = 294.65 K, so 294650.
	EXPECT_EQ(d->airtemp.mkelvin, 294650u);
	ASSERT_NE(d->divetrip, nullptr);
	EXPECT_STREQ(d->divetrip->location, "Gozo, Malta");
	EXPECT_STREQ(d->divetrip->notes, "great");
	// 1484352000 is midnight of 2017-01-14 in UTC, and the trip file's time of 08:00 adds 8 hours.
	EXPECT_EQ(d->divetrip->when, 1484352000 + 8 * 3600);

	// the directory's object id, as git knows it
	char hex[41];
	// git_id holds the raw 20 bytes of the object id. It is copied into a git_oid so that libgit2
	// can print it as 40 hex digits, with one more byte in the buffer for the terminating null.
	git_oid id;
	memcpy(id.id, d->git_id, 20);
	git_oid_tostr(hex, sizeof(hex), &id);
	EXPECT_EQ(std::string(hex), git(repo, "rev-parse main:2017/01/14-Gozo/14-Sat-10=20=30"));

	// The first dive computer is stored inside the dive itself, and further ones hang from its
	// next pointer in the order of the file numbers, 001 before 002.
	struct divecomputer *dc = &d->dc;
	EXPECT_STREQ(dc->model, "Perdix");
	EXPECT_EQ(dc->deviceid, 0xabcdu);
	// The serial does not appear in the Divecomputer file. It comes from the divecomputerid line
	// in 00-Tolvenmark, matched by the model and the device id.
	EXPECT_STREQ(dc->serial, "S-1");
	EXPECT_EQ(dc->diveid, 0x11223344u);
	EXPECT_EQ(dc->maxdepth.mm, 30500);
	// Salinity is kept in tenths of a gram per litre, so 1025 g/l reads as 10250.
	EXPECT_EQ(dc->salinity, 10250);
	ASSERT_NE(dc->extra_data, nullptr);
	EXPECT_STREQ(dc->extra_data->key, "Battery");
	EXPECT_STREQ(dc->extra_data->value, "3.9 V");
	ASSERT_NE(dc->events, nullptr);
	EXPECT_STREQ(dc->events->name, "gaschange");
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
	// The second sample line gives no pressure. The field stays 0 rather than taking over the 200
	// bar of the sample before.
	EXPECT_EQ(dc->sample[1].pressure[0].mbar, 0);
	EXPECT_EQ(dc->sample[2].time.seconds, 6000);
	ASSERT_NE(dc->next, nullptr);
	EXPECT_STREQ(dc->next->model, "Backup");
	EXPECT_EQ(dc->next->samples, 2);

	ASSERT_NE(d->picture_list, nullptr);
	// The offset is in the picture's file name, not in its contents: +00=05=00 is five minutes,
	// 300 seconds.
	EXPECT_EQ(d->picture_list->offset.seconds, 300);
	EXPECT_STREQ(d->picture_list->filename, "/pics/a.jpg");
	EXPECT_EQ(d->picture_list->latitude.udeg, 1000000);

	// 2017-01-15 09:00:00 UTC, taken from the folder name written with colons and a ~ suffix.
	struct dive *d2 = find_dive(1484470800);
	ASSERT_NE(d2, nullptr);
	EXPECT_EQ(d2->divetrip, nullptr);
	EXPECT_EQ(d2->tripflag, NO_TRIP);
	// This dive file has a location text and no site id. The reader makes a site for the text, so
	// the name has to be looked up through the dive's uuid.
	struct dive_site *comino = get_dive_site_by_uuid(d2->dive_site_uuid);
	ASSERT_NE(comino, nullptr);
	EXPECT_STREQ(comino->name, "Comino");

	struct dive_site *ds = get_dive_site_by_uuid(0x1234abcd);
	ASSERT_NE(ds, nullptr);
	EXPECT_STREQ(ds->name, "Blue \"Hole\"");
	// A quoted text may run over several lines. The tab that starts a continuation line belongs to
	// the file format and is dropped, while the line breaks stay.
	EXPECT_STREQ(ds->description, "deep\nline\ntwo");
	// Positions are kept in millionths of a degree, so 12.345678 becomes 12345678, and the minus
	// sign of the longitude must survive.
	EXPECT_EQ(ds->latitude.udeg, 12345678);
	EXPECT_EQ(ds->longitude.udeg, -98765432);
	ASSERT_EQ(ds->taxonomy.nr, 1);
	EXPECT_STREQ(ds->taxonomy.category[0].value, "Malta");

	EXPECT_STREQ(prefs.userid, "abcdef") << "trimmed on read, as the XML reader does";
	EXPECT_TRUE(prefs.save_userid_local);
	EXPECT_TRUE(autogroup);
	// The computer's nickname and firmware belong to the log, not to a dive. The key is the model
	// together with the device id, here 0000abcd read as hex.
	auto node = dcList.getExact("Perdix", 0xabcd);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->nickName, "Blue");
	EXPECT_EQ(node->firmware, "v70");
	EXPECT_EQ(count_trips(), 1);
}

// A version above the known one is a warning, not a failure: the load returns 0 and the dive is
// there. The message is compared in full, so nothing else may be reported with it.
TEST_F(GitStorage, NewerVersionWarnsAndStillLoads)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo,
		     {{"00-Tolvenmark", "version 4\n"}, {"2017/01/14-Sat-10=20=30/Dive", "rating 2\n"}});
	EXPECT_EQ(load(repo), 0);
	EXPECT_EQ(get_error_string(), "Git save file version 4 is newer than version 3 I know about");
	EXPECT_EQ(dive_table.nr, 1);
}

// Each way a name can fail to lead to a commit has its own message: no such revision, a revision
// that is not a commit, and a repository that cannot be opened.
TEST_F(GitStorage, ResolutionErrors)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	commit_files(repo, {{"00-Tolvenmark", "version 3\n"}});
	std::string tip = git(repo, "rev-parse main");
	// The id is cleared first, so the null check below proves that a failed load does not set it.
	clear_git_id();

	EXPECT_EQ(load(repo, "nosuch"), -1);
	EXPECT_EQ(get_error_string(), "Unable to look up revision 'nosuch'");
	EXPECT_EQ(saved_git_id, nullptr);
	// A tree is an object that exists in the repository, so the lookup succeeds and the load fails
	// one step later, where a commit is needed.
	std::string tree = git(repo, "rev-parse main^{tree}");
	EXPECT_EQ(load(repo, tree.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Revision '" + tree + "' is not a valid commit");

	const char *branch = nullptr;
	// The path exists nowhere, so the call gives back the marker unusable_git_repository instead
	// of null. It still takes the branch name out of the brackets, which is why the message of
	// git_load_dives can name 'main'.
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
	// More entries than a dive has room for. Cylinder i has a volume of i + 1 litres, so a slot's
	// volume tells which line filled it.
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
	// The load still succeeds: odd entries end up in the error text, and what could be read around
	// them is kept.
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
	// Slot 19 holds the line with i = 19, which is 20.0 l or 20000 ml. The lines after it were
	// reported and did not overwrite the last slot.
	EXPECT_EQ(d->cylinder[19].type.size.mliter, 20000);
	// The keyvalue line has a key but no value, so no entry is made from half a pair.
	EXPECT_EQ(d->dc.extra_data, nullptr);
	ASSERT_EQ(d->dc.samples, 2);
	// "1.0b" goes to the first sensor, "3.0bar:7" to sensor 7; the odd token ends the line
	EXPECT_EQ(d->dc.sample[0].depth.mm, 0);
	// The unknown pair frob=1 comes after the depth and is reported on its own, without losing the
	// 9.0 m already read from the line.
	EXPECT_EQ(d->dc.sample[1].depth.mm, 9000);
	auto node = dcList.getExact("Odd", 5);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->nickName, "Nick");
	// The serial's quote is still open at the end of the file, so its text is not taken. The
	// nickname before it on the same line is.
	EXPECT_EQ(node->serialNumber, "");
}

// ---- writing ----

TEST_F(GitStorage, SaveMakesACleanCommitAndNoEmptyOnes)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	uint32_t site = make_site(0x11, "Blue Hole");
	struct dive_trip *trip = make_trip(T0 - 3600, "Gozo 2017");
	struct dive *d1 = make_dive(T0, 1);
	// The number 0 means that the dive has none. Its file is therefore named plain Dive in the
	// listing below, while the first dive gets Dive-1.
	struct dive *d2 = make_dive(T0 + 86400, 0, "Perdix");
	d2->dive_site_uuid = site;
	// calloc sets all fields to zero, so next is null and ends the list of computers, and the new
	// record starts with no samples or events.
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(*second));
	second->model = strdup("Backup");
	d2->dc.next = second;
	record_dive(d1);
	record_dive(d2);
	add_dive_to_trip(d1, trip);
	add_dive_to_trip(d2, trip);
	// No dive refers to this site. The save must leave it out of the tree and remove it from
	// memory.
	make_site(0x22, "Unused site");

	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	// The subject describes the later of the two dives by place and trip, and the body names both
	// of its computers. The dive has no number of its own, yet the subject says dive 2.
	EXPECT_EQ(git(repo, "log -1 --format=%B main"),
		  "dive 2: Blue Hole (Gozo 2017)\n\nPerdix, Backup\nCreated by " + user_agent());
	EXPECT_EQ(std::string(saved_git_id), git(repo, "rev-parse main"));
	// One computer gives a file named Divecomputer, two give numbered files. The trip folder takes
	// its day from the trip's start and its name from the location, without the 2017.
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
	// The second save found a tree equal to the saved commit's, so the branch still has one
	// commit.
	EXPECT_EQ(commit_count(repo), 1);
	d1->rating = 1;
	// This has to follow a change to a dive. A save reuses the stored tree of a dive whose cached
	// id is still good, and the new rating would not be written.
	invalidate_dive_cache(d1);
	ASSERT_EQ(save(repo), 0);
	EXPECT_EQ(commit_count(repo), 2);
	EXPECT_EQ(git(repo, "reflog -1 --format=%gs main"), "Tolvenmark save event");
	EXPECT_EQ(git(repo, "status --porcelain"), "");
}

// A copied or split dive starts with its original's identity: on a save the first of them in
// time keeps it, each later one gets one of its own (as a dive without one does), and the save
// writes what is in memory.
TEST_F(GitStorage, RepeatedIdentitiesBecomeUniqueOnSave)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	const uint64_t X = 0x1111, Y = 0x2222;
	// The dives are one day apart, so their order here is also their order in time. Dives 0 and 1
	// may keep X and Y, dives 2, 4 and 5 repeat one of them, and dive 3 has no identity.
	const std::vector<uint64_t> given = {X, Y, X, 0, X, Y};
	std::vector<struct dive *> dives;
	for (size_t i = 0; i < given.size(); i++) {
		dives.push_back(make_dive(T0 + (timestamp_t)i * 86400, (int)i + 1));
		dives.back()->identity = given[i];
		record_dive(dives.back());
	}
	ASSERT_EQ(save(repo), 0) << get_error_string();
	std::vector<uint64_t> saved;
	for (struct dive *d : dives)
		saved.push_back(d->identity);
	EXPECT_EQ(saved[0], X);
	EXPECT_EQ(saved[1], Y);
	// The set starts with X and Y, so a later dive that kept either of them fails the insert, as
	// do two later dives given the same new value.
	std::set<uint64_t> seen = {X, Y};
	for (size_t i : {2, 3, 4, 5}) {
		EXPECT_NE(saved[i], 0u) << i;
		EXPECT_TRUE(seen.insert(saved[i]).second) << i;
	}
	// Memory is emptied before the load, so what is compared afterwards can only come from the
	// repository.
	reset();
	ASSERT_EQ(load(repo), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, (int)given.size());
	for (size_t i = 0; i < given.size(); i++)
		EXPECT_EQ(dive_table.dives[i]->identity, saved[i]) << i;
}

TEST_F(GitStorage, AnEmptyLogAndABranchCreatedAtTheSavedCommit)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	EXPECT_EQ(git(repo, "log -1 --format=%B main"), "Created by " + user_agent());
	// The listing is not recursive because -r leaves out folders, and an empty 01-Divesites would
	// not show up. The log has no sites, but the folder is written all the same.
	EXPECT_EQ(git(repo, "ls-tree --name-only main"), "00-Tolvenmark\n01-Divesites");
	// The mode and type of the entry, "040000 tree ", are 12 characters. They show that the entry
	// is a folder and not an empty file.
	EXPECT_EQ(git(repo, "ls-tree main 01-Divesites").substr(0, 12), "040000 tree ");
	std::string tip = git(repo, "rev-parse main");

	// a new branch whose tree equals the saved commit's is created at that commit
	ASSERT_EQ(save(repo, false, "other"), 0) << get_error_string();
	EXPECT_EQ(git(repo, "rev-parse other"), tip);
	EXPECT_EQ(std::string(saved_git_id), tip);
	// With --all the commits of both branches are counted, each commit once. The one commit shows
	// that creating the branch added none.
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
	reset();
	ASSERT_EQ(load(repo), 0);
	ASSERT_EQ(dive_table.nr, 2);
	// Git ids depend on content alone. If the first dive is written again unchanged, its folder
	// must get this same id back.
	std::string first = git(repo, "rev-parse main:2017/01/14-Sat-10=20=30");
	// a dive whose stored tree is not there any more is written again rather than dropped
	memset(dive_table.dives[0]->git_id, 0xab, 20);
	dive_table.dives[1]->rating = 5;
	invalidate_dive_cache(dive_table.dives[1]);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	// A commit that pointed to the tree id that is not there would be reported here as broken.
	fsck_clean(repo);
	EXPECT_EQ(commit_count(repo), 2);
	EXPECT_EQ(git(repo, "rev-parse main:2017/01/14-Sat-10=20=30"), first);
	EXPECT_NE(git(repo, "show main:2017/01/15-Sun-10=20=30/Dive-2").find("rating 5"), std::string::npos);
}

TEST_F(GitStorage, TripsAcrossMonthsAndYearsAndDivesInTheSameSecond)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// The trip begins in December and its second dive is three days later, on 2017-01-02. Both
	// dives are stored under 2016/12, in the trip's folder.
	const timestamp_t dec30 = 1483092000; // 2016-12-30 10:00:00
	struct dive_trip *newyear = make_trip(dec30, "Red Sea");
	struct dive *a = make_dive(dec30, 1), *b = make_dive(dec30 + 3 * 86400, 2);
	const timestamp_t feb1 = 1485943200; // 2017-02-01 10:00:00
	// The start is 2017-01-29 and the dive is in February, so the trip crosses a month but not a
	// year.
	struct dive_trip *spring = make_trip(feb1 - 3 * 86400, "St. Lucia");
	struct dive *c = make_dive(feb1, 3);
	struct dive *e1 = make_dive(T0, 4), *e2 = make_dive(T0, 5);
	for (struct dive *d : {a, b, c, e1, e2})
		record_dive(d);
	// The dives were recorded out of order, with the February dive before the two of January, and
	// the table is put in time order before trips and save use it.
	sort_table(&dive_table);
	add_dive_to_trip(a, newyear);
	add_dive_to_trip(b, newyear);
	add_dive_to_trip(c, spring);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	fsck_clean(repo);
	std::string names = git(repo, "ls-tree -r -d --name-only main");
	// A dive folder repeats as much of the date as differs from its trip's: the full date when the
	// year may differ, 02-01 when only the month does. The names RedSea and St show that a space
	// is dropped and that the name ends at the full stop.
	EXPECT_NE(names.find("2016/12/30-RedSea/2016-12-30-Fri-10=00=00"), std::string::npos) << names;
	EXPECT_NE(names.find("2016/12/30-RedSea/2017-01-02-Mon-10=00=00"), std::string::npos) << names;
	EXPECT_NE(names.find("2017/01/29-St/02-01-Wed-10=00=00"), std::string::npos) << names;
	// The line break in the pattern matters: it finds the folder without a suffix. The second dive
	// of the same second gets a name with ~ and a suffix, so neither replaces the other.
	EXPECT_NE(names.find("2017/01/14-Sat-10=20=30\n"), std::string::npos) << names;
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
	EXPECT_EQ(count_trips(), 2);
}

// A log of many trips, made in no particular order, with dives between them: both the git and
// the XML reader give back every trip in time order, each with its own dives.
TEST_F(GitStorage, ManyTripsLoadInTimeOrderWithTheirDives)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	const int trips = 150;
	std::vector<int> order(trips);
	// 37 and 150 have no common factor, so k * 37 modulo 150 hits each number from 0 to 149 once:
	// 0, 37, 74, 111, 148, 35 and so on.
	for (int k = 0; k < trips; k++)
		order[k] = (k * 37) % trips; // every trip once, out of order
	int number = 0;
	for (int k : order) {
		// Trips start ten days apart. A trip has one to three dives on its first days, and a lone
		// dive comes on day 6, so no two trips overlap and the lone dive lies clearly between
		// them.
		timestamp_t start = T0 + (timestamp_t)k * 10 * 86400;
		struct dive_trip *trip = make_trip(start, ("Trip " + std::to_string(k)).c_str());
		for (int j = 0; j < 1 + k % 3; j++) {
			struct dive *d = make_dive(start + j * 86400, ++number);
			record_dive(d);
			add_dive_to_trip(d, trip);
		}
		if (k % 4 == 0)
			record_dive(make_dive(start + 6 * 86400, ++number)); // between trips, in none
	}
	sort_table(&dive_table);
	// Writes trips and lone dives as text, with times counted from T0. Trips appear in the order
	// of the list, so a wrong order shows up. The dives inside a trip are sorted first, because
	// their order in its list is not under test.
	auto describe = [] {
		std::string text;
		for (const struct dive_trip *t = dive_trip_list; t; t = t->next) {
			std::vector<timestamp_t> whens;
			for (const struct dive *d = t->dives; d; d = d->next)
				whens.push_back(d->when - T0);
			std::sort(whens.begin(), whens.end());
			text += std::to_string(t->when - T0) + " [" + (t->location ? t->location : "-") + "]";
			for (timestamp_t w : whens)
				text += " " + std::to_string(w);
			text += "\n";
		}
		for (int i = 0; i < dive_table.nr; i++)
			if (!dive_table.dives[i]->divetrip)
				text += "alone " + std::to_string(dive_table.dives[i]->when - T0) + "\n";
		return text;
	};
	std::string made = describe();
	// The text has one [ for each trip, so the count confirms that all 150 trips are in the list
	// before anything is saved.
	ASSERT_EQ(std::count(made.begin(), made.end(), '['), trips);
	ASSERT_EQ(save(repo), 0) << get_error_string();
	// The XML text is taken from the same dives in memory that were just saved with git, before
	// the first reset clears them.
	struct membufferpp xml;
	save_dives_buffer(&xml, false);
	std::string xml_text = mb_cstring(&xml);

	// The lambdas hold references to repo and xml_text, which live until the end of the test, so
	// they can be called in the loop below.
	struct {
		const char *what;
		std::function<int()> read;
	} readers[] = {
	    {"git", [&] { return load(repo); }},
	    {"xml",
	     [&] {
		     int ret = parse_xml_buffer("log.xml", xml_text.c_str(), (int)xml_text.size(),
						&dive_table, nullptr);
		     // The XML parser adds dives to the table as it finds them. The table is sorted here
		     // so that both readers leave it in a state that can be compared.
		     sort_table(&dive_table);
		     return ret;
	     }},
	};
	for (const auto &r : readers) {
		SCOPED_TRACE(r.what);
		reset();
		ASSERT_EQ(r.read(), 0) << get_error_string();
		EXPECT_EQ(describe(), made);
		// The comparison is strict, so two trips with the same start fail as well as a wrong
		// order. Starting from 0 works because T0 and the later starts are after 1970.
		timestamp_t before = 0;
		for (const struct dive_trip *t = dive_trip_list; t; t = t->next) {
			EXPECT_LT(before, t->when);
			before = t->when;
			for (const struct dive *d = t->dives; d; d = d->next)
				EXPECT_EQ(d->divetrip, t);
		}
	}
}

TEST_F(GitStorage, OldDivesSurviveASaveAndLoad)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// Times before 1970 are negative. The date split into folder names and the way back must agree
	// to the second for them too.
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
	// The two pairs lie one second on either side of the limits, because a folder name has room
	// for a year of four digits from 0001 to 9999.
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
		// An ordinary dive is saved first, so that there is a branch tip to compare with when the
		// second save is refused.
		record_dive(make_dive(T0, 1));
		ASSERT_EQ(save(repo), 0) << get_error_string();
		std::string tip = git(repo, "rev-parse main");
		record_dive(make_dive(c.when, 2));
		if (!c.saved) {
			EXPECT_EQ(save(repo), -1);
			EXPECT_NE(get_error_string().find("Cannot save a dive dated in year"),
				  std::string::npos);
			// A refused save must not move the branch, even though the other dive in the table
			// could have been written.
			EXPECT_EQ(git(repo, "rev-parse main"), tip);
			// The dive that cannot be saved would otherwise stay in the table and make the next
			// case fail too.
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

// Turns the log in memory into text, so that two states can be compared as strings and a failure
// shows what differs. A missing text is written as -, which keeps it apart from an empty one.
std::string describe_log()
{
	std::ostringstream o;
	for (int i = 0; i < dive_site_table.nr; i++) {
		const struct dive_site *ds = dive_site_table.dive_sites[i];
		// std::hex stays in force on the stream until it is undone. Without std::dec the
		// coordinates and the numbers after them would be in hex too.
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
		// The trip is written as its start time, since its address differs after a reload. Of the
		// trip flag, the text records whether it is NO_TRIP or not.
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
			// A slot with no size, oxygen value or description counts as unused and is left out.
			// The slot number is printed for the others, so a cylinder that moved to another slot
			// is noticed.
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
				// A sample has two pressure slots, and the same readings may come back in the
				// other order. The set sorts them by sensor, so 190 bar on sensor 0 and 100 bar on
				// sensor 3 give 0:190000 3:100000 either way.
				std::set<std::pair<int, int>> pressures;
				for (int p = 0; p < 2; p++)
					if (sm->pressure[p].mbar)
						pressures.insert({sm->sensor[p], sm->pressure[p].mbar});
				o << "  s " << sm->time.seconds << " " << sm->depth.mm << " "
				  << sm->temperature.mkelvin;
				for (auto &p : pressures)
					o << " " << p.first << ":" << p.second;
				// The cast of heartbeat makes the stream print a number even if the field is as
				// small as a char, which would be printed as a character.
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
	// The second repository is used to write the reloaded log from nothing, with no earlier commit
	// or stored object to lean on.
	std::string a = tmp.file("a"), b = tmp.file("b");
	init_repo(a);
	init_repo(b);
	build_fixture();
	std::string before = describe_log();
	ASSERT_EQ(save(a), 0) << get_error_string();
	fsck_clean(a);
	reset();

	ASSERT_EQ(load(a), 0);
	// The writer's own output must be read without a single message, since each line it writes is
	// one the reader should know.
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(describe_log(), before);
	// written again into another repository, the same tree comes out
	ASSERT_EQ(save(b), 0) << get_error_string();
	// Equal tree ids mean that all files have the same names and bytes. The commits are not
	// compared because their ids also cover the time.
	EXPECT_EQ(git(b, "rev-parse main^{tree}"), git(a, "rev-parse main^{tree}"));
	// the pressure forms: the rebreather record in the legacy form, the other in the normal one
	std::string dc1 = git(a, "show 'main:2017/01/14-RedSea/14-Sat-10=20=30/Divecomputer-001'");
	EXPECT_NE(dc1.find("o2pressure=150.0bar"), std::string::npos) << dc1;
	std::string dc2 = git(a, "show 'main:2017/01/14-RedSea/14-Sat-10=20=30/Divecomputer-002'");
	EXPECT_NE(dc2.find("190.0bar:0 100.0bar:3"), std::string::npos) << dc2;
	// The hours of a picture's offset may have more than two digits: this one lies 100 hours after
	// the start of the dive.
	EXPECT_NE(git(a, "ls-tree --name-only 'main:2017/01/14-RedSea/14-Sat-10=20=30/Pictures'")
		      .find("+100=00=00"),
		  std::string::npos);
}

// Saves after edits write only the edited dive; a stored id that is not a tree in the object
// database (here a blob's) is no cache, and the dive is written anew. A reload gives the dives
// that were saved.
TEST_F(GitStorage, SavesAfterEditsWriteOnlyTheEditedDive)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	// A failed ASSERT inside a helper returns from the helper alone. The macro stops this test as
	// well, which would otherwise go on and index dives that are not there.
	ASSERT_NO_FATAL_FAILURE(save_and_reload_dives(repo, 4));

	// The cases build on one another in the same session: each save starts from the ids that the
	// one before left in memory.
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
			// The id has to belong to an object that exists but has the wrong type, so the first
			// dive file in the listing supplies it. A random id would be a missing object, which
			// another test covers.
			std::string file = git(repo, "ls-tree -r --name-only main | grep /Dive- | head -1");
			std::string blob = git(repo, "rev-parse main:" + file);
			ASSERT_EQ(blob.size(), 40u);
			// git_oid is a plain array of 20 bytes, so the id can be written straight into the
			// dive. The cache is not invalidated here, because the save has to find the id and
			// reject it.
			ASSERT_EQ(git_oid_fromstr((git_oid *)d->git_id, blob.c_str()), 0);
		} else {
			// The value differs from dive to dive, 2 for dive 1 and 4 for dive 3, so ratings
			// swapped between them would be noticed after the reload.
			d->rating = c.dive + 1;
			invalidate_dive_cache(d);
		}
		ASSERT_EQ(save(repo), 0);
		std::string changed = git(repo, "diff --name-only main~1 main");
		if (c.blob_as_cache) {
			// The dive is written as it is: the same tree, so no new commit.
			EXPECT_EQ(git(repo, "ls-tree -r main"), before);
		} else {
			// The output has one line for each changed file. Without a line break it names at most
			// one, and the next check says which.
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
		// The edits touched the rating alone. The sample count shows that the computer's file next
		// to it was carried along into the new tree.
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
	// Dive 5 is not touched by the steps below, so its file serves as the witness that other files
	// are left alone.
	std::string untouched = repo + "/" + git(repo, "ls-files | grep /Dive-5$");
	struct stat before;
	ASSERT_EQ(stat(untouched.c_str(), &before), 0) << untouched;
	// A file that git does not track. The saves must neither delete it nor add it to a commit, so
	// it is the single line that git status may show.
	write_file(repo + "/notes.txt", "mine");

	// The lambdas capture nothing and so fit a plain function pointer. They reach the log through
	// the global dive_table.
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
		// This compares the index with the last commit. If the files were right but the index old,
		// a commit made by hand afterwards would undo the save.
		EXPECT_EQ(git(repo, "diff --cached --name-only HEAD"), "");
		// what is on disk is exactly the branch's tree: no folder of a moved dive left behind
		EXPECT_EQ(run_command("cd '" + repo +
				      "' && find . -path ./.git -prune -o -type f -print | grep -v "
				      "notes.txt | sed 's|^./||' | sort"),
			  git(repo, "ls-tree -r --name-only main") + "\n");
	}
	struct stat after;
	ASSERT_EQ(stat(untouched.c_str(), &after), 0);
	// The same inode shows that the file was not replaced by a new one, and the same time shows
	// that it was not rewritten in place. The nanoseconds are needed because the whole test may
	// run within a second.
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
	EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	// One commit from the setup and one for each of the three steps.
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
	invalidate_dive_cache(d);
	// The new dive file's object cannot be stored: its fan-out folder is taken by a file. Pick
	// a rating whose dive file lands in a folder that does not exist yet.
	std::string fan;
	// Git keeps a loose object in a folder named after the first two hex digits of its id. The
	// loop renders the dive file just as the save will, takes its id, and stops at the first
	// rating whose folder is missing, leaving the dive with that rating.
	for (int rating = 2; rating < 100 && fan.empty(); rating++) {
		d->rating = rating;
		struct membufferpp mb;
		git_save_dive_file(&mb, d);
		// The buffer is copied by its length, so the text does not depend on a terminating null.
		write_file(tmp.file("blob"), std::string(mb.buffer, mb.len));
		// Without -w, hash-object computes the id and stores nothing, so the check itself does not
		// create the folder it looks for.
		std::string id = git(repo, "hash-object '" + tmp.file("blob") + "'");
		ASSERT_EQ(id.size(), 40u);
		std::string dir = repo + "/.git/objects/" + id.substr(0, 2);
		int status = -1;
		// test -e exits with 0 if the folder exists, so another status means that the name is
		// free. The initial -1 also differs from 0.
		run_command("test -e '" + dir + "'", &status);
		if (status != 0)
			fan = dir;
	}
	ASSERT_FALSE(fan.empty());
	write_file(fan, "in the way");

	EXPECT_EQ(save(repo), -1);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("dive save-file tree insert failed"), std::string::npos) << errors;
	// The branch and the remembered id both stay at the old commit, so memory and repository still
	// agree and the save can be tried again.
	EXPECT_EQ(git(repo, "rev-parse main"), tip);
	EXPECT_EQ(std::string(saved_git_id), tip);
}

// Kept outside the test because the callback is a plain function that receives the text and
// nothing else. It must be cleared before each save that is to be checked.
std::vector<std::string> save_progress;

int record_save_progress(const char *text)
{
	save_progress.push_back(text ? text : "");
	return 0;
}

// A save where the storage is full or may not be written: it fails with the system's reason, is
// not called done, leaves the branch and the object store as they were, and the next save once
// the cause is gone commits the change.
TEST_F(GitStorage, ASaveThatCannotWriteSaysWhyAndTheNextOneCommits)
{
	struct Case {
		const char *name;
		storage_problem problem;
	} cases[] = {{"full", storage_problem::full}, {"read-only", storage_problem::not_writable}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TempDir tmp;
		// Declared after tmp and therefore destroyed before it, so the storage is gone before the
		// folder that contains it is removed.
		StorageMount storage(tmp.file("storage"));
		// Making a file system needs rights that not every machine gives. The test is then skipped
		// with the reason instead of failing.
		if (!storage.why_not().empty())
			GTEST_SKIP() << "no file system of the test's own: " << storage.why_not();
		std::string repo = tmp.file("storage/log");
		init_repo(repo);
		record_dive(make_dive(T0, 1));
		ASSERT_EQ(save(repo), 0) << get_error_string();
		const std::string tip = git(repo, "rev-parse main");

		// The change adds a dive and a site it refers to, so the save has new objects to write in
		// both parts of the tree.
		record_dive(make_dive(T0 + 86400, 2));
		make_site(0x5eed0001, "Blue Hole");
		dive_table.dives[1]->dive_site_uuid = 0x5eed0001;
		if (c.problem == storage_problem::full)
			storage.fill();
		else
			storage.set_read_only(true);
		save_progress.clear();
		// The callback is installed around the save alone and taken away afterwards, so other
		// saves do not add to the list.
		set_git_update_cb(record_save_progress);
		EXPECT_EQ(save(repo), -1);
		set_git_update_cb(nullptr);
		const std::string errors = get_error_string();
		EXPECT_EQ(storage_problem_in(errors), c.problem) << errors;
		// A user who is shown the closing message would take the log for saved, so it must not be
		// sent when the save fails.
		EXPECT_EQ(std::count(save_progress.begin(), save_progress.end(), "Done creating local cache"),
			  0);
		EXPECT_EQ(git(repo, "rev-parse main"), tip);
		EXPECT_EQ(std::string(saved_git_id), tip);

		// Both calls are made whichever case ran, so the storage can be written again in either.
		storage.release();
		storage.set_read_only(false);
		save_progress.clear();
		set_git_update_cb(record_save_progress);
		EXPECT_EQ(save(repo), 0) << get_error_string();
		set_git_update_cb(nullptr);
		EXPECT_EQ(save_progress.back(), "Done creating local cache");
		// The parent of the new commit is the tip from before the failure, so the failed attempt
		// left no commit in between.
		EXPECT_EQ(git(repo, "rev-parse main~1"), tip);
		EXPECT_NE(git(repo, "ls-tree -r --name-only main").find("Site-5eed0001"), std::string::npos);
		fsck_clean(repo);
		// Clears the two dives and the site before the next case starts with a new repository.
		reset();
	}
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
	// This is the other client's commit, not the one that was loaded. After the refused save it
	// must still be the tip, or that client's dive would be lost.
	std::string tip = git(repo, "rev-parse main");
	dive_table.dives[0]->rating = 2;
	invalidate_dive_cache(dive_table.dives[0]);
	EXPECT_EQ(save(repo), -1);
	std::string said = get_error_string();
	EXPECT_NE(said.find("The git branch does not match the git parent of the source"), std::string::npos);
	// What to do next, in plain words.
	EXPECT_NE(said.find("reopen the log to load the other changes"), std::string::npos) << said;
	EXPECT_EQ(git(repo, "rev-parse main"), tip);
}

TEST_F(GitStorage, SelectedDivesSaveKeepsTheOtherDivesSites)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// One site belongs to a selected dive and the other to a dive that is not selected, so the
	// save has to treat them differently.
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
	// The flags on the dives and the global count are separate and have to be kept in step by
	// hand.
	sel1->selected = sel2->selected = true;
	amount_selected = 2;

	ASSERT_EQ(save(repo, true), 0) << get_error_string();
	fsck_clean(repo);
	// The third dive and its site are absent. The two selected dives belong to a trip but are
	// written straight under the month, with no trip folder.
	EXPECT_EQ(git(repo, "ls-tree -r --name-only main"), "00-Tolvenmark\n"
							    "01-Divesites/Site-00000001\n"
							    "2017/01/14-Sat-10=20=30/Dive-1\n"
							    "2017/01/14-Sat-10=20=30/Divecomputer\n"
							    "2017/01/14-Sat-11=20=30/Dive-2\n"
							    "2017/01/14-Sat-11=20=30/Divecomputer");
	// A full save removes sites that are not in use. Here the site is merely outside the
	// selection, and removing it from memory would leave the third dive with an id that leads
	// nowhere.
	ASSERT_NE(get_dive_site_by_uuid(theirs), nullptr);
	EXPECT_EQ(other->dive_site_uuid, theirs);
}

TEST_F(GitStorage, UnsafePictureDataIsNotStored)
{
	TempDir tmp;
	std::string repo = tmp.file("log");
	init_repo(repo);
	// A file PIC- followed by a hash holds picture data, and the entry with the same hash in
	// Pictures gives its name. The first pair has a hash that is not hex digits. The second has a
	// proper hash but a file name with ../ in its tail.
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
	// The dive loads normally. Refusing the picture data is reported but does not fail the load.
	ASSERT_EQ(load(repo), 0);
	std::string errors = get_error_string();
	EXPECT_NE(errors.find("Picture data of '/x/evil.jpg' not stored"), std::string::npos) << errors;
	EXPECT_NE(errors.find("Picture data of '/x/ok.jp/../../g' not stored"), std::string::npos) << errors;
	// HOME must be set, since a std::string cannot be made from a null pointer. The search covers
	// everything below it and expects no file under either name.
	std::string home = getenv("HOME");
	EXPECT_EQ(run_command("find '" + home + "' -name 'evil*' -o -name 'g'"), "");
}

} // namespace
