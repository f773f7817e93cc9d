// The Solution, Eon, Vyper and D9 parsers on arbitrary bytes: the first byte picks the parser (and
// for the D9 parser the model), the rest is the dive. Every field, every text slot and every sample
// is read.
#include "suunto_parsers.h"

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
		// Twice, so that the second dive meets whatever the first left behind.
		for (int pass = 0; pass < 2; ++pass) {
			const unsigned char *dive = data + 1 + pass;
			unsigned int length = size > (size_t)(1 + pass) ? (unsigned int)(size - 1 - pass) : 0;
			dc_parser_set_data(parser, dive, length);

			dc_datetime_t dt;
			dc_parser_get_datetime(parser, &dt);
			unsigned char value[64];
			for (int field = DC_FIELD_DIVETIME; field < DC_FIELD_STRING; ++field)
				for (unsigned int index = 0; index < 13; ++index) {
					memset(value, 0, sizeof(value));
					dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
				}
			for (unsigned int index = 0; index < 3; ++index) {
				dc_field_string_t text = {nullptr, nullptr};
				if (dc_parser_get_field(parser, DC_FIELD_STRING, index, &text) ==
				    DC_STATUS_SUCCESS)
					g_sink =
					    g_sink + (double)strlen(text.desc) + (double)strlen(text.value);
			}
			dc_parser_samples_foreach(parser, on_sample, nullptr);
		}
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
