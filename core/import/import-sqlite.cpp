/*
 * Steps SQL statements and hands each row as C strings to a callback, and offers the conversions
 * and builder steps such callbacks need. db_import sets target_table and runs the dive query; the
 * dive handler opens a dive, runs its per-dive queries while the outer statement is still open,
 * and closes with db_end_dive. A handler's non-zero answer becomes SQLITE_ABORT, which
 * db_import_result reports. The helpers share the builder's globals, such as cur_dive and
 * cur_cylinder_index, so one dive is built at a time.
 */
#include "core/import/import-sqlite.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/divesite.h"
#include "core/gas.h"
#include "core/parse.h"
#include "core/strtod.h"
#include "core/units.h"
#include "core/utf8.h"

int db_query(sqlite3 *handle, const char *sql, const int *id, sqlite3_callback handler, void *param,
	     std::vector<db_blob> *blobs)
{
	sqlite3_stmt *stmt = nullptr;
	int rc = sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
	if (rc == SQLITE_OK && id)
		rc = sqlite3_bind_int(stmt, 1, *id);
	if (rc != SQLITE_OK) {
		// sqlite3_finalize accepts a null statement, so a failed prepare and a failed bind can
		// leave the same way.
		sqlite3_finalize(stmt);
		return rc;
	}
	int columns = sqlite3_column_count(stmt);
	// Owns the bytes that data points to. Handlers get writable copies, good only until the next
	// row replaces them.
	std::vector<std::string> texts(columns);
	std::vector<char *> data(columns), names(columns);
	for (int i = 0; i < columns; i++)
		names[i] = (char *)sqlite3_column_name(stmt, i);
	while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
		// Reset for each row, or a NULL column would keep the previous row's pointer.
		if (blobs)
			blobs->assign(columns, db_blob{nullptr, 0, false});
		for (int i = 0; i < columns; i++) {
			if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
				data[i] = nullptr;
				continue;
			}
			// One conversion per column: the blob form of a number is its text.
			const unsigned char *bytes = (const unsigned char *)sqlite3_column_blob(stmt, i);
			// A zero-length value gives a null pointer without being NULL: its text is empty and
			// its blob is present with size 0.
			size_t size = bytes ? (size_t)sqlite3_column_bytes(stmt, i) : 0;
			// The text ends at the first zero byte, so for binary columns it can be shorter than
			// the blob.
			texts[i].assign((const char *)bytes, bytes ? strnlen((const char *)bytes, size) : 0);
			data[i] = texts[i].data();
			if (blobs)
				(*blobs)[i] = db_blob{bytes, size, true};
		}
		if (handler(param, columns, data.data(), names.data())) {
			rc = SQLITE_ABORT;
			break;
		}
	}
	if (rc == SQLITE_DONE)
		rc = SQLITE_OK;
	sqlite3_finalize(stmt);
	return rc;
}

bool db_per_dive_query(sqlite3 *handle, const char *sql, int id, sqlite3_callback handler, void *param,
		       const char *handler_name)
{
	if (db_query(handle, sql, &id, handler, param) == SQLITE_OK)
		return true;
	fprintf(stderr, "Database query %s failed.\n", handler_name);
	return false;
}

// A table with fewer columns than the positions read is no reason to look past the row.
char *db_column(int columns, char **data, int i)
{
	return i < columns ? data[i] : nullptr;
}

double db_number(const char *text)
{
	return text ? strtod_flags(text, nullptr, STRTOD_ASCII) : 0;
}

int db_round(double value)
{
	// NaN has to go first, as it would pass both range checks below and reach lrint.
	if (isnan(value))
		return 0;
	if (value >= (double)INT_MAX)
		return INT_MAX;
	if (value <= (double)INT_MIN)
		return INT_MIN;
	return (int)lrint(value);
}

