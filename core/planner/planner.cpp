// The dive planner and its lock.
#include "core/planner/planner.h"
#include "core/fixup.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/appstate.h"
#include "core/deco.h"
#include "core/derived.h"
#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/planner/planner-private.h"

using planner::ascent_rate;
using planner::trial_log_scope;

static std::mutex planLock;

void lock_planner()
{
	planLock.lock();
}

void unlock_planner()
{
	planLock.unlock();
}

void printdecotable(struct decostop *table)
{
	for (; table && table->depth; table++)
		printf("depth=%d time=%d\n", table->depth, table->time);
}

// ---- The dive planner ----

// The gas name in a buffer of this call: plans run on two threads at once.
static std::string gas_text(const struct gasmix *mix)
{
	char text[64];
	get_gas_string(mix, text, sizeof(text));
	return text;
}

#define DECOSTOPS_MAX 59 // stops in the caller's table of 60 before the end entry
#define NSTOPLEVELS 51

static const int decostoplevels_metric[NSTOPLEVELS] = {
    0,	    3000,   6000,   9000,   12000,  15000,  18000,  21000,  24000,  27000,  30000,  33000,  36000,
    39000,  42000,  45000,  48000,  51000,  54000,  57000,  60000,  63000,  66000,  69000,  72000,  75000,
    78000,  81000,  84000,  87000,  90000,  100000, 110000, 120000, 130000, 140000, 150000, 160000, 170000,
    180000, 190000, 200000, 220000, 240000, 260000, 280000, 300000, 320000, 340000, 360000, 380000};
// 10 ft steps: each metric level × 1.016
static const int decostoplevels_imperial[NSTOPLEVELS] = {
    0,	    3048,   6096,   9144,   12192,  15240,  18288,  21336,  24384,  27432,  30480,  33528,  36576,
    39624,  42672,  45720,  48768,  51816,  54864,  57912,  60960,  64008,  67056,  70104,  73152,  76200,
    79248,  82296,  85344,  88392,  91440,  101600, 111760, 121920, 132080, 142240, 152400, 162560, 172720,
    182880, 193040, 203200, 223520, 243840, 264160, 284480, 304800, 325120, 345440, 365760, 386080};

int ascent_velocity(int depth, int avg_depth, int bottom_time)
{
	(void)bottom_time;
	if (depth * 4 > avg_depth * 3)
		return prefs.ascrate75;
	if (depth * 2 > avg_depth)
		return prefs.ascrate50;
	if (depth > 6000)
		return prefs.ascratestops;
	return prefs.ascratelast6m;
}

struct gaschanges *analyze_gaslist(struct diveplan *diveplan, struct dive *dive, int *gaschangenr, int depth,
				   int *asc_cylinder)
{
	struct gaschanges *gaschanges = nullptr;
	int nr = 0;
	int best_depth = dive->cylinder[*asc_cylinder].depth.mm;
	for (struct divedatapoint *dp = diveplan->dp; dp && dp->time == 0; dp = dp->next) {
		if (dp->cylinderid < 0 || dp->cylinderid >= MAX_CYLINDERS)
			continue;
		if (dp->depth.mm <= depth) {
			struct gaschanges *grown =
			    (struct gaschanges *)realloc(gaschanges, (nr + 1) * sizeof(struct gaschanges));
			if (!grown)
				break;
			gaschanges = grown;
			int i = 0;
			while (i < nr && dp->depth.mm >= gaschanges[i].depth)
				i++;
			memmove(gaschanges + i + 1, gaschanges + i, (nr - i) * sizeof(struct gaschanges));
			gaschanges[i].depth = dp->depth.mm;
			gaschanges[i].gasidx = dp->cylinderid;
			nr++;
		} else if (dp->depth.mm < best_depth) {
			// breathable here and a better gas to start the ascent on
			best_depth = dp->depth.mm;
			*asc_cylinder = dp->cylinderid;
		}
	}
	*gaschangenr = nr;
	return gaschanges;
}

int *sort_stops(int *dstops, int dnr, struct gaschanges *gstops, int gnr)
{
	int total = dnr + gnr;
	int *stoplevels = (int *)calloc(total > 0 ? total : 1, sizeof(int));
	if (!stoplevels) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	int i = gnr - 1, j = dnr - 1, k = total - 1;
	// fill from the deepest end; a depth in both lists occurs once
	while (k >= 0 && (i >= 0 || j >= 0)) {
		if (i >= 0 && j >= 0 && gstops[i].depth == dstops[j]) {
			stoplevels[k] = dstops[j];
			i--;
			j--;
		} else if (i >= 0 && (j < 0 || gstops[i].depth > dstops[j])) {
			stoplevels[k] = gstops[i--].depth;
		} else {
			stoplevels[k] = dstops[j--];
		}
		k--;
	}
	return stoplevels;
}

