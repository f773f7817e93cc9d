/*
 * Exposes the choice of units in the global prefs to Qt code, as plain ints for single units and
 * as a text for the whole system. A single-unit setter refuses a number outside its enumeration,
 * ignores an unchanged one, then writes the store, prefs and the signal in that order.
 * setUnitSystem() works on a larger scale: a preset overwrites the whole of prefs.units in one
 * assignment. Since the getters read prefs, they show the preset's units at once, though the
 * single-unit signals stay silent.
 */
#include "core/tolvenmark-qt/unitssettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

UnitsSettings::UnitsSettings(QObject *parent) : QObject(parent) {}

int UnitsSettings::length() const
{
	return prefs.units.length;
}

int UnitsSettings::pressure() const
{
	return prefs.units.pressure;
}

int UnitsSettings::volume() const
{
	return prefs.units.volume;
}

int UnitsSettings::temperature() const
{
	return prefs.units.temperature;
}

int UnitsSettings::weight() const
{
	return prefs.units.weight;
}

QString UnitsSettings::unitSystem() const
{
	switch (prefs.unit_system) {
	case METRIC:
		return QStringLiteral("metric");
	case IMPERIAL:
		return QStringLiteral("imperial");
	// Covers PERSONALIZE and any other number found in prefs, so the answer is never empty.
	default:
		return QStringLiteral("personalized");
	}
}

bool UnitsSettings::coordinatesTraditional() const
{
	return prefs.coordinates_traditional;
}

int UnitsSettings::verticalSpeedTime() const
{
	return prefs.units.vertical_speed_time;
}

int UnitsSettings::durationUnits() const
{
	return prefs.units.duration_units;
}

bool UnitsSettings::showUnitsTable() const
{
	return prefs.units.show_units_table;
}

// A unit outside its enumeration would be undefined for every formatter: such a value is
// refused, it is neither stored nor taken into prefs.
static bool valid_unit(int value, int last)
{
	// Both ends count as valid: with a last value of 2, the numbers 0, 1 and 2 pass while -1 and 3
	// are refused. This relies on enumerators that run from 0 without gaps, and a unit added at
	// the end needs its setter's limit raised.
	return value >= 0 && value <= last;
}

void UnitsSettings::setLength(int value)
{
	if (!valid_unit(value, units::FEET))
		return;
	if (value == prefs.units.length)
		return;
	store_setting(group, units_keys::length.key, value);
	// The cast relies on the range check above. prefs.unit_system is left alone, so unitSystem()
	// can still answer "metric" after a switch to feet.
	prefs.units.length = (units::LENGTH)value;
	emit lengthChanged(value);
}

void UnitsSettings::setPressure(int value)
{
	if (!valid_unit(value, units::PASCAL))
		return;
	if (value == prefs.units.pressure)
		return;
	store_setting(group, units_keys::pressure.key, value);
	prefs.units.pressure = (units::PRESSURE)value;
	emit pressureChanged(value);
}

void UnitsSettings::setVolume(int value)
{
	if (!valid_unit(value, units::CUFT))
		return;
	if (value == prefs.units.volume)
		return;
	store_setting(group, units_keys::volume.key, value);
	prefs.units.volume = (units::VOLUME)value;
	emit volumeChanged(value);
}

void UnitsSettings::setTemperature(int value)
{
	if (!valid_unit(value, units::KELVIN))
		return;
	if (value == prefs.units.temperature)
		return;
	store_setting(group, units_keys::temperature.key, value);
	prefs.units.temperature = (units::TEMPERATURE)value;
	emit temperatureChanged(value);
}

void UnitsSettings::setWeight(int value)
{
	if (!valid_unit(value, units::LBS))
		return;
	if (value == prefs.units.weight)
		return;
	store_setting(group, units_keys::weight.key, value);
	prefs.units.weight = (units::WEIGHT)value;
	emit weightChanged(value);
}

void UnitsSettings::setUnitSystem(const QString &value)
{
	// The match is exact and case-sensitive: "Metric" with a capital counts as PERSONALIZE, like
	// any unknown text.
	short system = value == QLatin1String("metric")	    ? METRIC
		       : value == QLatin1String("imperial") ? IMPERIAL
							    : PERSONALIZE;
	// Compares the systems, not the texts, so two different unknown texts count as equal. Choosing
	// the current preset again also ends here and does not reset units that were changed one by
	// one since.
	if (system == prefs.unit_system)
		return;
	store_setting(group, units_keys::unit_system.key, value);
	prefs.unit_system = system;
	// A preset replaces every unit; the per-unit keys stay as they were.
	if (system == METRIC)
		prefs.units = SI_units;
	else if (system == IMPERIAL)
		prefs.units = IMPERIAL_units;
	// The only signal a preset sends. Whoever follows lengthChanged() or another single-unit
	// signal must listen to this one too and read the getters again.
	emit unitSystemChanged(value);
}

// This flag lies outside prefs.units, so a preset does not change it.
void UnitsSettings::setCoordinatesTraditional(bool value)
{
	if (value == prefs.coordinates_traditional)
		return;
	store_setting(group, units_keys::coordinates.key, value);
	prefs.coordinates_traditional = value;
	emit coordinatesTraditionalChanged(value);
}

void UnitsSettings::setVerticalSpeedTime(int value)
{
	if (!valid_unit(value, units::MINUTES))
		return;
	if (value == prefs.units.vertical_speed_time)
		return;
	store_setting(group, units_keys::vertical_speed_time.key, value);
	prefs.units.vertical_speed_time = (units::TIME)value;
	emit verticalSpeedTimeChanged(value);
}

void UnitsSettings::setDurationUnits(int value)
{
	if (!valid_unit(value, units::ALWAYS_HOURS))
		return;
	if (value == prefs.units.duration_units)
		return;
	store_setting(group, units_keys::duration_units.key, value);
	prefs.units.duration_units = (units::DURATION)value;
	emit durationUnitChanged(value);
}

// Part of prefs.units, so choosing a preset replaces this flag as well.
void UnitsSettings::setShowUnitsTable(bool value)
{
	if (value == prefs.units.show_units_table)
		return;
	store_setting(group, units_keys::show_units_table.key, value);
	prefs.units.show_units_table = value;
	emit showUnitsTableChanged(value);
}
