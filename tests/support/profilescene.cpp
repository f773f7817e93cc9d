/*
 * Prepares an application, colours and a view for scene tests, and turns graphics items into text
 * that can be compared. dump_into writes one line for an item and calls itself for the children;
 * scene_dump starts it at the items without a parent, item_dump at a single one. dumps_match pairs
 * the lines by index and splits each into text and numbers, so small rounding differences pass
 * while any other change fails.
 */
#include "support/profilescene.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>

#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"

namespace
{

QString num(double v)
{
	// Tiny negative rounding noise would print as "-0".
	if (std::fabs(v) < 5e-7)
		v = 0.0;
	// Ten significant digits without trailing zeros: 89.5 stays 89.5 and 0.00002 becomes 2e-05, a
	// form tokens() reads back as one number.
	return QString::number(v, 'g', 10);
}

QString point(const QPointF &p)
{
	return QString("(%1,%2)").arg(num(p.x()), num(p.y()));
}

QString class_name(const QGraphicsItem *item)
{
	if (const QObject *object = dynamic_cast<const QObject *>(item))
		return object->metaObject()->className();
	switch (item->type()) {
	case QGraphicsPathItem::Type:
		return "QGraphicsPathItem";
	case QGraphicsRectItem::Type:
		return "QGraphicsRectItem";
	case QGraphicsLineItem::Type:
		return "QGraphicsLineItem";
	case QGraphicsPolygonItem::Type:
		return "QGraphicsPolygonItem";
	case QGraphicsPixmapItem::Type:
		return "QGraphicsPixmapItem";
	case QGraphicsSimpleTextItem::Type:
		return "QGraphicsSimpleTextItem";
	case QGraphicsItemGroup::Type:
		return "QGraphicsItemGroup";
	default:
		return QString("QGraphicsItem(%1)").arg(item->type());
	}
}

QString shape_of(const QGraphicsItem *item)
{
	if (const auto *line = dynamic_cast<const QGraphicsLineItem *>(item)) {
		const QLineF l = line->line();
		return QString(" line=%1-%2")
		    .arg(point(item->mapToScene(l.p1())), point(item->mapToScene(l.p2())));
	}
	if (const auto *polygon = dynamic_cast<const QGraphicsPolygonItem *>(item)) {
		QStringList points;
		for (const QPointF &p : item->mapToScene(polygon->polygon()))
			points << point(p);
		return " polygon=" + points.join(' ');
	}
	// A path is reduced to the bounds of its outline. rect() and path() leave out the pen width
	// that boundingRect() would add. A rotated item ends up as the upright rectangle around it.
	QRectF rect;
	if (const auto *r = dynamic_cast<const QGraphicsRectItem *>(item))
		rect = r->rect();
	else if (const auto *path = dynamic_cast<const QGraphicsPathItem *>(item))
		rect = path->path().boundingRect();
	else if (dynamic_cast<const QGraphicsPixmapItem *>(item))
		rect = item->boundingRect();
	else
		return QString();
	const QRectF sceneRect = item->mapToScene(rect).boundingRect();
	return QString(" rect=%1 %2x%3")
	    .arg(point(sceneRect.topLeft()), num(sceneRect.width()), num(sceneRect.height()));
}

void dump_into(const QGraphicsItem *item, int depth, QStringList &out)
{
	QString line = QString(depth * 2, ' ') + class_name(item);
	line += " pos=" + point(item->scenePos());
	line += QString(" visible=%1 z=%2").arg(item->isVisible() ? 1 : 0).arg(num(item->zValue()));
	if (const auto *text = dynamic_cast<const DiveTextItem *>(item)) {
		out << line + " text=\"" + text->text() + "\"";
		return;
	}
	out << line + shape_of(item);
	for (const QGraphicsItem *child : item->childItems())
		dump_into(child, depth + 1, out);
}

// A line split into numbers and the text between them.
struct Tokens {
	QStringList texts;
	QVector<double> numbers;
};

Tokens tokens(const QString &line)
{
	// A minus belongs to a number only directly before its digits or point: in (3,89.5)-(97,89.5)
	// the dash stays text and the numbers are 3, 89.5, 97 and 89.5.
	static const QRegularExpression number("-?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?");
	Tokens t;
	int at = 0;
	auto it = number.globalMatch(line);
	while (it.hasNext()) {
		const QRegularExpressionMatch m = it.next();
		t.texts << line.mid(at, m.capturedStart() - at);
		t.numbers << m.captured().toDouble();
		at = m.capturedEnd();
	}
	// The rest is added even when empty, so there is always one more text than numbers: "z=0"
	// gives "z=", an empty text and the number 0.
	t.texts << line.mid(at);
	return t;
}

bool lines_match(const QString &expected, const QString &actual, double tolerance)
{
	const Tokens e = tokens(expected), a = tokens(actual);
	if (e.texts != a.texts || e.numbers.size() != a.numbers.size())
		return false;
	// The test is negated so that a NaN difference fails too; a plain > would let it pass.
	for (int i = 0; i < e.numbers.size(); i++)
		if (!(std::fabs(e.numbers[i] - a.numbers[i]) <= tolerance))
			return false;
	return true;
}

} // namespace

