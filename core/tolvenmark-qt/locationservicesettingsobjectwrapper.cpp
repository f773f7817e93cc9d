/*
 * Reads and changes the two location thresholds in the global prefs. The row from location_keys
 * names both the stored key and the prefs field, so update_pref needs only the value and the
 * group, and its result decides whether the signal goes out.
 */
#include "core/tolvenmark-qt/locationservicesettingsobjectwrapper.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

LocationServiceSettingsObjectWrapper::LocationServiceSettingsObjectWrapper(QObject *parent) : QObject(parent)
{
}

int LocationServiceSettingsObjectWrapper::timeThreshold() const
{
	return prefs.time_threshold;
}

int LocationServiceSettingsObjectWrapper::distanceThreshold() const
{
	return prefs.distance_threshold;
}

void LocationServiceSettingsObjectWrapper::setTimeThreshold(int value)
{
	if (update_pref(location_keys::time_threshold, value, group))
		emit timeThresholdChanged(value);
}

void LocationServiceSettingsObjectWrapper::setDistanceThreshold(int value)
{
	if (update_pref(location_keys::distance_threshold, value, group))
		emit distanceThresholdChanged(value);
}
