// The further curves: heart rate labels at turning points, tissue stripes and their colour scale,
// the ambient pressure and gradient factor lines, the calculated ceiling area and when the tissue
// ceiling shows, and odd plot data.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsPathItem>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/diveambpressureitem.h"
#include "profile-widget/divecalculatedceiling.h"
#include "profile-widget/divecalculatedtissue.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divegflineitem.h"
#include "profile-widget/diveheartrateitem.h"
#include "profile-widget/divepercentageitem.h"
#include "profile-widget/diveprofileitem.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"

namespace
{

// The dive computer library's gas change with a cylinder index.
constexpr int GASCHANGE2 = 25;

// Everything but the time is zero, which most curves here treat as no value, so each test sets
// only the field it examines.
plot_data entry(int sec)
{
	plot_data e = {};
	e.sec = sec;
	return e;
}

// Reads the glyph outlines' brush; a label without them gives an invalid colour, which matches no
// expected one.
QColor labelColor(const DiveTextItem *label)
{
	const auto *glyphs = qgraphicsitem_cast<const QGraphicsPathItem *>(label->childItems().value(1));
	return glyphs ? glyphs->brush().color() : QColor();
}

// An empty polygon passes, since leaving out every point is an acceptable answer to odd data.
bool finitePolygon(const QPolygonF &poly)
{
	for (const QPointF &p : poly)
		if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
			return false;
	return true;
}

// Time 0..1000 s maps to x 0..100 and the vertical value 0..100 to y 0..100, so expected points
// are easy to write down.
class FurtherCurves : public ProfileSceneTest
{
      protected:
	// The settings object is shared rather than created per test, so each test sets the switches
	// it depends on.
	FurtherCurves()
	{
		timeAxis = addAxis(1000, DiveCartesianAxis::LeftToRight);
		valueAxis = addAxis(100, DiveCartesianAxis::TopToBottom);
		tech = SettingsObjectWrapper::instance()->techDetails;
	}
	// The model points at the global dive, so it is cleared before the dive's contents are
	// released. The dive itself is not allocated here and is not freed.
	~FurtherCurves() override
	{
		model.clear();
		clear_dive(&displayed_dive);
	}
	// Keeps the rows in the fixture because the plot info only points at them, then announces the
	// change so that attached items recompute.
	void load(const std::vector<plot_data> &rows)
	{
		entries = rows;
		plot_info info = {};
		info.nr = int(entries.size());
		info.entry = entries.empty() ? nullptr : entries.data();
		model.setDive(&displayed_dive, info);
		model.emitDataChanged();
	}
	// The vertical column is set last and completes the item, so data loaded earlier appears in
	// the polygon as soon as this returns.
	template <typename Item> Item *setUp(Item *item, int column)
	{
		scene.addItem(item);
		item->setHorizontalAxis(timeAxis);
		item->setVerticalAxis(valueAxis);
		item->setModel(&model);
		item->setHorizontalDataColumn(DivePlotDataModel::TIME);
		item->setVerticalDataColumn(column);
		return item;
	}

