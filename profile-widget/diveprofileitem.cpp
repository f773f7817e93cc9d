/*
 * Turns the rows of the plot data model into the profile's depth area, curves and ceilings, and
 * paints them. Setting an axis, the model or a column, and later their signals, all lead to the
 * virtual modelDataChanged, whose overrides return early until shouldCalculateStuff holds. They
 * then map rows through both axes into item coordinates, store the result as the polygon and renew
 * any labels. Painting works from those stored points, thinned for the device's pixels, and goes
 * back to the plot entries only for segment colours. Preferences and the displayed dive are read
 * as globals.
 */
#include "profile-widget/diveprofileitem.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/pref.h"
#include "core/qthelper.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/longlines.h"
#include "qt-models/profilecolors.h"
#include "qt-models/diveplotdatamodel.h"

// A cosmetic pen keeps its width in device pixels whatever the view's scale, so zooming does not
// thicken the curve.
QPen AbstractProfilePolygonItem::cosmeticPen(const QColor &color, double width)
{
	QPen pen(color);
	pen.setCosmetic(true);
	pen.setWidthF(width);
	return pen;
}

QLinearGradient AbstractProfilePolygonItem::verticalGradient(const QPolygonF &poly, const QColor &top,
							     const QColor &bottom)
{
	const QRectF r = poly.boundingRect();
	QLinearGradient gradient(0, r.top(), 0, r.bottom());
	gradient.setColorAt(0, top);
	gradient.setColorAt(1, bottom);
	return gradient;
}

AbstractProfilePolygonItem::AbstractProfilePolygonItem()
{
	// The painted item is kept as a pixmap at device resolution, so a repaint that changes neither
	// the item nor its transform need not run paint again.
	setCacheMode(DeviceCoordinateCache);
}

QRectF AbstractProfilePolygonItem::boundingRect() const
{
	const QPen p = pen();
	// A NoPen pen still carries a width, which must not widen the bounds since nothing is stroked.
	const double width = p.style() == Qt::NoPen ? 0.0 : p.widthF();
	const QRectF bounds = polygon().boundingRect();
	return width > 0.0 ? bounds.adjusted(-width, -width, width, width) : bounds;
}

void AbstractProfilePolygonItem::setVerticalAxis(DiveCartesianAxis *vertical)
{
	vAxis = vertical;
	connect(vAxis, &DiveCartesianAxis::sizeChanged, this, &AbstractProfilePolygonItem::axisChanged);
	connect(vAxis, &DiveCartesianAxis::maxChanged, this, &AbstractProfilePolygonItem::axisChanged);
	// This may run before the model or the other axis is set. The overrides then return without
	// touching anything, so the setters can be called in any order.
	modelDataChanged();
}

void AbstractProfilePolygonItem::setHorizontalAxis(DiveCartesianAxis *horizontal)
{
	hAxis = horizontal;
	connect(hAxis, &DiveCartesianAxis::sizeChanged, this, &AbstractProfilePolygonItem::axisChanged);
	modelDataChanged();
}

void AbstractProfilePolygonItem::axisChanged()
{
	// Without a model the call still goes through, and the override's own check stops it. During a
	// layout the recompute is skipped because the closing data change brings one anyway.
	if (!dataModel || !dataModel->inLayout())
		modelDataChanged();
}

void AbstractProfilePolygonItem::setModel(DivePlotDataModel *model)
{
	dataModel = model;
	connect(dataModel, &DivePlotDataModel::dataChanged, this,
		[this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
			modelDataChanged(topLeft, bottomRight);
		});
	// The signal comes before the rows go, so the item is emptied here and filled again by the
	// next data change.
	connect(dataModel, &DivePlotDataModel::rowsAboutToBeRemoved, this,
		&AbstractProfilePolygonItem::modelDataRemoved);
	modelDataChanged();
}

void AbstractProfilePolygonItem::setHorizontalDataColumn(int column)
{
	hDataColumn = column;
	modelDataChanged();
}

