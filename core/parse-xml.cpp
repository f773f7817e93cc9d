/*
 * Turns the text of XML nodes from dive logs into typed fields of dives, samples, events, sites
 * and trips. A node gets a lower-case "name.parent" key from nodename(), and entry() hands key and
 * text to the filler of the innermost open record. The filler runs through its keywords with
 * MATCH, and the first one that fits sends the text to a converter, which stores scaled integers
 * such as mm, mbar or mkelvin. What is open is told by shared cur_* pointers and flags, which the
 * start and end functions paired in the nesting table are there to manage. import_source and
 * xml_parsing_units steer keywords and scaling, so they must be set before the values that depend
 * on them are read.
 */
#include "core/parse-xml.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include "core/derived.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/parse-xml-private.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-xslt.h"
#include "core/qthelper-gps.h"
#include "core/strtod.h"
#include "core/timeconv.h"

using namespace parse_xml;

// Chooses the extra keyword sets tried for dives and samples. Unlike the units below it is shared
// by all threads.
enum import_source_t import_source = UNKNOWN;
// The converters for pressure, depth, weight and temperature read this to scale plain numbers.
// Each thread has its own copy, so reset_all() sets it up for the calling thread alone.
thread_local struct units xml_parsing_units;
// Stays -1 until entry() meets a version key of a program or divelog element.
int last_xml_version = -1;

// Country and city of a Diving Log dive, kept until its place is read.
static char *country, *city;

// NEITHER means that the text does not start with a number; the caller's result variable is then
// left unset and must not be read.
enum number_type { NEITHER, FLOAT };

// A keyword matches the key when it equals the key's first whole dot-separated parts.
static bool keyword_matches(const char *pattern, const char *name)
{
	// Most keys differ in the first letter: no need to measure or compare further.
	if (*pattern != *name)
		return false;
	// The character after the pattern must end a part: "depth.sample" fits the key
	// "depth.sample.", while "depth" does not fit "depthavg".
	size_t plen = strlen(pattern);
	return !strncmp(pattern, name, plen) && (name[plen] == '\0' || name[plen] == '.');
}

// Uses the variables name and buf of the function it stands in and returns 1 from it on a match.
// The first fitting keyword therefore wins, and the order of MATCH lines matters wherever a short
// keyword also fits a longer key.
#define MATCH(pattern, fn, dest)                                                                             \
	do {                                                                                                 \
		if (keyword_matches(pattern, name)) {                                                        \
			start_match(#fn, name, buf);                                                         \
			fn(buf, dest);                                                                       \
			return 1;                                                                            \
		}                                                                                            \
	} while (0)

static bool is_whole(double v)
{
	// The tolerance is relative, so it grows with the number: 1e-6 of the larger of the value and
	// its nearest integer. Zero passes because both sides are 0, while 0.3 fails with 0.3 against
	// 0.0000003.
	double n = nearbyint(v);
	return fabs(v - n) <= 1e-6 * fmax(fabs(v), fabs(n));
}

// Reads with a decimal point first and takes a comma as decimal sign only when the number before
// it is whole. "12,5" first stops at the comma with 12 and is read again as 12.5, while "12.5,3"
// stays 12.5. When the text has no number, neither res nor endp is written.
static enum number_type parse_float(const char *buffer, double *res, const char **endp)
{
	static bool warned = false;
	const char *end;
	double val = strtod_flags(buffer, &end, STRTOD_NO_COMMA);
	if (end == buffer)
		return NEITHER;
	if (*end == ',' && is_whole(val)) {
		// The hint is printed once per run, since a log written with commas would otherwise repeat
		// it for value after value.
		if (!warned) {
			fprintf(stderr, "Floating point value with decimal comma (%s)?\n", buffer);
			warned = true;
		}
		val = strtod_flags(buffer, &end, 0);
	}
	*res = val;
	if (endp)
		*endp = end;
	return FLOAT;
}

static enum number_type integer_or_float(const char *buffer, double *res)
{
	return parse_float(buffer, res, nullptr);
}

// Text without digits gives 0 and sets endp to buffer, which is how read_sampletime() tells it
// from a real 0. A number too large for long comes back as the nearest limit of long, as strtol()
// defines.
long parse_xml::parse_long(const char *buffer, int base, const char **endp)
{
	char *end;
	errno = 0;
	long val = strtol(buffer, &end, base);
	if (endp)
		*endp = end;
	return val;
}

static int clamp_int(long v)
{
	// Matters where long is wider than int: a plain cast could turn a huge number into a small or
	// negative one.
	return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

static void get_index(char *buffer, int *i)
{
	*i = clamp_int(parse_long(buffer, 10, nullptr));
}

static void get_uint8(char *buffer, uint8_t *i)
{
	*i = (uint8_t)clamp_int(parse_long(buffer, 10, nullptr));
}

static void get_sensor(char *buffer, uint8_t *i)
{
	get_uint8(buffer, i);
}

static void get_uint16(char *buffer, uint16_t *i)
{
	*i = (uint16_t)clamp_int(parse_long(buffer, 10, nullptr));
}

static void get_bearing(char *buffer, bearing_t *bearing)
{
	bearing->degrees = (int16_t)clamp_int(parse_long(buffer, 10, nullptr));
}

// A number outside 0 to 5 leaves the earlier rating in place. Text without digits counts as 0.
static void get_rating(char *buffer, int *i)
{
	long j = parse_long(buffer, 10, nullptr);
	if (j >= 0 && j <= 5)
		*i = (int)j;
}

static void double_to_o2pressure(char *buffer, o2pressure_t *i)
{
	// Bar become mbar, so "1.3" is stored as 1300. Values of 1e9 and up, and NaN, which fails the
	// comparison, become 0 before lrint() could leave the range of long.
	double v = strtod_flags(buffer, nullptr, STRTOD_NO_COMMA);
	long mbar = fabs(v) < 1e9 ? lrint(v * 1000) : 0;
	i->mbar = (uint16_t)mbar;
}

static void hex_value(char *buffer, uint32_t *i)
{
	*i = (uint32_t)strtoul(buffer, nullptr, 16);
}

static void get_tripflag(char *buffer, tripflag_t *tf)
{
	*tf = strcmp(buffer, "NOTRIP") ? TF_NONE : NO_TRIP;
}

// Stores mbar, with the unit taken from xml_parsing_units. A zero is dropped silently and leaves
// the field as it was; a result of 5 mbar or less, or of 5000000 or more, gets the same message as
// text that is no number, and the field is left alone too.
static void pressure(char *buffer, pressure_t *pressure)
{
	double mbar = 0.0;
	switch (integer_or_float(buffer, &mbar)) {
	case FLOAT:
		if (!mbar)
			return;
		switch (xml_parsing_units.pressure) {
		case units::BAR:
			// A number of 5000 or more cannot sensibly be bar and is taken as mbar already: 200
			// becomes 200000, while 200000 stays as it is.
			if (fabs(mbar) < 5000)
				mbar = mbar * 1000;
			break;
		case units::PSI:
			mbar = psi_to_bar(mbar) * 1000;
			break;
		case units::PASCAL:
			// One mbar is 100 Pa, so 101325 Pa gives 1013 after rounding.
			mbar /= 100;
			break;
		}
		if (fabs(mbar) > 5 && fabs(mbar) < 5000000) {
			pressure->mbar = (int32_t)lrint(mbar);
			return;
		}
		/* fallthrough */
	default:
		printf("Strange pressure reading %s\n", buffer);
	}
}

static void cylinder_use(char *buffer, enum cylinderuse *cyl_use)
{
	if (!trimspace(buffer))
		return;
	int use = cylinderuse_from_text(buffer);
	// An unknown word must not turn into an out-of-range use.
	if (use < 0 || use >= NUM_GAS_USE)
		return;
	*cyl_use = (enum cylinderuse)use;
	// The cylinder being read holds the oxygen, so its index is remembered as the one the oxygen
	// pressure belongs to. cur_cylinder_index must still point at it here.
	if (use == OXYGEN)
		o2pressure_sensor = cur_cylinder_index;
}

// Stored in tenths of the unit read, so 1025 becomes 10250.
static void salinity(char *buffer, int *salinity)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6)
		*salinity = (int)lrint(val * 10.0);
	else
		printf("Strange salinity reading %s\n", buffer);
}

