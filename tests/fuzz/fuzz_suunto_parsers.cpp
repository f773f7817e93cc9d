// The Solution, Eon, Vyper and D9 parsers on arbitrary bytes: the first byte picks the parser (and
// for the D9 parser the model), the rest is the dive. Every field, every text slot and every sample
// is read.
#include "suunto_parsers.h"

#include "dclib/context.h"
#include "dclib/parser.h"
#include "fuzz/fuzz_parser.h"

#include <cstdint>

namespace
{

// D9 family models, one per header layout and a few more.
const unsigned int d9_models[] = {0x0E, 0x10, 0x12, 0x15, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x20};

dc_status_t create(dc_parser_t **out, dc_context_t *context, unsigned char selector)
{
	switch (selector % 5) {
	case 0:
		return suunto_solution_parser_create(out, context);
	case 1:
		return suunto_eon_parser_create(out, context, 0);
	case 2:
		return suunto_eon_parser_create(out, context, 1);
	case 3:
		return suunto_vyper_parser_create(out, context);
	default:
		return suunto_d9_parser_create(out, context, d9_models[(selector / 5) % 11], 0x12345678);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;

	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (create(&parser, context, data[0]) == DC_STATUS_SUCCESS) {
		fuzz::parse_twice(parser, data, size, 13, 3);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
