/*
 * Builds, sizes and paints the information box. refresh() drives it: the time axis turns the
 * pointer position into a second, clear() drops the previous extra entries, the plot details and
 * tissue graph are redrawn, the tool tips under the pointer are appended, and expand() measures
 * the result. The plot details entry is held apart from the extra entries, so clear() leaves it
 * alone. Size changes go through setRect(), called directly or by an animation on the "rect"
 * property, and that keeps the title centred. Without a time axis refresh() does nothing.
 */
#include "profile-widget/tooltipitem.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSettings>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/membuffer.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "profile-widget/divecartesianaxis.h"

namespace
{

constexpr int tissueWidth = 16;
constexpr int tissueHeight = 60;

// The tissue graph and the details text are shared by every box of the process.
QPixmap &tissuePixmap()
{
	// The pointer is static and its pixmap is not deleted, so no pixmap destructor runs after the
	// application object has gone.
	static QPixmap *pixmap = new QPixmap(tissueWidth, tissueHeight);
	return *pixmap;
}

struct membuffer &detailsBuffer()
{
	static struct membuffer *buffer = new membuffer();
	return *buffer;
}

// A pixel row of the tissue graph, held near the pixmap so odd values draw nothing absurd.
int pixelRow(double y)
{
	// The visible rows are 0 to 59, so a value clamped to -1 or 61 lands outside the pixmap.
	return int(std::lround(std::clamp(y, -1.0, double(tissueHeight + 1))));
}

} // namespace

ToolTipItem::ToolTipItem(QGraphicsItem *parent)
    : QGraphicsRectItem(parent), title(new QGraphicsSimpleTextItem(tr("Information"), this))
{
	// Ignoring transformations keeps the box readable at any zoom; clipping the children hides
	// texts that stick out while the box is still growing.
	setFlags(ItemIgnoresTransformations | ItemIsMovable | ItemClipsChildrenToShape);
	setBrush(QColor(0, 0, 0, 155));
	setPen(QPen(QBrush(Qt::white), 2));
	setZValue(99);

	title->setFlag(ItemIgnoresTransformations);
	title->setBrush(Qt::white);
	title->setPen(QPen(QBrush(Qt::white), 1));

	QPixmap blank(tissueWidth, tissueHeight);
	blank.fill(Qt::white);
	// The first entry is created like the others and then taken out of the list, which makes it
	// the permanent plot details entry that clear() doesn't delete.
	addToolTip(QString(), QIcon(), blank);
	entryToolTip = toolTips.takeFirst();
	refreshTime.start();
}

void ToolTipItem::setPlotInfo(const plot_info &plot)
{
	pInfo = plot;
}

void ToolTipItem::setTimeAxis(DiveCartesianAxis *axis)
{
	timeAxis = axis;
}

void ToolTipItem::addToolTip(const QString &toolTip, const QIcon &icon, const QPixmap &pixmap)
{
	const IconMetrics &m = defaultIconMetrics();
	const int sp2 = 2 * m.spacing;
	// A new entry goes below the title, the extra entries so far and the plot details text. During
	// construction the details entry is still null and adds nothing.
	double y = title->boundingRect().height() + m.spacing;
	for (const Entry &e : qAsConst(toolTips))
		y += e.second->boundingRect().height();
	if (entryToolTip.second)
		y += entryToolTip.second->boundingRect().height();

	auto *iconItem = new QGraphicsPixmapItem(this);
	if (!icon.isNull())
		iconItem->setPixmap(icon.pixmap(m.sz_small, m.sz_small));
	else if (!pixmap.isNull())
		iconItem->setPixmap(pixmap);
	iconItem->setPos(sp2, y);

	auto *textItem = new QGraphicsSimpleTextItem(toolTip, this);
	textItem->setPos(m.sz_small + 2 * sp2, y);
	textItem->setBrush(QBrush(Qt::white));
	textItem->setFlag(ItemIgnoresTransformations);
	toolTips.append(qMakePair(iconItem, textItem));
}

void ToolTipItem::clear()
{
	for (const Entry &e : qAsConst(toolTips)) {
		delete e.first;
		delete e.second;
	}
	toolTips.clear();
}