static void depth(char *buffer, depth_t *depth)
{
	double val;
	// The limit keeps the scaled result inside 32 bits: just under 1e6 m is just under 1e9 mm, and
	// INT32_MAX is about 2.1e9. NaN fails the test too and ends in the message. weight() and
	// cylindersize() use the same limit.
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6) {
		switch (xml_parsing_units.length) {
		case units::METERS:
			depth->mm = (int32_t)lrint(val * 1000);
			break;
		case units::FEET:
			// One foot is 304.8 mm, so 100 ft are stored as 30480 mm.
			depth->mm = (int32_t)lrint(val * 304.8);
			break;
		}
	} else {
		printf("Strange depth reading %s\n", buffer);
	}
}

static void weight(char *buffer, weight_t *weight)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6) {
		switch (xml_parsing_units.weight) {
		case units::KG:
			weight->grams = (int32_t)lrint(val * 1000);
			break;
		case units::LBS:
			weight->grams = lbs_to_grams(val);
			break;
		}
	} else {
		printf("Strange weight reading %s\n", buffer);
	}
}

// Anything outside -40 to +70 degrees Celsius is no temperature.
static bool plausible_mkelvin(double mk)
{
	return mk > 233149 && mk < 343151;
}

// Stores millikelvin, with 0 standing for no temperature. An implausible reading is turned into 0
// without a message; the message is for text that is no number.
static void temperature(char *buffer, temperature_t *temperature)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT) {
		double mk = 0;
		switch (xml_parsing_units.temperature) {
		case units::KELVIN:
			mk = val * 1000;
			break;
		case units::CELSIUS:
			mk = val * 1000 + ZERO_C_IN_MKELVIN;
			break;
		case units::FAHRENHEIT:
			// 50 °F gives 18 * 5000 / 9 = 10000, which is 10 degrees above the zero of Celsius.
			mk = (val - 32) * 5000 / 9 + ZERO_C_IN_MKELVIN;
			break;
		}
		temperature->mkelvin = plausible_mkelvin(mk) ? (uint32_t)lrint(mk) : 0;
	} else {
		printf("Strange temperature reading %s\n", buffer);
	}
	// Also reached when the text was no number: an earlier plausible value is then kept, and
	// anything else in the field is cleared to 0.
	if (temperature->mkelvin <= 233149 || temperature->mkelvin >= 343151)
		temperature->mkelvin = 0;
}

