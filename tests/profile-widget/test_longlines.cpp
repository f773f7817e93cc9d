// Drawing long lines and wide areas: which points of a line are drawn, and that the drawing of the
// chosen points and of areas in strips looks like that of the whole line or area.
#include "profile-widget/longlines.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPicture>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{

QPolygonF points(std::initializer_list<QPointF> list)
{
	return QPolygonF(QVector<QPointF>(list));
}

QPolygonF line(int n, const std::function<QPointF(int)> &point)
{
	QPolygonF poly;
	for (int i = 0; i < n; i++)
		poly << point(i);
	return poly;
}

TEST(DrawnPoints, KeepWhatShowsOfEachPixelColumn)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case {
		const char *name;
		QPolygonF poly;
		std::vector<int> column; // columnPoints
		std::vector<int> drawn;	 // drawnPoints
	};
	const Case cases[] = {
	    {"nothing", QPolygonF(), {}, {}},
	    {"one point", points({QPointF(1, 1)}), {0}, {0}},
	    {"two points in one column", points({QPointF(1.1, 1), QPointF(1.2, 5)}), {0, 1}, {0, 1}},
	    // ten points a pixel on a straight line: the ends of each column, then the line's
	    {"straight",
	     line(31, [](int i) { return QPointF(i * 0.1, i * 0.3); }),
	     {0, 9, 10, 19, 20, 29, 30},
	     {0, 30}},
	    // a spike in the middle of a column, and a dip: both reach past the line
	    {"spike and dip",
	     points({QPointF(0.1, 10), QPointF(0.4, 2), QPointF(0.6, 17), QPointF(0.9, 10)}),
	     {0, 1, 2, 3},
	     {0, 1, 2, 3}},
	    // within a quarter pixel of the line nothing shows
	    {"fine noise",
	     line(12, [](int i) { return QPointF(i * 0.5, 20 + (i % 2) * 0.2); }),
	     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
	     {0, 11}},
	    // a smooth curve, one point a pixel: bends of more than a quarter pixel stay
	    {"bend",
	     line(5, [](int i) { return QPointF(i, 0.3 * (i - 2) * (i - 2)); }),
	     {0, 1, 2, 3, 4},
	     {0, 1, 2, 3, 4}},
	    // a step from one column to the next keeps both sides
	    {"step",
	     points({QPointF(0.2, 0), QPointF(0.8, 0), QPointF(1.2, 9), QPointF(1.8, 9)}),
	     {0, 1, 2, 3},
	     {0, 1, 2, 3}},
	    // the quarter pixel itself is within it, a hair more is not, nor is a distance whose square
	    // is no finite number
	    {"a quarter pixel off",
	     points({QPointF(0, 0), QPointF(1.5, 0.25), QPointF(3, 0)}),
	     {0, 1, 2},
	     {0, 2}},
	    {"a hair more",
	     points({QPointF(0, 0), QPointF(1.5, 0.2500001), QPointF(3, 0)}),
	     {0, 1, 2},
	     {0, 1, 2}},
	    {"far off", points({QPointF(0, 0), QPointF(1.5, 1e300), QPointF(3, 0)}), {0, 1, 2}, {0, 1, 2}},
	    // a point that is no number stays where it is, with its neighbours
	    {"no number",
	     points({QPointF(0, 0), QPointF(1, 1), QPointF(nan, 2), QPointF(3, 3), QPointF(4, 4)}),
	     {0, 1, 2, 3, 4},
	     {0, 1, 2, 3, 4}},
	};
	for (const Case &c : cases) {
		const QVector<int> column = columnPoints(c.poly), drawn = drawnPoints(c.poly);
		EXPECT_EQ(std::vector<int>(column.begin(), column.end()), c.column) << c.name;
		EXPECT_EQ(std::vector<int>(drawn.begin(), drawn.end()), c.drawn) << c.name;
	}
}

TEST(DrawnPoints, EachColourKeepsItsStretch)
{
	// one column of points, in colours 0 0 0 1 1 2 2 2 2 2 by the segment each ends
	const QPolygonF poly = line(10, [](int i) { return QPointF(0.05 * i, 10.0 + i); });
	const int colour[] = {0, 0, 0, 1, 1, 2, 2, 2, 2, 2};
	const QVector<int> kept = columnPoints(poly, [&](int i) { return colour[i] != colour[i - 1]; });
	EXPECT_EQ(std::vector<int>(kept.begin(), kept.end()), (std::vector<int>{0, 2, 4, 9}));
}

