/*
 * Assembles dives, trips, sites, pictures and known dive computers from the pieces a log reader
 * meets. A start function opens an object in a shared variable, the reader fills it, and the
 * matching end function hands it to its table, list or parent and clears the variable. Order
 * carries meaning: a dive started inside an open trip joins that trip, and samples and events go
 * to the computer that get_dc picks within the open dive. Starting a dive, trip or site while one
 * is open keeps the open one, and an end without a start does nothing for those kinds.
 */
#include "core/parse.h"

#include <assert.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <dclib/parser.h>

#include "core/device.h"
#include "core/divelist.h"
#include "core/fixup.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/parse-xml.h"
#include "core/pref.h"
#include "core/utf8.h"

// dive_table itself is defined with the table operations (divelist.cpp).
struct dive_table *target_table = nullptr;

struct dive *cur_dive = nullptr;
struct divecomputer *cur_dc = nullptr;
struct sample *cur_sample = nullptr;
dive_trip_t *cur_trip = nullptr;
struct dive_site *cur_dive_site = nullptr;
struct picture *cur_picture = nullptr;
// The deleted flag of this one record doubles as the mark that no event is open: event_start
// clears it and event_end sets it.
event_allocation_t event_allocation;

// No event is open at start.
static const bool event_closed_at_start = (event_allocation.event.deleted = true);
struct parser_settings cur_settings;
bool in_settings = false, in_userid = false;
// Both count what has been closed so far in the open dive; dive_end sets them back so that the
// next dive numbers from 0.
int cur_cylinder_index = 0, cur_ws_index = 0;
int lastcylinderindex = 0, next_o2_sensor = 0;
int o2pressure_sensor = 1;
struct tm cur_tm;
degrees_t cur_latitude, cur_longitude;
struct extra_data cur_extra_data;
int metric = 1;
int diveid = -1;

void start_match(const char *type, const char *name, char *buffer)
{
	if (verbose > 2)
		printf("Matching %s '%s' (%s)\n", type, name, buffer);
}

void nonmatch(const char *type, const char *name, char *buffer)
{
	if (verbose > 1)
		printf("Unable to match %s '%s' (%s)\n", type, name, buffer);
}

// Compares plen characters and then wants the end of name or a dot: with pattern "depth" and plen
// 5, "depth" and "depth.sample" match but "depths" does not. plen must be the length of pattern,
// since equality over that length is what keeps name[plen] inside name. A result of 0 lets the
// caller try its next pattern.
int match(const char *pattern, int plen, const char *name, void (*fn)(char *, void *), char *buf, void *data)
{
	if (strncmp(pattern, name, plen))
		return 0;
	switch (name[plen]) {
	case '\0':
	case '.':
		break;
	default:
		return 0;
	}
	fn(buf, data);
	return 1;
}

// A fixed set, unlike isspace, whose answer follows the locale and which is undefined for negative
// char values.
static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims in place and returns the new length. A text of blanks only returns 0 with the buffer
// unchanged, so callers must test the result and not the buffer.
int trimspace(char *buffer)
{
	size_t size = strlen(buffer);
	size_t start = 0;
	while (start < size && is_blank(buffer[start]))
		start++;
	if (start == size)
		return 0;
	size_t end = size;
	while (end > start && is_blank(buffer[end - 1]))
		end--;
	size_t len = end - start;
	memmove(buffer, buffer + start, len);
	buffer[len] = '\0';
	return (int)len;
}

// _res is the address of a string that is null or on the heap, because the old value is freed when
// a new one replaces it. A blank text keeps the old value.
void utf8_string(char *buffer, void *_res)
{
	char **res = (char **)_res;
	int size = trimspace(buffer);
	if (!size)
		return;
	// Foreign readers may hand over Latin-1 bytes; stored texts are always valid UTF-8.
	char *copy = utf8_valid_copy(buffer, size);
	free(*res);
	*res = copy;
}

// ptr needs no terminating NUL, but len bytes must be readable. Nine digits at most (999999999)
// still fit an int; a longer text gives 0.
int atoi_n(const char *ptr, unsigned int len)
{
	if (len > 9)
		return 0;
	char buf[10];
	memcpy(buf, ptr, len);
	buf[len] = '\0';
	return atoi(buf);
}

// Outside a divecomputer element the dive's built-in first computer is used, so a dive must be
// open whenever cur_dc is null.
struct divecomputer *get_dc(void)
{
	return cur_dc ? cur_dc : &cur_dive->dc;
}

