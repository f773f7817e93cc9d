/*
 * Reads two layouts of Suunto database whose dive queries share their column positions, so
 * dive_values and the blob readers serve both. parse_suunto passes a dive_rows as param, and
 * db_query refills its blobs before each handler call. dm4_dive takes its one cylinder from the
 * row itself, while dm5_dive queries the mixtures and prefers the record blob to the per-value
 * blobs. Both then add marks and tags through per-dive queries that write into the current dive,
 * and finish with db_end_dive, which drops the dive and stops the import if a query failed.
 */
#include "core/import/import-suunto.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/dive.h"
#include "core/import/import-sqlite.h"
#include "core/parse.h"
#include "core/strtod.h"
#include "core/tag.h"
#include "core/units.h"
#include "core/utf8.h"

namespace
{

// What the dive handlers get as their param: the database for the per-dive queries and the
// blobs of the current row, whose lengths the texts alone cannot tell.
struct dive_rows {
	sqlite3 *handle;
	std::vector<db_blob> blobs;
};

} // namespace

// "select *" ties dm4_events to the table's own column order: 1 is the time, 2 the mark code, 3
// the value. If the marks fail, the tags are not queried.
static bool marks_and_tags(sqlite3 *handle, int diveid)
{
	return db_per_dive_query(handle, "select * from Mark where DiveId = ?", diveid, dm4_events, nullptr,
				 "dm4_events") &&
	       db_per_dive_query(handle, "select Text from DiveTag where DiveId = ?", diveid, dm4_tags,
				 nullptr, "dm4_tags");
}

// Columns 0 to 3, 6, 8, 9 and 15, the same in both dive queries.
static void dive_values(int columns, char **data)
{
	const char *text;
	struct divecomputer *dc = get_dc();
	// This is the DiveId, and both dive handlers read it back from cur_dive->number to run their
	// per-dive queries.
	if ((text = db_column(columns, data, 0)))
		cur_dive->number = atoi(text);
	// The SQL has already done the conversion: a StartTime of 621355968000000000 divided by
	// 10000000, less 62135596800, gives 0, the start of 1970.
	if ((text = db_column(columns, data, 1)))
		cur_dive->when = atol(text);
	if (char *notes = db_column(columns, data, 2))
		utf8_string(notes, &cur_dive->notes);
	if ((text = db_column(columns, data, 3)))
		cur_dive->duration.seconds = atoi(text);
	// Two durations are kept apart: Duration goes to the dive, DiveTime to its computer. The
	// sample readers are given the dive's.
	if ((text = db_column(columns, data, 15)))
		dc->duration.seconds = atoi(text);
	if ((text = db_column(columns, data, 6)))
		dc->maxdepth.mm = db_round(db_number(text) * 1000);
	// StartTemperature serves as the air temperature and BottomTemperature as the water's, both
	// cut to whole degrees Celsius.
	if ((text = db_column(columns, data, 8)))
		dc->airtemp.mkelvin = (uint32_t)C_to_mkelvin(atoi(text));
	if ((text = db_column(columns, data, 9)))
		dc->watertemp.mkelvin = (uint32_t)C_to_mkelvin(atoi(text));
}

// NULL, zero and negative values all become 0, which lets dm4_dive treat 0 as "not given" and turn
// to its other column.
static int positive(const char *text)
{
	int value = text ? atoi(text) : 0;
	return value > 0 ? value : 0;
}

static int sample_interval(int columns, char **data)
{
	const char *text = db_column(columns, data, 16);
	return text ? atoi(text) : 0;
}

static suunto_blob blob_at(const std::vector<db_blob> &blobs, size_t column)
{
	// There is one entry per query column. A column past the end answers as an absent blob instead
	// of being read out of range.
	if (column >= blobs.size())
		return {nullptr, 0, false};
	return {blobs[column].bytes, blobs[column].size, blobs[column].present};
}

