// Suunto DM4 and DM5 databases, made from SQL scripts with the tools' table layouts (db_fixtures.h),
// read through the file opener.
#include "core/import/import-suunto.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/tag.h"
#include "core/units.h"
#include "db_helpers.h"

namespace
{

using namespace db_fixture;
using namespace db_fixture::suunto;

// Fixture for all tests here. A test composes an SQL script, has make_db turn it into a database
// file, loads that file and checks the global dive table, the error report and, in two tests, the
// computer list dcList.
class SuuntoTest : public DatabaseTest
{
      protected:
	// A DM5 database of one dive whose samples are the blob (an SQL literal).
	std::string dm5_dive(const std::string &name, const std::string &duration,
			     const std::string &interval, const std::string &maxdepth,
			     const std::string &blob)
	{
		// The arguments are pasted into the statement unquoted, so numbers have to be SQL literals
		// and the blob must bring its own quotes, such as X'...'. The dive id is fixed at 1 and no
		// mixture rows are added.
		return make_db(name, std::string(dm5_schema) +
					 "insert into Dive (DiveId, StartTime, Duration, SampleInterval, "
					 "MaxDepth, SampleBlob) values (1, " +
					 dive_ticks + ", " + duration + ", " + interval + ", " + maxdepth +
					 ", " + blob + ");");
	}
};

// One Dive row joined to two DiveMixture rows comes out as two dives with one cylinder each. What
// the row holds is the same in both; gas and start pressure come from the mixture.
TEST_F(SuuntoTest, Dm4DiveWithTwoMixturesGivesTwoDives)
{
	// The rows are inserted without column names, so the values depend on the column order in
	// dm4_schema. Padding around the note, the serial number and a tag is there to be trimmed.
	std::string path = make_db(
	    "dm4.db",
	    std::string(dm4_schema) + "insert into Dive values (7, " + dive_ticks +
		", '  Reef  ', 40, ' 1234 ', 'D9', 18.5, 10, 25, 20, 200000, 50000, 232000, 1, 2400, " +
		floats({0.0f, 5.5f, 12.25f, 3.0004f}) + ", X'16151413', " +
		int32s({200000, 190000, 180000, 170000}) +
		");"
		"insert into DiveMixture values (1, 7, 32, 0, 12.0, 210000, 60000);"
		"insert into DiveMixture values (2, 7, 21, 35, 12.0, null, null);"
		"insert into DiveTag values (1, 7, 'Wreck'), (2, 7, ' Night '), (3, 8, 'Other dive');"
		"insert into Mark values (1, 20, 258, 270, 7);");
	ASSERT_EQ(load(path), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 2);

	// Both dives are checked against the same values. The trace names the index, since a failure
	// would otherwise not tell which copy is wrong.
	for (int i = 0; i < 2; i++) {
		const struct dive *d = dive(i);
		SCOPED_TRACE(i);
		EXPECT_EQ(d->number, 7);
		EXPECT_EQ(d->when, dive_time);
		EXPECT_STREQ(d->notes, "Reef");
		EXPECT_EQ(d->dc.maxdepth.mm, 18500);
		EXPECT_EQ(d->dc.airtemp.mkelvin, C_to_mkelvin(25));
		EXPECT_EQ(d->dc.surface_pressure.mbar, 1000);
		// A DM4 dive carries no model or device id of its own. They are found in the computer list
		// instead, checked at the end of the test.
		EXPECT_EQ(d->dc.model, nullptr);
		EXPECT_EQ(d->dc.deviceid, 0u);
		EXPECT_EQ(nr_cylinders(d), 1);
		// Mixture 1 has its own end pressure of 60000 and mixture 2 has NULL, yet both dives show
		// the 50000 of the Dive row. The start pressure follows the opposite rule, see below.
		EXPECT_EQ(d->cylinder[0].end.mbar, 50000) << "the dive's end pressure wins";
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000);
		EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 232000);
		EXPECT_TRUE(taglist_contains(d->tag_list, "Wreck"));
		EXPECT_TRUE(taglist_contains(d->tag_list, "Night"));
		// This tag's row points to dive 8, so finding it here would mean that the tag query does
		// not filter by dive.
		EXPECT_FALSE(taglist_contains(d->tag_list, "Other dive"));

