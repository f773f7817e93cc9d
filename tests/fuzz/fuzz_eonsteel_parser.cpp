// The EON Steel parser on arbitrary bytes, taken as a whole dive buffer (start time, then the SBEM
// stream). Every field, every text slot and every sample is read, twice: the same bytes must give
// the same dive again.
#include "suunto_eonsteel.h"

#include "fuzz/fuzz.h"

#include "dclib/context.h"
#include "dclib/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{

// What one pass saw, folded into text so that two passes can be compared.
void on_sample(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	std::string &seen = *static_cast<std::string *>(userdata);
	char buf[64];
	snprintf(buf, sizeof buf, "%d:%u:%u;", (int)type, value.event.type, value.event.time);
	seen += buf;
	if (type == DC_SAMPLE_EVENT && value.event.name)
		seen += value.event.name;
}

std::string read_all(dc_parser_t *parser)
{
	std::string seen;
	dc_datetime_t dt;
	if (dc_parser_get_datetime(parser, &dt) == DC_STATUS_SUCCESS)
		seen += std::to_string(dt.year) + "-" + std::to_string(dt.second) + ";";
	unsigned char value[64];
	for (int field = DC_FIELD_DIVETIME; field <= DC_FIELD_STRING; ++field)
		for (unsigned int index = 0; index < 34; ++index) {
			memset(value, 0, sizeof(value));
			seen += std::to_string(
			    (int)dc_parser_get_field(parser, (dc_field_type_t)field, index, value));
		}
	for (unsigned int index = 0; index < 34; ++index) {
		dc_field_string_t text = {nullptr, nullptr};
		if (dc_parser_get_field(parser, DC_FIELD_STRING, index, &text) == DC_STATUS_SUCCESS)
			seen += std::string(text.desc) + "=" + text.value + ";";
	}
	FUZZ_CHECK(dc_parser_samples_foreach(parser, on_sample, &seen) == DC_STATUS_SUCCESS, "samples walk");
	return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	dc_context_t *context = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS)
		return 0;
	dc_context_set_loglevel(context, DC_LOGLEVEL_NONE);

	dc_parser_t *parser = nullptr;
	if (suunto_eonsteel_parser_create(&parser, context, 0) == DC_STATUS_SUCCESS) {
		std::string first;
		for (int pass = 0; pass < 2; ++pass) {
			FUZZ_CHECK(dc_parser_set_data(parser, data, (unsigned int)size) == DC_STATUS_SUCCESS,
				   "set_data");
			std::string seen = read_all(parser);
			if (pass == 0)
				first = seen;
			else
				FUZZ_CHECK(seen == first, "a second pass differs");
		}
		dc_parser_destroy(parser);
	}
	dc_context_free(context);
	return 0;
}
