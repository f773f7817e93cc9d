// The known cylinder types as a table, and what the cylinder table teaches them.
#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>

#include "core/dive.h"
#include "core/equipment.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "qt-models/cylindersmodel.h"
#include "qt-models/tankinfomodel.h"

namespace
{

using T = TankInfoModel;

// Checks the cylinder types through their table model, and through the cylinder table, whose edits
// change them too. Both work on the global tank_info array, so the suite saves a copy once and
// SetUp puts it back before update() lets the shared model count its rows again. The tester is
// attached after that and released in TearDown, because the model outlives each test. The saved
// copy holds the name pointers and not the texts, so a test that adds a name has to free it.
class TankInfoModelTest : public testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		// Static, because the application object keeps referring to argc and argv for as long as
		// it lives.
		static int argc = 1;
		static char arg0[] = "tankinfo-test";
		static char *argv[] = {arg0, nullptr};
		// A process can have one application object, so an existing one is used.
		if (!QCoreApplication::instance())
			new QGuiApplication(argc, argv);
		memcpy(saved, tank_info, sizeof(saved));
	}
	void SetUp() override
	{
		memcpy(tank_info, saved, sizeof(saved));
		prefs = default_prefs;
		clear_dive(&displayed_dive);
		model = TankInfoModel::instance();
		model->update();
		tester = std::make_unique<QAbstractItemModelTester>(
		    model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	}
	void TearDown() override
	{
		tester.reset();
		clear_dive(&displayed_dive);
		prefs = default_prefs;
	}
	// Matches the whole name; -1 means that there is no such type.
	int row_of(const char *name)
	{
		for (int i = 0; i < model->rowCount(); i++)
			if (model->data(model->index(i, T::DESCRIPTION)).toString() == name)
				return i;
		return -1;
	}
	QVariant value(int row, int column) { return model->data(model->index(row, column), Qt::EditRole); }

	static tank_info_t saved[MAX_TANK_INFO];
	TankInfoModel *model = nullptr;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

tank_info_t TankInfoModelTest::saved[MAX_TANK_INFO];

TEST_F(TankInfoModelTest, BuiltInTable)
{
	ASSERT_EQ(model->rowCount(), 38);
	ASSERT_EQ(model->columnCount(), 3);
	EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Description");
	EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "ml");
	EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "bar");
	EXPECT_EQ(value(0, T::DESCRIPTION).toString(), "");
	EXPECT_EQ(model->data(model->index(0, T::DESCRIPTION), Qt::FontRole).value<QFont>(),
		  defaultModelFont());
	EXPECT_FALSE(model->data(model->index(0, T::DESCRIPTION), Qt::ToolTipRole).isValid());

	// Imperial types: water capacity from the cubic feet of gas at the rated pressure.
	int al80 = row_of("AL80");
	ASSERT_GE(al80, 0);
	// About 80 cubic feet are 2265 litres of gas; divided by some 204 atmospheres that leaves
	// about 11.1 litres of water capacity.
	EXPECT_EQ(value(al80, T::ML).toInt(), 11094);
	EXPECT_EQ(value(al80, T::BAR).type(), QVariant::Double);
	EXPECT_NEAR(value(al80, T::BAR).toDouble(), 206843, 1);
	// Metric types as stored.
	int alu7 = row_of("ALU7");
	ASSERT_GE(alu7, 0);
	EXPECT_EQ(value(alu7, T::ML).toInt(), 7000);
	// The array holds whole bar, but the model answers in millibar: 200 is read as 200000.
	EXPECT_DOUBLE_EQ(value(alu7, T::BAR).toDouble(), 200000.0);
	EXPECT_GE(model->biggerString().length(), QString("12\u2113 232 bar").length());
}

