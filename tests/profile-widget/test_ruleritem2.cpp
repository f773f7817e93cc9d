// The ruler: where its handles snap when dragged, the line and comparison between them, where the
// text goes, when it shows, and plot data without entries.
#include "profile-widget/ruleritem2.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>

#include <vector>

#include "core/dive.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/diveprofileitem.h"
#include "profile-widget/rulernodeitem2.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"

namespace
{

// Time 0..1000 s maps to x 0..100, depth 0..50 m to y 0..100; entries every 100 s.
class Ruler : public ProfileSceneTest
{
      protected:
	Ruler()
	{
		timeAxis = addAxis(1000, DiveCartesianAxis::LeftToRight);
		depthAxis = addAxis(50000, DiveCartesianAxis::TopToBottom);
		const int depths[] = {0, 10000, 20000, 25000, 25000, 20000, 15000, 10000, 5000, 3000, 0};
		for (int i = 0; i <= 10; i++) {
			plot_data e = {};
			e.sec = i * 100;
			e.depth = depths[i];
			entries.push_back(e);
		}
		info.nr = int(entries.size());
		info.entry = entries.data();
		ruler = new RulerItem2;
		scene.addItem(ruler);
		scene.addItem(ruler->sourceNode());
		scene.addItem(ruler->destNode());
		ruler->setAxis(timeAxis, depthAxis);
		// Wide enough that the text never reaches the right edge, unless a test narrows it.
		view.resize(2000, 800);
	}
	// Drags a handle by the pointer; the other handle is out of the way below the scene.
	void drag(RulerNodeItem2 *node, const QPointF &to)
	{
		RulerNodeItem2 *other = node == ruler->sourceNode() ? ruler->destNode() : ruler->sourceNode();
		const QPointF otherPos = other->pos();
		other->setPos(otherPos.x(), 500);
		const QPointF from = node->scenePos();
		sendMouse(QEvent::GraphicsSceneMousePress, from);
		sendMouse(QEvent::GraphicsSceneMouseMove, (from + to) / 2);
		sendMouse(QEvent::GraphicsSceneMouseMove, to);
		sendMouse(QEvent::GraphicsSceneMouseRelease, to);
		other->setPos(otherPos);
	}
	// Puts a handle on an entry as a drag there would.
	void place(RulerNodeItem2 *node, int index)
	{
		node->setPos(index * 10, 0);
		node->recalculate();
		ruler->recalculate();
	}
	QLineF sceneLine() const
	{
		return QLineF(ruler->mapToScene(ruler->line().p1()), ruler->mapToScene(ruler->line().p2()));
	}

