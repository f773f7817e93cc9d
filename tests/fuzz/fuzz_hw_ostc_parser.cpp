// The Heinrichs Weikamp parser on any bytes. The first byte picks the parser: bit 0 the OSTC3 kind
// (version byte at 8) or the OSTC kind (at 2), bit 1 an OSTC 4; the rest is the dive.
#include "hw_ostc_parser.h"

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
	const unsigned int selector = data[0];
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data + 1, data + size);

	dc_parser_t *parser = nullptr;
	dc_status_t rc = (selector & 1)
			     ? hw_ostc3_parser_create(&parser, nullptr, 1234, (selector & 2) ? 0x3B : 0x0A)
			     : hw_ostc_parser_create(&parser, nullptr, 1234, 0);
	if (rc != DC_STATUS_SUCCESS)
		return 0;
	dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());

	dc_datetime_t dt;
	dc_parser_get_datetime(parser, &dt);
	unsigned int u = 0;
	double d = 0;
	dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &u);
	dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &d);
	dc_parser_get_field(parser, DC_FIELD_AVGDEPTH, 0, &d);
	dc_parser_get_field(parser, DC_FIELD_ATMOSPHERIC, 0, &d);
	dc_parser_get_field(parser, DC_FIELD_TEMPERATURE_MINIMUM, 0, &d);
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
	for (unsigned int i = 0; i < 8; ++i) {
		dc_field_string_t text;
		dc_parser_get_field(parser, DC_FIELD_STRING, i, &text);
	}
	dc_parser_samples_foreach(parser, on_sample, nullptr);
	dc_parser_destroy(parser);
	return 0;
}
