#include "core/save-xml.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxslt/xsltutils.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/fixup.h"
#include "core/gettext.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/membuffer.h"
#include "core/parse-xml.h"
#include "core/platform.h"
#include "core/pictures/picturestore.h"
#include "core/pref.h"
#include "core/qthelper-xslt.h"
#include "core/git/save-git.h"
#include "core/git/savelock.h"
#include "core/timeconv.h"
#include "core/utf8.h"

#define XML_VERSION 3

static bool is_ascii_space(unsigned char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Escaped text between pre and post; nothing at all for a missing or blank text. Texts that are
// not valid UTF-8 are repaired on the way out so that the document always reads back.
static void show_utf8(struct membuffer *b, const char *text, const char *pre, const char *post,
		      int is_attribute)
{
	if (!text)
		return;
	while (is_ascii_space((unsigned char)*text))
		text++;
	size_t len = strlen(text);
	while (len && is_ascii_space((unsigned char)text[len - 1]))
		len--;
	if (!len)
		return;
	char *cleaned = utf8_valid_copy(text, len);
	put_string(b, pre);
	put_quoted(b, cleaned, is_attribute, 0);
	put_string(b, post);
	free(cleaned);
}

static void show_date(struct membuffer *b, timestamp_t when)
{
	// An undated dive or trip has no date to write; the reader leaves it undated.
	if (!when)
		return;
	struct tm tm;
	utc_mkdate(when, &tm);
	put_format(b, " date='%04u-%02u-%02u'", (unsigned)tm.tm_year, (unsigned)tm.tm_mon + 1,
		   (unsigned)tm.tm_mday);
	if (tm.tm_hour || tm.tm_min || tm.tm_sec)
		put_format(b, " time='%02u:%02u:%02u'", (unsigned)tm.tm_hour, (unsigned)tm.tm_min,
			   (unsigned)tm.tm_sec);
}

static void show_index(struct membuffer *b, int value, const char *pre, const char *post)
{
	if (value)
		put_format(b, " %s%d%s", pre, value, post);
}

static void put_percent(struct membuffer *b, const char *pre, int permille)
{
	put_format(b, "%s%u.%u%%'", pre, (unsigned)permille / 10, (unsigned)permille % 10);
}

static void put_gasmix(struct membuffer *b, const struct gasmix *mix)
{
	int o2 = mix->o2.permille;
	int he = mix->he.permille;
	if (o2)
		put_percent(b, " o2='", o2);
	// Helium beside an unset oxygen fraction is still helium: dropping it changed the gas on reload.
	if (he)
		put_percent(b, " he='", he);
}

static void save_cylinder_info(struct membuffer *b, struct dive *dive)
{
	int nr = nr_cylinders(dive);
	for (int i = 0; i < nr; i++) {
		cylinder_t *cylinder = &dive->cylinder[i];
		put_format(b, "  <cylinder");
		if (cylinder->type.size.mliter)
			put_milli(b, " size='", cylinder->type.size.mliter, " l'");
		put_pressure(b, cylinder->type.workingpressure, " workpressure='", " bar'");
		show_utf8(b, cylinder->type.description, " description='", "'", 1);
		put_gasmix(b, &cylinder->gasmix);
		put_pressure(b, cylinder->start, " start='", " bar'");
		put_pressure(b, cylinder->end, " end='", " bar'");
		if (cylinder->cylinder_use > OC_GAS && cylinder->cylinder_use < NUM_GAS_USE)
			show_utf8(b, cylinderuse_text[cylinder->cylinder_use], " use='", "'", 1);
		put_depth(b, cylinder->depth, " depth='", " m'");
		put_format(b, " />\n");
	}
}

static void save_weightsystem_info(struct membuffer *b, struct dive *dive)
{
	int nr = nr_weightsystems(dive);
	for (int i = 0; i < nr; i++) {
		weightsystem_t *ws = &dive->weightsystem[i];
		put_format(b, "  <weightsystem");
		put_milli(b, " weight='", ws->weight.grams, " kg'");
		show_utf8(b, ws->description, " description='", "'", 1);
		put_format(b, " />\n");
	}
}

static void save_dive_temperature(struct membuffer *b, struct dive *dive)
{
	if (!dive->airtemp.mkelvin && !dive->watertemp.mkelvin)
		return;
	unsigned int air = dc_airtemp(&dive->dc), water = dc_watertemp(&dive->dc);
	if (dive->airtemp.mkelvin == air && dive->watertemp.mkelvin == water)
		return;
	put_format(b, "  <divetemperature");
	if (dive->airtemp.mkelvin != air)
		put_temperature(b, dive->airtemp, " air='", " C'");
	if (dive->watertemp.mkelvin != water)
		put_temperature(b, dive->watertemp, " water='", " C'");
	put_format(b, "/>\n");
}

static void save_depths(struct membuffer *b, struct divecomputer *dc)
{
	if (!dc->maxdepth.mm && !dc->meandepth.mm)
		return;
	put_format(b, "  <depth");
	put_depth(b, dc->maxdepth, " max='", " m'");
	put_depth(b, dc->meandepth, " mean='", " m'");
	put_format(b, " />\n");
}

static void save_temperatures(struct membuffer *b, struct divecomputer *dc)
{
	if (!dc->airtemp.mkelvin && !dc->watertemp.mkelvin)
		return;
	put_format(b, "  <temperature");
	put_temperature(b, dc->airtemp, " air='", " C'");
	put_temperature(b, dc->watertemp, " water='", " C'");
	put_format(b, " />\n");
}

static void save_airpressure(struct membuffer *b, struct divecomputer *dc)
{
	if (!dc->surface_pressure.mbar)
		return;
	put_format(b, "  <surface");
	put_pressure(b, dc->surface_pressure, " pressure='", " bar'");
	put_format(b, " />\n");
}

static void save_salinity(struct membuffer *b, struct divecomputer *dc)
{
	if (!dc->salinity || dc->salinity == SEAWATER_SALINITY)
		return;
	put_format(b, "  <water");
	put_salinity(b, dc->salinity, " salinity='", " g/l'");
	put_format(b, " />\n");
}

static void save_extra_data(struct membuffer *b, struct extra_data *ed)
{
	for (; ed; ed = ed->next) {
		if (!ed->key || !ed->value)
			continue;
		put_format(b, "  <extradata");
		show_utf8(b, ed->key, " key='", "'", 1);
		show_utf8(b, ed->value, " value='", "'", 1);
		put_format(b, " />\n");
	}
}

static void save_one_event(struct membuffer *b, struct dive *dive, struct event *ev)
{
	put_format(b, "  <event time='%d:%02d min'", ev->time.seconds / 60, ev->time.seconds % 60);
	show_index(b, ev->type, "type='", "'");
	show_index(b, ev->flags, "flags='", "'");
	show_index(b, ev->value, "value='", "'");
	show_utf8(b, ev->name, " name='", "'", 1);
	if (event_is_gaschange(ev)) {
		if (ev->gas.index >= 0)
			put_format(b, " %s%d%s", "cylinder='", ev->gas.index, "'");
		const struct gasmix *mix = get_gasmix_from_event(dive, ev);
		if (mix)
			put_gasmix(b, mix);
	}
	put_format(b, " />\n");
}

// A sample line is the bulk of a log: written as one record, its room made once. The longest
// line (every attribute, every number at its widest) is well under this.
static const size_t sample_room = 768;

static void save_sample(struct membuffer *b, struct sample *sample, struct sample *old, int o2sensor)
{
	mb_record r(b, sample_room);
	r.text("  <sample time='");
	r.minutes(sample->time.seconds);
	r.text(" min' depth='");
	r.milli(sample->depth.mm);
	r.text(" m'");
	if (sample->temperature.mkelvin && sample->temperature.mkelvin != old->temperature.mkelvin) {
		r.text(" temp='");
		r.milli((int)(sample->temperature.mkelvin - ZERO_C_IN_MKELVIN));
		r.text(" C'");
		old->temperature = sample->temperature;
	}

	for (int i = 0; i < 2; i++) {
		pressure_t p = sample->pressure[i];
		if (!p.mbar)
			continue;
		int sensor = sample->sensor[i];
		// A second value for the same cylinder would repeat an attribute, and a document
		// with a repeated attribute cannot be read at all: the first value stays.
		if (i == 1 && sample->pressure[0].mbar && sensor == sample->sensor[0])
			continue;
		if (o2sensor < 0) {
			r.text(" pressure");
			r.number((unsigned int)sensor);
			r.text("='");
		} else if (sensor == o2sensor) {
			r.text(" o2pressure='");
		} else {
			r.text(" pressure='");
		}
		r.milli(p.mbar);
		r.text(" bar'");
		if (o2sensor >= 0 && sensor != o2sensor && sensor != old->sensor[0]) {
			r.text(" sensor='");
			r.number((unsigned int)sensor);
			r.text("'");
			old->sensor[0] = (uint8_t)sensor;
		}
	}

	if (sample->ndl.seconds != old->ndl.seconds) {
		r.text(" ndl='");
		r.minutes(sample->ndl.seconds);
		r.text(" min'");
		old->ndl = sample->ndl;
	}
	if (sample->tts.seconds != old->tts.seconds) {
		r.text(" tts='");
		r.minutes(sample->tts.seconds);
		r.text(" min'");
		old->tts = sample->tts;
	}
	if (sample->rbt.seconds) {
		r.text(" rbt='");
		r.minutes(sample->rbt.seconds);
		r.text(" min'");
	}
	if (sample->in_deco != old->in_deco) {
		r.text(sample->in_deco ? " in_deco='1'" : " in_deco='0'");
		old->in_deco = sample->in_deco;
	}
	if (sample->stoptime.seconds != old->stoptime.seconds) {
		r.text(" stoptime='");
		r.minutes(sample->stoptime.seconds);
		r.text(" min'");
		old->stoptime = sample->stoptime;
	}
	if (sample->stopdepth.mm != old->stopdepth.mm) {
		r.text(" stopdepth='");
		r.milli(sample->stopdepth.mm);
		r.text(" m'");
		old->stopdepth = sample->stopdepth;
	}
	if (sample->cns != old->cns) {
		r.text(" cns='");
		r.number(sample->cns);
		r.text("%'");
		old->cns = sample->cns;
	}
	static const char sensor_attr[3][11] = {" sensor1='", " sensor2='", " sensor3='"};
	for (int i = 0; i < 3; i++) {
		if (sample->o2sensor[i].mbar && sample->o2sensor[i].mbar != old->o2sensor[i].mbar) {
			r.text(sensor_attr[i]);
			r.milli(sample->o2sensor[i].mbar);
			r.text(" bar'");
			old->o2sensor[i] = sample->o2sensor[i];
		}
	}
	if (sample->setpoint.mbar != old->setpoint.mbar) {
		r.text(" po2='");
		r.milli(sample->setpoint.mbar);
		r.text(" bar'");
		old->setpoint = sample->setpoint;
	}
	// The reader carries values over from the previous sample, so a change back to 0 is
	// written too; otherwise the old rate or bearing would reappear.
	if (sample->heartbeat != old->heartbeat) {
		r.text(" heartbeat='");
		r.number(sample->heartbeat);
		r.text("'");
		old->heartbeat = sample->heartbeat;
	}
	if (sample->bearing.degrees != old->bearing.degrees) {
		r.text(" bearing='");
		r.signed_number(sample->bearing.degrees);
		r.text("'");
		old->bearing = sample->bearing;
	}
	r.text(" />\n");
}

static void save_samples(struct membuffer *b, struct dive *dive, struct divecomputer *dc)
{
	int o2sensor = legacy_format_o2pressures(dive, dc);
	struct sample dummy = {};
	dummy.ndl.seconds = -1;
	dummy.bearing.degrees = -1;
	// The reader starts the first sensor slot the same way.
	dummy.sensor[0] = get_cylinder_idx_by_use(dive, OXYGEN) == 0 ? 1 : 0;
	for (int i = 0; i < dc->samples; i++)
		save_sample(b, &dc->sample[i], &dummy, o2sensor);
}

static void save_dc(struct membuffer *b, struct dive *dive, struct divecomputer *dc)
{
	put_format(b, "  <divecomputer");
	show_utf8(b, dc->model, " model='", "'", 1);
	if (dc->deviceid)
		put_format(b, " deviceid='%08x'", dc->deviceid);
	if (dc->diveid)
		put_format(b, " diveid='%08x'", dc->diveid);
	if (dc->when && dc->when != dive->when)
		show_date(b, dc->when);
	if (dc->duration.seconds && dc->duration.seconds != dive->dc.duration.seconds)
		put_duration(b, dc->duration, " duration='", " min'");
	if (dc->divemode != OC && dc->divemode > OC && dc->divemode < NUM_DC_TYPE) {
		put_format(b, " dctype='%s'", divemode_text[dc->divemode]);
		if (dc->no_o2sensors)
			put_format(b, " no_o2sensors='%d'", dc->no_o2sensors);
	}
	put_format(b, ">\n");
	save_depths(b, dc);
	save_temperatures(b, dc);
	save_airpressure(b, dc);
	save_salinity(b, dc);
	put_duration(b, dc->surfacetime, "  <surfacetime>", " min</surfacetime>\n");
	save_extra_data(b, dc->extra_data);
	for (struct event *ev = dc->events; ev; ev = ev->next)
		save_one_event(b, dive, ev);
	save_samples(b, dive, dc);
	put_format(b, "  </divecomputer>\n");
}

static void save_picture(struct membuffer *b, struct picture *pic)
{
	put_string(b, "  <picture filename='");
	if (pic->filename) {
		char *name = utf8_valid_copy(pic->filename, strlen(pic->filename));
		put_quoted(b, name, 1, 0);
		free(name);
	}
	put_string(b, "'");
	if (pic->offset.seconds) {
		int offset = pic->offset.seconds;
		char sign = '+';
		unsigned int abs_offset = (unsigned int)offset;
		if (offset < 0) {
			sign = '-';
			abs_offset = 0u - abs_offset;
		}
		put_format(b, " offset='%c%u:%02u min'", sign, abs_offset / 60, abs_offset % 60);
	}
	if (pic->latitude.udeg || pic->longitude.udeg) {
		put_degrees(b, pic->latitude, " gps='", " ");
		put_degrees(b, pic->longitude, "", "'");
	}
	// The picture store knows the hash of files it has seen; until it has seen this one, the
	// hash read with the log is kept rather than dropped.
	char *hash = hashstring(pic->filename);
	const char *text = hash && *hash ? hash : pic->hash ? pic->hash : "";
	put_string(b, " hash='");
	put_quoted(b, text, 1, 0);
	put_string(b, "'");
	free(hash);
	put_string(b, "/>\n");
}

static void save_tags(struct membuffer *b, struct tag_entry *entry)
{
	if (!entry)
		return;
	const char *sep = " tags='";
	for (; entry; entry = entry->next) {
		struct divetag *tag = entry->tag;
		const char *text = tag->source ? tag->source : tag->name;
		put_string(b, sep);
		if (text) {
			char *clean = utf8_valid_copy(text, strlen(text));
			put_quoted(b, clean, 1, 0);
			free(clean);
		}
		sep = ", ";
	}
	put_string(b, "'");
}

void save_one_dive_to_mb(struct membuffer *b, struct dive *dive)
{
	put_string(b, "<dive");
	if (dive->number)
		put_format(b, " number='%d'", dive->number);
	if (dive->tripflag == NO_TRIP)
		put_format(b, " tripflag='NOTRIP'");
	if (dive->rating)
		put_format(b, " rating='%d'", dive->rating);
	if (dive->visibility)
		put_format(b, " visibility='%d'", dive->visibility);
	save_tags(b, dive->tag_list);
	if (dive->dive_site_uuid) {
		if (get_dive_site_by_uuid(dive->dive_site_uuid))
			put_format(b, " divesiteid='%8x'", dive->dive_site_uuid);
		else if (verbose)
			fprintf(stderr, "removed reference to non-existant dive site with uuid %08x\n",
				dive->dive_site_uuid);
	}
	show_date(b, dive->when);
	if (dive->dc.duration.seconds > 0)
		put_format(b, " duration='%u:%02u min'>\n", (unsigned)dive->dc.duration.seconds / 60,
			   (unsigned)dive->dc.duration.seconds % 60);
	else
		put_format(b, ">\n");
	show_utf8(b, dive->divemaster, "  <divemaster>", "</divemaster>\n", 0);
	show_utf8(b, dive->buddy, "  <buddy>", "</buddy>\n", 0);
	show_utf8(b, dive->notes, "  <notes>", "</notes>\n", 0);
	show_utf8(b, dive->suit, "  <suit>", "</suit>\n", 0);
	save_cylinder_info(b, dive);
	save_weightsystem_info(b, dive);
	save_dive_temperature(b, dive);
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next)
		save_dc(b, dive, dc);
	for (struct picture *pic = dive->picture_list; pic; pic = pic->next)
		save_picture(b, pic);
	put_format(b, "</dive>\n");
}

