// Unit records of every physical quantity and the conversions between units. Depends on nothing
// above it: depths of a dive are in the dive model, values in the user's units in the preferences.
#ifndef CORE_UNITS_H
#define CORE_UNITS_H

#include <stdint.h>
#include <stdbool.h>
#include <math.h>

// Fixed numbers of the depth and pressure conversions.
#define SURFACE_PRESSURE 1013		 // mbar
#define SEAWATER_SALINITY 10300		 // grams per 10 litres
#define FRESHWATER_SALINITY 10000	 // added to a salinity below 500
#define ZERO_C_IN_MKELVIN 273150	 // mK
#define O2_IN_AIR 209			 // permille
#define GRAVITY_FACTOR 0.981		 // weight of a water column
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

// Absolute pressure in water (mbar) at a depth (mm).
int calculate_depth_to_mbar(int depth, pressure_t surface_pressure, int salinity);

// a at part 0, b at part whole, rounded; the mean of the two when whole is 0. Wide parts, so
// that callers can pass time differences of any two times.
int interpolate(int a, int b, long long part, long long whole);

// utc_mktime, utc_mkdate: kept apart so that it does not shadow the system <time.h>.
#include "core/timeconv.h"

#endif
