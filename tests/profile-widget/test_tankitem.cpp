// The gas bar: one segment per stretch on one gas, its fill and label, gas changes at the edges of
// the dive, changes to cylinders the dive does not have, and rebuilding on model changes.
#include "profile-widget/tankitem.h"

#include <gtest/gtest.h>

#include <QLinearGradient>

#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/eventnames.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"

namespace
{

enum { GASCHANGE2 = 25 };

// Counts the rebuild requests that reach the bar.
class CountingTankItem : public TankItem
{
      public:
	void modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight) override
	{
		calls++;
		TankItem::modelDataChanged(topLeft, bottomRight);
	}
	int calls = 0;
};

// A one-hour dive in displayed_dive with plot entries every five minutes; time 0..3600 s maps to x
// 0..100 on a time axis at the scene's origin.
class Tank : public ProfileSceneTest
{
      protected:
	Tank()
	{
		dc_number = 0;
		for (int t = 0; t <= 3600; t += 300) {
			plot_data e = {};
			e.sec = t;
			e.depth = t == 0 || t == 3600 ? 0 : 20000;
			entries.push_back(e);
		}
		timeAxis = new DiveCartesianAxis(&view);
		timeAxis->setMinimum(0);
		timeAxis->setMaximum(3600);
		timeAxis->setLine(QLineF(0, 0, 100, 0));
		scene.addItem(timeAxis);
		tank = new CountingTankItem;
		scene.addItem(tank);
		tank->setHorizontalAxis(timeAxis);
	}
	~Tank() override
	{
		model.clear();
		clear_dive(&displayed_dive);
		clear_events();
	}
	void gas(int index, int o2Percent, int hePercent = 0)
	{
		displayed_dive.cylinder[index].gasmix.o2.permille = o2Percent * 10;
		displayed_dive.cylinder[index].gasmix.he.permille = hePercent * 10;
		displayed_dive.cylinder[index].type.size.mliter = 11100;
	}
	void change(int time, int cylinder, int o2Percent, int hePercent = 0)
	{
		add_event(&displayed_dive.dc, time, GASCHANGE2, cylinder + 1, o2Percent | hePercent << 16,
			  "gaschange");
	}
	void plot()
	{
		plot_info info = {};
		info.nr = int(entries.size());
		info.entry = entries.data();
		model.setDive(&displayed_dive, info);
		tank->setData(&model, &info, &displayed_dive);
	}
	QStringList labels() const
	{
		QStringList out;
		for (QGraphicsRectItem *rect : tank->segments())
			for (QGraphicsItem *child : rect->childItems())
				if (auto *text = dynamic_cast<DiveTextItem *>(child))
					out << text->text();
		return out;
	}

	std::vector<plot_data> entries;
	DivePlotDataModel model;
	DiveCartesianAxis *timeAxis;
	CountingTankItem *tank;
};

const QColor blue = QColor::fromRgbF(0.25, 0.75, 1.0);
const QColor green = QColor::fromRgbF(0.0, 0.54, 0.375);
const QColor yellow = QColor::fromRgbF(0.98, 0.89, 0.07);
const QColor red = QColor::fromRgbF(0.8, 0.2, 0.2);

// The colours of a segment's fill from top to bottom: one for a solid fill, two for a split one.
QList<QColor> fill(const QGraphicsRectItem *rect)
{
	const QBrush brush = rect->brush();
	if (brush.style() == Qt::SolidPattern)
		return {brush.color()};
	const QGradient *gradient = brush.gradient();
	if (!gradient)
		return {};
	const QGradientStops stops = gradient->stops();
	// A sharp edge: the same colour down to 0.49, the other one from 0.5.
	if (stops.size() != 4 || stops[1].first != 0.49 || stops[2].first != 0.5 ||
	    stops[0].second != stops[1].second || stops[2].second != stops[3].second)
		return {};
	return {stops[0].second, stops[2].second};
}

TEST_F(Tank, OneGasGivesOneSegmentOverTheWholeDive)
{
	gas(0, 32);
	plot();
	EXPECT_TRUE(dumps_match({"TankItem pos=(0,0) visible=1 z=0 rect=(0,0) 0x0",
				 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(0,0) 100x3",
				 "    DiveTextItem pos=(1,-2.5) visible=1 z=101 text=\"EAN32\""},
				item_dump(tank)));
	EXPECT_EQ(fill(tank->segments()[0]), (QList<QColor>{green, yellow}));
	const DiveTextItem *label = dynamic_cast<DiveTextItem *>(tank->segments()[0]->childItems()[0]);
	EXPECT_EQ(label->alignment(), int(Qt::AlignBottom | Qt::AlignRight));
	EXPECT_EQ(tank->segments()[0]->pen().widthF(), 0.0);
	EXPECT_EQ(tank->segments()[0]->pen().brush().style(), Qt::NoBrush);
}

