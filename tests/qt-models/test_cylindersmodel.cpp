// The cylinder table over displayed_dive: rows, texts in the user's units, edits and their
// refusals, removal with protected cylinders and the renumbering of references.
#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QSignalSpy>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/metrics.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper.h"
#include "qt-models/cylindersmodel.h"
#include "qt-models/trashicons.h"
#include "displayed_cylinders.h"
#include "support/testdive.h"

namespace
{

using C = CylindersModel;

// The parts of a cylinder an edit may change, to compare before and after.
std::string snapshot(const cylinder_t &c)
{
	// A null description reads as "-", so a lost name shows up as a difference. Spaces keep
	// neighbouring numbers from running together; the two flags at the end need none, each being 0
	// or 1. Sample pressures and manually_added are not part of the string, so a change to those
	// goes unnoticed here.
	return std::string(c.type.description ? c.type.description : "-") + " " +
	       std::to_string(c.type.size.mliter) + " " + std::to_string(c.type.workingpressure.mbar) + " " +
	       std::to_string(c.gasmix.o2.permille) + " " + std::to_string(c.gasmix.he.permille) + " " +
	       std::to_string(c.start.mbar) + " " + std::to_string(c.end.mbar) + " " +
	       std::to_string(c.depth.mm) + " " + std::to_string(c.cylinder_use) + " " +
	       std::to_string(c.bestmix_o2) + std::to_string(c.bestmix_he);
}

// The model reads the global displayed_dive, prefs and application state, so each test starts and
// ends with all three reset. Tests fill the slots directly and then call updateDive() to make the
// rows catch up; cell texts are read from the slots when asked for.
class CylindersModelTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		// QPixmap and the fonts need a QGuiApplication. It is created once and kept, so later
		// tests reuse it.
		ensure_gui_app();
		prefs = default_prefs;
		setCurrentAppState("");
		clear_dive(&displayed_dive);
		// Attached while the table has no rows, so the tester follows every insertion and removal
		// from the first one. In Fatal mode a broken model contract ends the run instead of
		// failing one expectation.
		tester = std::make_unique<QAbstractItemModelTester>(
		    &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	}
	void TearDown() override
	{
		// Rows go first, while the tester still listens and the slots still hold their data.
		// Clearing the dive earlier would leave rows standing over emptied slots.
		model.clear();
		tester.reset();
		clear_dive(&displayed_dive);
		// TearDown also runs after a failed ASSERT, so a planner state or imperial units set by
		// one test can't leak into the next.
		setCurrentAppState("");
		prefs = default_prefs;
	}
	QString text(int row, int column, int role = Qt::DisplayRole)
	{
		// An invalid QVariant also turns into an empty string, so this can't tell an empty cell
		// from one without a value. Tests that care call data() and isValid() themselves.
		return model.data(model.index(row, column), role).toString();
	}
	bool edit(int row, int column, const QString &value)
	{
		// The return value tells whether the model accepted the text, not whether anything
		// changed: retyping the shown text returns true as well.
		return model.setData(model.index(row, column), value, Qt::EditRole);
	}
	// Three cylinders of a dive breathed from slots 0 and 2 (a gas change at 10 min).
	void three_cylinders()
	{
		// Slots 0 and 2 hold the same mix, 0/0 standing for air, which makes each the other's twin
		// for removal. Slot 1 has 50% O2, no pressures and no gas change to it, so it counts as
		// not breathed.
		set_cylinder(0, "AL80", 11094, 206843, 0, 0, 200000, 60000);
		set_cylinder(1, "ALU7", 7000, 200000, 500, 0);
		set_cylinder(2, "D12", 24000, 232000, 0, 0, 220000, 150000);
		displayed_dive.maxdepth.mm = 30000;
		// The time is in seconds, so 600 is minute 10. This is the dive's only event, which lets
		// the tests read dc.events->gas.index to see how a removal or move renumbered it.
		add_gas_switch_event(&displayed_dive, &displayed_dive.dc, 600, 2);
		// Comes last because the row count is taken from the slots as they are now; filling a slot
		// alone announces nothing to the views.
		model.updateDive();
	}
	CylindersModel model;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(CylindersModelTest, HeadersAndPlannerHeader)
{
	// Indexed by column number, so this list also pins the order of the column enum. The first
	// title is empty: it belongs to the remove cell.
	const QStringList expected = {"",	    "Type",	"Size", "Work press.",	  "Start press.",
				      "End press.", "O\u2082%", "He%",	"Deco switch at", "Bot. MOD",
				      "MND",	    "Use"};
	ASSERT_EQ(model.columnCount(), 12);
	for (int i = 0; i < 12; i++)
		EXPECT_EQ(model.headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(), expected[i]) << i;
	EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::FontRole).value<QFont>(), defaultModelFont());
	// Only horizontal headers for columns 0 to 11 have a value; rows have no titles, and column 12
	// is one past the end.
	EXPECT_FALSE(model.headerData(1, Qt::Vertical, Qt::DisplayRole).isValid());
	EXPECT_FALSE(model.headerData(12, Qt::Horizontal, Qt::DisplayRole).isValid());

	// The header depends on the application state at the time of the call, so the same model gives
	// another title without being rebuilt.
	setCurrentAppState("PlanDive");
	EXPECT_EQ(model.headerData(C::WORKINGPRESS, Qt::Horizontal, Qt::DisplayRole).toString(),
		  "Start press.");
}

