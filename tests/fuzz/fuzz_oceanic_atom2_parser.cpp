// The Atom 2 family parser on arbitrary bytes: the first byte picks the model (one per header,
// date and sample layout), the rest is the dive. Every field, every text slot and every sample
// is read.
#include "oceanic_atom2_parser.h"

#include "dclib/context.h"
#include "dclib/parser.h"
#include "fuzz/fuzz_parser.h"

#include <cstdint>

namespace
{

const unsigned int models[] = {0x4250, 0x4342, 0x4258, 0x4359, 0x434E, 0x4447, 0x4442, 0x4542,
			       0x454C, 0x4641, 0x4549, 0x434D, 0x4456, 0x444D, 0x4555, 0x4344};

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
	if (oceanic_atom2_parser_create(&parser, context, model, 123456) == DC_STATUS_SUCCESS) {
		fuzz::parse_twice(parser, data, size, 8, 2);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