	DivePlotDataModel model;
	DiveCartesianAxis *timeAxis;
	DiveCartesianAxis *valueAxis;
	TechnicalDetailsSettings *tech;
	// Holds the rows the model's plot info points to.
	std::vector<plot_data> entries;
};

// Labels go to turning points that differ enough from the last label in both time and rate, a
// smaller difference in rate needing a longer time.
TEST_F(FurtherCurves, HeartRateLabelsTurningPointsFarEnoughFromTheLastLabel)
{
	struct Label {
		int sec;
		QString text;
	};
	struct Case {
		const char *name;
		std::vector<std::pair<int, int>> rates; // s, beats per minute
		std::vector<Label> labels;
	};
	// After the first label (100 at 0 s) the series falls to 90 and turns at (t, r).
	const auto turnAt = [](int t, int r) {
		// The last sample drops by 5 beats so that (t, r) is a peak. For (150, 120) the series is
		// 100, 90, 120, 115.
		return std::vector<std::pair<int, int>>{{0, 100}, {50, 90}, {t, r}, {t + 10, r - 5}};
	};
	// 20 beats suffice after 150 s but not after 100 s, 10 beats suffice after 300 s but not after
	// 200 s, and 5 beats do not suffice even after 400 s. The first sample is labelled only when
	// the rate falls from it.
	const Case cases[] = {
	    {"steady rise", {{0, 60}, {60, 70}, {120, 80}, {180, 90}, {240, 100}}, {}},
	    {"steady fall", {{0, 100}, {60, 90}, {120, 80}}, {{0, "100"}}},
	    {"a plateau is one sample: the label sits at its start",
	     {{0, 60}, {100, 80}, {200, 80}, {300, 80}, {400, 60}},
	     {{100, "80"}}},
	    {"missing readings are skipped",
	     {{0, 60}, {50, 0}, {100, 80}, {150, 0}, {400, 60}},
	     {{100, "80"}}},
	    {"10 beats, under 120 s later", turnAt(100, 110), {{0, "100"}}},
	    {"20 beats, under 120 s later", turnAt(100, 120), {{0, "100"}}},
	    {"10 beats, 200 s later", turnAt(200, 110), {{0, "100"}}},
	    {"20 beats, 150 s later", turnAt(150, 120), {{0, "100"}, {150, "120"}}},
	    {"10 beats, 300 s later", turnAt(300, 110), {{0, "100"}, {300, "110"}}},
	    {"5 beats, 400 s later", turnAt(400, 105), {{0, "100"}}},
	    {"no readings", {{0, 0}, {100, 0}}, {}},
	};
	auto *item = setUp(new DiveHeartrateItem, DivePlotDataModel::HEARTBEAT);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<plot_data> rows;
		int readings = 0;
		for (const auto &r : c.rates) {
			rows.push_back(entry(r.first));
			rows.back().heartbeat = r.second;
			// Counts the points expected in the curve. Zero readings drop out, but the equal
			// samples of a plateau all stay, although they yield one label.
			readings += r.second != 0;
		}
		load(rows);
		EXPECT_EQ(readings, item->polygon().size());
		// Stops on a wrong count, because the loop below indexes the item's labels by the expected
		// ones.
		ASSERT_EQ(c.labels.size(), size_t(item->labels().size()));
		for (size_t i = 0; i < c.labels.size(); i++) {
			const DiveTextItem *label = item->labels()[int(i)];
			EXPECT_EQ(c.labels[i].text, label->text());
			const int hr = c.labels[i].text.toInt();
			// One beat is one unit of y, and rates beyond the axis maximum are not clamped: 120
			// beats lie at y 120.
			EXPECT_EQ(QPointF(c.labels[i].sec / 10.0, hr), label->pos());
			EXPECT_EQ(getColor(HR_TEXT), labelColor(label));
			EXPECT_NEAR(QApplication::font().pointSizeF() * 0.7, label->font().pointSizeF(),
				    0.05);
			// AlignLeft makes a text end at its position, so the last label stays to the left of
			// its point. A single label counts as the last one.
			const int align = i + 1 == c.labels.size() ? Qt::AlignLeft | Qt::AlignBottom
								   : Qt::AlignRight | Qt::AlignBottom;
			EXPECT_EQ(align, label->alignment());
		}
	}
}