QApplication *widgets_application()
{
	static QApplication *application = nullptr;
	if (!application) {
		// Qt picks the platform plugin while the application is constructed, so this must come
		// first. A value already set is kept.
		if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
			qputenv("QT_QPA_PLATFORM", "offscreen");
		// QApplication goes on referring to argc and argv, which must live as long as it does,
		// hence static.
		static int argc = 1;
		static char name[] = "tolvenmark-test";
		static char *argv[] = {name, nullptr};
		application = new QApplication(argc, argv);
	}
	return application;
}

// Members are initialised in their declared order, which matters here: the application exists
// before view, a widget, and savedPrefs copies the preferences before the lambda changes
// animation_speed.
ProfileSceneTest::ProfileSceneTest()
    : app(widgets_application()), savedPrefs(prefs), prepared([] {
	      fill_profile_color();
	      prefs.animation_speed = 0;
	      return true;
      }()),
      scene(0, 0, 100, 100)
{
	view.setScene(&scene);
}

ProfileSceneTest::~ProfileSceneTest()
{
	// scene is declared after view and so is destroyed first; the view lets go of it before that
	// happens.
	view.setScene(nullptr);
	prefs = savedPrefs;
}

DiveCartesianAxis *ProfileSceneTest::addAxis(double max, DiveCartesianAxis::Orientation orientation)
{
	auto *a = new DiveCartesianAxis(&view);
	a->setOrientation(orientation);
	a->setMinimum(0);
	a->setMaximum(max);
	const bool horizontal =
	    orientation == DiveCartesianAxis::LeftToRight || orientation == DiveCartesianAxis::RightToLeft;
	a->setLine(horizontal ? QLineF(0, 0, 100, 0) : QLineF(0, 0, 0, 100));
	scene.addItem(a);
	return a;
}

void ProfileSceneTest::sendMouse(QEvent::Type type, const QPointF &scenePos)
{
	QGraphicsSceneMouseEvent event(type);
	event.setWidget(view.viewport());
	event.setScenePos(scenePos);
	event.setScreenPos(view.viewport()->mapToGlobal(view.mapFromScene(scenePos)));
	// button() names what caused the event and buttons() what is held after it, so a move has only
	// the second and a release only the first.
	event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
	event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
	QApplication::sendEvent(&scene, &event);
}

QStringList scene_dump(const QGraphicsScene &scene)
{
	QStringList out;
	// items() lists children as well; they are reached through their parent and would otherwise
	// appear twice.
	for (const QGraphicsItem *item : scene.items(Qt::AscendingOrder))
		if (!item->parentItem())
			dump_into(item, 0, out);
	return out;
}

QStringList item_dump(const QGraphicsItem *item)
{
	QStringList out;
	dump_into(item, 0, out);
	return out;
}

testing::AssertionResult dumps_match(const QStringList &expected, const QStringList &actual, double tolerance)
{
	const int n = std::max(expected.size(), actual.size());
	for (int i = 0; i < n; i++) {
		const QString e = i < expected.size() ? expected[i] : QString("<none>");
		const QString a = i < actual.size() ? actual[i] : QString("<none>");
		if (i < expected.size() && i < actual.size() && lines_match(e, a, tolerance))
			continue;
		return testing::AssertionFailure()
		       << "line " << i + 1 << " differs\n  expected: " << e.toStdString()
		       << "\n  actual:   " << a.toStdString() << "\nwhole actual dump:\n"
		       << actual.join('\n').toStdString();
	}
	return testing::AssertionSuccess();
}

QString save_scene_screenshot(QGraphicsScene &scene, const QString &name, QSize size)
{
	const QString dir = TOLVENMARK_SCREENSHOT_DIR;
	if (!QDir().mkpath(dir))
		return QString();
	QImage image(size, QImage::Format_ARGB32);
	image.fill(getColor(BACKGROUND, false));
	QPainter painter(&image);
	painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
			       QPainter::SmoothPixmapTransform);
	// The scene is stretched to fill the image: 100 x 100 units drawn at 800 x 600 grow 8 times
	// across and 6 times down.
	scene.render(&painter, QRectF(image.rect()), scene.sceneRect(), Qt::IgnoreAspectRatio);
	painter.end();
	const QString file = dir + "/" + name + ".png";
	return image.save(file) ? file : QString();
}
