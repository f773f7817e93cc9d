// The dive log as a tree of trips and dives or as a flat list: rows, rebuilds, texts and edits.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QSignalSpy>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "qt-models/divetripmodel.h"
#include "support/testdive.h"
#include "support/whole_log.h"
#include "treemodeltest.h"

namespace
{

// Noon leaves room on both sides: dives one or two hours later still fall on the same day.
constexpr timestamp_t T = 1579521600; // 2020-01-20 12:00
constexpr int DAY = 86400;

// Fixture around the global dive log and preferences: both are reset before each test and put back
// after it. A model tester listens to the model throughout, and TearDown() fails the test if it
// complained.
class DiveTripModelTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		// Pixmaps and fonts, which several cells answer, need a GUI application.
		ensure_gui_application();
		clear_whole_log();
		savedUnits = prefs.units;
		savedDateFormat = prefs.date_format;
		// Trip titles print dates in this format, so it has to be fixed for the expected texts to
		// match.
		prefs.date_format = "yyyy-MM-dd";
		prefs.units = SI_units;
		prefs.units.show_units_table = true;
		// Starts from a log without unsaved changes, so that the edit test can tell refused edits
		// from accepted ones.
		mark_divelist_changed(false);
	}
	void TearDown() override
	{
		clear_whole_log();
		prefs.units = savedUnits;
		prefs.date_format = savedDateFormat;
		// The tester runs in Warning mode and only writes to the log; this line turns its messages
		// into a failure.
		EXPECT_EQ(CapturedLog::testerFailures(), QStringList());
	}
	// A dive of the log, kept in time order.
	struct dive *addDive(timestamp_t when, int duration = 2700, int maxdepth = 18000)
	{
		struct dive *d = new_dive(when, duration, maxdepth);
		add_single_dive(-1, d);
		return d;
	}
	// Makes a trip from the first dive and adds the others to it. At least one dive is needed,
	// since the trip's location is set at the end.
	struct dive_trip *tripOf(std::initializer_list<struct dive *> dives, const char *location = nullptr)
	{
		struct dive_trip *trip = nullptr;
		for (struct dive *d : dives) {
			if (!trip)
				trip = create_and_hookup_trip_from_dive(d);
			else
				add_dive_to_trip(d, trip);
		}
		// Drops whatever location the trip already had, so that nullptr really means none. The new
		// one is a heap copy because the field is released with free().
		free(trip->location);
		trip->location = location ? strdup(location) : nullptr;
		return trip;
	}
	QString text(const QModelIndex &index) { return model.data(index, Qt::DisplayRole).toString(); }
	// TRIP_ROLE answers only on trip rows, which is what tells them from dive rows.
	bool isTrip(const QModelIndex &index)
	{
		return model.data(index, DiveTripModel::TRIP_ROLE).isValid();
	}

	// Declared before the model and the tester, so it is built first and destroyed last and
	// catches the messages of both.
	CapturedLog log;
	DiveTripModel model;
	QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
	units savedUnits;
	// Only the pointer is saved, so the string behind it has to stay alive during the test.
	const char *savedDateFormat;
};

TEST_F(DiveTripModelTest, EmptyLogBuildsQuietly)
{
	// An empty rebuild has no first or last row to name, so not even the announcing signals may be
	// sent.
	QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsAboutToBeInserted);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(model.columnCount(), 16);
	EXPECT_EQ(model.layout(), DiveTripModel::TREE);
	model.setLayout(DiveTripModel::TREE);
	model.setLayout(DiveTripModel::LIST);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(inserted.count(), 0);
}

