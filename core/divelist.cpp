/*
 * Holds the log's dives and trips and keeps the table, the trip list, the selection and the
 * current dive in step. New dives lie in the table behind the preexisting ones until
 * process_dives() sorts, merges and numbers them; autogroup_dives() gathers neighbours into trips.
 * Dives hang in their trip through links of their own, and a trip is freed with its last dive. One
 * thread at a time owns the tables. The current dive is an index, so inserting and deleting have
 * to shift it.
 */
#include "core/divelist.h"
#include "core/platform.h"

#include <algorithm>
#include <iterator>
#include <cassert>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/dive.h"
#include "core/divesite.h"
#include "core/device.h"
#include "core/fixup.h"
#include "core/git/git-access.h"
#include "core/merge.h"
#include "core/qthelper-files.h"
#include "core/tag.h"

struct dive_table dive_table;
struct dive_table downloadTable;
struct dive_trip *dive_trip_list;
unsigned int amount_selected;
int selected_dive = -1;
int dc_number = 0;
short autogroup;
std::atomic<short> dive_list_changed{0};
int min_datafile_version;

static std::atomic<std::thread::id> log_owner;

void claim_log_tables()
{
	log_owner = std::this_thread::get_id();
}

void give_log_tables(std::thread::id to)
{
	assert_log_tables_mine();
	log_owner = to;
}

// Asking has an effect: a default thread id means no owner, and the exchange then makes the caller
// the owner. If it fails, it loads the real owner into owner for the comparison.
bool log_tables_are_mine()
{
	std::thread::id owner, me = std::this_thread::get_id();
	return log_owner.compare_exchange_strong(owner, me) || owner == me;
}

#ifdef LOG_TABLES_CHECKED
void check_log_tables_mine(const char *where)
{
	if (log_tables_are_mine())
		return;
	// A read beside the owner's writes races (a walk of a table being grown reads freed memory):
	// stop here, where the caller shows, rather than somewhere later.
	fprintf(stderr, "%s: log_tables_are_mine() failed: the log's tables are another thread's\n", where);
	abort();
}
#endif

// Automatic grouping joins dives that start less than three days apart.

static const timestamp_t TRIP_THRESHOLD = 3600 * 24 * 3;

// Guarantees room for one more dive without changing nr, so it is called before an insertion: an
// empty table gets 48 slots, a full one of 48 gets 120. The array may move. Running out of memory
// ends the program, so callers need no NULL check.
struct dive **grow_dive_table(struct dive_table *table)
{
	if (table == &dive_table)
		assert_log_tables_mine();
	if (table->nr < table->allocated)
		return table->dives;
	int allocated = (table->nr * 3 + 96) / 2;
	struct dive **dives = (struct dive **)realloc(table->dives, allocated * sizeof(struct dive *));
	if (!dives)
		exit(1);
	table->dives = dives;
	table->allocated = allocated;
	return dives;
}

void sort_table(struct dive_table *table)
{
	if (table == &dive_table)
		assert_log_tables_mine();
	auto earlier = [](const struct dive *a, const struct dive *b) { return a->when < b->when; };
	// A log is read in time order: a sorted table is checked once, not sorted again.
	if (table->nr <= 1 || std::is_sorted(table->dives, table->dives + table->nr, earlier))
		return;
	// Dives that start at the same time keep their order.
	std::stable_sort(table->dives, table->dives + table->nr, earlier);
}

// The table takes over dive. An idx outside 0 to nr, such as -1, asks for the place by time, ahead
// of dives with the same start; a valid idx is used whatever the times are.
void add_single_dive(int idx, struct dive *dive)
{
	if (!dive)
		return;
	grow_dive_table(&dive_table);
	if (idx < 0 || idx > dive_table.nr) {
		idx = 0;
		while (idx < dive_table.nr && dive_table.dives[idx]->when < dive->when)
			idx++;
	}
	memmove(dive_table.dives + idx + 1, dive_table.dives + idx,
		(dive_table.nr - idx) * sizeof(struct dive *));
	dive_table.dives[idx] = dive;
	dive_table.nr++;
	// The current dive is an index: keep it on the same dive.
	if (selected_dive >= idx)
		selected_dive++;
	if (dive->selected)
		amount_selected++;
}

// The whole dive is released: merging leaves its inputs owning only what the result did not take.
static void free_dive(struct dive *dive)
{
	clear_dive(dive);
	free(dive);
}

