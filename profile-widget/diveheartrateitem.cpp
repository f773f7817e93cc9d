/*
 * Builds the heart rate curve and its labels in one pass over the model and paints the result as a
 * polyline. Rows without a rate are left out, so the line runs straight across such gaps.
 */
#include "profile-widget/diveheartrateitem.h"

#include <cstdlib>

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/profilecolors.h"
#include "qt-models/diveplotdatamodel.h"

DiveHeartrateItem::DiveHeartrateItem()
{
	setPen(cosmeticPen(getColor(HR_PLOT), 1));
	connect(SettingsObjectWrapper::instance()->techDetails, &TechnicalDetailsSettings::hrgraphChanged,
		this, &DiveHeartrateItem::setVisible);
	setVisible(prefs.hrgraph);
}

void DiveHeartrateItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	// The pass below creates the labels anew, so the old ones would pile up.
	deleteLabels();
	struct Sample {
		long long time = 0;
		long long rate = 0;
	};
	// 64 bits: the distances compare whatever the data holds.
	long long last = -300, lastPrinted = 0;
	Sample h0, h1, h2;
	QPolygonF poly;
	const int rows = dataModel->rowCount();
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const int hr = dataModel->integer(i, vDataColumn);
		if (hr == 0)
			continue;
		const int sec = dataModel->integer(i, hDataColumn);
		poly.append(QPointF(x.at(sec), y.at(hr)));
		// A plateau is one sample; a point on a steady rise or fall is no turning point.
		if (hr == h2.rate)
			continue;
		// The middle sample h1 is the one judged, once its successor is known. For 80, 120 and 90
		// at 0, 60 and 120 seconds, the third sample gets 120 labelled at 60.
		h0 = h1;
		h1 = h2;
		h2 = {sec, hr};
		if ((h0.rate < h1.rate && h1.rate < h2.rate) || (h0.rate > h1.rate && h1.rate > h2.rate))
			continue;
		const long long distance = std::llabs(h1.rate - lastPrinted);
		// At least 120 seconds and 10 beats are required, plus either 300 seconds or 20 beats.
		// After a label of 120 at 60, a turn to 105 is skipped at 200 but labelled at 400.
		if ((h1.time >= last + 300 || distance >= 20) && h1.time >= last + 120 && distance >= 10) {
			createTextItem(int(h1.time), int(h1.rate));
			last = h1.time;
			lastPrinted = h1.rate;
		}
	}
	setPolygon(poly);
	if (!texts.isEmpty())
		texts.last()->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

void DiveHeartrateItem::createTextItem(int sec, int hr)
{
	addLabel(QPointF(xAt(sec), yAt(hr)), Qt::AlignRight | Qt::AlignBottom, getColor(HR_TEXT),
		 QString("%1").arg(hr), 0.7);
}

void DiveHeartrateItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	paintPolyline(painter);
}
