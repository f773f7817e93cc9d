/*
 * Reads a log front to back and records each dive as soon as its record is complete.
 * try_to_open_liquivision finds the log version and the first record, parse_dives repeats
 * parse_record until the data ends or a record does not fit, and parse_record passes tank
 * pressures from the event handler to a Profile that weaves them into the samples. The next record
 * is found only by walking through the current one, so a damaged record ends the reading; dives
 * recorded before it stay. The transmitter ids and the stop flag are static state, so two readings
 * must not run at once.
 */
#include "core/import/import-lvd.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <limits>
#include <string>

#include "core/dive.h"
#include "core/divelist-ids.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/parse.h"
#include "core/utf8.h"

namespace
{

// Belong to the dive being read: parse_record clears them, the first event 16 fills them, and
// event 15 looks its transmitter up here.
struct lv_sensor_ids sensor_ids;
bool sensor_ids_seen;
// Set when the last parse_dives stopped at a damaged record.
bool stopped_early;

// Bounds-checked reading of the records: every offset and length from the file is tested
// against the end of the data, in 64-bit arithmetic, before it is used.
struct Cursor {
	const unsigned char *buf;
	size_t size;
	// The offset is tested first so that size - offset cannot wrap. Of 100 bytes, offset 98 with
	// length 4 fails as 4 > 2.
	bool fits(uint64_t offset, uint64_t len) const { return offset <= size && len <= size - offset; }
};

// The device writes Latin-1; a text that already is UTF-8 is kept as it is.
std::string text_from_file(const unsigned char *p, size_t len)
{
	const char *text = (const char *)p;
	size_t end = strnlen(text, len);
	if (utf8_is_valid(text, end))
		return std::string(text, end);
	std::string out;
	for (size_t i = 0; i < end; i++) {
		unsigned char c = p[i];
		if (c < 0x80) {
			out += (char)c;
		} else {
			// Two UTF-8 bytes for one of Latin-1: 0xE9 becomes 0xC3 0xA9.
			out += (char)(0xC0 | c >> 6);
			out += (char)(0x80 | (c & 0x3F));
		}
	}
	return out;
}

// Ties to even; a value no int can hold counts as not recorded.
int nearest_int(float value)
{
	double v = nearbyint((double)value);
	if (!isfinite(v) || v > (double)std::numeric_limits<int>::max() ||
	    v < (double)std::numeric_limits<int>::min())
		return 0;
	return (int)v;
}

int sensor_for_transmitter(uint16_t id)
{
	// Unset slots are 0 as well, so an id of 0 would match one of them. Until an event 16 has been
	// read, other ids end at -1 and their pressures are dropped.
	if (!id)
		return -1;
	if (id == sensor_ids.primary)
		return 0;
	if (id == sensor_ids.buddy)
		return 1;
	for (int i = 0; i < 9; i++)
		if (id == sensor_ids.group[i])
			return 2 + i;
	return -1;
}

// Writes the samples in time order while pressures arrive. Depth samples before index next are
// done; depths and temps point into the file data, which must outlive the object, and n must be at
// least 1.
struct Profile {
	struct dive *dive;
	const unsigned char *depths, *temps;
	uint32_t n, interval;
	uint32_t next = 0;     // index of the next depth sample to write
	int64_t last_time = 0; // time of the sample written last

