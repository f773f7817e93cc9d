/*
 * Lays out the ticks of an axis and converts between data values and positions along its line. The
 * setters for range, orientation, line, line size and label scale mark the axis as changed;
 * updateTicks() then rebuilds labels and grid lines from that state and clears the mark, and
 * without the mark it returns at once unless the widget is in print mode. Values become positions
 * through scale(), a snapshot of range, line and item position, so one taken before a change is
 * stale after it. Set range, interval and line first and call updateTicks() last.
 */
#include "profile-widget/divecartesianaxis.h"

#include <QBrush>
#include <QGraphicsScene>

#include <algorithm>
#include <climits>
#include <cmath>

#include "profile-widget/animationfunctions.h"
#include "profile-widget/divelineitem.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/profilewidget2.h"

namespace
{

// More ticks than this would be unreadable on a 100-unit scene and, from a damaged log, could run
// into millions of items: the rebuild then spaces them by a multiple of the interval.
constexpr double max_ticks = 100.0;

} // namespace

DiveCartesianAxis::DiveCartesianAxis(ProfileWidget2 *widget) : profileWidget(widget)
{
	setPen(gridPen());
}

DiveCartesianAxis::~DiveCartesianAxis() = default;

bool DiveCartesianAxis::fuzzyEqual(double a, double b)
{
	// The tolerance grows with the larger magnitude: 1000 and 1000.0005 count as equal (0.0005
	// against 0.001), while 0 equals nothing but 0.
	return std::fabs(a - b) <= 0.000001 * std::max(std::fabs(a), std::fabs(b));
}

int DiveCartesianAxis::labelInt(double value)
{
	// The negated comparison also catches NaN, which comes out as INT_MIN; casting NaN or a double
	// outside the int range would be undefined.
	if (!(value > INT_MIN))
		return INT_MIN;
	if (!(value < INT_MAX))
		return INT_MAX;
	return (int)value;
}

void DiveCartesianAxis::setPrintMode(bool mode)
{
	printMode = mode;
	QPen newPen = gridPen();
	// gridPen() brings the grid colour with it, so the axis's present colour is carried over and
	// only the width follows the mode.
	newPen.setBrush(QBrush(pen().color()));
	setPen(newPen);
	for (DiveLineItem *line : lines)
		line->setPen(pen());
}

void DiveCartesianAxis::setMinimum(double minimum)
{
	// A value that is no number would make every position undefined.
	if (!std::isfinite(minimum) || fuzzyEqual(min, minimum))
		return;
	min = minimum;
	changed = true;
}

void DiveCartesianAxis::setMaximum(double maximum)
{
	if (!std::isfinite(maximum) || fuzzyEqual(max, maximum))
		return;
	max = maximum;
	changed = true;
	emit maxChanged();
}

void DiveCartesianAxis::setTickInterval(double i)
{
	interval = i;
}

void DiveCartesianAxis::setOrientation(Orientation o)
{
	orientation = o;
	changed = true;
}

void DiveCartesianAxis::setTickSize(double size)
{
	tick_size = size;
}

void DiveCartesianAxis::setFontLabelScale(double scale)
{
	labelScale = scale;
	changed = true;
}

void DiveCartesianAxis::setLineSize(double lineSize)
{
	line_size = lineSize;
	changed = true;
}

void DiveCartesianAxis::setLine(const QLineF &line)
{
	// The base class function is not virtual: a call through a QGraphicsLineItem pointer would
	// change the line without marking the axis as changed.
	QGraphicsLineItem::setLine(line);
	changed = true;
}

void DiveCartesianAxis::setTextColor(const QColor &color)
{
	textColor = color;
}

void DiveCartesianAxis::setColor(const QColor &color)
{
	QPen defaultPen = gridPen();
	defaultPen.setColor(color);
	defaultPen.setJoinStyle(Qt::RoundJoin);
	defaultPen.setCapStyle(Qt::RoundCap);
	setPen(defaultPen);
}

void DiveCartesianAxis::setTextVisible(bool arg1)
{
	if (textVisibility == arg1)
		return;
	textVisibility = arg1;
	for (DiveTextItem *item : labels)
		item->setVisible(arg1);
}

