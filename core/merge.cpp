/*
 * Decides whether two dive records describe one dive, folds two records into a new one, and cuts
 * one dive into two. try_to_merge first asks likely_same_dive and then hands over to merge_dives,
 * which fills a fresh dive from both inputs. Equipment is merged first, because that step
 * renumbers the cylinders in the dive computer data. Then the computer lists are either joined
 * side by side or, for two parts of one dive, interleaved sample by sample and event by event.
 * Splitting goes the other way: it trims two copies and puts them in the dive table in place of
 * the original.
 */
#include "core/merge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/fixup.h"
#include "core/parse.h"

// Ownership: a merge moves what it takes out of its inputs (zeroing it there) and copies what
// both keep, so deleting the inputs afterwards releases nothing the result still uses.

static bool similar(unsigned long a, unsigned long b, unsigned long expected)
{
	// Two missing values agree, but a value against a missing one does not. Callers that want to
	// tolerate a gap must test for zero themselves.
	if (!a && !b)
		return true;
	if (!a || !b)
		return false;
	// Subtracts the smaller from the larger because the type is unsigned. Depths of 30000 and
	// 32500 differ by 2500, which is over a limit of 1000, but 25000 is less than 32500, so they
	// still count as similar.
	unsigned long diff = a > b ? a - b : b - a;
	if (diff < expected)
		return true;
	// Within 10 % of the larger value.
	return diff * 10 < std::max(a, b);
}

static bool has_model(const struct divecomputer *dc)
{
	return dc->model && *dc->model;
}

// Returns 1 for the same dive of the same computer, -1 for two different dives of that computer,
// and 0 when the records cannot tell.
int match_one_dc(const struct divecomputer *a, const struct divecomputer *b)
{
	if (!has_model(a) || !has_model(b) || strcasecmp(a->model, b->model))
		return 0;
	// A different device id gives 0 and not -1: two units of one model may well have recorded the
	// same dive.
	if (a->deviceid != b->deviceid)
		return 0;
	if (!a->diveid || !b->diveid)
		return 0;
	return a->diveid == b->diveid ? 1 : -1;
}

// The first pair with a verdict decides, be it 1 or -1; later pairs are not looked at.
static int match_dc_dive(const struct divecomputer *a, const struct divecomputer *b)
{
	for (; a; a = a->next) {
		for (const struct divecomputer *dc = b; dc; dc = dc->next) {
			int match = match_one_dc(a, dc);
			if (match)
				return match;
		}
	}
	return 0;
}

// A fresh download has not been sorted into a trip yet, so its lack of one says nothing against a
// match.
static bool new_without_trip(const struct dive *dive)
{
	return dive->downloaded && !dive->divetrip;
}

bool likely_same_dive(const struct dive *a, const struct dive *b)
{
	if (same_string(a->dc.model, "manually added dive") ||
	    same_string(b->dc.model, "manually added dive"))
		return false;
	// Different trips keep two dives apart unless one of them is a download still without a trip.
	if (a->divetrip != b->divetrip && !new_without_trip(a) && !new_without_trip(b))
		return false;
	if (!similar(a->maxdepth.mm, b->maxdepth.mm, 1000))
		return false;
	// Mean depth counts only when both dives have one, since similar() would take a single missing
	// value for a mismatch.
	if (a->meandepth.mm && b->meandepth.mm && !similar(a->meandepth.mm, b->meandepth.mm, 1000))
		return false;
	// Needed before the comparison below, where two missing durations would pass as equal.
	if (!a->duration.seconds || !b->duration.seconds)
		return false;
	if (!similar(a->duration.seconds, b->duration.seconds, 5 * 60))
		return false;

	// Dive ids of the same computer decide.
	int match = match_dc_dive(&a->dc, &b->dc);
	if (match)
		return match > 0;

	// The starts may lie half the longer duration apart, but at least a minute. Dives of 2400 and
	// 2520 seconds allow 1260 seconds either way, both ends included.
	timestamp_t fuzz = std::max(a->duration.seconds, b->duration.seconds) / 2;
	if (fuzz < 60)
		fuzz = 60;
	return a->when >= b->when - fuzz && a->when <= b->when + fuzz;
}

