/*
 * Turns the curve the base class builds from the model into a filled area without an outline,
 * coloured by a vertical gradient. The calculated ceiling setting switches its visibility.
 */
#include "profile-widget/divecalculatedceiling.h"

#include <QPainter>

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "qt-models/profilecolors.h"
#include "profile-widget/profilewidget2.h"

DiveCalculatedCeiling::DiveCalculatedCeiling(ProfileWidget2 *widget) : profileWidget(widget)
{
	connect(SettingsObjectWrapper::instance()->techDetails, &TechnicalDetailsSettings::calcceilingChanged,
		this, &DiveCalculatedCeiling::setVisible);
	setVisible(prefs.calcceiling);
	// Named with its class because a virtual call in a constructor does not reach a derived
	// override.
	DiveCalculatedCeiling::settingsChanged();
}

void DiveCalculatedCeiling::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	// This runs at every model change; UniqueConnection keeps repeated calls from adding
	// connections.
	if (profileWidget)
		connect(profileWidget, &ProfileWidget2::dateTimeChangedItems, this,
			&DiveCalculatedCeiling::recalc, Qt::UniqueConnection);
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	AbstractProfilePolygonItem::modelDataChanged(topLeft, bottomRight);
	QPolygonF poly = polygon();
	// A curve from x = 10 to x = 90 gains a point at (10, yAt(0)) before it and one at (90,
	// yAt(0)) after it. An empty curve has no first or last point to copy.
	if (!poly.isEmpty()) {
		poly.prepend(QPointF(poly.first().x(), yAt(0)));
		poly.append(QPointF(poly.last().x(), yAt(0)));
	}
	setPolygon(poly);
	setBrush(QBrush(verticalGradient(poly, getColor(CALC_CEILING_SHALLOW), getColor(CALC_CEILING_DEEP))));
	setPen(QPen(QBrush(Qt::NoBrush), 0));
}

void DiveCalculatedCeiling::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
	if (polygon().isEmpty())
		return;
	QGraphicsPolygonItem::paint(painter, option, widget);
}

void DiveCalculatedCeiling::settingsChanged()
{
	// Compared before the flag is updated below, or a change would go unnoticed.
	if (dataModel && is3mIncrement != prefs.calcceiling3m)
		recalc();
	is3mIncrement = prefs.calcceiling3m;
}

void DiveCalculatedCeiling::recalc() {}
