#include "core/units.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/dive.h"
#include "core/gettext.h"
#include "core/pref.h"

// lrint rounds to the nearest integer with ties to even in the default rounding mode.

unsigned long feet_to_mm(double feet)
{
	return (unsigned long)lrint(feet * 304.8);
}

double mm_to_feet(int mm)
{
	return mm * 0.00328084;
}

double m_to_mile(int m)
{
	return m / 1609.344;
}

double psi_to_bar(double psi)
{
	return psi / 14.5037738;
}

long psi_to_mbar(double psi)
{
	return lrint(psi_to_bar(psi) * 1000);
}

int to_PSI(pressure_t pressure)
{
	return (int)lrint(pressure.mbar * 0.0145037738);
}

int mbar_to_PSI(int mbar)
{
	pressure_t p = {mbar};
	return to_PSI(p);
}

double bar_to_atm(double bar)
{
	return bar / SURFACE_PRESSURE * 1000.0;
}

double mbar_to_atm(int mbar)
{
	return (double)mbar / SURFACE_PRESSURE;
}

double cuft_to_l(double cuft)
{
	return cuft * 28.3168466;
}

double ml_to_cuft(int ml)
{
	return ml / 28316.8466;
}

double grams_to_lbs(int grams)
{
	return grams / 453.6;
}

int lbs_to_grams(double lbs)
{
	return (int)lrint(lbs * 453.6);
}

double mkelvin_to_C(int mkelvin)
{
	return ((int64_t)mkelvin - ZERO_C_IN_MKELVIN) / 1000.0;
}

double mkelvin_to_F(int mkelvin)
{
	// In 64 bits: a corrupt temperature must not overflow.
	return ((int64_t)mkelvin * 9) / 5000.0 - 459.67;
}

unsigned long C_to_mkelvin(double c)
{
	return (unsigned long)(lrint(c * 1000) + ZERO_C_IN_MKELVIN);
}

unsigned long F_to_mkelvin(double f)
{
	return (unsigned long)(lrint((f - 32) * 1000 / 1.8) + ZERO_C_IN_MKELVIN);
}

double udeg_to_radians(int udeg)
{
	return (udeg * M_PI) / 180000000.0;
}

int calculate_depth_to_mbar(int depth, pressure_t surface_pressure, int salinity)
{
	int mbar = surface_pressure.mbar;
	if (!mbar)
		mbar = SURFACE_PRESSURE;
	if (!salinity)
		salinity = SEAWATER_SALINITY;
	if (salinity < 500)
		salinity += FRESHWATER_SALINITY;
	double specific_weight = salinity / 10000.0 * GRAVITY_FACTOR;
	return mbar + (int)lrint(depth / 10.0 * specific_weight);
}

int depth_to_mbar(int depth, const struct dive *dive)
{
	pressure_t surface = {0};
	int salinity = 0;
	if (dive) {
		surface = dive->surface_pressure;
		salinity = dive->salinity;
	}
	return calculate_depth_to_mbar(depth, surface, salinity);
}

double depth_to_bar(int depth, const struct dive *dive)
{
	return depth_to_mbar(depth, dive) / 1000.0;
}

double depth_to_atm(int depth, const struct dive *dive)
{
	return mbar_to_atm(depth_to_mbar(depth, dive));
}

int rel_mbar_to_depth(int mbar, const struct dive *dive)
{
	double specific_weight = SEAWATER_SPECIFIC_WEIGHT;
	if (dive && dive->dc.salinity)
		specific_weight = dive->dc.salinity / 10000.0 * GRAVITY_FACTOR;
	// whole centimetres
	return (int)(10 * lrint(mbar / specific_weight));
}

int mbar_to_depth(int mbar, const struct dive *dive)
{
	return rel_mbar_to_depth(mbar - get_surface_pressure_in_mbar(dive, true), dive);
}

int get_surface_pressure_in_mbar(const struct dive *dive, bool non_null)
{
	int mbar = dive ? dive->surface_pressure.mbar : 0;
	if (!mbar && non_null)
		mbar = SURFACE_PRESSURE;
	return mbar;
}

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
	if (get_units()->length != units::METERS)
		internal.mm = (int32_t)feet_to_mm(depth);
	else
		internal.mm = (int32_t)lrint(depth * 1000);
	return internal;
}

int units_to_sac(double volume)
{
	if (get_units()->volume == units::CUFT)
		return (int)lrint(cuft_to_l(volume) * 1000.0);
	return (int)lrint(volume * 1000);
}

int interpolate(int a, int b, int part, int whole)
{
	if (!whole)
		return (a + b) / 2;
	// in double: the products may not fit an int
	double x = (double)a * (whole - part) + (double)b * part;
	return (int)lrint(x / whole);
}

bool same_string(const char *a, const char *b)
{
	return !strcmp(a ? a : "", b ? b : "");
}

bool same_string_caseinsensitive(const char *a, const char *b)
{
	return !strcasecmp(a ? a : "", b ? b : "");
}

char *copy_string(const char *s)
{
	return (s && *s) ? strdup(s) : nullptr;
}

bool includes_string_caseinsensitive(const char *haystack, const char *needle)
{
	if (!needle)
		return true;
	if (!haystack)
		return false;
	size_t len = strlen(needle);
	for (; *haystack; haystack++) {
		if (!strncasecmp(haystack, needle, len))
			return true;
	}
	return false;
}

void set_informational_units(const char *units)
{
	if (!units)
		return;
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
	free((void *)prefs.userid);
	prefs.userid = user_id ? strndup(user_id, 30) : nullptr;
}
