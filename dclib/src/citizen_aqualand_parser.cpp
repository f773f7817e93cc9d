/*
 * Decodes a downloaded dive whose numbers are packed as decimal digits, one per nibble. A 32-byte
 * header gives the date, maximum depth and dive time; behind it come a depth section and a
 * temperature section, each a run of three-digit values closed by its own marker byte. Nothing
 * decoded is kept: each getter checks the length and reads the bytes again, and the sample walk
 * gathers both sections into one list before it calls back. Byte 4 of the header selects feet and
 * Fahrenheit instead of metres and Celsius.
 */
#include "citizen_aqualand.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"
#include "parser-private.h"

#include "dclib/datetime.h"

#include <new>
#include <vector>

namespace
{

const unsigned int SZ_HEADER = 32;
const unsigned int IMPERIAL = 0xA6;
const unsigned int NO_DEPTH = 999;
const unsigned int INTERVAL = 5;
const unsigned int TEMPERATURE_INTERVAL = 300;
const unsigned char DEPTH_END = 0xEF;
const unsigned char TEMPERATURE_END = 0xFF;
const double FEET = 0.3048;

struct citizen_aqualand_parser_t {
	dc_parser_t base;
};

dc_status_t citizen_aqualand_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					     unsigned int size);
dc_status_t citizen_aqualand_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t citizen_aqualand_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					      void *value);
dc_status_t citizen_aqualand_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata);

const dc_parser_vtable_t citizen_aqualand_parser_vtable = {
    sizeof(citizen_aqualand_parser_t),
    DC_FAMILY_CITIZEN_AQUALAND,
    citizen_aqualand_parser_set_data,
    citizen_aqualand_parser_get_datetime,
    citizen_aqualand_parser_get_field,
    citizen_aqualand_parser_samples_foreach,
    nullptr, // destroy
};

// The decimal digit at nibble position n (high nibble of byte n / 2 when n is even).
unsigned int nibble(const unsigned char data[], unsigned int n)
{
	const unsigned char byte = data[n / 2];
	return n % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Three digits from nibble position n on, as a number.
unsigned int digits3(const unsigned char data[], unsigned int n)
{
	return nibble(data, n) * 100 + nibble(data, n + 1) * 10 + nibble(data, n + 2);
}

bool imperial(const unsigned char data[])
{
	return data[4] == IMPERIAL;
}

// Nothing to reset, since no decoded state survives between calls.
dc_status_t citizen_aqualand_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t citizen_aqualand_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (datetime) {
		// Two bytes form the four-digit year: 0x19 and 0x98 give 1998.
		datetime->year = bcd2dec(p[5]) * 100 + bcd2dec(p[6]);
		datetime->month = bcd2dec(p[7]);
		datetime->day = bcd2dec(p[8]);
		datetime->hour = bcd2dec(p[10]);
		datetime->minute = bcd2dec(p[11]);
		datetime->second = bcd2dec(p[12]);
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t citizen_aqualand_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int,
					      void *value)
{
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	// A null value only asks whether the header is complete; the type is not looked at.
	if (value == nullptr)
		return DC_STATUS_SUCCESS;
	switch (type) {
	case DC_FIELD_MAXDEPTH: {
		// Nibble 36 is the high half of byte 18, so bytes 0x12 0x34 there read as 123: 12.3 m, or
		// 123 feet when imperial.
		const unsigned int depth = digits3(p, 36);
		*static_cast<double *>(value) = imperial(p) ? depth * FEET : depth / 10.0;
		return DC_STATUS_SUCCESS;
	}
	// Nibble 45 is the low half of byte 22. The digits are minutes, so 045 becomes 2700 seconds.
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = digits3(p, 45) * 60;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_DIVEMODE:
		*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_GAUGE;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Reads one section of three-digit values from nibble *n on, up to and including its end marker.
bool read_section(dc_context_t *context, const unsigned char data[], unsigned int size, unsigned int *n,
		  unsigned char marker, std::vector<unsigned int> &values)
{
	const unsigned int nibbles = 2 * size;
	unsigned int pos = *n;
	while (pos + 3 <= nibbles) {
		// A value touches two bytes, so a marker in either one ends the run. The marker fills a
		// whole byte, so after an odd number of nibbles the unused half byte is skipped: starting
		// at nibble 64, one value ends at 67, the marker sits at 68 (byte 34) and n becomes 70.
		if (data[pos / 2] == marker || data[pos / 2 + 1] == marker) {
			pos += pos % 2;
			break;
		}
		values.push_back(digits3(data, pos));
		pos += 3;
	}
	// The marker may be the very last byte, where the loop stops because two nibbles are left
	// instead of three; this test still accepts it.
	if (pos + 2 > nibbles || data[pos / 2] != marker) {
		ERROR(context, "No end marker found.");
		return false;
	}
	*n = pos + 2;
	return true;
}

dc_status_t citizen_aqualand_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata)
{
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	std::vector<unsigned int> values;
	try {
		// An upper bound for both sections together, so the push_back calls outside this try need
		// no new memory: 96 bytes reserve (192 - 62) / 3 = 43, while the 128 nibbles after the
		// header hold at most 42 values. The smallest dive of 32 bytes leaves 2, so the
		// subtraction does not wrap.
		values.reserve((2 * size - 62) / 3);
	} catch (const std::bad_alloc &) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	unsigned int n = 2 * SZ_HEADER;
	if (!read_section(abstract->context, data, size, &n, DEPTH_END, values))
		return DC_STATUS_DATAFORMAT;
	const unsigned int ndepths = (unsigned int)values.size();
	// Temperatures go into the same list, so they begin at index ndepths.
	if (!read_section(abstract->context, data, size, &n, TEMPERATURE_END, values))
		return DC_STATUS_DATAFORMAT;

	const bool feet = imperial(data);
	unsigned int time = 0;
	for (unsigned int i = 0; i < ndepths; ++i) {
		unsigned int depth = values[i];
		if (depth == NO_DEPTH) {
			// No reading: the mean of the stored neighbours.
			const unsigned int before = i > 0 ? values[i - 1] : 0;
			// At either end of the dive the missing neighbour counts as 0. Stored values 120, 999,
			// 130 give 125 for the middle one.
			const unsigned int after = i + 1 < ndepths ? values[i + 1] : 0;
			depth = (before + after) / 2;
		}
		dc_sample_value_t sample = {};
		// Advanced first, so the first sample lies at 5 seconds; the time goes out ahead of the
		// values that belong to it.
		time += INTERVAL;
		sample.time = time;
		if (callback)
			callback(DC_SAMPLE_TIME, sample, userdata);
		sample.depth = feet ? depth * FEET : depth / 10.0;
		if (callback)
			callback(DC_SAMPLE_DEPTH, sample, userdata);
		if (time % TEMPERATURE_INTERVAL == 0) {
			// One temperature for every 60 samples. At 300 seconds k is ndepths + 1, so the
			// section's first value is passed over; the size test covers a section that runs out
			// before the depths do.
			const unsigned int k = ndepths + time / TEMPERATURE_INTERVAL;
			if (k < values.size()) {
				const double t = values[k];
				sample.temperature = feet ? (t - 32.0) * 5.0 / 9.0 : t / 10.0;
				if (callback)
					callback(DC_SAMPLE_TEMPERATURE, sample, userdata);
			}
		}
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t citizen_aqualand_parser_create(dc_parser_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &citizen_aqualand_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
