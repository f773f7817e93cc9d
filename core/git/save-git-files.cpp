/*
 * Appends to a membuffer the text that represents a log's settings, sites, trips, dives, dive
 * computers and pictures, and the message of the commit that holds them. Most lines are a keyword
 * with its value, and many values that are zero, null or equal to what is stated elsewhere get no
 * line, so a missing line carries meaning. Small helpers such as put_text_line, put_gps and
 * put_gasmix keep the shared forms alike from one kind of file to another. The samples of a dive
 * computer are written as differences from the samples before them, so their order matters. The
 * commit subject is the one piece of state kept between calls: set_git_commit_dive stores it and
 * the next git_commit_message uses it up.
 */
#include "core/git/save-git.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/fixup.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-compat.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/membuffer.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/git/savelock.h"

// The contents of the files of a git log: one function a kind of file.

static void save_one_device(void *data, const char *model, uint32_t deviceid, const char *nickname,
			    const char *serial, const char *firmware)
{
	// The signature is the one call_for_each_dc calls back with, so the buffer arrives as an
	// untyped pointer and must be the membuffer that git_save_settings passed in.
	struct membuffer *b = (struct membuffer *)data;
	// A nickname equal to the model adds nothing and is treated as absent. A device with that
	// nickname and neither serial nor firmware therefore gets no line at all.
	if (nickname && model && !strcmp(nickname, model))
		nickname = nullptr;
	bool has_serial = serial && *serial, has_firmware = firmware && *firmware,
	     has_nick = nickname && *nickname;
	if (!has_serial && !has_firmware && !has_nick)
		return;
	put_string(b, "divecomputerid ");
	put_git_quoted(b, model ? model : "");
	// The id is padded to eight hex digits: 0x1a2b is written as 00001a2b.
	put_format(b, " deviceid=%08x", deviceid);
	if (has_serial) {
		put_string(b, " serial=");
		put_git_quoted(b, serial);
	}
	if (has_firmware) {
		put_string(b, " firmware=");
		put_git_quoted(b, firmware);
	}
	if (has_nick) {
		put_string(b, " nickname=");
		put_git_quoted(b, nickname);
	}
	put_string(b, "\n");
}

void git_save_settings(struct membuffer *b)
{
	put_format(b, "version %d\n", GIT_FORMAT_VERSION);
	if (prefs.save_userid_local)
		put_format(b, "userid %30s\n", prefs.userid ? prefs.userid : "");
	call_for_each_dc(b, save_one_device, false);
	if (autogroup)
		put_string(b, "autogroup\n");
	// The two named systems stand for a whole set of units, so the single units are spelled out
	// only when neither is chosen.
	if (prefs.unit_system == METRIC) {
		put_string(b, "units METRIC\n");
	} else if (prefs.unit_system == IMPERIAL) {
		put_string(b, "units IMPERIAL\n");
	} else {
		const struct units &u = prefs.units;
		// The order of these names must follow the numeric values of the unit enums, which index
		// them below. The remainder makes a value past the end wrap round rather than read beyond
		// the array: 3 gives the first name.
		static const char *const temps[] = {"CELSIUS", "FAHRENHEIT", "KELVIN"};
		static const char *const pressures[] = {"BAR", "PSI", "PASCAL"};
		put_format(b, "units PERSONALIZE %s %s %s %s %s %s\n",
			   u.length == units::METERS ? "METERS" : "FEET",
			   u.volume == units::LITER ? "LITER" : "CUFT", pressures[u.pressure % 3],
			   temps[u.temperature % 3], u.weight == units::KG ? "KG" : "LBS",
			   u.vertical_speed_time == units::SECONDS ? "SECONDS" : "MINUTES");
	}
	// From here on a line is written only for a preference that is on; one that is off is recorded
	// by having no line.
	if (prefs.tankbar)
		put_string(b, "prefs TANKBAR\n");
	if (prefs.dcceiling)
		put_string(b, "prefs DCCEILING\n");
	if (prefs.show_ccr_setpoint)
		put_string(b, "prefs SHOW_SETPOINT\n");
	if (prefs.show_ccr_sensors)
		put_string(b, "prefs SHOW_SENSORS\n");
	if (prefs.pp_graphs.po2)
		put_string(b, "prefs PO2_GRAPH\n");
}

static void put_text_line(struct membuffer *b, const char *keyword, const char *text)
{
	// Only a null text drops the line. An empty string still writes its keyword and a quoted empty
	// value.
	if (!text)
		return;
	put_format(b, "%s ", keyword);
	put_git_quoted(b, text);
	put_string(b, "\n");
}