// "m:ss", or a plain number of seconds; what follows the numbers (" min") is ignored.
static bool read_sampletime(const char *buffer, int *seconds)
{
	const char *end;
	bool negative = false;
	while (*buffer == ' ' || *buffer == '\t')
		buffer++;
	// The writer gives an unknown limit (-1 s) a sign of its own.
	if (*buffer == '-' && buffer[1] != '-') {
		// The sign is taken off and put on the total, because the minute part alone can lose it.
		// "-0:01" reads as 0 minutes and 1 second and ends as -1, where strtol() would have turned
		// "-0" into a plain 0.
		negative = true;
		buffer++;
	}
	long min = parse_long(buffer, 10, &end);
	if (end == buffer)
		return false;
	long sec;
	if (*end == ':') {
		const char *start = end + 1;
		sec = parse_long(start, 10, &end);
		if (end == start)
			return false;
	} else {
		// Without a colon the number counts as seconds, not minutes: "45" is 45 s and "12:30" is
		// 12 * 60 + 30 = 750 s.
		sec = min;
		min = 0;
	}
	// Both parts are bounded first so that the sum below cannot overflow long long; the total is
	// then checked against int. On any failure seconds is left unwritten.
	if (min > INT_MAX / 60 || min < INT_MIN / 60 || sec > INT_MAX || sec < INT_MIN)
		return false;
	long long total = (long long)min * 60 + sec;
	if (negative)
		total = -total;
	if (total > INT_MAX || total < INT_MIN)
		return false;
	*seconds = (int)total;
	return true;
}

static void sampletime(char *buffer, duration_t *time)
{
	int seconds;
	if (read_sampletime(buffer, &seconds))
		time->seconds = seconds;
	else
		printf("Strange sample time reading %s\n", buffer);
}

static void offsettime(char *buffer, offset_t *time)
{
	int seconds;
	if (read_sampletime(buffer, &seconds))
		time->seconds = seconds;
	else
		printf("Strange sample time reading %s\n", buffer);
}

static void duration(char *buffer, duration_t *time)
{
	// Some logs write minutes.seconds.
	if (!strchr(buffer, ':')) {
		// The first dot is replaced by a colon in the caller's buffer itself. "45.30" becomes
		// "45:30" and so 2730 s, not 45.3 of anything.
		char *dot = strchr(buffer, '.');
		if (dot)
			*dot = ':';
	}
	sampletime(buffer, time);
}

static void eventtime(char *buffer, duration_t *duration)
{
	sampletime(buffer, duration);
	// Events inside a sample count from it.
	if (cur_sample) {
		// An event at 0:10 in a sample at 5:00 gets 310 s. The sample's time must have been read
		// before the event's. The sum is made in long long, and a result outside int leaves the
		// event's own time as it is.
		long long t = (long long)duration->seconds + cur_sample->time.seconds;
		if (t <= INT_MAX && t >= INT_MIN)
			duration->seconds = (int)t;
	}
}

// Stores permille and accepts percent as well as fractions. A value up to 1.0 is taken as a
// fraction unless a % sign follows: "0.32" and "32%" both give 320, "0.5%" gives 5, and a bare "1"
// means 100 percent or 1000. Results outside 0 to 100 percent are reported and not stored.
static void percent(char *buffer, fraction_t *fraction)
{
	double val;
	const char *end;
	if (parse_float(buffer, &val, &end) == FLOAT) {
		if (val <= 1.0) {
			while (isspace((unsigned char)*end))
				end++;
			if (*end != '%')
				val *= 100;
		}
		if (val >= 0 && val <= 100.0) {
			fraction->permille = (int32_t)lrint(val * 10);
			return;
		}
	}
	printf(trGettext("Strange percentage reading %s\n"), buffer);
}

static void gasmix(char *buffer, fraction_t *fraction)
{
	// A negative percentage means nothing was recorded.
	if (buffer[0] == '-')
		return;
	if (cur_cylinder_index < MAX_CYLINDERS)
		percent(buffer, fraction);
}

static void gasmix_nitrogen(char *, struct gasmix *)
{
	// Nitrogen is the rest of the mix.
}

static void cylindersize(char *buffer, volume_t *volume)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6)
		volume->mliter = (int32_t)lrint(val * 1000);
	else
		printf("Strange volume reading %s\n", buffer);
}

static void event_name(char *buffer, char *name)
{
	// The name buffer must hold 128 bytes: up to 127 characters are copied and the terminator
	// follows. Longer names are cut.
	int size = trimspace(buffer);
	if (size >= 128)
		size = 127;
	memcpy(name, buffer, size);
	name[size] = '\0';
}

static void get_dc_type(char *buffer, enum dive_comp_type *dct)
{
	// The words stand in the order of enum dive_comp_type, in step with divemode_text, because the
	// index found is cast to the enum. A new dive mode needs an entry in both tables. An unknown
	// word leaves the mode unchanged.
	static const char *dclib_divemode_text[] = {"oc", "cc", "pscr", "freedive", "gauge"};
	if (!trimspace(buffer))
		return;
	for (int i = 0; i < NUM_DC_TYPE; i++) {
		if (!strcmp(buffer, divemode_text[i]) || !strcmp(buffer, dclib_divemode_text[i])) {
			*dct = (enum dive_comp_type)i;
			return;
		}
	}
}

// Handles Diving Log samples whose unit is not certain. Exactly 32 is skipped as no reading,
// numbers below 32 count as Celsius and those above as Fahrenheit. So 20 and 68 give the same
// temperature, since (68 - 32) * 5000 / 9 is 20000.
static void fahrenheit(char *buffer, temperature_t *temperature)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT) {
		if (is_whole(val) && nearbyint(val) == 32)
			return;
		double mk;
		if (val < 32)
			mk = val * 1000 + ZERO_C_IN_MKELVIN;
		else
			mk = (val - 32) * 5000 / 9 + ZERO_C_IN_MKELVIN;
		if (mk > 0 && mk < 1e9)
			temperature->mkelvin = (uint32_t)lrint(mk);
	} else {
		fprintf(stderr, "Crazy Diving Log temperature reading %s\n", buffer);
	}
}

static void psi_or_bar(char *buffer, pressure_t *pressure)
{
	double val;
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6) {
		// The size decides the unit: 3000 is taken as PSI, while 200 is taken as bar and stored as
		// 200000 mbar.
		if (val > 400)
			pressure->mbar = (int32_t)psi_to_mbar(val);
		else
			pressure->mbar = (int32_t)lrint(val * 1000);
	} else {
		fprintf(stderr, "Crazy Diving Log PSI reading %s\n", buffer);
	}
}

