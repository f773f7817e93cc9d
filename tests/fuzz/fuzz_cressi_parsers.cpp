// The Cressi Edy/IQ-700 (and Zeagle) and Cressi Leonardo/Drake parsers on any bytes. The first byte
// picks the parser and model (modulo 4): Edy, IQ-700, Leonardo or Drake; the rest is the dive.
#include "cressi_edy.h"
#include "cressi_leonardo.h"
#include "fuzz_parser.h"

#include <cstddef>
#include <cstdint>

namespace
{

struct Model {
	bool leonardo;
	unsigned int number;
};

const Model MODELS[] = {{false, 8}, {false, 5}, {true, 1}, {true, 6}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const Model &model = MODELS[data[0] % 4];
	dc_parser_t *parser = nullptr;
	const dc_status_t rc = model.leonardo ? cressi_leonardo_parser_create(&parser, nullptr, model.number)
					      : cressi_edy_parser_create(&parser, nullptr, model.number);
	if (rc != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 4, 4);
	dc_parser_destroy(parser);
	return 0;
}