static void put_gps(struct membuffer *b, degrees_t lat, degrees_t lon)
{
	// Both coordinates must be zero for the position to count as unset, so a place on the equator
	// or on the prime meridian alone is still written.
	if (!lat.udeg && !lon.udeg)
		return;
	put_degrees(b, lat, "gps ", " ");
	put_degrees(b, lon, "", "\n");
}

void git_save_site(struct membuffer *b, const struct dive_site *ds)
{
	put_text_line(b, "name", ds->name);
	put_text_line(b, "description", ds->description);
	put_text_line(b, "notes", ds->notes);
	put_gps(b, ds->latitude, ds->longitude);
	if (ds->taxonomy.category) {
		// Bounded by the category count as well as by nr, so a larger nr cannot lead past that
		// many entries.
		for (int i = 0; i < ds->taxonomy.nr && i < TC_NR_CATEGORIES; i++) {
			const struct taxonomy *t = &ds->taxonomy.category[i];
			if (t->category == TC_NONE || !t->value)
				continue;
			// Category and origin go out as plain numbers, so renumbering either enum would change
			// the meaning of logs already saved.
			put_format(b, "geo cat %d origin %d ", t->category, (int)t->origin);
			put_git_quoted(b, t->value);
			put_string(b, "\n");
		}
	}
}

void git_save_trip_file(struct membuffer *b, const struct dive_trip *trip)
{
	git_date_parts d = git_split_date(trip->when);
	put_format(b, "date %04u-%02u-%02u\n", (unsigned)d.year, (unsigned)d.month, (unsigned)d.day);
	put_format(b, "time %02u:%02u:%02u\n", (unsigned)d.hour, (unsigned)d.min, (unsigned)d.sec);
	put_text_line(b, "location", trip->location);
	put_text_line(b, "notes", trip->notes);
}

static void put_fraction(struct membuffer *b, const char *pre, fraction_t f)
{
	// Permille becomes a percentage with one decimal using integers only: 325 gives 32 and 5,
	// written as 32.5%.
	put_format(b, "%s%u.%u%%", pre, (unsigned)f.permille / 10, (unsigned)f.permille % 10);
}

static void put_gasmix(struct membuffer *b, struct gasmix mix)
{
	// Helium is considered only inside the oxygen test, so a mix whose oxygen is 0 writes neither
	// value.
	if (mix.o2.permille) {
		put_fraction(b, " o2=", mix.o2);
		if (mix.he.permille)
			put_fraction(b, " he=", mix.he);
	}
}

static void save_cylinder(struct membuffer *b, const cylinder_t *cyl)
{
	put_string(b, "cylinder");
	if (cyl->type.size.mliter)
		put_milli(b, " vol=", cyl->type.size.mliter, "l");
	put_pressure(b, cyl->type.workingpressure, " workpressure=", "bar");
	if (cyl->type.description) {
		put_string(b, " description=");
		put_git_quoted(b, cyl->type.description);
	}
	put_gasmix(b, cyl->gasmix);
	put_pressure(b, cyl->start, " start=", "bar");
	put_pressure(b, cyl->end, " end=", "bar");
	// OC_GAS is the unstated case. The upper bound also protects the lookup in cylinderuse_text,
	// and NOT_USED gets a fixed word instead of its text from that table.
	if (cyl->cylinder_use > OC_GAS && cyl->cylinder_use < NUM_GAS_USE)
		put_format(b, " use=%s",
			   cyl->cylinder_use == NOT_USED ? "not-used" : cylinderuse_text[cyl->cylinder_use]);
	if (cyl->depth.mm)
		put_milli(b, " depth=", cyl->depth.mm, "m");
	put_string(b, "\n");
}