// Checks one value in each band of the scale, within 0.001 for hue, saturation and brightness.
TEST_F(FurtherCurves, ColorScaleFollowsTheSaturation)
{
	struct Case {
		double value;
		int inert;
		double hue, saturation, brightness; // hue < 0: not checked (no hue without saturation)
	};
	// The first break lies at half the inert share: 790 per mille is 79 %, so 39.5. A value of 35
	// is 0.886 of that, beyond 0.8, and brightness fades to (1 - 0.886) / 0.2 = 0.57. For 500 per
	// mille the break is 25, and 24 gives (1 - 0.96) / 0.2 = 0.2.
	const Case cases[] = {
	    {0, 790, 0.5, 1, 1},
	    {20, 790, 0.5 + 0.25 * (20 / 39.5) / 0.8, 1, 1},
	    {35, 790, 0.75, 1, (1.0 - 35 / 39.5) / 0.2},
	    {45, 790, 0.333, 1, (45 - 39.5) / (50 - 39.5)},
	    {60, 790, 0.333 - 10 * 0.133 / 15, 1, 1},
	    {75, 790, 0.2 - 10 * 0.1 / 20, 1, 1},
	    {90, 790, 10 * 0.1 / 15, 1, 1},
	    {110, 790, 0, 0.5, 1},
	    {130, 790, -1, 0, 1},
	    {24, 500, 0.75, 1, 0.2}, // nearly saturated for a rich mix
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.value << " % of " << c.inert);
		const QColor color = DivePercentageItem::ColorScale(c.value, c.inert);
		if (c.hue >= 0) {
			EXPECT_NEAR(c.hue, color.hsvHueF(), 1e-3);
		}
		EXPECT_NEAR(c.saturation, color.hsvSaturationF(), 1e-3);
		EXPECT_NEAR(c.brightness, color.valueF(), 1e-3);
		EXPECT_EQ(1.0, color.alphaF());
	}
	// Odd data still gives a valid colour.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const double inf = std::numeric_limits<double>::infinity();
	// An inert share of 0 puts the break at 0, where dividing by it has no usable result. For such
	// input only a valid colour is required, not a particular one.
	for (const auto &odd : std::vector<std::pair<double, int>>{
		 {50, 0}, {0, 0}, {-10, 1100}, {nan, 790}, {inf, 790}, {-inf, 0}, {1e300, -5}}) {
		SCOPED_TRACE(testing::Message() << odd.first << " % of " << odd.second);
		EXPECT_TRUE(DivePercentageItem::ColorScale(odd.first, odd.second).isValid());
	}
}

// Places the first and last stripe, then renders them and probes single pixels on either side of a
// gas change.
TEST_F(FurtherCurves, TissueStripesSitAtTheirLevelColouredByTheGasBreathed)
{
	// Air, then EAN50 from 500 s.
	displayed_dive.cylinder[0].gasmix.o2.permille = 0;
	displayed_dive.cylinder[1].gasmix.o2.permille = 500;
	add_event(&displayed_dive.dc, 500, GASCHANGE2, 2, 50, "gaschange");
	// Selects the first dive computer, the one that received the gas change above.
	dc_number = 0;
	std::vector<plot_data> rows;
	// Five samples 250 s apart give four segments of 25 units, and the change at 500 s falls on
	// the border between the second and the third.
	for (int t = 0; t <= 1000; t += 250) {
		rows.push_back(entry(t));
		for (int k = 0; k < 16; k++)
			rows.back().percentages[k] = 30;
	}
	load(rows);
	tech->setPercentageGraph(true);
	auto *first = setUp(new DivePercentageItem(0), DivePlotDataModel::PERCENTAGE_1);
	auto *last = setUp(new DivePercentageItem(15), DivePlotDataModel::PERCENTAGE_16);
	// A stripe's height depends only on its tissue, not on the percentage: the first lies at 64
	// and the last at 4, which is 4 units for each of the 15 steps between them.
	EXPECT_EQ(
	    QPolygonF({QPointF(0, 64), QPointF(25, 64), QPointF(50, 64), QPointF(75, 64), QPointF(100, 64)}),
	    first->polygon());
	EXPECT_EQ(QPolygonF({QPointF(0, 4), QPointF(25, 4), QPointF(50, 4), QPointF(75, 4), QPointF(100, 4)}),
		  last->polygon());
	EXPECT_TRUE(first->labels().isEmpty());

	// Each segment takes the colour of the gas at its end: 30 % is light for air, but beyond the
	// inert pressure breathed for EAN50.
	timeAxis->setVisible(false);
	// Hidden axes cannot paint over the pixels probed below.
	valueAxis->setVisible(false);
	QImage image(1000, 1000, QImage::Format_ARGB32);
	image.fill(Qt::black);
	QPainter painter(&image);
	scene.render(&painter, QRectF(image.rect()), scene.sceneRect());
	// Painting must have ended before the image is read.
	painter.end();
	// The second argument is the inert share in per mille. 30 is below the break of 39.55 for air,
	// but above the 25 for a mix with 500 per mille oxygen, so the two colours fall in different
	// bands.
	const QColor air = DivePercentageItem::ColorScale(30, 791);
	const QColor nitrox = DivePercentageItem::ColorScale(30, 500);
	// If both colours were equal, the probes could not tell the gases apart.
	ASSERT_NE(air.rgb(), nitrox.rgb());
	// Allows two steps per channel for rounding during painting.
	const auto near = [](const QColor &a, const QColor &b) {
		return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
		       std::abs(a.blue() - b.blue()) <= 2;
	};
	EXPECT_TRUE(near(air, image.pixelColor(120, 640))) << image.pixelColor(120, 640).name().toStdString();
	// Ten pixels make one scene unit, so this is x 37, y 64, in the segment from 250 s to 500 s.
	// It ends exactly at the change and still counts as air; the next one is the first in the new
	// gas.
	EXPECT_TRUE(near(air, image.pixelColor(370, 640))) << image.pixelColor(370, 640).name().toStdString();
	EXPECT_TRUE(near(nitrox, image.pixelColor(620, 640)))
	    << image.pixelColor(620, 640).name().toStdString();
	EXPECT_TRUE(near(nitrox, image.pixelColor(870, 40)))
	    << image.pixelColor(870, 40).name().toStdString();

	// The stripes follow the percentage graph setting.
	tech->setPercentageGraph(false);
	EXPECT_FALSE(first->isVisible());
	tech->setPercentageGraph(true);
	EXPECT_TRUE(last->isVisible());
}