void delete_single_dive(int idx)
{
	assert_log_tables_mine();
	struct dive *dive = get_dive(idx);
	if (!dive)
		return;
	// Trip links and selection are cleared while dive and idx are still valid. With dives 1 and 3
	// selected and 3 current, deleting 1 leaves 3 current, and the shift below turns that into 2,
	// the same dive.
	remove_dive_from_trip(dive, false);
	if (dive->selected)
		deselect_dive(idx);
	if (selected_dive == idx)
		selected_dive = -1;
	else if (selected_dive > idx)
		selected_dive--;
	memmove(dive_table.dives + idx, dive_table.dives + idx + 1,
		(dive_table.nr - idx - 1) * sizeof(struct dive *));
	dive_table.nr--;
	dive_table.dives[dive_table.nr] = NULL;
	free_dive(dive);
}

// An index out of range gives NULL, which lets callers pass selected_dive even when it is -1.
struct dive *get_dive_from_table(int nr, struct dive_table *dt)
{
	if (dt == &dive_table)
		assert_log_tables_read();
	if (!dt || nr < 0 || nr >= dt->nr)
		return NULL;
	return dt->dives[nr];
}

struct dive *get_dive(int nr)
{
	return get_dive_from_table(nr, &dive_table);
}

struct dive *get_dive_by_uniq_id(int id)
{
	assert_log_tables_read();
	for (int i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->id == id)
			return dive_table.dives[i];
	}
	return NULL;
}

// Returns dive_table.nr, not -1, when no dive has the id.
int get_idx_by_uniq_id(int id)
{
	assert_log_tables_read();
	int i;
	for (i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->id == id)
			break;
	}
	return i;
}

// Matches by id, not address, so a copy of a dive finds the original's index.
int get_divenr(const struct dive *dive)
{
	assert_log_tables_read();
	if (!dive)
		return -1;
	for (int i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->id == dive->id)
			return i;
	}
	return -1;
}

int get_divesite_idx(const struct dive_site *ds)
{
	assert_log_tables_read();
	if (!ds)
		return -1;
	for (int i = 0; i < dive_site_table.nr; i++) {
		if (dive_site_table.dive_sites[i]->uuid == ds->uuid)
			return i;
	}
	return -1;
}

int get_dive_id_closest_to(timestamp_t when)
{
	assert_log_tables_read();
	int nr = dive_table.nr;
	if (nr == 0)
		return 0;
	if (nr == 1 || when < dive_table.dives[0]->when)
		return dive_table.dives[0]->id;
	if (when >= dive_table.dives[nr - 1]->when)
		return dive_table.dives[nr - 1]->id;
	// In a table sorted by time, when now lies at or after the first dive and before the last, so
	// the walk stops with a dive behind i. For starts 100 and 200, 149 gives the first and 150 the
	// second.
	int i = 0;
	while (i + 1 < nr && dive_table.dives[i + 1]->when <= when)
		i++;
	const struct dive *before = dive_table.dives[i], *after = dive_table.dives[i + 1];
	// A tie goes to the later dive.
	if (when - before->when < after->when - when)
		return before->id;
	return after->id;
}

int number_of_computers(const struct dive *dive)
{
	if (!dive)
		return 1;
	int n = 0;
	for (const struct divecomputer *dc = &dive->dc; dc; dc = dc->next)
		n++;
	return n;
}

bool dive_cache_is_valid(const struct dive *dive)
{
	static const unsigned char null_id[20] = {};
	return memcmp(dive->git_id, null_id, sizeof(null_id)) != 0;
}

void clear_dive_file_data()
{
	assert_log_tables_mine();
	while (dive_table.nr)
		delete_single_dive(0);
	while (dive_site_table.nr) {
		struct dive_site *ds = get_dive_site(0);
		// A site that was not removed would keep this loop running forever.
		int before = dive_site_table.nr;
		delete_dive_site(ds->uuid);
		if (dive_site_table.nr == before)
			break;
	}
	free(existing_filename);
	existing_filename = NULL;
	reset_min_datafile_version();
	saved_git_id = "";
}

// Trips

// Within insertion scopes: the trip the last insertion placed or joined, as long as every trip
// before it in the list starts earlier than it does. A trip that starts later still comes after
// all of those, so its place is looked for from here on; anything that could break the rule
// forgets the trip.
static struct {
	int scopes = 0;
	struct dive_trip *last = nullptr;
} insertion;

void begin_trip_insertions()
{
	insertion.scopes++;
}

void end_trip_insertions()
{
	if (insertion.scopes > 0 && --insertion.scopes == 0)
		insertion.last = nullptr;
}