TEST_F(CylindersModelTest, RowsFollowTheLastShownSlot)
{
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	// The row count is the highest shown slot plus one: slot 3 gives 4 rows, and slots 0 to 2 come
	// along although they are empty.
	set_cylinder(3, "D7", 14000, 300000, 320, 0, 200000, 100000);
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 4);
	// All four rows arrive in one insertion, not one signal per row.
	EXPECT_EQ(inserted.count(), 1);
	// Empty slots above the used one are rows with empty cells.
	for (int column : {C::TYPE, C::SIZE, C::WORKINGPRESS, C::START, C::END, C::O2, C::HE})
		EXPECT_EQ(text(1, column), "") << column;
	EXPECT_EQ(text(3, C::TYPE), "D7");
	EXPECT_EQ(text(3, C::O2), "32.0%");

	// A slot with a type but nothing else shows only with the preference.
	set_cylinder(5, "spare", 3000, 200000, 0, 0);
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 4);
	// The preference is only read on the next updateDive(). Slot 5 then counts, giving 5 + 1 = 6
	// rows.
	prefs.display_unused_tanks = true;
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 6);
	// Slot 7 has neither type nor size, yet being added by hand with a sample pressure is enough
	// to show it: 7 + 1 = 8 rows.
	displayed_dive.cylinder[7].manually_added = true;
	displayed_dive.cylinder[7].sample_start.mbar = 100000;
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 8);

	// Another dive's count replaces the rows, each change announced (the tester checks the counts).
	TestDive other;
	other->cylinder[0].type.size.mliter = 12000;
	other->cylinder[0].start.mbar = 200000;
	removed.clear();
	inserted.clear();
	// Going from 8 rows to 1 is one removal followed by one insertion, not a removal of the 7
	// surplus rows.
	model.copyFromDive(other.get());
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(model.rowCount(), 1);
	// A null dive leaves the rows as they were; only clear() empties the table. That makes the
	// second removal counted below.
	model.copyFromDive(nullptr);
	EXPECT_EQ(model.rowCount(), 1);
	model.clear();
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(removed.count(), 2);
}

TEST_F(CylindersModelTest, GasEdits)
{
	// Mixes are in permille, typed text in percent. The two gases may not exceed 1000 together,
	// and the one just typed takes precedence: with 700 He, typing 40 for O2 gives 400, so He is
	// cut to 1000 - 400 = 600.
	struct Case {
		int o2, he;
		int column;
		const char *typed;
		int want_o2, want_he;
	} cases[] = {
	    {0, 700, C::O2, "40", 400, 600},	// O2 wins, He gives way
	    {400, 0, C::HE, "70", 300, 700},	// He wins, O2 gives way
	    {210, 350, C::O2, "32%", 320, 350}, // fits: He kept
	    {320, 0, C::HE, "0", 320, 0},	// shown empty, typed 0: nothing to change
	    {210, 0, C::O2, "100", 1000, 0},	// pure oxygen
	    {500, 500, C::HE, "60", 400, 600},	// both at the limit
	    {210, 0, C::O2, "", 0, 0},		// cleared: air
	};
	for (const Case &c : cases) {
		// Every case starts from a freshly written slot, so no result depends on the case before
		// it. Slot 0 gets its row even without pressures and with unused tanks hidden.
		set_cylinder(0, "D12", 24000, 232000, c.o2, c.he);
		model.updateDive();
		SCOPED_TRACE(c.typed);
		EXPECT_TRUE(edit(0, c.column, c.typed));
		EXPECT_EQ(displayed_dive.cylinder[0].gasmix.o2.permille, c.want_o2);
		EXPECT_EQ(displayed_dive.cylinder[0].gasmix.he.permille, c.want_he);
	}
	// A typed O2 sets the switch depth for the deco pO2, rounded to 3 m.
	set_cylinder(0, "ALU7", 7000, 200000, 0, 0);
	// At a deco pO2 of 1.6 bar, 50% O2 allows 1.6 / 0.5 = 3.2 bar ambient. Less about 1 bar at the
	// surface that is nearly 22 m, and the nearest 3 m step is 21 m.
	ASSERT_TRUE(edit(0, C::O2, "50"));
	EXPECT_EQ(displayed_dive.cylinder[0].depth.mm, 21000);
	EXPECT_EQ(text(0, C::DEPTH), "21m");
	prefs.units.length = units::FEET;
	// 80% O2 allows 1.6 / 0.8 = 2.0 bar, just under 10 m of water, and the rounded step reads as
	// 30ft.
	ASSERT_TRUE(edit(0, C::O2, "80"));
	EXPECT_EQ(text(0, C::DEPTH), "30ft");
}

