/*
 * Decodes one dive of the Edy family from memory into a date, summary fields and a stream of
 * samples. cressi_edy_parser_create allocates the parser record and stores the model number; the
 * other entry points are reached through the vtable. Nothing decoded is kept between calls: each
 * getter and the sample walk first check that the 32-byte header is present and then read
 * abstract->data again. The model number selects the unit of the dive time, the sample interval
 * and whether a sample's gas mix bits count.
 */
#include "cressi_edy.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"
#include "parser-private.h"

#include "dclib/datetime.h"

namespace
{

const unsigned int SZ_HEADER = 32;
const unsigned int MAX_GASMIXES = 3;
const unsigned int MODEL_EDY = 8;
const unsigned int MODEL_IQ700 = 5;

struct cressi_edy_parser_t {
	dc_parser_t base;
	unsigned int model;
};

dc_status_t cressi_edy_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t cressi_edy_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t cressi_edy_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value);
dc_status_t cressi_edy_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata);

const dc_parser_vtable_t cressi_edy_parser_vtable = {
    sizeof(cressi_edy_parser_t),
    DC_FAMILY_CRESSI_EDY,
    cressi_edy_parser_set_data,
    cressi_edy_parser_get_datetime,
    cressi_edy_parser_get_field,
    cressi_edy_parser_samples_foreach,
    nullptr, // destroy
};

// Two BCD digits of a byte, and three- and four-digit BCD numbers whose top byte holds one digit.
unsigned int bcd(unsigned char value)
{
	return bcd2dec(value);
}

unsigned int bcd3(const unsigned char *p)
{
	// The high nibble of the first byte is masked off because sample records keep flags there:
	// 0x12 0x34 gives 2 * 100 + 34 = 234.
	return bcd(p[0] & 0x0F) * 100 + bcd(p[1]);
}

dc_status_t cressi_edy_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	// No per-dive state is derived from the data, so there is nothing to reset when a new dive is
	// set.
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_edy_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (datetime) {
		datetime->year = (int)bcd(p[4]) + 2000;
		datetime->month = (p[5] & 0xF0) >> 4;
		// The month is a plain nibble, while the day is split over two bytes: 0xC2 0x50 gives
		// month 12 and day 2 * 10 + 5 = 25.
		datetime->day = (p[5] & 0x0F) * 10 + ((p[6] & 0xF0) >> 4);
		datetime->hour = (int)bcd(p[14]);
		datetime->minute = (int)bcd(p[15]);
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_edy_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value)
{
	cressi_edy_parser_t *parser = driver_record<cressi_edy_parser_t>(abstract);
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;

	switch (type) {
	case DC_FIELD_DIVETIME:
		// The Edy stores minutes and seconds, the others three digits of whole minutes: 0x01 0x30
		// is 90 seconds on the Edy and 130 * 60 = 7800 seconds elsewhere.
		if (parser->model == MODEL_EDY)
			*(unsigned int *)value = bcd(p[12] & 0x0F) * 60 + bcd(p[13]);
		else
			*(unsigned int *)value = bcd3(p + 12) * 60;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*(double *)value = bcd3(p + 2) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = (bcd(p[11]) * 100 + bcd(p[12])) / 100.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = cressi_edy_parser_count_gasmixes(p);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// The oxygen bytes count down from offset 23; an index past the list names no mix.
		if (flags >= cressi_edy_parser_count_gasmixes(p))
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = bcd(p[23 - flags]) / 100.0;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t cressi_edy_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata)
{
	cressi_edy_parser_t *parser = driver_record<cressi_edy_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;

	// The result is in seconds. Only the IQ-700 looks at the header flag, which halves its
	// interval from 30 to 15.
	unsigned int interval = 30;
	if (parser->model == MODEL_EDY)
		interval = 1;
	else if (parser->model == MODEL_IQ700 && (data[7] & 0x40))
		interval = 15;

	const unsigned int ngasmixes = cressi_edy_parser_count_gasmixes(data);
	const unsigned int NOGASMIX = 0xFFFFFFFF;
	// No index taken from a record can equal this value, so the first sample reports its mix and
	// later ones only a change.
	unsigned int gasmix_previous = NOGASMIX;
	unsigned int time = 0;
	unsigned int offset = SZ_HEADER;
	// The end marker has to be tested before the length is taken, since 0xFF also has the top bit
	// set and would pass for a six-byte record.
	while (offset + 2 <= size && data[offset] != 0xFF) {
		const unsigned char *record = data + offset;
		// A set top bit means four extra bytes, which are stepped over without being decoded.
		const unsigned int length = (record[0] & 0x80) ? 6 : 2;
		if (length > size - offset)
			break; // a record cut off at the end of the dive

		dc_sample_value_t sample = {};
		// Time advances before it is reported, so the first sample lies one interval into the dive
		// and not at zero.
		time += interval;
		sample.time = time;
		if (callback)
			callback(DC_SAMPLE_TIME, sample, userdata);

		sample = {};
		sample.depth = bcd3(record) / 10.0;
		if (callback)
			callback(DC_SAMPLE_DEPTH, sample, userdata);

		if (ngasmixes > 0) {
			// The bytes 0x21 0x85 mean mix 1 at 18.5 m.
			const unsigned int gasmix =
			    parser->model == MODEL_IQ700 ? 0 : (record[0] >> 5) & 0x03;
			if (gasmix >= ngasmixes) {
				ERROR(abstract->context, "Invalid gas mix index.");
				return DC_STATUS_DATAFORMAT;
			}
			if (gasmix != gasmix_previous) {
				sample = {};
				sample.gasmix = gasmix;
				if (callback)
					callback(DC_SAMPLE_GASMIX, sample, userdata);
				gasmix_previous = gasmix;
			}
		}

		offset += length;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

// Counts down from offset 23 and stops at the first 0xF0, so a mix behind an unused slot is not
// counted. No size is passed in: the caller must have made sure that at least 24 bytes are there.
extern "C" unsigned int cressi_edy_parser_count_gasmixes(const unsigned char *data)
{
	unsigned int count = 0;
	while (count < MAX_GASMIXES && data[23 - count] != 0xF0)
		count++;
	return count;
}

extern "C" dc_status_t cressi_edy_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &cressi_edy_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	driver_record<cressi_edy_parser_t>(abstract)->model = model;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
