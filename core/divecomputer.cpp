// Building a dive computer's samples, events and extra data; the dive computers, events and
// times of dives.
#include "core/dive.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/derived.h"
#include "core/device.h"
#include "core/divelist.h"
#include "core/eventnames.h"

static const int GASCHANGE = 11;  // oxygen percent in the low 16 bits of the value
static const int GASCHANGE2 = 25; // also helium in the high 16 bits, cylinder + 1 in the flags

// Makes room for at least count samples and never shrinks. If realloc() fails, the old buffer
// stays in place; after a growth, pointers to earlier samples are stale because the array may have
// moved. A NULL dc counts as success.
bool reserve_samples(struct divecomputer *dc, int count)
{
	if (!dc || count <= dc->alloc_samples)
		return true;
	if ((size_t)count > SIZE_MAX / sizeof(struct sample))
		return false;
	struct sample *grown = (struct sample *)realloc(dc->sample, (size_t)count * sizeof(struct sample));
	if (!grown)
		return false;
	dc->sample = grown;
	dc->alloc_samples = count;
	return true;
}

// Hands out the slot behind the last counted sample. It joins the samples only when
// finish_sample() raises the count; until then another call returns the same slot and wipes it.
// Capacity grows by half plus ten, from 0 to 10, 25, then 47.
struct sample *prepare_sample(struct divecomputer *dc)
{
	if (!dc)
		return NULL;
	if (dc->samples >= dc->alloc_samples) {
		if (dc->alloc_samples > (INT_MAX - 10) / 3 * 2 ||
		    !reserve_samples(dc, dc->alloc_samples * 3 / 2 + 10))
			return NULL;
	}
	struct sample *sample = dc->sample + dc->samples;
	memset(sample, 0, sizeof(*sample));
	// Sensors carry over so that add_sample_pressure() finds each cylinder in the slot it had one
	// sample earlier; pressures start at zero.
	if (dc->samples > 0) {
		sample->sensor[0] = sample[-1].sensor[0];
		sample->sensor[1] = sample[-1].sensor[1];
	}
	sample->bearing.degrees = -1;
	sample->ndl.seconds = -1;
	return sample;
}

void finish_sample(struct divecomputer *dc)
{
	dc->samples++;
}

// Copies the whole sample over the prepared slot, so the carried-over sensors and the -1 defaults
// give way to the caller's values. sample must not point into dc's own array, which
// prepare_sample() may move.
struct sample *add_sample(const struct sample *sample, int time, struct divecomputer *dc)
{
	struct sample *p = prepare_sample(dc);
	if (!p)
		return NULL;
	*p = *sample;
	p->time.seconds = time;
	finish_sample(dc);
	return p;
}

void add_sample_pressure(struct sample *sample, int sensor, int mbar)
{
	if (!mbar)
		return;
	// A slot that already names the sensor wins, even while empty. With sensors 0 and 0, a value
	// for sensor 1 finds no match and takes slot 0; a later one for sensor 0 still matches slot 1.
	for (int idx = 0; idx < 2; idx++) {
		if (sample->sensor[idx] == sensor) {
			sample->pressure[idx].mbar = mbar;
			return;
		}
	}
	for (int idx = 0; idx < 2; idx++) {
		if (!sample->pressure[idx].mbar) {
			sample->sensor[idx] = sensor;
			sample->pressure[idx].mbar = mbar;
			return;
		}
	}
	// Both slots hold other cylinders: the value is dropped.
}

// Returns -1 as soon as one sample holds two pressures of which neither comes from the oxygen
// cylinder. Otherwise the result is that cylinder's index, or 256 when there is none, as in dive
// modes other than CCR.
int legacy_format_o2pressures(const struct dive *dive, const struct divecomputer *dc)
{
	int o2sensor = dc->divemode == CCR ? get_cylinder_idx_by_use(dive, OXYGEN) : -1;
	for (int i = 0; i < dc->samples; i++) {
		const struct sample *s = dc->sample + i;
		if (s->pressure[0].mbar && s->pressure[1].mbar && s->sensor[0] != o2sensor &&
		    s->sensor[1] != o2sensor)
			return -1;
	}
	return o2sensor < 0 ? 256 : o2sensor;
}