int save_dive(FILE *f, struct dive *dive)
{
	struct membufferpp buf;
	save_one_dive_to_mb(&buf, dive);
	flush_buffer(&buf, f);
	return 0;
}

// A save streams the document: once the text has grown past this, it leaves at the next dive.
static const unsigned int xml_chunk = 1 << 20;

// Empties the buffer; called between dives, so it never cuts into text still being written.
typedef std::function<void(struct membuffer *)> xml_flush;

static void flush_between_dives(struct membuffer *b, const xml_flush *flush)
{
	if (flush && b->len >= xml_chunk)
		(*flush)(b);
}

// dives: the trip's dives in table order.
static void save_trip(struct membuffer *b, dive_trip_t *trip, const std::vector<struct dive *> &dives,
		      const xml_flush *flush)
{
	put_format(b, "<trip");
	show_date(b, trip->when);
	show_utf8(b, trip->location, " location='", "'", 1);
	put_format(b, ">\n");
	show_utf8(b, trip->notes, "<notes>", "</notes>\n", 0);
	for (struct dive *dive : dives) {
		save_one_dive_to_mb(b, dive);
		flush_between_dives(b, flush);
	}
	put_format(b, "</trip>\n");
}

void save_one_device(void *f, const char *model, uint32_t deviceid, const char *nickname, const char *serial,
		     const char *firmware)
{
	struct membuffer *b = (struct membuffer *)f;
	// A nickname that only repeats the model is no nickname.
	if (nickname && (!*nickname || (model && !strcmp(model, nickname))))
		nickname = nullptr;
	if (serial && !*serial)
		serial = nullptr;
	if (firmware && !*firmware)
		firmware = nullptr;
	if (!serial && !firmware && !nickname)
		return;
	put_format(b, "<divecomputerid");
	show_utf8(b, model, " model='", "'", 1);
	put_format(b, " deviceid='%08x'", deviceid);
	show_utf8(b, serial, " serial='", "'", 1);
	show_utf8(b, firmware, " firmware='", "'", 1);
	show_utf8(b, nickname, " nickname='", "'", 1);
	put_format(b, "/>\n");
}