void AbstractProfilePolygonItem::setVerticalDataColumn(int column)
{
	vDataColumn = column;
	modelDataChanged();
}

void AbstractProfilePolygonItem::settingsChanged() {}

// QGraphicsItem is not a QObject, so this slot is what a setting's signal can be connected to in
// order to show or hide the curve.
void AbstractProfilePolygonItem::setVisible(bool visible)
{
	QGraphicsPolygonItem::setVisible(visible);
}

// The index range is ignored here and by the overrides: a change to any cell rebuilds the whole
// curve.
bool AbstractProfilePolygonItem::shouldCalculateStuff(const QModelIndex &, const QModelIndex &) const
{
	return hAxis && vAxis && dataModel && dataModel->rowCount() > 0 && hDataColumn != -1 &&
	       vDataColumn != -1;
}

double AbstractProfilePolygonItem::xAt(double t) const
{
	return hAxis->posAtValue(t);
}

double AbstractProfilePolygonItem::yAt(double v) const
{
	return vAxis->posAtValue(v);
}

// Has no check of its own: the axes, model and columns must already have passed
// shouldCalculateStuff.
QPolygonF AbstractProfilePolygonItem::nonZeroPoints() const
{
	QPolygonF poly;
	const int rows = dataModel->rowCount();
	poly.reserve(rows);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		// Cut towards zero, held inside the int range: the data may hold any double.
		const double raw = dataModel->number(i, vDataColumn);
		// A value of 12.7 is plotted at 12, while 0.4 becomes 0 and is skipped below, as are NaN
		// and infinities. The clamp must come before the cast, since converting an out-of-range
		// double to int is undefined.
		const int v = std::isfinite(raw)
				  ? int(std::clamp(std::trunc(raw), double(INT_MIN), double(INT_MAX)))
				  : 0;
		if (v == 0)
			continue;
		const int t = dataModel->integer(i, hDataColumn);
		poly.append(QPointF(x.at(t), y.at(v)));
	}
	return poly;
}

void AbstractProfilePolygonItem::deleteLabels()
{
	qDeleteAll(texts);
	// qDeleteAll leaves the deleted pointers in the list, so it must be emptied before anything
	// reads texts again.
	texts.clear();
}

DiveTextItem *AbstractProfilePolygonItem::addLabel(const QPointF &pos, int align, const QColor &color,
						   const QString &text, double scale)
{
	// As a child item the label takes its position in this item's coordinates, and it moves, hides
	// and is deleted with the item.
	auto *label = new DiveTextItem(this);
	label->setPos(pos);
	label->setAlignment(align);
	label->setBrush(color);
	if (scale != 1.0)
		label->setScale(scale);
	label->setText(text);
	texts.append(label);
	return label;
}

void AbstractProfilePolygonItem::paintPolyline(QPainter *painter)
{
	if (polygon().isEmpty())
		return;
	painter->save();
	painter->setPen(pen());
	strokeInStrips(painter, drawnPolygon(polygon(), painter));
	painter->restore();
}

// The device transform includes the device's pixel ratio: these are its real pixels.
QVector<int> AbstractProfilePolygonItem::segmentPoints(const QPolygonF &poly, const QPainter *painter,
						       const std::function<bool(int)> &changesAt)
{
	return columnPoints(painter->deviceTransform().map(poly), changesAt);
}

QPolygonF AbstractProfilePolygonItem::drawnPolygon(const QPolygonF &poly, const QPainter *painter)
{
	// The choice of points is made in device pixels, but the indexes are applied to poly itself,
	// so the result stays in item coordinates and can be drawn under the painter's current
	// transform.
	const QVector<int> kept = drawnPoints(painter->deviceTransform().map(poly));
	if (kept.size() == poly.size())
		return poly;
	QPolygonF drawn;
	drawn.reserve(kept.size());
	for (int i : kept)
		drawn.append(poly[i]);
	return drawn;
}

