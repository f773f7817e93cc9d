#ifndef CORE_IMPORT_IMPORT_DIVINGLOG_H
#define CORE_IMPORT_IMPORT_DIVINGLOG_H

// The SQLite database of the Diving Log desktop program. The file opener recognises the schema,
// opens the file read-only and hands the open handle over; every row of the dive query becomes a
// dive through the import builder, its profile cut from fixed-width digit strings.

#include <sqlite3.h>

struct dive_table;

// url names the file in messages; buffer and size (the file's bytes) are not looked at. 0, or
// 1 after "Database query failed '%s'.\n" on standard error: the dives read before the failure
// stay in the table, the one being read is dropped.
int parse_divinglog_buffer(sqlite3 *handle, const char *url, const char *buffer, int size,
			   struct dive_table *table);

// Row handlers with the arguments of an sqlite3_exec callback; non-zero stops the query. The
// dive handler takes the database as param, the others do not look at it.
int divinglog_dive(void *param, int columns, char **data, char **column);
int divinglog_cylinder(void *param, int columns, char **data, char **column);
int divinglog_profile(void *param, int columns, char **data, char **column);

#endif
