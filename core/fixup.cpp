#include "core/fixup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/derived.h"
#include "core/device.h"
#include "core/dive.h"
#include "core/fakedc.h"
#include "core/parse-xml.h"
#include "core/pref.h"
#include "core/profile.h"

#include <dclib/parser.h>

// Samples shallower than this count as being at the surface.
static const int SURFACE_THRESHOLD = 750; // mm

void update_min_max_temperatures(struct dive *dive, temperature_t temperature)
{
	if (!temperature.mkelvin)
		return;
	if (!dive->maxtemp.mkelvin || dive->maxtemp.mkelvin < temperature.mkelvin)
		dive->maxtemp = temperature;
	if (!dive->mintemp.mkelvin || dive->mintemp.mkelvin > temperature.mkelvin)
		dive->mintemp = temperature;
}

// Rounded mean of the non-zero values; 0 when there are none.
template <typename Get> static long long chain_mean(const struct divecomputer *dc, Get get)
{
	long long sum = 0;
	int nr = 0;
	for (; dc; dc = dc->next) {
		long long value = get(dc);
		if (value) {
			sum += value;
			nr++;
		}
	}
	return nr ? (sum + nr / 2) / nr : 0;
}

unsigned int dc_watertemp(const struct divecomputer *dc)
{
	return chain_mean(dc, [](const struct divecomputer *d) { return (long long)d->watertemp.mkelvin; });
}

unsigned int dc_airtemp(const struct divecomputer *dc)
{
	return chain_mean(dc, [](const struct divecomputer *d) { return (long long)d->airtemp.mkelvin; });
}

void un_fixup_airtemp(struct dive *dive)
{
	if (dive->airtemp.mkelvin && dive->airtemp.mkelvin == dc_airtemp(&dive->dc))
		dive->airtemp.mkelvin = 0;
}

static void match_standard_cylinder(cylinder_type_t *type)
{
	if (type->description)
		return;
	int psi = to_PSI(type->workingpressure);
	const char *kind, *plus = "";
	if ((psi >= 2300 && psi <= 2500) || (psi >= 2600 && psi <= 2700)) {
		kind = "LP";
	} else if (psi >= 2900 && psi <= 3100) {
		kind = "AL";
	} else if (psi >= 3400 && psi <= 3500) {
		kind = "HP";
	} else if (psi >= 3700 && psi <= 3850) {
		kind = "HP";
		plus = "+";
	} else {
		return;
	}
	double cuft = ml_to_cuft(type->size.mliter) * bar_to_atm(type->workingpressure.mbar / 1000.0);
	char buffer[40];
	snprintf(buffer, sizeof(buffer), "%s%d%s", kind, (int)lrint(cuft), plus);
	type->description = strdup(buffer);
}

static void sanitize_cylinder_type(cylinder_type_t *type)
{
	if (!type->workingpressure.mbar || !type->size.mliter)
		return;
	// A document in cubic feet gives the free-gas volume; the record holds the water capacity.
	if (xml_parsing_units.volume == units::CUFT) {
		double atm = bar_to_atm(type->workingpressure.mbar / 1000.0);
		type->size.mliter = (int)lrint(cuft_to_l(type->size.mliter) / atm);
	}
	match_standard_cylinder(type);
}

static void sanitize_cylinder_info(struct dive *dive)
{
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		sanitize_gasmix(&dive->cylinder[i].gasmix);
		sanitize_cylinder_type(&dive->cylinder[i].type);
	}
}

namespace
{
template <typename T> int clamp_int(T value)
{
	return (int)std::clamp<T>(value, INT_MIN, INT_MAX);
}

// Duration and depth × time summed step by step. A damaged file may hold any times and depths:
// the sums are wide enough for all of them, and what a dive's fields cannot hold is kept at their
// limits.
struct depth_time {
	long long duration = 0;
	__int128 depthtime = 0;

	void add(int from, int to, int fromdepth, int todepth)
	{
		long long step = (long long)to - from;
		duration += step;
		depthtime += (__int128)step * ((long long)fromdepth + todepth) / 2;
	}
	int seconds() const { return clamp_int(duration); }
	int mean() const { return duration ? clamp_int((depthtime + duration / 2) / duration) : 0; }
};

// Duration and mean depth summed over a computer's samples, one sample at a time.
struct duration_sum {
	depth_time sum;
	int lasttime = 0, lastdepth = 0;

