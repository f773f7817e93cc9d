// The dive plan's way points: the table and its edits with their refusals, the forwarded planner
// settings, the gas list the cylinder and gas models ask for, plan variations on the worker pool and
// the recorded plan.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/fixup.h"
#include "core/parse.h"
#include "core/planner/planner.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "qt-models/cylindersmodel.h"
#include "qt-models/diveplannermodel.h"
#include "qt-models/gasselectionmodel.h"
#include "displayed_cylinders.h"
#include "support/testdive.h"

namespace
{

using M = DivePlannerPointsModel;

// The points as "time/depth/cylinder/setpoint" in order, computed points marked with a "*".
std::string points(const M &m)
{
	// The last two numbers are the cylinder's slot, counted from 0, and the setpoint in mbar. One
	// point added with the defaults reads "600/5000/0/0": 10 minutes, 5 m, first slot, no
	// setpoint.
	std::string s;
	for (int i = 0; i < m.size(); i++) {
		divedatapoint p = m.at(i);
		s += (s.empty() ? "" : " ") + std::to_string(p.time) + "/" + std::to_string(p.depth.mm) +
		     "/" + std::to_string(p.cylinderid) + "/" + std::to_string(p.setpoint) +
		     (p.entered ? "" : "*");
	}
	return s;
}

void reset_log()
{
	// The log, the selection and the preferences are global, so what one test leaves in them would
	// reach the next. The value -1 for selected_dive means no dive, since 0 is the first one.
	clear_dive_file_data();
	amount_selected = 0;
	selected_dive = -1;
}

// Each test gets a new model over the global displayed_dive, watched by a model tester that aborts
// the run on the first breach of Qt's model rules. SetUp also stands on its own: some tests call
// it again midway, so it must cope with a model and a tester that still exist.
class PlannerModel : public testing::Test
{
      protected:
	void SetUp() override
	{
		ensure_gui_app();
		prefs = default_prefs;
		setCurrentAppState("");
		clear_dive(&displayed_dive);
		// The zeroing comes after clear_dive, which still needs the dive's pointers to release
		// what they lead to. It makes every field start from zero, whatever clear_dive leaves.
		memset(&displayed_dive, 0, sizeof(displayed_dive));
		reset_log();
		// Two air cylinders, which the gas list can tell apart only by number and name, and an
		// EAN50 without a description. Slots 3 and up stay empty, and the tests use slot 3 as the
		// cylinder without data.
		set_cylinder(0, "AL80", 11100, 207000, 0, 0, 207000, 207000);
		set_cylinder(1, "D12", 24000, 232000, 0, 0, 232000, 232000);
		set_cylinder(2, nullptr, 11100, 207000, 500, 0, 207000, 207000);
		// The tester watches the model, so it goes first; the assignment below destroys the old
		// model when SetUp runs a second time.
		tester.reset();
		model = std::make_unique<M>();
		tester = std::make_unique<QAbstractItemModelTester>(
		    model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
	}
	void TearDown() override
	{
		tester.reset();
		model.reset();
		// The cylinder table is a singleton and outlives the test, so it is emptied by hand while
		// displayed_dive still has its cylinders.
		CylindersModel::instance()->clear();
		setCurrentAppState("");
		clear_dive(&displayed_dive);
		memset(&displayed_dive, 0, sizeof(displayed_dive));
		reset_log();
		prefs = default_prefs;
	}
	// Entered points at the given minutes, all at 20 m on cylinder 0.
	void points_at(std::initializer_list<int> minutes)
	{
		for (int m : minutes)
			model->addStop(20000, m * 60, 0, 0, true);
	}

	// The order of these two members matters: members are destroyed in reverse, so the tester goes
	// before the model it watches even without TearDown.
	std::unique_ptr<M> model;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PlannerModel, HeadersAndEditableCells)
{
	const char *headers[] = {"", "Final depth", "Duration", "Run time", "Used gas", "CC setpoint"};
	EXPECT_EQ(model->columnCount(), 6);
	for (int c = 0; c < 6; c++)
		EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]) << c;
	// Column 6 is one past the last and must give an empty text.
	EXPECT_EQ(model->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "");
	EXPECT_TRUE(model->headerData(1, Qt::Vertical, Qt::FontRole).canConvert<QFont>());
	points_at({10});
	EXPECT_FALSE(model->flags(model->index(0, M::REMOVE)) & Qt::ItemIsEditable);
	for (int c = M::DEPTH; c < M::COLUMNS; c++)
		EXPECT_TRUE(model->flags(model->index(0, c)) & Qt::ItemIsEditable) << c;
}

