/*
 * Fills one dive from a dclib parser in two passes: dclib_header_parser reads what holds for the
 * whole dive, then sample_cb receives the profile value by value and builds samples and events.
 * What has to last from one value to the next is kept in file-wide variables, so
 * reset_sample_state must run before each dive and only one dive can be parsed at a time. When the
 * header pass fails, the fields read so far stay in the dive: dive_cb then drops the dive, while
 * dclib_buffer_parser reports the error and still reads the samples.
 */
#include "core/download/dclib-import.h"
#include "core/download/dclib-import-private.h"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "core/derived.h"
#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/merge.h"
#include "core/parse.h"
#include "core/platform.h"
#include "core/timeconv.h"
#include "core/units.h"
#include "core/utf8.h"
#include "core/version.h"

#include "dclib/buffer.h"
#include "dclib/iterator.h"
#include "dclib/version.h"

// What the library's parser reports of a dive (header fields, gases and tanks, samples and
// events, text fields) becomes the dive's data here.

using namespace dclib_detail;

namespace
{

// Values a dive computer reports only when they change; every new sample carries them.
struct sticky_values {
	uint8_t heartbeat;
	// Percent: 0.25 from the parser is kept as 25.
	uint16_t cns;
	uint16_t setpoint; // mbar
	int stopdepth;	   // mm
	int stoptime;	   // s
	int bearing;	   // degrees, -1 none
	int ndl;	   // s, -1 none
	bool in_deco;
};
// sample_cb copies all of these into every sample it opens, so a value lasts until another
// replaces it or reset_sample_state clears it.
sticky_values sticky;
// Also the slot the next ppO2 value goes to, which is why each new time sample sets it back to 0.
int o2_sensor_count; // oxygen sensor values seen at the current sample point

// Indexed by the parser's event type number, so the order is fixed and the two equal gaschange
// entries are both needed. QT_TRANSLATE_NOOP only marks the texts for translation; they are stored
// untranslated.
const char *const event_names[] = {
    QT_TRANSLATE_NOOP("gettextFromC", "none"),
    QT_TRANSLATE_NOOP("gettextFromC", "deco stop"),
    QT_TRANSLATE_NOOP("gettextFromC", "rbt"),
    QT_TRANSLATE_NOOP("gettextFromC", "ascent"),
    QT_TRANSLATE_NOOP("gettextFromC", "ceiling"),
    QT_TRANSLATE_NOOP("gettextFromC", "workload"),
    QT_TRANSLATE_NOOP("gettextFromC", "transmitter"),
    QT_TRANSLATE_NOOP("gettextFromC", "violation"),
    QT_TRANSLATE_NOOP("gettextFromC", "bookmark"),
    QT_TRANSLATE_NOOP("gettextFromC", "surface"),
    QT_TRANSLATE_NOOP("gettextFromC", "safety stop"),
    QT_TRANSLATE_NOOP("gettextFromC", "gaschange"),
    QT_TRANSLATE_NOOP("gettextFromC", "safety stop (voluntary)"),
    QT_TRANSLATE_NOOP("gettextFromC", "safety stop (mandatory)"),
    QT_TRANSLATE_NOOP("gettextFromC", "deepstop"),
    QT_TRANSLATE_NOOP("gettextFromC", "ceiling (safety stop)"),
    QT_TRANSLATE_NOOP("gettextFromC", "below floor"),
    QT_TRANSLATE_NOOP("gettextFromC", "divetime"),
    QT_TRANSLATE_NOOP("gettextFromC", "maxdepth"),
    QT_TRANSLATE_NOOP("gettextFromC", "OLF"),
    QT_TRANSLATE_NOOP("gettextFromC", "pO₂"),
    QT_TRANSLATE_NOOP("gettextFromC", "airtime"),
    QT_TRANSLATE_NOOP("gettextFromC", "rgbm"),
    QT_TRANSLATE_NOOP("gettextFromC", "heading"),
    QT_TRANSLATE_NOOP("gettextFromC", "tissue level warning"),
    QT_TRANSLATE_NOOP("gettextFromC", "gaschange"),
};
const int nr_events = (int)(sizeof(event_names) / sizeof(event_names[0]));

bool is_zero(double value)
{
	return fabs(value) <= 1e-6;
}

// Only the first doubtful gas of the process is reported.
void warn_unlikely_gas(int o2, int he)
{
	// The flag is shared with the tank warnings of parse_gasmixes: once one of those was shown, a
	// doubtful gas is no longer reported.
	if (shown_warning)
		return;
	shown_warning = true;
	report_error(trGettext("unlikely dive gas data from dclib: o2 = %d he = %d"), o2, he);
}

// The EON Steel reports imperial tanks in rounded metric units: get the nominal working pressure,
// the size class in cubic feet and its usual name back.
void eon_steel_imperial_tank(cylinder_t *cyl)
{
	// A reported 206700 mbar becomes 206843 here. The prefix is chosen by exact comparison, so it
	// is found only after this correction.
	int wp = lrint(cyl->type.workingpressure.mbar * 206.843 / 206.7);
	cyl->type.workingpressure.mbar = wp;
	// The volume is worked out at the corrected working pressure, so that has to be stored first.
	int cuft = lrint(ml_to_cuft(gas_volume(cyl, cyl->type.workingpressure)));
	// Rounds to the nearest ten: 77 gives 82 / 10 * 10 = 80, and 85 gives 90.
	cuft = (cuft + 5) / 10 * 10;
	const char *prefix = wp == 206843   ? "AL"
			     : wp == 234422 ? "HP"
			     : wp == 179263 ? "LP+"
			     : wp == 165474 ? "LP"
					    : nullptr;
	char name[24];
	if (prefix)
		snprintf(name, sizeof(name), "%s%d", prefix, cuft);
	else
		snprintf(name, sizeof(name), "%d cuft", cuft);
	name[8] = '\0'; // the description holds at most 8 characters
	replace_text(&cyl->type.description, name);
	// Works back from the rounded size class: 80 cubic feet at 206843 mbar, about 204 atm, make a
	// cylinder of about 11.1 litres.
	cyl->type.size.mliter = lrint(cuft_to_l(cuft) * 1000 / mbar_to_atm(wp));
}

// Runs over the larger of the two counts and puts gas i and tank i into cylinder slot i. A gas
// that fails to read ends the loop with its status, but a tank that fails to read only leaves its
// data out. A slot past the last gas gets 0 oxygen and 0 helium, which stands for air.
dc_status_t parse_gasmixes(device_data_t *devdata, struct dive *dive, dc_parser_t *parser,
			   unsigned int ngases)
{
	unsigned int ntanks = 0;
	dc_status_t rc = dc_parser_get_field(parser, DC_FIELD_TANK_COUNT, 0, &ntanks);
	if (rc == DC_STATUS_SUCCESS) {
		// A tank count of 0 is not treated as a mismatch; the gases then simply fill slots without
		// tank data.
		if (ntanks && ntanks < ngases) {
			shown_warning = true;
			report_error(trGettext("Warning: different number of gases (%d) and cylinders (%d)"),
				     (int)ngases, (int)ntanks);
		} else if (ngases < ntanks) {
			shown_warning = true;
			report_error(
			    trGettext(
				"Warning: smaller number of gases (%d) than cylinders (%d). Assuming air."),
			    (int)ngases, (int)ntanks);
		}
	} else {
		ntanks = 0;
	}
	// Not reset for each tank: once one tank has a volume, the slots after it get no default
	// cylinder.
	bool no_volume = true;
	for (unsigned int i = 0; i < ngases || i < ntanks; i++) {
		int o2 = 0, he = 0;
		if (i < ngases) {
			dc_gasmix_t gasmix = {0.0, 0.0, 0.0};
			rc = dc_parser_get_field(parser, DC_FIELD_GASMIX, i, &gasmix);
			if (rc != DC_STATUS_SUCCESS && rc != DC_STATUS_UNSUPPORTED)
				return rc;
			o2 = lrint(gasmix.oxygen * 1000);
			he = lrint(gasmix.helium * 1000);
			// In permille, 21 % oxygen gives 210 and passes, and 10 % oxygen with 50 % helium adds
			// up to 600 and passes too. 5 % oxygen alone gives 50 and is set to 0, that is air.
			if (o2 + he <= 209 || o2 > 1000) {
				warn_unlikely_gas(o2, he);
				o2 = 0;
			}
			// Tested with the oxygen as corrected above: for o2 = 1200 and he = 300 only the
			// oxygen is dropped, since 0 + 300 is in range.
			if (he < 0 || o2 + he > 1000) {
				warn_unlikely_gas(o2, he);
				he = 0;
			}
		}
		// The dive has a fixed number of cylinder slots; a parser may report more.
		if (i >= MAX_CYLINDERS)
			continue;
		cylinder_t *cyl = &dive->cylinder[i];
		cyl->gasmix.o2.permille = o2;
		cyl->gasmix.he.permille = he;

		if (i < ntanks) {
			dc_tank_t tank;
			// Zeroed so that the volume and pressure tests below find 0 when the tank cannot be
			// read.
			memset(&tank, 0, sizeof(tank));
			rc = dc_parser_get_field(parser, DC_FIELD_TANK, i, &tank);
			if (rc == DC_STATUS_SUCCESS) {
				cyl->type.size.mliter = lrint(tank.volume * 1000);
				cyl->type.workingpressure.mbar = lrint(tank.workpressure * 1000);
				cyl->cylinder_use = OC_GAS;
				if (tank.type & DC_TANKINFO_CC_O2)
					cyl->cylinder_use = OXYGEN;
				// Comes after the oxygen test, so a tank with both flags ends up as diluent.
				if (tank.type & DC_TANKINFO_CC_DILUENT)
					cyl->cylinder_use = DILUENT;
				if ((tank.type & DC_TANKINFO_IMPERIAL) &&
				    same_string(devdata->model, "Suunto EON Steel")) {
					eon_steel_imperial_tank(cyl);
				}
				// Gas and tank stay paired by index even when the tank names another gas; the
				// difference is only reported.
				if (tank.gasmix != i) {
					shown_warning = true;
					report_error(trGettext("gasmix %d for tank %d doesn't match"),
						     (int)tank.gasmix, (int)i);
				}
			}
			if (!is_zero(tank.volume))
				no_volume = false;
			// Pressures are stored only when both are there. For Uwatec a lone begin pressure is
			// enough: it becomes the difference between start and an end set to 30 bar, so 150 bar
			// is stored as 180000 and 30000 mbar.
			if (!is_zero(tank.beginpressure)) {
				if (!is_zero(tank.endpressure)) {
					cyl->start.mbar = lrint(tank.beginpressure * 1000);
					cyl->end.mbar = lrint(tank.endpressure * 1000);
				} else if (same_string(devdata->vendor, "Uwatec")) {
					cyl->start.mbar = lrint(tank.beginpressure * 1000 + 30000);
					cyl->end.mbar = 30000;
				}
			}
		}
		// The default cylinder chosen for the download goes before the one of the log.
		if (no_volume && devdata->default_cylinder)
			fill_cylinder_type(dive, cyl, devdata->default_cylinder);
		else if (no_volume && !dives_away_from_log()) // a file read, beside the log
			fill_default_cylinder(dive, cyl);
		// Comes last, so that it only fills in when neither the tank data nor a default gave a
		// description.
		if (!cyl->type.description || !*cyl->type.description)
			replace_text(&cyl->type.description, trGettext("unknown"));
	}
	return DC_STATUS_SUCCESS;
}

void handle_event(struct divecomputer *dc, const struct sample *sample, dc_sample_value_t value)
{
	// The event's time counts from its sample: 5 at a sample of 120 s is stored as 125.
	unsigned int time = value.event.time;
	if (sample)
		time += sample->time.seconds;
	const char *name;
	if (value.event.type < (unsigned int)nr_events)
		name = event_names[value.event.type];
	else if (value.event.type == SAMPLE_EVENT_STRING)
		name = value.event.name ? value.event.name : "";
	else
		name = QT_TRANSLATE_NOOP("gettextFromC", "invalid event number");
	add_event(dc, time, (int)value.event.type, (int)value.event.flags, (int)value.event.value, name);
}

void parse_string_field(const device_data_t *devdata, struct dive *dive, const dc_field_string_t *str)
{
	struct divecomputer *dc = &dive->dc;
	if (!strcmp(str->desc, "Dive ID")) {
		// dive_cb has already set the id from the fingerprint; the text is hashed only where that
		// left 0, as an empty fingerprint does.
		if (!dc->diveid)
			dc->diveid = calculate_string_hash(str->value);
		return;
	}
	// The texts come from the dive computer's bytes: what the log keeps is valid UTF-8 (and
	// always a copy, the parser owns its texts).
	char *desc = utf8_valid_copy(str->desc, strlen(str->desc));
	char *value = utf8_valid_copy(str->value, strlen(str->value));
	add_extra_data(dc, desc, value);
	if (!strcmp(desc, "Serial")) {
		replace_text(&dc->serial, value);
		// dc_match_serial compares dc->model and dc->serial, so the serial must be stored first. A
		// match replaces the device id with that of the known computer; the hash below serves only
		// when there is still no id.
		for_each_known_computer(devdata, dc, dc_match_serial);
		if (!dc->deviceid)
			dc->deviceid = calculate_string_hash(value);
	}
	if (!strcmp(desc, "FW Version"))
		replace_text(&dc->fw_version, value);
	free(desc);
	free(value);
}

// A header field the parser does not have is no error: *present says whether it was read. Any
// other failure is announced and returned.
dc_status_t read_header_field(dc_parser_t *parser, dc_field_type_t type, void *value, const char *error_text,
			      bool *present)
{
	dc_status_t rc = dc_parser_get_field(parser, type, 0, value);
	*present = rc == DC_STATUS_SUCCESS;
	if (rc == DC_STATUS_SUCCESS || rc == DC_STATUS_UNSUPPORTED)
		return DC_STATUS_SUCCESS;
	dev_info("%s", error_text);
	return rc;
}

} // namespace

