/*
 * Reads Cochran CAN files into the dive list. try_to_open_cochran() checks the table of offsets at
 * the start of the file, takes the key from the header and has cochran_parse_header() set config,
 * on which the later steps depend. Each pair of neighbouring offsets then bounds one dive block,
 * which cochran_parse_dive() decodes, fills in from its logbook entry and records.
 * cochran_parse_samples() adds the depth profile by summing changes from a starting depth.
 */
#include "core/import/import-can.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/readfile.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/le-bytes.h"
#include "core/parse.h"
#include "core/sha1.h"
#include "core/timeconv.h"
#include "core/units.h"

#define FEET_MM 304.8
#define PSI_PA 6894.757293168361
// The header follows the offset table, which fills the file up to this point with four-byte
// entries.
#define HEADER_START 0x40000u
// Where the logbook entry begins within a decoded dive block; the samples follow it directly.
#define LOGBOOK_START 0x4914u

// The model of the last header read; each file's header sets it before its dives are read.
static struct cochran_config {
	enum cochran_type type;
	unsigned int logbook_size;
	unsigned int sample_size;
} config;

// Adds the repeating key to the bytes from start to end, stopping at size, and leaves the rest of
// dst alone. The sum wraps at 256: 0xF0 plus 0x20 gives 0x10. With a key of three bytes and an
// offset of 1, the key positions run 1, 2, 0, 1.
void partial_decode(unsigned int start, unsigned int end, const unsigned char *decode, unsigned int offset,
		    unsigned int mod, const unsigned char *buf, unsigned int size, unsigned char *dst)
{
	// Modulo arithmetic keeps the position inside the key even when a range starts past a
	// one-byte key.
	unsigned int p = offset % mod;
	for (unsigned int i = start; i < end && i < size; i++) {
		dst[i] = (unsigned char)(buf[i] + decode[p]);
		p = (p + 1) % mod;
	}
}

// The number of bytes that follow the code byte, or 0 for an unknown code. The table depends on
// config.type, so the header must have been parsed.
int cochran_predive_event_bytes(unsigned char code)
{
	static const int gem_com[][2] = {{0x00, 16}, {0x01, 20}, {0x02, 17}, {0x03, 16}, {0x06, 18},
					 {0x07, 18}, {0x08, 18}, {0x09, 18}, {0x0A, 18}, {0x0B, 18},
					 {0x0C, 18}, {0x0D, 18}, {0x0E, 18}, {0x10, 20}, {-1, 0}};
	static const int emc[][2] = {{0x00, 18}, {0x01, 22}, {0x02, 19}, {0x03, 18}, {0x06, 20}, {0x07, 20},
				     {0x0A, 20}, {0x0B, 20}, {0x0F, 18}, {0x10, 20}, {-1, 0}};
	const int(*table)[2] = config.type == TYPE_EMC ? emc : gem_com;
	for (int i = 0; table[i][0] >= 0; i++) {
		if (table[i][0] == code)
			return table[i][1];
	}
	return 0;
}

// Also excludes the code byte, so callers step on by one more than this.
int cochran_dive_event_bytes(unsigned char code)
{
	return code == 0xAB || code == 0xAD ? 4 : 0;
}

