// The weight table over displayed_dive: rows, texts in the user's unit, typed types and weights
// with their refusals, adding and removing slots.
#include <string.h>

#include <QFont>
#include <QPixmap>
#include <QSignalSpy>
#include <QTranslator>

#include "core/dive.h"
#include "core/equipment.h"
#include "core/metrics.h"
#include "core/qthelper.h"
#include "core/translation.h"
#include "qt-models/trashicons.h"
#include "qt-models/weightmodel.h"
#include "qt-models/wsinfomodel.h"
#include "tablemodeltest.h"

namespace
{

using W = WeightModel;

// Translates two weight type names, and only in the context "gettextFromC". Everything else gets a
// null string, which makes Qt try the next translator and then fall back to the source text.
class German : public QTranslator
{
      public:
	// A QTranslator without a loaded file counts as empty, and installTranslator() returns false
	// for an empty one.
	bool isEmpty() const override { return false; }
	QString translate(const char *context, const char *source, const char *, int) const override
	{
		static const std::pair<const char *, const char *> words[] = {{"belt", "Gürtel"},
									      {"integrated", "integriert"}};
		if (strcmp(context, "gettextFromC"))
			return QString();
		for (const auto &w : words) {
			if (!strcmp(source, w.first))
				return QString::fromUtf8(w.second);
		}
		return QString();
	}
};

// Writes a slot behind the model's back. The slot owns its description, so the old text is freed
// and the new one is a heap copy, never the literal itself. A test must call updateDive()
// afterwards when the number of used slots may have changed.
void set_weight(int i, const char *desc, int grams)
{
	weightsystem_t *ws = &displayed_dive.weightsystem[i];
	free((void *)ws->description);
	ws->description = desc ? strdup(desc) : nullptr;
	ws->weight.grams = grams;
}

// Editing a weight can write to the global ws_info table, so the table is copied once before the
// suite and put back around each test. The copy is shallow: it holds the name pointers, not the
// texts.
class WeightModelTest : public DisplayedDiveTableTest<WeightModel>
{
      protected:
	static void SetUpTestSuite() { memcpy(saved, ws_info, sizeof(saved)); }
	void SetUp() override
	{
		memcpy(ws_info, saved, sizeof(saved));
		DisplayedDiveTableTest::SetUp();
	}
	void TearDown() override
	{
		DisplayedDiveTableTest::TearDown();
		memcpy(ws_info, saved, sizeof(saved));
	}
	const char *desc(int row) { return displayed_dive.weightsystem[row].description; }
	int grams(int row) { return displayed_dive.weightsystem[row].weight.grams; }

	static ws_info_t saved[MAX_WS_INFO];
};

ws_info_t WeightModelTest::saved[MAX_WS_INFO];

TEST_F(WeightModelTest, HeadersIconsAndTexts)
{
	ASSERT_EQ(model.columnCount(), 3);
	EXPECT_EQ(model.headerData(W::REMOVE, Qt::Horizontal).toString(), "");
	EXPECT_EQ(model.headerData(W::TYPE, Qt::Horizontal).toString(), "Type");
	EXPECT_EQ(model.headerData(W::WEIGHT, Qt::Horizontal).toString(), "Weight");

	set_weight(0, "belt", 4000);
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 1);
	QVariant icon = model.data(model.index(0, W::REMOVE), Qt::DecorationRole);
	ASSERT_TRUE(icon.canConvert<QPixmap>());
	// Equal cache keys mean both are the same shared pixmap, so no pixels need comparing.
	EXPECT_EQ(icon.value<QPixmap>().cacheKey(), trashIcon().cacheKey());
	EXPECT_FALSE(trashIcon().isNull());
	EXPECT_EQ(model.data(model.index(0, W::REMOVE), Qt::SizeHintRole).toSize(), trashIcon().size());
	EXPECT_EQ(text(0, W::REMOVE, Qt::ToolTipRole), "Clicking here will remove this weight system.");
	EXPECT_EQ(text(0, W::REMOVE), "");
	// The whole flag set is compared: the remove cell can be clicked but neither selected nor
	// edited.
	EXPECT_EQ(model.flags(model.index(0, W::REMOVE)), Qt::ItemIsEnabled);
	for (int column : {W::TYPE, W::WEIGHT}) {
		EXPECT_TRUE(model.flags(model.index(0, column)) & Qt::ItemIsEditable) << column;
		EXPECT_FALSE(model.data(model.index(0, column), Qt::DecorationRole).isValid()) << column;
		EXPECT_FALSE(model.data(model.index(0, column), Qt::ToolTipRole).isValid()) << column;
		EXPECT_EQ(model.data(model.index(0, column), Qt::TextAlignmentRole).toInt(), 132) << column;
		EXPECT_EQ(model.data(model.index(0, column), Qt::FontRole).value<QFont>(),
			  defaultModelFont());
	}
	EXPECT_EQ(text(0, W::TYPE), "belt");
	EXPECT_EQ(text(0, W::WEIGHT), "4.0kg");
	// The text is made from the stored grams on each read, so changing the preference is enough
	// without updateDive(): 4000 g is 8.82 lb, shown as 8.8lbs.
	prefs.units.weight = units::LBS;
	EXPECT_EQ(text(0, W::WEIGHT), "8.8lbs");
}