static void remember_insertion(struct dive_trip *trip)
{
	if (insertion.scopes)
		insertion.last = trip;
}

// A trip that was never linked in is allowed; the walk then ends without a change. insert_trip()
// relies on this when it drops the trip it was given.
static void unlink_trip(struct dive_trip *trip)
{
	assert_log_tables_mine();
	insertion.last = nullptr;
	for (struct dive_trip **p = &dive_trip_list; *p; p = &(*p)->next) {
		if (*p == trip) {
			*p = trip->next;
			trip->next = NULL;
			return;
		}
	}
}

// Links the trip in by start time. When another trip already has that start, the dives move there,
// the given trip is freed and *dive_trip_p is changed, so callers must go on with that pointer.
void insert_trip(struct dive_trip **dive_trip_p)
{
	assert_log_tables_mine();
	struct dive_trip *trip = *dive_trip_p;
	struct dive_trip *last = insertion.last;
	struct dive_trip **p = last && last->when < trip->when ? &last->next : &dive_trip_list;
	while (*p && (*p)->when < trip->when)
		p = &(*p)->next;
	if (*p && (*p)->when == trip->when) {
		struct dive_trip *existing = *p;
		timestamp_t start = existing->when;
		if (existing == trip) {
			remember_insertion(existing);
			return;
		}
		if (!existing->location && trip->location)
			existing->location = strdup(trip->location);
		if (!existing->notes && trip->notes)
			existing->notes = strdup(trip->notes);
		// Moving the last dive deletes the new trip, which was never linked in.
		int n = trip->nrdives;
		if (!n)
			delete_trip(trip);
		// Each call takes the head off trip->dives. The count was read beforehand because trip no
		// longer exists after the last move.
		for (; n > 0; n--)
			add_dive_to_trip(trip->dives, existing);
		*dive_trip_p = existing;
		// A dive earlier than the trip's start moves the start: the trips before may no longer
		// all be earlier.
		if (existing->when == start)
			remember_insertion(existing);
		return;
	}
	trip->next = *p;
	*p = trip;
	remember_insertion(trip);
}

void delete_trip(struct dive_trip *trip)
{
	assert(!trip->dives);
	unlink_trip(trip);
	free(trip->location);
	free(trip->notes);
	free(trip);
}

// Finds the last trip that starts at or before when, relying on the list's order; how long ago
// that trip ended is not considered.
struct dive_trip *find_matching_trip(timestamp_t when)
{
	assert_log_tables_read();
	struct dive_trip *trip = dive_trip_list;
	if (!trip || trip->when > when)
		return NULL;
	while (trip->next && trip->next->when <= when)
		trip = trip->next;
	return trip;
}

// Trips are asked for by negated index: -3 finds the trip whose index is 3.
struct dive_trip *find_trip_by_idx(int idx)
{
	assert_log_tables_read();
	if (idx >= 0)
		return NULL;
	for (struct dive_trip *trip = dive_trip_list; trip; trip = trip->next) {
		if (trip->index == -idx)
			return trip;
	}
	return NULL;
}

bool trip_has_selected_dives(const struct dive_trip *trip)
{
	if (!trip)
		return false;
	for (const struct dive *d = trip->dives; d; d = d->next) {
		if (d->selected)
			return true;
	}
	return false;
}

bool is_trip_before_after(const struct dive *dive, bool before)
{
	int idx = get_divenr(dive);
	if (idx < 0)
		return false;
	const struct dive *d = get_dive(before ? idx - 1 : idx + 1);
	return d && d->divetrip;
}

// Leaving the old trip may delete it. pprev points to whichever pointer leads to this dive, the
// trip's head or the previous dive's next, so removal needs no walk. An earlier dive pulls the
// trip's start back, unless its time is 0.
void add_dive_to_trip(struct dive *dive, struct dive_trip *trip)
{
	if (!dive || !trip || dive->divetrip == trip)
		return;
	remove_dive_from_trip(dive, false);
	dive->next = trip->dives;
	if (dive->next)
		dive->next->pprev = &dive->next;
	trip->dives = dive;
	dive->pprev = &trip->dives;
	trip->nrdives++;
	dive->divetrip = trip;
	dive->tripflag = ASSIGNED_TRIP;
	if (dive->when && trip->when > dive->when) {
		if (trip == insertion.last)
			insertion.last = nullptr;
		trip->when = dive->when;
	}
}

