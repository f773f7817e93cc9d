// The statistics by year and month, trip and dive mode as a tree, from the statistics builder.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"
#include "core/statistics.h"
#include "core/timeconv.h"
#include "qt-models/yearlystatisticsmodel.h"
#include "qt-models/yearstatisticsitem.h"
#include "support/testdive.h"
#include "support/whole_log.h"
#include "treemodeltest.h"

namespace
{

using Column = YearlyStatisticsModel::Column;

timestamp_t date(int year, int month, int day)
{
	return utc_time(year, month, day, 10);
}

// The statistics and the preferences are global, so each test starts with an empty log and SI
// units. The order within a test is fixed: add the dives, build(), then make the model, which
// shows what was last built.
class YearlyStatisticsTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		ensure_gui_application();
		clear_whole_log();
		savedUnits = prefs.units;
		prefs.units = SI_units;
	}
	void TearDown() override
	{
		clear_whole_log();
		// Rebuilt from the emptied log, so that no results of this test's dives are left for the
		// next one.
		build();
		prefs.units = savedUnits;
	}
	// The defaults are 3000 seconds and 20000 mm, a dive of 50 minutes to 20 m. The pointer is
	// returned so that a test can set more fields before build().
	struct dive *addDive(timestamp_t when, int duration = 3000, int maxdepth = 20000)
	{
		struct dive *d = new_dive(when, duration, maxdepth);
		add_single_dive(-1, d);
		return d;
	}
	static void build()
	{
		struct dive *prev = nullptr;
		process_all_dives(nullptr, &prev);
	}
	// The model as the statistics page would make it, watched by the model tester.
	struct Checked {
		Checked() : tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning) {}
		// In warning mode the tester only logs what it finds. This body runs before the members
		// are destroyed, so the captured lines are still there to be checked.
		~Checked() { EXPECT_EQ(CapturedLog::testerFailures(), QStringList()); }
		// The member order matters: the log must capture before the tester first speaks, and the
		// tester needs a finished model. Destruction runs the other way round.
		CapturedLog log;
		YearlyStatisticsModel model;
		QAbstractItemModelTester tester;
	};
	// Takes an index in any column of the row and reads the wanted column under the same parent.
	static QString cell(const QAbstractItemModel &m, const QModelIndex &row, int column)
	{
		return m.data(m.index(row.row(), column, row.parent()), Qt::DisplayRole).toString();
	}
	static bool bold(const QAbstractItemModel &m, const QModelIndex &row)
	{
		return m.data(row, Qt::FontRole).value<QFont>().bold();
	}
	units savedUnits;
};

TEST_F(YearlyStatisticsTest, YearsAndTheirMonths)
{
	// Three months in each of two years, one to three dives a month.
	const int months[2][3] = {{3, 4, 11}, {1, 2, 6}};
	// Month m gets m + 1 dives, so a year has 1 + 2 + 3 = 6 and the log 12. Dive n lasts 40 + 10n
	// minutes and goes to 10 + 5n m.
	for (int y = 0; y < 2; y++) {
		for (int m = 0; m < 3; m++) {
			for (int n = 0; n <= m; n++)
				addDive(date(2019 + y, months[y][m], 1 + n), 2400 + 600 * n,
					10000 + 5000 * n);
		}
	}
	build();
	Checked c;
	const QAbstractItemModel &model = c.model;

	// Two years, no trip group, the dive mode group.
	ASSERT_EQ(model.rowCount(), 3);
	// The columns are 0 to 14; other tests use 15 as the first one past the end.
	EXPECT_EQ(model.columnCount(), 15);
	for (int y = 0; y < 2; y++) {
		QModelIndex year = model.index(y, 0);
		EXPECT_EQ(model.data(year).toInt(), 2019 + y);
		EXPECT_EQ(cell(model, year, Column::DIVES), "6");
		EXPECT_TRUE(bold(model, year));
		ASSERT_EQ(model.rowCount(year), 3) << y;
		for (int m = 0; m < 3; m++) {
			QModelIndex month = model.index(m, 0, year);
			EXPECT_EQ(model.data(month).toInt(), months[y][m]);
			EXPECT_EQ(cell(model, month, Column::DIVES), QString::number(m + 1));
			EXPECT_FALSE(bold(model, month));
		}
	}
	// The third month of a year: dives of 40, 50 and 60 minutes, 10, 15 and 20 m deep.
	QModelIndex third = model.index(2, 0, model.index(0, 0));
	// 40 + 50 + 60 minutes is 150, and divided by three dives the average is 50 minutes.
	EXPECT_EQ(cell(model, third, Column::TOTAL_TIME), "2h 30min");
	EXPECT_EQ(cell(model, third, Column::AVERAGE_TIME), "50:00");
	EXPECT_EQ(cell(model, third, Column::SHORTEST_TIME), "40:00");
	EXPECT_EQ(cell(model, third, Column::LONGEST_TIME), "60:00");
	// A depth of 10 m is shown with a tenth, one of 20 m without.
	EXPECT_EQ(cell(model, third, Column::MIN_DEPTH), "10.0");
	EXPECT_EQ(cell(model, third, Column::MAX_DEPTH), "20");

	QModelIndex modes = model.index(2, 0);
	EXPECT_EQ(cell(model, modes, Column::YEAR), "All (by type stats)");
	// The group counts every dive of both years, while its children split them by mode. Only a
	// mode that occurs gets a row, here just "OC".
	EXPECT_EQ(cell(model, modes, Column::DIVES), "12");
	EXPECT_FALSE(bold(model, modes));
	ASSERT_EQ(model.rowCount(modes), 1);
	EXPECT_EQ(cell(model, model.index(0, 0, modes), Column::YEAR), "OC");
}

