// Plot data of one dive computer: entries at samples, events and fill points, with the values
// derived from them.
#include "core/profile.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <stdarg.h>

#include <string>
#include <vector>

#include "core/deco.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/gaspressures.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/pref.h"

#define SURFACE_THRESHOLD 750 // mm: shallower counts as at the surface
#define WINDOW 270	      // s: the shallowest/deepest window on either side

#define MAX_FILL_ENTRIES 1000000    // 10-s fill entries: gaps of 115 days
#define MAX_PLOT_TIME (INT_MAX / 4) // s, 17 years

// The entries of the last build, reused by the next one (callers copy what they keep): a plot
// built again for the same dive does not fault in fresh pages.
static struct plot_data *last_pi_entry = nullptr;
static size_t last_pi_capacity = 0;

static struct plot_data *entries_for(int nr)
{
	size_t n = (size_t)nr;
	// keep the array unless it is much larger than needed
	if (last_pi_entry && n <= last_pi_capacity &&
	    (last_pi_capacity <= 4 * n || last_pi_capacity < 65536)) {
		memset(last_pi_entry, 0, n * sizeof(struct plot_data));
		return last_pi_entry;
	}
	free(last_pi_entry);
	last_pi_entry = (struct plot_data *)calloc(n, sizeof(struct plot_data));
	last_pi_capacity = last_pi_entry ? n : 0;
	return last_pi_entry;
}

int count_events(struct divecomputer *dc)
{
	int n = 0;
	for (struct event *ev = dc ? dc->events : nullptr; ev; ev = ev->next)
		n++;
	return n;
}

struct divecomputer *select_dc(struct dive *dive)
{
	int max = number_of_computers(dive);
	if (dc_number < 0 || dc_number >= max)
		dc_number = 0;
	return get_dive_dc(dive, dc_number);
}

struct plot_info calculate_max_limits_new(struct dive *dive, struct divecomputer *given_dc)
{
	struct plot_info pi = {};
	int maxdepth = dive->maxdepth.mm;
	int maxtime = 0;
	int maxpressure = 0, minpressure = INT_MAX;
	int maxhr = 0, minhr = INT_MAX;
	int mintemp = dive->mintemp.mkelvin;
	int maxtemp = dive->maxtemp.mkelvin;

	// an empty slot counts as 0, as the pressure axis has always started there
	for (int cyl = 0; cyl < MAX_CYLINDERS; cyl++) {
		int mbar = dive->cylinder[cyl].start.mbar;
		if (mbar > maxpressure)
			maxpressure = mbar;
		if (mbar < minpressure)
			minpressure = mbar;
	}

	struct divecomputer *dc = &dive->dc;
	bool seen = false;
	while (dc) {
		if (dc == given_dc)
			seen = true;
		int lastdepth = 0;
		for (int i = 0; i < dc->samples; i++) {
			const struct sample *s = dc->sample + i;
			int depth = s->depth.mm;
			int pressure = s->pressure[0].mbar;
			int temperature = s->temperature.mkelvin;
			int heartbeat = s->heartbeat;

			if (temperature > maxtemp)
				maxtemp = temperature;
			if (pressure) {
				if (pressure < minpressure)
					minpressure = pressure;
				if (pressure > maxpressure)
					maxpressure = pressure;
			}
			if (heartbeat > maxhr)
				maxhr = heartbeat;
			if (heartbeat < minhr)
				minhr = heartbeat;
			if (depth > maxdepth)
				maxdepth = depth;
			if ((depth > SURFACE_THRESHOLD || lastdepth > SURFACE_THRESHOLD) &&
			    s->time.seconds > maxtime)
				maxtime = s->time.seconds;
			lastdepth = depth;
		}
		for (struct event *ev = dc->events; ev; ev = ev->next) {
			if (ev->time.seconds > maxtime)
				maxtime = ev->time.seconds;
		}
		dc = dc->next;
		if (!dc && !seen && given_dc) {
			dc = given_dc;
			seen = true;
		}
	}

