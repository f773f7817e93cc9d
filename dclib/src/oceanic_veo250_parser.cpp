/*
 * Turns one stored Veo 250 dive into a date, summary fields and a stream of samples. The dive is a
 * 40-byte header, then 8-byte samples, then a 16-byte footer, and the model number given at
 * creation picks between the bit layouts. The first field request walks all samples through the
 * statistics callback and caches the result in the parser; setting new data drops that cache. Dive
 * time and oxygen come from the footer, the maximum depth from the walk.
 */
#include "oceanic_veo250.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

namespace
{

constexpr double FEET = 0.3048;
constexpr unsigned int VENDOR_KIND = 4;
constexpr unsigned int HEADER_SIZE = 40;
constexpr unsigned int FOOTER_SIZE = 16;
constexpr unsigned int SAMPLE_SIZE = 8;
constexpr unsigned int MIN_SIZE = HEADER_SIZE + FOOTER_SIZE;

// The Genesis React Pro and React Pro White keep their interval code, temperature and stops
// differently; the Sherwood Insight shares their sample layout only.
bool is_react(unsigned int model)
{
	return model == 0x4247 || model == 0x4354;
}
bool has_react_samples(unsigned int model)
{
	return is_react(model) || model == 0x425A;
}

// The vtable gives the size of this whole struct to the allocator, and base is what callers hold,
// so the driver's own fields sit behind it.
struct oceanic_veo250_parser_t {
	dc_parser_t base;
	unsigned int model;
	// Nonzero once a full walk has succeeded. A failed walk leaves it 0, so the next field request
	// walks again.
	unsigned int cached;
	unsigned int divetime;
	double maxdepth;
};

dc_status_t oceanic_veo250_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					   unsigned int size);
dc_status_t oceanic_veo250_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t oceanic_veo250_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value);
dc_status_t oceanic_veo250_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata);

const dc_parser_vtable_t oceanic_veo250_parser_vtable = {
    sizeof(oceanic_veo250_parser_t),
    DC_FAMILY_OCEANIC_VEO250,
    oceanic_veo250_parser_set_data,
    oceanic_veo250_parser_get_datetime,
    oceanic_veo250_parser_get_field,
    oceanic_veo250_parser_samples_foreach,
    nullptr, // destroy
};

void clear_dive(oceanic_veo250_parser_t *parser)
{
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0.0;
}

// A null callback is allowed: the walk then runs to its end without reporting anything.
void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
	  const dc_sample_value_t &value)
{
	if (callback)
		callback(type, value, userdata);
}

