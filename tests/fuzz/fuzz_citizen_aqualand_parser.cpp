// The Citizen Hyper Aqualand parser on any bytes: the input is the whole transfer.
#include "citizen_aqualand.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

void on_sample(dc_sample_type_t, dc_sample_value_t, void *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data, data + size);

	dc_parser_t *parser = nullptr;
	if (citizen_aqualand_parser_create(&parser, nullptr) != DC_STATUS_SUCCESS)
		return 0;
	dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());

	dc_datetime_t dt;
	dc_parser_get_datetime(parser, &dt);
	unsigned int u = 0;
	double d = 0;
	dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &u);
	dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &d);
	unsigned int ngases = 0;
	if (dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &ngases) == DC_STATUS_SUCCESS) {
		dc_gasmix_t mix;
		for (unsigned int i = 0; i <= ngases; ++i)
			dc_parser_get_field(parser, DC_FIELD_GASMIX, i, &mix);
	}
	dc_parser_samples_foreach(parser, on_sample, nullptr);
	dc_parser_destroy(parser);
	return 0;
}