static void get_cylinderindex(char *buffer, uint8_t *i)
{
	int index = clamp_int(parse_long(buffer, 10, nullptr));
	*i = (uint8_t)index;
	// Repeating the same index in sample after sample adds no event; a change does. The event
	// carries the sample time known at this moment, so the time has to be read before the cylinder
	// index.
	if (lastcylinderindex != *i) {
		if (cur_dive && cur_sample)
			add_gas_switch_event(cur_dive, get_dc(), cur_sample->time.seconds, *i);
		lastcylinderindex = *i;
	}
}

// The text "deco" or "ndl" says what the time next to it meant. That time goes to stoptime first
// through the "time.deco" keyword, so it must be read before this text. Other words change
// nothing.
static void parse_dclib_deco(char *buffer, struct sample *s)
{
	if (!strcmp(buffer, "deco")) {
		s->in_deco = true;
	} else if (!strcmp(buffer, "ndl")) {
		s->in_deco = false;
		// The stop time read so far is the no-decompression limit.
		s->ndl = s->stoptime;
		// Without this the no-decompression limit would also stay behind as the length of a stop.
		s->stoptime.seconds = 0;
	}
}

static void uddf_gasswitch(char *buffer, struct sample *sample)
{
	int idx = clamp_int(parse_long(buffer, 10, nullptr));
	if (cur_dive)
		add_gas_switch_event(cur_dive, get_dc(), sample->time.seconds, idx);
}

// Joins place, city and country with commas, leaving out those not read, and looks up or creates
// the site of that name. City and country must come before the place, because this call uses them
// up. A name beyond 1023 bytes is cut by snprintf().
static void divinglog_place(char *place, uint32_t *uuid)
{
	char buffer[1024];
	snprintf(buffer, sizeof(buffer), "%s%s%s%s%s", place, city ? ", " : "", city ? city : "",
		 country ? ", " : "", country ? country : "");
	*uuid = find_or_create_dive_site_with_name(buffer, cur_dive ? cur_dive->when : 0);
	// Clearing both keeps the next dive from inheriting them when its own are missing.
	free(city);
	free(country);
	city = nullptr;
	country = nullptr;
}

static void add_dive_site_cb(char *buffer, struct dive *dive)
{
	add_dive_site(buffer, dive);
}

static void utf8(char *buffer, char **res)
{
	utf8_string(buffer, res);
}

static void utf8_const(char *buffer, const char **res)
{
	utf8_string(buffer, (void *)res);
}

// Keyword tables: each answers 1 when a keyword took the value.

static int try_to_fill_userid(const char *, char *buf)
{
	// The id is kept only if the preference allows it; the value counts as handled either way.
	if (prefs.save_userid_local) {
		trimspace(buf);
		set_userid(buf);
	}
	return 1;
}

static void set_autogroup_cb(char *buffer, int *)
{
	int value = 0;
	get_index(buffer, &value);
	set_autogroup(value != 0);
}

static int try_to_match_autogroup(const char *name, char *buf)
{
	// Fills the dest argument MATCH insists on; set_autogroup_cb() ignores it.
	int dummy;
	MATCH("state.autogroup", set_autogroup_cb, &dummy);
	nonmatch("autogroup", name, buf);
	return 0;
}

// Does not call nonmatch() for a key it does not know, because entry() offers the same key to
// try_to_match_autogroup() next.
static int try_to_fill_dc_settings(const char *name, char *buf)
{
	MATCH("model.divecomputerid", utf8, &cur_settings.dc.model);
	MATCH("deviceid.divecomputerid", hex_value, &cur_settings.dc.deviceid);
	MATCH("nickname.divecomputerid", utf8, &cur_settings.dc.nickname);
	MATCH("serial.divecomputerid", utf8, &cur_settings.dc.serial_nr);
	MATCH("firmware.divecomputerid", utf8, &cur_settings.dc.firmware);
	return 0;
}

// Lets a keyword be claimed without storing anything, so the value is dropped and does not reach
// nonmatch().
static void ignore_value(char *, void *) {}

static void get_origin(char *buffer, enum taxonomy_origin *origin)
{
	int value;
	get_index(buffer, &value);
	if (!taxonomy_origin_from_int(value, origin))
		printf("Strange origin reading %s\n", buffer);
}

static int try_to_fill_dive_site(const char *name, char *buf)
{
	struct dive_site *ds = cur_dive_site;
	if (!ds->taxonomy.category)
		ds->taxonomy.category = alloc_taxonomy();
	// The next free entry, or null once the category array is full. The array has to be allocated
	// before this address is taken.
	struct taxonomy *entry =
	    ds->taxonomy.nr < TC_NR_CATEGORIES ? &ds->taxonomy.category[ds->taxonomy.nr] : nullptr;

	MATCH("uuid", hex_value, &ds->uuid);
	MATCH("name", utf8, &ds->name);
	MATCH("description", utf8, &ds->description);
	MATCH("notes", utf8, &ds->notes);
	MATCH("gps", gps_location, ds);
	if (!entry) {
		// Seven entries are all a site can hold.
		MATCH("cat.geo", ignore_value, nullptr);
		MATCH("origin.geo", ignore_value, nullptr);
		MATCH("value.geo", ignore_value, nullptr);
	} else {
		MATCH("cat.geo", get_index, &entry->category);
		MATCH("origin.geo", get_origin, &entry->origin);
		// The value completes an entry: it is stored and nr moves on, so category and origin must
		// be read before it or they land in the next entry. The extra step is why MATCH is not
		// used here.
		if (keyword_matches("value.geo", name)) {
			utf8(buf, &entry->value);
			if (ds->taxonomy.nr < TC_NR_CATEGORIES)
				ds->taxonomy.nr++;
			return 1;
		}
	}
	nonmatch("divesite", name, buf);
	return 0;
}