// Maps every row to one point, so point i belongs to row i. It does not check that axes, model and
// columns are set: an override has to test shouldCalculateStuff before calling it, as
// DiveProfileItem does.
void AbstractProfilePolygonItem::modelDataChanged(const QModelIndex &, const QModelIndex &)
{
	QPolygonF poly;
	const int rows = dataModel->rowCount();
	poly.reserve(rows);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const double h = dataModel->number(i, hDataColumn);
		const double v = dataModel->number(i, vDataColumn);
		poly.append(QPointF(x.at(h), y.at(v)));
	}
	setPolygon(poly);
	deleteLabels();
}

void AbstractProfilePolygonItem::modelDataRemoved(const QModelIndex &, int, int)
{
	setPolygon(QPolygonF());
	deleteLabels();
}

// ---- Depth area

DiveProfileItem::DiveProfileItem()
{
	setPen(Qt::NoPen); // the area is filled; its outline is drawn segment by segment
	TechnicalDetailsSettings *tech = SettingsObjectWrapper::instance()->techDetails;
	connect(tech, &TechnicalDetailsSettings::dcceilingChanged, this, &DiveProfileItem::settingsToggled);
	connect(tech, &TechnicalDetailsSettings::redceilingChanged, this, &DiveProfileItem::settingsToggled);
}

// The new value can be ignored because the recompute reads both ceiling preferences itself.
void DiveProfileItem::settingsToggled(bool)
{
	settingsChanged();
}

void DiveProfileItem::settingsChanged()
{
	modelDataChanged();
}

void DiveProfileItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	const QPolygonF poly = polygon();
	if (poly.isEmpty())
		return;
	painter->save();
	painter->setPen(pen());
	painter->setBrush(brush());
	fillInStrips(painter, drawnPolygon(poly, painter), fillRule());
	// The outline of the depth curve is coloured segment by segment by the vertical speed (a
	// segment that stands for several within a pixel by that of its end); the points of the ceiling
	// cut behind the curve are filled only.
	const int rows = dataModel ? std::min(dataModel->rowCount(), poly.size()) : 0;
	// The colour follows the speed class.
	const plot_info &info = dataModel->data();
	const QVector<int> drawn = segmentPoints(poly.mid(0, rows), painter, [&](int i) {
		return i < info.nr && info.entry[i].velocity != info.entry[i - 1].velocity;
	});
	QPen segmentPen;
	for (int k = 1; k < drawn.size(); k++) {
		const QColor color = dataModel->index(drawn[k], DivePlotDataModel::COLOR)
					 .data(Qt::BackgroundRole)
					 .value<QColor>();
		// A new pen only where the colour changes: the painter then sees the same pen again.
		if (k == 1 || color != segmentPen.color())
			segmentPen = cosmeticPen(color, 2);
		painter->setPen(segmentPen);
		painter->drawLine(poly[drawn[k - 1]], poly[drawn[k]]);
	}
	painter->restore();
}

// Gives -1 for a row outside the plot data or without a model, and otherwise the largest of the
// row's ceilings, but not less than -1.
int DiveProfileItem::maxCeiling(int row)
{
	if (!dataModel || row < 0 || row >= dataModel->data().nr)
		return -1;
	int max = -1;
	for (int ceiling : dataModel->data().entry[row].ceilings)
		max = std::max(max, ceiling);
	return max;
}

void DiveProfileItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	// The base call also deletes the old labels, so it has to come before the depth labels are
	// added below.
	AbstractProfilePolygonItem::modelDataChanged(topLeft, bottomRight);
	QPolygonF poly = polygon();
	if (poly.isEmpty())
		return;

	// Both settings are copied at each recompute, so the polygon's shape follows the preferences
	// as they were then.
	show_reported_ceiling = prefs.dcceiling;
	reported_ceiling_in_red = prefs.redceiling;
	profileColor = getColor(DEPTH_BOTTOM);

	const plot_info &info = dataModel->data();
	const int rows = std::min(dataModel->rowCount(), info.nr);
	// The area is cut at the ceiling only when the ceiling is not shown in red. With red on, the
	// depth area stays whole and DiveReportedCeiling fills its own polygon in the ceiling colours.
	if (show_reported_ceiling && !reported_ceiling_in_red) {
		const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
		// The depth points run forward in time, so the ceiling points are added backwards: the
		// outline then goes round the area once instead of crossing itself.
		for (int i = rows - 1; i >= 0; i--) {
			const plot_data &e = info.entry[i];
			// The ceiling is held at or above the diver. A stop at 6000 cuts at 6000 while the
			// depth is 20000, but at 4000 when the depth is 4000. Outside deco the cut lies at the
			// surface.
			const int ceiling = e.in_deco ? std::min(e.stopdepth, e.depth) : 0;
			poly.append(QPointF(x.at(e.sec), y.at(ceiling)));
		}
		setPolygon(poly);
	}
	setBrush(QBrush(verticalGradient(poly, getColor(DEPTH_TOP), profileColor)));

	// The depth, in steps of 100, of the last label. It stops neighbouring extremes of nearly the
	// same depth from being labelled twice.
	int last = -1;
	for (int i = 0; i < rows; i++) {
		plot_data *e = &info.entry[i];
		if (e->depth < 2000)
			continue;
		// max and min hold entry indexes, and a row is an extreme when the index stored in it is
		// its own. The range test comes first so that no address outside the entries is formed.
		const bool isMax = e->max >= 0 && e->max < info.nr && &info.entry[e->max] == e;
		const bool isMin = e->min >= 0 && e->min < info.nr && &info.entry[e->min] == e;
		if (isMax && e->depth / 100 != last) {
			plot_depth_sample(e, Qt::AlignHCenter | Qt::AlignBottom, getColor(SAMPLE_DEEP));
			last = e->depth / 100;
		}
		// An entry that is both maximum and minimum gets only the label above, since last already
		// holds its step here.
		if (isMin && e->depth / 100 != last) {
			plot_depth_sample(e, Qt::AlignHCenter | Qt::AlignTop, getColor(SAMPLE_SHALLOW));
			last = e->depth / 100;
		}
		// After a label at 18340 last is 183, so an extreme at 18370 is skipped. A row at 18400
		// gives 184 and resets last, after which a return to 183 may be labelled again.
		if (e->depth / 100 != last)
			last = -1;
	}
}

void DiveProfileItem::plot_depth_sample(struct plot_data *entry, QFlags<Qt::AlignmentFlag> flags,
					const QColor &color)
{
	addLabel(QPointF(xAt(entry->sec), yAt(entry->depth)), flags, color,
		 QString("%1").arg(get_depth_units(entry->depth, nullptr, nullptr), 0, 'f', 1));
}

// ---- Temperature

DiveTemperatureItem::DiveTemperatureItem()
{
	setPen(cosmeticPen(getColor(TEMP_PLOT), 2));
}

// Rows with temperature 0 count as having no reading and add no point, so a point's index in this
// polygon need not be its row.
void DiveTemperatureItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	deleteLabels();
	// 64 bits: the thinning compares differences of whatever the data holds.
	qint64 last = -300, lastPrinted = 0, lastValid = 0;
	int sec = 0;
	QPolygonF poly;
	const int rows = dataModel->rowCount();
	poly.reserve(rows);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const int t = dataModel->integer(i, vDataColumn);
		if (t == 0)
			continue;
		lastValid = t;
		sec = dataModel->integer(i, hDataColumn);
		poly.append(QPointF(x.at(sec), y.at(t)));
		// A label needs 120 s and a change of 400 mK since the last one, and also either 300 s or
		// a change of 2000 mK. After 293150 at 0 s, 290650 at 150 s is labelled at once, but a
		// steady 292650 from 150 s on waits until 300 s. The starting values let a first reading
		// at time 0 pass.
		if ((sec >= last + 300 || std::llabs(t - lastPrinted) >= 2000) && sec >= last + 120 &&
		    std::llabs(t - lastPrinted) >= 400) {
			last = sec;
			if (t > 200000)
				createTextItem(sec, t);
			lastPrinted = t;
		}
	}
	setPolygon(poly);
	// A closing label when the end differs from the last label or lies well after it. At time 0
	// the ratio has no value: the one reading there got its label above.
	const bool lateEnd = sec != 0 && double(last) / sec < 0.75;
	if (lastValid > 200000 && (std::llabs(lastValid - lastPrinted) > 500 || lateEnd))
		createTextItem(sec, int(lastValid));
	if (!texts.isEmpty())
		texts.last()->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void DiveTemperatureItem::createTextItem(int sec, int mkelvin)
{
	const char *unit = "";
	const double value = get_temp_units(mkelvin, &unit);
	addLabel(QPointF(xAt(sec), yAt(mkelvin)), Qt::AlignRight | Qt::AlignBottom, getColor(TEMP_TEXT),
		 QString("%1%2").arg(value, 0, 'f', 1).arg(unit), 0.8);
}

void DiveTemperatureItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	paintPolyline(painter);
}

// ---- Mean depth

DiveMeanDepthItem::DiveMeanDepthItem()
{
	setPen(cosmeticPen(getColor(HR_AXIS), 2));
	connect(SettingsObjectWrapper::instance()->techDetails,
		&TechnicalDetailsSettings::showAverageDepthChanged, this, &DiveMeanDepthItem::setVisible);
}

void DiveMeanDepthItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	double meanDepth = 0.0;
	QPolygonF poly;
	const plot_info &info = dataModel->data();
	const int rows = std::min(dataModel->rowCount(), info.nr);
	poly.reserve(rows);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const plot_data &e = info.entry[i];
		// Time 0 has to be skipped because the mean divides by it.
		if (e.running_sum == 0 || e.sec == 0)
			continue;
		// The division is done in whole numbers before the conversion: a sum of 100000 at 30 s
		// gives 3333.
		meanDepth = double((long long)e.running_sum / e.sec);
		poly.append(QPointF(x.at(e.sec), y.at(meanDepth)));
	}
	// Despite its name this keeps the mean depth at the last usable row, or 0 if there was none.
	// createTextItem reads it, so it must be set before that call.
	lastRunningSum = meanDepth;
	setPolygon(poly);
	createTextItem();
}

void DiveMeanDepthItem::createTextItem()
{
	const plot_info &info = dataModel->data();
	const int sec = info.nr > 0 ? info.entry[info.nr - 1].sec : 0;
	deleteLabels();
	const char *unit = "";
	// The mean is rounded and held inside the int range before the conversion, which would be
	// undefined for a larger double.
	const double value = get_depth_units(
	    int(std::clamp(std::round(lastRunningSum), double(INT_MIN), double(INT_MAX))), nullptr, &unit);
	addLabel(QPointF(xAt(sec) + 1, yAt(lastRunningSum)), Qt::AlignRight | Qt::AlignTop,
		 getColor(TEMP_TEXT), QString("%1%2").arg(value, 0, 'f', 1).arg(unit), 0.8);
}

void DiveMeanDepthItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	paintPolyline(painter);
}

// ---- Cylinder pressures

namespace
{

// The sensor pressure when there is one, else the interpolated one; 0 when neither.
int entryPressure(const plot_data &e, int cylinder)
{
	return e.pressure[cylinder][SENSOR_PR] ? e.pressure[cylinder][SENSOR_PR]
					       : e.pressure[cylinder][INTERPOLATED_PR];
}

// A stretch without a gas rate, or outside the data.
QColor noRate()
{
	return QColor::fromRgbF(0.5, 0.5, 0.5, 0.25);
}

} // namespace

DiveGasPressureItem::DiveGasPressureItem()
{
	setPen(cosmeticPen(getColor(PRESSURE_TEXT), 2));
}