// The samples as the builder's: each one a sample of the current dive computer.
static void add_samples(const std::vector<suunto_sample> &samples)
{
	for (const suunto_sample &s : samples) {
		sample_start();
		if (!cur_sample)
			break;
		cur_sample->time.seconds = s.time;
		cur_sample->depth.mm = s.depth_mm;
		// Zero means the sample has no reading; the field then stays as sample_start left it, and
		// the same holds for the temperature.
		if (s.pressure_mbar)
			cur_sample->pressure[0].mbar = s.pressure_mbar;
		if (s.temperature_mk)
			cur_sample->temperature.mkelvin = s.temperature_mk;
		sample_end();
	}
}

// The per-value blobs of columns 17 to 19.
static void per_value_samples(const std::vector<db_blob> &blobs, int duration, int interval)
{
	// The maximum depth handed over comes from column 6, so dive_values must have run before.
	add_samples(suunto_value_samples(blob_at(blobs, 17), blob_at(blobs, 18), blob_at(blobs, 19), duration,
					 interval, get_dc()->maxdepth.mm));
}

// Both dive handlers begin alike; none without the reader's row context.
static struct dive_rows *begin_dive(void *param, int columns, char **data)
{
	struct dive_rows *rows = (struct dive_rows *)param;
	// Checked before dive_start: the handlers then return 1 with no dive open, and need no
	// db_end_dive.
	if (!rows)
		return nullptr;
	dive_start();
	dive_values(columns, data);
	return rows;
}

int dm4_dive(void *param, int columns, char **data, char **)
{
	struct dive_rows *rows = begin_dive(param, columns, data);
	if (!rows)
		return 1;
	int diveid = cur_dive->number;
	db_known_computer(db_column(columns, data, 4), db_column(columns, data, 5), 0xffffffffu);

	// Each dive and mixture pair is a dive of its own, so one cylinder: the mixture's start
	// pressure wins over the dive's, the dive's end pressure over the mixture's.
	cylinder_start();
	if (cylinder_t *cyl = db_cylinder()) {
		const char *text;
		// For instance, a mixture start of 0 and a dive start of 200000 store 200000. The end
		// pressure below is chosen the other way round.
		int start = positive(db_column(columns, data, 22));
		if (!start)
			start = positive(db_column(columns, data, 10));
		if (start)
			cyl->start.mbar = start;
		int end = positive(db_column(columns, data, 11));
		if (!end)
			end = positive(db_column(columns, data, 23));
		if (end)
			cyl->end.mbar = end;
		// Litres become millilitres, so "12" gives 12000.
		if ((text = db_column(columns, data, 12)))
			cyl->type.size.mliter = db_round(db_number(text) * 1000);
		if ((text = db_column(columns, data, 13)))
			cyl->type.workingpressure.mbar = atoi(text);
		// Percent becomes permille: "32" gives 320.
		if ((text = db_column(columns, data, 20)))
			cyl->gasmix.o2.permille = db_round(db_number(text) * 10);
		if ((text = db_column(columns, data, 21)))
			cyl->gasmix.he.permille = db_round(db_number(text) * 10);
	}
	cylinder_end();

	// Stored in bar.
	if (const char *text = db_column(columns, data, 14))
		get_dc()->surface_pressure.mbar = db_round(atoi(text) * 1000.0);
	per_value_samples(rows->blobs, cur_dive->duration.seconds, sample_interval(columns, data));
	// The queries run before db_end_dive is entered, because their handlers need the dive still
	// open.
	return db_end_dive(marks_and_tags(rows->handle, diveid));
}

