/*
 * Turns one stored dive into a date, summary fields and a stream of samples. A dive starts with a
 * two-byte length, followed by the sample or session records, a header and, for some dives, a tank
 * block; depth profiles of a freedive session may come after the stored length. set_data checks
 * the bytes once and keeps their shape and length, from which the other calls work out their
 * offsets. Freedives branch off to freedive_field and freedive_samples, other dives are handled in
 * place. Until set_data has accepted a dive, date, fields and samples answer DC_STATUS_DATAFORMAT.
 */
#include "mares_common.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"

#include "dclib/datetime.h"
#include "driver-common.h"

namespace
{

const unsigned int NO_GASMIX = 0xFFFFFFFF;
const unsigned int INTERVAL = 20; // seconds between samples of an ordinary dive
const unsigned int MODEL_APNEIST = 0x12;
const double PSI = 6894.757293168361; // pascal
const double CUFT = 28.316846592;     // litres
const double ATM = 101325.0;	      // pascal

struct mares_nemo_parser_t {
	dc_parser_t base;
	unsigned int model;
	bool valid; // the data passed the checks of set_data
	// Zeroed whenever set_data starts, and filled in only once the dive has passed its checks.
	mares_common_shape_t shape;
	unsigned int length; // stored length L
};

dc_status_t mares_nemo_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t mares_nemo_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t mares_nemo_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value);
dc_status_t mares_nemo_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata);

const dc_parser_vtable_t mares_nemo_parser_vtable = {
    sizeof(mares_nemo_parser_t),
    DC_FAMILY_MARES_NEMO,
    mares_nemo_parser_set_data,
    mares_nemo_parser_get_datetime,
    mares_nemo_parser_get_field,
    mares_nemo_parser_samples_foreach,
    nullptr, // destroy
};

void emit(dc_sample_callback_t callback, dc_sample_type_t type, const dc_sample_value_t &sample,
	  void *userdata)
{
	if (callback)
		callback(type, sample, userdata);
}

// The start of the header.
unsigned int header_of(const mares_nemo_parser_t *parser)
{
	// Two length bytes, then the records: with 90 records of 3 bytes the header starts at 272.
	return 2 + parser->shape.nsamples * parser->shape.samplesize;
}

bool has_gasmix(unsigned int mode)
{
	// Mode 0 is reported as air and mode 1 with the oxygen share from the header. Other modes have
	// no mix, so their tank and samples carry NO_GASMIX.
	return mode == 0 || mode == 1;
}

// Seconds of dive time of a freedive session record.
unsigned int session_divetime(const unsigned char *record)
{
	// Seconds in byte 2, minutes in byte 3: 30 and 1 give 90.
	return record[3] * 60 + record[2];
}

