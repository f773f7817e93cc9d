/*
 * Decodes a text file of colon-led hexadecimal records one at a time. Opening yields a handle,
 * each read moves it one record further, reset goes back to the start and closing releases it. A
 * read decodes the four header bytes first, because their count byte tells how many characters
 * follow, and it fills the caller's record only after every check has passed.
 */
#include "ihex.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The handle owns fp and closes it; context is only borrowed for logging.
struct dc_ihex_file_t {
	dc_context_t *context;
	FILE *fp;
};

namespace
{

// Data length each record type demands; -1: any.
const int g_type_length[] = {-1, 0, 2, 4, 2, 4};
const unsigned int NTYPES = sizeof(g_type_length) / sizeof(g_type_length[0]);

} // namespace

extern "C" dc_status_t dc_ihex_file_open(dc_ihex_file_t **out, dc_context_t *context, const char *filename)
{
	if (out == nullptr || filename == nullptr) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	auto *file = static_cast<dc_ihex_file_t *>(malloc(sizeof(dc_ihex_file_t)));
	if (file == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	file->context = context;
	file->fp = fopen(filename, "rb");
	if (file->fp == nullptr) {
		ERROR(context, "Failed to open the file.");
		free(file);
		return DC_STATUS_IO;
	}
	*out = file;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_ihex_file_read(dc_ihex_file_t *file, dc_ihex_record_t *record)
{
	if (file == nullptr || record == nullptr) {
		ERROR(file ? file->context : nullptr, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	dc_context_t *context = file->context;

	int c = 0;
	do {
		c = fgetc(file->fp);
	} while (c == '\r' || c == '\n');
	// DONE means that nothing but line breaks was left; a file that stops inside a record ends in
	// an IO error further down.
	if (c == EOF) {
		if (ferror(file->fp)) {
			ERROR(context, "Failed to read the start code.");
			return DC_STATUS_IO;
		}
		return DC_STATUS_DONE;
	}
	if (c != ':') {
		ERROR(context, "Unexpected character (0x%02x).", (unsigned int)c);
		return DC_STATUS_DATAFORMAT;
	}

	// Count, address (2 bytes), type; then data and checksum.
	unsigned char ascii[2 * (4 + 255 + 1)];
	unsigned char raw[4 + 255 + 1];
	if (fread(ascii, 1, 8, file->fp) != 8) {
		ERROR(context, "Failed to read the header.");
		return DC_STATUS_IO;
	}
	if (array_convert_hex2bin(ascii, 8, raw, 4) != 0) {
		ERROR(context, "Invalid hexadecimal character.");
		return DC_STATUS_DATAFORMAT;
	}
	// One byte limits length to 255, so nchars is at most 512 and, behind the 8 header characters,
	// just fills the 520 of ascii.
	unsigned int length = raw[0];
	unsigned int nchars = 2 * length + 2;
	if (fread(ascii + 8, 1, nchars, file->fp) != nchars) {
		ERROR(context, "Failed to read the data.");
		return DC_STATUS_IO;
	}
	if (array_convert_hex2bin(ascii + 8, nchars, raw + 4, length + 1) != 0) {
		ERROR(context, "Invalid hexadecimal character.");
		return DC_STATUS_DATAFORMAT;
	}

	// The last byte is the two's complement of the sum of those before it. For 00 00 00 01 the sum
	// is 1 and FF is expected; a sum of 0 gives 0x100, which the cast turns into 0.
	unsigned char sum = checksum_add_uint8(raw, 4 + length, 0);
	unsigned char stored = raw[4 + length];
	unsigned char expected = (unsigned char)(0x100 - sum);
	if (stored != expected) {
		ERROR(context, "Unexpected checksum (0x%02x, 0x%02x).", stored, expected);
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int address = array_uint16_be(raw + 1);
	unsigned int type = raw[3];
	if (type >= NTYPES) {
		ERROR(context, "Invalid record type (0x%02x).", type);
		return DC_STATUS_DATAFORMAT;
	}
	// Data records skip this test, so the table's -1 is never compared as unsigned.
	if (type != 0 && (length != (unsigned int)g_type_length[type] || address != 0)) {
		ERROR(context, "Invalid record length or address.");
		return DC_STATUS_DATAFORMAT;
	}

	record->type = type;
	record->address = address;
	record->length = length;
	memcpy(record->data, raw + 4, length);
	memset(record->data + length, 0, sizeof(record->data) - length);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_ihex_file_reset(dc_ihex_file_t *file)
{
	if (file == nullptr) {
		ERROR(nullptr, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}
	// rewind also clears the stream's end-of-file and error flags, so reading works again after
	// DONE.
	rewind(file->fp);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_ihex_file_close(dc_ihex_file_t *file)
{
	if (file == nullptr)
		return DC_STATUS_SUCCESS;
	fclose(file->fp);
	free(file);
	return DC_STATUS_SUCCESS;
}
