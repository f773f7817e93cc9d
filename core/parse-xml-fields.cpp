// The values of the XML reader that set more than one field: dates and times, tags and
// positions (which may create or update a dive site).
#include "core/parse-xml-private.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/divesite.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/qthelper-gps.h"
#include "core/tag.h"
#include "core/timeconv.h"

// Numbers of a date or time; anything this large is not a date and is refused.
static bool sane_date_numbers(const int *v, int n)
{
	for (int i = 0; i < n; i++) {
		if (v[i] < -100000 || v[i] > 100000)
			return false;
	}
	return true;
}

// Reads day.month.year or year-month-day, each with an optional time. The parts stay in the shared
// cur_tm, so that a time read later by divetime completes this date. Text that fits neither form
// leaves cur_tm and *when alone.
void divedate(const char *buffer, timestamp_t *when)
{
	int v[6] = {0, 0, 0, 0, 0, 0};
	int d, m, y;
	int n = sscanf(buffer, "%d.%d.%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
	if (n >= 3) {
		d = v[0], m = v[1], y = v[2];
	} else {
		// The first scan may have stored something: for "2015-03-04" it reads 2015 as the day and
		// then stops with n = 1.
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
	// The year goes in whole, not as years since 1900, while the month counts from 0.
	cur_tm.tm_year = y;
	cur_tm.tm_mon = m - 1;
	cur_tm.tm_mday = d;
	cur_tm.tm_hour = v[3];
	cur_tm.tm_min = v[4];
	cur_tm.tm_sec = v[5];
	*when = utc_mktime(&cur_tm);
}

// Changes only the time in cur_tm, so the date must have been read before. Seconds may be missing
// and are then 0.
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

// All six numbers are required; with fewer, neither cur_tm nor *when changes.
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

namespace parse_xml
{

void divedate_cb(char *buffer, timestamp_t *when)
{
	divedate(buffer, when);
}

void divetime_cb(char *buffer, timestamp_t *when)
{
	divetime(buffer, when);
}

void divedatetime_cb(char *buffer, timestamp_t *when)
{
	divedatetime(buffer, when);
}

// Accepts "2015-03-04T10:15:00" and the compact "20150304T101500", both also without seconds and
// with a blank for the T. It does not go through cur_tm, and a bad text leaves *when as it was.
void uddf_datetime(char *buffer, timestamp_t *when)
{
	char c = 0;
	int y, m, d, hh, mm, ss = 0;
	int i = sscanf(buffer, "%d-%d-%d%c%d:%d:%d", &y, &m, &d, &c, &hh, &mm, &ss);
	if (i != 7 && i != 6) {
		ss = 0;
		// The widths split the unbroken digits; the first scan would take all of "20150304" for
		// the year.
		i = sscanf(buffer, "%04d%02d%02d%c%02d%02d%02d", &y, &m, &d, &c, &hh, &mm, &ss);
		if (i != 7 && i != 6)
			goto bad_date;
	}
	if (c != 'T' && c != ' ')
		goto bad_date;
	{
		// The block is needed because C++ forbids a goto from above to jump past the
		// initialisation of v.
		int v[6] = {y, m, d, hh, mm, ss};
		if (!sane_date_numbers(v, 6))
			goto bad_date;
	}
	*when = utc_time(y, m, d, hh, mm, ss);
	return;
bad_date:
	printf("Bad date time %s\n", buffer);
}

// The parts of a date arrive one by one. Each sets its field of cur_tm and recomputes *when, which
// is therefore complete only after the last part. The offset turns month 3 into the 2 that tm_mon
// needs.
static void uddf_datedata(char *buffer, timestamp_t *when, int *field, int offset)
{
	long v = parse_long(buffer, 10, nullptr);
	if (v < -100000 || v > 100000)
		return;
	*field = (int)v + offset;
	*when = utc_mktime(&cur_tm);
}

void uddf_year(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_year, 0);
}

void uddf_mon(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_mon, -1);
}

void uddf_mday(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_mday, 0);
}

void uddf_hour(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_hour, 0);
}

