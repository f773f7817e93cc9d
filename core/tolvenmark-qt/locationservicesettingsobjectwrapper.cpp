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
	if (value == prefs.time_threshold)
		return;
	store_setting(group, "time_threshold", value);
	prefs.time_threshold = value;
	emit timeThresholdChanged(value);
}

void LocationServiceSettingsObjectWrapper::setDistanceThreshold(int value)
{
	if (value == prefs.distance_threshold)
		return;
	store_setting(group, "distance_threshold", value);
	prefs.distance_threshold = value;
	emit distanceThresholdChanged(value);
}