// Returns a new dive, or NULL when the two do not belong together. Neither input is freed here,
// but a successful merge has moved data out of them.
struct dive *try_to_merge(struct dive *a, struct dive *b, bool prefer_downloaded)
{
	// Two dives that the stored log keeps apart (a kept sync conflict above all) stay two dives
	// until the diver decides; only a new dive without an identity joins a stored one.
	if (a->identity && b->identity && a->identity != b->identity)
		return NULL;
	if (!likely_same_dive(a, b))
		return NULL;
	return merge_dives(a, b, 0, prefer_downloaded);
}

// The result is the caller's own string, or NULL when both are missing. Equal texts are kept once;
// otherwise "Ann" and "Bob" with the separator ", " become "Ann, Bob".
static char *merge_text(const char *a, const char *b, const char *sep)
{
	if (!a && !b)
		return NULL;
	if (!a || !*a)
		return copy_string(b);
	if (!b || !*b || !strcmp(a, b))
		return strdup(a);
	size_t len = strlen(a) + strlen(sep) + strlen(b) + 1;
	char *res = (char *)malloc(len);
	if (!res)
		exit(1);
	snprintf(res, len, "%s%s%s", a, sep, b);
	return res;
}

// The trip handed on is NULL when neither dive has one.
static void pick_trip(struct dive *res, const struct dive *pick)
{
	res->tripflag = pick->tripflag;
	add_dive_to_trip(res, pick->divetrip);
}

// The higher tripflag wins. On a tie the choice goes to the trip that exists, then to the one with
// a location, then to the one with notes, and at last to that of the earlier dive.
static void merge_trip(struct dive *res, const struct dive *a, const struct dive *b)
{
	const struct dive *pick;
	if (a->tripflag != b->tripflag) {
		pick = a->tripflag > b->tripflag ? a : b;
	} else {
		const struct dive_trip *atrip = a->divetrip, *btrip = b->divetrip;
		if (!atrip)
			pick = b;
		else if (!btrip)
			pick = a;
		else if (!atrip->location)
			pick = b;
		else if (!btrip->location)
			pick = a;
		else if (!atrip->notes)
			pick = b;
		else if (!btrip->notes)
			pick = a;
		else
			pick = a->when < b->when ? a : b;
	}
	pick_trip(res, pick);
}

// Manual pressures differ only when both are set and unequal.
static bool pdiff(pressure_t a, pressure_t b)
{
	return a.mbar && b.mbar && a.mbar != b.mbar;
}

static bool different_manual_pressures(const cylinder_t *a, const cylinder_t *b)
{
	return pdiff(a->start, b->start) || pdiff(a->end, b->end);
}

// Finds the first slot of `dive` with the same gas and use and no contradicting manual pressures,
// or -1. Bit i of `available` says that slot i may still be taken.
static int match_cylinder(const cylinder_t *cyl, const struct dive *dive, unsigned int available)
{
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (!(available & (1u << i)))
			continue;
		const cylinder_t *target = dive->cylinder + i;
		if (!same_gasmix(&cyl->gasmix, &target->gasmix))
			continue;
		if (cyl->cylinder_use != target->cylinder_use)
			continue;
		if (different_manual_pressures(cyl, target))
			continue;
		return i;
	}
	return -1;
}

// Fills the gaps of a from b; what a already has stays.
static void merge_one_cylinder(cylinder_t *a, const cylinder_t *b)
{
	if (!a->type.size.mliter)
		a->type.size = b->type.size;
	if (!a->type.workingpressure.mbar)
		a->type.workingpressure = b->type.workingpressure;
	// Duplicated, because b keeps its own description and both will be freed separately.
	if (!a->type.description && b->type.description)
		a->type.description = strdup(b->type.description);
	if (!a->start.mbar)
		a->start = b->start;
	if (!a->end.mbar)
		a->end = b->end;
	// Two readings of one cylinder give the widest range: starts of 200000 and 198000 become
	// 200000, ends of 50000 and 60000 become 50000.
	if (a->sample_start.mbar && b->sample_start.mbar)
		a->sample_start.mbar = std::max(a->sample_start.mbar, b->sample_start.mbar);
	if (a->sample_end.mbar && b->sample_end.mbar)
		a->sample_end.mbar = std::min(a->sample_end.mbar, b->sample_end.mbar);
}