static void save_site(struct membuffer *b, struct dive_site *ds)
{
	put_format(b, "<site uuid='%8x'", ds->uuid);
	show_utf8(b, ds->name, " name='", "'", 1);
	if (ds->latitude.udeg || ds->longitude.udeg) {
		put_degrees(b, ds->latitude, " gps='", " ");
		put_degrees(b, ds->longitude, "", "'");
	}
	show_utf8(b, ds->description, " description='", "'", 1);
	put_format(b, ">\n");
	show_utf8(b, ds->notes, "  <notes>", " </notes>\n", 0);
	for (int j = 0; ds->taxonomy.category && j < ds->taxonomy.nr && j < TC_NR_CATEGORIES; j++) {
		struct taxonomy *t = &ds->taxonomy.category[j];
		if (t->category == TC_NONE || !t->value)
			continue;
		const char *v = t->value;
		while (is_ascii_space((unsigned char)*v))
			v++;
		if (!*v)
			continue;
		put_format(b, "  <geo cat='%d'", t->category);
		put_format(b, " origin='%d'", (int)t->origin);
		show_utf8(b, t->value, " value='", "'/>\n", 1);
	}
	put_format(b, "</site>\n");
}

static void save_dives_to(struct membuffer *b, bool select_only, const xml_flush *flush)
{
	put_format(b, "<divelog program='tolvenmark' version='%d'>\n<settings>\n", XML_VERSION);
	if (prefs.save_userid_local) {
		// Escaped and unpadded; the reader trims it.
		put_string(b, "  <userid>");
		if (prefs.userid) {
			char *clean = utf8_valid_copy(prefs.userid, strlen(prefs.userid));
			put_quoted(b, clean, 0, 0);
			free(clean);
		}
		put_string(b, "</userid>\n");
	}
	call_for_each_dc(b, save_one_device, select_only);
	if (autogroup)
		put_format(b, "  <autogroup state='1' />\n");
	put_format(b, "</settings>\n");

	dive_site_table_sort();
	put_format(b, "<divesites>\n");
	// Dives per site, all and selected, counted in one pass rather than once per site.
	std::unordered_map<uint32_t, std::pair<int, int>> used;
	for (int j = 0; j < dive_table.nr; j++) {
		std::pair<int, int> &n = used[dive_table.dives[j]->dive_site_uuid];
		n.first++;
		n.second += dive_table.dives[j]->selected;
	}
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = get_dive_site(i);
		auto count = used.find(ds->uuid);
		if (dive_site_is_empty(ds) || count == used.end()) {
			uint32_t uuid = ds->uuid;
			for (int j = 0; j < dive_table.nr; j++) {
				struct dive *d = dive_table.dives[j];
				if (d->dive_site_uuid == uuid)
					d->dive_site_uuid = 0;
			}
			// Its dives now count as having no site.
			if (count != used.end() && uuid) {
				std::pair<int, int> moved = count->second;
				used.erase(count);
				used[0].first += moved.first;
				used[0].second += moved.second;
			}
			delete_dive_site(uuid);
			i--;
			continue;
		}
		if (select_only && !count->second.second)
			continue;
		save_site(b, ds);
	}
	put_format(b, "</divesites>\n<dives>\n");

	for (dive_trip_t *trip = dive_trip_list; trip; trip = trip->next)
		trip->index = 0;
	// Each trip's dives gathered in one pass, rather than a pass over the table per trip.
	std::unordered_map<dive_trip_t *, std::vector<struct dive *>> trip_dives;
	if (!select_only)
		for (int i = 0; i < dive_table.nr; i++)
			if (dive_table.dives[i]->divetrip)
				trip_dives[dive_table.dives[i]->divetrip].push_back(dive_table.dives[i]);
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (select_only) {
			if (dive->selected)
				save_one_dive_to_mb(b, dive);
		} else if (!dive->divetrip) {
			save_one_dive_to_mb(b, dive);
		} else if (!dive->divetrip->index) {
			dive->divetrip->index = 1;
			save_trip(b, dive->divetrip, trip_dives[dive->divetrip], flush);
		}
		flush_between_dives(b, flush);
	}
	put_format(b, "</dives>\n</divelog>\n");
	if (flush)
		(*flush)(b);
}

