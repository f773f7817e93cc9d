/*
 * Decodes a dive made of a fixed header and equal-sized samples, as the download code assembles
 * it. The model sets the header size, while the header and the data size decide between the sample
 * layouts. The sample walk passes values to the callback and gathers dive time, depth, mixes,
 * pressures and mode into the parser. Field queries run that walk silently when no summary is
 * cached, then answer from it or straight from the header. set_data must clear the summary
 * whenever the data changes.
 */
#include "divesystem_idive.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "suunto_parsers.h" // the gas mix and tank fields

#include "dclib/datetime.h"
#include "driver-common.h"

namespace
{

// These sizes must agree with those in the download code's command tables, which determine how the
// bytes were joined.
const unsigned int SZ_HEADER_IDIVE = 50;
const unsigned int SZ_HEADER_IX3M = 54;
const unsigned int SZ_SAMPLE_IDIVE = 42;
const unsigned int SZ_SAMPLE_IX3M = 54;
const unsigned int SZ_SAMPLE_APOS4 = 64;
const unsigned int MAX_GASMIXES = 8;
// Sample modes are single bytes, so this value cannot collide with a real one.
const unsigned int NO_MODE = 0xFFFFFFFF;
// Seconds from 1970-01-01 to 2008-01-01, where the computer's clock starts.
const unsigned int EPOCH = 1199145600;

struct gasmix_t {
	unsigned int oxygen;
	unsigned int helium;
};

struct divesystem_idive_parser_t {
	dc_parser_t base;
	unsigned int model;
	// Chosen from the model at creation; the length check and the start of the samples both depend
	// on it.
	unsigned int headersize;
	bool cached;
	unsigned int divemode;
	unsigned int divetime;
	unsigned int maxdepth;
	unsigned int ngasmixes;
	gasmix_t gasmix[MAX_GASMIXES];
	// Both stay 0 when no sample carries a tank pressure, which the field queries take as no tank.
	unsigned int beginpressure;
	unsigned int endpressure;
};

dc_status_t divesystem_idive_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					     unsigned int size);
dc_status_t divesystem_idive_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t divesystem_idive_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					      void *value);
dc_status_t divesystem_idive_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata);

const dc_parser_vtable_t divesystem_idive_parser_vtable = {
    sizeof(divesystem_idive_parser_t),
    DC_FAMILY_DIVESYSTEM_IDIVE,
    divesystem_idive_parser_set_data,
    divesystem_idive_parser_get_datetime,
    divesystem_idive_parser_get_field,
    divesystem_idive_parser_samples_foreach,
    nullptr, // destroy
};

bool is_ix3m(const divesystem_idive_parser_t *parser)
{
	return parser->model > IDIVE_MODEL_LAST_IDIVE;
}

// Guards the reads at fixed header offsets, the furthest of which ends at byte 46, within either
// header size.
bool too_short(divesystem_idive_parser_t *parser)
{
	if (parser->base.size >= parser->headersize)
		return false;
	ERROR(parser->base.context, "Dive too short for its header (%u bytes).", parser->base.size);
	return true;
}

// The size of one stored sample; the header must be there.
unsigned int sample_size(const divesystem_idive_parser_t *parser)
{
	if (!is_ix3m(parser))
		return SZ_SAMPLE_IDIVE;
	const unsigned char *data = parser->base.data;
	const unsigned int nsamples = array_uint16_le(data + 1);
	// Either sign selects the 64-byte layout: the firmware in the header, or a data size that fits
	// it exactly, as 54 + 10 * 64 = 694 does for 10 samples. A dive without samples may match as
	// well, with no effect, as there is nothing to walk.
	if (array_uint32_le(data + 42) >= IDIVE_FIRMWARE_APOS4 ||
	    parser->headersize + (unsigned long long)nsamples * SZ_SAMPLE_APOS4 == parser->base.size)
		return SZ_SAMPLE_APOS4;
	return SZ_SAMPLE_IX3M;
}

dc_status_t divesystem_idive_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	divesystem_idive_parser_t *parser = driver_record<divesystem_idive_parser_t>(abstract);
	parser->cached = false;
	parser->divemode = NO_MODE;
	parser->divetime = 0;
	parser->maxdepth = 0;
	parser->ngasmixes = 0;
	parser->beginpressure = 0;
	parser->endpressure = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t divesystem_idive_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	divesystem_idive_parser_t *parser = driver_record<divesystem_idive_parser_t>(abstract);
	if (too_short(parser))
		return DC_STATUS_DATAFORMAT;
	// The header counts seconds from the start of 2008: a stored 86400 becomes 1199232000,
	// midnight UTC on 2 January 2008.
	const unsigned int ticks = array_uint32_le(abstract->data + 7) + EPOCH; // wraps as the computer's
	if (datetime && dc_datetime_localtime(datetime, ticks) == nullptr)
		return DC_STATUS_DATAFORMAT;
	return DC_STATUS_SUCCESS;
}