// Applies the event entry s (remain bytes left in the stream) at the given time.
static void cochran_dive_event(struct divecomputer *dc, const unsigned char *s, unsigned int remain,
			       unsigned int seconds, bool *in_deco, double *deco_ceiling, int *deco_time)
{
	static const struct {
		unsigned char code;
		const char *name;
		int type, flags;
	} events[] = {
	    {0xC1, "ascent", 3, 1},	     {0xC3, "OLF", 19, 1},
	    {0xC4, "maxdepth", 18, 1},	     {0xC5, "deco stop", 1, 1},
	    {0xC8, "pO\xe2\x82\x82", 20, 1}, {0xE8, "pO\xe2\x82\x82", 20, 1},
	    {0xCD, "gaschange", 11, 0},	     {0xEF, "gaschange", 11, 0},
	    {0xF3, "gaschange", 11, 0},	     {0xCE, "rbt", 2, 1},
	    {0xD6, "ceiling", 4, 1},	     {0xD8, "deco stop", 1, 2},
	    {0xDB, "deco stop", 1, 2},	     {0xE1, "ascent", 3, 2},
	    {0xE2, "transmitter", 6, 1},     {0xEE, "rbt", 2, 2},
	    {0xF6, "ceiling", 4, 2},
	};
	switch (s[0]) {
	// These two codes move the ceiling by ten feet, down for 0xAB and up for 0xAD, and add no
	// event. The stop time is in minutes less one: bytes of 4 and 0 give 300 seconds.
	case 0xAB:
	case 0xAD:
		*deco_ceiling += s[0] == 0xAB ? 10 : -10;
		// A stop cut off by the end of the stream keeps the stop time it had.
		if (remain >= 5)
			*deco_time = (s[3] + s[4] * 256 + 1) * 60;
		return;
	case 0xC5:
		*in_deco = true;
		break;
	case 0xD8:
	case 0xDB:
		*in_deco = false;
		break;
	}
	// Codes that are not in the table are passed over silently.
	for (const auto &e : events) {
		if (e.code == s[0]) {
			add_event(dc, seconds, e.type, e.flags, 0, e.name);
			return;
		}
	}
}

// Rounds to the nearest millimetre: 33 feet give 10058.
static int to_mm(double feet)
{
	return (int)lrint(feet * FEET_MM);
}

static unsigned long f_to_mkelvin(double f)
{
	return C_to_mkelvin((f - 32) / 1.8);
}

