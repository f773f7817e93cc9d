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

// Plain red reads at 3.6:1 on the profile's background: a darker red stands out on it and on the
// depth fill beside it.
QColor DepthAxis::colorForValue(double) const
{
	return QColor(0xb0, 0, 0);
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
