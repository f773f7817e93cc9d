// Tissue loading and ceilings: Bühlmann ZH-L16C with gradient factors and the VPM-B bubble model.
#ifndef CORE_DECO_H
#define CORE_DECO_H

#include "core/units.h"
#include "core/pref.h" // enum deco_mode

struct dive;
struct gasmix;
struct gas_pressures;

#define TISSUE_COMPARTMENTS 16

// One tissue state; the caller owns it and only the functions below touch its fields.
struct deco_state {
	double tissue_n2_sat[TISSUE_COMPARTMENTS];
	double tissue_he_sat[TISSUE_COMPARTMENTS];
	double tolerated_by_tissue[TISSUE_COMPARTMENTS];
	double tissue_inertgas_saturation[TISSUE_COMPARTMENTS];
	double buehlmann_inertgas_a[TISSUE_COMPARTMENTS];
	double buehlmann_inertgas_b[TISSUE_COMPARTMENTS];

	double max_n2_crushing_pressure[TISSUE_COMPARTMENTS];
	double max_he_crushing_pressure[TISSUE_COMPARTMENTS];
	double crushing_onset_tension[TISSUE_COMPARTMENTS];
	double n2_regen_radius[TISSUE_COMPARTMENTS];
	double he_regen_radius[TISSUE_COMPARTMENTS];
	double max_ambient_pressure;

	double bottom_n2_gradient[TISSUE_COMPARTMENTS];
	double bottom_he_gradient[TISSUE_COMPARTMENTS];
	double initial_n2_gradient[TISSUE_COMPARTMENTS];
	double initial_he_gradient[TISSUE_COMPARTMENTS];

	pressure_t first_ceiling_pressure;	// mbar, 0 = none
	pressure_t max_bottom_ceiling_pressure; // mbar
	int ci_pointing_to_guiding_tissue;
	double gf_low_pressure_this_dive;
	int deco_time;
};

struct buehlmann_config_t {
	double satmult;
	double desatmult;
	int last_deco_stop_in_mtr;
	double gf_high;
	double gf_low;
	double gf_low_position_min;
};

struct vpmb_config_t {
	double crit_radius_N2;
	double crit_radius_He;
	double crit_volume_lambda;
	double gradient_of_imperm;
	double surface_tension_gamma;
	double skin_compression_gammaC;
	double regeneration_time;
	double other_gases_pressure;
	short conservatism;
};

extern struct buehlmann_config_t buehlmann_config;
extern struct vpmb_config_t vpmb_config;

// A private copy of both settings records. While one is installed on a thread, that thread's
// tissue computations and set_gf/set_vpmb_conservatism use it instead of the process-wide
// records: a plan on a worker thread keeps its own gradient factors.
struct deco_settings {
	struct buehlmann_config_t buehlmann;
	struct vpmb_config_t vpmb;
};
void deco_settings_snapshot(struct deco_settings *out);
// Installs the copy for the calling thread (none = the process-wide records); returns the previous one.
struct deco_settings *deco_settings_install(struct deco_settings *settings);

namespace deco
{
// While a plan runs, its thread works on its own copy of the settings. __thread rather than
// thread_local: a pointer set to a constant needs no initialization, but a thread_local of another
// file would be read through a wrapper call each time. For the tissue computations' own files.
extern __thread struct deco_settings *thread_settings;

inline struct buehlmann_config_t &bconf()
{
	return thread_settings ? thread_settings->buehlmann : buehlmann_config;
}

inline struct vpmb_config_t &vconf()
{
	return thread_settings ? thread_settings->vpmb : vpmb_config;
}
} // namespace deco

extern const double buehlmann_N2_a[TISSUE_COMPARTMENTS];
extern const double buehlmann_N2_b[TISSUE_COMPARTMENTS];
extern const double buehlmann_N2_t_halflife[TISSUE_COMPARTMENTS];
extern const double buehlmann_N2_factor_expositon_one_second[TISSUE_COMPARTMENTS];
extern const double buehlmann_He_a[TISSUE_COMPARTMENTS];
extern const double buehlmann_He_b[TISSUE_COMPARTMENTS];
extern const double buehlmann_He_t_halflife[TISSUE_COMPARTMENTS];
extern const double buehlmann_He_factor_expositon_one_second[TISSUE_COMPARTMENTS];
extern const double vpmb_conservatism_lvls[5];

// Depth (mm) at which the next VPM-B tolerance computation adds a regression point; 0 = none.
// Regression sums and this request belong to the thread that runs the planner.
extern __thread int plot_depth; // __thread: other files read it without an init call

void add_segment(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int period_in_seconds,
		 int ccpo2, const struct dive *dive, int sac);
// The same as seconds one-second add_segment calls at one pressure, in one go.
void add_seconds(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int seconds, int ccpo2,
		 const struct dive *dive);
