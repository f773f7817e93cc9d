#ifndef CORE_IMPORT_IMPORT_DATATRAK_H
#define CORE_IMPORT_IMPORT_DATATRAK_H

// Datatrak / WLog log files: a short header, then one record per dive with its date, site texts,
// conditions, tank, texts, the model code of the dive computer and its raw profile, which the
// dive library's Aladin parser reads.

#include <stddef.h>

#include "core/download/dclib-import.h"

struct dive;
struct dive_table;
struct memblock;

// The longest notes text a record gives a dive, in bytes (cut only between characters).
#define DATATRAK_NOTES_MAX 1023

// One row of the model table: the code of the record, the library's model number, the name and
// the library family.
typedef struct {
	int model_num;
	int dclib_num;
	const char *name;
	dc_family_t type;
} models_table_t;

extern const models_table_t g_models[19];

// Reads every dive record of the file into table (the dives before a damaged record stay):
// 0 when every expected record was read, 1 otherwise after report_error.
int datatrak_import(struct memblock *mem, struct dive_table *table);
// Fills dive from the next record at or after pos, reading nothing at or past end: the position
// just after the record, or none when no complete record was found (dive is then untouched).
const unsigned char *dt_dive_parser(const unsigned char *pos, const unsigned char *end, struct dive *dive);
// The number of dive records a file says it holds; 0 when it is no Datatrak file.
int read_file_header(const unsigned char *buffer, size_t size);
// Fills model, vendor, product and descriptor of data for the model code: the library's model
// number, or 0 when the library has no model for it (manually entered dives).
int dtrak_prepare_data(int model, device_data_t *data);
// Lays out the memory image the Aladin parser reads: an 18-byte header holding the library model
// in byte 3, then the profile. The image has room for len + 18 bytes.
dc_status_t dt_dclib_buffer(const unsigned char *profile, size_t len, int dc_model, unsigned char *image);
// A heap UTF-8 copy of len bytes of code page 850 text.
char *to_utf8(const unsigned char *text, size_t len);

#endif
