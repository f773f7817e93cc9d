/*
 * Reads the animation speed straight from prefs and writes it through update_pref, whose result
 * decides whether the change signal goes out.
 */
#include "core/tolvenmark-qt/animationssettingsobjectwrapper.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

AnimationsSettingsObjectWrapper::AnimationsSettingsObjectWrapper(QObject *parent) : QObject(parent) {}

int AnimationsSettingsObjectWrapper::animationSpeed() const
{
	return prefs.animation_speed;
}

void AnimationsSettingsObjectWrapper::setAnimationSpeed(int value)
{
	if (update_pref(animation_keys::animation_speed, value, group))
		emit animationSpeedChanged(value);
}
