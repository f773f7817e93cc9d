// The Dive Rite NiTek Q parser on any bytes: the input is the dive (logbook entry and profile).
#include "diverite_nitekq.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly the dive's size, so a read past it is caught.
	std::vector<unsigned char> dive(data, data + size);

	dc_parser_t *parser = nullptr;
	if (diverite_nitekq_parser_create(&parser, nullptr) != DC_STATUS_SUCCESS)
		return 0;
	dc_parser_set_data(parser, dive.empty() ? nullptr : dive.data(), (unsigned int)dive.size());
	fuzz::read_whole_dive(parser);
	dc_parser_destroy(parser);
	return 0;
}