		std::vector<struct sample> s = samples(d);
		ASSERT_EQ(s.size(), 4u);
		const int depths[] = {0, 5500, 12250, 3000};
		for (int j = 0; j < 4; j++) {
			EXPECT_EQ(s[j].time.seconds, 10 * j);
			// Depths are stored as floats in metres and rounded to whole millimetres: 3.0004
			// becomes 3000.
			EXPECT_EQ(s[j].depth.mm, depths[j]);
			// The temperature blob holds one byte per sample in degrees: 0x16, 0x15, 0x14, 0x13
			// are 22, 21, 20, 19.
			EXPECT_EQ(s[j].temperature.mkelvin, C_to_mkelvin(22 - j));
			EXPECT_EQ(s[j].pressure[0].mbar, 200000 - 10000 * j);
		}
		ASSERT_NE(d->dc.events, nullptr);
		// Mark code 258 with a value is a compass heading and keeps the value. Without a value the
		// same code is a bookmark, see MarkCodesGiveNamedEvents.
		EXPECT_STREQ(d->dc.events->name, "heading");
		EXPECT_EQ(d->dc.events->value, 270);
	}
	// The mixture's start pressure wins over the dive's; without one the dive's is used.
	EXPECT_EQ(dive(0)->cylinder[0].start.mbar, 210000);
	// Mixtures are stored in percent and kept in permille, so 32 becomes 320.
	EXPECT_EQ(dive(0)->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(dive(1)->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(dive(1)->cylinder[0].gasmix.o2.permille, 210);
	EXPECT_EQ(dive(1)->cylinder[0].gasmix.he.permille, 350);

	// The known dive computer list: serial and model trimmed, all 32 id bits set.
	auto nodes = dcList.snapshot();
	// Two dives were made from the row, but they share one computer, so the list holds a single
	// entry.
	ASSERT_EQ(nodes.size(), 1);
	EXPECT_EQ(nodes[0].model.toStdString(), "D9");
	EXPECT_EQ(nodes[0].serialNumber.toStdString(), "1234");
	EXPECT_EQ(nodes[0].deviceId, 0xffffffffu);
}

// Without a profile blob the number of samples comes from duration and interval. An interval of 0
// or NULL cannot step through the dive, so it has to give no samples rather than a loop that never
// ends.
TEST_F(SuuntoTest, Dm4SamplesWithoutProfileOrInterval)
{
	// Start times rise in the order of the rows, so dive(0), dive(1) and dive(2) are rows 1, 2 and
	// 3. The name ends in .bak because the opener has to accept that ending as well as .db.
	std::string path = make_db(
	    "dm4.bak", std::string(dm4_schema) +
			   "insert into Dive (DiveId, StartTime, Duration, MaxDepth, SampleInterval) "
			   "values (1, " +
			   dive_ticks + ", 30, 12.0, 10), (2, " + dive_ticks +
			   "+ 36000000000, 30, 12.0, 0), (3, " + dive_ticks +
			   "+ 72000000000, 30, 12.0, null);"
			   "insert into DiveMixture (DiveId, Oxygen) values (1, 21), (2, 21), (3, 21);");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 3);
	std::vector<struct sample> s = samples(dive(0));
	// Duration 30 with interval 10 gives 30 / 10 = 3 samples; the end of the dive gets no sample
	// of its own.
	ASSERT_EQ(s.size(), 3u) << "every interval up to the duration";
	for (const struct sample &one : s)
		EXPECT_EQ(one.depth.mm, 12000) << "no profile blob: at the maximum depth";
	EXPECT_EQ(dive(1)->dc.samples, 0) << "interval 0";
	EXPECT_EQ(dive(2)->dc.samples, 0) << "interval NULL";
}

