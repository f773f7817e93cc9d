/*
 * Draws the gradient factor curve from the model's non-zero values as a polyline. It is shown and
 * hidden by the same preference as the tissue stripes.
 */
#include "profile-widget/divegflineitem.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"

DiveGFLineItem::DiveGFLineItem()
{
	setPen(cosmeticPen(getColor(GF_LINE), 2));
	// The signal reports later changes only, so the present preference is applied separately
	// below.
	connect(SettingsObjectWrapper::instance()->techDetails,
		&TechnicalDetailsSettings::percentageGraphChanged, this, &DiveGFLineItem::setVisible);
	setVisible(prefs.percentagegraph);
}

void DiveGFLineItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	setPolygon(nonZeroPoints());
	if (!texts.isEmpty())
		texts.last()->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void DiveGFLineItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	paintPolyline(painter);
}
