// The information box: when a pointer move rebuilds it, what it lists, where it is kept, how it
// grows and shrinks, and the tissue graph it draws.
#include "profile-widget/tooltipitem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QPropertyAnimation>
#include <QSettings>
#include <QTest>

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/eventnames.h"
#include "core/metrics.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/diveeventitem.h"
#include "profile-widget/diveprofileitem.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"

namespace
{

// The event type handed to add_event along with the name "bookmark" to get an event that an icon
// can show.
constexpr int BOOKMARK = 8;

// Time 0..1000 s maps to x 0..100, depth 0..40 m to y 0..100; plot entries every 100 s.
class InformationBox : public ProfileSceneTest
{
      protected:
	InformationBox()
	{
		timeAxis = addAxis(1000, DiveCartesianAxis::LeftToRight);
		depthAxis = addAxis(40000, DiveCartesianAxis::TopToBottom);
		// Gives eleven entries whose index is t / 100, so entries[6] lies at 600 s. All but the
		// first and last are at 20 m, which the depth axis maps to y = 50.
		for (int t = 0; t <= 1000; t += 100) {
			plot_data e = {};
			e.sec = t;
			e.depth = t == 0 || t == 1000 ? 0 : 20000;
			e.bearing = -1; // none, as the core marks it
			entries.push_back(e);
		}
		info.nr = int(entries.size());
		// info points into the vector's own storage. Tests may change entries in place, but adding
		// or removing some could move the storage and leave this pointer dangling.
		info.entry = entries.data();
		box = new ToolTipItem;
		scene.addItem(box);
		box->setPlotInfo(info);
		box->setTimeAxis(timeAxis);
		// Stored settings outlive a test, so a box position saved by an earlier one is dropped
		// here.
		QSettings().remove("ProfileMap");
	}
	// The model goes first because a test may have set it on displayed_dive, which is emptied
	// next. That dive is global, so its events would otherwise carry over into the next test.
	~InformationBox() override
	{
		model.clear();
		clear_dive(&displayed_dive);
		clear_events();
	}
	// A refresh past the 40 ms gate.
	void refreshLater(const QPointF &pos)
	{
		// 50 ms leaves a margin over the gate, so a refresh that follows another directly is not
		// dropped for being too early.
		QTest::qWait(50);
		box->refresh(pos);
	}
	// plotDetails() returns a pair: the pixmap item with the tissue graph first, the text item
	// second.
	QString details() const { return box->plotDetails().second->text(); }
	QImage tissues() const { return box->plotDetails().first->pixmap().toImage(); }

