/*
 * Decodes dives stored as 4-byte samples, a temperature word followed by a pressure word, on top
 * of the shared reefnet parser code. Field queries scan the samples once and keep the dive time
 * and the highest pressure in the parser record; sample iteration walks the data again on each
 * call and reports time, temperature and depth through the callback. Both walks stop at a footer
 * of four 0xFF bytes or where no whole sample is left. The exported functions bind the shared code
 * to this driver's vtable.
 */
#include "reefnet_common.h"
#include "driver-common.h"

namespace
{

dc_status_t reefnet_sensusultra_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t reefnet_sensusultra_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					     void *value);
dc_status_t reefnet_sensusultra_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						       void *userdata);

const dc_parser_vtable_t reefnet_sensusultra_parser_vtable = {
    sizeof(reefnet_parser_t),
    DC_FAMILY_REEFNET_SENSUSULTRA,
    reefnet_parser_set_data,
    reefnet_sensusultra_parser_datetime,
    reefnet_sensusultra_parser_field,
    reefnet_sensusultra_parser_samples_foreach,
    nullptr, // destroy
};

bool is_footer(const unsigned char *p)
{
	return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

// Converts millibar to pascal: 1013 gives 1013 * 100000 / 1000 = 101300.
double pressure_of(unsigned int mbar)
{
	return mbar * 100000.0 / 1000.0;
}

dc_status_t reefnet_sensusultra_parser_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (abstract->size < 8)
		return DC_STATUS_DATAFORMAT;
	return reefnet_parser_datetime(abstract, 4, datetime);
}

dc_status_t reefnet_sensusultra_parser_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int,
					     void *value)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	// The least accepted is the 16 bytes before the samples plus one sample.
	if (size < 20)
		return DC_STATUS_DATAFORMAT;

	if (!parser->cached) {
		// Readings below the threshold are the recorder at the surface.
		unsigned int threshold = reefnet_u16(data + 10);
		unsigned int maxdepth = 0, nsamples = 0;
		// The size test comes first because is_footer reads four bytes.
		for (unsigned int offset = 16; offset + 4 <= size && !is_footer(data + offset); offset += 4) {
			unsigned int depth = reefnet_u16(data + offset + 2);
			if (depth < threshold)
				continue;
			if (depth > maxdepth)
				maxdepth = depth;
			nsamples++;
		}
		// Later queries skip the scan for as long as this flag stays set.
		parser->cached = 1;
		// Only samples at or above the threshold count: an interval of 10 with 30 such samples
		// gives 300.
		parser->divetime = reefnet_u16(data + 8) * nsamples;
		// Holds the raw pressure reading; it becomes pascal only when a field is asked for.
		parser->maxdepth = maxdepth;
	}
	return reefnet_parser_field(abstract, pressure_of(parser->maxdepth), type, value);
}

dc_status_t reefnet_sensusultra_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						       void *userdata)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;

	const unsigned int marker = reefnet_find_zero4(data, size);
	// A result equal to size means no marker, which counts as a dive without samples.
	if (marker == size)
		return DC_STATUS_SUCCESS;
	if (marker + 16 > size)
		return DC_STATUS_DATAFORMAT;

	unsigned int interval = reefnet_u16(data + marker + 8);
	unsigned int time = 0;
	for (unsigned int offset = marker + 16; offset + 4 <= size && !is_footer(data + offset);
	     offset += 4) {
		dc_sample_value_t sample = {};
		// Time advances before the first report, so the first sample lies at one interval, not at
		// zero.
		time += interval;
		sample.time = time;
		reefnet_emit(callback, userdata, DC_SAMPLE_TIME, sample);
		// Hundredths of a kelvin to Celsius: 29315 gives 293.15 - 273.15 = 20.
		sample.temperature = reefnet_u16(data + offset) / 100.0 - 273.15;
		reefnet_emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
		sample.depth = reefnet_parser_depth(parser, pressure_of(reefnet_u16(data + offset + 2)));
		reefnet_emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t reefnet_sensusultra_parser_create(dc_parser_t **out, dc_context_t *context,
							 unsigned int devtime, dc_ticks_t systime)
{
	return reefnet_parser_create(out, context, &reefnet_sensusultra_parser_vtable, devtime, systime);
}

extern "C" dc_status_t reefnet_sensusultra_parser_set_calibration(dc_parser_t *parser, double atmospheric,
								  double hydrostatic)
{
	return reefnet_parser_set_calibration(parser, &reefnet_sensusultra_parser_vtable, atmospheric,
					      hydrostatic);
}
