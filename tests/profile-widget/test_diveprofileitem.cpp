// The curve and area items: when they recompute, the depth labels, the ceiling cut, the temperature
// labels, cylinder pressure stretches and labels, partial pressure alerts, and odd plot data.
#include "profile-widget/diveprofileitem.h"

#include <gtest/gtest.h>

#include <QGraphicsPathItem>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <climits>
#include <cmath>
#include <functional>
#include <vector>

#include "core/dive.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/plotbuilder.h"
#include "support/profilescene.h"

namespace
{

// Every field but time and depth stays zero, which the curves read as a missing value, so a test
// fills in just the fields it is about.
plot_data entry(int sec, int depth)
{
	plot_data e = {};
	e.sec = sec;
	e.depth = depth;
	return e;
}

// Takes the colour from the label's second child, the glyph outlines. If that child is absent, the
// cast yields null and the result is an invalid colour, so a comparison fails instead of crashing.
QColor labelColor(const DiveTextItem *label)
{
	const auto *glyphs = qgraphicsitem_cast<const QGraphicsPathItem *>(label->childItems().value(1));
	return glyphs ? glyphs->brush().color() : QColor();
}

// Rejects NaN as well as both infinities, in either coordinate.
bool finitePoint(const QPointF &p)
{
	return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Time 0..1000 s maps to x 0..100 and the vertical value 0..max to y 0..100, so expected points
// are easy to write down.
class Curves : public ProfileSceneTest
{
      protected:
	// The depth axis spans 100000 mm, so one metre is one unit of y. The scene owns the axes once
	// they are added, while the dive belongs to the fixture and is released in the destructor.
	Curves()
	{
		timeAxis = axis(1000, DiveCartesianAxis::LeftToRight);
		depthAxis = axis(100000, DiveCartesianAxis::TopToBottom);
		dive = alloc_dive();
	}
	// The model was handed the dive and a pointer into entries, so it is cleared first, while both
	// still exist. clear_dive releases what the dive holds and free then returns the struct
	// itself.
	~Curves() override
	{
		model.clear();
		clear_dive(dive);
		free(dive);
	}
	// Adds an axis from 0 to max that is 100 units long, so a value v lies at v * 100 / max from
	// its start. A test that needs another lower bound sets it afterwards.
	DiveCartesianAxis *axis(double max, DiveCartesianAxis::Orientation orientation)
	{
		auto *a = new DiveCartesianAxis(&view);
		a->setOrientation(orientation);
		a->setMinimum(0);
		a->setMaximum(max);
		const bool horizontal = orientation == DiveCartesianAxis::LeftToRight;
		a->setLine(horizontal ? QLineF(0, 0, 100, 0) : QLineF(0, 0, 0, 100));
		scene.addItem(a);
		return a;
	}
	// Replaces the plot and announces it, which makes the attached items recompute.
	void load(const std::vector<plot_data> &rows)
	{
		// The plot info only points at the rows, so they are copied into the fixture first and
		// outlive the caller's temporary list.
		entries = rows;
		plot_info info = {};
		info.nr = int(entries.size());
		info.entry = entries.empty() ? nullptr : entries.data();
		model.setDive(dive, info);
		model.emitDataChanged();
	}
	// Fully set up: both axes, the model, time and the given column.
	template <typename Item> Item *setUp(Item *item, int column, DiveCartesianAxis *vertical = nullptr)
	{
		// Several tests load data first and read the polygon right after this call, so the setters
		// themselves must lead to a recompute once the last missing piece, here the vertical
		// column, is in place.
		scene.addItem(item);
		item->setHorizontalAxis(timeAxis);
		item->setVerticalAxis(vertical ? vertical : depthAxis);
		item->setModel(&model);
		item->setHorizontalDataColumn(DivePlotDataModel::TIME);
		item->setVerticalDataColumn(column);
		return item;
	}

	DivePlotDataModel model;
	// Plain pointers to axes the scene owns; the fixture must not delete them.
	DiveCartesianAxis *timeAxis;
	DiveCartesianAxis *depthAxis;
	struct dive *dive;
	// Backing store for the plot info's entry pointer; it has to stay unchanged for as long as the
	// model uses that plot.
	std::vector<plot_data> entries;
};

// A marker polygon stands in for the curve. If it survives a trigger, the item did not recompute;
// if the expected curve replaces it, the item did.
TEST_F(Curves, RecomputesOnlyWhenSetUpAndOnEveryDataChange)
{
	load({entry(0, 0), entry(500, 50000), entry(1000, 0)});
	// The rows loaded above cannot produce a point at (-1, -1), so the marker is never mistaken
	// for a computed curve.
	const QPolygonF marker({QPointF(-1, -1)});
	enum Missing {
		NoModel,
		NoHorizontalAxis,
		NoVerticalAxis,
		NoHorizontalColumn,
		NoVerticalColumn,
		EmptyModel
	};
	// Each round leaves out exactly one thing an item needs, or supplies a model without rows.
	for (Missing missing :
	     {NoModel, NoHorizontalAxis, NoVerticalAxis, NoHorizontalColumn, NoVerticalColumn, EmptyModel}) {
		SCOPED_TRACE(missing);
		// Declared before the item so that it is still alive when the item using it is deleted at
		// the end of the round.
		DivePlotDataModel empty;
		auto *item = new DiveTemperatureItem;
		scene.addItem(item);
		if (missing != NoHorizontalAxis)
			item->setHorizontalAxis(timeAxis);
		if (missing != NoVerticalAxis)
			item->setVerticalAxis(depthAxis);
		if (missing != NoModel)
			item->setModel(missing == EmptyModel ? &empty : &model);
		if (missing != NoHorizontalColumn)
			item->setHorizontalDataColumn(DivePlotDataModel::TIME);
		// Planted before the last setter runs, so the test also catches a setter that recomputes
		// while something else is still missing.
		item->setPolygon(marker);
		if (missing != NoVerticalColumn)
			item->setVerticalDataColumn(DivePlotDataModel::DEPTH);
		model.emitDataChanged();
		emit timeAxis->sizeChanged();
		emit depthAxis->maxChanged();
		// Called directly as well, because without a model no data change signal reaches the item.
		item->modelDataChanged(model.index(0, 0), model.index(2, 3));
		EXPECT_EQ(marker, item->polygon());
		// Deleting the item also takes it out of the scene, so the next round's signals reach no
		// leftover item.
		delete item;
	}

	// A set-up item recomputes on any change, whatever columns it names, and empties on removal.
	auto *item = setUp(new DiveProfileItem, DivePlotDataModel::DEPTH);
	// 500 s of 1000 s gives x 50, and 50000 mm of 100000 mm gives y 50.
	const QPolygonF expected({QPointF(0, 0), QPointF(50, 50), QPointF(100, 0)});
	// The triggers are a change without valid indexes, a change of one PO2 cell that this item
	// does not draw, and one signal from each axis.
	const std::vector<std::function<void()>> changes = {
	    [&] { emit model.dataChanged(QModelIndex(), QModelIndex()); },
	    [&] {
		    emit model.dataChanged(model.index(1, DivePlotDataModel::PO2),
					   model.index(1, DivePlotDataModel::PO2));
	    },
	    [&] { emit timeAxis->sizeChanged(); },
	    [&] { emit depthAxis->maxChanged(); },
	};
	for (size_t i = 0; i < changes.size(); i++) {
		SCOPED_TRACE(i);
		item->setPolygon(marker);
		changes[i]();
		// Only the three curve points are compared, since the area may continue with the ceiling's
		// way back, depending on settings this test leaves as they are.
		EXPECT_EQ(expected, item->polygon().mid(0, 3));
	}
	// This plot gives the item labels, confirmed below, so that finding none after clear() proves
	// they were removed.
	TestPlot plot({{0, 0}, {500, 50000}, {1000, 0}});
	model.setDive(plot.dive, plot.info);
	model.emitDataChanged();
	EXPECT_GT(item->labels().size(), 0);
	model.clear();
	EXPECT_TRUE(item->polygon().isEmpty());
	EXPECT_TRUE(item->labels().isEmpty());
}

// Runs whole plots through the item and compares the label texts in order, then checks alignment,
// colour and position where a case has something particular to show.
TEST_F(Curves, DepthLabelsMarkTheDeepestAndShallowestPoints)
{
	prefs.units.length = units::METERS;
	struct Case {
		const char *name;
		std::vector<PlotRow> rows;
		QStringList labels; // text @ time
	};
	// In the first case 1900 mm and 1800 mm both stay above 2 m, so nothing is labelled. In the
	// last one the two deep points and the shallow one between them each get a label, in order of
	// time.
	const Case cases[] = {
	    {"all above 2 m", {{0, 0}, {60, 1900}, {600, 1800}, {660, 0}}, {}},
	    {"deepest 23.4 m", {{0, 0}, {120, 23400}, {400, 10000}, {700, 0}}, {"23.4@120"}},
	    {"deep, up, down",
	     {{0, 0}, {100, 30000}, {600, 5000}, {900, 20000}, {1000, 0}},
	     {"30.0@100", "5.0@600", "20.0@900"}},
	};
	auto *item = setUp(new DiveProfileItem, DivePlotDataModel::DEPTH);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		TestPlot plot(c.rows);
		model.setDive(plot.dive, plot.info);
		model.emitDataChanged();
		QStringList labels;
		for (DiveTextItem *label : item->labels()) {
			labels << label->text();
			// Each label sits on the depth curve at its entry.
			const plot_info &info = model.data();
			// The label must coincide with one of the plot's entries, whichever that is; the exact
			// place is checked for the 23.4 m case below.
			bool onEntry = false;
			for (int i = 0; i < info.nr; i++)
				onEntry |=
				    label->pos() == QPointF(timeAxis->posAtValue(info.entry[i].sec),
							    depthAxis->posAtValue(info.entry[i].depth));
			EXPECT_TRUE(onEntry) << label->text().toStdString();
		}
		QStringList expected;
		// Only the text before '@' is compared. The time after it tells the reader which sample is
		// meant.
		for (const QString &l : c.labels)
			expected << l.section('@', 0, 0);
		EXPECT_EQ(expected, labels);
		if (QString(c.name) == "deepest 23.4 m") {
			// Stops the test here if the label is missing, because first() must not be called on
			// an empty list.
			ASSERT_EQ(1, item->labels().size());
			const DiveTextItem *label = item->labels().first();
			// In DiveTextItem AlignBottom puts the text below its position, so a deep label hangs
			// under the curve, while the shallow one, with AlignTop, stands above it.
			EXPECT_EQ(int(Qt::AlignHCenter | Qt::AlignBottom), label->alignment());
			EXPECT_EQ(getColor(SAMPLE_DEEP), labelColor(label));
			// 120 s / 10 gives x 12 and 23400 mm / 1000 gives y 23.4.
			EXPECT_EQ(QPointF(12, 23.4), label->pos());
		}
		if (QString(c.name) == "deep, up, down") {
			EXPECT_EQ(int(Qt::AlignHCenter | Qt::AlignTop), item->labels().value(1)->alignment());
			EXPECT_EQ(getColor(SAMPLE_SHALLOW), labelColor(item->labels().value(1)));
		}
	}
}

// Goes through three states: ceiling off, ceiling cut out of the depth area, and ceiling painted
// red over an uncut area.
TEST_F(Curves, ReportedCeilingCutsTheAreaOrIsPaintedRed)
{
	TechnicalDetailsSettings *tech = SettingsObjectWrapper::instance()->techDetails;
	// Both settings live in a shared object, so the starting state is set explicitly.
	tech->setDCceiling(false);
	tech->setRedceiling(false);
	std::vector<plot_data> rows = {entry(0, 0), entry(200, 40000), entry(500, 30000), entry(800, 10000),
				       entry(1000, 0)};
	// A stop depth of 6000 mm while in deco puts the ceiling at y 6 for the sample at 500 s.
	rows[2].in_deco = 1;
	rows[2].stopdepth = 6000;
	rows[3].in_deco = 1;
	rows[3].stopdepth = 20000; // deeper than the diver: the cut follows the diver
	load(rows);
	auto *area = setUp(new DiveProfileItem, DivePlotDataModel::DEPTH);
	auto *ceiling = setUp(new DiveReportedCeiling, DivePlotDataModel::CEILING);
	const QPolygonF curve({{0, 0}, {20, 40}, {50, 30}, {80, 10}, {100, 0}});
	EXPECT_EQ(curve, area->polygon());
	EXPECT_FALSE(ceiling->isVisible());

	// Toggling the settings recomputes the area and shows the ceiling item.
	tech->setDCceiling(true);
	EXPECT_TRUE(ceiling->isVisible());
	// After the curve the area runs back along the ceiling from the last sample to the first. At
	// 800 s the stop of 20 m is limited to the diver's 10 m, at 500 s it is 6 m, and samples
	// outside deco return along the surface.
	EXPECT_EQ(curve + QPolygonF({{100, 0}, {80, 10}, {50, 6}, {20, 0}, {0, 0}}), area->polygon());
	// One extra surface point opens the polygon, so five samples give six points.
	EXPECT_EQ(QPolygonF({{0, 0}, {0, 0}, {20, 0}, {50, 6}, {80, 10}, {100, 0}}), ceiling->polygon());
	// Returns the first and last gradient colours. Without a gradient both are invalid colours, so
	// the comparison fails rather than dereferencing null.
	const auto stops = [](const QGraphicsPolygonItem *item) {
		const QGradientStops s =
		    item->brush().gradient() ? item->brush().gradient()->stops() : QGradientStops();
		return std::make_pair(s.value(0).second, s.value(s.size() - 1).second);
	};
	// While the area is cut, the ceiling is filled with the background colour at both ends and the
	// depth gradient stays on the area.
	EXPECT_EQ(std::make_pair(getColor(BACKGROUND_TRANS), getColor(BACKGROUND_TRANS)), stops(ceiling));
	EXPECT_EQ(std::make_pair(getColor(DEPTH_TOP), getColor(DEPTH_BOTTOM)), stops(area));

	tech->setRedceiling(true);
	// Sends a data change so that both items are rebuilt with the new setting before they are
	// compared.
	model.emitDataChanged();
	EXPECT_EQ(curve, area->polygon());
	EXPECT_EQ(std::make_pair(getColor(CEILING_SHALLOW), getColor(CEILING_DEEP)), stops(ceiling));
	save_scene_screenshot(scene, "ProfileRedCeiling");
	tech->setDCceiling(false);
	EXPECT_FALSE(ceiling->isVisible());
}

// A temperature of 0 mK counts as no reading. Each case checks how many points remain in the curve
// and which of them are labelled.
TEST_F(Curves, TemperatureCurveSkipsMissingReadingsAndThinsItsLabels)
{
	prefs.units.temperature = units::CELSIUS;
	DiveCartesianAxis *tempAxis = axis(300000, DiveCartesianAxis::BottomToTop);
	tempAxis->setMinimum(200000);
	struct Case {
		const char *name;
		std::vector<std::pair<int, int>> readings; // s, mK
		int points;
		QStringList labels;
	};
	// 293150 mK less 273150 is 20.0°C. In the second case 150000, 200000 and 190000 mK are all
	// drawn, giving three points, but are too cold to be labelled.
	const Case cases[] = {
	    {"gaps joined",
	     {{0, 293150}, {100, 0}, {200, 0}, {300, 291150}, {400, 0}},
	     2,
	     {"20.0°C", "18.0°C"}},
	    {"cold readings never labelled", {{0, 150000}, {400, 200000}, {900, 190000}}, 3, {}},
	    {"one reading at 0 s", {{0, 288150}}, 1, {"15.0°C"}},
	    {"one reading later", {{500, 288150}}, 1, {"15.0°C"}},
	    {"no readings", {{0, 0}, {500, 0}}, 0, {}},
	};
	auto *item = setUp(new DiveTemperatureItem, DivePlotDataModel::TEMPERATURE, tempAxis);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<plot_data> rows;
		for (const auto &r : c.readings) {
			rows.push_back(entry(r.first, 10000));
			rows.back().temperature = r.second;
		}
		load(rows);
		EXPECT_EQ(c.points, item->polygon().size());
		QStringList labels;
		for (DiveTextItem *label : item->labels())
			labels << label->text();
		EXPECT_EQ(c.labels, labels);
		// The guard keeps last() away from the empty lists of the cases without labels.
		if (!item->labels().isEmpty()) {
			EXPECT_EQ(int(Qt::AlignLeft | Qt::AlignBottom), item->labels().last()->alignment());
		}
	}
}