	if (minpressure > maxpressure)
		minpressure = 0;
	if (minhr > maxhr)
		minhr = 0;

	pi.maxdepth = maxdepth;
	pi.maxtime = maxtime;
	pi.maxpressure = maxpressure;
	pi.minpressure = minpressure;
	pi.minhr = minhr;
	pi.maxhr = maxhr;
	pi.mintemp = mintemp;
	pi.maxtemp = maxtemp;
	return pi;
}

int get_maxtime(struct plot_info *pi)
{
	int seconds = pi->maxtime;
	int span = pi->dive_type == FREEDIVING ? 60 : 600;
	int round = pi->dive_type == FREEDIVING ? 30 : 60;

	if (!prefs.zoomed_plot)
		return seconds + span / 4;
	int margin = seconds < span ? seconds / 4 : span / 4;
	return (seconds + margin + round - 1) / round * round;
}

int get_maxdepth(struct plot_info *pi)
{
	unsigned int mm = pi->maxdepth;
	unsigned int md = (mm + 12999) / 10000 * 10000; // 3 m of room, then the next 10 m
	if (!prefs.zoomed_plot && md < 30000)
		md = 30000;
	return md + lrint(pi->maxpp * 9000);
}

velocity_t velocity(int speed)
{
	if (speed < -304)
		return CRAZY;
	if (speed < -152)
		return FAST;
	if (speed < -76)
		return MODERATE;
	if (speed < -25)
		return SLOW;
	if (speed < 25)
		return STABLE;
	if (speed < 152)
		return SLOW;
	if (speed < 304)
		return MODERATE;
	if (speed < 507)
		return FAST;
	return CRAZY;
}

static int64_t running_sum_after(const struct plot_data *prev, int sec, int depth)
{
	return prev->running_sum + (int64_t)(sec - prev->sec) * ((int64_t)depth + prev->depth) / 2;
}

namespace
{

// Writes the entries in time order; it never writes past the array, whatever the caller's limits.
struct entry_writer {
	struct plot_info *pi;
	int idx;
	int lasttime;
	int lastdepth;

	bool room() const { return idx < pi->nr - 2; } // the two trailing padding entries stay free

	// An entry between samples: a copy of the one before, without pressures, at its own time and depth.
	void insert(int time, int depth, int sac)
	{
		if (!room())
			return;
		struct plot_data *entry = pi->entry + idx;
		const struct plot_data *prev = entry - 1;
		*entry = *prev;
		entry->sec = time;
		entry->depth = depth;
		entry->running_sum = running_sum_after(prev, time, depth);
		memset(entry->pressure, 0, sizeof(entry->pressure));
		entry->sac = sac;
		entry->ndl = -1;
		entry->bearing = -1;
		idx++;
	}

	// An entry between the last sample and the coming one, the depth interpolated.
	void insert_between(int time, int next_depth, int delta, int sac)
	{
		insert(time, interpolate(lastdepth, next_depth, time - lasttime, delta), sac);
	}
};

} // namespace

