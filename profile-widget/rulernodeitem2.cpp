/*
 * Places a handle on the depth curve. A drag first puts it at the pointer, recalculate then moves
 * it to a plot entry's time and depth and remembers that entry, and last the ruler redraws itself
 * from it.
 */
#include "profile-widget/rulernodeitem2.h"

#include <QBrush>
#include <QGraphicsSceneMouseEvent>
#include <QPen>
#include <algorithm>

#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/ruleritem2.h"

RulerNodeItem2::RulerNodeItem2()
{
	setRect(-8, -8, 16, 16);
	setBrush(QColor(255, 0, 0, 127));
	setPen(QColor(Qt::red));
	setFlags(ItemIsMovable | ItemSendsGeometryChanges | ItemIgnoresTransformations);
}

void RulerNodeItem2::setPlotInfo(const plot_info &info)
{
	pInfo = info;
	// Points into the caller's array, which must outlive its use here.
	entry = pInfo.nr > 0 ? pInfo.entry : nullptr;
}

void RulerNodeItem2::setRuler(RulerItem2 *r)
{
	ruler = r;
}

void RulerNodeItem2::recalculate()
{
	// Without entries there is nothing to snap to.
	if (!timeAxis || !depthAxis || pInfo.nr <= 0 || !pInfo.entry)
		return;
	if (x() < 0) {
		setPos(0, y());
		return;
	}
	const auto xAt = [this](const plot_data &e) { return timeAxis->posAtValue(e.sec); };
	struct plot_data *last = pInfo.entry + pInfo.nr - 1;
	struct plot_data *target = last;
	// With entries at x 0, 10 and 20, a handle at 12 goes to 20; one beyond 20 takes the last
	// entry.
	if (x() <= xAt(*last)) {
		for (int i = 0; i < pInfo.nr; i++) {
			if (xAt(pInfo.entry[i]) >= x()) {
				target = pInfo.entry + i;
				break;
			}
		}
	}
	setPos(xAt(*target), depthAxis->posAtValue(target->depth));
	entry = target;
}

void RulerNodeItem2::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
	const QPointF p = event->scenePos();
	setPos(std::max(p.x(), 0.0), p.y());
	recalculate();
	if (ruler)
		ruler->recalculate();
}