TEST_F(PlannerModel, AddStopDefaultsRepeatsAndReplaces)
{
	EXPECT_EQ(model->addStop(), 0);
	EXPECT_EQ(points(*model), "600/5000/0/0");
	model->setData(model->index(0, M::DEPTH), 30, Qt::EditRole);
	model->setData(model->index(0, M::GAS), 0, Qt::EditRole);
	model->addStop(0, 900, 0, 0, false); // a computed point is never repeated
	// Depth and cylinder come from the entered point at 600 s and not from the computed one at 900
	// s, which is at the surface. The new time, 1200 s, lies after both, so the row is 2.
	EXPECT_EQ(model->addStop(), 2);
	EXPECT_EQ(points(*model), "600/30000/0/0 900/0/0/0* 1200/30000/0/0");
	// A point at the time of another replaces it; the neighbour's cylinder when none is given.
	model->addStop(40000, 1200, 1, 0, true);
	// The computed point at 900 s gives way to an entered one, so its star goes. The cylinder is
	// 1, from the point after it at 1200 s, and not 0 from the point before it.
	EXPECT_EQ(model->addStop(10000, 900), 1);
	EXPECT_EQ(points(*model), "600/30000/0/0 900/10000/1/0 1200/40000/1/0");
	// Refused: negative or absurd depth and time, a cylinder beyond the slots.
	EXPECT_EQ(model->addStop(-1, 300), -1);
	EXPECT_EQ(model->addStop(1000, -60), -1);
	EXPECT_EQ(model->addStop(2000000000, 60), -1);
	EXPECT_EQ(model->addStop(1000, 2000000000), -1);
	EXPECT_EQ(model->addStop(1000, 60, 20), -1);
	// A refusal returns -1 and leaves the table as it was, so the three points from above are
	// still there.
	EXPECT_EQ(model->size(), 3);

	// In feet the first point is at 15 ft.
	M feet;
	// The unit changes after the model is made: the default depth depends on the preference at the
	// time of addStop, not at construction.
	prefs.units.length = units::FEET;
	feet.addStop();
	EXPECT_EQ(points(feet), "600/" + std::to_string(feet_to_mm(15)) + "/0/0");
	EXPECT_EQ(feet.data(feet.index(0, M::DEPTH), Qt::DisplayRole).toInt(), 15);
}

