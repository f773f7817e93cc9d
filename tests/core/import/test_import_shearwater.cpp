// Shearwater desktop databases, made from SQL scripts with the program's table layout (db_fixtures.h),
// read through the file opener.
#include "core/import/import-shearwater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "core/gas.h"
#include "core/units.h"
#include "db_helpers.h"

namespace
{

using namespace db_fixture;
using namespace db_fixture::shearwater;

// Adds nothing to DatabaseTest; it only gives these tests a suite name of their own.
class ShearwaterTest : public DatabaseTest
{
};

// The records run from 0 to 40 s and breathe 0.21, 0.21, 0.5, 0.21 and 0.5 oxygen. That makes two
// mixes but three changes, so the test can tell a cylinder per mix from a cylinder per change.
TEST_F(ShearwaterTest, DiveWithComputerGasesAndProfile)
{
	std::string path = make_db(
	    "shearwater.db",
	    schema() + dive_row(1, 7) +
		"update dive_info set location = 'Bay', site = ' North ', buddy = ' Ann ', notes = 'Calm' "
		"where diveId = 1;" +
		record(1, 0, "0", "0.21", "0") + record(1, 10, "12.5", "0.21", "0", 1, "1000", "500") +
		record(1, 20, "30.25", "0.5", "0") + record(1, 30, "6", "0.21", "0") +
		record(1, 40, "3", "0.5", "0"));
	ASSERT_EQ(load(path), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 7);
	// 86400 s is one day: the row built for dive 1 starts a day after dive_time.
	EXPECT_EQ(d->when, dive_time + 86400);
	EXPECT_EQ(site_name(d), "Bay /  North") << "the joined name, trimmed at its ends only";
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->notes, "Calm");
	// The deepest record is 30.25 m, so 30500 mm shows that the maximum of the dive row is kept
	// and not replaced by the profile's.
	EXPECT_EQ(d->dc.maxdepth.mm, 30500);
	EXPECT_EQ(d->dc.surface_pressure.mbar, 1013);
	EXPECT_STREQ(d->dc.model, "Shearwater Petrel/Perdix");
	EXPECT_EQ(d->dc.divemode, OC);

	// One cylinder per mix; the gas changes use them and add none.
	ASSERT_EQ(nr_cylinders(d), 2);
	// The fraction 0.21 reads back as 209 permille, the program's figure for air, and not as 210.
	EXPECT_EQ(get_o2(&d->cylinder[0].gasmix), 209) << "air";
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 500);
	std::vector<const struct event *> changes = events(d, "gaschange");
	// The first two records share a mix, so the mix the dive starts on gives no event; the changes
	// come at 20, 30 and 40 s.
	ASSERT_EQ(changes.size(), 3u);
	const int times[] = {20, 30, 40}, cylinders[] = {1, 0, 1};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(changes[i]->time.seconds, times[i]);
		EXPECT_EQ(changes[i]->gas.index, cylinders[i]);
	}

	std::vector<struct sample> s = samples(d);
	ASSERT_EQ(s.size(), 5u);
	EXPECT_EQ(s[1].time.seconds, 10);
	EXPECT_EQ(s[1].depth.mm, 12500);
	EXPECT_EQ(s[2].depth.mm, 30250);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(20));
	EXPECT_EQ(s[1].setpoint.mbar, 1300);
	EXPECT_EQ(s[1].ndl.seconds, 12 * 60);
	EXPECT_EQ(s[1].cns, 7);
	EXPECT_EQ(s[1].stopdepth.mm, 6000) << "whole metres";
	// The sensors count 2 psi steps; 4092 is no sensor.
	EXPECT_EQ(s[1].pressure[0].mbar, psi_to_mbar(1000) * 2);
	// A stored 500 means 1000 psi, since the sensor counts in steps of two.
	EXPECT_EQ(s[1].pressure[1].mbar, psi_to_mbar(500) * 2);
	// Records 0 and 2 were written without pressures, which has to leave the sample at 0 and not
	// at some large tank pressure.
	EXPECT_EQ(s[0].pressure[0].mbar, 0);
	EXPECT_EQ(s[2].pressure[1].mbar, 0);

	expect_known_computer("Shearwater Petrel/Perdix", "12345", 12345u);
}