void DiveCartesianAxis::setLinesVisible(bool arg1)
{
	if (lineVisibility == arg1)
		return;
	lineVisibility = arg1;
	for (DiveLineItem *item : lines)
		item->setVisible(arg1);
}

// The ticks follow the new line before sizeChanged() goes out, and receivers such as the event
// items compute their positions from the line already in place.
void DiveCartesianAxis::animateChangeLine(const QLineF &newLine)
{
	setLine(newLine);
	updateTicks();
	emit sizeChanged();
}

double DiveCartesianAxis::minimum() const
{
	return min;
}

double DiveCartesianAxis::maximum() const
{
	return max;
}

double DiveCartesianAxis::tickInterval() const
{
	return interval;
}

double DiveCartesianAxis::tickSize() const
{
	return tick_size;
}

double DiveCartesianAxis::fontLabelScale() const
{
	return labelScale;
}

DiveCartesianAxis::Orientation DiveCartesianAxis::axisOrientation() const
{
	return orientation;
}

QPen DiveCartesianAxis::gridPen() const
{
	QPen pen;
	pen.setColor(getColor(TIME_GRID, false));
	pen.setWidth(printMode ? 0 : 2);
	// A cosmetic pen keeps its width in device pixels at any zoom; the width of 0 used for
	// printing is Qt's one-pixel hairline.
	pen.setCosmetic(true);
	return pen;
}

QString DiveCartesianAxis::textForValue(double value) const
{
	return QString::number(value);
}

QColor DiveCartesianAxis::colorForValue(double) const
{
	return QColor(Qt::black);
}

// Existing labels and lines are reused and glide to their new places, surplus ones are dropped and
// lacking ones added. The colour applies to lines created by this call; reused ones keep their
// pen.
void DiveCartesianAxis::updateTicks(color_indice_t color)
{
	if (!scene() || (!changed && !(profileWidget && profileWidget->getPrintMode())))
		return;
	const QLineF m = line();
	double step = interval;
	double steps = (max - min) / step;
	// Also stops on a zero or negative interval and on a range that is no number.
	if (!(steps >= 1))
		return;
	if (steps > max_ticks) {
		// Rounding the factor up keeps the count within max_ticks: 250 steps of interval 1 give a
		// factor of 3, hence a step of 3 and about 83 steps.
		step = interval * std::ceil(steps / max_ticks);
		steps = (max - min) / step;
	}
	double currValueText = min;

	while (labels.size() > steps) {
		// Taken off the list before its deletion starts, so the loops below cannot reach an item
		// that is on its way out.
		DiveTextItem *removedText = labels.takeLast();
		Animations::animDelete(removedText);
	}
	while (lines.size() > steps) {
		DiveLineItem *removedLine = lines.takeLast();
		Animations::animDelete(removedLine);
	}

	const bool horizontal = orientation == LeftToRight || orientation == RightToLeft;
	double begin, stepSize;
	// begin is where the minimum lies: the far end of the line for the two reversed orientations,
	// from which sign then counts back. On a BottomToTop line from y 0 to 100 with 4 steps, ticks
	// 0, 1 and 2 come to 100, 75 and 50.
	switch (orientation) {
	case TopToBottom:
		begin = m.y1();
		break;
	case BottomToTop:
		begin = m.y2();
		break;
	case LeftToRight:
		begin = m.x1();
		break;
	case RightToLeft:
	default:
		begin = m.x2();
		break;
	}
	stepSize = horizontal ? (m.x2() - m.x1()) / steps : (m.y2() - m.y1()) / steps;
	const double sign = (orientation == TopToBottom || orientation == LeftToRight) ? 1.0 : -1.0;
	auto tickPos = [&](int i) { return begin + sign * i * stepSize; };

	// currValueText runs on from here into the loop that adds labels: with a minimum of 0, a step
	// of 10 and three reused labels, the first new one stands for 30.
	for (int i = 0; i < labels.size(); i++, currValueText += step) {
		const double childPos = tickPos(i);
		labels[i]->setText(textForValue(currValueText));
		if (horizontal)
			Animations::moveTo(labels[i], childPos, m.y1() + tick_size);
		else
			Animations::moveTo(labels[i], m.x1() - tick_size, childPos);
	}
	for (int i = 0; i < lines.size(); i++) {
		const double childPos = tickPos(i);
		if (horizontal)
			Animations::moveTo(lines[i], childPos, m.y1());
		else
			Animations::moveTo(lines[i], m.x1(), childPos);
	}

	// New items start 10 units past the scene's width or height and slide in from there.
	const QRectF sceneRect = scene()->sceneRect();
	for (int i = labels.size(); i < steps; i++, currValueText += step) {
		const double childPos = tickPos(i);
		DiveTextItem *label = new DiveTextItem(this);
		label->setText(textForValue(currValueText));
		label->setBrush(QBrush(colorForValue(currValueText)));
		label->setScale(fontLabelScale());
		label->setZValue(1);
		labels.push_back(label);
		if (horizontal) {
			label->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
			label->setPos(sceneRect.width() + 10, m.y1() + tick_size);
			Animations::moveTo(label, childPos, m.y1() + tick_size);
		} else {
			label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
			label->setPos(m.x1() - tick_size, sceneRect.height() + 10);
			Animations::moveTo(label, m.x1() - tick_size, childPos);
		}
	}
	for (int i = lines.size(); i < steps; i++) {
		const double childPos = tickPos(i);
		DiveLineItem *line = new DiveLineItem(this);
		QPen pen = gridPen();
		pen.setBrush(getColor(color, false));
		line->setPen(pen);
		line->setZValue(0);
		lines.push_back(line);
		if (horizontal) {
			line->setLine(0, -line_size, 0, 0);
			line->setPos(sceneRect.width() + 10, m.y1());
			Animations::moveTo(line, childPos, m.y1());
		} else {
			// The position comes first, because mapFromScene() depends on it: end points computed
			// before setPos() would be shifted.
			line->setPos(m.x1(), sceneRect.height() + 10);
			line->setLine(line->mapFromScene(3, 0).x(), 0, line->mapFromScene(line_size, 0).x(),
				      0);
			Animations::moveTo(line, m.x1(), childPos);
		}
	}

	// Items just created are visible by default, so the two switches are applied again after each
	// rebuild.
	for (DiveTextItem *item : labels)
		item->setVisible(textVisibility);
	for (DiveLineItem *item : lines)
		item->setVisible(lineVisibility);
	changed = false;
}