static void populate_plot_entries(struct dive *dive, struct divecomputer *dc, struct plot_info *pi)
{
	int maxtime = pi->maxtime > 0 ? pi->maxtime : 0;
	// An absurd duration (a corrupt time) would ask for an entry every 10 s of it: the fill
	// entries are capped, every sample and event still gets its own.
	int fills_left = maxtime / 10 > MAX_FILL_ENTRIES ? MAX_FILL_ENTRIES : INT_MAX;
	long long wanted = (long long)dc->samples + count_events(dc) +
			   (maxtime / 10 > MAX_FILL_ENTRIES ? MAX_FILL_ENTRIES : maxtime / 10) + 6;
	if (wanted > INT_MAX / 2) {
		pi->nr = 0;
		return;
	}
	int nr = (int)wanted;

	pi->entry = entries_for(nr);
	if (!pi->entry) {
		pi->nr = 0;
		return;
	}
	pi->nr = nr;

	// entries 0 and 1 are padding at time 0
	entry_writer w = {pi, 2, 0, 0};
	int lasttemp = 0;
	struct event *ev = dc->events;
	while (ev && ev->time.seconds <= 0)
		ev = ev->next;

	for (int i = 0; i < dc->samples && w.room(); i++) {
		const struct sample *sample = dc->sample + i;
		// a corrupt time near the end of the int range would overflow the windows around it
		int time = sample->time.seconds < MAX_PLOT_TIME ? sample->time.seconds : MAX_PLOT_TIME;
		int depth = sample->depth.mm;
		int delta = time - w.lasttime;
		if (delta <= 0) {
			time = w.lasttime;
			delta = 1;
		}

		// fill points every 10 s of a gap, with the events before each of them
		for (int offset = 10; offset < delta; offset += 10) {
			int fill = w.lasttime + offset;
			if (fill > maxtime || fills_left-- <= 0)
				break;
			while (ev && ev->time.seconds < fill) {
				w.insert_between(ev->time.seconds, depth, delta, sample->sac.mliter);
				ev = ev->next;
			}
			w.insert_between(fill, depth, delta, sample->sac.mliter);
			while (ev && ev->time.seconds == fill)
				ev = ev->next;
		}
		while (ev && ev->time.seconds < time) {
			w.insert_between(ev->time.seconds, depth, delta, sample->sac.mliter);
			ev = ev->next;
		}
		if (!w.room())
			break;

		struct plot_data *entry = pi->entry + w.idx;
		const struct plot_data *prev = entry - 1;
		entry->sec = time;
		entry->depth = depth;
		entry->running_sum = running_sum_after(prev, time, depth);
		entry->stopdepth = sample->stopdepth.mm;
		entry->stoptime = sample->stoptime.seconds;
		entry->ndl = sample->ndl.seconds;
		entry->tts = sample->tts.seconds;
		entry->in_deco = sample->in_deco;
		entry->cns = sample->cns;
		if (dc->divemode == CCR) {
			entry->o2pressure.mbar = entry->o2setpoint.mbar = sample->setpoint.mbar;
			for (int s = 0; s < 3; s++)
				entry->o2sensor[s].mbar = sample->o2sensor[s].mbar;
		} else {
			entry->pressures.o2 = sample->setpoint.mbar / 1000.0;
		}
		for (int s = 0; s < 2; s++) {
			int mbar = sample->pressure[s].mbar;
			int cyl = sample->sensor[s];
			if (mbar && cyl < MAX_CYLINDERS_PLOT)
				entry->pressure[cyl][SENSOR_PR] = mbar;
		}
		if (sample->temperature.mkelvin)
			lasttemp = sample->temperature.mkelvin;
		entry->temperature = lasttemp;
		entry->heartbeat = sample->heartbeat;
		entry->bearing = sample->bearing.degrees;
		entry->sac = sample->sac.mliter;
		if (sample->rbt.seconds)
			entry->rbt = sample->rbt.seconds;
		while (ev && ev->time.seconds == time)
			ev = ev->next;
		w.idx++;

		w.lasttime = time;
		if (time > maxtime)
			break;
		w.lastdepth = depth;
	}

	// events after the last sample, at the surface
	for (; ev && w.room(); ev = ev->next) {
		if (ev->time.seconds > w.lasttime && ev->time.seconds <= MAX_PLOT_TIME) {
			w.insert(ev->time.seconds, 0, 0);
			w.lasttime = ev->time.seconds;
		}
	}

	for (int pad = 1; pad <= 2; pad++) {
		struct plot_data *entry = pi->entry + w.idx++;
		entry->sec = w.lasttime + pad;
	}
	pi->nr = w.idx;
	(void)dive;
}

static int set_setpoint(struct plot_info *pi, int i, int setpoint, int end)
{
	while (i < pi->nr && pi->entry[i].sec <= end)
		pi->entry[i++].o2pressure.mbar = setpoint;
	return i;
}

