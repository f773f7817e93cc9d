// The Cochran CAN reader on any bytes. The offset table is made from the input so that small inputs
// reach the dives: byte 0 is the number of dives (mod 8), then the header length and each dive
// length as 16-bit little-endian numbers (0xFFFF points past the file); the rest is the file from
// the header on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/import/import-can.h"
#include "core/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	unsigned int dives = data[0] % 8;
	size_t at = 1;
	if (size < at + 2 * (dives + 1))
		return 0;
	const size_t table = 0x40000;
	size_t body = size - at - 2 * (dives + 1);
	// Exactly the file's size, so a read past it is caught.
	unsigned char *file = (unsigned char *)calloc(table + body, 1);
	memcpy(file + table, data + at + 2 * (dives + 1), body);
	uint32_t offset = table;
	for (unsigned int i = 0; i <= dives; i++, at += 2) {
		unsigned int len = data[at] | data[at + 1] << 8;
		offset = len == 0xFFFF ? 0xFFFFFFFFu : offset + len;
		for (int b = 0; b < 4; b++)
			file[4 * i + b] = (unsigned char)(offset >> (8 * b));
	}
	struct memblock mem = {file, table + body};
	try_to_open_cochran("fuzz.can", &mem);
	free(file);
	clear_table(&dive_table);
	get_error_string();
	return 0;
}
