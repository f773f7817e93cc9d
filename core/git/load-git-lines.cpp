/*
 * Turns the lines of a git log into settings, dive sites, trips, dives, dive computers and
 * samples. Each table pairs a keyword with its handler, which gets the text after the keyword and
 * the line's quoted strings. Site, trip, dive and computer handlers write into the object the
 * shared `state` points at, so that pointer must be set before a line is handled. Lines of
 * key=value pairs go through git_for_each_keyvalue and a callback that fills one struct. Sample
 * lines have a parser of their own, which starts each sample from the one before; it needs the
 * dive's cylinder lines read first, as they decide which sensor holds the oxygen pressure.
 */
#include "core/git/load-git-private.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-compat.h"
#include "core/membuffer.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/pictures/picturestore.h"
#include "core/qthelper-gps.h"
#include "core/strtod.h"

// The line handlers of each kind of file in a git log, and their keyword tables.

namespace git_load
{

// Where the handlers find the object being filled, the next free cylinder and weight slots and the
// oxygen sensor. The handlers use the active pointers without a null check. As there is one such
// state, two logs cannot be read through these handlers at the same time.
reader state;

// The text belongs to the line and is valid only as long as the line is; null when the line has no
// quoted string. A caller that keeps the text uses copy_first or strdup.
const char *first_string(const struct git_line &l)
{
	return l.strings.empty() ? nullptr : l.strings[0].c_str();
}

// The copy comes from malloc and belongs to the caller, usually by way of replace, which frees it
// when the field is next set. Null stays null, so a line without a string clears the field.
char *copy_first(const struct git_line &l)
{
	const char *s = first_string(l);
	return s ? strdup(s) : nullptr;
}

// Takes ownership of value and frees the old text, so a keyword that comes twice leaves the last
// value and no leak. Both must be null or come from malloc, and value must not be the text already
// in the field.
void replace(char **field, char *value)
{
	free(*field);
	*field = value;
}

// The same for fields declared as pointers to const text; the cast is needed because free takes a
// plain pointer. The text must still be from malloc, never a literal.
void replace_const(const char **field, char *value)
{
	free((void *)*field);
	*field = value;
}

namespace
{

// ---- settings ----

void parse_settings_version(char *rest, const struct git_line &)
{
	int version = git_get_int(rest);
	report_datafile_version(version);
	// A newer format is reported but does not stop the load: the lines that follow are still
	// handled.
	if (version > GIT_FORMAT_VERSION)
		report_error("Git save file version %d is newer than version %d I know about", version,
			     GIT_FORMAT_VERSION);
}

void parse_settings_userid(char *rest, const struct git_line &)
{
	// Written padded to 30 characters; read as the XML side reads it.
	trimspace(rest);
	set_userid(rest);
	// Set only when the log has a userid line; a log without one leaves the preference as it was.
	prefs.save_userid_local = true;
}

// Gathers the pairs of one divecomputerid line, because create_device_node wants them all in one
// call. A key missing from the line leaves zero or an empty text.
struct dcid {
	uint32_t deviceid = 0;
	std::string serial, firmware, nickname;
};

// Called once for each pair, with data pointing at the dcid of the line. The device id is written
// in hexadecimal; an unknown key is reported and its value dropped.
bool dcid_pair(void *data, const std::string &key, const std::string &value)
{
	struct dcid *id = (struct dcid *)data;
	if (key == "deviceid")
		id->deviceid = git_get_hex(value.c_str());
	else if (key == "serial")
		id->serial = value;
	else if (key == "firmware")
		id->firmware = value;
	else if (key == "nickname")
		id->nickname = value;
	else
		report_error("Unknown divecomputerid key/value pair (%s/%s)", key.c_str(), value.c_str());
	return true;
}

void parse_settings_divecomputerid(char *rest, const struct git_line &l)
{
	struct dcid id;
	// The model's opening quote comes first; its text is the first string.
	const char *model = first_string(l);
	if (*rest == '"')
		rest++;
	// The 1 is the index of the first string the pairs may use: string 0 is the model, so a quoted
	// serial is string 1. With 0 the serial would get the model's text.
	git_for_each_keyvalue(rest, l.strings, 1, dcid_pair, &id);
	create_device_node(model ? model : "", id.deviceid, id.serial.c_str(), id.firmware.c_str(),
			   id.nickname.c_str());
}

// The presence of the keyword is the value: there is no text to read, and nothing here turns
// grouping off when the line is missing.
void parse_settings_autogroup(char *, const struct git_line &)
{
	set_autogroup(true);
}

void parse_settings_units(char *rest, const struct git_line &)
{
	set_informational_units(rest);
}

void parse_settings_prefs(char *rest, const struct git_line &)
{
	set_git_prefs(rest);
}

// Gives a keyword an entry in the table although its line holds nothing to store.
void parse_settings_nothing(char *, const struct git_line &) {}

// The entries are in alphabetical order, as they are in the other keyword tables below.
const keyword_action settings_action[] = {
    {"autogroup", parse_settings_autogroup}, {"divecomputerid", parse_settings_divecomputerid},
    {"prefs", parse_settings_prefs},	     {"tolvenmark", parse_settings_nothing},
    {"units", parse_settings_units},	     {"userid", parse_settings_userid},
    {"version", parse_settings_version},
};

// ---- dive sites ----

char *site_text(const struct git_line &l)
{
	// Unlike copy_first, a line without a string gives an empty text here, so a site's name,
	// description and notes are not set to null by their lines.
	const char *s = first_string(l);
	return strdup(s ? s : "");
}

void parse_site_name(char *, const struct git_line &l)
{
	replace(&state.active_site->name, site_text(l));
}

void parse_site_description(char *, const struct git_line &l)
{
	replace(&state.active_site->description, site_text(l));
}

void parse_site_notes(char *, const struct git_line &l)
{
	replace(&state.active_site->notes, site_text(l));
}

void parse_site_gps(char *rest, const struct git_line &)
{
	char *end;
	// The two numbers stand one after the other: the first call leaves end behind the latitude,
	// and the longitude is read from there.
	state.active_site->latitude = parse_degrees(rest, &end);
	state.active_site->longitude = parse_degrees(end, &end);
}

// Each geo line adds one entry to the site's taxonomy, in the order of the lines. The array is
// allocated at the first one, so a site without geo lines has none.
void parse_site_geo(char *rest, const struct git_line &l)
{
	struct dive_site *ds = state.active_site;
	if (!ds->taxonomy.category)
		ds->taxonomy.category = alloc_taxonomy();
	int nr = ds->taxonomy.nr;
	// The array is full: further geo lines are dropped without a message, as writing on would run
	// past its end.
	if (nr >= TC_NR_CATEGORIES)
		return;
	int cat, origin;
	// Both numbers must be read, else the line is dropped; as nr has not been raised yet, the next
	// geo line takes this slot. The quote that closes the pattern does not count in sscanf's
	// result.
	if (sscanf(rest, "cat %d origin %d \"", &cat, &origin) != 2)
		return;
	struct taxonomy *t = &ds->taxonomy.category[nr];
	t->category = cat;
	// An unknown origin does not drop the entry: its category and text are still stored, and the
	// message appears only in verbose mode.
	if (!taxonomy_origin_from_int(origin, &t->origin) && verbose)
		fprintf(stderr, "unknown origin %d of a site's location\n", origin);
	replace(&t->value, copy_first(l));
	ds->taxonomy.nr++;
}

const keyword_action site_action[] = {
    {"description", parse_site_description},
    {"geo", parse_site_geo},
    {"gps", parse_site_gps},
    {"name", parse_site_name},
    {"notes", parse_site_notes},
};

// ---- trips ----

void parse_trip_date(char *rest, const struct git_line &)
{
	// Date and time come on separate lines, and both handlers work on the same `when`, each
	// through its own update function. The dive computer's date and time lines do the same.
	git_update_date(&state.active_trip->when, rest);
}

void parse_trip_time(char *rest, const struct git_line &)
{
	git_update_time(&state.active_trip->when, rest);
}

void parse_trip_location(char *, const struct git_line &l)
{
	replace(&state.active_trip->location, copy_first(l));
}

void parse_trip_notes(char *, const struct git_line &l)
{
	replace(&state.active_trip->notes, copy_first(l));
}

const keyword_action trip_action[] = {
    {"date", parse_trip_date},
    {"location", parse_trip_location},
    {"notes", parse_trip_notes},
    {"time", parse_trip_time},
};

// ---- dives ----

void parse_dive_duration(char *rest, const struct git_line &)
{
	state.active_dive->duration = git_get_duration(rest);
}

void parse_dive_rating(char *rest, const struct git_line &)
{
	state.active_dive->rating = git_get_int(rest);
}

void parse_dive_visibility(char *rest, const struct git_line &)
{
	state.active_dive->visibility = git_get_int(rest);
}

void parse_dive_notrip(char *, const struct git_line &)
{
	state.active_dive->tripflag = NO_TRIP;
}

void parse_dive_tags(char *, const struct git_line &l)
{
	// Adds to the tags the dive already has rather than replacing them, so several tags lines add
	// up. Empty strings are skipped.
	for (const std::string &tag : l.strings)
		if (!tag.empty())
			taglist_add_tag(&state.active_dive->tag_list, tag.c_str());
}

void parse_dive_divesiteid(char *rest, const struct git_line &)
{
	// Stores the id without looking the site up. The gps and location handlers ask for the dive's
	// site first, so with this line ahead of them they add to that site instead of finding or
	// making another.
	state.active_dive->dive_site_uuid = git_get_hex(rest);
}

void parse_dive_divemaster(char *, const struct git_line &l)
{
	replace(&state.active_dive->divemaster, copy_first(l));
}

void parse_dive_buddy(char *, const struct git_line &l)
{
	replace(&state.active_dive->buddy, copy_first(l));
}

void parse_dive_suit(char *, const struct git_line &l)
{
	replace(&state.active_dive->suit, copy_first(l));
}

void parse_dive_notes(char *, const struct git_line &l)
{
	replace(&state.active_dive->notes, copy_first(l));
}

void parse_dive_airtemp(char *rest, const struct git_line &)
{
	state.active_dive->airtemp = git_get_temperature(rest);
}

void parse_dive_watertemp(char *rest, const struct git_line &)
{
	state.active_dive->watertemp = git_get_temperature(rest);
}

// Fills one cylinder from the pairs of its line. Sizes, pressures and depths are kept in
// thousandths of the written number: vol=12.0l gives 12000 ml and workpressure=232.0bar gives
// 232000 mbar. Keys missing from the line leave their fields as they were.
bool cylinder_pair(void *data, const std::string &key, const std::string &value)
{
	cylinder_t *cyl = (cylinder_t *)data;
	const char *v = value.c_str();
	if (key == "vol") {
		cyl->type.size.mliter = git_get_milli(v);
	} else if (key == "workpressure") {
		cyl->type.workingpressure.mbar = git_get_milli(v);
	} else if (key == "o2") {
		cyl->gasmix.o2 = git_get_fraction(v);
	} else if (key == "he") {
		cyl->gasmix.he = git_get_fraction(v);
	} else if (key == "start") {
		cyl->start.mbar = git_get_milli(v);
	} else if (key == "end") {
		cyl->end.mbar = git_get_milli(v);
	} else if (key == "use") {
		// "not used" holds a space, so it is stored as "not-used".
		int use = value == "not-used" ? NOT_USED : cylinderuse_from_text(v);
		// A text that names no known use must not be cast to the enum, so anything outside 0 to
		// NUM_GAS_USE - 1 becomes OC_GAS.
		cyl->cylinder_use = use >= 0 && use < NUM_GAS_USE ? (enum cylinderuse)use : OC_GAS;
	} else if (key == "depth") {
		cyl->depth.mm = git_get_milli(v);
	} else if (key == "description") {
		replace_const(&cyl->type.description, strdup(v));
	} else {
		report_error("Unknown cylinder key/value pair (%s/%s)", key.c_str(), v);
	}
	return true;
}

void parse_dive_cylinder(char *rest, const struct git_line &l)
{
	struct dive *dive = state.active_dive;
	// The cylinder array has a fixed size, so a line beyond MAX_CYLINDERS is reported and dropped
	// before anything is written.
	if (state.cylinder_index >= MAX_CYLINDERS) {
		report_error("Too many cylinders in dive, dropping '%s'", l.line.c_str());
		return;
	}
	// The slot is counted before its pairs are read, so a line with bad pairs still takes one.
	// This keeps later cylinders at the index by which events and samples name them.
	int idx = state.cylinder_index++;
	cylinder_t *cyl = &dive->cylinder[idx];
	git_for_each_keyvalue(rest, l.strings, 0, cylinder_pair, cyl);
	// The use is known only once the pairs are read. The index is kept for the samples, whose
	// second sensor is the oxygen cylinder; with several such cylinders the last one counts.
	if (cyl->cylinder_use == OXYGEN)
		state.o2pressure_sensor = idx;
}

bool weight_pair(void *data, const std::string &key, const std::string &value)
{
	// Weights are kept in grams, thousandths of the written kilograms: weight=2.5kg gives 2500.
	weightsystem_t *ws = (weightsystem_t *)data;
	if (key == "weight")
		ws->weight.grams = git_get_milli(value.c_str());
	else if (key == "description")
		replace_const(&ws->description, strdup(value.c_str()));
	else
		report_error("Unknown weightsystem key/value pair (%s/%s)", key.c_str(), value.c_str());
	return true;
}

void parse_dive_weightsystem(char *rest, const struct git_line &l)
{
	// The same bound as for cylinders: a line too many is reported and dropped, not written past
	// the array.
	if (state.weightsystem_index >= MAX_WEIGHTSYSTEMS) {
		report_error("Too many weight systems in dive, dropping '%s'", l.line.c_str());
		return;
	}
	weightsystem_t *ws = &state.active_dive->weightsystem[state.weightsystem_index++];
	git_for_each_keyvalue(rest, l.strings, 0, weight_pair, ws);
}

void parse_dive_gps(char *rest, const struct git_line &)
{
	struct dive *dive = state.active_dive;
	char *end;
	degrees_t lat = parse_degrees(rest, &end);
	degrees_t lon = parse_degrees(end, &end);
	struct dive_site *ds = get_dive_site_for_dive(dive);
	// A dive without a site takes one that already has these coordinates, or else a new one with
	// an empty name, dated by the dive. A location line that follows then finds this site and
	// fills in the name.
	if (!ds) {
		uint32_t uuid = get_dive_site_uuid_by_gps(lat, lon, nullptr);
		if (!uuid)
			uuid = create_dive_site_with_gps("", lat, lon, dive->when);
		dive->dive_site_uuid = uuid;
		return;
	}
	// Zero for both latitude and longitude counts as no position, so the first coordinates a site
	// gets add nothing to its notes.
	if ((ds->latitude.udeg || ds->longitude.udeg) &&
	    (ds->latitude.udeg != lat.udeg || ds->longitude.udeg != lon.udeg)) {
		char *coords = (char *)printGPSCoords(lat.udeg, lon.udeg);
		ds->notes = add_to_string(
		    ds->notes, trGettext("multiple GPS locations for this dive site; also %s\n"), coords);
		free(coords);
	}
	ds->latitude = lat;
	ds->longitude = lon;
}

void parse_dive_location(char *, const struct git_line &l)
{
	struct dive *dive = state.active_dive;
	const char *name = first_string(l);
	struct dive_site *ds = get_dive_site_for_dive(dive);
	// Mirrors the gps handler: with no site yet, one of the same name is shared, else a new one is
	// made. A gps line that follows gives it its coordinates.
	if (!ds) {
		uint32_t uuid = get_dive_site_uuid_by_name(name, nullptr);
		if (!uuid)
			uuid = create_dive_site(name, dive->when);
		dive->dive_site_uuid = uuid;
		return;
	}
	// The dive's site may have been made by the gps line with an empty name, which this name then
	// fills. A site with a different name keeps it, and the one read here is added to its notes;
	// the same name adds nothing.
	if (!ds->name || !*ds->name) {
		replace(&ds->name, copy_first(l));
	} else if (!same_string(ds->name, name)) {
		ds->notes =
		    add_to_string(ds->notes, trGettext("additional name for site: %s\n"), name ? name : "");
	}
}

const keyword_action dive_action[] = {
    {"airtemp", parse_dive_airtemp},
    {"buddy", parse_dive_buddy},
    {"cylinder", parse_dive_cylinder},
    {"divemaster", parse_dive_divemaster},
    {"divesiteid", parse_dive_divesiteid},
    {"duration", parse_dive_duration},
    {"gps", parse_dive_gps},
    {"location", parse_dive_location},
    {"notes", parse_dive_notes},
    {"notrip", parse_dive_notrip},
    {"rating", parse_dive_rating},
    {"suit", parse_dive_suit},
    {"tags", parse_dive_tags},
    {"visibility", parse_dive_visibility},
    {"watertemp", parse_dive_watertemp},
    {"weightsystem", parse_dive_weightsystem},
};

// ---- dive computers ----

void parse_dc_airtemp(char *rest, const struct git_line &)
{
	state.active_dc->airtemp = git_get_temperature(rest);
}

void parse_dc_watertemp(char *rest, const struct git_line &)
{
	state.active_dc->watertemp = git_get_temperature(rest);
}

void parse_dc_date(char *rest, const struct git_line &)
{
	git_update_date(&state.active_dc->when, rest);
}

void parse_dc_time(char *rest, const struct git_line &)
{
	git_update_time(&state.active_dc->when, rest);
}

void parse_dc_dctype(char *rest, const struct git_line &)
{
	// OC stands unless the whole text equals one of the known names, so an unknown type reads as
	// open circuit. This also overwrites a mode set by an earlier event line.
	state.active_dc->divemode = OC;
	for (int i = 0; i < NUM_DC_TYPE; i++)
		if (!strcmp(rest, divemode_text[i]))
			state.active_dc->divemode = (enum dive_comp_type)i;
}

void parse_dc_deviceid(char *rest, const struct git_line &)
{
	uint32_t id = git_get_hex(rest);
	// A zero id is not stored, so it cannot replace one that is already set.
	if (id)
		set_dc_deviceid(state.active_dc, id);
}

void parse_dc_diveid(char *rest, const struct git_line &)
{
	state.active_dc->diveid = git_get_hex(rest);
}

void parse_dc_duration(char *rest, const struct git_line &)
{
	state.active_dc->duration = git_get_duration(rest);
}

void parse_dc_surfacetime(char *rest, const struct git_line &)
{
	state.active_dc->surfacetime = git_get_duration(rest);
}

void parse_dc_maxdepth(char *rest, const struct git_line &)
{
	state.active_dc->maxdepth.mm = git_get_milli(rest);
}

void parse_dc_meandepth(char *rest, const struct git_line &)
{
	state.active_dc->meandepth.mm = git_get_milli(rest);
}

void parse_dc_surfacepressure(char *rest, const struct git_line &)
{
	state.active_dc->surface_pressure.mbar = git_get_milli(rest);
}

void parse_dc_salinity(char *rest, const struct git_line &)
{
	state.active_dc->salinity = git_get_salinity(rest);
}

void parse_dc_model(char *, const struct git_line &l)
{
	replace_const(&state.active_dc->model, copy_first(l));
}

void parse_dc_numberofoxygensensors(char *rest, const struct git_line &)
{
	state.active_dc->no_o2sensors = (uint8_t)git_get_int(rest);
}

void parse_dc_keyvalue(char *, const struct git_line &l)
{
	// A pair needs exactly two opening quotes on the line and two strings, the key and its value.
	// Anything else is dropped without a message.
	if (std::count(l.line.begin(), l.line.end(), '"') != 2 || l.strings.size() < 2)
		return;
	add_extra_data(state.active_dc, l.strings[0].c_str(), l.strings[1].c_str());
}

// Collects an event's pairs before the event exists, since add_event takes type, flags and value
// at once. A cylinder of -1 means none was named; has_mix tells a line that gave o2 or he from one
// that gave neither.
struct event_values {
	int type = 0, flags = 0, value = 0, cylinder = -1;
	fraction_t o2 = {0}, he = {0};
	bool has_mix = false;
};

// The name key is accepted but not stored: the event handler takes the name from the line's first
// string. Other unknown keys are reported.
bool event_pair(void *data, const std::string &key, const std::string &value)
{
	struct event_values *ev = (struct event_values *)data;
	const char *v = value.c_str();
	if (key == "type") {
		ev->type = git_get_int(v);
	} else if (key == "flags") {
		ev->flags = git_get_int(v);
	} else if (key == "value") {
		ev->value = git_get_int(v);
	} else if (key == "cylinder") {
		ev->cylinder = git_get_int(v);
	} else if (key == "o2") {
		ev->o2 = git_get_fraction(v);
		ev->has_mix = true;
	} else if (key == "he") {
		ev->he = git_get_fraction(v);
		ev->has_mix = true;
	} else if (key != "name") {
		report_error("Unexpected event key/value pair (%s/%s)", key.c_str(), v);
	}
	return true;
}

void parse_dc_event(char *rest, const struct git_line &l)
{
	struct divecomputer *dc = state.active_dc;
	char *end;
	// The time is minutes and seconds: 12:34 gives 12 * 60 + 34 = 754 seconds. Without a colon the
	// number is minutes alone, so 5 gives 300.
	unsigned long min = strtoul(rest, &end, 10), sec = 0;
	if (*end == ':')
		sec = strtoul(end + 1, &end, 10);
	unsigned int time = (unsigned int)(min * 60 + sec);
	struct event_values v;
	git_for_each_keyvalue(end, l.strings, 0, event_pair, &v);
	const char *name = first_string(l);
	struct event *ev = add_event(dc, time, v.type, v.flags, v.value, name ? name : "");
	if (!ev)
		return;
	// Such an event at the very start moves the computer from OC to CCR; a mode other than OC, as
	// set by a dctype line before, is left alone.
	if (time == 0 && v.type == 20 && v.value && dc->divemode == OC)
		dc->divemode = CCR;
	if (event_is_gaschange(ev)) {
		// The index is used for cylinder arrays of MAX_CYLINDERS, so a number outside them becomes
		// -1, like a missing one. A mix of zero o2 and zero he is not copied, and the event keeps
		// the mix it was created with.
		ev->gas.index = v.cylinder >= 0 && v.cylinder < MAX_CYLINDERS ? v.cylinder : -1;
		if (v.has_mix && (v.o2.permille || v.he.permille)) {
			ev->gas.mix.o2 = v.o2;
			ev->gas.mix.he = v.he;
		}
	}
}

const keyword_action dc_action[] = {
    {"airtemp", parse_dc_airtemp},
    {"date", parse_dc_date},
    {"dctype", parse_dc_dctype},
    {"deviceid", parse_dc_deviceid},
    {"diveid", parse_dc_diveid},
    {"duration", parse_dc_duration},
    {"event", parse_dc_event},
    {"keyvalue", parse_dc_keyvalue},
    {"maxdepth", parse_dc_maxdepth},
    {"meandepth", parse_dc_meandepth},
    {"model", parse_dc_model},
    {"numberofoxygensensors", parse_dc_numberofoxygensensors},
    {"salinity", parse_dc_salinity},
    {"surfacepressure", parse_dc_surfacepressure},
    {"surfacetime", parse_dc_surfacetime},
    {"time", parse_dc_time},
    {"watertemp", parse_dc_watertemp},
};

// ---- samples ----

// Thousandths of a sample value; one out of range is reported, or only marked when not reporting.
int sample_milli(const char *v, bool report, bool *fault)
{
	// In the reporting way fault is never touched. In the other it is only ever set, not cleared,
	// so the caller starts it at false and can check it after each pair.
	if (report)
		return git_get_milli(v);
	int milli = 0;
	if (!git_milli_in_range(ascii_strtod(v, nullptr), &milli))
		*fault = true;
	return milli;
}

bool sample_pair(struct sample *sample, const std::string &key, const char *v, bool report, bool *fault)
{
	// Only the keys on the line are written; the rest keep what was copied from the previous
	// sample. A sensor key changes the sensor that later plain pressures on this line, and on the
	// lines after it, belong to. False means an unknown key, and leaves the reporting to the
	// caller.
	if (key == "sensor")
		sample->sensor[0] = (uint8_t)git_get_int(v);
	else if (key == "ndl")
		sample->ndl = git_get_duration(v);
	else if (key == "tts")
		sample->tts = git_get_duration(v);
	else if (key == "in_deco")
		sample->in_deco = git_get_int(v) != 0;
	else if (key == "stoptime")
		sample->stoptime = git_get_duration(v);
	else if (key == "stopdepth")
		sample->stopdepth.mm = sample_milli(v, report, fault);
	else if (key == "cns")
		sample->cns = (uint16_t)git_get_int(v);
	else if (key == "rbt")
		sample->rbt = git_get_duration(v);
	else if (key == "po2")
		sample->setpoint.mbar = (uint16_t)sample_milli(v, report, fault);
	else if (key == "sensor1")
		sample->o2sensor[0].mbar = (uint16_t)sample_milli(v, report, fault);
	else if (key == "sensor2")
		sample->o2sensor[1].mbar = (uint16_t)sample_milli(v, report, fault);
	else if (key == "sensor3")
		sample->o2sensor[2].mbar = (uint16_t)sample_milli(v, report, fault);
	else if (key == "o2pressure")
		sample->pressure[1].mbar = sample_milli(v, report, fault);
	else if (key == "heartbeat")
		sample->heartbeat = (uint8_t)git_get_int(v);
	else if (key == "bearing")
		sample->bearing.degrees = (int16_t)git_get_int(v);
	else
		return false;
	return true;
}

} // namespace

namespace
{

// strtoul in base 10, the common case of plain digits read here.
unsigned long read_unsigned(const char *text, char **end)
{
	const char *p = text;
	while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
		p++;
	unsigned long value = 0;
	int digits = 0;
	for (; *p >= '0' && *p <= '9'; p++, digits++)
		value = value * 10 + (unsigned long)(*p - '0');
	// Nine digits fit an unsigned long of 32 bits, ten may not. Longer runs, and texts with a sign
	// or no digit, are read again from the start by strtoul, which also handles overflow.
	if (digits == 0 || digits > 9)
		return strtoul(text, end, 10);
	*end = (char *)p;
	return value;
}

// The thousandths of a number with at most three decimals and no exponent, exactly what
// git_milli_in_range (and git_get_temperature) make of ascii_strtod's value: that value is the
// correctly rounded quotient of two exact integers, far closer to the whole thousandths than half
// of one. False for anything else, which takes the general way.
bool read_thousandths(const char *text, const char **end, long long *milli)
{
	// Builds the number as an integer and scales it by its count of decimals: 18.5 gives 185 with
	// one decimal, then 185 * 100 = 18500; -1.25 gives 125 * 10 = 1250, then -1250.
	const char *p = text;
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	// The digits are summed without a count in the loop: a run too long for the checks below
	// may wrap the sum, but is then refused anyway.
	const char *first = p;
	unsigned long long value = 0;
	unsigned digit;
	// The subtraction is unsigned, so a character below '0' wraps to a huge number and the one
	// comparison with 10 ends the run on either side of the digits.
	while ((digit = (unsigned char)*p - '0') < 10) {
		value = value * 10 + digit;
		p++;
	}
	size_t digits = (size_t)(p - first), decimals = 0;
	if (*p == '.') {
		const char *point = ++p;
		while ((digit = (unsigned char)*p - '0') < 10) {
			value = value * 10 + digit;
			p++;
		}
		decimals = (size_t)(p - point);
		digits += decimals;
	}
	// Twelve digits times 1000 stay far below the limit of 64 bits. The check on decimals also
	// keeps the index into scale within its four entries.
	if (!digits || digits > 12 || decimals > 3 || *p == 'e' || *p == 'E')
		return false;
	static const unsigned scale[] = {1000, 100, 10, 1};
	value *= scale[decimals];
	// Well inside the range of an int, so that no edge of it is met.
	if (value >= 2000000000)
		return false;
	*end = p;
	*milli = negative ? -(long long)value : (long long)value;
	return true;
}

// The usual depth, pressure or temperature of a sample, read where it stands: true when the token
// at text is one (then *next is past it); anything else is read from a copy of the token.
bool read_plain_value(struct sample *sample, const char *text, const char **next)
{
	// Must give the same result as the general way in parse_sample_into, which takes every token
	// refused here; a change to the units belongs in both. On false neither the sample nor *next
	// has been changed, so the caller can read the token again from its start.
	const char *unit;
	long long exact;
	if ((*text >= 'a' && *text <= 'z') || !read_thousandths(text, &unit, &exact))
		return false;
	// The token ends at the first blank after the number, whatever the unit's length: only its
	// first letter is looked at, and a number with neither m nor b is a temperature.
	const char *stop = unit;
	while (*stop && *stop != ' ' && *stop != '\t' && *stop != '\r')
		stop++;
	// "bar:N" names the sensor.
	if (unit[0] == 'b' && stop - unit > 4 && unit[3] == ':')
		return false;
	if (unit[0] == 'm') {
		sample->depth.mm = (int)exact;
	} else if (unit[0] == 'b') {
		// A pressure without a sensor number belongs to the sample's first sensor, which may come
		// from an earlier sample or from a sensor key before it on this line.
		add_sample_pressure(sample, sample->sensor[0], (int)exact);
	} else {
		// As git_get_temperature reads it: thousandths above absolute zero, none below.
		long long mkelvin = exact + ZERO_C_IN_MKELVIN;
		sample->temperature.mkelvin = mkelvin > 0 ? (uint32_t)mkelvin : 0;
	}
	*next = stop;
	return true;
}

} // namespace

// Reads one sample line into dc's next slot. It takes the computer and oxygen sensor as arguments
// and leaves `state` alone. With report on, bad values are reported and skipped, and false means
// only that no slot could be had. With report off, an unknown key, an unreadable token or a milli
// value out of range gives false instead. Each false return comes before finish_sample, so a
// half-read slot is not finished.
bool parse_sample_into(struct divecomputer *dc, int o2pressure_sensor, const char *text, bool report)
{
	struct sample *sample;
	// With room reserved, the copy below sets every field: prepare_sample's clearing is not needed.
	if (dc->samples > 0 && dc->samples < dc->alloc_samples)
		sample = dc->sample + dc->samples;
	else if (!(sample = prepare_sample(dc)))
		return false;
	// A line need only name what changed: depth, temperature, deco values and sensor numbers carry
	// over from the previous sample. Pressures are cleared, since an old one would look like a new
	// reading.
	if (dc->samples > 0) {
		*sample = sample[-1];
		sample->pressure[0].mbar = sample->pressure[1].mbar = 0;
	} else {
		// The first sample has nothing to copy, so its sensors are set here. The first one must
		// not be the oxygen cylinder: with oxygen in cylinder 0 the pair is 1 and 0, with oxygen
		// in cylinder 2 it is 0 and 2.
		sample->sensor[0] = o2pressure_sensor == 0 ? 1 : 0;
		sample->sensor[1] = (uint8_t)o2pressure_sensor;
	}

	const char *p = text;
	char *end;
	unsigned long min = read_unsigned(p, &end), sec = 0;
	if (*end == ':')
		sec = read_unsigned(end + 1, &end);
	// A line that starts with 45:30 gives 45 * 60 + 30 = 2730 seconds.
	sample->time.seconds = (int32_t)(min * 60 + sec);
	p = end;
	bool fault = false;
	std::string token;
	for (;;) {
		while (*p == ' ' || *p == '\t' || *p == '\r')
			p++;
		if (!*p)
			break;
		const char *tok = p;
		if (read_plain_value(sample, tok, &p))
			continue;
		while (*p && *p != ' ' && *p != '\t' && *p != '\r')
			p++;
		// The copy ends where the token does, so the number and unit parsers below cannot run on
		// into the next token. unit points into this copy, which must stay unchanged until the
		// unit has been used.
		token.assign(tok, p - tok);
		if (token[0] >= 'a' && token[0] <= 'z') {
			size_t eq = token.find('=');
			std::string key = token.substr(0, eq);
			// Without an equals sign the whole token is the key and the value is empty.
			std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
			if (!sample_pair(sample, key, value.c_str(), report, &fault)) {
				if (!report)
					return false;
				report_error("Unexpected sample key/value pair (%s/%s)", key.c_str(),
					     value.c_str());
			}
			if (fault)
				return false;
			continue;
		}
		const char *unit;
		double val = ascii_strtod(token.c_str(), &unit);
		if (unit == token.c_str()) {
			if (!report)
				return false;
			report_error("Odd sample data: %s", tok);
			// Only the rest of the line is given up: what was read before the odd token stays, and
			// the sample is still finished.
			break;
		}
		int milli;
		if (!report && !git_milli_in_range(val, &milli))
			return false;
		// A number that does not fit loses only its own token; the field keeps the value it had.
		if (report && !git_milli_fits(val, token.c_str(), &milli))
			continue;
		if (unit[0] == 'm') {
			sample->depth.mm = milli;
		} else if (unit[0] == 'b') {
			// "bar:N" names the sensor; a shorter unit means the sample's first sensor.
			int sensor = sample->sensor[0];
			if (strlen(unit) > 4 && unit[3] == ':')
				sensor = git_get_int(unit + 4);
			// Sensor numbers are stored in one byte, so a pressure for a sensor outside 0 to 255
			// is dropped rather than cut down to another sensor's number.
			if (sensor >= 0 && sensor < 256)
				add_sample_pressure(sample, sensor, milli);
		} else {
			sample->temperature = git_get_temperature(token.c_str());
		}
	}
	finish_sample(dc);
	return true;
}

// The way for a normal load: the active computer, the oxygen sensor found by the cylinder lines,
// and problems reported rather than returned.
void parse_sample_line(const char *text)
{
	parse_sample_into(state.active_dc, state.o2pressure_sensor, text, true);
}

// What the rest of the loader sees of the tables above. The count is worked out from the array, so
// a new entry needs no change here.
const keyword_table settings_keywords = {settings_action,
					 sizeof(settings_action) / sizeof(settings_action[0])};
const keyword_table site_keywords = {site_action, sizeof(site_action) / sizeof(site_action[0])};
const keyword_table trip_keywords = {trip_action, sizeof(trip_action) / sizeof(trip_action[0])};
const keyword_table dive_keywords = {dive_action, sizeof(dive_action) / sizeof(dive_action[0])};
const keyword_table dc_keywords = {dc_action, sizeof(dc_action) / sizeof(dc_action[0])};

} // namespace git_load