// An undated dive without samples or site still holds what the diver wrote down: the log
// writes it, and reading it back must not lose it.
static bool dive_has_records(const struct dive *d)
{
	return d->number || d->dc.duration.seconds || d->dc.maxdepth.mm || d->notes || d->buddy ||
	       d->divemaster || d->suit || d->tag_list || nr_cylinders(d) || nr_weightsystems(d);
}

bool is_dive(void)
{
	return cur_dive && (cur_dive->dive_site_uuid || cur_dive->when || cur_dive->dc.samples ||
			    dive_has_records(cur_dive));
}

void reset_dc_info(struct divecomputer *)
{
	lastcylinderindex = 0;
}

// Runs at both ends of a record. The pointers are nulled so that the second run does not free the
// same texts again.
void reset_dc_settings(void)
{
	free(cur_settings.dc.model);
	free(cur_settings.dc.nickname);
	free(cur_settings.dc.serial_nr);
	free(cur_settings.dc.firmware);
	cur_settings.dc.model = nullptr;
	cur_settings.dc.nickname = nullptr;
	cur_settings.dc.serial_nr = nullptr;
	cur_settings.dc.firmware = nullptr;
	cur_settings.dc.deviceid = 0;
}

void settings_start(void)
{
	in_settings = true;
}

void settings_end(void)
{
	in_settings = false;
}

void dc_settings_start(void)
{
	reset_dc_settings();
}

namespace
{
// Owns copies of the texts, because dc_settings_end frees the originals as soon as the record is
// held.
struct dc_settings_record {
	std::string model, serial, firmware, nickname;
	uint32_t deviceid;
};
// Null while no hold lives; dc_settings_end then adds devices to the list at once.
std::vector<dc_settings_record> *held_settings = nullptr;

// A std::string must not be built from a null pointer.
std::string text_or_empty(const char *text)
{
	return text ? text : "";
}
} // namespace

held_dc_settings::held_dc_settings()
{
	assert(!held_settings);
	held_settings = new std::vector<dc_settings_record>;
}

held_dc_settings::~held_dc_settings()
{
	delete held_settings;
	held_settings = nullptr;
}

void held_dc_settings::keep()
{
	for (const dc_settings_record &r : *held_settings)
		create_device_node(r.model.c_str(), r.deviceid, r.serial.c_str(), r.firmware.c_str(),
				   r.nickname.c_str());
	// Emptied so that another keep() does not add the same devices twice.
	held_settings->clear();
}

void dc_settings_end(void)
{
	if (held_settings)
		held_settings->push_back({text_or_empty(cur_settings.dc.model),
					  text_or_empty(cur_settings.dc.serial_nr),
					  text_or_empty(cur_settings.dc.firmware),
					  text_or_empty(cur_settings.dc.nickname), cur_settings.dc.deviceid});
	else
		create_device_node(cur_settings.dc.model, cur_settings.dc.deviceid, cur_settings.dc.serial_nr,
				   cur_settings.dc.firmware, cur_settings.dc.nickname);
	reset_dc_settings();
}

void dive_site_start(void)
{
	if (cur_dive_site)
		return;
	cur_dive_site = (struct dive_site *)calloc(1, sizeof(struct dive_site));
}

void dive_site_end(void)
{
	if (!cur_dive_site)
		return;
	if (cur_dive_site->taxonomy.category && cur_dive_site->taxonomy.nr == 0) {
		free(cur_dive_site->taxonomy.category);
		cur_dive_site->taxonomy.category = nullptr;
	}
	// The open site is only a staging record: its data is merged into the table's site of the same
	// uuid, and without a uuid it is dropped. The record itself is freed in both cases.
	if (cur_dive_site->uuid) {
		struct dive_site *ds = alloc_or_get_dive_site(cur_dive_site->uuid);
		merge_dive_site(ds, cur_dive_site);
		if (verbose > 3)
			printf("completed dive site uuid %8x name {%s}\n", ds->uuid,
			       ds->name ? ds->name : "");
	}
	free(cur_dive_site->name);
	free(cur_dive_site->description);
	free(cur_dive_site->notes);
	free_taxonomy(&cur_dive_site->taxonomy);
	free(cur_dive_site);
	cur_dive_site = nullptr;
}

