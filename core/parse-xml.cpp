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
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-xslt.h"
#include "core/qthelper-gps.h"
#include "core/strtod.h"
#include "core/timeconv.h"

enum import_source_t import_source = UNKNOWN;
struct units xml_parsing_units;
int last_xml_version = -1;

// Country and city of a Diving Log dive, kept until its place is read.
static char *country, *city;

enum number_type { NEITHER, FLOAT };

// A keyword matches the key when it equals the key's first whole dot-separated parts.
static bool keyword_matches(const char *pattern, const char *name)
{
	// Most keys differ in the first letter: no need to measure or compare further.
	if (*pattern != *name)
		return false;
	size_t plen = strlen(pattern);
	return !strncmp(pattern, name, plen) && (name[plen] == '\0' || name[plen] == '.');
}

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
	double n = nearbyint(v);
	return fabs(v - n) <= 1e-6 * fmax(fabs(v), fabs(n));
}

static enum number_type parse_float(const char *buffer, double *res, const char **endp)
{
	static bool warned = false;
	const char *end;
	double val = strtod_flags(buffer, &end, STRTOD_NO_COMMA);
	if (end == buffer)
		return NEITHER;
	if (*end == ',' && is_whole(val)) {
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

// Integer parsing that cannot overflow: out-of-range values are clamped.
static long parse_long(const char *buffer, int base, const char **endp)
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

static void get_rating(char *buffer, int *i)
{
	long j = parse_long(buffer, 10, nullptr);
	if (j >= 0 && j <= 5)
		*i = (int)j;
}

static void double_to_o2pressure(char *buffer, o2pressure_t *i)
{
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

static void pressure(char *buffer, pressure_t *pressure)
{
	double mbar = 0.0;
	switch (integer_or_float(buffer, &mbar)) {
	case FLOAT:
		if (!mbar)
			return;
		switch (xml_parsing_units.pressure) {
		case units::BAR:
			if (fabs(mbar) < 5000)
				mbar = mbar * 1000;
			break;
		case units::PSI:
			mbar = psi_to_bar(mbar) * 1000;
			break;
		case units::PASCAL:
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
	if (use == OXYGEN)
		o2pressure_sensor = cur_cylinder_index;
}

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
	if (integer_or_float(buffer, &val) == FLOAT && fabs(val) < 1e6) {
		switch (xml_parsing_units.length) {
		case units::METERS:
			depth->mm = (int32_t)lrint(val * 1000);
			break;
		case units::FEET:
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
			mk = (val - 32) * 5000 / 9 + ZERO_C_IN_MKELVIN;
			break;
		}
		temperature->mkelvin = plausible_mkelvin(mk) ? (uint32_t)lrint(mk) : 0;
	} else {
		printf("Strange temperature reading %s\n", buffer);
	}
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
		sec = min;
		min = 0;
	}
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
		long long t = (long long)duration->seconds + cur_sample->time.seconds;
		if (t <= INT_MAX && t >= INT_MIN)
			duration->seconds = (int)t;
	}
}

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
	int size = trimspace(buffer);
	if (size >= 128)
		size = 127;
	memcpy(name, buffer, size);
	name[size] = '\0';
}

static void get_dc_type(char *buffer, enum dive_comp_type *dct)
{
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

// Numbers of a date or time; anything this large is not a date and is refused.
static bool sane_date_numbers(const int *v, int n)
{
	for (int i = 0; i < n; i++) {
		if (v[i] < -100000 || v[i] > 100000)
			return false;
	}
	return true;
}

void divedate(const char *buffer, timestamp_t *when)
{
	int v[6] = {0, 0, 0, 0, 0, 0};
	int d, m, y;
	int n = sscanf(buffer, "%d.%d.%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
	if (n >= 3) {
		d = v[0], m = v[1], y = v[2];
	} else {
		memset(v, 0, sizeof(v));
		n = sscanf(buffer, "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
		y = v[0], m = v[1], d = v[2];
	}
	if (n < 3 || !sane_date_numbers(v, 6)) {
		fprintf(stderr, "Unable to parse date '%s'\n", buffer);
		return;
	}
	// Older writers gave an undated dive or trip the date 0000-01-00.
	if (y == 0 && m == 1 && d == 0) {
		memset(&cur_tm, 0, sizeof(cur_tm));
		*when = 0;
		return;
	}
	cur_tm.tm_year = y;
	cur_tm.tm_mon = m - 1;
	cur_tm.tm_mday = d;
	cur_tm.tm_hour = v[3];
	cur_tm.tm_min = v[4];
	cur_tm.tm_sec = v[5];
	*when = utc_mktime(&cur_tm);
}

void divetime(const char *buffer, timestamp_t *when)
{
	int v[3] = {0, 0, 0};
	if (sscanf(buffer, "%d:%d:%d", &v[0], &v[1], &v[2]) >= 2 && sane_date_numbers(v, 3)) {
		cur_tm.tm_hour = v[0];
		cur_tm.tm_min = v[1];
		cur_tm.tm_sec = v[2];
		*when = utc_mktime(&cur_tm);
	}
}

void divedatetime(const char *buffer, timestamp_t *when)
{
	int v[6];
	if (sscanf(buffer, "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6 &&
	    sane_date_numbers(v, 6)) {
		cur_tm.tm_year = v[0];
		cur_tm.tm_mon = v[1] - 1;
		cur_tm.tm_mday = v[2];
		cur_tm.tm_hour = v[3];
		cur_tm.tm_min = v[4];
		cur_tm.tm_sec = v[5];
		*when = utc_mktime(&cur_tm);
	}
}

static void divedate_cb(char *buffer, timestamp_t *when)
{
	divedate(buffer, when);
}

static void divetime_cb(char *buffer, timestamp_t *when)
{
	divetime(buffer, when);
}

static void divedatetime_cb(char *buffer, timestamp_t *when)
{
	divedatetime(buffer, when);
}

static void uddf_datetime(char *buffer, timestamp_t *when)
{
	char c = 0;
	int y, m, d, hh, mm, ss = 0;
	struct tm tm = {};
	int i = sscanf(buffer, "%d-%d-%d%c%d:%d:%d", &y, &m, &d, &c, &hh, &mm, &ss);
	if (i != 7 && i != 6) {
		ss = 0;
		i = sscanf(buffer, "%04d%02d%02d%c%02d%02d%02d", &y, &m, &d, &c, &hh, &mm, &ss);
		if (i != 7 && i != 6)
			goto bad_date;
	}
	if (c != 'T' && c != ' ')
		goto bad_date;
	{
		int v[6] = {y, m, d, hh, mm, ss};
		if (!sane_date_numbers(v, 6))
			goto bad_date;
	}
	tm.tm_year = y;
	tm.tm_mon = m - 1;
	tm.tm_mday = d;
	tm.tm_hour = hh;
	tm.tm_min = mm;
	tm.tm_sec = ss;
	*when = utc_mktime(&tm);
	return;
bad_date:
	printf("Bad date time %s\n", buffer);
}

static void uddf_datedata(char *buffer, timestamp_t *when, int *field, int offset)
{
	long v = parse_long(buffer, 10, nullptr);
	if (v < -100000 || v > 100000)
		return;
	*field = (int)v + offset;
	*when = utc_mktime(&cur_tm);
}

static void uddf_year(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_year, 0);
}

static void uddf_mon(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_mon, -1);
}

static void uddf_mday(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_mday, 0);
}

static void uddf_hour(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_hour, 0);
}

static void uddf_min(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_min, 0);
}

