/*
 * Decodes one downloaded dive into its date, header fields and a stream of samples. Each of these
 * requests first runs the cache step, which checks the stored length against the size the header
 * implies and keeps the decoded values until new data is set. The readers after it index the data
 * largely without bounds checks of their own, so they depend on that step having succeeded. Header
 * positions and sample format vary with the model and the dive mode, and the sample walk picks one
 * of three decoders accordingly.
 */
#include "mares_iconhd.h"

#include "context-private.h"
#include "parser-private.h"

#include "array.h"
#include "driver-common.h"

namespace
{

const unsigned int NGASMIXES = 3;
const unsigned int NTANKS = 3;
// Stands for a tank without a mix and for no mix seen yet; a sample's mix index has four bits and
// cannot equal it.
const unsigned int NO_GASMIX = 0xFFFFFFFF;

struct mares_iconhd_parser_t {
	dc_parser_t base;
	unsigned int model;
	// Nonzero once the fields below describe the current data.
	unsigned int cached;
	unsigned int mode;
	unsigned int nsamples;
	// Offset of the header from the start of the dive, which is also where the sample area ends.
	unsigned int footer;
	unsigned int samplesize;
	unsigned int settings;
	// Seconds between two samples; stays 1 for the Smart Apnea, which uses samplerate instead.
	unsigned int interval;
	unsigned int samplerate;
	unsigned int ntanks;
	unsigned int ngasmixes;
	// Percent; only the first ngasmixes entries count.
	unsigned int oxygen[NGASMIXES];
};

dc_status_t mares_iconhd_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t mares_iconhd_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t mares_iconhd_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value);
dc_status_t mares_iconhd_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata);

const dc_parser_vtable_t mares_iconhd_parser_vtable = {
    sizeof(mares_iconhd_parser_t),
    DC_FAMILY_MARES_ICONHD,
    mares_iconhd_parser_set_data,
    mares_iconhd_parser_get_datetime,
    mares_iconhd_parser_get_field,
    mares_iconhd_parser_samples_foreach,
    nullptr, // destroy
};

bool is_smart(const mares_iconhd_parser_t *parser)
{
	return parser->model == MARES_SMART || parser->model == MARES_SMARTAPNEA;
}

// Start of the header fields: the Smart models have no type and sample-count words in front.
unsigned int header_fields(const mares_iconhd_parser_t *parser)
{
	// Skips those two words where they exist, so one set of field offsets serves both kinds of
	// header.
	return parser->footer + (is_smart(parser) ? 0 : 4);
}

dc_status_t overflow(dc_parser_t *abstract)
{
	ERROR(abstract->context, "Buffer overflow detected!");
	return DC_STATUS_DATAFORMAT;
}