	void add(int time, int depth)
	{
		if (depth > SURFACE_THRESHOLD || lastdepth > SURFACE_THRESHOLD)
			sum.add(lasttime, time, lastdepth, depth);
		lasttime = time;
		lastdepth = depth;
	}

	void store(struct divecomputer *dc) const
	{
		if (sum.duration) {
			dc->duration.seconds = sum.seconds();
			dc->meandepth.mm = sum.mean();
		}
	}
};
} // namespace

void fixup_dc_duration(struct divecomputer *dc)
{
	duration_sum sum;
	for (int i = 0; i < dc->samples; i++)
		sum.add(dc->sample[i].time.seconds, dc->sample[i].depth.mm);
	sum.store(dc);
}

static int interpolate_depth(const struct divecomputer *dc, int idx, int lastdepth, int lasttime, int now)
{
	for (int i = idx + 1; i < dc->samples; i++) {
		const struct sample *s = dc->sample + i;
		if (s->depth.mm < 0)
			continue;
		return interpolate(lastdepth, s->depth.mm, (long long)now - lasttime,
				   (long long)s->time.seconds - lasttime);
	}
	return lastdepth;
}

// Everything the fix-up takes from a computer's samples, in one walk over them: duration and
// mean depth (from the depths as recorded), missing depths, maximum depth and CNS, the unknown
// NDL at the start, temperatures, the first and last pressure of each cylinder below the
// surface, and pressures that repeat the previous reading of their sensor.
static void fixup_dc_samples(struct dive *dive, struct divecomputer *dc)
{
	duration_sum duration;
	int maxdepth = dc->maxdepth.mm, lasttime = 0, lastdepth = 0;
	bool ndl_unknown = true;
	unsigned int mintemp = 0, lasttemp = 0;
	int lastindex[2] = {-1, -1}, lastpressure[2] = {0, 0};
	// The last pressure of each cylinder below the surface, reading 0 of a sample winning over 1.
	int end[MAX_CYLINDERS];
	bool have_end[MAX_CYLINDERS] = {};
	bool started[MAX_CYLINDERS] = {};

	for (int i = 0; i < dc->samples; i++) {
		struct sample *s = dc->sample + i;
		int time = s->time.seconds, depth = s->depth.mm;
		duration.add(time, depth);

		if (depth < 0) {
			depth = interpolate_depth(dc, i, lastdepth, lasttime, time);
			s->depth.mm = depth;
		}
		if (depth > SURFACE_THRESHOLD && depth > maxdepth)
			maxdepth = depth;
		if (s->cns > dive->maxcns)
			dive->maxcns = s->cns;
		lasttime = time;
		lastdepth = depth;

		if (ndl_unknown) {
			if (s->ndl.seconds != 0)
				ndl_unknown = false;
			else
				s->ndl.seconds = -1;
		}

		unsigned int temp = s->temperature.mkelvin;
		if (temp) {
			// Only changes of temperature are kept.
			if (temp == lasttemp)
				s->temperature.mkelvin = 0;
			else
				lasttemp = temp;
			if (!mintemp || temp < mintemp)
				mintemp = temp;
			update_min_max_temperatures(dive, s->temperature);
		}

		// The reading a cylinder's start is taken from stays, also when it repeats the one at
		// the surface: a log read again finds the same start in its samples.
		bool starts[2] = {false, false};
		if (depth >= SURFACE_THRESHOLD) {
			for (int j = 0; j < 2; j++) {
				int idx = s->sensor[j], p = s->pressure[j].mbar;
				if (idx < MAX_CYLINDERS && p && !started[idx]) {
					started[idx] = true;
					starts[j] = true;
					if (!dive->cylinder[idx].sample_start.mbar)
						dive->cylinder[idx].sample_start.mbar = p;
				}
			}
			for (int j = 1; j >= 0; j--) {
				int idx = s->sensor[j], p = s->pressure[j].mbar;
				if (idx < MAX_CYLINDERS && p) {
					end[idx] = p;
					have_end[idx] = true;
				}
			}
		}
		// A pressure that repeats the previous reading of the same sensor carries nothing.
		for (int j = 0; j < 2; j++) {
			int index = s->sensor[j], pressure = s->pressure[j].mbar;
			if (index == lastindex[j] && pressure == lastpressure[j] && !starts[j])
				s->pressure[j].mbar = 0;
			lastindex[j] = index;
			lastpressure[j] = pressure;
		}
	}

	duration.store(dc);
	if (abs(dc->maxdepth.mm - maxdepth) > 1000)
		dc->maxdepth.mm = maxdepth;
	if (maxdepth > dive->maxdepth.mm)
		dive->maxdepth.mm = maxdepth;
	if (mintemp && std::llabs((long long)dc->watertemp.mkelvin - mintemp) > 1000)
		dc->watertemp.mkelvin = mintemp;
	update_min_max_temperatures(dive, dc->watertemp);
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (have_end[i] && !dive->cylinder[i].sample_end.mbar)
			dive->cylinder[i].sample_end.mbar = end[i];
	}
}