void dive_start(void)
{
	if (cur_dive)
		return;
	cur_dive = alloc_dive();
	reset_dc_info(&cur_dive->dc);
	// Date parts read for the previous dive must not leak into this one.
	memset(&cur_tm, 0, sizeof(cur_tm));
	if (cur_trip) {
		add_dive_to_trip(cur_dive, cur_trip);
		cur_dive->tripflag = IN_TRIP;
	}
	o2pressure_sensor = 1;
}

// The open trip is not in the trip list yet, so the trip code must not see it emptied.
static void unlink_from_open_trip(struct dive *dive)
{
	dive_trip_t *trip = dive->divetrip;
	if (!trip)
		return;
	// pprev is the address of whichever pointer leads to this dive, so the first dive of the trip
	// needs no case of its own.
	if (dive->pprev)
		*dive->pprev = dive->next;
	if (dive->next)
		dive->next->pprev = dive->pprev;
	trip->nrdives--;
	dive->divetrip = nullptr;
	dive->next = nullptr;
	dive->pprev = nullptr;
}

void dive_end(void)
{
	if (!cur_dive)
		return;
	// A dive with nothing worth keeping is freed here, and must leave the open trip first or the
	// trip would keep a dangling pointer.
	if (is_dive()) {
		record_dive_to_table(cur_dive, target_table ? target_table : &dive_table);
	} else {
		unlink_from_open_trip(cur_dive);
		clear_dive(cur_dive);
		free(cur_dive);
	}
	cur_dive = nullptr;
	cur_dc = nullptr;
	// add_dive_site gives this position to new sites, so it must not outlast the dive.
	cur_latitude.udeg = 0;
	cur_longitude.udeg = 0;
	cur_cylinder_index = 0;
	cur_ws_index = 0;
}

void trip_start(void)
{
	if (cur_trip)
		return;
	// Closes a dive read before the trip, so that dives of the trip start afresh instead of
	// continuing it.
	dive_end();
	cur_trip = (dive_trip_t *)calloc(1, sizeof(dive_trip_t));
	memset(&cur_tm, 0, sizeof(cur_tm));
}

void trip_end(void)
{
	if (!cur_trip)
		return;
	// A trip read without a date (as a UDDF import writes it) starts with its first dive: the
	// trip list merges trips of one start, which would join every dateless trip into one.
	if (!cur_trip->when) {
		// Takes the earliest dated dive whatever the order: starts of 0, 500 and 300 give 300.
		// With no dated dive the trip stays at 0.
		for (const struct dive *d = cur_trip->dives; d; d = d->next) {
			if (d->when && (!cur_trip->when || d->when < cur_trip->when))
				cur_trip->when = d->when;
		}
	}
	insert_trip(&cur_trip);
	cur_trip = nullptr;
}

void picture_start(void)
{
	cur_picture = alloc_picture();
}

void picture_end(void)
{
	if (!cur_picture)
		return;
	// Without an open dive nothing could own the picture, so it is freed.
	if (cur_dive)
		dive_add_picture(cur_dive, cur_picture);
	else
		picture_free(cur_picture);
	cur_picture = nullptr;
}

void cylinder_start(void) {}

void cylinder_end(void)
{
	cur_cylinder_index++;
}

void ws_start(void) {}

void ws_end(void)
{
	cur_ws_index++;
}

void divecomputer_start(void)
{
	if (!cur_dive)
		return;
	struct divecomputer *dc = &cur_dive->dc;
	while (dc->next)
		dc = dc->next;
	// The last computer is reused while it has no samples, model or date, so the first element
	// fills the one built into the dive. Otherwise a new one is appended; if that allocation
	// fails, the last computer is used again.
	if (dc->samples || dc->model || dc->when) {
		struct divecomputer *newdc = (struct divecomputer *)calloc(1, sizeof(*newdc));
		if (newdc) {
			dc->next = newdc;
			dc = newdc;
		}
	}
	cur_dc = dc;
	reset_dc_info(dc);
}

void divecomputer_end(void)
{
	// An undated computer takes the start the dive has at this moment, so a dive date read later
	// does not reach it.
	if (cur_dc && cur_dive && !cur_dc->when)
		cur_dc->when = cur_dive->when;
	cur_dc = nullptr;
}

void userid_start(void)
{
	in_userid = true;
	prefs.save_userid_local = true;
}

void userid_stop(void)
{
	in_userid = false;
}