bool has_hr_data(const struct divecomputer *dc)
{
	if (!dc)
		return false;
	for (int i = 0; i < dc->samples; i++) {
		if (dc->sample[i].heartbeat)
			return true;
	}
	return false;
}

bool event_is_gaschange(const struct event *ev)
{
	return ev->type == GASCHANGE || ev->type == GASCHANGE2;
}

// Builds the event in one block with its name at the end, so a single free() releases both, and
// links it in time order behind events of the same time. NULL means memory ran out and the list is
// unchanged.
struct event *add_event(struct divecomputer *dc, unsigned int time, int type, int flags, int value,
			const char *name)
{
	if (!name)
		name = "";
	size_t size = sizeof(struct event) + strlen(name) + 1;
	struct event *ev = (struct event *)malloc(size);
	if (!ev)
		return NULL;
	memset(ev, 0, size);
	memcpy(ev->name, name, strlen(name) + 1);
	ev->time.seconds = time;
	ev->type = type;
	ev->flags = flags;
	ev->value = value;
	ev->gas.index = -1;
	switch (type) {
	case GASCHANGE2:
		// For value 2293778, which is 35 * 65536 + 18, helium becomes 350 permille here and oxygen
		// 180 below. Flags of 2 select cylinder index 1, while 0 leaves the index at -1.
		ev->gas.mix.he.permille = 10 * (value >> 16);
		if (flags > 0 && flags <= MAX_CYLINDERS)
			ev->gas.index = flags - 1;
		/* fallthrough */
	case GASCHANGE:
		ev->gas.mix.o2.permille = 10 * (value & 0xFFFF);
		break;
	}

	struct event **p = &dc->events;
	while (*p && (unsigned int)(*p)->time.seconds <= time)
		p = &(*p)->next;
	ev->next = *p;
	*p = ev;
	// The profile's list of kinds belongs to the log's thread: a dive built away from the log
	// (a download) brings its kinds when it is taken in.
	if (!dives_away_from_log())
		remember_event(name);
	return ev;
}

// Compares contents, not addresses, so callers may pass a copy of an event. The gas is left out;
// add_event() derives it from type, flags and value.
bool same_event(const struct event *a, const struct event *b)
{
	return a->time.seconds == b->time.seconds && a->type == b->type && a->flags == b->flags &&
	       a->value == b->value && !strcmp(a->name, b->name);
}

// Unlinks the first event of dc that is the same as ev; the caller releases it.
static struct event *unlink_same_event(struct divecomputer *dc, const struct event *ev)
{
	for (struct event **p = &dc->events; *p; p = &(*p)->next) {
		if (same_event(*p, ev)) {
			struct event *found = *p;
			*p = found->next;
			found->next = NULL;
			return found;
		}
	}
	return NULL;
}

void remove_event(const struct event *event)
{
	struct divecomputer *dc = get_dive_dc(get_dive(selected_dive), dc_number);
	if (!dc || !event)
		return;
	free(unlink_same_event(dc, event));
}

void update_event_name(struct dive *d, const struct event *event, const char *name)
{
	if (!d || !event)
		return;
	struct divecomputer *dc = get_dive_dc(d, dc_number);
	if (!dc)
		return;
	struct event *old = NULL;
	for (struct event *ev = dc->events; ev; ev = ev->next) {
		if (same_event(ev, event)) {
			old = ev;
			break;
		}
	}
	if (!old)
		return;
	// The new event goes behind every event of its time, exactly where it would go after
	// the old one was unlinked; adding first keeps the old one when memory runs out.
	if (!add_event(dc, old->time.seconds, old->type, old->flags, old->value, name))
		return;
	// Matching by address takes out exactly old, even when the name did not change and the new
	// event is equal to it.
	for (struct event **p = &dc->events; *p; p = &(*p)->next) {
		if (*p == old) {
			*p = old->next;
			break;
		}
	}
	free(old);
	invalidate_dive_cache(d);
}