// Every case becomes one Mark row of the same dive, and the event list is then walked in step with
// the table. Several codes share a name, for example 3 and 20 are both deco.
TEST_F(SuuntoTest, MarkCodesGiveNamedEvents)
{
	// Code and value are strings because they are pasted into the SQL, where "null" becomes a real
	// NULL. A heading keeps the mark's value and an unknown code is kept as the event value, so
	// 999 with value 4 gives 999. The other cases expect 0, even when the mark has a value, as in
	// the first row.
	struct Case {
		const char *code, *value;
		const char *name;
		int event_value;
	} cases[] = {
	    {"1", "5", "safety stop (mandatory)", 0},
	    {"266", "null", "safety stop (mandatory)", 0},
	    {"3", "null", "deco", 0},
	    {"20", "null", "deco", 0},
	    {"4", "null", "ascent", 0},
	    {"17", "null", "ascent", 0},
	    {"5", "null", "violation", 0},
	    {"32", "null", "violation", 0},
	    {"7", "null", "below floor", 0},
	    {"8", "null", "divetime", 0},
	    {"9", "null", "maxdepth", 0},
	    {"11", "null", "OLF", 0},
	    {"12", "null", "PO2", 0},
	    {"13", "null", "airtime", 0},
	    {"18", "null", "ceiling", 0},
	    {"257", "null", "surface", 0},
	    {"30", "null", "tissue warning", 0},
	    {"37", "null", "tank pressure", 0},
	    {"258", "270", "heading", 270},
	    {"258", "null", "bookmark", 0},
	    {"259", "null", "Deep stop", 0},
	    {"260", "null", "Deep stop cleared", 0},
	    {"267", "null", "", 0},
	    {"2", "null", "unknown", 2},
	    {"999", "4", "unknown", 999},
	    {"null", "4", "", 0},
	};
	std::string sql = std::string(dm5_schema) +
			  "insert into Dive (DiveId, StartTime, Duration) values (3, " + dive_ticks +
			  ", 6000);";
	int n = (int)(sizeof(cases) / sizeof(cases[0]));
	// Marks are 100 seconds apart and rise with the index, so the order of the events equals the
	// order of the table. The last of the 26 lies at 2600 seconds, within the dive's 6000.
	for (int i = 0; i < n; i++)
		sql += "insert into Mark (Time, Type, Value, DiveId) values (" +
		       std::to_string(100 * (i + 1)) + ", " + cases[i].code + ", " + cases[i].value + ", 3);";
	ASSERT_EQ(load(make_db("marks.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct event *ev = dive(0)->dc.events;
	for (int i = 0; i < n; i++, ev = ev->next) {
		SCOPED_TRACE(std::string("code ") + cases[i].code + " value " + cases[i].value);
		// This check must stay ahead of the others: it leaves the test when the list is too short,
		// before ev is dereferenced here or in the loop's step.
		ASSERT_NE(ev, nullptr);
		EXPECT_EQ(ev->time.seconds, 100 * (i + 1));
		EXPECT_STREQ(ev->name, cases[i].name);
		EXPECT_EQ(ev->value, cases[i].event_value);
		EXPECT_EQ(ev->type, 0);
	}
	// The list has to end right after the last case, so a mark that produced two events would show
	// up here or as a shifted row above.
	EXPECT_EQ(ev, nullptr);
}

// A wrong record size would shift every record after the first, so the second and third samples
// are what prove the size.
TEST_F(SuuntoTest, Dm5RecordSizeFollowsTheFirstByte)
{
	// First bytes 2, 3 and 4 have sizes of their own; the others tried here, 7 and 0, fall back to
	// 16 bytes.
	struct Case {
		uint8_t first;
		size_t size;
	} cases[] = {{2, 19}, {3, 23}, {4, 26}, {7, 16}, {0, 16}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.first);
		// Each round expects exactly one dive, so the dive from the round before has to go first.
		clear_whole_log();
		// The last byte of each pair is the temperature: 0x14 is 20, 0x80 is -128 as a signed byte
		// and 0x31 is 49. The byte before it must have no effect. The pressures 349999 and 350000
		// sit on both sides of the limit.
		std::string blob = dm5_blob(c.first, c.size,
					    {{3.5f, 200000, {0x7f, 0x14}},
					     {10.25f, 349999, {0x00, 0x80}},
					     {7.0f, 350000, {0x14, 0x31}}});
		// to_string promotes the byte to int, so the file is named size2.sql and not after a
		// control character.
		std::string path =
		    dm5_dive("size" + std::to_string(c.first) + ".sql", "30", "10", "10.25", blob);
		ASSERT_EQ(load(path), 0);
		ASSERT_EQ(dive_table.nr, 1);
		std::vector<struct sample> s = samples(dive(0));
		ASSERT_EQ(s.size(), 3u);
		EXPECT_EQ(s[0].depth.mm, 3500);
		EXPECT_EQ(s[1].depth.mm, 10250);
		EXPECT_EQ(s[2].depth.mm, 7000);
		EXPECT_EQ(s[2].time.seconds, 20);
		// Pressure only up to 349999 mbar; temperature a signed byte, -10 to 49 degrees.
		EXPECT_EQ(s[0].pressure[0].mbar, 200000);
		EXPECT_EQ(s[1].pressure[0].mbar, 349999);
		EXPECT_EQ(s[2].pressure[0].mbar, 0);
		EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(20));
		EXPECT_EQ(s[1].temperature.mkelvin, 0u) << "-128 degrees is no reading";
		EXPECT_EQ(s[2].temperature.mkelvin, C_to_mkelvin(49));
	}
}

// The tools write 23-byte records with a byte 10 that is never 0: read as one 16-bit value
// with byte 11, every temperature was beyond reason and the dive had no temperature curve.
TEST_F(SuuntoTest, Dm5RecordOfTheToolsKeepsItsTemperature)
{
	// The temperature is 0x1d, or 29 degrees. Read together with the 0x7f before it as a
	// little-endian 16-bit value it would be 0x1d7f, or 7551.
	std::string blob = dm5_blob(3, 23, {{18.5f, 182000, {0x7f, 0x1d}}});
	std::string path = dm5_dive("dm5.db", "20", "20", "18.5", blob);
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<struct sample> s = samples(dive(0));
	ASSERT_EQ(s.size(), 1u);
	EXPECT_EQ(s[0].depth.mm, 18500);
	EXPECT_EQ(s[0].pressure[0].mbar, 182000);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(29));
}

