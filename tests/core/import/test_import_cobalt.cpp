// Atomic Cobalt desktop databases, made from SQL scripts with the program's table layout (db_fixtures.h),
// read through the file opener.
#include "core/import/import-cobalt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "core/units.h"
#include "db_helpers.h"

namespace
{

using namespace db_fixture;
using namespace db_fixture::cobalt;

class CobaltTest : public DatabaseTest
{
};

TEST_F(CobaltTest, DiveWithGasesBuddySiteAndProfile)
{
	// Dive 5 carries all the rows that are checked, and dive 6 has its last argument set to 1 so
	// that it drops out. The list_item arguments are the item id, the dive id, the list type and
	// the text; types 4, 3, 0 and 1 are buddy, visibility, location and site.
	std::string sql =
	    std::string(schema) + dive_row(5, "'778899'") + dive_row(6, "'1'", 1) +
	    "insert into GasMixes (DiveID, FO2, FHe, StartingPressure, EndingPressure, TankSize, "
	    "TankPressure) values (5, 32, 0, 3000, 500, 80, 3000), (5, 21, 0, 0, 500, 80, 3000), "
	    "(5, 18, 45, 3000, 0, 80, 3000), (5, 50, 0, 2000, 1500, 40, 3000);" +
	    list_item(1, 5, 4, "'Ann'") + list_item(2, 5, 4, "'Bob'") + list_item(3, 5, 3, "'20 ft'") +
	    list_item(4, 5, 0, "'Bay'") + list_item(5, 5, 1, "'North'") +
	    "insert into TrackPoints (DiveId, runtime, DepthPressure, Temperature) values (5, 1, 1500, "
	    "68), (5, 2, 3026, 66), (5, 3, 1013, 66);";
	ASSERT_EQ(load(make_db("cobalt.db", sql)), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1) << "the dive deleted in the view is left out";
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 5);
	// A dive made by dive_row is expected as many days after dive_time as its id, which keeps
	// several dives in order of their ids.
	EXPECT_EQ(d->when, dive_time + 5 * 86400);
	// Depths through the queries' own integer arithmetic.
	EXPECT_EQ(d->dc.maxdepth.mm, 3026 * 10000 / 1013 - 10000);
	EXPECT_EQ(d->dc.surface_pressure.mbar, 1013);
	EXPECT_STREQ(d->dc.model, "Cobalt import");
	EXPECT_EQ(d->dc.deviceid, 778899u);
	EXPECT_STREQ(d->buddy, "Bob") << "the last buddy wins";
	EXPECT_EQ(site_name(d), "Bay / North");

	// Rows with a zero start or end pressure give no cylinder; the query groups by the mix.
	ASSERT_EQ(nr_cylinders(d), 2);
	const cylinder_t *c = &d->cylinder[0];
	EXPECT_EQ(c->gasmix.o2.permille, 320);
	EXPECT_EQ(c->start.mbar, psi_to_mbar(3000));
	EXPECT_EQ(c->end.mbar, psi_to_mbar(500));
	EXPECT_EQ(c->type.size.mliter, 8000);
	// Of the four mixes, 21 % has no start pressure and 18/45 no end pressure, so 50 % moves up to
	// the second place.
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 500);

	std::vector<struct sample> s = samples(d);
	ASSERT_EQ(s.size(), 3u);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(s[i].time.seconds, 60 * (i + 1));
	// 15000000 / 1013 is 14807 in integers, which gives 4807 mm. The 1013 mbar point comes out as
	// exactly 0, and the deepest one as the 19871 mm of the maximum depth.
	EXPECT_EQ(s[0].depth.mm, 1500 * 10000 / 1013 - 10000);
	EXPECT_EQ(s[1].depth.mm, d->dc.maxdepth.mm);
	EXPECT_EQ(s[2].depth.mm, 0);
	EXPECT_EQ(s[0].temperature.mkelvin, F_to_mkelvin(68));
	EXPECT_EQ(s[1].temperature.mkelvin, F_to_mkelvin(66));

	// The serial is stored as text, and the computer must be registered with both that text and
	// its numeric value.
	expect_known_computer("Cobalt import", "778899", 778899u);
}

