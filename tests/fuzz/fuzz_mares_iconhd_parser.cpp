// The Mares Icon HD family parser on any bytes. The first byte picks the model (modulo 5): an
// Icon HD, an Icon HD Net Ready, a Smart, a Smart Apnea or a Puck 2; the rest is the dive.
#include "mares_iconhd.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

namespace
{

const unsigned int MODELS[] = {MARES_ICONHD, MARES_ICONHDNET, MARES_SMART, MARES_SMARTAPNEA, MARES_PUCK2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const unsigned int model = MODELS[data[0] % 5];

	dc_parser_t *parser = nullptr;
	if (mares_iconhd_parser_create(&parser, nullptr, model) != DC_STATUS_SUCCESS)
		return 0;
	// Up to 3 gas mixes and 3 tanks, and one past them.
	fuzz::parse_twice(parser, data, size, 4, 0);
	dc_parser_destroy(parser);
	return 0;
}