// A gas change without a cylinder takes the cylinder with the nearest mix; false when none fits.
static bool validate_gaschange(struct dive *dive, struct event *event)
{
	if (gasmix_is_air(&event->gas.mix))
		event->gas.mix.o2.permille = 0;
	if (event->gas.index >= 0)
		return true;
	int index = find_best_gasmix_match(&event->gas.mix, dive->cylinder, 0);
	if (index < 0 || index >= MAX_CYLINDERS)
		return false;
	event->gas.index = index;
	event->gas.mix = dive->cylinder[index].gasmix;
	int o2 = (get_o2(&event->gas.mix) + 5) / 10;
	int he = (get_he(&event->gas.mix) + 5) / 10;
	event->value = o2 + he * 65536;
	if (he)
		event->type = SAMPLE_EVENT_GASCHANGE2;
	return true;
}

static bool validate_event(struct dive *dive, struct event *event)
{
	if (event_is_gaschange(event))
		return validate_gaschange(dive, event);
	return true;
}

static void fixup_dc_gasswitch(struct dive *dive, struct divecomputer *dc)
{
	struct event **evp = &dc->events;
	while (*evp) {
		struct event *event = *evp;
		if (validate_event(dive, event)) {
			evp = &event->next;
		} else {
			*evp = event->next;
			free(event);
		}
	}
}

static bool is_potentially_redundant(const struct event *event)
{
	return !strcmp(event->name, "gaschange") || !strcmp(event->name, "bookmark") ||
	       !strcmp(event->name, "heading");
}

static const struct event *find_previous_event(const struct divecomputer *dc, const struct event *event)
{
	const struct event *previous = NULL;
	if (!*event->name)
		return NULL;
	for (const struct event *ev = dc->events; ev && ev != event; ev = ev->next) {
		if (!strcmp(ev->name, event->name))
			previous = ev;
	}
	return previous;
}

static void fixup_dc_events(struct divecomputer *dc)
{
	for (struct event *event = dc->events; event; event = event->next) {
		if (is_potentially_redundant(event))
			continue;
		const struct event *prev = find_previous_event(dc, event);
		// a damaged log's times may lie any distance apart
		if (prev && prev->value == event->value && prev->flags == event->flags &&
		    std::llabs((long long)event->time.seconds - prev->time.seconds) <= 60)
			event->deleted = true;
	}
	struct event **evp = &dc->events;
	while (*evp) {
		struct event *event = *evp;
		if (event->deleted) {
			*evp = event->next;
			free(event);
		} else {
			evp = &event->next;
		}
	}
}

void fixup_dive_dc(struct dive *dive, struct divecomputer *dc)
{
	// A downloaded dive's computer is known by its final id only once the walk has ended: it is
	// registered when the dive is taken in.
	if (dc->deviceid && (dc->serial || dc->fw_version) && !dives_away_from_log())
		create_device_node(dc->model, dc->deviceid, dc->serial, dc->fw_version, "");
	fixup_dc_samples(dive, dc);
	fixup_dc_gasswitch(dive, dc);
	fixup_dc_events(dc);
}