TEST_F(YearlyStatisticsTest, TripsAndModes)
{
	struct dive *a = addDive(date(2021, 5, 1));
	struct dive *b = addDive(date(2021, 5, 2));
	addDive(date(2021, 6, 1));
	struct dive *ccr = addDive(date(2021, 7, 1));
	struct dive *freedive = addDive(date(2021, 7, 2), 90, 12000);
	// Set after the dive is in the log but before build(), which is when the mode is counted.
	ccr->dc.divemode = CCR;
	freedive->dc.divemode = FREEDIVE;
	struct dive_trip *trip = create_and_hookup_trip_from_dive(a);
	add_dive_to_trip(b, trip);
	// A heap copy, because the trip owns its location and frees it.
	trip->location = strdup("Azores");
	build();
	Checked c;
	const QAbstractItemModel &model = c.model;

	ASSERT_EQ(model.rowCount(), 3);
	QModelIndex trips = model.index(1, 0);
	EXPECT_EQ(cell(model, trips, Column::YEAR), "All (by trip stats)");
	// Only the two dives of the trip count here; the three others are in the year and mode groups
	// alone.
	EXPECT_EQ(cell(model, trips, Column::DIVES), "2");
	EXPECT_FALSE(bold(model, trips));
	ASSERT_EQ(model.rowCount(trips), 1);
	EXPECT_EQ(cell(model, model.index(0, 0, trips), Column::YEAR), "Azores");
	EXPECT_FALSE(bold(model, model.index(0, 0, trips)));

	QModelIndex modes = model.index(2, 0);
	QStringList names;
	for (int r = 0; r < model.rowCount(modes); r++)
		names << cell(model, model.index(r, 0, modes), Column::YEAR);
	// The modes come in a fixed order and those without dives are left out. The three dives with
	// no mode set count as "OC".
	EXPECT_EQ(names, QStringList({"OC", "CCR", "Freedive"}));
}

// A dive without temperatures must leave the cells empty instead of showing its zero as a reading.
TEST_F(YearlyStatisticsTest, TemperaturesOnlyWhereRecorded)
{
	struct dive *warm = addDive(date(2022, 8, 1));
	warm->mintemp.mkelvin = C_to_mkelvin(24);
	warm->maxtemp.mkelvin = C_to_mkelvin(28);
	addDive(date(2022, 9, 1)); // no temperature at all
	build();
	Checked c;
	const QAbstractItemModel &model = c.model;

	QModelIndex year = model.index(0, 0);
	ASSERT_EQ(model.rowCount(year), 2);
	QModelIndex august = model.index(0, 0, year), september = model.index(1, 0, year);
	// The mean of the recorded 24 and 28 degrees.
	EXPECT_EQ(cell(model, august, Column::AVG_TEMP), "26.0");
	EXPECT_EQ(cell(model, august, Column::MIN_TEMP), "24.0");
	EXPECT_EQ(cell(model, august, Column::MAX_TEMP), "28.0");
	// Row 1 is September, whose only dive has no temperature.
	for (int column : {Column::AVG_TEMP, Column::MIN_TEMP, Column::MAX_TEMP})
		EXPECT_FALSE(model.data(model.index(1, column, year)).isValid()) << column;
	(void)september;

	// The same log in Fahrenheit: a missing temperature is still no -459.7.
	prefs.units.temperature = units::FAHRENHEIT;
	// The indexes and the model are the same as before; the unit is applied when a cell is read:
	// 28 × 1.8 + 32 = 82.4.
	EXPECT_EQ(cell(model, august, Column::MAX_TEMP), "82.4");
	EXPECT_FALSE(model.data(model.index(1, Column::MIN_TEMP, year)).isValid());
}

