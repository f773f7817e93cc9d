#ifndef CORE_IMPORT_IMPORT_SQLITE_H
#define CORE_IMPORT_IMPORT_SQLITE_H

// What the readers of foreign SQLite dive logs share: running a query row by row with the
// values as texts, reading those texts safely, and the beginning and end of a dive row built
// through the import builder.

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <sqlite3.h>

#include "core/dive.h"

// More samples than this in one dive are a damaged file (a day at one sample a second).
#define DB_MAX_SAMPLES 100000

// The raw bytes of one column of the row being handled; valid until the next row.
struct db_blob {
	const unsigned char *bytes;
	size_t size;
	bool present;
};

// Like sqlite3_exec for one statement: every row's values as texts (none for NULL) go to the
// handler, which stops the query by answering non-zero. Values from the file reach the
// statement only as the bound id (parameter 1, when id is given). When blobs is given it holds
// each row's raw bytes. SQLITE_OK when every row was handled.
int db_query(sqlite3 *handle, const char *sql, const int *id, sqlite3_callback handler, void *param,
	     std::vector<db_blob> *blobs = nullptr);
// A query of one dive: on failure "Database query <handler_name> failed.\n" goes to standard
// error and the answer is false.
bool db_per_dive_query(sqlite3 *handle, const char *sql, int id, sqlite3_callback handler, void *param,
		       const char *handler_name);

// Column i of a row, none when the row has fewer columns or the value is NULL.
char *db_column(int columns, char **data, int i);
// Locale-free decimal number; 0 for none or no number.
double db_number(const char *text);
// Nearest integer, ties to even; a damaged value cannot overflow.
int db_round(double value);
// The decimal integer at the start of the text, held to the int range; 0 for none.
int db_int(const char *text);
// The low 32 bits of the decimal integer at the start of the text, as device ids are kept.
uint32_t db_uint32(const char *text);
// Seconds since 1970 as the queries compute them; 0 for none.
timestamp_t db_timestamp(const char *text);
// A heap copy that is valid UTF-8, or none for none.
char *db_text(const char *text);
// Gas fractions and pressures from the file, held to what a cylinder can be.
int db_permille(double permille);
int db_psi_to_mbar(double psi);

// The cylinder being filled, or none once the dive's slots are used up.
cylinder_t *db_cylinder(void);
// Opens a sample of the current dive, or none once the dive holds DB_MAX_SAMPLES.
struct sample *db_sample_start(void);
// The dive gets the site of this name, created with the dive's start time when missing.
void db_dive_site(const char *name);
// Stores a trimmed heap copy of the text in a text field, like utf8_string, leaving the text
// itself alone.
void db_store_text(const char *text, void *field);
// Registers a known dive computer; texts may be none.
void db_known_computer(const char *serial, const char *model, uint32_t deviceid);
// Names the builder's pending event.
void db_event_name(const char *name);
// Opens the builder's pending event at this time with this name.
void db_event_start(int seconds, const char *name);
// A gas change to this mix on the current dive computer; cylinder -1 when no cylinder of the dive
// holds it (the fixup then takes the cylinder of the nearest mix).
void db_gas_change(int seconds, const struct gasmix *mix, int cylinder);
// Records the dive, or drops it (with everything of it left open in the builder) when one of its
// per-dive queries failed; that answer (1) stops the import.
int db_end_dive(bool queries_done);
// The end of a reader: 0, or 1 after "Database query failed '%s'.\n" with the file name.
int db_import_result(int rc, const char *url);
// A whole reader: the dive query's rows go to the dive handler, with the database as param, and
// its dives to the table. The answer as db_import_result's.
int db_import(sqlite3 *handle, const char *url, struct dive_table *table, const char *dive_query,
	      sqlite3_callback dive_handler);

#endif
