// The Heinrichs Weikamp parser on any bytes. The first byte picks the parser: bit 0 the OSTC3 kind
// (version byte at 8) or the OSTC kind (at 2), bit 1 an OSTC 4; the rest is the dive.
#include "hw_ostc_parser.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned int selector = data[0];

	dc_parser_t *parser = nullptr;
	dc_status_t rc = (selector & 1)
			     ? hw_ostc3_parser_create(&parser, nullptr, 1234, (selector & 2) ? 0x3B : 0x0A)
			     : hw_ostc_parser_create(&parser, nullptr, 1234, 0);
	if (rc != DC_STATUS_SUCCESS)
		return 0;
	// Up to 15 gas mixes, and one past them.
	fuzz::parse_twice(parser, data, size, 16, 8);
	dc_parser_destroy(parser);
	return 0;
}