// The slot just above the highest slot in use, -1 when slot 19 is taken.
static int find_unused_cylinder(unsigned int used)
{
	// __builtin_clz is undefined for zero, so the empty mask must be answered first.
	if (!used)
		return 0;
	// With slots 0 and 2 in use the mask is 5, the highest bit is 2 and the answer is 3; the gap
	// at slot 1 is not filled.
	int highest = 31 - __builtin_clz(used);
	return highest + 1 < MAX_CYLINDERS ? highest + 1 : -1;
}

// An explicit first gas change keeps the start gas right once cylinder 0 moves elsewhere.
static void add_initial_gaschange(struct dive *dive, struct divecomputer *dc)
{
	// A gas change in the first 30 seconds already names the start gas, so no second one is added.
	const struct event *ev = get_next_event(dc->events, "gaschange");
	if (ev && ev->time.seconds < 30)
		return;
	add_gas_switch_event(dive, dc, 0, 0);
}

// Works in fixed steps: find the slots in use, pair b's cylinders with equal ones of a, place the
// rest in new slots, move the structs into the result, then renumber b's computers. mapping[i] is
// the new slot of b's cylinder i, or -1 if it has none.
static void merge_cylinders(struct dive *res, struct dive *a, struct dive *b)
{
	unsigned int used_in_a = 0, used_in_b = 0, matched = 0;
	int mapping[MAX_CYLINDERS];
	bool renumber = false;

	for (int i = 0; i < MAX_CYLINDERS; i++) {
		mapping[i] = -1;
		// A slot without any data still counts when the dive refers to it; otherwise another
		// cylinder could be put under that number.
		if (!cylinder_none(a->cylinder + i) || is_cylinder_used(a, i))
			used_in_a |= 1u << i;
		if (!cylinder_none(b->cylinder + i) || is_cylinder_used(b, i))
			used_in_b |= 1u << i;
	}

	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (!(used_in_b & (1u << i)))
			continue;
		// Masking out the matched slots keeps two equal cylinders of b, such as twin stage
		// bottles, from ending up in one slot of a.
		int j = match_cylinder(b->cylinder + i, a, used_in_a & ~matched);
		if (j < 0)
			continue;
		merge_one_cylinder(a->cylinder + j, b->cylinder + i);
		mapping[i] = j;
		matched |= 1u << j;
		if (i != j)
			renumber = true;
	}

	// Place the unmatched cylinders of b above everything in use.
	unsigned int placed = used_in_a | matched;
	bool moved[MAX_CYLINDERS] = {};
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (!(used_in_b & (1u << i)) || mapping[i] >= 0)
			continue;
		int j = find_unused_cylinder(placed);
		if (j < 0)
			continue;
		// Marked at once, so that the next unmatched cylinder goes one slot higher.
		placed |= 1u << j;
		mapping[i] = j;
		moved[i] = true;
		if (i != j)
			renumber = true;
	}

	// b's cylinder 0 must still be in place to name the gas of the added gas change.
	if (renumber && mapping[0] > 0) {
		for (struct divecomputer *dc = &b->dc; dc; dc = dc->next)
			add_initial_gaschange(b, dc);
	}

	// Takes a's cylinders with the gaps filled from b. Clearing a's array leaves the description
	// pointers with a single owner.
	memcpy(res->cylinder, a->cylinder, sizeof(res->cylinder));
	memset(a->cylinder, 0, sizeof(a->cylinder));
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (!moved[i])
			continue;
		// Only the cylinders placed in new slots move. The matched ones stay with b, since
		// merge_one_cylinder copied what it needed.
		res->cylinder[mapping[i]] = b->cylinder[i];
		memset(b->cylinder + i, 0, sizeof(cylinder_t));
	}

	// The computers of b still use b's numbers, so this must happen before their samples and
	// events go into the result. If b's cylinder 1 was paired with slot 2 of a, mapping[1] is 2.
	if (renumber) {
		for (struct divecomputer *dc = &b->dc; dc; dc = dc->next)
			dc_cylinder_renumber(dc, mapping);
	}
}

