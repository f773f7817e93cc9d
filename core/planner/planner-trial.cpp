// Trial ascents of the planner: whether the diver could leave a stop after a wait, and the
// shortest such wait; a plan made again takes the answers of the one before.
#include "core/planner/planner.h"

#include <stdint.h>
#include <string.h>

#include <utility>
#include <vector>

#include "core/appstate.h"
#include "core/deco.h"
#include "core/dive.h"
#include "core/gas.h"
#include "core/planner/planner-private.h"
#include "core/pref.h"

using planner::ascent_rate;

namespace
{
// The fields of a tissue state that a trial ascent changes (loading, crushing, tolerance), kept
// to put back afterwards: cheaper than a copy of the whole state.
struct trial_scratch {
	double n2[TISSUE_COMPARTMENTS], he[TISSUE_COMPARTMENTS], sat[TISSUE_COMPARTMENTS];
	double a[TISSUE_COMPARTMENTS], b[TISSUE_COMPARTMENTS], tolerated[TISSUE_COMPARTMENTS];
	double n2_crushing[TISSUE_COMPARTMENTS], he_crushing[TISSUE_COMPARTMENTS], onset[TISSUE_COMPARTMENTS];
	double max_ambient_pressure, gf_low_pressure_this_dive;
	int ci_pointing_to_guiding_tissue;

	explicit trial_scratch(const struct deco_state *ds)
	{
		memcpy(n2, ds->tissue_n2_sat, sizeof(n2));
		memcpy(he, ds->tissue_he_sat, sizeof(he));
		memcpy(sat, ds->tissue_inertgas_saturation, sizeof(sat));
		memcpy(a, ds->buehlmann_inertgas_a, sizeof(a));
		memcpy(b, ds->buehlmann_inertgas_b, sizeof(b));
		memcpy(tolerated, ds->tolerated_by_tissue, sizeof(tolerated));
		memcpy(n2_crushing, ds->max_n2_crushing_pressure, sizeof(n2_crushing));
		memcpy(he_crushing, ds->max_he_crushing_pressure, sizeof(he_crushing));
		memcpy(onset, ds->crushing_onset_tension, sizeof(onset));
		max_ambient_pressure = ds->max_ambient_pressure;
		gf_low_pressure_this_dive = ds->gf_low_pressure_this_dive;
		ci_pointing_to_guiding_tissue = ds->ci_pointing_to_guiding_tissue;
	}
	void restore(struct deco_state *ds) const
	{
		memcpy(ds->tissue_n2_sat, n2, sizeof(n2));
		memcpy(ds->tissue_he_sat, he, sizeof(he));
		memcpy(ds->tissue_inertgas_saturation, sat, sizeof(sat));
		memcpy(ds->buehlmann_inertgas_a, a, sizeof(a));
		memcpy(ds->buehlmann_inertgas_b, b, sizeof(b));
		memcpy(ds->tolerated_by_tissue, tolerated, sizeof(tolerated));
		memcpy(ds->max_n2_crushing_pressure, n2_crushing, sizeof(n2_crushing));
		memcpy(ds->max_he_crushing_pressure, he_crushing, sizeof(he_crushing));
		memcpy(ds->crushing_onset_tension, onset, sizeof(onset));
		ds->max_ambient_pressure = max_ambient_pressure;
		ds->gf_low_pressure_this_dive = gf_low_pressure_this_dive;
		ds->ci_pointing_to_guiding_tissue = ci_pointing_to_guiding_tissue;
	}
};
} // namespace

// The steps from a depth up to a stop level, at most MAX_KEPT_STEPS of them (an absurd depth
// takes more rounds). The trials of a wait at one stop all take the same steps on the same gas:
// they are worked out once, for everything the depths and pressures depend on.
#define MAX_KEPT_STEPS 4096
namespace
{
const std::vector<trial_step> &ascent_steps(int depth, int stoplevel, int avg_depth, int bottom_time,
					    const struct gasmix *gasmix, int po2, const struct dive *dive)
{
	struct kept_steps {
		int key[19] = {};
		bool valid = false;
		std::vector<trial_step> steps;
	};
	static thread_local kept_steps kept;
	int key[19] = {depth, stoplevel, avg_depth, bottom_time, dive ? dive->surface_pressure.mbar : -1,
		       dive ? dive->salinity : -1, prefs.ascrate75, prefs.ascrate50, prefs.ascratestops,
		       prefs.ascratelast6m,
		       // the inspired pressures: the gas, the water vapour and a rebreather's loop
		       gasmix->o2.permille, gasmix->he.permille, po2, dive ? (int)dive->dc.divemode : -1,
		       (int)decoMode(), (int)in_planner(), prefs.bottomsac, prefs.pscr_ratio,
		       prefs.o2consumption};
	if (kept.valid && !memcmp(kept.key, key, sizeof(key)))
		return kept.steps;
	kept.steps.clear();
	while (depth > stoplevel && kept.steps.size() < MAX_KEPT_STEPS) {
		int deltad = ascent_rate(depth, avg_depth, bottom_time) * TIMESTEP;
		if (deltad > depth)
			deltad = depth;
		trial_step step;
		step.pressure = planner::depth_bar(depth, dive);
		step.next_depth = depth - deltad;
		kept.steps.push_back(step);
		depth -= deltad;
	}
	inspired_pressures_of_steps(kept.steps.data(), (int)kept.steps.size(), gasmix, po2, dive);
	memcpy(kept.key, key, sizeof(key));
	kept.valid = true;
	return kept.steps;
}
} // namespace