	void write(int64_t time, int64_t depth_cm, int64_t temp_dc, int sensor, int mbar)
	{
		struct sample *s = prepare_sample(&dive->dc);
		if (!s)
			return;
		s->time.seconds = (int32_t)time;
		s->depth.mm = (int32_t)(depth_cm * 10);
		s->temperature.mkelvin = C_to_mkelvin(temp_dc / 10.0);
		if (mbar) {
			s->pressure[0].mbar = mbar;
			s->sensor[0] = (uint8_t)sensor;
		}
		finish_sample(&dive->dc);
		last_time = time;
	}
	int64_t depth(uint32_t k) const { return le16(depths + 2 * (size_t)k); }
	int64_t temp(uint32_t k) const { return le16(temps + 2 * (size_t)k); }
	int64_t time_of(uint32_t k) const { return (int64_t)k * interval; }
	void write_next(int sensor = 0, int mbar = 0)
	{
		write(time_of(next), depth(next), temp(next), sensor, mbar);
		next++;
	}
	// A tank pressure at time t goes on the sample at t, or on a sample inserted there.
	void merge_pressure(int64_t t, int sensor, int mbar)
	{
		if (t > INT32_MAX)
			return;
		// Afterwards next is past the end or at the first sample due at t or later.
		while (next < n && time_of(next) < t)
			write_next();
		if (dive->dc.samples && t < last_time)
			return; // out of order: the profile must not go back in time
		if (next < n && time_of(next) == t) {
			write_next(sensor, mbar);
		} else if (next < n) {
			// next is at least 1 here, since sample 0 is due at 0 and t is not negative. Depth and
			// temperature are interpolated: 1000 cm at 20 s and 1200 cm at 30 s give 1000 + 4 *
			// 200 / 10 = 1080 cm at 24 s.
			uint32_t k = next - 1;
			int64_t dt = t - time_of(k);
			write(t, depth(k) + dt * (depth(next) - depth(k)) / interval,
			      temp(k) + dt * (temp(next) - temp(k)) / interval, sensor, mbar);
		} else {
			write(t, depth(n - 1), temp(n - 1), sensor, mbar);
		}
	}
	// To be called after the last event; without it the samples after the last pressure would be
	// missing.
	void finish()
	{
		while (next < n)
			write_next();
	}
};

void drop_dive(struct dive *dive)
{
	clear_dive(dive);
	free(dive);
}

const uint32_t intervals[] = {1, 2, 5, 10, 30, 60};

// Length of the Lynx trailer by its first 16-bit value.
size_t lynx_trailer_length(uint16_t kind)
{
	switch (kind) {
	case 0x0000:
		return 5;
	case 0x0100:
		return 7;
	case 0x0200:
		return 9;
	case 0x0300:
		return 11;
	case 0x0B0B:
		return 27;
	}
	return 0;
}

enum class Outcome { Recorded, Stop };

// Reads the record at *pos; on success *pos is where the next one starts.
Outcome parse_record(int log_version, const Cursor &c, size_t *pos)
{
	const unsigned char *buf = c.buf;
	uint64_t p = *pos;
	const char *bof = "DEBUG: BOF - terminating parser\n";

	struct dive *dive = alloc_dive();
	memset(&sensor_ids, 0, sizeof(sensor_ids));
	sensor_ids_seen = false;
	fill_default_cylinder(dive, &dive->cylinder[0]);

	int model = buf[p];
	const char *model_name = model == 0		    ? "Xen"
				 : model == 1 || model == 2 ? "Xeo"
				 : model == 4		    ? "Lynx"
							    : "Liquivision";
	dive->dc.model = strdup(model_name);

	// Three texts, each a 32-bit length and its bytes.
	std::string texts[3];
	uint64_t lengths[3];
	p += 1;
	for (int i = 0; i < 3; i++) {
		if (!c.fits(p, 4)) {
			fputs(bof, stderr);
			drop_dive(dive);
			return Outcome::Stop;
		}
		lengths[i] = le32(buf + p);
		p += 4;
		if (!c.fits(p, lengths[i])) {
			fputs(bof, stderr);
			drop_dive(dive);
			return Outcome::Stop;
		}
		texts[i] = text_from_file(buf + p, (size_t)lengths[i]);
		if (i == 2 && lengths[i] >= 11 && !memcmp(buf + p, "Comment ...", 11))
			texts[i].clear();
		p += lengths[i];
	}
	std::string site;
	if (lengths[0] && lengths[1])
		site = texts[0] + ", " + texts[1];
	else if (lengths[0])
		site = texts[0];
	else if (lengths[1])
		site = texts[1];
	dive->notes = copy_string(texts[2].c_str());

	uint64_t cp = p;
	if (!c.fits(cp, 44)) {
		fputs(bof, stderr);
		drop_dive(dive);
		return Outcome::Stop;
	}
	const unsigned char *f = buf + cp;
	int file_id = (int)le32(f);
	dive->number = le16(f + 4) + 1;
	dive->duration.seconds = dive->dc.duration.seconds = (int32_t)le32(f + 6);
	dive->maxdepth.mm = dive->dc.maxdepth.mm = le16(f + 10) * 10;
	dive->meandepth.mm = dive->dc.meandepth.mm = le16(f + 12) * 10;
	dive->when = dive->dc.when = (timestamp_t)le32(f + 14);
	dive->surface_pressure.mbar = dive->dc.surface_pressure.mbar = le16(f + 26);
	dive->mintemp.mkelvin = C_to_mkelvin(le16(f + 30) / 10.0);
	dive->maxtemp.mkelvin = C_to_mkelvin(le16(f + 32) / 10.0);
	dive->salinity = dive->dc.salinity = f[34];
	uint32_t n = le32(f + 35);
	uint32_t interval = f[39] < 6 ? intervals[f[39]] : 1;
	uint64_t s = cp + 40;
	// In the short layout the sample count is repeated here, ahead of the depths. A different
	// value means the extension comes first, and the count that goes with the profile is at offset
	// 54.
	if (le32(f + 40) != n) {
		// Extension: starting CNS, CNS, OTU, dive mode, algorithm, then the sample count.
		if (!c.fits(cp, 58)) {
			fputs(bof, stderr);
			drop_dive(dive);
			return Outcome::Stop;
		}
		float cns, otu;
		memcpy(&cns, f + 44, 4);
		memcpy(&otu, f + 48, 4);
		dive->cns = nearest_int(cns);
		dive->otu = nearest_int(otu);
		s = cp + 54;
		n = le32(f + 54);
	}
	if (n == 0) {
		fputs("DEBUG: sample count 0 - terminating parser\n", stderr);
		drop_dive(dive);
		return Outcome::Stop;
	}
	// Depths, 4 bytes, temperatures and the event count.
	if (!c.fits(s, 12 + 4 * (uint64_t)n)) {
		fputs(bof, stderr);
		drop_dive(dive);
		return Outcome::Stop;
	}
	Profile profile;
	profile.dive = dive;
	profile.depths = buf + s + 4;
	profile.temps = buf + s + 8 + 2 * (uint64_t)n;
	profile.n = n;
	profile.interval = interval;
	// For n = 100 the depths start at s + 4, the temperatures at s + 208 and the event count is at
	// s + 408, which is what the 12 + 4 * n bytes checked above cover.
	uint64_t ps = s + 8 + 4 * (uint64_t)n;
	uint32_t events = le32(buf + ps);
	ps += 4;

	for (uint32_t e = 0; e < events; e++) {
		if (!c.fits(ps, 2)) {
			fputs(bof, stderr);
			drop_dive(dive);
			return Outcome::Stop;
		}
		int code = le16(buf + ps);
		ps += 2;
		// Starts with sensor -1, so an event that decodes no pressure reaches no sample.
		struct lv_event event = {0, {-1, 0}};
		int skip = log_version == 3 ? handle_event_ver3(code, buf, (size_t)ps, c.size, &event)
					    : handle_event_ver2(code, buf, (size_t)ps, c.size, &event);
		// The handler returns the payload size even when the payload is cut short, so this test
		// must come before ps moves on.
		if (!c.fits(ps, (uint64_t)skip)) {
			fputs(bof, stderr);
			drop_dive(dive);
			return Outcome::Stop;
		}
		ps += skip;
		if (log_version == 3 && code == 15 && event.pressure.sensor >= 0)
			profile.merge_pressure(event.time, event.pressure.sensor, event.pressure.mbar);
	}
	profile.finish();

	if (log_version == 3 && model == 4) {
		uint64_t trailer = c.fits(ps, 2) ? lynx_trailer_length(le16(buf + ps)) : 0;
		if (!c.fits(ps, trailer)) {
			// The dive itself is whole; only the reading stops.
			fputs(bof, stderr);
			ps = c.size;
		} else {
			ps += trailer;
		}
		// A record starts with its model byte, so the next byte of value 4 is taken as the start
		// of the next Lynx dive; without one the reading ends with the data.
		while (ps < c.size && buf[ps] != 4)
			ps++;
	}

	// The file's id only when no other dive has it: run-time ids must stay unique.
	if (claim_dive_id(file_id))
		dive->id = file_id;
	else if (file_id)
		fprintf(stderr, "LVD: dive id %u is taken, keeping the run-time id\n", (unsigned)file_id);
	if (!site.empty())
		dive->dive_site_uuid = find_or_create_dive_site_with_name(site.c_str(), dive->when);
	dive->downloaded = true;
	record_dive(dive);
	mark_divelist_changed(true);
	*pos = (size_t)ps;
	return Outcome::Recorded;
}

} // namespace

