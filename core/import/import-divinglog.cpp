/*
 * Reads the dives of an SQLite dive log. parse_divinglog_buffer queries the Logbook table, and
 * divinglog_dive, called for each row, opens a dive, fills its fields and runs further queries on
 * the same handle for cylinders and profile. The callbacks hand nothing to one another directly:
 * they work on the shared cur_dive and diveid. Cylinders have to be read before the profile,
 * because a gas change looks up the mix of the cylinder it names.
 */
#include "core/import/import-divinglog.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/dive.h"
#include "core/gettext.h"
#include "core/import/import-sqlite.h"
#include "core/parse.h"
#include "core/units.h"

namespace
{

// One of the profile strings: fixed-width records, record k belonging to sample k.
struct profile_records {
	const char *at;
	size_t left, width;

	// A null text leaves nothing to hand out, so a profile string the row lacks needs no test of
	// its own.
	profile_records(const char *text, size_t record_width)
	    : at(text), left(text ? strlen(text) : 0), width(record_width)
	{
	}
	// The next whole record, or none once the string has run out.
	const char *next()
	{
		if (left < width)
			return nullptr;
		const char *record = at;
		at += width;
		left -= width;
		return record;
	}
};

} // namespace

int divinglog_cylinder(void *, int columns, char **data, char **)
{
	cylinder_t *cyl = db_cylinder();
	// A dive has no more than its slots.
	if (!cyl)
		return 0;
	double value[8] = {};
	for (int i = 1; i < 8; i++) {
		value[i] = db_number(db_column(columns, data, i));
		// Written as a negation so that NaN becomes 0 as well as negative values.
		if (!(value[i] > 0))
			value[i] = 0;
	}
	cylinder_start();
	// Column 7 marks a double tank: size 12 gives 12000 ml, or 24000 ml when it is set.
	if (value[1] > 0)
		cyl->type.size.mliter = db_round(value[1] * 1000 * (value[7] > 0 ? 2 : 1));
	if (value[2] > 0)
		cyl->start.mbar = db_round(value[2] * 1000);
	if (value[3] > 0)
		cyl->end.mbar = db_round(value[3] * 1000);
	if (value[4] > 0)
		cyl->type.workingpressure.mbar = db_round(value[4] * 1000);
	if (value[5] > 0)
		cyl->gasmix.o2.permille = db_permille(value[5] * 10);
	if (value[6] > 0)
		cyl->gasmix.he.permille = db_permille(value[6] * 10);
	cylinder_end();
	return 0;
}

static uint16_t o2_mbar(int value)
{
	// The value is in tenths of a bar: 13 gives 1300 mbar. 655 is the last one whose result,
	// 65500, fits 16 bits.
	return (uint16_t)(value > 655 ? 65535 : value * 100);
}

// Temperature, pressure, cylinder in use and remaining bottom time; a change of cylinder is a
// gas change at this time.
static void profile2_values(struct sample *s, const char *record, int *last_cylinder)
{
	// "24520001045" reads as 24.5 degrees, 200000 mbar, cylinder 1 and 45 minutes (2700 s).
	s->temperature.mkelvin = (uint32_t)C_to_mkelvin(atoi_n(record, 3) / 10.0);
	s->pressure[0].mbar = atoi_n(record + 3, 4) * 100;
	s->rbt.seconds = atoi_n(record + 8, 3) * 60;
	int cylinder = atoi_n(record + 7, 1);
	// The caller starts last_cylinder at -1, so the first record also sets a gas change.
	if (cylinder == *last_cylinder)
		return;
	*last_cylinder = cylinder;
	// A cylinder the dive does not have counts as air.
	struct gasmix air = {};
	bool known = cylinder >= 0 && cylinder < cur_cylinder_index && cylinder < MAX_CYLINDERS;
	db_gas_change(s->time.seconds, known ? &cur_dive->cylinder[cylinder].gasmix : &air,
		      known ? cylinder : -1);
}