// Collects each cylinder's readings in a working stretch and moves it to polygons when a gap or
// the end of the data closes it. Stretches are therefore stored in the order they close, not by
// cylinder. polygons and sourceRows must grow in step, because segmentEntry uses the same pair of
// indexes for both.
void DiveGasPressureItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	polygons.clear();
	sourceRows.clear();
	bool plotted[MAX_CYLINDERS_PLOT] = {};
	int lastTime[MAX_CYLINDERS_PLOT] = {};
	QPolygonF working[MAX_CYLINDERS_PLOT];
	QVector<int> workingRows[MAX_CYLINDERS_PLOT];
	QPolygonF bounding;
	deleteLabels();

	// The gas name sits further from the curve on a wider axis; a span of 1 bar or less has no
	// logarithm and gets no offset.
	double logOffset = std::log10(std::log10((vAxis->maximum() - vAxis->minimum()) / 1000.0));
	if (!std::isfinite(logOffset))
		logOffset = 0.0;
	QFlags<Qt::AlignmentFlag> align = Qt::AlignTop;
	QFlags<Qt::AlignmentFlag> startAlign[MAX_CYLINDERS_PLOT];
	int lastPressure[MAX_CYLINDERS_PLOT] = {};

	const plot_info &info = dataModel->data();
	const int rows = std::min(dataModel->rowCount(), info.nr);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const plot_data &e = info.entry[i];
		for (int c = 0; c < MAX_CYLINDERS_PLOT; c++) {
			const int p = entryPressure(e, c);
			if (!p)
				continue;
			const QPointF point(x.at(e.sec), y.at(p));
			bounding.append(point);
			if (!plotted[c]) {
				// The cylinder's first reading: start and gas labels, on alternating sides.
				plotPressureValue(p, e.sec, align, -0.5);
				// For a span of 200000 mbar the double logarithm is about 0.36, which moves the
				// name by about 1.8 when aligned to the top and by about -2.5 when aligned to the
				// bottom.
				plotGasValue(p, e.sec, displayed_dive.cylinder[c].gasmix, align,
					     (align & Qt::AlignTop) ? logOffset * 5 : logOffset * -7);
				startAlign[c] = align;
				// Flipping both bits turns top into bottom and back, so the next cylinder's labels
				// go to the other side. startAlign keeps this cylinder's side for its end label.
				align ^= Qt::AlignTop | Qt::AlignBottom;
				plotted[c] = true;
			} else if ((long long)e.sec - lastTime[c] > 120) {
				// Readings at 100 s and 220 s stay joined, while 100 s and 221 s are split. The
				// current reading is added after the clear, so it opens the new stretch and no
				// line bridges the gap.
				polygons.append(working[c]);
				sourceRows.append(workingRows[c]);
				working[c].clear();
				workingRows[c].clear();
			}
			lastTime[c] = e.sec;
			lastPressure[c] = p;
			working[c].append(point);
			workingRows[c].append(i);
		}
	}
	// The stretch still open for each cylinder is stored here. It holds at least one point, since
	// a reading is always added after a split.
	for (int c = 0; c < MAX_CYLINDERS_PLOT; c++) {
		if (plotted[c]) {
			polygons.append(working[c]);
			sourceRows.append(workingRows[c]);
		}
	}
	// The points of all cylinders together serve for the item's bounds and the empty test in
	// paint. They are not drawn as one line.
	setPolygon(bounding);

	// End labels; a cylinder read only at time 0 has none.
	for (int c = 0; c < MAX_CYLINDERS_PLOT; c++) {
		if (lastTime[c])
			plotPressureValue(lastPressure[c], lastTime[c], startAlign[c] | Qt::AlignLeft, -0.5);
	}
}

void DiveGasPressureItem::plotPressureValue(int mbar, int sec, QFlags<Qt::AlignmentFlag> align,
					    double pressure_offset)
{
	const char *unit = "";
	// The unit conversion works in int: keep absurd readings where it cannot overflow.
	const int pressure = get_pressure_units(std::clamp(mbar, -20000000, 20000000), &unit);
	// The position uses the unclamped reading; only the printed number is limited.
	addLabel(QPointF(xAt(sec), yAt(mbar) + pressure_offset), align, getColor(PRESSURE_TEXT),
		 QString("%1 %2").arg(pressure).arg(unit));
}

