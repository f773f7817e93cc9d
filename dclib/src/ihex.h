#ifndef DCLIB_IHEX_H
#define DCLIB_IHEX_H

// A reader of Intel HEX files: the records one at a time, each checked for syntax, checksum and
// the length its type demands. Address records are handed out as they are; the caller combines
// them with the data records.
#include "dclib/common.h"
#include "dclib/context.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_ihex_file_t dc_ihex_file_t;

typedef struct dc_ihex_record_t {
	unsigned int type;	 // 0 data, 1 end of file, 2 to 5 address records
	unsigned int address;	 // the 16-bit load offset as written
	unsigned int length;	 // data bytes, 0 to 255
	unsigned char data[255]; // bytes past length are 0
} dc_ihex_record_t;

// *out is written only on success.
dc_status_t dc_ihex_file_open(dc_ihex_file_t **out, dc_context_t *context, const char *filename);
// DC_STATUS_DONE when the file ends before a further record starts.
dc_status_t dc_ihex_file_read(dc_ihex_file_t *file, dc_ihex_record_t *record);
dc_status_t dc_ihex_file_reset(dc_ihex_file_t *file);
// A null reader is fine.
dc_status_t dc_ihex_file_close(dc_ihex_file_t *file);

#ifdef __cplusplus
}
#endif

#endif
