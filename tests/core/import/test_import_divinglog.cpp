// Diving Log databases, made from SQL scripts with the program's table layout (db_fixtures.h), read
// through the file opener.
#include "core/import/import-divinglog.h"

#include <gtest/gtest.h>

#include <limits.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "core/units.h"
#include "db_helpers.h"

namespace
{

using namespace db_fixture;
using namespace db_fixture::divinglog;

// Adds nothing to DatabaseTest and just groups these tests under a name of their own. A test joins
// the schema, dive_row() and its own updates into one SQL script, turns that into a database with
// make_db(), reads it with load() and then looks at dive_table through dive(i).
class DivingLogTest : public DatabaseTest
{
};

TEST_F(DivingLogTest, DiveWithSiteCylindersAndProfile)
{
	// The update needs no where clause, as the Logbook holds a single row. The profile texts are
	// runs of fixed-width records, split here with || at the record borders: 12 characters in
	// Profile, 11 in Profile2, 14 in Profile3, 9 in Profile4 and 19 in Profile5. The Tank row with
	// LogID 4 belongs to no dive and must not turn up among the cylinders.
	std::string sql =
	    std::string(schema) + dive_row(3) +
	    "update Logbook set Country = 'Egypt', City = 'Hurghada', Place = 'Reef', Buddy = ' Ann ', "
	    "Comments = ' Calm ', Depth = 30.55, Divetime = 45, Divemaster = ' Omar ', Airtemp = 28, "
	    "Watertemp = 24, Weight = 6.5, Divesuit = ' Wet 5mm', Visibility = '2', SupplyType = '1', "
	    "TankSize = 12, PresS = 200, PresE = 50, PresW = 232, O2 = 32, DblTank = 1, ProfileInt = 10, "
	    // 01000, ascent event | 00325 deco, rbt event | 11 characters of no record.
	    "Profile = '010000010000' || '003251100000' || '00000000000', "
	    // 21.5 degrees, 180 bar, cylinder 0, 45 min | 21.4 degrees, 175 bar, cylinder 1, 40 min.
	    "Profile2 = '21518000045' || '21417501040', "
	    "Profile3 = '00000000072000' || '00000000075000', "
	    "Profile4 = '010000000' || '003002006', "
	    "Profile5 = '1001101200000012313' || '0000000000000000000';"
	    "insert into Tank (LogID, TankID, TankSize, PresS, O2, He) values (3, 2, 0, 200, 50, 0), "
	    "(3, 1, 11.1, 210, 18, 45), (4, 1, 10, 200, 21, 0);";
	ASSERT_EQ(load(make_db("divinglog.db", sql)), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 3);
	EXPECT_EQ(d->when, dive_time + 2 * 86400);
	EXPECT_EQ(site_name(d), "Egypt - Hurghada - Reef");
	// Buddy, comments and divemaster lose the blanks around them, while the suit below keeps its
	// leading one.
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->notes, "Calm");
	EXPECT_STREQ(d->divemaster, "Omar");
	EXPECT_STREQ(d->suit, " Wet 5mm") << "copied as it is";
	EXPECT_EQ(d->dc.maxdepth.mm, 30550);
	EXPECT_EQ(d->airtemp.mkelvin, C_to_mkelvin(28));
	EXPECT_EQ(d->watertemp.mkelvin, C_to_mkelvin(24));
	EXPECT_EQ(d->weightsystem[0].weight.grams, 6500);
	EXPECT_STREQ(d->weightsystem[0].description, "unknown");
	EXPECT_EQ(d->visibility, 3);
	EXPECT_EQ(d->dc.divemode, PSCR);
	EXPECT_STREQ(d->dc.model, "Divinglog import");