// Walks the sample stream into the dive's first dive computer.
static void cochran_parse_samples(struct dive *dive, const unsigned char *log, const unsigned char *samples,
				  unsigned int size, unsigned int *duration, double *max_depth,
				  double *avg_depth, double *min_temp)
{
	// Depths stay in feet and temperatures in Fahrenheit while the stream is walked, and are
	// converted when a sample is stored. The maximum, mean and minimum are gathered on the way for
	// a caller whose logbook entry lacks them.
	struct divecomputer *dc = &dive->dc;
	double depth, temp, psi = 0;
	unsigned int interval;
	// The starting values sit at different places for each model. The EMC depth is whole feet plus
	// 256ths, the others count quarter feet.
	if (config.type == TYPE_EMC) {
		depth = log[0x2B] + log[0x2A] / 256.0;
		temp = log[0x37];
		interval = log[0x1B3];
	} else {
		depth = le16(log + 0x38) / 4.0;
		temp = log[0x2D];
		interval = log[0xED];
		if (config.type == TYPE_GEMINI)
			psi = le16(log + 0x3E);
	}
	bool in_deco = false;
	double deco_ceiling = 0;
	int deco_time = 0, ndl = 0;
	*max_depth = 0;
	*avg_depth = 0;
	*min_temp = 255;

	unsigned int offset = 0;
	// Skips the entries ahead of the dive, up to an event code or a 0x40 byte. Each step moves at
	// least one byte, so unknown codes cannot stall the loop.
	while (offset < size && samples[offset] < 0x80 && samples[offset] != 0x40)
		offset += 1 + cochran_predive_event_bytes(samples[offset]);

	unsigned int c = 0;
	// Testing the offset first keeps the unsigned subtraction from wrapping. One byte more than a
	// sample must remain.
	while (offset < size && size - offset >= config.sample_size + 1) {
		const unsigned char *s = samples + offset;
		unsigned int remain = size - offset;
		unsigned int seconds = c * interval;
		struct sample *sample = prepare_sample(dc);
		if (!sample)
			break;
		sample->time.seconds = seconds;
		if (s[0] >= 0x80) {
			// An event does not advance c or finish the sample, so it gets the time of the sample
			// that follows it.
			cochran_dive_event(dc, s, remain, seconds, &in_deco, &deco_ceiling, &deco_time);
			offset += 1 + cochran_dive_event_bytes(s[0]);
			continue;
		}
		// The low six bits are quarter feet and 0x40 marks a rise: 0x08 goes down two feet and
		// 0x48 goes up two.
		double change = (s[0] & 0x3F) / 4.0;
		depth += s[0] & 0x40 ? -change : change;
		// Sign and magnitude, where a set top bit counts as positive. As the Gemini case subtracts
		// v, 0x84 lowers the pressure by 1 psi.
		int v = (s[1] & 0x80 ? 1 : -1) * (s[1] & 0x7F);
		// The second byte takes turns between quantities, chosen by the sample count c. What a
		// sample does not carry keeps its previous value. For a byte of 101 the Commander gives 70
		// degrees, as the shift drops the half, and the others 70.5.
		switch (config.type) {
		case TYPE_COMMANDER:
			if (c % 2)
				temp = (s[1] >> 1) + 20;
			break;
		case TYPE_GEMINI:
			if (c % 4 == 2)
				psi -= v / 4.0;
			else if (c % 4 == 3)
				temp = s[1] / 2.0 + 20;
			break;
		case TYPE_EMC:
			if (c % 2)
				temp = s[1] / 2.0 + 20;
			// The high byte of the time lies in the next three-byte sample, at s[5], hence the six
			// bytes required.
			if (c % 24 == 20 && remain >= 6) {
				if (!in_deco) {
					ndl = (s[2] + s[5] * 256 + 1) * 60;
					// The no-stop time and the stop time exclude each other, so setting one clears
					// the other.
					deco_time = 0;
				} else {
					ndl = 0;
				}
			} else if (c % 24 == 22 && remain >= 6 && in_deco) {
				deco_time = (s[2] + s[5] * 256 + 1) * 60;
				ndl = 0;
			}
			break;
		}
		*max_depth = std::max(*max_depth, depth);
		*min_temp = std::min(*min_temp, temp);
		*avg_depth = (c * *avg_depth + depth) / (c + 1);

		sample->depth.mm = to_mm(depth);
		sample->ndl.seconds = ndl;
		sample->in_deco = in_deco;
		sample->stoptime.seconds = deco_time;
		sample->stopdepth.mm = to_mm(deco_ceiling);
		sample->temperature.mkelvin = f_to_mkelvin(temp);
		sample->sensor[0] = 0;
		// From psi by way of pascal to millibar: 100 psi give 6895. It stays 0 for the models
		// other than the Gemini.
		sample->pressure[0].mbar = lrint(psi * PSI_PA / 100);
		finish_sample(dc);
		offset += config.sample_size;
		c++;
	}
	*duration = c > 0 && interval > 0 ? c * interval - 1 : 0;
}

// Decodes the header and sets the model; 0, or -1 after report_error.
static int cochran_parse_header(const unsigned char *decode, unsigned int mod, const unsigned char *in,
				unsigned int size)
{
	std::vector<unsigned char> buf(size);
	// The first 258 bytes hold the key and its length and are not encoded, so they are copied as
	// they are.
	memcpy(buf.data(), in, std::min(size, 258u));
	static const unsigned int ranges[] = {258, 270, 2836, 6932, 11028, 15124, 21524};
	for (unsigned int i = 0; i < sizeof(ranges) / sizeof(ranges[0]); i++) {
		unsigned int end = i + 1 < sizeof(ranges) / sizeof(ranges[0]) ? ranges[i + 1] : size;
		// The key starts again at its first byte in each range, so these boundaries must match the
		// file exactly.
		partial_decode(ranges[i], end, decode, 0, mod, in, size, buf.data());
	}
	// The caller has made sure of at least 308 bytes, which makes index 0x133 the last one certain
	// to exist.
	switch (buf[0x133]) {
	case '2':
		config.type = buf[0x132] == 0x10 ? TYPE_GEMINI : TYPE_COMMANDER;
		config.logbook_size = 256;
		config.sample_size = 2;
		return 0;
	case '3':
		config.type = TYPE_EMC;
		config.logbook_size = 512;
		config.sample_size = 3;
		return 0;
	}
	// Said as a character only when it is one, so the message stays valid text.
	char version = buf[0x133] >= 0x20 && buf[0x133] < 0x7F ? (char)buf[0x133] : '?';
	return report_error(trGettext("Unknown log format v%c"), version);
}

