// The DiveSystem and Ratio iDive and iX3M parser on any bytes. The first byte is the model (above
// 33 an iX3M); the rest is the dive.
#include "divesystem_idive.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data + 1, data + size);

	dc_parser_t *parser = nullptr;
	if (divesystem_idive_parser_create(&parser, nullptr, data[0]) != DC_STATUS_SUCCESS)
		return 0;
	dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());
	fuzz::read_whole_dive(parser);
	dc_parser_destroy(parser);
	return 0;
}