// was_autogen chooses the flag left behind: TF_NONE lets autogroup_dives() place the dive again,
// NO_TRIP keeps it out. The trip is freed when this was its last dive, so callers must not count
// on it afterwards.
void remove_dive_from_trip(struct dive *dive, short was_autogen)
{
	struct dive_trip *trip = dive ? dive->divetrip : NULL;
	if (!trip)
		return;
	struct dive *next = dive->next;
	struct dive **pprev = dive->pprev;
	dive->divetrip = NULL;
	dive->next = NULL;
	dive->pprev = NULL;
	dive->tripflag = was_autogen ? TF_NONE : NO_TRIP;
	// A copy of a trip's dive carries the trip's links without being in its list.
	if (!pprev || *pprev != dive)
		return;
	*pprev = next;
	if (next)
		next->pprev = pprev;
	assert(trip->nrdives > 0);
	if (--trip->nrdives == 0) {
		delete_trip(trip);
		return;
	}
	// Only a dive at the trip's start can move it: with dives at 100, 200 and 300, removing 100
	// makes the start 200, while removing 200 changes nothing.
	if (trip->when == dive->when) {
		timestamp_t earliest = trip->dives->when;
		for (const struct dive *d = trip->dives; d; d = d->next)
			earliest = std::min(earliest, d->when);
		// A new start may take the trip past the remembered one or the trips before it.
		if (earliest != trip->when)
			insertion.last = nullptr;
		trip->when = earliest;
	}
}

struct dive_trip *create_and_hookup_trip_from_dive(struct dive *dive)
{
	struct dive_trip *trip = (struct dive_trip *)calloc(1, sizeof(struct dive_trip));
	if (!trip)
		exit(1);
	trip->when = dive->when;
	const struct dive_site *ds = get_dive_site_by_uuid(dive->dive_site_uuid);
	trip->location = copy_string(ds ? ds->name : NULL);
	// This may free the new trip and put an existing one with the same start into trip, so the
	// returned trip need not be a new one.
	insert_trip(&trip);
	dive->tripflag = IN_TRIP;
	add_dive_to_trip(dive, trip);
	return trip;
}

// Expects the table in time order. The gap is measured from the previous dive, not from the trip's
// start, so dives on days 0, 2 and 4 form one trip. A dive outside trips whose flag is not TF_NONE
// breaks the chain, and the next ungrouped dive starts a new trip.
void autogroup_dives()
{
	assert_log_tables_mine();
	trip_insertion_scope inserting;
	struct dive *prev = NULL;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (dive->divetrip) {
			prev = dive;
			continue;
		}
		if (dive->tripflag != TF_NONE) {
			prev = NULL;
			continue;
		}
		if (prev && prev->divetrip && dive->when < prev->when + TRIP_THRESHOLD) {
			struct dive_trip *trip = prev->divetrip;
			add_dive_to_trip(dive, trip);
			const struct dive_site *ds = get_dive_site_by_uuid(dive->dive_site_uuid);
			if (!trip->location && ds && ds->name && *ds->name)
				trip->location = strdup(ds->name);
		} else {
			struct dive_trip *trip = create_and_hookup_trip_from_dive(dive);
			trip->autogen = 1;
		}
		prev = dive;
	}
}

void remove_autogen_trips()
{
	assert_log_tables_mine();
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (dive->divetrip && dive->divetrip->autogen)
			remove_dive_from_trip(dive, true);
	}
}

// trip_a's own location and notes win; trip_b only fills in for empty ones.
void combine_trips(struct dive_trip *trip_a, struct dive_trip *trip_b)
{
	if (!trip_a || !trip_b || trip_a == trip_b)
		return;
	if (same_string(trip_a->location, "") && trip_b->location) {
		free(trip_a->location);
		trip_a->location = copy_string(trip_b->location);
	}
	if (same_string(trip_a->notes, "") && trip_b->notes) {
		free(trip_a->notes);
		trip_a->notes = copy_string(trip_b->notes);
	}
	// Moving the last dive deletes trip_b.
	for (int n = trip_b->nrdives; n > 0; n--)
		add_dive_to_trip(trip_b->dives, trip_a);
}

void set_autogroup(bool value)
{
	autogroup = value;
}

// Selection

void select_dive(int idx)
{
	assert_log_tables_mine();
	struct dive *dive = get_dive(idx);
	if (!dive)
		return;
	// The count changes only with the flag, so selecting a dive twice counts it once; it becomes
	// current either way.
	if (!dive->selected) {
		dive->selected = true;
		amount_selected++;
	}
	selected_dive = idx;
}