void DiveGasPressureItem::plotGasValue(int mbar, int sec, struct gasmix gasmix,
				       QFlags<Qt::AlignmentFlag> align, double gasname_offset)
{
	addLabel(QPointF(xAt(sec), yAt(mbar) + gasname_offset), align, getColor(PRESSURE_TEXT),
		 get_gas_string(gasmix));
}

const plot_data *DiveGasPressureItem::segmentEntry(int polygon, int k) const
{
	// Point 0 ends no segment, so k starts at 1. For a polygon made from rows 4, 5 and 6, k = 2
	// gives the entry of row 5, where that segment begins.
	if (!dataModel || polygon < 0 || polygon >= sourceRows.size() || k < 1 ||
	    k >= sourceRows[polygon].size())
		return nullptr;
	const plot_info &info = dataModel->data();
	const int row = sourceRows[polygon][k - 1];
	return row >= 0 && row < info.nr ? &info.entry[row] : nullptr;
}

QColor DiveGasPressureItem::segmentColor(int polygon, int k) const
{
	const plot_data *e = segmentEntry(polygon, k);
	return e ? entryColor(*e) : noRate();
}

QColor DiveGasPressureItem::entryColor(const plot_data &e)
{
	// The planner colours by gas density. Otherwise a SAC of 0 means no rate and gives grey, and
	// other values are coloured in relation to the displayed dive's SAC.
	if (in_planner())
		return getPressureColor(e.density);
	return e.sac ? getSacColor(e.sac, displayed_dive.sac) : noRate();
}

void DiveGasPressureItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	// Removing the model's rows empties the base polygon but not polygons, so this test also keeps
	// old stretches from being drawn.
	if (polygon().isEmpty())
		return;
	painter->save();
	QVector<QColor> colors;
	for (int p = 0; p < polygons.size(); p++) {
		const QPolygonF &poly = polygons[p];
		// Each segment's colour once: the decimation compares every segment with the one before.
		// Neighbouring entries mostly share their rate, and with it their colour.
		colors.resize(poly.size());
		const plot_data *previous = nullptr;
		// Point 0 has no entry, so its colour is only a filler, and previous stays null so that
		// point 1 works out its own.
		for (int k = 0; k < poly.size(); k++) {
			const plot_data *e = segmentEntry(p, k);
			// Both values are compared because entryColor uses one or the other, depending on
			// whether the planner is active.
			if (e && previous && e->sac == previous->sac && e->density == previous->density)
				colors[k] = colors[k - 1];
			else
				colors[k] = e ? entryColor(*e) : noRate();
			previous = e;
		}
		const QVector<int> drawn =
		    segmentPoints(poly, painter, [&](int k) { return colors[k] != colors[k - 1]; });
		QPen segmentPen;
		for (int k = 1; k < drawn.size(); k++) {
			if (k == 1 || colors[drawn[k]] != segmentPen.color())
				segmentPen = cosmeticPen(colors[drawn[k]], 2);
			painter->setPen(segmentPen);
			painter->drawLine(poly[drawn[k - 1]], poly[drawn[k]]);
		}
	}
	painter->restore();
}

// ---- Ceiling reported by the dive computer

DiveReportedCeiling::DiveReportedCeiling()
{
	connect(SettingsObjectWrapper::instance()->techDetails, &TechnicalDetailsSettings::dcceilingChanged,
		this, &DiveReportedCeiling::setVisible);
	// The signal reports only later changes, so the initial state has to be taken from the
	// preference.
	setVisible(prefs.dcceiling);
}

