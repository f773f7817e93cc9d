#include "profile-widget/longlines.h"

#include <QPainter>

#include <algorithm>
#include <vector>
#include <cmath>

namespace
{

// At most this many points are joined into one segment: each further point checks all before it.
constexpr int longestJoin = 64;

// From the point of the segment a-b nearest to p to p.
QPointF offsetFromSegment(const QPointF &p, const QPointF &a, const QPointF &b)
{
	const QPointF ab = b - a, ap = p - a;
	const double length2 = QPointF::dotProduct(ab, ab);
	const double t = length2 > 0.0 ? std::clamp(QPointF::dotProduct(ap, ab) / length2, 0.0, 1.0) : 0.0;
	return ap - t * ab;
}

// p lies within slack of the segment a-b. The squared distance answers where it is far enough from
// the slack's square for its roundings not to matter (nearly always); near the limit the distance
// itself does.
bool withinSlack(const QPointF &p, const QPointF &a, const QPointF &b, double slack)
{
	const QPointF d = offsetFromSegment(p, a, b);
	const double distance2 = d.x() * d.x() + d.y() * d.y();
	const double slack2 = slack * slack;
	if (distance2 < slack2 * (1.0 - 1e-6))
		return true;
	if (distance2 > slack2 * (1.0 + 1e-6) && std::isfinite(distance2))
		return false;
	return std::hypot(d.x(), d.y()) <= slack;
}

// Device pixel columns to a strip: a strip's few edges are rasterized quickly, and the polygon is
// clipped once per strip.
constexpr int stripWidth = 64;

// The part of poly on one side of the vertical line at x.
QPolygonF clippedAt(const QPolygonF &poly, double x, bool keepRight)
{
	QPolygonF out;
	const int n = poly.size();
	auto inside = [&](const QPointF &p) { return keepRight ? p.x() >= x : p.x() <= x; };
	for (int i = 0; i < n; i++) {
		const QPointF &a = poly[i], &b = poly[(i + 1) % n];
		const bool aInside = inside(a);
		if (aInside)
			out.append(a);
		if (aInside != inside(b))
			out.append(QPointF(x, a.y() + (x - a.x()) / (b.x() - a.x()) * (b.y() - a.y())));
	}
	return out;
}

// Where strips start and end: whole pixels, and only over the device, however far the points
// reach beyond it.
struct Span {
	double from;
	double to;
};

// Strips are for the raster painter of images, pixmaps and widgets, whose width they cover; a
// printer or a recording gets the whole shape.
bool rasterDevice(const QPainter *painter)
{
	const QPaintDevice *device = painter->device();
	const int type = device ? device->devType() : 0;
	return type == QInternal::Image || type == QInternal::Pixmap || type == QInternal::Widget;
}

Span onDevice(const QPainter *painter, double left, double right)
{
	const QPaintDevice *device = painter->device();
	const double width = device ? device->width() : 0.0;
	return {std::floor(std::max(left, -double(stripWidth))), std::min(right, width + stripWidth)};
}

} // namespace

QVector<int> columnPoints(const QPolygonF &device, const std::function<bool(int)> &changesAt)
{
	const int n = device.size();
	QVector<int> kept;
	kept.reserve(std::min(n, 8192));
	std::vector<int> run;
	int i = 0;
	while (i < n) {
		// A point that maps to no number is a run of its own: it compares unequal to everything.
		const double column = std::floor(device[i].x());
		int top = i, bottom = i, j = i + 1;
		run.clear();
		for (; j < n && std::floor(device[j].x()) == column; j++) {
			if (device[j].y() < device[top].y())
				top = j;
			if (device[j].y() > device[bottom].y())
				bottom = j;
			// The end of a stretch drawn one way, where the next is drawn another.
			if (changesAt && changesAt(j))
				run.push_back(j - 1);
		}
		run.insert(run.end(), {i, top, bottom, j - 1});
		std::sort(run.begin(), run.end());
		for (int k : run)
			if (kept.isEmpty() || k > kept.last())
				kept.append(k);
		i = j;
	}
	return kept;
}