	DiveCartesianAxis *timeAxis;
	DiveCartesianAxis *depthAxis;
	std::vector<plot_data> entries;
	plot_info info = {};
	// Filled only by the test that draws a profile and an event icon; the box takes its plot data
	// from info.
	DivePlotDataModel model;
	ToolTipItem *box;
};

TEST_F(InformationBox, RefreshesAtMostEvery40msAndOnlyForANewSecond)
{
	// Something with a tool tip under every point: each rebuild makes a new entry for it.
	auto *marker = scene.addRect(0, 0, 100, 100);
	marker->setToolTip("marker");
	// The address of the text item serves as the sign of a rebuild: the same pointer means the
	// entries were left alone. It is null when nothing is listed, and the size checks rule that
	// case out.
	const auto entryText = [this] {
		return box->entries().isEmpty() ? nullptr : box->entries()[0].second;
	};

	QTest::qWait(50);
	// Started before the first refresh and read after the second, so it can only overstate the
	// time between them. A reading below 40 ms therefore proves that the second refresh fell
	// inside the gate.
	QElapsedTimer sinceFirst;
	sinceFirst.start();
	box->refresh(QPointF(30, 50));
	EXPECT_TRUE(box->isExpanded());
	EXPECT_TRUE(details().startsWith("@: 5:00\nD: 20.0m")) << details().toStdString();
	const QString first = details();
	ASSERT_EQ(1, box->entries().size());
	const QGraphicsSimpleTextItem *built = entryText();

	QTest::qWait(30);
	box->refresh(QPointF(70, 50));
	// qWait(30) may take longer on a busy machine. The second refresh may then rightly rebuild the
	// box, so the check is passed over with a message instead of failing.
	if (sinceFirst.elapsed() < 40) {
		EXPECT_EQ(built, entryText());
		EXPECT_EQ(first, details());
	} else {
		std::cerr << "the machine was too slow to test the 40 ms gate\n";
	}

	// The same point as the refused refresh, now after the gate: x = 70 is 700 s, shown as 11:40.
	refreshLater(QPointF(70, 50));
	EXPECT_NE(built, entryText());
	EXPECT_TRUE(details().startsWith("@: 11:40")) << details().toStdString();
	ASSERT_EQ(1, box->entries().size());
	EXPECT_EQ("marker", entryText()->text());

	// 700.4 s and 699.6 s round to the second shown.
	built = entryText();
	// Both calls wait out the gate, so only the unchanged second can hold back a rebuild. The
	// differing heights show that y alone does not cause one.
	refreshLater(QPointF(70.04, 20));
	refreshLater(QPointF(69.96, 80));
	EXPECT_EQ(built, entryText());
}

TEST_F(InformationBox, ListsThePlotDetailsAndTheToolTipsUnderThePointer)
{
	entries[6].depth = 35000; // the area reaches below the icon
	model.setDive(&displayed_dive, info);
	auto *depth = new DiveProfileItem;
	scene.addItem(depth);
	depth->setHorizontalAxis(timeAxis);
	depth->setVerticalAxis(depthAxis);
	depth->setModel(&model);
	depth->setHorizontalDataColumn(DivePlotDataModel::TIME);
	depth->setVerticalDataColumn(DivePlotDataModel::DEPTH);
	auto *icon = new DiveEventItem;
	scene.addItem(icon);
	icon->setHorizontalAxis(timeAxis);
	icon->setVerticalAxis(depthAxis);
	icon->setModel(&model);
	icon->setEvent(add_event(&displayed_dive.dc, 400, BOOKMARK, 0, 0, "bookmark"));
	ASSERT_FALSE(icon->toolTip().isEmpty());
	// The profile has no tool tip of its own. It lies under the pointer together with the icon, so
	// the single entry expected below shows that items without a tool tip are not listed.
	ASSERT_TRUE(depth->toolTip().isEmpty());
	box->setPos(0, 80);

	const QPointF onIcon = icon->scenePos() + QPointF(0.5, 0.5);
	ASSERT_TRUE(icon->sceneBoundingRect().contains(onIcon));
	ASSERT_TRUE(depth->sceneBoundingRect().contains(onIcon));
	refreshLater(onIcon);
	EXPECT_TRUE(details().startsWith("@: ")) << details().toStdString();
	EXPECT_TRUE(details().contains("\nD: 20.0m")) << details().toStdString();
	ASSERT_EQ(1, box->entries().size());
	EXPECT_EQ(icon->toolTip(), box->entries()[0].second->text());

	// Away from the icon only the details remain; the box grows to hold every text.
	refreshLater(QPointF(80, 60));
	EXPECT_TRUE(box->entries().isEmpty());
	EXPECT_TRUE(details().startsWith("@: 13:20")) << details().toStdString();
	// The label's bounding rectangle is in its own coordinates; it has to be mapped to the
	// parent's before it can be compared with the box's rect.
	const QRectF text =
	    box->plotDetails().second->mapRectToParent(box->plotDetails().second->boundingRect());
	EXPECT_TRUE(box->rect().contains(text));

	box->setPos(55, 2);
	// The last refresh was away from the icon and emptied the entries; this one lists the bookmark
	// again for the picture.
	refreshLater(onIcon);
	save_scene_screenshot(scene, "ProfileInformationBox");
}

TEST_F(InformationBox, PositionIsKeptAndRestoredInsideTheScene)
{
	box->setPos(12, 34);
	box->persistPos();
	EXPECT_EQ(QPointF(12, 34), QSettings().value("ProfileMap/tooltip_position").toPointF());

	struct Case {
		QVariant stored;
		QPointF placed;
	};
	// Fractions are rounded to whole units, and a point right on the scene's corner still counts
	// as inside. A point outside, a value that is no point and a missing value all lead to the
	// origin.
	const Case cases[] = {
	    {QPointF(20.4, 30.6), QPointF(20, 31)},   {QPointF(100, 100), QPointF(100, 100)},
	    {QPointF(500, 50), QPointF(0, 0)},	      {QPointF(-1, 50), QPointF(0, 0)},
	    {QVariant("not a point"), QPointF(0, 0)}, {QVariant(), QPointF(0, 0)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.stored.toString().toStdString());
		// No case expects (7, 7), so a readPos() that left the box where it was would fail every
		// one of them.
		box->setPos(7, 7);
		QSettings s;
		if (c.stored.isValid())
			s.setValue("ProfileMap/tooltip_position", c.stored);
		else
			s.remove("ProfileMap/tooltip_position");
		s.sync();
		box->readPos();
		EXPECT_EQ(c.placed, box->pos());
	}
}

TEST_F(InformationBox, DraggingKeepsTheOtherSelectionAndStoresThePosition)
{
	auto *a = scene.addRect(60, 60, 10, 10);
	auto *b = scene.addRect(80, 80, 10, 10);
	auto *gone = scene.addRect(85, 60, 5, 5);
	for (QGraphicsItem *item : {static_cast<QGraphicsItem *>(a), static_cast<QGraphicsItem *>(b),
				    static_cast<QGraphicsItem *>(gone)}) {
		// The flag has to come first: Qt ignores setSelected() on an item that is not selectable.
		item->setFlag(QGraphicsItem::ItemIsSelectable);
		item->setSelected(true);
	}
	box->setPos(10, 10);
	box->expand();
	// The pointer grabs the box 5 units right of and below its corner. Moving by (10, 5) to (25,
	// 20) must then take the corner from (10, 10) to (20, 15).
	sendMouse(QEvent::GraphicsSceneMousePress, QPointF(15, 15));
	// The press clears the scene's selection; the items selected before it come back only on
	// release.
	EXPECT_TRUE(scene.selectedItems().isEmpty());
	sendMouse(QEvent::GraphicsSceneMouseMove, QPointF(25, 20));
	// An item that goes away during the drag is forgotten.
	delete gone;
	sendMouse(QEvent::GraphicsSceneMouseRelease, QPointF(25, 20));
	EXPECT_EQ(QPointF(20, 15), box->pos());
	EXPECT_TRUE(a->isSelected());
	EXPECT_TRUE(b->isSelected());
	// Exactly the two surviving items: the dragged box must not stay selected itself.
	EXPECT_EQ(2, scene.selectedItems().size());
	EXPECT_EQ(QPointF(20, 15), QSettings().value("ProfileMap/tooltip_position").toPointF());
}

TEST_F(InformationBox, GrowsAndShrinksAtOnceWithoutAnimations)
{
	const IconMetrics &m = defaultIconMetrics();
	const double titleWidth = box->titleItem()->boundingRect().width();
	box->addToolTip("A rather long tool tip text, longer than the title");
	box->addToolTip("second");
	box->expand();
	EXPECT_TRUE(box->isExpanded());
	// A running animation would be a child object of the box, so finding none shows that the new
	// size was set directly.
	EXPECT_TRUE(box->findChildren<QPropertyAnimation *>().isEmpty());
	for (const ToolTipItem::Entry &e : box->entries())
		EXPECT_TRUE(box->rect().contains(e.second->mapRectToParent(e.second->boundingRect())));
	// The title is centred.
	EXPECT_NEAR(box->rect().width() / 2, box->titleItem()->x() + titleWidth / 2 + 1, 1e-6);

	box->collapse();
	EXPECT_FALSE(box->isExpanded());
	EXPECT_TRUE(box->entries().isEmpty());
	EXPECT_EQ(m.sz_small, box->rect().height());
	// The small square is widened to hold the title.
	EXPECT_EQ(std::max<double>(m.sz_small, titleWidth + 4 * m.spacing), box->rect().width());
	// The rectangle starts at the item's own origin in the small state, so pos() is still the
	// box's top left corner.
	EXPECT_EQ(QPointF(0, 0), box->rect().topLeft());
}

TEST_F(InformationBox, GrowsWithAnAnimationWhenAnimationsAreOn)
{
	prefs.animation_speed = 200;
	box->addToolTip("A rather long tool tip text, longer than the title");
	const QRectF before = box->rect();
	// The animation advances only in the event loop. Right after the call the rectangle is
	// therefore still the old one, while the animation object already exists.
	box->expand();
	EXPECT_EQ(before, box->rect());
	EXPECT_EQ(1, box->findChildren<QPropertyAnimation *>().size());
	// Waits for at most 100 × 20 ms, or 2 s, and stops as soon as the animation is gone. qWait()
	// runs the event loop that drives it.
	for (int i = 0; i < 100 && !box->findChildren<QPropertyAnimation *>().isEmpty(); i++)
		QTest::qWait(20);
	EXPECT_TRUE(box->findChildren<QPropertyAnimation *>().isEmpty());
	const QRectF text =
	    box->entries()[0].second->mapRectToParent(box->entries()[0].second->boundingRect());
	EXPECT_TRUE(box->rect().contains(text));
}

TEST_F(InformationBox, TissueGraph)
{
	const QColor green = QColor::fromRgbF(0.4, 0.8, 0.0), offWhite = QColor::fromRgbF(0.95, 0.95, 0.9);
	// The graph is 60 rows high with one row for 2 %, counted from the bottom: 80 gives 60 - 40 =
	// row 20, and 60 gives 60 - 30 = row 30.
	for (plot_data &e : entries) {
		e.gfline = 80;	       // row 20
		e.pressures.n2 = 1.58; // at 2 bar: row 40
		e.percentages[3] = 60; // column 3 from row 30 down
	}
	struct Case {
		const char *name;
		deco_mode mode;
		bool gfLine;
	};
	const Case cases[] = {
	    {"Bühlmann", BUEHLMANN, true}, {"VPM-B", VPMB, false}, {"recreational", RECREATIONAL, false}};
	// Each case refreshes at a second of its own; at a repeated second the box would keep the
	// graph of the previous case.
	int second = 100;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		prefs.display_deco_mode = c.mode;
		// Ambient pressure from the depth where the plot data has none: 10 m of fresh water, 2 bar.
		displayed_dive.surface_pressure.mbar = 1000;
		displayed_dive.salinity = 10000;
		// With ambpressure at 0 the pressure comes from the depth: 1000 mbar at the surface plus
		// about 981 mbar for 10 m of fresh water.
		for (plot_data &e : entries) {
			e.depth = 10000;
			e.ambpressure = 0;
		}
		refreshLater(QPointF(second / 10.0, 50));
		second += 100;
		const QImage image = tissues();
		ASSERT_EQ(QSize(16, 60), image.size());
		// Column 10 is clear of tissue 3 and shows only the background and the lines across it:
		// red at the top, then off-white, then green.
		EXPECT_EQ(QColor(Qt::red).rgb(), image.pixel(10, 5));
		EXPECT_EQ(c.gfLine ? qRgb(0, 0, 0) : offWhite.rgb(), image.pixel(10, 20));
		EXPECT_EQ(qRgb(0, 0, 0), image.pixel(10, 40));
		EXPECT_EQ(green.rgb(), image.pixel(10, 45));
		// Tissue 3 at 60 %: a half-transparent black column from the bottom up to row 30.
		EXPECT_NE(green.rgb(), image.pixel(3, 45));
		EXPECT_NE(offWhite.rgb(), image.pixel(3, 31));
		EXPECT_EQ(offWhite.rgb(), image.pixel(3, 25));
	}