// The data arguments go unused because the other methods read abstract->data. What matters here is
// dropping the cache, or get_field would report the maximum depth of the previous dive.
dc_status_t oceanic_veo250_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	clear_dive(driver_record<oceanic_veo250_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_veo250_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	const unsigned int model = driver_record<oceanic_veo250_parser_t>(abstract)->model;
	const unsigned char *p = abstract->data;
	// The date needs the first 8 bytes only, so it can be read from a piece far shorter than
	// MIN_SIZE.
	if (p == nullptr || abstract->size < 8)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_SUCCESS;

	// The top three bits of p[1] become bits 4 to 6 and the high nibble of p[5] the low four. With
	// p[1] = 0x2F and p[5] = 0xA0 that is 16 + 10, so 2026, and the day below is 15.
	int year = 2000 + ((p[1] & 0xE0) >> 1) + ((p[5] & 0xF0) >> 4);
	// These models count their years from a later start.
	if (model == 0x424B || model == 0x424C)
		year += 3;
	else if (model == 0x4247)
		year += 2;

	datetime->year = year;
	datetime->month = (p[7] & 0xF0) >> 4;
	datetime->day = p[1] & 0x1F;
	datetime->hour = p[3];
	datetime->minute = p[2];
	datetime->second = 0;
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_veo250_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value)
{
	oceanic_veo250_parser_t *parser = driver_record<oceanic_veo250_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	// Without this size check the footer pointer below could land before the start of the data.
	if (data == nullptr || abstract->size < MIN_SIZE)
		return DC_STATUS_DATAFORMAT;

	// This runs ahead of the null check on value, so a call without a destination still walks the
	// dive and fills the cache.
	if (!parser->cached) {
		sample_statistics_t statistics = SAMPLE_STATISTICS_INITIALIZER;
		dc_status_t status =
		    oceanic_veo250_parser_samples_foreach(abstract, sample_statistics_cb, &statistics);
		if (status != DC_STATUS_SUCCESS)
			return status;
		parser->divetime = statistics.divetime;
		parser->maxdepth = statistics.maxdepth;
		parser->cached = 1;
	}

	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *footer = data + abstract->size - FOOTER_SIZE;
	switch (type) {
	// Minutes are in byte 3 and hours in byte 4: 42 and 1 give 2520 + 3600 = 6120 seconds.
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = footer[3] * 60u + footer[4] * 3600u;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = parser->maxdepth;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= 1)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		// The footer holds a whole percentage, so 32 gives 0.32. Zero is reported as air.
		gasmix->oxygen = footer[6] ? footer[6] / 100.0 : 0.21;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t oceanic_veo250_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata)
{
	const unsigned int model = driver_record<oceanic_veo250_parser_t>(abstract)->model;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	if (data == nullptr || size < MIN_SIZE)
		return DC_STATUS_DATAFORMAT;

	static const unsigned int intervals[] = {2, 15, 30, 60};
	// React models number the same intervals one place further on: their codes 0, 1, 2, 3 mean 15,
	// 30, 60 and 2 seconds, where the others mean 2, 15, 30 and 60.
	unsigned int code = data[0x27] & 0x03;
	if (is_react(model))
		code = (data[0x27] + 1) & 0x03;
	const unsigned int interval = intervals[code];

	const bool react = has_react_samples(model);
	const unsigned int end = size - FOOTER_SIZE;
	unsigned int time = 0;
	// The bound leaves out the footer and also a last sample of fewer than 8 bytes.
	for (unsigned int offset = HEADER_SIZE; offset + SAMPLE_SIZE <= end; offset += SAMPLE_SIZE) {
		const unsigned char *s = data + offset;
		// A gap in the profile, not a moment of the dive.
		if (array_isequal(s, SAMPLE_SIZE, 0x00))
			continue;

		dc_sample_value_t sample = {};
		// Time advances before it is reported, so at 15 seconds the first sample is at 15, not 0.
		// Skipped all-zero records do not advance it.
		time += interval;
		sample.time = time;
		emit(callback, userdata, DC_SAMPLE_TIME, sample);

		sample = {};
		sample.vendor.type = VENDOR_KIND;
		sample.vendor.size = SAMPLE_SIZE;
		// This points into the dive data itself, so it holds only as long as that buffer does.
		sample.vendor.data = s;
		emit(callback, userdata, DC_SAMPLE_VENDOR, sample);

		sample = {};
		sample.depth = s[2] * FEET;
		emit(callback, userdata, DC_SAMPLE_DEPTH, sample);

		const unsigned int fahrenheit = react ? s[6] : s[7];
		sample = {};
		// Subtracting 32.0 makes this floating point; an unsigned subtraction would wrap below
		// freezing. 50 gives 10 degrees Celsius.
		sample.temperature = (fahrenheit - 32.0) * 5.0 / 9.0;
		emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);

		unsigned int stop, stoptime;
		if (react) {
			stop = (s[7] & 0xF0) >> 4;
			// The top two bits of s[3] become bits 8 and 9 of the minutes: s[3] = 0x40 and s[4] =
			// 0x05 give 256 + 5 = 261.
			stoptime = ((s[3] & 0xC0) << 2) | s[4];
		} else {
			// Stop and time share one little-endian word: s[4] = 0x05 and s[5] = 0x20 give stop 2,
			// which is 20 feet, and 5 minutes, which is 300 seconds.
			stop = (s[5] & 0xF0) >> 4;
			stoptime = array_uint16_le(s + 4) & 0x0FFF;
		}
		sample = {};
		// Stop 0 means no stop is due; the same time value is then reported with the
		// no-decompression type.
		sample.deco.type = stop ? DC_DECO_DECOSTOP : DC_DECO_NDL;
		sample.deco.depth = stop * 10 * FEET;
		sample.deco.time = stoptime * 60;
		emit(callback, userdata, DC_SAMPLE_DECO, sample);
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t oceanic_veo250_parser_create(dc_parser_t **out, dc_context_t *context,
						    unsigned int model)
{
	// The output pointer is written only on success; on either failure the caller's pointer keeps
	// its old value.
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *parser = driver_record<oceanic_veo250_parser_t>(
	    dc_parser_allocate(context, &oceanic_veo250_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	parser->model = model;
	clear_dive(parser);

	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
