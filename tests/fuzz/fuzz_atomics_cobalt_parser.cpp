// The Atomic Aquatics Cobalt parser on any bytes: the first byte is not used, the rest is the dive
// (the header, its gas records, the other records and the samples). Every field past the gas and
// tank counts, every text slot and every sample is read.
#include "atomics_cobalt.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	dc_parser_t *parser = nullptr;
	if (atomics_cobalt_parser_create(&parser, nullptr) != DC_STATUS_SUCCESS)
		return 0;
	// The gas count is one byte of the header: 8 indexes reach past any a seed holds.
	fuzz::parse_twice(parser, data, size, 8, 6);
	dc_parser_destroy(parser);
	return 0;
}