namespace
{
// One transition of the entered profile, loaded second by second.
struct transition {
	int t0, t1, d0, d1, setpoint;
	struct gasmix gas;
};

// What loading an entered profile did to a tissue state, kept with everything it depended on:
// plans of the same profile (both stages of one plan, and the variations of a plan) load it once.
struct profile_history {
	std::vector<int64_t> inputs;
	struct deco_state result;
	bool gradients_reset; // a VPM-B ascent inside the profile set the gradients anew
};

void add_bits(std::vector<int64_t> &key, double value)
{
	int64_t bits;
	memcpy(&bits, &value, sizeof(bits));
	key.push_back(bits);
}

void add_bits(std::vector<int64_t> &key, const double *values, int n)
{
	for (int i = 0; i < n; i++)
		add_bits(key, values[i]);
}

// Everything the loading reads: settings, the water, the profile and the fields of the state it
// starts from (the others it leaves alone, or sets anew before reading them).
std::vector<int64_t> history_inputs(const struct deco_state *ds, const struct dive *dive,
				    const std::vector<transition> &profile)
{
	std::vector<int64_t> key;
	key.reserve(200 + profile.size() * 7);
	// the profile first: the keys of one plan's variations differ there, and most often a
	// comparison stops at once (the rest has the same length for every profile)
	for (const transition &t : profile) {
		key.push_back(t.t0);
		key.push_back(t.t1);
		key.push_back(t.d0);
		key.push_back(t.d1);
		key.push_back(t.setpoint);
		key.push_back(t.gas.o2.permille);
		key.push_back(t.gas.he.permille);
	}
	struct deco_settings settings;
	deco_settings_snapshot(&settings);
	const struct buehlmann_config_t &b = settings.buehlmann;
	const struct vpmb_config_t &v = settings.vpmb;
	key.push_back(decoMode());
	key.push_back(in_planner());
	key.push_back(dive->dc.divemode);
	key.push_back(dive->surface_pressure.mbar);
	key.push_back(dive->salinity);
	key.push_back(dive->dc.salinity);
	key.push_back(b.last_deco_stop_in_mtr);
	key.push_back(v.conservatism);
	// a semi-closed rebreather's oxygen comes from these
	key.push_back(prefs.bottomsac);
	key.push_back(prefs.pscr_ratio);
	key.push_back(prefs.o2consumption);
	for (double x :
	     {b.satmult, b.desatmult, b.gf_high, b.gf_low, b.gf_low_position_min, v.crit_radius_N2,
	      v.crit_radius_He, v.crit_volume_lambda, v.gradient_of_imperm, v.surface_tension_gamma,
	      v.skin_compression_gammaC, v.regeneration_time, v.other_gases_pressure})
		add_bits(key, x);
	add_bits(key, ds->tissue_n2_sat, TISSUE_COMPARTMENTS);
	add_bits(key, ds->tissue_he_sat, TISSUE_COMPARTMENTS);
	add_bits(key, ds->tissue_inertgas_saturation, TISSUE_COMPARTMENTS);
	add_bits(key, ds->max_n2_crushing_pressure, TISSUE_COMPARTMENTS);
	add_bits(key, ds->max_he_crushing_pressure, TISSUE_COMPARTMENTS);
	add_bits(key, ds->crushing_onset_tension, TISSUE_COMPARTMENTS);
	add_bits(key, ds->max_ambient_pressure);
	key.push_back(ds->first_ceiling_pressure.mbar);
	key.push_back(ds->max_bottom_ceiling_pressure.mbar);
	return key;
}

// The state after a load with these inputs, on top of the fields the load does not touch.
void apply_history(const profile_history &h, struct deco_state *ds)
{
	struct deco_state before = *ds;
	*ds = h.result;
	ds->gf_low_pressure_this_dive = before.gf_low_pressure_this_dive;
	ds->deco_time = before.deco_time;
	if (!h.gradients_reset) {
		memcpy(ds->n2_regen_radius, before.n2_regen_radius, sizeof(ds->n2_regen_radius));
		memcpy(ds->he_regen_radius, before.he_regen_radius, sizeof(ds->he_regen_radius));
		memcpy(ds->bottom_n2_gradient, before.bottom_n2_gradient, sizeof(ds->bottom_n2_gradient));
		memcpy(ds->bottom_he_gradient, before.bottom_he_gradient, sizeof(ds->bottom_he_gradient));
		memcpy(ds->initial_n2_gradient, before.initial_n2_gradient, sizeof(ds->initial_n2_gradient));
		memcpy(ds->initial_he_gradient, before.initial_he_gradient, sizeof(ds->initial_he_gradient));
		memcpy(ds->buehlmann_inertgas_a, before.buehlmann_inertgas_a,
		       sizeof(ds->buehlmann_inertgas_a));
		memcpy(ds->buehlmann_inertgas_b, before.buehlmann_inertgas_b,
		       sizeof(ds->buehlmann_inertgas_b));
		memcpy(ds->tolerated_by_tissue, before.tolerated_by_tissue, sizeof(ds->tolerated_by_tissue));
		ds->ci_pointing_to_guiding_tissue = before.ci_pointing_to_guiding_tissue;
	}
}

// The last few profiles this thread loaded.
#define KEPT_HISTORIES 4
thread_local profile_history kept_histories[KEPT_HISTORIES];
thread_local int next_history;
} // namespace