// Replaces the base class's non-virtual setter for the "rect" property, so an animation also moves
// the title at each step. The early return for an equal rectangle avoids needless work.
void ToolTipItem::setRect(const QRectF &r)
{
	if (r == rect())
		return;
	QGraphicsRectItem::setRect(r);
	updateTitlePosition();
}

void ToolTipItem::updateTitlePosition()
{
	const IconMetrics &m = defaultIconMetrics();
	const double titleWidth = title->boundingRect().width();
	// A box too narrow for the title is widened through setRect(), which calls back into this
	// method. The new width meets the limit, so the nesting ends after one level. This also makes
	// a collapsed box as wide as its title needs.
	if (rect().width() < titleWidth + m.spacing * 4) {
		QRectF widened = rect();
		widened.setWidth(titleWidth + m.spacing * 4);
		widened.setHeight(widened.height() != 0 && isExpanded() ? widened.height() : m.sz_small);
		setRect(widened);
	}
	title->setPos(rect().width() / 2 - titleWidth / 2 - 1, 0);
}

void ToolTipItem::expand()
{
	const IconMetrics &m = defaultIconMetrics();
	const int sp2 = 2 * m.spacing;
	double width = 0;
	double height = title->boundingRect().height() + m.spacing;
	for (const Entry &e : qAsConst(toolTips)) {
		width = std::max(width, e.second->boundingRect().width());
		height += e.second->boundingRect().height();
	}
	if (entryToolTip.second) {
		width = std::max(width, entryToolTip.second->boundingRect().width());
		height += entryToolTip.second->boundingRect().height();
	}
	// The text starts after the icon and two double spacings, and two more are left free on its
	// right.
	width += m.sz_small + 2 * sp2 + 2 * sp2;
	height += sp2;
	if (title->boundingRect().width() + sp2 > width)
		width = title->boundingRect().width() + sp2;
	// The tissue graph can be taller than the text beside it, so its lower edge plus a margin is
	// the least height.
	if (entryToolTip.first)
		height = std::max(height, double(std::lround(entryToolTip.first->y() +
							     entryToolTip.first->pixmap().height() + sp2)));
	else
		height = std::max(height, double(m.sz_small));

	// The target size is remembered because collapse() starts its animation from it.
	nextRectangle.setWidth(width);
	nextRectangle.setHeight(height);
	if (nextRectangle != rect()) {
		if (prefs.animation_speed != 0) {
			auto *animation = new QPropertyAnimation(this, "rect", this);
			animation->setDuration(prefs.animation_speed);
			animation->setStartValue(rect());
			animation->setEndValue(nextRectangle);
			animation->start(QAbstractAnimation::DeleteWhenStopped);
		} else {
			setRect(nextRectangle);
		}
	}
	status = EXPANDED;
}

void ToolTipItem::collapse()
{
	const int d = defaultIconMetrics().sz_small;
	if (prefs.animation_speed != 0) {
		auto *animation = new QPropertyAnimation(this, "rect", this);
		animation->setDuration(100);
		animation->setStartValue(nextRectangle);
		animation->setEndValue(QRectF(0, 0, d, d));
		animation->start(QAbstractAnimation::DeleteWhenStopped);
	} else {
		setRect(QRectF(0, 0, d, d));
	}
	clear();
	status = COLLAPSED;
}

void ToolTipItem::drawTissues(QPixmap &pixmap, const plot_data *entry)
{
	// The graph is 60 rows high at two percent a row, counted from the bottom: green covers 0 to
	// 50, the pale band 50 to 100 and red 100 to 120. A tissue at 80 percent is a column reaching
	// up to row 60 - 40 = 20.
	pixmap.fill(Qt::white);
	QPainter painter(&pixmap);
	painter.setPen(Qt::NoPen);
	painter.fillRect(0, 35, tissueWidth, 25, QColor::fromRgbF(0.4, 0.8, 0.0));
	painter.fillRect(0, 10, tissueWidth, 25, QColor::fromRgbF(0.95, 0.95, 0.9));
	painter.fillRect(0, 0, tissueWidth, 10, QColor(Qt::red));
	if (!entry)
		return;

	painter.setPen(QColor(0, 0, 0, 255));
	if (decoMode() == BUEHLMANN && std::isfinite(entry->gfline)) {
		const int y = pixelRow(tissueHeight - entry->gfline / 2);
		painter.drawLine(0, y, tissueWidth, y);
	}
	// The inert gas line needs the ambient pressure; where the plot data has none it follows from
	// the depth. No pressure at all (an absurd depth) draws no line rather than one at infinity.
	const double ambient =
	    entry->ambpressure > 0 ? entry->ambpressure : depth_to_bar(entry->depth, &displayed_dive);
	// Inert gas equal to the ambient pressure gives 25, thus row 35, the upper edge of the green
	// band; four fifths of it gives 20, thus row 40.
	const double inert = (entry->pressures.n2 + entry->pressures.he) * 50 / ambient / 2;
	if (ambient > 0 && std::isfinite(inert)) {
		const int y = pixelRow(tissueHeight - inert);
		painter.drawLine(0, y, tissueWidth, y);
	}
	painter.setPen(QColor(0, 0, 0, 127));
	for (int k = 0; k < 16; k++) {
		const int top = pixelRow(tissueHeight - entry->percentages[k] / 2);
		painter.drawLine(k, tissueHeight, k, top);
	}
}

