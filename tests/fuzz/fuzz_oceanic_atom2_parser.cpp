// The Atom 2 family parser on arbitrary bytes: the first byte picks the model (one per header,
// date and sample layout), the rest is the dive. Every field, every text slot and every sample
// is read.
#include "oceanic_atom2_parser.h"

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
	if (type == DC_SAMPLE_VENDOR && value.vendor.size)
		g_sink =
		    g_sink + static_cast<const unsigned char *>(value.vendor.data)[value.vendor.size - 1];
}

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
		// Twice, so that the second dive meets whatever the first left behind.
		for (int pass = 0; pass < 2; ++pass) {
			const unsigned char *dive = data + 1 + pass;
			unsigned int length = size > (size_t)(1 + pass) ? (unsigned int)(size - 1 - pass) : 0;
			dc_parser_set_data(parser, dive, length);

			dc_datetime_t dt;
			dc_parser_get_datetime(parser, &dt);
			unsigned char value[64];
			for (int field = DC_FIELD_DIVETIME; field < DC_FIELD_STRING; ++field)
				for (unsigned int index = 0; index < 8; ++index) {
					memset(value, 0, sizeof(value));
					dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
				}
			for (unsigned int index = 0; index < 2; ++index) {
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