static void cochran_parse_dive(const unsigned char *decode, unsigned int mod, const unsigned char *in,
			       unsigned int size)
{
	unsigned int lb_size = config.logbook_size;
	// Too short to hold a logbook entry. Empty blocks, where two offsets are equal, end here as
	// well.
	if (size < LOGBOOK_START + lb_size)
		return;
	std::vector<unsigned char> buf(size);
	// The first range begins at the second key byte, the others at the first.
	const unsigned int ranges[] = {0, 0xFFF, 0x1FFF, 0x2FFF, 0x48FF, LOGBOOK_START + lb_size, size};
	for (unsigned int i = 0; i + 1 < sizeof(ranges) / sizeof(ranges[0]); i++)
		partial_decode(ranges[i], ranges[i + 1], decode, i == 0 ? 1 : 0, mod, in, size, buf.data());
	const unsigned char *log = buf.data() + LOGBOOK_START;
	bool emc = config.type == TYPE_EMC;

	struct dive *dive = alloc_dive();
	struct divecomputer *dc = &dive->dc;
	static const char *const models[] = {"Gemini", "Commander", "EMC"};
	// Indexed by the type, so the names have to follow the order of enum cochran_type.
	dc->model = strdup(models[config.type]);
	dc->deviceid = config.type == TYPE_GEMINI ? buf[0x18C] << 8 | buf[0x18D] : le32(buf.data() + 0x31E);

	int cylinders = config.type == TYPE_GEMINI ? 1 : config.type == TYPE_COMMANDER ? 2 : 4;
	for (int k = 0; k < cylinders; k++) {
		cylinder_t *cyl = &dive->cylinder[k];
		fill_default_cylinder(dive, cyl);
		// A damaged byte must not make a gas of more than all of it.
		int o2 = std::min(10 * (emc ? log[0x91 + 2 * k] : log[0xD3 + 2 * k]), 1000);
		// Helium gets at most what oxygen leaves: with 210 permille oxygen it is capped at 790.
		int he = emc ? std::min(10 * log[0xA5 + 2 * k], 1000 - o2) : 0;
		cyl->gasmix.o2.permille = o2;
		cyl->gasmix.he.permille = he;
	}

	struct tm tm = {};
	// The EMC stores the date and time fields in another order than the other models.
	tm.tm_min = emc ? log[1] : log[0];
	tm.tm_sec = emc ? log[0] : log[1];
	tm.tm_hour = emc ? log[2] : log[3];
	tm.tm_mday = emc ? log[3] : log[2];
	// The log counts months from 1, struct tm from 0.
	tm.tm_mon = (emc ? log[4] : log[5]) - 1;
	tm.tm_year = emc ? log[5] : log[4];
	dive->when = dc->when = utc_mktime(&tm);

	const unsigned char *number = log + (emc ? 0x56 : 0x46);
	dive->number = le16(number) + 1;
	dc->duration.seconds = le16(log + (emc ? 0x130 : 0xA6)) * 60;
	dc->surfacetime.seconds = le16(log + (emc ? 0x54 : 0x44)) * 60;
	const unsigned char *max_bytes = log + (emc ? 0x132 : 0xA8);
	dc->maxdepth.mm = to_mm(le16(max_bytes) / 4);
	dc->meandepth.mm = to_mm(le16(log + (emc ? 0x136 : 0xAA)) / 4);
	dc->watertemp.mkelvin = f_to_mkelvin(log[emc ? 0x125 : 0x99]);
	double altitude = log[emc ? 0x59 : 0x49];
	// The altitude byte counts steps of 250 feet, and the standard atmosphere formula turns it
	// into a pressure: 4 means 1000 feet and gives 977 mbar.
	dc->surface_pressure.mbar =
	    lrint(1.01325 * 1000 * pow(1 - altitude * 250 * 0.3048 * 2.25577e-05, 5.25588));
	dc->salinity = (emc ? log[0x18] & 3 : log[0x19]) * 150 + 10000;

	unsigned char hash[20];
	// Hashes the two stored bytes of the dive number, so reading the same dive again yields the
	// same id.
	sha1(number, 2, hash);
	dc->diveid = le32(hash);

	// A maximum depth of 0xFFFF marks an entry whose summary was not completed; the figures taken
	// from the samples then replace it below.
	bool damaged = max_bytes[0] == 0xFF && max_bytes[1] == 0xFF;

	unsigned int sample_start = LOGBOOK_START + lb_size;
	unsigned int sample_size = size - sample_start;
	uint32_t first = le32(log + 0x1E), last = le32(log + (emc ? 0x100 : 0x80));
	// The two offsets give the length of the samples, limited to the bytes at hand. If they make
	// no sense, the rest of the block is used.
	if (first < last && last != 0xFFFFFFFF)
		sample_size = std::min(last - first, sample_size);

	unsigned int duration;
	double max_depth, avg_depth, min_temp;
	cochran_parse_samples(dive, log, buf.data() + sample_start, sample_size, &duration, &max_depth,
			      &avg_depth, &min_temp);
	if (damaged) {
		dc->maxdepth.mm = to_mm(max_depth);
		dc->meandepth.mm = to_mm(avg_depth);
		dc->watertemp.mkelvin = f_to_mkelvin(min_temp);
		dc->duration.seconds = duration;
	}

	dive->downloaded = true;
	record_dive(dive);
	mark_divelist_changed(true);
}