int handle_event_ver2(int, const unsigned char *, size_t, size_t, struct lv_event *)
{
	// Version 2 payloads are skipped as 4 bytes whatever the code, so these dives get no tank
	// pressures.
	return 4;
}

int handle_event_ver3(int code, const unsigned char *ps, size_t ps_ptr, size_t ps_size,
		      struct lv_event *event)
{
	int skip;
	switch (code) {
	case 5:
	case 7:
	case 8:
		skip = 6;
		break;
	case 15:
		skip = 10;
		break;
	case 16:
		skip = 26;
		break;
	case 21:
		skip = 2;
		break;
	default:
		skip = 4;
		break;
	}
	if (ps_ptr > ps_size || (size_t)skip > ps_size - ps_ptr)
		return skip;
	const unsigned char *p = ps + ps_ptr;
	if (code == 15) {
		event->time = le32(p);
		event->pressure.sensor = sensor_for_transmitter(le16(p + 4));
		event->pressure.mbar = le16(p + 6) * 10;
	} else if (code == 16 && !sensor_ids_seen) {
		sensor_ids_seen = true;
		sensor_ids.primary = le16(p + 4);
		sensor_ids.buddy = le16(p + 6);
		for (int i = 0; i < 9; i++)
			sensor_ids.group[i] = le16(p + 8 + 2 * i);
	}
	return skip;
}