TEST_F(PlannerModel, EditsAndTheirRefusals)
{
	// For a refused edit, after is null and the points must equal start.
	struct Case {
		const char *name;
		int row, column;
		QVariant value;
		bool accepted;
		const char *after;
	};
	const std::string start = "600/20000/0/0 1200/20000/0/0 1800/20000/0/0 2400/20000/0/0";
	// A duration is counted from the point before. Giving row 2 12 minutes puts it at 1200 + 720 =
	// 1920 s, and the point behind it moves by the same 120 s to 2520 s. Giving the first point 5
	// minutes moves all four 300 s earlier. A run time is absolute: 25 minutes for row 0 makes it
	// 1500 s, which sorts it behind the point at 1200 s, and no other time changes.
	const Case cases[] = {
	    {"duration moves the later points", 2, M::DURATION, 12, true,
	     "600/20000/0/0 1200/20000/0/0 1920/20000/0/0 2520/20000/0/0"},
	    {"duration of the first point", 0, M::DURATION, "5", true,
	     "300/20000/0/0 900/20000/0/0 1500/20000/0/0 2100/20000/0/0"},
	    {"depth", 1, M::DEPTH, 35, true, "600/20000/0/0 1200/35000/0/0 1800/20000/0/0 2400/20000/0/0"},
	    {"run time sorts", 0, M::RUNTIME, 25, true,
	     "1200/20000/0/0 1500/20000/0/0 1800/20000/0/0 2400/20000/0/0"},
	    {"gas of a later point", 2, M::GAS, 2, true,
	     "600/20000/0/0 1200/20000/0/0 1800/20000/2/0 2400/20000/0/0"},
	    {"setpoint", 3, M::CCSETPOINT, "1.3", true,
	     "600/20000/0/0 1200/20000/0/0 1800/20000/0/0 2400/20000/0/1300"},
	    {"negative depth", 1, M::DEPTH, -5, false, nullptr},
	    {"absurd depth", 1, M::DEPTH, 1e12, false, nullptr},
	    {"depth that is no number", 1, M::DEPTH, "deep", false, nullptr},
	    {"zero duration", 1, M::DURATION, 0, false, nullptr},
	    {"negative duration", 1, M::DURATION, -3, false, nullptr},
	    {"absurd duration", 1, M::DURATION, 2000000000, false, nullptr},
	    {"run time zero", 1, M::RUNTIME, 0, false, nullptr},
	    {"absurd run time", 1, M::RUNTIME, 50000000, false, nullptr},
	    {"cylinder without data", 1, M::GAS, 3, false, nullptr},
	    {"cylinder beyond the slots", 1, M::GAS, 20, false, nullptr},
	    {"negative cylinder", 1, M::GAS, -1, false, nullptr},
	    {"unreadable setpoint", 1, M::CCSETPOINT, "high", false, nullptr},
	    {"remove column", 1, M::REMOVE, 1, false, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new model for each case, so that an accepted edit does not shift the start of the next
		// one.
		tester.reset();
		model = std::make_unique<M>();
		tester = std::make_unique<QAbstractItemModelTester>(
		    model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
		points_at({10, 20, 30, 40});
		// The spy is made after the points are added, so it counts only what the edit announces.
		QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
		EXPECT_EQ(model->setData(model->index(c.row, c.column), c.value, Qt::EditRole), c.accepted);
		// The string is built from c.after only for accepted edits, because a std::string must not
		// be made from a null pointer.
		EXPECT_EQ(points(*model), c.accepted ? std::string(c.after) : start);
		EXPECT_EQ(changed.isEmpty(), !c.accepted);
	}
	// Only edits change cells.
	EXPECT_FALSE(model->setData(model->index(1, M::DEPTH), 10, Qt::DisplayRole));

	// The model is the one of the last case, whose edit was refused, so it still holds the four
	// starting points. The deepest point sets the dive's maximum depth: 48 m becomes 48000 mm.
	model->setData(model->index(3, M::DEPTH), 48, Qt::EditRole);
	EXPECT_EQ(displayed_dive.maxdepth.mm, 48000);
	// Row 2 is at 1800 s and the point before it at 1200 s: a duration of 10 minutes and a run
	// time of 30.
	EXPECT_EQ(model->data(model->index(2, M::DURATION), Qt::DisplayRole).toInt(), 10);
	EXPECT_EQ(model->data(model->index(2, M::RUNTIME), Qt::EditRole).toInt(), 30);
	EXPECT_EQ(model->data(model->index(3, M::DEPTH), Qt::DisplayRole).toInt(), 48);
	EXPECT_EQ(model->data(model->index(0, M::GAS), Qt::DisplayRole).toString(), "AIR (cyl. 1 AL80)");
	EXPECT_DOUBLE_EQ(model->data(model->index(0, M::CCSETPOINT), Qt::DisplayRole).toDouble(), 0.0);
}

TEST_F(PlannerModel, FirstPointsGasBecomesTheFirstCylinder)
{
	// Fills the singleton cylinder table from this test's displayed_dive before the edit that
	// reorders the cylinders.
	CylindersModel::instance()->updateDive();
	points_at({10, 20});
	model->setData(model->index(1, M::GAS), 1, Qt::EditRole);
	// Choosing cylinder 2 (EAN50) for the first point moves it to the front; the points follow.
	EXPECT_TRUE(model->setData(model->index(0, M::GAS), 2, Qt::EditRole));
	// Slot 2 goes to the front and the two before it move up by one: AL80 from 0 to 1, D12 from 1
	// to 2. The first point therefore ends on cylinder 0, and the second, which was on D12 in slot
	// 1, now says 2 and still breathes the same gas.
	EXPECT_EQ(displayed_dive.cylinder[0].gasmix.o2.permille, 500);
	EXPECT_EQ(points(*model), "600/20000/0/0 1200/20000/2/0");
	EXPECT_STREQ(displayed_dive.cylinder[2].type.description, "D12");
}

TEST_F(PlannerModel, DropStoneModeRemovesAndRestoresTheDescent)
{
	model->addStop(30000, 300, 0, 0, true);
	model->addStop(30000, 1800, 0, 0, true);
	model->setDropStoneMode(true);
	EXPECT_TRUE(prefs.drop_stone_mode);
	EXPECT_EQ(points(*model), "1800/30000/0/0");
	// 30 m at the default 18 m/min: 100 s.
	model->setDropStoneMode(false);
	// The descent point comes back at a time worked out from depth and rate, not at the 300 s it
	// had before it was removed. The rate is in mm/s, so the division gives seconds.
	EXPECT_EQ(points(*model), std::to_string(30000 / prefs.descrate) + "/30000/0/0 1800/30000/0/0");
	// A stored rate of 0 takes the built-in one instead of dividing by it.
	model->setDropStoneMode(true);
	// Written straight into the preferences, because setDescrate refuses 0; a stored setting could
	// still hold it.
	prefs.descrate = 0;
	model->setDropStoneMode(false);
	EXPECT_EQ(points(*model),
		  std::to_string(30000 / default_prefs.descrate) + "/30000/0/0 1800/30000/0/0");
	// One point alone stays.
	M single;
	// Drop stone mode is off again at this point, so the call below is a real change of mode and
	// not a repeat.
	single.addStop(10000, 600, 0, 0, true);
	single.setDropStoneMode(true);
	EXPECT_EQ(single.size(), 1);
}

TEST_F(PlannerModel, GradientFactorsWaitForTwoDigits)
{
	// A reference to the model's own plan, so each check below sees what the last setter did.
	struct diveplan &plan = model->getDiveplan();
	model->setGFHigh(80);
	EXPECT_EQ(plan.gfhigh, 80);
	// Two digits are not enough by themselves: 30 waits and 35 is taken at once. A value that
	// waits leaves the plan as it was until triggerGFHigh, which applies the one set last, here 3.
	model->setGFHigh(30);
	EXPECT_EQ(plan.gfhigh, 80);
	model->setGFHigh(35);
	EXPECT_EQ(plan.gfhigh, 35);
	model->setGFHigh(3);
	EXPECT_EQ(plan.gfhigh, 35);
	model->triggerGFHigh();
	EXPECT_EQ(plan.gfhigh, 3);
	model->setGFLow(20);
	EXPECT_EQ(plan.gflow, 20);
	model->setGFLow(-10); // a slip: kept waiting
	EXPECT_EQ(plan.gflow, 20);
	model->setVpmbConservatism(3);
	// Out of range, so the 3 set before it stays.
	model->setVpmbConservatism(9);
	EXPECT_EQ(plan.vpmb_conservatism, 3);
}

TEST_F(PlannerModel, SettingsReachThePlannerSettingsInTheUsersUnits)
{
	DivePlannerSettings *s = SettingsObjectWrapper::instance()->planner_settings;
	model->setAscrate75(9);
	model->setAscrate50(6);
	model->setAscratestops(6);
	model->setAscratelast6m(1);
	model->setDescrate(18);
	// Rates are given in metres per minute and stored in whole mm/s: 9 m/min is 9000 / 60 = 150,
	// and 1 m/min is 16.67, rounded to 17.
	EXPECT_EQ(s->ascrate75(), lrint(9 * 1000 / 60.0));
	EXPECT_EQ(s->ascrate50(), 100);
	EXPECT_EQ(s->ascratestops(), 100);
	EXPECT_EQ(s->ascratelast6m(), 17);
	EXPECT_EQ(s->descrate(), 300);
	model->setDescrate(0); // refused: nothing could ever descend
	model->setAscrate75(-3);
	EXPECT_EQ(s->descrate(), 300);
	EXPECT_EQ(s->ascrate75(), 150);

	prefs.units.length = units::FEET;
	prefs.units.volume = units::CUFT;
	prefs.units.pressure = units::PSI;
	model->setDescrate(60);
	// In feet the same number means feet per minute: 60 ft/min is one foot a second.
	EXPECT_EQ(s->descrate(), lrint(60 * feet_to_mm(1) / 60.0));
	model->setBottomSac(0.7);
	EXPECT_EQ(s->bottomSac(), units_to_sac(0.7));
	// The gas consumption goes to two places, the stored settings and the model's own plan, and
	// both must agree.
	EXPECT_EQ(model->getDiveplan().bottomsac, units_to_sac(0.7));
	model->setReserveGas(500);
	EXPECT_EQ(s->reserveGas(), psi_to_mbar(500));
	// From here the numbers are litres and bar again, stored in thousandths: 17 l/min as 17000, 40
	// bar as 40000.
	prefs.units = default_prefs.units;

	model->setDecoSac(17);
	EXPECT_EQ(s->decoSac(), 17000);
	EXPECT_EQ(model->getDiveplan().decosac, 17000);
	model->setDecoSac(-2);
	EXPECT_EQ(s->decoSac(), 17000);
	model->setReserveGas(40);
	EXPECT_EQ(s->reserveGas(), 40000);
	model->setReserveGas(2000000000); // no wrap-around into a negative reserve
	// In mbar the value would be 2,000,000,000,000, far beyond a 32-bit int. Only the sign is
	// checked, so the limit that is applied may change.
	EXPECT_GT(s->reserveGas(), 0);
	// The factor is stored in hundredths as a whole number.
	model->setSacFactor(4.05);
	EXPECT_EQ(s->sacfactor(), 405);
	model->setProblemSolvingTime(3);
	EXPECT_EQ(s->problemsolvingtime(), 3);
	// Entered in minutes and stored in seconds, unlike the problem solving time above, which stays
	// in minutes.
	model->setMinSwitchDuration(2);
	EXPECT_EQ(s->minSwitchDuration(), 120);

	// Each slot is paired with the getter of the setting it must change; a slot wired to another
	// setting fails its own pair.
	struct {
		void (M::*slot)(bool);
		bool (DivePlannerSettings::*get)() const;
	} flags[] = {{&M::setLastStop6m, &DivePlannerSettings::lastStop},
		     {&M::setVerbatim, &DivePlannerSettings::verbatimPlan},
		     {&M::setDisplayRuntime, &DivePlannerSettings::displayRuntime},
		     {&M::setDisplayDuration, &DivePlannerSettings::displayDuration},
		     {&M::setDisplayTransitions, &DivePlannerSettings::displayTransitions},
		     {&M::setDisplayVariations, &DivePlannerSettings::displayVariations},
		     {&M::setSafetyStop, &DivePlannerSettings::safetyStop},
		     {&M::setSwitchAtReqStop, &DivePlannerSettings::switchAtRequiredStop}};
	// Each flag is switched both ways, so the test does not depend on its default, and it ends at
	// the value it had.
	for (auto &f : flags) {
		bool before = (s->*f.get)();
		(model.get()->*f.slot)(!before);
		EXPECT_EQ((s->*f.get)(), !before);
		(model.get()->*f.slot)(before);
		EXPECT_EQ((s->*f.get)(), before);
	}

	QSignalSpy recreation(model.get(), &M::recreationChanged);
	model->setDecoMode(RECREATIONAL);
	EXPECT_EQ(prefs.planner_deco_mode, RECREATIONAL);
	ASSERT_EQ(recreation.size(), 1);
	EXPECT_TRUE(recreation.at(0).at(0).toBool());
	// Not a known mode: the preference keeps the last good one.
	model->setDecoMode(7);
	EXPECT_EQ(prefs.planner_deco_mode, RECREATIONAL);
	model->setDecoMode(BUEHLMANN);
}

TEST_F(PlannerModel, GasListNamesTwinsAndFeedsTheCylinderAndGasModels)
{
	set_cylinder(4, "lost", 3000, 200000, 210, 0, 200000, 200000); // after an empty slot: not offered
	EXPECT_EQ(model->getGasList(), QStringList({"AIR (cyl. 1 AL80)", "AIR (cyl. 2 D12)", "EAN50"}));

	// The cylinder and gas models ask the singleton planner, not the fixture's model, so the
	// points of this part go there.
	M *planner = M::instance();
	GasSelectionModel::instance()->repopulate();
	EXPECT_EQ(GasSelectionModel::instance()->stringList(),
		  QStringList({"AIR (cyl. 1 AL80)", "AIR (cyl. 2 D12)", "EAN50"}));

	// While planning, the cylinder table asks the points which cylinders are in use and
	// renumbers them when a cylinder goes.
	setCurrentAppState("PlanDive");
	planner->addStop(20000, 600, 0, 0, true);
	planner->addStop(20000, 1200, 2, 0, true);
	CylindersModel *cylinders = CylindersModel::instance();
	cylinders->updateDive();
	EXPECT_TRUE(planner->tankInUse(2));
	// The second point uses slot 2, so this removal is refused and the EAN50 stays where it is.
	cylinders->remove(cylinders->index(2, CylindersModel::REMOVE));
	EXPECT_EQ(displayed_dive.cylinder[2].gasmix.o2.permille, 500);
	// No point uses slot 1, so it goes. The EAN50 moves from slot 2 to slot 1 and the point that
	// used it is renumbered from 2 to 1.
	cylinders->remove(cylinders->index(1, CylindersModel::REMOVE));
	EXPECT_EQ(displayed_dive.cylinder[1].gasmix.o2.permille, 500);
	EXPECT_EQ(points(*planner), "600/20000/0/0 1200/20000/1/0");
	// The singleton keeps its points after the test, and TearDown replaces only the fixture's
	// model.
	planner->clear();
	EXPECT_EQ(planner->size(), 0);
}

TEST_F(PlannerModel, RemovalRefusalsAndExactAnnouncements)
{
	model->addStop(20000, 600, 0, 0, true);
	model->remove(model->index(0, M::REMOVE));
	EXPECT_EQ(model->size(), 1) << "the last point stays";
	model->addStop(20000, 1200, 0, 0, false);
	model->addStop(20000, 1800, 0, 0, true);
	model->addStop(10000, 2400, 0, 0, false);
	model->addStop(0, 3000, 0, 0, false);
	model->remove(model->index(1, M::REMOVE));
	model->remove(model->index(1, M::DEPTH));
	EXPECT_EQ(model->size(), 5) << "computed points and other columns are refused";
	EXPECT_EQ(model->data(model->index(1, M::REMOVE), Qt::DecorationRole), QVariant());
	EXPECT_TRUE(model->data(model->index(1, M::DEPTH), Qt::FontRole).value<QFont>().bold());

	QSignalSpy removing(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
	// The rows come unsorted and are removed from the back, neighbours in one block: 3 to 4 first,
	// then 1. Going the other way, removing row 1 would shift the rows still to be removed. Unlike
	// remove(), this call also takes computed points.
	model->removeSelectedPoints({4, 1, 3});
	ASSERT_EQ(removing.size(), 2);
	EXPECT_EQ(removing.at(0).at(1).toInt(), 3);
	EXPECT_EQ(removing.at(0).at(2).toInt(), 4);
	EXPECT_EQ(removing.at(1).at(1).toInt(), 1);
	EXPECT_EQ(removing.at(1).at(2).toInt(), 1);
	EXPECT_EQ(points(*model), "600/20000/0/0 1800/20000/0/0");
	// Rows outside the table are ignored.
	model->removeSelectedPoints({7, -2});
	EXPECT_EQ(model->size(), 2);
	model->remove(model->index(0, M::REMOVE));
	EXPECT_EQ(points(*model), "1800/20000/0/0");
}

TEST_F(PlannerModel, SimpleDiveAndFirstCylinder)
{
	// In this mode the simple dive has a descent point at 60 s and ends with 3 minutes at 5 m,
	// from 2520 s to 2700 s. The plan made below, with drop stone mode on, has only the point at
	// the bottom.
	model->setPlanMode(M::ADD);
	model->createSimpleDive();
	EXPECT_EQ(points(*model), "60/15000/0/0 1200/15000/0/0 2520/5000/0/0 2700/5000/0/0");
	EXPECT_EQ(displayed_dive.maxdepth.mm, 15000);

	// Planning without a cylinder of any kind starts with an unknown one.
	clear_dive(&displayed_dive);
	memset(&displayed_dive, 0, sizeof(displayed_dive));
	// Without a preferred cylinder setupCylinders has to fall back on its built-in one. TearDown
	// puts the pointer back with the other preferences.
	prefs.default_cylinder = nullptr;
	M plan;
	plan.setPlanMode(M::PLAN);
	prefs.drop_stone_mode = true;
	plan.createSimpleDive();
	EXPECT_EQ(points(plan), "1200/15000/0/0");
	plan.setupCylinders();
	EXPECT_STREQ(displayed_dive.cylinder[0].type.description, "unknown");
	EXPECT_EQ(displayed_dive.cylinder[0].type.size.mliter, 11100);
	EXPECT_EQ(displayed_dive.cylinder[0].type.workingpressure.mbar, 207000);
	EXPECT_EQ(CylindersModel::instance()->rowCount(), 1);
}

TEST_F(PlannerModel, RecordedDiveBecomesPoints)
{
	TestDive d(new_dive(1500000000));
	// The sample at 0 s gives no point, so four samples become three points.
	add_profile(&d->dc, {{0, 0}, {60, 10000}, {600, 12000}, {660, 0}});
	d->dc.duration.seconds = 660;
	d->cylinder[0].gasmix.o2.permille = 320;
	model->loadFromDive(d.get());
	EXPECT_EQ(points(*model), "60/10000/0/0 600/12000/0/0 660/0/0/0");
	EXPECT_EQ(model->getDiveplan().when, 1500000000);

	// Without samples the dive's made-up profile is used; nothing is left behind.
	TestDive bare(new_dive(1500000000, 1800, 20000));
	bare->dc.duration.seconds = 1800;
	bare->dc.maxdepth.mm = 20000;
	model->loadFromDive(bare.get());
	EXPECT_GE(model->size(), 2);
	EXPECT_EQ(model->at(model->size()).time, 1800);
	EXPECT_EQ(model->at(model->size()).depth.mm, 0);
}

// ---- variations ----

// Stop tables chosen by the test: 10 minutes of stops for the plan as made, 3 minutes more when
// 1 m deeper, 2 minutes less when 1 m shallower, 90 s more when a minute longer and 30 s less
// when a minute shorter.
struct StubPlanner {
	// These must match the last point that Variations::SetUp adds, 30 m at 1800 s: the stub
	// recognises a variation by how the last point differs from them.
	int base_depth = 30000, base_time = 1800;
	// Atomic because the calculations run on pool threads while the test reads the count.
	std::atomic<int> variation_calls{0};
	// When set, the first variation calculation waits until the test lets it go.
	std::mutex lock;
	std::condition_variable cv;
	// The test sets hold_first before any run starts; the other two flags change only under the
	// lock.
	bool hold_first = false, released = false, holding = false;

	bool operator()(struct deco_state *, struct diveplan *p, struct dive *, int timestep,
			struct decostop *table, struct deco_state **, bool, bool)
	{
		table[0].depth = 0;
		// The stub answers only the calculations made with a time step of 1, the variations.
		// Others get an empty table, ended at once by the depth of 0, and are not counted.
		if (timestep != 1)
			return false;
		// The increment and the test are one atomic step, so exactly one call sees 0, even when
		// two runs arrive together.
		if (variation_calls++ == 0 && hold_first) {
			std::unique_lock<std::mutex> guard(lock);
			holding = true;
			cv.notify_all();
			// The condition covers both a wake-up without cause and a release that came before the
			// wait.
			cv.wait(guard, [this] { return released; });
		}
		const struct divedatapoint *last = p->dp;
		while (last && last->next)
			last = last->next;
		// Depth is compared before time, as a variation changes one of them. The totals are 780 s
		// deeper, 480 s shallower, 690 s longer and 570 s shorter.
		int stops = 600;
		if (last->depth.mm > base_depth)
			stops += 180;
		else if (last->depth.mm < base_depth)
			stops -= 120;
		else if (last->time > base_time)
			stops += 90;
		else if (last->time < base_time)
			stops -= 30;
		// The stop at 3 m is always 60 s and the one at 6 m takes the rest, so the stops add up to
		// the total. The entry with depth 0 ends the table.
		table[0] = {6000, stops - 60};
		table[1] = {3000, 60};
		table[2] = {0, 0};
		return true;
	}
};

// The texts of the runs, taken on the thread that emits them. Qt's queue between threads is built
// on locks the thread sanitizer cannot see; this lock it can.
struct Received {
	std::mutex lock;
	std::condition_variable arrived;
	QStringList texts;
	explicit Received(M *model)
	{
		// The direct connection runs the lambda on the emitting thread, hence the lock. The
		// connection ends with the model and not with this object, so a Received must live until
		// no run can emit any more.
		QObject::connect(
		    model, &M::variationsComputed, model,
		    [this](const QString &text) {
			    std::lock_guard<std::mutex> guard(lock);
			    texts.append(text);
			    arrived.notify_all();
		    },
		    Qt::DirectConnection);
	}
	// Counts all texts since construction, not only new ones: the second run of a test waits for
	// 2. Returns false after 20 s.
	bool wait_for(int n)
	{
		std::unique_lock<std::mutex> guard(lock);
		return arrived.wait_for(guard, std::chrono::seconds(20), [&] { return texts.size() >= n; });
	}
	QStringList all()
	{
		std::lock_guard<std::mutex> guard(lock);
		return texts;
	}
};

class Variations : public PlannerModel
{
      protected:
	void SetUp() override
	{
		PlannerModel::SetUp();
		setCurrentAppState("PlanDive");
		prefs.display_variations = true;
		// Passed by reference: the stub holds a mutex and an atomic and cannot be copied, and the
		// test must see the counts of the very object the runs call.
		model->setPlanFunction(std::ref(stub));
		model->setPlanMode(M::PLAN);
		model->setRecalc(true);
		model->addStop(30000, 120, 0, 0, true);
		model->addStop(30000, 1800, 0, 0, true);
	}
	// Destroyed before the model of the base class, but TearDown has already reset that model by
	// then, and doing so waits for any run that still uses the stub.
	StubPlanner stub;
};

TEST_F(Variations, StopTimesPerMetreAndMinuteOnTheWorkerPool)
{
	Received got(model.get());
	QSignalSpy notes(model.get(), &M::calculatedPlanNotes);
	model->createTemporaryPlan();
	// The plan's notes are there as soon as createTemporaryPlan returns; only the variations come
	// later.
	EXPECT_EQ(notes.size(), 1);
	ASSERT_TRUE(got.wait_for(1));
	// Each figure is half the difference between the two sides: (780 - 480) / 2 = 150 s for a
	// metre and (690 - 570) / 2 = 60 s for a minute. With the plan as made, that takes the five
	// calculations counted below.
	EXPECT_EQ(got.all().at(0), ", Stop times: + 2:30 /m + 1:00 /min");
	EXPECT_EQ(stub.variation_calls.load(), 5);

	// Feet: the depth step is a foot.
	prefs.units.length = units::FEET;
	stub.base_depth = 30000;
	model->createTemporaryPlan();
	ASSERT_TRUE(got.wait_for(2));
	// Same figures with another unit: the stub looks only at the direction of the change, so a
	// foot counts as much as a metre.
	EXPECT_EQ(got.all().at(1), ", Stop times: + 2:30 /ft + 1:00 /min");

	EXPECT_EQ(M::variationsText(-90, "m", 45), ", Stop times: - 1:30 /m + 0:45 /min");
}

TEST_F(Variations, OnlyWhilePlanningWithVariationsShownAndNotRecreational)
{
	// Each entry breaks one condition and leaves the others met, so each is shown to be enough to
	// prevent the variations.
	const std::function<void()> off[] = {[] { setCurrentAppState(""); },
					     [] { prefs.display_variations = false; },
					     [] { prefs.planner_deco_mode = RECREATIONAL; }};
	for (const auto &switch_off : off) {
		// Undoes the switch of the round before and makes a new model. The stub's count is not
		// reset, so it must stay 0 over all the rounds.
		SetUp();
		switch_off();
		model->createTemporaryPlan();
		tester.reset();
		model.reset(); // waits for any run
		EXPECT_EQ(stub.variation_calls.load(), 0);
	}
}

TEST_F(Variations, NewerRunStopsTheOlderOne)
{
	Received got(model.get());
	stub.hold_first = true;
	model->createTemporaryPlan();
	{
		std::unique_lock<std::mutex> guard(stub.lock);
		// The second run may start only once the first is held inside its calculation; otherwise
		// the newer run could be the one that is held.
		ASSERT_TRUE(
		    stub.cv.wait_for(guard, std::chrono::seconds(20), [this] { return stub.holding; }));
	}
	model->createTemporaryPlan();
	// The older run is still held, so this text can only come from the newer one, which needs a
	// pool thread of its own.
	ASSERT_TRUE(got.wait_for(1));
	{
		std::lock_guard<std::mutex> guard(stub.lock);
		stub.released = true;
	}
	stub.cv.notify_all();
	tester.reset();
	model.reset(); // waits for the older run, which stops before its next plan
	QCoreApplication::processEvents();
	EXPECT_EQ(got.all().size(), 1);
	// One calculation of the older run, the one that was held, and five of the newer.
	EXPECT_EQ(stub.variation_calls.load(), 6);
}

// ---- recording ----

class Recording : public PlannerModel
{
      protected:
	void SetUp() override
	{
		PlannerModel::SetUp();
		displayed_dive.when = 1500000000;
		displayed_dive.dc.when = 1500000000;
		model->setPlanMode(M::PLAN);
		model->setGFLow(30);
		model->setGFHigh(75);
		model->setBottomSac(20);
		model->setDecoSac(17);
		model->addStop(30000, 120, 0, 0, true);
		model->addStop(30000, 1500, 0, 0, true);
	}
};

TEST_F(Recording, PlanWithoutSelectedDiveIsANewDive)
{
	QSignalSpy created(model.get(), &M::planCreated);
	model->savePlan();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(created.size(), 1);
	EXPECT_EQ(model->currentMode(), M::NOTHING);
	struct dive *d = get_dive(0);
	EXPECT_NE(d->id, 0);
	EXPECT_GE(d->maxdepth.mm, 30000);
	// The last way point is at 1500 s; the recorded dive is longer because it includes the ascent.
	EXPECT_GT(d->duration.seconds, 1500);
	ASSERT_NE(d->notes, nullptr);
	EXPECT_NE(std::string(d->notes).find(disclaimer), std::string::npos);
}

TEST_F(Recording, PlanWithoutWayPointsIsNotRecorded)
{
	// Takes away any message left from before, so the one found at the end belongs to this
	// savePlan.
	get_error_string();
	model->clear();
	model->addStop(5000, 0, 0, 0, true); // at the start: no time under water
	QSignalSpy created(model.get(), &M::planCreated);
	model->savePlan();
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_TRUE(created.isEmpty());
	// A plan that is not recorded leaves the mode alone, so planning can go on.
	EXPECT_EQ(model->currentMode(), M::PLAN);
	EXPECT_NE(get_error_string(), "");
}

TEST_F(Recording, ReplanKeepsTheUsersTextBeforeTheDisclaimer)
{
	model->savePlan();
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = get_dive(0);
	// The user's text stands before the notes that savePlan wrote, in paragraphs as a rich text
	// editor would leave them.
	std::string old = "<p>Buddy: Ann &amp; Bob</p><p>Great viz</p>" + std::string(d->notes);
	// The dive's strings are C allocations, so they are replaced with free and strdup.
	free(d->notes);
	d->notes = strdup(old.c_str());
	selected_dive = 0;
	d->selected = true;
	copy_dive(d, &displayed_dive);
	model->clear();
	model->setPlanMode(M::PLAN);
	model->loadFromDive(d);
	model->addStop(35000, 1500, 0, 0, true);
	model->saveDuplicatePlan();

	ASSERT_EQ(dive_table.nr, 2) << "the old version stays as a dive of its own";
	// The index comes from the selection, as the test does not assume which of the two dives sorts
	// first. With two dives, 1 - selected_dive is the other one.
	struct dive *replanned = get_dive(selected_dive);
	ASSERT_NE(replanned, nullptr);
	EXPECT_TRUE(replanned->selected);
	std::string notes = replanned->notes;
	// Searching backwards from position 0 can match only at the very start. The paragraphs have
	// become lines with a break between them, the escaped ampersand is kept, and the new plan's
	// notes follow directly.
	EXPECT_EQ(notes.rfind("Buddy: Ann &amp; Bob<br>Great viz<div>", 0), 0u) << notes;
	EXPECT_EQ(notes.find(disclaimer), notes.rfind(disclaimer)) << "the old plan's notes are gone";
	struct dive *other = get_dive(1 - selected_dive);
	EXPECT_NE(other->id, replanned->id);
	EXPECT_FALSE(other->selected);
	EXPECT_EQ(std::string(other->notes), old);
	EXPECT_GE(replanned->maxdepth.mm, 35000);
}

} // namespace