TEST_F(YearlyStatisticsTest, EmptyLogHasNoRows)
{
	build();
	Checked c;
	// With no dives even the dive mode group is left out.
	EXPECT_EQ(c.model.rowCount(), 0);
}

TEST_F(YearlyStatisticsTest, EmptyRecordShowsNoAverages)
{
	// A record of all zeros, tried on an item without a model. With no dives there is nothing to
	// divide the total time by, so the average is an invalid value and not a number.
	stats_t empty = {};
	YearStatisticsItem item(empty);
	for (int column : {Column::AVERAGE_TIME, Column::AVG_TEMP, Column::MIN_TEMP, Column::MAX_TEMP})
		EXPECT_FALSE(item.data(column, Qt::DisplayRole).isValid()) << column;
	EXPECT_FALSE(item.data(15, Qt::DisplayRole).isValid());
	EXPECT_FALSE(item.data(Column::DIVES, Qt::ToolTipRole).isValid());
}

// The items must hold their own copies of the texts, since the core's strings can be freed while a
// model is still shown.
TEST_F(YearlyStatisticsTest, RowsOutliveANewBuildAndTheirTrip)
{
	struct dive *a = addDive(date(2023, 3, 1));
	struct dive_trip *trip = create_and_hookup_trip_from_dive(a);
	trip->location = strdup("Malta");
	build();
	Checked c;
	const QAbstractItemModel &model = c.model;
	// One year, the trip group and the dive mode group; the checks below rely on this order.
	ASSERT_EQ(model.rowCount(), 3);

	// The builder frees its texts and the trip goes; the rows keep what they showed.
	clear_whole_log();
	build();
	EXPECT_EQ(cell(model, model.index(0, 0, model.index(1, 0)), Column::YEAR), "Malta");
	EXPECT_EQ(cell(model, model.index(2, 0), Column::YEAR), "All (by type stats)");
	// The model does not follow the new build: it keeps its three rows, while a model made now
	// would have none.
	EXPECT_EQ(model.rowCount(), 3);
}

// A header has two lines. Only the first column of a group carries the group's title, and the
// others begin with an empty line. The units in the titles are those of the SI preferences set by
// the fixture.
TEST_F(YearlyStatisticsTest, Headers)
{
	build();
	YearlyStatisticsModel model;
	struct Case {
		int section;
		const char *expected;
	};
	const Case cases[] = {
	    {Column::YEAR, "Year \n > Month / Trip"},	     {Column::DIVES, "#"},
	    {Column::TOTAL_TIME, "Duration \n Total"},	     {Column::AVERAGE_TIME, "\nAverage"},
	    {Column::AVG_DEPTH, "Depth (m)\n Average"},	     {Column::MAX_DEPTH, "\nMaximum"},
	    {Column::AVG_SAC, "SAC (\u2113)\n Average"},     {Column::MIN_SAC, "\nMinimum"},
	    {Column::AVG_TEMP, "Temp. (\u00b0C)\n Average"}, {Column::MAX_TEMP, "\nMaximum"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(model.headerData(c.section, Qt::Horizontal).toString(), c.expected) << c.section;
	EXPECT_FALSE(model.headerData(15, Qt::Horizontal).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
	// The font is given for any section and orientation, even where there is no text, as for
	// section 99.
	EXPECT_TRUE(model.headerData(0, Qt::Vertical, Qt::FontRole).canConvert<QFont>());
	EXPECT_TRUE(model.headerData(99, Qt::Horizontal, Qt::FontRole).canConvert<QFont>());
}

} // namespace
