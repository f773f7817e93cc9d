#ifndef TESTS_FUZZ_FUZZ_PARSER_H
#define TESTS_FUZZ_FUZZ_PARSER_H

// What a dive computer parser's fuzz target asks of the parser: the date, every common field
// (gas mixes and tanks one past their count too) and the samples.
#include "dclib/parser.h"

namespace fuzz
{

inline void read_whole_dive(dc_parser_t *parser)
{
	dc_datetime_t dt;
	dc_parser_get_datetime(parser, &dt);
	unsigned int u = 0;
	double d = 0;
	dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &u);
	dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &d);
	dc_parser_get_field(parser, DC_FIELD_ATMOSPHERIC, 0, &d);
	dc_salinity_t salinity;
	dc_parser_get_field(parser, DC_FIELD_SALINITY, 0, &salinity);
	dc_divemode_t mode;
	dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode);
	unsigned int ngases = 0;
	if (dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &ngases) == DC_STATUS_SUCCESS) {
		dc_gasmix_t mix;
		for (unsigned int i = 0; i <= ngases; ++i)
			dc_parser_get_field(parser, DC_FIELD_GASMIX, i, &mix);
	}
	unsigned int ntanks = 0;
	if (dc_parser_get_field(parser, DC_FIELD_TANK_COUNT, 0, &ntanks) == DC_STATUS_SUCCESS) {
		dc_tank_t tank;
		for (unsigned int i = 0; i <= ntanks; ++i)
			dc_parser_get_field(parser, DC_FIELD_TANK, i, &tank);
	}
	dc_parser_samples_foreach(
	    parser, [](dc_sample_type_t, dc_sample_value_t, void *) {}, nullptr);
}

} // namespace fuzz

#endif