planner::kept_depth *planner::kept_depths()
{
	static thread_local kept_depth table[KEPT_DEPTHS];
	return table;
}

double planner::keep_depth(kept_depth &k, int depth, const struct dive *dive)
{
	k = {depth, dive ? dive->surface_pressure.mbar : 0, dive ? dive->salinity : 0, true,
	     depth_to_bar(depth, dive)};
	return k.bar;
}

static void interpolate_transition(struct deco_state *ds, struct dive *dive, int t0, int t1, int d0, int d1,
				   const struct gasmix *gasmix, int po2)
{
	// seconds at one depth (a level stretch, or a slow change) are loaded in one go, and the
	// depths of a change in one call
	if (d0 == d1 && t1 > t0)
		add_seconds(ds, depth_to_bar(d0, dive), gasmix, t1 - t0, po2, dive);
	static thread_local std::vector<pressure_run> runs;
	runs.clear();
	int depth = t1 > t0 ? interpolate(d0, d1, 0, t1 - t0) : 0;
	for (int j = t0; d0 != d1 && j < t1;) {
		// the depth of the second that ends the run starts the next one
		int end = j + 1, next = depth;
		while (end < t1 && (next = interpolate(d0, d1, end - t0, t1 - t0)) == depth)
			end++;
		runs.push_back({planner::depth_bar(depth, dive), end - j});
		j = end;
		depth = next;
	}
	if (!runs.empty())
		add_runs(ds, runs.data(), (int)runs.size(), gasmix, po2, dive);
	if (d1 > d0)
		calc_crushing_pressure(ds, depth_to_bar(d1, dive));
}

// Loads the transitions second by second; true when a VPM-B ascent set the gradients anew.
static bool load_profile(struct deco_state *ds, struct dive *dive, const std::vector<transition> &profile)
{
	bool gradients_reset = false;
	for (const transition &t : profile) {
		if (decoMode() == VPMB && t.d0 > t.d1) {
			nuclear_regeneration(ds, t.t0);
			vpmb_start_gradient(ds);
			double surface = get_surface_pressure_in_mbar(dive, true) / 1000.0;
			int ceiling = deco_allowed_depth(
			    tissue_tolerance_calc(ds, dive, depth_to_bar(t.d0, dive)), surface, dive, true);
			int ceiling_pressure = depth_to_mbar(ceiling, dive);
			if (ceiling_pressure > ds->max_bottom_ceiling_pressure.mbar)
				ds->max_bottom_ceiling_pressure.mbar = ceiling_pressure;
			gradients_reset = true;
		}
		interpolate_transition(ds, dive, t.t0, t.t1, t.d0, t.d1, &t.gas, t.setpoint);
	}
	return gradients_reset;
}

// Tissue history up to the end of the entered profile; the surface interval before the dive.
static int tissue_at_end(struct deco_state *ds, struct dive *dive, struct deco_state **cached_datap)
{
	int surface_interval = 0;
	if (*cached_datap) {
		restore_deco_state(*cached_datap, ds, true);
	} else {
		surface_interval = init_decompression(ds, dive);
		cache_deco_state(ds, cached_datap);
	}
	struct divecomputer *dc = &dive->dc;
	if (!dc->samples)
		return 0;
	std::vector<transition> profile;
	profile.reserve(dc->samples);
	int t0 = 0, lastdepth = 0;
	for (int i = 0; i < dc->samples; i++) {
		const struct sample *sample = dc->sample + i;
		transition t;
		t.t0 = t0;
		t.t1 = sample->time.seconds;
		t.d0 = lastdepth;
		t.d1 = sample->depth.mm;
		t.setpoint = i ? sample[-1].setpoint.mbar : sample[0].setpoint.mbar;
		duration_t when = {t0};
		get_gas_at_time(dive, dc, when, &t.gas);
		profile.push_back(t);
		lastdepth = sample->depth.mm;
		t0 = t.t1;
	}

	// A regression point asked for, or a problem reported, is a side effect a kept result would lose.
	if (plot_depth) {
		load_profile(ds, dive, profile);
		return surface_interval;
	}
	std::vector<int64_t> inputs = history_inputs(ds, dive, profile);
	for (const profile_history &h : kept_histories) {
		if (h.inputs == inputs) {
			apply_history(h, ds);
			return surface_interval;
		}
	}
	unsigned reports = deco_report_count();
	bool gradients_reset = load_profile(ds, dive, profile);
	if (deco_report_count() == reports) {
		profile_history &h = kept_histories[next_history];
		next_history = (next_history + 1) % KEPT_HISTORIES;
		h.inputs = std::move(inputs);
		h.result = *ds;
		h.gradients_reset = gradients_reset;
	}
	return surface_interval;
}