TEST_F(DiveTripModelTest, TreeAndListLayouts)
{
	// Added oldest first, so the dives take the indexes 0 to 6 that DIVE_IDX is compared with
	// below.
	struct dive *a1 = addDive(T);
	struct dive *a2 = addDive(T + DAY);
	struct dive *loose = addDive(T + 5 * DAY);
	struct dive *b1 = addDive(T + 10 * DAY);
	struct dive *b2 = addDive(T + 10 * DAY + 7200);
	struct dive *b3 = addDive(T + 11 * DAY);
	struct dive *newest = addDive(T + 20 * DAY);
	tripOf({a1, a2}, "Red Sea");
	struct dive_trip *b = tripOf({b1, b2, b3});

	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	model.setLayout(DiveTripModel::TREE);
	// The model had no rows yet, so the first build only inserts. The third signal argument is the
	// last row: 3 for two trips and two loose dives.
	EXPECT_EQ(removed.count(), 0);
	ASSERT_EQ(inserted.count(), 1);
	EXPECT_EQ(inserted[0][2].toInt(), 3);

	// Newest first: the loose newest dive, trip b, the loose dive, trip a.
	ASSERT_EQ(model.rowCount(), 4);
	EXPECT_FALSE(isTrip(model.index(0, 0)));
	EXPECT_EQ(model.data(model.index(0, 0), DiveTripModel::DIVE_ROLE).value<void *>(), newest);
	QModelIndex bRow = model.index(1, 0);
	ASSERT_TRUE(isTrip(bRow));
	EXPECT_EQ(model.data(bRow, DiveTripModel::TRIP_ROLE).value<void *>(), b);
	// A trip sorts by its earliest dive, here b1, although its newest dive is listed first beneath
	// it.
	EXPECT_EQ(model.data(bRow, DiveTripModel::SORT_ROLE).toULongLong(), (qulonglong)T + 10 * DAY);
	ASSERT_EQ(model.rowCount(bRow), 3);
	EXPECT_EQ(model.data(model.index(0, 0, bRow), DiveTripModel::DIVE_ROLE).value<void *>(), b3);
	EXPECT_EQ(model.data(model.index(2, 0, bRow), DiveTripModel::DIVE_IDX).toInt(), get_divenr(b1));
	// The parent of any child cell is the trip's first column, whichever column the child is in.
	EXPECT_EQ(model.parent(model.index(2, 4, bRow)), bRow);
	EXPECT_EQ(model.rowCount(model.index(1, 3)), 0); // only the first column has children
	EXPECT_EQ(model.data(model.index(2, 0), DiveTripModel::DIVE_ROLE).value<void *>(), loose);
	EXPECT_TRUE(text(model.index(3, 0)).startsWith("Red Sea, "));
	EXPECT_EQ(model.rowCount(model.index(3, 0)), 2);

	// Each rebuild takes every row away and puts all of them back.
	QPersistentModelIndex kept(model.index(0, 0, bRow));
	removed.clear();
	inserted.clear();
	model.setLayout(DiveTripModel::LIST);
	EXPECT_FALSE(kept.isValid());
	ASSERT_EQ(removed.count(), 1);
	// The old tree's last top row was 3, and the flat list's is 6: rows inside trips do not get
	// signals of their own here.
	EXPECT_EQ(removed[0][2].toInt(), 3);
	ASSERT_EQ(inserted.count(), 1);
	EXPECT_EQ(inserted[0][2].toInt(), 6);
	ASSERT_EQ(model.rowCount(), 7);
	for (int r = 0; r < 7; r++) {
		EXPECT_FALSE(isTrip(model.index(r, 0))) << r;
		EXPECT_EQ(model.rowCount(model.index(r, 0)), 0) << r;
		// Newest first, so row 0 holds index 6 and row 6 holds index 0.
		EXPECT_EQ(model.data(model.index(r, 0), DiveTripModel::DIVE_IDX).toInt(), 6 - r) << r;
	}

	// CURRENT does not repeat the list shown before it: layout() answers CURRENT itself, and the
	// rows come back as the tree's four.
	model.setLayout(DiveTripModel::CURRENT);
	EXPECT_EQ(model.layout(), DiveTripModel::CURRENT);
	EXPECT_EQ(model.rowCount(), 4);
	model.setLayout(DiveTripModel::TREE);
	EXPECT_EQ(model.rowCount(), 4);
	// One removal and one insertion for each of the three setLayout() calls since the spies were
	// cleared, also when the shape stays the same.
	EXPECT_EQ(removed.count(), 3);
	EXPECT_EQ(inserted.count(), 3);
}