void deselect_dive(int idx)
{
	assert_log_tables_mine();
	struct dive *dive = get_dive(idx);
	if (!dive || !dive->selected)
		return;
	dive->selected = false;
	if (amount_selected)
		amount_selected--;
	// The current mark moves to the nearest selected dive before idx, else to the nearest behind
	// it: with 2, 5 and 7 selected and 5 current, deselecting 5 makes 2 current.
	if (selected_dive == idx && amount_selected) {
		for (int i = idx - 1; i >= 0; i--) {
			if (dive_table.dives[i]->selected) {
				selected_dive = i;
				return;
			}
		}
		for (int i = idx + 1; i < dive_table.nr; i++) {
			if (dive_table.dives[i]->selected) {
				selected_dive = i;
				return;
			}
		}
	}
	if (amount_selected == 0)
		selected_dive = -1;
}

void select_dives_in_trip(struct dive_trip *trip)
{
	if (!trip)
		return;
	for (struct dive *d = trip->dives; d; d = d->next) {
		if (!d->hidden_by_filter)
			select_dive(get_divenr(d));
	}
}

void deselect_dives_in_trip(struct dive_trip *trip)
{
	if (!trip)
		return;
	for (struct dive *d = trip->dives; d; d = d->next)
		deselect_dive(get_divenr(d));
}

// Hiding a dive also deselects it; showing it again does not bring the selection back.
void filter_dive(struct dive *d, bool shown)
{
	if (!d)
		return;
	d->hidden_by_filter = !shown;
	if (!shown && d->selected)
		deselect_dive(get_divenr(d));
}

struct dive *first_selected_dive()
{
	assert_log_tables_read();
	for (int i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->selected)
			return dive_table.dives[i];
	}
	return NULL;
}

struct dive *last_selected_dive()
{
	assert_log_tables_read();
	for (int i = dive_table.nr - 1; i >= 0; i--) {
		if (dive_table.dives[i]->selected)
			return dive_table.dives[i];
	}
	return NULL;
}

bool consecutive_selected()
{
	assert_log_tables_read();
	if (amount_selected <= 1)
		return true;
	int first = -1, last = -1;
	for (int i = 0; i < dive_table.nr; i++) {
		if (!dive_table.dives[i]->selected)
			continue;
		// With 3, 4 and 6 selected, last is still 4 when i is 6, which reveals the gap.
		if (first < 0)
			first = i;
		else if (last != i - 1)
			return false;
		last = i;
	}
	return true;
}

// Numbering, change mark, data file version

void mark_divelist_changed(int changed)
{
	dive_list_changed = (short)changed;
	updateWindowTitle();
}

int unsaved_changes()
{
	return dive_list_changed;
}

void set_dive_nr_for_current_dive()
{
	struct dive *dive = get_dive(selected_dive);
	if (!dive)
		return;
	// The number is part of the stored dive: a saved copy of it is out of date.
	if (dive_table.nr == 1) {
		dive->number = 1;
		invalidate_dive_cache(dive);
	} else if (selected_dive == dive_table.nr - 1) {
		const struct dive *before = dive_table.dives[selected_dive - 1];
		if (before->number) {
			dive->number = before->number + 1;
			invalidate_dive_cache(dive);
		}
	}
}

void report_datafile_version(int version)
{
	if (min_datafile_version == 0 || version < min_datafile_version)
		min_datafile_version = version;
}

int get_min_datafile_version()
{
	return min_datafile_version;
}

void reset_min_datafile_version()
{
	min_datafile_version = 0;
}

struct dive *merge_two_dives(struct dive *a, struct dive *b)
{
	if (!a || !b || a == b)
		return NULL;
	int i = get_divenr(a);
	int j = get_divenr(b);
	if (i < 0 || j < 0)
		return NULL;
	int id = a->id;
	struct dive *res = merge_dives(a, b, (int)(b->when - a->when), false);
	if (!res)
		return NULL;
	int n = 0, d = 0;
	if (a->number && b->number > a->number) {
		n = a->number;
		res->number = n;
		d = b->number - n;
	}
	add_single_dive(i, res);
	delete_single_dive(get_divenr(a));
	delete_single_dive(get_divenr(b));
	// Set only now: get_divenr() matches by id, and res sits ahead of a, so with a's id it would
	// have been deleted in a's place.
	res->id = id;
	// Close the gap in the numbering that the merged-away dive leaves.
	if (d) {
		int last = n;
		// One insertion and two removals bring the dive that followed b to index j.
		for (int k = std::min(j, dive_table.nr); k < dive_table.nr; k++) {
			struct dive *dive = dive_table.dives[k];
			if (!dive->number)
				continue;
			// After merging 10 and 12, d is 2: 13 becomes 11 and 14 becomes 12. A number that
			// would not stay above the one before, as when counting restarts at 1, ends the shift.
			if (dive->number - d <= last)
				break;
			dive->number -= d;
			invalidate_dive_cache(dive);
			last = dive->number;
		}
	}
	mark_divelist_changed(1);
	return res;
}

