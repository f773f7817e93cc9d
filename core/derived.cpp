#include "core/derived.h"
#include "core/deco.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

// Oxygen exposure limits, NOAA: pO2 in mbar, single exposure and daily limit in seconds.
static const struct {
	int po2;
	int single;
	int daily;
} cns_table[] = {
    {1600, 45 * 60, 150 * 60},	{1500, 120 * 60, 180 * 60}, {1400, 150 * 60, 180 * 60},
    {1300, 180 * 60, 210 * 60}, {1200, 210 * 60, 240 * 60}, {1100, 240 * 60, 270 * 60},
    {1000, 300 * 60, 300 * 60}, {900, 360 * 60, 360 * 60},  {800, 450 * 60, 450 * 60},
    {700, 570 * 60, 570 * 60},	{600, 720 * 60, 720 * 60},
};
#define CNS_ROWS ((int)(sizeof(cns_table) / sizeof(cns_table[0])))

#define CNS_WINDOW (12 * 3600)
#define DECO_WINDOW (48 * 3600)
#define CNS_HALF_LIFE 5400.0

double calculate_airuse(const struct dive *dive)
{
	int airuse = 0;

	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *cyl = &dive->cylinder[i];
		pressure_t start = cyl->start.mbar ? cyl->start : cyl->sample_start;
		pressure_t end = cyl->end.mbar ? cyl->end : cyl->sample_end;

		if (!end.mbar || start.mbar <= end.mbar)
			continue;
		airuse += gas_volume(cyl, start) - gas_volume(cyl, end);
	}
	return airuse / 1000.0;
}

int calculate_sac(const struct dive *dive)
{
	double airuse = calculate_airuse(dive);
	if (!airuse)
		return 0;
	int duration = dive->duration.seconds;
	if (!duration)
		return 0;
	int meandepth = dive->meandepth.mm;
	if (!meandepth)
		return 0;

	double pressure = depth_to_atm(meandepth, dive);
	double sac = airuse / pressure * 60 / duration;
	return (int)lrint(sac * 1000);
}

int active_o2(const struct dive *dive, const struct divecomputer *dc, duration_t time)
{
	struct gasmix gas;
	get_gas_at_time(dive, dc, time, &gas);
	return get_o2(&gas);
}

// The gas of the dive's first dive computer at each moment, as get_gas_at_time finds it, for
// moments asked in rising order: the events behind one moment are not walked again for the next.
namespace
{
class gas_cursor
{
      public:
	explicit gas_cursor(const struct dive *dive) : dive(dive) { rewind(); }

	int o2_at(int time)
	{
		if (time < last)
			rewind();
		last = time;
		for (; next && next->time.seconds <= time; next = next->next) {
			if (!strcmp(next->name, "gaschange"))
				o2 = get_o2(&dive->cylinder[get_cylinder_index(dive, next)].gasmix);
		}
		return o2;
	}

      private:
	void rewind()
	{
		next = dive->dc.events;
		o2 = get_o2(&dive->cylinder[0].gasmix);
		last = INT_MIN;
	}

	const struct dive *dive;
	const struct event *next;
	int o2, last;
};
} // namespace

// Oxygen partial pressure (mbar) of a sample of the dive's first dive computer.
static int sample_po2(const struct dive *dive, const struct sample *sample, gas_cursor &gas)
{
	if (sample->setpoint.mbar)
		return sample->setpoint.mbar;
	return (int)lrint(gas.o2_at(sample->time.seconds) * depth_to_atm(sample->depth.mm, dive));
}

// Single exposure limit (seconds) of the row of the lowest tabled pO2 that is still at least
// the given one.
static int cns_single_limit(int po2)
{
	int j = 1;
	while (j < CNS_ROWS && cns_table[j].po2 >= po2)
		j++;
	return cns_table[j - 1].single;
}

// The pO2 values from 500 mbar to 2.5 bar, which dives seldom exceed, with what each gives:
// the same inputs give the same doubles, so these are exactly what is computed per sample.
#define EXPOSURE_MIN 500
#define EXPOSURE_MAX 2500
struct exposure_row {
	double otu;	// OTU per 30 seconds
	int cns_single; // seconds
};
static const exposure_row *exposure_rows()
{
	static const std::vector<exposure_row> rows = [] {
		std::vector<exposure_row> r(EXPOSURE_MAX - EXPOSURE_MIN);
		for (int po2 = EXPOSURE_MIN; po2 < EXPOSURE_MAX; po2++)
			r[po2 - EXPOSURE_MIN] = {pow((po2 - 500) / 1000.0, 0.83), cns_single_limit(po2)};
		return r;
	}();
	return rows.data();
}

