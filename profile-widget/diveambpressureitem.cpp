/*
 * Draws an open line through the points nonZeroPoints() yields, rebuilt when
 * shouldCalculateStuff() accepts the model's change. The percentage graph setting decides the
 * visibility: the constructor reads its present value, and later changes arrive by signal.
 */
#include "profile-widget/diveambpressureitem.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"

DiveAmbPressureItem::DiveAmbPressureItem()
{
	setPen(cosmeticPen(getColor(AMB_PRESSURE_LINE), 2));
	connect(SettingsObjectWrapper::instance()->techDetails,
		&TechnicalDetailsSettings::percentageGraphChanged, this, &DiveAmbPressureItem::setVisible);
	setVisible(prefs.percentagegraph);
}

void DiveAmbPressureItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	setPolygon(nonZeroPoints());
	// Only the last label is realigned; last() must not be called on an empty list.
	if (!texts.isEmpty())
		texts.last()->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void DiveAmbPressureItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	paintPolyline(painter);
}
