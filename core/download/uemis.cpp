/*
 * Turns the base64 record of one Uemis dive into cylinders, samples, events and extra data, and
 * fills further fields of the dive from texts that come as tag and value. uemis_parse_tag takes
 * those texts and hands the binary log on to uemis_parse_divelog_binary, which reads the header,
 * then the tanks, then the fixed-size sample records up to the end record. A list keyed by dive id
 * and the last no-stop time outlive a single dive. The binary log has to come before the weight of
 * its dive, because it sets the dive id and the unit the weight is read in.
 */
#include "core/download/uemis.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/dive.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/parse.h"
#include "core/strtod.h"
#include "core/timeconv.h"
#include "core/units.h"

namespace
{

// Offsets in a decoded record.
const size_t HEADER_MARK_SIZE = 7;
// Offsets count from the first byte of the mark. Wider numbers are little-endian and may start at
// odd offsets, so they are read through le16 and le32.
const size_t DIVE_ID = 7;
const size_t SERIAL = 9;
const size_t FW_MINOR = 17;
const size_t FW_MAJOR = 18;
const size_t SALT_WATER = 19;
const size_t WEIGHT_UNIT = 24;
const size_t SURFACE_MBAR = 43;
const size_t AIR_TEMPERATURE = 45;
const size_t TANK_TEMPLATE = 115;
const size_t TANK_RECORDS = 116;
// Seven tank records from 116 on end at 116 + 7 * 25 = 291, where the samples start.
const size_t TANK_RECORD_SIZE = 25;
const size_t SAMPLES = 291; // also the least a record holds: header and all seven tank records
const size_t SAMPLE_SIZE = 37;
// Below this many bytes in the buffer a record cannot be a whole dive.
const size_t SHORT_BLOCK = 327;

const unsigned char header_mark[HEADER_MARK_SIZE] = {'D', 'i', 'v', 'e', 0x01, 0x00, 0x00};

// A sample record, read field by field from its 37 bytes.
struct uemis_sample_t {
	uint16_t dive_time;
	uint16_t water_pressure;
	uint16_t dive_temperature;
	uint16_t hold_depth;
	uint16_t hold_time;
	uint8_t active_tank;
	uint8_t tank_pressure_low;
	uint8_t tank_pressure_high;
	uint8_t cns;
	uint8_t flags[8];
};

// Needs 37 readable bytes at p: the last flag byte lies at 29 + 7 = 36.
uemis_sample_t read_sample(const unsigned char *p)
{
	uemis_sample_t s;
	s.dive_time = le16(p);
	s.water_pressure = le16(p + 2);
	s.dive_temperature = le16(p + 4);
	s.hold_depth = le16(p + 18);
	s.hold_time = le16(p + 20);
	s.active_tank = p[22];
	s.tank_pressure_low = p[23];
	s.tank_pressure_high = p[24];
	s.cns = p[28];
	memcpy(s.flags, p + 29, sizeof(s.flags));
	return s;
}

// An alarm is on when the given bit of the given flag byte is set: {4, 6} is tested as flags[4] &
// 0x40.
struct alarm {
	int byte, bit;
	const char *name;
};
const alarm alarms[] = {
    {1, 0, "Safety stop violation"},
    {1, 3, "Speed alarm"},
    {1, 5, "pO₂ ascend warning"},
    {1, 6, "pO₂ ascend alarm"},
    {4, 0, "Tank pressure info"},
    {4, 2, "RGT warning"},
    {4, 3, "RGT alert"},
    {4, 6, "Tank change suggested"},
    {4, 7, "Depth limit exceeded"},
    {5, 0, "Max deco time warning"},
    {5, 2, "Dive time info"},
    {5, 3, "Dive time alert"},
    {5, 4, "Marker"},
    {6, 1, "No tank data"},
    {6, 2, "Low battery warning"},
    {6, 3, "Low battery alert"},
};

// What is remembered for one dive id. Entries start zeroed, so until something is noted lbs reads
// as kilograms and divespot as 0.
struct uemis_helper {
	uint32_t diveid;
	int lbs;
	int divespot;
	struct uemis_helper *next;
};
struct uemis_helper *uemis_helpers;

// Carried from one sample to the next, and over dives, as the device reports it only outside stops.
int last_ndl;

// Finds the entry of a dive id or appends a new one, so a call can change the list. The walk keeps
// the address of the link, not of the entry: at the end that is the null link to fill, for an
// empty list too.
struct uemis_helper *get_helper(uint32_t diveid)
{
	struct uemis_helper **hp = &uemis_helpers;
	while (*hp) {
		if ((*hp)->diveid == diveid)
			return *hp;
		hp = &(*hp)->next;
	}
	*hp = (struct uemis_helper *)calloc(1, sizeof(struct uemis_helper));
	// Callers use the result without a test, so null must not get out of here.
	if (!*hp) {
		fputs("Out of memory\n", stderr);
		exit(1);
	}
	(*hp)->diveid = diveid;
	return *hp;
}

// Signed, so that -1 can mark a character outside the alphabet; the others give 0 to 63, 'b' for
// example 1 + 26 = 27.
signed char base64_value(unsigned char c)
{
	if (c >= 'A' && c <= 'Z')
		return (signed char)(c - 'A');
	if (c >= 'a' && c <= 'z')
		return (signed char)(c - 'a' + 26);
	if (c >= '0' && c <= '9')
		return (signed char)(c - '0' + 52);
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

// Base64 with anything outside the alphabet skipped (line ends, the fill character, junk).
std::vector<unsigned char> uemis_convert_base64(const char *base64)
{
	const size_t length = strlen(base64);
	// An upper bound, since skipped characters count in the length too. 435 characters give (108 +
	// 1) * 3 = 327, the largest value that still draws the short block message below.
	const size_t room = (length / 4 + 1) * 3;
	std::vector<unsigned char> out;
	out.reserve(room);
	unsigned int group = 0, count = 0;
	for (const char *p = base64; *p; p++) {
		signed char v = base64_value((unsigned char)*p);
		if (v < 0)
			continue;
		// Four characters of 6 bits fill 24 bits, which leave as three bytes, highest first.
		group = group << 6 | (unsigned int)v;
		if (++count == 4) {
			out.push_back((unsigned char)(group >> 16));
			out.push_back((unsigned char)(group >> 8));
			out.push_back((unsigned char)group);
			group = count = 0;
		}
	}
	// A last group of n characters carries n - 1 bytes.
	if (count > 1) {
		// Moves an unfinished group up to the full 24 bits, so that its bytes sit where the whole
		// groups have them. Three characters hold 18 bits, move by 6 and give two bytes; two move
		// by 12 and give one. A single leftover character is too little for a byte and is dropped.
		group <<= 6 * (4 - count);
		out.push_back((unsigned char)(group >> 16));
		if (count > 2)
			out.push_back((unsigned char)(group >> 8));
	}
	// These two tests only report. The bytes are returned in any case, and the callers judge the
	// size or the mark themselves.
	if (room <= SHORT_BLOCK)
		fprintf(stderr, "suspiciously short data block %d\n", (int)room);
	if (out.size() < HEADER_MARK_SIZE || memcmp(out.data(), header_mark, HEADER_MARK_SIZE))
		fputs("Missing Dive100 header\n", stderr);
	return out;
}

// Fills the dive's cylinders from index 0 on, whichever tank records they come from. The caller
// has to make sure that the record holds all seven tank records.
void set_cylinders(struct dive *dive, const unsigned char *data)
{
	const unsigned int tank_template = data[TANK_TEMPLATE];
	if (tank_template > 3) {
		fprintf(stderr, "Uemis: invalid tank template %u, no cylinders read\n", tank_template);
		return;
	}
	// The template picks a run of tank records: 0 reads record 0, 1 reads record 1, 2 reads
	// records 2 and 3, and 3 reads records 4 to 6.
	const unsigned int count = tank_template ? tank_template : 1;
	const unsigned int first = tank_template == 3 ? 4 : tank_template;
	for (unsigned int i = 0; i < count; i++) {
		const unsigned char *tank = data + TANK_RECORDS + (first + i) * TANK_RECORD_SIZE;
		// The volume is stored as a 32-bit float in litres; copying the bits gives the float
		// without an unaligned read.
		uint32_t bits = le32(tank);
		float volume;
		memcpy(&volume, &bits, sizeof(volume));
		cylinder_t *cyl = &dive->cylinder[i];
		// Checked before the conversion, as a value that is not finite or is huge has no usable
		// integer. 12.0 becomes 12000 ml; a refused volume leaves the size alone, and the rest of
		// the tank is still read.
		if (isfinite(volume) && volume >= 0 && volume < 1000)
			cyl->type.size.mliter = (int)lrint(volume * 1000.0);
		else
			fprintf(stderr, "Uemis: tank %u has an impossible volume, left out\n", first + i);
		cyl->type.workingpressure.mbar = 202600;
		if (tank[4] <= 100)
			cyl->gasmix.o2.permille = tank[4] * 10;
		else
			fprintf(stderr, "Uemis: tank %u has %u%% oxygen, read as air\n", first + i, tank[4]);
		cyl->gasmix.he.permille = 0;
	}
}

void add_sample_events(struct divecomputer *dc, const uemis_sample_t &s)
{
	for (const alarm &a : alarms)
		if (s.flags[a.byte] & (1 << a.bit))
			add_event(dc, s.dive_time, 0, 0, 0, a.name);
}

// The hold time is in minutes and has two meanings: within a stop it is the time to stay there,
// outside it is the no-stop time left. Deco is tested first and wins when the safety stop flag is
// set as well.
void set_deco_state(struct sample *sample, const uemis_sample_t &s, const struct dive *dive)
{
	const bool in_deco = (s.flags[5] & 0x02) || (s.flags[3] & 0x01);
	const bool safety_stop = s.flags[0] & 0x80;
	const int hold = s.hold_time * 60;
	if (in_deco) {
		sample->in_deco = true;
		sample->stopdepth.mm = rel_mbar_to_depth(s.hold_depth, dive);
		sample->stoptime.seconds = hold;
		sample->ndl.seconds = 0;
	} else if (safety_stop) {
		sample->in_deco = false;
		sample->stopdepth.mm = rel_mbar_to_depth(s.hold_depth, dive);
		sample->stoptime.seconds = hold;
		sample->ndl.seconds = last_ndl;
	} else {
		sample->in_deco = false;
		sample->stopdepth.mm = 0;
		sample->stoptime.seconds = 0;
		// Remembered here so that a later safety stop, whose hold time means the stop, can still
		// show a no-stop time.
		sample->ndl.seconds = last_ndl = hold;
	}
}

// The record after the last sample carries the times and values of the dive's end.
void add_end_record(struct divecomputer *dc, const unsigned char *end)
{
	char buffer[32];
	snprintf(buffer, sizeof(buffer), "%d", (int)le16(end + 35));
	add_extra_data(dc, "main battery after dive", buffer);
	const struct {
		size_t offset;
		const char *key;
	} times[] = {{24, "no fly time"}, {26, "no dive time"}, {28, "desat time"}};
	for (const auto &t : times) {
		unsigned int value = le16(end + t.offset);
		// Minutes are written as hours and minutes: 125 becomes "2:05".
		snprintf(buffer, sizeof(buffer), "%0u:%02u", value / 60, value % 60);
		add_extra_data(dc, t.key, buffer);
	}
	snprintf(buffer, sizeof(buffer), "%u", (unsigned int)le16(end + 30));
	add_extra_data(dc, "allowed altitude", buffer);
}

// Indexed by the device's number, with index 0 as a place holder that is not looked up. The texts
// are only marked for translation here and translated when used. A change in length also has to go
// into the sizes in uemis_parse_tag.
const char *const suit[] = {"", QT_TRANSLATE_NOOP("gettextFromC", "wetsuit"),
			    QT_TRANSLATE_NOOP("gettextFromC", "semidry"),
			    QT_TRANSLATE_NOOP("gettextFromC", "drysuit")};
const char *const suit_type[] = {"",
				 QT_TRANSLATE_NOOP("gettextFromC", "shorty"),
				 QT_TRANSLATE_NOOP("gettextFromC", "vest"),
				 QT_TRANSLATE_NOOP("gettextFromC", "long john"),
				 QT_TRANSLATE_NOOP("gettextFromC", "jacket"),
				 QT_TRANSLATE_NOOP("gettextFromC", "full suit"),
				 QT_TRANSLATE_NOOP("gettextFromC", "2 pcs full suit")};
const char *const suit_thickness[] = {"",
				      QT_TRANSLATE_NOOP("gettextFromC", "0.5-2mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "2-3mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "3-5mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "5-7mm"),
				      QT_TRANSLATE_NOOP("gettextFromC", "8mm+"),
				      QT_TRANSLATE_NOOP("gettextFromC", "membrane")};

void append_text(char **field, const char *separator, const std::string &value)
{
	if (value.empty() || value == " ")
		return;
	// Built before the old text is freed, because it still reads from it.
	std::string joined = *field && **field ? std::string(*field) + separator + value : value;
	free(*field);
	*field = strdup(joined.c_str());
}

} // namespace

int uemis_get_weight_unit(uint32_t diveid)
{
	// Searched by hand instead of with get_helper, so that asking about an unknown dive adds no
	// entry.
	for (struct uemis_helper *h = uemis_helpers; h; h = h->next)
		if (h->diveid == diveid)
			return h->lbs;
	return 0;
}

void uemis_mark_divelocation(int diveid, int divespot)
{
	get_helper((uint32_t)diveid)->divespot = divespot;
}

int uemis_get_divespot_id_by_diveid(uint32_t diveid)
{
	for (struct uemis_helper *h = uemis_helpers; h; h = h->next)
		if (h->diveid == diveid)
			return h->divespot;
	return -1;
}

enum uemis_record_state uemis_check_divelog(const char *base64)
{
	if (!base64)
		return UEMIS_RECORD_NOT_A_DIVE;
	// The fill character only ends a text; data after it is another text run on.
	const char *fill = strchr(base64, '=');
	// The decoder skips the fill character instead of stopping there, so a second text would be
	// joined to the first unnoticed. That can only be seen in the text, before decoding.
	if (fill)
		for (const char *p = fill; *p; p++)
			if (base64_value((unsigned char)*p) >= 0)
				return UEMIS_RECORD_CUT;
	const std::vector<unsigned char> record = uemis_convert_base64(base64);
	if (record.size() < HEADER_MARK_SIZE || memcmp(record.data(), header_mark, HEADER_MARK_SIZE))
		return UEMIS_RECORD_NOT_A_DIVE;
	// Two sample records make 291 + 2 * 37 = 365 bytes, which is whole; 366 bytes are cut. The
	// sizes are unsigned, so the lower limit is tested before the subtraction.
	if (record.size() < SAMPLES || (record.size() - SAMPLES) % SAMPLE_SIZE)
		return UEMIS_RECORD_CUT;
	return UEMIS_RECORD_WHOLE;
}

void uemis_parse_divelog_binary(const char *base64, struct dive *dive)
{
	if (!base64 || !dive)
		return;
	const std::vector<unsigned char> record = uemis_convert_base64(base64);
	const unsigned char *data = record.data();
	const size_t size = record.size();
	// The fixed header and tank offsets used below all lie under this limit.
	if (size < SAMPLES) {
		fprintf(stderr, "Uemis: dive record of %d bytes is too short, left out\n", (int)size);
		return;
	}
	struct divecomputer *dc = &dive->dc;

	dc->airtemp.mkelvin = C_to_mkelvin(le16(data + AIR_TEMPERATURE) / 10.0);
	dc->surface_pressure.mbar = le16(data + SURFACE_MBAR);
	dc->salinity = data[SALT_WATER] ? 10300 : 10000;
	free((void *)dc->model);
	dc->model = strdup("Uemis Zurich");
	dc->deviceid = le32(data + SERIAL);
	dc->diveid = le16(data + DIVE_ID);
	// Kept for later, as the weight arrives in a tag of its own that does not name its unit.
	get_helper(dc->diveid)->lbs = data[WEIGHT_UNIT] == 1;

	// Header and cylinders are set before the samples, whose depth conversion and gas switches are
	// given this dive.
	set_cylinders(dive, data);

	// A dive is taken to start on cylinder 0, so one that begins on tank 1 gets a switch event at
	// its first sample.
	int active = 0;
	size_t at = SAMPLES;
	for (; at + SAMPLE_SIZE <= size; at += SAMPLE_SIZE) {
		const uemis_sample_t s = read_sample(data + at);
		// A zero time marks the end record. The position stays on it, for the read after the loop.
		if (!s.dive_time)
			break;
		if (s.active_tank != active) {
			if (s.active_tank < MAX_CYLINDERS) {
				add_gas_switch_event(dive, dc, s.dive_time, s.active_tank);
				active = s.active_tank;
			} else {
				// The sample is still kept, under the last valid tank.
				fprintf(stderr, "got invalid sensor #%d was #%d\n", s.active_tank, active);
			}
		}
		struct sample *sample = prepare_sample(dc);
		if (!sample)
			break;
		sample->time.seconds = s.dive_time;
		sample->depth.mm = rel_mbar_to_depth(s.water_pressure, dive);
		sample->temperature.mkelvin = C_to_mkelvin(s.dive_temperature / 10.0);
		sample->sensor[0] = (uint8_t)active;
		// Stored in steps of 10 mbar: high 78 and low 32 make 20000, which is 200000 mbar or 200
		// bar.
		sample->pressure[0].mbar = (s.tank_pressure_high * 256 + s.tank_pressure_low) * 10;
		sample->cns = s.cns;
		add_sample_events(dc, s);
		set_deco_state(sample, s, dive);
		finish_sample(dc);
	}
	// A last sample at 1801 seconds gives 1800. A duration tag that comes after the log replaces
	// this value.
	if (dc->samples)
		dc->duration.seconds = dc->sample[dc->samples - 1].time.seconds - 1;

	char buffer[16];
	// Four characters: a two-digit major version loses the last minor digit.
	snprintf(buffer, sizeof(buffer), "%1u.%02u", data[FW_MAJOR], data[FW_MINOR]);
	buffer[4] = '\0';
	add_extra_data(dc, "FW Version", buffer);
	snprintf(buffer, sizeof(buffer), "%08x", le32(data + SERIAL));
	add_extra_data(dc, "Serial", buffer);
	// False when the samples used up the whole record, which then has no end record to read.
	if (at + SAMPLE_SIZE <= size)
		add_end_record(dc, data + at);
}

// Text after the digits is ignored, so "12 m" gives 12.
long long uemis_number(const std::string &text)
{
	char *end = nullptr;
	// strtoll sets errno on overflow but does not clear it, so an old error would turn a good
	// number into 0.
	errno = 0;
	long long value = strtoll(text.c_str(), &end, 10);
	if (errno || end == text.c_str())
		return 0;
	return value;
}

// The value is written even when the result is false, so test the result before using it.
bool uemis_decimal(const std::string &text, double &value)
{
	const char *end = nullptr;
	value = ascii_strtod(text.c_str(), &end);
	return end != text.c_str() && isfinite(value);
}

// Numbers replace what the dive held, so the later of two sources wins; notes, suit and buddy are
// added to the text already there. Unknown tags are ignored.
void uemis_parse_tag(struct dive *dive, const std::string &tag, const std::string &value)
{
	double number;
	if (tag == "date") {
		// All six parts must be read, else the dive keeps the time it had.
		int year, month, day, hour, minute, second;
		if (sscanf(value.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute,
			   &second) == 6)
			dive->when = dive->dc.when = utc_time(year, month, day, hour, minute, second);
	} else if (tag == "duration") {
		// Given in minutes: 45.5 becomes 2730 seconds. The limit keeps the product well inside an
		// int.
		if (uemis_decimal(value, number) && number >= 0 && number < 100000)
			dive->dc.duration.seconds = (int)lrint(number * 60);
	} else if (tag == "depth") {
		if (uemis_decimal(value, number) && number >= 0 && number < 100000)
			dive->dc.maxdepth.mm = (int)lrint(number * 10);
	} else if (tag == "file_content") {
		uemis_parse_divelog_binary(value.c_str(), dive);
	} else if (tag == "altitude") {
		// The number is stored as the surface pressure in mbar and replaces the one from the log's
		// header.
		dive->dc.surface_pressure.mbar = (int)uemis_number(value);
	} else if (tag == "f32Weight") {
		if (uemis_decimal(value, number) && number >= 0 && number < 1000) {
			// The first weight slot is used each time, so a second weight replaces the first. With
			// no unit known for the dive id the number counts as kilograms: 4.5 becomes 4500 g.
			weightsystem_t *ws = &dive->weightsystem[0];
			ws->weight.grams = uemis_get_weight_unit(dive->dc.diveid) ? lbs_to_grams(number)
										  : (int)lrint(number * 1000);
			free((void *)ws->description);
			ws->description = strdup(trGettext("unknown"));
		}
	} else if (tag == "notes") {
		append_text(&dive->notes, " ", value);
	} else if (tag == "u8DiveSuit" || tag == "u8DiveSuitType" || tag == "u8SuitThickness") {
		const char *const *table = tag == "u8DiveSuit"	     ? suit
					   : tag == "u8DiveSuitType" ? suit_type
								     : suit_thickness;
		const long long size = tag == "u8DiveSuit" ? 4 : 7;
		long long index = uemis_number(value);
		// 0 covers both no choice and a text that is not a number; numbers beyond the table are
		// left out.
		if (index > 0 && index < size)
			append_text(&dive->suit, " ", trGettext(table[index]));
	} else if (tag == "nickname") {
		append_text(&dive->buddy, ",", value);
	}
}
