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
	if (value == prefs.animation_speed)
		return;
	store_setting(group, "animation_speed", value);
	prefs.animation_speed = value;
	emit animationSpeedChanged(value);
}
