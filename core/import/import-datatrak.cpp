/*
 * Turns a DataTrak log held in memory into dives of a table. datatrak_import checks the header and
 * calls dt_dive_parser in a loop, each call starting where the last record ended. The parser reads
 * a whole record into a Record through the bounds-checked Cursor, and only a complete one is
 * written into the dive. From there the order counts: plain fields, then the model lookup, which
 * decides whether the profile goes to the library parser, and last the end pressure, worked out
 * from the cylinder as it then stands.
 */
#include "core/import/import-datatrak.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/parse.h"
#include "core/tag.h"
#include "core/units.h"

// find_model takes the first row with the code and falls back to index 18 for a code it does not
// find, so the catch-all row has to stay last.
const models_table_t g_models[19] = {
    {0, 0, "Manually entered dive", DC_FAMILY_NULL},
    {27, 63, "Uwatec Aladin Pro", DC_FAMILY_UWATEC_ALADIN},
    {28, 28, "Uwatec Aladin Air", DC_FAMILY_UWATEC_ALADIN},
    {29, 63, "Spiro Monitor 2 plus", DC_FAMILY_UWATEC_ALADIN},
    {30, 62, "Uwatec Aladin Sport", DC_FAMILY_UWATEC_ALADIN},
    {31, 63, "Uwatec Aladin Pro", DC_FAMILY_UWATEC_ALADIN},
    {52, 68, "Uwatec Aladin Air X/Z", DC_FAMILY_UWATEC_ALADIN},
    {61, 63, "Spiro Monitor 2 plus", DC_FAMILY_UWATEC_ALADIN},
    {62, 62, "Uwatec Aladin Sport", DC_FAMILY_UWATEC_ALADIN},
    {63, 63, "Uwatec Aladin Pro", DC_FAMILY_UWATEC_ALADIN},
    {68, 68, "Uwatec Aladin Air X/Z", DC_FAMILY_UWATEC_ALADIN},
    {72, 28, "Spiro Monitor 3 Air", DC_FAMILY_UWATEC_ALADIN},
    {164, 164, "Uwatec Aladin Air X/Z O2", DC_FAMILY_UWATEC_ALADIN},
    {177, 62, "Citizen Hyper Aqualand", DC_FAMILY_UWATEC_ALADIN},
    {178, 63, "Citizen ProMaster", DC_FAMILY_UWATEC_ALADIN},
    {179, 63, "Mares Guardian", DC_FAMILY_UWATEC_ALADIN},
    {244, 244, "Uwatec Aladin Air X/Z Nitrox", DC_FAMILY_UWATEC_ALADIN},
    {255, 255, "Uwatec Aladin Pro Nitrox", DC_FAMILY_UWATEC_ALADIN},
    {238, 68, "Uwatec Unknown model", DC_FAMILY_UWATEC_ALADIN},
};

namespace
{

// Seconds from 1 January 1600 to 1 January 1970.
const timestamp_t epoch_1600 = 11676096000LL;
// Compared with the raw 16-bit fields before any scaling; a field holding it is not converted.
const unsigned int not_recorded = 0x7FFF;
const size_t header_size = 12;
const size_t image_header = 18;

// Code page 850 from 0x80 on, as Unicode code points.
const uint16_t cp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

const char *const weather_tags[] = {nullptr, "clear", "misty", "fog", "rain", "storm", "snow"};
const char *const suits[] = {nullptr, "No suit", "Shorty", "Combi", "Wet suit", "Semidry suit", "Dry suit"};
// Entry i names bit i, and a null entry makes its bit add no tag: 0x44 has bits 2 and 6 set and
// gives "no stop" and "fresh water".
const char *const dive_kind_tags[8] = {nullptr,		nullptr,	   "no stop",	  "deco",
				       "single ascent", "multiple ascent", "fresh water", "salt water"};
const char *const gas_tags[8] = {"nitrox", "rebreather"};
const char *const activity_tags[8] = {"sight seeing", "club dive", "instructor", "instruction",
				      "night",	      "cave",	   "ice",	 "search"};
const char *const more_activity_tags[8] = {"wreck", "river", "drift", "photo", "other"};

// Reads the fields of a record in order; any field reaching past the end stops it for good.
struct Cursor {
	const unsigned char *p, *end;
	bool ok = true;