// "SP change" events override the recorded setpoint; a non-zero one makes the computer a rebreather.
static void check_setpoint_events(struct dive *dive, struct divecomputer *dc, struct plot_info *pi)
{
	(void)dive;
	struct event *ev = get_next_event(dc->events, "SP change");
	if (!ev)
		return; // without such events the samples' setpoints stand
	int i = 0, setpoint = 0;
	for (; ev; ev = get_next_event(ev->next, "SP change")) {
		i = set_setpoint(pi, i, setpoint, ev->time.seconds);
		setpoint = ev->value;
		if (setpoint)
			dc->divemode = CCR;
	}
	set_setpoint(pi, i, setpoint, INT_MAX);
}

static void setup_gas_sensor_pressure(struct dive *dive, struct divecomputer *dc, struct plot_info *pi,
				      bool fast)
{
	bool seen[MAX_CYLINDERS] = {};
	int first[MAX_CYLINDERS] = {};
	int last[MAX_CYLINDERS];
	for (int i = 0; i < MAX_CYLINDERS; i++)
		last[i] = INT_MAX;

	int prev = explicit_first_cylinder(dive, dc);
	if (prev < 0 || prev >= MAX_CYLINDERS)
		prev = 0;
	seen[prev] = true;

	for (struct event *ev = get_next_event(dc->events, "gaschange"); ev;
	     ev = get_next_event(ev->next, "gaschange")) {
		int cyl = ev->gas.index;
		int sec = ev->time.seconds;
		if (cyl < 0 || cyl >= MAX_CYLINDERS)
			continue;
		last[prev] = sec;
		prev = cyl;
		last[cyl] = sec;
		if (!seen[cyl]) {
			first[cyl] = sec;
			seen[cyl] = true;
		}
	}
	last[prev] = INT_MAX;

	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *cyl = dive->cylinder + i;
		int start = cyl->start.mbar, end = cyl->end.mbar;
		if (!start || !end || start == end)
			continue;
		if (!seen[i]) {
			bool elsewhere = false;
			for (struct divecomputer *other = &dive->dc; other; other = other->next)
				elsewhere |= has_gaschange_event(dive, other, i);
			if (elsewhere)
				continue;
		}
		for (int j = 0; j < pi->nr; j++) {
			if (pi->entry[j].sec >= first[i]) {
				pi->entry[j].pressure[i][SENSOR_PR] = start;
				break;
			}
		}
		int j = 0;
		while (j < pi->nr - 1 && pi->entry[j].sec < last[i])
			j++;
		pi->entry[j].pressure[i][SENSOR_PR] = end;
	}

	if (!fast) {
		for (int i = 0; i < MAX_CYLINDERS; i++)
			populate_pressure_information(dive, dc, pi, i);
	}
}

int calculate_ccr_po2(struct plot_data *entry, struct divecomputer *dc)
{
	int sensor[3], np = 0;
	int n = dc->no_o2sensors < 3 ? dc->no_o2sensors : 3;
	for (int j = 0; j < n; j++) {
		if (entry->o2sensor[j].mbar)
			sensor[np++] = entry->o2sensor[j].mbar;
	}
	switch (np) {
	case 0:
		return entry->o2pressure.mbar;
	case 1:
		return sensor[0];
	case 2:
		return (sensor[0] + sensor[1]) / 2;
	}
	// three: drop a reading that lies 100 mbar or more away from the other two
	const int limit = 100;
	int lo = sensor[0], mid = sensor[1], hi = sensor[2], t;
	if (lo > mid) {
		t = lo, lo = mid, mid = t;
	}
	if (mid > hi) {
		t = mid, mid = hi, hi = t;
	}
	if (lo > mid) {
		t = lo, lo = mid, mid = t;
	}
	bool upper = hi - mid < limit, lower = mid - lo < limit;
	if (upper && !lower)
		return (mid + hi) / 2;
	if (lower && !upper)
		return (lo + mid) / 2;
	return (lo + mid + hi) / 3;
}