static void track_ascent_gas(struct dive *dive, int depth, cylinder_t *cylinder, int avg_depth,
			     int bottom_time, bool safety_stop)
{
	while (depth > 0) {
		int deltad = ascent_rate(depth, avg_depth, bottom_time) * TIMESTEP;
		if (deltad > depth)
			deltad = depth;
		update_cylinder_pressure(dive, depth, depth - deltad, TIMESTEP, prefs.decosac, cylinder,
					 true);
		int end = depth - deltad;
		if (end <= 5000 && end >= 5000 - deltad && safety_stop) {
			update_cylinder_pressure(dive, 5000, 5000, 180, prefs.decosac, cylinder, true);
			safety_stop = false;
		}
		depth = end;
	}
}

bool enough_gas(struct dive *dive, int current_cylinder)
{
	const cylinder_t *cyl = &dive->cylinder[current_cylinder];
	if (!cyl->start.mbar || !cyl->type.size.mliter)
		return true;
	return (double)(cyl->end.mbar - prefs.reserve_gas) * cyl->type.size.mliter / 1000.0 >
	       cyl->deco_gas_used.mliter;
}

namespace
{
// A plan keeps its own gradient factors and conservatism: another thread may be planning too.
struct plan_settings_scope {
	struct deco_settings settings;
	struct deco_settings *previous;
	plan_settings_scope()
	{
		deco_settings_snapshot(&settings);
		previous = deco_settings_install(&settings);
	}
	~plan_settings_scope() { deco_settings_install(previous); }
};
} // namespace

static void record_stop(struct decostop *table, int *counter, int depth, int time)
{
	if (!table || *counter >= DECOSTOPS_MAX)
		return;
	table[*counter].depth = depth;
	table[*counter].time = time;
	(*counter)++;
}

namespace
{
// One plan as it goes from phase to phase: the entered profile, the gases, the stop levels and the
// ascent so far. It owns what the phases allocate.
struct plan_run {
	struct deco_state *ds;
	struct diveplan *diveplan;
	struct dive *dive;
	int timestep;
	struct decostop *decostoptable;
	struct deco_state **cached_datap;
	bool is_planner;
	bool show_disclaimer;

	struct deco_state *local_cache = nullptr;
	struct deco_state *bottom_cache = nullptr;
	struct gaschanges *gaschanges = nullptr;
	int *stoplevels = nullptr;

	int error = 0;
	bool decodive = false;
	int decostopcounter = 0;
	double surface_bar = 0;
	int decostoplevels[NSTOPLEVELS] = {};
	int clock = 0, previous_point_time = 0, bottom_time = 0;
	int current_cylinder = 0;
	struct gasmix gas = {};
	int po2 = 0, depth = 0, avg_depth = 0, max_depth = 0, last_ascend_rate = 0;
	int best_first_ascend_cylinder = 0;
	int gaschangenr = 0, stopidx = 0, gi = 0;

	// where every pass of the stop loop starts
	int bottom_depth = 0, bottom_gi = 0, bottom_stopidx = 0;
	struct gasmix bottom_gas = {};
	int laststoptime = 0;
	int break_cylinder = -1, breakfrom_cylinder = 0;
	bool o2break_next = false;
	int first_stop_depth = 0;
	bool is_final_plan = false;
	bool stopping = false, pendinggaschange = false, last_segment_min_switch = false;

	~plan_run()
	{
		free(stoplevels);
		free(gaschanges);
		free(bottom_cache);
		free(local_cache);
	}
};
} // namespace

