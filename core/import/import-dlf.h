#ifndef CORE_IMPORT_IMPORT_DLF_H
#define CORE_IMPORT_IMPORT_DLF_H

// Divesoft DLF dive files: a 32-byte header and 16-byte records, one dive per file.

#include <stddef.h>

#include "core/units.h"

struct memblock;

// Builds the file's dive into the main dive table. 0 when the dive was recorded, -1 when the
// data is no DLF file (too short for the header or no "DivE" magic); nothing is reported.
int parse_dlf_buffer(const unsigned char *buffer, size_t size);
// The start time at buffer (seconds since 2000-01-01, little-endian) as a timestamp.
timestamp_t parse_dlf_timestamp(const unsigned char *buffer);
// parse_dlf_buffer on a file read whole: 0, or -1 after report_error.
int try_to_open_dlf(const char *filename, struct memblock *mem);

#endif