int parse_dives(int log_version, const unsigned char *buf, size_t buf_size)
{
	Cursor c = {buf, buf_size};
	size_t pos = 0;
	int count = 0;
	stopped_early = false;
	while (pos < buf_size) {
		if (parse_record(log_version, c, &pos) != Outcome::Recorded) {
			stopped_early = true;
			break;
		}
		count++;
	}
	return count;
}

int try_to_open_liquivision(const char *filename, struct memblock *mem)
{
	const unsigned char *buf = (const unsigned char *)mem->buffer;
	Cursor c = {buf, mem->size};
	int count = 0;
	if (buf && c.fits(0, 4)) {
		// 64-bit, so that 4 + h cannot wrap for a huge header length. With h = 100 a version 2 log
		// has its first record at 108 and a version 3 log, marked by 0xFFFFFFFF, at 114.
		uint64_t h = le32(buf);
		if (c.fits(4 + h, 4)) {
			uint64_t start = 8 + h;
			int version = 2;
			if (le32(buf + 4 + h) == 0xFFFFFFFF) {
				version = 3;
				start = 14 + h;
			}
			// The test above proves 8 + h bytes, but a version 3 log starts at 14 + h.
			if (start <= c.size)
				count = parse_dives(version, buf + start, (size_t)(c.size - start));
		}
	}
	if (!count)
		return report_error(trGettext("No dives in the input file '%s'"), filename);
	// Dives already recorded are kept, so damage is reported but the file still counts as read.
	if (stopped_early)
		report_error(trGettext("'%s' is damaged: only its first %d dives could be read"), filename,
			     count);
	return 1;
}