// The later layout, version 5: the version byte, then 30-byte records timed by their own steps
// (depth and temperature as floats, FLT_MAX for none); read in the database as in the export.
TEST_F(SuuntoTest, Dm5TimedRecordsOfVersion5)
{
	// The first number of each record is the time since the record before, so steps of 0, 10 and
	// 10 put the samples at 0, 10 and 20 seconds.
	const std::vector<uint8_t> blob =
	    dm5_timed_blob(5, {{0, 0.0f, 26.0f}, {10, 2.1336f, dm5_none}, {10, 12.5f, 24.5f}});
	std::string path = dm5_dive("dm5v5.db", "20", "10", "12.5", hex(blob));
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<struct sample> s = samples(dive(0));
	// Duration 20 with interval 10 would give two samples. The records carry their own times, so
	// all three are kept.
	ASSERT_EQ(s.size(), 3u);
	EXPECT_EQ(s[1].time.seconds, 10);
	// 2.1336 metres are 2133.6 millimetres, so the value is rounded and not cut off.
	EXPECT_EQ(s[1].depth.mm, 2134);
	EXPECT_EQ(s[2].time.seconds, 20);
	EXPECT_EQ(s[2].depth.mm, 12500);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(26.0));
	EXPECT_EQ(s[2].temperature.mkelvin, C_to_mkelvin(24.5));
	EXPECT_EQ(dive(0)->duration.seconds, 20);
}

