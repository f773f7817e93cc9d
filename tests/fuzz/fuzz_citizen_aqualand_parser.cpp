// The Citizen Hyper Aqualand parser on any bytes: the first byte is not used, the rest is the
// whole transfer.
#include "citizen_aqualand.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	dc_parser_t *parser = nullptr;
	if (citizen_aqualand_parser_create(&parser, nullptr) != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 9, 0);
	dc_parser_destroy(parser);
	return 0;
}
