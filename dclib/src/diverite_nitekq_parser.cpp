/*
 * Decodes one dive: six date and time bytes, then a stream in which 0xFF starts a control record
 * and anything else is a sample. The sample walk does the main work: it takes units, interval, gas
 * mix and sample mode from the control records, hands values to the callback and leaves a summary
 * in the parser. Field queries read that summary, running the walk without a callback when it is
 * missing. New data has to pass through set_data, which drops the old summary.
 */
#include "diverite_nitekq.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"
#include "parser-private.h"
#include "suunto_parsers.h" // the gas mix field

#include "dclib/datetime.h"

namespace
{

const unsigned int SZ_HEAD = 6;
const unsigned int MAX_GASMIXES = 7;
const unsigned int SZ_SETTINGS = 27;
const unsigned int SZ_GASMIX = 7;
const double FEET = 0.3048;

struct diverite_nitekq_parser_t {
	dc_parser_t base;
	// True once a complete walk has filled the fields below from the current data.
	bool cached;
	bool metric;
	unsigned int ngasmixes;
	unsigned int o2[MAX_GASMIXES];
	unsigned int he[MAX_GASMIXES];
	unsigned int divetime;
	double maxdepth; // raw, tenths of the unit
};

dc_status_t diverite_nitekq_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					    unsigned int size);
dc_status_t diverite_nitekq_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t diverite_nitekq_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value);
dc_status_t diverite_nitekq_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata);

const dc_parser_vtable_t diverite_nitekq_parser_vtable = {
    sizeof(diverite_nitekq_parser_t),
    DC_FAMILY_DIVERITE_NITEKQ,
    diverite_nitekq_parser_set_data,
    diverite_nitekq_parser_get_datetime,
    diverite_nitekq_parser_get_field,
    diverite_nitekq_parser_samples_foreach,
    nullptr, // destroy
};

double metres(bool metric, double raw)
{
	// Raw 330 is 33.0 m on a metric computer and 330 * 0.3048 / 10 = 10.06 m on one set to feet.
	return metric ? raw / 10.0 : raw * FEET / 10.0;
}

dc_status_t diverite_nitekq_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	// New bytes need a new summary.
	driver_record<diverite_nitekq_parser_t>(abstract)->cached = false;
	return DC_STATUS_SUCCESS;
}