// Dives appended from index `start` on continue the log when they follow `last` and carry no
// numbers yet.
static void try_to_renumber(struct dive *last, int start)
{
	// If last is not right before start, the new dives do not simply follow the old ones, and
	// their numbers are left alone.
	if (start && get_dive(start - 1) != last)
		return;
	for (int i = start; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->number)
			return;
	}
	// Without a last dive counting starts at 1; a last dive numbered 57 gives 58, 59 and so on.
	int nr = last ? last->number : 0;
	for (int i = start; i < dive_table.nr; i++) {
		dive_table.dives[i]->number = ++nr;
		invalidate_dive_cache(dive_table.dives[i]);
	}
}

// Whether b's computers are a's, in order, by model and device id.
static bool same_computers(const struct dive *a, const struct dive *b)
{
	const struct divecomputer *x = &a->dc, *y = &b->dc;
	for (; x && y; x = x->next, y = y->next) {
		if (x->deviceid != y->deviceid || !same_string(x->model, y->model))
			return false;
	}
	return !x && !y;
}

// Takes in the dives from index preexisting on. With is_imported false it stops after sorting and
// merging, without giving numbers or marking the log as changed.
void process_dives(bool is_imported, bool prefer_imported)
{
	assert_log_tables_mine();
	int preexisting = dive_table.preexisting;
	bool did_merge = false;

	if (preexisting < 0)
		preexisting = 0;
	if (preexisting > dive_table.nr)
		preexisting = dive_table.nr;

	struct dive *first_new = get_dive(preexisting);
	if (first_new) {
		// Has to be read before the loop below sets the flag on all new dives.
		if (first_new->downloaded) {
			set_dc_nickname(first_new);
		} else {
			// A log's dives mostly come from the same few computers: a dive with the computers
			// of one named lately finds them all in the list already.
			const struct dive *named[4] = {};
			unsigned int next = 0;
			for (int i = preexisting; i < dive_table.nr; i++) {
				struct dive *dive = dive_table.dives[i];
				if (std::any_of(std::begin(named), std::end(named),
						[dive](const struct dive *n) {
							return n && same_computers(n, dive);
						}))
					continue;
				set_dc_nickname(dive);
				named[next++ % 4] = dive;
			}
		}
	}
	for (int i = preexisting; i < dive_table.nr; i++)
		dive_table.dives[i]->downloaded = true;

	// Taken before sorting, while the old dives still lie in front.
	struct dive *last = preexisting ? dive_table.dives[preexisting - 1] : NULL;

	sort_table(&dive_table);

	for (int i = 1; i < dive_table.nr; i++) {
		struct dive *prev = dive_table.dives[i - 1];
		struct dive *dive = dive_table.dives[i];
		// Neighbours are skipped only when both have a duration and the first ends before the
		// second starts; a zero duration always leads to a merge attempt.
		if (prev->duration.seconds && dive->duration.seconds && dive_endtime(prev) < dive->when)
			continue;
		struct dive *merged = try_to_merge(prev, dive, prefer_imported);
		if (!merged)
			continue;
		int id = prev->id;
		// Both inputs are freed below, and last would otherwise dangle.
		if (last == prev || last == dive)
			last = merged;
		// Inserting at i - 1 moves prev to i and dive to i + 1. The first delete removes prev and
		// pulls dive to i, where the second removes it.
		add_single_dive(i - 1, merged);
		delete_single_dive(i);
		delete_single_dive(i);
		merged->id = id;
		did_merge = true;
		// Together with the loop's i++ this stays at i, so the merged dive is compared with its
		// next neighbour.
		i--;
	}

	for (int i = 0; i < dive_table.nr; i++)
		dive_table.dives[i]->downloaded = false;

	if (!is_imported)
		return;

	// When the old log's last dive has no number, the new dives are not numbered here either.
	if (!last || last->number)
		try_to_renumber(last, preexisting);

	if (did_merge || dive_table.nr > preexisting)
		mark_divelist_changed(1);
}
