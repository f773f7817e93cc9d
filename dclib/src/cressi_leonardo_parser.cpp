/*
 * Decodes one dive as cut out by cressi_leonardo_extract_dives: an 82-byte logbook entry followed
 * by the samples of its profile. cressi_leonardo_parser_create stores the model number, and the
 * other entry points are reached through the vtable and read the data afresh on each call. The
 * model matters in two places: the Drake keeps its sample interval in the entry and has no gas
 * mix, while the others use 20 seconds and one mix. The interval scales both the dive time and the
 * sample times, so an interval of zero fails the call.
 */
#include "cressi_leonardo.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"
#include "parser-private.h"

#include "dclib/datetime.h"

namespace
{

// Equal to the size of a logbook entry in the download code, so the samples begin right behind it.
const unsigned int SZ_HEADER = 82;
const unsigned int MODEL_DRAKE = 6;
// The mark is compared as a little-endian word, so in memory it is the byte 0x00 followed by 0xFF.
const unsigned int SURFACE_MARK = 0xFF00;

struct cressi_leonardo_parser_t {
	dc_parser_t base;
	unsigned int model;
};

dc_status_t cressi_leonardo_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					    unsigned int size);
dc_status_t cressi_leonardo_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t cressi_leonardo_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value);
dc_status_t cressi_leonardo_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata);

const dc_parser_vtable_t cressi_leonardo_parser_vtable = {
    sizeof(cressi_leonardo_parser_t),
    DC_FAMILY_CRESSI_LEONARDO,
    cressi_leonardo_parser_set_data,
    cressi_leonardo_parser_get_datetime,
    cressi_leonardo_parser_get_field,
    cressi_leonardo_parser_samples_foreach,
    nullptr, // destroy
};

// Seconds between samples: fixed, except the Drake which stores it in the entry. 0 when the
// stored interval is 0 (logged).
unsigned int sample_interval(cressi_leonardo_parser_t *parser)
{
	if (parser->model != MODEL_DRAKE)
		return 20;
	const unsigned int interval = parser->base.data[23];
	if (interval == 0)
		ERROR(parser->base.context, "Invalid sample interval");
	return interval;
}

dc_status_t cressi_leonardo_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_leonardo_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (datetime) {
		// These are plain binary numbers, not BCD: a year byte of 17 means 2017.
		datetime->year = p[8] + 2000;
		datetime->month = p[9];
		datetime->day = p[10];
		datetime->hour = p[11];
		datetime->minute = p[12];
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_leonardo_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value)
{
	cressi_leonardo_parser_t *parser = driver_record<cressi_leonardo_parser_t>(abstract);
	if (driver_dive_too_short(abstract, SZ_HEADER))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	// Checked ahead of the field type, so a Drake entry with a zero interval fails for each field,
	// even for those that do not use the interval.
	const unsigned int interval = sample_interval(parser);
	if (interval == 0)
		return DC_STATUS_DATAFORMAT;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;

	// The Drake stores no gas mix.
	const unsigned int ngasmixes = parser->model == MODEL_DRAKE ? 0 : 1;
	switch (type) {
	// The entry holds the number of sample intervals: 90 of them at 20 seconds make 1800 seconds.
	case DC_FIELD_DIVETIME:
		*(unsigned int *)value = interval * array_uint16_le(p + 6);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*(double *)value = array_uint16_le(p + 32) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// With one mix only index 0 passes, and on the Drake none does.
		if (flags >= ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = p[25] / 100.0;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = p[34];
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t cressi_leonardo_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata)
{
	cressi_leonardo_parser_t *parser = driver_record<cressi_leonardo_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	// A dive whose profile pointers were invalid is handed out with size 0. It counts here as a
	// dive without samples, whereas the getters refuse it.
	if (size < SZ_HEADER)
		return DC_STATUS_SUCCESS; // no profile
	const unsigned int interval = sample_interval(parser);
	if (interval == 0)
		return DC_STATUS_DATAFORMAT;

	const bool gasmix = parser->model != MODEL_DRAKE;
	bool first = true;
	unsigned int time = 0;
	unsigned int offset = SZ_HEADER;
	while (offset + 2 <= size) {
		dc_sample_value_t sample = {};
		// The mark sits in the second word, so it must be looked for before the first word is
		// taken as a depth. The bytes 30, 2, 0x00, 0xFF add 30 + 60 * 2 = 150 seconds and report a
		// depth of zero.
		if (offset + 4 <= size && array_uint16_le(data + offset + 2) == SURFACE_MARK) {
			// A surface interval: seconds and minutes of its length.
			time += data[offset] + 60 * (data[offset + 1] & 0x07);
			sample.time = time;
			if (callback)
				callback(DC_SAMPLE_TIME, sample, userdata);
			sample = {};
			sample.depth = 0.0;
			if (callback)
				callback(DC_SAMPLE_DEPTH, sample, userdata);
			offset += 4;
			continue;
		}

		const unsigned int word = array_uint16_le(data + offset);
		time += interval;
		sample.time = time;
		if (callback)
			callback(DC_SAMPLE_TIME, sample, userdata);
		sample = {};
		// The low 11 bits are tenths of a metre and the top two an ascent level: 0x40C8 is 20.0 m
		// with level 1.
		sample.depth = (word & 0x07FF) / 10.0;
		if (callback)
			callback(DC_SAMPLE_DEPTH, sample, userdata);
		// The only mix is reported once, at the first ordinary sample. A surface interval before
		// it does not use up the flag.
		if (first && gasmix) {
			sample = {};
			sample.gasmix = 0;
			if (callback)
				callback(DC_SAMPLE_GASMIX, sample, userdata);
		}
		first = false;
		const unsigned int ascent = (word & 0xC000) >> 14;
		// Level 0 produces no event; levels 1 to 3 are passed on as the event value.
		if (ascent) {
			sample = {};
			sample.event.type = SAMPLE_EVENT_ASCENT;
			sample.event.value = ascent;
			if (callback)
				callback(DC_SAMPLE_EVENT, sample, userdata);
		}
		offset += 2;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t cressi_leonardo_parser_create(dc_parser_t **out, dc_context_t *context,
						     unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &cressi_leonardo_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	driver_record<cressi_leonardo_parser_t>(abstract)->model = model;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