// OTU and CNS (percent) of the dive alone, in one walk over its samples; CNS only when asked.
static void oxygen_exposure(const struct dive *dive, double *otu, double *cns)
{
	const exposure_row *rows = exposure_rows();
	const struct divecomputer *dc = &dive->dc;
	gas_cursor gas(dive);
	double o = 0.0, c = 0.0;

	for (int i = 1; i < dc->samples; i++) {
		const struct sample *sample = dc->sample + i;
		// in double: the times of a damaged file may lie further apart than an int holds
		double t = (double)sample->time.seconds - sample[-1].time.seconds;
		int po2 = sample_po2(dive, sample, gas);
		if (po2 < 500)
			continue;
		bool tabled = po2 < EXPOSURE_MAX;
		o += (tabled ? rows[po2 - EXPOSURE_MIN].otu : pow((po2 - 500) / 1000.0, 0.83)) * t / 30.0;
		if (cns)
			c += (double)t /
			     (tabled ? rows[po2 - EXPOSURE_MIN].cns_single : cns_single_limit(po2)) * 100;
	}
	if (otu)
		*otu = o;
	if (cns)
		*cns = c;
}

int calculate_otu(const struct dive *dive)
{
	double otu;
	oxygen_exposure(dive, &otu, NULL);
	return (int)lrint(otu);
}

double calculate_cns_dive(const struct dive *dive)
{
	double cns;
	oxygen_exposure(dive, NULL, &cns);
	return cns;
}

// Table index of the dive, matched by its run-time id so that a copy being edited or planned
// finds the original; -1 when it is not in the table.
static int dive_index(const struct dive *dive)
{
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (d == dive || (dive->id && d->id == dive->id))
			return i;
	}
	return -1;
}

static bool other_trip(const struct dive *dive, const struct dive *pdive)
{
	return dive->divetrip && pdive->divetrip != dive->divetrip;
}

// Positions of the dives in the dive table, kept while a reader only appends to it. Each thread
// has its own: the reader's index is of the table it owns, and a download beside it must not
// share it.
static thread_local struct {
	int scopes = 0;
	int indexed = 0;
	std::unordered_map<const struct dive *, int> position;
	std::unordered_map<int, int> first_with_id; // run-time id -> lowest position
	// Positions of the dives that start before every dive after them, in table order (so also
	// in time order): the last of them that starts before a new dive is the last dive in the
	// table that does, found without walking back over the dives that start later.
	std::vector<int> rising;
	// Each dive's own CNS as its fix-up computed it, for the later dives that add it to theirs;
	// with what it was computed from, so that a dive that merely has the address of an earlier
	// one is not taken for it.
	struct own_cns {
		const struct sample *samples;
		int nr;
		const struct event *events;
		double cns;
	};
	std::unordered_map<const struct dive *, own_cns> cns;
} appended;

dive_table_append_scope::dive_table_append_scope()
{
	appended.scopes++;
	begin_trip_insertions();
}

dive_table_append_scope::~dive_table_append_scope()
{
	end_trip_insertions();
	if (--appended.scopes)
		return;
	appended.indexed = 0;
	std::unordered_map<const struct dive *, int>().swap(appended.position);
	std::unordered_map<int, int>().swap(appended.first_with_id);
	std::vector<int>().swap(appended.rising);
	decltype(appended.cns)().swap(appended.cns);
}

// Brings the index up to the dives appended since the last call.
static void index_appended_dives()
{
	int nr = dive_table.nr;
	if (appended.indexed > nr ||
	    (appended.indexed &&
	     appended.position[dive_table.dives[appended.indexed - 1]] != appended.indexed - 1)) {
		appended.indexed = 0;
		appended.position.clear();
		appended.first_with_id.clear();
		appended.rising.clear();
		appended.cns.clear();
	}
	for (int i = appended.indexed; i < nr; i++) {
		std::vector<int> &rising = appended.rising;
		while (!rising.empty() && dive_table.dives[rising.back()]->when >= dive_table.dives[i]->when)
			rising.pop_back();
		rising.push_back(i);
		appended.position[dive_table.dives[i]] = i;
		if (dive_table.dives[i]->id)
			appended.first_with_id.emplace(dive_table.dives[i]->id, i);
	}
	appended.indexed = nr;
}