int dm5_dive(void *param, int columns, char **data, char **)
{
	struct dive_rows *rows = begin_dive(param, columns, data);
	if (!rows)
		return 1;
	int diveid = cur_dive->number;
	char *serial = db_column(columns, data, 4), *model = db_column(columns, data, 5);
	// The device id is the number at the start of the serial; a serial that begins with no digits
	// gives 0.
	uint32_t deviceid = serial ? (uint32_t)atoi(serial) : 0;
	db_known_computer(serial, model, deviceid);
	struct divecomputer *dc = get_dc();
	dc->deviceid = deviceid;
	if (model)
		utf8_string(model, &dc->model);

	// A dive can have several mixtures here, each its own row and cylinder. On failure the dive is
	// dropped at once and the remaining steps are skipped.
	if (!db_per_dive_query(rows->handle, "select * from DiveMixture where DiveId = ?", diveid,
			       dm5_cylinders, nullptr, "dm5_cylinders"))
		return db_end_dive(false);

	// Stored in pascal.
	if (const char *text = db_column(columns, data, 14))
		dc->surface_pressure.mbar = atoi(text) / 100;
	int interval = sample_interval(columns, data);
	add_samples(suunto_record_samples(blob_at(rows->blobs, 24), cur_dive->duration.seconds, interval));
	// Only when the record blob gave no samples; adding both would put the profile into the dive
	// twice.
	if (!dc->samples)
		per_value_samples(rows->blobs, cur_dive->duration.seconds, interval);

	// The join fetches the fractions of the mixture each change refers to, since the change itself
	// holds only its id.
	return db_end_dive(
	    db_per_dive_query(rows->handle,
			      "select GasChangeTime,Oxygen,Helium from DiveGasChange join DiveMixture on "
			      "DiveGasChange.DiveMixtureId=DiveMixture.DiveMixtureId where DiveId = ?",
			      diveid, dm5_gaschange, nullptr, "dm5_gaschange") &&
	    marks_and_tags(rows->handle, diveid));
}

// Searched by dm4_events, where several codes may share a name. The search does not stop at a
// match, so if a code were listed twice the later entry would win. Code 258 is handled apart
// because its name depends on the mark's value.
static const struct {
	int code;
	const char *name;
} mark_names[] = {
    {1, "safety stop (mandatory)"},
    {266, "safety stop (mandatory)"},
    {3, "deco"},
    {20, "deco"},
    {4, "ascent"},
    {17, "ascent"},
    {5, "violation"},
    {6, "violation"},
    {22, "violation"},
    {32, "violation"},
    {7, "below floor"},
    {8, "divetime"},
    {9, "maxdepth"},
    {10, "OLF"},
    {11, "OLF"},
    {12, "PO2"},
    {13, "airtime"},
    {18, "ceiling"},
    {19, "surface"},
    {257, "surface"},
    {30, "tissue warning"},
    {37, "tank pressure"},
    {259, "Deep stop"},
    {260, "Deep stop cleared"},
    {267, ""},
};

// Opens the pending event, at the given time when there is one.
static struct event *start_event_at(const char *time)
{
	// Opens the event before the time is written; without a time the event keeps the one
	// event_start gave it.
	event_start();
	struct event *ev = &event_allocation.event;
	if (time)
		ev->time.seconds = atoi(time);
	return ev;
}

int dm4_events(void *, int columns, char **data, char **)
{
	struct event *ev = start_event_at(db_column(columns, data, 1));
	if (const char *text = db_column(columns, data, 2)) {
		int code = atoi(text);
		const char *name = "unknown";
		// Kept only for codes the table lacks: 99 becomes "unknown" with value 99, while 3 becomes
		// "deco" with value 0.
		ev->value = code;
		for (const auto &mark : mark_names) {
			if (mark.code == code) {
				name = mark.name;
				ev->value = 0;
			}
		}
		// With a value of "90" this is a heading of 90; with NULL it is a bookmark of value 0.
		if (code == 258) {
			const char *value = db_column(columns, data, 3);
			name = value ? "heading" : "bookmark";
			ev->value = value ? atoi(value) : 0;
		}
		db_event_name(name);
	}
	event_end();
	return 0;
}

int dm4_tags(void *, int columns, char **data, char **)
{
	char *text = db_column(columns, data, 0);
	// A missing or blank tag is skipped, and answering 0 lets the query go on to the next one. The
	// trimming works on db_query's copy of the row.
	if (!cur_dive || !text || !trimspace(text))
		return 0;
	char *clean = utf8_valid_copy(text, strlen(text));
	taglist_add_tag(&cur_dive->tag_list, clean);
	free(clean);
	return 0;
}

// A mixture pressure counts only inside what a cylinder can hold.
static int mixture_pressure(const char *text)
{
	// Outside the range the answer is 0, which the caller takes as "not given": 200000 is kept,
	// 350000 is not.
	int value = text ? atoi(text) : 0;
	return value > 0 && value <= 349999 ? value : 0;
}