namespace
{
// Everything a trial ascent reads outside VPM-B: the tensions, the dive's GF low pressure, the
// arguments, the water, the settings and the rates.
struct trial_inputs {
	double n2[TISSUE_COMPARTMENTS], he[TISSUE_COMPARTMENTS];
	double doubles[6];
	int ints[23];
	unsigned factors;

	trial_inputs() {} // left unset: inputs_of_trial writes every field
	bool operator==(const trial_inputs &o) const { return !memcmp(this, &o, sizeof(*this)); }
};

static_assert(sizeof(trial_inputs) == (2 * TISSUE_COMPARTMENTS + 6) * sizeof(double) + 24 * sizeof(int),
	      "every byte of the inputs is written: none is left for the comparison to read unset");

void inputs_of_trial(trial_inputs &t, const struct deco_state *ds, int wait_time, int trial_depth,
		     int stoplevel, int avg_depth, int bottom_time, const struct gasmix *gasmix, int po2,
		     double surface_pressure, const struct dive *dive)
{
	// a plan's own copy of the settings, read where it is; else a consistent copy of the shared ones
	struct deco_settings snapshot;
	const struct deco_settings *settings = deco::thread_settings;
	if (!settings) {
		deco_settings_snapshot(&snapshot);
		settings = &snapshot;
	}
	const struct buehlmann_config_t &b = settings->buehlmann;
	memcpy(t.n2, ds->tissue_n2_sat, sizeof(t.n2));
	memcpy(t.he, ds->tissue_he_sat, sizeof(t.he));
	double *d = t.doubles;
	d[0] = ds->gf_low_pressure_this_dive;
	d[1] = surface_pressure;
	d[2] = b.gf_low;
	d[3] = b.gf_high;
	d[4] = b.satmult;
	d[5] = b.desatmult;
	int *i = t.ints;
	i[0] = wait_time;
	i[1] = trial_depth;
	i[2] = stoplevel;
	i[3] = avg_depth;
	i[4] = bottom_time;
	i[5] = gasmix->o2.permille;
	i[6] = gasmix->he.permille;
	i[7] = po2;
	i[8] = dive ? 1 : 0;
	i[9] = dive ? dive->surface_pressure.mbar : 0;
	i[10] = dive ? dive->salinity : 0;
	i[11] = dive ? dive->dc.salinity : 0;
	i[12] = dive ? (int)dive->dc.divemode : 0;
	i[13] = b.last_deco_stop_in_mtr;
	i[14] = (int)decoMode();
	i[15] = (int)in_planner();
	i[16] = prefs.ascrate75;
	i[17] = prefs.ascrate50;
	i[18] = prefs.ascratestops;
	i[19] = prefs.ascratelast6m;
	i[20] = prefs.bottomsac;
	i[21] = prefs.pscr_ratio;
	i[22] = prefs.o2consumption;
	t.factors = factor_cache_generation();
}

// The trials of this thread's last plan in order, with their answers. The same plan made again
// asks the same trials in the same order: each answer is taken from here while everything the
// trial reads is the same.
#define MAX_LOGGED_TRIALS 100000
struct trial_log {
	std::vector<trial_inputs> inputs;
	std::vector<bool> answers;
};
thread_local trial_log logged_trials, replayed_trials;
thread_local bool logging_trials = false;
thread_local size_t next_replayed = 0;

} // namespace

planner::trial_log_scope::trial_log_scope()
{
	std::swap(logged_trials, replayed_trials);
	logged_trials.inputs.clear();
	logged_trials.answers.clear();
	next_replayed = 0;
	logging_trials = true;
}

planner::trial_log_scope::~trial_log_scope()
{
	logging_trials = false;
}

static bool run_trial_ascent(struct deco_state *ds, int wait_time, int trial_depth, int stoplevel,
			     int avg_depth, int bottom_time, const struct gasmix *gasmix, int po2,
			     double surface_pressure, struct dive *dive);

