// Unit records of every physical quantity, conversions between stored and user units,
// depth/pressure in water, and the small text helpers every record operation uses.
#ifndef UNITS_H
#define UNITS_H

#include <stdint.h>
#include <stdbool.h>
#include <math.h>

struct dive;

// Fixed numbers of the depth and pressure conversions.
#define SURFACE_PRESSURE 1013		// mbar
#define SEAWATER_SALINITY 10300		// grams per 10 litres
#define FRESHWATER_SALINITY 10000	// added to a salinity below 500
#define ZERO_C_IN_MKELVIN 273150	// mK
#define O2_IN_AIR 209			// permille
#define GRAVITY_FACTOR 0.981		// weight of a water column
#define SEAWATER_SPECIFIC_WEIGHT 1.01043 // 1.03 * 0.981

// One field per record so that quantities of different kinds cannot be mixed.
typedef int64_t timestamp_t;

typedef struct {
	int32_t seconds;
} duration_t;

typedef struct {
	int32_t seconds;
} offset_t;

typedef struct {
	int32_t mm;
} depth_t;

typedef struct {
	int32_t mbar;
} pressure_t;

typedef struct {
	uint16_t mbar;
} o2pressure_t;

typedef struct {
	int16_t degrees; // -1: no bearing
} bearing_t;

typedef struct {
	uint32_t mkelvin; // 0: not recorded
} temperature_t;

typedef struct {
	int32_t mliter;
} volume_t;

typedef struct {
	int32_t permille;
} fraction_t;

typedef struct {
	int32_t grams;
} weight_t;

typedef struct {
	int32_t udeg;
} degrees_t;

struct units {
	enum LENGTH { METERS, FEET } length;
	enum VOLUME { LITER, CUFT } volume;
	enum PRESSURE { BAR, PSI, PASCAL } pressure;
	enum TEMPERATURE { CELSIUS, FAHRENHEIT, KELVIN } temperature;
	enum WEIGHT { KG, LBS } weight;
	enum TIME { SECONDS, MINUTES } vertical_speed_time;
	enum DURATION { MIXED, MINUTES_ONLY, ALWAYS_HOURS } duration_units;
	bool show_units_table;
};

enum unit_system_values { METRIC, IMPERIAL, PERSONALIZE };

// Conversions. Rounding is to the nearest integer, ties to even (lrint in the default mode).
unsigned long feet_to_mm(double feet);
double mm_to_feet(int mm);
double m_to_mile(int m);
double psi_to_bar(double psi);
long psi_to_mbar(double psi);
int to_PSI(pressure_t pressure);
int mbar_to_PSI(int mbar);
double bar_to_atm(double bar);
double mbar_to_atm(int mbar);
double cuft_to_l(double cuft);
double ml_to_cuft(int ml);
double grams_to_lbs(int grams);
int lbs_to_grams(double lbs);
double mkelvin_to_C(int mkelvin);
double mkelvin_to_F(int mkelvin);
unsigned long C_to_mkelvin(double c);
unsigned long F_to_mkelvin(double f);
double udeg_to_radians(int udeg);

// Depth and absolute pressure in water (mbar, mm).
int calculate_depth_to_mbar(int depth, pressure_t surface_pressure, int salinity);
int depth_to_mbar(int depth, const struct dive *dive);
double depth_to_bar(int depth, const struct dive *dive);
double depth_to_atm(int depth, const struct dive *dive);
int rel_mbar_to_depth(int mbar, const struct dive *dive);
int mbar_to_depth(int mbar, const struct dive *dive);
int get_surface_pressure_in_mbar(const struct dive *dive, bool non_null);

// Values in the user's units (prefs.units); frac and units may be null.
int get_pressure_units(int mb, const char **units);
double get_temp_units(unsigned int mk, const char **units);
double get_volume_units(unsigned int ml, int *frac, const char **units);
double get_depth_units(int mm, int *frac, const char **units);
double get_vertical_speed_units(unsigned int mms, int *frac, const char **units);
double get_weight_units(unsigned int grams, int *frac, const char **units);
depth_t units_to_depth(double depth);
int units_to_sac(double volume);

int interpolate(int a, int b, int part, int whole);

// Texts: a null text equals "".
bool same_string(const char *a, const char *b);
bool same_string_caseinsensitive(const char *a, const char *b);
char *copy_string(const char *s); // null for a null or empty text
// A null wanted part is found everywhere; a null text contains nothing.
bool includes_string_caseinsensitive(const char *haystack, const char *needle);

// Settings lines of a stored dive log; they write git_prefs (or prefs.userid).
void set_informational_units(const char *units);
void set_git_prefs(const char *prefs);
void set_userid(const char *user_id);

// utc_mktime, utc_mkdate: kept apart so that it does not shadow the system <time.h>.
#include "core/timeconv.h"

#endif