int dm5_cylinders(void *, int columns, char **data, char **)
{
	cylinder_t *cyl = db_cylinder();
	// Mixtures beyond the dive's slots are passed over without failing the query.
	if (!cyl)
		return 0;
	const char *text;
	cylinder_start();
	// The pressures come before the size, since the size rule below looks at the start pressure:
	// size 0 with a start of 200000 gives 12000 ml, without a start it stays 0.
	if (int start = mixture_pressure(db_column(columns, data, 7)))
		cyl->start.mbar = start;
	if (int end = mixture_pressure(db_column(columns, data, 8)))
		cyl->end.mbar = end;
	if ((text = db_column(columns, data, 6))) {
		double litres = db_number(text);
		// A size of 0 with a start pressure is the tools' unnamed standard cylinder.
		if (litres == 0 && cyl->start.mbar)
			cyl->type.size.mliter = 12000;
		else
			cyl->type.size.mliter = db_round(litres * 1000);
	}
	if ((text = db_column(columns, data, 2)))
		cyl->gasmix.o2.permille = db_round(db_number(text) * 10);
	if ((text = db_column(columns, data, 3)))
		cyl->gasmix.he.permille = db_round(db_number(text) * 10);
	cylinder_end();
	return 0;
}

// Rounds, then holds to 0 to 100, so oxygen stays within the low 16 bits of the packed event value
// and helium cannot make it negative.
static int percent(const char *text)
{
	int value = text ? db_round(db_number(text)) : 0;
	return value < 0 ? 0 : value > 100 ? 100 : value;
}

int dm5_gaschange(void *, int columns, char **data, char **)
{
	struct event *ev = start_event_at(db_column(columns, data, 0));
	db_event_name("gaschange");
	// Oxygen 21 and helium 35 give 21 + 35 * 65536 = 2293781, the same packing as in
	// db_gas_change.
	ev->value = percent(db_column(columns, data, 1)) + percent(db_column(columns, data, 2)) * 65536;
	event_end();
	return 0;
}

static int parse_suunto(sqlite3 *handle, const char *url, struct dive_table *table, const char *query,
			sqlite3_callback handler)
{
	target_table = table;
	// Handed over twice: db_query fills rows.blobs for each row, and the handler reads them back
	// through its param.
	struct dive_rows rows = {handle, {}};
	return db_import_result(db_query(handle, query, nullptr, handler, &rows, &rows.blobs), url);
}

int parse_dm4_buffer(sqlite3 *handle, const char *url, const char *, int, struct dive_table *table)
{
	// The join gives one row per dive and mixture, so a dive with two mixtures is imported as two
	// dives and one without any is left out.
	return parse_suunto(
	    handle, url, table,
	    "select D.DiveId,StartTime/10000000-62135596800,Note,Duration,SourceSerialNumber,Source,MaxDepth,"
	    "SampleInterval,StartTemperature,BottomTemperature,D.StartPressure,D.EndPressure,Size,"
	    "CylinderWorkPressure,SurfacePressure,DiveTime,SampleInterval,ProfileBlob,TemperatureBlob,"
	    "PressureBlob,Oxygen,Helium,MIX.StartPressure,MIX.EndPressure FROM Dive AS D JOIN DiveMixture AS "
	    "MIX ON D.DiveId=MIX.DiveId",
	    dm4_dive);
}

// Columns 0 to 19 keep the positions of the other dive query, because the shared readers go by
// number, and SampleBlob must stay at 24 for dm5_dive. coalesce takes SerialNumber only where
// SourceSerialNumber is NULL.
int parse_dm5_buffer(sqlite3 *handle, const char *url, const char *, int, struct dive_table *table)
{
	// Deleted dives are left out by the query itself.
	return parse_suunto(
	    handle, url, table,
	    "select DiveId,StartTime/10000000-62135596800,Note,Duration,coalesce(SourceSerialNumber,"
	    "SerialNumber),Source,MaxDepth,SampleInterval,StartTemperature,BottomTemperature,"
	    "StartPressure,EndPressure,'','',SurfacePressure,DiveTime,SampleInterval,ProfileBlob,"
	    "TemperatureBlob,PressureBlob,'','','','',SampleBlob FROM Dive where Deleted is null",
	    dm5_dive);
}
