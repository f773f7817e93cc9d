// The known weight system types as a table, and what typed rows and weights do to the core's table.
#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>

#include "core/equipment.h"
#include "core/metrics.h"
#include "qt-models/wsinfomodel.h"
#include "treemodeltest.h"

namespace
{

using W = WSInfoModel;

// Runs each test on the shared model over a fresh ws_info. The model tester is in fatal mode, so a
// broken model rule ends the process at once instead of failing one check.
class WSInfoModelTest : public testing::Test
{
      protected:
	static void SetUpTestSuite()
	{
		ensure_gui_application();
		memcpy(saved, ws_info, sizeof(saved));
	}
	void SetUp() override
	{
		memcpy(ws_info, saved, sizeof(saved));
		// The instance outlives each test, so it must recount the restored table before the tester
		// starts watching it.
		model = WSInfoModel::instance();
		model->update();
		tester = std::make_unique<QAbstractItemModelTester>(
		    model, QAbstractItemModelTester::FailureReportingMode::Fatal);
	}
	void TearDown() override
	{
		// The tester goes first, because the table is about to change under the model without
		// signals.
		tester.reset();
		for (int i = 0; i < MAX_WS_INFO; i++) {
			// Compares pointers, not texts: a name that differs from the saved pointer was put
			// there by the test and is freed, while untouched built-in names are left alone. This
			// must happen before the copy back, which overwrites the pointers.
			if (ws_info[i].name != saved[i].name)
				free((void *)ws_info[i].name);
		}
		memcpy(ws_info, saved, sizeof(saved));
		model->update();
	}
	QVariant value(int row, int column) { return model->data(model->index(row, column), Qt::EditRole); }

	static ws_info_t saved[MAX_WS_INFO];
	WSInfoModel *model = nullptr;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

ws_info_t WSInfoModelTest::saved[MAX_WS_INFO];

TEST_F(WSInfoModelTest, BuiltInTypesInTableOrder)
{
	const char *names[] = {"integrated", "belt", "ankle", "backplate", "clip-on"};
	ASSERT_EQ(model->rowCount(), 5);
	ASSERT_EQ(model->columnCount(), 2);
	EXPECT_EQ(model->headerData(W::DESCRIPTION, Qt::Horizontal).toString(), "Description");
	EXPECT_EQ(model->headerData(W::GR, Qt::Horizontal).toString(), "kg");
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(value(i, W::DESCRIPTION).toString(), names[i]) << i;
		// Weights come out as plain integer grams, although the header reads "kg".
		EXPECT_EQ(value(i, W::GR).type(), QVariant::Int) << i;
		EXPECT_EQ(value(i, W::GR).toInt(), 0) << i;
	}
	EXPECT_EQ(model->data(model->index(1, W::GR), Qt::FontRole).value<QFont>(), defaultModelFont());
	EXPECT_FALSE(model->data(model->index(1, W::GR), Qt::ToolTipRole).isValid());
	// A new model reads the names itself. The shared one may still hold the longest name from an
	// earlier test, since update() does not look for it.
	WSInfoModel fresh;
	EXPECT_EQ(fresh.biggerString(), "integrated");
}

TEST_F(WSInfoModelTest, EditsAndRefusals)
{
	QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
	ASSERT_TRUE(model->setData(model->index(1, W::GR), 4500));
	EXPECT_EQ(ws_info[1].grams, 4500);
	EXPECT_EQ(value(1, W::GR).toInt(), 4500);
	EXPECT_EQ(changed.count(), 1);

	// Row 5 is a real entry of the array but lies past the five named ones, so it must be refused
	// like row -1.
	struct {
		int row, column;
		QVariant value;
	} refused[] = {
	    {1, W::GR, -1},		// negative grams
	    {1, W::GR, "lots"},		// not a number
	    {1, W::DESCRIPTION, ""},	// a nameless type would end the list
	    {1, W::DESCRIPTION, "   "}, // the same
	    {5, W::GR, 1000},		// below the table
	    {-1, W::GR, 1000},		// above it
	};
	for (const auto &r : refused) {
		EXPECT_FALSE(model->setData(model->index(r.row, r.column), r.value))
		    << r.row << " " << r.value.toString().toStdString();
	}
	EXPECT_EQ(ws_info[1].grams, 4500);
	EXPECT_STREQ(ws_info[1].name, "belt");
	EXPECT_EQ(ws_info[5].name, nullptr);
	// Still the one signal from the accepted edit; refusals emit none.
	EXPECT_EQ(changed.count(), 1);
}

TEST_F(WSInfoModelTest, InsertedTypeIsFilledBySetData)
{
	QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
	// The row position is ignored: asked for row 0, the model appends after the last type, at row
	// 5.
	ASSERT_TRUE(model->insertRows(0, 1));
	ASSERT_EQ(model->rowCount(), 6);
	ASSERT_EQ(inserted.count(), 1);
	EXPECT_EQ(inserted.first().at(1).toInt(), 5);
	EXPECT_EQ(inserted.first().at(2).toInt(), 5);
	ASSERT_TRUE(model->setData(model->index(5, W::DESCRIPTION), "harness"));
	ASSERT_TRUE(model->setData(model->index(5, W::GR), 2000));
	// The texts and grams go straight into the core's table, at the index equal to the row.
	EXPECT_STREQ(ws_info[5].name, "harness");
	EXPECT_EQ(ws_info[5].grams, 2000);

	// Two rows at once are two rows; the table never grows past its 100 entries.
	ASSERT_TRUE(model->insertRows(0, 2));
	EXPECT_EQ(model->rowCount(), 8);
	// 8 rows and 100 more would not fit. The request is refused as a whole, not cut down to the 92
	// that would.
	EXPECT_FALSE(model->insertRows(0, MAX_WS_INFO));
	EXPECT_FALSE(model->insertRows(0, 0));
	EXPECT_EQ(model->rowCount(), 8);

	// A recount sees the named types only.
	model->update();
	// Counting stops at the first entry without a name, so the two unfilled rows vanish and
	// "harness" stays as the sixth.
	EXPECT_EQ(model->rowCount(), 6);
}

TEST_F(WSInfoModelTest, RecountAfterTheCoreLearnedATypeKeepsTheLongestName)
{
	WSInfoModel types;
	QAbstractItemModelTester check(&types, QAbstractItemModelTester::FailureReportingMode::Fatal);
	// TearDown frees the name of the entry this adds, which relies on the core storing a heap copy
	// and not this literal.
	weightsystem_t ws = {{1500}, "weight pockets of the jacket"};
	add_weightsystem_description(&ws);
	types.update();
	EXPECT_EQ(types.rowCount(), 6);
	EXPECT_EQ(types.biggerString(), "integrated"); // update() does not read names
	// Reads the names as well as counting them: the new one has 28 characters against 10 for
	// "integrated".
	types.updateInfo();
	EXPECT_EQ(types.rowCount(), 6);
	EXPECT_EQ(types.biggerString(), "weight pockets of the jacket");
	EXPECT_EQ(types.data(types.index(5, W::GR)).toInt(), 1500);
}

} // namespace
