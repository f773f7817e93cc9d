/*
 * Offers the animation speed to Qt as a property with a getter, a setter slot and a change signal.
 * Q_PROPERTY refers to these three by name, so renaming one means changing the property line too.
 */
#ifndef CORE_TOLVENMARK_QT_ANIMATIONSSETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_ANIMATIONSSETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

class AnimationsSettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(
	    int animation_speed READ animationSpeed WRITE setAnimationSpeed NOTIFY animationSpeedChanged)
      public:
	AnimationsSettingsObjectWrapper(QObject *parent = nullptr);
	int animationSpeed() const;

      public slots:
	void setAnimationSpeed(int value);

      signals:
	void animationSpeedChanged(int value);

      private:
	const QString group = QString::fromLatin1(animation_keys::group);
};

#endif
