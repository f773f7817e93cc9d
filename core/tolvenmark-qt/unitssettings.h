/*
 * Declares the QObject face of the unit preferences. Units travel as ints, so QML and controls
 * such as combo boxes can use them without knowing the core's enumerations, and the setters check
 * the range in return. The values live in the global prefs and not in the object.
 */
#ifndef CORE_TOLVENMARK_QT_UNITSSETTINGS_H
#define CORE_TOLVENMARK_QT_UNITSSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

class UnitsSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(int length READ length WRITE setLength NOTIFY lengthChanged)
	Q_PROPERTY(int pressure READ pressure WRITE setPressure NOTIFY pressureChanged)
	Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY volumeChanged)
	Q_PROPERTY(int temperature READ temperature WRITE setTemperature NOTIFY temperatureChanged)
	Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY weightChanged)
	Q_PROPERTY(QString unit_system READ unitSystem WRITE setUnitSystem NOTIFY unitSystemChanged)
	Q_PROPERTY(bool coordinates_traditional READ coordinatesTraditional WRITE setCoordinatesTraditional
		       NOTIFY coordinatesTraditionalChanged)
	Q_PROPERTY(int vertical_speed_time READ verticalSpeedTime WRITE setVerticalSpeedTime NOTIFY
		       verticalSpeedTimeChanged)
	Q_PROPERTY(int duration_units READ durationUnits WRITE setDurationUnits NOTIFY durationUnitChanged)
	Q_PROPERTY(
	    bool show_units_table READ showUnitsTable WRITE setShowUnitsTable NOTIFY showUnitsTableChanged)
      public:
	/* Reads and writes no settings; prefs has to be filled before the getters are of use. */
	UnitsSettings(QObject *parent = nullptr);
	int length() const;
	int pressure() const;
	int volume() const;
	int temperature() const;
	int weight() const;
	QString unitSystem() const;
	bool coordinatesTraditional() const;
	int verticalSpeedTime() const;
	int durationUnits() const;
	bool showUnitsTable() const;

      public slots:
	/* A refused number sends no signal, so a control that offered it keeps showing it until it
	   reads the getter again. */
	void setLength(int value);
	void setPressure(int value);
	void setVolume(int value);
	void setTemperature(int value);
	void setWeight(int value);
	/* Accepts "metric" and "imperial"; any other text keeps the present units and marks them as
	   personalized. */
	void setUnitSystem(const QString &value);
	void setCoordinatesTraditional(bool value);
	void setVerticalSpeedTime(int value);
	void setDurationUnits(int value);
	void setShowUnitsTable(bool value);

      signals:
	void lengthChanged(int value);
	void pressureChanged(int value);
	void volumeChanged(int value);
	void temperatureChanged(int value);
	void weightChanged(int value);
	/* Carries the text as passed to the setter, which for an unknown text differs from what
	   unitSystem() answers. */
	void unitSystemChanged(const QString &value);
	void coordinatesTraditionalChanged(bool value);
	void verticalSpeedTimeChanged(int value);
	/* The name lacks the "s" of the duration_units property, which matters when connecting by
	   name. */
	void durationUnitChanged(int value);
	void showUnitsTableChanged(bool value);

      private:
	const QString group = QString::fromLatin1(units_keys::group);
};

#endif