void save_dives_buffer(struct membuffer *b, bool select_only)
{
	save_dives_to(b, select_only, nullptr);
}

// The backup's name when the log's extension is one of ours, "" otherwise.
static std::string backup_name(const char *name, const char *ext, const char *new_ext)
{
	size_t len = strlen(name);
	size_t a = strlen(ext);
	// The file name needs at least one character, a "." and then the old extension.
	if (len < a + 2 || name[len - a - 1] != '.' || name[len - a - 2] == '/' ||
	    strcasecmp(name + len - a, ext))
		return std::string();
	std::string newname(name, len - a);
	newname += new_ext;
	return newname;
}

static std::string backup_name_of(const char *filename, int version)
{
	static const char *extensions[] = {"xml", "tvmk"};
	size_t len = strlen(filename);
	for (const char *ext : extensions) {
		size_t elen = strlen(ext);
		if (len < elen || strcasecmp(filename + len - elen, ext))
			continue;
		std::string new_ext;
		if (version > 2) {
			new_ext = "bak";
		} else {
			char buf[64];
			snprintf(buf, sizeof(buf), "%s.v%d", ext, version);
			new_ext = buf;
		}
		return backup_name(filename, ext, new_ext.c_str());
	}
	return std::string();
}

std::string log_backup_name(const char *filename)
{
	return backup_name_of(filename, 3);
}