// Weights are chosen slot by slot: a's if it has a weight there, else b's. Descriptions are
// copied, so both inputs keep theirs.
static void merge_equipment(struct dive *res, struct dive *a, struct dive *b)
{
	merge_cylinders(res, a, b);
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
		const weightsystem_t *ws =
		    a->weightsystem[i].weight.grams ? a->weightsystem + i : b->weightsystem + i;
		res->weightsystem[i].weight = ws->weight;
		res->weightsystem[i].description = copy_string(ws->description);
	}
}

static void merge_temperatures(struct dive *res, struct dive *a, struct dive *b)
{
	un_fixup_airtemp(a);
	un_fixup_airtemp(b);
	// Zero kelvin stands for "not measured", so b's value steps in only where a has none.
	res->airtemp = a->airtemp.mkelvin ? a->airtemp : b->airtemp;
	res->watertemp = a->watertemp.mkelvin ? a->watertemp : b->watertemp;
}

// The lenient counterpart of match_one_dc: missing data counts as "possibly the same". Only two
// different models, or two known and different device ids, give false.
bool might_be_same_device(const struct divecomputer *a, const struct divecomputer *b)
{
	if (!has_model(a) || !has_model(b))
		return true;
	if (strcasecmp(a->model, b->model))
		return false;
	if (!a->deviceid || !b->deviceid)
		return true;
	return a->deviceid == b->deviceid;
}

static bool same_sample(const struct sample *a, const struct sample *b)
{
	return a->time.seconds == b->time.seconds && a->depth.mm == b->depth.mm &&
	       a->temperature.mkelvin == b->temperature.mkelvin &&
	       a->pressure[0].mbar == b->pressure[0].mbar && a->sensor[0] == b->sensor[0];
}

// The verdict of match_one_dc goes first. Without one, the records are the same only if their
// known start times, all samples and all events agree in order.
static bool same_dc(const struct divecomputer *a, const struct divecomputer *b)
{
	int match = match_one_dc(a, b);
	if (match)
		return match > 0;
	if (a->when && b->when && a->when != b->when)
		return false;
	if (a->samples != b->samples)
		return false;
	for (int i = 0; i < a->samples; i++) {
		if (!same_sample(a->sample + i, b->sample + i))
			return false;
	}
	const struct event *eva = a->events, *evb = b->events;
	for (; eva && evb; eva = eva->next, evb = evb->next) {
		if (!same_event(eva, evb))
			return false;
	}
	// Both lists must end together; leftover events on one side make the records different.
	return !eva && !evb;
}

// Compares each record with those after it and drops the later one of a pair, so the order of the
// list decides which survives.
static void remove_redundant_dc(struct divecomputer *dc, bool prefer_downloaded)
{
	for (; dc; dc = dc->next) {
		// p points at the link that leads to the record under test, so unlinking works alike for
		// every position and p stays put after a removal.
		struct divecomputer **p = &dc->next;
		while (*p) {
			struct divecomputer *check = *p;
			if (same_dc(dc, check) || (prefer_downloaded && might_be_same_device(dc, check))) {
				*p = check->next;
				// Cut off before freeing, so the dropped record no longer points into the list
				// that lives on.
				check->next = NULL;
				free_dc(check);
			} else {
				p = &check->next;
			}
		}
		// The lenient device test holds for the first record alone, which is the downloaded one
		// when merge_dives asks for this. All further records must really be equal to be dropped.
		prefer_downloaded = false;
	}
}

// Moves the first dive computer record (with its chain) of `from` into `to`.
static void take_dc(struct divecomputer *to, struct divecomputer *from)
{
	*to = *from;
	memset(from, 0, sizeof(*from));
}

