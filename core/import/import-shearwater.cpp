/*
 * Turns each row of the joined dive query into a dive: db_import runs shearwater_dive once per
 * row, and that handler runs further queries for the same diveId for circuit mode, mixes, gas
 * changes and profile. Their handlers write into the builder's current dive, so they belong
 * between dive_start and db_end_dive. Order matters: depth and temperature conversions read the
 * shared flag metric, and gas changes are matched against the cylinders already filled. When one
 * of these steps fails, the dive is dropped and the import stops.
 */
#include "core/import/import-shearwater.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/dive.h"
#include "core/import/import-sqlite.h"
#include "core/parse.h"
#include "core/units.h"

// A depth in the dive's units: metres, or feet when the dive is imperial.
static int depth_mm(double value)
{
	// db_round holds the product to the int range, so only the imperial branch needs its own range
	// check. 30.5 becomes 30500 when metric.
	if (metric)
		return db_round(value * 1000);
	// Far beyond any dive, and the conversion would leave the int range.
	if (!(fabs(value) < 1e6))
		return 0;
	return (int)(long)feet_to_mm(value);
}

static uint32_t temperature_mkelvin(double value)
{
	// Written as a negated "less than" so that NaN, for which every comparison is false, also ends
	// up as 0.
	if (!(fabs(value) < 1e6))
		return 0;
	return (uint32_t)(metric ? C_to_mkelvin(value) : F_to_mkelvin(value));
}

// A bare cast would wrap instead: 65536 would become 0 and -1 would become 65535.
static uint16_t clamp_u16(int value)
{
	return (uint16_t)(value < 0 ? 0 : value > 65535 ? 65535 : value);
}

// Fractions of 1 become permille, so "0.32" gives 320. Cylinders and gas changes both convert
// here, which lets shearwater_changes compare mixes for exact equality.
static struct gasmix shearwater_mix(const char *o2, const char *he)
{
	struct gasmix mix = {};
	mix.o2.permille = db_permille(db_number(o2) * 1000);
	mix.he.permille = db_permille(db_number(he) * 1000);
	// The program stores pure oxygen as 0.99.
	if (mix.o2.permille == 990 && mix.he.permille == 0)
		mix.o2.permille = 1000;
	return mix;
}

const char *shearwater_model_name(int code)
{
	switch (code) {
	case 2:
		return "Shearwater Petrel/Perdix";
	case 4:
		return "Shearwater Predator";
	default:
		return "Shearwater import";
	}
}

int shearwater_mode(void *, int columns, char **data, char **)
{
	const char *text = db_column(columns, data, 0);
	// The query returns one row per distinct setting and each row overwrites the last, so the
	// final row decides for a dive with several. NULL leaves the mode alone.
	if (text && cur_dive)
		get_dc()->divemode = db_int(text) == 0 ? CCR : OC;
	return 0;
}

// The query groups by both fractions, so a mix breathed through the whole dive arrives once and
// takes one slot.
int shearwater_cylinders(void *, int columns, char **data, char **)
{
	const char *o2 = db_column(columns, data, 0), *he = db_column(columns, data, 1);
	cylinder_t *cyl = db_cylinder();
	// A mix without both fractions is no mix; mixes past the dive's slots are left out.
	if (!o2 || !he || !cyl)
		return 0;
	cylinder_start();
	cyl->gasmix = shearwater_mix(o2, he);
	cylinder_end();
	return 0;
}