void DiveReportedCeiling::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	QPolygonF poly;
	// The area starts at the surface at time 0. Filling closes it from the last point straight
	// back to here, which runs along the surface when the last ceiling is 0.
	poly.append(QPointF(xAt(0), yAt(0)));
	const plot_info &info = dataModel->data();
	const int rows = std::min(dataModel->rowCount(), info.nr);
	poly.reserve(rows + 1);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const plot_data &e = info.entry[i];
		const int ceiling = e.in_deco && e.stopdepth ? std::min(e.stopdepth, e.depth) : 0;
		poly.append(QPointF(x.at(e.sec), y.at(ceiling)));
	}
	setPolygon(poly);
	// Without the red setting the area gets the transparent background colour at both ends of the
	// gradient.
	if (prefs.redceiling)
		setBrush(QBrush(verticalGradient(poly, getColor(CEILING_SHALLOW), getColor(CEILING_DEEP))));
	else
		setBrush(
		    QBrush(verticalGradient(poly, getColor(BACKGROUND_TRANS), getColor(BACKGROUND_TRANS))));
	setPen(QPen(QBrush(Qt::NoBrush), 0));
}

void DiveReportedCeiling::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	if (polygon().isEmpty())
		return;
	painter->setPen(pen());
	painter->setBrush(brush());
	fillInStrips(painter, drawnPolygon(polygon(), painter), fillRule());
}

// ---- Partial pressures

PartialPressureGasItem::PartialPressureGasItem() {}

// Only the pointers are kept, so the values must outlive the item. A changed threshold is picked
// up at the next recompute.
void PartialPressureGasItem::setThreshouldSettingsKey(double *prefPointerMin, double *prefPointerMax)
{
	thresholdPtrMin = prefPointerMin;
	thresholdPtrMax = prefPointerMax;
}

void PartialPressureGasItem::setColors(const QColor &normal, const QColor &alert)
{
	normalColor = normal;
	alertColor = alert;
}

void PartialPressureGasItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	// Hidden, as all of them are on an open-circuit dive, the curve is worked out when shown.
	stale = !isVisible();
	if (stale)
		return;
	alertPolygons.clear();
	const double maxThreshold = thresholdPtrMax ? *thresholdPtrMax : 0.0;
	const double minThreshold = thresholdPtrMin ? *thresholdPtrMin : 100.0;
	bool inAlert = false;
	QPolygonF poly;
	const int rows = dataModel->rowCount();
	poly.reserve(rows);
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const double v = dataModel->number(i, vDataColumn);
		const int t = dataModel->integer(i, hDataColumn);
		const QPointF point(x.at(t), y.at(v));
		poly.append(point);
		// The limits themselves count as alerts. With a maximum of 1.4, the values 1.3, 1.4, 1.5,
		// 1.2, 1.6 give two alert stretches: 1.4 to 1.5, and 1.6 alone.
		if ((thresholdPtrMax && v >= maxThreshold) || (thresholdPtrMin && v <= minThreshold)) {
			if (inAlert) {
				alertPolygons.last().append(point);
			} else {
				alertPolygons.append(QPolygonF() << point);
				inAlert = true;
			}
		} else {
			inAlert = false;
		}
	}
	setPolygon(poly);
}

QVariant PartialPressureGasItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
	// Shown in the layout of a new dive, the curve is worked out once that ends.
	if (change == ItemVisibleHasChanged && value.toBool() && stale)
		axisChanged();
	return AbstractProfilePolygonItem::itemChange(change, value);
}

void PartialPressureGasItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	const auto linePen = [](const QColor &color) {
		// Width 0 is Qt's cosmetic hairline, one pixel wide at any zoom.
		QPen pen(color, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
		return pen;
	};
	painter->save();
	painter->setPen(linePen(normalColor));
	strokeInStrips(painter, drawnPolygon(polygon(), painter));
	// The alert stretches reuse points of the full curve, so they have to be drawn after it to
	// cover it.
	painter->setPen(linePen(alertColor));
	for (const QPolygonF &poly : alertPolygons)
		strokeInStrips(painter, drawnPolygon(poly, painter));
	painter->restore();
}
