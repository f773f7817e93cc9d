// The parser of the Uwatec Aladin and Memomouse dive records on any bytes: the date, every field
// with indices past the counts, and the samples, twice on the same parser.
#include "uwatec_memomouse.h"

#include "fuzz/fuzz_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	dc_parser_t *parser = nullptr;
	if (uwatec_memomouse_parser_create(&parser, nullptr, 0x12345678, 1700000000) != DC_STATUS_SUCCESS)
		return 0;
	fuzz::parse_twice(parser, data, size, 4, 4, 0, fuzz::second_read::same);
	dc_parser_destroy(parser);
	return 0;
}