	// Checks that n bytes are left without moving p. A failure is kept in ok, so read_record can
	// read field after field and look at ok once at the end.
	bool take(size_t n)
	{
		if (!ok || (size_t)(end - p) < n)
			return ok = false;
		return true;
	}
	unsigned int u8() { return take(1) ? *p++ : 0; }
	unsigned int u16()
	{
		if (!take(2))
			return 0;
		unsigned int v = le16(p);
		p += 2;
		return v;
	}
	uint32_t u32()
	{
		if (!take(4))
			return 0;
		uint32_t v = le32(p);
		p += 4;
		return v;
	}
	void skip(size_t n)
	{
		if (take(n))
			p += n;
	}
	// A counted text of code page 850, as UTF-8.
	std::string text()
	{
		size_t len = u8();
		if (!take(len))
			return std::string();
		char *utf8 = to_utf8(p, len);
		std::string s(utf8);
		free(utf8);
		p += len;
		return s;
	}
};

// The fields of one record as read, before anything goes into the dive.
struct Record {
	timestamp_t when;
	std::string locality, point;
	unsigned int altitude, surface_interval, weather, airtemp, suit, tank_size, maxdepth, divetime;
	unsigned int watertemp, pressure_used, dive_kind, gas, activity, more_activity;
	std::string other_activities, buddy, notes;
	int number;
	unsigned int model;
	// Points into the file's buffer and owns nothing, so a Record must not outlive that buffer.
	const unsigned char *profile;
	size_t profile_len;
};

const models_table_t *find_model(int code)
{
	for (const auto &row : g_models)
		if (row.model_num == code)
			return &row;
	return &g_models[18];
}

void add_bit_tags(struct dive *dive, unsigned int bits, const char *const names[8])
{
	for (int i = 0; i < 8; i++)
		if ((bits & (1u << i)) && names[i])
			taglist_add_tag(&dive->tag_list, names[i]);
}

// The integer division drops the fraction before the conversion: 1890 becomes 18 degrees, not
// 18.9.
int whole_degrees_mkelvin(unsigned int hundredths)
{
	return (int)C_to_mkelvin((double)(hundredths / 100));
}

// The longest prefix of s of at most max bytes that ends between two characters.
void cut_utf8(std::string &s, size_t max)
{
	if (s.size() <= max)
		return;
	// s[n] is the first byte to go. If it is a continuation byte (10xxxxxx), its character began
	// earlier and goes as a whole: with a two-byte character at 1022 and 1023 and max 1023, n
	// steps back to 1022.
	size_t n = max;
	while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
		n--;
	s.resize(n);
}

std::string site_name(const std::string &locality, const std::string &point)
{
	// An empty half would leave a stray separator in the name.
	if (locality.empty() || point.empty())
		return locality + point;
	return locality + ", " + point;
}

// Fields are known only by their order, so each one has to be read or skipped even when nothing
// uses it. On false, r may be partly filled and must not be used.
bool read_record(Cursor &c, Record &r)
{
	// Bytes before the record marker are skipped.
	while (c.end - c.p >= 2 && !(c.p[0] == 0xA0 && c.p[1] == 0x00))
		c.p++;
	if (c.end - c.p < 2)
		return false;
	c.p += 2;
	uint32_t days = c.u32();
	unsigned int minutes = c.u16();
	// Both counts start at 1 January 1600: day 135140 at minute 0 gives 0, the start of 1970. The
	// casts widen the factors first, as days * 86400 can overflow 32 bits.
	r.when = (timestamp_t)days * 86400 + (timestamp_t)minutes * 60 - epoch_1600;
	r.locality = c.text();
	r.point = c.text();
	r.altitude = c.u8();
	r.surface_interval = c.u16();
	r.weather = c.u8();
	r.airtemp = c.u16();
	r.suit = c.u8();
	r.tank_size = c.u16();
	r.maxdepth = c.u16();
	r.divetime = c.u16();
	r.watertemp = c.u16();
	r.pressure_used = c.u16();
	r.dive_kind = c.u8();
	r.gas = c.u8();
	r.activity = c.u8();
	r.more_activity = c.u8();
	r.other_activities = c.text();
	r.buddy = c.text();
	r.notes = c.text();
	c.skip(2);
	r.number = (int)c.u16();
	c.skip(4);
	r.model = c.u8();
	c.skip(7);
	r.profile_len = c.u16();
	// Taken before skip moves on; if the profile runs past the end, skip clears ok and the whole
	// record is rejected.
	r.profile = c.p;
	c.skip(r.profile_len);
	return c.ok;
}

void fill_cylinder(struct dive *dive, const Record &r)
{
	if (r.tank_size == not_recorded)
		return;
	cylinder_t *cyl = &dive->cylinder[0];
	cyl->type.size.mliter = (int)r.tank_size * 10;
	cyl->type.description = strdup("");
	// The record tells only how much pressure was used, so a 200 bar fill is assumed and
	// dt_dive_parser subtracts the used part from it.
	cyl->start.mbar = 200000;
	cyl->gasmix.o2.permille = 210;
	cyl->gasmix.he.permille = 0;
	cyl->manually_added = true;
	// Pressure used is in hundredths of a bar: 15000 with a 12000 ml tank gives 150 * 12000 =
	// 1800000 ml.
	if (r.pressure_used != not_recorded && cyl->type.size.mliter)
		cyl->gas_used.mliter = (int)lrint(r.pressure_used / 100.0 * cyl->type.size.mliter);
}

std::string notes_text(const Record &r)
{
	std::string line;
	if (!r.other_activities.empty())
		line = std::string(trGettext("Other activities")) + ": " + r.other_activities + "\n";
	if (r.notes.empty())
		return line;
	// Each text has up to 255 bytes, and one byte can become three in UTF-8, so the joined text
	// may pass the limit. The activities stand in front, so the cut takes the end of the notes.
	std::string notes = line + trGettext("Datatrak/Wlog notes") + ":\n" + r.notes;
	cut_utf8(notes, DATATRAK_NOTES_MAX);
	return notes;
}

// The oxygen the computer was set to, from its profile header; 0 when it tells none.
int profile_oxygen(const Record &r)
{
	if (r.profile_len < 24)
		return 0;
	unsigned int setting = r.profile[23];
	// The upper half of the model code picks the encoding: 164 is 0xA4 and holds a plain
	// percentage, 244 and 255 are 0xF4 and 0xFF and hold a step number.
	switch (r.model & 0xF0) {
	case 0xA0:
		// A setting above 100 % is damage, not a gas.
		return setting <= 100 ? (int)setting * 10 : 0;
	case 0xF0:
		// Steps of 2 % above 20 %: 6 gives 10 * (20 + 12) = 320 permille. Step 0 gives 210, as in
		// air.
		setting &= 0x0F;
		return setting ? 10 * (20 + 2 * (int)setting) : 210;
	default:
		return 0;
	}
}

void read_profile(struct dive *dive, device_data_t *devdata, const Record &r, int dc_model)
{
	if (!r.profile_len || !dc_model)
		return;
	std::vector<unsigned char> image(r.profile_len + image_header);
	dt_dclib_buffer(r.profile, r.profile_len, dc_model, image.data());
	// Its errors are reported there; the record's own fields stand on their own.
	dclib_buffer_parser(dive, devdata, image.data(), (int)image.size());
	// Done after the library parser so that the mix from the profile header is the one that stays;
	// 0 leaves the cylinder's mix alone.
	if (int o2 = profile_oxygen(r))
		dive->cylinder[0].gasmix.o2.permille = o2;
}

void fill_dive(struct dive *dive, const Record &r)
{
	struct divecomputer *dc = &dive->dc;
	dive->when = dc->when = r.when;

	std::string name = site_name(r.locality, r.point);
	if (!name.empty()) {
		uint32_t uuid = get_dive_site_uuid_by_name(name.c_str(), nullptr);
		dive->dive_site_uuid = uuid ? uuid : create_dive_site(name.c_str(), dive->when);
	}

	// Indexed by the altitude code: 0 and 1 both give 1013 mbar, 4 gives 735, and a code above 4
	// is taken as 1013.
	static const int altitude_mbar[] = {1013, 1013, 932, 828, 735};
	dc->surface_pressure.mbar = r.altitude <= 4 ? altitude_mbar[r.altitude] : 1013;
	if (r.surface_interval != not_recorded)
		dc->surfacetime.seconds = (int)r.surface_interval * 60;
	if (r.weather >= 1 && r.weather <= 6)
		taglist_add_tag(&dive->tag_list, weather_tags[r.weather]);
	if (r.airtemp != not_recorded)
		dc->airtemp.mkelvin = whole_degrees_mkelvin(r.airtemp);
	if (r.suit >= 1 && r.suit <= 6)
		dive->suit = strdup(suits[r.suit]);
	fill_cylinder(dive, r);
	if (r.maxdepth != not_recorded)
		dive->maxdepth.mm = dc->maxdepth.mm = (int)r.maxdepth * 10;
	if (r.divetime != not_recorded)
		dive->duration.seconds = dc->duration.seconds = (int)r.divetime * 60;
	if (r.watertemp != not_recorded)
		dive->watertemp.mkelvin = dc->watertemp.mkelvin = whole_degrees_mkelvin(r.watertemp);
	else
		dive->watertemp.mkelvin = 0;
	add_bit_tags(dive, r.dive_kind, dive_kind_tags);
	add_bit_tags(dive, r.gas, gas_tags);
	add_bit_tags(dive, r.activity, activity_tags);
	add_bit_tags(dive, r.more_activity, more_activity_tags);
	// The same bit adds the "rebreather" tag, and dt_dive_parser tests it again to leave out the
	// end pressure.
	const bool rebreather = r.gas & 2;
	if (rebreather)
		dc->divemode = PSCR;

	std::string notes = notes_text(r);
	if (!notes.empty())
		dive->notes = strdup(notes.c_str());
	if (!r.buddy.empty())
		dive->buddy = strdup(r.buddy.c_str());
	dive->number = r.number;
}

} // namespace

