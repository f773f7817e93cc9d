// The DiveSystem and Ratio iDive and iX3M parser on any bytes: the first byte is the model (above
// 33 an iX3M), the rest is the dive.
#include "divesystem_idive.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	dc_parser_t *parser = nullptr;
	if (divesystem_idive_parser_create(&parser, nullptr, data[0]) != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 9, 0);
	dc_parser_destroy(parser);
	return 0;
}