int db_int(const char *text)
{
	if (!text)
		return 0;
	// strtoll itself stops at the long long limits, so the clamp sees a defined value:
	// "3000000000" gives 2147483647.
	long long value = strtoll(text, nullptr, 10);
	return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

uint32_t db_uint32(const char *text)
{
	// The cast keeps the value modulo 2^32: "4294967297" gives 1.
	return text ? (uint32_t)strtoll(text, nullptr, 10) : 0;
}

timestamp_t db_timestamp(const char *text)
{
	return text ? (timestamp_t)strtoll(text, nullptr, 10) : 0;
}

char *db_text(const char *text)
{
	return text ? utf8_valid_copy(text, strlen(text)) : nullptr;
}

int db_permille(double permille)
{
	int value = db_round(permille);
	return value < 0 ? 0 : value > 1000 ? 1000 : value;
}

int db_psi_to_mbar(double psi)
{
	// Far beyond any cylinder, and the conversion would leave the int range.
	if (!(fabs(psi) < 1e6))
		return 0;
	return (int)psi_to_mbar(psi);
}

cylinder_t *db_cylinder(void)
{
	if (!cur_dive || cur_cylinder_index < 0 || cur_cylinder_index >= MAX_CYLINDERS)
		return nullptr;
	return &cur_dive->cylinder[cur_cylinder_index];
}

struct sample *db_sample_start(void)
{
	if (!cur_dive || get_dc()->samples >= DB_MAX_SAMPLES)
		return nullptr;
	sample_start();
	return cur_sample;
}

void db_dive_site(const char *name)
{
	if (!cur_dive || !name)
		return;
	char *valid = db_text(name);
	// Reads the dive's start time, so a handler has to set when before it names the site.
	cur_dive->dive_site_uuid = find_or_create_dive_site_with_name(valid, cur_dive->when);
	free(valid);
}

void db_store_text(const char *text, void *field)
{
	if (!text)
		return;
	// utf8_string wants a writable buffer, while the text may be a string literal, as the names
	// from shearwater_model_name are.
	std::string copy = text;
	utf8_string(copy.data(), field);
}

void db_known_computer(const char *serial, const char *model, uint32_t deviceid)
{
	settings_start();
	dc_settings_start();
	db_store_text(serial, &cur_settings.dc.serial_nr);
	db_store_text(model, &cur_settings.dc.model);
	cur_settings.dc.deviceid = deviceid;
	dc_settings_end();
	settings_end();
}

void db_event_name(const char *name)
{
	// The name lies at the end of the event and runs on into the rest of event_allocation, which
	// sets the limit; snprintf cuts longer names and still terminates them.
	snprintf(event_allocation.event.name, sizeof(event_allocation) - sizeof(struct event), "%s", name);
}

void db_event_start(int seconds, const char *name)
{
	event_start();
	event_allocation.event.time.seconds = seconds;
	db_event_name(name);
}

void db_gas_change(int seconds, const struct gasmix *mix, int cylinder)
{
	db_event_start(seconds, "gaschange");
	struct event *ev = &event_allocation.event;
	// Rounded percentages, oxygen in the low 16 bits and helium above: 180 and 450 permille give
	// 18 + 45 * 65536 = 2949138.
	ev->value = (get_o2(mix) + 5) / 10 + (get_he(mix) + 5) / 10 * 65536;
	ev->gas.mix = *mix;
	// The builder keeps the cylinder counted from 1, 0 for none.
	ev->gas.index = cylinder >= 0 && cylinder < MAX_CYLINDERS ? cylinder + 1 : 0;
	event_end();
}

// A dive whose per-dive query failed never reaches the log, and nothing of it is left open
// for the next reader.
static void drop_dive(void)
{
	// An open sample is closed while its dive still exists.
	if (cur_sample)
		sample_end();
	event_allocation.event.deleted = true;
	if (in_settings) {
		reset_dc_settings();
		settings_end();
	}
	if (cur_dive) {
		clear_dive(cur_dive);
		free(cur_dive);
	}
	// With cur_dive null, db_cylinder and db_sample_start answer none instead of reaching into the
	// freed dive.
	cur_dive = nullptr;
	cur_dc = nullptr;
	cur_cylinder_index = 0;
	cur_ws_index = 0;
}

int db_end_dive(bool queries_done)
{
	if (!queries_done) {
		drop_dive();
		return 1;
	}
	dive_end();
	return 0;
}

int db_import_result(int rc, const char *url)
{
	if (rc == SQLITE_OK)
		return 0;
	fprintf(stderr, "Database query failed '%s'.\n", url);
	return 1;
}

int db_import(sqlite3 *handle, const char *url, struct dive_table *table, const char *dive_query,
	      sqlite3_callback dive_handler)
{
	target_table = table;
	return db_import_result(db_query(handle, dive_query, nullptr, dive_handler, handle), url);
}