int shearwater_changes(void *, int columns, char **data, char **)
{
	if (columns != 3)
		return 1;
	// Unlike a mix without fractions, which is skipped, a NULL here fails the query, and with it
	// the dive and the import.
	if (!data[0] || !data[1] || !data[2])
		return 2;
	if (!cur_dive)
		return 0;
	struct gasmix mix = shearwater_mix(data[1], data[2]);
	int seconds = db_int(data[0]);
	// Only slots below cur_cylinder_index have been filled; the ones after it hold no mix to
	// compare with.
	for (int i = 0; i < cur_cylinder_index && i < MAX_CYLINDERS; i++) {
		const struct gasmix *known = &cur_dive->cylinder[i].gasmix;
		if (known->o2.permille == mix.o2.permille && known->he.permille == mix.he.permille) {
			add_gas_switch_event(cur_dive, get_dc(), seconds, i);
			return 0;
		}
	}
	cylinder_t *cyl = db_cylinder();
	// No slot holds the mix and none is free, so the event carries the mix itself with no
	// cylinder.
	if (!cyl) {
		db_gas_change(seconds, &mix, -1);
		return 0;
	}
	// Read before the cylinder is closed: afterwards cur_cylinder_index stands for the next free
	// slot, not the one the event must name.
	int index = cur_cylinder_index;
	cylinder_start();
	cyl->gasmix = mix;
	cylinder_end();
	add_gas_switch_event(cur_dive, get_dc(), seconds, index);
	return 0;
}

static void profile_sample(int columns, char **data, bool pressures)
{
	struct sample *s = db_sample_start();
	// Past the sample limit the row is passed over, but the handlers still answer 0, so the dive
	// is kept with the samples it has.
	if (!s)
		return;
	const char *text;
	// The positions follow the select lists of shearwater_profile. A NULL leaves its field as
	// sample_start set it.
	if ((text = db_column(columns, data, 0)))
		s->time.seconds = db_int(text);
	if ((text = db_column(columns, data, 1)))
		s->depth.mm = depth_mm(db_number(text));
	if ((text = db_column(columns, data, 2)))
		s->temperature.mkelvin = temperature_mkelvin(db_number(text));
	if ((text = db_column(columns, data, 3)))
		s->setpoint.mbar = clamp_u16(db_round(db_number(text) * 1000));
	// Minutes become seconds: "5" gives 300.
	if ((text = db_column(columns, data, 4)))
		s->ndl.seconds = db_round(db_number(text) * 60);
	if ((text = db_column(columns, data, 5)))
		s->cns = clamp_u16(db_int(text));
	if ((text = db_column(columns, data, 6)))
		s->stopdepth.mm = depth_mm(db_int(text));
	// Without pressures the row has only seven columns. A count of 1000 is 2000 psi, about 138
	// bar.
	for (int i = 0; pressures && i < 2; i++) {
		// The value counts steps of 2 psi; 4092 means no sensor.
		if ((text = db_column(columns, data, 7 + i)) && db_int(text) != 4092)
			s->pressure[i].mbar = db_round(db_psi_to_mbar(db_number(text)) * 2.0);
	}
	sample_end();
}

int shearwater_profile_sample(void *, int columns, char **data, char **)
{
	profile_sample(columns, data, false);
	return 0;
}

int shearwater_ai_profile_sample(void *, int columns, char **data, char **)
{
	profile_sample(columns, data, true);
	return 0;
}

// Databases of older versions lack the air-integration columns: their profile comes without
// cylinder pressures.
static bool shearwater_profile(sqlite3 *handle, int diveid)
{
	struct divecomputer *dc = get_dc();
	int before = dc->samples;
	// Calls db_query directly, so that a failure of this first attempt prints nothing. A missing
	// column already fails when the statement is prepared, before any row is read.
	if (db_query(
		handle,
		"select currentTime,currentDepth,waterTemp,averagePPO2,currentNdl,CNSPercent,decoCeiling,"
		"aiSensor0_PressurePSI,aiSensor1_PressurePSI from dive_log_records where diveLogId = ?",
		&diveid, shearwater_ai_profile_sample, nullptr) == SQLITE_OK)
		return true;
	// Whatever the failed query had read would be read twice.
	dc->samples = before;
	return db_per_dive_query(
	    handle,
	    "select currentTime,currentDepth,waterTemp,averagePPO2,currentNdl,CNSPercent,"
	    "decoCeiling from dive_log_records where diveLogId = ?",
	    diveid, shearwater_profile_sample, nullptr, "shearwater_profile_sample");
}

