// The VT Pro parser on arbitrary bytes: the first byte picks the model (a VT Pro, or the Aeris
// 500 AI, which packs its values differently), the rest is the dive. Every field and every sample
// is read.
#include "oceanic_vtpro.h"

#include "dclib/context.h"
#include "dclib/parser.h"
#include "fuzz/fuzz_parser.h"

#include <cstdint>

namespace
{

const unsigned int models[] = {0x4245, 0x4151};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	unsigned int model = models[data[0] % (sizeof(models) / sizeof(*models))];

	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (oceanic_vtpro_parser_create(&parser, context, model) == DC_STATUS_SUCCESS) {
		fuzz::parse_twice(parser, data, size, 3, 1);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
