// The extra data pairs of the shown dive computer of the displayed dive.
#include <stdlib.h>

#include <QFont>
#include <QSignalSpy>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/metrics.h"
#include "qt-models/extradatamodel.h"
#include "tablemodeltest.h"

namespace
{

using E = ExtraDataModel;

class ExtraDataModelTest : public DisplayedDiveTableTest<ExtraDataModel>
{
      protected:
	void SetUp() override
	{
		DisplayedDiveTableTest::SetUp();
		dc_number = 0;
	}
	void TearDown() override
	{
		DisplayedDiveTableTest::TearDown();
		dc_number = 0;
	}
	// A second dive computer behind the first; the dive owns it.
	struct divecomputer *second_dc()
	{
		auto *dc = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
		displayed_dive.dc.next = dc;
		return dc;
	}
};

TEST_F(ExtraDataModelTest, PairsOfTheShownComputer)
{
	ASSERT_EQ(model.columnCount(), 2);
	EXPECT_EQ(model.headerData(E::KEY, Qt::Horizontal).toString(), "Key");
	EXPECT_EQ(model.headerData(E::VALUE, Qt::Horizontal).toString(), "Value");
	EXPECT_EQ(model.rowCount(), 0);

	add_extra_data(&displayed_dive.dc, "Serial", "12345");
	add_extra_data(&displayed_dive.dc, "FW Version", "1.2.3");
	struct divecomputer *dc2 = second_dc();
	add_extra_data(dc2, "Battery", "2.9 V");

	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(text(0, E::KEY), "Serial");
	EXPECT_EQ(text(0, E::VALUE), "12345");
	EXPECT_EQ(text(1, E::KEY), "FW Version");
	EXPECT_EQ(text(1, E::VALUE), "1.2.3");
	QModelIndex cell = model.index(1, E::VALUE);
	EXPECT_EQ(model.data(cell, Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
	EXPECT_EQ(model.data(cell, Qt::FontRole).value<QFont>(), defaultModelFont());
	EXPECT_FALSE(model.data(cell, Qt::EditRole).isValid());
	EXPECT_FALSE(model.data(cell, Qt::ToolTipRole).isValid());
	EXPECT_FALSE(model.flags(cell) & Qt::ItemIsEditable);

	// The second computer: its own pair, announced as the old rows go.
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	dc_number = 1;
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(removed.first().at(2).toInt(), 1);
	EXPECT_EQ(text(0, E::KEY), "Battery");
	EXPECT_EQ(text(0, E::VALUE), "2.9 V");

	// A computer without pairs gives no rows.
	add_extra_data(&displayed_dive.dc, "Third", "3");
	free_extra_data(dc2->extra_data);
	dc2->extra_data = nullptr;
	EXPECT_FALSE(model.data(model.index(0, E::KEY)).isValid()); // the cells read the dive
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 0);

	// A computer number past the dive's computers shows the first one.
	dc_number = 7;
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_EQ(text(2, E::KEY), "Third");
}

TEST_F(ExtraDataModelTest, ClearAndRowsThatAreGone)
{
	add_extra_data(&displayed_dive.dc, "A", "1");
	add_extra_data(&displayed_dive.dc, "B", "2");
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 2);
	QModelIndex second = model.index(1, E::KEY);
	model.clear();
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_FALSE(model.data(second).isValid());
	model.clear();
	EXPECT_EQ(model.rowCount(), 0);

	// A pair without a value shows an empty text.
	clear_dive(&displayed_dive);
	add_extra_data(&displayed_dive.dc, "Key only", nullptr);
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 1);
	EXPECT_EQ(text(0, E::KEY), "Key only");
	EXPECT_EQ(text(0, E::VALUE), "");
}

} // namespace