static void fill_o2_values(struct dive *dive, struct divecomputer *dc, struct plot_info *pi)
{
	int last_sensor[3] = {};
	int n = dc->no_o2sensors < 3 ? dc->no_o2sensors : 3;
	for (int i = 0; i < pi->nr; i++) {
		struct plot_data *entry = pi->entry + i;
		if (dc->divemode != CCR) {
			entry->o2pressure.mbar = 0;
			continue;
		}
		for (int j = 0; j < n; j++) {
			if (i == 0 || entry->o2sensor[j].mbar)
				last_sensor[j] = entry->o2sensor[j].mbar;
			else
				entry->o2sensor[j].mbar = last_sensor[j];
		}
		int amb = depth_to_mbar(entry->depth, dive);
		int po2 = calculate_ccr_po2(entry, dc);
		entry->o2pressure.mbar = po2 < amb ? po2 : amb;
	}
}

int entry_pressure(const struct plot_data *entry, int cyl)
{
	int mbar = entry->pressure[cyl][SENSOR_PR];
	return mbar ? mbar : entry->pressure[cyl][INTERPOLATED_PR];
}

// The gas used between two entries, from the pressures of the cylinders in the mask (ml).
static int air_use_between(struct dive *dive, const struct plot_data *first, const struct plot_data *last,
			   unsigned int gases)
{
	int airuse = 0;
	for (int i = 0; i < MAX_CYLINDERS_PLOT; i++) {
		if (!(gases & (1u << i)))
			continue;
		const cylinder_t *cyl = dive->cylinder + i;
		pressure_t a = {entry_pressure(first, i)}, b = {entry_pressure(last, i)};
		int used = gas_volume(cyl, a) - gas_volume(cyl, b);
		if (used > 0)
			airuse += used;
	}
	return airuse;
}

static int sac_of(int airuse, double pressuretime)
{
	if (pressuretime <= 0)
		return 0; // no time passed between the two entries
	return (int)lrint(airuse / (pressuretime / 60));
}

// Ambient pressure (atm) times the seconds from one entry to the next.
static double pressure_time_to_next(struct dive *dive, const struct plot_data *entry)
{
	const struct plot_data *next = entry + 1;
	int depth = (int)(((int64_t)entry->depth + next->depth) / 2);
	return depth_to_atm(depth, dive) * (next->sec - entry->sec);
}

int sac_between(struct dive *dive, struct plot_data *first, struct plot_data *last, unsigned int gases)
{
	if (first == last)
		return 0;
	int airuse = air_use_between(dive, first, last, gases);
	if (!airuse)
		return 0;
	double pressuretime = 0;
	for (struct plot_data *entry = first; entry != last; entry++)
		pressuretime += pressure_time_to_next(dive, entry);
	return sac_of(airuse, pressuretime);
}

namespace
{
// What the SAC window scans ask of every entry, worked out once: the cylinders with a pressure
// there and the pressure-time to the next entry.
struct sac_inputs {
	std::vector<unsigned int> with_pressure;
	std::vector<double> pressure_time;
};
} // namespace

static void fill_sac(struct dive *dive, struct plot_info *pi, const sac_inputs &in, int idx,
		     unsigned int gases)
{
	struct plot_data *entry = pi->entry + idx;
	if (entry->sac)
		return; // recorded by the dive computer
	gases &= in.with_pressure[idx];
	if (!gases)
		return;

	int first = idx;
	int time = entry->sec - 30;
	while (first > 0) {
		const struct plot_data *cur = pi->entry + first, *prev = cur - 1;
		if (prev->depth < SURFACE_THRESHOLD && cur->depth < SURFACE_THRESHOLD)
			break;
		if (prev->sec < time)
			break;
		if (gases & ~in.with_pressure[first - 1])
			break;
		first--;
	}

	int last = first;
	time = pi->entry[first].sec + 60;
	while (last + 1 < pi->nr) {
		const struct plot_data *cur = pi->entry + last, *next = cur + 1;
		if (next->depth < SURFACE_THRESHOLD && cur->depth < SURFACE_THRESHOLD)
			break;
		if (next->sec > time)
			break;
		if (gases & ~in.with_pressure[last + 1])
			break;
		last++;
	}
	if (first == last) {
		entry->sac = 0;
		return;
	}
	int airuse = air_use_between(dive, pi->entry + first, pi->entry + last, gases);
	if (!airuse) {
		entry->sac = 0;
		return;
	}
	double pressuretime = 0;
	for (int i = first; i < last; i++)
		pressuretime += in.pressure_time[i];
	entry->sac = sac_of(airuse, pressuretime);
}

