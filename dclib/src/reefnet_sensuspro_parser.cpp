/*
 * Decodes the bytes of one dive into a start time, summary values and samples. The summary pass
 * runs once and keeps its results in the parser record, while the sample pass decodes again on
 * each call. Both read 16-bit words from the end of the ten-byte header up to the footer, and they
 * must keep the same step and end test, or the dive time and the samples would disagree.
 */
#include "reefnet_common.h"
#include "driver-common.h"

namespace
{

const double FSW = 101325.0 / 33.0; // Pa per foot of sea water

dc_status_t reefnet_sensuspro_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t reefnet_sensuspro_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					   void *value);
dc_status_t reefnet_sensuspro_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						     void *userdata);

const dc_parser_vtable_t reefnet_sensuspro_parser_vtable = {
    sizeof(reefnet_parser_t),
    DC_FAMILY_REEFNET_SENSUSPRO,
    reefnet_parser_set_data,
    reefnet_sensuspro_parser_datetime,
    reefnet_sensuspro_parser_field,
    reefnet_sensuspro_parser_samples_foreach,
    nullptr, // destroy
};

// Needs two readable bytes at p, so callers test the size first. It must be asked before a word is
// decoded: taken as a sample, 0xFFFF would read as depth 511 and temperature 127.
bool is_footer(const unsigned char *p)
{
	return p[0] == 0xFF && p[1] == 0xFF;
}

dc_status_t reefnet_sensuspro_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (abstract->size < 10)
		return DC_STATUS_DATAFORMAT;
	return reefnet_parser_datetime(abstract, 6, datetime);
}

dc_status_t reefnet_sensuspro_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int,
					   void *value)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	// Ten header bytes and one word must fit, so the empty dive handed out for a damaged one is
	// refused.
	if (size < 12)
		return DC_STATUS_DATAFORMAT;

	if (!parser->cached) {
		unsigned int maxdepth = 0, nsamples = 0;
		for (unsigned int offset = 10; offset + 2 <= size && !is_footer(data + offset); offset += 2) {
			unsigned int depth = reefnet_u16(data + offset) & 0x01FF;
			if (depth > maxdepth)
				maxdepth = depth;
			nsamples++;
		}
		parser->cached = 1;
		// The footer is not counted: an interval of 10 and 30 samples give 300.
		parser->divetime = reefnet_u16(data + 4) * nsamples;
		parser->maxdepth = maxdepth;
	}
	return reefnet_parser_field(abstract, parser->maxdepth * FSW, type, value);
}

dc_status_t reefnet_sensuspro_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						     void *userdata)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	const unsigned int marker = reefnet_find_zero4(data, size);
	// No marker means no samples and no error, but a marker whose header is cut short is a format
	// error.
	if (marker == size)
		return DC_STATUS_SUCCESS;
	if (marker + 10 > size)
		return DC_STATUS_DATAFORMAT;

	unsigned int interval = reefnet_u16(data + marker + 4);
	unsigned int time = 0;
	for (unsigned int offset = marker + 10; offset + 2 <= size && !is_footer(data + offset);
	     offset += 2) {
		// The low nine bits are the depth, the high seven the temperature in Fahrenheit. 0x9021
		// splits into 33, which is 33 * FSW = 101325 Pa, and 72, which is about 22.2 degrees
		// Celsius.
		unsigned int value = reefnet_u16(data + offset);
		dc_sample_value_t sample = {};
		time += interval;
		sample.time = time;
		reefnet_emit(callback, userdata, DC_SAMPLE_TIME, sample);
		sample.temperature = ((value >> 9) - 32.0) * 5.0 / 9.0;
		reefnet_emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
		sample.depth = reefnet_parser_depth(parser, (value & 0x01FF) * FSW);
		reefnet_emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t reefnet_sensuspro_parser_create(dc_parser_t **out, dc_context_t *context,
						       unsigned int devtime, dc_ticks_t systime)
{
	return reefnet_parser_create(out, context, &reefnet_sensuspro_parser_vtable, devtime, systime);
}

extern "C" dc_status_t reefnet_sensuspro_parser_set_calibration(dc_parser_t *parser, double atmospheric,
								double hydrostatic)
{
	return reefnet_parser_set_calibration(parser, &reefnet_sensuspro_parser_vtable, atmospheric,
					      hydrostatic);
}