char *to_utf8(const unsigned char *text, size_t len)
{
	std::string out;
	out.reserve(len * 3);
	for (size_t i = 0; i < len; i++) {
		// 0x81 maps to U+00FC and takes two bytes, C3 BC; 0xB0 maps to U+2591 and takes three, E2
		// 96 91.
		unsigned int c = text[i] < 0x80 ? text[i] : cp850[text[i] - 0x80];
		if (c < 0x80) {
			out += (char)c;
		} else if (c < 0x800) {
			out += (char)(0xC0 | c >> 6);
			out += (char)(0x80 | (c & 0x3F));
		} else {
			out += (char)(0xE0 | c >> 12);
			out += (char)(0x80 | (c >> 6 & 0x3F));
			out += (char)(0x80 | (c & 0x3F));
		}
	}
	return strdup(out.c_str());
}

int read_file_header(const unsigned char *buffer, size_t size)
{
	// The size test comes first, so a null buffer with size 0 is never read.
	if (size < 8 || buffer[0] != 0xA1 || buffer[1] != 0x00)
		return 0;
	return le16(buffer + 6);
}

int dtrak_prepare_data(int model, device_data_t *data)
{
	const models_table_t *row = find_model(model);
	// The old texts are freed before they are replaced, so data must come in zeroed or with heap
	// texts.
	free((void *)data->model);
	free((void *)data->vendor);
	free((void *)data->product);
	data->model = strdup(row->name);
	// The leading letters are the vendor, and what follows the first blank is the product: "Uwatec
	// Aladin Pro" splits into "Uwatec" and "Aladin Pro".
	size_t letters = 0;
	while (isalpha((unsigned char)row->name[letters]))
		letters++;
	data->vendor = strndup(row->name, letters);
	const char *blank = strchr(row->name, ' ');
	data->product = strdup(blank ? blank + 1 : "");
	dc_descriptor_t *descriptor = get_descriptor(row->type, (unsigned int)row->dclib_num);
	dc_descriptor_free((dc_descriptor_t *)data->descriptor);
	data->descriptor = descriptor;
	// No descriptor means 0 even for a listed model, and the caller then handles the dive as a
	// manual one.
	return descriptor ? row->dclib_num : 0;
}

