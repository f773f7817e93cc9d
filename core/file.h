#ifndef CORE_FILE_H
#define CORE_FILE_H

// Opening a dive log by name: git storage names go to the git storage, anything else is read
// whole and handed to the reader chosen by extension or content.

#include <stddef.h>

#include <git2.h>

#include "core/readfile.h"

// Adds the log's dives to the main dive table. 0 on success (also when there was nothing to
// load), -1 after report_error.
int parse_file(const char *filename);
int parse_file_buffer(const char *filename, struct memblock *mem);
int open_by_filename(const char *filename, const char *fmt, struct memblock *mem);
// 0 when the name is a git repository whose branch tip is the data loaded last, 1 otherwise.
// The repository and branch are handed back when asked for (either pointer may be none).
int check_git_sha(const char *filename, git_repository **git_p, const char **branch_p);
// 0 when a known database was read; a positive value when the file is no database we know
// (the caller goes on with the next reader); -1 after report_error.
int try_to_open_db(const char *filename, struct memblock *mem);
// Number of entries read, 0 when the file is no zip archive, -1 after report_error.
int try_to_open_zip(const char *filename);

// Per-entry and total limits of what a zip archive may hand us.
#define ZIP_ENTRY_LIMIT (64u * 1024 * 1024)
#define ZIP_TOTAL_LIMIT (256u * 1024 * 1024)

#endif