void sample_start(void)
{
	if (!cur_dive)
		return;
	struct divecomputer *dc = get_dc();
	struct sample *sample = prepare_sample(dc);
	if (!sample)
		return;
	if (dc->samples == 0) {
		// With o2pressure_sensor at 1 the two slots get sensors 0 and 1; with 0 they get 1 and 0.
		sample->sensor[0] = !o2pressure_sensor;
		sample->sensor[1] = (uint8_t)o2pressure_sensor;
	} else {
		*sample = sample[-1];
		// Later samples start as a copy of the one before, so a reader sets only what changed.
		// Pressures are cleared, or an old reading would pass for a new one.
		sample->pressure[0].mbar = 0;
		sample->pressure[1].mbar = 0;
	}
	cur_sample = sample;
	next_o2_sensor = 0;
}

void sample_end(void)
{
	if (!cur_dive)
		return;
	if (cur_sample)
		finish_sample(get_dc());
	cur_sample = nullptr;
}

void event_start(void)
{
	// Clears the room behind the record too, so that no part of an earlier name remains.
	memset(&event_allocation, 0, sizeof(event_allocation));
	event_allocation.event.deleted = false;
}

void event_end(void)
{
	struct event *pending = &event_allocation.event;
	if (!cur_dive || pending->deleted) {
		pending->deleted = true;
		return;
	}
	struct divecomputer *dc = get_dc();
	if (pending->type == 123) {
		struct picture *pic = alloc_picture();
		pic->filename = strdup(pending->name);
		pic->offset.seconds = pending->time.seconds;
		dive_add_picture(cur_dive, pic);
	} else {
		// The upper 16 bits hold the helium percentage: 2949138 is 45 * 65536 + 18 and becomes
		// SAMPLE_EVENT_GASCHANGE2, while 32 has none and becomes SAMPLE_EVENT_GASCHANGE.
		if (pending->type == 0 && !strcmp(pending->name, "gaschange"))
			pending->type =
			    (pending->value >> 16) > 0 ? SAMPLE_EVENT_GASCHANGE2 : SAMPLE_EVENT_GASCHANGE;
		struct event *ev = add_event(dc, pending->time.seconds, pending->type, pending->flags,
					     pending->value, pending->name);
		// A non-zero PO2 event at the very start marks an open circuit computer as closed circuit.
		if (ev && pending->time.seconds == 0 && pending->type == SAMPLE_EVENT_PO2 && pending->value &&
		    dc->divemode == OC)
			dc->divemode = CCR;
		if (ev && event_is_gaschange(ev)) {
			// The pending index counts from 1; the 0 that event_start leaves becomes -1, meaning
			// no cylinder.
			ev->gas.index = pending->gas.index - 1;
			if (pending->gas.mix.o2.permille || pending->gas.mix.he.permille)
				ev->gas.mix = pending->gas.mix;
		}
	}
	pending->deleted = true;
}

void record_dive_to_table(struct dive *dive, struct dive_table *table)
{
	assert(table != nullptr);
	// The store below checks no bounds, so room has to be made first.
	grow_dive_table(table);
	dive = fixup_dive(dive);
	table->dives[table->nr++] = dive;
}

void record_dive(struct dive *dive)
{
	record_dive_to_table(dive, &dive_table);
}

void discard_dive(struct dive *dive)
{
	if (dive->divetrip)
		remove_dive_from_trip(dive, 0);
	clear_dive(dive);
	free(dive);
}

void clear_table(struct dive_table *table)
{
	for (int i = 0; i < table->nr; i++) {
		discard_dive(table->dives[i]);
		table->dives[i] = nullptr;
	}
	table->nr = 0;
}

