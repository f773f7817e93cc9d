/*
 * Draws the gas bar as one coloured, labelled rectangle for each stretch between gas changes.
 * setData notes the time of the last plot entry, and modelDataChanged, run on model changes and
 * axis resizes, discards the old bars and builds new ones from displayed_dive and its events. It
 * needs both the horizontal axis and data with entries, which may be set in either order.
 */
#include "profile-widget/tankitem.h"

#include <QLinearGradient>
#include <QPen>

#include <cstdlib>
#include <cstring>

#include "core/divelist.h"
#include "core/equipment.h"
#include "core/gas.h"
#include "core/profile.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/diveeventitem.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/diveplotdatamodel.h"

namespace
{

// Upper half green, lower half the given colour, with a sharp edge between them.
QBrush halfGreen(const QColor &green, const QColor &lower, qreal height)
{
	// The gradient runs in item coordinates from 0 to height, so it fits bars whose top is at y 0,
	// as createBar makes them.
	QLinearGradient gradient(QPointF(0, 0), QPointF(0, height));
	gradient.setColorAt(0, green);
	gradient.setColorAt(0.49, green);
	gradient.setColorAt(0.5, lower);
	gradient.setColorAt(1, lower);
	return QBrush(gradient);
}

} // namespace

TankItem::TankItem(QObject *parent) : QObject(parent)
{
	const QColor red = QColor::fromRgbF(0.8, 0.2, 0.2, 1.0);
	const QColor blue = QColor::fromRgbF(0.25, 0.75, 1.0, 1.0);
	const QColor yellow = QColor::fromRgbF(0.98, 0.89, 0.07, 1.0);
	const QColor green = QColor::fromRgbF(0.0, 0.54, 0.375, 1.0);
	air = QBrush(blue);
	oxygen = QBrush(green);
	nitrox = halfGreen(green, yellow, height);
	trimix = halfGreen(green, red, height);
}

TankItem::~TankItem()
{
	clear_dive(&diveCylinderStore);
}

void TankItem::setHorizontalAxis(DiveCartesianAxis *horizontal)
{
	hAxis = horizontal;
	connect(hAxis, &DiveCartesianAxis::sizeChanged, this, [this] {
		if (!dataModel || !dataModel->inLayout())
			modelDataChanged();
	});
	modelDataChanged();
}

void TankItem::setData(DivePlotDataModel *model, struct plot_info *plotInfo, struct dive *d)
{
	hasEntries = plotInfo && plotInfo->entry && plotInfo->nr > 0;
	lastSec = hasEntries ? plotInfo->entry[plotInfo->nr - 1].sec : 0;
	copy_cylinders(d, &diveCylinderStore, false);
	dataModel = model;
	// setData can run again with the same model; a second connection would rebuild the bars twice
	// for each change.
	connect(dataModel, &DivePlotDataModel::dataChanged, this, &TankItem::modelDataChanged,
		Qt::UniqueConnection);
	// In the layout of a new dive the data change that ends it draws the bars.
	if (!dataModel->inLayout())
		modelDataChanged();
}

void TankItem::modelDataChanged(const QModelIndex &, const QModelIndex &)
{
	if (!dataModel || !hasEntries || !hAxis)
		return;
	// The labels are children of their rectangles and are deleted with them.
	qDeleteAll(rects);
	rects.clear();

	const struct divecomputer *dc = get_dive_dc(&displayed_dive, dc_number);
	// A damaged log may name a first cylinder beyond the slots.
	int first = explicit_first_cylinder(&displayed_dive, dc);
	if (first < 0 || first >= MAX_CYLINDERS)
		first = 0;
	const struct gasmix *gas = &displayed_dive.cylinder[first].gasmix;
	auto x = [this](double t) { return hAxis->posAtValue(t); };

	int start = 0;
	const struct event *ev = dc ? get_next_event(dc->events, "gaschange") : nullptr;
	// Relies on events in time order, as the first change at or after lastSec ends the loop. With
	// lastSec 3000 and one change at 1200, the bars cover 0 to 1200 and 1200 to 3000.
	for (; ev && ev->time.seconds < lastSec; ev = get_next_event(ev->next, "gaschange")) {
		createBar(x(start), x(ev->time.seconds) - x(start), gas);
		start = ev->time.seconds;
		// A change to a cylinder the dive does not have keeps the gas breathed so far.
		if (const struct gasmix *mix = switched_gasmix(ev))
			gas = mix;
	}
	createBar(x(start), x(lastSec) - x(start), gas);
}

void TankItem::createBar(qreal x, qreal w, const struct gasmix *gas)
{
	auto *rect = new QGraphicsRectItem(x, 0, w, height, this);
	// The order matters, since nitrox takes whatever is left: air must be caught before it, and
	// any helium makes the bar trimix whatever its oxygen.
	if (gasmix_is_air(gas))
		rect->setBrush(air);
	else if (gas->he.permille)
		rect->setBrush(trimix);
	else if (gas->o2.permille == 1000)
		rect->setBrush(oxygen);
	else
		rect->setBrush(nitrox);
	// A pen with an empty brush paints no outline.
	rect->setPen(QPen(QBrush(), 0.0));
	rects.push_back(rect);
	auto *label = new DiveTextItem(rect);
	label->setText(gasname(gas));
	label->setBrush(Qt::black);
	label->setAlignment(Qt::AlignBottom | Qt::AlignRight);
	// The rectangle item itself stays at 0 with x only in its geometry, so its child label needs x
	// as well.
	label->setPos(x + 1, -2.5);
	label->setZValue(101);
}
