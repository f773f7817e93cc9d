/*
 * Decodes a dive as a string of signed depth steps that starts at byte 3 and ends at a 0x80
 * marker. Two walks share is_event and depth_change and so agree on where each step begins: one
 * fills a cache with dive time and maximum depth for the field queries, the other reports samples
 * and events. Setting new data clears the cache, and the next field query fills it again. The
 * sample walk neither reads nor fills the cache.
 */
#include "context-private.h"
#include "suunto_parsers.h"
#include "driver-common.h"

namespace
{

enum { PROFILE = 3, INTERVAL = 180 };
const double FEET = 0.3048;

// The derived values mean something only while cached is non-zero. Depth stays in whole feet here
// and is multiplied by FEET on the way out, so rounding cannot add up over the steps.
struct suunto_solution_parser_t {
	dc_parser_t base;
	int cached;
	unsigned int divetime;
	int maxdepth; // feet
};

dc_status_t suunto_solution_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					    unsigned int size);
dc_status_t suunto_solution_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value);
dc_status_t suunto_solution_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata);

const dc_parser_vtable_t suunto_solution_parser_vtable = {
    sizeof(suunto_solution_parser_t),
    DC_FAMILY_SUUNTO_SOLUTION,
    suunto_solution_parser_set_data,
    nullptr, // datetime
    suunto_solution_parser_get_field,
    suunto_solution_parser_samples_foreach,
    nullptr, // destroy
};

bool is_event(unsigned char byte)
{
	// The range includes 0x80, but both walks stop at that byte before they ask, so here it never
	// counts as an event.
	return byte >= 0x7E && byte <= 0x82;
}

// The depth change at *offset (one byte, or two for 0x7D and 0x83); false when its second byte is
// missing.
bool depth_change(const unsigned char *data, unsigned int size, unsigned int *offset, int *delta)
{
	unsigned char byte = data[(*offset)++];
	*delta = (signed char)byte;
	// These two bytes are +125 and -125 as signed values, and they carry on into a second signed
	// byte: 0x7D 0x0A gives 125 + 10 = 135 feet. The offset moves past both bytes, otherwise the
	// second would be taken for a step of its own.
	if (byte == 0x7D || byte == 0x83) {
		if (*offset >= size)
			return false;
		*delta += (signed char)data[(*offset)++];
	}
	return true;
}

dc_status_t suunto_solution_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<suunto_solution_parser_t>(abstract);
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_solution_parser_cache(suunto_solution_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;
	const unsigned char *data = parser->base.data;
	unsigned int size = parser->base.size;
	// At least one byte must follow the three header bytes, or there is nothing to walk.
	if (size <= PROFILE)
		return DC_STATUS_DATAFORMAT;

	unsigned int nsamples = 0;
	int depth = 0, maxdepth = 0;
	unsigned int offset = PROFILE;
	while (offset < size && data[offset] != 0x80) {
		// Events take one byte and no time, so they must not raise nsamples.
		if (is_event(data[offset])) {
			offset++;
			continue;
		}
		int delta = 0;
		if (!depth_change(data, size, &offset, &delta))
			return DC_STATUS_DATAFORMAT;
		depth += delta;
		if (depth > maxdepth)
			maxdepth = depth;
		nsamples++;
	}
	// The byte after the marker goes into the dive time, so the marker alone is not enough. This
	// also catches a walk that ran off the end without a marker.
	if (offset + 1 >= size)
		return DC_STATUS_DATAFORMAT;

	// Ten steps and a final byte of 2 give 2 * 60 + 10 * 180 = 1920 seconds.
	parser->divetime = data[offset + 1] * 60 + nsamples * INTERVAL;
	parser->maxdepth = maxdepth;
	// Set last, so a walk that failed is tried again on the next query instead of leaving
	// half-made values.
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_solution_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value)
{
	auto *parser = driver_record<suunto_solution_parser_t>(abstract);
	dc_status_t rc = suunto_solution_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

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
		// The count is fixed at one, so zero is the only valid index.
		if (flags != 0)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, 21, 0);
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t suunto_solution_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata)
{
	const unsigned char *data = abstract->data;
	unsigned int size = abstract->size;
	if (size <= PROFILE)
		return DC_STATUS_DATAFORMAT;

	unsigned int time = 0;
	int depth = 0;
	bool gasmix = false;
	unsigned int offset = PROFILE;
	while (offset < size && data[offset] != 0x80) {
		unsigned char byte = data[offset];
		if (is_event(byte)) {
			offset++;
			switch (byte) {
			case 0x7E:
				suunto_emit_event(callback, userdata, SAMPLE_EVENT_DECOSTOP, 0, 0, 0);
				break;
			case 0x7F:
				suunto_emit_event(callback, userdata, SAMPLE_EVENT_CEILING, 0, 0, 0);
				break;
			case 0x81:
				suunto_emit_event(callback, userdata, SAMPLE_EVENT_ASCENT, 0, 0, 0);
				break;
			default:
				WARNING(abstract->context, "Unknown event");
				break;
			}
			continue;
		}

		int delta = 0;
		if (!depth_change(data, size, &offset, &delta))
			return DC_STATUS_DATAFORMAT;
		depth += delta;
		time += INTERVAL;
		dc_sample_value_t sample = {};
		sample.time = time;
		if (callback)
			callback(DC_SAMPLE_TIME, sample, userdata);
		sample.depth = depth * FEET;
		if (callback)
			callback(DC_SAMPLE_DEPTH, sample, userdata);
		if (!gasmix) {
			gasmix = true;
			sample.gasmix = 0;
			if (callback)
				callback(DC_SAMPLE_GASMIX, sample, userdata);
		}
	}

	// Samples before a format error have already reached the callback by the time the error is
	// returned.
	return offset < size && data[offset] == 0x80 ? DC_STATUS_SUCCESS : DC_STATUS_DATAFORMAT;
}

} // namespace

extern "C" dc_status_t suunto_solution_parser_create(dc_parser_t **out, dc_context_t *context)
{
	dc_status_t rc = suunto_parser_allocate(out, context, &suunto_solution_parser_vtable);
	// The data arguments are ignored by set_data, so this call only puts the cache fields in their
	// starting state.
	if (rc == DC_STATUS_SUCCESS)
		suunto_solution_parser_set_data(*out, nullptr, 0);
	return rc;
}
