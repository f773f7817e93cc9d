// The DiveSystem and Ratio iDive and iX3M parser on any bytes. The first byte is the model (above
// 33 an iX3M); the rest is the dive.
#include "divesystem_idive.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

void on_sample(dc_sample_type_t, dc_sample_value_t, void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned int model = data[0];
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data + 1, data + size);

	dc_parser_t *parser = nullptr;
	if (divesystem_idive_parser_create(&parser, nullptr, model) != DC_STATUS_SUCCESS)
		return 0;
	dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());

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
	dc_parser_samples_foreach(parser, on_sample, nullptr);
	dc_parser_destroy(parser);
	return 0;
}
