/*
 * Keeps a line, its text and the text's backing in step with two handles. Plot data and axes set
 * here are passed on to both handles, which snap themselves to plot entries; recalculate then
 * reads their scene positions for the line and their entries for the text. Until both axes and
 * plot data with entries are set, recalculate changes nothing.
 */
#include "profile-widget/ruleritem2.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPen>
#include <cmath>
#include <utility>

#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/profilewidget2.h"
#include "profile-widget/rulernodeitem2.h"

RulerItem2::RulerItem2()
    : source(new RulerNodeItem2()), dest(new RulerNodeItem2()), textItemBack(new QGraphicsRectItem(this)),
      textItem(new QGraphicsSimpleTextItem(this))
{
	source->setRuler(this);
	dest->setRuler(this);
	textItemBack->setBrush(QColor(255, 255, 255, 190));
	textItemBack->setPen(QColor(Qt::white));
	textItemBack->setFlag(ItemIgnoresTransformations);
	textItem->setFlag(ItemIgnoresTransformations);
	// Width 0 makes a cosmetic pen, one pixel wide at any zoom.
	QPen linePen(QBrush(Qt::black), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
	setPen(linePen);
}

void RulerItem2::recalculate()
{
	if (!timeAxis || !depthAxis || pInfo.nr <= 0 || !pInfo.entry)
		return;
	prepareGeometryChange();
	startPoint = mapFromScene(source->scenePos());
	endPoint = mapFromScene(dest->scenePos());
	// Puts the left end first, as the text hangs from it. Only the points are swapped;
	// compare_samples still gets the entries as source, then dest.
	if (startPoint.x() > endPoint.x())
		std::swap(startPoint, endPoint);
	setLine(QLineF(startPoint, endPoint));

	char buffer[500];
	compare_samples(source->plotEntry(), dest->plotEntry(), buffer, sizeof(buffer), 1);
	text = QString::fromUtf8(buffer);
	textItem->setText(text);

	// The text starts below the left handle and is shifted left where it would leave the view.
	double tx = startPoint.x();
	QGraphicsView *view = scene() && !scene()->views().isEmpty() ? scene()->views().first() : nullptr;
	if (view) {
		QPoint p = view->mapFromScene(mapToScene(startPoint));
		// The text ignores the zoom, so its width counts in view pixels: at pixel 700, 200 wide in
		// a view of 800, the excess is 100 and it moves to 600.
		const double excess = p.x() + textItem->boundingRect().width() - view->width();
		if (excess > 0) {
			p.setX(p.x() - int(std::lround(excess)));
			tx = mapFromScene(view->mapToScene(p)).x();
		}
	}
	const double ty = std::max(startPoint.y(), endPoint.y());
	textItem->setPos(tx - 1, ty + 4);
	textItemBack->setVisible(source->x() != dest->x());
	textItemBack->setPos(textItem->pos());
	textItemBack->setRect(0, 0, textItem->boundingRect().width(), textItem->boundingRect().height());
}

void RulerItem2::setPlotInfo(const plot_info &info)
{
	pInfo = info;
	source->setPlotInfo(info);
	dest->setPlotInfo(info);
	// The handles snap first, because the line is drawn from their positions.
	dest->recalculate();
	source->recalculate();
	recalculate();
}

void RulerItem2::setAxis(DiveCartesianAxis *time, DiveCartesianAxis *depth)
{
	timeAxis = time;
	depthAxis = depth;
	for (RulerNodeItem2 *node : {source, dest}) {
		node->timeAxis = time;
		node->depthAxis = depth;
	}
	recalculate();
}

void RulerItem2::setVisible(bool visible)
{
	// The handles are created without a parent item, so hiding the line alone would leave them
	// showing.
	QGraphicsLineItem::setVisible(visible);
	source->setVisible(visible);
	dest->setVisible(visible);
}

void RulerItem2::settingsChanged(bool toggled)
{
	const ProfileWidget2 *profile = scene() && !scene()->views().isEmpty()
					    ? qobject_cast<const ProfileWidget2 *>(scene()->views().first())
					    : nullptr;
	setVisible(profile && profile->state() == ProfileWidget2::PROFILE ? toggled : false);
}