TEST_F(CobaltTest, LocationAndSitePairWithinTheirDiveOnly)
{
	// A nullptr leaves the list row out altogether, while "null" writes a row whose text is an SQL
	// null. Both must count as absent.
	struct Case {
		const char *location, *site;
		const char *name;
	} cases[] = {
	    {"'Cove'", nullptr, "Cove"}, {"'Bay'", "'North'", "Bay / North"}, {nullptr, "'Reef'", "Reef"},
	    {nullptr, nullptr, ""},	 {"null", "'Wall'", "Wall"},
	};
	std::string sql = schema;
	int n = (int)(sizeof(cases) / sizeof(cases[0]));
	// Item ids run on across the dives, so only the dive id ties an entry to its dive. Dive 4 has
	// no entries and follows one with a site: a name carried over would show there.
	int item = 1;
	for (int i = 0; i < n; i++) {
		sql += dive_row(i + 1);
		if (cases[i].location)
			sql += list_item(item++, i + 1, 0, cases[i].location);
		if (cases[i].site)
			sql += list_item(item++, i + 1, 1, cases[i].site);
	}
	ASSERT_EQ(load(make_db("sites.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, n);
	for (int i = 0; i < n; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(site_name(dive(i)), cases[i].name);
		EXPECT_EQ(dive(i)->dc.duration.seconds, 2700) << "the minutes stored as they are";
	}
}

TEST_F(CobaltTest, NoMoreThanTwentyCylinders)
{
	std::string sql = std::string(schema) + dive_row(1);
	// Each row has its own mix, from 21 to 41 % oxygen, because the query groups by mix and would
	// merge equal ones.
	for (int i = 0; i < 21; i++)
		sql +=
		    "insert into GasMixes (DiveID, FO2, FHe, StartingPressure, EndingPressure) values (1, " +
		    std::to_string(21 + i) + ", 0, 3000, 1000);";
	ASSERT_EQ(load(make_db("many.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(nr_cylinders(dive(0)), MAX_CYLINDERS);
	// The twentieth row has 21 + 19 = 40 % oxygen, so it is the 41 % row that is dropped.
	EXPECT_EQ(dive(0)->cylinder[MAX_CYLINDERS - 1].gasmix.o2.permille, 400);
}

TEST_F(CobaltTest, FailingQueryStopsTheImportAndKeepsEarlierDives)
{
	// Each per-dive query fails for dive 2 only, after dive 1 was recorded: its line names it.
	// List entries of dive n: buddy 10n+1, visibility 10n+2, location 10n+3, site 10n+4.
	struct Case {
		// The handler is the name that the error message must contain.
		const char *table, *column, *condition, *handler;
	} cases[] = {
	    {"GasMixes", "FO2 integer", "DiveID = 2", "cobalt_cylinders"},
	    {"List", "Data text", "Id = 21", "cobalt_buddies"},
	    {"List", "Data text", "Id = 22", "cobalt_visibility"},
	    {"List", "Data text", "Id = 23", "cobalt_location"},
	    {"List", "Data text", "Id = 24", "cobalt_location (site)"},
	    {"TrackPoints", "Temperature integer", "DiveId = 2", "cobalt_profile_sample"},
	};
	// This dive is in the log before any import and must survive each failing one; it stays at
	// index 0.
	ASSERT_NE(one_dive(""), nullptr);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.handler);
		std::string sql = raw_column(schema, c.table, c.column);
		// The first word of the column definition is its name: "FO2 integer" gives "FO2".
		std::string name = std::string(c.column).substr(0, std::string(c.column).find(' '));
		// The inserts write the stored column behind the one made to fail.
		auto stored = [&](const std::string &col) { return col == name ? "Raw" + col : col; };
		for (int d = 1; d <= 2; d++) {
			std::string n = std::to_string(d);
			sql += dive_row(d) + "insert into GasMixes (DiveID, " + stored("FO2") +
			       ", StartingPressure, EndingPressure) values (" + n +
			       ", 21, 3000, 1000);"
			       "insert into TrackPoints (DiveId, runtime, DepthPressure, " +
			       stored("Temperature") + ") values (" + n + ", 1, 1500, 60);";
			for (int k = 1; k <= 4; k++) {
				// Indexed by k - 1, in the order buddy, visibility, location, site. The buddy of
				// dive 2 thus gets id 10 * 2 + 1 = 21, the id in the second case.
				static const int types[] = {4, 3, 0, 1};
				sql += list_item(10 * d + k, d, types[k - 1],
						 "'text " + std::to_string(k) + "'");
			}
		}
		sql += failing_column(c.table, name, c.condition);
		// The condition is part of the file name because four cases share the table List and the
		// column Data.
		expect_stop(make_db(std::string("fails-") + c.table + name + c.condition + ".db", sql),
			    c.handler, "Atomic Cobalt");
		ASSERT_EQ(dive_table.nr, 2) << "the dive before and dive 1 stay, dive 2 is dropped";
		EXPECT_EQ(dive(1)->number, 1);
		EXPECT_EQ(site_name(dive(1)), "text 3 / text 4");
		// Only the dive from before the loop may remain, or the count of 2 would be wrong in the
		// next round.
		delete_single_dive(1);
	}
}

TEST_F(CobaltTest, MissingTableStopsTheImport)
{
	std::string sql = schema;
	// Cuts everything from the Items statement up to the List statement, so this depends on their
	// order in the schema.
	sql.erase(sql.find("create table Items"),
		  sql.find("create table List") - sql.find("create table Items"));
	// The buddy query is the first one to need Items, so the error names it, and the dive being
	// read is dropped.
	expect_stop(make_db("noitems.db", sql + dive_row(1)), "cobalt_buddies", "Atomic Cobalt");
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(CobaltTest, HostileValuesStayInRange)
{
	std::string sql =
	    std::string(schema) +
	    "insert into Dive values (1, '2017-06-24 09:05', 0, 0, 9223372036854775807, "
	    "-99999999999, 0, '-1', 0);"
	    "insert into GasMixes (DiveID, FO2, FHe, StartingPressure, EndingPressure, TankSize) "
	    "values (1, 9999999999, -5, 1e300, 1e-300, 99999999999);"
	    "insert into TrackPoints (DiveId, runtime, DepthPressure, Temperature) values (1, 1e300, "
	    "9223372036854775807, -1e300), (1, 'abc', null, 'nan');";
	ASSERT_EQ(load(make_db("hostile.db", sql)), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	// The second point, with text for its time and a null pressure, still gives a sample.
	EXPECT_EQ(d->dc.samples, 2);
	// Oxygen is capped at 1000 permille and the negative helium becomes 0.
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 1000);
	EXPECT_EQ(d->cylinder[0].gasmix.he.permille, 0);
	// The serial '-1' ends up as the unsigned 32-bit form of -1.
	EXPECT_EQ(d->dc.deviceid, 0xffffffffu);
}

} // namespace
