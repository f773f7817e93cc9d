/*
 * Decodes one dive held as a 228-byte header, then gas and tank records, extra records and
 * fixed-size samples. Nothing is decoded in advance: the getters read straight from the bytes kept
 * in the base parser, after checking that the header is complete. Stored pressures are turned into
 * metres with the surface pressure and the pressure per metre, which the calibration call can
 * replace. Field queries and the sample walk number gases and tanks by the same record index, so
 * their results can be matched.
 */
#include "atomics_cobalt.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

#include <cstring>

namespace
{

constexpr unsigned int SZ_HEADER = 228;
constexpr unsigned int SZ_GASMIX = 18;
constexpr unsigned int SZ_SEGMENT = 16;
constexpr unsigned int SZ_EXTRA = 6;

constexpr double HYDROSTATIC_DEFAULT = 1025.0 * 9.80665; // salt water, Pa per metre
constexpr double PSI = 6894.757293168361;		 // Pa
constexpr double BAR = 100000.0;			 // Pa
constexpr double ATM = 101325.0;			 // Pa
constexpr double CUFT = 28.316846592;			 // litres

// base must stay first, as create casts the allocated dc_parser_t to this record.
struct atomics_cobalt_parser_t {
	dc_parser_t base;
	double atmospheric; // Pa, 0: the dive's own surface pressure
	double hydrostatic; // Pa per metre
};

dc_status_t atomics_cobalt_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					   unsigned int size);
dc_status_t atomics_cobalt_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t atomics_cobalt_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value);
dc_status_t atomics_cobalt_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata);

const dc_parser_vtable_t atomics_cobalt_parser_vtable = {
    sizeof(atomics_cobalt_parser_t),
    DC_FAMILY_ATOMICS_COBALT,
    atomics_cobalt_parser_set_data,
    atomics_cobalt_parser_get_datetime,
    atomics_cobalt_parser_get_field,
    atomics_cobalt_parser_samples_foreach,
    nullptr, // destroy
};

// 77 °F gives 45 * 5 / 9 = 25 °C; the conversion to double before subtracting keeps values below
// 32 from wrapping.
double fahrenheit_to_celsius(unsigned int f)
{
	return ((double)f - 32.0) * 5.0 / 9.0;
}

double psi_to_bar(unsigned int psi)
{
	return psi * PSI / BAR;
}

// The surface pressure the depths are measured from, in Pa.
double atmospheric(const atomics_cobalt_parser_t *parser)
{
	if (parser->atmospheric != 0.0)
		return parser->atmospheric;
	return array_uint16_le(parser->base.data + 38) * 100.0;
}

double depth(const atomics_cobalt_parser_t *parser, unsigned int mbar)
{
	// Absolute pressure less surface pressure, divided by the pressure per metre: 2000 mbar with
	// 1000 mbar at the surface gives 100000 / 10051.8, about 9.95 m. A reading under the surface
	// pressure comes out negative.
	return (mbar * 100.0 - atmospheric(parser)) / parser->hydrostatic;
}

// The gas and tank record i, or null when it is not in the dive.
const unsigned char *gas_record(const dc_parser_t *parser, unsigned int i)
{
	// Byte 42 lies in the header, so callers check the header size first. The offset test then
	// catches a count larger than the data.
	if (i >= parser->data[42])
		return nullptr;
	size_t offset = SZ_HEADER + (size_t)SZ_GASMIX * i;
	if (offset + SZ_GASMIX > parser->size)
		return nullptr;
	return parser->data + offset;
}