TEST_F(Curves, CylinderPressureStretchesAndLabels)
{
	prefs.units.pressure = units::BAR;
	DiveCartesianAxis *pressureAxis = axis(250000, DiveCartesianAxis::BottomToTop);
	// The column merely completes the set-up. The rows carry no temperature, and the expected
	// curves come from their cylinder pressures.
	auto *item = setUp(new DiveGasPressureItem, DivePlotDataModel::TEMPERATURE, pressureAxis);
	// Even cylinders get sensor readings and odd ones interpolated pressures, so both sources are
	// exercised.
	const auto row = [](int sec, std::vector<int> pressures) {
		plot_data e = entry(sec, 10000);
		for (size_t c = 0; c < pressures.size(); c++)
			e.pressure[c][c % 2 ? INTERPOLATED_PR : SENSOR_PR] = pressures[c];
		return e;
	};

	// A gap of more than 120 s splits the curve; 120 s does not.
	load({row(0, {200000}), row(100, {190000}), row(220, {180000}), row(400, {0}), row(500, {150000}),
	      row(600, {140000})});
	// The 0 at 400 s is no reading, so the gap runs from 220 s to 500 s, 280 s in all, while 100 s
	// to 220 s is exactly 120 s. That leaves stretches of three and two points.
	ASSERT_EQ(2, item->pressurePolygons().size());
	EXPECT_EQ(3, item->pressurePolygons()[0].size());
	EXPECT_EQ(2, item->pressurePolygons()[1].size());
	EXPECT_EQ(5, item->polygon().size());

	// Readings only at time 0: a start label and a gas label, no end label.
	load({row(0, {200000}), row(300, {0})});
	QStringList texts;
	for (DiveTextItem *label : item->labels())
		texts << label->text();
	EXPECT_EQ(QStringList({"200 bar", "AIR"}), texts);

	// Three cylinders starting together: their start labels alternate top, bottom, top.
	std::vector<plot_data> rows = {row(0, {200000, 210000, 220000}), row(60, {190000, 205000, 215000})};
	// The two rows differ in SAC so that a segment's colour shows which of its ends was used.
	rows[0].sac = 12000;
	rows[1].sac = 30000;
	load(rows);
	ASSERT_EQ(9, item->labels().size()); // start and gas label per cylinder, then 3 end labels
	const QList<DiveTextItem *> &labels = item->labels();
	const int top = Qt::AlignTop, bottom = Qt::AlignBottom;
	// The first six entries are start and gas label pairs, where both labels of a cylinder share a
	// side. The end labels follow in cylinder order with the same sides plus AlignLeft.
	EXPECT_EQ(QList<int>({top, top, bottom, bottom, top, top, top | Qt::AlignLeft, bottom | Qt::AlignLeft,
			      top | Qt::AlignLeft}),
		  [&] {
			  QList<int> a;
			  for (DiveTextItem *l : labels)
				  a << l->alignment();
			  return a;
		  }());
	// Each segment takes the SAC colour of the entry its first point came from.
	ASSERT_EQ(3, item->pressurePolygons().size());
	// Segment 1 joins points 0 and 1, so it must use the 12000 of the first row and not the 30000
	// of the second.
	for (int p = 0; p < 3; p++)
		EXPECT_EQ(getSacColor(12000, displayed_dive.sac), item->segmentColor(p, 1));
	// Without a SAC value the segment is a translucent grey, even though its end point still has
	// one.
	rows[0].sac = 0;
	load(rows);
	EXPECT_EQ(QColor::fromRgbF(0.5, 0.5, 0.5, 0.25), item->segmentColor(2, 1));
}

