#ifndef CORE_IMPORT_IMPORT_COBALT_H
#define CORE_IMPORT_IMPORT_COBALT_H

// The SQLite database of the Atomic Aquatics Cobalt's desktop program. The file opener
// recognises the schema, opens the file read-only and hands the open handle over; every row of
// the dive query becomes a dive through the import builder. The program keeps imperial units.

#include <sqlite3.h>

struct dive_table;

// url names the file in messages; buffer and size (the file's bytes) are not looked at. 0, or
// 1 after "Database query failed '%s'.\n" on standard error: the dives read before the failure
// stay in the table, the one being read is dropped.
int parse_cobalt_buffer(sqlite3 *handle, const char *url, const char *buffer, int size,
			struct dive_table *table);

// Row handlers with the arguments of an sqlite3_exec callback; non-zero stops the query. The
// dive handler takes the database as param, cobalt_location the dive's location pairing (see
// import-cobalt.cpp), the others do not look at it.
int cobalt_dive(void *param, int columns, char **data, char **column);
int cobalt_cylinders(void *param, int columns, char **data, char **column);
int cobalt_buddies(void *param, int columns, char **data, char **column);
int cobalt_visibility(void *param, int columns, char **data, char **column);
int cobalt_location(void *param, int columns, char **data, char **column);
int cobalt_profile_sample(void *param, int columns, char **data, char **column);

#endif
