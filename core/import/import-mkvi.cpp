/*
 * Builds one rebreather dive from two files and records it only once both have been read.
 * parse_txt_file looks up start time, serial number, diluent mix and extra data by key in the
 * configuration text, then hands the CSV to mkvi_samples. There each run of lines with the same
 * time becomes one sample plus its events. The dive is owned here until record_dive, so a failure
 * before that has to clear and free it.
 */
#include "core/import/import-csv.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include <QDebug>

#include <libxslt/xslt.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gettext.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/strtod.h"
#include "core/timeconv.h"

// The Poseidon MkVI log: a text file of settings and its CSV of samples.

char *parse_mkvi_value(const char *text, const char *key)
{
	// The first occurrence of key anywhere in text counts, and its line must end in a newline.
	// "Rig Serial number: 123\r\n" yields "123"; a missing key, a separator on a later line or an
	// empty value yields null. The caller frees the result.
	const char *at = strstr(text, key);
	if (!at)
		return nullptr;
	const char *eol = strchr(at, '\n');
	if (!eol)
		return nullptr;
	const char *value = strstr(at + strlen(key), ": ");
	if (!value || value > eol)
		return nullptr;
	value += 2;
	const char *end = eol;
	if (end > value && end[-1] == '\r')
		end--;
	if (end <= value)
		return nullptr;
	return strndup(value, end - value);
}

char *next_mkvi_key(const char *text)
{
	// Gives the key of the line after the one text points into, as a copy to be freed, or null
	// when that line is missing or is no "key: value".
	const char *nl = strchr(text, '\n');
	if (!nl)
		return nullptr;
	const char *line = nl + 1;
	const char *sep = strstr(line, ": ");
	const char *eol = strchr(line, '\n');
	if (!sep || sep == line || (eol && eol < sep))
		return nullptr;
	return strndup(line, sep - line);
}

struct mkvi_record {
	int time, type, value;
};

// Three integers separated by commas, nothing else on the line but blanks.
static bool parse_mkvi_record(const std::string &line, struct mkvi_record *r)
{
	const char *p = line.c_str();
	long v[3];
	for (int i = 0; i < 3; i++) {
		char *end;
		// strtol sets errno on overflow but does not reset it, so it is cleared before each
		// number. The range test matters where long has 64 bits.
		errno = 0;
		v[i] = strtol(p, &end, 10);
		if (end == p || errno || v[i] < INT32_MIN || v[i] > INT32_MAX)
			return false;
		p = end;
		if (i < 2 && *p++ != ',')
			return false;
	}
	while (isspace((unsigned char)*p))
		p++;
	if (*p)
		return false;
	*r = {(int)v[0], (int)v[1], (int)v[2]};
	return true;
}

static void mkvi_cylinders(struct dive *dive, int he, int n)
{
	// Helium is clamped first as the limit of nitrogen depends on it, which keeps the oxygen share
	// from going negative. 35 % helium and 45 % nitrogen leave 20 %, or 200 permille.
	he = he < 0 ? 0 : he > 100 ? 100 : he;
	n = n < 0 ? 0 : n > 100 - he ? 100 - he : n;
	for (int i = 0; i < 2; i++) {
		cylinder_t *cyl = &dive->cylinder[i];
		cyl->cylinder_use = i ? DILUENT : OXYGEN;
		cyl->type.size.mliter = 3000;
		cyl->type.workingpressure.mbar = 200000;
		cyl->type.description = strdup("3l Mk6");
	}
	dive->cylinder[0].gasmix.o2.permille = 1000;
	dive->cylinder[1].gasmix.he.permille = he * 10;
	dive->cylinder[1].gasmix.o2.permille = (100 - n - he) * 10;
}

static int mkvi_number(const char *config, const char *key)
{
	char *text = parse_mkvi_value(config, key);
	// A missing key and a text without a leading number both count as 0.
	int value = text ? atoi(text) : 0;
	free(text);
	return value;
}