dc_status_t mares_nemo_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size)
{
	mares_nemo_parser_t *parser = driver_record<mares_nemo_parser_t>(abstract);
	// Old state goes first, so a rejected dive cannot be read with the shape of the one before it.
	parser->valid = false;
	parser->shape = mares_common_shape_t{};
	parser->length = 0;
	// Empty data is no error, but valid stays false and the getters still refuse.
	if (size == 0)
		return DC_STATUS_SUCCESS;
	if (data == nullptr || size < 5)
		return DC_STATUS_DATAFORMAT;

	const unsigned int length = array_uint16_le(data);
	mares_common_shape_t shape;
	// The stored length may be below size, since profiles can follow, but not above it. That test
	// has to come first because the shape is worked out from length bytes of data. The length that
	// results from the shape must then equal the stored one.
	if (size < length || !mares_common_dive_shape(parser->model, data, length, &shape) ||
	    length < shape.extra + 5 || shape.length != length) {
		ERROR(abstract->context, "Invalid dive length (%u bytes).", length);
		return DC_STATUS_DATAFORMAT;
	}
	parser->shape = shape;
	parser->length = length;
	parser->valid = true;
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_nemo_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	mares_nemo_parser_t *parser = driver_record<mares_nemo_parser_t>(abstract);
	if (!parser->valid)
		return DC_STATUS_DATAFORMAT;
	// Counted back from the end of the dive: with a length of 500 and 12 extra bytes the year is
	// at 480. The year is stored as an offset from 2000, and seconds are reported as 0.
	const unsigned char *p = abstract->data + parser->length - parser->shape.extra - 8;
	if (datetime) {
		datetime->year = p[0] + 2000;
		datetime->month = p[1];
		datetime->day = p[2];
		datetime->hour = p[3];
		datetime->minute = p[4];
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t freedive_field(mares_nemo_parser_t *parser, dc_field_type_t type, void *value)
{
	const unsigned char *p = parser->base.data;
	const unsigned int h = header_of(parser);
	switch (type) {
	case DC_FIELD_DIVETIME: {
		// Sums the time under water only; the surface times in bytes 4 and 5 of the records are
		// left out.
		unsigned int divetime = 0;
		for (unsigned int i = 0; i < parser->shape.nsamples; ++i)
			divetime += session_divetime(p + 2 + i * 6);
		*(unsigned int *)value = divetime;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_MAXDEPTH:
		*(double *)value = array_uint16_le(p + h + 18) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = 0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX:
		return DC_STATUS_INVALIDARGS; // no gas mix at any index
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = (signed char)p[h + 17];
		return DC_STATUS_SUCCESS;
	case DC_FIELD_DIVEMODE:
		*(dc_divemode_t *)value = DC_DIVEMODE_FREEDIVE;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t tank_field(mares_nemo_parser_t *parser, dc_tank_t *tank)
{
	// The tank block follows the header, and get_field calls here only if there is one. A block of
	// 7 bytes starts with the two pressures in whole bar; otherwise volume and working pressure
	// come first and the pressures are in 1/100 bar.
	const unsigned char *t = parser->base.data + header_of(parser) + parser->shape.header;
	tank->gasmix = has_gasmix(parser->shape.mode) ? 0 : NO_GASMIX;
	if (parser->shape.extra == 7) {
		tank->type = 0;
		tank->volume = 0.0;
		tank->workpressure = 0.0;
		tank->beginpressure = array_uint16_le(t);
		tank->endpressure = array_uint16_le(t + 2);
		return DC_STATUS_SUCCESS;
	}
	const unsigned int volume = array_uint16_le(t);
	const unsigned int workpressure = array_uint16_le(t + 2);
	// 0xFFFF marks a metric tank with its volume in tenths of a litre: 150 is 15.0 litres. Zero is
	// refused because the imperial case divides by the working pressure.
	if (workpressure == 0xFFFF) {
		tank->type = DC_TANKINFO_METRIC;
		tank->volume = volume / 10.0;
		tank->workpressure = 0.0;
	} else if (workpressure == 0) {
		ERROR(parser->base.context, "Invalid tank working pressure.");
		return DC_STATUS_DATAFORMAT;
	} else {
		tank->type = DC_TANKINFO_IMPERIAL;
		// Imperial tanks are rated by the gas they hold, so the water volume is that gas divided
		// by the pressure in atmospheres. For 80 cubic feet at 3000 psi this is 2265 litres /
		// 204.1, about 11.1 litres, with a working pressure of about 206.8 bar.
		tank->workpressure = workpressure * PSI / 100000.0;
		tank->volume = volume * CUFT / (workpressure * PSI / ATM);
	}
	tank->beginpressure = array_uint16_le(t + 4) / 100.0;
	tank->endpressure = array_uint16_le(t + 6) / 100.0;
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_nemo_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value)
{
	mares_nemo_parser_t *parser = driver_record<mares_nemo_parser_t>(abstract);
	if (!parser->valid)
		return DC_STATUS_DATAFORMAT;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;
	// Must come before any header byte is read, as a freedive header has other offsets: the
	// maximum depth is at 18 instead of 43.
	if (parser->shape.freedive)
		return freedive_field(parser, type, value);

	const unsigned char *p = abstract->data;
	const unsigned int h = header_of(parser);
	const unsigned int mode = parser->shape.mode;
	// The counts are also the limits for flags: with a count of 1 only index 0 passes, with 0 no
	// index does.
	const unsigned int ngasmixes = has_gasmix(mode) ? 1 : 0;
	const unsigned int ntanks = parser->shape.extra ? 1 : 0;
	switch (type) {
	case DC_FIELD_DIVETIME:
		*(unsigned int *)value = parser->shape.nsamples * INTERVAL;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*(double *)value = array_uint16_le(p + h + 43) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = mode == 1 ? p[h + 10] / 100.0 : 0.21;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	// The cast keeps the sign: a stored 0xFF is -1 degree, not 255.
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = (signed char)p[h + 42];
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK_COUNT:
		*(unsigned int *)value = ntanks;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK:
		if (flags >= ntanks)
			return DC_STATUS_INVALIDARGS;
		return tank_field(parser, static_cast<dc_tank_t *>(value));
	case DC_FIELD_DIVEMODE:
		if (mode > 3)
			return DC_STATUS_DATAFORMAT;
		*(dc_divemode_t *)value = mode <= 1 ? DC_DIVEMODE_OC : DC_DIVEMODE_GAUGE;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t freedive_samples(mares_nemo_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const unsigned char *data = parser->base.data;
	const unsigned int size = parser->base.size;
	// Bytes past the stored length are depth profiles, one for each session record in the same
	// order, with a zero word after each.
	const bool profiles = parser->length < size;
	const unsigned int interval = parser->model == MODEL_APNEIST ? 1 : 4;
	unsigned int offset = parser->length;
	unsigned int time = 0;
	for (unsigned int i = 0; i < parser->shape.nsamples; ++i) {
		const unsigned char *record = data + 2 + i * 6;
		const unsigned int maxdepth = array_uint16_le(record);
		const unsigned int divetime = session_divetime(record);
		dc_sample_value_t sample = {};
		// The surface time belongs before the dive of its record, so it is added first and the
		// dive starts there at depth 0.
		time += record[5] * 60 + record[4];
		sample.time = time;
		emit(callback, DC_SAMPLE_TIME, sample, userdata);
		sample = {};
		sample.depth = 0.0;
		emit(callback, DC_SAMPLE_DEPTH, sample, userdata);

		// Without a profile a single point stands for the dive: its maximum depth, at the time it
		// ends.
		if (!profiles) {
			time += divetime;
			sample = {};
			sample.time = time;
			emit(callback, DC_SAMPLE_TIME, sample, userdata);
			sample = {};
			sample.depth = maxdepth / 10.0;
			emit(callback, DC_SAMPLE_DEPTH, sample, userdata);
			continue;
		}

		// Rounded up, so a last partial interval has a sample too. A dive of 10 seconds at 4
		// seconds per sample needs (10 + 3) / 4 = 3 words, placed 4, 8 and 10 seconds after its
		// start; the last is cut to end.
		const unsigned int expected = (divetime + interval - 1) / interval;
		const unsigned int end = time + divetime;
		unsigned int count = 0;
		while (offset + 2 <= size) {
			const unsigned int word = array_uint16_le(data + offset);
			offset += 2;
			// The offset is already past the zero word, so it points at the profile of the next
			// dive.
			if (word == 0)
				break;
			// A surplus word is not emitted but leaves count at expected + 1, so the check after
			// the loop fails. Samples sent before that have already reached the callback.
			if (++count > expected)
				break;
			time = time + interval < end ? time + interval : end;
			sample = {};
			sample.time = time;
			emit(callback, DC_SAMPLE_TIME, sample, userdata);
			sample = {};
			sample.depth = word / 10.0;
			emit(callback, DC_SAMPLE_DEPTH, sample, userdata);
		}
		if (count != expected) {
			ERROR(parser->base.context, "Unexpected number of samples.");
			return DC_STATUS_DATAFORMAT;
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_nemo_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					      void *userdata)
{
	mares_nemo_parser_t *parser = driver_record<mares_nemo_parser_t>(abstract);
	if (!parser->valid)
		return DC_STATUS_DATAFORMAT;
	if (parser->shape.freedive)
		return freedive_samples(parser, callback, userdata);

	const unsigned char *data = abstract->data;
	const mares_common_shape_t &shape = parser->shape;
	// 1/100 bar; the drops can take it below zero on a damaged dive.
	long pressure = 0;
	// The same begin pressure that tank_field reports; the five-byte records below hold only drops
	// from it.
	if (shape.extra == 12)
		pressure = array_uint16_le(data + header_of(parser) + shape.header + 4);
	const unsigned int gasmix = has_gasmix(shape.mode) ? 0 : NO_GASMIX;
	// Handed to each call by address, so it carries over from sample to sample. In modes without a
	// mix it equals gasmix from the start.
	unsigned int previous = NO_GASMIX;
	unsigned int time = 0;
	for (unsigned int i = 0; i < shape.nsamples; ++i) {
		const unsigned char *record = data + 2 + i * shape.samplesize;
		const unsigned int word = array_uint16_le(record);
		time += INTERVAL;
		mares_common_emit_sample(time, word & 0x07FF, gasmix, &previous, (word >> 14) & 0x03,
					 (word & 0x2000) != 0, (word & 0x1000) != 0, callback, userdata);
		dc_sample_value_t sample = {};
		// Three-byte records hold the pressure itself, in whole bar.
		if (shape.samplesize == 3) {
			sample.pressure.tank = 0;
			sample.pressure.value = record[2];
			emit(callback, DC_SAMPLE_PRESSURE, sample, userdata);
		} else if (shape.samplesize == 5 && (time / INTERVAL) % 3 == 0) {
			// A drop in whole bar, present on every third sample, so once a minute. From 20000 a
			// drop of 5 leaves 19500, sent as 195.0 bar.
			pressure -= record[2] * 100;
			sample.pressure.tank = 0;
			sample.pressure.value = pressure / 100.0;
			emit(callback, DC_SAMPLE_PRESSURE, sample, userdata);
		}
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t mares_nemo_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &mares_nemo_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	// Has to be set before set_data runs, which needs the model to work out the shape;
	// freedive_samples takes its interval from it.
	driver_record<mares_nemo_parser_t>(abstract)->model = model;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