void uddf_min(char *buffer, timestamp_t *when)
{
	uddf_datedata(buffer, when, &cur_tm.tm_min, 0);
}

static void add_tag(struct tag_entry **tags, const char *start, size_t len)
{
	if (!len)
		return;
	// The piece ends at a comma and not at a NUL, so it needs a terminated copy.
	std::string tag(start, len);
	taglist_add_tag(tags, tag.c_str());
}

static bool is_tag_blank(char c)
{
	return c == ' ' || c == '\t';
}

// Tags are separated by commas; the writer joins them with ", ".
void divetags(char *buffer, struct tag_entry **tags)
{
	// `start` marks the beginning of the current piece. "wreck, night " yields "wreck" at the
	// comma and "night" after the loop.
	const char *start = buffer;
	const char *p = buffer;
	while (*p) {
		if (*p == ',') {
			// The first test keeps p[-1] inside the buffer when the text begins with a comma.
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
	// The last piece has no comma behind it and loses its trailing blanks here. The loop stops at
	// one character, so a lone blank is dealt with separately.
	size_t len = strlen(start);
	while (len > 1 && is_tag_blank(start[len - 1]))
		len--;
	if (len == 1 && is_tag_blank(start[0]))
		len = 0;
	add_tag(tags, start, len);
}

void gps_location(char *buffer, struct dive_site *ds)
{
	char *end;
	// Both values stand in one text: `end` is where the latitude stopped and the longitude begins.
	ds->latitude = parse_degrees(buffer, &end);
	ds->longitude = parse_degrees(end, &end);
}

void gps_picture_location(char *buffer, struct picture *pic)
{
	char *end;
	pic->latitude = parse_degrees(buffer, &end);
	pic->longitude = parse_degrees(end, &end);
}

// A dive that already has a site keeps it, and the position is added or compared. Otherwise the
// dive gets a known site near the position or, failing that, a new one.
void gps_in_dive(char *buffer, struct dive *dive)
{
	char *end;
	degrees_t latitude = parse_degrees(buffer, &end);
	degrees_t longitude = parse_degrees(end, &end);
	uint32_t uuid = dive->dive_site_uuid;
	struct dive_site *ds = uuid ? get_dive_site_by_uuid(uuid) : nullptr;
	if (ds) {
		// When both positions are known and differ, the site keeps its own and the other one goes
		// into its notes.
		if (dive_site_has_gps_location(ds) && (latitude.udeg || longitude.udeg) &&
		    (ds->latitude.udeg != latitude.udeg || ds->longitude.udeg != longitude.udeg)) {
			fprintf(stderr,
				"dive site uuid in dive, but gps location (%10.6f/%10.6f) different from "
				"dive location (%10.6f/%10.6f)\n",
				ds->latitude.udeg / 1000000.0, ds->longitude.udeg / 1000000.0,
				latitude.udeg / 1000000.0, longitude.udeg / 1000000.0);
			// The text belongs to the caller and is freed below, hence the cast that drops const.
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
			// The site found keeps its own position, so the one just read is remembered here.
			cur_latitude = latitude;
			cur_longitude = longitude;
			dive->dive_site_uuid = found;
		} else {
			dive->dive_site_uuid = create_dive_site_with_gps("", latitude, longitude, dive->when);
		}
	}
}

// Latitude and longitude come as separate elements. The first creates a site with the other half
// at zero, and the second finds that site and fills in the rest.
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
	// Zero counts as not yet set, so filling in the missing half prints nothing. A different value
	// is reported and then replaces the old one.
	if (target->udeg && target->udeg != value.udeg)
		fprintf(stderr, "Oops, changing the %s of existing dive site id %8x name %s; not good\n",
			is_latitude ? "latitude" : "longitude", ds->uuid, ds->name ? ds->name : "(unknown)");
	*target = value;
}

void gps_lat(char *buffer, struct dive *dive)
{
	gps_coordinate(buffer, dive, true);
}

void gps_long(char *buffer, struct dive *dive)
{
	gps_coordinate(buffer, dive, false);
}

} // namespace parse_xml
