#ifndef CORE_QTHELPER_H
#define CORE_QTHELPER_H

// Stored quantities as texts in the user's units, and typed texts back to stored quantities.
// Numbers always use a point as decimal mark, whatever the locale.

#include "core/units.h"

#include <QString>

struct dive;
struct divedatapoint;
struct gasmix;

QString get_depth_string(int mm, bool showunit = false, bool showdecimal = true);
QString get_depth_string(depth_t depth, bool showunit = false, bool showdecimal = true);
QString get_depth_unit();
QString weight_string(int weight_in_grams);
QString get_weight_string(weight_t weight, bool showunit = false);
QString get_weight_unit();
QString get_temperature_string(temperature_t temp, bool showunit = false);
QString get_temp_unit();
QString get_volume_string(volume_t volume, bool showunit = false);
QString get_volume_unit();
QString get_pressure_string(pressure_t pressure, bool showunit = false);
QString distance_string(int distanceInMeters);
// The display name of a mix ("AIR", "EAN32", "21/35", "OXYGEN"). Not to be confused with the
// buffer-filling get_gas_string(const gasmix *, char *, int) of the gas model.
QString get_gas_string(struct gasmix gas);
QString get_divepoint_gas_string(struct dive *d, const struct divedatapoint &p);

// Free-text parsers of the edit form: the number may sit anywhere, and so may the unit.
int parseLengthToMm(const QString &text);
int parseTemperatureToMkelvin(const QString &text);
int parseWeightToGrams(const QString &text);
int parsePressureToMbar(const QString &text);
int parseGasMixO2(const QString &text);
int parseGasMixHE(const QString &text);

// Prefix parsers of the cylinder and weight tables: a number at the start of a UTF-8 text,
// optionally followed by a unit word.
weight_t string_to_weight(const char *str);
depth_t string_to_depth(const char *str);
pressure_t string_to_pressure(const char *str);
volume_t string_to_volume(const char *str, pressure_t workp);
fraction_t string_to_fraction(const char *str);

void parse_display_units(char *line);

#endif