// Returns 0 if the file does not look like this format, 1 once its dives are read, and a negative
// value after an error was reported.
int try_to_open_cochran(const char *filename, struct memblock *mem)
{
	const unsigned char *file = (const unsigned char *)mem->buffer;
	size_t file_size = mem->size;
	// The lower limit covers the whole offset table, so the loop below can read its entries; the
	// upper one keeps positions within 32 bits.
	if (!file || file_size <= 0x3FFFF || file_size > 0xFFFFFFFFu)
		return 0;
	uint32_t header_end = le32(file), first_end = le32(file + 4);
	if (header_end <= 0x3FFFF || first_end < header_end || first_end > file_size)
		return 0;

	// The key (up to 256 bytes) and the version byte lie in the first 308 header bytes.
	unsigned int header_size = header_end - HEADER_START;
	if (header_size < 308)
		return report_error(trGettext("Cannot read '%s': its Cochran CAN header is cut short"),
				    filename);
	const unsigned char *decode = file + HEADER_START + 1;
	// The byte holds the key length less one, so the length is 1 to 256 and the modulo by it is
	// never by zero.
	unsigned int mod = file[HEADER_START + 0x101] + 1u;
	if (cochran_parse_header(decode, mod, file + HEADER_START, header_size) < 0)
		return -1;

	for (unsigned int i = 0; i < 0xFFFE; i++) {
		// Entry i is the start of a dive and entry i + 1 both its end and the start of the next.
		// The first dive begins where the header ends.
		uint32_t a = le32(file + 4 * i), b = le32(file + 4 * i + 4);
		if (b < a || b > file_size) {
			// Unused table entries point nowhere; a dive that starts inside the file and ends
			// beyond it is a file cut short.
			if (a < file_size && b > file_size && b != 0xFFFFFFFF)
				report_error(trGettext("Cochran CAN file '%s' ends inside a dive; the dives "
						       "before it were read"),
					     filename);
			break;
		}
		cochran_parse_dive(decode, mod, file + a, b - a);
	}
	return 1;
}