TEST_F(CylindersModelTest, BestMixFlags)
{
	three_cylinders();
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	// A star instead of a depth asks for the best mix at the dive's maximum depth, 30 m here, and
	// sets a flag so that the mix can be worked out again later.
	ASSERT_TRUE(edit(0, C::MOD, "*"));
	// A reference into displayed_dive, not a copy, so the checks below see each later edit.
	const cylinder_t &c = displayed_dive.cylinder[0];
	EXPECT_TRUE(c.bestmix_o2);
	EXPECT_EQ(c.gasmix.o2.permille, best_o2(displayed_dive.maxdepth, &displayed_dive).permille);
	EXPECT_GT(c.gasmix.o2.permille, 300);
	EXPECT_EQ(text(0, C::MOD), "*");
	// The cells the mix drives are refreshed with it.
	ASSERT_GE(changed.count(), 1);
	// dataChanged carries the top left and bottom right index. The range has to reach from He to
	// MND, since the cells between them depend on the mix too.
	QModelIndex first = changed.first().at(0).value<QModelIndex>();
	QModelIndex last = changed.first().at(1).value<QModelIndex>();
	EXPECT_LE(first.column(), (int)C::HE);
	EXPECT_GE(last.column(), (int)C::MND);

	// A deeper dive moves the best mix along.
	int before = c.gasmix.o2.permille;
	displayed_dive.maxdepth.mm = 40000;
	// Changing maxdepth does not touch the mix by itself; this call recomputes the flagged
	// cylinders and returns whether there was something to update. More depth means more ambient
	// pressure, so less O2 fits under the same limit.
	EXPECT_TRUE(model.updateBestMixes());
	EXPECT_LT(c.gasmix.o2.permille, before);

	// A typed depth ends the automatic mix: the flag is dropped and the cell shows a depth again.
	ASSERT_TRUE(edit(0, C::MOD, "40"));
	EXPECT_FALSE(c.bestmix_o2);
	EXPECT_NE(text(0, C::MOD), "*");

	ASSERT_TRUE(edit(0, C::MND, "*"));
	EXPECT_TRUE(c.bestmix_he);
	EXPECT_EQ(c.gasmix.he.permille, best_he(displayed_dive.maxdepth, &displayed_dive).permille);
	EXPECT_EQ(text(0, C::MND), "*");
	// The helium is now derived from the typed depth, and 30 m needs none. With both flags off,
	// updateBestMixes() has nothing to do and returns false.
	ASSERT_TRUE(edit(0, C::MND, "30m"));
	EXPECT_FALSE(c.bestmix_he);
	EXPECT_EQ(c.gasmix.he.permille, 0);
	EXPECT_FALSE(model.updateBestMixes());
}

TEST_F(CylindersModelTest, SizesAndPressuresInTheUsersUnits)
{
	// A unit typed with the number wins over the preference, so "35bar" is 35000 mbar even in
	// imperial units. A bare number is taken in the user's unit.
	struct Case {
		bool imperial;
		int column;
		const char *typed;
		int stored; // ml or mbar; -1: only the shown text is checked
	} cases[] = {
	    {false, C::SIZE, "15", 15000},
	    {false, C::SIZE, "15.5 l", 15500},
	    {false, C::WORKINGPRESS, "300", 300000},
	    {false, C::START, "210bar", 210000},
	    {false, C::START, "3000psi", (int)psi_to_mbar(3000)},
	    {false, C::END, "50.5", 50500},
	    {true, C::START, "3000", (int)psi_to_mbar(3000)},
	    {true, C::END, "35bar", 35000},
	    {true, C::WORKINGPRESS, "3442", (int)psi_to_mbar(3442)},
	    {true, C::SIZE, "12l", 12000},
	};
	for (const Case &c : cases) {
		// Set before the edit because the model reads the units both when parsing the typed text
		// and when showing the result.
		prefs.units = c.imperial ? IMPERIAL_units : SI_units;
		set_cylinder(0, "X", 11094, 206843, 0, 0, 200000, 100000);
		model.updateDive();
		SCOPED_TRACE(std::string(c.typed) + (c.imperial ? " imperial" : " metric"));
		ASSERT_TRUE(edit(0, c.column, c.typed));
		const cylinder_t &cyl = displayed_dive.cylinder[0];
		int stored = c.column == C::SIZE	   ? cyl.type.size.mliter
			     : c.column == C::WORKINGPRESS ? cyl.type.workingpressure.mbar
			     : c.column == C::START	   ? cyl.start.mbar
							   : cyl.end.mbar;
		EXPECT_EQ(stored, c.stored);
		// Sizes are left out of this comparison because in cubic feet their text also depends on
		// the working pressure; they are checked below.
		if (c.column != C::SIZE) {
			pressure_t p = {c.stored};
			EXPECT_EQ(text(0, c.column), get_pressure_string(p, true));
		}
	}

	// Sizes: litres with one decimal, or free gas at the working pressure in cubic feet.
	prefs.units = SI_units;
	// Not a known type's name: the typed sizes below stay out of the type table.
	set_cylinder(0, "my AL80", 11094, 206843, 0, 0);
	EXPECT_EQ(text(0, C::SIZE), "11.1\u2113");
	EXPECT_EQ(text(0, C::WORKINGPRESS),
		  get_pressure_string(displayed_dive.cylinder[0].type.workingpressure, true));
	prefs.units = IMPERIAL_units;
	// The shown volume treats air as an ideal gas: 11.094 l at 206.843 bar is about 204 times
	// atmospheric pressure, so some 2265 l of free gas, which is 80 cubic feet.
	EXPECT_EQ(text(0, C::SIZE), "80cuft");
	EXPECT_EQ(text(0, C::WORKINGPRESS), "3000psi");
	// A size typed in cubic feet is the gas at the working pressure: about the same cylinder back.
	ASSERT_TRUE(edit(0, C::SIZE, "77"));
	// The way back: 77 cubic feet are about 2180 l, divided by 204 atmospheres gives 10.68 l of
	// water volume.
	EXPECT_NEAR(displayed_dive.cylinder[0].type.size.mliter, 10680, 10);
	EXPECT_EQ(text(0, C::SIZE), "77cuft");
	set_cylinder(0, "tiny", 400, 200000, 0, 0);
	// Small volumes keep one decimal: 0.4 l at 200 bar is about 79 l, or 2.8 cubic feet, where a
	// whole number would be too coarse.
	EXPECT_EQ(text(0, C::SIZE), "2.8cuft");
	set_cylinder(0, "no pressure", 12000, 0, 0, 0);
	// Without a working pressure there is no free gas volume to compute, so the cell falls back to
	// litres even with imperial units.
	EXPECT_EQ(text(0, C::SIZE), "12.0\u2113");
}

