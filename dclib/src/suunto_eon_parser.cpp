/*
 * Decodes one raw dive into its date, summary fields and samples, and supplies helpers for events,
 * gas mixes, tanks and profiles that other parsers can call. The profile starts at byte 11 and is
 * a run of single bytes: signed depth changes in feet, event codes, and 0x80 as the end marker.
 * Fields and samples both go through suunto_eon_parser_cache, which walks the profile once and
 * keeps the totals until set_data resets them. The date is read straight from the header and needs
 * no cache. Samples are produced by suunto_profile_foreach, which is steered by a small table of
 * values and functions.
 */
#include "array.h"
#include "context-private.h"
#include "suunto_parsers.h"
#include "driver-common.h"

#include <climits>

namespace
{

enum { PROFILE = 11 };
const double FEET = 0.3048;

// The fields below cached hold good only while cached is set. spyder is fixed at creation and
// selects the variant's encoding of date, temperature and nitrox.
struct suunto_eon_parser_t {
	dc_parser_t base;
	int spyder;
	int cached;
	unsigned int divetime;
	int maxdepth; // feet
	unsigned int marker;
	int nitrox;
};

dc_status_t suunto_eon_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t suunto_eon_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t suunto_eon_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value);
dc_status_t suunto_eon_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata);

const dc_parser_vtable_t suunto_eon_parser_vtable = {
    sizeof(suunto_eon_parser_t),
    DC_FAMILY_SUUNTO_EON,
    suunto_eon_parser_set_data,
    suunto_eon_parser_get_datetime,
    suunto_eon_parser_get_field,
    suunto_eon_parser_samples_foreach,
    nullptr, // destroy
};

// Read as signed, depth changes run from -125 (0x83) to 124 (0x7C); the six codes between them are
// kept for events and the end marker.
int eon_is_depth(unsigned char byte)
{
	return byte < 0x7D || byte > 0x82;
}

unsigned int eon_event_of(unsigned char byte)
{
	switch (byte) {
	case 0x7D:
		return SAMPLE_EVENT_SURFACE;
	case 0x7E:
		return SAMPLE_EVENT_DECOSTOP;
	case 0x7F:
		return SAMPLE_EVENT_CEILING;
	case 0x81:
		return SAMPLE_EVENT_ASCENT;
	// 0x82 lands here: it is no depth and has no event, so the profile walk only logs a warning.
	default:
		return SAMPLE_EVENT_NONE;
	}
}

// Uses neither data argument: the cache reads data and size from the base record. It only forgets
// the previous dive, and leaves spyder alone so that it can be set before this call.
dc_status_t suunto_eon_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<suunto_eon_parser_t>(abstract);
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0;
	parser->marker = 0;
	parser->nitrox = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_eon_parser_cache(suunto_eon_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;
	const unsigned char *data = parser->base.data;
	unsigned int size = parser->base.size;
	// At least 13 bytes, so the header bytes used below exist.
	if (size <= PROFILE + 1)
		return DC_STATUS_DATAFORMAT;

	unsigned int nsamples = 0;
	int depth = 0, maxdepth = 0;
	unsigned int offset = PROFILE;
	while (offset < size && data[offset] != 0x80) {
		unsigned char byte = data[offset++];
		if (eon_is_depth(byte)) {
			// Bytes 05 03 FE give depths of 5, 8 and 6 feet, hence a maximum of 8.
			depth += (signed char)byte;
			if (depth > maxdepth)
				maxdepth = depth;
			nsamples++;
		}
	}
	// Catches a missing marker, where offset equals size, as well as a marker without the two
	// bytes that get_field reads behind it.
	if (offset + 2 >= size) {
		ERROR(parser->base.context, "No valid end marker found!");
		return DC_STATUS_DATAFORMAT;
	}

	parser->nitrox = !parser->spyder && (data[4] & 0x80);
	// Only depth bytes take time: 120 of them at 20 seconds make 2400 seconds.
	parser->divetime = nsamples * data[3];
	parser->maxdepth = maxdepth;
	parser->marker = offset;
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_eon_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	auto *parser = driver_record<suunto_eon_parser_t>(abstract);
	const unsigned char *p = abstract->data + 6;
	if (abstract->size <= 10)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_INVALIDARGS;

	if (parser->spyder) {
		// Plain binary year: 90 means 1990 and 89 means 2089.
		datetime->year = p[0] + (p[0] > 89 ? 1900 : 2000);
		datetime->month = p[1];
		datetime->day = p[2];
		datetime->hour = p[3];
		datetime->minute = p[4];
	} else {
		// Packed decimal, so byte 0x97 is 97 and gives 1997; 84 gives 2084 and 85 gives 1985.
		unsigned int year = bcd2dec(p[0]);
		datetime->year = year + (year > 84 ? 1900 : 2000);
		datetime->month = bcd2dec(p[1]);
		datetime->day = bcd2dec(p[2]);
		datetime->hour = bcd2dec(p[3]);
		datetime->minute = bcd2dec(p[4]);
	}
	datetime->second = 0;
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_eon_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value)
{
	auto *parser = driver_record<suunto_eon_parser_t>(abstract);
	dc_status_t rc = suunto_eon_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned char *data = abstract->data;

	// Byte 5 has two meanings: the oxygen percentage on a nitrox dive, otherwise the start
	// pressure in steps of 2 bar, so 100 means 200 bar. A nitrox dive therefore reports no tank.
	unsigned int oxygen = parser->nitrox ? data[5] : 21;
	unsigned int begin = parser->nitrox ? 0 : data[5] * 2;
	unsigned int end = parser->nitrox ? 0 : data[parser->marker + 2] * 2;

	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = parser->maxdepth * FEET;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags != 0)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, oxygen, 0);
	}
	// The spyder variant stores a signed byte, the other a value raised by 40, so 50 means 10
	// degrees.
	case DC_FIELD_TEMPERATURE_MINIMUM:
		if (parser->spyder)
			*static_cast<double *>(value) = (signed char)data[parser->marker + 1];
		else
			*static_cast<double *>(value) = data[parser->marker + 1] - 40;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = (begin == 0 && end == 0) ? 0 : 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		if (flags != 0 || (begin == 0 && end == 0))
			return DC_STATUS_INVALIDARGS;
		return suunto_tank_field(value, 0, begin, end);
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t suunto_eon_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata)
{
	auto *parser = driver_record<suunto_eon_parser_t>(abstract);
	dc_status_t rc = suunto_eon_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The cache has proved that byte 3 and the end marker exist. With no special handler, the
	// special byte 0 is never compared.
	const suunto_profile_t profile = {PROFILE, abstract->data[3], 1, eon_is_depth, eon_event_of, 0,
					  nullptr};
	return suunto_profile_foreach(abstract, &profile, callback, userdata);
}

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type, dc_sample_value_t sample)
{
	if (callback)
		callback(type, sample, userdata);
}

} // namespace