static void profile4_values(struct sample *s, const char *record)
{
	// In decompression the minutes are the time to surface, otherwise the no-stop time, so in_deco
	// must be set by now. "012003006" in decompression gives 720 s to the surface and a 180 s stop
	// at 6000 mm.
	int minutes = atoi_n(record, 3);
	if (s->in_deco) {
		s->ndl.seconds = 0;
		if (minutes)
			s->tts.seconds = minutes * 60;
	} else {
		s->ndl.seconds = minutes * 60;
	}
	s->stoptime.seconds = atoi_n(record + 3, 3) * 60;
	s->stopdepth.mm = atoi_n(record + 6, 3) * 1000;
}

// Oxygen sensors, CNS and setpoint; true when a sensor reads anything.
static bool profile5_values(struct sample *s, const char *record)
{
	bool sensors = false;
	for (int i = 0; i < 3; i++) {
		// Three digits per sensor from byte 0 on; bytes 9 to 12 of the record are not read.
		int value = atoi_n(record + 3 * i, 3);
		if (value > 0)
			s->o2sensor[i].mbar = o2_mbar(value);
		sensors |= value != 0;
	}
	int cns = atoi_n(record + 13, 4);
	if (cns > 0)
		s->cns = (uint16_t)lrint(cns / 10.0);
	int setpoint = atoi_n(record + 17, 2);
	if (setpoint > 0)
		s->setpoint.mbar = o2_mbar(setpoint);
	return sensors;
}

int divinglog_profile(void *, int columns, char **data, char **)
{
	const char *depths = db_column(columns, data, 1);
	if (!depths || !cur_dive)
		return 0;
	static const char *const events[] = {"rbt", "ascent", "violation", "workload"};
	int interval = db_int(db_column(columns, data, 0));
	profile_records profile(depths, 12), profile2(db_column(columns, data, 2), 11),
	    profile3(db_column(columns, data, 3), 14), profile4(db_column(columns, data, 4), 9),
	    profile5(db_column(columns, data, 5), 19);
	struct divecomputer *dc = get_dc();
	int last_cylinder = -1;
	// Kept in 64 bits so that the sum does not overflow before it is clamped to the int range of
	// the sample.
	long long time = 0;
	// The depth string decides how many samples there are; the other strings may run out earlier
	// and then add nothing to the sample.
	while (const char *record = profile.next()) {
		struct sample *s = db_sample_start();
		if (!s)
			break;
		s->time.seconds = time > INT_MAX ? INT_MAX : time < INT_MIN ? INT_MIN : (int)time;
		// "018301000000" is 1830 cm, so 18300 mm, with the decompression flag set; bytes 6 to 9
		// are the four event flags.
		s->in_deco = record[5] != '0';
		s->depth.mm = atoi_n(record, 5) * 10;
		if (const char *r = profile2.next())
			profile2_values(s, r, &last_cylinder);
		if (const char *r = profile3.next()) {
			int heartbeat = atoi_n(r + 8, 3);
			s->heartbeat = (uint8_t)(heartbeat < 0 ? 0 : heartbeat > 255 ? 255 : heartbeat);
		}
		if (const char *r = profile4.next())
			profile4_values(s, r);
		const char *r5 = profile5.next();
		if (r5 && profile5_values(s, r5) && dc->no_o2sensors == 0)
			dc->no_o2sensors = 1;
		// Saved here because the events are opened only after the sample is closed.
		int seconds = s->time.seconds;
		sample_end();
		for (int i = 0; i < 4; i++) {
			if (record[6 + i] == '0')
				continue;
			db_event_start(seconds, events[i]);
			event_end();
		}
		time += interval;
	}
	return 0;
}