TEST_F(WeightModelTest, RowsFollowTheLastUsedSlot)
{
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	set_weight(2, nullptr, 1000); // a weight without a type is a used slot
	model.updateDive();
	// Rows run from slot 0 to the last used slot, so the empty slots 0 and 1 get rows too.
	ASSERT_EQ(model.rowCount(), 3);
	EXPECT_EQ(text(0, W::TYPE), "");
	EXPECT_EQ(text(2, W::WEIGHT), "1.0kg");
	set_weight(2, nullptr, 0);
	set_weight(0, "", 0); // an empty description is no type
	model.updateDive();
	EXPECT_EQ(model.rowCount(), 0);
	// Going from 0 to 3 rows is one insertion and going back to 0 is one removal, not a signal per
	// row.
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(removed.first().at(2).toInt(), 2); // exactly the rows that were there
}

TEST_F(WeightModelTest, TypedValues)
{
	// Every case starts from "clip-on" with 3000 g. A unit in the typed text wins over the
	// preference: "5 lbs" is 2268 g in both settings, while a bare "10" under LBS is 10 lb, or
	// 4536 g.
	struct Case {
		units::WEIGHT unit;
		int column;
		const char *typed;
		// What setData() returns. A refused value must leave both the description and the grams as
		// they were.
		bool accepted;
		const char *description; // stored afterwards
		int grams;
		const char *shown; // in the edited column afterwards
	} cases[] = {
	    {units::KG, W::TYPE, "belt", true, "belt", 3000, "belt"},
	    {units::KG, W::TYPE, "  ankle ", true, "ankle", 3000, "ankle"},
	    {units::KG, W::TYPE, "weight pockets", true, "weight pockets", 3000, "weight pockets"},
	    {units::KG, W::TYPE, "Belt", true, "Belt", 3000, "Belt"}, // the names are not folded
	    {units::KG, W::TYPE, "", true, nullptr, 3000, ""},
	    {units::KG, W::WEIGHT, "5 lbs", true, "clip-on", 2268, "2.3kg"},
	    {units::LBS, W::WEIGHT, "5 lbs", true, "clip-on", 2268, "5.0lbs"},
	    {units::LBS, W::WEIGHT, "10", true, "clip-on", 4536, "10.0lbs"},
	    {units::LBS, W::WEIGHT, "4 kg", true, "clip-on", 4000, "8.8lbs"},
	    {units::KG, W::WEIGHT, "4.5", true, "clip-on", 4500, "4.5kg"},
	    {units::KG, W::WEIGHT, "3.0kg", true, "clip-on", 3000, "3.0kg"}, // typed back: no change
	    {units::KG, W::WEIGHT, "", true, "clip-on", 0, "0.0kg"},	     // cleared
	    {units::KG, W::WEIGHT, "heavy", false, "clip-on", 3000, "3.0kg"},
	    {units::KG, W::WEIGHT, "-2", false, "clip-on", 3000, "3.0kg"},
	    {units::KG, W::WEIGHT, "1e30", false, "clip-on", 3000, "3.0kg"},
	    {units::KG, W::WEIGHT, "99999999", false, "clip-on", 3000, "3.0kg"},
	    {units::KG, W::WEIGHT, "nan", false, "clip-on", 3000, "3.0kg"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.typed);
		prefs.units.weight = c.unit;
		set_weight(0, "clip-on", 3000);
		model.updateDive();
		// Created after updateDive(), so that it counts only what the edit itself emits; the
		// changed flag is cleared here for the same reason.
		QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
		model.changed = false;
		EXPECT_EQ(edit(0, c.column, c.typed), c.accepted);
		// An emptied type is stored as a null pointer, not as an empty string.
		if (c.description)
			EXPECT_STREQ(desc(0), c.description);
		else
			EXPECT_EQ(desc(0), nullptr);
		EXPECT_EQ(grams(0), c.grams);
		EXPECT_EQ(text(0, c.column), c.shown);
		// An accepted edit emits dataChanged even when it alters nothing. The changed flag is
		// stricter: "3.0kg" typed over 3000 g gives one signal but leaves the flag false.
		EXPECT_EQ(changed.count(), c.accepted ? 1 : 0);
		bool different = !c.accepted	       ? false
				 : c.column == W::TYPE ? strcmp(c.typed, "clip-on") != 0
						       : c.grams != 3000;
		EXPECT_EQ(model.changed, different);
	}

	// Typing the cell's own text keeps the stored grams with all their digits.
	set_weight(0, "belt", 2268);
	// The cell shows "2.3kg"; parsing that text would store 2300 g and lose the 2268.
	EXPECT_TRUE(edit(0, W::WEIGHT, text(0, W::WEIGHT)));
	EXPECT_EQ(grams(0), 2268);
	// A null value leaves the type alone.
	EXPECT_TRUE(edit(0, W::TYPE, QVariant()));
	EXPECT_STREQ(desc(0), "belt");
	// The remove column takes nothing.
	EXPECT_TRUE(edit(0, W::REMOVE, "x"));
	EXPECT_STREQ(desc(0), "belt");
}

