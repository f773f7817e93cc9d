// The parsers of values a diver types (durations, positions, lengths, temperatures, weights,
// pressures, volumes, gas mixes, dates, a number of seconds as a date): every one gets the same text, in
// metric or imperial units as the first byte says, and what it makes of it is formatted again.
#include "fuzz/fuzz.h"

#include "core/dive.h"
#include "core/parse-xml.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper.h"
#include "core/strtod.h"

#include <math.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	prefs.units = (data[0] & 1) ? IMPERIAL_units : SI_units;
	std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
	const char *text = bytes.c_str();
	QString typed = QString::fromUtf8(text);

	(void)get_depth_string(parseLengthToMm(typed), true, true);
	(void)get_temperature_string(temperature_t{(uint32_t)parseTemperatureToMkelvin(typed)}, true);
	(void)weight_string(parseWeightToGrams(typed));
	(void)get_pressure_string(pressure_t{parsePressureToMbar(typed)}, true);
	int o2 = parseGasMixO2(typed), he = parseGasMixHE(typed);
	// Callers store only a mix that adds up.
	if (o2 >= 0 && he >= 0 && o2 + he <= 1000)
		(void)get_gas_string(gasmix{fraction_t{o2}, fraction_t{he}});

	(void)get_weight_string(string_to_weight(text), true);
	(void)get_depth_string(string_to_depth(text), true);
	pressure_t workp = string_to_pressure(text);
	(void)get_pressure_string(workp, true);
	(void)get_volume_string(string_to_volume(text, workp), true);
	(void)string_to_fraction(text);
	const char *end;
	double number = strtod_flags(text, &end, 0);
	FUZZ_CHECK(end >= text && end <= text + bytes.size(), "strtod_flags ended outside its text");
	// The number as seconds since 1970: whatever time a file holds, its date can be shown.
	if (fabs(number) < 9e18) {
		(void)get_dive_date_string((timestamp_t)number);
		(void)get_short_dive_date_string((timestamp_t)number);
		(void)get_trip_date_string((timestamp_t)number, 2, true);
	}

	int seconds = parseDurationToSeconds(typed);
	(void)get_dive_duration_string(seconds, "h", "min", "sec", " ", false);
	(void)get_dive_surfint_string(seconds, "d", "h", "min", " ", 0);

	double lat, lon;
	if (parseGpsText(typed, &lat, &lon) && fabs(lat) <= 90 && fabs(lon) <= 180)
		free((void *)printGPSCoords((int)lrint(lat * 1e6), (int)lrint(lon * 1e6)));

	timestamp_t when = 0;
	divedatetime(text, &when);
	divetime(text, &when);
	(void)get_dive_date_string(when);
	(void)get_trip_date_string(when, 1, false);

	prefs.units = SI_units;
	return 0;
}
