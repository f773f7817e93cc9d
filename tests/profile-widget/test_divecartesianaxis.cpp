// The profile axes: ticks as the range changes, mapping values to scene coordinates and back, the
// label texts of each kind of axis, print mode, and the partial pressure range from the plot data.
#include "profile-widget/divecartesianaxis.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/dive.h"
#include "profile-widget/depthaxis.h"
#include "profile-widget/divelineitem.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/partialgaspressureaxis.h"
#include "profile-widget/temperatureaxis.h"
#include "profile-widget/timeaxis.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/plotbuilder.h"
#include "support/profilescene.h"

namespace
{

using Axis = DiveCartesianAxis;

// Fixture that builds axes on the heap and hands them to the scene, which then owns them. The
// helpers set position, line and tick interval first, then the maximum, and call updateTicks last,
// because the ticks are laid out from all of these. A test that changes the range later has to
// call updateTicks again before it looks at the ticks.
class Axes : public ProfileSceneTest
{
      protected:
	// Placed as the profile places its depth axis.
	template <typename A = Axis> A *depthLike(double max)
	{
		auto *axis = new A(&view);
		axis->setOrientation(Axis::TopToBottom);
		axis->setMinimum(0);
		axis->setTickInterval(10000);
		axis->setTickSize(0.5);
		axis->setLineSize(96);
		axis->setPos(3, 3);
		axis->setLine(QLineF(0, 0, 0, 65));
		scene.addItem(axis);
		axis->setMaximum(max);
		axis->updateTicks();
		return axis;
	}
	// Sets neither orientation nor minimum, so it relies on the defaults: values run from left to
	// right starting at 0, from x = 3 to x = 97.
	template <typename A> A *timeLike(double max, double interval)
	{
		auto *axis = new A(&view);
		axis->setTickInterval(interval);
		axis->setTickSize(-0.5);
		axis->setLineSize(92);
		axis->setPos(3, 89.5);
		axis->setLine(QLineF(0, 0, 94, 0));
		scene.addItem(axis);
		axis->setMaximum(max);
		axis->updateTicks();
		return axis;
	}
	static QStringList texts(const Axis *axis)
	{
		QStringList t;
		for (const DiveTextItem *label : axis->tickLabels())
			t << label->text();
		return t;
	}
	// One digit per label, 1 for visible, so a single comparison checks both the number of labels
	// and which of them are hidden.
	static QString shown(const Axis *axis)
	{
		QString s;
		for (const DiveTextItem *label : axis->tickLabels())
			s += label->isVisible() ? '1' : '0';
		return s;
	}
	static void deliverDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
	// The depth-like axis over 0..30000 mm at 10000 mm ticks, 65 units long from (3, 3).
	const QStringList depth30000 = {
	    "DiveCartesianAxis pos=(3,3) visible=1 z=0 line=(3,3)-(3,68)",
	    "  DiveLineItem pos=(3,3) visible=1 z=0 line=(3,3)-(96,3)",
	    "  DiveLineItem pos=(3,24.666667) visible=1 z=0 line=(3,24.666667)-(96,24.666667)",
	    "  DiveLineItem pos=(3,46.333333) visible=1 z=0 line=(3,46.333333)-(96,46.333333)",
	    "  DiveTextItem pos=(2.5,3) visible=1 z=1 text=\"0\"",
	    "  DiveTextItem pos=(2.5,24.666667) visible=1 z=1 text=\"10000\"",
	    "  DiveTextItem pos=(2.5,46.333333) visible=1 z=1 text=\"20000\"",
	};
};

TEST_F(Axes, TicksCoverTheRangeWithoutTheMaximum)
{
	Axis *axis = depthLike(30000);
	EXPECT_TRUE(dumps_match(depth30000, item_dump(axis)));

	struct Case {
		double max;
		QStringList labels;
	};
	// A tick that would fall exactly on the maximum is left out: 10000 gives only the label 0,
	// while 10001 leaves room for a second tick at 10000.
	const Case cases[] = {
	    {35000, {"0", "10000", "20000", "30000"}},
	    {10000, {"0"}},
	    {10001, {"0", "10000"}},
	    {100000, {"0", "10000", "20000", "30000", "40000", "50000", "60000", "70000", "80000", "90000"}},
	};
	for (const Case &c : cases) {
		Axis *a = depthLike(c.max);
		EXPECT_EQ(texts(a), c.labels) << c.max;
		ASSERT_EQ(a->gridLines().size(), c.labels.size()) << c.max;
		for (int i = 0; i < c.labels.size(); i++) {
			// The spacing is the axis length divided by the number of intervals, which need not be
			// whole: for 35000 it is 65 / 3.5 = 18.57 units, so the tick at 30000 lies at 3 +
			// 55.71 = 58.71.
			const double y = 3 + i * 65.0 / (c.max / 10000);
			EXPECT_NEAR(a->tickLabels()[i]->scenePos().y(), y, 1e-3) << c.max << " label " << i;
			EXPECT_NEAR(a->gridLines()[i]->scenePos().y(), y, 1e-3) << c.max << " line " << i;
		}
	}
}

TEST_F(Axes, ShrinkingTheRangeRemovesTicksAndGrowingAddsThemBack)
{
	Axis *axis = depthLike(40000);
	ASSERT_EQ(axis->tickLabels().size(), 4);
	// The tick at 30000, which falls on the new maximum below and so has to go. The QPointers show
	// when its items are really deleted.
	QPointer<DiveTextItem> fourthLabel(axis->tickLabels()[3]);
	QPointer<DiveLineItem> fourthLine(axis->gridLines()[3]);

	axis->setMaximum(30000);
	axis->updateTicks();
	EXPECT_EQ(axis->tickLabels().size(), 3);
	EXPECT_EQ(axis->gridLines().size(), 3);
	// The surplus items have already left the axis's lists but are still alive, faded out, until
	// their deferred deletion is delivered.
	ASSERT_TRUE(fourthLabel && fourthLine);
	EXPECT_EQ(fourthLabel->opacity(), 0.0);
	deliverDeletes();
	EXPECT_FALSE(fourthLabel);
	EXPECT_FALSE(fourthLine);
	// The three ticks that stay must have moved too, from a spacing of 16.25 units to 21.67, to
	// match an axis made with this range from the start.
	EXPECT_TRUE(dumps_match(depth30000, item_dump(axis)));

	axis->setMaximum(40000);
	axis->updateTicks();
	EXPECT_EQ(texts(axis), (QStringList{"0", "10000", "20000", "30000"}));
	EXPECT_NEAR(axis->tickLabels()[3]->scenePos().y(), 3 + 3 * 65.0 / 4, 1e-3);
	EXPECT_NEAR(axis->gridLines()[3]->scenePos().y(), 3 + 3 * 65.0 / 4, 1e-3);
}

TEST_F(Axes, RangeBelowOneIntervalLeavesTheTicksAlone)
{
	Axis *axis = depthLike(30000);
	// Half an interval: updateTicks neither removes nor moves the existing ticks, so they still
	// show the layout of the old range. The negative range below is treated the same way.
	axis->setMaximum(5000);
	axis->updateTicks();
	EXPECT_TRUE(dumps_match(depth30000, item_dump(axis)));
	axis->setMaximum(-5000);
	axis->updateTicks();
	EXPECT_TRUE(dumps_match(depth30000, item_dump(axis)));
}

TEST_F(Axes, MaximumChangesOnlyBeyondTheFuzzyTest)
{
	Axis axis(&view);
	axis.setMaximum(30000);
	QSignalSpy maxChanged(&axis, &Axis::maxChanged);
	// A difference of 0.01 counts as the same maximum, one of 0.1 further down as a new one.
	// Values that are not finite are refused, and no refused value may emit maxChanged.
	for (double same : std::vector<double>{30000.00001, 30000.0, 29999.99, NAN, INFINITY, -INFINITY}) {
		axis.setMaximum(same);
		EXPECT_EQ(axis.maximum(), 30000.0) << same;
	}
	EXPECT_EQ(maxChanged.count(), 0);
	axis.setMaximum(30000.1);
	EXPECT_EQ(maxChanged.count(), 1);
	EXPECT_EQ(axis.maximum(), 30000.1);

	// Nothing changed since the last rebuild: outside print mode the ticks stay as they are.
	Axis *placed = depthLike(30000);
	placed->setMaximum(30000.00001);
	// A new interval alone does not trigger a rebuild; it is taken up only once the maximum has
	// really changed.
	placed->setTickInterval(5000);
	placed->updateTicks();
	EXPECT_TRUE(dumps_match(depth30000, item_dump(placed)));
}

TEST_F(Axes, ValuesMapAlongTheOrientation)
{
	struct Case {
		Axis::Orientation orientation;
		QPointF pos;
		QLineF line;
		double min, max, value, expected;
	};
	// The line's own offset counts as well as the position: a line starting at 5 on an axis at 3
	// puts the minimum at 8. BottomToTop and RightToLeft put the minimum at the far end of the
	// line, so with the axis at 51 and a line from 20 to 33, the range runs from 84 up to 71 and
	// its middle is at 77.5.
	const Case cases[] = {
	    {Axis::TopToBottom, {3, 3}, {0, 0, 0, 65}, 0, 30000, 0, 3},
	    {Axis::TopToBottom, {3, 3}, {0, 0, 0, 65}, 0, 30000, 30000, 68},
	    {Axis::TopToBottom, {3, 3}, {0, 0, 0, 65}, 0, 30000, 15000, 35.5},
	    {Axis::TopToBottom, {3, 3}, {0, 5, 0, 65}, 0, 30000, 0, 8},
	    {Axis::BottomToTop, {97, 70}, {0, 0, 0, 20}, 0, 1.6, 0, 90},
	    {Axis::BottomToTop, {97, 70}, {0, 0, 0, 20}, 0, 1.6, 1.6, 70},
	    {Axis::BottomToTop, {3, 51}, {0, 20, 0, 33}, 290000, 292000, 291000, 77.5},
	    {Axis::LeftToRight, {3, 89.5}, {0, 0, 94, 0}, 0, 3150, 1575, 50},
	    {Axis::RightToLeft, {3, 89.5}, {0, 0, 94, 0}, 0, 3150, 0, 97},
	    // no range: every value maps to the start of the axis
	    {Axis::TopToBottom, {3, 3}, {0, 0, 0, 65}, 0, 0, 12345, 3},
	    {Axis::BottomToTop, {97, 70}, {0, 0, 0, 20}, 1.6, 1.6, 0, 90},
	    {Axis::LeftToRight, {3, 89.5}, {0, 0, 94, 0}, 500, 500, 1e300, 3},
	    // values far outside the range stay finite
	    {Axis::LeftToRight, {3, 89.5}, {0, 0, 94, 0}, 0, 1e-300, 1e300, 3},
	    {Axis::TopToBottom, {3, 3}, {0, 0, 0, 65}, 0, 30000, std::nan(""), 3},
	};
	for (const Case &c : cases) {
		// These axes never enter a scene: mapping a value needs only the orientation, position,
		// line and range.
		Axis axis(&view);
		axis.setOrientation(c.orientation);
		axis.setPos(c.pos);
		axis.setLine(c.line);
		axis.setMinimum(c.min);
		axis.setMaximum(c.max);
		EXPECT_NEAR(axis.posAtValue(c.value), c.expected, 1e-9)
		    << "orientation " << c.orientation << " value " << c.value;
	}

	// Back from the scene: the time axis, whose minimum is 0.
	Axis *time = timeLike<TimeAxis>(3150, 300);
	// x = 50 is 47 units into a line of 94, half of 3150. Note that percentAt returns a fraction,
	// 0.5, and not 50.
	EXPECT_NEAR(time->valueAt(QPointF(50, 0)), 1575, 1e-9);
	EXPECT_NEAR(time->valueAt(QPointF(time->posAtValue(2400), 0)), 2400, 1e-9);
	EXPECT_NEAR(time->percentAt(QPointF(50, 0)), 0.5, 1e-9);
	// No line is set, so the axis has no length. Both functions must return 0 here instead of
	// dividing by it.
	Axis flat(&view);
	flat.setMaximum(100);
	EXPECT_EQ(flat.valueAt(QPointF(50, 50)), 0.0);
	EXPECT_EQ(flat.percentAt(QPointF(50, 50)), 0.0);
}

TEST_F(Axes, LabelTextsByKindOfAxis)
{
	struct Case {
		const char *name;
		// A function and not a finished axis, since the label texts depend on the unit preferences
		// at the time the ticks are built. Each axis is therefore made inside the loop, right
		// after its own case has set the units it needs.
		std::function<Axis *()> make;
		QStringList labels; // the first ones
		QString shown;	    // visibility of every label
	};
	auto depth = [this](int length, double max, double interval) {
		prefs.units.length = units::LENGTH(length);
		DepthAxis *axis = depthLike<DepthAxis>(max);
		axis->setTickInterval(interval);
		// The extra millimetre does two jobs. It makes the maximum a real change, without which
		// updateTicks would ignore the new interval, and it lets the tick at the old maximum
		// appear: 30001 gives 0, 10000, 20000 and 30000, four labels.
		axis->setMaximum(max + 1);
		axis->updateTicks();
		return axis;
	};
	// The time axis changes its labels at ten minutes: 540 s reads as minutes and seconds, 600 s
	// as whole minutes. Just past that, every other label is hidden, starting with the first: 601
	// s at 60 s gives eleven ticks, of which five are shown. The number of labels is not the
	// reason, as the eighteen of the 540 s axis are all visible.
	const Case cases[] = {
	    {"depth in metres",
	     [&] { return depth(units::METERS, 30000, 10000); },
	     {"", "10", "20", "30"},
	     "1111"},
	    {"depth in feet",
	     [&] { return depth(units::FEET, 27432, 9144); },
	     {"", "30", "60", "90"},
	     "1111"},
	    {"time of a short dive",
	     [&] { return timeLike<TimeAxis>(540, 30); },
	     {"0:00", "0:30", "1:00", "1:30"},
	     "111111111111111111"},
	    {"time of ten minutes",
	     [&] { return timeLike<TimeAxis>(600, 60); },
	     {"0", "1", "2", "3"},
	     "1111111111"},
	    {"time past ten minutes",
	     [&] { return timeLike<TimeAxis>(601, 60); },
	     {"0", "1", "2", "3"},
	     "01010101010"},
	    {"time of a long dive",
	     [&] { return timeLike<TimeAxis>(3150, 300); },
	     {"0", "5", "10", "15"},
	     "01010101010"},
	    {"temperature",
	     [&] {
		     prefs.units.temperature = units::FAHRENHEIT;
		     auto *axis = timeLike<TemperatureAxis>(0, 1000);
		     // The range is empty until here, so the ticks come from the second updateTicks.
		     // 293150 is 20 degrees Celsius in millikelvin, and four steps of 1000 give 20 to 23:
		     // the labels read Celsius even with Fahrenheit set.
		     axis->setMinimum(293150);
		     axis->setMaximum(297150);
		     axis->updateTicks();
		     return axis;
	     },
	     {"20", "21", "22", "23"},
	     "1111"},
	    {"cylinder pressure",
	     [&] { return timeLike<Axis>(200000, 50000); },
	     {"0", "50000", "100000", "150000"},
	     "1111"},
	};
	for (const Case &c : cases) {
		Axis *axis = c.make();
		EXPECT_EQ(texts(axis).mid(0, c.labels.size()), c.labels) << c.name;
		EXPECT_EQ(shown(axis), c.shown) << c.name;
	}
}

TEST_F(Axes, LabelColoursAndHiddenTicks)
{
	Axis *depth = depthLike<DepthAxis>(30000);
	Axis *time = timeLike<TimeAxis>(540, 60);
	Axis *pressure = timeLike<Axis>(200000, 50000);
	pressure->setTextVisible(false);
	pressure->setLinesVisible(false);
	// A label draws its text as two child paths; the second one carries the text colour in its
	// brush.
	auto brush = [](Axis *axis) {
		return qgraphicsitem_cast<QGraphicsPathItem *>(axis->tickLabels()[1]->childItems()[1])
		    ->brush()
		    .color();
	};
	EXPECT_EQ(brush(depth), QColor(0xb0, 0, 0));
	EXPECT_EQ(brush(time), QColor(Qt::blue));
	EXPECT_EQ(brush(pressure), QColor(Qt::black));
	for (DiveTextItem *label : pressure->tickLabels())
		EXPECT_FALSE(label->isVisible());
	for (DiveLineItem *line : pressure->gridLines())
		EXPECT_FALSE(line->isVisible());
	// Labels created later follow the setting too.
	pressure->setMaximum(300000);
	pressure->updateTicks();
	EXPECT_EQ(shown(pressure), "000000");
	EXPECT_EQ(depth->gridLines()[0]->pen().color(), getColor(TIME_GRID, false));
}

TEST_F(Axes, PrintModeRebuildsEveryTimeWithThinGrid)
{
	prefs.units.length = units::METERS;
	DepthAxis *axis = depthLike<DepthAxis>(30000);
	// The pen is cosmetic, so its width of 2 does not grow or shrink with the scale of the view.
	EXPECT_EQ(axis->gridPen().width(), 2);
	EXPECT_TRUE(axis->gridPen().isCosmetic());

	// Outside print mode an unchanged axis keeps its texts, whatever the units now are.
	prefs.units.length = units::FEET;
	axis->updateTicks();
	EXPECT_EQ(texts(axis), (QStringList{"", "10", "20"}));

	view.setPrintMode(true);
	axis->setPrintMode(true);
	EXPECT_EQ(axis->pen().width(), 0);
	// The grid lines that already exist take the thin pen from setPrintMode itself, before any
	// call to updateTicks.
	for (DiveLineItem *line : axis->gridLines())
		EXPECT_EQ(line->pen(), axis->pen());
	// The same call on the same range did nothing above; in print mode it rebuilds, so the labels
	// now turn to feet: 10 m is 32.8 ft, shown as 33, and 20 m is 65.6 ft, shown as 66.
	axis->updateTicks();
	EXPECT_EQ(texts(axis), (QStringList{"", "33", "66"}));
}

TEST_F(Axes, DepthLabelsFollowAChangeOfLengthUnit)
{
	prefs.units.length = units::METERS;
	DepthAxis *axis = depthLike<DepthAxis>(30000);
	axis->settingsChanged(); // same unit: nothing to do
	EXPECT_EQ(texts(axis), (QStringList{"", "10", "20"}));
	prefs.units.length = units::FEET;
	// A change of unit redraws the labels from here, although the range is unchanged and the test
	// does not call updateTicks.
	axis->settingsChanged();
	EXPECT_EQ(texts(axis), (QStringList{"", "33", "66"}));
}

// Fixture for the axis that takes its range from the plot data instead of from setMaximum. The
// preferences choose which gases count, so a test sets them before make() or fill().
class PartialPressureAxis : public Axes
{
      protected:
	PartialGasPressureAxis *make(DivePlotDataModel *model)
	{
		auto *axis = new PartialGasPressureAxis(&view);
		axis->setOrientation(Axis::BottomToTop);
		axis->setMinimum(0);
		axis->setTickInterval(1);
		axis->setTickSize(1);
		axis->setLineSize(96);
		axis->setFontLabelScale(0.7);
		axis->setPos(97, 70);
		axis->setLine(QLineF(0, 0, 0, 20));
		scene.addItem(axis);
		// Handed over last, when the geometry is set: the tests read the maximum and the ticks
		// right after make(), so the axis has to work them out from the model here.
		axis->setModel(model);
		return axis;
	}
	// Builds three rows of which only the middle one has pressures, so the axis has to look
	// through the rows to find the largest value. The rows live in a member because info points
	// into them and they must outlast this call.
	void fill(DivePlotDataModel &model, double o2, double n2, double he)
	{
		entries.assign(3, plot_data());
		for (plot_data &e : entries)
			memset(&e, 0, sizeof(e));
		entries[1].pressures = {o2, n2, he};
		plot_info info = {};
		info.nr = 3;
		info.entry = entries.data();
		model.setDive(d.get(), info);
	}
	std::vector<plot_data> entries;
	std::unique_ptr<struct dive, void (*)(struct dive *)> d{alloc_dive(), [](struct dive *x) {
									clear_dive(x);
									free(x);
								}};
};

TEST_F(PartialPressureAxis, RangeFollowsTheLargestShownPressure)
{
	struct Case {
		bool po2, pn2, phe;
		double o2, n2, he;
		bool visible;
		double max, interval;
		int labels;
	};
	// The maximum is the largest pressure among the enabled gases, cut to tenths, plus 0.2: 1.43
	// gives 1.4 + 0.2 = 1.6, and 4.05 gives 4.2. Gases that are switched off do not count, so the
	// nitrogen at 3.1 matters only in the third case. The interval is 0.25 for the smaller ranges
	// and 0.5 at 4.2, hence 1.6 / 0.25 = 6.4, seven ticks, and 4.2 / 0.5 = 8.4, nine. With no gas
	// enabled the axis is hidden and has no ticks.
	const Case cases[] = {
	    {true, false, false, 1.43, 3.1, 0.5, true, 1.6, 0.25, 7},
	    {true, false, false, 4.05, 0.2, 0.0, true, 4.2, 0.5, 9},
	    {true, true, false, 1.43, 3.1, 0.5, true, 3.3, 0.25, 14},
	    {false, false, true, 1.43, 3.1, 0.5, true, 0.7, 0.25, 3},
	    {false, false, false, 1.43, 3.1, 0.5, false, -0.8, 0.25, 0},
	};
	for (const Case &c : cases) {
		prefs.pp_graphs.po2 = c.po2;
		prefs.pp_graphs.pn2 = c.pn2;
		prefs.pp_graphs.phe = c.phe;
		DivePlotDataModel model;
		fill(model, c.o2, c.n2, c.he);
		PartialGasPressureAxis *axis = make(&model);
		EXPECT_EQ(axis->isVisible(), c.visible) << c.max;
		EXPECT_NEAR(axis->maximum(), c.max, 1e-9);
		EXPECT_EQ(axis->tickInterval(), c.interval) << c.max;
		EXPECT_EQ(axis->tickLabels().size(), c.labels) << c.max;
		if (c.labels) {
			// The first label belongs to 0, so the second one must read exactly one interval.
			EXPECT_EQ(axis->tickLabels()[1]->text(), QString::number(c.interval));
		}
		delete axis;
	}
}

TEST_F(PartialPressureAxis, FollowsTheModelsDataChanges)
{
	prefs.pp_graphs = {true, false, false, 0.16, 1.6, 4.0, 13.0};
	DivePlotDataModel model;
	PartialGasPressureAxis *axis = make(&model);
	EXPECT_TRUE(axis->isVisible());
	EXPECT_EQ(axis->maximum(), 0.0); // no rows yet
	fill(model, 1.43, 0, 0);
	// The model's signal is enough to make the axis work out its range and ticks again; nothing is
	// called on the axis itself. For 2.0 below, the maximum becomes 2.2, and 2.2 / 0.25 = 8.8
	// gives nine ticks.
	model.emitDataChanged();
	EXPECT_NEAR(axis->maximum(), 1.6, 1e-9);
	EXPECT_EQ(axis->tickLabels().size(), 7);
	fill(model, 2.0, 0, 0);
	model.emitDataChanged();
	EXPECT_NEAR(axis->maximum(), 2.2, 1e-9);
	EXPECT_EQ(axis->tickLabels().size(), 9);
	// Only the first line of the dump, the axis itself, is compared; its ticks are left out.
	EXPECT_TRUE(dumps_match({"PartialGasPressureAxis pos=(97,70) visible=1 z=0 line=(97,70)-(97,90)"},
				item_dump(axis).mid(0, 1)));
}

// Damaged or degenerate plot data: nothing may crash or place an item at a coordinate that is no
// number, and the number of ticks stays bounded.
TEST_F(Axes, DegenerateRangesKeepEveryItemFinite)
{
	struct Case {
		double min, max, interval;
	};
	// Each row breaks the tick arithmetic in its own way: an empty or reversed range, an interval
	// that is zero, negative or no number, a range of 2e308 that overflows a double, or a count no
	// scene could hold, such as 30000 / 1e-20 = 3e24 ticks.
	const Case cases[] = {
	    {0, 0, 1},	       {0, 1e12, 1},	      {0, 1e300, 1e-300}, {-1e308, 1e308, 1},
	    {0, 30000, 0},     {0, 30000, -10000},    {5, -5, 1},	  {0, 30000, std::nan("")},
	    {0, 30000, 1e-20}, {INT_MIN, INT_MAX, 1},
	};
	int kind = 0;
	for (Axis::Orientation o :
	     {Axis::TopToBottom, Axis::BottomToTop, Axis::LeftToRight, Axis::RightToLeft}) {
		for (const Case &c : cases) {
			// Ten cases are not a multiple of three, so the kinds shift by one with each
			// orientation. Over the four orientations every case therefore meets all three kinds
			// of axis.
			kind = (kind + 1) % 3;
			Axis *axis = kind == 0	 ? new Axis(&view)
				     : kind == 1 ? (Axis *)new TimeAxis(&view)
						 : (Axis *)new DepthAxis(&view);
			axis->setOrientation(o);
			// A slanted line has a length in both directions, so it serves the vertical and the
			// horizontal orientations alike.
			axis->setLine(QLineF(0, 0, 94, 65));
			scene.addItem(axis);
			axis->setMinimum(c.min);
			axis->setMaximum(c.max);
			axis->setTickInterval(c.interval);
			axis->updateTicks();
			EXPECT_LE(axis->tickLabels().size(), 100) << c.max << "/" << c.interval;
			for (const QGraphicsItem *item : axis->childItems()) {
				EXPECT_TRUE(std::isfinite(item->scenePos().x()) &&
					    std::isfinite(item->scenePos().y()))
				    << c.min << ".." << c.max << "/" << c.interval;
			}
			for (double v : {c.min, c.max, 0.0, 1e300, -1e300})
				EXPECT_TRUE(std::isfinite(axis->posAtValue(v)));
			delete axis;
		}
	}
}

TEST_F(PartialPressureAxis, PlotDataFromFewOrExtremeSamples)
{
	prefs.pp_graphs = {true, true, true, 0.16, 1.6, 4.0, 13.0};
	// From no samples at all, through a single one and dives that never leave the surface, to 1000
	// m reached within a minute.
	const std::vector<std::vector<PlotRow>> dives = {
	    {},
	    {{0, 0}},
	    {{0, 5000}},
	    {{0, 0}, {10, 0}},
	    {{0, 0}, {60, 1000000, 400000, 2000000000}, {120, 0}},
	    {{0, 0}, {600, 0}, {1200, 0}},
	};
	for (const std::vector<PlotRow> &rows : dives) {
		TestPlot plot(rows);
		DivePlotDataModel model;
		model.setDive(plot.dive, plot.info);
		PartialGasPressureAxis *axis = make(&model);
		Axis *time = timeLike<TimeAxis>(get_maxtime(&plot.info), 600);
		Axis *depth = depthLike<DepthAxis>(get_maxdepth(&plot.info));
		for (Axis *a : {(Axis *)axis, time, depth}) {
			EXPECT_TRUE(std::isfinite(a->maximum()));
			EXPECT_LE(a->tickLabels().size(), 100);
			for (const QGraphicsItem *item : a->childItems())
				EXPECT_TRUE(std::isfinite(item->scenePos().x()) &&
					    std::isfinite(item->scenePos().y()));
		}
		// Besides the ticks, every row's time and depth must map to a finite place, since the
		// profile's curves are plotted through these axes.
		for (int row = 0; row < model.rowCount(); row++) {
			EXPECT_TRUE(std::isfinite(time->posAtValue(
			    model.data(model.index(row, DivePlotDataModel::TIME)).toDouble())));
			EXPECT_TRUE(std::isfinite(depth->posAtValue(
			    model.data(model.index(row, DivePlotDataModel::DEPTH)).toDouble())));
		}
		delete axis;
		delete time;
		delete depth;
	}
	// Partial pressures no gas reaches, or that are no number.
	for (double o2 : {1e300, -5.0, (double)NAN, (double)INFINITY, 1e-300}) {
		DivePlotDataModel model;
		// All three gases get the same value and all three are enabled, so no ordinary pressure
		// can hide the odd one.
		fill(model, o2, o2, o2);
		PartialGasPressureAxis *axis = make(&model);
		EXPECT_TRUE(std::isfinite(axis->maximum())) << o2;
		EXPECT_LE(axis->tickLabels().size(), 100) << o2;
		for (const QGraphicsItem *item : axis->childItems())
			EXPECT_TRUE(std::isfinite(item->scenePos().x()) &&
				    std::isfinite(item->scenePos().y()))
			    << o2;
		delete axis;
	}
}

// The axes as the profile lays them out in print mode, drawn for a look.
TEST_F(Axes, ProfileLayoutScreenshot)
{
	// Print mode and the font scale go to the view before any axis is made on it.
	view.setPrintMode(true);
	view.setFontPrintScale(0.8);
	TestPlot plot({{0, 0, 0, 0},
		       {120, 18000, 290150, 200000},
		       {1800, 16000, 289150, 120000},
		       {2400, 5000, 291150, 80000},
		       {2700, 0, 292150, 70000}});
	DivePlotDataModel model;
	model.setDive(plot.dive, plot.info);
	prefs.pp_graphs.po2 = true;

	DepthAxis *depth = depthLike<DepthAxis>(get_maxdepth(&plot.info));
	TimeAxis *time = timeLike<TimeAxis>(get_maxtime(&plot.info), 300);
	// Built by hand, because make() belongs to the other fixture. The tick interval is left out:
	// the axis chooses it from the data, as the cases of its range test show.
	auto *pp = new PartialGasPressureAxis(&view);
	pp->setOrientation(Axis::BottomToTop);
	pp->setTickSize(1);
	pp->setLineSize(96);
	pp->setFontLabelScale(0.7);
	pp->setPos(97, 70);
	pp->setLine(QLineF(0, 0, 0, 20));
	scene.addItem(pp);
	pp->setModel(&model);
	for (Axis *a : {(Axis *)depth, (Axis *)time, (Axis *)pp}) {
		// Each axis is switched separately from the view, and the update after it rebuilds the
		// ticks for print.
		a->setPrintMode(true);
		a->updateTicks();
	}
	// The third label needs a maximum above 20000 mm, while the deepest sample is at 18000:
	// get_maxdepth leaves some room below the dive.
	EXPECT_EQ(texts(depth).mid(0, 3), (QStringList{"", "10", "20"}));
	EXPECT_EQ(texts(time).mid(0, 3), (QStringList{"0", "5", "10"}));
	EXPECT_FALSE(texts(pp).isEmpty());
	// Only the writing of the pictures is checked, at a desktop and a phone size; how they look is
	// left to the eye.
	EXPECT_FALSE(save_scene_screenshot(scene, "ProfileAxes", QSize(800, 450)).isEmpty());
	EXPECT_FALSE(save_scene_screenshot(scene, "ProfileAxesPhone", QSize(360, 220)).isEmpty());
}

} // namespace
