// The Cochran Commander and EMC parser on arbitrary bytes: the first byte picks the model (its
// header layout, sample size and inter-dive records), the rest is the dive. Every field and every
// sample is read.
#include "cochran_commander.h"

#include "fuzz/fuzz_parser.h"

#include "dclib/context.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;

	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (cochran_commander_parser_create(&parser, context, data[0] % 6) == DC_STATUS_SUCCESS) {
		fuzz::parse_twice(parser, data, size, 4, 0);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