static int indexed_position(const struct dive *dive)
{
	auto it = appended.position.find(dive);
	return it == appended.position.end() ? -1 : it->second;
}

// What dive_index finds, from the index: the first dive that is this one or has its id.
static int indexed_index(const struct dive *dive)
{
	int found = indexed_position(dive);
	auto it = dive->id ? appended.first_with_id.find(dive->id) : appended.first_with_id.end();
	if (it != appended.first_with_id.end() && (found < 0 || it->second < found))
		found = it->second;
	return found;
}

// Table positions of the other dives of the dive's trip, in table order. A reader links every
// dive it gives a trip into that trip's list, so the list holds every dive of the table that
// belongs to the trip.
static std::vector<int> trip_positions(const struct dive *dive, int divenr)
{
	std::vector<int> positions;
	for (const struct dive *d = dive->divetrip->dives; d; d = d->next) {
		int pos = indexed_position(d);
		if (pos >= 0 && pos != divenr && d->divetrip == dive->divetrip)
			positions.push_back(pos);
	}
	std::sort(positions.begin(), positions.end());
	return positions;
}

// Depth of the scopes on this thread in which dives are built away from the log.
static thread_local int away_from_log;

dives_away_from_log_scope::dives_away_from_log_scope()
{
	away_from_log++;
}

dives_away_from_log_scope::~dives_away_from_log_scope()
{
	away_from_log--;
}

bool dives_away_from_log()
{
	return away_from_log > 0;
}

// Dives of the table (in table order) that start before 'dive' and are linked to it by gaps of
// at most 'window' seconds; within a trip only dives of that trip count.
static std::vector<const struct dive *> earlier_dives(const struct dive *dive, int window)
{
	std::vector<const struct dive *> chain;
	if (away_from_log)
		return chain;
	bool indexed = appended.scopes > 0;
	if (indexed)
		index_appended_dives();
	int divenr = indexed ? indexed_index(dive) : dive_index(dive);
	int nr = dive_table.nr;
	int i = divenr >= 0 ? divenr : nr;

	if (indexed && divenr < 0) {
		// Where the walk back from the end stops: after the last dive that starts earlier.
		auto after =
		    std::partition_point(appended.rising.begin(), appended.rising.end(),
					 [dive](int k) { return dive_table.dives[k]->when < dive->when; });
		i = after == appended.rising.begin() ? 0 : *(after - 1) + 1;
	} else {
		while (i < nr && dive_table.dives[i]->when <= dive->when)
			i++;
		while (i > 0 && dive_table.dives[i - 1]->when >= dive->when)
			i--;
	}

	if (indexed && dive->divetrip) {
		// The same walks as below, over the positions of the trip's dives only.
		std::vector<int> positions = trip_positions(dive, divenr);
		auto first_after = std::lower_bound(positions.begin(), positions.end(), i);
		const struct dive *earliest = dive;
		int stop = -1;
		for (auto it = first_after; it != positions.begin();) {
			const struct dive *pdive = dive_table.dives[*--it];
			if (pdive->when >= dive->when || dive_endtime(pdive) + window < earliest->when) {
				stop = *it;
				break;
			}
			earliest = pdive;
		}
		for (auto it = std::upper_bound(positions.begin(), positions.end(), stop);
		     it != positions.end(); ++it) {
			const struct dive *pdive = dive_table.dives[*it];
			if (pdive->when >= dive->when)
				break;
			chain.push_back(pdive);
		}
		return chain;
	}

	// Backward: find where the chain begins.
	const struct dive *earliest = dive;
	int stop = i - 1;
	for (; stop >= 0; stop--) {
		const struct dive *pdive = dive_table.dives[stop];
		if (stop == divenr || other_trip(dive, pdive))
			continue;
		if (pdive->when >= dive->when)
			break;
		if (dive_endtime(pdive) + window < earliest->when)
			break;
		earliest = pdive;
	}

	// Forward: collect it.
	for (int j = stop + 1; j < nr; j++) {
		const struct dive *pdive = dive_table.dives[j];
		if (j == divenr || other_trip(dive, pdive))
			continue;
		if (pdive->when >= dive->when)
			break;
		chain.push_back(pdive);
	}
	return chain;
}

// CNS halves every 90 minutes at the surface; overlapping dives give no surface time.
static double cns_decay(double cns, timestamp_t interval)
{
	if (interval <= 0)
		return cns;
	return cns / pow(2.0, interval / CNS_HALF_LIFE);
}