TEST_F(DiveTripModelTest, AutomaticGroupingMakesTrips)
{
	addDive(T);
	addDive(T + DAY);
	// Neither dive has a trip, so the grouping has to happen inside the rebuild: two dives a day
	// apart end up in one trip.
	autogroup = 1;
	model.setLayout(DiveTripModel::TREE);
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_TRUE(isTrip(model.index(0, 0)));
	EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);
	// The rebuild also sets preexisting to the number of dives in the log.
	EXPECT_EQ(dive_table.preexisting, 2);
}

TEST_F(DiveTripModelTest, TripTexts)
{
	struct Case {
		const char *what;
		std::vector<timestamp_t> times;
		const char *location;
		int hidden;
		const char *expected;
	};
	// A trip within one day shows the full date, a longer one only month and year. The count
	// covers all dives, and the shown count follows only when some are hidden: 5 dives with 2
	// hidden read "(5 dive(s))(3 shown)". With a location a space follows the dive count, so these
	// texts must match exactly. The last two cases need timestamps before 1970 and beyond 32 bits.
	const Case cases[] = {
	    {"two days", {T, T + DAY}, nullptr, 0, "Jan 2020 (2 dive(s))"},
	    {"one day", {T, T + 3600, T + 7200}, nullptr, 0, "2020-01-20 (3 dive(s))"},
	    {"with location", {T, T + DAY}, "Dahab", 0, "Dahab, Jan 2020 (2 dive(s)) "},
	    {"filtered",
	     {T, T + 1 * DAY, T + 2 * DAY, T + 3 * DAY, T + 4 * DAY},
	     nullptr,
	     2,
	     "Jan 2020 (5 dive(s))(3 shown)"},
	    {"filtered with location",
	     {T, T + 3600, T + 7200},
	     "Dahab",
	     1,
	     "Dahab, 2020-01-20 (3 dive(s)) (2 shown)"},
	    {"far past", {-2000000000LL, -2000000000LL + DAY}, nullptr, 0, "Aug 1906 (2 dive(s))"},
	    {"far future", {32503680000LL, 32503680000LL + 60}, nullptr, 0, "3000-01-01 (2 dive(s))"},
	};
	for (const Case &c : cases) {
		clear_whole_log();
		struct dive_trip *trip = nullptr;
		for (size_t i = 0; i < c.times.size(); i++) {
			struct dive *d = addDive(c.times[i]);
			if (!trip)
				trip = create_and_hookup_trip_from_dive(d);
			else
				add_dive_to_trip(d, trip);
			// The first dives of the case are the ones hidden; they stay in the trip and in its
			// total.
			if ((int)i < c.hidden)
				filter_dive(d, false);
		}
		free(trip->location);
		trip->location = c.location ? strdup(c.location) : nullptr;
		// Rebuilt for each case, because the rows of the case before belong to dives that were
		// just cleared.
		model.setLayout(DiveTripModel::TREE);
		ASSERT_EQ(model.rowCount(), 1) << c.what;
		EXPECT_EQ(text(model.index(0, 0)), c.expected) << c.what;
		// Only the first column of a trip row says anything.
		EXPECT_FALSE(model.data(model.index(0, 1), Qt::DisplayRole).isValid()) << c.what;
		// Column 0 is the editable number on a dive row, but a trip has no number to set.
		EXPECT_EQ(model.setData(model.index(0, 0), 7, Qt::EditRole), false) << c.what;
	}
}

