// The parser of the Uwatec Aladin and Memomouse dive records on any bytes: the date, every field
// with indices past the counts, and the samples, twice on the same parser.
#include "uwatec_memomouse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

volatile double g_sink; // keeps the reads from being optimised away

void on_sample(dc_sample_type_t type, dc_sample_value_t value, void *)
{
	g_sink = g_sink + (double)type + value.depth;
	if (type == DC_SAMPLE_VENDOR) {
		const auto *p = static_cast<const unsigned char *>(value.vendor.data);
		for (unsigned int i = 0; i < value.vendor.size; ++i)
			g_sink = g_sink + p[i];
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data, data + size);

	dc_parser_t *parser = nullptr;
	if (uwatec_memomouse_parser_create(&parser, nullptr, 0x12345678, 1700000000) != DC_STATUS_SUCCESS)
		return 0;
	for (int pass = 0; pass < 2; ++pass) {
		dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());
		dc_datetime_t dt;
		dc_parser_get_datetime(parser, &dt);
		unsigned char value[64];
		for (int field = DC_FIELD_DIVETIME; field <= DC_FIELD_STRING; ++field)
			for (unsigned int index = 0; index < 4; ++index)
				dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
		dc_parser_samples_foreach(parser, on_sample, nullptr);
	}
	dc_parser_destroy(parser);
	return 0;
}
