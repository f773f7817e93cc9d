/*
 * Decodes a dive made of a fixed header, a profile of one-byte depth steps and events from byte
 * 14, a 0x80 end marker and a short trailer. One pass over the profile collects dive time, maximum
 * depth, the marker position and the gas mixes, and keeps them until new data is set. Field
 * queries and the sample walk both run that pass first, so they can rely on the marker and on a
 * complete mix table. The date comes straight from the header and needs no pass.
 */
#include "context-private.h"
#include "suunto_parsers.h"
#include "driver-common.h"

#include <climits>

namespace
{

enum { PROFILE = 14, MAXGASES = 3 };
const double FEET = 0.3048;

// Everything after cached is filled by suunto_vyper_parser_cache. marker is the offset of the 0x80
// byte, from which the trailer is addressed, and only the first ngasmixes entries of oxygen are in
// use.
struct suunto_vyper_parser_t {
	dc_parser_t base;
	int cached;
	unsigned int divetime;
	int maxdepth; // feet
	unsigned int marker;
	unsigned int ngasmixes;
	unsigned int oxygen[MAXGASES];
};

dc_status_t suunto_vyper_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t suunto_vyper_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t suunto_vyper_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value);
dc_status_t suunto_vyper_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata);

const dc_parser_vtable_t suunto_vyper_parser_vtable = {
    sizeof(suunto_vyper_parser_t),
    DC_FAMILY_SUUNTO_VYPER,
    suunto_vyper_parser_set_data,
    suunto_vyper_parser_get_datetime,
    suunto_vyper_parser_get_field,
    suunto_vyper_parser_samples_foreach,
    nullptr, // destroy
};

int vyper_is_depth(unsigned char byte)
{
	// The remaining bytes are signed steps from -120 (0x88) to +120 (0x78). The values between are
	// events, the gas change and the end marker.
	return byte < 0x79 || byte > 0x87;
}

unsigned int vyper_event_of(unsigned char byte)
{
	switch (byte) {
	case 0x7A:
		return SAMPLE_EVENT_ASCENT;
	case 0x7B:
		return SAMPLE_EVENT_VIOLATION;
	case 0x7C:
		return SAMPLE_EVENT_BOOKMARK;
	case 0x7D:
		return SAMPLE_EVENT_SURFACE;
	case 0x7E:
		return SAMPLE_EVENT_DECOSTOP;
	case 0x7F:
		return SAMPLE_EVENT_CEILING;
	case 0x81:
		return SAMPLE_EVENT_SAFETYSTOP;
	// 0x79, 0x80 and 0x82 to 0x87 end up here; of these, 0x87 and 0x80 are handled apart from the
	// events.
	default:
		return SAMPLE_EVENT_NONE;
	}
}

bool gauge_mode(const unsigned char *data)
{
	return (data[4] & 0x40) != 0;
}

// Returns ngasmixes when the value is not in the table, so callers compare the result with the
// count before they use it as an index.
unsigned int suunto_vyper_parser_find_gasmix(const suunto_vyper_parser_t *parser, unsigned int oxygen)
{
	unsigned int i = 0;
	while (i < parser->ngasmixes && parser->oxygen[i] != oxygen)
		i++;
	return i;
}

// The oxygen byte after a gas change at *offset, or false when it lies beyond the data.
bool gas_change_oxygen(dc_parser_t *abstract, unsigned int *offset, unsigned int *oxygen)
{
	// Checked before the read, since a gas change can be the last byte of the data.
	if (*offset >= abstract->size) {
		ERROR(abstract->context, "Buffer overflow detected!");
		return false;
	}
	*oxygen = abstract->data[(*offset)++];
	return true;
}

