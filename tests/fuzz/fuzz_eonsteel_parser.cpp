// The EON Steel parser on arbitrary bytes, taken as a whole dive buffer (start time, then the SBEM
// stream). Every field, every text slot and every sample is read, twice: the same bytes must give
// the same dive again, and the parser must take any bytes and walk their samples.
#include "suunto_eonsteel.h"

#include "fuzz/fuzz_parser.h"

#include "dclib/context.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (suunto_eonsteel_parser_create(&parser, context, 0) == DC_STATUS_SUCCESS) {
		FUZZ_CHECK(fuzz::parse_twice(parser, data, size, 34, 34, 0, fuzz::second_read::same) ==
			       DC_STATUS_SUCCESS,
			   "set_data or samples walk");
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