double DiveCartesianAxis::valueAt(const QPointF &p) const
{
	const QLineF m = line();
	// pos() is taken off because line() is in the item's own coordinates while the point is in
	// those of its parent.
	const QPointF relative = p - pos();
	const bool horizontal = orientation == LeftToRight || orientation == RightToLeft;
	const double extent = horizontal ? m.x2() - m.x1() : m.y2() - m.y1();
	const double offset = horizontal ? relative.x() - m.x1() : relative.y() - m.y1();
	const double value = offset * max / extent;
	return std::isfinite(value) ? value : 0.0;
}

double DiveCartesianAxis::percentAt(const QPointF &p) const
{
	if (fuzzyEqual(min, max))
		return 0.0;
	return valueAt(p) / (max - min);
}

// The start includes the item's position. For a range of 0 to 200 on a line from 0 to 100 at
// position 10, the value 50 maps to 35, or to 85 when reversed. A flat range puts each value at
// the end that stands for the minimum.
DiveCartesianAxis::Scale DiveCartesianAxis::scale() const
{
	const QLineF m = line();
	const QPointF p = pos();
	const bool horizontal = orientation == LeftToRight || orientation == RightToLeft;
	Scale s;
	s.min = min;
	s.max = max;
	s.flat = fuzzyEqual(min, max);
	s.reversed = orientation == RightToLeft || orientation == BottomToTop;
	s.start = horizontal ? m.x1() + p.x() : m.y1() + p.y();
	s.size = horizontal ? m.x2() - m.x1() : m.y2() - m.y1();
	return s;
}

double DiveCartesianAxis::posAtValue(double value) const
{
	return scale().at(value);
}