// Both line items share one rule: values lose their fraction, and rows left with 0 or without a
// number are skipped.
TEST_F(FurtherCurves, AmbientPressureAndGradientFactorLinesLeaveOutRowsWithoutAValue)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	const std::vector<std::pair<int, double>> gf = {{0, 0.4},   {100, -0.9}, {200, 1.5}, {300, 80.7},
							{400, nan}, {500, -20},	 {600, 0}};
	std::vector<plot_data> rows;
	for (const auto &g : gf) {
		rows.push_back(entry(g.first));
		rows.back().gfline = g.second;
	}
	load(rows);
	// 1.5 becomes 1 and 80.7 becomes 80, while 0.4 and -0.9 both become 0 and drop out together
	// with NaN and the real 0. The negative -20 is kept.
	const QPolygonF expected({QPointF(20, 1), QPointF(30, 80), QPointF(50, -20)});
	auto *gfLine = setUp(new DiveGFLineItem, DivePlotDataModel::GFLINE);
	auto *ambient = setUp(new DiveAmbPressureItem, DivePlotDataModel::GFLINE);
	EXPECT_EQ(expected, gfLine->polygon());
	EXPECT_EQ(expected, ambient->polygon());
	EXPECT_EQ(getColor(GF_LINE), gfLine->pen().color());
	EXPECT_EQ(getColor(AMB_PRESSURE_LINE), ambient->pen().color());
	// A cosmetic pen keeps its width on screen whatever the view's scale.
	EXPECT_TRUE(gfLine->pen().isCosmetic());
	EXPECT_EQ(2, ambient->pen().widthF());

	// The model's ambient pressure column is 50 on every row.
	ambient->setVerticalDataColumn(DivePlotDataModel::AMBPRESSURE);
	// Changing the column alone recomputes the line, and all seven rows count because none of them
	// lacks an ambient pressure.
	EXPECT_EQ(int(gf.size()), ambient->polygon().size());
	for (const QPointF &p : ambient->polygon())
		EXPECT_EQ(50, p.y());
}