// If just one dive has a computer with a model, its chain is the whole result and the other dive
// keeps its own. Otherwise b's chain is hung behind a's and duplicates are removed.
static void join_dive_computers(struct dive *res, struct dive *a, struct dive *b, bool prefer_downloaded)
{
	if (has_model(&a->dc) && !has_model(&b->dc)) {
		take_dc(&res->dc, &a->dc);
		return;
	}
	if (has_model(&b->dc) && !has_model(&a->dc)) {
		take_dc(&res->dc, &b->dc);
		return;
	}
	take_dc(&res->dc, &a->dc);
	struct divecomputer *tail = &res->dc;
	while (tail->next)
		tail = tail->next;
	// The first record of b is embedded in its struct dive, so it needs an allocated node before
	// it can be linked into a chain.
	tail->next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	if (!tail->next)
		exit(1);
	take_dc(tail->next, &b->dc);
	remove_redundant_dc(&res->dc, prefer_downloaded);
}

// The record's fields and its own model text, without samples, events or link.
static void copy_dive_computer(struct divecomputer *res, const struct divecomputer *a)
{
	*res = *a;
	// The struct copy above shares every pointer with a. Each text is duplicated here and the
	// lists are reset, so that the caller can fill them without touching a's.
	res->model = copy_string(a->model);
	res->serial = copy_string(a->serial);
	res->fw_version = copy_string(a->fw_version);
	res->extra_data = copy_extra_data(a->extra_data);
	res->samples = res->alloc_samples = 0;
	res->sample = NULL;
	res->events = NULL;
	res->next = NULL;
}

static struct divecomputer *find_matching_computer(const struct divecomputer *match, struct dive *d)
{
	for (struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
		if (might_be_same_device(match, dc))
			return dc;
	}
	return NULL;
}

// Orders events by time first, which keeps the merged list in time order. A result of 0 means that
// merge_events takes both for one event.
static int sort_event(const struct event *a, const struct event *b)
{
#define SORT_FIELD(x)                                                                                        \
	if (a->x < b->x)                                                                                     \
		return -1;                                                                                   \
	if (a->x > b->x)                                                                                     \
		return 1;
	SORT_FIELD(time.seconds);
	SORT_FIELD(type);
	SORT_FIELD(flags);
	SORT_FIELD(value);
#undef SORT_FIELD
	return strcmp(a->name, b->name);
}

// Leaves the time out on purpose: a later switch to the gas already in use should be recognised as
// a repeat.
static bool same_gas(const struct event *a, const struct event *b)
{
	return a->type == b->type && a->flags == b->flags && a->value == b->value &&
	       !strcmp(a->name, b->name) && same_gasmix(&a->gas.mix, &b->gas.mix);
}

// Empties both sources and links their events into res without copying them. Both lists must
// already be in time order.
static void merge_events(struct divecomputer *res, struct divecomputer *src1, struct divecomputer *src2,
			 int offset)
{
	struct event *a = src1->events, *b = src2->events;
	src1->events = NULL;
	src2->events = NULL;

	// The part that comes later is moved: b for a positive offset, a for a negative one. With
	// -600, a's events go 600 seconds later and b's stay.
	struct event *shifted = offset >= 0 ? b : a;
	for (struct event *ev = shifted; ev; ev = ev->next)
		ev->time.seconds += abs(offset);
	bool a_unshifted = offset >= 0;

	struct event **p = &res->events;
	const struct event *last_gas = NULL;
	while (a && b) {
		int cmp = sort_event(a, b);
		struct event *pick;
		if (cmp == 0) {
			// The same event in both lists: keep the shifted one.
			struct event **drop = a_unshifted ? &a : &b;
			struct event *ev = *drop;
			*drop = ev->next;
			free(ev);
			continue;
		}
		if (cmp < 0) {
			pick = a;
			a = a->next;
		} else {
			pick = b;
			b = b->next;
		}
		if (event_is_gaschange(pick)) {
			// last_gas points at an event already in the result, so it stays valid when the
			// repeated switch is freed.
			if (last_gas && same_gas(pick, last_gas)) {
				free(pick);
				continue;
			}
			last_gas = pick;
		}
		pick->next = NULL;
		*p = pick;
		p = &pick->next;
	}
	*p = a ? a : b;
}