	// The dive's own cylinder, then the tanks by their TankID.
	ASSERT_EQ(nr_cylinders(d), 3);
	// DblTank = 1 doubles the size, so 12 l become 24000 ml. The pressures are not doubled.
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 24000) << "a double tank";
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 232000);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	// The Tank rows were inserted with TankID 2 before TankID 1, so 11.1 l at this place shows
	// that insertion order does not count.
	EXPECT_EQ(d->cylinder[1].type.size.mliter, 11100);
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 450);
	EXPECT_EQ(d->cylinder[2].type.size.mliter, 0) << "TankSize 0 leaves the size unset";
	EXPECT_EQ(d->cylinder[2].gasmix.o2.permille, 500);

	std::vector<struct sample> s = samples(d);
	// Profile has 12 + 12 + 11 = 35 characters, which makes two whole records. This is an ASSERT
	// because s[1] is read below.
	ASSERT_EQ(s.size(), 2u) << "the last 11 characters are no record";
	EXPECT_EQ(s[0].time.seconds, 0);
	EXPECT_EQ(s[1].time.seconds, 10);
	// The first five digits are centimetres: 01000 gives 10000 mm and 00325 gives 3250 mm. The
	// digit after them is the deco flag.
	EXPECT_EQ(s[0].depth.mm, 10000);
	EXPECT_FALSE(s[0].in_deco);
	// The meaning of a Profile4 record depends on the deco flag. Without deco its first three
	// digits are the NDL in minutes, so 010 gives 600 s. In deco, 003 002 006 is read as a TTS of
	// 3 min, a stop of 2 min and a stop depth of 6 m, and the NDL is 0.
	EXPECT_EQ(s[0].ndl.seconds, 600);
	EXPECT_EQ(s[1].depth.mm, 3250);
	EXPECT_TRUE(s[1].in_deco);
	EXPECT_EQ(s[1].ndl.seconds, 0);
	EXPECT_EQ(s[1].tts.seconds, 180);
	EXPECT_EQ(s[1].stoptime.seconds, 120);
	EXPECT_EQ(s[1].stopdepth.mm, 6000);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(21.5));
	EXPECT_EQ(s[1].temperature.mkelvin, C_to_mkelvin(21.4));
	// Profile2 holds the pressure in four digits as tenths of a bar, so 1800 is 180 bar. Both
	// readings land in pressure[0], although the second one belongs to cylinder 1.
	EXPECT_EQ(s[0].pressure[0].mbar, 180000);
	EXPECT_EQ(s[1].pressure[0].mbar, 175000);
	EXPECT_EQ(s[0].rbt.seconds, 45 * 60);
	EXPECT_EQ(s[0].heartbeat, 72);
	EXPECT_EQ(s[1].heartbeat, 75);
	EXPECT_EQ(s[0].o2sensor[0].mbar, 10000);
	EXPECT_EQ(s[0].o2sensor[2].mbar, 12000);
	EXPECT_EQ(s[0].cns, 12);
	EXPECT_EQ(s[0].setpoint.mbar, 1300);
	EXPECT_EQ(d->dc.no_o2sensors, 1);

	// The gas changes follow from the cylinder digit of Profile2, which is 0 in the first record
	// and 1 in the second. That makes one change at the start and one at 10 s.
	std::vector<const struct event *> changes = events(d, "gaschange");
	ASSERT_EQ(changes.size(), 2u);
	EXPECT_EQ(changes[0]->time.seconds, 0);
	EXPECT_EQ(changes[0]->gas.index, 0);
	EXPECT_EQ(changes[0]->value, 32);
	EXPECT_EQ(changes[1]->time.seconds, 10);
	EXPECT_EQ(changes[1]->gas.index, 1);
	EXPECT_EQ(changes[1]->type, 25) << "helium present";
	// The value packs the mix, with the oxygen percentage in the low 16 bits and the helium
	// percentage above them. For 18/45 this is 18 + 45 * 65536 = 2949138; without helium it is the
	// plain oxygen figure, as the 32 above.
	EXPECT_EQ(changes[1]->value, 18 + 45 * 65536);
	ASSERT_EQ(events(d, "ascent").size(), 1u);
	EXPECT_EQ(events(d, "ascent")[0]->time.seconds, 0);
	ASSERT_EQ(events(d, "rbt").size(), 1u);
	EXPECT_EQ(events(d, "rbt")[0]->time.seconds, 10);
	EXPECT_TRUE(events(d, "violation").empty());

	EXPECT_TRUE(dcList.snapshot().empty()) << "the list keeps no computer without a device id";
}