// The mean is the running sum of depth over time divided by the elapsed seconds.
TEST_F(Curves, MeanDepthLineFollowsTheRunningMeanAndTheSetting)
{
	prefs.units.length = units::METERS;
	std::vector<plot_data> rows = {entry(0, 0), entry(100, 20000), entry(200, 20000), entry(300, 0)};
	rows[1].running_sum = 1000000; // 10 m over 100 s
	// 3000000 / 200 s is 15000 mm, hence y 15 at x 20.
	rows[2].running_sum = 3000000;
	rows[3].running_sum = 0; // no mean: left out
	load(rows);
	auto *item = setUp(new DiveMeanDepthItem, DivePlotDataModel::INSTANT_MEANDEPTH);
	EXPECT_EQ(QPolygonF(QVector<QPointF>{{10, 10}, {20, 15}}), item->polygon());
	ASSERT_EQ(1, item->labels().size());
	EXPECT_EQ(QString("15.0m"), item->labels().first()->text());
	// The label shows the last mean but sits one unit to the right of the last sample, 300 s at x
	// 30, although the line itself ends at x 20.
	EXPECT_EQ(QPointF(31, 15), item->labels().first()->pos());

	TechnicalDetailsSettings *tech = SettingsObjectWrapper::instance()->techDetails;
	const bool initial = prefs.show_average_depth;
	// Starting with the opposite value makes both steps real changes, and the second one restores
	// the setting.
	for (bool shown : {!initial, initial}) {
		tech->setShowAverageDepth(shown);
		EXPECT_EQ(shown, item->isVisible());
	}
}

