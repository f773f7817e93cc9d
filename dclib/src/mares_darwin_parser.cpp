/*
 * Decodes a Darwin or Darwin Air dive, which is a logbook entry followed by its profile samples.
 * The model given at creation fixes the header and sample sizes, and these steer both the length
 * check and the sample walk. Nothing is cached: each query checks the length and reads the bytes
 * afresh. Header numbers are big-endian, while sample words are little-endian.
 */
#include "mares_common.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"

#include "dclib/datetime.h"
#include "driver-common.h"

namespace
{

// Stands for a dive without a gas mix and can't equal a real mix index here, since the only one is
// 0.
const unsigned int NO_GASMIX = 0xFFFFFFFF;
const unsigned int INTERVAL = 20; // seconds between samples
const unsigned int MODEL_AIR = 1;

struct mares_darwin_parser_t {
	dc_parser_t base;
	unsigned int model;
	unsigned int headersize;
	unsigned int samplesize;
};

dc_status_t mares_darwin_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t mares_darwin_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t mares_darwin_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value);
dc_status_t mares_darwin_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata);

const dc_parser_vtable_t mares_darwin_parser_vtable = {
    sizeof(mares_darwin_parser_t),
    DC_FAMILY_MARES_DARWIN,
    mares_darwin_parser_set_data,
    mares_darwin_parser_get_datetime,
    mares_darwin_parser_get_field,
    mares_darwin_parser_samples_foreach,
    nullptr, // destroy
};

// True (and logged) when the dive is shorter than its logbook entry.
bool too_short(mares_darwin_parser_t *parser)
{
	// The fixed offsets used in this parser lie inside the header, the furthest being byte 26 on
	// the Air, so this one test covers them.
	if (parser->base.data != nullptr && parser->base.size >= parser->headersize)
		return false;
	ERROR(parser->base.context, "Dive too short for its logbook entry (%u bytes).", parser->base.size);
	return true;
}

dc_status_t mares_darwin_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	// There is no derived state to reset when the data changes.
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_darwin_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (too_short(driver_record<mares_darwin_parser_t>(abstract)))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	// Without a datetime to fill in, the call still reports whether the dive is long enough.
	if (datetime) {
		datetime->year = array_uint16_be(p);
		datetime->month = p[2];
		datetime->day = p[3];
		datetime->hour = p[4];
		datetime->minute = p[5];
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_darwin_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value)
{
	mares_darwin_parser_t *parser = driver_record<mares_darwin_parser_t>(abstract);
	if (too_short(parser))
		return DC_STATUS_DATAFORMAT;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;
	const unsigned char *p = abstract->data;
	// The low two bits select the mode: 1 is gauge, 2 takes its oxygen percentage from the header,
	// and 0 is air.
	const unsigned int mode = p[12] & 0x03;
	// A gauge dive has no gas mix, so a request for mix 0 is refused further down.
	const unsigned int ngasmixes = mode == 1 ? 0 : 1;
	const unsigned int ntanks = parser->model == MODEL_AIR ? 1 : 0;
	switch (type) {
	// Derived from the sample count, not from a stored time: 90 samples give 1800 seconds.
	case DC_FIELD_DIVETIME:
		*(unsigned int *)value = array_uint16_be(p + 6) * INTERVAL;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*(double *)value = array_uint16_be(p + 8) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		// In mode 2 a stored 32 gives 0.32 oxygen and so 0.68 nitrogen; the other modes use 0.21.
		gasmix->oxygen = mode == 2 ? p[14] / 100.0 : 0.21;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	// The byte is signed, so 0xFE reads as -2 degrees.
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = (signed char)p[10];
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK_COUNT:
		*(unsigned int *)value = ntanks;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		// Only the Air has tank data, so other models answer unsupported whatever the index.
		if (parser->model != MODEL_AIR)
			return DC_STATUS_UNSUPPORTED;
		if (flags >= ntanks)
			return DC_STATUS_INVALIDARGS;
		auto *tank = static_cast<dc_tank_t *>(value);
		tank->gasmix = 0;
		tank->type = DC_TANKINFO_METRIC;
		// Stored in tenths: 120 means 12.0.
		tank->volume = p[19] / 10.0;
		tank->workpressure = 0.0;
		tank->beginpressure = array_uint16_be(p + 23);
		tank->endpressure = array_uint16_be(p + 25);
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_DIVEMODE:
		// Value 3 matches no known dive mode and is reported as bad data.
		if (mode == 3)
			return DC_STATUS_DATAFORMAT;
		*(dc_divemode_t *)value = mode == 1 ? DC_DIVEMODE_GAUGE : DC_DIVEMODE_OC;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t mares_darwin_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata)
{
	mares_darwin_parser_t *parser = driver_record<mares_darwin_parser_t>(abstract);
	if (too_short(parser))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	const unsigned int mode = data[12] & 0x03;
	// Bar; the drops can take it below zero on a damaged dive.
	long pressure = array_uint16_be(data + 23);
	const unsigned int gasmix = mode == 1 ? NO_GASMIX : 0;
	// Starting from NO_GASMIX makes the first sample announce mix 0, while a gauge dive never
	// announces one.
	unsigned int previous = NO_GASMIX;
	unsigned int time = 0;
	// Comparing the sample's end with size drops an incomplete sample at the tail.
	for (unsigned int offset = parser->headersize; offset + parser->samplesize <= size;
	     offset += parser->samplesize) {
		const unsigned int word = array_uint16_le(data + offset);
		// Advanced before emitting, so the first sample is at 20 seconds, not 0.
		time += INTERVAL;
		// Bits 0-10 are the depth, bit 11 the decompression stop, bit 12 the ceiling and bits
		// 13-15 the ascent level: 0x20FD is 25.3 m with ascent level 1.
		mares_common_emit_sample(time, word & 0x07FF, gasmix, &previous, (word >> 13) & 0x07,
					 (word & 0x1000) != 0, (word & 0x0800) != 0, callback, userdata);
		// True for samples 1, 4, 7 and so on, at 20, 80 and 140 seconds. Their third byte is the
		// drop since the last reported pressure, so a running total is kept from the header's
		// begin pressure.
		if (parser->samplesize == 3 && (time / INTERVAL + 2) % 3 == 0 && callback) {
			pressure -= data[offset + 2];
			dc_sample_value_t sample = {};
			sample.pressure.tank = 0;
			sample.pressure.value = pressure;
			callback(DC_SAMPLE_PRESSURE, sample, userdata);
		}
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t mares_darwin_parser_create(dc_parser_t **out, dc_context_t *context,
						  unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &mares_darwin_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	mares_darwin_parser_t *parser = driver_record<mares_darwin_parser_t>(abstract);
	parser->model = model;
	// Both sizes must agree with the entry and sample sizes in the driver's layout for the same
	// model, or the samples would be read from the wrong offset.
	parser->headersize = model == MODEL_AIR ? 60 : 52;
	parser->samplesize = model == MODEL_AIR ? 3 : 2;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
