/*
 * Converts a tick's value from millikelvin to Celsius and prints it as the label text.
 */
#include "profile-widget/temperatureaxis.h"

#include "core/units.h"

TemperatureAxis::TemperatureAxis(ProfileWidget2 *widget) : DiveCartesianAxis(widget) {}

QString TemperatureAxis::textForValue(double value) const
{
	return QString::number(mkelvin_to_C(labelInt(value)));
}
