// The Mares Nemo/Puck and Darwin parsers on any bytes. The first byte picks the model (modulo 9):
// Nemo, Nemo Excel, Nemo Apneist, Nemo Wide, Nemo Air, Puck, Puck Air, Darwin or Darwin Air; the
// rest is the dive.
#include "mares_common.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

namespace
{

struct Model {
	unsigned int number;
	bool darwin;
};

const Model MODELS[] = {{0x00, false}, {0x11, false}, {0x12, false}, {0x01, false}, {0x04, false},
			{0x07, false}, {0x13, false}, {0, true},     {1, true}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const Model &model = MODELS[data[0] % 9];

	dc_parser_t *parser = nullptr;
	const dc_status_t rc = model.darwin ? mares_darwin_parser_create(&parser, nullptr, model.number)
					    : mares_nemo_parser_create(&parser, nullptr, model.number);
	if (rc != DC_STATUS_SUCCESS)
		return 0;
	// At most a few gas mixes and tanks, and one past them.
	fuzz::parse_twice(parser, data, size, 4, 0);
	dc_parser_destroy(parser);
	return 0;
}