static int try_to_fill_trip(const char *name, char *buf)
{
	dive_trip_t *trip = cur_trip;
	MATCH("date", divedate_cb, &trip->when);
	MATCH("time", divetime_cb, &trip->when);
	MATCH("location", utf8, &trip->location);
	MATCH("notes", utf8, &trip->notes);
	nonmatch("trip", name, buf);
	return 0;
}

static int try_to_fill_event(const char *name, char *buf)
{
	// One shared event is filled in place, so its fields hold one event at a time.
	struct event *ev = &event_allocation.event;
	MATCH("event", event_name, ev->name);
	MATCH("name", event_name, ev->name);
	MATCH("time", eventtime, &ev->time);
	MATCH("type", get_index, &ev->type);
	MATCH("flags", get_index, &ev->flags);
	MATCH("value", get_index, &ev->value);
	if (keyword_matches("cylinder", name)) {
		// Cylinder 0 is held as 1. get_index() can return INT_MAX for huge text, and adding one
		// would overflow there, so that value stays as it is.
		get_index(buf, &ev->gas.index);
		// Stored plus one so that a missing cylinder ends up as -1.
		if (ev->gas.index < INT_MAX)
			ev->gas.index++;
		return 1;
	}
	MATCH("o2", percent, &ev->gas.mix.o2);
	MATCH("he", percent, &ev->gas.mix.he);
	nonmatch("event", name, buf);
	return 0;
}

// Shared by divecomputer elements and by dives that carry these fields directly. It returns 0
// without calling nonmatch(), so that try_to_fill_dive() can go on with its own keywords.
static int match_dc_data_fields(struct divecomputer *dc, const char *name, char *buf)
{
	MATCH("maxdepth", depth, &dc->maxdepth);
	MATCH("meandepth", depth, &dc->meandepth);
	MATCH("max.depth", depth, &dc->maxdepth);
	MATCH("mean.depth", depth, &dc->meandepth);
	MATCH("duration", duration, &dc->duration);
	MATCH("divetime", duration, &dc->duration);
	MATCH("divetimesec", duration, &dc->duration);
	MATCH("surfacetime", duration, &dc->surfacetime);
	MATCH("airtemp", temperature, &dc->airtemp);
	MATCH("watertemp", temperature, &dc->watertemp);
	MATCH("air.temperature", temperature, &dc->airtemp);
	MATCH("water.temperature", temperature, &dc->watertemp);
	MATCH("pressure.surface", pressure, &dc->surface_pressure);
	MATCH("salinity.water", salinity, &dc->salinity);
	// Key and value wait in cur_extra_data until extra_data_end() stores them as a pair.
	MATCH("key.extradata", utf8_const, &cur_extra_data.key);
	MATCH("value.extradata", utf8_const, &cur_extra_data.value);
	MATCH("divemode", get_dc_type, &dc->divemode);
	MATCH("salinity", salinity, &dc->salinity);
	MATCH("atmospheric", pressure, &dc->surface_pressure);
	return 0;
}

static void deviceid(char *buffer, struct divecomputer *dc)
{
	uint32_t id = 0;
	hex_value(buffer, &id);
	set_dc_deviceid(dc, id);
}

static int try_to_fill_dc(struct divecomputer *dc, const char *name, char *buf)
{
	MATCH("date", divedate_cb, &dc->when);
	MATCH("time", divetime_cb, &dc->when);
	MATCH("model", utf8_const, &dc->model);
	MATCH("deviceid", deviceid, dc);
	MATCH("diveid", hex_value, &dc->diveid);
	MATCH("dctype", get_dc_type, &dc->divemode);
	MATCH("no_o2sensors", get_sensor, &dc->no_o2sensors);
	if (match_dc_data_fields(dc, name, buf))
		return 1;
	nonmatch("divecomputer", name, buf);
	return 0;
}

static void numbered_pressure(char *buffer, struct sample *sample, int n)
{
	// Starts at 0 because pressure() leaves its target untouched on a zero or strange reading.
	pressure_t p = {0};
	pressure(buffer, &p);
	add_sample_pressure(sample, n, p.mbar);
}

static void next_o2sensor(char *buffer, struct sample *sample)
{
	// Each ppo2 value of a sample goes to the next of three sensor slots, and a fourth is dropped.
	// The counter has to be back at 0 before the next sample is read.
	if (next_o2_sensor >= 3)
		return;
	double_to_o2pressure(buffer, &sample->o2sensor[next_o2_sensor]);
	next_o2_sensor++;
}

static int divinglog_fill_sample(struct sample *sample, const char *name, char *buf)
{
	MATCH("time.p", sampletime, &sample->time);
	MATCH("depth.p", depth, &sample->depth);
	MATCH("temp.p", fahrenheit, &sample->temperature);
	MATCH("press1.p", psi_or_bar, &sample->pressure[0]);
	return 0;
}

static int uddf_fill_sample(struct sample *sample, const char *name, char *buf)
{
	MATCH("divetime", sampletime, &sample->time);
	MATCH("depth", depth, &sample->depth);
	MATCH("temperature", temperature, &sample->temperature);
	MATCH("tankpressure", pressure, &sample->pressure[0]);
	MATCH("ref.switchmix", uddf_gasswitch, sample);
	return 0;
}