// The dive is not const because a missing identity is created and stored in it at the end.
void git_save_dive_file(struct membuffer *b, struct dive *dive)
{
	// Minutes are not carried into hours: 3725 seconds becomes 62:05 min.
	if (dive->duration.seconds > 0)
		put_format(b, "duration %u:%02u min\n", (unsigned)dive->duration.seconds / 60,
			   (unsigned)dive->duration.seconds % 60);
	if (dive->rating)
		put_format(b, "rating %d\n", dive->rating);
	if (dive->visibility)
		put_format(b, "visibility %d\n", dive->visibility);
	if (dive->tripflag == NO_TRIP)
		put_string(b, "notrip\n");
	if (dive->tag_list) {
		// The separator starts as a space and turns into a comma after the first tag, so the list
		// has no trailing comma.
		const char *sep = " ";
		put_string(b, "tags");
		for (struct tag_entry *t = dive->tag_list; t; t = t->next) {
			put_string(b, sep);
			put_git_quoted(b, t->tag->source ? t->tag->source : t->tag->name);
			sep = ", ";
		}
		put_string(b, "\n");
	}
	if (dive->dive_site_uuid) {
		// A reference is written only when the site can be found; otherwise it is left out of the
		// file, with a message when verbose, while the dive in memory keeps its uuid.
		if (get_dive_site_by_uuid(dive->dive_site_uuid))
			put_format(b, "divesiteid %08x\n", dive->dive_site_uuid);
		else if (verbose)
			fprintf(stderr, "removed reference to non-existant dive site with uuid %08x\n",
				dive->dive_site_uuid);
	}
	put_text_line(b, "divemaster", dive->divemaster);
	put_text_line(b, "buddy", dive->buddy);
	put_text_line(b, "suit", dive->suit);
	put_text_line(b, "notes", dive->notes);
	int nr = nr_cylinders(dive);
	for (int i = 0; i < nr; i++)
		save_cylinder(b, &dive->cylinder[i]);
	nr = nr_weightsystems(dive);
	for (int i = 0; i < nr; i++) {
		const weightsystem_t *ws = &dive->weightsystem[i];
		put_milli(b, "weightsystem weight=", ws->weight.grams, "kg");
		if (ws->description) {
			put_string(b, " description=");
			put_git_quoted(b, ws->description);
		}
		put_string(b, "\n");
	}
	// A temperature that equals the one obtained from the dive computers is left out here, since
	// git_save_dc_file writes theirs. Only a differing, nonzero value is the dive's own.
	if (dive->airtemp.mkelvin && dive->airtemp.mkelvin != dc_airtemp(&dive->dc))
		put_temperature(b, dive->airtemp, "airtemp ", "°C\n");
	if (dive->watertemp.mkelvin && dive->watertemp.mkelvin != dc_watertemp(&dive->dc))
		put_temperature(b, dive->watertemp, "watertemp ", "°C\n");
	// The new identity is kept in the dive, so saving the same dive again writes the same one.
	if (!dive->identity)
		dive->identity = git_new_dive_identity();
	git_put_dive_identity(b, dive->identity);
}

static void save_event(struct membuffer *b, struct dive *dive, const struct event *ev)
{
	put_format(b, "event %d:%02d", ev->time.seconds / 60, ev->time.seconds % 60);
	if (ev->type)
		put_format(b, " type=%d", ev->type);
	if (ev->flags)
		put_format(b, " flags=%d", ev->flags);
	if (ev->value)
		put_format(b, " value=%d", ev->value);
	put_string(b, " name=");
	put_git_quoted(b, ev->name);
	if (event_is_gaschange(ev)) {
		struct gasmix mix = ev->gas.mix;
		// The cylinder's present mix takes precedence over the mix stored in the event. With index
		// 1 and 32% oxygen in that cylinder the line gains " cylinder=1 o2=32.0%". A negative
		// index names no cylinder, and the event's own mix is used.
		if (ev->gas.index >= 0) {
			put_format(b, " cylinder=%d", ev->gas.index);
			if (ev->gas.index < MAX_CYLINDERS)
				mix = dive->cylinder[ev->gas.index].gasmix;
		}
		put_gasmix(b, mix);
	}
	put_string(b, "\n");
}

namespace
{

// What the previous sample line of a record stated.
struct sample_memory {
	// ndl and bearing start at -1 so that a 0 in the first sample counts as a change and is
	// written. The other values start at 0, and a first sample holding 0 leaves them unstated.
	int ndl = -1, tts = 0, stoptime = 0, stopdepth = 0, cns = 0, rbt = 0;
	bool in_deco = false;
	int o2sensor[3] = {0, 0, 0};
	int setpoint = 0, heartbeat = 0, bearing = -1;
	int sensor = 0;
};

} // namespace

static void put_minsec(struct membuffer *b, const char *pre, int seconds)
{
	unsigned int s = (unsigned int)seconds;
	put_format(b, "%s%u:%02u", pre, s / 60, s % 60);
}

