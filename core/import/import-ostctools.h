#ifndef CORE_IMPORT_IMPORT_OSTCTOOLS_H
#define CORE_IMPORT_IMPORT_OSTCTOOLS_H

// OSTC Tools files: one dive of a Heinrichs Weikamp computer (OSTC, Frog or OSTC3 family) as the
// computer delivered it, behind a fixed-size header. The dive library's parser reads the record.

#include <stddef.h>

#include "core/download/dclib-import.h"

struct dive_table;

// The most bytes a dive record may take, its end marker (or the two zeros added when the file
// has none) included.
#define OSTCTOOLS_RECORD_MAX 65536

// Reads the file's dive into table: 0, or -1 after report_error when no dive could be made. A
// dive the parser only partly read is still added (with a report).
int ostctools_import(const char *file, struct dive_table *table);
// The same on the bytes of a file; name names it in messages.
int ostctools_import_buffer(const char *name, const unsigned char *data, size_t size,
			    struct dive_table *table);
// Fills descriptor, vendor, product and model of data for the library's row of this family and
// model: 1, or 0 when the library has no such row.
int ostc_prepare_data(int data_model, dc_family_t dc_fam, device_data_t *dev_data);

#endif