	DiveCartesianAxis *timeAxis;
	DiveCartesianAxis *depthAxis;
	std::vector<plot_data> entries;
	plot_info info = {};
	RulerItem2 *ruler;
};

TEST_F(Ruler, HandlesSnapToPlotEntries)
{
	ruler->setPlotInfo(info);
	RulerNodeItem2 *source = ruler->sourceNode(), *dest = ruler->destNode();
	EXPECT_EQ(&entries[0], source->plotEntry());
	EXPECT_EQ(&entries[0], dest->plotEntry());

	struct Case {
		const char *name;
		QPointF to;
		QPointF at;
		int entry;
	};
	const Case cases[] = {
	    {"between entries: the next one", QPointF(33, 70), QPointF(40, 50), 4},
	    {"on an entry", QPointF(50, 3), QPointF(50, 40), 5},
	    {"left of the time origin", QPointF(-20, 30), QPointF(0, 0), 0},
	    {"past the end of the dive", QPointF(150, 30), QPointF(100, 0), 10},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		drag(dest, c.to);
		EXPECT_EQ(c.at, dest->pos());
		EXPECT_EQ(&entries[c.entry], dest->plotEntry());
	}
	// The text compares up to the last entry.
	EXPECT_TRUE(ruler->comparison().startsWith("ΔT: 16:40 min ΔD:0.0m ↓D:0.0m ↑D:25.0m"))
	    << ruler->comparison().toStdString();

	// A handle moved left of the origin by other means is put back at x = 0.
	source->setPos(-5, 37);
	source->recalculate();
	EXPECT_EQ(QPointF(0, 37), source->pos());
}

TEST_F(Ruler, LineAndTextRunFromTheEarlierToTheLaterEntry)
{
	ruler->setPlotInfo(info);
	place(ruler->sourceNode(), 3);
	place(ruler->destNode(), 8);
	const QLineF forward = sceneLine();
	const QString text = ruler->comparison();
	EXPECT_EQ(QLineF(30, 50, 80, 10), forward);
	EXPECT_TRUE(text.startsWith("ΔT: 8:20 min ΔD:20.0m ↓D:5.0m ↑D:25.0m")) << text.toStdString();
	EXPECT_EQ(2, text.count('\n') + 1);
	EXPECT_EQ(text, ruler->textLabel()->text());
	// The text hangs below the deeper handle, starting at the left one.
	EXPECT_EQ(QPointF(29, 54), ruler->textLabel()->scenePos());
	EXPECT_TRUE(ruler->textBackground()->isVisible());
	EXPECT_EQ(ruler->textLabel()->scenePos(), ruler->textBackground()->scenePos());
	EXPECT_EQ(ruler->textLabel()->boundingRect().size(), ruler->textBackground()->rect().size());

	// The left handle dragged past the right one.
	drag(ruler->sourceNode(), QPointF(95, 20));
	place(ruler->destNode(), 3);
	EXPECT_EQ(&entries[10], ruler->sourceNode()->plotEntry());
	EXPECT_EQ(QLineF(30, 50, 100, 0), sceneLine());
	EXPECT_TRUE(ruler->comparison().startsWith("ΔT: 11:40 min ΔD:25.0m ↓D:0.0m ↑D:25.0m"))
	    << ruler->comparison().toStdString();
	EXPECT_EQ(QPointF(29, 54), ruler->textLabel()->scenePos());
	DivePlotDataModel model;
	model.setDive(&displayed_dive, info);
	auto *depth = new DiveProfileItem;
	scene.addItem(depth);
	depth->setHorizontalAxis(timeAxis);
	depth->setVerticalAxis(depthAxis);
	depth->setModel(&model);
	depth->setHorizontalDataColumn(DivePlotDataModel::TIME);
	depth->setVerticalDataColumn(DivePlotDataModel::DEPTH);
	depth->setZValue(-1);
	save_scene_screenshot(scene, "ProfileRuler");
	delete depth;
	model.clear();

	// Both handles on one entry.
	place(ruler->sourceNode(), 3);
	EXPECT_EQ(QString(), ruler->comparison());
	EXPECT_EQ(QString(), ruler->textLabel()->text());
	EXPECT_FALSE(ruler->textBackground()->isVisible());
}

TEST_F(Ruler, TextEndsAtTheRightEdgeOfTheView)
{
	view.resize(300, 200);
	ruler->setPlotInfo(info);
	place(ruler->sourceNode(), 9);
	place(ruler->destNode(), 10);
	const QPoint start = view.mapFromScene(ruler->textLabel()->scenePos() + QPointF(1, 0));
	const double width = ruler->textLabel()->boundingRect().width();
	ASSERT_GT(view.mapFromScene(QPointF(90, 0)).x() + width, view.width());
	EXPECT_NEAR(view.width(), start.x() + width, 1.5);
	EXPECT_LT(ruler->textLabel()->scenePos().x(), 89);

	// Far from the edge it starts at the left handle.
	view.resize(2000, 800);
	place(ruler->sourceNode(), 0);
	EXPECT_EQ(QPointF(-1, 4), ruler->textLabel()->scenePos());
}

TEST_F(Ruler, ShowsOnlyInAProfileView)
{
	ruler->setPlotInfo(info);
	ASSERT_NE(ProfileWidget2::PROFILE, view.state());
	ruler->settingsChanged(true);
	EXPECT_FALSE(ruler->isVisible());
	EXPECT_FALSE(ruler->sourceNode()->isVisible());
	EXPECT_FALSE(ruler->destNode()->isVisible());
	view.setProfileState();
	ruler->settingsChanged(true);
	EXPECT_TRUE(ruler->isVisible());
	EXPECT_TRUE(ruler->destNode()->isVisible());
	ruler->settingsChanged(false);
	EXPECT_FALSE(ruler->isVisible());
	EXPECT_FALSE(ruler->sourceNode()->isVisible());

	// Outside any scene it stays hidden.
	RulerItem2 alone;
	alone.settingsChanged(true);
	EXPECT_FALSE(alone.isVisible());
	delete alone.sourceNode();
	delete alone.destNode();
}

TEST_F(Ruler, WithoutEntriesNothingSnapsOrCompares)
{
	plot_info none = {};
	ruler->setPlotInfo(none);
	EXPECT_EQ(nullptr, ruler->sourceNode()->plotEntry());
	drag(ruler->destNode(), QPointF(40, 40));
	EXPECT_EQ(nullptr, ruler->destNode()->plotEntry());
	EXPECT_EQ(QString(), ruler->comparison());

	// A single entry: both handles sit on it.
	plot_info one = info;
	one.nr = 1;
	ruler->setPlotInfo(one);
	drag(ruler->destNode(), QPointF(70, 40));
	EXPECT_EQ(&entries[0], ruler->destNode()->plotEntry());
	EXPECT_EQ(QPointF(0, 0), ruler->destNode()->pos());
	EXPECT_EQ(QString(), ruler->comparison());

	// Axes without extent.
	ruler->setPlotInfo(info);
	timeAxis->setMaximum(0);
	depthAxis->setMaximum(0);
	drag(ruler->destNode(), QPointF(70, 40));
	EXPECT_TRUE(std::isfinite(ruler->destNode()->x()) && std::isfinite(ruler->destNode()->y()));
}

} // namespace