static void fixup_water_salinity(struct dive *dive)
{
	long long sum = 0;
	int nr = 0;
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		if (!dc->salinity)
			continue;
		if (dc->salinity < 500)
			dc->salinity += 10000;
		sum += dc->salinity;
		nr++;
	}
	if (nr)
		dive->salinity = (int)((sum + nr / 2) / nr);
}

static void fixup_surface_pressure(struct dive *dive)
{
	long long mean = chain_mean(
	    &dive->dc, [](const struct divecomputer *d) { return (long long)d->surface_pressure.mbar; });
	if (mean)
		dive->surface_pressure.mbar = (int)mean;
}

static void fixup_meandepth(struct dive *dive)
{
	long long mean =
	    chain_mean(&dive->dc, [](const struct divecomputer *d) { return (long long)d->meandepth.mm; });
	if (mean)
		dive->meandepth.mm = (int)mean;
}

static void fixup_duration(struct dive *dive)
{
	int duration = 0;
	for (const struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		if (dc->duration.seconds > duration)
			duration = dc->duration.seconds;
	}
	dive->duration.seconds = duration;
}

// A manual pressure that merely repeats what the samples show is not kept.
static bool same_rounded_pressure(pressure_t a, pressure_t b)
{
	return abs(a.mbar - b.mbar) <= 500;
}

struct dive *fixup_dive(struct dive *dive)
{
	sanitize_cylinder_info(dive);
	dive->maxcns = dive->cns;
	update_min_max_temperatures(dive, dive->watertemp);
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next)
		fixup_dive_dc(dive, dc);
	fixup_water_salinity(dive);
	fixup_surface_pressure(dive);
	fixup_meandepth(dive);
	fixup_duration(dive);
	if (!dive->watertemp.mkelvin)
		dive->watertemp.mkelvin = dc_watertemp(&dive->dc);
	if (!dive->airtemp.mkelvin)
		dive->airtemp.mkelvin = dc_airtemp(&dive->dc);
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		cylinder_t *cyl = dive->cylinder + i;
		add_cylinder_description(&cyl->type);
		if (same_rounded_pressure(cyl->sample_start, cyl->start))
			cyl->start.mbar = 0;
		if (same_rounded_pressure(cyl->sample_end, cyl->end))
			cyl->end.mbar = 0;
	}
	update_cylinder_related_info(dive);
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
		add_weightsystem_description(&dive->weightsystem[i]);
	if (!dive->id)
		dive->id = dive_getUniqID(dive);
	return dive;
}

void force_fixup_dive(struct dive *d)
{
	struct divecomputer *dc = &d->dc;
	temperature_t old_temp = dc->watertemp;
	temperature_t old_mintemp = d->mintemp;
	temperature_t old_maxtemp = d->maxtemp;
	duration_t old_duration = d->duration;

	d->maxdepth.mm = 0;
	dc->maxdepth.mm = 0;
	d->watertemp.mkelvin = 0;
	dc->watertemp.mkelvin = 0;
	d->duration.seconds = 0;
	d->maxtemp.mkelvin = 0;
	d->mintemp.mkelvin = 0;

	fixup_dive(d);

	if (!d->watertemp.mkelvin)
		d->watertemp = old_temp;
	if (!dc->watertemp.mkelvin)
		dc->watertemp = old_temp;
	if (!d->maxtemp.mkelvin)
		d->maxtemp = old_maxtemp;
	if (!d->mintemp.mkelvin)
		d->mintemp = old_mintemp;
	if (!d->duration.seconds)
		d->duration = old_duration;
}