dc_status_t dt_dclib_buffer(const unsigned char *profile, size_t len, int dc_model, unsigned char *image)
{
	if (!image)
		return DC_STATUS_NOMEMORY;
	memset(image, 0, image_header);
	image[3] = (unsigned char)dc_model;
	if (len)
		memcpy(image + image_header, profile, len);
	return DC_STATUS_SUCCESS;
}

const unsigned char *dt_dive_parser(const unsigned char *pos, const unsigned char *end, struct dive *dive)
{
	Cursor c{pos, end};
	Record r{};
	if (!read_record(c, r))
		return nullptr;

	// Zeroed memory lets dtrak_prepare_data free the fields before anything was stored in them.
	device_data_t *devdata = (device_data_t *)calloc(1, sizeof(device_data_t));
	if (!devdata) {
		report_error(trGettext("[Error] Out of memory for dive %d. Abort parsing."), r.number);
		return nullptr;
	}
	fill_dive(dive, r);
	int dc_model = dtrak_prepare_data((int)r.model, devdata);
	if (!dc_model)
		report_error(trGettext("[Warning] Manual dive # %d\n"), r.number);
	dive->dc.model = strdup(devdata->model);
	read_profile(dive, devdata, r, dc_model);

	dive->dc.deviceid = dc_model ? 0xFFFFFFFFu : 0;
	create_device_node(dive->dc.model, dive->dc.deviceid, "", "", dive->dc.model);

	cylinder_t *cyl = &dive->cylinder[0];
	// Bar used is gas used over tank size: 1800000 / 12000 = 150, which leaves 50000 of 200000
	// mbar. The size test also prevents a division by zero.
	if (!(r.gas & 2) && cyl->type.size.mliter) {
		int used_bar = cyl->gas_used.mliter / cyl->type.size.mliter;
		// More used than the assumed fill would give a negative pressure.
		cyl->end.mbar = cyl->start.mbar > used_bar * 1000 ? cyl->start.mbar - used_bar * 1000 : 0;
	}
	free_import_device_data(devdata);
	return c.p;
}

int datatrak_import(struct memblock *mem, struct dive_table *table)
{
	const unsigned char *buffer = (const unsigned char *)mem->buffer;
	const size_t size = buffer ? mem->size : 0;
	const int count = read_file_header(buffer, size);
	if (!count) {
		report_error("%s", trGettext("[Error] File is not a DataTrak file. Aborted"));
		return 1;
	}
	const unsigned char *end = buffer + size;
	const unsigned char *pos = buffer + header_size;
	int result = 0;
	if (size < header_size) {
		report_error("%s", trGettext("Error: no dive"));
		return 1;
	}
	int read = 0;
	while (read < count && pos < end) {
		struct dive *dive = alloc_dive();
		const unsigned char *next = dt_dive_parser(pos, end, dive);
		if (!next) {
			report_error("%s", trGettext("Error: no dive"));
			// This dive was never put into the table, so it is cleared and freed here.
			clear_dive(dive);
			free(dive);
			result = 1;
			break;
		}
		record_dive_to_table(dive, table);
		read++;
		pos = next;
	}
	taglist_cleanup(&g_tag_list);
	if (read)
		mark_divelist_changed(true);
	// Reached after a damaged record too, as the dives before it are already in the table.
	sort_table(table);
	return result;
}