// Each case becomes one dive of the same database. A profile yields one sample per whole 12
// characters, so the 23 characters of the second case give one. In the fourth case Profile2 has 10
// characters, one short of a record, so no gas change follows; the 13 characters of Profile4 hold
// one whole record, whose 005 is an NDL of 300 s.
TEST_F(DivingLogTest, ProfileStringsOfEveryLength)
{
	// Profile, Profile2 and Profile4 texts; the samples' times and depths, and the gas changes.
	struct Case {
		// These texts are pasted into the SQL unchanged, so they carry their own quotes, and null
		// stands for the SQL NULL.
		const char *interval, *profile, *profile2, *profile4;
		std::vector<int> depths;
		// The step is the expected number of seconds between samples and equals ProfileInt, where
		// a null interval counts as 0.
		int step, changes;
		int ndl_first; // checked for two samples
	} cases[] = {
	    {"10",
	     "'00100' || '0000000' || '00200' || '0000000' || '00300' || '0000000'",
	     "null",
	     "null",
	     {1000, 2000, 3000},
	     10,
	     0,
	     0},
	    {"null", "'001000000000' || '00200000000'", "null", "null", {1000}, 0, 0, 0},
	    // Cylinder digit 0 throughout: one gas change at 0 s.
	    {"20",
	     "'001000000000002000000000003000000000'",
	     "'20018000010' || '20017000010' || '20016000010'",
	     "null",
	     {1000, 2000, 3000},
	     20,
	     1,
	     0},
	    // Profile2 and Profile4 run out after the first record.
	    {"5",
	     "'001000000000002000000000'",
	     "'2001800001'",
	     "'005000000' || '0010'",
	     {1000, 2000},
	     5,
	     0,
	     300},
	    {"30", "''", "'20018000010'", "'005000000'", {}, 30, 0, 0},
	    {"30", "null", "'20018000010'", "'005000000'", {}, 30, 0, 0},
	    {"7", "' 1200' || '0000000' || 'x1y00zzzzzzz'", "null", "null", {12000, 0}, 7, 0, -1},
	};
	std::string sql = schema;
	int n = (int)(sizeof(cases) / sizeof(cases[0]));
	// The where clause ties the texts to the dive with ID i + 1, so that dive(i) can be compared
	// with cases[i] below. Place is the one part of the site that is set here, which the check of
	// the site name relies on.
	for (int i = 0; i < n; i++)
		sql += dive_row(i + 1) + "update Logbook set ProfileInt = " + cases[i].interval +
		       ", Profile = " + cases[i].profile + ", Profile2 = " + cases[i].profile2 +
		       ", Profile4 = " + cases[i].profile4 +
		       ", Place = 'x' where ID = " + std::to_string(i + 1) + ";";
	ASSERT_EQ(load(make_db("profiles.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, n) << "every dive has a start time";
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		const struct dive *d = dive(i);
		std::vector<struct sample> s = samples(d);
		// A wrong count ends the test here, because the loop below uses j as an index into depths.
		ASSERT_EQ(s.size(), cases[i].depths.size());
		for (size_t j = 0; j < s.size(); j++) {
			EXPECT_EQ(s[j].time.seconds, cases[i].step * (int)j);
			EXPECT_EQ(s[j].depth.mm, cases[i].depths[j]);
		}
		std::vector<const struct event *> changes = events(d, "gaschange");
		ASSERT_EQ((int)changes.size(), cases[i].changes);
		if (!changes.empty()) {
			EXPECT_EQ(changes[0]->time.seconds, 0);
			EXPECT_EQ(changes[0]->gas.index, 0);
		}
		// The last case has two samples as well, but its -1 switches this check off.
		if (s.size() == 2 && cases[i].ndl_first >= 0) {
			EXPECT_EQ(s[0].ndl.seconds, cases[i].ndl_first);
		}
		EXPECT_EQ(site_name(d), "") << "a NULL part leaves the dive without site";
	}
	// Digits that are no digits read as 0; any flag but "0" counts.
	const struct dive *d = dive(n - 1);
	EXPECT_TRUE(d->dc.sample[1].in_deco);
	// The flags of the first record are 0, so the single event of each name stems from the second
	// record with its seven z.
	for (const char *name : {"rbt", "ascent", "violation", "workload"}) {
		EXPECT_EQ(events(d, name).size(), 1u) << name;
	}
}

TEST_F(DivingLogTest, VisibilitySupplyTypeAndComputer)
{
	// Visibility is a code and not a rating: 1, 2, 3 and 4 are expected as 5, 3, 1 and 0, and NULL
	// as 0. SupplyType '21' must give CCR just as '2' does, while '0' and NULL give OC. The
	// computer name loses the blanks around it, and NULL falls back to a fixed model name.
	struct Case {
		const char *visibility, *supply, *computer;
		int expected_visibility;
		enum dive_comp_type mode;
		const char *model;
	} cases[] = {
	    {"'1'", "'2'", "'Galileo Sol'", 5, CCR, "Galileo Sol"},
	    {"'2'", "'1'", "null", 3, PSCR, "Divinglog import"},
	    {"'3'", "'0'", "' Vyper '", 1, OC, "Vyper"},
	    {"'4'", "null", "null", 0, OC, "Divinglog import"},
	    {"null", "'21'", "null", 0, CCR, "Divinglog import"},
	};
	std::string sql = schema;
	int n = (int)(sizeof(cases) / sizeof(cases[0]));
	for (int i = 0; i < n; i++)
		sql += dive_row(i + 1) +
		       "update Logbook set Divetime = 45, Visibility = " + cases[i].visibility +
		       ", SupplyType = " + cases[i].supply + ", Computer = " + cases[i].computer +
		       " where ID = " + std::to_string(i + 1) + ";";
	ASSERT_EQ(load(make_db("kinds.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, n);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(dive(i)->visibility, cases[i].expected_visibility);
		EXPECT_EQ(dive(i)->dc.divemode, cases[i].mode);
		EXPECT_STREQ(dive(i)->dc.model, cases[i].model);
		EXPECT_EQ(dive(i)->dc.duration.seconds, 45 * 60) << "without a profile the duration stays";
	}
}

TEST_F(DivingLogTest, NoMoreThanTwentyCylinders)
{
	// The dive's own cylinder with 32 % oxygen takes slot 0, and the 20 Tank rows follow with 22
	// to 41 %. The last slot, 19, therefore holds row 19 with 21 + 19 = 40 %, and the row with 41
	// % finds no room.
	std::string sql = std::string(schema) + dive_row(1) + "update Logbook set TankSize = 12, O2 = 32;";
	for (int i = 1; i <= 20; i++)
		sql += "insert into Tank (LogID, TankID, TankSize, O2) values (1, " + std::to_string(i) +
		       ", 10, " + std::to_string(21 + i) + ");";
	ASSERT_EQ(load(make_db("tanks.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(nr_cylinders(d), MAX_CYLINDERS);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->cylinder[MAX_CYLINDERS - 1].gasmix.o2.permille, 400) << "the 21st row is ignored";
}

// In SQL, NOT IN over a list that contains NULL is never true, so a plain comparison with the NULL
// in DeletedRecords would drop the whole log. The UUID of dive 4 reads like an SQL condition but
// is ordinary text, so that dive stays as well.
TEST_F(DivingLogTest, DeletedRecordsAreSkipped)
{
	// A deleted record without UUID must not hide the log; a dive without UUID was never deleted.
	std::string sql = std::string(schema) + dive_row(1, "'a'") + dive_row(2, "'b'") + dive_row(3) +
			  dive_row(4, "'1 or 1=1'") +
			  "insert into DeletedRecords (UUID) values ('b'), (null);";
	ASSERT_EQ(load(make_db("deleted.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 3);
	EXPECT_EQ(dive(0)->number, 1);
	EXPECT_EQ(dive(1)->number, 3);
	EXPECT_EQ(dive(2)->number, 4);
}

TEST_F(DivingLogTest, FailingQueryStopsTheImportAndKeepsEarlierDives)
{
	// This dive is in the log before the failing imports and has to survive them.
	ASSERT_NE(one_dive(""), nullptr);
	struct Case {
		const char *table, *column, *condition, *handler;
	} cases[] = {
	    {"Logbook", "TankSize real", "ID = 2", "divinglog_cylinder0"},
	    {"Tank", "TankSize real", "LogID = 2", "divinglog_cylinder"},
	    {"Logbook", "Profile text", "ID = 2", "divinglog_profile"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.handler);
		// Cuts the column name out of its declaration: "TankSize real" gives TankSize.
		std::string name = std::string(c.column).substr(0, std::string(c.column).find(' '));
		std::string sql = raw_column(schema, c.table, c.column) + dive_row(1) + dive_row(2) +
				  "insert into Tank (LogID, TankID) values (1, 1), (2, 1);" +
				  failing_column(c.table, name, c.condition);
		expect_stop(make_db(std::string("fails-") + c.handler + ".db", sql), c.handler, "Diving Log");
		ASSERT_EQ(dive_table.nr, 2) << "the dive before and dive 1 stay, dive 2 is dropped";
		EXPECT_EQ(dive(1)->number, 1);
		// Removes dive 1 again, so that the next round starts with one dive and its expected count
		// of 2 holds.
		delete_single_dive(1);
	}
	// Only the dive before is left; no known computer of the dropped dives was kept open.
	EXPECT_EQ(dive_table.nr, 1);
}

// Casting a blob to text keeps its bytes, so the database can hold text that is not UTF-8. A byte
// that fits no valid sequence becomes U+FFFD, written EF BF BD, and the bytes after it stay, as
// with FC in City and E9 in Divesuit. The C3 in Computer opens a two-byte sequence whose second
// byte is missing.
TEST_F(DivingLogTest, TextsAreStoredAsValidUtf8)
{
	std::string sql =
	    std::string(schema) + dive_row(1) +
	    "update Logbook set Country = 'DE', City = cast(X'4DFC6E6368656E' as text), Place = 'See', "
	    "Divesuit = cast(X'57E97420' as text), Computer = cast(X'C3' as text);";
	ASSERT_EQ(load(make_db("latin1.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(site_name(dive(0)), "DE - M\xEF\xBF\xBDnchen - See");
	EXPECT_STREQ(dive(0)->suit, "W\xEF\xBF\xBDt ");
	EXPECT_STREQ(dive(0)->dc.model, "\xEF\xBF\xBD");
}

// Numbers beyond the range of a field must end at its limit instead of wrapping around.
TEST_F(DivingLogTest, HostileValuesStayInRange)
{
	std::string sql =
	    std::string(schema) + dive_row(1) +
	    "update Logbook set Depth = 1e300, Divetime = -1e300, Airtemp = 99999999999, Watertemp = "
	    "'-x', Weight = 1e30, TankSize = 1e300, DblTank = 1, O2 = 1e9, He = 'abc', "
	    "ProfileInt = 2147483647, "
	    "Profile = '-9999999999999999999999999999999999999', "
	    "Profile2 = '-99-999-999-99-999-999-99-999-999', "
	    "Profile3 = '99999999999999999999999999999999999999999999', "
	    "Profile4 = '-99-99-99999999999999999999', "
	    "Profile5 = '999999999999999999999999999999999999999999999999999999999';";
	ASSERT_EQ(load(make_db("hostile.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	ASSERT_EQ(d->dc.samples, 3);
	// Sample times are the index times ProfileInt. Sample 1 lands exactly on INT_MAX; sample 2
	// would lie at twice that and is held at the limit.
	EXPECT_EQ(d->dc.sample[1].time.seconds, INT_MAX);
	EXPECT_EQ(d->dc.sample[2].time.seconds, INT_MAX);
	// By the scale that turns 100 into 10000 mbar, 999 would be 99900 mbar, more than the 65535
	// that fit into 16 bits.
	EXPECT_EQ(d->dc.sample[0].o2sensor[0].mbar, 65535);
	EXPECT_EQ(d->dc.sample[0].heartbeat, 255);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 1000);
}

} // namespace