TEST_F(DiveTripModelTest, DiveTexts)
{
	// Chosen to show rounding: 2730 s are 45.5 minutes and read 46, 25400 mm read 25 m.
	struct dive *d = addDive(T, 2730, 25400);
	d->watertemp.mkelvin = 293150;
	d->maxcns = 12;
	d->rating = 4;
	d->suit = strdup("7mm wet");
	d->weightsystem[0].weight.grams = 6000;
	d->weightsystem[0].description = strdup("belt");
	d->cylinder[0].type.description = strdup("AL80");
	d->cylinder[0].gasmix.o2.permille = 320;
	d->cylinder[0].start.mbar = 200000;
	d->cylinder[0].end.mbar = 60000;
	d->dive_site_uuid =
	    create_dive_site_with_gps("Blue Hole", degrees_t{28572000}, degrees_t{34537000}, T);
	// A day older and therefore row 1, below the filled-in dive in row 0.
	struct dive *bare = addDive(T - DAY, 0, 0);
	d->number = 12;
	model.setLayout(DiveTripModel::LIST);
	// The rebuild computes them from the (here missing) profile; the rows read them live.
	d->sac = 15500;
	d->otu = 31;

	struct Case {
		int row, column;
		bool units;
		QVariant expected;
	};
	// Units are switched per case. MAXCNS changes its type with them: the text "12%" with units,
	// the plain number 12 without.
	const Case cases[] = {
	    {0, DiveTripModel::NR, true, 12},
	    {0, DiveTripModel::DEPTH, true, "25m"},
	    {0, DiveTripModel::DEPTH, false, "25"},
	    {0, DiveTripModel::DURATION, true, "46min"},
	    {0, DiveTripModel::DURATION, false, "46"},
	    {0, DiveTripModel::TEMPERATURE, true, "20.0\u00b0C"},
	    {0, DiveTripModel::TOTALWEIGHT, true, "6.0kg"},
	    {0, DiveTripModel::TOTALWEIGHT, false, "6.0"},
	    {0, DiveTripModel::SUIT, true, "7mm wet"},
	    {0, DiveTripModel::CYLINDER, true, "AL80"},
	    {0, DiveTripModel::GAS, true, "32%"},
	    {0, DiveTripModel::SAC, true, "15.5\u2113/min"},
	    {0, DiveTripModel::SAC, false, "15.5"},
	    {0, DiveTripModel::OTU, true, 31},
	    {0, DiveTripModel::MAXCNS, true, "12%"},
	    {0, DiveTripModel::MAXCNS, false, 12},
	    {0, DiveTripModel::LOCATION, true, "Blue Hole"},
	    // A dive without site, gas, temperature or SAC shows empty cells.
	    {1, DiveTripModel::TEMPERATURE, true, ""},
	    {1, DiveTripModel::SAC, true, ""},
	    {1, DiveTripModel::GAS, true, "air"},
	    {1, DiveTripModel::LOCATION, true, ""},
	    {1, DiveTripModel::COUNTRY, true, ""},
	};
	for (const Case &c : cases) {
		prefs.units.show_units_table = c.units;
		QVariant value = model.data(model.index(c.row, c.column), Qt::DisplayRole);
		// Compared as text first and then by whether the value is an int, as a string "12" would
		// otherwise pass for the number 12.
		EXPECT_EQ(value.toString(), c.expected.toString()) << c.row << " " << c.column;
		EXPECT_EQ(value.type() == QVariant::Int, c.expected.type() == QVariant::Int)
		    << c.row << " " << c.column;
	}
	// The rating has no text; its stars are read through a role of their own.
	EXPECT_FALSE(model.data(model.index(0, DiveTripModel::RATING), Qt::DisplayRole).isValid());
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::RATING), DiveTripModel::STAR_ROLE).toInt(), 4);
	EXPECT_FALSE(model.data(model.index(0, DiveTripModel::DATE), Qt::DisplayRole).toString().isEmpty());
	// Sorting uses the raw millikelvin, since sorting the shown texts would put "9.0" after
	// "20.0".
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::TEMPERATURE), DiveTripModel::SORT_ROLE),
		  QVariant(293150u));
	// The number column sorts by the dive's time, not by its number.
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::NR), DiveTripModel::SORT_ROLE),
		  QVariant((qlonglong)T));
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::LOCATION), Qt::TextAlignmentRole).toInt(),
		  int(Qt::AlignLeft | Qt::AlignVCenter));
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::SAC), Qt::TextAlignmentRole).toInt(),
		  int(Qt::AlignRight | Qt::AlignVCenter));
	// The site with coordinates gets an icon; the bare dive has no site and so none.
	EXPECT_TRUE(
	    model.data(model.index(0, DiveTripModel::LOCATION), Qt::DecorationRole).canConvert<QPixmap>());
	EXPECT_FALSE(model.data(model.index(1, DiveTripModel::LOCATION), Qt::DecorationRole).isValid());
	// The tooltip adds the unit to the title where the column has one; CNS does not.
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::DEPTH), Qt::ToolTipRole).toString(), "Depth(m)");
	EXPECT_EQ(model.data(model.index(0, DiveTripModel::MAXCNS), Qt::ToolTipRole).toString(), "Max. CNS");
	EXPECT_TRUE(model.data(model.index(0, 0), Qt::FontRole).canConvert<QFont>());
	(void)bare;
}