// The inert gas pressures in the lungs at an ambient pressure (bar), as the loading takes them.
void inspired_pressures(struct gas_pressures *out, double pressure, const struct gasmix *gasmix, int ccpo2,
			const struct dive *dive);
// load_tissues with the inspired pressures worked out before.
void load_inspired(struct deco_state *ds, const struct gas_pressures *pressures, int period_in_seconds);
// A stretch of seconds at one ambient pressure (bar).
struct pressure_run {
	double pressure;
	int seconds;
};
// The same as add_seconds for each run in turn.
void add_runs(struct deco_state *ds, const struct pressure_run *runs, int count, const struct gasmix *gasmix,
	      int ccpo2, const struct dive *dive);
// The same as add_segment for each pressure (bar) in turn, each for period seconds.
void add_steps(struct deco_state *ds, const double *pressures, int count, const struct gasmix *gasmix,
	       int period, int ccpo2, const struct dive *dive);
// add_segment's loading of the compartments alone, without VPM-B's record of crushing pressures.
void load_tissues(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int period_in_seconds,
		  int ccpo2, const struct dive *dive);
double tissue_tolerance_calc(struct deco_state *ds, const struct dive *dive, double pressure);
// The same tolerated pressure for a trial that throws the state away afterwards: the per-compartment
// fields it leaves in ds are not to be used.
double tissue_tolerance_of_trial(struct deco_state *ds, const struct dive *dive, double pressure);
// Whether the ceiling (deco_allowed_depth, smoothed) after tissue_tolerance_of_trial is deeper than
// depth; VPM-B often tells without the tolerance's last digits.
bool trial_ceiling_deeper(struct deco_state *ds, const struct dive *dive, double pressure,
			  double surface_pressure, int depth);
// One step of a trial ascent: breathed for a period at a pressure, then the ceiling is asked
// against the depth the step reaches.
struct trial_step {
	double pressure; // bar
	double n2, he;	 // inspired, bar
	int next_depth;	 // mm
};
// The inspired pressures (inspired_pressures) of each step's ambient pressure, into the step.
void inspired_pressures_of_steps(struct trial_step *steps, int count, const struct gasmix *gasmix, int ccpo2,
				 const struct dive *dive);
// A trial ascent from ds, which is left as it is: wait seconds breathing wait_inspired
// (load_inspired), then each step in turn loaded for period seconds and asked
// (trial_ceiling_deeper) against its next depth, as far as the first whose ceiling is deeper.
// 1 when none is, 0 when one is; -1 when this way does not apply (VPM-B, saturation multipliers,
// more than a few steps) and the caller takes the step-by-step way.
int trial_clear(const struct deco_state *ds, const struct dive *dive,
		const struct gas_pressures *wait_inspired, int wait, const struct trial_step *steps,
		int count, int period, double surface_pressure);
// How many problems this thread's tissue computations have reported so far.
unsigned deco_report_count();
int deco_allowed_depth(double tissues_tolerance, double surface_pressure, const struct dive *dive,
		       bool smooth);
void clear_deco(struct deco_state *ds, double surface_pressure);
void clear_vpmb_state(struct deco_state *ds);
void cache_deco_state(struct deco_state *src, struct deco_state **cached_datap);
void restore_deco_state(struct deco_state *data, struct deco_state *target, bool keep_vpmb_state);

void set_gf(short gflow, short gfhigh);
void set_vpmb_conservatism(short conservatism);
double get_gf(struct deco_state *ds, double ambpressure_bar, const struct dive *dive);

void vpmb_start_gradient(struct deco_state *ds);
void vpmb_next_gradient(struct deco_state *ds, double deco_time, double surface_pressure);
void nuclear_regeneration(struct deco_state *ds, double time);
void calc_crushing_pressure(struct deco_state *ds, double pressure);
double vpmb_tolerated_ambient_pressure(struct deco_state *ds, double reference_pressure, int ci);
double update_gradient(struct deco_state *ds, double next_stop_pressure, double first_gradient);
double calc_surface_phase(double surface_pressure, double he_pressure, double n2_pressure,
			  double he_time_constant, double n2_time_constant);
double calc_inner_pressure(double crit_radius, double onset_tension, double current_ambient_pressure);
double solve_cubic(double A, double B, double C);
double solve_cubic2(double B, double C);

double regressiona();
double regressionb();
void reset_regression();

// Loading fraction of one compartment over a period; gas 0 = nitrogen, 1 = helium.
double factor(int period_in_seconds, int ci, int gas);
double cache_value(int tissue, int timestep, int inertgas);
// Changes whenever a stored factor is replaced by another value.
unsigned factor_cache_generation();
void cache_insert(int tissue, int timestep, int inertgas, double value);

double get_crit_radius_N2();
double get_crit_radius_He();

// Water vapour pressure in the lungs (bar) under the model in force.
double water_vapour_pressure();

#endif