static unsigned int matching_gases(struct dive *dive, const struct gasmix *gasmix)
{
	unsigned int gases = 0;
	for (int i = 0; i < MAX_CYLINDERS_PLOT; i++) {
		if (same_gasmix(gasmix, &dive->cylinder[i].gasmix))
			gases |= 1u << i;
	}
	return gases;
}

static void calculate_sac(struct dive *dive, struct divecomputer *dc, struct plot_info *pi)
{
	sac_inputs in;
	in.with_pressure.resize(pi->nr);
	in.pressure_time.resize(pi->nr);
	for (int i = 0; i < pi->nr; i++) {
		unsigned int mask = 0;
		for (int c = 0; c < MAX_CYLINDERS_PLOT; c++)
			if (entry_pressure(pi->entry + i, c))
				mask |= 1u << c;
		in.with_pressure[i] = mask;
		in.pressure_time[i] = i + 1 < pi->nr ? pressure_time_to_next(dive, pi->entry + i) : 0;
	}
	const struct gasmix *gasmix = nullptr;
	const struct event *ev = nullptr;
	unsigned int gases = 0;
	for (int i = 0; i < pi->nr; i++) {
		const struct gasmix *newmix = get_gasmix(dive, dc, pi->entry[i].sec, &ev, gasmix);
		if (newmix != gasmix || i == 0) {
			gasmix = newmix;
			gases = matching_gases(dive, gasmix);
		}
		fill_sac(dive, pi, in, i, gases);
	}
}

int get_local_sac(struct plot_data *entry1, struct plot_data *entry2, struct dive *dive)
{
	int duration = entry2->sec - entry1->sec;
	if (duration <= 0)
		return 0;
	pressure_t a = {entry_pressure(entry1, 0)}, b = {entry_pressure(entry2, 0)};
	if (!b.mbar || a.mbar <= b.mbar)
		return 0;
	int depth = (entry1->depth + entry2->depth) / 2;
	double atm = depth_to_atm(depth, dive);
	const cylinder_t *cyl = dive->cylinder;
	int airuse = gas_volume(cyl, a) - gas_volume(cyl, b);
	return (int)lrint(airuse / atm * 60 / duration);
}

// Densities of oxygen, nitrogen and helium relative to each other (g/l × 1000 / 1.2...); 1188044 is air.
#define O2_DENSITY 1331
#define N2_DENSITY 1165
#define HE_DENSITY 166

static void calculate_gas_information_new(struct dive *dive, struct divecomputer *dc, struct plot_info *pi)
{
	const struct gasmix *gasmix = nullptr;
	const struct event *ev = nullptr;
	pressure_t modpo2 = {(int)(prefs.modpO2 * 1000)};

	for (int i = 1; i < pi->nr; i++) {
		struct plot_data *entry = pi->entry + i;
		double amb = depth_to_bar(entry->depth, dive);
		gasmix = get_gasmix(dive, dc, entry->sec, &ev, gasmix);
		fill_pressures(&entry->pressures, amb, gasmix, entry->o2pressure.mbar / 1000.0,
			       dive->dc.divemode);
		int fn2 = (int)(1000.0 * entry->pressures.n2 / amb);
		int fhe = (int)(1000.0 * entry->pressures.he / amb);

		entry->mod = gas_mod(gasmix, modpo2, dive, 1).mm;
		// 10 m of water per bar, whatever the water and the surface pressure
		// in double: at depths of kilometres the products do not fit an int
		entry->end = (1000 - fhe) * (entry->depth + 10000.0) / 1000.0 - 10000;
		entry->ead = (entry->depth + 10000.0) * fn2 / 781.0 - 10000;
		entry->eadd =
		    (entry->depth + 10000.0) *
			(entry->pressures.o2 / amb * O2_DENSITY + entry->pressures.n2 / amb * N2_DENSITY +
			 entry->pressures.he / amb * HE_DENSITY) /
			(209 * O2_DENSITY + 781 * N2_DENSITY) * 1000 -
		    10000;
		entry->density = gas_density(gasmix, depth_to_mbar(entry->depth, dive));
		if (entry->mod < 0)
			entry->mod = 0;
		if (entry->ead < 0)
			entry->ead = 0;
		if (entry->end < 0)
			entry->end = 0;
		if (entry->eadd < 0)
			entry->eadd = 0;
	}
}