// An alert stretch is a run of neighbouring samples at or beyond a threshold; the test compares
// the length of each run.
TEST_F(Curves, PartialPressureAlertStretches)
{
	DiveCartesianAxis *ppAxis = axis(3, DiveCartesianAxis::BottomToTop);
	// The item is given the addresses of these variables, so they must live as long as it may
	// recompute.
	double minimum = 0.18, maximum = 1.6;
	struct Case {
		const char *name;
		double *min, *max;
		std::vector<double> values;
		std::vector<int> alertSizes;
	};
	// With only a maximum of 1.6, samples 1.6 and 1.7 form a run of two and the final 1.6 a run of
	// one. With both thresholds, 0.1 and 0.18 are the low run and 1.8 the high one, while 0.2 is
	// already back in range.
	const Case cases[] = {
	    {"no thresholds", nullptr, nullptr, {0.1, 2.0, 0.0, 1.6}, {}},
	    {"maximum only, equal is alert", nullptr, &maximum, {1.0, 1.6, 1.7, 1.2, 1.6}, {2, 1}},
	    {"minimum and maximum", &minimum, &maximum, {0.1, 0.18, 0.5, 1.4, 1.8, 0.2}, {2, 1}},
	};
	auto *item = setUp(new PartialPressureGasItem, DivePlotDataModel::PO2, ppAxis);
	item->setColors(getColor(PO2), getColor(PO2_ALERT));
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Set before loading, so that the recompute caused by the load uses this case's
		// thresholds.
		item->setThreshouldSettingsKey(c.min, c.max);
		std::vector<plot_data> rows;
		for (size_t i = 0; i < c.values.size(); i++) {
			rows.push_back(entry(int(i) * 100, 10000));
			rows.back().pressures.o2 = c.values[i];
		}
		load(rows);
		// The curve keeps a point for every value, 0.0 included; alerts come on top of it.
		EXPECT_EQ(int(c.values.size()), item->polygon().size());
		std::vector<int> sizes;
		for (const QPolygonF &alert : item->alerts())
			sizes.push_back(alert.size());
		EXPECT_EQ(c.alertSizes, sizes);
	}
}

