// The Intel HEX reader on any bytes: the input is the file, read record by record to its end or
// the first error.
#include "fuzz/fuzz.h"

#include "ihex.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string path;
	int fd = fuzz::memory_file("fuzz_ihex", data, size, path);
	if (fd < 0)
		return 0;

	dc_ihex_file_t *file = nullptr;
	if (dc_ihex_file_open(&file, nullptr, path.c_str()) == DC_STATUS_SUCCESS) {
		dc_ihex_record_t record;
		while (dc_ihex_file_read(file, &record) == DC_STATUS_SUCCESS) {
			FUZZ_CHECK(record.type <= 5, "type %u", record.type);
			FUZZ_CHECK(record.length <= sizeof(record.data), "length %u", record.length);
			FUZZ_CHECK(record.type == 0 || record.address == 0, "address %u", record.address);
			for (size_t i = record.length; i < sizeof(record.data); ++i)
				FUZZ_CHECK(record.data[i] == 0, "byte %zu past the length", i);
		}
		dc_ihex_file_close(file);
	}
	close(fd);
	return 0;
}