// Links the dive to a site called ds_name, which is trimmed in place. A site the dive already
// refers to comes first, then a lookup by name, then a new site. A blank name changes nothing.
void add_dive_site(char *ds_name, struct dive *dive)
{
	static int suffix = 1;
	char *buffer = ds_name;
	if (!trimspace(buffer))
		return;
	char *to_free = nullptr;
	uint32_t uuid = dive->dive_site_uuid;
	struct dive_site *ds = get_dive_site_by_uuid(uuid);
	if (uuid && !ds) {
		fprintf(stderr, "dive contains a non-existing dive site uuid %x\n", uuid);
		uuid = 0;
	}
	if (!uuid) {
		struct dive_site *found = nullptr;
		uuid = get_dive_site_uuid_by_name(buffer, &found);
		if (uuid && import_source == TVMK_WS) {
			// The web service may send one name for sites that are different places.
			do {
				// suffix lives across calls, so the first clash tries 2, padded to eight
				// characters, and later ones count on until a name is free.
				suffix++;
				free(to_free);
				to_free = format_string("%s %8d", buffer, suffix);
			} while (get_dive_site_uuid_by_name(to_free, nullptr) != 0);
			buffer = to_free;
			uuid = 0;
			found = nullptr;
		}
		ds = found;
		if (!uuid) {
			dive->dive_site_uuid = create_dive_site(buffer, dive->when);
			free(to_free);
			return;
		}
	}
	if (!ds) {
		dive->dive_site_uuid = create_dive_site(buffer, dive->when);
	} else if (same_string(ds->name, "")) {
		free(ds->name);
		ds->name = copy_string(buffer);
	} else if (!strcmp(ds->name, buffer)) {
		dive->dive_site_uuid = ds->uuid;
	} else {
		// The dive's site has another name. A site with the wanted name at the same position is
		// used if there is one; otherwise a new site is made that takes the dive's position, or
		// failing that the old site's, and notes the old name.
		uint32_t exact = get_dive_site_uuid_by_gps_and_name(buffer, ds->latitude, ds->longitude);
		if (exact) {
			dive->dive_site_uuid = exact;
		} else {
			uint32_t newid = create_dive_site(buffer, dive->when);
			struct dive_site *newds = get_dive_site_by_uuid(newid);
			// The old site may have moved when the table grew; look it up again.
			struct dive_site *old = get_dive_site_by_uuid(uuid);
			if (newds && old) {
				if (cur_latitude.udeg || cur_longitude.udeg) {
					newds->latitude = cur_latitude;
					newds->longitude = cur_longitude;
				} else {
					newds->latitude = old->latitude;
					newds->longitude = old->longitude;
				}
				newds->notes = add_to_string(
				    newds->notes, trGettext("additional name for site: %s\n"), old->name);
			}
			dive->dive_site_uuid = newid;
		}
	}
	free(to_free);
}

void add_gas_switch_event(struct dive *dive, struct divecomputer *dc, int seconds, int idx)
{
	if (!dive || !dc || idx < 0 || idx >= MAX_CYLINDERS)
		return;
	const struct gasmix *mix = &dive->cylinder[idx].gasmix;
	// Rounds tenths of a percent to whole percents: 209 gives 21. A mix of 180 and 450 gives 18
	// and 45, packed as 2949138.
	int o2 = (get_o2(mix) + 5) / 10;
	int he = (get_he(mix) + 5) / 10;
	int value = o2 + he * 65536;
	int type = he ? SAMPLE_EVENT_GASCHANGE2 : SAMPLE_EVENT_GASCHANGE;
	struct event *ev = add_event(dc, seconds, type, 0, value, "gaschange");
	if (ev) {
		// idx counts from 0, unlike the pending index in event_end. The exact mix is kept as well
		// because value holds only whole percents.
		ev->gas.index = idx;
		ev->gas.mix = *mix;
	}
}

// Works in whole millionths of a degree, without floating point or locale: "-12.3456789" collects
// 12345678, rounds up on the 9 and returns -12345679. Text without digits gives 0.
degrees_t parse_degrees(char *buf, char **end)
{
	int sign = 1, decimals = 6;
	long value = 0;
	degrees_t ret;

	while (is_blank(*buf))
		buf++;
	switch (*buf) {
	case '-':
		sign = -1;
		/* fallthrough */
	case '+':
		buf++;
	}
	// Cap the whole degrees so that the value cannot overflow; no position is that large.
	int whole_digits = 0;
	while (isdigit((unsigned char)*buf)) {
		if (whole_digits++ < 4)
			value = 10 * value + *buf - '0';
		buf++;
	}
	if (*buf == '.')
		buf++;
	// Runs six times even when digits run out, which pads with zeros: "12.5" becomes 12500000.
	do {
		value *= 10;
		if (isdigit((unsigned char)*buf)) {
			value += *buf - '0';
			buf++;
		}
	} while (--decimals);
	if (*buf >= '5' && *buf <= '9')
		value++;
	// Surplus decimals are skipped so that end points behind the whole number.
	while (isdigit((unsigned char)*buf))
		buf++;
	if (end)
		*end = buf;
	ret.udeg = (int)(value * sign);
	return ret;
}
