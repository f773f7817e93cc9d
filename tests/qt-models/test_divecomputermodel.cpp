// The known dive computers as an editable working copy: texts, renaming, removal, and what
// keeping or dropping the copy does to the log's list.
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>

#include "core/device.h"
#include "core/divelist.h"
#include "qt-models/divecomputermodel.h"
#include "qt-models/trashicons.h"
#include "treemodeltest.h"

namespace
{

using M = DiveComputerModel;

class DiveComputerModelTest : public testing::Test
{
      protected:
	static void SetUpTestSuite() { ensure_gui_application(); }
	void SetUp() override
	{
		dcList.dcMap.clear();
		mark_divelist_changed(false);
	}
	void TearDown() override
	{
		tester.reset();
		model.reset();
		dcList.dcMap.clear();
		mark_divelist_changed(false);
	}
	// The model over the log's list as it is now, with the tester attached before any row.
	void open()
	{
		tester.reset();
		model = std::make_unique<DiveComputerModel>(dcList.mapCopy());
		tester = std::make_unique<QAbstractItemModelTester>(
		    model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
		model->update();
	}
	QString text(int row, int column, int role = Qt::DisplayRole)
	{
		return model->data(model->index(row, column), role).toString();
	}
	QStringList nicknames()
	{
		QStringList names;
		for (int r = 0; r < model->rowCount(); r++)
			names << text(r, M::MODEL) + "/" + text(r, M::NICKNAME);
		return names;
	}
	QStringList logNicknames()
	{
		QStringList names;
		for (const DiveComputerNode &n : dcList.mapCopy())
			names << n.model + "/" + n.nickName;
		return names;
	}

	std::unique_ptr<DiveComputerModel> model;
	std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(DiveComputerModelTest, HeadersAndTexts)
{
	dcList.dcMap.insert("Perdix", DiveComputerNode("Perdix", 4096, "A1", "1.0", "boat"));
	dcList.dcMap.insert("Aladin", DiveComputerNode("Aladin", 0, "", "", ""));
	dcList.dcMap.insert("Eon", DiveComputerNode("Eon", 255, "", "", ""));
	dcList.dcMap.insert("Zoop", DiveComputerNode("Zoop", 0xffffffffu, "", "", "spare"));
	open();
	ASSERT_EQ(model->columnCount(), 4);
	const char *headers[] = {"", "Model", "Device ID", "Nickname"};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(model->headerData(i, Qt::Horizontal).toString(), headers[i]) << i;

	// Rows in the order of model names.
	ASSERT_EQ(model->rowCount(), 4);
	struct {
		const char *model, *id, *nickname;
	} rows[] = {{"Aladin", "0x0", ""},
		    {"Eon", "0xff", ""},
		    {"Perdix", "0x1000", "boat"},
		    {"Zoop", "0xffffffff", "spare"}};
	for (int r = 0; r < 4; r++) {
		EXPECT_EQ(text(r, M::MODEL), rows[r].model) << r;
		EXPECT_EQ(text(r, M::ID), rows[r].id) << r;
		EXPECT_EQ(text(r, M::NICKNAME), rows[r].nickname) << r;
		EXPECT_EQ(text(r, M::ID, Qt::EditRole), rows[r].id) << r;
	}

	QModelIndex remove = model->index(2, M::REMOVE);
	EXPECT_FALSE(model->data(remove, Qt::DisplayRole).isValid());
	EXPECT_EQ(model->data(remove, Qt::ToolTipRole).toString(),
		  "Clicking here will remove this dive computer.");
	EXPECT_EQ(model->data(remove, Qt::SizeHintRole).toSize(), trashIcon().size());
	EXPECT_EQ(model->data(remove, Qt::DecorationRole).value<QPixmap>().cacheKey(),
		  trashIcon().cacheKey());
	EXPECT_FALSE(model->data(model->index(2, M::NICKNAME), Qt::ToolTipRole).isValid());
	EXPECT_FALSE(model->data(model->index(2, M::NICKNAME), Qt::DecorationRole).isValid());
	EXPECT_TRUE(model->flags(model->index(2, M::NICKNAME)) & Qt::ItemIsEditable);
	for (int column : {M::REMOVE, M::MODEL, M::ID})
		EXPECT_FALSE(model->flags(model->index(2, column)) & Qt::ItemIsEditable) << column;
}

TEST_F(DiveComputerModelTest, NoRowsBeforeUpdate)
{
	dcList.addDC("Perdix", 1, "boat");
	DiveComputerModel fresh(dcList.mapCopy());
	EXPECT_EQ(fresh.rowCount(), 0);
	fresh.update();
	EXPECT_EQ(fresh.rowCount(), 1);
	QSignalSpy removed(&fresh, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&fresh, &QAbstractItemModel::rowsInserted);
	fresh.update();
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(inserted.count(), 1);
}

TEST_F(DiveComputerModelTest, RenamedComputerBecomesTheFirstOfItsModel)
{
	dcList.addDC("Aladin", 9, "old");
	dcList.addDC("Perdix", 1, "first");
	dcList.addDC("Perdix", 2, "second"); // the newer one comes first
	open();
	ASSERT_EQ(nicknames(), QStringList({"Aladin/old", "Perdix/second", "Perdix/first"}));

	QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
	ASSERT_TRUE(model->setData(model->index(2, M::NICKNAME), "wrist"));
	EXPECT_EQ(nicknames(), QStringList({"Aladin/old", "Perdix/wrist", "Perdix/second"}));
	EXPECT_EQ(text(1, M::ID), "0x1");
	EXPECT_EQ(moved.count(), 1);
	// Renaming the first of its model leaves it where it is.
	ASSERT_TRUE(model->setData(model->index(1, M::NICKNAME), "left wrist"));
	EXPECT_EQ(nicknames(), QStringList({"Aladin/old", "Perdix/left wrist", "Perdix/second"}));
	EXPECT_EQ(moved.count(), 1);
	// The same name again changes nothing, not even the order.
	ASSERT_TRUE(model->setData(model->index(2, M::NICKNAME), "second"));
	EXPECT_EQ(nicknames(), QStringList({"Aladin/old", "Perdix/left wrist", "Perdix/second"}));
	// The log's list is untouched until the copy is kept.
	EXPECT_EQ(logNicknames(), QStringList({"Aladin/old", "Perdix/second", "Perdix/first"}));
}

TEST_F(DiveComputerModelTest, NicknameTexts)
{
	dcList.addDC("Perdix", 1, "boat");
	open();
	struct {
		QString typed;
		bool accepted;
		QString stored;
	} cases[] = {
	    {"  shore \n DC\t2\r", true, "shore DC 2"},
	    {QString::fromUtf8("Ölfass \u2013 \U0001F420"), true,
	     QString::fromUtf8("Ölfass \u2013 \U0001F420")},
	    {"a\x01"
	     "b",
	     true, "a b"},
	    {"", true, ""},
	    {QString(M::maxNicknameLength, 'x'), true, QString(M::maxNicknameLength, 'x')},
	    {QString(M::maxNicknameLength + 1, 'y'), false, QString(M::maxNicknameLength, 'x')},
	    {QString(100000, 'z'), false, QString(M::maxNicknameLength, 'x')},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(model->setData(model->index(0, M::NICKNAME), c.typed), c.accepted)
		    << c.typed.left(20).toStdString();
		EXPECT_EQ(text(0, M::NICKNAME), c.stored);
	}
	// Model and id are not the diver's to change, and rows outside the list take nothing.
	EXPECT_FALSE(model->setData(model->index(0, M::MODEL), "Teric"));
	EXPECT_FALSE(model->setData(model->index(0, M::ID), "0x2"));
	EXPECT_FALSE(model->setData(model->index(1, M::NICKNAME), "none"));
	EXPECT_FALSE(model->setData(QModelIndex(), "none"));
	EXPECT_EQ(text(0, M::MODEL), "Perdix");
	EXPECT_EQ(text(0, M::ID), "0x1");
	EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(DiveComputerModelTest, RemoveTakesEveryIdenticalEntry)
{
	// Two identical entries can only come in by hand, never through addDC.
	DiveComputerNode twin("Perdix", 7, "S1", "2.0", "twin");
	dcList.dcMap.insert("Perdix", twin);
	dcList.dcMap.insert("Perdix", twin);
	dcList.dcMap.insert("Perdix", DiveComputerNode("Perdix", 7, "S1", "2.0", "other"));
	dcList.addDC("Eon", 3, "eon");
	open();
	ASSERT_EQ(model->rowCount(), 4);
	QModelIndex stale = model->index(3, M::REMOVE);

	// A click elsewhere than the remove column removes nothing.
	model->remove(model->index(2, M::NICKNAME));
	EXPECT_EQ(model->rowCount(), 4);
	model->remove(model->index(2, M::REMOVE));
	EXPECT_EQ(nicknames(), QStringList({"Eon/eon", "Perdix/other"}));
	// A row that is gone.
	model->remove(stale);
	EXPECT_FALSE(model->data(stale).isValid());
	EXPECT_EQ(model->rowCount(), 2);

	// Renaming one of two twins renames the pair into one computer.
	DiveComputerModel pair(QMultiMap<QString, DiveComputerNode>({{"Perdix", twin}, {"Perdix", twin}}));
	QAbstractItemModelTester check(&pair, QAbstractItemModelTester::FailureReportingMode::Fatal);
	pair.update();
	ASSERT_EQ(pair.rowCount(), 2);
	ASSERT_TRUE(pair.setData(pair.index(1, M::NICKNAME), "single"));
	ASSERT_EQ(pair.rowCount(), 1);
	EXPECT_EQ(pair.data(pair.index(0, M::NICKNAME)).toString(), "single");
}

TEST_F(DiveComputerModelTest, KeepingAndDroppingTheWorkingList)
{
	dcList.addDC("Perdix", 1, "boat");
	dcList.addDC("Eon", 2, "eon", "SN2", "1.1");
	const QStringList before = logNicknames();

	// Kept without a change: the log is not marked.
	open();
	model->keepWorkingList();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(logNicknames(), before);

	// Dropped: the log's list is as it was.
	ASSERT_TRUE(model->setData(model->index(1, M::NICKNAME), "renamed"));
	model->remove(model->index(0, M::REMOVE));
	model->dropWorkingList();
	tester.reset();
	model.reset();
	EXPECT_EQ(logNicknames(), before);
	EXPECT_FALSE(unsaved_changes());

	// Kept after a rename: marked, and the new name is known with the serial and firmware.
	open();
	ASSERT_TRUE(model->setData(model->index(0, M::NICKNAME), "spare"));
	model->keepWorkingList();
	EXPECT_TRUE(unsaved_changes());
	EXPECT_EQ(logNicknames(), QStringList({"Eon/spare", "Perdix/boat"}));
	std::optional<DiveComputerNode> eon = dcList.getExact("Eon", 2);
	ASSERT_TRUE(eon.has_value());
	EXPECT_EQ(eon->nickName, "spare");
	EXPECT_EQ(eon->serialNumber, "SN2");
	EXPECT_EQ(eon->firmware, "1.1");
	EXPECT_EQ(get_dc_nickname("Eon", 2), "spare");

	// Kept after a removal.
	mark_divelist_changed(false);
	model->remove(model->index(1, M::REMOVE));
	model->keepWorkingList();
	EXPECT_TRUE(unsaved_changes());
	EXPECT_EQ(logNicknames(), QStringList({"Eon/spare"}));
}

TEST_F(DiveComputerModelTest, ComputersThatArriveWhileEditingStay)
{
	dcList.addDC("Perdix", 1, "boat");
	dcList.addDC("Eon", 2, "eon", "SN2", "1.1");
	open();
	ASSERT_TRUE(model->setData(model->index(1, M::NICKNAME), "wrist"));

	// A download meanwhile meets a new computer and a new firmware of a known one.
	dcList.addDC("Teric", 5, "", "T5", "3.0");
	dcList.addDC("Eon", 2, "", "", "1.2");
	model->keepWorkingList();
	EXPECT_TRUE(unsaved_changes());
	EXPECT_EQ(logNicknames(), QStringList({"Eon/eon", "Perdix/wrist", "Teric/"}));
	EXPECT_EQ(dcList.getExact("Eon", 2)->firmware, "1.2");
	EXPECT_EQ(dcList.getExact("Teric", 5)->serialNumber, "T5");
	EXPECT_EQ(dcList.getExact("Perdix", 1)->nickName, "wrist");

	// A computer renamed in the editor keeps the new name and learns the new firmware.
	open();
	ASSERT_EQ(text(0, M::MODEL), "Eon");
	ASSERT_TRUE(model->setData(model->index(0, M::NICKNAME), "old eon"));
	dcList.addDC("Eon", 2, "", "", "1.3");
	model->keepWorkingList();
	EXPECT_EQ(logNicknames(), QStringList({"Eon/old eon", "Perdix/wrist", "Teric/"}));
	EXPECT_EQ(dcList.getExact("Eon", 2)->firmware, "1.3");
	EXPECT_EQ(dcList.getExact("Eon", 2)->serialNumber, "SN2");
}

} // namespace