// The CNS of the dive alone, kept while a reader appends.
static void keep_own_cns(const struct dive *dive, double cns)
{
	if (appended.scopes)
		appended.cns[dive] = {dive->dc.sample, dive->dc.samples, dive->dc.events, cns};
}

static double own_cns(const struct dive *dive)
{
	if (appended.scopes) {
		auto it = appended.cns.find(dive);
		if (it != appended.cns.end() && it->second.samples == dive->dc.sample &&
		    it->second.nr == dive->dc.samples && it->second.events == dive->dc.events)
			return it->second.cns;
	}
	double cns = calculate_cns_dive(dive);
	keep_own_cns(dive, cns);
	return cns;
}

// The dive's CNS with what is left of the earlier dives' (own: the dive's alone); stored.
static int cns_with_earlier(struct dive *dive, double own)
{
	double cns = 0.0;
	bool have_last = false;
	timestamp_t last_end = 0;
	for (const struct dive *pdive : earlier_dives(dive, CNS_WINDOW)) {
		if (have_last)
			cns = cns_decay(cns, pdive->when - last_end);
		cns += own_cns(pdive);
		last_end = dive_endtime(pdive);
		have_last = true;
	}
	if (have_last)
		cns = cns_decay(cns, dive->when - last_end);
	cns += own;
	dive->cns = (int)lrint(cns);
	return dive->cns;
}

int calculate_cns(struct dive *dive)
{
	if (dive->cns)
		return dive->cns;
	return cns_with_earlier(dive, calculate_cns_dive(dive));
}

void update_cylinder_related_info(struct dive *dive)
{
	if (!dive)
		return;
	dive->sac = calculate_sac(dive);
	// The dive's own CNS is wanted only where calculate_cns would compute it; away from the log
	// it waits, with the CNS left by earlier dives, for the fix-up that takes the dive in.
	bool want_cns = dive->maxcns == 0 && !dive->cns && !away_from_log;
	double otu, cns;
	oxygen_exposure(dive, &otu, want_cns ? &cns : NULL);
	dive->otu = (int)lrint(otu);
	if (want_cns)
		keep_own_cns(dive, cns);
	if (dive->maxcns == 0 && !away_from_log)
		dive->maxcns = want_cns ? cns_with_earlier(dive, cns) : dive->cns;
}

void add_dive_to_deco(struct deco_state *ds, const struct dive *dive)
{
	const struct divecomputer *dc = &dive->dc;
	const struct event *ev = NULL;
	const struct gasmix *gasmix = NULL;

	for (int i = 1; i < dc->samples; i++) {
		const struct sample *psample = dc->sample + i - 1;
		const struct sample *sample = dc->sample + i;
		int t0 = psample->time.seconds;
		int t1 = sample->time.seconds;

		for (int j = t0; j < t1; j++) {
			int depth = interpolate(psample->depth.mm, sample->depth.mm, j - t0, t1 - t0);
			gasmix = get_gasmix(dive, dc, j, &ev, gasmix);
			add_segment(ds, depth_to_bar(depth, dive), gasmix, 1, sample->setpoint.mbar, dive,
				    dive->sac);
		}
	}
}

int init_decompression(struct deco_state *ds, const struct dive *dive)
{
	static const struct gasmix air = {{0}, {0}};
	bool loaded = false;
	timestamp_t last_end = 0;
	int surface_time = DECO_WINDOW;

	if (!dive)
		return 0;

	for (const struct dive *pdive : earlier_dives(dive, DECO_WINDOW)) {
		double surface_pressure = get_surface_pressure_in_mbar(pdive, true) / 1000.0;
		if (!loaded) {
			clear_deco(ds, surface_pressure);
		} else {
			timestamp_t interval = pdive->when - last_end;
			if (interval < 0)
				return (int)interval;
			add_segment(ds, surface_pressure, &air, (int)interval, 0, pdive, prefs.decosac);
		}
		add_dive_to_deco(ds, pdive);
		last_end = dive_endtime(pdive);
		clear_vpmb_state(ds);
		loaded = true;
	}

	double surface_pressure = get_surface_pressure_in_mbar(dive, true) / 1000.0;
	if (loaded) {
		timestamp_t interval = dive->when - last_end;
		if (interval < 0)
			return (int)interval;
		add_segment(ds, surface_pressure, &air, (int)interval, 0, dive, prefs.decosac);
		surface_time = (int)interval;
	} else {
		clear_deco(ds, surface_pressure);
	}
	tissue_tolerance_calc(ds, dive, surface_pressure);
	return surface_time;
}