// The area gets a surface point at the time of the first and of the last sample, so four rows make
// six points. Those two rows have no ceiling themselves, which is why both end points appear
// twice.
TEST_F(FurtherCurves, CalculatedCeilingClosesOnTheSurface)
{
	std::vector<plot_data> rows;
	for (const auto &c : std::vector<std::pair<int, int>>{{100, 0}, {300, 30}, {600, 60}, {900, 0}}) {
		rows.push_back(entry(c.first));
		rows.back().ceiling = c.second;
	}
	load(rows);
	auto *ceiling = setUp(new DiveCalculatedCeiling(&view), DivePlotDataModel::CEILING);
	EXPECT_EQ(QPolygonF({QPointF(10, 0), QPointF(10, 0), QPointF(30, 30), QPointF(60, 60), QPointF(90, 0),
			     QPointF(90, 0)}),
		  ceiling->polygon());
	const QGradient *gradient = ceiling->brush().gradient();
	// Stops here if the brush has no gradient, as the pointer is dereferenced next.
	ASSERT_NE(nullptr, gradient);
	const QGradientStops stops = gradient->stops();
	ASSERT_EQ(2, stops.size());
	EXPECT_EQ(QGradientStop(0.0, getColor(CALC_CEILING_SHALLOW)), stops[0]);
	EXPECT_EQ(QGradientStop(1.0, getColor(CALC_CEILING_DEEP)), stops[1]);
	EXPECT_EQ(Qt::NoBrush, ceiling->pen().brush().style());

	// A replot of the view asks the item again, and nothing breaks.
	emit view.dateTimeChangedItems();
	// Still six points, so a repeated request must not append to the polygon.
	EXPECT_EQ(6, ceiling->polygon().size());
}

// Switches the settings in several orders and checks the items after each step. They have neither
// axes nor a model, so visibility must not depend on those.
TEST_F(FurtherCurves, VisibilityFollowsTheSettings)
{
	// Passing through true makes the step to false a real change, whatever the setting held
	// before.
	tech->setCalcceiling(true);
	tech->setCalcceiling(false);
	tech->setCalcalltissues(false);
	tech->setHRgraph(false);
	auto *ceiling = new DiveCalculatedCeiling(&view);
	auto *tissue = new DiveCalculatedTissue(&view);
	auto *heart = new DiveHeartrateItem;
	scene.addItem(ceiling);
	scene.addItem(tissue);
	scene.addItem(heart);
	EXPECT_FALSE(ceiling->isVisible());
	EXPECT_FALSE(tissue->isVisible());
	EXPECT_FALSE(heart->isVisible());

	tech->setCalcceiling(true);
	EXPECT_TRUE(ceiling->isVisible());
	EXPECT_FALSE(tissue->isVisible());
	tech->setCalcalltissues(true);
	EXPECT_TRUE(tissue->isVisible());
	// Turning the ceiling off hides the tissue ceiling too, although its own setting is still on.
	tech->setCalcceiling(false);
	EXPECT_FALSE(tissue->isVisible());
	EXPECT_FALSE(ceiling->isVisible());
	tech->setCalcalltissues(false);
	tech->setCalcceiling(true);
	EXPECT_FALSE(tissue->isVisible());
	// Whatever the caller asks, the tissue ceiling shows only with both settings.
	tissue->setVisible(true);
	EXPECT_FALSE(tissue->isVisible());

	tech->setHRgraph(true);
	EXPECT_TRUE(heart->isVisible());
	// The settings object outlives this test, so the ceiling is left switched off.
	tech->setCalcceiling(false);
}