static void add_tag(struct tag_entry **tags, const char *start, size_t len)
{
	if (!len)
		return;
	std::string tag(start, len);
	taglist_add_tag(tags, tag.c_str());
}

static bool is_tag_blank(char c)
{
	return c == ' ' || c == '\t';
}

// Tags are separated by commas; the writer joins them with ", ".
static void divetags(char *buffer, struct tag_entry **tags)
{
	const char *start = buffer;
	const char *p = buffer;
	while (*p) {
		if (*p == ',') {
			if (p > buffer && p[-1] == '\\') {
				// What an escaped comma means is not settled: drop the piece, start anew.
				start = p + 1;
			} else {
				add_tag(tags, start, p - start);
				start = p + 1;
			}
			while (is_tag_blank(*start))
				start++;
			p = start;
			continue;
		}
		p++;
	}
	size_t len = strlen(start);
	while (len > 1 && is_tag_blank(start[len - 1]))
		len--;
	if (len == 1 && is_tag_blank(start[0]))
		len = 0;
	add_tag(tags, start, len);
}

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
	if (lastcylinderindex != *i) {
		if (cur_dive && cur_sample)
			add_gas_switch_event(cur_dive, get_dc(), cur_sample->time.seconds, *i);
		lastcylinderindex = *i;
	}
}

static void parse_dclib_deco(char *buffer, struct sample *s)
{
	if (!strcmp(buffer, "deco")) {
		s->in_deco = true;
	} else if (!strcmp(buffer, "ndl")) {
		s->in_deco = false;
		// The stop time read so far is the no-decompression limit.
		s->ndl = s->stoptime;
		s->stoptime.seconds = 0;
	}
}

static void uddf_gasswitch(char *buffer, struct sample *sample)
{
	int idx = clamp_int(parse_long(buffer, 10, nullptr));
	if (cur_dive)
		add_gas_switch_event(cur_dive, get_dc(), sample->time.seconds, idx);
}