static void merge_one_sample(const struct sample *sample, int time, struct divecomputer *dc)
{
	int last = dc->samples - 1;
	if (last >= 0) {
		const struct sample *prev = dc->sample + last;
		// A sample at 300 seconds and 2 m followed by one at 900 seconds gives surface samples at
		// 320 and 880. The gap of more than 60 seconds guarantees that these two stay in order.
		int last_time = prev->time.seconds;
		// A gap after a shallow sample is a surface interval: mark it with surface samples.
		if (prev->depth.mm < 5000 && time > last_time + 60) {
			struct sample surface = {};
			surface.bearing = prev->bearing;
			surface.ndl = prev->ndl;
			add_sample(&surface, last_time + 20, dc);
			add_sample(&surface, time - 20, dc);
		}
	}
	add_sample(sample, time, dc);
}

static void merge_samples(struct divecomputer *res, const struct divecomputer *a,
			  const struct divecomputer *b, int offset)
{
	// After the swap b is always the part that is shifted, and the loop needs to handle only
	// offsets from zero up.
	if (offset < 0) {
		std::swap(a, b);
		offset = -offset;
	}
	int asamples = a->samples, bsamples = b->samples;
	const struct sample *as = a->sample, *bs = b->sample;

	while (asamples > 0 || bsamples > 0) {
		// The counts are tested before the pointers are read, as either list may be used up. Past
		// this branch b has a sample left.
		if (!bsamples || (asamples && as->time.seconds < bs->time.seconds + offset)) {
			merge_one_sample(as, as->time.seconds, res);
			as++;
			asamples--;
			continue;
		}
		int btime = bs->time.seconds + offset;
		if (!asamples || as->time.seconds > btime) {
			merge_one_sample(bs, btime, res);
			bs++;
			bsamples--;
			continue;
		}
		// Equal times: b's sample with every value a's sample has.
		struct sample sample = *bs;
		// Zero means "not recorded" in these fields, so a gap in a never wipes out a value from b.
		if (as->depth.mm)
			sample.depth = as->depth;
		if (as->temperature.mkelvin)
			sample.temperature = as->temperature;
		for (int j = 0; j < 2; j++) {
			if (as->pressure[j].mbar)
				sample.pressure[j] = as->pressure[j];
			if (as->sensor[j])
				sample.sensor[j] = as->sensor[j];
		}
		if (as->cns)
			sample.cns = as->cns;
		if (as->setpoint.mbar)
			sample.setpoint = as->setpoint;
		if (as->ndl.seconds)
			sample.ndl = as->ndl;
		if (as->stoptime.seconds)
			sample.stoptime = as->stoptime;
		if (as->stopdepth.mm)
			sample.stopdepth = as->stopdepth;
		if (as->in_deco)
			sample.in_deco = true;
		merge_one_sample(&sample, btime, res);
		as++;
		asamples--;
		bs++;
		bsamples--;
	}
}

// Builds one result record for each computer of a, fused with the first record of b that might be
// the same device.
static void interleave_dive_computers(struct dive *res, struct dive *a, struct dive *b, int offset)
{
	struct divecomputer *res_dc = &res->dc;
	struct divecomputer *a_dc = &a->dc;
	for (;;) {
		copy_dive_computer(res_dc, a_dc);
		struct divecomputer *match = find_matching_computer(a_dc, b);
		if (match) {
			merge_events(res_dc, a_dc, match, offset);
			merge_samples(res_dc, a_dc, match, offset);
			// With a positive offset b is the later part, and the result goes by b's dive id;
			// otherwise the copied id of a stays.
			if (offset > 0)
				res_dc->diveid = match->diveid;
		} else {
			// Without a partner in b the samples and events move over as they are. Clearing them
			// in a prevents a second free.
			res_dc->sample = a_dc->sample;
			res_dc->samples = a_dc->samples;
			res_dc->alloc_samples = a_dc->alloc_samples;
			res_dc->events = a_dc->events;
			a_dc->sample = NULL;
			a_dc->samples = a_dc->alloc_samples = 0;
			a_dc->events = NULL;
		}
		a_dc = a_dc->next;
		if (!a_dc)
			break;
		res_dc->next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
		if (!res_dc->next)
			exit(1);
		res_dc = res_dc->next;
	}
}