static int try_to_fill_sample(struct sample *sample, const char *name, char *buf)
{
	MATCH("pressure.sample", pressure, &sample->pressure[0]);
	MATCH("cylpress.sample", pressure, &sample->pressure[0]);
	MATCH("pdiluent.sample", pressure, &sample->pressure[0]);
	MATCH("o2pressure.sample", pressure, &sample->pressure[1]);
	static const char *numbered[] = {"pressure0.sample", "pressure1.sample", "pressure2.sample",
					 "pressure3.sample", "pressure4.sample"};
	// The digit in the keyword is the number passed on, so the order of the array must not change.
	for (int n = 0; n < 5; n++) {
		if (keyword_matches(numbered[n], name)) {
			numbered_pressure(buf, sample, n);
			return 1;
		}
	}
	MATCH("cylinderindex.sample", get_cylinderindex, &sample->sensor[0]);
	MATCH("sensor.sample", get_sensor, &sample->sensor[0]);
	MATCH("depth.sample", depth, &sample->depth);
	MATCH("temp.sample", temperature, &sample->temperature);
	MATCH("temperature.sample", temperature, &sample->temperature);
	MATCH("sampletime.sample", sampletime, &sample->time);
	MATCH("time.sample", sampletime, &sample->time);
	MATCH("ndl.sample", sampletime, &sample->ndl);
	MATCH("tts.sample", sampletime, &sample->tts);
	if (keyword_matches("in_deco.sample", name)) {
		int v = 0;
		get_index(buf, &v);
		// Only 1 means in deco; any other number, or text without digits, clears the flag.
		sample->in_deco = v == 1;
		return 1;
	}
	MATCH("stoptime.sample", sampletime, &sample->stoptime);
	MATCH("stopdepth.sample", depth, &sample->stopdepth);
	MATCH("cns.sample", get_uint16, &sample->cns);
	MATCH("rbt.sample", sampletime, &sample->rbt);
	MATCH("sensor1.sample", double_to_o2pressure, &sample->o2sensor[0]);
	MATCH("sensor2.sample", double_to_o2pressure, &sample->o2sensor[1]);
	MATCH("sensor3.sample", double_to_o2pressure, &sample->o2sensor[2]);
	MATCH("po2.sample", double_to_o2pressure, &sample->setpoint);
	MATCH("heartbeat", get_uint8, &sample->heartbeat);
	MATCH("bearing", get_bearing, &sample->bearing);
	MATCH("setpoint.sample", double_to_o2pressure, &sample->setpoint);
	MATCH("ppo2.sample", next_o2sensor, sample);
	MATCH("deco.sample", parse_dclib_deco, sample);
	MATCH("time.deco", sampletime, &sample->stoptime);
	MATCH("depth.deco", depth, &sample->stopdepth);

	// Reached for keys the common keywords did not take. A UDDF "depth.waypoint" does not fit
	// "depth.sample" above and is picked up by the plain "depth" in uddf_fill_sample().
	switch (import_source) {
	case DIVINGLOG:
		if (divinglog_fill_sample(sample, name, buf))
			return 1;
		break;
	case UDDF:
		if (uddf_fill_sample(sample, name, buf))
			return 1;
		break;
	default:
		break;
	}
	nonmatch("sample", name, buf);
	return 0;
}

// Diving Log has one flat record per dive, so the tank fields all go to the first cylinder and the
// depths and duration to the dive's own dc.
static int divinglog_dive_match(struct dive *dive, const char *name, char *buf)
{
	MATCH("divedate", divedate_cb, &dive->when);
	MATCH("entrytime", divetime_cb, &dive->when);
	MATCH("divetime", duration, &dive->dc.duration);
	MATCH("depth", depth, &dive->dc.maxdepth);
	MATCH("depthavg", depth, &dive->dc.meandepth);
	MATCH("tanktype", utf8_const, &dive->cylinder[0].type.description);
	MATCH("tanksize", cylindersize, &dive->cylinder[0].type.size);
	MATCH("presw", pressure, &dive->cylinder[0].type.workingpressure);
	MATCH("press", pressure, &dive->cylinder[0].start);
	MATCH("prese", pressure, &dive->cylinder[0].end);
	MATCH("comments", utf8, &dive->notes);
	MATCH("names.buddy", utf8, &dive->buddy);
	MATCH("name.country", utf8, &country);
	MATCH("name.city", utf8, &city);
	MATCH("name.place", divinglog_place, &dive->dive_site_uuid);
	return 0;
}

static int uddf_dive_match(struct dive *dive, const char *name, char *buf)
{
	MATCH("datetime", uddf_datetime, &dive->when);
	MATCH("diveduration", duration, &dive->dc.duration);
	MATCH("greatestdepth", depth, &dive->dc.maxdepth);
	MATCH("year.date", uddf_year, &dive->when);
	MATCH("month.date", uddf_mon, &dive->when);
	MATCH("day.date", uddf_mday, &dive->when);
	MATCH("hour.time", uddf_hour, &dive->when);
	MATCH("minute.time", uddf_min, &dive->when);
	return 0;
}