static void mkvi_samples(struct divecomputer *dc, const char *csv)
{
	std::vector<mkvi_record> records;
	for (const char *p = csv; *p;) {
		const char *nl = strchr(p, '\n');
		std::string line(p, nl ? (size_t)(nl - p) : strlen(p));
		p += line.size() + (nl ? 1 : 0);
		struct mkvi_record r;
		if (parse_mkvi_record(line, &r))
			records.push_back(r);
		else if (!trimmed_line(line).empty())
			printf("Unable to parse input: %s\n", line.c_str());
	}

	// Carried from sample to sample for groups that do not log them. Depth starts at 0, while
	// setpoint and no-stop time are filled in only after a first value was seen.
	int last_depth = 0, last_setpoint = 0, last_ndl = 0;
	bool have_setpoint = false, have_ndl = false;
	int prev_time = 0;
	for (size_t i = 0; i < records.size();) {
		// Only consecutive lines with one time form a group. A marker group takes the time of the
		// group before it, or 0 at the start, so its sample does not land far beyond the dive.
		int group = records[i].time;
		// Times beyond this are the device's markers, not offsets into the dive.
		int t = group > 49150 ? prev_time : group;
		struct sample *sample = prepare_sample(dc);
		if (!sample)
			return;
		sample->time.seconds = t;
		bool depth = false, setpoint = false, ndl = false;
		// Types 85 and 86 bring the high and low half of one value in either order: 35 and 21 give
		// 35 * 65536 + 21 = 2293781. A sum of 0 adds no event; the wide type keeps the product
		// from overflowing.
		long long gaschange = 0;
		static const char *const mouthpiece[] = {"Mouth piece position OC", "Mouth piece position CC",
							 "Mouth piece position unknown",
							 "Mouth piece position not connected"};
		for (; i < records.size() && records[i].time == group; i++) {
			int v = records[i].value;
			switch (records[i].type) {
			case 0:
				if (v >= 0 && v <= 3)
					add_event(dc, t, 0, 0, 0, mouthpiece[v]);
				break;
			case 3:
				add_event(dc, t, 0, 0, 0, "Power off");
				break;
			case 6:
				add_sample_data(sample, POSEIDON_SENSOR1, v);
				break;
			case 7:
				add_sample_data(sample, POSEIDON_SENSOR2, v);
				break;
			case 8:
				add_sample_data(sample, POSEIDON_DEPTH, v);
				last_depth = v;
				depth = true;
				break;
			case 11:
				add_event(dc, t, 3, 0, 0, "ascent");
				break;
			case 13:
				// Whole bar to mbar; index 0 is the oxygen cylinder and 1 the diluent, as
				// mkvi_cylinders sets them.
				add_sample_pressure(sample, 0, (int)((long long)v * 1000));
				break;
			case 14:
				add_sample_pressure(sample, 1, (int)((long long)v * 1000));
				break;
			case 20:
				add_sample_data(sample, POSEIDON_SETPOINT, v);
				last_setpoint = v;
				setpoint = have_setpoint = true;
				break;
			case 22:
				if (v == 2)
					add_event(dc, t, 0, 2, 0, "O\u2082 calibration failed");
				add_event(dc, t, 0, 2, 0, "O\u2082 calibration");
				break;
			case 25:
				add_sample_data(sample, POSEIDON_CEILING, v);
				break;
			case 31:
				add_event(dc, t, 0, 1, 0, "O\u2082 calibration");
				break;
			case 37:
				add_sample_data(sample, POSEIDON_NDL, v);
				last_ndl = v;
				ndl = have_ndl = true;
				break;
			case 39:
				add_sample_data(sample, POSEIDON_TEMP, v);
				break;
			case 85:
				gaschange += (long long)v * 65536;
				break;
			case 86:
				gaschange += v;
				break;
			}
		}
		// Stamped with the group's own time like every other event of the group.
		if (gaschange)
			add_event(dc, t, 25, 0, (int)(gaschange & 0xffffffff), "gaschange");
		if (!depth)
			add_sample_data(sample, POSEIDON_DEPTH, last_depth);
		if (!setpoint && have_setpoint)
			add_sample_data(sample, POSEIDON_SETPOINT, last_setpoint);
		if (!ndl && have_ndl)
			add_sample_data(sample, POSEIDON_NDL, last_ndl);
		finish_sample(dc);
		prev_time = t;
	}
}

int parse_txt_file(const char *filename, const char *csv)
{
	struct memblock cfg;
	if (readfile(filename, &cfg) < 0)
		return report_error(trGettext("Failed to read '%s'"), filename);
	const char *config = cfg.buffer ? (const char *)cfg.buffer : "";
	if (strncmp(config, "MkVI_Config", 11)) {
		free(cfg.buffer);
		return report_error(trGettext("'%s' is not a dive log this program knows: a Poseidon MkVI "
					      "configuration begins with MkVI_Config"),
				    filename);
	}

	char *started = parse_mkvi_value(config, "Dive started at");
	int v[6];
	timestamp_t when = 0;
	// The text counts months from 1, checked_utc_time from 0. A start that does not parse leaves
	// 0, which is treated as no start at all.
	if (started && sscanf(started, "%d-%d-%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
		when = checked_utc_time(v[0], v[1] - 1, v[2], v[3], v[4], v[5]);
	free(started);
	if (!when) {
		free(cfg.buffer);
		return report_error(trGettext("Poseidon import failed: no dive start in '%s'"), filename);
	}

	struct dive *dive = alloc_dive();
	dive->when = when;
	struct divecomputer *dc = &dive->dc;
	dc->when = when;
	dc->model = strdup("Poseidon MkVI Discovery");
	dc->deviceid = (uint32_t)mkvi_number(config, "Rig Serial number");
	dc->divemode = CCR;
	dc->no_o2sensors = 2;
	mkvi_cylinders(dive, mkvi_number(config, "Helium percentage"),
		       mkvi_number(config, "Nitrogen percentage"));

	// The lines from the second after the start on, up to the first that is no "key: value".
	for (const char *line = strstr(config, "Dive started at"); line;) {
		line = strchr(line, '\n');
		if (!line)
			break;
		line++;
		// next_mkvi_key looks one line ahead, so the line right after the start is passed over. A
		// null key or value ends the loop, after both are freed.
		char *key = next_mkvi_key(line);
		char *value = key ? parse_mkvi_value(line, key) : nullptr;
		if (value)
			add_extra_data(dc, key, value);
		free(key);
		free(value);
		if (!value)
			break;
	}
	free(cfg.buffer);

	struct memblock data;
	if (readfile(csv, &data) < 0) {
		clear_dive(dive);
		free(dive);
		return report_error(trGettext("Poseidon import failed: unable to read '%s'"), csv);
	}
	mkvi_samples(dc, data.buffer ? (const char *)data.buffer : "");
	free(data.buffer);
	record_dive(dive);
	return 1;
}