extern "C" void suunto_emit_event(dc_sample_callback_t callback, void *userdata, unsigned int type,
				  unsigned int time, unsigned int flags, unsigned int value)
{
	dc_sample_value_t sample = {};
	sample.event.type = type;
	sample.event.time = time;
	sample.event.name = nullptr;
	sample.event.flags = flags;
	sample.event.value = value;
	emit(callback, userdata, DC_SAMPLE_EVENT, sample);
}

extern "C" dc_status_t suunto_parser_allocate(dc_parser_t **out, dc_context_t *context,
					      const dc_parser_vtable_t *vtable)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *parser = dc_parser_allocate(context, vtable);
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	*out = parser;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_gasmix_field(void *value, unsigned int oxygen, unsigned int helium)
{
	auto *gasmix = static_cast<dc_gasmix_t *>(value);
	gasmix->helium = helium / 100.0;
	gasmix->oxygen = oxygen / 100.0;
	// Nitrogen is the remainder: 32 percent oxygen and no helium give 0.68.
	gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_tank_field(void *value, unsigned int gasmix, unsigned int begin,
					 unsigned int end)
{
	auto *tank = static_cast<dc_tank_t *>(value);
	tank->gasmix = gasmix;
	tank->type = 0;
	tank->volume = 0.0;
	tank->workpressure = 0.0;
	tank->beginpressure = begin;
	tank->endpressure = end;
	return DC_STATUS_SUCCESS;
}

// Walks the profile, turning depth bytes into samples one interval apart, with events placed in
// the step of the depth they precede. At 20 seconds, bytes 05 7E 03 80 give 5 feet at 20, a deco
// stop and 8 feet at 40, and the surface at 60.
extern "C" dc_status_t suunto_profile_foreach(dc_parser_t *parser, const suunto_profile_t *profile,
					      dc_sample_callback_t callback, void *userdata)
{
	const unsigned char *data = parser->data;
	unsigned int size = parser->size;

	dc_sample_value_t sample = {};
	unsigned int time = 0;
	int depth = 0;
	sample.time = 0;
	emit(callback, userdata, DC_SAMPLE_TIME, sample);
	sample.depth = 0.0;
	emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
	if (profile->gasmix) {
		sample.gasmix = 0;
		emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
	}

	// A new time step opens before the first byte and before each byte that follows a depth.
	bool complete = true;
	unsigned int offset = profile->offset;
	while (offset < size && data[offset] != 0x80) {
		if (complete) {
			time += profile->interval;
			sample.time = time;
			emit(callback, userdata, DC_SAMPLE_TIME, sample);
			complete = false;
		}

		unsigned char byte = data[offset++];
		if (profile->is_depth(byte)) {
			depth += (signed char)byte;
			sample.depth = depth * FEET;
			emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
			complete = true;
		} else if (profile->special && byte == profile->special_byte) {
			// The handler gets offset by address so that it can step over the bytes it consumes.
			dc_status_t rc = profile->special(parser, &offset, callback, userdata);
			if (rc != DC_STATUS_SUCCESS)
				return rc;
		} else {
			unsigned int type = profile->event_of(byte);
			if (type == SAMPLE_EVENT_NONE)
				WARNING(parser->context, "Unknown event");
			else
				suunto_emit_event(callback, userdata, type, 0, 0, 0);
		}
	}

	// When the profile ends on events, their step is already open and takes the closing surface
	// sample; otherwise one more interval is added.
	if (complete) {
		time += profile->interval;
		sample.time = time;
		emit(callback, userdata, DC_SAMPLE_TIME, sample);
	}
	sample.depth = 0.0;
	emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_eon_parser_create(dc_parser_t **out, dc_context_t *context, int spyder)
{
	dc_status_t rc = suunto_parser_allocate(out, context, &suunto_eon_parser_vtable);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	driver_record<suunto_eon_parser_t>(*out)->spyder = spyder;
	suunto_eon_parser_set_data(*out, nullptr, 0);
	return DC_STATUS_SUCCESS;
}