// No state to reset, since the getters read the base parser's data on each call.
dc_status_t atomics_cobalt_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t atomics_cobalt_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (abstract->size < SZ_HEADER)
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (datetime) {
		datetime->year = (int)array_uint16_le(p + 20);
		datetime->month = p[22];
		datetime->day = p[23];
		datetime->hour = p[24];
		datetime->minute = p[25];
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t get_tank(atomics_cobalt_parser_t *parser, unsigned int flags, dc_tank_t *tank)
{
	const unsigned char *record = gas_record(&parser->base, flags);
	if (record == nullptr)
		return DC_STATUS_INVALIDARGS;
	unsigned int type = array_uint16_le(record + 2);
	unsigned int volume = array_uint16_le(record + 8);
	unsigned int workpressure = array_uint16_le(record + 10);
	switch (type) {
	case 1:
	case 2:
		// The division below needs a non-zero working pressure; *tank is still untouched here.
		if (workpressure == 0)
			return DC_STATUS_DATAFORMAT;
		tank->type = DC_TANKINFO_IMPERIAL;
		// volume is the free gas in cubic feet at working pressure, so dividing by that pressure
		// in atmospheres gives the tank's inner volume: 80 cubic feet at 3000 psi is 2265 / 204.1,
		// about 11.1 litres.
		tank->volume = volume * CUFT / (workpressure * PSI / ATM);
		tank->workpressure = psi_to_bar(workpressure);
		break;
	case 3:
		tank->type = DC_TANKINFO_METRIC;
		// Tenths of a litre: 120 is 12.0 litres. For this type the working pressure is reported as
		// 0.
		tank->volume = volume / 10.0;
		tank->workpressure = 0.0;
		break;
	default:
		return DC_STATUS_DATAFORMAT;
	}
	// One record describes both the gas and its tank, so they share an index.
	tank->gasmix = flags;
	// These two are in psi for metric tanks as well.
	tank->beginpressure = psi_to_bar(array_uint16_le(record + 6));
	tank->endpressure = psi_to_bar(array_uint16_le(record + 14));
	return DC_STATUS_SUCCESS;
}

dc_status_t get_string(dc_parser_t *abstract, unsigned int index, dc_field_string_t *string)
{
	const unsigned char *p = abstract->data;
	switch (index) {
	case 0:
		return dc_parser_string_fieldf(abstract, string, "Serial", "%c%c%c%c-%c%c%c%c", p[4], p[5],
					       p[6], p[7], p[8], p[9], p[10], p[11]);
	case 1:
		return dc_parser_string_fieldf(abstract, string, "Program Version", "%.2f",
					       array_uint16_le(p + 30) / 100.0);
	case 2:
		return dc_parser_string_fieldf(abstract, string, "Boot Version", "%.2f",
					       array_uint16_le(p + 32) / 100.0);
	case 3:
		return dc_parser_string_fieldf(abstract, string, "NoFly Time", "%0u:%02u",
					       (unsigned int)p[82], (unsigned int)p[83]);
	// Indexes from 4 up end the list, so a caller can count up until DC_STATUS_UNSUPPORTED.
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

dc_status_t atomics_cobalt_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value)
{
	auto *parser = driver_record<atomics_cobalt_parser_t>(abstract);
	if (abstract->size < SZ_HEADER)
		return DC_STATUS_DATAFORMAT;
	const unsigned char *p = abstract->data;
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	switch (type) {
	case DC_FIELD_DIVETIME:
		*(unsigned int *)value = array_uint16_le(p + 88) * 60;
		break;
	case DC_FIELD_MAXDEPTH:
		*(double *)value = depth(parser, array_uint16_le(p + 86));
		break;
	case DC_FIELD_GASMIX_COUNT:
	case DC_FIELD_TANK_COUNT:
		*(unsigned int *)value = p[42];
		break;
	case DC_FIELD_GASMIX: {
		const unsigned char *record = gas_record(abstract, flags);
		if (record == nullptr)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = (dc_gasmix_t *)value;
		// Percent to fraction; whatever is not oxygen or helium counts as nitrogen: 32 and 0 give
		// 0.68.
		gasmix->oxygen = record[4] / 100.0;
		gasmix->helium = record[5] / 100.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		break;
	}
	case DC_FIELD_TEMPERATURE_SURFACE:
		*(double *)value = fahrenheit_to_celsius(p[27]);
		break;
	case DC_FIELD_TANK:
		return get_tank(parser, flags, (dc_tank_t *)value);
	case DC_FIELD_DIVEMODE:
		switch (p[36]) {
		case 0:
		case 2:
			*(dc_divemode_t *)value = DC_DIVEMODE_OC;
			break;
		case 1:
			*(dc_divemode_t *)value = DC_DIVEMODE_CC;
			break;
		default:
			return DC_STATUS_DATAFORMAT;
		}
		break;
	case DC_FIELD_STRING:
		return get_string(abstract, flags, (dc_field_string_t *)value);
	default:
		return DC_STATUS_UNSUPPORTED;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t atomics_cobalt_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata)
{
	auto *parser = driver_record<atomics_cobalt_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const size_t size = abstract->size;
	if (size < SZ_HEADER)
		return DC_STATUS_DATAFORMAT;

	const unsigned int interval = data[26];
	const unsigned int ngasmixes = data[42];
	const unsigned int nextra = data[43];
	const unsigned int nsamples = array_uint16_le(data + 80);
	const size_t start = SZ_HEADER + (size_t)SZ_GASMIX * ngasmixes + (size_t)SZ_EXTRA * nextra;
	// This one test covers the gas records read below, so the loops over them need no checks of
	// their own. nsamples serves only as a minimum: the walk runs on to the end of the data.
	if (size < start + (size_t)SZ_SEGMENT * nsamples) {
		ERROR(abstract->context, "Unexpected size of the dive.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int tank = ngasmixes;
	for (unsigned int i = 0; i < ngasmixes; ++i) {
		// The record with 1 at offset 12 is taken as the tank for the pressures in the samples;
		// the first one found wins. A dive with no records ends in the error below.
		if (array_uint16_le(data + SZ_HEADER + SZ_GASMIX * i + 12) == 1) {
			tank = i;
			break;
		}
	}
	if (tank == ngasmixes) {
		ERROR(abstract->context, "Invalid primary tank index.");
		return DC_STATUS_DATAFORMAT;
	}

	auto emit = [&](dc_sample_type_t type, const dc_sample_value_t &sample) {
		if (callback)
			callback(type, sample, userdata);
	};

	unsigned int time = 0;
	unsigned int gasmix_previous = 0x100; // no gas id is this large
	bool in_deco = false;
	for (size_t offset = start; offset + SZ_SEGMENT <= size; offset += SZ_SEGMENT) {
		const unsigned char *s = data + offset;
		dc_sample_value_t sample;

		// sample is a union, so it is cleared before each use to keep one reading out of the
		// unused fields of the next.
		memset(&sample, 0, sizeof(sample));
		// Added before reporting: with an interval of 10 the first sample is at 10, not 0.
		time += interval;
		sample.time = time;
		emit(DC_SAMPLE_TIME, sample);

		memset(&sample, 0, sizeof(sample));
		sample.depth = depth(parser, array_uint16_le(s + 0));
		emit(DC_SAMPLE_DEPTH, sample);

		memset(&sample, 0, sizeof(sample));
		sample.pressure.tank = tank;
		sample.pressure.value = psi_to_bar(array_uint16_le(s + 2));
		emit(DC_SAMPLE_PRESSURE, sample);

		const unsigned int gasmix_id = s[4];
		if (gasmix_id != gasmix_previous) {
			// Samples name a gas by its id, the first byte of a gas record; callers get the record
			// index. With records of ids 3 and 7, id 7 is reported as 1.
			unsigned int index = ngasmixes;
			for (unsigned int i = 0; i < ngasmixes; ++i) {
				if (data[SZ_HEADER + SZ_GASMIX * i] == gasmix_id) {
					index = i;
					break;
				}
			}
			if (index == ngasmixes) {
				ERROR(abstract->context, "Invalid gas mix index.");
				return DC_STATUS_DATAFORMAT;
			}
			memset(&sample, 0, sizeof(sample));
			sample.gasmix = index;
			emit(DC_SAMPLE_GASMIX, sample);
			gasmix_previous = gasmix_id;
		}

		memset(&sample, 0, sizeof(sample));
		sample.temperature = fahrenheit_to_celsius(s[8]);
		emit(DC_SAMPLE_TEMPERATURE, sample);

		const unsigned int violation = s[11];
		const struct {
			unsigned int mask;
			parser_sample_event_t type;
		} events[] = {
		    {0x01, SAMPLE_EVENT_ASCENT}, {0x04, SAMPLE_EVENT_CEILING}, {0x08, SAMPLE_EVENT_PO2}};
		// Several bits may be set at once, each giving its own event; 0x02 is left for the deco
		// state below.
		for (const auto &event : events) {
			if (violation & event.mask) {
				memset(&sample, 0, sizeof(sample));
				sample.event.type = event.type;
				emit(DC_SAMPLE_EVENT, sample);
			}
		}

		const unsigned int ndl = s[5] * 60;
		// Once set, the deco state lasts while the byte stays 0, even if bit 0x02 drops out; a
		// non-zero value clears it. Samples of 0 with the bit, 0 without it and 5 report
		// DC_DECO_DECOSTOP, DC_DECO_DECOSTOP and DC_DECO_NDL with 300 seconds.
		if (ndl == 0) {
			if (violation & 0x02)
				in_deco = true;
		} else {
			in_deco = false;
		}
		memset(&sample, 0, sizeof(sample));
		sample.deco.type = in_deco ? DC_DECO_DECOSTOP : DC_DECO_NDL;
		sample.deco.time = ndl;
		sample.deco.depth = 0.0;
		emit(DC_SAMPLE_DECO, sample);
	}

	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t atomics_cobalt_parser_create(dc_parser_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser = (atomics_cobalt_parser_t *)dc_parser_allocate(context, &atomics_cobalt_parser_vtable);
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// The defaults give depths without any calibration call: the dive's own surface pressure and
	// salt water.
	parser->atmospheric = 0.0;
	parser->hydrostatic = HYDROSTATIC_DEFAULT;
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

// Affects depths asked for afterwards; a refused call keeps the old values. The negated comparison
// also refuses a NaN.
extern "C" dc_status_t atomics_cobalt_parser_set_calibration(dc_parser_t *abstract, double atmospheric,
							     double hydrostatic)
{
	// Depths divide by the hydrostatic pressure.
	if (!dc_parser_isinstance(abstract, &atomics_cobalt_parser_vtable) || !(hydrostatic > 0.0))
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<atomics_cobalt_parser_t>(abstract);
	parser->atmospheric = atmospheric;
	parser->hydrostatic = hydrostatic;
	return DC_STATUS_SUCCESS;
}