QVector<int> drawnPoints(const QPolygonF &device)
{
	// Less than a quarter pixel does not show, even on a smooth curve drawn straight.
	const double slack = 0.25;
	const QVector<int> kept = columnPoints(device);
	if (kept.size() <= 2)
		return kept;
	auto straight = [&](int from, int to) {
		const QPointF &a = device[kept[from]], &b = device[kept[to]];
		for (int m = from + 1; m < to; m++)
			if (!withinSlack(device[kept[m]], a, b, slack))
				return false;
		return true;
	};
	QVector<int> drawn;
	drawn.reserve(kept.size());
	drawn.append(kept[0]);
	int from = 0;
	while (from < kept.size() - 1) {
		int to = from + 1;
		while (to + 1 < kept.size() && to + 1 - from <= longestJoin && straight(from, to + 1))
			to++;
		drawn.append(kept[to]);
		from = to;
	}
	return drawn;
}

QPolygonF polygonBetween(const QPolygonF &poly, double left, double right)
{
	return clippedAt(clippedAt(poly, left, true), right, false);
}

void fillInStrips(QPainter *painter, const QPolygonF &poly, Qt::FillRule rule)
{
	const QTransform toDevice = painter->deviceTransform();
	const QPen pen = painter->pen();
	const bool penDraws = pen.style() != Qt::NoPen && pen.brush().style() != Qt::NoBrush;
	const QRectF bounds = toDevice.map(poly).boundingRect();
	const bool finite = std::all_of(poly.begin(), poly.end(), [](const QPointF &p) {
		return std::isfinite(p.x()) && std::isfinite(p.y());
	});
	if (penDraws || !finite || !rasterDevice(painter) || toDevice.type() > QTransform::TxScale ||
	    toDevice.m11() <= 0.0 || bounds.width() <= stripWidth) {
		painter->drawPolygon(poly, rule);
		return;
	}
	const QTransform fromDevice = toDevice.inverted();
	auto itemX = [&](double deviceX) { return fromDevice.map(QPointF(deviceX, 0.0)).x(); };
	const Span span = onDevice(painter, bounds.left(), bounds.right());
	for (double x = span.from; x < span.to; x += stripWidth) {
		const QPolygonF strip = polygonBetween(poly, itemX(x), itemX(x + stripWidth));
		if (strip.size() > 2)
			painter->drawPolygon(strip, rule);
	}
}

void strokeInStrips(QPainter *painter, const QPolygonF &poly)
{
	const QTransform toDevice = painter->deviceTransform();
	const QPolygonF device = toDevice.map(poly);
	const int n = device.size();
	bool ordered = rasterDevice(painter) && toDevice.type() <= QTransform::TxScale;
	for (int i = 0; ordered && i < n; i++)
		ordered = std::isfinite(device[i].x()) && std::isfinite(device[i].y()) &&
			  (i == 0 || device[i].x() >= device[i - 1].x());
	if (!ordered || n < 2 || device[n - 1].x() - device[0].x() <= stripWidth) {
		painter->drawPolyline(poly);
		return;
	}
	// A strip draws every segment whose stroke, with its joins and caps, may reach into it.
	const QPen pen = painter->pen();
	const double scale =
	    pen.isCosmetic() ? 1.0 : std::max(std::fabs(toDevice.m11()), std::fabs(toDevice.m22()));
	// A miter reaches its limit in pen widths from the point, a square cap less than a width.
	const double reach = std::max(pen.widthF() * scale, 1.0) * std::max(pen.miterLimit(), 1.0) + 2.0;
	const double top = std::floor(device.boundingRect().top() - reach);
	const double bottom = std::ceil(device.boundingRect().bottom() + reach);
	const QTransform fromDevice = toDevice.inverted();
	int first = 0;
	const Span span = onDevice(painter, device[0].x() - reach, device[n - 1].x() + reach);
	for (double x = span.from; x < span.to; x += stripWidth) {
		while (first + 1 < n && device[first + 1].x() < x - reach)
			first++;
		int last = first;
		while (last + 1 < n && device[last].x() <= x + stripWidth + reach)
			last++;
		// Whole device pixels: a hair inside the strip's edges so that rounding them out to whole
		// pixels gives the strip's own, and neighbouring strips share none.
		const QRectF clip(QPointF(x + 1e-3, top), QPointF(x + stripWidth - 1e-3, bottom));
		painter->save();
		painter->setClipRect(fromDevice.mapRect(clip), Qt::IntersectClip);
		painter->drawPolyline(poly.constData() + first, last - first + 1);
		painter->restore();
	}
}