// Names are stored untranslated and translated only for display, so a dive keeps its type when the
// language changes.
TEST_F(WeightModelTest, TranslatedTypeNameStoresTheBuiltInName)
{
	German german;
	ASSERT_TRUE(QCoreApplication::installTranslator(&german));
	// The reset follows each change of translator and comes before any name is read or typed.
	gettextFromC::instance()->reset();
	set_weight(0, "ankle", 1000);
	model.updateDive();

	// The typed word is matched against the translated names: "Gürtel" finds "belt", which is what
	// the slot stores, and reading the cell translates it back.
	EXPECT_TRUE(edit(0, W::TYPE, QString::fromUtf8("Gürtel")));
	EXPECT_STREQ(desc(0), "belt");
	EXPECT_EQ(text(0, W::TYPE), QString::fromUtf8("Gürtel"));
	// The untranslated name is a name like any other.
	EXPECT_TRUE(edit(0, W::TYPE, "integrated"));
	EXPECT_STREQ(desc(0), "integrated");
	EXPECT_TRUE(edit(0, W::TYPE, QString::fromUtf8("integriert")));
	EXPECT_STREQ(desc(0), "integrated");

	// Removed by hand, not left to the end of the scope, because the last check must read the name
	// without it.
	QCoreApplication::removeTranslator(&german);
	gettextFromC::instance()->reset();
	EXPECT_EQ(text(0, W::TYPE), "integrated");
}

// A weight typed for a slot whose type is in ws_info also becomes that type's weight there. The
// names must match in full.
TEST_F(WeightModelTest, TypedWeightTeachesTheTypeOfThatName)
{
	WSInfoModel *types = WSInfoModel::instance();
	// The fixture has just rewritten ws_info, so the shared model has to count its rows again.
	types->update();
	set_weight(0, "belt", 0);
	// This slot has neither type nor weight; it is a row only because slot 2 after it is used.
	set_weight(1, nullptr, 0);
	set_weight(2, "clip", 0);
	model.updateDive();

	ASSERT_TRUE(edit(0, W::WEIGHT, "6"));
	// Entry 1 is "belt" in the built-in order. The types model gives the new weight without
	// another update().
	EXPECT_EQ(ws_info[1].grams, 6000);
	EXPECT_EQ(types->data(types->index(1, WSInfoModel::GR)).toInt(), 6000);
	// No type, or a name that only begins another: no type learns the weight.
	ASSERT_TRUE(edit(1, W::WEIGHT, "2"));
	// "clip" is only the beginning of "clip-on", so entry 4 must stay at 0.
	ASSERT_TRUE(edit(2, W::WEIGHT, "1"));
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(ws_info[i].grams, i == 1 ? 6000 : 0) << ws_info[i].name;
	EXPECT_EQ(grams(1), 2000);
	EXPECT_EQ(grams(2), 1000);
}