// Runs every item through four plots, each with normal and with zero axis ranges, and asks only
// for finite coordinates and painting that completes.
TEST_F(FurtherCurves, OddPlotDataStaysFiniteOrEmpty)
{
	plot_data wild = entry(500);
	wild.heartbeat = INT_MAX;
	wild.gfline = 1e300;
	wild.ceiling = INT_MIN;
	for (int k = 0; k < 16; k++)
		wild.percentages[k] = INT_MIN;
	// Time jumps far back and then forward again, and the step in heart rate between INT_MAX and
	// INT_MIN is larger than an int can hold.
	plot_data backwards = entry(-2000000000);
	backwards.heartbeat = INT_MIN;
	backwards.gfline = -std::numeric_limits<double>::infinity();
	// No rows at all, one row of zeros, one extreme row, and extreme rows that change direction.
	const std::vector<std::vector<plot_data>> plots = {{}, {entry(0)}, {wild}, {wild, backwards, wild}};
	std::vector<AbstractProfilePolygonItem *> items = {
	    setUp(new DiveHeartrateItem, DivePlotDataModel::HEARTBEAT),
	    setUp(new DivePercentageItem(3), DivePlotDataModel::PERCENTAGE_4),
	    setUp(new DiveAmbPressureItem, DivePlotDataModel::AMBPRESSURE),
	    setUp(new DiveGFLineItem, DivePlotDataModel::GFLINE),
	    setUp(new DiveCalculatedCeiling(&view), DivePlotDataModel::CEILING),
	    setUp(new DiveCalculatedTissue(nullptr), DivePlotDataModel::TISSUE_1),
	};
	// Calls the base class version by name, so the tissue item's own rule about the settings is
	// bypassed and it is painted as well.
	for (AbstractProfilePolygonItem *item : items)
		item->QGraphicsItem::setVisible(true);
	for (size_t p = 0; p < plots.size(); p++) {
		for (bool zeroRange : {false, true}) {
			SCOPED_TRACE(testing::Message()
				     << "plot " << p << (zeroRange ? ", zero ranges" : ""));
			// With the maximum at 0 the axis has no extent, and scaling a value by its range would
			// divide by zero.
			timeAxis->setMaximum(zeroRange ? 0 : 1000);
			valueAxis->setMaximum(zeroRange ? 0 : 100);
			load(plots[p]);
			for (AbstractProfilePolygonItem *item : items) {
				EXPECT_TRUE(finitePolygon(item->polygon()))
				    << item->metaObject()->className();
				for (const DiveTextItem *label : item->labels())
					EXPECT_TRUE(std::isfinite(label->pos().x()) &&
						    std::isfinite(label->pos().y()));
			}
			// The image is never filled, since its pixels are not read.
			QImage image(200, 200, QImage::Format_ARGB32);
			QPainter painter(&image);
			scene.render(&painter);
		}
	}
}

TEST_F(FurtherCurves, Screenshot)
{
	// The heart rate can rise above 100, so it gets a scale of its own up to 200.
	DiveCartesianAxis *hrAxis = addAxis(200, DiveCartesianAxis::BottomToTop);
	std::vector<plot_data> rows;
	for (int t = 0; t <= 900; t += 30) {
		plot_data e = entry(t);
		// A wave of 30 beats either way with a slow rise of 30 over the dive, which produces
		// turning points to label.
		e.heartbeat = 80 + int(30 * std::sin(t / 90.0)) + t / 30;
		// From 450 s on the value is 0, which the line leaves out, so it stops at the sample
		// before that.
		e.gfline = t < 450 ? 30 + t / 15 : 0;
		e.ceiling = t > 200 && t < 800 ? int(15 * std::sin((t - 200) * 3.14159 / 600)) : 0;
		// Loading peaks halfway, at about 110 for the first tissue and 6 for the last, so the
		// stripes cover much of the colour scale.
		for (int k = 0; k < 16; k++)
			e.percentages[k] =
			    std::max(0, int(110 * std::sin(t * 3.14159 / 900) * (16 - k) / 16));
		rows.push_back(e);
	}
	load(rows);
	tech->setPercentageGraph(true);
	tech->setHRgraph(true);
	tech->setCalcceiling(true);
	setUp(new DiveCalculatedCeiling(&view), DivePlotDataModel::CEILING);
	// Relies on the sixteen percentage columns following one another in the model's numbering.
	for (int k = 0; k < 16; k++)
		setUp(new DivePercentageItem(k), DivePlotDataModel::PERCENTAGE_1 + k);
	setUp(new DiveGFLineItem, DivePlotDataModel::GFLINE);
	auto *heart = setUp(new DiveHeartrateItem, DivePlotDataModel::HEARTBEAT);
	// setUp attached the shared 0..100 axis; this replaces it for the heart rate only.
	heart->setVerticalAxis(hrAxis);
	EXPECT_FALSE(heart->labels().isEmpty());
	EXPECT_FALSE(save_scene_screenshot(scene, "ProfileFurtherCurves").isEmpty());
}

} // namespace
