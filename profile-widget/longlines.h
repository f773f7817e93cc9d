// Drawing the long lines and wide areas of a profile: a three-hour dive sampled every second has ten
// thousand points for a thousand pixels, the painter's stroking grows with the points, not the
// pixels, and its antialiased filling slows down far more on one wide area than on narrow ones.
#ifndef PROFILE_WIDGET_LONGLINES_H
#define PROFILE_WIDGET_LONGLINES_H

#include <QPolygonF>
#include <QVector>
#include <Qt>

#include <functional>

class QPainter;

// The indices, ascending, of the points of a line in device pixels that draw it as all of them do:
// of each run of points in one pixel column the first, the last and those reaching highest and
// lowest. A point that is no number is never dropped. For lines drawn segment by segment, whose
// overlapping ends shade the line, no other point may go. changesAt(i) tells that the segment
// ending at point i is drawn otherwise (in another colour) than the one before: the point before
// it stays, so that each stretch keeps its colour.
QVector<int> columnPoints(const QPolygonF &device, const std::function<bool(int)> &changesAt = nullptr);

// As columnPoints, and then of points that lie within a quarter pixel of the straight line between
// two others only those two: for lines stroked as one path and for the outlines of areas.
QVector<int> drawnPoints(const QPolygonF &device);

// The part of a polygon between two vertical lines, as a polygon: filled, it covers what the whole
// fills between them.
QPolygonF polygonBetween(const QPolygonF &poly, double left, double right);

// Fills the polygon with the painter's brush as drawPolygon does, in strips a number of device
// pixel columns wide; strips meet on whole pixels, where each covers its side alone. With a pen
// that draws, or a transform that turns, the polygon is drawn whole.
void fillInStrips(QPainter *painter, const QPolygonF &poly, Qt::FillRule rule = Qt::OddEvenFill);

// Strokes the line with the painter's pen as drawPolyline does, in strips a number of device pixel
// columns wide, each clipped to its strip and drawing the points that reach into it: a stroke
// nearly level over the whole page is rasterized slowly, its strips quickly. The line's points
// must go from left to right in the device, else it is drawn whole.
void strokeInStrips(QPainter *painter, const QPolygonF &poly);

#endif