dc_status_t divesystem_idive_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					      void *value)
{
	divesystem_idive_parser_t *parser = driver_record<divesystem_idive_parser_t>(abstract);
	if (too_short(parser))
		return DC_STATUS_DATAFORMAT;
	// Even fields read from the header need a successful walk first, so a dive with damaged
	// samples answers no query except the date.
	if (!parser->cached) {
		dc_status_t rc = divesystem_idive_parser_samples_foreach(abstract, nullptr, nullptr);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *data = abstract->data;
	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = parser->maxdepth / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, parser->gasmix[flags].oxygen, parser->gasmix[flags].helium);
	}
	case DC_FIELD_SALINITY: {
		auto *salinity = static_cast<dc_salinity_t *>(value);
		// The header tells only salt from fresh water, so no density is given.
		salinity->type = data[34] == 0 ? DC_WATER_SALT : DC_WATER_FRESH;
		salinity->density = 0.0;
		return DC_STATUS_SUCCESS;
	}
	// The iX3M stores a finer unit: 10132 there is 1.0132 bar, while 1013 on an iDive is 1.013
	// bar.
	case DC_FIELD_ATMOSPHERIC:
		*static_cast<double *>(value) =
		    array_uint16_le(data + 11) / (is_ix3m(parser) ? 10000.0 : 1000.0);
		return DC_STATUS_SUCCESS;
	// At most one tank is known, and only from 64-byte samples. Without one the count is
	// unsupported, whereas asking for the tank itself is an invalid argument.
	case DC_FIELD_TANK_COUNT:
		if (parser->beginpressure == 0 && parser->endpressure == 0)
			return DC_STATUS_UNSUPPORTED;
		*static_cast<unsigned int *>(value) = 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		if (flags >= 1 || (parser->beginpressure == 0 && parser->endpressure == 0))
			return DC_STATUS_INVALIDARGS;
		return suunto_tank_field(value, 0xFFFFFFFF, parser->beginpressure, parser->endpressure);
	}
	case DC_FIELD_DIVEMODE: {
		// Indexed by the mode byte of the samples. Modes 1 and 2 both map to closed circuit, and
		// they are the two for which the walk reports a setpoint.
		static const dc_divemode_t modes[] = {DC_DIVEMODE_OC, DC_DIVEMODE_CC, DC_DIVEMODE_CC,
						      DC_DIVEMODE_GAUGE, DC_DIVEMODE_FREEDIVE};
		// Still unset when the dive has no samples.
		if (parser->divemode == NO_MODE)
			return DC_STATUS_UNSUPPORTED;
		if (parser->divemode >= sizeof(modes) / sizeof(modes[0])) {
			ERROR(abstract->context, "Unknown dive mode %02x.", parser->divemode);
			return DC_STATUS_DATAFORMAT;
		}
		*static_cast<dc_divemode_t *>(value) = modes[parser->divemode];
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Walks the samples in order, collecting the summary in locals. A null callback is allowed, which
// is how the field query uses it.
dc_status_t divesystem_idive_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata)
{
	divesystem_idive_parser_t *parser = driver_record<divesystem_idive_parser_t>(abstract);
	dc_context_t *context = abstract->context;
	if (too_short(parser))
		return DC_STATUS_DATAFORMAT;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	const unsigned int samplesize = sample_size(parser);

	unsigned int time = 0, maxdepth = 0;
	unsigned int divemode = NO_MODE, previous_mode = NO_MODE;
	unsigned int ngasmixes = 0;
	gasmix_t gasmix[MAX_GASMIXES] = {};
	// No byte can equal these values, so the first sample always reports its mix.
	unsigned int o2_previous = 0xFFFFFFFF, he_previous = 0xFFFFFFFF;
	unsigned int beginpressure = 0, endpressure = 0;

	auto emit = [&](dc_sample_type_t type, const dc_sample_value_t &sample) {
		if (callback)
			callback(type, sample, userdata);
	};

	// Runs on the bytes present, not on the header's sample count, and ignores an incomplete
	// sample at the end. Offset never passes size, so the subtraction cannot wrap.
	for (unsigned int offset = parser->headersize; samplesize <= size - offset; offset += samplesize) {
		const unsigned char *p = data + offset;
		dc_sample_value_t sample = {};

		const unsigned int t = array_uint32_le(p + 2);
		// Times must rise strictly. As time starts at 0, a first sample stamped 0 is refused too.
		if (t <= time) {
			ERROR(context, "Timestamp moved backwards.");
			return DC_STATUS_DATAFORMAT;
		}
		time = t;
		sample.time = time;
		emit(DC_SAMPLE_TIME, sample);

		const unsigned int depth = array_uint16_le(p + 6);
		if (depth > maxdepth)
			maxdepth = depth;
		sample.depth = depth / 10.0;
		emit(DC_SAMPLE_DEPTH, sample);

		// The cast restores the sign: 0xFFF6 becomes -10, or -1.0 degrees, instead of 6552.6.
		sample.temperature = (signed short)array_uint16_le(p + 8) / 10.0;
		emit(DC_SAMPLE_TEMPERATURE, sample);

		const unsigned int mode = p[18];
		// The first sample fixes the mode of the dive; later changes are only logged.
		if (previous_mode == NO_MODE)
			divemode = mode;
		else if (mode != previous_mode)
			WARNING(context, "Dive mode changed from %02x to %02x.", previous_mode, mode);
		previous_mode = mode;
		if (mode == 1 || mode == 2) {
			// Stored in thousandths: 1300 is a setpoint of 1.3.
			sample.setpoint = array_uint16_le(p + 19) / 1000.0;
			emit(DC_SAMPLE_SETPOINT, sample);
		}

		const unsigned int o2 = p[10], he = p[11];
		if (o2 != o2_previous || he != he_previous) {
			// Looks the mix up among those already seen, so returning to an earlier gas reports
			// its old index and takes no new slot.
			unsigned int i = 0;
			while (i < ngasmixes && (gasmix[i].oxygen != o2 || gasmix[i].helium != he))
				++i;
			if (i == ngasmixes) {
				if (ngasmixes == MAX_GASMIXES) {
					ERROR(context, "Maximum number of gas mixes reached.");
					return DC_STATUS_DATAFORMAT;
				}
				gasmix[i] = {o2, he};
				++ngasmixes;
			}
			sample.gasmix = i;
			emit(DC_SAMPLE_GASMIX, sample);
			o2_previous = o2;
			he_previous = he;
		}

		const unsigned int stopdepth = array_uint16_le(p + 21);
		const unsigned int stoptime = array_uint16_le(p + 23);
		// In the shorter samples one field serves as stop time or, with no stop depth, as
		// no-decompression time, and 0xFFFF means neither. The 64-byte samples have a separate
		// no-decompression field, where 0x7FFF means none.
		unsigned int ndl = stoptime;
		bool deco = true;
		if (samplesize == SZ_SAMPLE_APOS4) {
			ndl = array_uint16_le(p + 25);
			if (stopdepth == 0 && ndl == 0x7FFF)
				deco = false;
		} else if (stopdepth == 0 && stoptime == 0xFFFF) {
			deco = false;
		}
		if (deco) {
			// A stop depth decides the kind: 60 gives a stop at 6.0 m with its stop time, 0 gives
			// the no-decompression time.
			if (stopdepth) {
				sample.deco.type = DC_DECO_DECOSTOP;
				sample.deco.time = stoptime;
				sample.deco.depth = stopdepth / 10.0;
			} else {
				sample.deco.type = DC_DECO_NDL;
				sample.deco.time = ndl;
				sample.deco.depth = 0.0;
			}
			emit(DC_SAMPLE_DECO, sample);
		}

		sample.cns = array_uint16_le(p + 29) / 100.0;
		emit(DC_SAMPLE_CNS, sample);

		if (samplesize == SZ_SAMPLE_APOS4) {
			const unsigned int pressure = p[49];
			// Zeros before the first reading are skipped, so 0, 200, 180 gives a begin pressure of
			// 200 and an end pressure of 180.
			if (beginpressure == 0 && pressure != 0)
				beginpressure = pressure;
			if (beginpressure != 0) {
				sample.pressure.tank = 0;
				sample.pressure.value = pressure;
				emit(DC_SAMPLE_PRESSURE, sample);
				endpressure = pressure;
			}
		}
	}

	// Stored only after all samples have decoded; an error on the way leaves the values from
	// set_data in place and cached false.
	parser->divemode = divemode;
	parser->divetime = time;
	parser->maxdepth = maxdepth;
	parser->ngasmixes = ngasmixes;
	for (unsigned int i = 0; i < MAX_GASMIXES; ++i)
		parser->gasmix[i] = gasmix[i];
	parser->beginpressure = beginpressure;
	parser->endpressure = endpressure;
	parser->cached = true;
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t divesystem_idive_parser_create(dc_parser_t **out, dc_context_t *context,
						      unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_parser_t *abstract = dc_parser_allocate(context, &divesystem_idive_parser_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	divesystem_idive_parser_t *parser = driver_record<divesystem_idive_parser_t>(abstract);
	parser->model = model;
	parser->headersize = model > IDIVE_MODEL_LAST_IDIVE ? SZ_HEADER_IX3M : SZ_HEADER_IDIVE;
	// Zero is a valid mode, open circuit, so the unset state has to be written explicitly.
	parser->divemode = NO_MODE;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