// The dive as entered, and where the ascent starts: the last point of the bottom.
static bool start_plan(plan_run &r)
{
	struct dive *dive = r.dive;
	set_gf(r.diveplan->gflow, r.diveplan->gfhigh);
	set_vpmb_conservatism(r.diveplan->vpmb_conservatism);
	if (!r.diveplan->surface_pressure)
		r.diveplan->surface_pressure = SURFACE_PRESSURE;
	r.surface_bar = r.diveplan->surface_pressure / 1000.0;
	dive->surface_pressure.mbar = r.diveplan->surface_pressure;
	clear_deco(r.ds, r.surface_bar);
	r.ds->max_bottom_ceiling_pressure.mbar = r.ds->first_ceiling_pressure.mbar = 0;
	create_dive_from_plan(r.diveplan, dive, r.is_planner);
	if (r.decostoptable)
		r.decostoptable[0].depth = 0;
	if (!dive->dc.samples)
		return false;

	// this call's own copy of the stop levels
	bool metric = prefs.units.length == units::METERS;
	memcpy(r.decostoplevels, metric ? decostoplevels_metric : decostoplevels_imperial,
	       sizeof(r.decostoplevels));
	r.decostoplevels[1] = prefs.last_stop ? 0 : metric ? 3000 : (int)feet_to_mm(10.0);

	const struct sample *sample = &dive->dc.sample[dive->dc.samples - 1];
	r.clock = r.previous_point_time = r.bottom_time = sample->time.seconds;
	r.current_cylinder = get_cylinderid_at_time(dive, &dive->dc, sample->time);
	r.gas = dive->cylinder[r.current_cylinder].gasmix;
	r.po2 = sample->setpoint.mbar;
	r.depth = sample->depth.mm;
	average_max_depth(r.diveplan, &r.avg_depth, &r.max_depth);
	r.last_ascend_rate = ascent_rate(r.depth, r.avg_depth, r.bottom_time);
	return true;
}

// The gas changes on the way up and the stop levels they add; the best gas to leave the bottom on.
static void choose_gases(plan_run &r)
{
	r.best_first_ascend_cylinder = r.current_cylinder;
	if (r.po2 == 0)
		r.gaschanges = analyze_gaslist(r.diveplan, r.dive, &r.gaschangenr, r.depth,
					       &r.best_first_ascend_cylinder);
	int stopidx;
	for (stopidx = 0; stopidx < NSTOPLEVELS; stopidx++)
		if (r.decostoplevels[stopidx] >= r.depth)
			break;
	if (stopidx > 0)
		stopidx--;
	r.stoplevels = sort_stops(r.decostoplevels, stopidx + 1, r.gaschanges, r.gaschangenr);
	r.stopidx = stopidx + r.gaschangenr;
	r.gi = r.gaschangenr - 1;
}

// The plan so far becomes the dive, with its notes.
static void write_plan(plan_run &r)
{
	create_dive_from_plan(r.diveplan, r.dive, r.is_planner);
	add_plan_to_notes(r.diveplan, r.dive, r.show_disclaimer, r.error);
	fixup_dc_duration(&r.dive->dc);
}

// A plan point at the current depth, up to now; only the final pass of the stop loop writes it.
static void mark_point(plan_run &r)
{
	if (r.is_final_plan)
		plan_add_segment(r.diveplan, r.clock - r.previous_point_time, r.depth, r.current_cylinder,
				 r.po2, false);
	r.previous_point_time = r.clock;
}

// Recreational mode: the longest stay from which a direct ascent still works, then that ascent.
static void plan_recreational(plan_run &r)
{
	struct dive *dive = r.dive;
	bool safety_stop = prefs.safetystop && r.max_depth >= 10000;
	cylinder_t *cyl = &dive->cylinder[r.current_cylinder];
	track_ascent_gas(dive, r.depth, cyl, r.avg_depth, r.bottom_time, safety_stop);
	// the longest stay from which a direct ascent still works and the gas suffices
	do {
		add_segment(r.ds, depth_to_bar(r.depth, dive), &cyl->gasmix, r.timestep, r.po2, dive,
			    prefs.bottomsac);
		update_cylinder_pressure(dive, r.depth, r.depth, r.timestep, prefs.bottomsac, cyl, false);
		r.clock += r.timestep;
		if (r.clock - r.bottom_time > MAX_WAIT) {
			r.error = 1; // shallow enough to stay for ever: give up like a stop that never ends
			break;
		}
	} while (trial_ascent(r.ds, 0, r.depth, 0, r.avg_depth, r.bottom_time, &cyl->gasmix, r.po2,
			      r.surface_bar, dive) &&
		 enough_gas(dive, r.current_cylinder));
	// the last step was one too many: its gas and time go back, its loading stays
	update_cylinder_pressure(dive, r.depth, r.depth, -r.timestep, prefs.bottomsac, cyl, false);
	r.clock -= r.timestep;
	plan_add_segment(r.diveplan, r.clock - r.previous_point_time, r.depth, r.current_cylinder, r.po2,
			 true);
	r.previous_point_time = r.clock;
	do {
		int rate = ascent_rate(r.depth, r.avg_depth, r.bottom_time);
		int deltad = rate * TIMESTEP;
		if (rate != r.last_ascend_rate) {
			plan_add_segment(r.diveplan, r.clock - r.previous_point_time, r.depth,
					 r.current_cylinder, r.po2, false);
			r.previous_point_time = r.clock;
			r.last_ascend_rate = rate;
		}
		if (r.depth - deltad < 0)
			deltad = r.depth;
		r.clock += TIMESTEP;
		r.depth -= deltad;
		if (r.depth <= 5000 && r.depth >= 5000 - deltad && safety_stop) {
			plan_add_segment(r.diveplan, r.clock - r.previous_point_time, 5000,
					 r.current_cylinder, r.po2, false);
			r.previous_point_time = r.clock;
			r.clock += 180;
			plan_add_segment(r.diveplan, r.clock - r.previous_point_time, 5000,
					 r.current_cylinder, r.po2, false);
			r.previous_point_time = r.clock;
			safety_stop = false;
		}
	} while (r.depth > 0);
	plan_add_segment(r.diveplan, r.clock - r.previous_point_time, 0, r.current_cylinder, r.po2, false);
	write_plan(r);
}