TEST_F(CylindersModelTest, PressureCellsMarkSamplesAndMissingDrops)
{
	cylinder_t *c = set_cylinder(0, "D12", 24000, 232000, 0, 0);
	// The start pressure itself stays 0, so the cell shows the sample's value, in italics to mark
	// that it was not entered. The end pressure is entered and stays upright.
	c->sample_start.mbar = 210000;
	c->end.mbar = 80000;
	model.updateDive();
	EXPECT_EQ(text(0, C::START), get_pressure_string(c->sample_start, true));
	EXPECT_TRUE(model.data(model.index(0, C::START), Qt::FontRole).value<QFont>().italic());
	EXPECT_FALSE(model.data(model.index(0, C::END), Qt::FontRole).value<QFont>().italic());
	EXPECT_FALSE(model.data(model.index(0, C::TYPE), Qt::FontRole).value<QFont>().italic());
	// 132 is Qt::AlignCenter: 4 for horizontal plus 128 for vertical centring.
	EXPECT_EQ(model.data(model.index(0, C::O2), Qt::TextAlignmentRole).toInt(), 132);

	// Red means that at least one pressure is set but the two give no drop: the end is missing, or
	// is equal to or above the start. Both at 0 means nothing was entered, which is no mistake to
	// mark.
	struct Case {
		int start, end;
		bool red;
	} cases[] = {{200000, 50000, false}, {200000, 0, true}, {200000, 200000, true},
		     {100000, 150000, true}, {0, 0, false},	{0, 50000, true}};
	for (const Case &k : cases) {
		c->start.mbar = k.start;
		c->end.mbar = k.end;
		// The sample pressure from the first part would otherwise stand in for a start of 0 and
		// change the outcome of those cases.
		c->sample_start.mbar = c->sample_end.mbar = 0;
		for (int column : {C::START, C::END}) {
			QVariant bg = model.data(model.index(0, column), Qt::BackgroundRole);
			EXPECT_EQ(bg.isValid(), k.red) << k.start << " " << k.end;
			if (k.red) {
				EXPECT_EQ(bg.value<QColor>(), QColor::fromRgbF(1.0, 0.2, 0.2, 0.25));
			}
		}
		EXPECT_FALSE(model.data(model.index(0, C::SIZE), Qt::BackgroundRole).isValid());
	}
}

TEST_F(CylindersModelTest, SameTextChangesNothing)
{
	// The values are chosen to lose digits when shown: 200123 mbar reads as whole bar and 20400 mm
	// as whole metres. Parsing the shown text back would store rounded values, so the model has to
	// notice that the text is unchanged.
	cylinder_t *c = set_cylinder(0, "D12", 24000, 232000, 321, 0, 200123, 50000);
	c->depth.mm = 20400;
	model.updateDive();
	std::string before = snapshot(*c);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	for (int column :
	     {C::SIZE, C::WORKINGPRESS, C::START, C::END, C::O2, C::HE, C::DEPTH, C::MOD, C::MND}) {
		QString shown = text(0, column);
		changed.clear();
		EXPECT_TRUE(edit(0, column, shown)) << column;
		// The view still gets one dataChanged for the cell, although no value moved and the
		// changed flag stays false.
		EXPECT_EQ(changed.count(), 1) << column;
		EXPECT_EQ(snapshot(*c), before) << column;
	}
	EXPECT_FALSE(model.changed);
}

