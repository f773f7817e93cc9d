// The Uwatec Smart parser on any bytes. The first byte picks the model (one per header, sample and
// event table, and the Galileo models that choose their layout from the dive); the rest is the dive.
// Every field, every index up to past the counts, and the samples are read, twice on the same
// parser so that the second pass meets whatever the first left behind.
#include "uwatec_smart_parser.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

namespace
{

const unsigned int models[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18,
			       0x19, 0x1C, 0x20, 0x22, 0x24, 0x26, 0x32};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned int model = models[data[0] % (sizeof(models) / sizeof(models[0]))];

	dc_parser_t *parser = nullptr;
	if (uwatec_smart_parser_create(&parser, nullptr, model, 0, 0) != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 12, 12, 1, fuzz::second_read::same);
	dc_parser_destroy(parser);
	return 0;
}