dc_status_t suunto_vyper_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<suunto_vyper_parser_t>(abstract);
	// Clearing this flag is what makes the next query walk the new data.
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0;
	parser->marker = 0;
	parser->ngasmixes = 0;
	for (unsigned int &o : parser->oxygen)
		o = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_parser_cache(suunto_vyper_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;
	dc_parser_t *abstract = &parser->base;
	const unsigned char *data = abstract->data;
	unsigned int size = abstract->size;
	if (size <= 17)
		return DC_STATUS_DATAFORMAT;

	// Reset at the start of each pass, so a pass that failed after adding mixes does not leave
	// them for the next one.
	parser->ngasmixes = 1;
	// A stored zero counts as 21, so the first mix always has a usable oxygen value.
	parser->oxygen[0] = data[6] ? data[6] : 21;

	unsigned int nsamples = 0;
	int depth = 0, maxdepth = 0;
	unsigned int offset = PROFILE;
	while (offset < size && data[offset] != 0x80) {
		unsigned char byte = data[offset++];
		if (vyper_is_depth(byte)) {
			// The running depth may fall as well as rise; the maximum starts at zero and so never
			// goes negative.
			depth += (signed char)byte;
			if (depth > maxdepth)
				maxdepth = depth;
			nsamples++;
		} else if (byte == 0x87) {
			unsigned int oxygen = 0;
			if (!gas_change_oxygen(abstract, &offset, &oxygen))
				return DC_STATUS_DATAFORMAT;
			// A known value adds no entry. Starting on 21, changing to 50 and back to 21 gives two
			// mixes, with 50 at index 1.
			if (suunto_vyper_parser_find_gasmix(parser, oxygen) < parser->ngasmixes)
				continue;
			// A fourth different value fails the whole dive, because its samples would have no
			// index to refer to.
			if (parser->ngasmixes >= MAXGASES) {
				ERROR(abstract->context, "Maximum number of gas mixes reached.");
				return DC_STATUS_DATAFORMAT;
			}
			parser->oxygen[parser->ngasmixes++] = oxygen;
		}
	}
	// Four bytes have to follow the marker; get_field reads the first and third of them without a
	// check of its own. A profile with no marker fails here too.
	if (offset + 4 >= size) {
		ERROR(abstract->context, "No valid end marker found!");
		return DC_STATUS_DATAFORMAT;
	}

	// Header byte 3 is the time between samples: 90 steps at 20 give 1800. Events and gas changes
	// do not count.
	parser->divetime = nsamples * data[3];
	parser->maxdepth = maxdepth;
	parser->marker = offset;
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	// The last byte used is at index 13.
	if (abstract->size <= 13)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_INVALIDARGS;
	const unsigned char *p = abstract->data + 9;
	// Two-digit years split at 90: 99 becomes 1999, while 5 becomes 2005 and 89 becomes 2089.
	datetime->year = p[0] + (p[0] >= 90 ? 1900 : 2000);
	datetime->month = p[1];
	datetime->day = p[2];
	datetime->hour = p[3];
	datetime->minute = p[4];
	datetime->second = 0;
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value)
{
	auto *parser = driver_record<suunto_vyper_parser_t>(abstract);
	dc_status_t rc = suunto_vyper_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned char *data = abstract->data;
	const bool gauge = gauge_mode(data);
	// A gauge dive reports no mixes although the cache holds at least one, so each mix index is
	// then refused.
	const unsigned int ngasmixes = gauge ? 0 : parser->ngasmixes;
	// Pressures are stored at half their value: a byte of 100 becomes 200. The one at the start is
	// in the header, the one at the end in the trailer.
	const unsigned int begin = data[5] * 2;
	const unsigned int end = data[parser->marker + 3] * 2;

	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = parser->maxdepth * FEET;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= ngasmixes)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, parser->oxygen[flags], 0);
	}
	case DC_FIELD_TEMPERATURE_SURFACE:
		*static_cast<double *>(value) = (signed char)data[8];
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*static_cast<double *>(value) = (signed char)data[parser->marker + 1];
		return DC_STATUS_SUCCESS;
	// A tank exists if either pressure is non-zero, so a single missing reading does not hide it.
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = (begin || end) ? 1 : 0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		if (flags != 0 || !(begin || end))
			return DC_STATUS_INVALIDARGS;
		// The second argument ties the tank to mix 0; in gauge mode there is no mix to name and
		// UINT_MAX stands in.
		return suunto_tank_field(value, gauge ? UINT_MAX : 0, begin, end);
	}
	case DC_FIELD_DIVEMODE:
		*static_cast<dc_divemode_t *>(value) = gauge ? DC_DIVEMODE_GAUGE : DC_DIVEMODE_OC;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Called by the shared walk for the byte 0x87, with the offset already at the oxygen byte. It
// moves the offset past that byte and reports the mix by its index in the cached table.
dc_status_t suunto_vyper_gas_change(dc_parser_t *abstract, unsigned int *offset,
				    dc_sample_callback_t callback, void *userdata)
{
	auto *parser = driver_record<suunto_vyper_parser_t>(abstract);
	unsigned int oxygen = 0;
	if (!gas_change_oxygen(abstract, offset, &oxygen))
		return DC_STATUS_DATAFORMAT;
	unsigned int index = suunto_vyper_parser_find_gasmix(parser, oxygen);
	if (index >= parser->ngasmixes) {
		ERROR(abstract->context, "Maximum number of gas mixes reached.");
		return DC_STATUS_DATAFORMAT;
	}
	dc_sample_value_t sample = {};
	sample.gasmix = index;
	if (callback)
		callback(DC_SAMPLE_GASMIX, sample, userdata);
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata)
{
	auto *parser = driver_record<suunto_vyper_parser_t>(abstract);
	// Runs before the first callback: it fills the mix table the gas changes are looked up in, and
	// it reports a broken profile before any sample is delivered.
	dc_status_t rc = suunto_vyper_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// Hands the shared walk the start, the sample time, the two classifying functions and the gas
	// change byte with its handler. The third value is false for gauge dives, in line with the
	// empty mix list there.
	const suunto_profile_t profile = {
	    PROFILE, abstract->data[3],	     !gauge_mode(abstract->data), vyper_is_depth, vyper_event_of,
	    0x87,    suunto_vyper_gas_change};
	return suunto_profile_foreach(abstract, &profile, callback, userdata);
}

} // namespace

extern "C" dc_status_t suunto_vyper_parser_create(dc_parser_t **out, dc_context_t *context)
{
	dc_status_t rc = suunto_parser_allocate(out, context, &suunto_vyper_parser_vtable);
	if (rc == DC_STATUS_SUCCESS)
		suunto_vyper_parser_set_data(*out, nullptr, 0);
	return rc;
}