TEST_F(CylindersModelTest, BadEditsAreRefused)
{
	three_cylinders();
	// Refusals cover text that is no number, negative values, values too large for the field, and
	// a star outside the two best mix columns. Each must leave the slot untouched, with no
	// half-applied edit such as a gas set but its depth not.
	struct Case {
		int column;
		const char *typed;
	} cases[] = {
	    {C::SIZE, "abc"},	    {C::SIZE, "-12"}, {C::SIZE, "1e30"},  {C::SIZE, "5000"},
	    {C::WORKINGPRESS, "x"}, {C::START, "-5"}, {C::START, "3000"}, {C::END, "99999999999"},
	    {C::O2, "150"},	    {C::O2, "-10"},   {C::O2, "air?"},	  {C::HE, "101"},
	    {C::DEPTH, "deep"},	    {C::DEPTH, "-3"}, {C::DEPTH, "5000"}, {C::MOD, "abc"},
	    {C::MOD, "0"},	    {C::MOD, "-30"},  {C::MND, "**"},	  {C::USE, "sometimes"},
	    {C::O2, "*"},	    {C::SIZE, "*"},
	};
	std::string before = snapshot(displayed_dive.cylinder[1]);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	for (const Case &c : cases) {
		EXPECT_FALSE(edit(1, c.column, c.typed)) << c.column << " " << c.typed;
		EXPECT_EQ(snapshot(displayed_dive.cylinder[1]), before) << c.typed;
	}
	EXPECT_EQ(changed.count(), 0);

	// Outside the table, and another model's index.
	EXPECT_FALSE(model.setData(QModelIndex(), "12"));
	// Rows run from 0 to 2 and columns from 0 to 11, so both indexes lie just past the edge.
	EXPECT_FALSE(model.setData(model.index(3, C::SIZE), "12"));
	EXPECT_FALSE(model.setData(model.index(0, 12), "12"));
	CylindersModel other;
	// The second model shows the same dive, so its index has a row and column that would fit here.
	// Only the model it belongs to gives it away.
	other.updateDive();
	ASSERT_TRUE(other.index(0, C::SIZE).isValid());
	EXPECT_FALSE(model.setData(other.index(0, C::SIZE), "12"));
	model.remove(QModelIndex());
	model.remove(model.index(7, C::REMOVE));
	model.moveAtFirst(7);
	model.moveAtFirst(-1);
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_FALSE(model.changed);
}

TEST_F(CylindersModelTest, UseValues)
{
	three_cylinders();
	// Both the enum's number and its name are accepted. Numbers outside the enum, 4 and -1, fall
	// back to OC_GAS and still return true, unlike unknown words. The last case leaves the
	// cylinder at OC_GAS for the checks that follow.
	struct Case {
		const char *typed;
		enum cylinderuse want;
	} cases[] = {{"1", DILUENT},  {"4", OC_GAS},	    {"2", OXYGEN}, {"-1", OC_GAS},
		     {"3", NOT_USED}, {"diluent", DILUENT}, {"0", OC_GAS}};
	for (const Case &c : cases) {
		EXPECT_TRUE(edit(1, C::USE, c.typed)) << c.typed;
		EXPECT_EQ(displayed_dive.cylinder[1].cylinder_use, c.want) << c.typed;
	}
	EXPECT_EQ(text(1, C::USE), "OC-gas");
	// The remove call on the use cell toggles between breathed and not used.
	model.remove(model.index(1, C::USE));
	EXPECT_EQ(displayed_dive.cylinder[1].cylinder_use, NOT_USED);
	EXPECT_EQ(text(1, C::USE), "not used");
	model.remove(model.index(1, C::USE));
	EXPECT_EQ(displayed_dive.cylinder[1].cylinder_use, OC_GAS);
	// The toggle knows only open circuit gas and not used; a diluent keeps its role, so a click
	// can't silently change a rebreather setup.
	displayed_dive.cylinder[1].cylinder_use = DILUENT;
	model.remove(model.index(1, C::USE));
	EXPECT_EQ(displayed_dive.cylinder[1].cylinder_use, DILUENT);
	EXPECT_TRUE(model.changed);
	// Neither cell opens an editor: they react to clicks through remove(). setData() on the use
	// column works all the same, as the cases above show.
	EXPECT_EQ(model.flags(model.index(1, C::USE)), Qt::ItemIsEnabled);
	EXPECT_EQ(model.flags(model.index(1, C::REMOVE)), Qt::ItemIsEnabled);
	EXPECT_TRUE(model.flags(model.index(1, C::O2)) & Qt::ItemIsEditable);
}

