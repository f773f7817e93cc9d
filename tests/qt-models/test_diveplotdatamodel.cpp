// The table over one dive computer's plot data: its columns, header, colours, signals and its own
// copy of the data.
#include "qt-models/diveplotdatamodel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>

#include <cstring>
#include <memory>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "qt-models/profilecolors.h"
#include "support/plotbuilder.h"

namespace
{

using M = DivePlotDataModel;

// Reaches indexes past the rows, which the model must refuse.
class Model : public DivePlotDataModel
{
      public:
	using DivePlotDataModel::createIndex;
};

// Fixture that pins the global dc_number and fills the profile colours before each test. It also
// owns a blank dive for the tests that build their plot_info by hand instead of taking one from
// TestPlot.
class PlotDataModel : public testing::Test
{
      protected:
	void SetUp() override
	{
		// The colour test compares cells with getColor(), so the colour table has to be filled
		// first.
		fill_profile_color();
		saved_dc_number = dc_number;
		dc_number = 0;
	}
	void TearDown() override { dc_number = saved_dc_number; }
	// Plot data whose every field differs from the others, so a column reading the wrong field shows.
	static plot_data distinct_entry(int row)
	{
		plot_data e;
		// Fields not set below must read as zero, or cells such as USERENTERED, expected to be
		// false, would depend on stack contents.
		memset(&e, 0, sizeof(e));
		// Row 0 counts from 1000 and row 1 from 2000, so reading the wrong row shows as well:
		// depth is 1001 in one and 2001 in the other.
		const int b = 1000 * (row + 1);
		e.depth = b + 1;
		e.sec = b + 2;
		e.pressure[0][SENSOR_PR] = b + 3;
		e.pressure[0][INTERPOLATED_PR] = b + 4;
		e.temperature = b + 5;
		e.velocity = CRAZY;
		e.sac = b + 6;
		e.ceiling = b + 7;
		// Offsets 100 to 115 and 200 to 215 keep the two arrays apart from each other and from the
		// offsets 1 to 8 of the single fields.
		for (int i = 0; i < 16; i++) {
			e.ceilings[i] = b + 100 + i;
			e.percentages[i] = b + 200 + i;
		}
		e.pressures.n2 = row + 0.79;
		e.pressures.he = row + 0.05;
		e.pressures.o2 = row + 0.21;
		e.o2setpoint.mbar = 1300 + row;
		// The middle sensor is the highest on purpose: a maximum that looked only at the first or
		// the last one would come out too low.
		e.o2sensor[0].mbar = 1200 + row;
		e.o2sensor[1].mbar = 1250 + row;
		e.o2sensor[2].mbar = 1150 + row;
		e.heartbeat = 60 + row;
		e.gfline = 0.5 + row;
		e.running_sum = b + 8;
		// The AMBPRESSURE column is expected to answer 50.0 whatever stands here, so a column that
		// passed this field through would fail.
		e.ambpressure = 7.0;
		return e;
	}
	int saved_dc_number = 0;
	struct dive *d = alloc_dive();
	~PlotDataModel() override
	{
		// free() releases only the struct, so what the dive holds has to go before it. Models are
		// locals of the test bodies and are already gone by now.
		clear_dive(d);
		free(d);
	}
};

TEST_F(PlotDataModel, NewModelIsEmpty)
{
	Model model;
	QSignalSpy removed(&model, &M::rowsRemoved);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(model.columnCount(), 53);
	EXPECT_EQ(model.dcShown(), 0u);
	EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
	// AMBPRESSURE answers a constant for filled rows, so it is the column most likely to answer
	// without an entry behind it. createIndex() makes a valid index although there is no row 0.
	EXPECT_FALSE(model.data(model.createIndex(0, M::AMBPRESSURE), Qt::DisplayRole).isValid());
	EXPECT_EQ(model.pheMax(), -1.0);
	EXPECT_EQ(model.pn2Max(), -1.0);
	EXPECT_EQ(model.po2Max(), -1.0);
	// The same -1 start as the other maxima, but counted in millibar and then divided by 1000.
	EXPECT_DOUBLE_EQ(model.CCRMax(), -0.001);
	// Clearing an empty model must do nothing: no signal, and dcShown() keeps its 0.
	model.clear();
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(model.dcShown(), 0u);
}

TEST_F(PlotDataModel, SetDiveInsertsTheRowsAndClearRemovesThem)
{
	TestPlot plot({{0, 0}, {60, 10000}, {600, 10000}, {660, 0}});
	ASSERT_GT(plot.info.nr, 4);
	Model model;
	// The row count is sampled inside the signals: it must still be the old one before the
	// insertion and already the new one after it, as views rely on that.
	std::vector<int> rowsSeenBefore, rowsSeenAfter;
	QObject::connect(&model, &M::rowsAboutToBeInserted,
			 [&] { rowsSeenBefore.push_back(model.rowCount()); });
	QObject::connect(&model, &M::rowsInserted, [&](const QModelIndex &, int first, int last) {
		rowsSeenAfter.push_back(model.rowCount());
		EXPECT_EQ(first, 0);
		EXPECT_EQ(last, plot.info.nr - 1);
	});
	QSignalSpy removed(&model, &M::rowsRemoved);
	dc_number = 1; // falls back to the first computer when drawn, but the model records it
	{
		// Watches both the fill and the clear. In Fatal mode a broken model rule ends the program,
		// so nothing has to be checked afterwards.
		QAbstractItemModelTester tester(&model,
						QAbstractItemModelTester::FailureReportingMode::Fatal);
		model.setDive(plot.dive, plot.info);
		EXPECT_EQ(model.rowCount(), plot.info.nr);
		// A table's cells have no children, so any valid parent has zero rows.
		EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
		EXPECT_EQ(model.dcShown(), 1u);
		model.clear();
	}
	EXPECT_EQ(rowsSeenBefore, std::vector<int>{0});
	EXPECT_EQ(rowsSeenAfter, std::vector<int>{plot.info.nr});
	ASSERT_EQ(removed.count(), 1);
	EXPECT_EQ(removed[0][1].toInt(), 0);
	EXPECT_EQ(removed[0][2].toInt(), plot.info.nr - 1);
	EXPECT_EQ(model.rowCount(), 0);
	// This is -1 as a 32-bit unsigned number. A model that was filled and cleared answers it,
	// while one never filled answers 0.
	EXPECT_EQ(model.dcShown(), 4294967295u);
	EXPECT_EQ(model.data().entry, nullptr);
	// A second clear finds no rows and must not signal again.
	model.clear();
	EXPECT_EQ(removed.count(), 1);
}

TEST_F(PlotDataModel, ColumnsAnswerTheirFields)
{
	std::vector<plot_data> entries = {distinct_entry(0), distinct_entry(1)};
	plot_info info = {};
	info.nr = 2;
	info.entry = entries.data();
	Model model;
	model.setDive(d, info);
	for (int row = 0; row < 2; row++) {
		const plot_data &e = entries[row];
		const int b = 1000 * (row + 1);
		struct Case {
			int column;
			QVariant expected;
		};
		// Millibar fields are answered in bar, so 1300 becomes 1.3. PRESSURE takes the sensor's
		// value, 1003 in row 0, over the interpolated 1004 when both are set.
		std::vector<Case> cases = {
		    {M::DEPTH, b + 1},
		    {M::TIME, b + 2},
		    {M::PRESSURE, b + 3},
		    {M::TEMPERATURE, b + 5},
		    {M::USERENTERED, false},
		    {M::COLOR, int(CRAZY)},
		    {M::SENSOR_PRESSURE, b + 3},
		    {M::INTERPOLATED_PRESSURE, b + 4},
		    {M::SAC, b + 6},
		    {M::CEILING, b + 7},
		    {M::TISSUE_1, b + 100},
		    {M::TISSUE_16, b + 115},
		    {M::PERCENTAGE_1, b + 200},
		    {M::PERCENTAGE_16, b + 215},
		    {M::PN2, e.pressures.n2},
		    {M::PHE, e.pressures.he},
		    {M::PO2, e.pressures.o2},
		    {M::O2SETPOINT, (1300 + row) / 1000.0},
		    {M::CCRSENSOR1, (1200 + row) / 1000.0},
		    {M::CCRSENSOR2, (1250 + row) / 1000.0},
		    {M::CCRSENSOR3, (1150 + row) / 1000.0},
		    {M::HEARTBEAT, 60 + row},
		    {M::AMBPRESSURE, 50.0},
		    {M::GFLINE, 0.5 + row},
		    {M::INSTANT_MEANDEPTH, b + 8},
		};
		// Covers the tissues between the two ends listed above. Adding i to the first column works
		// only while the enum keeps each group of 16 consecutive.
		for (int i = 0; i < 16; i++) {
			cases.push_back({M::TISSUE_1 + i, b + 100 + i});
			cases.push_back({M::PERCENTAGE_1 + i, b + 200 + i});
		}
		for (const Case &c : cases)
			EXPECT_EQ(model.data(model.index(row, c.column)), c.expected)
			    << "row " << row << " column " << c.column;
	}
	// the curves' shortcut answers as the shown value converts, also outside the table
	for (int row = -1; row <= 2; row++)
		for (int column = -1; column <= M::COLUMNS; column++) {
			const QVariant shown = model.data(model.index(row, column));
			// Outside the table data() gives an invalid QVariant, which converts to 0, so the
			// shortcuts must answer 0 there and not read past the entries.
			EXPECT_EQ(model.number(row, column), shown.toDouble()) << row << "," << column;
			EXPECT_EQ(model.integer(row, column), shown.toInt()) << row << "," << column;
		}
	EXPECT_EQ(model.data(model.index(0, M::DEPTH), Qt::EditRole), QVariant());
	EXPECT_EQ(model.data(model.index(2, M::DEPTH)), QVariant());
	// Columns run from 0 to 52, so 53 is the first one past the end.
	EXPECT_EQ(model.data(model.createIndex(0, 53)), QVariant());
	// The maxima all lie in row 1, for example 1 + 0.05 for helium, so a scan that stopped at the
	// first row would fail.
	EXPECT_DOUBLE_EQ(model.pheMax(), 1.05);
	EXPECT_DOUBLE_EQ(model.pn2Max(), 1.79);
	EXPECT_DOUBLE_EQ(model.po2Max(), 1.21);
	// 1250 + 1 mbar from the middle sensor. The setpoint of 1301 mbar is higher but does not
	// count.
	EXPECT_DOUBLE_EQ(model.CCRMax(), 1.251);
}

TEST_F(PlotDataModel, BackgroundOfTheColourColumnIsTheSpeedClassColour)
{
	std::vector<plot_data> entries(6);
	for (int i = 0; i < 6; i++) {
		memset(&entries[i], 0, sizeof(plot_data));
		entries[i].velocity = velocity_t(i < 5 ? i : 7); // the last one out of range
	}
	plot_info info = {};
	info.nr = 6;
	info.entry = entries.data();
	Model model;
	model.setDive(d, info);
	// Ordered by velocity value: row i was given velocity i, so it must show expected[i].
	const color_indice_t expected[] = {VELO_STABLE, VELO_SLOW, VELO_MODERATE, VELO_FAST, VELO_CRAZY};
	for (int row = 0; row < 5; row++)
		EXPECT_EQ(model.data(model.index(row, M::COLOR), Qt::BackgroundRole).value<QColor>(),
			  getColor(expected[row], false));
	// A velocity outside the known classes falls back to black instead of indexing past the
	// colours.
	EXPECT_EQ(model.data(model.index(5, M::COLOR), Qt::BackgroundRole).value<QColor>(),
		  QColor(Qt::black));
	// Only the colour column has a background, and it answers no other colour role.
	EXPECT_FALSE(model.data(model.index(4, M::DEPTH), Qt::BackgroundRole).isValid());
	EXPECT_FALSE(model.data(model.index(4, M::COLOR), Qt::ForegroundRole).isValid());
}

TEST_F(PlotDataModel, HeaderNamesTheColumns)
{
	Model model;
	struct Case {
		int section;
		Qt::Orientation orientation;
		int role;
		QVariant expected;
	};
	// Ceiling titles carry the section minus 10, so 12 reads "Ceiling: 2"; tissue titles carry it
	// minus 26, so 41 reads "Tissue: 15". Sections 53 and -1 lie just outside the table and give
	// nothing, as do vertical headers and other roles.
	const Case cases[] = {
	    {0, Qt::Horizontal, Qt::DisplayRole, "Depth"},
	    {5, Qt::Horizontal, Qt::DisplayRole, "Color"},
	    {12, Qt::Horizontal, Qt::DisplayRole, "Ceiling: 2"},
	    {25, Qt::Horizontal, Qt::DisplayRole, "Ceiling: 15"},
	    {26, Qt::Horizontal, Qt::DisplayRole, "Tissue: 0"},
	    {41, Qt::Horizontal, Qt::DisplayRole, "Tissue: 15"},
	    {42, Qt::Horizontal, Qt::DisplayRole, "pN₂"},
	    {44, Qt::Horizontal, Qt::DisplayRole, "pO₂"},
	    {50, Qt::Horizontal, Qt::DisplayRole, "Ambient pressure"},
	    {52, Qt::Horizontal, Qt::DisplayRole, "Mean depth @ s"},
	    {53, Qt::Horizontal, Qt::DisplayRole, QVariant()},
	    {-1, Qt::Horizontal, Qt::DisplayRole, QVariant()},
	    {0, Qt::Vertical, Qt::DisplayRole, QVariant()},
	    {0, Qt::Horizontal, Qt::ToolTipRole, QVariant()},
	};
	for (const Case &c : cases)
		EXPECT_EQ(model.headerData(c.section, c.orientation, c.role), c.expected) << c.section;
}

TEST_F(PlotDataModel, HeliumMaximumOfAnAirDiveIsZero)
{
	TestPlot plot({{0, 0}, {60, 20000}, {900, 20000}, {960, 0}});
	Model model;
	model.setDive(plot.dive, plot.info);
	// Zero and not the -1.0 of an empty model, which shows that the entries were scanned.
	EXPECT_EQ(model.pheMax(), 0.0);
	EXPECT_GT(model.po2Max(), 0.6); // air at 30 m is above 0.6 bar of oxygen
}

// Run under ASan: the model must not keep the caller's array.
TEST_F(PlotDataModel, KeepsItsOwnCopyOfTheEntries)
{
	// Held by pointer so that the plot can be destroyed in the middle of the test, while the model
	// lives on.
	auto plot = std::make_unique<TestPlot>(std::vector<PlotRow>{{0, 0}, {60, 10000, 293150}, {660, 0}});
	Model model;
	model.setDive(plot->dive, plot->info);
	const int rows = model.rowCount();
	const int maxtime = model.data().maxtime;
	QVector<QVariant> before;
	for (int row = 0; row < rows; row++)
		for (int column = 0; column < M::COLUMNS; column++)
			before << model.data(model.index(row, column));

	// Overwriting the array before it is freed makes a model that still points at it show wrong
	// values even without ASan.
	memset(plot->entries.data(), 0xff, plot->entries.size() * sizeof(plot_data));
	plot.reset();
	TestPlot other({{0, 0}, {30, 3000}}); // the core computes into a fresh array meanwhile

	ASSERT_EQ(model.rowCount(), rows);
	EXPECT_EQ(model.data().maxtime, maxtime);
	// Walks the cells in the same order in which they were stored, row by row.
	int i = 0;
	for (int row = 0; row < rows; row++)
		for (int column = 0; column < M::COLUMNS; column++)
			EXPECT_EQ(model.data(model.index(row, column)), before[i++]) << row << "," << column;
}

// A copy of the model's own plot data handed back: the entries it names are the model's, which the
// model must still read while it takes them again.
TEST_F(PlotDataModel, TakesItsOwnEntriesBack)
{
	TestPlot plot({{0, 0}, {60, 10000, 293150}, {600, 10000}, {660, 0}});
	Model model;
	model.setDive(plot.dive, plot.info);
	const int rows = model.rowCount();
	const std::vector<plot_data> before(model.data().entry, model.data().entry + rows);
	// Copying the struct copies the entry pointer, not the array, so this still names the model's
	// storage. The vector above is the independent copy to compare with.
	const plot_info own = model.data();
	model.setDive(plot.dive, own);
	ASSERT_EQ(model.rowCount(), rows);
	EXPECT_EQ(memcmp(model.data().entry, before.data(), rows * sizeof(plot_data)), 0);
	// and a longer dive after a shorter one, or the other way round, reads only its own rows
	TestPlot longer({{0, 0}, {60, 10000}, {3000, 12000}, {3060, 0}});
	model.setDive(longer.dive, longer.info);
	EXPECT_EQ(model.rowCount(), longer.info.nr);
	model.setDive(plot.dive, plot.info);
	EXPECT_EQ(model.rowCount(), rows);
	EXPECT_EQ(memcmp(model.data().entry, before.data(), rows * sizeof(plot_data)), 0);
}

TEST_F(PlotDataModel, PlotDataWithoutEntriesGivesNoRows)
{
	struct Case {
		int nr;
		bool withEntries;
	};
	std::vector<plot_data> entries(3);
	memset(entries.data(), 0, entries.size() * sizeof(plot_data));
	// No entries, a count without an array, and a negative count: each must end as an empty model,
	// without an insert signal for a range that does not exist.
	const Case cases[] = {{0, true}, {3, false}, {-5, true}};
	for (const Case &c : cases) {
		plot_info info = {};
		info.nr = c.nr;
		info.entry = c.withEntries ? entries.data() : nullptr;
		Model model;
		QSignalSpy inserted(&model, &M::rowsInserted);
		{
			QAbstractItemModelTester tester(
			    &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
			model.setDive(d, info);
		}
		EXPECT_EQ(model.rowCount(), 0) << c.nr;
		EXPECT_EQ(inserted.count(), 0) << c.nr;
		EXPECT_EQ(model.pheMax(), -1.0);
		EXPECT_FALSE(model.data(model.createIndex(0, 0)).isValid());
	}
}

TEST_F(PlotDataModel, DataChangedCoversEverythingWithAnInvalidRange)
{
	Model model;
	QSignalSpy changed(&model, &M::dataChanged);
	model.emitDataChanged();
	// The signal goes out even though this model has no rows.
	ASSERT_EQ(changed.count(), 1);
	EXPECT_FALSE(changed[0][0].value<QModelIndex>().isValid());
	EXPECT_FALSE(changed[0][1].value<QModelIndex>().isValid());
}

} // namespace
