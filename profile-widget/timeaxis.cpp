/*
 * Turns a tick's seconds into label text and thins the labels once the base class has laid them
 * out.
 */
#include "profile-widget/timeaxis.h"

#include <cmath>

#include "profile-widget/divetextitem.h"

TimeAxis::TimeAxis(ProfileWidget2 *widget) : DiveCartesianAxis(widget) {}

QString TimeAxis::textForValue(double value) const
{
	// Below 600 seconds, 65 becomes "1:05"; from 600 on only the minutes remain, so 1200 becomes
	// "20".
	const int nr = labelInt(std::nearbyint(value)) / 60;
	if (maximum() < 600)
		return QString("%1:%2").arg(nr).arg(labelInt(value) % 60, 2, 10, QChar('0'));
	return QString::number(nr);
}

QColor TimeAxis::colorForValue(double) const
{
	return QColor(Qt::blue);
}

void TimeAxis::updateTicks(color_indice_t color)
{
	DiveCartesianAxis::updateTicks(color);
	if (maximum() <= 600)
		return;
	for (int i = 0; i < labels.size(); i++)
		labels[i]->setVisible(textVisibility && i % 2 == 1);
}