	// The plot data's own ambient pressure: 4 bar puts the inert line at row 50.
	for (plot_data &e : entries)
		e.ambpressure = 4.0;
	// 800 s was not used by the cases above, so the box does rebuild. Twice the ambient pressure
	// halves the line's height over the bottom, from 20 rows to 10.
	refreshLater(QPointF(80, 50));
	EXPECT_EQ(qRgb(0, 0, 0), tissues().pixel(10, 50));
	// Row 40 held the line at 2 bar; plain green there shows that it has moved.
	EXPECT_EQ(green.rgb(), tissues().pixel(10, 40));
}

TEST_F(InformationBox, OddPlotDataDrawsNothingAbsurd)
{
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	prefs.display_deco_mode = BUEHLMANN;
	struct Case {
		const char *name;
		int nr;
		double gfline, ambpressure, n2;
		int depth, percentage;
	};
	// In "huge values", dividing 1e300 by 1e-300 overflows a double to infinity, and the integer
	// limits leave no room for further arithmetic in int. Comparisons with the NaN values in the
	// last case are false, so a plain range check can miss them.
	const Case cases[] = {
	    {"no entries", 0, 0, 0, 0, 0, 0},
	    {"four entries", 4, 0, 0, 0, 0, 0},
	    {"no ambient pressure, negative depth", 11, 0, 0, 1.5, -30000, 0},
	    {"huge values", 11, 1e300, 1e-300, 1e300, INT_MAX, INT_MAX},
	    {"negative values", 11, -1e300, -5, -1e300, INT_MIN, INT_MIN},
	    {"not numbers", 11, nan, nan, inf, 0, 0},
	};
	int second = 100;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (plot_data &e : entries) {
			e.gfline = c.gfline;
			e.ambpressure = c.ambpressure;
			e.pressures.n2 = c.n2;
			e.depth = c.depth;
			for (int &p : e.percentages)
				p = c.percentage;
		}
		// Only the count differs. The pointer still leads to all eleven entries, so nr alone tells
		// the box how many it may use.
		plot_info odd = info;
		odd.nr = c.nr;
		box->setPlotInfo(odd);
		refreshLater(QPointF(second / 10.0, 50));
		second += 100;
		// The graph keeps its full size even when there are no entries to draw.
		EXPECT_EQ(QSize(16, 60), tissues().size());
		EXPECT_TRUE(std::isfinite(box->rect().width()) && std::isfinite(box->rect().height()));
	}
	// A time axis without extent answers 0 s.
	timeAxis->setMaximum(0);
	// The last case was at 600 s, so 0 s counts as a new second and the refresh is not skipped.
	refreshLater(QPointF(50, 50));
	EXPECT_TRUE(box->isExpanded());
}

} // namespace