dc_status_t diverite_nitekq_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (driver_dive_too_short(abstract, SZ_HEAD))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (datetime) {
		datetime->year = p[0] + 2000;
		datetime->month = p[1];
		datetime->day = p[2];
		datetime->hour = p[3];
		datetime->minute = p[4];
		datetime->second = p[5];
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t diverite_nitekq_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value)
{
	diverite_nitekq_parser_t *parser = driver_record<diverite_nitekq_parser_t>(abstract);
	if (driver_dive_too_short(abstract, SZ_HEAD))
		return DC_STATUS_DATAFORMAT;
	// The summary fields come from the samples, so a dive whose samples fail to decode yields no
	// field at all, though its date can still be read.
	if (!parser->cached) {
		dc_status_t rc = diverite_nitekq_parser_samples_foreach(abstract, nullptr, nullptr);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = metres(parser->metric, parser->maxdepth);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, parser->o2[flags], parser->he[flags]);
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t diverite_nitekq_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						   void *userdata)
{
	diverite_nitekq_parser_t *parser = driver_record<diverite_nitekq_parser_t>(abstract);
	dc_context_t *context = abstract->context;
	if (driver_dive_too_short(abstract, SZ_HEAD))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	unsigned int mode = 0, interval = 0, time = 0;
	bool metric = false;
	// -1 stands for no mix yet: samples before the first gas mix record report none.
	int gasmix = -1, reported = -1;
	unsigned int ngasmixes = 0;
	unsigned int o2[MAX_GASMIXES] = {0}, he[MAX_GASMIXES] = {0};
	unsigned int maxdepth = 0;

	unsigned int offset = SZ_HEAD;
	// Each branch checks its length before it advances, so offset stays within size and the
	// unsigned subtraction cannot wrap. A single byte left at the end is ignored.
	while (size - offset >= 2) {
		// Depths are big-endian, so this is also the place of a depth's high byte; a depth of
		// 0xFF00 or more would be taken for a control record.
		if (data[offset] == 0xFF) {
			// The record type stays in force as the sample mode. After a settings or gas mix
			// record, a 0x02 or 0x03 record must therefore come before the next sample.
			mode = data[offset + 1];
			switch (mode) {
			case 0x01:
				if (size - offset < SZ_SETTINGS)
					return DC_STATUS_DATAFORMAT;
				metric = (data[offset + 16] & 0x04) != 0;
				interval = data[offset + 17];
				offset += SZ_SETTINGS;
				break;
			case 0x02:
			case 0x03:
				offset += 2;
				break;
			case 0x04: {
				if (size - offset < SZ_GASMIX)
					return DC_STATUS_DATAFORMAT;
				const unsigned int oxygen = data[offset + 5], helium = data[offset + 6];
				// A mix seen before keeps its index: 21/0, 50/0, 21/0 gives indices 0, 1, 0 and a
				// count of 2.
				unsigned int i = 0;
				while (i < ngasmixes && (o2[i] != oxygen || he[i] != helium))
					++i;
				if (i == ngasmixes) {
					if (ngasmixes == MAX_GASMIXES) {
						ERROR(context, "Maximum number of gas mixes reached.");
						return DC_STATUS_DATAFORMAT;
					}
					o2[i] = oxygen;
					he[i] = helium;
					++ngasmixes;
				}
				gasmix = (int)i;
				offset += SZ_GASMIX;
				break;
			}
			default:
				ERROR(context, "Unknown type %02x", mode);
				return DC_STATUS_DATAFORMAT;
			}
			continue;
		}

		if (mode != 0x02 && mode != 0x03) {
			ERROR(context, "Invalid sample type %02x.", mode);
			return DC_STATUS_DATAFORMAT;
		}
		// Without a settings record, or with a zero in it, time would stand still.
		if (interval == 0) {
			ERROR(context, "No sample interval present.");
			return DC_STATUS_DATAFORMAT;
		}

		dc_sample_value_t sample = {};
		// Time advances before it is reported: with an interval of 10, three samples fall at 10,
		// 20 and 30, and the dive time is 30.
		time += interval;
		sample.time = time;
		if (callback)
			callback(DC_SAMPLE_TIME, sample, userdata);

		if (gasmix != reported) {
			sample.gasmix = (unsigned int)gasmix;
			if (callback)
				callback(DC_SAMPLE_GASMIX, sample, userdata);
			reported = gasmix;
		}

		const unsigned int depth = array_uint16_be(data + offset);
		if (depth > maxdepth)
			maxdepth = depth;
		sample.depth = metres(metric, depth);
		if (callback)
			callback(DC_SAMPLE_DEPTH, sample, userdata);
		offset += 2;

		// Mode 0x03 adds one ppO2 byte after the depth, in hundredths: 130 is 1.30.
		if (mode == 0x03) {
			if (offset >= size)
				return DC_STATUS_DATAFORMAT;
			sample.ppo2 = data[offset] / 100.0;
			if (callback)
				callback(DC_SAMPLE_PPO2, sample, userdata);
			offset += 1;
		}
	}

	// The summary is stored only here, after the whole stream has decoded, so an early return
	// leaves cached unset and no half-filled fields in use.
	parser->metric = metric;
	parser->ngasmixes = ngasmixes;
	for (unsigned int i = 0; i < MAX_GASMIXES; ++i) {
		parser->o2[i] = o2[i];
		parser->he[i] = he[i];
	}
	parser->divetime = time;
	parser->maxdepth = maxdepth;
	parser->cached = true;
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t diverite_nitekq_parser_create(dc_parser_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &diverite_nitekq_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