// `offset` is the number of seconds from the start of a to that of b when they are two parts of
// one dive, and 0 for two records of the same dive. Where both inputs have a value, a's mostly
// wins, so the swaps below decide whose data prevails.
struct dive *merge_dives(struct dive *a, struct dive *b, int offset, bool prefer_downloaded)
{
	struct dive *res = alloc_dive();
	struct dive *dl = NULL;

	if (offset) {
		// Two computers on one dive, not two parts of one dive.
		if (likely_same_dive(a, b))
			offset = 0;
	} else {
		// Puts the stored dive first, so that its values win over those of the download.
		if (a->downloaded && !b->downloaded)
			std::swap(a, b);
		if (prefer_downloaded && b->downloaded)
			dl = b;
	}
	// A plan steps behind the dive really made. Swapping the inputs reverses their distance in
	// time, hence the new sign.
	if (same_string(a->dc.model, "planned dive")) {
		std::swap(a, b);
		offset = -offset;
	}

	res->when = dl ? dl->when : a->when;
	// The stored dive lives on in the merge: another device's edits of it still find it.
	res->identity = a->identity ? a->identity : b->identity;
	res->selected = a->selected || b->selected;
	merge_trip(res, a, b);
	res->notes = merge_text(a->notes, b->notes, "\n--\n");
	res->buddy = merge_text(a->buddy, b->buddy, ", ");
	res->divemaster = merge_text(a->divemaster, b->divemaster, ", ");
	res->suit = merge_text(a->suit, b->suit, ", ");
	res->rating = std::max(a->rating, b->rating);
	res->number = std::max(a->number, b->number);
	res->cns = a->cns ? a->cns : b->cns;
	res->visibility = a->visibility ? a->visibility : b->visibility;
	// One dive's list is taken whole and not joined with the other's; clearing the source pointer
	// leaves it with one owner.
	if (a->picture_list) {
		res->picture_list = a->picture_list;
		a->picture_list = NULL;
	} else {
		res->picture_list = b->picture_list;
		b->picture_list = NULL;
	}
	taglist_merge(&res->tag_list, a->tag_list, b->tag_list);
	// Must come before the computers are moved below: it reads cylinder use from both dives and
	// renumbers b's records in place.
	merge_equipment(res, a, b);
	merge_temperatures(res, a, b);
	if (dl) {
		// The swap for a planned dive may have made the download a, so the other dive has to be
		// looked up.
		struct dive *other = dl == a ? b : a;
		join_dive_computers(res, dl, other, true);
	} else if (offset && might_be_same_device(&a->dc, &b->dc)) {
		interleave_dive_computers(res, a, b, offset);
	} else {
		join_dive_computers(res, a, b, false);
	}
	const struct dive_site *site = get_dive_site_by_uuid(a->dive_site_uuid);
	if (a->dive_site_uuid && site && !dive_site_is_empty(site))
		res->dive_site_uuid = a->dive_site_uuid;
	else
		res->dive_site_uuid = b->dive_site_uuid;
	// Runs last, when cylinders, samples and events are all in the result.
	fixup_dive(res);
	return res;
}

static bool should_split(const struct divecomputer *dc, int t1, int t2)
{
	int threshold = dc->divemode == FREEDIVE ? 10 : 60;
	return t2 - t1 >= threshold;
}