static int try_to_fill_dive(struct dive *dive, const char *name, char *buf)
{
	// The keywords of the source format must be tried before the common ones, as some names are in
	// both: a UDDF "datetime" has to reach uddf_datetime() and not the divedatetime_cb() below.
	switch (import_source) {
	case DIVINGLOG:
		if (divinglog_dive_match(dive, name, buf))
			return 1;
		break;
	case UDDF:
		if (uddf_dive_match(dive, name, buf))
			return 1;
		break;
	default:
		break;
	}

	MATCH("divesiteid", hex_value, &dive->dive_site_uuid);
	MATCH("number", get_index, &dive->number);
	MATCH("tags", divetags, &dive->tag_list);
	MATCH("tripflag", get_tripflag, &dive->tripflag);
	MATCH("date", divedate_cb, &dive->when);
	MATCH("time", divetime_cb, &dive->when);
	MATCH("datetime", divedatetime_cb, &dive->when);
	if (match_dc_data_fields(&dive->dc, name, buf))
		return 1;

	// These come before the plain "gps" keyword further down, which also fits "gps.picture" and
	// would give the picture's position to the dive.
	if (cur_picture) {
		MATCH("filename.picture", utf8, &cur_picture->filename);
		MATCH("offset.picture", offsettime, &cur_picture->offset);
		MATCH("gps.picture", gps_picture_location, cur_picture);
		MATCH("hash.picture", utf8, &cur_picture->hash);
	}
	MATCH("cylinderstartpressure", pressure, &dive->cylinder[0].start);
	MATCH("cylinderendpressure", pressure, &dive->cylinder[0].end);
	MATCH("gps", gps_in_dive, dive);
	MATCH("latitude", gps_lat, dive);
	MATCH("sitelat", gps_lat, dive);
	MATCH("lat", gps_lat, dive);
	MATCH("longitude", gps_long, dive);
	MATCH("sitelon", gps_long, dive);
	MATCH("lon", gps_long, dive);
	MATCH("location", add_dive_site_cb, dive);
	MATCH("name.dive", add_dive_site_cb, dive);
	MATCH("suit", utf8, &dive->suit);
	MATCH("divesuit", utf8, &dive->suit);
	MATCH("notes", utf8, &dive->notes);
	MATCH("divemaster", utf8, &dive->divemaster);
	MATCH("buddy", utf8, &dive->buddy);
	MATCH("rating.dive", get_rating, &dive->rating);
	MATCH("visibility.dive", get_rating, &dive->visibility);

	// Past the last weight slot the same keywords are still claimed but their values dropped,
	// which keeps writes inside the array and the keys away from nonmatch().
	if (cur_ws_index < MAX_WEIGHTSYSTEMS) {
		weightsystem_t *ws = &dive->weightsystem[cur_ws_index];
		MATCH("description.weightsystem", utf8_const, &ws->description);
		MATCH("weight.weightsystem", weight, &ws->weight);
		MATCH("weight", weight, &ws->weight);
	} else {
		MATCH("description.weightsystem", ignore_value, nullptr);
		MATCH("weight.weightsystem", ignore_value, nullptr);
		MATCH("weight", ignore_value, nullptr);
	}
	if (cur_cylinder_index < MAX_CYLINDERS) {
		cylinder_t *cyl = &dive->cylinder[cur_cylinder_index];
		MATCH("size.cylinder", cylindersize, &cyl->type.size);
		MATCH("workpressure.cylinder", pressure, &cyl->type.workingpressure);
		MATCH("description.cylinder", utf8_const, &cyl->type.description);
		MATCH("start.cylinder", pressure, &cyl->start);
		MATCH("end.cylinder", pressure, &cyl->end);
		MATCH("use.cylinder", cylinder_use, &cyl->cylinder_use);
		MATCH("depth.cylinder", depth, &cyl->depth);
		MATCH("o2", gasmix, &cyl->gasmix.o2);
		MATCH("o2percent", gasmix, &cyl->gasmix.o2);
		MATCH("n2", gasmix_nitrogen, &cyl->gasmix);
		MATCH("he", gasmix, &cyl->gasmix.he);
	} else {
		// Mirrors the cylinder keywords of the branch above. A keyword added there belongs here
		// too, or it will reach nonmatch() once the cylinders are full.
		static const char *dropped[] = {"size.cylinder",
						"workpressure.cylinder",
						"description.cylinder",
						"start.cylinder",
						"end.cylinder",
						"use.cylinder",
						"depth.cylinder",
						"o2",
						"o2percent",
						"n2",
						"he"};
		for (const char *kw : dropped) {
			if (keyword_matches(kw, name))
				return 1;
		}
	}
	MATCH("air.divetemperature", temperature, &dive->airtemp);
	MATCH("water.divetemperature", temperature, &dive->watertemp);

	nonmatch("dive", name, buf);
	return 0;
}

// Tests the innermost records first, because outer ones stay open around them: inside a sample
// cur_dive is normally set as well, and testing it first would send sample values to the dive. A
// value is dropped when nothing is open to take it.
void parse_xml::entry(const char *name, char *buf)
{
	// Compares just the first 15 characters, the full length of both words, so a trailing dot in
	// the key does no harm. The key then goes on to the tests below like any other.
	if (!strncmp(name, "version.program", 15) || !strncmp(name, "version.divelog", 15)) {
		last_xml_version = clamp_int(parse_long(buf, 10, nullptr));
		report_datafile_version(last_xml_version);
	}
	if (in_userid) {
		try_to_fill_userid(name, buf);
		return;
	}
	if (in_settings) {
		try_to_fill_dc_settings(name, buf);
		try_to_match_autogroup(name, buf);
		return;
	}
	if (cur_dive_site) {
		try_to_fill_dive_site(name, buf);
		return;
	}
	// The deleted flag doubles as the sign of an open event: zero means one is being read. The
	// test stands before cur_sample because an event can lie inside a sample.
	if (!event_allocation.event.deleted) {
		try_to_fill_event(name, buf);
		return;
	}
	if (cur_sample) {
		try_to_fill_sample(cur_sample, name, buf);
		return;
	}
	if (cur_dc) {
		try_to_fill_dc(cur_dc, name, buf);
		return;
	}
	if (cur_dive) {
		try_to_fill_dive(cur_dive, name, buf);
		return;
	}
	if (cur_trip) {
		try_to_fill_trip(name, buf);
		return;
	}
}