// The search includes event itself, so to find the following match pass the found event's next.
struct event *get_next_event(struct event *event, const char *name)
{
	if (!name || !*name)
		return NULL;
	for (; event; event = event->next) {
		if (!strcmp(event->name, name))
			return event;
	}
	return NULL;
}

const struct event *get_next_event(const struct event *event, const char *name)
{
	// The cast selects the overload above; without it this function would call itself forever.
	return get_next_event(const_cast<struct event *>(event), name);
}

void free_extra_data(struct extra_data *ed)
{
	while (ed) {
		struct extra_data *next = ed->next;
		free((void *)ed->key);
		free((void *)ed->value);
		free(ed);
		ed = next;
	}
}

struct extra_data *copy_extra_data(const struct extra_data *src)
{
	struct divecomputer tmp = {};
	for (; src; src = src->next)
		add_extra_data(&tmp, src->key, src->value);
	return tmp.extra_data;
}

// Stores private copies of both strings, with NULL turned into an empty one. If an allocation
// fails, the entry is dropped as a whole and the list stays as it was.
void add_extra_data(struct divecomputer *dc, const char *key, const char *value)
{
	struct extra_data *ed = (struct extra_data *)malloc(sizeof(*ed));
	if (!ed)
		return;
	ed->key = strdup(key ? key : "");
	ed->value = strdup(value ? value : "");
	ed->next = NULL;
	if (!ed->key || !ed->value) {
		free((void *)ed->key);
		free((void *)ed->value);
		free(ed);
		return;
	}
	struct extra_data **p = &dc->extra_data;
	while (*p)
		p = &(*p)->next;
	*p = ed;
}

static void match_id(void *ctx, const char *model, uint32_t deviceid, const char *nickname,
		     const char *serial, const char *firmware)
{
	struct divecomputer *dc = (struct divecomputer *)ctx;
	if (dc->deviceid != deviceid || !dc->model || !model || strcmp(dc->model, model))
		return;
	if (!dc->serial)
		dc->serial = copy_string(serial);
	if (!dc->fw_version)
		dc->fw_version = copy_string(firmware);
}

// The model must be set first, because match_id() gives up without it. An id of 0 leaves the
// record alone.
void set_dc_deviceid(struct divecomputer *dc, unsigned int deviceid)
{
	if (!deviceid)
		return;
	dc->deviceid = deviceid;
	call_for_each_dc(dc, match_id, false);
}

int count_divecomputers(void)
{
	struct dive *d = get_dive(selected_dive);
	if (!d)
		return 0;
	int n = 1;
	for (struct divecomputer *dc = d->dc.next; dc; dc = dc->next)
		n++;
	return n;
}

// The first computer is embedded in the dive and the others are heap nodes, so contents move
// rather than pointers. With computers A, B, C and C current, the order becomes C, A, B.
void make_first_dc(void)
{
	struct dive *d = get_dive(selected_dive);
	if (!d)
		return;
	struct divecomputer *cur = get_dive_dc(d, dc_number);
	struct divecomputer *prev = &d->dc;
	while (prev->next && prev->next != cur)
		prev = prev->next;
	if (!prev->next) {
		fprintf(stderr, "data inconsistent: can't find the current DC");
		return;
	}
	struct divecomputer *old_first = (struct divecomputer *)malloc(sizeof(*old_first));
	if (!old_first)
		return;
	// This must come before the copy of d->dc: when prev is the embedded record, the copy takes
	// over its next, which would otherwise still point to cur after cur is freed.
	prev->next = cur->next;
	*old_first = d->dc;
	d->dc = *cur;
	d->dc.next = old_first;
	free(cur); // its contents now live in the front record
	invalidate_dive_cache(d);
}