// A hidden partial pressure curve (all of them on an open-circuit dive) follows the data once shown,
// also when shown in the layout of a new dive, which ends with the data change.
TEST_F(Curves, HiddenPartialPressureCurveCatchesUpWhenShown)
{
	DiveCartesianAxis *ppAxis = axis(2.0, DiveCartesianAxis::BottomToTop);
	double maximum = 1.6;
	auto *item = setUp(new PartialPressureGasItem, DivePlotDataModel::PO2, ppAxis);
	item->setThreshouldSettingsKey(nullptr, &maximum);
	auto rows = [](std::vector<double> values) {
		std::vector<plot_data> out;
		for (size_t i = 0; i < values.size(); i++) {
			out.push_back(entry(int(i) * 100, 10000));
			out.back().pressures.o2 = values[i];
		}
		return out;
	};
	load(rows({1.0, 1.7, 1.2}));
	// The curve starts with three points, so the five and two points expected later cannot be left
	// over from here.
	ASSERT_EQ(item->polygon().size(), 3);

	struct Case {
		const char *name;
		bool inLayout;
		std::vector<double> values;
		int alerts;
	};
	// In the first case 1.8 and 1.9 form one alert and 1.7 another; in the second nothing reaches
	// 1.6.
	const Case cases[] = {
	    {"shown after the change", false, {0.2, 1.8, 1.9, 1.0, 1.7}, 2},
	    {"shown in a layout", true, {1.0, 1.1}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Hidden before the load, so the data change reaches the item while it is invisible.
		item->setVisible(false);
		load(rows(c.values));
		if (c.inLayout)
			model.beginLayout();
		item->setVisible(true);
		if (c.inLayout)
			model.endLayout();
		// Also protects the call to last() below, which needs at least one point.
		ASSERT_EQ(item->polygon().size(), int(c.values.size()));
		EXPECT_EQ(item->polygon().last(),
			  QPointF(timeAxis->posAtValue(double(c.values.size() - 1) * 100),
				  ppAxis->posAtValue(c.values.back())));
		EXPECT_EQ(item->alerts().size(), c.alerts);
	}
}

// Feeds extreme integers, NaN and infinity to six items at once. The values drawn are not checked,
// only that coordinates stay finite and that painting gets through.
TEST_F(Curves, OddPlotDataGivesFiniteItems)
{
	prefs.units.length = units::METERS;
	auto *area = setUp(new DiveProfileItem, DivePlotDataModel::DEPTH);
	auto *temperature = setUp(new DiveTemperatureItem, DivePlotDataModel::TEMPERATURE);
	auto *mean = setUp(new DiveMeanDepthItem, DivePlotDataModel::INSTANT_MEANDEPTH);
	DiveCartesianAxis *flat = axis(500, DiveCartesianAxis::BottomToTop); // 0.5 bar: no logarithm
	auto *pressure = setUp(new DiveGasPressureItem, DivePlotDataModel::TEMPERATURE, flat);
	auto *ceiling = setUp(new DiveReportedCeiling, DivePlotDataModel::CEILING);
	auto *pp = setUp(new PartialPressureGasItem, DivePlotDataModel::PO2);
	double max = 1.6;
	pp->setThreshouldSettingsKey(nullptr, &max);

	std::vector<plot_data> rows = {entry(INT_MIN, INT_MIN), entry(-5, -1), entry(0, INT_MAX),
				       entry(INT_MAX, 5000)};
	for (plot_data &e : rows) {
		// Both values lie outside the row range 0..3; the last row later gets 3 for both, which is
		// inside it.
		e.min = INT_MAX;
		e.max = -7;
		e.temperature = INT_MAX;
		e.running_sum = INT_MIN;
		e.in_deco = 1;
		e.stopdepth = INT_MIN;
		e.pressure[19][SENSOR_PR] = INT_MIN;
		e.pressure[0][INTERPOLATED_PR] = INT_MAX;
		e.pressures.o2 = NAN;
		e.sac = INT_MAX;
		e.density = INFINITY;
	}
	// The mean divides running_sum by the time, and here the quotient would be 2147483648, one
	// more than an int can hold.
	rows[1].sec = -1; // INT_MIN / -1
	rows[3].min = 3;
	rows[3].max = 3;
	load(rows);

	for (AbstractProfilePolygonItem *item :
	     std::vector<AbstractProfilePolygonItem *>{area, temperature, mean, pressure, ceiling, pp}) {
		for (const QPointF &p : item->polygon())
			EXPECT_TRUE(finitePoint(p)) << item->metaObject()->className();
		for (DiveTextItem *label : item->labels())
			EXPECT_TRUE(finitePoint(label->pos())) << item->metaObject()->className();
	}
	// Rendering also runs the items' paint code on these values; the pixels are not examined.
	QImage image(200, 200, QImage::Format_ARGB32);
	image.fill(Qt::white);
	QPainter painter(&image);
	scene.render(&painter);
}

TEST_F(Curves, ScreenshotOfADive)
{
	prefs.units.length = units::METERS;
	prefs.units.temperature = units::CELSIUS;
	prefs.units.pressure = units::BAR;
	// A time, depth, temperature and pressure per row; the temperature of 0 in the first and last
	// row means no reading.
	TestPlot plot({{0, 0, 0, 200000},
		       {60, 12000, 293150, 195000},
		       {300, 28000, 291150, 170000},
		       {900, 28500, 290150, 120000},
		       {1200, 15000, 290650, 95000},
		       {1500, 5000, 291150, 75000},
		       {1800, 5000, 292150, 65000},
		       {1900, 0, 0, 60000}});
	// The global dive gets the same content as the plotted one, since SAC colours are compared
	// against displayed_dive. The fixture releases only its own dive, so the global one is cleared
	// at the end of the test.
	copy_dive(plot.dive, &displayed_dive);
	model.setDive(plot.dive, plot.info);
	timeAxis->setMaximum(2000);
	// Depth uses y 5 to 70 and temperature the band from 70 to 95 below it, while pressure
	// overlaps the depth curve.
	depthAxis->setLine(QLineF(0, 5, 0, 70));
	depthAxis->setMaximum(32000);
	DiveCartesianAxis *tempAxis = axis(300000, DiveCartesianAxis::BottomToTop);
	tempAxis->setMinimum(280000);
	tempAxis->setLine(QLineF(0, 70, 0, 95));
	DiveCartesianAxis *pressureAxis = axis(220000, DiveCartesianAxis::BottomToTop);
	pressureAxis->setLine(QLineF(0, 5, 0, 60));
	setUp(new DiveProfileItem, DivePlotDataModel::DEPTH);
	setUp(new DiveTemperatureItem, DivePlotDataModel::TEMPERATURE, tempAxis);
	setUp(new DiveMeanDepthItem, DivePlotDataModel::INSTANT_MEANDEPTH);
	setUp(new DiveGasPressureItem, DivePlotDataModel::TEMPERATURE, pressureAxis);
	model.emitDataChanged();
	const QString file = save_scene_screenshot(scene, "ProfileCurves");
	ASSERT_FALSE(file.isEmpty());
	const QImage image(file);
	EXPECT_GT(image.width(), 0);
	const QRgb background = image.pixel(1, 1);
	int differing = 0;
	// Samples every fourth pixel in both directions against a corner pixel; more than 100
	// differences show that something was drawn.
	for (int y = 0; y < image.height(); y += 4)
		for (int x = 0; x < image.width(); x += 4)
			differing += image.pixel(x, y) != background;
	EXPECT_GT(differing, 100);
	clear_dive(&displayed_dive);
}

} // namespace
