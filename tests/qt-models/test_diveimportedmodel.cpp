// The downloaded-dives model over the download table: rows, marks and keeping the marked dives.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>

#include "core/divelist.h"
#include "core/parse.h"
#include "qt-models/diveimportedmodel.h"
#include "support/testdive.h"

namespace
{

constexpr timestamp_t T = 1577880000; // 2020-01-01 12:00

class ImportedModelTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		static int argc = 1;
		static char arg0[] = "model-test";
		static char *argv[] = {arg0, nullptr};
		if (!QCoreApplication::instance())
			new QGuiApplication(argc, argv);
		clear_dive_file_data();
		clear_table(&downloadTable);
		tester = new QAbstractItemModelTester(
		    &model, QAbstractItemModelTester::FailureReportingMode::Warning, &model);
	}
	void TearDown() override
	{
		clear_table(&downloadTable);
		clear_dive_file_data();
	}
	// Three downloaded dives a day apart, newest first as a download leaves them.
	void download(int n = 3)
	{
		for (int i = 0; i < n; i++) {
			struct dive *d = new_dive(T - i * 86400, 2700 + i * 60, 20000 + i * 1000);
			d->dc.model = strdup("Sim Computer");
			d->dc.diveid = 100 + i;
			grow_dive_table(&downloadTable)[downloadTable.nr++] = d;
		}
	}
	DiveImportedModel model;
	QAbstractItemModelTester *tester = nullptr;
};

TEST_F(ImportedModelTest, RowsTextsAndHeaders)
{
	download();
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	model.repopulate();
	ASSERT_EQ(model.rowCount(), 3);
	EXPECT_EQ(model.columnCount(), 3);
	EXPECT_EQ(inserted.count(), 1);
	for (int r = 0; r < 3; r++) {
		EXPECT_TRUE(model.data(model.index(r, 0), DiveImportedModel::Selected).toBool()) << r;
		EXPECT_EQ(model.data(model.index(r, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
		EXPECT_FALSE(model.data(model.index(r, 1), Qt::CheckStateRole).isValid());
	}
	EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), "45min");
	EXPECT_EQ(model.data(model.index(1, 0), DiveImportedModel::Duration).toString(), "46min");
	EXPECT_EQ(model.data(model.index(2, 0), DiveImportedModel::Depth).toString(), "22m");
	EXPECT_FALSE(model.data(model.index(0, 0), DiveImportedModel::DateTime).toString().isEmpty());
	EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsUserCheckable);
	EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);

	// The item roles choose the section of the horizontal header.
	for (int section : {0, 1, 2, 7})
		EXPECT_EQ(model.headerData(section, Qt::Horizontal, DiveImportedModel::Duration).toString(),
			  "Duration");
	EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Date/time");
	EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Depth");
	EXPECT_FALSE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
	EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
	EXPECT_EQ(model.roleNames().value(260), "selected");

	// A table shortened behind the model's back answers empty values, never a stale dive.
	clear_table(&downloadTable);
	EXPECT_FALSE(model.data(model.index(0, 0), DiveImportedModel::DateTime).isValid());
}

TEST_F(ImportedModelTest, MarksAndTheirSignals)
{
	// Before any download there is no selection array: every row number is outside.
	for (int row : {-1, 0, 5})
		model.selectRow(row);
	model.changeSelected(model.index(0, 0));
	model.selectAll();

	download();
	model.repopulate();
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	model.selectRow(1);
	EXPECT_FALSE(model.data(model.index(1, 0), DiveImportedModel::Selected).toBool());
	model.selectRow(1);
	EXPECT_TRUE(model.data(model.index(1, 0), DiveImportedModel::Selected).toBool());
	ASSERT_EQ(changed.count(), 2);
	EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
	EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
	for (int row : {-1, 3, 100})
		model.selectRow(row);
	EXPECT_EQ(changed.count(), 2);

	changed.clear();
	model.selectNone();
	ASSERT_EQ(changed.count(), 1);
	EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
	EXPECT_EQ(changed[0][1].toModelIndex().row(), 2);
	for (int r = 0; r < 3; r++)
		EXPECT_FALSE(model.data(model.index(r, 0), DiveImportedModel::Selected).toBool());
	model.selectAll();
	EXPECT_EQ(changed.count(), 2);
	EXPECT_TRUE(model.data(model.index(2, 0), DiveImportedModel::Selected).toBool());

	// Clearing the rows leaves the dives and the marks; repopulating marks everything again.
	model.selectRow(0);
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	model.clearTable();
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(downloadTable.nr, 3);
	model.clearTable();
	EXPECT_EQ(removed.count(), 1);
	model.repopulate();
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_TRUE(model.data(model.index(0, 0), DiveImportedModel::Selected).toBool());
}

TEST_F(ImportedModelTest, EmptyDownload)
{
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	model.repopulate();
	EXPECT_EQ(model.rowCount(), 0);
	model.selectAll();
	model.selectNone();
	model.recordDives();
	EXPECT_EQ(inserted.count(), 0);
	EXPECT_EQ(changed.count(), 0);
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(ImportedModelTest, RecordKeepsTheMarkedDivesAndFreesTheOthers)
{
	// An older dive already in the log takes number 1.
	struct dive *old = new_dive(T - 30 * 86400, 1800, 15000);
	old->number = 1;
	add_single_dive(-1, old);
	dive_table.preexisting = dive_table.nr; // as the download thread leaves it
	download();
	model.repopulate();
	model.selectRow(1);
	struct dive *kept0 = downloadTable.dives[0], *kept2 = downloadTable.dives[2];
	model.recordDives();

	EXPECT_EQ(downloadTable.nr, 0);
	ASSERT_EQ(dive_table.nr, 3);
	// Sorted by start time and numbered after the dive that was there.
	EXPECT_EQ(dive_table.dives[0], old);
	EXPECT_EQ(dive_table.dives[1], kept2);
	EXPECT_EQ(dive_table.dives[2], kept0);
	EXPECT_EQ(kept2->number, 2);
	EXPECT_EQ(kept0->number, 3);
	// The rows stay but find no dive.
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_FALSE(model.data(model.index(0, 0), DiveImportedModel::DateTime).isValid());
	model.clearTable();
}

TEST_F(ImportedModelTest, RecordAfterClearingTheRowsDropsNothing)
{
	// Dive 1 unmarked, then the rows cleared: the marks still decide, each dive recorded or
	// freed (the leak checker sees a dropped one).
	download();
	model.repopulate();
	model.selectRow(1);
	model.clearTable();
	model.recordDives();
	EXPECT_EQ(downloadTable.nr, 0);
	EXPECT_EQ(dive_table.nr, 2);
}

} // namespace