// Writes the key into buf and returns it, or returns the constant "root" when there is no name to
// use, so callers must use the return value and not buf. The buffer needs room for at least the
// terminator; longer keys are cut to len - 1 characters.
const char *parse_xml::nodename(const xmlNode *node, char *buf, int len)
{
	if (!node || (node->type != XML_CDATA_SECTION_NODE && !node->name))
		return "root";
	// Text and CDATA nodes carry the value but not the name, so the element or attribute around
	// them is named instead.
	if (node->type == XML_CDATA_SECTION_NODE ||
	    (node->parent && !strcmp((const char *)node->name, "text")))
		node = node->parent;
	if (!node || !node->name)
		return "root";

	char *p = buf;
	int room = len - 1;
	auto put = [&](const char *s) {
		while (*s && room > 0) {
			// Letters are lowered so that keywords can be written in one case: Time inside P gives
			// "time.p". The cast to unsigned char is needed because tolower() is undefined for
			// negative values, which bytes of UTF-8 text can be.
			unsigned char c = (unsigned char)*s++;
			*p++ = c >= 'a' && c <= 'z' ? (char)c : (char)tolower(c);
			room--;
		}
	};
	put((const char *)node->name);
	xmlNode *parent = node->parent;
	if (parent && parent->name && parent->type != XML_DOCUMENT_NODE) {
		put(".");
		put((const char *)parent->name);
		// Higher levels are not named; they show only as a closing dot. Text in depth inside
		// sample inside dive gives "depth.sample.", which keyword_matches() accepts for
		// "depth.sample".
		if (parent->parent && parent->parent->name && parent->parent->type != XML_DOCUMENT_NODE)
			put(".");
	}
	*p = '\0';
	return buf;
}

static void DivingLog_importer(void)
{
	import_source = DIVINGLOG;
	reset_all();
	// Has to stand after reset_all(), which sets the source back to UNKNOWN.
	import_source = DIVINGLOG;
}

static void uddf_importer(void)
{
	// The reset comes first, as it would otherwise undo the lines below. Pressures are then read
	// as pascal and temperatures as kelvin, while depths stay in the default metres.
	reset_all();
	import_source = UDDF;
	xml_parsing_units.pressure = units::PASCAL;
	xml_parsing_units.temperature = units::KELVIN;
}

static void tolvenmark_webservice(void)
{
	import_source = TVMK_WS;
}

static void extra_data_start(void)
{
	// Frees what an earlier pair left behind, which also makes this the clean-up step of
	// extra_data_end(). Null pointers are fine for free().
	free((void *)cur_extra_data.key);
	free((void *)cur_extra_data.value);
	memset(&cur_extra_data, 0, sizeof(cur_extra_data));
}

static void extra_data_end(void)
{
	// A pair is added only when both halves were read and a dive is open. The strings are freed
	// right after this call.
	if (cur_extra_data.key && cur_extra_data.value && cur_dive)
		add_extra_data(get_dc(), cur_extra_data.key, cur_extra_data.value);
	extra_data_start();
}

// Each row gives an element name, the function to run when it opens and the one for when it
// closes. Several names share the same pair because formats call the same record differently. The
// importer rows have no end function, as they only set up how the rest is read. The null row must
// stay last.
const struct nesting parse_xml::nesting[] = {{"divecomputerid", dc_settings_start, dc_settings_end},
					     {"settings", settings_start, settings_end},
					     {"site", dive_site_start, dive_site_end},
					     {"dive", dive_start, dive_end},
					     {"Dive", dive_start, dive_end},
					     {"trip", trip_start, trip_end},
					     {"sample", sample_start, sample_end},
					     {"waypoint", sample_start, sample_end},
					     {"SAMPLE", sample_start, sample_end},
					     {"reading", sample_start, sample_end},
					     {"event", event_start, event_end},
					     {"mix", cylinder_start, cylinder_end},
					     {"gasmix", cylinder_start, cylinder_end},
					     {"cylinder", cylinder_start, cylinder_end},
					     {"weightsystem", ws_start, ws_end},
					     {"divecomputer", divecomputer_start, divecomputer_end},
					     {"P", sample_start, sample_end},
					     {"userid", userid_start, userid_stop},
					     {"picture", picture_start, picture_end},
					     {"extradata", extra_data_start, extra_data_end},
					     {"Divinglog", DivingLog_importer, nullptr},
					     {"uddf", uddf_importer, nullptr},
					     {"output", tolvenmark_webservice, nullptr},
					     {nullptr, nullptr, nullptr}};

// Index of the closing null row: 24 rows give 23. It follows the table when rows are added.
const int parse_xml::no_rule = (int)(sizeof(nesting) / sizeof(nesting[0])) - 1;

// Puts back the default units and forgets the source format. An importer that needs other units
// must set them after this call.
void reset_all(void)
{
	xml_parsing_units.length = units::METERS;
	xml_parsing_units.volume = units::LITER;
	xml_parsing_units.pressure = units::BAR;
	xml_parsing_units.temperature = units::CELSIUS;
	xml_parsing_units.weight = units::KG;
	xml_parsing_units.vertical_speed_time = units::MINUTES;
	xml_parsing_units.duration_units = units::MIXED;
	xml_parsing_units.show_units_table = false;
	import_source = UNKNOWN;
}

void parse_mkvi_buffer(struct memblock *, struct memblock *, const char *start)
{
	dive_start();
	if (cur_dive && start)
		divedate(start, &cur_dive->when);
	dive_end();
}

void parse_xml_init(void)
{
	// libxml2 compares its own version with this number and reports a mismatch itself.
	xmlCheckVersion(20901);
}

void parse_xml_exit(void)
{
	// Frees the global memory of libxml2 for the whole process, so it belongs at the very end,
	// when no other code or thread still uses the library.
	xmlCleanupParser();
}