// Speed class measured over at least 15 s, so that a single jittery sample does not flag a fast ascent.
static void analyze_plot_info(struct plot_info *pi)
{
	int nr = pi->nr;
	struct plot_data *e = pi->entry;

	for (int i = 2; i < nr; i++) {
		struct plot_data *entry = e + i;
		if (i + 2 < nr)
			entry->smoothed =
			    (int)(((int64_t)entry[-2].depth + 2LL * entry[-1].depth + 3LL * entry[0].depth +
				   2LL * entry[1].depth + entry[2].depth + 4) /
				  9);
		if (entry->sec == entry[-1].sec) {
			entry->velocity = STABLE;
			entry->speed = 0;
			continue;
		}
		int step = entry->sec - entry[-1].sec;
		entry->speed = (int)(((int64_t)entry->depth - entry[-1].depth) / step);
		entry->velocity = velocity(entry->speed);
		if (step < 15 && entry->velocity <= MODERATE) {
			int past = i - 2;
			while (past > 0 && entry->sec - e[past].sec < 15)
				past--;
			int dt = entry->sec - e[past].sec;
			if (dt > 0)
				entry->velocity =
				    velocity((int)(((int64_t)entry->depth - e[past].depth) / dt));
		}
	}

	// shallowest and deepest entry within the window, earliest on ties: monotonic queues keep it linear
	std::deque<int> minq, maxq;
	int lo = 0, hi = 0;
	for (int i = 0; i < nr; i++) {
		int sec = e[i].sec;
		while (hi < nr && e[hi].sec <= sec + WINDOW) {
			while (!minq.empty() && e[minq.back()].depth > e[hi].depth)
				minq.pop_back();
			minq.push_back(hi);
			while (!maxq.empty() && e[maxq.back()].depth < e[hi].depth)
				maxq.pop_back();
			maxq.push_back(hi);
			hi++;
		}
		while (lo < i && e[lo].sec < sec - WINDOW)
			lo++;
		while (!minq.empty() && minq.front() < lo)
			minq.pop_front();
		while (!maxq.empty() && maxq.front() < lo)
			maxq.pop_front();
		e[i].min = minq.empty() ? i : minq.front();
		e[i].max = maxq.empty() ? i : maxq.front();
	}
}

static enum plot_dive_type dive_type_of(struct dive *dive, struct divecomputer *dc)
{
	int o2, he, o2max;
	get_dive_gas(dive, &o2, &he, &o2max);
	if (dc->divemode == FREEDIVE)
		return FREEDIVING;
	if (he > 0)
		return TRIMIX;
	if (o2)
		return NITROX;
	return AIR;
}

void create_plot_info_new(struct dive *dive, struct divecomputer *dc, struct plot_info *pi, bool fast,
			  struct deco_state *planner_ds)
{
	(void)planner_ds;
	pi->entry = nullptr;
	pi->nr = 0;

	pi->dive_type = dive_type_of(dive, dc);
	populate_plot_entries(dive, dc, pi);
	if (!pi->entry)
		return;
	check_setpoint_events(dive, dc, pi);
	setup_gas_sensor_pressure(dive, dc, pi, fast);
	fill_o2_values(dive, dc, pi);
	calculate_sac(dive, dc, pi);
	calculate_gas_information_new(dive, dc, pi);
	pi->meandepth = dive->dc.meandepth.mm;
	analyze_plot_info(pi);
}
