/*
 * Turns the bytes of one dive into an entry of the main dive table by way of the parser's shared
 * state: cur_dive, cur_sample and event_allocation. parse_dlf_buffer checks the header, opens the
 * dive and its dive computer, takes over the header values and passes the records by their kind to
 * the sample, event or position handler. Those handlers write to whatever dive is open, so they
 * must run between dive_start and dive_end.
 */
#include "core/import/import-dlf.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dclib/parser.h>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/parse.h"
#include "core/qthelper-gps.h"

namespace
{

const size_t header_size = 32;
const size_t record_size = 16;
// Seconds from 1970-01-01 to 2000-01-01.
const timestamp_t dlf_epoch = 946684800;

// Indexed by event code: the order matters, and the 31 in parse_event is the length of this table.
// Codes with a text of their own there, such as 27 and 30, do not read their entry.
const char *const event_names[] = {"",
				   "Setpoint Manual",
				   "Setpoint Auto",
				   "OC",
				   "CCR",
				   "gaschange",
				   "Start",
				   "Too Fast",
				   "Above Ceiling",
				   "Toxic",
				   "Hypox",
				   "Critical",
				   "Sensor Disabled",
				   "Sensor Enabled",
				   "O2 Backup",
				   "Peer Down",
				   "HS Down",
				   "Inconsistent",
				   "",
				   "SCR",
				   "Above Stop",
				   "Safety Miss",
				   "Fatal",
				   "gaschange",
				   "gaschange",
				   "CCR O2 solenoid opened/closed",
				   "User mark",
				   "",
				   "Peer Up",
				   "HS Up",
				   ""};

const char *const setpoint_reasons[] = {" Manual",	" Auto Start", " Auto Hypox", " Auto Timeout",
					" Auto Ascent", " Auto Stall", " Auto SP Low"};

const char *const change_modes[] = {"", ": OC", ": CCR", ": mCCR", ": Free", ": Gauge", ": ASCR", ": PSCR"};

// Fills the name of the event being built, so it is called between event_start and event_end; text
// past 127 characters is cut.
void set_event_name(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void set_event_name(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(event_allocation.event.name, 128, fmt, ap);
	va_end(ap);
}

// The cylinder with this mix, added when the dive has none yet; -1 when all slots are taken.
int cylinder_for_mix(int o2_percent, int he_percent)
{
	for (int i = 0; i < cur_cylinder_index && i < MAX_CYLINDERS; i++) {
		const struct gasmix &mix = cur_dive->cylinder[i].gasmix;
		if (mix.o2.permille == o2_percent * 10 && mix.he.permille == he_percent * 10)
			return i;
	}
	if (cur_cylinder_index >= MAX_CYLINDERS)
		return -1;
	int idx = cur_cylinder_index;
	cylinder_start();
	cur_dive->cylinder[idx].gasmix.o2.permille = o2_percent * 10;
	cur_dive->cylinder[idx].gasmix.he.permille = he_percent * 10;
	cylinder_end();
	return idx;
}

// A repeat of the last sample carrying the new setpoint.
void add_setpoint_sample(unsigned int time, int setpoint_cbar)
{
	// Has to be read before sample_start opens a new sample. A dive's first sample gets the
	// event's time; a later one keeps the time sample_start gave it.
	bool first = get_dc()->samples == 0;
	sample_start();
	if (!cur_sample)
		return;
	if (first)
		cur_sample->time.seconds = time;
	cur_sample->setpoint.mbar = setpoint_cbar * 10;
	sample_end();
}

void gas_change(unsigned int time, const unsigned char *b, int cylinder)
{
	event_start();
	event_allocation.event.time.seconds = time;
	event_allocation.event.type = SAMPLE_EVENT_GASCHANGE2;
	// Oxygen percent in the low 16 bits, helium percent above: 18 and 45 make 18 + 45 * 65536 =
	// 2949138.
	event_allocation.event.value = b[6] + b[7] * 65536;
	event_allocation.event.gas.index = cylinder + 1;
	set_event_name("gaschange");
	event_end();
}

void parse_event(unsigned int time, const unsigned char *b)
{
	int code = b[4];
	switch (code) {
	case 18:
		return;
	case 5:
		gas_change(time, b, cylinder_for_mix(b[6], b[7]));
		return;
	case 23:
	case 24:
		// Neither code adds a cylinder for the mix. Code 24 goes on to a second event at the same
		// time, which names the new mode.
		gas_change(time, b, -1);
		if (code == 23)
			return;
		event_start();
		event_allocation.event.time.seconds = time;
		set_event_name("Change Mode%s", b[8] < 8 ? change_modes[b[8]] : "");
		event_end();
		return;
	}
	event_start();
	event_allocation.event.time.seconds = time;
	switch (code) {
	case 1:
		event_allocation.event.value = b[6];
		set_event_name("Setpoint Manual");
		break;
	case 2:
		event_allocation.event.value = b[6];
		set_event_name("Setpoint Auto%s", b[7] < 7 ? setpoint_reasons[b[7]] : "");
		break;
	case 27:
		set_event_name("%sGF Switch (%d/%d)", b[6] ? "Bailout, " : "", b[7], b[8]);
		break;
	case 30:
		set_event_name("CNS %d%%", b[6]);
		break;
	default:
		set_event_name("%s", code < 31 ? event_names[code] : "");
		break;
	}
	event_end();
	if (code == 1 || code == 2)
		add_setpoint_sample(time, b[6]);
}

void parse_sample(unsigned int time, int subkind, const unsigned char *b, bool rebreather)
{
	sample_start();
	if (!cur_sample)
		return;
	struct sample *s = cur_sample;
	s->time.seconds = time;
	s->depth.mm = le16(b + 4) * 10;
	if (rebreather)
		s->o2sensor[0].mbar = le16(b + 6) / 10;
	// No-stop time and time to surface are 10-bit minutes and the temperature is 9 bits of tenths
	// plus a sign bit, packed across bytes 8 to 11. With 7 in the high half of b[10] and b[11] =
	// 0x0D the temperature is 7 + 13 * 16 = 215 tenths, or 294650 mK. Subkind 1 leaves all three
	// as sample_start set them.
	if (subkind != 1) {
		s->ndl.seconds = (b[8] + (b[9] & 3) * 256) * 60;
		s->tts.seconds = ((b[9] >> 2) + (b[10] & 0x0F) * 64) * 60;
		int tenths = (b[10] >> 4) + (b[11] & 0x1F) * 16;
		if (b[11] & 0x20)
			tenths = -tenths;
		s->temperature.mkelvin = tenths * 100 + 273150;
	}
	s->stopdepth.mm = le16(b + 12) * 10;
	s->in_deco = s->stopdepth.mm != 0;
	sample_end();
}

void parse_position(const unsigned char *b)
{
	// The casts keep the sign: southern latitudes and western longitudes are negative
	// microdegrees. A further position record replaces the dive's site, so the last one counts.
	degrees_t lat = {(int32_t)le32(b + 4)};
	degrees_t lon = {(int32_t)le32(b + 8)};
	cur_latitude = lat;
	cur_longitude = lon;
	cur_dive->dive_site_uuid = create_dive_site_with_gps("", lat, lon, cur_dive->when);
	const char *text = printGPSCoords(lat.udeg, lon.udeg);
	printf("gps: %s\n", text);
	free((void *)text);
}

} // namespace

timestamp_t parse_dlf_timestamp(const unsigned char *buffer)
{
	return (timestamp_t)le32(buffer) + dlf_epoch;
}

int parse_dlf_buffer(const unsigned char *buffer, size_t size)
{
	target_table = &dive_table;
	// The size test also protects the record loop: size - pos is unsigned and would wrap if the
	// data were shorter than the header.
	if (!buffer || size < header_size || memcmp(buffer, "DivE", 4) != 0)
		return -1;

	dive_start();
	divecomputer_start();
	struct divecomputer *dc = get_dc();
	dc->model = strdup("DLF import");
	char serial[8];
	snprintf(serial, sizeof(serial), "%u", le16(buffer + 6));
	dc->serial = strdup(serial);
	cur_dive->when = dc->when = parse_dlf_timestamp(buffer + 8);
	dc->duration.seconds = buffer[12] + buffer[13] * 256 + (buffer[14] & 0xFE) * 65536;
	static const enum dive_comp_type modes[] = {OC, CCR, FREEDIVE, PSCR};
	dc->divemode = modes[(buffer[15] & 0x30) >> 4];
	bool rebreather = dc->divemode == CCR || dc->divemode == PSCR;
	if (rebreather)
		dc->no_o2sensors = 1;
	dc->maxdepth.mm = le16(buffer + 20) * 10;
	dc->surface_pressure.mbar = le16(buffer + 24) / 10;

	// A partial record at the end is ignored.
	for (size_t pos = header_size; size - pos >= record_size; pos += record_size) {
		const unsigned char *b = buffer + pos;
		int kind = b[0] & 0x0F;
		// 17 bits of seconds: b[0] = 0xA0 and b[1] = 2, with the low bits of b[2] clear, give 10 +
		// 2 * 16 = 42. The top three bits of b[2] are the subkind.
		unsigned int time = (b[0] >> 4) + b[1] * 16 + (b[2] & 0x1F) * 4096;
		int subkind = b[2] >> 5;
		if (kind == 0)
			parse_sample(time, subkind, b, rebreather);
		else if (kind <= 5)
			parse_event(time, b);
		else if (kind == 7 && subkind == 4)
			parse_position(b);
	}
	if ((size - header_size) % record_size)
		fprintf(stderr, "DLF: ignoring %zu bytes of a partial record at the end\n",
			(size - header_size) % record_size);

	divecomputer_end();
	dive_end();
	return 0;
}

int try_to_open_dlf(const char *filename, struct memblock *mem)
{
	if (parse_dlf_buffer((const unsigned char *)mem->buffer, mem->size) < 0)
		return report_error(trGettext("Cannot open '%s': it is no Divesoft DLF dive file"), filename);
	return 0;
}