int shearwater_dive(void *param, int columns, char **data, char **)
{
	sqlite3 *handle = (sqlite3 *)param;
	const char *text;
	dive_start();
	if ((text = db_column(columns, data, 0)))
		cur_dive->number = db_int(text);
	cur_dive->when = db_timestamp(db_column(columns, data, 1));
	// The SQL joins location and site with ||, which yields NULL when either is NULL; such a dive
	// gets no site.
	if ((text = db_column(columns, data, 2))) {
		char *name = db_text(text);
		add_dive_site(name, cur_dive);
		free(name);
	}
	if (char *buddy = db_column(columns, data, 3))
		utf8_string(buddy, &cur_dive->buddy);
	if (char *notes = db_column(columns, data, 4))
		utf8_string(notes, &cur_dive->notes);
	// Each dive says its own units; one without a say is metric.
	text = db_column(columns, data, 5);
	// Set anew for each row, and before the first depth_mm below; otherwise this dive would be
	// converted with the previous dive's units.
	metric = !(text && db_int(text) == 1);

	struct divecomputer *dc = get_dc();
	if ((text = db_column(columns, data, 6)))
		dc->maxdepth.mm = depth_mm(db_number(text));
	if ((text = db_column(columns, data, 7)))
		dc->duration.seconds = db_round(db_number(text) * 60);
	if ((text = db_column(columns, data, 8)))
		dc->surface_pressure.mbar = db_int(text);

	const char *serial = db_column(columns, data, 9);
	const char *model_code = db_column(columns, data, 10);
	// A missing code leaves the model unset; only a code that is present but unlisted gets the
	// general name.
	const char *model = model_code ? shearwater_model_name(db_int(model_code)) : nullptr;
	db_known_computer(serial, model, db_uint32(serial));
	db_store_text(model, &dc->model);

	const char *id = db_column(columns, data, 11);
	int diveid = db_int(id);
	// The && chain stops at the first failure. Mixes must precede changes, which look for their
	// cylinder among them. The change query pairs each record with the one whose id is one lower,
	// so it yields a row where the mix differs from the record before, and none for the first
	// record.
	bool done =
	    (!id ||
	     db_per_dive_query(
		 handle, "select distinct currentCircuitSetting from dive_log_records where diveLogId = ?",
		 diveid, shearwater_mode, nullptr, "shearwater_mode")) &&
	    db_per_dive_query(
		handle,
		"select fractionO2,fractionHe from dive_log_records where diveLogId = ? group by "
		"fractionO2,fractionHe",
		diveid, shearwater_cylinders, nullptr, "shearwater_cylinders") &&
	    db_per_dive_query(
		handle,
		"select a.currentTime,a.fractionO2,a.fractionHe from dive_log_records as a,"
		"dive_log_records as b where (a.id - 1) = b.id and (a.fractionO2 != b.fractionO2 or "
		"a.fractionHe != b.fractionHe) and a.diveLogId=b.divelogId and a.diveLogId = ?",
		diveid, shearwater_changes, nullptr, "shearwater_changes") &&
	    shearwater_profile(handle, diveid);
	return db_end_dive(done);
}

int parse_shearwater_buffer(sqlite3 *handle, const char *url, const char *, int, struct dive_table *table)
{
	// shearwater_dive reads these columns by position, 0 to 11, so list and handler must change
	// together. The inner join leaves out dives without a row in both tables.
	return db_import(handle, url, table,
			 "select l.number,timestamp,location||' / '||site,buddy,notes,imperialUnits,"
			 "maxDepth,maxTime,startSurfacePressure,computerSerial,computerModel,i.diveId "
			 "FROM dive_info AS i JOIN dive_logs AS l ON i.diveId=l.diveId",
			 shearwater_dive);
}