// A DM5 dive keeps its mixtures together as cylinders of one dive, unlike DM4, where each mixture
// gives a dive.
TEST_F(SuuntoTest, Dm5DiveWithMixturesGasChangesAndComputer)
{
	// Gas changes name a mixture by its id, not by position: ids 10, 11 and 12 become cylinders 0,
	// 1 and 2, so the changes to 11 and 12 must end at index 1 and 2.
	std::string path =
	    make_db("dm5.sql",
		    std::string(dm5_schema) +
			"insert into Dive (DiveId, StartTime, Note, Duration, SourceSerialNumber, "
			"SerialNumber, Source, "
			"MaxDepth, SampleInterval, SurfacePressure, DiveTime, SampleBlob) values (4, " +
			dive_ticks + ", 'Deep', 20, null, '7654321', 'Suunto D6i', 30.0, 10, 101325, 1500, " +
			dm5_blob(3, 23, {{5.0f, 0, {0, 15}}, {30.0f, 0, {0, 14}}}) +
			");"
			"insert into Dive (DiveId, StartTime, Duration, Deleted) values (5, " +
			dive_ticks +
			", 20, 1);"
			"insert into DiveMixture values (10, 4, 21, 0, 0, '', 0, 200000, 50000);"
			"insert into DiveMixture values (11, 4, 18, 45, 0, '', 0, null, 400000);"
			"insert into DiveMixture values (12, 4, 50, 0, 0, '', 11.1, 200000, 100000);"
			"insert into DiveGasChange values (1, 11, 300), (2, 12, 900);"
			"insert into DiveTag values (1, 4, 'Deep');");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1) << "the deleted dive is left out";
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 4);
	EXPECT_EQ(d->when, dive_time);
	// DM5 stores pascals: 101325 becomes 1013 mbar.
	EXPECT_EQ(d->dc.surface_pressure.mbar, 1013);
	EXPECT_STREQ(d->dc.model, "Suunto D6i");
	EXPECT_EQ(d->dc.deviceid, 7654321u) << "the serial number when the source serial is NULL";
	EXPECT_TRUE(taglist_contains(d->tag_list, "Deep"));

	ASSERT_EQ(nr_cylinders(d), 3);
	// The first two mixtures both have size 0. The one with a start pressure gets 12 litres, the
	// one whose start pressure is NULL keeps 0.
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000) << "size 0 with a start pressure";
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[1].type.size.mliter, 0) << "size 0 without a start pressure";
	EXPECT_EQ(d->cylinder[1].end.mbar, 0) << "400 bar is out of range";
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 450);
	EXPECT_EQ(d->cylinder[2].type.size.mliter, 11100);
	EXPECT_EQ(d->cylinder[2].gasmix.o2.permille, 500);

	std::vector<const struct event *> changes;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next)
		if (!strcmp(ev->name, "gaschange"))
			changes.push_back(ev);
	ASSERT_EQ(changes.size(), 2u);
	EXPECT_EQ(changes[0]->time.seconds, 300);
	EXPECT_EQ(changes[0]->type, 25) << "helium present";
	// The value packs both gases in percent: oxygen in the low 16 bits and helium in the high 16
	// bits, here 18 + 2949120 = 2949138.
	EXPECT_EQ(changes[0]->value, 18 + 45 * 65536);
	EXPECT_EQ(changes[0]->gas.index, 1);
	EXPECT_EQ(changes[1]->type, 11);
	// Without helium the value is just the oxygen percentage and the event has the other type.
	EXPECT_EQ(changes[1]->value, 50);
	EXPECT_EQ(changes[1]->gas.index, 2);

	auto nodes = dcList.snapshot();
	ASSERT_EQ(nodes.size(), 1);
	EXPECT_EQ(nodes[0].model.toStdString(), "Suunto D6i");
	// For DM5 the serial number itself is the device id, where the DM4 entry had all bits set.
	EXPECT_EQ(nodes[0].deviceId, 7654321u);
}

// The first dive has an empty sample blob and a profile blob, the second has neither. Both go
// through the path that DM4 uses, with one blob per kind of value.
TEST_F(SuuntoTest, Dm5FallsBackToThePerValueBlobs)
{
	std::string path = make_db(
	    "fallback.db",
	    std::string(dm5_schema) +
		"insert into Dive (DiveId, StartTime, Duration, MaxDepth, SampleInterval, ProfileBlob, "
		"SampleBlob) "
		"values (1, " +
		dive_ticks + ", 20, 9.0, 10, " + floats({2.0f, 4.0f}) + ", X'');" +
		"insert into Dive (DiveId, StartTime, Duration, MaxDepth, SampleInterval) values (2, " +
		dive_ticks + " + 36000000000, 30, 9.0, 10);");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 2);
	std::vector<struct sample> s = samples(dive(0));
	ASSERT_EQ(s.size(), 2u) << "an empty sample blob makes no sample";
	// 4000 comes from the profile blob; the maximum depth would have given 9000.
	EXPECT_EQ(s[1].depth.mm, 4000);
	s = samples(dive(1));
	ASSERT_EQ(s.size(), 3u) << "no blob at all: every interval at the maximum depth";
	EXPECT_EQ(s[2].depth.mm, 9000);
}