// A long line: a dive of three hours at one second spread over a page.
std::vector<QPolygonF> longLines()
{
	const int n = 10800;
	auto x = [](int i) { return 40.0 + 1000.0 * i / 10800; };
	return {
	    // a temperature in tenths of a degree over a slow drift
	    line(n, [&](int i) { return QPointF(x(i), 300.0 + std::round(30 * std::sin(i / 900.0)) * 0.7); }),
	    // a depth with a sawtooth bottom and centimetre noise
	    line(
		n,
		[&](int i) { return QPointF(x(i), 50.0 + (i * 37 % 5000) * 0.02 + (i * 7919 % 13) * 0.05); }),
	    // fast swings a few pixels high
	    line(n, [&](int i) { return QPointF(x(i), 200.0 + 6 * std::sin(i / 3.0)); }),
	};
}

// Pixels whose colour differs by more than a threshold in any channel.
int differing(const QImage &a, const QImage &b, int threshold)
{
	int count = 0;
	for (int y = 0; y < a.height(); y++)
		for (int x = 0; x < a.width(); x++) {
			const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
			if (std::abs(qRed(p) - qRed(q)) > threshold ||
			    std::abs(qGreen(p) - qGreen(q)) > threshold ||
			    std::abs(qBlue(p) - qBlue(q)) > threshold)
				count++;
		}
	return count;
}

bool inked(const QImage &image, int x, int y)
{
	if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
		return false;
	const QRgb p = image.pixel(x, y);
	return 255 - std::min({qRed(p), qGreen(p), qBlue(p)}) > 128;
}

// Pixels inked in one image with none inked within a pixel in the other: a stroke that shows or
// vanishes, where an edge shaded a little differently only moves within its pixel.
int unmatchedInk(const QImage &a, const QImage &b)
{
	int count = 0;
	for (int pass = 0; pass < 2; pass++) {
		const QImage &one = pass ? b : a, &other = pass ? a : b;
		for (int y = 0; y < one.height(); y++)
			for (int x = 0; x < one.width(); x++) {
				if (!inked(one, x, y))
					continue;
				bool near = false;
				for (int dy = -1; dy <= 1 && !near; dy++)
					for (int dx = -1; dx <= 1 && !near; dx++)
						near = inked(other, x + dx, y + dy);
				count += !near;
			}
	}
	return count;
}

QImage drawn(const std::function<void(QPainter &)> &draw)
{
	QImage image(1080, 600, QImage::Format_ARGB32_Premultiplied);
	image.fill(Qt::white);
	QPainter painter(&image);
	painter.setRenderHint(QPainter::Antialiasing);
	draw(painter);
	return image;
}

TEST(DrawnPoints, ALongLineLooksAsAllItsPointsDo)
{
	QPen pen(QColor(0xbf, 0x33, 0x33, 0xe6));
	pen.setCosmetic(true);
	pen.setWidthF(2);
	for (const QPolygonF &poly : longLines()) {
		const QImage whole = drawn([&](QPainter &p) {
			p.setPen(pen);
			p.drawPolyline(poly);
		});
		QPolygonF chosen;
		for (int i : drawnPoints(poly))
			chosen << poly[i];
		// drawn as segments, each with its own pen, as the coloured lines are
		QPolygonF columns;
		for (int i : columnPoints(poly))
			columns << poly[i];
		EXPECT_LT(chosen.size(), poly.size() / 2);
		const QImage thin = drawn([&](QPainter &p) {
			p.setPen(pen);
			p.drawPolyline(chosen);
		});
		// Antialiased edges may shade a little differently; nothing shows or vanishes.
		EXPECT_EQ(unmatchedInk(whole, thin), 0);
		auto segments = [&](const QPolygonF &line) {
			return drawn([&](QPainter &p) {
				p.setPen(pen);
				for (int i = 1; i < line.size(); i++)
					p.drawLine(line[i - 1], line[i]);
			});
		};
		EXPECT_LT(columns.size(), poly.size() / 2);
		EXPECT_EQ(unmatchedInk(segments(poly), segments(columns)), 0);
	}
}

double area(const QPolygonF &poly)
{
	double twice = 0.0;
	for (int i = 0; i < poly.size(); i++) {
		const QPointF &a = poly[i], &b = poly[(i + 1) % poly.size()];
		twice += a.x() * b.y() - b.x() * a.y();
	}
	return std::fabs(twice) / 2;
}

