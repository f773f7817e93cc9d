#include "profile-widget/depthaxis.h"

#include <cmath>

#include "core/pref.h"
#include "core/qthelper.h"

DepthAxis::DepthAxis(ProfileWidget2 *widget) : DiveCartesianAxis(widget)
{
	settingsChanged();
}

QString DepthAxis::textForValue(double value) const
{
	if (value == 0.0)
		return QString();
	return get_depth_string(labelInt(std::nearbyint(value)), false, false);
}

QColor DepthAxis::colorForValue(double) const
{
	return QColor(Qt::red);
}

void DepthAxis::settingsChanged()
{
	static int unitSystem = -1;
	if (unitSystem == -1)
		unitSystem = prefs.units.length;
	if (unitSystem == prefs.units.length)
		return;
	changed = true;
	updateTicks();
	unitSystem = prefs.units.length;
}