// The state every pass of the stop loop starts from: the tissues and gas at the end of the bottom.
static void prepare_stop_loop(plan_run &r)
{
	if (r.best_first_ascend_cylinder != r.current_cylinder) {
		r.current_cylinder = r.best_first_ascend_cylinder;
		r.gas = r.dive->cylinder[r.current_cylinder].gasmix;
	}
	tissue_at_end(r.ds, r.dive, r.cached_datap);
	r.ds->deco_time = 10000000;
	cache_deco_state(r.ds, &r.bottom_cache);
	r.bottom_depth = r.depth;
	r.bottom_gi = r.gi;
	r.bottom_stopidx = r.stopidx;
	r.bottom_gas = r.gas;
	r.laststoptime = r.timestep;
	r.break_cylinder = -1;
	r.breakfrom_cylinder = 0;
	r.o2break_next = false;
	r.first_stop_depth = 0;
}

// Back to the end of the bottom for another pass.
static void start_pass(plan_run &r)
{
	struct dive *dive = r.dive;
	if (r.bottom_cache)
		restore_deco_state(r.bottom_cache, r.ds, true);
	r.depth = r.bottom_depth;
	r.gi = r.bottom_gi;
	r.clock = r.previous_point_time = r.bottom_time;
	r.gas = r.bottom_gas;
	r.stopidx = r.bottom_stopidx;
	r.stopping = r.pendinggaschange = r.last_segment_min_switch = false;
	r.decodive = false;
	r.first_stop_depth = 0;
	r.decostopcounter = 0;
	r.o2break_next = false;
	r.break_cylinder = -1;

	int first_ceiling = deco_allowed_depth(tissue_tolerance_calc(r.ds, dive, depth_to_bar(r.depth, dive)),
					       r.surface_bar, dive, true);
	r.ds->first_ceiling_pressure.mbar = depth_to_mbar(first_ceiling, dive);
	if (r.ds->max_bottom_ceiling_pressure.mbar > r.ds->first_ceiling_pressure.mbar)
		r.ds->first_ceiling_pressure.mbar = r.ds->max_bottom_ceiling_pressure.mbar;

	r.last_ascend_rate = ascent_rate(r.depth, r.avg_depth, r.bottom_time);
	if (same_gasmix(&r.gas, &dive->cylinder[r.best_first_ascend_cylinder].gasmix))
		r.current_cylinder = r.best_first_ascend_cylinder;
	else
		r.current_cylinder = get_gasidx(dive, &r.gas);
	if (r.current_cylinder < 0 || r.current_cylinder >= MAX_CYLINDERS) {
		report_error(trGettext("Can't find gas %s"), gas_text(&r.gas).c_str());
		r.current_cylinder = 0;
	}
	reset_regression();
}