TEST(FillInStrips, StripsCoverTheArea)
{
	// a depth area: down, a sawtooth bottom, up, back along the surface
	QPolygonF poly({QPointF(10, 5)});
	for (int k = 0; k < 60; k++)
		poly << QPointF(40 + k * 16, 500) << QPointF(40 + k * 16 + 15.9, 420);
	poly << QPointF(1050, 5);
	double parts = 0.0;
	for (double x = 0; x < 1080; x += 64)
		parts += area(polygonBetween(poly, x, x + 64));
	EXPECT_NEAR(parts, area(poly), 1e-6 * area(poly));
	EXPECT_TRUE(polygonBetween(poly, 2000, 2100).isEmpty());

	QLinearGradient gradient(0, 0, 0, 500);
	gradient.setColorAt(0, Qt::cyan);
	gradient.setColorAt(1, Qt::darkBlue);
	// at the page's scale and at one that puts strip edges between the polygon's units
	for (double scale : {1.0, 0.37}) {
		auto fill = [&](bool strips) {
			return drawn([&](QPainter &p) {
				p.scale(scale, scale);
				p.setPen(Qt::NoPen);
				p.setBrush(gradient);
				if (strips)
					fillInStrips(&p, poly);
				else
					p.drawPolygon(poly, Qt::OddEvenFill);
			});
		};
		EXPECT_EQ(differing(fill(false), fill(true), 3), 0) << scale;
	}
}

TEST(StrokeInStrips, StripsDrawTheWholeLine)
{
	QPen cosmetic(QColor(0xbf, 0x33, 0x33, 0xe6));
	cosmetic.setCosmetic(true);
	cosmetic.setWidthF(2);
	const QPen wide(QColor(0, 0, 0x80, 0xc0), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
	std::vector<QPolygonF> lines = longLines();
	// sharp turns, whose joins reach furthest
	lines.push_back(line(200, [](int i) { return QPointF(40 + i * 5.0, i % 2 ? 100.0 : 300.0); }));
	for (const QPen &pen : {cosmetic, wide})
		for (double scale : {1.0, 0.37})
			for (const QPolygonF &poly : lines) {
				auto stroke = [&](bool strips) {
					return drawn([&](QPainter &p) {
						p.scale(scale, 1.0);
						p.setPen(pen);
						if (strips)
							strokeInStrips(&p, poly);
						else
							p.drawPolyline(poly);
					});
				};
				EXPECT_EQ(differing(stroke(false), stroke(true), 3), 0)
				    << scale << " " << pen.widthF() << " " << poly.size();
			}
}

// Damaged data may put points anywhere: only the strips over the device are drawn, the same as the
// whole line or area there; absurd reaches end as soon.
TEST(StrokeInStrips, PointsFarOffTheDeviceDrawOnlyItsStrips)
{
	const QPolygonF far = points({QPointF(-1e7, 100), QPointF(50, 200), QPointF(1e7, 300)});
	auto draw = [&](bool strips) {
		return drawn([&](QPainter &p) {
			p.setPen(QPen(Qt::black, 2));
			p.setBrush(Qt::gray);
			if (strips) {
				strokeInStrips(&p, far);
				p.setPen(Qt::NoPen);
				fillInStrips(&p, far);
			} else {
				p.drawPolyline(far);
				p.setPen(Qt::NoPen);
				p.drawPolygon(far);
			}
		});
	};
	EXPECT_EQ(differing(draw(false), draw(true), 3), 0);
	const QPolygonF absurd = points({QPointF(-1e300, 10), QPointF(50, 20), QPointF(1e300, 30)});
	drawn([&](QPainter &p) {
		p.setPen(QPen(Qt::black, 2));
		strokeInStrips(&p, absurd);
		p.setPen(Qt::NoPen);
		fillInStrips(&p, absurd);
	});
}

// A recording (as for printing) has no pixels to cut strips by: it gets the whole line and area.
TEST(StrokeInStrips, ARecordingGetsTheWholeShape)
{
	const QPolygonF poly = longLines()[1];
	auto paint = [&](QPainter &p, bool strips) {
		p.setPen(QPen(Qt::black, 2));
		strips ? strokeInStrips(&p, poly) : p.drawPolyline(poly);
		p.setPen(Qt::NoPen);
		p.setBrush(Qt::gray);
		strips ? fillInStrips(&p, poly) : p.drawPolygon(poly);
	};
	QPicture picture;
	QPainter recorder(&picture);
	paint(recorder, true);
	recorder.end();
	const QImage played = drawn([&](QPainter &p) { picture.play(&p); });
	EXPECT_EQ(differing(drawn([&](QPainter &p) { paint(p, false); }), played, 3), 0);
}

} // namespace