TEST_F(TankInfoModelTest, WorkingPressureRoundTripsThroughAnEditor)
{
	int alu7 = row_of("ALU7");
	QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
	// What an editor reads is what it writes back: nothing moves.
	ASSERT_TRUE(model->setData(model->index(alu7, T::BAR), value(alu7, T::BAR), Qt::EditRole));
	EXPECT_DOUBLE_EQ(value(alu7, T::BAR).toDouble(), 200000.0);
	EXPECT_EQ(tank_info[alu7].bar, 200);
	ASSERT_TRUE(model->setData(model->index(alu7, T::BAR), 232000.0, Qt::EditRole));
	EXPECT_EQ(tank_info[alu7].bar, 232);
	// Writing back an unchanged value is announced too, hence two signals.
	EXPECT_EQ(changed.count(), 2);

	// An imperial type keeps its water capacity when its pressure is edited, and the reverse.
	int al80 = row_of("AL80");
	ASSERT_TRUE(model->setData(model->index(al80, T::BAR), value(al80, T::BAR), Qt::EditRole));
	EXPECT_EQ(value(al80, T::ML).toInt(), 11094);
	// 206843 millibar is stored as whole bar, 207, and reads back as 207000. The size must stay at
	// 11094 and not be derived again from the rounded pressure.
	EXPECT_NEAR(value(al80, T::BAR).toDouble(), 207000, 1);
	int hp100 = row_of("HP100");
	double hp100_bar = value(hp100, T::BAR).toDouble();
	ASSERT_TRUE(model->setData(model->index(hp100, T::ML), 12000, Qt::EditRole));
	EXPECT_EQ(value(hp100, T::ML).toInt(), 12000);
	// Rounding to whole bar can move the pressure by up to half a bar, which is the tolerance
	// here.
	EXPECT_NEAR(value(hp100, T::BAR).toDouble(), hp100_bar, 500);

	// Refused: outside the table, not a number, negative.
	int before = tank_info[alu7].bar;
	EXPECT_FALSE(model->setData(model->index(alu7, T::BAR), "lots", Qt::EditRole));
	EXPECT_FALSE(model->setData(model->index(alu7, T::BAR), -1000.0, Qt::EditRole));
	EXPECT_FALSE(model->setData(model->index(alu7, T::ML), -5, Qt::EditRole));
	EXPECT_FALSE(model->setData(QModelIndex(), 5, Qt::EditRole));
	EXPECT_EQ(tank_info[alu7].bar, before);
}

TEST_F(TankInfoModelTest, InsertedTypeIsFilledBySetData)
{
	QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
	// The new type goes to the end whatever row is asked for: row 0 is given, row 38 is announced.
	ASSERT_TRUE(model->insertRows(0, 1));
	ASSERT_EQ(model->rowCount(), 39);
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(inserted.first().at(1).toInt(), 38);
	ASSERT_TRUE(model->setData(model->index(38, T::DESCRIPTION), "D18 300 bar"));
	ASSERT_TRUE(model->setData(model->index(38, T::ML), 36000));
	ASSERT_TRUE(model->setData(model->index(38, T::BAR), 300000.0));
	EXPECT_STREQ(tank_info[38].name, "D18 300 bar");
	EXPECT_EQ(tank_info[38].bar, 300);
	// The array has room for MAX_TANK_INFO types in total and 39 are taken, so that many more
	// cannot fit.
	EXPECT_FALSE(model->insertRows(0, MAX_TANK_INFO));
	EXPECT_FALSE(model->insertRows(0, 0));
	// SetUp would overwrite this pointer and lose the text. With the name null, update() counts 38
	// types again.
	free((void *)tank_info[38].name);
	tank_info[38].name = nullptr;
	model->update();
	EXPECT_EQ(model->rowCount(), 38);
}

TEST_F(TankInfoModelTest, CylinderTableTeachesTheFirstMatchingType)
{
	CylindersModel cylinders;
	// Changes the dive's first cylinder directly. The description is a strdup() copy because it is
	// released with free(), here on the next call.
	auto set = [](const char *desc) {
		cylinder_t *c = &displayed_dive.cylinder[0];
		free((void *)c->type.description);
		c->type.description = desc ? strdup(desc) : nullptr;
		c->type.size.mliter = 10000;
		c->type.workingpressure.mbar = 200000;
		c->gasmix.o2.permille = 320;
	};
	set("AL8");
	cylinders.updateDive();
	ASSERT_TRUE(cylinders.setData(cylinders.index(0, CylindersModel::SIZE), "11.5"));
	int al80 = row_of("AL80");
	// "AL8" is no type itself; the first type whose name begins with it is AL80, and that one
	// learns 11.5 litres as 11500 ml.
	EXPECT_EQ(value(al80, T::ML).toInt(), 11500);
	EXPECT_EQ(tank_info[al80].ml, 11500);

	// The working pressure goes into the type in bar.
	ASSERT_TRUE(cylinders.setData(cylinders.index(0, CylindersModel::WORKINGPRESS), "232"));
	EXPECT_EQ(tank_info[al80].bar, 232);
	EXPECT_DOUBLE_EQ(value(al80, T::BAR).toDouble(), 232000.0);
	EXPECT_EQ(value(al80, T::ML).toInt(), 11500);

	// Without a description the first type, the empty one, learns it.
	set(nullptr);
	ASSERT_TRUE(cylinders.setData(cylinders.index(0, CylindersModel::SIZE), "9"));
	EXPECT_EQ(tank_info[0].ml, 9000);
	EXPECT_EQ(value(0, T::DESCRIPTION).toString(), "");

	// No type begins with the name: the table is left alone.
	set("Faber 15");
	ASSERT_TRUE(cylinders.setData(cylinders.index(0, CylindersModel::SIZE), "15"));
	// Still the 9 litres from before: a name that matches nothing must not fall back to the first
	// type.
	EXPECT_EQ(tank_info[0].ml, 9000);
	cylinders.clear();
}

} // namespace