TEST_F(CylindersModelTest, ProtectedCylinderStays)
{
	three_cylinders();
	const QString in_use =
	    "This gas is in use. Only cylinders that are not used in the dive can be removed.";
	// Slots 0 and 2 both hold air and are used: each is the other's twin.
	EXPECT_EQ(text(0, C::REMOVE, Qt::ToolTipRole), "Clicking here will remove this cylinder.");
	// Slot 1 is not breathed.
	EXPECT_EQ(text(1, C::REMOVE, Qt::ToolTipRole), "Clicking here will remove this cylinder.");

	// A different mix in slot 2 leaves both used cylinders without a twin.
	displayed_dive.cylinder[2].gasmix.o2.permille = 320;
	// A breathed cylinder can go only if another one holds the same mix to take over its
	// references. Now that slot 2 has 32% and slot 0 air, neither has one. Slot 1 stays removable
	// because nothing refers to it.
	for (int row : {0, 2}) {
		EXPECT_EQ(text(row, C::REMOVE, Qt::ToolTipRole), in_use) << row;
		QPixmap icon = model.data(model.index(row, C::REMOVE), Qt::DecorationRole).value<QPixmap>();
		// Copies of a pixmap share its cache key, so this identifies the icon without comparing
		// pixels.
		EXPECT_EQ(icon.cacheKey(), trashForbiddenIcon().cacheKey());
	}
	EXPECT_EQ(model.data(model.index(1, C::REMOVE), Qt::DecorationRole).value<QPixmap>().cacheKey(),
		  trashIcon().cacheKey());
	EXPECT_EQ(model.data(model.index(1, C::REMOVE), Qt::SizeHintRole).toSize(), trashIcon().size());
	EXPECT_FALSE(model.data(model.index(1, C::TYPE), Qt::DecorationRole).isValid());

	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	// A refused removal must be complete: no signal, no slot moved and the dive not marked as
	// changed.
	model.remove(model.index(0, C::REMOVE));
	model.remove(model.index(2, C::REMOVE));
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "AL80");
	EXPECT_FALSE(model.changed);
	// Only the remove cell removes.
	model.remove(model.index(1, C::TYPE));
	EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(CylindersModelTest, RemovingATwinMovesItsReferences)
{
	three_cylinders();
	struct divecomputer *dc = &displayed_dive.dc;
	// The samples refer to cylinders by slot number too, so they need the same renumbering as the
	// gas change event.
	add_depth_sample(dc, 0, 0)->sensor[0] = 0;
	add_depth_sample(dc, 900, 20000)->sensor[0] = 2;

	// Removing slot 2 sends its gas change and pressures to the twin in slot 0.
	model.remove(model.index(2, C::REMOVE));
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_EQ(displayed_dive.dc.events->gas.index, 0);
	EXPECT_EQ(dc->sample[1].sensor[0], 0);
	EXPECT_STREQ(displayed_dive.cylinder[1].type.description, "ALU7");
	// The slot that falls free at the end is emptied, so its old data can't come back as a row
	// later.
	EXPECT_TRUE(cylinder_none(&displayed_dive.cylinder[2]));
	EXPECT_TRUE(model.changed);
}

TEST_F(CylindersModelTest, RemovingTheFirstCylinderKeepsTheTwinInSlotZero)
{
	three_cylinders();
	struct divecomputer *dc = &displayed_dive.dc;
	add_depth_sample(dc, 0, 0)->sensor[0] = 0;
	add_depth_sample(dc, 900, 20000)->sensor[0] = 2;
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	// Slot 0 can't simply be dropped: the twin's data moves into it and the twin's old slot 2 is
	// vacated. Removing row 0 instead would shift ALU7 to the front.
	model.remove(model.index(0, C::REMOVE));
	ASSERT_EQ(removed.count(), 1);
	// The twin's row is the one that leaves; slot 0 now holds its data.
	EXPECT_EQ(removed.first().at(1).toInt(), 2);
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "D12");
	EXPECT_EQ(displayed_dive.cylinder[0].type.size.mliter, 24000);
	EXPECT_STREQ(displayed_dive.cylinder[1].type.description, "ALU7");
	EXPECT_EQ(displayed_dive.dc.events->gas.index, 0);
	EXPECT_EQ(dc->sample[0].sensor[0], 0);
	// Both samples now read from slot 0: the first kept its number, the second followed its
	// cylinder from 2 to 0.
	EXPECT_EQ(dc->sample[1].sensor[0], 0);
	EXPECT_EQ(text(0, C::TYPE), "D12");
}

TEST_F(CylindersModelTest, UnusedCylinderRemovedAndLaterSlotsMoveDown)
{
	three_cylinders();
	model.remove(model.index(1, C::REMOVE));
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_STREQ(displayed_dive.cylinder[1].type.description, "D12");
	// D12 moved from slot 2 to 1 to close the gap, and the gas change follows it; left at 2 it
	// would point to an empty slot.
	EXPECT_EQ(displayed_dive.dc.events->gas.index, 1);
	// The two air cylinders are still each other's twin.
	EXPECT_EQ(text(1, C::REMOVE, Qt::ToolTipRole), "Clicking here will remove this cylinder.");
}