// Time, depth and temperature are handed over for every sample. The values from ndl onwards appear
// only when they differ from what old remembers, and old is updated as they are written.
static void save_sample(struct membuffer *b, const struct sample *s, struct sample_memory *old, int o2sensor)
{
	put_format(b, "%3u:%02u", (unsigned)s->time.seconds / 60, (unsigned)s->time.seconds % 60);
	put_milli(b, " ", s->depth.mm, "m");
	put_temperature(b, s->temperature, " ", "°C");
	for (int i = 0; i < 2; i++) {
		if (!s->pressure[i].mbar)
			continue;
		// There are three forms of pressure. With a negative o2sensor each value carries its
		// sensor number after a colon. Otherwise the oxygen sensor's value gets its own keyword,
		// and any other value relies on the sensor last stated.
		if (o2sensor < 0) {
			put_milli(b, " ", s->pressure[i].mbar, "bar");
			put_format(b, ":%d", s->sensor[i]);
		} else if (s->sensor[i] == o2sensor) {
			put_milli(b, " o2pressure=", s->pressure[i].mbar, "bar");
		} else {
			// The sensor goes first: a reader attributes a pressure to the sensor in force
			// when it meets the value.
			if (s->sensor[i] != old->sensor) {
				put_format(b, " sensor=%d", s->sensor[i]);
				old->sensor = s->sensor[i];
			}
			put_milli(b, " ", s->pressure[i].mbar, "bar");
		}
	}
	if (s->ndl.seconds != old->ndl) {
		put_minsec(b, " ndl=", s->ndl.seconds);
		old->ndl = s->ndl.seconds;
	}
	if (s->tts.seconds != old->tts) {
		put_minsec(b, " tts=", s->tts.seconds);
		old->tts = s->tts.seconds;
	}
	if (s->in_deco != old->in_deco) {
		put_format(b, " in_deco=%d", s->in_deco ? 1 : 0);
		old->in_deco = s->in_deco;
	}
	if (s->stoptime.seconds != old->stoptime) {
		put_minsec(b, " stoptime=", s->stoptime.seconds);
		old->stoptime = s->stoptime.seconds;
	}
	if (s->stopdepth.mm != old->stopdepth) {
		put_milli(b, " stopdepth=", s->stopdepth.mm, "m");
		old->stopdepth = s->stopdepth.mm;
	}
	if (s->cns != old->cns) {
		put_format(b, " cns=%u%%", s->cns);
		old->cns = s->cns;
	}
	if (s->rbt.seconds != old->rbt) {
		put_minsec(b, " rbt=", s->rbt.seconds);
		old->rbt = s->rbt.seconds;
	}
	if (s->o2sensor[0].mbar != old->o2sensor[0]) {
		put_milli(b, " sensor1=", s->o2sensor[0].mbar, "bar");
		old->o2sensor[0] = s->o2sensor[0].mbar;
	}
	for (int i = 1; i < 3; i++) {
		if (s->o2sensor[i].mbar && s->o2sensor[i].mbar != old->o2sensor[i]) {
			// Keywords count from 1 while the array counts from 0, so index 1 is written as
			// sensor2.
			put_format(b, " sensor%d=", i + 1);
			put_milli(b, "", s->o2sensor[i].mbar, "bar");
			old->o2sensor[i] = s->o2sensor[i].mbar;
		}
	}
	if (s->setpoint.mbar != old->setpoint) {
		put_milli(b, " po2=", s->setpoint.mbar, "bar");
		old->setpoint = s->setpoint.mbar;
	}
	// A return to 0 is written too: the reader carries each value over to the next sample.
	if (s->heartbeat != old->heartbeat) {
		put_format(b, " heartbeat=%d", s->heartbeat);
		old->heartbeat = s->heartbeat;
	}
	if (s->bearing.degrees != old->bearing) {
		put_format(b, " bearing=%d°", s->bearing.degrees);
		old->bearing = s->bearing.degrees;
	}
	put_string(b, "\n");
}