void delete_current_divecomputer(void)
{
	struct dive *d = get_dive(selected_dive);
	if (!d || !d->dc.next)
		return;
	struct divecomputer *dc = get_dive_dc(d, dc_number);
	if (dc == &d->dc) {
		struct divecomputer *second = d->dc.next;
		free_dc_contents(&d->dc);
		d->dc = *second;
		// Only the shell goes; what it owned now belongs to the embedded record.
		free(second);
	} else {
		struct divecomputer *prev = &d->dc;
		while (prev->next && prev->next != dc)
			prev = prev->next;
		if (!prev->next)
			return;
		prev->next = dc->next;
		free_dc(dc);
	}
	// With three computers and number 2 current, the deletion leaves a count of 2, so the current
	// number steps back to 1.
	if (dc_number == count_divecomputers())
		dc_number--;
	invalidate_dive_cache(d);
}

// Time of the last sample at 750 mm or deeper, so a tail at the surface is not counted: with 800
// mm at 1800 s and 300 mm at 1860 s, the result is 1800. If no sample is that deep, the first
// one's time is used.
unsigned int dc_totaltime(const struct divecomputer *dc)
{
	if (dc->samples <= 0 || !dc->sample)
		return dc->duration.seconds;
	for (int i = dc->samples - 1; i >= 0; i--) {
		if (dc->sample[i].depth.mm >= 750)
			return dc->sample[i].time.seconds;
	}
	return dc->sample[0].time.seconds;
}

unsigned int dive_totaltime(const struct dive *dive)
{
	int time = dive->duration.seconds;
	for (const struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		int dc_time = (int)dc_totaltime(dc);
		if (dc_time > time)
			time = dc_time;
	}
	return time;
}

timestamp_t dive_endtime(const struct dive *dive)
{
	return dive->when + dive_totaltime(dive);
}

struct dive *find_dive_including(timestamp_t when)
{
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (when >= dive->when && when <= dive_endtime(dive))
			return dive;
	}
	return NULL;
}

bool time_during_dive_with_offset(const struct dive *dive, timestamp_t when, timestamp_t offset)
{
	timestamp_t start = dive->when;
	timestamp_t end = dive_endtime(dive);
	return start - offset <= when && when <= end + offset;
}

// Unlike in time_during_dive_with_offset(), the whole dive has to fit into the window around when.
bool dive_within_time_range(const struct dive *dive, timestamp_t when, timestamp_t offset)
{
	return when - offset <= dive->when && dive_endtime(dive) <= when + offset;
}

struct dive *find_dive_n_near(timestamp_t when, int n, timestamp_t offset)
{
	int found = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (dive_within_time_range(dive, when, offset) && ++found == n)
			return dive;
	}
	return NULL;
}

void shift_times(timestamp_t amount)
{
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (!dive->selected)
			continue;
		dive->when += amount;
		invalidate_dive_cache(dive);
	}
}

timestamp_t get_times(void)
{
	for (int i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->selected)
			return dive_table.dives[i]->when;
	}
	return 0; // nothing selected
}

// Depth is held from one sample to the next, not interpolated: with 3000 mm at 10 s and 5000 mm at
// 20 s, second 19 gives 3000. Samples must be in time order; before the first one the answer is 0.
int get_depth_at_time(const struct divecomputer *dc, unsigned int time)
{
	if (!dc || dc->samples <= 0 || !dc->sample)
		return 0;
	int depth = 0;
	for (int i = 0; i < dc->samples; i++) {
		if ((unsigned int)dc->sample[i].time.seconds > time)
			return depth;
		depth = dc->sample[i].depth.mm;
	}
	return depth;
}