TEST_F(CylindersModelTest, PlannerDecidesProtectionAndRenumbersItsPoints)
{
	three_cylinders();
	setCurrentAppState("PlanDive");
	std::vector<int> seen;
	// The first call decides which rows are protected, the second receives the new slot for each
	// old one. The planner's answer replaces the dive's own: row 1 is protected although the dive
	// never breathes it. The mapping has MAX_CYLINDERS entries and is copied for the checks below.
	model.setPlannerCalls([](int row) { return row == 1; },
			      [&](const int mapping[]) { seen.assign(mapping, mapping + MAX_CYLINDERS); });
	EXPECT_EQ(text(1, C::REMOVE, Qt::ToolTipRole),
		  "This gas is in use. Only cylinders that are not used in the dive can be removed.");
	model.remove(model.index(1, C::REMOVE));
	EXPECT_EQ(model.rowCount(), 3);
	// A refused removal must not renumber the planner's points.
	EXPECT_TRUE(seen.empty());
	model.remove(model.index(2, C::REMOVE));
	EXPECT_EQ(model.rowCount(), 2);
	ASSERT_EQ(seen.size(), (size_t)MAX_CYLINDERS);
	// Read as old slot to new slot: 0 and 1 stay, the removed slot 2 points to its twin in 0, and
	// slot 3 moves down to 2.
	EXPECT_EQ(seen[0], 0);
	EXPECT_EQ(seen[1], 1);
	EXPECT_EQ(seen[2], 0);
	EXPECT_EQ(seen[3], 2);

	// Moving a cylinder first renumbers too.
	model.moveAtFirst(1);
	// Here the mapping is a plain swap, 0 to 1 and 1 to 0, with no slot dropped.
	EXPECT_EQ(seen[0], 1);
	EXPECT_EQ(seen[1], 0);
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "ALU7");
	EXPECT_STREQ(displayed_dive.cylinder[1].type.description, "AL80");
}

TEST_F(CylindersModelTest, MoveAtFirstRenumbersTheDive)
{
	three_cylinders();
	QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
	// The cylinders before it each move up by one, 0 to 1 and 1 to 2, and keep their order. The
	// gas change to slot 2 now has to name slot 0.
	model.moveAtFirst(2);
	EXPECT_EQ(moved.count(), 1);
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "D12");
	EXPECT_STREQ(displayed_dive.cylinder[1].type.description, "AL80");
	EXPECT_STREQ(displayed_dive.cylinder[2].type.description, "ALU7");
	EXPECT_EQ(displayed_dive.dc.events->gas.index, 0);
	// The first cylinder is already in place, so no move is announced; Qt does not allow moving a
	// row onto itself.
	model.moveAtFirst(0);
	EXPECT_EQ(moved.count(), 1);
}

TEST_F(CylindersModelTest, AddUsesTheDefaultCylinder)
{
	prefs.default_cylinder = "AL80";
	model.add();
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "AL80");
	EXPECT_TRUE(displayed_dive.cylinder[0].manually_added);
	EXPECT_EQ(text(0, C::WORKINGPRESS),
		  get_pressure_string(displayed_dive.cylinder[0].type.workingpressure, true));
	EXPECT_TRUE(model.changed);
	// Asks for two more cylinders than... the slots can hold after the first one; once the table
	// is full, add() does nothing.
	for (int i = 1; i < MAX_CYLINDERS + 3; i++)
		model.add();
	EXPECT_EQ(model.rowCount(), MAX_CYLINDERS);
	// The table keeps its rows when the whole dive's slots are recounted.
	model.updateDive();
	EXPECT_EQ(model.rowCount(), MAX_CYLINDERS);
}

TEST_F(CylindersModelTest, SwitchDepthOnAPassiveRebreather)
{
	cylinder_t *c = set_cylinder(0, "S40", 5700, 207000, 0, 0);
	model.updateDive();
	// O2 goes back to 0 first, because typing the text already shown counts as no change and would
	// leave the old switch depth in place.
	auto type_ean50 = [&] {
		c->gasmix.o2.permille = 0;
		return edit(0, C::O2, "50");
	};
	ASSERT_TRUE(type_ean50());
	int oc_depth = c->depth.mm;
	EXPECT_EQ(oc_depth, 21000);

	// The oxygen taken out of the loop lowers the inspired pO2: a deeper switch. At 4300 ml/min
	// the product of the loop term no longer fits 32 bits.
	displayed_dive.dc.divemode = PSCR;
	prefs.o2consumption = 4300;
	ASSERT_TRUE(type_ean50());
	// 500 * 1013 * 4300 is 2177950000, above the 32 bit limit of 2147483647, hence the LL. Divided
	// by the SAC of 17000 and the ratio of 100 that leaves 1281, and 1600 + 1281 = 2881 mbar.
	pressure_t limit = {1600 + 500 * 1013LL * 4300 / 17000 / 100};
	EXPECT_EQ(limit.mbar, 2881);
	EXPECT_EQ(c->depth.mm, gas_mod(&c->gasmix, limit, &displayed_dive, 3000).mm);
	EXPECT_GT(c->depth.mm, oc_depth);

	// A stored SAC or ratio of 0 leaves the loop term out instead of dividing by it.
	for (int which = 0; which < 2; which++) {
		// One divisor is 0 in each round while the other keeps its normal value, so each is tested
		// alone. The depth must then equal the open circuit one, though the dive is still in PSCR
		// mode.
		prefs.decosac = which == 0 ? 0 : 17000;
		prefs.pscr_ratio = which == 1 ? 0 : 100;
		ASSERT_TRUE(type_ean50());
		EXPECT_EQ(c->depth.mm, oc_depth) << which;
	}
}