TEST_F(DiveTripModelTest, GasSortKeys)
{
	struct Case {
		int o2, he; // permille; -1: no cylinder
		int expected;
	};
	// The key is helium times 1000 plus oxygen, so 21/35 gives 350 * 1000 + 210 = 350210 and any
	// helium mix sorts above nitrox. Air gives 0 whether its oxygen is stored as 0 or as 209, and
	// a dive without a cylinder sorts below everything with -1000.
	const Case cases[] = {{-1, 0, -1000}, {0, 0, 0}, {209, 0, 0}, {320, 0, 320}, {210, 350, 350210}};
	for (const Case &c : cases) {
		clear_whole_log();
		struct dive *d = addDive(T);
		// For -1 the cylinder stays as new_dive() left it.
		if (c.o2 >= 0) {
			d->cylinder[0].type.size.mliter = 11100;
			d->cylinder[0].gasmix.o2.permille = c.o2;
			d->cylinder[0].gasmix.he.permille = c.he;
			d->cylinder[0].start.mbar = 200000; // a used cylinder
			d->cylinder[0].end.mbar = 60000;
		}
		model.setLayout(DiveTripModel::LIST);
		EXPECT_EQ(model.data(model.index(0, DiveTripModel::GAS), DiveTripModel::SORT_ROLE).toInt(),
			  c.expected)
		    << c.o2 << "/" << c.he;
	}
}

TEST_F(DiveTripModelTest, PhotoClasses)
{
	// The expected value combines two flags: 1 for a picture during the dive, 2 for one outside
	// it, so one of each gives 3 and no pictures give 0. The limits are inclusive: -120 and 2700 +
	// 120 = 2820 seconds still count as during, one second further does not.
	struct Case {
		std::vector<int> offsets;
		int expected;
	};
	// The dive lasts 45 minutes; pictures up to two minutes off still count as during it.
	const Case cases[] = {
	    {{}, 0},	       {{-100}, 1},	  {{-120}, 1}, {{-121}, 2},
	    {{2700 + 120}, 1}, {{2700 + 121}, 2}, {{600}, 1},  {{600, -3600}, 3},
	};
	for (const Case &c : cases) {
		clear_whole_log();
		struct dive *d = addDive(T, 2700);
		for (int offset : c.offsets) {
			struct picture *p = alloc_picture();
			p->filename = strdup("/tmp/pic.jpg");
			p->offset.seconds = offset;
			// The picture is left to the dive from here on; the test does not free it.
			dive_add_picture(d, p);
		}
		model.setLayout(DiveTripModel::LIST);
		QModelIndex cell = model.index(0, DiveTripModel::PHOTOS);
		EXPECT_EQ(model.data(cell, DiveTripModel::SORT_ROLE).toInt(), c.expected) << c.offsets.size();
		QVariant icon = model.data(cell, Qt::DecorationRole);
		EXPECT_EQ(icon.isValid(), !c.offsets.empty());
		if (c.expected) {
			EXPECT_FALSE(icon.value<QPixmap>().isNull()) << c.expected;
		}
	}
}

