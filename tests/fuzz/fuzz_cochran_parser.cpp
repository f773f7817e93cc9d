// The Cochran Commander and EMC parser on arbitrary bytes: the first byte picks the model (its
// header layout, sample size and inter-dive records), the rest is the dive. Every field and every
// sample is read.
#include "cochran_commander.h"

#include "dclib/context.h"
#include "dclib/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

volatile double g_sink; // keeps the reads from being optimised away

void on_sample(dc_sample_type_t type, dc_sample_value_t value, void *)
{
	g_sink = g_sink + (double)type + value.depth;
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
	if (cochran_commander_parser_create(&parser, context, data[0] % 6) == DC_STATUS_SUCCESS) {
		dc_parser_set_data(parser, data + 1, (unsigned int)(size - 1));
		dc_datetime_t dt;
		dc_parser_get_datetime(parser, &dt);
		unsigned char value[64];
		for (int field = DC_FIELD_DIVETIME; field < DC_FIELD_STRING; ++field)
			for (unsigned int index = 0; index < 4; ++index) {
				memset(value, 0, sizeof(value));
				dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
			}
		dc_parser_samples_foreach(parser, on_sample, nullptr);
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