static int save_failed(int err)
{
	return report_error("Save failed (%s)", strerror(err));
}

static bool write_all(int fd, const char *data, size_t len)
{
	while (len) {
		ssize_t n = write(fd, data, len);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		data += n;
		len -= (size_t)n;
	}
	return true;
}

static void sync_directory_of(const char *filename)
{
	std::string dir(filename);
	size_t slash = dir.rfind('/');
	dir = slash == std::string::npos ? std::string(".")
	      : slash == 0		 ? std::string("/")
					 : dir.substr(0, slash);
	int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

static std::string dir_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? std::string(".")
	       : slash == 0		  ? std::string("/")
					  : path.substr(0, slash);
}

static std::string base_of(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A log reached through symbolic links is saved beside the file they lead to, so the links keep
// naming the log.
static std::string resolve_links(const char *filename)
{
	std::string path(filename);
	for (int depth = 0; depth < 40; depth++) {
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
			return path;
		std::string target(PATH_MAX, '\0');
		ssize_t n = readlink(path.c_str(), &target[0], target.size());
		if (n <= 0 || (size_t)n >= target.size())
			return path;
		target.resize((size_t)n);
		path = target[0] == '/' ? target : dir_of(path) + "/" + target;
	}
	return path;
}

// Temporary files of a save are ".<log name>.tvmk-save-XXXXXX" beside the log.
static std::string temp_prefix(const std::string &log)
{
	return "." + base_of(log) + ".tvmk-save-";
}

// What a killed save left beside this log; only files of our own pattern.
static void remove_stale_temps(const std::string &log)
{
	std::string dir = dir_of(log), prefix = temp_prefix(log);
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
			std::string path = dir + "/" + name;
			struct stat st;
			if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
				unlink(path.c_str());
		}
	}
	closedir(d);
}