TEST_F(DiveTripModelTest, EditingTheNumber)
{
	struct dive *a = addDive(T);
	struct dive *b = addDive(T + DAY);
	a->number = 1;
	b->number = 2;
	// Gives the dive a git id that is not zero, so that the check after the accepted edit can see
	// the cache being dropped.
	memset(b->git_id, 0x5a, sizeof(b->git_id));
	model.setLayout(DiveTripModel::LIST);
	QModelIndex bNr = model.index(0, DiveTripModel::NR); // newest first
	EXPECT_TRUE(model.flags(bNr) & Qt::ItemIsEditable);
	EXPECT_FALSE(model.flags(model.index(0, DiveTripModel::DATE)) & Qt::ItemIsEditable);
	EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	struct Refused {
		QVariant value;
		int column, role;
	};
	// Each entry breaks one condition for an edit: a positive number, not yet used by any dive, in
	// the number column, through the edit role.
	const Refused refused[] = {
	    {1, DiveTripModel::NR, Qt::EditRole},      // another dive's number
	    {2, DiveTripModel::NR, Qt::EditRole},      // its own number
	    {0, DiveTripModel::NR, Qt::EditRole},      // no number
	    {-4, DiveTripModel::NR, Qt::EditRole},     // no dive has a negative number
	    {"many", DiveTripModel::NR, Qt::EditRole}, // not a number
	    {5, DiveTripModel::NR, Qt::DisplayRole},   {5, DiveTripModel::DEPTH, Qt::EditRole},
	};
	for (const Refused &r : refused) {
		EXPECT_FALSE(model.setData(model.index(0, r.column), r.value, r.role))
		    << r.value.toString().toStdString();
		// Checked after each attempt, as a refused edit must change neither the dive nor the log's
		// unsaved state.
		EXPECT_EQ(b->number, 2);
		EXPECT_FALSE(unsaved_changes());
	}
	EXPECT_EQ(changed.count(), 0);

	// 3 is positive and unused, so it is taken; the dive is marked for saving and the views are
	// told once.
	EXPECT_TRUE(model.setData(bNr, 3, Qt::EditRole));
	EXPECT_EQ(b->number, 3);
	EXPECT_TRUE(unsaved_changes());
	EXPECT_FALSE(dive_cache_is_valid(b)); // the git writer writes it again
	EXPECT_EQ(changed.count(), 1);
	EXPECT_EQ(model.data(bNr, Qt::DisplayRole).toInt(), 3);
}

TEST_F(DiveTripModelTest, DeletedDiveShowsNothingUntilTheRebuild)
{
	addDive(T);
	addDive(T + DAY);
	model.setLayout(DiveTripModel::LIST);
	// Index 1 is the newer dive, shown in row 0. The model is not rebuilt, so the row is still
	// there but its dive is gone.
	delete_single_dive(1);
	QModelIndex gone = model.index(0, DiveTripModel::NR);
	for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(DiveTripModel::SORT_ROLE),
			 int(DiveTripModel::DIVE_ROLE)})
		EXPECT_FALSE(model.data(gone, role).isValid()) << role;
	// Writing through such a row must be refused too, or it would write into a dive that no longer
	// exists.
	EXPECT_FALSE(model.setData(gone, 9, Qt::EditRole));
	// The dive that remains keeps answering although its neighbour was deleted.
	EXPECT_TRUE(model.data(model.index(1, DiveTripModel::NR), Qt::DisplayRole).isValid());
	model.setLayout(DiveTripModel::LIST);
	EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(DiveTripModelTest, DeletedTripShowsNothingUntilTheRebuild)
{
	addDive(T);
	create_and_hookup_trip_from_dive(addDive(T + DAY));
	model.setLayout(DiveTripModel::TREE);
	ASSERT_EQ(model.rowCount(), 2);
	// Kept across the deletion below: the row outlives the trip it stands for.
	QModelIndex trip = model.index(0, 0);
	ASSERT_TRUE(isTrip(trip));

	// Its only dive goes, and the trip with it.
	delete_single_dive(1);
	// Confirms that the trip itself is gone, as otherwise the checks below would prove nothing.
	ASSERT_EQ(dive_trip_list, nullptr);
	for (int role : {int(Qt::DisplayRole), int(DiveTripModel::TRIP_ROLE), int(DiveTripModel::SORT_ROLE)})
		EXPECT_FALSE(model.data(trip, role).isValid()) << role;
	// The child row has lost both its dive and its trip and must answer nothing as well.
	EXPECT_FALSE(model.data(model.index(0, 0, trip), Qt::DisplayRole).isValid());
	model.setLayout(DiveTripModel::TREE);
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_FALSE(isTrip(model.index(0, 0)));
}