void update_setpoint_events(struct dive *dive, struct divecomputer *dc)
{
	int new_setpoint = dc->divemode == CCR ? prefs.defaultsetpoint : 0;

	// These computers record the oxygen pressure of an open-circuit dive as a setpoint.
	if (dc->divemode == OC &&
	    (same_string(dc->model, "Shearwater Predator") || same_string(dc->model, "Shearwater Petrel") ||
	     same_string(dc->model, "Shearwater Nerd"))) {
		struct event *ev = get_next_event(dc->events, "gaschange");
		struct gasmix gasmix = *get_gasmix_from_event(dive, ev);
		struct event *next = ev ? get_next_event(ev->next, "gaschange") : NULL;
		for (int i = 0; i < dc->samples; i++) {
			struct sample *s = dc->sample + i;
			while (next && s->time.seconds >= next->time.seconds) {
				gasmix = *get_gasmix_from_event(dive, next);
				next = get_next_event(next->next, "gaschange");
			}
			struct gas_pressures pressures;
			double amb = calculate_depth_to_mbar(s->depth.mm, dc->surface_pressure, 0) / 1000.0;
			fill_pressures(&pressures, amb, &gasmix, 0.0, OC);
			int po2 = (int)(pressures.o2 * 1000);
			if (abs((int)s->setpoint.mbar - po2) <= 50)
				s->setpoint.mbar = 0;
		}
	}

	struct event *ev = get_next_event(dc->events, "SP change");
	if (ev && ev->time.seconds == 0)
		ev->value = new_setpoint;
	else if (!add_event(dc, 0, SAMPLE_EVENT_PO2, 0, new_setpoint, "SP change"))
		fprintf(stderr, "Could not add setpoint change event\n");
}

// Cylinders whose pressure fell by more than 5 bar.
static unsigned int get_cylinder_used(const struct dive *dive)
{
	unsigned int mask = 0;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *cyl = dive->cylinder + i;
		if (cylinder_none(cyl))
			continue;
		int start = cyl->start.mbar ? cyl->start.mbar : cyl->sample_start.mbar;
		int end = cyl->end.mbar ? cyl->end.mbar : cyl->sample_end.mbar;
		if (end < start - 5000)
			mask |= 1u << i;
	}
	return mask;
}

// Cylinders the profile says were breathed from.
static unsigned int get_cylinder_known(const struct dive *dive, const struct divecomputer *dc)
{
	unsigned int mask = 0;
	if (dc->divemode == CCR) {
		int o2 = get_cylinder_idx_by_use(dive, OXYGEN);
		if (o2 >= 0 && o2 < MAX_CYLINDERS)
			mask |= 1u << o2;
	}
	int first = explicit_first_cylinder(dive, dc);
	if (first >= 0 && first < MAX_CYLINDERS)
		mask |= 1u << first;
	for (const struct event *ev = get_next_event(dc->events, "gaschange"); ev;
	     ev = get_next_event(ev->next, "gaschange")) {
		int idx = get_cylinder_index(dive, ev);
		if (idx >= 0 && idx < MAX_CYLINDERS)
			mask |= 1u << idx;
	}
	return mask;
}

void per_cylinder_mean_depth(struct dive *dive, struct divecomputer *dc, int *mean, int *duration)
{
	depth_time sums[MAX_CYLINDERS];
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		mean[i] = 0;
		duration[i] = 0;
	}
	if (!dc)
		return;

	unsigned int used = get_cylinder_used(dive);
	unsigned int known = get_cylinder_known(dive, dc);
	if (used & ~known) {
		// The profile does not tell when the extra cylinder was used.
		if (__builtin_popcount(used) > 1)
			return;
		int idx = __builtin_ctz(used);
		mean[idx] = dc->meandepth.mm;
		duration[idx] = dc->duration.seconds;
		return;
	}

	if (!dc->samples)
		dc = fake_dc(dc, false);
	const struct event *ev = get_next_event(dc->events, "gaschange");
	int idx = 0, lasttime = 0, lastdepth = 0;
	for (int i = 0; i < dc->samples;) {
		const struct sample *s = dc->sample + i;
		int time = s->time.seconds, depth = s->depth.mm;

		while (ev && ev->time.seconds <= lasttime) {
			int c = get_cylinder_index(dive, ev);
			if (c >= 0 && c < MAX_CYLINDERS)
				idx = c;
			ev = get_next_event(ev->next, "gaschange");
		}
		// A gas change between two samples splits the step at its time.
		bool split = ev && ev->time.seconds < time;
		if (split) {
			int newtime = ev->time.seconds;
			depth = interpolate(lastdepth, depth, (long long)newtime - lasttime,
					    (long long)time - lasttime);
			time = newtime;
		}
		if (depth > SURFACE_THRESHOLD || lastdepth > SURFACE_THRESHOLD)
			sums[idx].add(lasttime, time, lastdepth, depth);
		lasttime = time;
		lastdepth = depth;
		if (!split)
			i++;
	}
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		duration[i] = sums[i].seconds();
		mean[i] = sums[i].mean();
	}
}
