#ifndef TESTS_FUZZ_FUZZ_PARSER_H
#define TESTS_FUZZ_FUZZ_PARSER_H

// The walk the dive computer parser targets share: everything a parser offers is read, so that any
// read past the dive shows under the sanitizers.
#include "dclib/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz
{

inline volatile double g_parser_sink; // keeps the reads from being optimised away

inline void sink_sample(dc_sample_type_t type, dc_sample_value_t value, void *)
{
	g_parser_sink = g_parser_sink + (double)type + value.depth;
	if (type == DC_SAMPLE_VENDOR && value.vendor.data && value.vendor.size)
		g_parser_sink = g_parser_sink +
				static_cast<const unsigned char *>(value.vendor.data)[value.vendor.size - 1];
}

// Gives the parser data[1..size) as a dive, then the same one byte shorter (so that the second dive
// meets whatever the first left behind), and each time reads the date, every field at indexes below
// `indexes`, the first `texts` text slots and every sample.
inline void parse_twice(dc_parser_t *parser, const uint8_t *data, size_t size, unsigned int indexes,
			unsigned int texts)
{
	for (int pass = 0; pass < 2; ++pass) {
		const unsigned char *dive = data + 1 + pass;
		unsigned int length = size > (size_t)(1 + pass) ? (unsigned int)(size - 1 - pass) : 0;
		dc_parser_set_data(parser, dive, length);

		dc_datetime_t dt;
		dc_parser_get_datetime(parser, &dt);
		unsigned char value[64];
		for (int field = DC_FIELD_DIVETIME; field < DC_FIELD_STRING; ++field)
			for (unsigned int index = 0; index < indexes; ++index) {
				memset(value, 0, sizeof(value));
				dc_parser_get_field(parser, (dc_field_type_t)field, index, value);
			}
		for (unsigned int index = 0; index < texts; ++index) {
			dc_field_string_t text = {nullptr, nullptr};
			if (dc_parser_get_field(parser, DC_FIELD_STRING, index, &text) == DC_STATUS_SUCCESS)
				g_parser_sink =
				    g_parser_sink + (double)strlen(text.desc) + (double)strlen(text.value);
		}
		dc_parser_samples_foreach(parser, sink_sample, nullptr);
	}
}

} // namespace fuzz

#endif