// The indexes follow the column order of the query in parse_divinglog_buffer. Apart from the start
// time, a column without a value leaves its field as it was.
static void dive_values(int columns, char **data)
{
	struct divecomputer *dc = get_dc();
	char *text;
	if ((text = db_column(columns, data, 0)))
		cur_dive->number = db_int(text);
	cur_dive->when = db_timestamp(db_column(columns, data, 1));
	if ((text = db_column(columns, data, 2)))
		db_dive_site(text);
	if ((text = db_column(columns, data, 3)))
		utf8_string(text, &cur_dive->buddy);
	if ((text = db_column(columns, data, 4)))
		utf8_string(text, &cur_dive->notes);
	if ((text = db_column(columns, data, 5)))
		dc->maxdepth.mm = db_round(db_number(text) * 1000);
	if ((text = db_column(columns, data, 6)))
		dc->duration.seconds = db_round(db_number(text) * 60);
	if ((text = db_column(columns, data, 7)))
		utf8_string(text, &cur_dive->divemaster);
	if ((text = db_column(columns, data, 8)))
		cur_dive->airtemp.mkelvin = (uint32_t)C_to_mkelvin(db_int(text));
	if ((text = db_column(columns, data, 9)))
		cur_dive->watertemp.mkelvin = (uint32_t)C_to_mkelvin(db_int(text));
	if ((text = db_column(columns, data, 10))) {
		// No weight is no weight system.
		int grams = db_round(db_number(text) * 1000);
		if (grams > 0) {
			weightsystem_t *ws = &cur_dive->weightsystem[0];
			ws->weight.grams = grams;
			free((void *)ws->description);
			ws->description = strdup(trGettext("unknown"));
		}
	}
	if ((text = db_column(columns, data, 11))) {
		free(cur_dive->suit);
		cur_dive->suit = db_text(text);
	}
	if ((text = db_column(columns, data, 14))) {
		// Only the first character counts, and one other than 1 to 3 leaves the visibility alone.
		switch (text[0]) {
		case '1':
			cur_dive->visibility = 5;
			break;
		case '2':
			cur_dive->visibility = 3;
			break;
		case '3':
			cur_dive->visibility = 1;
			break;
		}
	}
}

int divinglog_dive(void *param, int columns, char **data, char **)
{
	sqlite3 *handle = (sqlite3 *)param;
	dive_start();
	// Must be set before the queries below, which select their rows by it.
	diveid = db_int(db_column(columns, data, 13));
	dive_values(columns, data);
	// Both queries name the columns in the order divinglog_cylinder expects. The tank of the
	// Logbook row is read first and so comes before those of the Tank table.
	if (!db_per_dive_query(handle,
			       "select 0,TankSize,PresS,PresE,PresW,O2,He,DblTank from Logbook where ID = ?",
			       diveid, divinglog_cylinder, nullptr, "divinglog_cylinder0") ||
	    !db_per_dive_query(
		handle,
		"select TankID,TankSize,PresS,PresE,PresW,O2,He,DblTank from Tank where LogID = ? "
		"order by TankID",
		diveid, divinglog_cylinder, nullptr, "divinglog_cylinder"))
		return db_end_dive(false);

	struct divecomputer *dc = get_dc();
	if (const char *mode = db_column(columns, data, 15)) {
		if (mode[0] == '1')
			dc->divemode = PSCR;
		else if (mode[0] == '2')
			dc->divemode = CCR;
	}
	const char *model = db_column(columns, data, 12);
	if (!model)
		model = "Divinglog import";
	db_known_computer(nullptr, model, 0);
	db_store_text(model, &dc->model);

	return db_end_dive(db_per_dive_query(
	    handle, "select ProfileInt,Profile,Profile2,Profile3,Profile4,Profile5 from Logbook where ID = ?",
	    diveid, divinglog_profile, nullptr, "divinglog_profile"));
}

// A null Country, City or Place makes the joined text null, so the dive gets no site; a missing
// Entrytime counts as midnight.
int parse_divinglog_buffer(sqlite3 *handle, const char *url, const char *, int, struct dive_table *table)
{
	// A dive without UUID cannot have been deleted, and a deleted record without UUID must not
	// hide every dive (a NULL in a "not in" list makes it unknown for all). The start time comes
	// from the query's own strftime; no value of the file is ever part of the statement.
	return db_import(
	    handle, url, table,
	    "select Number,strftime('%s',Divedate || ' ' || ifnull(Entrytime,'00:00')),Country || ' - ' "
	    "|| City || ' - ' || Place,Buddy,Comments,Depth,Divetime,Divemaster,Airtemp,Watertemp,"
	    "Weight,Divesuit,Computer,ID,Visibility,SupplyType from Logbook where UUID is null or UUID "
	    "not in (select UUID from DeletedRecords where UUID is not null)",
	    divinglog_dive);
}
