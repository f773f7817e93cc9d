// Values in the user's units and the unit and preference lines of a stored dive log.
#include "core/pref.h"

#include <stdlib.h>
#include <string.h>

#include "core/gettext.h"

// Converts the program's internal integer measures into the user's units, converts entered values
// back, and reads the unit and preference words of a stored log. The getters work alike: each asks
// get_units for the current choice, computes the value and picks a label, and most also suggest a
// number of decimals; the output pointers may be null when the caller does not need them. Pressure
// comes back as a whole number, the other measures as double. The word readers change git_prefs,
// while set_userid changes prefs.
int get_pressure_units(int mb, const char **units)
{
	int pressure;
	const char *unit;
	switch (get_units()->pressure) {
	case units::PSI:
		pressure = mbar_to_PSI(mb);
		unit = trGettext("psi");
		break;
	case units::PASCAL:
		pressure = mb * 100;
		unit = trGettext("pascal");
		break;
	case units::BAR:
	default:
		// Rounds to the nearest bar: 1499 mbar gives 1 and 1500 gives 2.
		pressure = (mb + 500) / 1000;
		unit = trGettext("bar");
		break;
	}
	if (units)
		*units = unit;
	return pressure;
}

double get_temp_units(unsigned int mk, const char **units)
{
	double deg;
	const char *unit;
	if (get_units()->temperature == units::FAHRENHEIT) {
		deg = mkelvin_to_F((int)mk);
		unit = "°F";
	} else {
		deg = mkelvin_to_C((int)mk);
		unit = "°C";
	}
	if (units)
		*units = unit;
	return deg;
}

double get_volume_units(unsigned int ml, int *frac, const char **units)
{
	double vol;
	int decimals;
	const char *unit;
	if (get_units()->volume == units::CUFT) {
		vol = ml_to_cuft((int)ml);
		unit = trGettext("cuft");
		decimals = 2;
	} else {
		vol = ml / 1000.0;
		unit = trGettext("ℓ");
		decimals = 1;
	}
	if (frac)
		*frac = decimals;
	if (units)
		*units = unit;
	return vol;
}

double get_depth_units(int mm, int *frac, const char **units)
{
	double d;
	int decimals;
	const char *unit;
	if (get_units()->length == units::FEET) {
		d = mm_to_feet(mm);
		unit = trGettext("ft");
		decimals = 0;
	} else {
		d = mm / 1000.0;
		unit = trGettext("m");
		// One decimal below 20 m and none from there on: 12.3 but 25.
		decimals = d < 20;
	}
	if (frac)
		*frac = decimals;
	if (units)
		*units = unit;
	return d;
}

double get_vertical_speed_units(unsigned int mms, int *frac, const char **units)
{
	const struct units *u = get_units();
	// Stored speeds are per second, so the factor of 60 applies to the value and the label
	// together: 150 mm/s is 9 m/min, shown with one decimal because it is below 10.
	bool per_minute = u->vertical_speed_time == units::MINUTES;
	int time_factor = per_minute ? 60 : 1;
	double d;
	const char *unit;
	if (u->length == units::FEET) {
		d = mm_to_feet((int)mms) * time_factor;
		unit = per_minute ? trGettext("ft/min") : trGettext("ft/s");
	} else {
		d = mms / 1000.0 * time_factor;
		unit = per_minute ? trGettext("m/min") : trGettext("m/s");
	}
	if (frac)
		*frac = d < 10;
	if (units)
		*units = unit;
	return d;
}

double get_weight_units(unsigned int grams, int *frac, const char **units)
{
	double value;
	int decimals;
	const char *unit;
	if (get_units()->weight == units::LBS) {
		value = grams_to_lbs((int)grams);
		unit = trGettext("lbs");
		decimals = 0;
	} else {
		value = grams / 1000.0;
		unit = trGettext("kg");
		decimals = 1;
	}
	if (frac)
		*frac = decimals;
	if (units)
		*units = unit;
	return value;
}

depth_t units_to_depth(double depth)
{
	depth_t internal;
	// In metres the product is rounded, since a binary fraction just under a whole millimetre
	// would otherwise be cut to one less.
	if (get_units()->length != units::METERS)
		internal.mm = (int32_t)feet_to_mm(depth);
	else
		internal.mm = (int32_t)lrint(depth * 1000);
	return internal;
}

// Gives millilitres: 20 litres become 20000, and 0.7 cubic feet become 19822.
int units_to_sac(double volume)
{
	if (get_units()->volume == units::CUFT)
		return (int)lrint(cuft_to_l(volume) * 1000.0);
	return (int)lrint(volume * 1000);
}

void set_informational_units(const char *units)
{
	if (!units)
		return;
	// The two fixed systems are tested first and set nothing but unit_system; the single units are
	// read only along with PERSONALIZE. Without a known word nothing changes.
	if (strstr(units, "METRIC")) {
		git_prefs.unit_system = METRIC;
	} else if (strstr(units, "IMPERIAL")) {
		git_prefs.unit_system = IMPERIAL;
	} else if (strstr(units, "PERSONALIZE")) {
		struct units &u = git_prefs.units;
		git_prefs.unit_system = PERSONALIZE;
		// Later matches win.
		if (strstr(units, "METERS"))
			u.length = units::METERS;
		if (strstr(units, "FEET"))
			u.length = units::FEET;
		if (strstr(units, "LITER"))
			u.volume = units::LITER;
		if (strstr(units, "CUFT"))
			u.volume = units::CUFT;
		if (strstr(units, "BAR"))
			u.pressure = units::BAR;
		if (strstr(units, "PSI"))
			u.pressure = units::PSI;
		if (strstr(units, "PASCAL"))
			u.pressure = units::PASCAL;
		if (strstr(units, "CELSIUS"))
			u.temperature = units::CELSIUS;
		if (strstr(units, "FAHRENHEIT"))
			u.temperature = units::FAHRENHEIT;
		if (strstr(units, "KG"))
			u.weight = units::KG;
		if (strstr(units, "LBS"))
			u.weight = units::LBS;
		if (strstr(units, "SECONDS"))
			u.vertical_speed_time = units::SECONDS;
		if (strstr(units, "MINUTES"))
			u.vertical_speed_time = units::MINUTES;
	}
}

void set_git_prefs(const char *prefs)
{
	if (!prefs)
		return;
	// Words only switch settings on. A missing word leaves the setting as it was, so the caller
	// has to preset what should be off.
	if (strstr(prefs, "TANKBAR"))
		git_prefs.tankbar = true;
	if (strstr(prefs, "DCCEILING"))
		git_prefs.dcceiling = true;
	if (strstr(prefs, "SHOW_SETPOINT"))
		git_prefs.show_ccr_setpoint = true;
	if (strstr(prefs, "SHOW_SENSORS"))
		git_prefs.show_ccr_sensors = true;
	if (strstr(prefs, "PO2_GRAPH"))
		git_prefs.pp_graphs.po2 = true;
}

void set_userid(const char *user_id)
{
	// The old id is freed before the new one is copied, so user_id must not point into it. At most
	// 30 bytes are kept, and null clears the id.
	free((void *)prefs.userid);
	prefs.userid = user_id ? strndup(user_id, 30) : nullptr;
}
