/*
 * Turns the bytes of one dive into a start time, summary values and a stream of samples. The
 * summary pass runs once and keeps dive time and raw maximum depth in the parser record; the
 * sample pass decodes afresh on each call. Both end at the shared surface test and must step
 * alike: a seven-byte header, then a depth byte per sample, with a temperature byte after samples
 * 0, 6, 12 and so on.
 */
#include "reefnet_common.h"
#include "driver-common.h"

namespace
{

const double FSW = 101325.0 / 33.0; // Pa per foot of sea water
const unsigned int SHALLOW = 13;    // a depth byte of 13 is the surface

dc_status_t reefnet_sensus_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t reefnet_sensus_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					void *value);
dc_status_t reefnet_sensus_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata);

const dc_parser_vtable_t reefnet_sensus_parser_vtable = {
    sizeof(reefnet_parser_t),
    DC_FAMILY_REEFNET_SENSUS,
    reefnet_parser_set_data,
    reefnet_sensus_parser_datetime,
    reefnet_sensus_parser_field,
    reefnet_sensus_parser_samples_foreach,
    nullptr, // destroy
};

// Gives absolute pressure in pascal: a raw 13 becomes 33 * FSW = 101325, one atmosphere, and 46
// becomes 66 * FSW = 202650.
double pressure_of(unsigned int raw)
{
	return (raw + 33.0 - SHALLOW) * FSW;
}

dc_status_t reefnet_sensus_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (abstract->size < 6)
		return DC_STATUS_DATAFORMAT;
	return reefnet_parser_datetime(abstract, 2, datetime);
}

dc_status_t reefnet_sensus_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int,
					void *value)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	// An empty dive, as handed out for a damaged one, is refused here.
	if (size < 7)
		return DC_STATUS_DATAFORMAT;

	if (!parser->cached) {
		unsigned int maxdepth = 0, nsamples = 0, shallow = 0;
		unsigned int offset = 7;
		while (offset < size) {
			unsigned int depth = data[offset++];
			if (depth > maxdepth)
				maxdepth = depth;
			if (nsamples % 6 == 0 && offset < size)
				offset++; // temperature
			nsamples++;
			if (reefnet_sensus_surfaced(depth, &shallow))
				break;
		}
		parser->cached = 1;
		// An interval of 10 and 30 samples give 300, the same time the sample pass reports for its
		// last sample.
		parser->divetime = data[1] * nsamples;
		parser->maxdepth = maxdepth;
	}
	return reefnet_parser_field(abstract, pressure_of(parser->maxdepth), type, value);
}

dc_status_t reefnet_sensus_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	unsigned int marker = 0;
	// Written as marker + 7 <= size because size - 7 would wrap around for short data. Data
	// without a header, empty data included, gives no samples and no error.
	while (marker + 7 <= size && !(data[marker] == 0xFF && data[marker + 6] == 0xFE))
		marker++;
	if (marker + 7 > size)
		return DC_STATUS_SUCCESS;

	unsigned int interval = data[marker + 1];
	unsigned int time = 0, nsamples = 0, shallow = 0;
	unsigned int offset = marker + 7;
	while (offset < size) {
		dc_sample_value_t sample = {};
		// Time advances first, so the first sample lies one interval after the start, not at zero.
		time += interval;
		sample.time = time;
		reefnet_emit(callback, userdata, DC_SAMPLE_TIME, sample);

		unsigned int depth = data[offset++];
		sample.depth = reefnet_parser_depth(parser, pressure_of(depth));
		reefnet_emit(callback, userdata, DC_SAMPLE_DEPTH, sample);

		if (nsamples % 6 == 0) {
			// This sample's time and depth have already been reported when its temperature byte
			// turns out to be missing.
			if (offset >= size)
				return DC_STATUS_DATAFORMAT;
			// Fahrenheit to Celsius: 77 gives 45 * 5 / 9 = 25.
			sample.temperature = (data[offset++] - 32.0) * 5.0 / 9.0;
			reefnet_emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
		}
		nsamples++;
		if (reefnet_sensus_surfaced(depth, &shallow))
			break;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t reefnet_sensus_parser_create(dc_parser_t **out, dc_context_t *context,
						    unsigned int devtime, dc_ticks_t systime)
{
	return reefnet_parser_create(out, context, &reefnet_sensus_parser_vtable, devtime, systime);
}

extern "C" dc_status_t reefnet_sensus_parser_set_calibration(dc_parser_t *parser, double atmospheric,
							     double hydrostatic)
{
	return reefnet_parser_set_calibration(parser, &reefnet_sensus_parser_vtable, atmospheric,
					      hydrostatic);
}