static void ascend_to_next_level(plan_run &r)
{
	// nothing on the way reads the tissues: the steps are loaded together at the level
	static thread_local std::vector<double> pressures;
	pressures.clear();
	do {
		int rate = ascent_rate(r.depth, r.avg_depth, r.bottom_time);
		int deltad = rate * TIMESTEP;
		if (rate != r.last_ascend_rate) {
			mark_point(r);
			r.stopping = false;
			r.last_ascend_rate = rate;
		}
		if (r.depth - deltad < r.stoplevels[r.stopidx])
			deltad = r.depth - r.stoplevels[r.stopidx];
		pressures.push_back(planner::depth_bar(r.depth, r.dive));
		r.last_segment_min_switch = false;
		r.clock += TIMESTEP;
		r.depth -= deltad;
		// the VPM-B gradient at this depth, as a gradient factor, for the notes
		if (r.decodive)
			plot_depth = r.depth;
	} while (r.depth > 0 && r.depth > r.stoplevels[r.stopidx]);
	add_steps(r.ds, pressures.data(), (int)pressures.size(), &r.dive->cylinder[r.current_cylinder].gasmix,
		  TIMESTEP, r.po2, r.dive);
}

// Onto another cylinder, with the time a switch takes, except onto oxygen.
static void switch_cylinder(plan_run &r, int cylinder)
{
	r.current_cylinder = cylinder;
	r.gas = r.dive->cylinder[r.current_cylinder].gasmix;
	if (!r.last_segment_min_switch && get_o2(&r.gas) != 1000) {
		add_segment(r.ds, depth_to_bar(r.depth, r.dive), &r.gas, prefs.min_switch_duration, r.po2,
			    r.dive, prefs.decosac);
		r.clock += prefs.min_switch_duration;
		r.last_segment_min_switch = true;
	}
}

// A gas change at this level: the diver stops here.
static void change_gas_at_level(plan_run &r)
{
	if (r.gi < 0 || r.stoplevels[r.stopidx] > r.gaschanges[r.gi].depth)
		return;
	mark_point(r);
	r.stopping = true;
	if (r.current_cylinder != r.gaschanges[r.gi].gasidx) {
		const struct gasmix *mix = &r.dive->cylinder[r.current_cylinder].gasmix;
		bool postpone = prefs.switch_at_req_stop && r.stopidx > 0 &&
				trial_ascent(r.ds, 0, r.depth, r.stoplevels[r.stopidx - 1], r.avg_depth,
					     r.bottom_time, mix, r.po2, r.surface_bar, r.dive) &&
				get_o2(mix) >= 160;
		if (!postpone)
			switch_cylinder(r, r.gaschanges[r.gi].gasidx);
		else
			r.pendinggaschange = true; // at the first required stop
	}
	r.gi--;
}

// An oxygen break, or its end: once the stop has lasted limit, it ends there and the rest of it is
// breathed from cylinder to.
static bool o2break_switch(plan_run &r, int limit, int to)
{
	if (r.laststoptime < limit)
		return false;
	r.laststoptime = limit;
	if (r.is_final_plan)
		plan_add_segment(r.diveplan, r.laststoptime, r.depth, r.current_cylinder, r.po2, false);
	r.previous_point_time = r.clock + r.laststoptime;
	r.current_cylinder = to;
	r.gas = r.dive->cylinder[r.current_cylinder].gasmix;
	return true;
}

// Whether this stop is cut by an oxygen break starting or ending.
static bool oxygen_break(plan_run &r)
{
	if (!prefs.doo2breaks || !prefs.last_stop)
		return false;
	struct dive *dive = r.dive;
	if (r.break_cylinder == -1) {
		if (get_o2(&dive->cylinder[r.best_first_ascend_cylinder].gasmix) <= 320)
			r.break_cylinder = r.best_first_ascend_cylinder;
		else
			r.break_cylinder = 0;
	}
	if (get_o2(&dive->cylinder[r.current_cylinder].gasmix) == 1000) {
		int from = r.current_cylinder;
		if (o2break_switch(r, 12 * 60, r.break_cylinder)) {
			r.o2break_next = true;
			r.breakfrom_cylinder = from;
			return true;
		}
	} else if (r.o2break_next && o2break_switch(r, 6 * 60, r.breakfrom_cylinder)) {
		r.o2break_next = false;
		return true;
	}
	return false;
}

