#include "core/import/import-cobalt.h"

#include <math.h>
#include <string.h>

#include <string>

#include "core/dive.h"
#include "core/import/import-sqlite.h"
#include "core/parse.h"
#include "core/units.h"

namespace
{

// One dive's location and site texts arrive one query after the other: the first text is held
// until the next one joins it as "location / site". Kept per dive, so a lone text never names
// the site of the next dive.
struct location_pairing {
	std::string held;
	bool holding = false;
	bool paired = false;
};

} // namespace

int cobalt_cylinders(void *, int columns, char **data, char **)
{
	cylinder_t *cyl = db_cylinder();
	// Mixes past the dive's slots are left out.
	if (!cyl)
		return 0;
	const char *text;
	cylinder_start();
	if ((text = db_column(columns, data, 0)))
		cyl->gasmix.o2.permille = db_permille(db_int(text) * 10.0);
	if ((text = db_column(columns, data, 1)))
		cyl->gasmix.he.permille = db_permille(db_int(text) * 10.0);
	if ((text = db_column(columns, data, 2)))
		cyl->start.mbar = db_psi_to_mbar(db_number(text));
	if ((text = db_column(columns, data, 3)))
		cyl->end.mbar = db_psi_to_mbar(db_number(text));
	if ((text = db_column(columns, data, 4)))
		cyl->type.size.mliter = db_round(db_int(text) * 100.0);
	cylinder_end();
	return 0;
}

int cobalt_buddies(void *, int columns, char **data, char **)
{
	if (char *text = db_column(columns, data, 0); text && cur_dive)
		utf8_string(text, &cur_dive->buddy);
	return 0;
}

int cobalt_visibility(void *, int, char **, char **)
{
	return 0;
}

int cobalt_location(void *param, int columns, char **data, char **)
{
	struct location_pairing *pairing = (struct location_pairing *)param;
	const char *text = db_column(columns, data, 0);
	if (!pairing)
		return 1;
	if (!text)
		return 0;
	if (!pairing->holding) {
		pairing->held = text;
		pairing->holding = true;
		return 0;
	}
	db_dive_site((pairing->held + " / " + text).c_str());
	pairing->holding = false;
	pairing->paired = true;
	return 0;
}

int cobalt_profile_sample(void *, int columns, char **data, char **)
{
	struct sample *s = db_sample_start();
	if (!s)
		return 0;
	const char *text;
	if ((text = db_column(columns, data, 0)))
		s->time.seconds = db_round(db_number(text));
	if ((text = db_column(columns, data, 1)))
		s->depth.mm = db_int(text);
	if ((text = db_column(columns, data, 2))) {
		double fahrenheit = db_number(text);
		if (fabs(fahrenheit) < 1e6)
			s->temperature.mkelvin = (uint32_t)F_to_mkelvin(fahrenheit);
	}
	sample_end();
	return 0;
}

// The texts of list entries of one type attached to the dive.
#define COBALT_LIST_QUERY(type)                                                                              \
	"select l.Data from Items AS i, List AS l ON i.Value1=l.Id where i.DiveId=? and l.Type=" type

static bool cobalt_locations(sqlite3 *handle, int id)
{
	struct location_pairing pairing;
	if (!db_per_dive_query(handle, COBALT_LIST_QUERY("0"), id, cobalt_location, &pairing,
			       "cobalt_location") ||
	    !db_per_dive_query(handle, COBALT_LIST_QUERY("1"), id, cobalt_location, &pairing,
			       "cobalt_location (site)"))
		return false;
	// Only a location or only a site: that text names the site.
	if (pairing.holding && !pairing.paired)
		db_dive_site(pairing.held.c_str());
	return true;
}

int cobalt_dive(void *param, int columns, char **data, char **)
{
	sqlite3 *handle = (sqlite3 *)param;
	const char *text;
	dive_start();
	int id = db_int(db_column(columns, data, 0));
	cur_dive->number = id;
	cur_dive->when = db_timestamp(db_column(columns, data, 1));
	metric = 0;

	struct divecomputer *dc = get_dc();
	if ((text = db_column(columns, data, 6)))
		dc->maxdepth.mm = db_int(text);
	if ((text = db_column(columns, data, 7)))
		dc->duration.seconds = db_int(text);
	if ((text = db_column(columns, data, 8)))
		dc->surface_pressure.mbar = db_int(text);
	if (const char *serial = db_column(columns, data, 9)) {
		static const char model[] = "Cobalt import";
		uint32_t deviceid = db_uint32(serial);
		db_known_computer(serial, model, deviceid);
		dc->deviceid = deviceid;
		db_store_text(model, &dc->model);
	}

	bool done =
	    db_per_dive_query(
		handle,
		"select FO2,FHe,StartingPressure,EndingPressure,TankSize,TankPressure,TotalConsumption "
		"from GasMixes where DiveID=? and StartingPressure>0 and EndingPressure > 0 group by "
		"FO2,FHe",
		id, cobalt_cylinders, nullptr, "cobalt_cylinders") &&
	    db_per_dive_query(handle, COBALT_LIST_QUERY("4"), id, cobalt_buddies, nullptr,
			      "cobalt_buddies") &&
	    db_per_dive_query(handle, COBALT_LIST_QUERY("3"), id, cobalt_visibility, nullptr,
			      "cobalt_visibility") &&
	    cobalt_locations(handle, id) &&
	    db_per_dive_query(
		handle,
		"select runtime*60,(DepthPressure*10000/SurfacePressure)-10000,p.Temperature from "
		"Dive AS d JOIN TrackPoints AS p ON d.Id=p.DiveId where d.Id=?",
		id, cobalt_profile_sample, nullptr, "cobalt_profile_sample");
	return db_end_dive(done);
}

int parse_cobalt_buffer(sqlite3 *handle, const char *url, const char *, int, struct dive_table *table)
{
	// The start time comes from the query's own strftime; the dive id is the only value bound.
	return db_import(
	    handle, url, table,
	    "select Id,strftime('%s',DiveStartTime),LocationId,'buddy','notes',Units,(MaxDepthPressure*"
	    "10000/SurfacePressure)-10000,DiveMinutes,SurfacePressure,SerialNumber,'model' from Dive "
	    "where IsViewDeleted = 0",
	    cobalt_dive);
}
