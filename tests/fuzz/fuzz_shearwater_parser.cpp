// The Shearwater parser on arbitrary bytes: the first byte picks the model, the rest is the dive.
// Every field, every text slot and every sample is read.
#include "shearwater.h"

#include "dclib/context.h"
#include "dclib/parser.h"
#include "fuzz/fuzz_parser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	unsigned int model = 2 + data[0] % 5;

	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (shearwater_common_parser_create(&parser, context, model, 0x12345678) == DC_STATUS_SUCCESS) {
		fuzz::parse_twice(parser, data, size, 34, 34);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
