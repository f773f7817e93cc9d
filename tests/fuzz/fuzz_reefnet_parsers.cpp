// The Reefnet Sensus, Sensus Pro and Sensus Ultra parsers on any bytes: the first byte picks the
// parser (modulo 3), the rest is the dive. Every field, every text slot and every sample is read.
#include "reefnet_common.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

namespace
{

// The recorder clock at the last handshake and the host clock then, as a download leaves them.
const unsigned int DEVTIME = 1000000;
const dc_ticks_t SYSTIME = 1700000000;

dc_status_t create(dc_parser_t **out, unsigned char selector)
{
	switch (selector % 3) {
	case 0:
		return reefnet_sensus_parser_create(out, nullptr, DEVTIME, SYSTIME);
	case 1:
		return reefnet_sensuspro_parser_create(out, nullptr, DEVTIME, SYSTIME);
	default:
		return reefnet_sensusultra_parser_create(out, nullptr, DEVTIME, SYSTIME);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	dc_parser_t *parser = nullptr;
	if (create(&parser, data[0]) != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 4, 4);
	dc_parser_destroy(parser);
	return 0;
}