TEST_F(CylindersModelTest, DecoDepthsFollowTheSettingUnlessSetByHand)
{
	set_cylinder(0, "AL80", 11094, 206843, 0, 0, 200000, 60000);
	cylinder_t *automatic = set_cylinder(1, "S40", 5700, 207000, 0, 0);
	cylinder_t *manual = set_cylinder(2, "S80", 11100, 207000, 0, 0);
	model.updateDive();
	// Slots 1 and 2 have no pressures and are not breathed, so they get rows, and can be edited,
	// only with this preference on.
	prefs.display_unused_tanks = true;
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 3);
	ASSERT_TRUE(edit(1, C::O2, "50"));
	ASSERT_TRUE(edit(2, C::O2, "50"));
	ASSERT_TRUE(edit(2, C::DEPTH, "18"));
	EXPECT_EQ(automatic->depth.mm, 21000);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	// The old limit has to be handed over: a depth counts as automatic if it equals what that
	// limit gives for the mix. At 1.6 bar that is 21 m, so the 18 m typed for slot 2 is taken as
	// set by hand.
	pressure_t old = {prefs.decopo2};
	prefs.decopo2 = 1400;
	model.updateDecoDepths(old);
	// 1.4 / 0.5 = 2.8 bar ambient is a little under 18 m, which rounds to the 18 m step.
	EXPECT_EQ(automatic->depth.mm, 18000);
	EXPECT_EQ(manual->depth.mm, 18000);
	prefs.decopo2 = 1600;
	model.updateDecoDepths({1400});
	EXPECT_EQ(automatic->depth.mm, 21000);
	EXPECT_EQ(manual->depth.mm, 21000); // by hand at what the setting now gives: moves along
	// One signal per call, not per cylinder: the second call moved two depths.
	EXPECT_EQ(changed.count(), 2);

	// Values handed in from another editor, in ml and mbar.
	changed.clear();
	model.passInData(model.index(1, C::SIZE), 7000);
	model.passInData(model.index(1, C::WORKINGPRESS), 232000);
	// Passing the same value again and passing a column other than size or working pressure both
	// do nothing, so four calls give two signals.
	model.passInData(model.index(1, C::WORKINGPRESS), 232000);
	model.passInData(model.index(1, C::START), 1);
	EXPECT_EQ(automatic->type.size.mliter, 7000);
	EXPECT_EQ(automatic->type.workingpressure.mbar, 232000);
	EXPECT_EQ(automatic->start.mbar, 0);
	EXPECT_EQ(changed.count(), 2);
}

TEST_F(CylindersModelTest, TooltipsShowGasVolumes)
{
	cylinder_t *c = set_cylinder(0, "D12", 24000, 232000, 0, 0, 200000, 50000);
	model.updateDive();
	QString usage = text(0, C::TYPE, Qt::ToolTipRole);
	// The gas used comes first, then in brackets the volumes at the start and end pressure.
	QRegularExpression used("^[0-9]+ \u2113 \\([0-9]+ \u2113 +-> [0-9]+ \u2113 \\)$");
	EXPECT_TRUE(used.match(usage).hasMatch()) << usage.toStdString();
	QString wp = text(0, C::WORKINGPRESS, Qt::ToolTipRole);
	// Z is the compressibility factor; at 232 bar air takes more room than an ideal gas, so it
	// lies above 1. The tooltip accounts for it, unlike the size cell in cubic feet.
	EXPECT_TRUE(wp.contains("(Z=1.")) << wp.toStdString();
	EXPECT_TRUE(wp.endsWith(")"));
	// Without a drop the usage is the gas at the working pressure.
	c->end.mbar = 0;
	EXPECT_EQ(text(0, C::SIZE, Qt::ToolTipRole), wp);
	// With no size there is no volume to compute, so the tooltip is empty rather than showing zero
	// litres.
	c->type.size.mliter = 0;
	EXPECT_EQ(text(0, C::WORKINGPRESS, Qt::ToolTipRole), "");
	EXPECT_TRUE(text(0, C::MOD, Qt::ToolTipRole).startsWith("Calculated using Bottom pO\u2082"));
}

TEST(TrashIcons, SmallIconHeightWhateverTheImage)
{
	// This test has no fixture, so it has to make sure of the application itself before a pixmap
	// is created.
	ensure_gui_app();
	for (const QPixmap *icon : {&trashIcon(), &trashForbiddenIcon()}) {
		ASSERT_FALSE(icon->isNull());
		EXPECT_EQ(icon->height(), defaultIconMetrics().sz_small);
		EXPECT_EQ(icon->width(), icon->height()); // square resource, aspect kept
	}
	EXPECT_NE(trashIcon().cacheKey(), trashForbiddenIcon().cacheKey());
	// The same object comes back on each call, so the image is not loaded and scaled again for
	// every cell painted.
	EXPECT_EQ(&trashIcon(), &trashIcon());
	// The resources are larger squares, which shows that the height checked above comes from
	// scaling.
	EXPECT_EQ(QPixmap(":list-remove-icon").size(), QSize(128, 128));
	EXPECT_EQ(QPixmap(":list-remove-disabled-icon").size(), QSize(128, 128));
}

} // namespace