static int make_temp(const std::string &log, std::string *name)
{
	*name = dir_of(log) + "/" + temp_prefix(log) + "XXXXXX";
	return mkostemp(&(*name)[0], O_CLOEXEC);
}

// A copy where the file system has no hard links.
static bool copy_to(const std::string &from, int to)
{
	int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buf[65536];
	bool ok = true;
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			ok = n == 0;
			break;
		}
		if (!write_all(to, buf, (size_t)n)) {
			ok = false;
			break;
		}
	}
	close(fd);
	return ok && fsync(to) == 0;
}

// The old log becomes the backup while its own name stays: a second name for the same file
// (or a copy), moved over the old backup in one step.
static void make_backup(const std::string &log)
{
	std::string backup = backup_name_of(log.c_str(), last_xml_version);
	struct stat st;
	if (backup.empty() || lstat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return;
	std::string tmp;
	int fd = make_temp(log, &tmp);
	if (fd < 0)
		return;
	bool ok;
	if (unlink(tmp.c_str()) == 0 && link(log.c_str(), tmp.c_str()) == 0) {
		ok = true;
	} else {
		close(fd);
		fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
		ok = fd >= 0 && copy_to(log, fd);
	}
	if (fd >= 0)
		close(fd);
	save_crash_point("xml-backup-temp");
	if (!ok || tolvenmark_rename(tmp.c_str(), backup.c_str()) != 0)
		fprintf(stderr, "Could not make the backup %s of %s\n", backup.c_str(), log.c_str());
	// A rename between two names of one file (a backup left by a killed save) keeps both.
	unlink(tmp.c_str());
}

static int errno_or_eio(void)
{
	return errno ? errno : EIO;
}

// Writes the file's contents to fd; 0 or an errno.
typedef std::function<int(int fd)> content_writer;

// The extended attributes of two files (names and values) are the same.
static bool same_attributes(int fd, const char *path)
{
	char names[4096], other[4096];
	ssize_t n = flistxattr(fd, names, sizeof(names));
	int n_err = n < 0 ? errno : 0;
	ssize_t m = llistxattr(path, other, sizeof(other));
	int m_err = m < 0 ? errno : 0;
	// Where the file system has none, there is nothing to differ.
	if (n < 0 || m < 0)
		return n_err == ENOTSUP && m_err == ENOTSUP;
	if (n != m || memcmp(names, other, (size_t)n) != 0)
		return false;
	for (ssize_t at = 0; at < n; at += (ssize_t)strlen(names + at) + 1) {
		char a[1024], b[1024];
		ssize_t la = fgetxattr(fd, names + at, a, sizeof(a));
		ssize_t lb = lgetxattr(path, names + at, b, sizeof(b));
		if (la < 0 || la != lb || memcmp(a, b, (size_t)la) != 0)
			return false;
	}
	return true;
}

// The file that the backup step is about to replace, moved to the temporary name to take the
// new log: its pages and disk blocks are written over rather than new ones taken, and nothing
// is freed on the save's path (130 MB of cached pages and blocks for a large log, and a discard
// of them on some disks). Only a plain file with no other name and the owner, group and extended
// attributes that the new file has, so the log gets what a new file would; the log stays as it
// was throughout. fd is the new empty temporary file; returns the file to write (the backup's,
// and *taken set, or fd), -1 with errno on failure.
static int take_old_backup(const std::string &backup, const std::string &tmpname, int fd, bool *taken)
{
	*taken = false;
	struct stat st, fresh;
	if (backup.empty() || lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
	    fstat(fd, &fresh) != 0 || st.st_uid != fresh.st_uid || st.st_gid != fresh.st_gid ||
	    !same_attributes(fd, backup.c_str()))
		return fd;
	if (tolvenmark_rename(backup.c_str(), tmpname.c_str()) != 0)
		return fd;
	// The empty file lost its name to the backup.
	close(fd);
	int old = open(tmpname.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
	struct stat now;
	if (old >= 0 && fstat(old, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
		*taken = true;
		return old;
	}
	if (old >= 0)
		close(old);
	// Not what was checked, or not writable: the backup goes back untouched, a new file is made.
	if (tolvenmark_rename(tmpname.c_str(), backup.c_str()) != 0)
		unlink(tmpname.c_str());
	return open(tmpname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Writes the contents to a temporary file beside the target, with the target's mode (or the
// default mode for a new file), and has it on disk before returning. The file is new, or the
// old backup's (reuse names it, "" for none; *took says whether it was) written over and cut to
// the new length. Returns 0 or an errno; on failure no temporary file is left.
static int write_temp_beside(const std::string &target, const content_writer &write_contents,
			     std::string *tmpname, const std::string &reuse = std::string(),
			     bool *took = nullptr)
{
	int fd = make_temp(target, tmpname);
	if (fd < 0)
		return errno_or_eio();
	bool reused;
	fd = take_old_backup(reuse, *tmpname, fd, &reused);
	if (fd < 0)
		return errno_or_eio();
	if (took)
		*took = reused;
	struct stat st;
	mode_t mode;
	if (stat(target.c_str(), &st) == 0) {
		mode = st.st_mode & 07777;
	} else {
		mode_t mask = umask(0);
		umask(mask);
		mode = 0666 & ~mask;
	}
	int err = 0;
	if (fchmod(fd, mode) != 0)
		err = errno_or_eio();
	if (!err)
		err = write_contents(fd);
	if (!err && reused) {
		off_t end = lseek(fd, 0, SEEK_CUR);
		if (end < 0 || ftruncate(fd, end) != 0)
			err = errno_or_eio();
	}
	if (!err && fsync(fd) != 0)
		err = errno_or_eio();
	if (close(fd) != 0 && !err)
		err = errno;
	if (err)
		unlink(tmpname->c_str());
	return err;
}

// The new document goes to a temporary file beside the old one and replaces it in one rename once
// it is completely on disk; the log's name is present at every instant, so a full disk or a crash
// never leaves a truncated or missing log behind.
static int write_file_safely(const char *name, const content_writer &write_contents)
{
	std::string filename = resolve_links(name);
	remove_stale_temps(filename);
	std::string tmpname;
	bool took = false;
	int err = write_temp_beside(filename, write_contents, &tmpname,
				    backup_name_of(filename.c_str(), last_xml_version), &took);
	if (err) {
		// The backup's file was being written: the log, which stays as it was, is the backup.
		if (took)
			make_backup(filename);
		return save_failed(err);
	}
	save_crash_point("xml-temp");
	make_backup(filename);
	save_crash_point("xml-backup");
	if (tolvenmark_rename(tmpname.c_str(), filename.c_str()) != 0) {
		err = errno;
		unlink(tmpname.c_str());
		return save_failed(err);
	}
	save_crash_point("xml-rename");
	sync_directory_of(filename.c_str());
	return 0;
}

static int write_stdout(bool select_only)
{
	struct membufferpp buf;
	xml_flush flush = [](struct membuffer *b) {
		if (b->len)
			fwrite(b->buffer, 1, b->len, stdout);
		b->len = 0;
	};
	errno = 0;
	save_dives_to(&buf, select_only, &flush);
	if (fflush(stdout) != 0 || ferror(stdout))
		return save_failed(errno_or_eio());
	return 0;
}

// The document goes out in chunks as it is formatted, so the whole log never sits in memory
// at once. After a failed write the rest is still formatted (the save tidies the site table on
// the way) but no longer written.
static int write_log(int fd, bool select_only)
{
	struct membufferpp buf;
	int err = 0;
	off_t written = 0;
	xml_flush flush = [fd, &err, &written](struct membuffer *b) {
		if (!err && !write_all(fd, b->buffer, b->len))
			err = errno_or_eio();
#ifdef __linux__
		// Start putting this chunk on disk now, so the fsync at the end waits only for the tail.
		if (!err)
			sync_file_range(fd, written, b->len, SYNC_FILE_RANGE_WRITE);
#endif
		written += b->len;
		b->len = 0;
	};
	errno = 0;
	save_dives_to(&buf, select_only, &flush);
	return err;
}

int save_dives_logic(const char *filename, bool select_only)
{
	const char *branch = nullptr, *remote = nullptr;
	git_repository *git = is_git_repository(filename, &branch, &remote, false);
	if (git) {
		// The git storage releases the repository and the branch text; the remote is ours.
		int ret = git_save_dives(git, branch, remote, select_only);
		free((void *)remote);
		return ret;
	}

	if (!strcmp(filename, "-"))
		return write_stdout(select_only);
	return write_file_safely(filename, [select_only](int fd) { return write_log(fd, select_only); });
}

int save_dives(const char *filename)
{
	return save_dives_logic(filename, false);
}

// The result goes to a temporary file beside the target and replaces it in one rename, so a
// failed export never leaves a truncated file over an older export.
static int write_export(const char *filename, const char *data, size_t len)
{
	std::string target = resolve_links(filename);
	std::string tmpname;
	auto contents = [data, len](int fd) { return write_all(fd, data, len) ? 0 : errno_or_eio(); };
	int err = write_temp_beside(target, contents, &tmpname);
	if (!err && tolvenmark_rename(tmpname.c_str(), target.c_str()) != 0) {
		err = errno_or_eio();
		unlink(tmpname.c_str());
	}
	if (err)
		return report_error(trGettext("Failed to open %s for writing (%s)"), filename, strerror(err));
	return 0;
}

int export_dives_xslt(const char *filename, bool selected, int units, const char *sheet)
{
	if (verbose)
		fprintf(stderr, "export_dives_xslt with stylesheet %s\n", sheet ? sheet : "(null)");
	if (!filename)
		return report_error("%s", trGettext("No filename for export"));

	struct membufferpp buf;
	save_dives_buffer(&buf, selected);
	xmlDocPtr doc = xmlReadMemory(buf.buffer ? buf.buffer : "", (int)buf.len, "divelog", nullptr, 0);
	if (!doc)
		return report_error("%s", trGettext("Failed to read XML memory"));
	xsltStylesheetPtr xslt = sheet ? get_stylesheet(sheet) : nullptr;
	if (!xslt) {
		xmlFreeDoc(doc);
		return report_error("%s", trGettext("Failed to open export conversion stylesheet"));
	}
	char units_text[3];
	snprintf(units_text, sizeof(units_text), "%d", units);
	const char *params[] = {"units", units_text, nullptr};
	xmlDocPtr res = apply_stylesheet(xslt, doc, params);
	xmlFreeDoc(doc);
	xmlChar *out = nullptr;
	int len = 0;
	int ret;
	if (!res || xsltSaveResultToString(&out, &len, res, xslt) != 0)
		ret = report_error("%s", trGettext("Failed to apply export conversion stylesheet"));
	else
		ret = write_export(filename, out ? (const char *)out : "", (size_t)len);
	xmlFree(out);
	xmlFreeDoc(res);
	xsltFreeStylesheet(xslt);
	return ret;
}
