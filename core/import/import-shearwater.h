#ifndef CORE_IMPORT_IMPORT_SHEARWATER_H
#define CORE_IMPORT_IMPORT_SHEARWATER_H

// The SQLite database of Shearwater's desktop program (Petrel, Perdix and Predator dive
// computers). The file opener recognises the schema, opens the file read-only and hands the open
// handle over; every row of the dive query becomes a dive through the import builder.

#include <sqlite3.h>

struct dive_table;

// url names the file in messages; buffer and size (the file's bytes) are not looked at. 0, or
// 1 after "Database query failed '%s'.\n" on standard error: the dives read before the failure
// stay in the table, the one being read is dropped.
int parse_shearwater_buffer(sqlite3 *handle, const char *url, const char *buffer, int size,
			    struct dive_table *table);

// Row handlers with the arguments of an sqlite3_exec callback; non-zero stops the query. The
// dive handler takes the database as param, the others do not look at it.
int shearwater_dive(void *param, int columns, char **data, char **column);
int shearwater_mode(void *param, int columns, char **data, char **column);
int shearwater_cylinders(void *param, int columns, char **data, char **column);
int shearwater_changes(void *param, int columns, char **data, char **column);
int shearwater_profile_sample(void *param, int columns, char **data, char **column);
int shearwater_ai_profile_sample(void *param, int columns, char **data, char **column);

// The model name of a computerModel code: 2 and 4 name their family, anything else is
// "Shearwater import".
const char *shearwater_model_name(int code);

#endif