void ToolTipItem::refresh(const QPointF &pos)
{
	if (refreshTime.elapsed() < 40)
		return;
	refreshTime.start();
	if (!timeAxis)
		return;
	const double at = std::round(timeAxis->valueAt(pos));
	// The value is clamped first because converting a double outside the int range is undefined.
	const int t = int(std::clamp(at, double(INT_MIN), double(INT_MAX)));
	if (t == lastTime)
		return;
	lastTime = t;

	clear();
	struct membuffer &mb = detailsBuffer();
	// The shared buffer still holds the text of the previous refresh; resetting its length makes
	// the new details start from the beginning.
	mb.len = 0;
	const plot_data *entry = get_plot_details_new(&pInfo, t, &mb);
	QPixmap &tissues = tissuePixmap();
	drawTissues(tissues, entry);
	if (entry)
		entryToolTip.second->setText(QString::fromUtf8(mb_cstring(&mb)));
	entryToolTip.first->setPixmap(tissues);

	if (QGraphicsScene *s = scene()) {
		// The scene needs the view's transform to locate items that ignore transformations, as
		// this box does. Without a view the identity stands in.
		const QTransform transform =
		    s->views().isEmpty() ? QTransform() : s->views().first()->transform();
		for (QGraphicsItem *item :
		     s->items(pos, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder, transform)) {
			if (!item->toolTip().isEmpty())
				addToolTip(item->toolTip());
		}
	}
	expand();
}

void ToolTipItem::persistPos()
{
	QSettings s;
	s.beginGroup("ProfileMap");
	s.setValue("tooltip_position", pos());
	s.endGroup();
}

void ToolTipItem::readPos()
{
	QSettings s;
	s.beginGroup("ProfileMap");
	// The position is rounded to whole units. It is used only if it lies inside the scene
	// rectangle, so the item must already be in a scene; otherwise the box goes to the origin.
	const QPointF value = s.value("tooltip_position").toPoint();
	s.endGroup();
	const bool inside = scene() && scene()->sceneRect().contains(value);
	setPos(inside ? value : QPointF(0, 0));
}

void ToolTipItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
	if (QGraphicsScene *s = scene()) {
		// Dragging a movable item also moves the selected movable items, so the selection is set
		// aside here and put back on release.
		oldSelection = s->selectedItems();
		s->clearSelection();
	}
	QGraphicsItem::mousePressEvent(event);
}

void ToolTipItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
	persistPos();
	QGraphicsItem::mouseReleaseEvent(event);
	// An item removed during the drag is no longer in the scene's list; it is not touched.
	if (QGraphicsScene *s = scene()) {
		const QList<QGraphicsItem *> present = s->items();
		for (QGraphicsItem *item : qAsConst(oldSelection))
			if (present.contains(item))
				item->setSelected(true);
	}
	oldSelection.clear();
}

void ToolTipItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
	// Draws rounded corners in place of the base class's plain rectangle; save and restore keep
	// the clip and pen from leaking into later painting.
	painter->save();
	painter->setClipRect(option->rect);
	painter->setPen(pen());
	painter->setBrush(brush());
	painter->drawRoundedRect(rect(), 8, 8, Qt::AbsoluteSize);
	painter->restore();
}