void git_save_dc_file(struct membuffer *b, struct dive *dive, struct divecomputer *dc)
{
	put_text_line(b, "model", dc->model);
	if (dc->deviceid)
		put_format(b, "deviceid %08x\n", dc->deviceid);
	if (dc->diveid)
		put_format(b, "diveid %08x\n", dc->diveid);
	// A start time is stated only when it differs from the dive's, so a computer without a date
	// line shares the dive's time.
	if (dc->when && dc->when != dive->when) {
		git_date_parts d = git_split_date(dc->when);
		put_format(b, "date %04u-%02u-%02u\n", (unsigned)d.year, (unsigned)d.month, (unsigned)d.day);
		put_format(b, "time %02u:%02u:%02u\n", (unsigned)d.hour, (unsigned)d.min, (unsigned)d.sec);
	}
	// The comma joins both calls into one statement, which keeps the unit under the condition;
	// splitting it needs braces.
	if (dc->duration.seconds && dc->duration.seconds != dive->duration.seconds)
		put_minsec(b, "duration ", dc->duration.seconds), put_string(b, "min\n");
	// Open circuit is the unstated mode, and its sensor count is left out with it. The upper bound
	// keeps the index inside divemode_text.
	if (dc->divemode != OC && dc->divemode < NUM_DC_TYPE) {
		put_format(b, "dctype %s\n", divemode_text[dc->divemode]);
		put_format(b, "numberofoxygensensors %d\n", dc->no_o2sensors);
	}
	put_depth(b, dc->maxdepth, "maxdepth ", "m\n");
	put_depth(b, dc->meandepth, "meandepth ", "m\n");
	put_temperature(b, dc->airtemp, "airtemp ", "°C\n");
	put_temperature(b, dc->watertemp, "watertemp ", "°C\n");
	put_pressure(b, dc->surface_pressure, "surfacepressure ", "bar\n");
	if (dc->salinity && dc->salinity != SEAWATER_SALINITY)
		put_salinity(b, dc->salinity, "salinity ", "g/l\n");
	if (dc->surfacetime.seconds)
		put_minsec(b, "surfacetime ", dc->surfacetime.seconds), put_string(b, "min\n");
	for (const struct extra_data *ed = dc->extra_data; ed; ed = ed->next) {
		if (!ed->key || !ed->value)
			continue;
		put_string(b, "keyvalue ");
		put_git_quoted(b, ed->key);
		put_string(b, " ");
		put_git_quoted(b, ed->value);
		put_string(b, "\n");
	}
	for (const struct event *ev = dc->events; ev; ev = ev->next)
		save_event(b, dive, ev);

	int o2sensor = legacy_format_o2pressures(dive, dc);
	struct sample_memory old;
	if (o2sensor >= 0) {
		// The starting sensor is the lowest one that is not the oxygen sensor: 1 when oxygen is on
		// 0, otherwise 0. Pressures from it need no sensor= until another sensor has come between.
		old.sensor = o2sensor == 0 ? 1 : 0;
	}
	// One memory serves all samples of this computer and must see them in order. It is made anew
	// on each call, so nothing carries over from one dive computer to the next.
	for (int i = 0; i < dc->samples; i++)
		save_sample(b, &dc->sample[i], &old, o2sensor);
}

void git_save_picture_file(struct membuffer *b, const struct picture *pic)
{
	put_text_line(b, "filename", pic->filename);
	put_gps(b, pic->latitude, pic->longitude);
	put_text_line(b, "hash", pic->hash);
}

// The subject of a commit: the dive's number (the count when it has none), its site and its
// trip, then the models of its dive computers.
static void put_commit_subject(struct membuffer *b, const struct dive *dive, int count)
{
	struct dive_site *ds = get_dive_site_by_uuid(dive->dive_site_uuid);
	const char *location = ds && ds->name ? ds->name : "no location";
	put_format(b, "dive %d: %s", dive->number ? dive->number : count, location);
	const dive_trip_t *trip = dive->divetrip;
	// The trip's place is added only when it says something new: site Reef in trip Red Sea gives
	// "dive 42: Reef (Red Sea)", while equal names appear once.
	if (trip && trip->location && *trip->location && strcmp(trip->location, location))
		put_format(b, " (%s)", trip->location);
	put_string(b, "\n");
	// The first separator is a newline, which leaves the blank line between subject and body that
	// git expects; later models follow a comma.
	const char *sep = "\n";
	for (const struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		if (!dc->model || !*dc->model)
			continue;
		put_format(b, "%s%s", sep, dc->model);
		sep = ", ";
	}
	put_string(b, "\n");
}

// Taken when the dive is named: a deleted dive is no longer in the table when the log is saved.
static std::string commit_subject;

void set_git_commit_dive(const struct dive *dive)
{
	// Cleared first, so passing null withdraws a subject set earlier.
	commit_subject.clear();
	if (!dive)
		return;
	struct membuffer b = {};
	put_commit_subject(&b, dive, dive_table.nr);
	// The text is copied into the string before the buffer is freed.
	commit_subject.assign(b.buffer, b.len);
	free_buffer(&b);
}

void git_commit_message(struct membuffer *b, bool create_empty)
{
	std::string subject;
	// The swap empties the stored subject before any return, even for the empty first commit, so
	// it can never describe a later save.
	subject.swap(commit_subject);
	if (create_empty) {
		put_string(b, "Initial commit to create empty repo.\n\n");
		return;
	}
	if (!subject.empty())
		put_bytes(b, subject.data(), (int)subject.size());
	else if (dive_table.nr > 0)
		put_commit_subject(b, dive_table.dives[dive_table.nr - 1], dive_table.nr);
	char *agent = tolvenmark_user_agent();
	put_format(b, "Created by %s\n", agent ? agent : "");
	// The agent string belongs to this function once returned, and free accepts a null one.
	free(agent);
}