TEST_F(WeightModelTest, AddAndRemove)
{
	set_weight(0, "belt", 4000);
	set_weight(1, "ankle", 1000);
	set_weight(2, "backplate", 2000);
	model.updateDive();
	ASSERT_EQ(model.rowCount(), 3);
	// Kept to go stale on purpose: a plain QModelIndex is not adjusted when rows are removed, so
	// it still says row 2 when only rows 0 and 1 are left.
	QModelIndex last = model.index(2, W::REMOVE);

	// Only the remove column removes; later slots move down.
	model.remove(model.index(0, W::TYPE));
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_FALSE(model.changed);
	QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
	model.remove(model.index(0, W::REMOVE));
	ASSERT_EQ(model.rowCount(), 2);
	EXPECT_EQ(removed.count(), 1);
	EXPECT_TRUE(model.changed);
	// Removing slot 0 moves "ankle" and "backplate" down by one and leaves slot 2 empty, so no
	// description is held by two slots.
	EXPECT_STREQ(desc(0), "ankle");
	EXPECT_STREQ(desc(1), "backplate");
	EXPECT_TRUE(weightsystem_none(&displayed_dive.weightsystem[2]));

	// An index of a row that is gone reads, writes and removes nothing.
	EXPECT_FALSE(model.data(last).isValid());
	EXPECT_FALSE(model.setData(model.index(2, W::WEIGHT), "3"));
	// The same missing row, this time reached through the stale index.
	EXPECT_FALSE(model.setData(last.sibling(2, W::WEIGHT), "3"));
	model.remove(last);
	EXPECT_EQ(model.rowCount(), 2);
	EXPECT_TRUE(weightsystem_none(&displayed_dive.weightsystem[2]));

	// Adding opens the next slot as it is; six slots are all there are.
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
	// The removal above set the flag; it is cleared so that the check below proves add() sets it.
	model.changed = false;
	// The new row stands on an empty slot, which updateDive() would not count. It lasts through a
	// recount only once a type or weight is entered, as happens next.
	model.add();
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_TRUE(model.changed);
	EXPECT_EQ(text(2, W::TYPE), "");
	ASSERT_TRUE(edit(2, W::TYPE, "belt"));
	ASSERT_TRUE(edit(2, W::WEIGHT, "2"));
	while (model.rowCount() < MAX_WEIGHTSYSTEMS)
		model.add();
	// One add() made row 2 and three more filled rows 3 to 5, four insertions in all. At the limit
	// add() changes nothing and emits nothing.
	EXPECT_EQ(inserted.count(), 4);
	model.add();
	EXPECT_EQ(model.rowCount(), MAX_WEIGHTSYSTEMS);
	EXPECT_EQ(inserted.count(), 4);
	// The pointer is to the dive's own slot, not to a copy.
	EXPECT_EQ(model.weightSystemAt(model.index(2, W::TYPE)), &displayed_dive.weightsystem[2]);

	// The last slot goes too.
	model.remove(model.index(5, W::REMOVE));
	model.remove(model.index(0, W::REMOVE));
	EXPECT_EQ(model.rowCount(), 4);
	EXPECT_STREQ(desc(0), "backplate");
	EXPECT_STREQ(desc(1), "belt");
}

TEST_F(WeightModelTest, PassInDataSetsGrams)
{
	set_weight(0, "belt", 4000);
	model.updateDive();
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	// The number is taken as grams, with no unit conversion. A repeated value, a negative one and
	// a column other than the weight are ignored, so only this first call emits a signal.
	model.passInData(model.index(0, W::WEIGHT), 5000);
	EXPECT_EQ(grams(0), 5000);
	model.passInData(model.index(0, W::WEIGHT), 5000); // no change, no signal
	model.passInData(model.index(0, W::WEIGHT), -5);
	model.passInData(model.index(0, W::TYPE), 7000);
	EXPECT_EQ(grams(0), 5000);
	EXPECT_EQ(changed.count(), 1);
}

} // namespace