// Without this call the deco state, setpoint and heading of one dive would be carried into the
// first samples of the next.
void reset_sample_state(void)
{
	sticky = sticky_values();
	// 0 is a real heading and a real no-stop time, so these two need -1 for "none".
	sticky.bearing = -1;
	sticky.ndl = -1;
	o2_sensor_count = 0;
}

// A time value opens a new sample and the values after it go into that sample, so the parser's
// order decides where a value belongs.
void sample_cb(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	struct divecomputer *dc = (struct divecomputer *)userdata;
	struct sample *sample = dc->samples ? &dc->sample[dc->samples - 1] : nullptr;
	// Values that come before the first time sample need somewhere to go.
	if (!sample && type != DC_SAMPLE_TIME)
		sample = prepare_sample(dc);

	switch (type) {
	case DC_SAMPLE_TIME:
		o2_sensor_count = 0;
		sample = prepare_sample(dc);
		if (!sample)
			return;
		sample->time.seconds = (int32_t)value.time;
		// Stays at -1 unless a depth value follows for this time.
		sample->depth.mm = -1;
		sample->in_deco = sticky.in_deco;
		sample->ndl.seconds = sticky.ndl;
		sample->stoptime.seconds = sticky.stoptime;
		sample->stopdepth.mm = sticky.stopdepth;
		sample->setpoint.mbar = sticky.setpoint;
		sample->cns = sticky.cns;
		sample->heartbeat = sticky.heartbeat;
		sample->bearing.degrees = sticky.bearing;
		// Later values find this sample as the last one counted in dc->samples, so it is finished
		// before they arrive.
		finish_sample(dc);
		return;
	default:
		break;
	}
	if (!sample)
		return;

	switch (type) {
	case DC_SAMPLE_DEPTH:
		sample->depth.mm = lrint(value.depth * 1000);
		break;
	case DC_SAMPLE_PRESSURE:
		add_sample_pressure(sample, (int)value.pressure.tank, lrint(value.pressure.value * 1000));
		break;
	case DC_SAMPLE_TEMPERATURE:
		sample->temperature.mkelvin = C_to_mkelvin(value.temperature);
		break;
	case DC_SAMPLE_EVENT:
		handle_event(dc, sample, value);
		break;
	case DC_SAMPLE_RBT:
		// Models whose name starts with "suunto", in any case, give seconds; for the others the
		// value is taken as minutes, so 12 becomes 720 s.
		if (dc->model && !strncasecmp(dc->model, "suunto", 6))
			sample->rbt.seconds = (int32_t)value.rbt;
		else
			sample->rbt.seconds = (int32_t)value.rbt * 60;
		break;
	case DC_SAMPLE_HEARTBEAT:
		sample->heartbeat = sticky.heartbeat = (uint8_t)value.heartbeat;
		break;
	case DC_SAMPLE_BEARING:
		sample->bearing.degrees = sticky.bearing = (int)value.bearing;
		break;
	case DC_SAMPLE_SETPOINT:
		// From bar to mbar: 1.3 is kept as 1300.
		sample->setpoint.mbar = sticky.setpoint = (uint16_t)lrint(value.setpoint * 1000);
		break;
	case DC_SAMPLE_PPO2:
		// A sample has room for three sensors; the count never claims more than are stored.
		if (o2_sensor_count < 3)
			sample->o2sensor[o2_sensor_count].mbar = (uint16_t)lrint(value.ppo2 * 1000);
		else
			report_error(trGettext("%d is more o2 sensors than we can handle"), o2_sensor_count);
		// Values past the third are counted too, so that each of them is reported and none
		// overwrites a stored one.
		o2_sensor_count++;
		// Keeps the largest number of sensors met at one sample point so far.
		if (dc->no_o2sensors < o2_sensor_count && o2_sensor_count <= 3)
			dc->no_o2sensors = (uint8_t)o2_sensor_count;
		break;
	case DC_SAMPLE_CNS:
		sample->cns = sticky.cns = (uint16_t)lrint(value.cns * 100);
		break;
	case DC_SAMPLE_DECO:
		switch (value.deco.type) {
		case DC_DECO_NDL:
			sample->ndl.seconds = sticky.ndl = (int)value.deco.time;
			sample->stopdepth.mm = sticky.stopdepth = lrint(value.deco.depth * 1000);
			sample->in_deco = sticky.in_deco = false;
			break;
		case DC_DECO_SAFETYSTOP:
			sample->in_deco = sticky.in_deco = false;
			sample->stopdepth.mm = sticky.stopdepth = lrint(value.deco.depth * 1000);
			sample->stoptime.seconds = sticky.stoptime = (int)value.deco.time;
			break;
		case DC_DECO_DECOSTOP:
		case DC_DECO_DEEPSTOP:
			// Deep stops count as decompression here, safety stops do not.
			sample->in_deco = sticky.in_deco = true;
			sample->stopdepth.mm = sticky.stopdepth = lrint(value.deco.depth * 1000);
			sample->stoptime.seconds = sticky.stoptime = (int)value.deco.time;
			sticky.ndl = 0;
			break;
		default:
			break;
		}
		break;
	// The gas index goes into the event's flags counted from 1: gas 0, which parse_gasmixes put
	// into the first cylinder slot, is stored as 1.
	case DC_SAMPLE_GASMIX:
		// Only indexes of the dive's cylinder slots name a cylinder.
		if (value.gasmix < MAX_CYLINDERS)
			add_event(dc, (unsigned int)sample->time.seconds, SAMPLE_EVENT_GASCHANGE2,
				  (int)value.gasmix + 1, 0, QT_TRANSLATE_NOOP("gettextFromC", "gaschange"));
		break;
	default:
		break;
	}
}