bool trial_ascent(struct deco_state *ds, int wait_time, int trial_depth, int stoplevel, int avg_depth,
		  int bottom_time, const struct gasmix *gasmix, int po2, double surface_pressure,
		  struct dive *dive)
{
	// VPM-B trials read much more (and may add a regression point)
	if (!logging_trials || decoMode() == VPMB)
		return run_trial_ascent(ds, wait_time, trial_depth, stoplevel, avg_depth, bottom_time, gasmix,
					po2, surface_pressure, dive);
	// written straight into the log where it has room
	trial_inputs unlogged;
	bool logged = logged_trials.inputs.size() < MAX_LOGGED_TRIALS;
	if (logged)
		logged_trials.inputs.emplace_back();
	trial_inputs &in = logged ? logged_trials.inputs.back() : unlogged;
	inputs_of_trial(in, ds, wait_time, trial_depth, stoplevel, avg_depth, bottom_time, gasmix, po2,
			surface_pressure, dive);
	bool clear;
	if (next_replayed < replayed_trials.inputs.size() && replayed_trials.inputs[next_replayed] == in) {
		clear = replayed_trials.answers[next_replayed++];
	} else {
		next_replayed = SIZE_MAX; // the plans part: nothing later is replayed
		unsigned reports = deco_report_count();
		clear = run_trial_ascent(ds, wait_time, trial_depth, stoplevel, avg_depth, bottom_time,
					 gasmix, po2, surface_pressure, dive);
		if (deco_report_count() != reports) {
			if (logged)
				logged_trials.inputs.pop_back();
			return clear; // a problem is reported again each time: no answer is kept after it
		}
	}
	if (logged)
		logged_trials.answers.push_back(clear);
	return clear;
}

static bool run_trial_ascent(struct deco_state *ds, int wait_time, int trial_depth, int stoplevel,
			     int avg_depth, int bottom_time, const struct gasmix *gasmix, int po2,
			     double surface_pressure, struct dive *dive)
{
	// Bühlmann: the state is left as it is, nothing to put back
	if (decoMode() != VPMB) {
		if (trial_depth <= stoplevel)
			return true;
		const std::vector<trial_step> &steps =
		    ascent_steps(trial_depth, stoplevel, avg_depth, bottom_time, gasmix, po2, dive);
		// the first step starts at the trial depth: its pressures are those of the wait
		struct gas_pressures wait_inspired = {};
		if (wait_time > 0)
			wait_inspired = {0.0, steps[0].n2, steps[0].he};
		// the steps kept reach the stop level unless there were too many for one round
		if (steps.back().next_depth <= stoplevel) {
			int clear = trial_clear(ds, dive, &wait_inspired, wait_time, steps.data(),
						(int)steps.size(), TIMESTEP, surface_pressure);
			if (clear >= 0)
				return clear;
		}
	}
	bool clear_to_ascend = true;
	const trial_scratch saved(ds);

	// VPM-B's crushing record only changes fields that are put back at the end, and nothing in a
	// trial reads them, unless a segment goes deeper than the dive has been (an ascent never does).
	double pressure = depth_to_bar(trial_depth, dive);
	bool crushing = decoMode() == VPMB && !(pressure <= ds->max_ambient_pressure);
	if (wait_time > 0) {
		if (crushing)
			add_segment(ds, pressure, gasmix, wait_time, po2, dive, prefs.decosac);
		else
			load_tissues(ds, pressure, gasmix, wait_time, po2, dive);
	}
	if (decoMode() == VPMB) {
		if (trial_ceiling_deeper(ds, dive, depth_to_bar(stoplevel, dive), surface_pressure,
					 stoplevel)) {
			saved.restore(ds);
			return false;
		}
	}
	while (clear_to_ascend && trial_depth > stoplevel) {
		const std::vector<trial_step> &steps =
		    ascent_steps(trial_depth, stoplevel, avg_depth, bottom_time, gasmix, po2, dive);
		for (const trial_step &step : steps) {
			if (crushing) {
				add_segment(ds, step.pressure, gasmix, TIMESTEP, po2, dive, prefs.decosac);
			} else {
				struct gas_pressures inspired = {0.0, step.n2, step.he};
				load_inspired(ds, &inspired, TIMESTEP);
			}
			if (trial_ceiling_deeper(ds, dive, step.pressure, surface_pressure,
						 step.next_depth)) {
				clear_to_ascend = false; // we should have stopped
				break;
			}
			trial_depth = step.next_depth;
		}
	}
	saved.restore(ds);
	return clear_to_ascend;
}

int wait_until(struct deco_state *ds, struct dive *dive, int clock, int min, int leap, int stepsize,
	       int depth, int target_depth, int avg_depth, int bottom_time, const struct gasmix *gasmix,
	       int po2, double surface_pressure)
{
	if (stepsize < 1)
		stepsize = 1;
	// Halved leaps that round up to the same multiple of the step ask for the trial that just
	// cleared again: its answer stands, unless that trial reported a problem (then it is run and
	// reported again).
	int cleared = -1;
	for (;;) {
		if (min > MAX_WAIT)
			return 180000;
		// min + leap, up to the next multiple of the step
		int upper = (min + leap + stepsize - 1) / stepsize * stepsize;
		bool clear = upper == cleared;
		if (!clear) {
			unsigned reports = deco_report_count();
			clear = trial_ascent(ds, upper - clock, depth, target_depth, avg_depth, bottom_time,
					     gasmix, po2, surface_pressure, dive);
			if (clear && deco_report_count() == reports)
				cleared = upper;
		}
		if (clear) {
			if (upper - min <= stepsize)
				return upper;
			leap = leap / 2 > 0 ? leap / 2 : 1; // never a leap of 0: the search would stand still
		} else {
			min = upper;
		}
	}
}