// Wait at this level until the next one is clear, in pieces where oxygen breaks cut the stop.
static void stay_at_stop(plan_run &r)
{
	struct dive *dive = r.dive;
	for (;;) {
		// clear to the next level? otherwise wait here
		if (trial_ascent(r.ds, 0, r.depth, r.stoplevels[r.stopidx], r.avg_depth, r.bottom_time,
				 &dive->cylinder[r.current_cylinder].gasmix, r.po2, r.surface_bar, dive)) {
			record_stop(r.decostoptable, &r.decostopcounter, r.depth, 0);
			return;
		}
		if (!r.decodive) {
			r.decodive = true;
			r.first_stop_depth = r.depth;
		}
		if (!r.stopping) {
			mark_point(r);
			r.stopping = true;
		}
		if (r.pendinggaschange) {
			switch_cylinder(r, r.gaschanges[r.gi + 1].gasidx);
			r.pendinggaschange = false;
		}

		int new_clock = wait_until(r.ds, dive, r.clock, r.clock, r.laststoptime * 2 + 1, r.timestep,
					   r.depth, r.stoplevels[r.stopidx], r.avg_depth, r.bottom_time,
					   &dive->cylinder[r.current_cylinder].gasmix, r.po2, r.surface_bar);
		r.laststoptime = new_clock - r.clock;
		if (r.laststoptime > MAX_WAIT && r.depth >= 6000) {
			r.error = 1; // a stop that never ends: leave it out, finish the ascent
			return;
		}

		int stop_cylinder = r.current_cylinder;
		bool o2breaking = oxygen_break(r);
		add_segment(r.ds, depth_to_bar(r.depth, dive), &dive->cylinder[stop_cylinder].gasmix,
			    r.laststoptime, r.po2, dive, prefs.decosac);
		r.last_segment_min_switch = false;
		record_stop(r.decostoptable, &r.decostopcounter, r.depth, r.laststoptime);
		r.clock += r.laststoptime;
		if (!o2breaking)
			return;
	}
}

// One pass from the bottom to the surface, level by level.
static void stop_loop(plan_run &r)
{
	for (;;) {
		ascend_to_next_level(r);
		if (r.depth <= 0)
			break; // at the surface
		change_gas_at_level(r);
		if (r.stopidx > 0)
			--r.stopidx;
		stay_at_stop(r);
		if (r.stopping) {
			mark_point(r);
			r.stopping = false;
		}
	}
}

// Passes of the stop loop until the plan is final: one for Bühlmann, until the deco time settles
// for VPM-B.
static void run_passes(plan_run &r)
{
	struct deco_state *ds = r.ds;
	int previous_deco_time = 100000000;
	int passes = 0;
	do {
		// VPM-B passes converge in a handful; the bound guards against a deco time that oscillates
		r.is_final_plan =
		    decoMode() != VPMB || previous_deco_time - ds->deco_time < 10 || ++passes >= 50;
		if (ds->deco_time != 10000000)
			vpmb_next_gradient(ds, ds->deco_time, r.surface_bar);
		previous_deco_time = ds->deco_time;
		start_pass(r);
		stop_loop(r);
		int above = r.stopidx + 1 < r.bottom_stopidx + 1 ? r.stoplevels[r.stopidx + 1] : 0;
		ds->deco_time = r.clock - r.bottom_time - above / r.last_ascend_rate + 20;
	} while (!r.is_final_plan);
}

// The last leg to the surface, the effective gradient factors, the dive and its notes.
static void finish_plan(plan_run &r)
{
	if (r.decostoptable) {
		int end = r.decostopcounter < DECOSTOPS_MAX ? r.decostopcounter : DECOSTOPS_MAX;
		r.decostoptable[end].depth = 0;
	}
	plan_add_segment(r.diveplan, r.clock - r.previous_point_time, 0, r.current_cylinder, r.po2, false);
	if (decoMode() == VPMB) {
		r.diveplan->eff_gfhigh = (int)lrint(100.0 * regressionb());
		r.diveplan->eff_gflow =
		    (int)lrint(100.0 * (regressionb() + regressiona() * r.first_stop_depth));
	}
	write_plan(r);
}

bool plan(struct deco_state *ds, struct diveplan *diveplan, struct dive *dive, int timestep,
	  struct decostop *decostoptable, struct deco_state **cached_datap, bool is_planner,
	  bool show_disclaimer)
{
	plan_settings_scope scope;
	trial_log_scope trials;
	plan_run r;
	r.ds = ds;
	r.diveplan = diveplan;
	r.dive = dive;
	r.timestep = timestep < 1 ? 60 : timestep;
	r.decostoptable = decostoptable;
	r.cached_datap = cached_datap ? cached_datap : &r.local_cache;
	r.is_planner = is_planner;
	r.show_disclaimer = show_disclaimer;

	if (!start_plan(r))
		return false;
	if (!is_planner) {
		int transitiontime = r.depth / 75; // 75 mm/s to the surface
		plan_add_segment(diveplan, transitiontime, 0, r.current_cylinder, r.po2, false);
		create_dive_from_plan(diveplan, dive, is_planner);
		return false;
	}

	choose_gases(r);
	diveplan->surface_interval = tissue_at_end(ds, dive, r.cached_datap);
	nuclear_regeneration(ds, r.clock);
	vpmb_start_gradient(ds);

	if (decoMode() == RECREATIONAL) {
		plan_recreational(r);
		return false;
	}

	prepare_stop_loop(r);
	run_passes(r);
	finish_plan(r);
	return r.decodive;
}
