#ifndef TESTS_FUZZ_FUZZ_PARSER_H
#define TESTS_FUZZ_FUZZ_PARSER_H

// The walk the dive computer parser targets share: everything a parser offers is read, so that any
// read past the dive shows under the sanitizers.
#include "fuzz/fuzz.h"

#include "dclib/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz
{

inline volatile double g_parser_sink; // keeps the reads from being optimised away

// What a read saw, folded into text when two reads are to be compared.
struct parser_seen {
	std::string *text;
	void add(const char *s) const
	{
		if (text && s)
			*text += s;
	}
	void add(long long n) const
	{
		if (text)
			*text += std::to_string(n) + ";";
	}
};

inline void sink_sample(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	const parser_seen &seen = *static_cast<const parser_seen *>(userdata);
	g_parser_sink = g_parser_sink + (double)type + value.depth;
	seen.add((long long)type);
	seen.add((long long)value.event.type);
	seen.add((long long)value.event.time);
	if (type == DC_SAMPLE_EVENT && value.event.name) {
		g_parser_sink = g_parser_sink + (double)strlen(value.event.name);
		seen.add(value.event.name);
	}
	if (type == DC_SAMPLE_VENDOR && value.vendor.data)
		for (unsigned int i = 0; i < value.vendor.size; ++i)
			g_parser_sink =
			    g_parser_sink + static_cast<const unsigned char *>(value.vendor.data)[i];
}

// Gives the parser `length` bytes at `dive` and reads the date, every field at indexes below
// `indexes`, the first `texts` text slots and every sample. Returns the first failure of the data
// or the sample walk, or success.
inline dc_status_t read_dive(dc_parser_t *parser, const unsigned char *dive, unsigned int length,
			     unsigned int indexes, unsigned int texts, std::string *text = nullptr)
{
	const parser_seen seen{text};
	const dc_status_t set = dc_parser_set_data(parser, dive, length);
	seen.add((long long)set);

	dc_datetime_t dt;
	if (dc_parser_get_datetime(parser, &dt) == DC_STATUS_SUCCESS) {
		seen.add((long long)dt.year);
		seen.add((long long)dt.second);
	}
	unsigned char value[64];
	for (int field = DC_FIELD_DIVETIME; field < DC_FIELD_STRING; ++field)
		for (unsigned int index = 0; index < indexes; ++index) {
			memset(value, 0, sizeof(value));
			seen.add(
			    (long long)dc_parser_get_field(parser, (dc_field_type_t)field, index, value));
		}
	for (unsigned int index = 0; index < texts; ++index) {
		dc_field_string_t text = {nullptr, nullptr};
		if (dc_parser_get_field(parser, DC_FIELD_STRING, index, &text) == DC_STATUS_SUCCESS) {
			g_parser_sink =
			    g_parser_sink + (double)strlen(text.desc) + (double)strlen(text.value);
			seen.add(text.desc);
			seen.add(text.value);
		}
	}
	const dc_status_t walk = dc_parser_samples_foreach(parser, sink_sample, (void *)&seen);
	seen.add((long long)walk);
	return set != DC_STATUS_SUCCESS ? set : walk;
}

// How the second read of parse_twice differs from the first.
enum class second_read {
	shorter, // one byte shorter, so that it meets whatever the first left behind
	same,	 // the same bytes, which must give the same dive again
};

// Gives the parser data[skip..size) as a dive (the bytes before `skip` pick the model), then
// again as `second` says, each time with read_dive. Returns the first failure of either read.
inline dc_status_t parse_twice(dc_parser_t *parser, const uint8_t *data, size_t size, unsigned int indexes,
			       unsigned int texts, size_t skip = 1, second_read second = second_read::shorter)
{
	std::string seen[2];
	dc_status_t result = DC_STATUS_SUCCESS;
	for (int pass = 0; pass < 2; ++pass) {
		const size_t start = skip + (second == second_read::shorter ? (size_t)pass : 0);
		const unsigned char *dive = data + start;
		const unsigned int length = size > start ? (unsigned int)(size - start) : 0;
		const dc_status_t rc = read_dive(parser, length ? dive : nullptr, length, indexes, texts,
						 second == second_read::same ? &seen[pass] : nullptr);
		if (result == DC_STATUS_SUCCESS)
			result = rc;
	}
	FUZZ_CHECK(seen[0] == seen[1], "a second read of the same bytes differs");
	return result;
}

} // namespace fuzz

#endif
