/*
 * Publishes the two location thresholds as Qt properties; the values live in the global prefs, so
 * the object can be created and dropped without losing them.
 */
#ifndef CORE_TOLVENMARK_QT_LOCATIONSERVICESETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_LOCATIONSERVICESETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

class LocationServiceSettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(int time_threshold READ timeThreshold WRITE setTimeThreshold NOTIFY timeThresholdChanged)
	Q_PROPERTY(int distance_threshold READ distanceThreshold WRITE setDistanceThreshold NOTIFY
		       distanceThresholdChanged)
      public:
	LocationServiceSettingsObjectWrapper(QObject *parent = nullptr);
	int timeThreshold() const;     // seconds
	int distanceThreshold() const; // metres

      public slots:
	// The value must be in the unit noted at the getter, since it is passed on unconverted.
	void setTimeThreshold(int value);
	void setDistanceThreshold(int value);

      signals:
	void timeThresholdChanged(int value);
	void distanceThresholdChanged(int value);

      private:
	const QString group = QString::fromLatin1(location_keys::group);
};

#endif