TEST_F(DiveTripModelTest, HeadersAndColumnWidths)
{
	EXPECT_EQ(model.headerData(DiveTripModel::MAXCNS, Qt::Horizontal).toString(), "Max CNS");
	EXPECT_EQ(model.headerData(DiveTripModel::TEMPERATURE, Qt::Horizontal).toString(), "Temp.");
	// The 16 columns end at 15, so 16 and -1 lie just outside; neither gives a title or an
	// alignment.
	EXPECT_FALSE(model.headerData(16, Qt::Horizontal).isValid());
	EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
	EXPECT_TRUE(model.headerData(0, Qt::Horizontal, Qt::FontRole).canConvert<QFont>());

	struct Tip {
		bool imperial;
		int column;
		const char *expected;
	};
	const Tip tips[] = {
	    {false, DiveTripModel::DEPTH, "Depth(m)"},
	    {true, DiveTripModel::DEPTH, "Depth(ft)"},
	    {false, DiveTripModel::TEMPERATURE, "Temp.(\u00b0C)"},
	    {true, DiveTripModel::TEMPERATURE, "Temp.(\u00b0F)"},
	    {false, DiveTripModel::TOTALWEIGHT, "Weight(kg)"},
	    {true, DiveTripModel::TOTALWEIGHT, "Weight(lbs)"},
	    {false, DiveTripModel::SAC, "SAC(\u2113/min)"},
	    {true, DiveTripModel::SAC, "SAC(cuft/min)"},
	    {false, DiveTripModel::PHOTOS, "Photos before/during/after dive"},
	};
	for (const Tip &t : tips) {
		// The tooltip is put together when asked for, so a change of units shows without a
		// rebuild.
		prefs.units = t.imperial ? IMPERIAL_units : SI_units;
		EXPECT_EQ(model.headerData(t.column, Qt::Horizontal, Qt::ToolTipRole).toString(), t.expected);
	}

	EXPECT_EQ(model.columnWidth(DiveTripModel::DATE), 140);
	EXPECT_EQ(model.columnWidth(DiveTripModel::PHOTOS), 5);
	EXPECT_EQ(model.columnWidth(DiveTripModel::LOCATION), 500);
	model.setColumnWidth(DiveTripModel::DATE, 180);
	EXPECT_EQ(model.columnWidth(DiveTripModel::DATE), 180);
	// Valid columns log nothing, so the two lines expected below can come only from the two bad
	// calls.
	EXPECT_EQ(CapturedLog::lines(), QStringList());

	// A bad column answers a width of 50 and logs the index; setting one only logs it.
	EXPECT_EQ(model.columnWidth(16), 50);
	model.setColumnWidth(-1, 99);
	EXPECT_EQ(CapturedLog::lines(),
		  QStringList({"DiveTripModel::columnWidth(): not a valid column index - 16",
			       "DiveTripModel::setColumnWidth(): not a valid column index - -1"}));
}

} // namespace
