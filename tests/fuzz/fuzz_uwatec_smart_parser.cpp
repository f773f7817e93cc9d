// The Uwatec Smart parser on any bytes. The first byte picks the model (one per header, sample and
// event table, and the Galileo models that choose their layout from the dive); the rest is the dive.
// Every field, every index up to past the counts, and the samples are read, twice on the same
// parser so that the second pass meets whatever the first left behind.
#include "uwatec_smart_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{

const unsigned int models[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18,
			       0x19, 0x1C, 0x20, 0x22, 0x24, 0x26, 0x32};

volatile double g_sink; // keeps the reads from being optimised away

void on_sample(dc_sample_type_t type, dc_sample_value_t value, void *)
{
	g_sink = g_sink + (double)type + value.depth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned int model = models[data[0] % (sizeof(models) / sizeof(models[0]))];
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data + 1, data + size);

	dc_parser_t *parser = nullptr;
	if (uwatec_smart_parser_create(&parser, nullptr, model, 0, 0) != DC_STATUS_SUCCESS)
		return 0;
	for (int pass = 0; pass < 2; ++pass) {
		dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());
		dc_datetime_t dt;
		dc_parser_get_datetime(parser, &dt);
		unsigned char value[64];
		for (int field = DC_FIELD_DIVETIME; field <= DC_FIELD_STRING; ++field)
			for (unsigned int index = 0; index < 12; ++index)
				dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
		dc_parser_samples_foreach(parser, on_sample, nullptr);
	}
	dc_parser_destroy(parser);
	return 0;
}