// The profile blob decides how many samples there are. When the temperature or pressure blob runs
// out earlier, the sample stays and just lacks that value.
TEST_F(SuuntoTest, ShortBlobsEndTheSamplesOrDropTheValue)
{
	// The duration asks for 100 samples; the blobs hold far fewer.
	std::string path = make_db(
	    "short.db", std::string(dm4_schema) +
			    "insert into Dive (DiveId, StartTime, Duration, MaxDepth, SampleInterval, "
			    "ProfileBlob, TemperatureBlob, PressureBlob) values (1, " +
			    dive_ticks + ", 1000, 6.0, 10, X'0000C0400000A040AA', X'10', X'400D0300E0') ;" +
			    "insert into DiveMixture (DiveId, Oxygen) values (1, 21);");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<struct sample> s = samples(dive(0));
	// The profile blob has nine bytes: 0000C040 and 0000A040 are the little-endian floats 6.0 and
	// 5.0, and the single AA left over is ignored.
	ASSERT_EQ(s.size(), 2u) << "two whole floats in the profile blob";
	EXPECT_EQ(s[0].depth.mm, 6000);
	EXPECT_EQ(s[1].depth.mm, 5000);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(16));
	// The bytes 400D0300 are the little-endian integer 0x00030D40, which is 200000.
	EXPECT_EQ(s[0].pressure[0].mbar, 200000);
	EXPECT_EQ(s[1].pressure[0].mbar, 0) << "a pressure of one byte is no pressure";

	// DM5: two whole records and a piece of a third.
	clear_whole_log();
	std::string dm5 = make_db(
	    "short5.db",
	    std::string(dm5_schema) +
		"insert into Dive (DiveId, StartTime, Duration, SampleInterval, "
		"SampleBlob) values (1, " +
		dive_ticks + ", 1000, 10, " +
		dm5_blob(1, 16, {{1.0f, 0, {0, 1}}, {2.0f, 0, {0, 1}}, {3.0f, 0, {0, 1}}}, 16 - 11) + ");");
	ASSERT_EQ(load(dm5), 0);
	ASSERT_EQ(dive_table.nr, 1);
	// The duration would allow 1000 / 10 = 100 samples, but reading stops at the last whole
	// record. First byte 1 uses the 16-byte size.
	EXPECT_EQ(dive(0)->dc.samples, 2);
}

// The duration is the largest 32-bit signed value and the interval is 1, so without a cap the
// reader would try to make over two billion samples.
TEST_F(SuuntoTest, HugeDurationIsCapped)
{
	std::string path = make_db("long.db", std::string(dm4_schema) +
						  "insert into Dive (DiveId, StartTime, Duration, MaxDepth, "
						  "SampleInterval) values (1, " +
						  dive_ticks +
						  ", 2147483647, 6.0, 1);"
						  "insert into DiveMixture (DiveId, Oxygen) values (1, 21);");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive(0)->dc.samples, SUUNTO_MAX_SAMPLES);
}