// dive->dc.model should be set before the call, as dive_cb does: matching a serial number to a
// known computer needs it.
dc_status_t dclib_header_parser(dc_parser_t *parser, device_data_t *devdata, struct dive *dive)
{
	dc_datetime_t dt;
	memset(&dt, 0, sizeof(dt));
	dc_status_t rc = dc_parser_get_datetime(parser, &dt);
	if (rc != DC_STATUS_SUCCESS && rc != DC_STATUS_UNSUPPORTED) {
		dev_info("%s", trGettext("Error parsing the datetime"));
		return rc;
	}
	// Has to come before the text fields, where a known serial number may put another id in its
	// place.
	dive->dc.deviceid = devdata->deviceid;
	if (rc == DC_STATUS_SUCCESS) {
		struct tm tm;
		memset(&tm, 0, sizeof(tm));
		// The full year, without subtracting 1900; plain_date_text likewise prints tm_year as it
		// is.
		tm.tm_year = dt.year;
		tm.tm_mon = dt.month - 1;
		tm.tm_mday = dt.day;
		tm.tm_hour = dt.hour;
		tm.tm_min = dt.minute;
		tm.tm_sec = dt.second;
		dive->when = dive->dc.when = utc_mktime(&tm);
	}
	{
		char *date = dive_date_text(devdata, dive->when);
		dev_info(trGettext("Dive %d: %s"), import_dive_number, date ? date : "");
		free(date);
	}

	bool present;
	unsigned int divetime = 0;
	rc = read_header_field(parser, DC_FIELD_DIVETIME, &divetime, trGettext("Error parsing the divetime"),
			       &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (present)
		dive->dc.duration.seconds = (int32_t)divetime;

	double maxdepth = 0.0;
	rc = read_header_field(parser, DC_FIELD_MAXDEPTH, &maxdepth, trGettext("Error parsing the maxdepth"),
			       &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (present)
		dive->dc.maxdepth.mm = lrint(maxdepth * 1000);

	// Surface, maximum, then minimum: the minimum wins as water temperature.
	static const dc_field_type_t temperatures[] = {
	    DC_FIELD_TEMPERATURE_SURFACE, DC_FIELD_TEMPERATURE_MAXIMUM, DC_FIELD_TEMPERATURE_MINIMUM};
	for (dc_field_type_t field : temperatures) {
		double temperature = 0.0;
		rc = read_header_field(parser, field, &temperature, trGettext("Error parsing temperature"),
				       &present);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (!present)
			continue;
		if (field == DC_FIELD_TEMPERATURE_SURFACE)
			dive->dc.airtemp.mkelvin = C_to_mkelvin(temperature);
		else
			dive->dc.watertemp.mkelvin = C_to_mkelvin(temperature);
	}

	unsigned int ngases = 0;
	rc = read_header_field(parser, DC_FIELD_GASMIX_COUNT, &ngases,
			       trGettext("Error parsing the gas mix count"), &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (!present)
		ngases = 0;

	// The preset is stored only if the parser reports a salinity. The density is kept in tenths:
	// 1030.0 becomes 10300.
	dc_salinity_t salinity = {DC_WATER_SALT, 1030.0};
	rc = read_header_field(parser, DC_FIELD_SALINITY, &salinity,
			       trGettext("Error obtaining water salinity"), &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (present)
		dive->dc.salinity = lrint(salinity.density * 10.0);

	// Read in bar and stored in mbar: 1.013 becomes 1013.
	double surface_pressure = 0.0;
	rc = read_header_field(parser, DC_FIELD_ATMOSPHERIC, &surface_pressure,
			       trGettext("Error obtaining surface pressure"), &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (present)
		dive->dc.surface_pressure.mbar = lrint(surface_pressure * 1000.0);

	// The first index without a complete text ends the list, so its status is not passed on as an
	// error. The limit ends the loop for a parser that would go on delivering texts.
	for (unsigned int i = 0; i < 100; i++) {
		dc_field_string_t str = {nullptr, nullptr};
		rc = dc_parser_get_field(parser, DC_FIELD_STRING, i, &str);
		if (rc != DC_STATUS_SUCCESS || !str.desc || !str.value)
			break;
		parse_string_field(devdata, dive, &str);
	}

	// Read as a plain number: a parser may hand out a value outside the enumeration.
	static_assert(sizeof(dc_divemode_t) == sizeof(unsigned int), "dive mode is stored as an int");
	unsigned int divemode = DC_DIVEMODE_OC;
	rc = read_header_field(parser, DC_FIELD_DIVEMODE, &divemode, trGettext("Error obtaining dive mode"),
			       &present);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (present) {
		// Gauge dives are kept as OC, and a number without a case leaves the dive's mode as it
		// was.
		switch (divemode) {
		case DC_DIVEMODE_FREEDIVE:
			dive->dc.divemode = FREEDIVE;
			break;
		case DC_DIVEMODE_GAUGE:
		case DC_DIVEMODE_OC:
			dive->dc.divemode = OC;
			break;
		case DC_DIVEMODE_CC:
			dive->dc.divemode = CCR;
			break;
		default:
			break;
		}
	}

	rc = parse_gasmixes(devdata, dive, parser, ngases);
	if (rc != DC_STATUS_SUCCESS && rc != DC_STATUS_UNSUPPORTED) {
		dev_info("%s", trGettext("Error parsing the gas mix"));
		return rc;
	}
	return DC_STATUS_SUCCESS;
}
