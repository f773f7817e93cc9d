#ifndef CORE_IMPORT_IMPORT_SUUNTO_H
#define CORE_IMPORT_IMPORT_SUUNTO_H

// Dive logs that Suunto's desktop tools DM4 and DM5 keep in SQLite databases. The file opener
// recognises the schema, opens the file read-only and hands the open handle over; every row of
// the dive query becomes a dive through the import builder.

#include <sqlite3.h>

#include "core/import/import-sqlite.h"
#include "core/import/suunto-samples.h"

struct dive_table;

// url names the file in messages; buffer and size (the file's bytes) are not looked at. 0, or
// 1 after "Database query failed '%s'.\n" on standard error: the dives read before the failure
// stay in the table, the one being read is dropped.
int parse_dm4_buffer(sqlite3 *handle, const char *url, const char *buffer, int size,
		     struct dive_table *table);
int parse_dm5_buffer(sqlite3 *handle, const char *url, const char *buffer, int size,
		     struct dive_table *table);

// Row handlers with the arguments of an sqlite3_exec callback; non-zero stops the query. The
// dive handlers take the reader's row context as param, the others do not look at it.
int dm4_dive(void *param, int columns, char **data, char **column);
int dm5_dive(void *param, int columns, char **data, char **column);
int dm4_events(void *param, int columns, char **data, char **column);
int dm4_tags(void *param, int columns, char **data, char **column);
int dm5_cylinders(void *param, int columns, char **data, char **column);
int dm5_gaschange(void *param, int columns, char **data, char **column);

#endif