TEST_F(ShearwaterTest, MixesGiveOneCylinderEach)
{
	// Oxygen of 0.99 without helium counts as pure oxygen and gives 1000 permille. With 0.01
	// helium beside it the same fraction is taken as it stands, 990.
	struct Case {
		const char *o2, *he;
		int o2_permille, he_permille;
	} cases[] = {
	    {"0.18", "0.45", 180, 450},
	    {"0.32", "0", 320, 0},
	    {"0.99", "0", 1000, 0},
	    {"0.99", "0.01", 990, 10},
	};
	std::string sql = schema() + dive_row(1, 1);
	int t = 0;
	for (const Case &c : cases) {
		// Two records per mix, ten seconds apart, make eight records; four cylinders at the end
		// prove that repeated mixes are folded into one.
		sql += record(1, t, "5", c.o2, c.he) + record(1, t + 10, "5", c.o2, c.he);
		t += 20;
	}
	ASSERT_EQ(load(make_db("mixes.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	ASSERT_EQ(nr_cylinders(d), 4);
	// The query groups by the fractions, so the cylinders come in the order of the table.
	for (int i = 0; i < 4; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(d->cylinder[i].gasmix.o2.permille, cases[i].o2_permille);
		EXPECT_EQ(d->cylinder[i].gasmix.he.permille, cases[i].he_permille);
	}
}

TEST_F(ShearwaterTest, CircuitSettingAndModelCode)
{
	// The model is SQL text pasted into the insert, so "null" is a real SQL null. Codes 2 and 4
	// have names, other codes get the general import name, and a null leaves the model unset.
	// Circuit setting 0 means closed circuit, 1 open circuit.
	struct Case {
		int circuit;
		const char *model;
		enum dive_comp_type mode;
		const char *name;
	} cases[] = {
	    {0, "2", CCR, "Shearwater Petrel/Perdix"},
	    {1, "4", OC, "Shearwater Predator"},
	    {1, "3", OC, "Shearwater import"},
	    {0, "0", CCR, "Shearwater import"},
	    {1, "null", OC, nullptr},
	};
	std::string sql = schema();
	int n = (int)(sizeof(cases) / sizeof(cases[0]));
	// Ids and dive numbers both run from 1, so case i is read back below as dive(i).
	for (int i = 0; i < n; i++)
		sql += dive_row(i + 1, i + 1, 0, cases[i].model) +
		       record(i + 1, 0, "3", "0.21", "0", cases[i].circuit) +
		       record(i + 1, 10, "3", "0.21", "0", cases[i].circuit);
	ASSERT_EQ(load(make_db("modes.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, n);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(cases[i].model);
		EXPECT_EQ(dive(i)->dc.divemode, cases[i].mode);
		if (cases[i].name)
			EXPECT_STREQ(dive(i)->dc.model, cases[i].name);
		else
			EXPECT_EQ(dive(i)->dc.model, nullptr);
	}
	EXPECT_STREQ(shearwater_model_name(-1), "Shearwater import");
}

TEST_F(ShearwaterTest, ImperialDivesConvertFeetAndFahrenheit)
{
	// The statements run in order. The update of dive_log_records has no where clause, but at that
	// moment only dive 1's record exists; dive 2's is inserted afterwards and keeps its default
	// values. Dive 3 gets no record at all.
	std::string sql = schema() + dive_row(1, 1, 1) + dive_row(2, 2, 0) + dive_row(3, 3, 0) +
			  "update dive_info set maxDepth = 100 where diveId = 1;" +
			  record(1, 0, "33", "0.21", "0") +
			  "update dive_log_records set waterTemp = 68, decoCeiling = 20.7;" +
			  record(2, 0, "10", "0.21", "0");
	ASSERT_EQ(load(make_db("imperial.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 3);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->dc.maxdepth.mm, (int)feet_to_mm(100));
	ASSERT_EQ(d->dc.samples, 1);
	EXPECT_EQ(d->dc.sample[0].depth.mm, (int)feet_to_mm(33));
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, F_to_mkelvin(68));
	// The ceiling of 20.7 loses its fraction before the conversion: 20 ft is 6096 mm, whereas
	// converting 20.7 ft first would give about 6309 mm.
	EXPECT_EQ(d->dc.sample[0].stopdepth.mm, (int)feet_to_mm(20)) << "whole feet";
	// The next dive says metric, and is read so.
	EXPECT_EQ(dive(1)->dc.maxdepth.mm, 30500);
	EXPECT_EQ(dive(1)->dc.sample[0].depth.mm, 10000);
	EXPECT_EQ(dive(2)->dc.duration.seconds, 45 * 60) << "without a profile the duration stays";
}

TEST_F(ShearwaterTest, OlderDatabaseWithoutAirIntegrationKeepsItsProfile)
{
	// The insert names its columns and leaves out the sensors, which this layout does not have.
	// The profile must still arrive, with every pressure at 0.
	std::string sql =
	    std::string(schema(false)) + dive_row(1, 1) +
	    "insert into dive_log_records (diveLogId, currentTime, currentDepth, fractionO2, "
	    "fractionHe, currentCircuitSetting) values (1, 0, 1, 0.21, 0, 1), (1, 10, 8, 0.21, 0, 1), "
	    "(1, 20, 2, 0.21, 0, 1);";
	ASSERT_EQ(load(make_db("old.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<struct sample> s = samples(dive(0));
	ASSERT_EQ(s.size(), 3u);
	EXPECT_EQ(s[1].depth.mm, 8000);
	for (const struct sample &one : s)
		EXPECT_EQ(one.pressure[0].mbar, 0);
}

TEST_F(ShearwaterTest, AirIntegrationFailingHalfwayReadsEachSampleOnce)
{
	// The sensor column fails from the third record on, after two samples were read.
	std::string sql = raw_column(schema(), "dive_log_records", "aiSensor0_PressurePSI integer") +
			  dive_row(1, 1) +
			  "insert into dive_log_records (diveLogId, currentTime, currentDepth, fractionO2, "
			  "fractionHe, RawaiSensor0_PressurePSI) values (1, 0, 1, 0.21, 0, 1000), (1, 10, 2, "
			  "0.21, 0, 1000), "
			  "(1, 20, 3, 0.21, 0, 1000), (1, 30, 4, 0.21, 0, 1000);" +
			  failing_column("dive_log_records", "aiSensor0_PressurePSI", "currentTime >= 20");
	ASSERT_EQ(load(make_db("halfway.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<struct sample> s = samples(dive(0));
	// A second reading without the sensors delivers all four records. Had the two samples of the
	// broken first reading stayed, there would be six.
	ASSERT_EQ(s.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(s[i].time.seconds, 10 * i);
		EXPECT_EQ(s[i].pressure[0].mbar, 0) << "read without the sensors";
	}
}

TEST_F(ShearwaterTest, NoMoreThanTwentyCylinders)
{
	// 21 mixes with oxygen 21, 22, ... 41 percent, each a gas change.
	std::string sql = schema() + dive_row(1, 1);
	// The mixes start 60 s apart, so the last one, 0.41, begins at 60 * 20 = 1200 s.
	for (int i = 0; i < 21; i++)
		sql += record(1, 60 * i, "10", "0." + std::to_string(21 + i), "0");
	ASSERT_EQ(load(make_db("many.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(nr_cylinders(d), MAX_CYLINDERS);
	std::vector<const struct event *> changes = events(d, "gaschange");
	// Twenty-one mixes give twenty changes, because the first is what the dive starts on. The
	// change to the mix that found no free cylinder is kept too, pointing at an existing one.
	ASSERT_EQ(changes.size(), 20u);
	for (const struct event *ev : changes) {
		EXPECT_GE(ev->gas.index, 0);
		EXPECT_LT(ev->gas.index, MAX_CYLINDERS);
	}
	EXPECT_EQ(changes.back()->time.seconds, 1200);
	EXPECT_EQ(changes.back()->gas.index, MAX_CYLINDERS - 1) << "41 percent goes to the nearest mix";
}

TEST_F(ShearwaterTest, GasChangeToANewMixAddsItsCylinder)
{
	// The cylinder query lists every mix of the records, so a change to a mix no cylinder holds
	// is seen only by the change handler itself.
	target_table = &dive_table;
	// Sets up by hand the parser state the callback works on: an open dive whose first cylinder is
	// finished, so the next free index is 1.
	dive_start();
	cylinder_start();
	cur_dive->cylinder[0].gasmix.o2.permille = 210;
	cylinder_end();
	// The SQLite callback signature takes char **, so the values need writable arrays and cannot
	// be string literals. The columns are time, oxygen and helium.
	char t1[] = "60", o2a[] = "0.5", he[] = "0", t2[] = "120", o2b[] = "0.21";
	char *first[] = {t1, o2a, he}, *back[] = {t2, o2b, he}, *with_null[] = {t1, nullptr, he};
	EXPECT_EQ(shearwater_changes(nullptr, 3, first, nullptr), 0);
	EXPECT_EQ(shearwater_changes(nullptr, 3, back, nullptr), 0);
	// A row with too few columns returns 1 and a null fraction returns 2. Neither may add a
	// cylinder or an event, which the index of 2 and the two events below confirm.
	EXPECT_EQ(shearwater_changes(nullptr, 2, first, nullptr), 1);
	EXPECT_EQ(shearwater_changes(nullptr, 3, with_null, nullptr), 2);
	EXPECT_EQ(cur_cylinder_index, 2);
	EXPECT_EQ(cur_dive->cylinder[1].gasmix.o2.permille, 500);
	const struct event *ev = cur_dive->dc.events;
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(ev->time.seconds, 60);
	EXPECT_EQ(ev->gas.index, 1);
	ASSERT_NE(ev->next, nullptr);
	EXPECT_EQ(ev->next->gas.index, 0) << "back to the first mix";
	EXPECT_EQ(ev->next->next, nullptr);
	cur_dive->when = dive_time;
	dive_end();
}

TEST_F(ShearwaterTest, CylinderRowWithANullFractionIsSkipped)
{
	// The record without helium shares its oxygen with its neighbours, so it is no gas change.
	std::string sql = schema() + dive_row(1, 1) + record(1, 0, "5", "0.32", "0") +
			  record(1, 10, "5", "0.32", "null") + record(1, 20, "5", "0.32", "0");
	ASSERT_EQ(load(make_db("nullmix.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	// Grouping by both fractions yields two rows, 0.32 with 0 and 0.32 with null. Only the first
	// becomes a cylinder, while the record behind the second still counts as a sample.
	EXPECT_EQ(nr_cylinders(d), 1);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->dc.samples, 3);
}

TEST_F(ShearwaterTest, FailingQueryStopsTheImportAndKeepsEarlierDives)
{
	// A dive already in the log stays through every failure.
	ASSERT_NE(one_dive(""), nullptr);

	// Dive 2's mixes cannot be read; dive 1 came before it.
	std::string sql =
	    raw_column(schema(), "dive_log_records", "fractionO2 real") + dive_row(1, 1) + dive_row(2, 2) +
	    "insert into dive_log_records (diveLogId, currentTime, currentDepth, RawfractionO2, fractionHe, "
	    "currentCircuitSetting) values (1, 0, 5, 0.21, 0, 1), (2, 0, 5, 0.32, 0, 1);" +
	    failing_column("dive_log_records", "fractionO2", "diveLogId = 2");
	expect_stop(make_db("fails.db", sql), "shearwater_cylinders", "Shearwater");
	// One dive from the log plus dive 1 of the database. Dive 2 had been started when its cylinder
	// query failed, and a half-read dive must not be added.
	ASSERT_EQ(dive_table.nr, 2) << "the dive before and dive 1 stay, dive 2 is dropped";
	EXPECT_EQ(dive(1)->number, 1);

	// Without the record table the first per-dive query fails.
	expect_stop(make_db("norecords.db", std::string(schema_head) + dive_row(1, 1)), "shearwater_mode",
		    "Shearwater");
	EXPECT_EQ(dive_table.nr, 2);
}

TEST_F(ShearwaterTest, TextsAreStoredAsValidUtf8)
{
	// The casts put raw bytes into text columns. E9 and F6 are Latin-1 letters but no valid UTF-8
	// on their own, so each becomes the replacement character U+FFFD, whose UTF-8 form is EF BF
	// BD; the letters around them stay.
	std::string sql = schema() + dive_row(1, 1) +
			  "update dive_info set location = cast(X'4CE9' as text), site = 'Nord', buddy = "
			  "cast(X'4AF6726E' as text), computerSerial = cast(X'31E9' as text);" +
			  record(1, 0, "3", "0.21", "0");
	ASSERT_EQ(load(make_db("latin1.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(site_name(dive(0)), "L\xEF\xBF\xBD / Nord");
	EXPECT_STREQ(dive(0)->buddy, "J\xEF\xBF\xBDrn");
	auto nodes = dcList.snapshot();
	ASSERT_EQ(nodes.size(), 1);
	EXPECT_EQ(nodes[0].serialNumber.toStdString(), "1\xEF\xBF\xBD");
}

TEST_F(ShearwaterTest, HostileValuesStayInRange)
{
	// Metric and imperial dives go through different conversions, so the same values are sent
	// through both. The log is cleared each round, and the database name carries the round so that
	// each gets a file of its own.
	for (int imperial = 0; imperial <= 1; imperial++) {
		SCOPED_TRACE(imperial);
		clear_whole_log();
		std::string sql =
		    schema() + dive_row(1, 1, imperial) +
		    "update dive_info set maxDepth = 1e300, maxTime = -1e30, startSurfacePressure = "
		    "99999999999, computerSerial = '99999999999999999999', computerModel = 'x';"
		    "insert into dive_log_records (diveLogId, currentTime, currentDepth, waterTemp, "
		    "averagePPO2, currentNdl, CNSPercent, decoCeiling, fractionO2, fractionHe, "
		    "aiSensor0_PressurePSI, aiSensor1_PressurePSI) values (1, 9e18, -1e300, 1e300, 1e10, "
		    "1e12, -5, 1e20, 7, -3, 2e9, -2e9), (1, 'abc', 'nan', '', 'inf', '-inf', 1e9, "
		    "-1e20, 'x', 'y', 'z', 1e300);";
		ASSERT_EQ(load(make_db("hostile" + std::to_string(imperial) + ".db", sql)), 0);
		ASSERT_EQ(dive_table.nr, 1);
		const struct dive *d = dive(0);
		EXPECT_EQ(d->dc.samples, 2);
		// Oxygen of 7 would be 7000 permille and helium of -3 would be negative; the mixes must be
		// brought into range, while both records remain as samples.
		for (int i = 0; i < MAX_CYLINDERS; i++) {
			EXPECT_GE(d->cylinder[i].gasmix.o2.permille, 0);
			EXPECT_LE(d->cylinder[i].gasmix.o2.permille, 1000);
			EXPECT_GE(d->cylinder[i].gasmix.he.permille, 0);
		}
	}
}

} // namespace