static void divinglog_place(char *place, uint32_t *uuid)
{
	char buffer[1024];
	snprintf(buffer, sizeof(buffer), "%s%s%s%s%s", place, city ? ", " : "", city ? city : "",
		 country ? ", " : "", country ? country : "");
	*uuid = find_or_create_dive_site_with_name(buffer, cur_dive ? cur_dive->when : 0);
	free(city);
	free(country);
	city = nullptr;
	country = nullptr;
}

static void gps_location(char *buffer, struct dive_site *ds)
{
	char *end;
	ds->latitude = parse_degrees(buffer, &end);
	ds->longitude = parse_degrees(end, &end);
}

static void gps_picture_location(char *buffer, struct picture *pic)
{
	char *end;
	pic->latitude = parse_degrees(buffer, &end);
	pic->longitude = parse_degrees(end, &end);
}

static void gps_in_dive(char *buffer, struct dive *dive)
{
	char *end;
	degrees_t latitude = parse_degrees(buffer, &end);
	degrees_t longitude = parse_degrees(end, &end);
	uint32_t uuid = dive->dive_site_uuid;
	struct dive_site *ds = uuid ? get_dive_site_by_uuid(uuid) : nullptr;
	if (ds) {
		if (dive_site_has_gps_location(ds) && (latitude.udeg || longitude.udeg) &&
		    (ds->latitude.udeg != latitude.udeg || ds->longitude.udeg != longitude.udeg)) {
			fprintf(stderr,
				"dive site uuid in dive, but gps location (%10.6f/%10.6f) different from "
				"dive location (%10.6f/%10.6f)\n",
				ds->latitude.udeg / 1000000.0, ds->longitude.udeg / 1000000.0,
				latitude.udeg / 1000000.0, longitude.udeg / 1000000.0);
			char *coords = (char *)printGPSCoords(latitude.udeg, longitude.udeg);
			ds->notes = add_to_string(
			    ds->notes, trGettext("multiple GPS locations for this dive site; also %s\n"),
			    coords);
			free(coords);
		} else if (latitude.udeg || longitude.udeg) {
			// A missing position never wipes the site's own.
			ds->latitude = latitude;
			ds->longitude = longitude;
		}
	} else {
		struct dive_site *near = nullptr;
		uint32_t found = get_dive_site_uuid_by_gps_proximity(latitude, longitude, 20, &near);
		if (found) {
			cur_latitude = latitude;
			cur_longitude = longitude;
			dive->dive_site_uuid = found;
		} else {
			dive->dive_site_uuid = create_dive_site_with_gps("", latitude, longitude, dive->when);
		}
	}
}

static void gps_coordinate(char *buffer, struct dive *dive, bool is_latitude)
{
	char *end;
	degrees_t value = parse_degrees(buffer, &end);
	struct dive_site *ds = dive->dive_site_uuid ? get_dive_site_by_uuid(dive->dive_site_uuid) : nullptr;
	if (!ds) {
		degrees_t zero = {0};
		dive->dive_site_uuid = is_latitude ? create_dive_site_with_gps("", value, zero, dive->when)
						   : create_dive_site_with_gps("", zero, value, dive->when);
		return;
	}
	degrees_t *target = is_latitude ? &ds->latitude : &ds->longitude;
	if (target->udeg && target->udeg != value.udeg)
		fprintf(stderr, "Oops, changing the %s of existing dive site id %8x name %s; not good\n",
			is_latitude ? "latitude" : "longitude", ds->uuid, ds->name ? ds->name : "(unknown)");
	*target = value;
}

static void gps_lat(char *buffer, struct dive *dive)
{
	gps_coordinate(buffer, dive, true);
}

static void gps_long(char *buffer, struct dive *dive)
{
	gps_coordinate(buffer, dive, false);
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
	int dummy;
	MATCH("state.autogroup", set_autogroup_cb, &dummy);
	nonmatch("autogroup", name, buf);
	return 0;
}

static int try_to_fill_dc_settings(const char *name, char *buf)
{
	MATCH("model.divecomputerid", utf8, &cur_settings.dc.model);
	MATCH("deviceid.divecomputerid", hex_value, &cur_settings.dc.deviceid);
	MATCH("nickname.divecomputerid", utf8, &cur_settings.dc.nickname);
	MATCH("serial.divecomputerid", utf8, &cur_settings.dc.serial_nr);
	MATCH("firmware.divecomputerid", utf8, &cur_settings.dc.firmware);
	return 0;
}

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
	struct event *ev = &event_allocation.event;
	MATCH("event", event_name, ev->name);
	MATCH("name", event_name, ev->name);
	MATCH("time", eventtime, &ev->time);
	MATCH("type", get_index, &ev->type);
	MATCH("flags", get_index, &ev->flags);
	MATCH("value", get_index, &ev->value);
	if (keyword_matches("cylinder", name)) {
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
	pressure_t p = {0};
	pressure(buffer, &p);
	add_sample_pressure(sample, n, p.mbar);
}