TEST_F(Tank, AirThenDecoGasesGiveOneSegmentPerGas)
{
	gas(0, 21);
	gas(1, 50);
	gas(2, 100);
	change(1200, 1, 50);
	change(1800, 2, 100);
	plot();
	EXPECT_TRUE(
	    dumps_match({"TankItem pos=(0,0) visible=1 z=0 rect=(0,0) 0x0",
			 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(0,0) 33.33333333x3",
			 "    DiveTextItem pos=(1,-2.5) visible=1 z=101 text=\"air\"",
			 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(33.33333333,0) 16.66666667x3",
			 "    DiveTextItem pos=(34.33333333,-2.5) visible=1 z=101 text=\"EAN50\"",
			 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(50,0) 50x3",
			 "    DiveTextItem pos=(51,-2.5) visible=1 z=101 text=\"oxygen\""},
			item_dump(tank)));
	ASSERT_EQ(tank->segments().size(), 3);
	EXPECT_EQ(fill(tank->segments()[0]), QList<QColor>{blue});
	EXPECT_EQ(fill(tank->segments()[1]), (QList<QColor>{green, yellow}));
	EXPECT_EQ(fill(tank->segments()[2]), QList<QColor>{green});
}

TEST_F(Tank, FillFollowsTheKindOfGas)
{
	struct Case {
		int o2, he;
		QList<QColor> fill;
	};
	const Case cases[] = {
	    {21, 0, {blue}},   {0, 0, {blue}},	       {32, 0, {green, yellow}},
	    {100, 0, {green}}, {18, 45, {green, red}}, {99, 1, {green, red}},
	};
	for (const Case &c : cases) {
		gas(0, c.o2, c.he);
		plot();
		ASSERT_EQ(tank->segments().size(), 1);
		EXPECT_EQ(fill(tank->segments()[0]), c.fill) << c.o2 << "/" << c.he;
	}
}

TEST_F(Tank, GasChangesAtTheEdgesOfTheDive)
{
	gas(0, 21);
	gas(1, 32);
	gas(2, 50);
	change(0, 1, 32);    // a zero-width segment of the first gas, then the gas switched to
	change(3600, 2, 50); // at the last entry: nothing
	change(4000, 0, 21); // after it: nothing
	plot();
	EXPECT_TRUE(dumps_match({"TankItem pos=(0,0) visible=1 z=0 rect=(0,0) 0x0",
				 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(0,0) 0x3",
				 "    DiveTextItem pos=(1,-2.5) visible=1 z=101 text=\"EAN32\"",
				 "  QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(0,0) 100x3",
				 "    DiveTextItem pos=(1,-2.5) visible=1 z=101 text=\"EAN32\""},
				item_dump(tank)));
}

TEST_F(Tank, ChangeToAMissingCylinderKeepsTheGasBreathed)
{
	gas(0, 21);
	gas(1, 50);
	change(900, 1, 50);
	add_event(&displayed_dive.dc, 1800, GASCHANGE2, 7 + 1, 80, "gaschange"); // slot 7 is empty
	struct event *beyond = add_event(&displayed_dive.dc, 2400, GASCHANGE2, 1, 21, "gaschange");
	beyond->gas.index = 400; // a damaged log
	plot();
	EXPECT_EQ(labels(), (QStringList{"air", "EAN50", "EAN50", "EAN50"}));
	// A change that names no cylinder switches to the mix it carries.
	clear_dive(&displayed_dive);
	gas(0, 32);
	struct event *first = add_event(&displayed_dive.dc, 0, GASCHANGE2, 1, 32, "gaschange");
	first->gas.index = -7;
	first->gas.mix.o2.permille = 0;
	plot();
	EXPECT_EQ(labels().last(), "air");
}

TEST_F(Tank, RebuildsOnEveryChangeThroughOneConnection)
{
	gas(0, 21);
	const int before = tank->calls;		 // the time axis asked once already
	EXPECT_TRUE(tank->segments().isEmpty()); // nothing before the data
	plot();
	plot();
	EXPECT_EQ(tank->calls, before + 2);
	model.emitDataChanged();
	EXPECT_EQ(tank->calls, before + 3);
	timeAxis->animateChangeLine(QLineF(0, 0, 50, 0));
	EXPECT_EQ(tank->calls, before + 4);
	EXPECT_TRUE(dumps_match({"QGraphicsRectItem pos=(0,0) visible=1 z=0 rect=(0,0) 50x3",
				 "  DiveTextItem pos=(1,-2.5) visible=1 z=101 text=\"air\""},
				item_dump(tank->segments()[0])));
}

TEST_F(Tank, EmptyPlotDataDrawsNothing)
{
	gas(0, 21);
	entries.clear();
	plot();
	EXPECT_TRUE(tank->segments().isEmpty());
}

} // namespace