// The mixture beyond the limit is dropped, but its gas change still has to refer to a cylinder
// that exists.
TEST_F(SuuntoTest, NoMoreThanTwentyCylinders)
{
	std::string sql = std::string(dm5_schema) +
			  "insert into Dive (DiveId, StartTime, Duration) values (1, " + dive_ticks +
			  ", 3000);";
	// 21 mixtures with oxygen 21, 22, ... 41 percent; a gas change to each.
	for (int i = 0; i < 21; i++)
		sql += "insert into DiveMixture values (" + std::to_string(100 + i) + ", 1, " +
		       std::to_string(21 + i) + ", 0, 0, '', 10, 200000, 100000);" +
		       "insert into DiveGasChange (DiveMixtureId, GasChangeTime) values (" +
		       std::to_string(100 + i) + ", " + std::to_string(100 * (i + 1)) + ");";
	ASSERT_EQ(load(make_db("many.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(nr_cylinders(d), MAX_CYLINDERS);
	// The last slot is index 19, so it holds 21 + 19 = 40 percent. The 41 percent mixture is the
	// one without a cylinder.
	EXPECT_EQ(d->cylinder[MAX_CYLINDERS - 1].gasmix.o2.permille, 400);
	int changes = 0;
	for (const struct event *ev = d->dc.events; ev; ev = ev->next) {
		if (strcmp(ev->name, "gaschange"))
			continue;
		changes++;
		// An index outside this range would make later code read past the cylinder array.
		EXPECT_GE(ev->gas.index, 0);
		EXPECT_LT(ev->gas.index, MAX_CYLINDERS);
	}
	// Guards the loop above, whose range checks would pass unnoticed if there were no gas change
	// at all.
	EXPECT_GT(changes, 0);
	// The change to the dropped mixture is the latest, at 100 * 21 = 2100 seconds, so it is the
	// end of the list.
	const struct event *last = d->dc.events;
	while (last && last->next)
		last = last->next;
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(last->time.seconds, 2100);
	EXPECT_EQ(last->gas.index, MAX_CYLINDERS - 1) << "41 percent goes to the nearest mix";
}

TEST_F(SuuntoTest, FailingPerDiveQueryStopsTheImportAndKeepsEarlierDives)
{
	// Dive 2's tag text is longer than the reader lets SQLite build, so its tag query fails after
	// dive 1 was recorded.
	std::string schema = dm4_schema;
	// Replaces everything from the DiveTag table to the end of the schema, so a table defined
	// after it would be lost too. If the text were not found, replace would throw
	// std::out_of_range.
	schema.replace(schema.find("create table DiveTag"), std::string::npos,
		       "create table DiveTag (DiveTagId integer primary key, DiveId integer, Text text);");
	std::string path = make_db(
	    "fails.db", schema + "insert into Dive (DiveId, StartTime, Duration) values (1, " + dive_ticks +
			    ", 60), (2, " + dive_ticks + " + 36000000000, 60);" +
			    "insert into DiveMixture (DiveId, Oxygen) values (1, 21), (2, 21);"
			    "insert into DiveTag (DiveId, Text) values (1, 'ok'), (2, zeroblob(17000000));");
	std::string err;
	EXPECT_EQ(load(path, &err), -1);
	// The message grows from the inside out: first the handler that failed, then the file.
	EXPECT_EQ(err, "Database query dm4_tags failed.\nDatabase query failed '" + path + "'.\n");
	// Separate from err: this is the global error report, which has to name both the file and the
	// kind of database.
	std::string report = get_error_string();
	EXPECT_NE(report.find(path), std::string::npos) << report;
	EXPECT_NE(report.find("Suunto DM4"), std::string::npos) << report;
	ASSERT_EQ(dive_table.nr, 1) << "dive 1 stays, dive 2 is dropped";
	EXPECT_EQ(dive(0)->number, 1);
	EXPECT_TRUE(taglist_contains(dive(0)->tag_list, "ok"));
}

TEST_F(SuuntoTest, MissingTableNeverCostsTheLog)
{
	// A dive already in the log, then a DM5 database without a DiveTag table.
	ASSERT_NE(one_dive(""), nullptr);
	std::string schema = dm5_schema;
	// Cuts off the schema from DiveTag on. The error expected below names the tag handler, so
	// tables needed by earlier queries have to stand before DiveTag. DM5 shares that handler with
	// DM4, hence the name dm4_tags.
	schema.erase(schema.find("create table DiveTag"));
	std::string path =
	    make_db("notags.db", schema + "insert into Dive (DiveId, StartTime, Duration) values (1, " +
				     dive_ticks + ", 60);");
	std::string err;
	EXPECT_EQ(load(path, &err), -1);
	EXPECT_EQ(err, "Database query dm4_tags failed.\nDatabase query failed '" + path + "'.\n");
	EXPECT_NE(get_error_string().find(path), std::string::npos);
	// The failed import adds nothing, not even its own dive without tags.
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive(0)->when, 1498295100) << "the dive read before";

	// The same for the other per-dive queries: each names its own handler.
	struct Case {
		const char *table, *handler;
	} cases[] = {
	    {"Mark", "dm4_events"}, {"DiveGasChange", "dm5_gaschange"}, {"DiveMixture", "dm5_cylinders"}};
	for (const Case &c : cases) {
		std::string partial = dm5_schema;
		// The bracket belongs to the search text so that it matches the whole table name and not
		// the start of a longer one.
		std::string create = std::string("create table ") + c.table + " (";
		size_t from = partial.find(create);
		// Removes a single statement including its semicolon; the +1 takes in the semicolon
		// itself. This relies on there being no other semicolon inside the table definition.
		partial.erase(from, partial.find(';', from) + 1 - from);
		std::string p =
		    make_db(std::string("no") + c.table + ".db",
			    partial + "insert into Dive (DiveId, StartTime, Duration) values (1, " +
				dive_ticks + ", 60);");
		EXPECT_EQ(load(p, &err), -1) << c.table;
		// err still holds the text of the round before, so the exact comparison also shows that
		// load replaces it and does not append.
		EXPECT_EQ(err, std::string("Database query ") + c.handler +
				   " failed.\nDatabase query failed '" + p + "'.\n");
		get_error_string();
		EXPECT_EQ(dive_table.nr, 1) << c.table;
	}
}

TEST_F(SuuntoTest, TextsAreStoredAsValidUtf8AndNeverReachSql)
{
	// Latin-1 bytes in the note, the tag and the model; a dive id that reads as SQL.
	std::string path = make_db(
	    "latin1.db", std::string(dm5_schema) +
			     "insert into Dive (DiveId, StartTime, Note, Duration, Source) values (1, " +
			     dive_ticks +
			     ", cast(X'436166E9' as text), 60, cast(X'4D6F64E8' as text));"
			     "insert into DiveTag (DiveId, Text) values (1, cast(X'E97465' as text)), "
			     "(1, '1 or 1=1'), ('1 or 1=1', 'other');");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	// The lone byte E9 is not valid UTF-8 and becomes the replacement character U+FFFD, which is
	// EF BF BD; the letters before it stay.
	EXPECT_STREQ(d->notes, "Caf\xEF\xBF\xBD");
	EXPECT_STREQ(d->dc.model, "Mod\xEF\xBF\xBD");
	// The letters after a bad byte survive as well. The hex escape ends at the t because t is no
	// hex digit; a letter from a to f there would be taken into it.
	EXPECT_TRUE(taglist_contains(d->tag_list, "\xEF\xBF\xBDte"));
	EXPECT_TRUE(taglist_contains(d->tag_list, "1 or 1=1"));
	// This row's dive id is the text '1 or 1=1', which is not equal to 1. Reading just its leading
	// digit, or running it as SQL, would attach the tag to the dive.
	EXPECT_FALSE(taglist_contains(d->tag_list, "other"));
}

TEST_F(SuuntoTest, RowsWithFewerColumnsThanReadAreNoFault)
{
	// A Mark table of two columns and a DiveMixture of three: the missing positions read as
	// NULL.
	std::string schema = dm5_schema;
	// All tables from DiveMixture on are replaced, so the new text has to create each one the
	// reader queries, even those left empty. Oxygen stays the third column and Time the second,
	// the places they have in the full rows used above.
	schema.replace(schema.find("create table DiveMixture"), std::string::npos,
		       "create table DiveMixture (DiveMixtureId integer, DiveId integer, Oxygen real);"
		       "create table DiveGasChange (DiveGasChangeId integer, DiveMixtureId integer, "
		       "GasChangeTime integer, Helium real);"
		       "create table Mark (DiveId integer, Time integer);"
		       "create table DiveTag (DiveId integer, Text text);");
	std::string path = make_db(
	    "narrow.db", schema + "insert into Dive (DiveId, StartTime, Duration) values (1, " + dive_ticks +
			     ", 60);"
			     "insert into DiveMixture values (1, 1, 32);"
			     "insert into Mark values (1, 30);");
	ASSERT_EQ(load(path), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	ASSERT_NE(d->dc.events, nullptr);
	EXPECT_EQ(d->dc.events->time.seconds, 30);
	// The missing type reads as NULL, which gives an event without a name, just like the null code
	// in MarkCodesGiveNamedEvents.
	EXPECT_STREQ(d->dc.events->name, "");
}

} // namespace