// Looks for the first surface interval that is long enough and splits there, once per call.
// Returns 1 after a split and 0 when the dive is left as it was.
int split_dive(struct dive *dive)
{
	// The sample indexes refer to the first computer, so a dive with several computers is not
	// split.
	if (!dive || dive->dc.next)
		return 0;
	const struct divecomputer *dc = &dive->dc;
	bool at_surface = true;
	int surface_start = 0;
	for (int i = 1; i < dc->samples; i++) {
		bool surface_sample = dc->sample[i].depth.mm < 750;
		if (at_surface == surface_sample)
			continue;
		at_surface = surface_sample;
		if (at_surface) {
			surface_start = i;
			continue;
		}
		// Still 0 on the first descent, which has no dive before it to separate.
		if (!surface_start)
			continue;
		// Measures from the first to the last sample of the interval. Surface samples from 1200 to
		// 1290 seconds make 90, enough for the 60 of a normal dive.
		if (!should_split(dc, dc->sample[surface_start].time.seconds, dc->sample[i - 1].time.seconds))
			continue;
		return split_dive_at(dive, surface_start, i - 1);
	}
	return 0;
}

// Drops the events for which `drop` holds and shifts the others back by `shift` seconds.
template <typename Pred> static void filter_events(struct divecomputer *dc, Pred drop, int shift)
{
	struct event **evp = &dc->events;
	while (*evp) {
		struct event *ev = *evp;
		if (drop(ev)) {
			*evp = ev->next;
			free(ev);
		} else {
			ev->time.seconds -= shift;
			evp = &ev->next;
		}
	}
}

// The first part keeps the samples before a, the second those from b on, and the ones between are
// left out. With a = 40, b = 45 and 100 samples, the parts get 40 and 55. Bad indexes, or a dive
// not in the table, return 0 before anything changes.
int split_dive_at(struct dive *dive, int a, int b)
{
	int nr = get_divenr(dive);
	if (nr < 0 || a < 0 || b < a || b >= dive->dc.samples)
		return 0;

	struct dive *d1 = create_new_copy(dive);
	struct dive *d2 = create_new_copy(dive);
	int t = dive->dc.sample[b].time.seconds;

	d1->selected = false;
	d1->dc.samples = a;
	// Events of the surface interval stay with the first part; the second gets those from t on,
	// counted from its own start.
	filter_events(
	    &d1->dc, [t](const struct event *ev) { return ev->time.seconds >= t; }, 0);

	struct divecomputer *dc2 = &d2->dc;
	// The two ranges can overlap, which memcpy does not allow.
	memmove(dc2->sample, dc2->sample + b, (dc2->samples - b) * sizeof(struct sample));
	dc2->samples -= b;
	for (int i = 0; i < dc2->samples; i++)
		dc2->sample[i].time.seconds -= t;
	filter_events(
	    dc2, [t](const struct event *ev) { return ev->time.seconds < t; }, t);
	d2->when += t;
	// A zero start time means the computer gave none, and must not turn into a bare offset.
	if (dc2->when)
		dc2->when += t;

	// The copies' cylinder pressures seen in the samples are found again from their own samples.
	for (struct dive *d : {d1, d2}) {
		for (int i = 0; i < MAX_CYLINDERS; i++) {
			d->cylinder[i].sample_start.mbar = 0;
			d->cylinder[i].sample_end.mbar = 0;
		}
		force_fixup_dive(d);
	}

	// Read now, because the original is deleted from the table before these values are used for
	// the last time.
	struct dive_trip *trip = dive->divetrip;
	int number = dive->number;
	for (struct dive *d : {d1, d2}) {
		// The copies must not carry the original's place in the trip's list into add_dive_to_trip.
		d->divetrip = NULL;
		d->next = NULL;
		d->pprev = NULL;
		if (trip)
			add_dive_to_trip(d, trip);
	}

	delete_single_dive(nr);
	add_single_dive(nr, d1);
	// At this point the table holds d1 but not yet d2. If d1 is the last dive, number 57 is
	// followed by 58; further up the next dive may already have 58, so d2 stays unnumbered.
	if (number)
		d2->number = nr == dive_table.nr - 1 ? number + 1 : 0;
	add_single_dive(nr + 1, d2);
	mark_divelist_changed(1);
	return 1;
}