static void next_o2sensor(char *buffer, struct sample *sample)
{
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

static void entry(const char *name, char *buf)
{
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

static const char *nodename(const xmlNode *node, char *buf, int len)
{
	if (!node || (node->type != XML_CDATA_SECTION_NODE && !node->name))
		return "root";
	if (node->type == XML_CDATA_SECTION_NODE ||
	    (node->parent && !strcmp((const char *)node->name, "text")))
		node = node->parent;
	if (!node || !node->name)
		return "root";

	char *p = buf;
	int room = len - 1;
	auto put = [&](const char *s) {
		while (*s && room > 0) {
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
		if (parent->parent && parent->parent->name && parent->parent->type != XML_DOCUMENT_NODE)
			put(".");
	}
	*p = '\0';
	return buf;
}

#define MAXNAME 32

static void DivingLog_importer(void)
{
	import_source = DIVINGLOG;
	reset_all();
	import_source = DIVINGLOG;
}

static void uddf_importer(void)
{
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
	free((void *)cur_extra_data.key);
	free((void *)cur_extra_data.value);
	memset(&cur_extra_data, 0, sizeof(cur_extra_data));
}

static void extra_data_end(void)
{
	if (cur_extra_data.key && cur_extra_data.value && cur_dive)
		add_extra_data(get_dc(), cur_extra_data.key, cur_extra_data.value);
	extra_data_start();
}

static const struct nesting {
	const char *name;
	void (*start)(void), (*end)(void);
} nesting[] = {{"divecomputerid", dc_settings_start, dc_settings_end},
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

// The last row: a node without start or end operation.
static const int no_rule = (int)(sizeof(nesting) / sizeof(nesting[0])) - 1;

static int rule_of(const xmlNode *n)
{
	const char *name = (const char *)n->name;
	// Other nodes are named "text", "textnoenc" or nothing: no row is theirs.
	if (n->type != XML_ELEMENT_NODE || !name)
		return no_rule;
	int rule = 0;
	while (nesting[rule].name && (nesting[rule].name[0] != name[0] || strcmp(nesting[rule].name, name)))
		rule++;
	return rule;
}

static bool opens_sample(int rule)
{
	return nesting[rule].start == sample_start;
}

// A run of sample nodes gets its room in one step instead of growing the array as it goes;
// count is the number of sample nodes from this one to the last of its siblings.
static void reserve_sample_run(uint32_t count)
{
	if (!cur_dive)
		return;
	struct divecomputer *dc = get_dc();
	if (dc->samples < dc->alloc_samples)
		return;
	reserve_samples(dc, dc->samples + (int)std::min<uint32_t>(count, (uint32_t)(INT_MAX - dc->samples)));
}

// The operations of the import builder that a walk of a document asks for, kept in document
// order: the document is read to its end, and found well-formed, before the first one runs, so
// a broken file changes nothing. Texts are copied out of the document: libxml2 may share short
// strings between nodes, and the document is gone by the time the steps run.
class xml_steps
{
      public:
	// A text or CDATA node's value under its key (the names of its node and parent).
	void text(const xmlNode *node)
	{
		// Elements carry no text of their own; a stylesheet run may even have left its document
		// order numbers in their content field.
		if (node->type == XML_ELEMENT_NODE)
			return;
		const char *content = (const char *)node->content;
		if (!content || xmlIsBlankNode((xmlNode *)node))
			return;
		char key[MAXNAME];
		uint32_t id = name_id(nodename(node, key, MAXNAME));
		size_t len = strlen(content);
		char *p = room(1 + 2 * max_number + len + 1);
		*p++ = TEXT;
		p = put_number(p, id);
		p = put_number(p, len);
		memcpy(p, content, len + 1);
		used(p + len + 1);
	}
	void start(int rule) { put_rule(START, rule); }
	void end(int rule) { put_rule(END, rule); }
	// A sample run's count, which a streamed walk only knows when the parent ends: the place
	// returned is for set_sample_run.
	char *sample_run(uint32_t count)
	{
		char *p = room(1 + sizeof(count));
		*p = SAMPLES;
		set_sample_run(p + 1, count);
		used(p + 1 + sizeof(count));
		return p + 1;
	}
	static void set_sample_run(char *at, uint32_t count) { memcpy(at, &count, sizeof(count)); }

	void clear()
	{
		blocks.clear();
		names.clear();
		ids.clear();
	}

	// Takes the steps; each block is released once its steps are taken.
	void run()
	{
		each_step(true, [this](step s, uint64_t value, char *text) {
			switch (s) {
			case TEXT:
				entry(names[value].c_str(), text);
				break;
			case START:
				nesting[value].start();
				break;
			case END:
				nesting[value].end();
				break;
			case SAMPLES:
				reserve_sample_run((uint32_t)value);
				break;
			}
		});
		clear();
	}

	// One step a line, for comparing two walks.
	std::string describe()
	{
		std::string out;
		each_step(false, [&](step s, uint64_t value, char *text) {
			switch (s) {
			case TEXT:
				out += names[value] + "=" + text;
				break;
			case START:
				out += std::string("start ") + nesting[value].name;
				break;
			case END:
				out += std::string("end ") + nesting[value].name;
				break;
			case SAMPLES:
				out += "samples " + std::to_string(value);
				break;
			}
			out += '\n';
		});
		return out;
	}

      private:
	enum step : char { TEXT, START, END, SAMPLES };
	static constexpr size_t max_number = 10; // bytes of a 64-bit number
	static constexpr size_t block_size = 64 << 10;
	// Steps are stored in blocks that are never moved: a growing array would copy the whole
	// walk over and over.
	struct block {
		std::unique_ptr<char[]> data;
		size_t used, size;
	};
	std::vector<block> blocks;
	// Keys are few (one per element and attribute name in its parent): each is stored once.
	std::deque<std::string> names;
	std::unordered_map<std::string_view, uint32_t> ids;

	// Room for one step of at most n bytes, in one block.
	char *room(size_t n)
	{
		if (blocks.empty() || blocks.back().size - blocks.back().used < n) {
			// Small documents stay small.
			size_t small = blocks.size() < 8 ? (size_t)4096 << blocks.size() : block_size;
			size_t size = std::max(n, std::min(block_size, small));
			blocks.push_back({std::unique_ptr<char[]>(new char[size]), 0, size});
		}
		return blocks.back().data.get() + blocks.back().used;
	}
	void used(const char *end) { blocks.back().used = end - blocks.back().data.get(); }
	// Calls visit(step, value, text) for each step in order: value is a text's name id, a rule
	// or a sample run's count; text is a text step's value. release: each block is freed once
	// its steps are visited.
	template <typename Visit> void each_step(bool release, Visit &&visit)
	{
		for (block &b : blocks) {
			for (char *p = b.data.get(), *end = p + b.used; p < end;) {
				step s = (step)*p++;
				switch (s) {
				case TEXT: {
					uint64_t name = get_number(p);
					size_t len = get_number(p);
					visit(s, name, p);
					p += len + 1;
					break;
				}
				case START:
				case END:
					visit(s, (unsigned char)*p++, nullptr);
					break;
				case SAMPLES: {
					uint32_t count;
					memcpy(&count, p, sizeof(count));
					p += sizeof(count);
					visit(s, count, nullptr);
					break;
				}
				}
			}
			if (release)
				b.data.reset();
		}
	}
	void put_rule(step s, int rule)
	{
		char *p = room(2);
		p[0] = s;
		p[1] = (char)rule;
		used(p + 2);
	}
	uint32_t name_id(const char *name)
	{
		auto found = ids.find(name);
		if (found != ids.end())
			return found->second;
		names.push_back(name);
		return ids[names.back()] = (uint32_t)(names.size() - 1);
	}
	static char *put_number(char *p, uint64_t v)
	{
		while (v >= 0x80) {
			*p++ = (char)(v | 0x80);
			v >>= 7;
		}
		*p++ = (char)v;
		return p;
	}
	template <typename T> static uint64_t get_number(T *&p)
	{
		uint64_t v = 0;
		for (int shift = 0;; shift += 7) {
			unsigned char c = (unsigned char)*p++;
			v |= (uint64_t)(c & 0x7f) << shift;
			if (!(c & 0x80))
				return v;
		}
	}
};

static bool walked_node(const xmlNode *node)
{
	// Entity references and declarations are not walked: their content is not ours to expand.
	switch (node->type) {
	case XML_ELEMENT_NODE:
	case XML_TEXT_NODE:
	case XML_CDATA_SECTION_NODE:
		return true;
	default:
		return false;
	}
}

static bool counts_as_sample(const xmlNode *n)
{
	return n->type == XML_ELEMENT_NODE && n->name && opens_sample(rule_of(n));
}

static void walk(const xmlNode *list, xml_steps &steps);

// The start of an element: its operation, then the values of its attributes.
static void walk_start(const xmlNode *n, int rule, xml_steps &steps)
{
	if (nesting[rule].start)
		steps.start(rule);
	steps.text(n);
	if (n->type == XML_ELEMENT_NODE) {
		for (const xmlAttr *p = n->properties; p; p = p->next)
			walk(p->children, steps);
	}
}

static void walk_end(int rule, xml_steps &steps)
{
	if (nesting[rule].end)
		steps.end(rule);
}

// A whole node; samples_left counts the sample nodes from this one to the last sibling.
static void walk_node(const xmlNode *n, uint32_t samples_left, xml_steps &steps)
{
	if (!walked_node(n))
		return;
	int rule = rule_of(n);
	if (opens_sample(rule))
		steps.sample_run(samples_left);
	walk_start(n, rule, steps);
	walk(n->children, steps);
	walk_end(rule, steps);
}

static void walk(const xmlNode *list, xml_steps &steps)
{
	uint32_t samples_left = 0;
	for (const xmlNode *n = list; n; n = n->next)
		samples_left += counts_as_sample(n);
	for (const xmlNode *n = list; n; n = n->next) {
		walk_node(n, samples_left, steps);
		samples_left -= counts_as_sample(n);
	}
}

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

static const struct xslt_files {
	const char *root;
	const char *file;
	const char *attribute;
} xslt_files[] = {{"SUUNTO", "SuuntoSDM.xslt", nullptr},
		  {"Dive", "SuuntoDM4.xslt", "xmlns"},
		  {"Dive", "shearwater.xslt", "version"},
		  {"JDiveLog", "jdivelog2tolvenmark.xslt", nullptr},
		  {"dives", "MacDive.xslt", nullptr},
		  {"DIVELOGSDATA", "divelogs.xslt", nullptr},
		  {"uddf", "uddf.xslt", nullptr},
		  {"UDDF", "uddf.xslt", nullptr},
		  {"profile", "udcf.xslt", nullptr},
		  {"Divinglog", "DivingLog.xslt", nullptr},
		  {"csv", "csv2xml.xslt", nullptr},
		  {"sensuscsv", "sensuscsv.xslt", nullptr},
		  {"TolvenmarkCSV", "tolvenmarkcsv.xslt", nullptr},
		  {"manualcsv", "manualcsv2xml.xslt", nullptr},
		  {"logbook", "DiveLog.xslt", nullptr},
		  {"AV1", "av1.xslt", nullptr},
		  {nullptr, nullptr, nullptr}};

static bool root_has_attribute(xmlNode *root, const char *attribute)
{
	// A namespace declaration is not an attribute in the tree.
	if (!strcmp(attribute, "xmlns")) {
		for (xmlNs *ns = root->nsDef; ns; ns = ns->next) {
			if (!ns->prefix)
				return true;
		}
		return false;
	}
	return xmlHasProp(root, (const xmlChar *)attribute) != nullptr;
}

static xmlDoc *test_xslt_transforms(xmlDoc *doc, const char **params)
{
	xmlNode *root = xmlDocGetRootElement(doc);
	if (!root || !root->name)
		return doc;
	const struct xslt_files *info = xslt_files;
	while (info->root) {
		if (!strcasecmp((const char *)root->name, info->root) &&
		    (!info->attribute || root_has_attribute(root, info->attribute)))
			break;
		info++;
	}
	if (!info->root)
		return doc;

	// A document that says it is ours needs no conversion.
	xmlNode *first = xmlFirstElementChild(root);
	if (first) {
		xmlChar *prop = xmlGetProp(first, (const xmlChar *)"name");
		bool ours = prop && !strcasecmp((const char *)prop, "tolvenmark");
		xmlFree(prop);
		if (ours)
			return doc;
	}

	xsltStylesheetPtr xslt = get_stylesheet(info->file);
	if (!xslt) {
		report_error(trGettext("Can't open stylesheet %s"), info->file);
		return doc;
	}
	xmlDoc *transformed = apply_stylesheet(xslt, doc, params);
	xsltFreeStylesheet(xslt);
	if (!transformed) {
		report_error(trGettext("Can't open stylesheet %s"), info->file);
		return doc;
	}
	xmlFreeDoc(doc);
	return transformed;
}

static void append_utf8(std::string &out, unsigned long cp)
{
	if (cp < 0x80) {
		out += (char)cp;
	} else if (cp < 0x800) {
		out += (char)(0xc0 | (cp >> 6));
		out += (char)(0x80 | (cp & 0x3f));
	} else if (cp < 0x10000) {
		out += (char)(0xe0 | (cp >> 12));
		out += (char)(0x80 | ((cp >> 6) & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	} else {
		out += (char)(0xf0 | (cp >> 18));
		out += (char)(0x80 | ((cp >> 12) & 0x3f));
		out += (char)(0x80 | ((cp >> 6) & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	}
}

// Replaces the predefined entities and character references of a 7-bit text; anything else
// stays as it is. No DTD is consulted, so nothing can be loaded or expanded beyond this.
static std::string decode_references(const char *text)
{
	static const struct {
		const char *name;
		char c;
	} predefined[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
	std::string out;
	const char *p = text;
	while (*p) {
		if (*p != '&') {
			out += *p++;
			continue;
		}
		bool done = false;
		for (const auto &e : predefined) {
			size_t n = strlen(e.name);
			if (!strncmp(p + 1, e.name, n)) {
				out += e.c;
				p += 1 + n;
				done = true;
				break;
			}
		}
		if (!done && p[1] == '#') {
			const char *q = p + 2;
			int base = 10;
			if (*q == 'x' || *q == 'X') {
				base = 16;
				q++;
			}
			char *end;
			errno = 0;
			unsigned long cp = strtoul(q, &end, base);
			if (end != q && *end == ';' && errno == 0 && cp > 0 && cp <= 0x10ffff &&
			    !(cp >= 0xd800 && cp <= 0xdfff) && isxdigit((unsigned char)*q)) {
				append_utf8(out, cp);
				p = end + 1;
				done = true;
			}
		}
		if (!done)
			out += *p++;
	}
	return out;
}

// The divelogs web service sends escaped XML inside its answer.
static bool preprocess_divelogs(const char *buffer, size_t len, std::string &decoded)
{
	// memmem skips ahead where strstr looks at every '<' of a log.
	static const char mark[] = "<DIVELOGSDATA>";
	const char *start = (const char *)memmem(buffer, len, mark, sizeof(mark) - 1);
	if (!start)
		return false;
	for (const char *p = start; *p; p++) {
		if ((unsigned char)*p > 127)
			return false;
	}
	decoded = decode_references(start);
	return true;
}

static xmlParserInputPtr no_external_loads(const char *, const char *, xmlParserCtxtPtr)
{
	return nullptr;
}

// Input documents never load anything from elsewhere: no DTD, no external entity, no network.
static xmlDoc *read_document(const char *text, size_t len, const char *url, const char *encoding)
{
	if (len > INT_MAX)
		return nullptr;
	xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
	xmlSetExternalEntityLoader(no_external_loads);
	// Short texts are kept inside their nodes: one allocation less for most attribute values.
	xmlDoc *doc = xmlReadMemory(text, (int)len, url, encoding,
				    XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
	xmlSetExternalEntityLoader(previous);
	return doc;
}

// The root of a document that a stylesheet may convert: such a document is read whole.
static bool may_need_stylesheet(const xmlChar *root)
{
	for (const struct xslt_files *info = xslt_files; info->root; info++) {
		if (!strcasecmp((const char *)root, info->root))
			return true;
	}
	return false;
}

// A document read as a stream: libxml2 builds the nodes as usual, and each element is walked
// and freed as soon as it ends, so that the whole document never exists at once. The walk
// sees the same nodes in the same order as a walk of the whole document: a text is taken only
// when a sibling follows or its parent ends (when it can no longer grow), and with the siblings
// before it gone a new text never joins an earlier one.
struct xml_stream {
	xmlParserCtxtPtr ctxt;
	xml_steps &steps;
	// The sample-run steps of each open element's children, to be counted when it ends; the
	// first entry is the document's.
	std::vector<std::vector<char *>> runs;
	size_t depth = 0;
	// The document is left to the whole-document walk.
	bool whole = false;

	void give_up()
	{
		whole = true;
		xmlStopParser(ctxt);
	}

	// Walks the finished children of parent and frees them.
	void take_children(xmlNode *parent)
	{
		for (xmlNode *n = parent->children; n;) {
			xmlNode *next = n->next;
			// Elements are walked when they end and are gone by now.
			if (n->type == XML_ELEMENT_NODE)
				return give_up();
			walk_node(n, 0, steps);
			xmlUnlinkNode(n);
			xmlFreeNode(n);
			n = next;
		}
	}

	void count_runs(size_t level)
	{
		std::vector<char *> &run = runs[level];
		for (size_t i = 0; i < run.size(); i++)
			steps.set_sample_run(run[i], (uint32_t)(run.size() - i));
		run.clear();
	}

	// The stream's own context, not one that libxml2 opened for an entity's content.
	static xml_stream *of(void *ctx)
	{
		xmlParserCtxtPtr ctxt = (xmlParserCtxtPtr)ctx;
		xml_stream *stream = (xml_stream *)ctxt->_private;
		return stream && stream->ctxt == ctxt && !stream->whole ? stream : nullptr;
	}

	static void start_element(void *ctx, const xmlChar *localname, const xmlChar *prefix,
				  const xmlChar *uri, int nb_namespaces, const xmlChar **namespaces,
				  int nb_attributes, int nb_defaulted, const xmlChar **attributes)
	{
		xml_stream *stream = of(ctx);
		xmlNode *parent = stream ? stream->ctxt->node : nullptr;
		if (parent)
			stream->take_children(parent);
		xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes,
				      nb_defaulted, attributes);
		if (!stream || stream->whole)
			return;
		xmlNode *n = stream->ctxt->node;
		if (!n || n == parent || n->type != XML_ELEMENT_NODE || !n->name ||
		    (!parent && may_need_stylesheet(n->name)))
			return stream->give_up();
		int rule = rule_of(n);
		if (opens_sample(rule))
			stream->runs[stream->depth].push_back(stream->steps.sample_run(0));
		walk_start(n, rule, stream->steps);
		if (++stream->depth == stream->runs.size())
			stream->runs.emplace_back();
	}

	static void end_element(void *ctx, const xmlChar *localname, const xmlChar *prefix,
				const xmlChar *uri)
	{
		xml_stream *stream = of(ctx);
		xmlNode *n = stream ? stream->ctxt->node : nullptr;
		if (n) {
			stream->take_children(n);
			walk_end(rule_of(n), stream->steps);
			stream->count_runs(stream->depth--);
		}
		xmlSAX2EndElementNs(ctx, localname, prefix, uri);
		if (n && !stream->whole && n->parent && n->parent->type == XML_ELEMENT_NODE) {
			xmlUnlinkNode(n);
			xmlFreeNode(n);
		}
	}
};

// Reads the document as a stream into steps, with the options and input that read_document
// gives libxml2. 1: read; 0: not well-formed; -1: left to the whole-document walk.
static int stream_document(const char *text, size_t len, const char *url, const char *encoding,
			   xml_steps &steps)
{
	if (len > INT_MAX)
		return 0;
	xmlInitParser();
	xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text, (int)len);
	if (!ctxt)
		return -1;
	xml_stream stream{ctxt, steps, {{}}};
	ctxt->_private = &stream;
	ctxt->sax->startElementNs = xml_stream::start_element;
	ctxt->sax->endElementNs = xml_stream::end_element;
	xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
	if (encoding) {
		xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding);
		if (handler)
			xmlSwitchToEncoding(ctxt, handler);
	}
	if (url && ctxt->input && !ctxt->input->filename)
		ctxt->input->filename = (char *)xmlStrdup((const xmlChar *)url);
	xmlExternalEntityLoader previous = xmlGetExternalEntityLoader();
	xmlSetExternalEntityLoader(no_external_loads);
	xmlParseDocument(ctxt);
	xmlSetExternalEntityLoader(previous);
	int ret = stream.whole ? -1 : ctxt->wellFormed && ctxt->myDoc ? 1 : 0;
	if (ret == 1)
		stream.count_runs(0);
	xmlFreeDoc(ctxt->myDoc);
	ctxt->myDoc = nullptr;
	xmlFreeParserCtxt(ctxt);
	return ret;
}

// The steps for a document: streamed where it can be, else from the whole document, which a
// stylesheet may convert first. A document that is not well-formed as UTF-8 is read as
// Latin-1. 0, or -1 when the document cannot be read.
static int read_steps(const char *text, size_t len, const char *url, const char **params, xml_steps &steps)
{
	const char *encodings[] = {nullptr, "latin1"};
	for (const char *encoding : encodings) {
		int streamed = stream_document(text, len, url, encoding, steps);
		if (streamed > 0)
			return 0;
		steps.clear();
		if (streamed < 0) {
			// Read whole, as the stream would have been, encoding by encoding.
			xmlDoc *doc = read_document(text, len, url, encoding);
			if (!doc && !encoding)
				doc = read_document(text, len, url, "latin1");
			if (!doc)
				return -1;
			doc = test_xslt_transforms(doc, params);
			walk(xmlDocGetRootElement(doc), steps);
			xmlFreeDoc(doc);
			return 0;
		}
	}
	return -1;
}

int xml_reader_steps(const char *text, bool streamed, const char *encoding, std::string *out)
{
	xml_steps steps;
	int ret = 1;
	if (streamed) {
		ret = stream_document(text, strlen(text), "test.xml", encoding, steps);
	} else {
		xmlDoc *doc = read_document(text, strlen(text), "test.xml", encoding);
		if (!doc)
			return 0;
		walk(xmlDocGetRootElement(doc), steps);
		xmlFreeDoc(doc);
	}
	*out = steps.describe();
	return ret;
}

int parse_xml_buffer(const char *url, const char *buffer, int, struct dive_table *table, const char **params)
{
	std::string decoded;
	const char *text = buffer;
	size_t len = strlen(text);
	if (preprocess_divelogs(buffer, len, decoded)) {
		text = decoded.c_str();
		len = strlen(text);
	}

	target_table = table;
	{
		xml_steps steps;
		if (read_steps(text, len, url, params, steps))
			return report_error(trGettext("Failed to parse '%s'"), url);
		prefs.save_userid_local = false;
		reset_all();
		dive_table_append_scope appending;
		dive_start();
		steps.run();
		dive_end();
	}
#ifdef __GLIBC__
	// Give the memory of the walk back: without a trim the process keeps it, as large as the
	// log itself or larger.
	malloc_trim(0);
#endif
	return 0;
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
	xmlCheckVersion(20901);
}

void parse_xml_exit(void)
{
	xmlCleanupParser();
}