// Works in local variables and stores them only after the last check. A dive that fails leaves
// cached at 0, so every later request repeats the checks and fails the same way.
dc_status_t mares_iconhd_parser_cache(mares_iconhd_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;
	dc_parser_t *abstract = &parser->base;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	// The stored length bounds every position below; one shorter than the trailer or the header
	// would put them before the dive.
	const unsigned int trailer = mares_iconhd_trailer_size(parser->model);
	// Guards the read of the length word, and covers a parser that has no data yet, whose size is
	// 0.
	if (size < trailer + 4)
		return overflow(abstract);
	const unsigned int length = array_uint32_le(data);
	// Data longer than the stored length is accepted and the surplus ignored; all positions count
	// from length and not from size.
	if (size < length || length < trailer + 4)
		return overflow(abstract);

	const mares_iconhd_shape_t shape = mares_iconhd_shape(parser->model, data + length - trailer);
	// Keeps the unsigned subtraction below from wrapping.
	if (length < shape.headersize)
		return overflow(abstract);

	const unsigned int footer = length - shape.headersize;
	// The same rule as header_fields(), which cannot be called yet because parser->footer is not
	// set.
	const unsigned int p = footer + (is_smart(parser) ? 0 : 4);
	unsigned int settings;
	// The settings word moves with the layout. The model is tested first, since the Smart Apnea
	// has its own header whatever its mode bits say.
	if (parser->model == MARES_SMARTAPNEA)
		settings = array_uint16_le(data + p + 28);
	else if (shape.mode == 3)
		settings = array_uint16_le(data + p + 8);
	else
		settings = array_uint16_le(data + p + 12);

	unsigned int interval = 1, samplerate = 1;
	if (parser->model == MARES_SMARTAPNEA) {
		samplerate = mares_iconhd_apnea_samplerate(data + footer);
	} else {
		static const unsigned int intervals[] = {1, 5, 10, 20};
		// Bits 10 and 11 select the interval: settings of 0x0800 give index 2, hence 10 seconds.
		// The mask keeps the index inside the four entries.
		interval = intervals[(settings >> 10) & 3];
	}

	// Proves that nsamples records really fit between the length word and the header, which is
	// what lets the freedive and scuba loops run without checks.
	if (mares_iconhd_dive_size(parser->model, shape, data + footer) != length) {
		ERROR(abstract->context, "Calculated and stored size are not equal.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int ngasmixes = 0;
	unsigned int oxygen[NGASMIXES] = {0};
	// Air has one implied mix of 21 percent and nitrox lists its own; gauge dives and freedives
	// end up with no mixes at all.
	if (shape.mode == 0) {
		oxygen[0] = 21;
		ngasmixes = 1;
	} else if (shape.mode == 2) {
		for (; ngasmixes < NGASMIXES; ++ngasmixes) {
			const unsigned char *entry = data + p + 16 + 4 * ngasmixes;
			// Entries are four bytes with the percentage in the first; the top bit of the second
			// marks an unused entry and ends the list.
			if (entry[1] & 0x80)
				break;
			oxygen[ngasmixes] = entry[0];
		}
	}

	unsigned int ntanks = 0;
	if (parser->model == MARES_ICONHDNET) {
		for (; ntanks < NTANKS; ++ntanks) {
			unsigned int begin = array_uint16_le(data + p + 88 + 4 * ntanks);
			unsigned int end = array_uint16_le(data + p + 90 + 4 * ntanks);
			// The first unused slot ends the count, so tanks are numbered without gaps from 0.
			if (begin == 0 && (end == 0 || end == 36000))
				break;
		}
	}

	parser->mode = shape.mode;
	parser->nsamples = shape.nsamples;
	parser->footer = footer;
	parser->samplesize = shape.samplesize;
	parser->settings = settings;
	parser->interval = interval;
	parser->samplerate = samplerate;
	parser->ntanks = ntanks;
	parser->ngasmixes = ngasmixes;
	for (unsigned int i = 0; i < NGASMIXES; ++i)
		parser->oxygen[i] = oxygen[i];
	// Set last, once every field is in place.
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

// Forgets everything decoded from the previous dive. The data itself is taken from the base record
// when the cache step runs, so the arguments are not needed here.
dc_status_t mares_iconhd_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	mares_iconhd_parser_t *parser = driver_record<mares_iconhd_parser_t>(abstract);
	parser->cached = 0;
	parser->mode = 0;
	parser->nsamples = 0;
	parser->footer = 0;
	parser->samplesize = 0;
	parser->settings = 0;
	parser->interval = 0;
	parser->samplerate = 0;
	parser->ntanks = 0;
	parser->ngasmixes = 0;
	for (unsigned int &o2 : parser->oxygen)
		o2 = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_iconhd_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	mares_iconhd_parser_t *parser = driver_record<mares_iconhd_parser_t>(abstract);
	dc_status_t rc = mares_iconhd_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The same positions as the fingerprint offsets in mares_iconhd_shape(). They count from the
	// start of the header, including the type and sample-count words, unlike the offsets used with
	// header_fields().
	unsigned int offset = parser->footer + 6;
	if (parser->model == MARES_SMART)
		offset = parser->footer + (parser->mode == 3 ? 32 : 2);
	else if (parser->model == MARES_SMARTAPNEA)
		offset = parser->footer + 64;
	const unsigned char *p = abstract->data + offset;
	// A null datetime is allowed and leaves just the validity check.
	if (datetime) {
		datetime->hour = array_uint16_le(p);
		datetime->minute = array_uint16_le(p + 2);
		datetime->day = array_uint16_le(p + 4);
		// Months are stored from 0 and years from 1900, so 5 and 113 mean June 2013.
		datetime->month = array_uint16_le(p + 6) + 1;
		datetime->year = array_uint16_le(p + 8) + 1900;
		datetime->second = 0;
		datetime->timezone = DC_TIMEZONE_NONE;
	}
	return DC_STATUS_SUCCESS;
}

// Positions of the header values that move with the kind of dive.
struct header_map_t {
	// Offsets count from header_fields(), not from the start of the header.
	unsigned int maxdepth;
	unsigned int atmospheric;
	// The raw pressure is divided by this to give bar: 1013 / 1000 and 8104 / 8000 are both 1.013.
	unsigned int atm_divisor;
	unsigned int tmin;
	unsigned int tmax;
};

header_map_t header_map(const mares_iconhd_parser_t *parser)
{
	// Goes by model before mode, because the mode bits do not change the Smart Apnea header.
	if (parser->model == MARES_SMARTAPNEA)
		return {58, 56, 1000, 60, 62};
	if (parser->mode == 3)
		return {26, 24, 1000, 28, 30};
	return {0, 34, 8000, 66, 68};
}

// Adds up the duration word of each record. Time at the surface sits in another word and is left
// out, so the result is shorter than the time reached by freedive_samples().
unsigned int freedive_time(const mares_iconhd_parser_t *parser)
{
	const unsigned char *data = parser->base.data;
	unsigned int total = 0;
	for (unsigned int i = 0, offset = 4; i < parser->nsamples; ++i, offset += parser->samplesize)
		total += array_uint16_le(data + offset + 2);
	return total;
}

// The caller has checked index against ntanks. The highest index, 2, reads up to byte 124 of the
// 128-byte header. On failure tank is left untouched.
dc_status_t tank_field(mares_iconhd_parser_t *parser, unsigned int index, dc_tank_t *tank)
{
	const unsigned char *p = parser->base.data + header_fields(parser);
	const unsigned int volume = array_uint16_le(p + 100 + 8 * index);
	const unsigned int workpressure = array_uint16_le(p + 102 + 8 * index);
	const double psi = 6894.757293168361; // Pa
	if (parser->settings & 0x0100) {
		tank->type = DC_TANKINFO_METRIC;
		tank->volume = volume;
		tank->workpressure = workpressure;
	} else {
		// The imperial conversion divides by the working pressure.
		if (workpressure == 0)
			return DC_STATUS_DATAFORMAT;
		tank->type = DC_TANKINFO_IMPERIAL;
		// From psi to bar: 3000 psi become about 206.8.
		tank->workpressure = workpressure * psi / 100000.0;
		// Imperial volume is the gas held at working pressure, in cubic feet. Converting to litres
		// and dividing by the pressure in atmospheres gives the size of the tank itself: 80 cubic
		// feet at 3000 psi make about 11.1 litres.
		tank->volume = volume * 28.316846592 / (workpressure * psi / 101325.0);
	}
	// Pressures are stored in hundredths of a bar, so 20000 is 200.0.
	tank->beginpressure = array_uint16_le(p + 88 + 4 * index) / 100.0;
	tank->endpressure = array_uint16_le(p + 90 + 4 * index) / 100.0;
	// Tank and mix are paired by position; with one mix and two tanks the second tank has none.
	tank->gasmix = index < parser->ngasmixes ? index : NO_GASMIX;
	return DC_STATUS_SUCCESS;
}

// For mixes and tanks flags is the index of the wanted entry; the other fields ignore it. Damaged
// data is reported before a null value is.
dc_status_t mares_iconhd_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value)
{
	mares_iconhd_parser_t *parser = driver_record<mares_iconhd_parser_t>(abstract);
	dc_status_t rc = mares_iconhd_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;

	const unsigned char *p = abstract->data + header_fields(parser);
	const header_map_t map = header_map(parser);
	switch (type) {
	case DC_FIELD_DIVETIME: {
		// The Smart Apnea stores the time, freedives add it up, and the rest multiply: 360 samples
		// at 10 seconds give 3600.
		unsigned int *divetime = static_cast<unsigned int *>(value);
		if (parser->model == MARES_SMARTAPNEA)
			*divetime = array_uint16_le(p + 36);
		else if (parser->mode == 3)
			*divetime = freedive_time(parser);
		else
			*divetime = parser->nsamples * parser->interval;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = array_uint16_le(p + map.maxdepth) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// Also turns away every index when the dive has no mixes.
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		dc_gasmix_t *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = parser->oxygen[flags] / 100.0;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_SALINITY: {
		dc_salinity_t *salinity = static_cast<dc_salinity_t *>(value);
		if (parser->model == MARES_SMARTAPNEA) {
			// The low six bits are the excess over 1000, so 25 means 1025 and 0 means fresh water.
			unsigned int density = parser->settings & 0x3F;
			salinity->type = density ? DC_WATER_SALT : DC_WATER_FRESH;
			salinity->density = 1000.0 + density;
		} else {
			salinity->type = (parser->settings & 0x10) ? DC_WATER_FRESH : DC_WATER_SALT;
			// These headers tell only the type of water, so the density stays 0.
			salinity->density = 0.0;
		}
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_ATMOSPHERIC:
		*static_cast<double *>(value) =
		    array_uint16_le(p + map.atmospheric) / (double)map.atm_divisor;
		return DC_STATUS_SUCCESS;
	// Temperatures are signed tenths of a degree: the cast makes 0xFFF6 into -10, hence -1.0,
	// where the unsigned value would read as 6552.6.
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*static_cast<double *>(value) =
		    static_cast<signed short>(array_uint16_le(p + map.tmin)) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TEMPERATURE_MAXIMUM:
		*static_cast<double *>(value) =
		    static_cast<signed short>(array_uint16_le(p + map.tmax)) / 10.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = parser->ntanks;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK:
		if (flags >= parser->ntanks)
			return DC_STATUS_INVALIDARGS;
		return tank_field(parser, flags, static_cast<dc_tank_t *>(value));
	case DC_FIELD_DIVEMODE: {
		// Indexed by the two mode bits, so four entries cover every value; air and nitrox both
		// count as open circuit.
		static const dc_divemode_t modes[] = {DC_DIVEMODE_OC, DC_DIVEMODE_GAUGE, DC_DIVEMODE_OC,
						      DC_DIVEMODE_FREEDIVE};
		*static_cast<dc_divemode_t *>(value) = modes[parser->mode];
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
	  const dc_sample_value_t &value)
{
	// Without a callback the sample walks still run and report damaged data.
	if (callback)
		callback(type, value, userdata);
}

// The time goes first because it opens a new sample, to which the values after it belong.
void emit_time_depth(dc_sample_callback_t callback, void *userdata, unsigned int time, double depth)
{
	dc_sample_value_t sample = {};
	sample.time = time;
	emit(callback, userdata, DC_SAMPLE_TIME, sample);
	// Cleared again so that nothing of the time is left in the depth value.
	sample = {};
	sample.depth = depth;
	emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
}

// Each record carries its own count of depth samples; the counts are checked against the dive's
// sample area as they come, since only their total size was verified.
dc_status_t apnea_samples(mares_iconhd_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const unsigned char *data = parser->base.data;
	const unsigned int end = parser->footer;
	// Bytes per second of dive. The loop below moves by a whole step but reads one depth, so at 4
	// samples per second it takes the first of every four values.
	const unsigned int step = parser->samplerate * 2;
	unsigned int time = 0, offset = 4;
	for (unsigned int i = 0; i < parser->nsamples; ++i) {
		// The size check leaves at least the length word before the header, and both tests keep
		// offset from passing end, so this subtraction cannot wrap.
		if (parser->samplesize > end - offset)
			return overflow(&parser->base);
		const unsigned int count = array_uint16_le(data + offset + 2);
		time += array_uint16_le(data + offset + 4);
		offset += parser->samplesize;
		if (1ULL * count * step > end - offset)
			return overflow(&parser->base);
		// Marks the end of the surface time that precedes the dive. With 60 seconds at the surface
		// and a count of 3, the points fall at 60 (depth 0), 61, 62 and 63.
		emit_time_depth(callback, userdata, time, 0.0);
		for (unsigned int j = 0; j < count; ++j, offset += step) {
			time += parser->interval;
			emit_time_depth(callback, userdata, time, array_uint16_le(data + offset) / 10.0);
		}
	}
	return DC_STATUS_SUCCESS;
}

// Each record sums up one whole dive, so it yields two points: the surface at its start and the
// greatest depth at its end. With 30 seconds at the surface, a 45 second dive and a depth word of
// 123, these are 0.0 at 30 and 12.3 at 75.
dc_status_t freedive_samples(mares_iconhd_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const unsigned char *data = parser->base.data;
	unsigned int time = 0;
	for (unsigned int i = 0, offset = 4; i < parser->nsamples; ++i, offset += parser->samplesize) {
		const unsigned int maxdepth = array_uint16_le(data + offset);
		const unsigned int divetime = array_uint16_le(data + offset + 2);
		time += array_uint16_le(data + offset + 4);
		emit_time_depth(callback, userdata, time, 0.0);
		time += divetime;
		emit_time_depth(callback, userdata, time, maxdepth / 10.0);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t scuba_samples(mares_iconhd_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const unsigned char *data = parser->base.data;
	const bool netready = parser->model == MARES_ICONHDNET;
	unsigned int time = 0, offset = 4;
	unsigned int previous = NO_GASMIX;
	for (unsigned int i = 0; i < parser->nsamples; ++i) {
		const unsigned int depth = array_uint16_le(data + offset);
		const unsigned int word = array_uint16_le(data + offset + 2);
		offset += parser->samplesize;

		// Advanced before the sample goes out, so the first sample lies one interval into the dive
		// and the last falls on the dive time that get_field() reports.
		time += parser->interval;
		emit_time_depth(callback, userdata, time, depth / 10.0);
		dc_sample_value_t sample = {};
		// The low 12 bits are tenths of a degree and the top four the mix index: 0x10FA means 25.0
		// degrees on mix 1.
		sample.temperature = (word & 0x0FFF) / 10.0;
		emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);

		const unsigned int gasmix = word >> 12;
		// Dives without mixes skip this, so their index bits cannot fail the dive.
		if (parser->ngasmixes > 0) {
			if (gasmix >= parser->ngasmixes) {
				ERROR(parser->base.context, "Invalid gas mix index.");
				// Samples already passed to the callback are not taken back.
				return DC_STATUS_DATAFORMAT;
			}
			// A mix is sent only when it changes; the start value of previous makes the first
			// sample send one.
			if (gasmix != previous) {
				sample = {};
				sample.gasmix = gasmix;
				emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
				previous = gasmix;
			}
		}

		// An 8-byte block follows every fourth sample, matching the nsamples / 4 in
		// mares_iconhd_dive_size(). Its first word is the pressure of the tank with the same index
		// as the current mix.
		if (netready && (i + 1) % 4 == 0) {
			const unsigned int pressure = array_uint16_le(data + offset);
			if (gasmix < parser->ntanks) {
				sample = {};
				sample.pressure.tank = gasmix;
				sample.pressure.value = pressure / 100.0;
				emit(callback, userdata, DC_SAMPLE_PRESSURE, sample);
			} else if (pressure != 0) {
				WARNING(parser->base.context, "Invalid tank with non-zero pressure.");
			}
			// Skipped even if no pressure was sent, or the following samples would be read from
			// the wrong place.
			offset += 8;
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_iconhd_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata)
{
	mares_iconhd_parser_t *parser = driver_record<mares_iconhd_parser_t>(abstract);
	dc_status_t rc = mares_iconhd_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (parser->samplerate > 1)
		WARNING(abstract->context, "Multiple samples per second are not supported!");

	// Tested before the mode, since a Smart Apnea dive can carry mode 3 as well but its records
	// are followed by depth samples.
	if (parser->model == MARES_SMARTAPNEA)
		return apnea_samples(parser, callback, userdata);
	if (parser->mode == 3)
		return freedive_samples(parser, callback, userdata);
	return scuba_samples(parser, callback, userdata);
}

} // namespace

extern "C" dc_status_t mares_iconhd_parser_create(dc_parser_t **out, dc_context_t *context,
						  unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser =
	    driver_record<mares_iconhd_parser_t>(dc_parser_allocate(context, &mares_iconhd_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// The model is fixed for the life of the parser and selects every layout, so it has to be the
	// one the dive was downloaded from.
	parser->model = model;
	// Gives the remaining fields their starting values, so that the first request decodes instead
	// of trusting an unset cached flag.
	mares_iconhd_parser_set_data(&parser->base, nullptr, 0);
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
