// Tissue loading, tolerated pressures and ceilings.
//
// Bühlmann ZH-L16C: nitrogen coefficients and half-times of ZH-L16C, helium ones of ZH-L16,
// compartment 1b first (A. A. Bühlmann, "Tauchmedizin", Springer, 4th ed. 1995, and
// A. A. Bühlmann, E. B. Völlm, P. Nussberger, "Tauchmedizin", 5th ed. 2002, table of
// ZH-L16 coefficients). Gradient factors as in E. C. Baker, "Clearing Up The Confusion About
// Deep Stops" (1998) and "Understanding M-values" (1998): the allowed supersaturation is
// GF × (M-value − ambient), GF running linearly from GF low at the first stop to GF high at
// the surface.
//
// VPM-B: D. E. Yount and E. C. Baker, the Varying Permeability Model with the Boyle's law
// compensation of Baker's VPM-B program (E. C. Baker, "VPMDECO" and "VPM-B" FORTRAN programs,
// 2002): crushing pressure from the nucleus' onset of impermeability, regeneration of the
// critical radius, and the critical-volume relaxation of the allowed gradient.
#include "core/deco.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/dive.h"
#include "core/appstate.h"
#include "core/errorhelper.h"
#include "core/gas.h"

#define WV_PRESSURE 0.0627			// bar, water vapour in the lungs
#define WV_PRESSURE_SCHREINER 0.0493		// bar, as VPM-B's Schreiner equation takes it
#define N2_IN_AIR 0.781				// ZH-L16 loads tissues with this nitrogen fraction
#define LN2_PER_MINUTE_IN_SECONDS 0.01155245301 // ln 2 / 60

struct buehlmann_config_t buehlmann_config = {
    1.0,  // satmult
    1.0,  // desatmult
    0,	  // last_deco_stop_in_mtr
    0.75, // gf_high
    0.35, // gf_low
    1.0,  // gf_low_position_min
};

struct vpmb_config_t vpmb_config = {
    0.55,	// crit_radius_N2, micrometre
    0.45,	// crit_radius_He
    199.58,	// crit_volume_lambda
    8.30865,	// gradient_of_imperm, bar
    0.18137175, // surface_tension_gamma, N/m
    2.6040525,	// skin_compression_gammaC, N/m
    20160.0,	// regeneration_time, minutes (14 days)
    0.1359888,	// other_gases_pressure, bar
    3,		// conservatism
};

// ZH-L16C nitrogen, compartment 1b first.
const double buehlmann_N2_a[TISSUE_COMPARTMENTS] = {1.1696, 1.0,   0.8618, 0.7562, 0.62,   0.5043,
						    0.441,  0.4,   0.375,  0.35,   0.3295, 0.3065,
						    0.2835, 0.261, 0.248,  0.2327};
const double buehlmann_N2_b[TISSUE_COMPARTMENTS] = {0.5578, 0.6514, 0.7222, 0.7825, 0.8126, 0.8434,
						    0.8693, 0.8910, 0.9092, 0.9222, 0.9319, 0.9403,
						    0.9477, 0.9544, 0.9602, 0.9653};
const double buehlmann_N2_t_halflife[TISSUE_COMPARTMENTS] = {
    5.0, 8.0, 12.5, 18.5, 27.0, 38.3, 54.3, 77.0, 109.0, 146.0, 187.0, 239.0, 305.0, 390.0, 498.0, 635.0};
// 1 - 2^(-1 / (60 * half-time)): the share of the gradient taken up in one second.
const double buehlmann_N2_factor_expositon_one_second[TISSUE_COMPARTMENTS] = {
    0.0023078234729766809,  0.0014430144780974003,  0.00092376930293579088, 0.00062426198677905721,
    0.00042777710724671667, 0.00030158514093141838, 0.00021272972726837282, 0.00015002060304779774,
    0.00010598019112779799, 7.9123260064611374e-05, 6.1775915368869893e-05, 4.8335455274248176e-05,
    3.7876177792030286e-05, 2.9621235665438881e-05, 2.319742774140041e-05,  1.8192673896076598e-05};

// ZH-L16 helium, compartment 1b first.
const double buehlmann_He_a[TISSUE_COMPARTMENTS] = {1.6189, 1.383,  1.1919, 1.0458, 0.922,  0.8205,
						    0.7305, 0.6502, 0.595,  0.5545, 0.5333, 0.5189,
						    0.5181, 0.5176, 0.5172, 0.5119};
const double buehlmann_He_b[TISSUE_COMPARTMENTS] = {0.4770, 0.5747, 0.6527, 0.7223, 0.7582, 0.7957,
						    0.8279, 0.8553, 0.8757, 0.8903, 0.8997, 0.9073,
						    0.9122, 0.9171, 0.9217, 0.9267};
const double buehlmann_He_t_halflife[TISSUE_COMPARTMENTS] = {1.88,   3.02,   4.72,   6.99,  10.21, 14.48,
							     20.53,  29.11,  41.20,  55.19, 70.69, 90.34,
							     115.29, 147.42, 188.24, 240.03};
const double buehlmann_He_factor_expositon_one_second[TISSUE_COMPARTMENTS] = {
    0.0061260803941984247,  0.0038180083668313603,  0.0024445607865420833,  0.0016513464707678918,
    0.0011308442473072558,  0.0007975031655990724,  0.00056255252186054926, 0.00039677639942932072,
    0.00028036003666448862, 0.00020929958335485929, 0.00016341079482046894, 0.00012786932025054117,
    0.00010019840602808594, 7.8361147549066109e-05, 6.1368989186807849e-05, 4.8128046530035674e-05};

const double vpmb_conservatism_lvls[5] = {1.0, 1.05, 1.12, 1.22, 1.35};

thread_local int plot_depth = 0;

// The regression of the VPM-B plan's effective gradient factors belongs to the planning thread.
static thread_local int sum1;
static thread_local long sumx;
static thread_local long long sumxx;
static thread_local double sumy, sumxy;

// While a plan runs, its thread works on its own copy of the settings.
static thread_local struct deco_settings *thread_settings = nullptr;
static std::mutex settingsLock;

static struct buehlmann_config_t &bconf()
{
	return thread_settings ? thread_settings->buehlmann : buehlmann_config;
}

static struct vpmb_config_t &vconf()
{
	return thread_settings ? thread_settings->vpmb : vpmb_config;
}

void deco_settings_snapshot(struct deco_settings *out)
{
	if (thread_settings) {
		*out = *thread_settings;
		return;
	}
	std::lock_guard<std::mutex> guard(settingsLock);
	out->buehlmann = buehlmann_config;
	out->vpmb = vpmb_config;
}

struct deco_settings *deco_settings_install(struct deco_settings *settings)
{
	struct deco_settings *old = thread_settings;
	thread_settings = settings;
	return old;
}

// Factors of periods other than one second, computed once: key period * 32 + compartment * 2 + gas.
static std::unordered_map<long long, double> factor_cache;
static std::mutex factorCacheLock;
// Changes (under the lock) whenever a stored factor is replaced by another value, so that a
// thread's copy of one period's factors knows when the shared cache may say something else. A
// factor stored for the first time cannot be in any copy yet.
static std::atomic<unsigned> factorCacheGeneration{0};

static long long cache_key(int tissue, int timestep, int inertgas)
{
	return (long long)timestep * 32 + tissue * 2 + (inertgas ? 1 : 0);
}

// With the lock held.
static double stored_factor(int tissue, int timestep, int inertgas)
{
	auto it = factor_cache.find(cache_key(tissue, timestep, inertgas));
	return it == factor_cache.end() ? 0.0 : it->second;
}

// With the lock held.
static void store_factor(int tissue, int timestep, int inertgas, double value)
{
	auto stored = factor_cache.emplace(cache_key(tissue, timestep, inertgas), value);
	if (!stored.second && memcmp(&stored.first->second, &value, sizeof(value))) {
		stored.first->second = value;
		factorCacheGeneration.fetch_add(1, std::memory_order_release);
	}
}

unsigned factor_cache_generation()
{
	return factorCacheGeneration.load(std::memory_order_acquire);
}

double cache_value(int tissue, int timestep, int inertgas)
{
	std::lock_guard<std::mutex> guard(factorCacheLock);
	return stored_factor(tissue, timestep, inertgas);
}

void cache_insert(int tissue, int timestep, int inertgas, double value)
{
	std::lock_guard<std::mutex> guard(factorCacheLock);
	store_factor(tissue, timestep, inertgas, value);
}

namespace
{
// A segment asks for all compartments of one period in a row, and a plan comes back to the same
// periods: the thread keeps the factors of recent periods as the shared cache gave them, without
// its lock.
struct period_factors {
	unsigned generation = 0;
	int period = INT_MIN; // none
	double f[2][TISSUE_COMPARTMENTS];
};
// A prime number of slots: the periods of a plan are multiples of its time steps, which would
// share slots of a power of two.
#define RECENT_PERIODS 127
thread_local period_factors recent_periods[RECENT_PERIODS];

// The factors of every compartment for one period (not 1 s), from the shared cache under one
// lock where the thread's copy is not current; missing ones are computed and stored.
const period_factors &factors_of(int period)
{
	period_factors &last = recent_periods[(unsigned)period % RECENT_PERIODS];
	if (last.period == period && last.generation == factorCacheGeneration.load(std::memory_order_acquire))
		return last;
	std::lock_guard<std::mutex> guard(factorCacheLock);
	for (int g = 0; g < 2; g++) {
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			double f = stored_factor(ci, period, g);
			if (f == 0.0) {
				double halflife =
				    g ? buehlmann_He_t_halflife[ci] : buehlmann_N2_t_halflife[ci];
				f = 1.0 - exp(-period * LN2_PER_MINUTE_IN_SECONDS / halflife);
				store_factor(ci, period, g, f);
			}
			last.f[g][ci] = f;
		}
	}
	last.period = period;
	last.generation = factorCacheGeneration.load(std::memory_order_acquire);
	return last;
}
} // namespace

double factor(int period_in_seconds, int ci, int gas)
{
	if (period_in_seconds == 1)
		return gas ? buehlmann_He_factor_expositon_one_second[ci]
			   : buehlmann_N2_factor_expositon_one_second[ci];
	return factors_of(period_in_seconds).f[gas ? 1 : 0][ci];
}

double water_vapour_pressure()
{
	return in_planner() && decoMode() == VPMB ? WV_PRESSURE_SCHREINER : WV_PRESSURE;
}

double get_crit_radius_N2()
{
	const struct vpmb_config_t &v = vconf();
	return v.crit_radius_N2 * vpmb_conservatism_lvls[v.conservatism];
}

double get_crit_radius_He()
{
	const struct vpmb_config_t &v = vconf();
	return v.crit_radius_He * vpmb_conservatism_lvls[v.conservatism];
}

// Callers without a dive get the defaults of an empty one: 1013 mbar, sea water.
static const struct dive *or_empty(const struct dive *dive)
{
	static const struct dive empty = {};
	return dive ? dive : &empty;
}

static double surface_bar(const struct dive *dive)
{
	return get_surface_pressure_in_mbar(or_empty(dive), true) / 1000.0;
}

// Reports of this thread's tissue computations: a result kept for reuse must have come out clean.
static thread_local unsigned deco_reports;

unsigned deco_report_count()
{
	return deco_reports;
}

double solve_cubic2(double B, double C)
{
	double D = 27 * C * C - 4 * B * B * B;
	if (D < 0) {
		double arg = 3 * C * sqrt(3 / B) / (2 * B);
		if (arg > 1)
			arg = 1;
		if (arg < -1)
			arg = -1;
		return 2 * sqrt(B / 3) * cos(acos(arg) / 3);
	}
	// 2^(1/3) * 3^(2/3) and (2/3)^(1/3)
	double W = cbrt(sqrt(3 * D) + 9 * C);
	if (W == 0)
		return 0;
	return W / 2.6207413942088964 + 0.8735804647362989 * B / W;
}

double update_gradient(struct deco_state *ds, double next_stop_pressure, double first_gradient)
{
	double B = first_gradient * first_gradient * first_gradient /
		   (ds->first_ceiling_pressure.mbar / 1000.0 + first_gradient);
	double C = next_stop_pressure * B;
	double new_gradient = solve_cubic2(B, C);
	if (new_gradient < 0.0) {
		deco_reports++;
		report_error("Negative gradient encountered!");
	}
	return new_gradient;
}

double vpmb_tolerated_ambient_pressure(struct deco_state *ds, double reference_pressure, int ci)
{
	double n2_gradient, he_gradient;
	if (ds->first_ceiling_pressure.mbar == 0 ||
	    reference_pressure >= ds->first_ceiling_pressure.mbar / 1000.0) {
		n2_gradient = ds->bottom_n2_gradient[ci];
		he_gradient = ds->bottom_he_gradient[ci];
	} else {
		n2_gradient = update_gradient(ds, reference_pressure, ds->bottom_n2_gradient[ci]);
		he_gradient = update_gradient(ds, reference_pressure, ds->bottom_he_gradient[ci]);
	}
	double tension = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
	double total_gradient =
	    tension > 0
		? (n2_gradient * ds->tissue_n2_sat[ci] + he_gradient * ds->tissue_he_sat[ci]) / tension
		: 0.0;
	return tension + vconf().other_gases_pressure - total_gradient;
}

// One point of the line through the effective gradient factors of a VPM-B plan.
static void add_regression_point(struct deco_state *ds, const struct dive *dive)
{
	int ci = ds->ci_pointing_to_guiding_tissue;
	double P = depth_to_bar(plot_depth, or_empty(dive));
	double n2_gradient = update_gradient(ds, P, ds->bottom_n2_gradient[ci]);
	double he_gradient = update_gradient(ds, P, ds->bottom_he_gradient[ci]);
	double tension = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
	if (tension <= 0 || ds->buehlmann_inertgas_b[ci] == 0)
		return;
	double total_gradient =
	    (n2_gradient * ds->tissue_n2_sat[ci] + he_gradient * ds->tissue_he_sat[ci]) / tension;
	double buehlmann_gradient =
	    (1.0 / ds->buehlmann_inertgas_b[ci] - 1.0) * P + ds->buehlmann_inertgas_a[ci];
	if (buehlmann_gradient == 0)
		return;
	double gf = (total_gradient - vconf().other_gases_pressure) / buehlmann_gradient;

	sum1 += 1;
	sumx += plot_depth;
	sumxx += (long long)plot_depth * plot_depth;
	sumxy += plot_depth * gf;
	sumy += gf;
}

typedef double four_doubles __attribute__((vector_size(4 * sizeof(double))));
#define QUARTERS (TISSUE_COMPARTMENTS / 4)

// Where the processor has them, the compartment loops below run on wider vectors: the same IEEE
// operations on each compartment in the same order (no fused multiply-add), so the same results.
// Not under the thread sanitizer: its runtime is not up yet when the loader picks a version, and
// every program linking this file would crash at start.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
#define WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS
#endif

// The a and b of each compartment for its mix of nitrogen and helium.
WIDE_VECTORS static void mixed_coefficients(struct deco_state *ds)
{
	// Branch-free loops over plain arrays, so that the compiler can do two compartments at once;
	// the arithmetic of each compartment is unchanged.
	double a_of[TISSUE_COMPARTMENTS], b_of[TISSUE_COMPARTMENTS];
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci];
		double sat = n2 + he;
		ds->tissue_inertgas_saturation[ci] = sat;
		a_of[ci] = (buehlmann_He_a[ci] * he + buehlmann_N2_a[ci] * n2) / sat;
		b_of[ci] = (buehlmann_He_b[ci] * he + buehlmann_N2_b[ci] * n2) / sat;
	}
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		bool loaded = ds->tissue_inertgas_saturation[ci] > 0;
		ds->buehlmann_inertgas_a[ci] = loaded ? a_of[ci] : buehlmann_N2_a[ci];
		ds->buehlmann_inertgas_b[ci] = loaded ? b_of[ci] : buehlmann_N2_b[ci];
	}
}

// The Bühlmann tolerated pressure on the line of the gradient factors. Without record only the
// result and the dive's GF low pressure are kept; the per-compartment answers are skipped (a
// compartment below the largest so far cannot change the result, whichever side of the line it
// is on).
WIDE_VECTORS static double buehlmann_tolerance(struct deco_state *ds, const struct dive *dive, bool record)
{
	const struct buehlmann_config_t &bc = bconf();
	double surface = surface_bar(dive);
	double ret = 0.0;
	mixed_coefficients(ds);
	double gf_low = bc.gf_low, gf_high = bc.gf_high;
	const double *A = ds->buehlmann_inertgas_a, *Bc = ds->buehlmann_inertgas_b,
		     *Sat = ds->tissue_inertgas_saturation;
	double at_gf_low[TISSUE_COMPARTMENTS];
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		at_gf_low[ci] = (Sat[ci] - A[ci] * gf_low) * Bc[ci] / ((1.0 - Bc[ci]) * gf_low + Bc[ci]);
	double lowest_ceiling = 0.0;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		if (at_gf_low[ci] > lowest_ceiling)
			lowest_ceiling = at_gf_low[ci];
	if (lowest_ceiling > ds->gf_low_pressure_this_dive)
		ds->gf_low_pressure_this_dive = lowest_ceiling;

	double F = ds->gf_low_pressure_this_dive, S = surface;
	double on_line[TISSUE_COMPARTMENTS];
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double a = A[ci], b = Bc[ci], sat = Sat[ci];
		// where the tension meets the line from GF low at F to GF high at the surface
		on_line[ci] =
		    (b * (F - S) * sat - a * b * (gf_high * F - gf_low * S) -
		     (gf_high - gf_low) * (1.0 - b) * F * S) /
		    (b * (F - S) - a * b * (gf_high - gf_low) + (gf_low * F - gf_high * S) * (1.0 - b));
	}
	if (!record) {
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			if (!(on_line[ci] >= ret))
				continue;
			double a = A[ci], b = Bc[ci];
			if ((F / b + a - F) * gf_low + F > (S / b + a - S) * gf_high + S)
				ret = on_line[ci];
		}
		return ret;
	}
	double f_by_b[TISSUE_COMPARTMENTS], s_by_b[TISSUE_COMPARTMENTS];
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		f_by_b[ci] = F / Bc[ci];
		s_by_b[ci] = S / Bc[ci];
	}
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double a = A[ci];
		bool steeper = (f_by_b[ci] + a - F) * gf_low + F > (s_by_b[ci] + a - S) * gf_high + S;
		double tolerated = steeper ? on_line[ci] : ret;
		ds->tolerated_by_tissue[ci] = tolerated;
		if (tolerated >= ret) {
			ret = tolerated;
			ds->ci_pointing_to_guiding_tissue = ci;
		}
	}
	return ret;
}

double tissue_tolerance_calc(struct deco_state *ds, const struct dive *dive, double pressure)
{
	if (decoMode() != VPMB)
		return buehlmann_tolerance(ds, dive, true);
	mixed_coefficients(ds);
	double ret = 0.0;
	double reference = pressure;
	// The fixed point is met within a few passes; the bound only guards against oscillation.
	for (int pass = 0; pass < 100; pass++) {
		ret = 0.0;
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			double tolerated = vpmb_tolerated_ambient_pressure(ds, reference, ci);
			ds->tolerated_by_tissue[ci] = tolerated;
			if (ci == 0 || tolerated >= ret) {
				ret = tolerated;
				ds->ci_pointing_to_guiding_tissue = ci;
			}
		}
		bool done = fabs(ret - reference) <= 0.01;
		reference = ret;
		if (done)
			break;
	}
	if (plot_depth) {
		add_regression_point(ds, dive);
		plot_depth = 0;
	}
	return ret;
}

namespace
{

// Lower bounds of the updated VPM-B gradients of one pass. The gradient is the largest root of
// x³ − B·x − B·P = 0, which grows with the reference pressure P, so its value at a grid pressure
// at or below P bounds it from below; at P = 0 it is √B. A row of the grid (both gases of every
// compartment at one pressure) is computed when first asked for.
#define GRID_STEPS_PER_BAR 4
#define GRID_ROWS (24 * GRID_STEPS_PER_BAR)
#define BOUND_MARGIN 1e-9 // relative: far above the rounding of the cubic's solution
struct gradient_bounds {
	double bottom[2][TISSUE_COMPARTMENTS]; // the gradients and ceiling the rows were made for
	int first_ceiling_mbar = -1;
	double B[2][TISSUE_COMPARTMENTS];
	double row[GRID_ROWS][TISSUE_COMPARTMENTS][2];	 // -inf: no bound
	double exact[GRID_ROWS][TISSUE_COMPARTMENTS][2]; // the solutions themselves; -inf: none
	double slope[GRID_ROWS][TISSUE_COMPARTMENTS][2]; // their derivative in the pressure
	bool known[GRID_ROWS];

	void prepare(const struct deco_state *ds)
	{
		if (first_ceiling_mbar == ds->first_ceiling_pressure.mbar &&
		    !memcmp(bottom[0], ds->bottom_n2_gradient, sizeof(bottom[0])) &&
		    !memcmp(bottom[1], ds->bottom_he_gradient, sizeof(bottom[1])))
			return;
		first_ceiling_mbar = ds->first_ceiling_pressure.mbar;
		memcpy(bottom[0], ds->bottom_n2_gradient, sizeof(bottom[0]));
		memcpy(bottom[1], ds->bottom_he_gradient, sizeof(bottom[1]));
		for (int g = 0; g < 2; g++) {
			for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
				double first = bottom[g][ci];
				B[g][ci] = first * first * first / (first_ceiling_mbar / 1000.0 + first);
			}
		}
		memset(known, 0, sizeof(known));
		if (++pass == 0) { // wrapped: no stale answer may match
			memset(recent, 0, sizeof(recent));
			pass = 1;
		}
	}

	// The bounds at the grid pressure at or below P (P >= 0).
	const double (*bounds_at(double P))[2]
	{
		double x = P * GRID_STEPS_PER_BAR;
		int k = x < GRID_ROWS ? (int)x : GRID_ROWS - 1;
		make_row(k);
		return row[k];
	}

	void make_row(int k)
	{
		if (known[k])
			return;
		known[k] = true;
		double at = (double)k / GRID_STEPS_PER_BAR;
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			for (int g = 0; g < 2; g++) {
				double b = B[g][ci];
				double c = -INFINITY;
				if (b > 0 && isfinite(b)) {
					c = k ? solve_cubic2(b, at * b) : sqrt(b);
					if (!(isfinite(c) && c >= 0))
						c = -INFINITY;
				}
				exact[k][ci][g] = c;
				slope[k][ci][g] = b / (3 * c * c - b);
				row[k][ci][g] = c * (1 - BOUND_MARGIN);
			}
		}
	}

	// Bounds of update_gradient of gas g of a compartment for every reference pressure in
	// [lo, hi] (0 <= lo <= hi, below the last row). The gradient is concave in the pressure (the
	// pressure is convex in it), so it lies above the chord between the grid rows around lo and
	// below the tangents at the rows around hi; dx/dP = B / (3x² − B).
	bool gradient_range(int g, int ci, double lo, double hi, double *low, double *high)
	{
		int kl = (int)(lo * GRID_STEPS_PER_BAR), kh = (int)(hi * GRID_STEPS_PER_BAR);
		make_row(kl);
		make_row(kl + 1);
		make_row(kh);
		make_row(kh + 1);
		double c0 = exact[kl][ci][g], c1 = exact[kl + 1][ci][g];
		double d0 = exact[kh][ci][g], d1 = exact[kh + 1][ci][g];
		if (!(c0 >= 0 && c1 >= c0 && d0 >= 0 && d1 >= d0 && isfinite(c1) && isfinite(d1)))
			return false;
		double t = lo * GRID_STEPS_PER_BAR - kl;
		*low = (c0 + (c1 - c0) * t) * (1 - BOUND_MARGIN);
		double above = hi - (double)kh / GRID_STEPS_PER_BAR,
		       below = (double)(kh + 1) / GRID_STEPS_PER_BAR - hi;
		double from0 = d0 + slope[kh][ci][g] * above, from1 = d1 - slope[kh + 1][ci][g] * below;
		*high = (from0 < from1 ? from0 : from1) * (1 + BOUND_MARGIN);
		return isfinite(*low) && isfinite(*high) && *low <= *high;
	}

	// update_gradient of this pass's gradient at a pressure; the trial ascents of a pass come
	// back to the same depths, so recent answers are kept. Only answers at those depths are kept
	// (keep): the pressures a fixed point passes through later are seldom asked again and would
	// push them out.
	struct solved {
		uint64_t pressure_bits;
		unsigned pass;
		double gradient;
	};
	solved recent[2][TISSUE_COMPARTMENTS][32];
	unsigned pass = 0;

	double gradient(struct deco_state *ds, int g, int ci, double P, bool keep)
	{
		uint64_t bits;
		memcpy(&bits, &P, sizeof(bits));
		solved &r = recent[g][ci][(bits ^ (bits >> 17) ^ (bits >> 35)) & 31];
		if (r.pass == pass && r.pressure_bits == bits)
			return r.gradient;
		double x = update_gradient(ds, P, bottom[g][ci]);
		if (keep && x >= 0) { // a negative one is reported each time
			r.pressure_bits = bits;
			r.pass = pass;
			r.gradient = x;
		}
		return x;
	}
};

} // namespace

// One fixed-point pass of the VPM-B tolerance below the first ceiling: the largest tolerated
// pressure, exactly as tissue_tolerance_calc finds it, but compartments whose bound shows they
// cannot be the largest are not solved. The compartment that guided last is solved first.
// prunable: the compartments with tensions a bound holds for; keep: answers at this reference are
// kept for the pass. false when a value is not a number (the caller then takes the full way).
static bool vpmb_largest_tolerated(struct deco_state *ds, double reference, gradient_bounds &gb,
				   unsigned prunable, bool keep, int *guide, double *out)
{
	double other = vconf().other_gases_pressure;
	// as vpmb_tolerated_ambient_pressure, with the pass's kept answers
	auto tolerated_by = [&](int ci) {
		double n2_gradient = gb.gradient(ds, 0, ci, reference, keep);
		double he_gradient = gb.gradient(ds, 1, ci, reference, keep);
		double tension = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
		double total_gradient =
		    tension > 0
			? (n2_gradient * ds->tissue_n2_sat[ci] + he_gradient * ds->tissue_he_sat[ci]) /
			      tension
			: 0.0;
		return tension + other - total_gradient;
	};
	double best = tolerated_by(*guide);
	if (isnan(best))
		return false;
	if (!(reference >= 0))
		prunable = 0;
	const double(*low)[2] = prunable ? gb.bounds_at(reference) : nullptr;
	// rounding aside, tension + other − (low n2 × n2 + low he × he) / tension < best rules a
	// compartment out
	double limit = best - BOUND_MARGIN * (fabs(best) + 1) - other;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		if (ci == *guide)
			continue;
		if (prunable & (1u << ci)) {
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci], tension = n2 + he;
			if ((tension - limit) * tension < low[ci][0] * n2 + low[ci][1] * he)
				continue;
		}
		double tolerated = tolerated_by(ci);
		if (isnan(tolerated))
			return false;
		if (tolerated > best) {
			best = tolerated;
			*guide = ci;
			limit = best - BOUND_MARGIN * (fabs(best) + 1) - other;
		}
	}
	*out = best;
	return true;
}

namespace
{
// What a VPM-B trial keeps between its tolerances.
struct vpmb_trial {
	struct deco_state *ds;
	gradient_bounds *bounds;
	unsigned prunable = 0;
	int *guide;

	vpmb_trial(struct deco_state *state) : ds(state)
	{
		static thread_local std::unique_ptr<gradient_bounds> kept(new gradient_bounds());
		static thread_local int kept_guide = 0;
		bounds = kept.get();
		guide = &kept_guide;
		bounds->prepare(ds);
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci];
			if (n2 >= 0 && he >= 0 && n2 + he > 0 && isfinite(n2 + he))
				prunable |= 1u << ci;
		}
	}

	// One pass of the fixed point from a reference pressure.
	double pass(double reference, bool first)
	{
		double ret;
		if (reference >= ds->first_ceiling_pressure.mbar / 1000.0 ||
		    !vpmb_largest_tolerated(ds, reference, *bounds, prunable, first, guide, &ret)) {
			// at or below the first ceiling nothing is to be solved: the plain pass is cheap
			ret = 0.0;
			for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
				double tolerated = vpmb_tolerated_ambient_pressure(ds, reference, ci);
				if (ci == 0 || tolerated >= ret)
					ret = tolerated;
			}
		}
		return ret;
	}

	// The passes after the first, from the first one's result.
	double finish(double reference)
	{
		double ret = reference;
		for (int n = 1; n < 100; n++) {
			ret = pass(reference, false);
			bool done = fabs(ret - reference) <= 0.01;
			reference = ret;
			if (done)
				break;
		}
		return ret;
	}

	// Bounds of one pass's result for every reference in [lo, hi], without solving the cubic:
	// compartments are taken as in vpmb_largest_tolerated, the one that guided last first.
	bool pass_range(double lo, double hi, double *out_lo, double *out_hi)
	{
		double ceiling = ds->first_ceiling_pressure.mbar / 1000.0;
		if (lo >= ceiling) { // the plain pass does not depend on the reference
			double ret = pass(lo, false);
			*out_lo = *out_hi = ret;
			return isfinite(ret);
		}
		if (!(lo >= 0 && hi >= lo && hi < ceiling && hi * GRID_STEPS_PER_BAR < GRID_ROWS - 2))
			return false;
		double other = vconf().other_gases_pressure;
		const double(*low)[2] = bounds->bounds_at(lo);
		double best_lo = -INFINITY, best_hi = -INFINITY, limit = -INFINITY;
		for (int i = 0; i < TISSUE_COMPARTMENTS; i++) {
			int ci = i == 0 ? *guide : i == *guide ? 0 : i;
			if (!(prunable & (1u << ci)))
				return false;
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci], tension = n2 + he;
			// as in vpmb_largest_tolerated: below the lowest result so far
			if (i && (tension - limit) * tension < low[ci][0] * n2 + low[ci][1] * he)
				continue;
			double n2_low, n2_high, he_low, he_high;
			if (!bounds->gradient_range(0, ci, lo, hi, &n2_low, &n2_high) ||
			    !bounds->gradient_range(1, ci, lo, hi, &he_low, &he_high))
				return false;
			double margin = BOUND_MARGIN * (tension + fabs(other) + 1);
			double tol_lo = tension + other - (n2_high * n2 + he_high * he) / tension - margin;
			double tol_hi = tension + other - (n2_low * n2 + he_low * he) / tension + margin;
			if (!(isfinite(tol_lo) && isfinite(tol_hi)))
				return false;
			if (tol_lo > best_lo) {
				best_lo = tol_lo;
				limit = best_lo - BOUND_MARGIN * (fabs(best_lo) + 1) - other;
			}
			if (tol_hi > best_hi)
				best_hi = tol_hi;
		}
		*out_lo = best_lo;
		*out_hi = best_hi;
		return true;
	}

	// Whether the ceiling after the later passes from reference is deeper than depth, when every
	// result the passes could give (as ranges) answers alike: 1 or 0; -1 when it cannot be told.
	int deeper_by_ranges(double reference, double surface_pressure, const struct dive *dive, int depth)
	{
		// the depth must grow with the pressure and stay far from overflowing
		if (dive && dive->dc.salinity && (dive->dc.salinity < 5000 || dive->dc.salinity > 50000))
			return -1;
		double lo = reference, hi = reference;
		for (int n = 1; n < 100; n++) {
			double ret_lo, ret_hi;
			if (!pass_range(lo, hi, &ret_lo, &ret_hi))
				return -1;
			bool done = ret_hi - lo <= 0.01 - BOUND_MARGIN && hi - ret_lo <= 0.01 - BOUND_MARGIN;
			bool not_done =
			    ret_lo - hi > 0.01 + BOUND_MARGIN || lo - ret_hi > 0.01 + BOUND_MARGIN;
			if (done) {
				if (!(ret_hi < 1000))
					return -1;
				double margin = BOUND_MARGIN * (1 + fabs(ret_lo) + fabs(ret_hi));
				bool deeper_lo =
				    deco_allowed_depth(ret_lo - margin, surface_pressure, dive, true) > depth;
				bool deeper_hi =
				    deco_allowed_depth(ret_hi + margin, surface_pressure, dive, true) > depth;
				return deeper_lo == deeper_hi ? deeper_lo : -1;
			}
			if (!not_done)
				return -1;
			lo = ret_lo;
			hi = ret_hi;
		}
		return -1;
	}
};
} // namespace

double tissue_tolerance_of_trial(struct deco_state *ds, const struct dive *dive, double pressure)
{
	if (decoMode() != VPMB)
		return buehlmann_tolerance(ds, dive, false);
	if (plot_depth || ds->first_ceiling_pressure.mbar == 0)
		return tissue_tolerance_calc(ds, dive, pressure);
	vpmb_trial trial(ds);
	double ret = trial.pass(pressure, true);
	if (fabs(ret - pressure) <= 0.01)
		return ret;
	return trial.finish(ret);
}

namespace
{
// Without helium in any compartment, a compartment's mixed a and b are its nitrogen ones up to the
// rounding of one product and one quotient, so everything of the Bühlmann tolerance but the
// tension is fixed while the dive's GF low pressure F stays: the tolerance on the line is
// nearly linear in the tension, and a GF low ceiling nearly proportional to it. With margins far
// above what those roundings and the evaluation can change, a trial's question is often answered
// without the quotients; when a margin does not hold the exact way is taken.
#define LINE_MARGIN 1e-12 // relative to the sizes of the terms
struct nitrogen_line {
	uint64_t key[4] = {}; // F, S, GF low, GF high
	bool valid = false, usable = false;
	// on the line: tension × slope − offset ± error × (1 + tension) × (1 + |that|); compartments
	// below the line have slope 0, offset 1e300 and error 0
	four_doubles slope[QUARTERS], offset[QUARTERS], error[QUARTERS];
	// at GF low: tension × share − low_offset ± low_error × (1 + tension)
	uint64_t low_key = 0;
	bool low_valid = false;
	four_doubles share[QUARTERS], low_offset[QUARTERS], low_error[QUARTERS];

	// false when a margin cannot be kept for this GF low
	bool prepare_low(double gf_low)
	{
		uint64_t k;
		memcpy(&k, &gf_low, sizeof(k));
		if (low_valid && k == low_key)
			return true;
		low_key = k;
		low_valid = gf_low > 0 && gf_low <= 10;
		for (int ci = 0; low_valid && ci < TISSUE_COMPARTMENTS; ci++) {
			double a = buehlmann_N2_a[ci], b = buehlmann_N2_b[ci];
			// (sat − a gfl) b / ((1 − b) gfl + b)
			double den = (1.0 - b) * gf_low + b;
			share[ci / 4][ci % 4] = b / den;
			low_offset[ci / 4][ci % 4] = a * gf_low * b / den;
			low_error[ci / 4][ci % 4] = LINE_MARGIN * (1 + a * gf_low) * b / den;
		}
		return low_valid;
	}

	// false when a margin cannot be kept for these values
	bool prepare(double F, double S, double gf_low, double gf_high)
	{
		uint64_t k[4];
		double v[4] = {F, S, gf_low, gf_high};
		memcpy(k, v, sizeof(k));
		if (valid && k[0] == key[0] && k[1] == key[1] && k[2] == key[2] && k[3] == key[3])
			return usable;
		memcpy(key, k, sizeof(k));
		valid = true;
		usable = false;
		if (!(F > 0 && F < 1e6 && S > 0 && S < 1e6 && gf_low > 0 && gf_low <= 10 && gf_high > 0 &&
		      gf_high <= 10))
			return false;
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			double a = buehlmann_N2_a[ci], b = buehlmann_N2_b[ci];
			// on the line: (b (F − S) sat − ab (gfh F − gfl S) − (gfh − gfl)(1 − b) F S) / D
			double t1 = a * b * (gf_high * F - gf_low * S),
			       t2 = (gf_high - gf_low) * (1.0 - b) * F * S;
			double d1 = b * (F - S), d2 = a * b * (gf_high - gf_low),
			       d3 = (gf_low * F - gf_high * S) * (1.0 - b);
			double D = d1 - d2 + d3;
			double D_size = fabs(d1) + fabs(d2) + fabs(d3);
			if (!(fabs(D) > 1e-3 * D_size && D_size > 0))
				return false;
			// which side of the line, as buehlmann_tolerance decides it
			double L = (F / b + a - F) * gf_low + F, R = (S / b + a - S) * gf_high + S;
			double side_margin =
			    LINE_MARGIN * ((fabs(F / b) + fabs(a) + fabs(F)) * gf_low + fabs(F) +
					   (fabs(S / b) + fabs(a) + fabs(S)) * gf_high + fabs(S));
			if (!(fabs(L - R) > side_margin))
				return false;
			if (L > R) {
				slope[ci / 4][ci % 4] = b * (F - S) / D;
				offset[ci / 4][ci % 4] = (t1 + t2) / D;
				error[ci / 4][ci % 4] = LINE_MARGIN *
							(fabs(b * (F - S)) + fabs(t1) + fabs(t2) + D_size) /
							fabs(D);
			} else {
				slope[ci / 4][ci % 4] = 0;
				offset[ci / 4][ci % 4] = 1e300;
				error[ci / 4][ci % 4] = 0;
			}
		}
		usable = true;
		return true;
	}
};

// Whether every GF low ceiling of tensions n2 (positive, finite) is surely below F, so that the
// tolerance leaves F as it is.
WIDE_VECTORS static bool below_gf_low_pressure(const nitrogen_line &line, const double *n2, double F)
{
	double F_less = F * (1 - LINE_MARGIN);
	four_doubles one = {1, 1, 1, 1}, zero = {0, 0, 0, 0}, limit = {F_less, F_less, F_less, F_less};
	four_doubles below = one;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles t;
		memcpy(&t, n2 + 4 * q, sizeof(t));
		four_doubles at_gf_low = t * line.share[q] - line.low_offset[q];
		below = at_gf_low + line.low_error[q] * (one + t) < limit ? below : zero;
	}
	return below[0] == 1 && below[1] == 1 && below[2] == 1 && below[3] == 1;
}

// Bounds of the tolerance on the line for tensions n2 (positive, finite).
WIDE_VECTORS static void line_bounds(const nitrogen_line &line, const double *n2, double *lo, double *hi)
{
	four_doubles one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
	four_doubles low = zero, high = zero;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles t;
		memcpy(&t, n2 + 4 * q, sizeof(t));
		four_doubles on_line = t * line.slope[q] - line.offset[q];
		four_doubles size = on_line < zero ? zero - on_line : on_line;
		four_doubles e = line.error[q] * (one + t) * (one + size);
		four_doubles l = on_line - e, h = on_line + e;
		low = l > low ? l : low;
		high = h > high ? h : high;
	}
	double L = 0.0, H = 0.0;
	for (int k = 0; k < 4; k++) {
		L = low[k] > L ? low[k] : L;
		H = high[k] > H ? high[k] : H;
	}
	*lo = L;
	*hi = H;
}
} // namespace

// Whether the ceiling after the Bühlmann tolerance of a trial is deeper than depth, when margins
// tell (1 or 0; the dive's GF low pressure stays as the tolerance leaves it), else -1.
static int nitrogen_trial_deeper(struct deco_state *ds, const struct dive *dive, double surface_pressure,
				 int depth)
{
	static thread_local nitrogen_line line;
	uint64_t helium = 0; // +0 helium only
	int unusable = 0;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		uint64_t bits;
		memcpy(&bits, &ds->tissue_he_sat[ci], sizeof(bits));
		helium |= bits;
		unusable += !(ds->tissue_n2_sat[ci] > 0 && ds->tissue_n2_sat[ci] < 1e3);
	}
	if (helium || unusable)
		return -1;
	// the allowed depth must grow with the tolerance
	if (dive && dive->dc.salinity && (dive->dc.salinity < 5000 || dive->dc.salinity > 50000))
		return -1;
	const struct buehlmann_config_t &bc = bconf();
	double F = ds->gf_low_pressure_this_dive, lo, hi;
	// the GF low ceilings first: while they raise F, the line would be made anew for each step
	if (!line.prepare_low(bc.gf_low) || !below_gf_low_pressure(line, ds->tissue_n2_sat, F) ||
	    !line.prepare(F, surface_bar(dive), bc.gf_low, bc.gf_high))
		return -1;
	line_bounds(line, ds->tissue_n2_sat, &lo, &hi);
	if (!(hi < 1e3))
		return -1;
	if (deco_allowed_depth(hi, surface_pressure, dive, true) <= depth)
		return 0;
	return deco_allowed_depth(lo, surface_pressure, dive, true) > depth ? 1 : -1;
}

bool trial_ceiling_deeper(struct deco_state *ds, const struct dive *dive, double pressure,
			  double surface_pressure, int depth)
{
	if (decoMode() != VPMB) {
		int deeper = nitrogen_trial_deeper(ds, dive, surface_pressure, depth);
		if (deeper >= 0)
			return deeper;
	}
	if (decoMode() != VPMB || plot_depth || ds->first_ceiling_pressure.mbar == 0)
		return deco_allowed_depth(tissue_tolerance_of_trial(ds, dive, pressure), surface_pressure,
					  dive, true) > depth;
	vpmb_trial trial(ds);
	double ret = trial.pass(pressure, true);
	if (fabs(ret - pressure) > 0.01) {
		// Later passes start from a new reference each: most often their ranges already tell.
		int deeper = trial.deeper_by_ranges(ret, surface_pressure, dive, depth);
		if (deeper >= 0)
			return deeper;
		ret = trial.finish(ret);
	}
	return deco_allowed_depth(ret, surface_pressure, dive, true) > depth;
}

void calc_crushing_pressure(struct deco_state *ds, double pressure)
{
	const struct vpmb_config_t &v = vconf();
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double gas_tension = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci] + v.other_gases_pressure;
		double gradient = pressure - gas_tension;
		double n2_crushing, he_crushing;
		if (gradient <= v.gradient_of_imperm) {
			// permeable nuclei: the whole gradient crushes them
			n2_crushing = gradient;
			he_crushing = gradient;
			ds->crushing_onset_tension[ci] = gas_tension;
		} else {
			if (pressure <= ds->max_ambient_pressure)
				return;
			n2_crushing =
			    pressure - calc_inner_pressure(get_crit_radius_N2(),
							   ds->crushing_onset_tension[ci], pressure);
			he_crushing =
			    pressure - calc_inner_pressure(get_crit_radius_He(),
							   ds->crushing_onset_tension[ci], pressure);
		}
		if (n2_crushing > ds->max_n2_crushing_pressure[ci])
			ds->max_n2_crushing_pressure[ci] = n2_crushing;
		if (he_crushing > ds->max_he_crushing_pressure[ci])
			ds->max_he_crushing_pressure[ci] = he_crushing;
	}
	if (pressure > ds->max_ambient_pressure)
		ds->max_ambient_pressure = pressure;
}

double solve_cubic(double A, double B, double C)
{
	double a = B / A, c = C / A;
	double D = c * (27 * c + 4 * a * a * a);
	if (D < 0.0) {
		deco_reports++;
		report_error("Complex solution for inner pressure encountered!\n A=%f\tB=%f\tC=%f\n", A, B,
			     C);
		return 0.0;
	}
	double W = cbrt(1.5 * (sqrt(D) * sqrt(3.0) + 9 * c) + a * a * a);
	return (a * a / W + a + W) / 3.0;
}

double calc_inner_pressure(double crit_radius, double onset_tension, double current_ambient_pressure)
{
	const struct vpmb_config_t &v = vconf();
	double G = 2.0 * (v.skin_compression_gammaC - v.surface_tension_gamma);
	double onset_radius = 1.0 / (1.0 / crit_radius + v.gradient_of_imperm / G);
	double A = current_ambient_pressure - v.gradient_of_imperm + G / onset_radius;
	double B = G;
	double C = onset_tension * pow(onset_radius, 3);
	double current_radius = solve_cubic(A, B, C);
	if (current_radius <= 0.0)
		return onset_tension; // no real radius: leave the nucleus uncompressed
	return onset_tension * pow(onset_radius, 3) / pow(current_radius, 3);
}

static struct gas_pressures inspired(double pressure, const struct gasmix *gasmix, int ccpo2,
				     const struct dive *dive)
{
	struct gas_pressures pressures;
	enum dive_comp_type divemode = dive ? dive->dc.divemode : OC;
	fill_pressures(&pressures, pressure - water_vapour_pressure(), gasmix, ccpo2 / 1000.0, divemode);
	return pressures;
}

WIDE_VECTORS void load_inspired(struct deco_state *ds, const struct gas_pressures *pressures,
				int period_in_seconds)
{
	if (period_in_seconds <= 0)
		return;
	const struct buehlmann_config_t &bc = bconf();
	const double *n2_f = buehlmann_N2_factor_expositon_one_second;
	const double *he_f = buehlmann_He_factor_expositon_one_second;
	if (period_in_seconds != 1) {
		const period_factors &known = factors_of(period_in_seconds);
		n2_f = known.f[0];
		he_f = known.f[1];
	}
	double satmult = bc.satmult, desatmult = bc.desatmult;
	double n2 = pressures->n2, he = pressures->he;
	if (satmult == 1.0 && desatmult == 1.0) {
		// a product with 1 is the other factor itself
		for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
			ds->tissue_n2_sat[ci] += (n2 - ds->tissue_n2_sat[ci]) * n2_f[ci];
			ds->tissue_he_sat[ci] += (he - ds->tissue_he_sat[ci]) * he_f[ci];
			ds->tissue_inertgas_saturation[ci] = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
		}
		return;
	}
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double n2_gradient = n2 - ds->tissue_n2_sat[ci];
		double he_gradient = he - ds->tissue_he_sat[ci];

		ds->tissue_n2_sat[ci] += n2_gradient * n2_f[ci] * (n2_gradient > 0 ? satmult : desatmult);
		ds->tissue_he_sat[ci] += he_gradient * he_f[ci] * (he_gradient > 0 ? satmult : desatmult);
		ds->tissue_inertgas_saturation[ci] = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
	}
}

void load_tissues(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int period_in_seconds,
		  int ccpo2, const struct dive *dive)
{
	if (period_in_seconds <= 0)
		return;
	struct gas_pressures pressures = inspired(pressure, gasmix, ccpo2, dive);
	load_inspired(ds, &pressures, period_in_seconds);
}

// One run of seconds at constant inspired pressures.
struct inspired_run {
	double n2, he;
	int seconds;
};

// load_tissues' one-second step, for every second of the runs in turn: each compartment goes
// through the same operations in the same order (a gradient, its share, the sum), only with the
// state kept in registers between the seconds.
WIDE_VECTORS static void load_runs(double *n2, double *he, const struct inspired_run *runs, int count,
				   double satmult, double desatmult)
{
	four_doubles N[QUARTERS], H[QUARTERS], fN[QUARTERS], fH[QUARTERS];
	memcpy(N, n2, sizeof(N));
	memcpy(H, he, sizeof(H));
	memcpy(fN, buehlmann_N2_factor_expositon_one_second, sizeof(fN));
	memcpy(fH, buehlmann_He_factor_expositon_one_second, sizeof(fH));
	bool plain = satmult == 1.0 && desatmult == 1.0;
	four_doubles zero = {0, 0, 0, 0};
	four_doubles sat = {satmult, satmult, satmult, satmult};
	four_doubles desat = {desatmult, desatmult, desatmult, desatmult};
	for (int r = 0; r < count; r++) {
		double n2_pressure = runs[r].n2, he_pressure = runs[r].he;
		four_doubles pN = {n2_pressure, n2_pressure, n2_pressure, n2_pressure};
		four_doubles pH = {he_pressure, he_pressure, he_pressure, he_pressure};
		if (plain) {
			// a product with 1 is the other factor itself
			for (int s = 0; s < runs[r].seconds; s++) {
				for (int q = 0; q < QUARTERS; q++) {
					N[q] += (pN - N[q]) * fN[q];
					H[q] += (pH - H[q]) * fH[q];
				}
			}
		} else {
			for (int s = 0; s < runs[r].seconds; s++) {
				for (int q = 0; q < QUARTERS; q++) {
					four_doubles gN = pN - N[q], gH = pH - H[q];
					N[q] += gN * fN[q] * (gN > zero ? sat : desat);
					H[q] += gH * fH[q] * (gH > zero ? sat : desat);
				}
			}
		}
	}
	memcpy(n2, N, sizeof(N));
	memcpy(he, H, sizeof(H));
}

static void load_seconds(double *n2, double *he, double n2_pressure, double he_pressure, int seconds,
			 double satmult, double desatmult)
{
	struct inspired_run run = {n2_pressure, he_pressure, seconds};
	load_runs(n2, he, &run, 1, satmult, desatmult);
}

// load_seconds with VPM-B's record of crushing pressures after each second, at a pressure no
// deeper than the dive has been, while every compartment's nuclei stay permeable: what
// calc_crushing_pressure does then, for all compartments at once. Returns the seconds loaded; it
// stops after loading a second in which some nuclei are not permeable, before its record
// (pending).
WIDE_VECTORS static int load_seconds_crushing(struct deco_state *ds, double n2_pressure, double he_pressure,
					      int seconds, double pressure, bool *pending)
{
	const struct buehlmann_config_t &bc = bconf();
	const struct vpmb_config_t &v = vconf();
	four_doubles N[QUARTERS], H[QUARTERS], fN[QUARTERS], fH[QUARTERS];
	four_doubles maxN[QUARTERS], maxH[QUARTERS], onset[QUARTERS];
	memcpy(N, ds->tissue_n2_sat, sizeof(N));
	memcpy(H, ds->tissue_he_sat, sizeof(H));
	memcpy(maxN, ds->max_n2_crushing_pressure, sizeof(maxN));
	memcpy(maxH, ds->max_he_crushing_pressure, sizeof(maxH));
	memcpy(onset, ds->crushing_onset_tension, sizeof(onset));
	memcpy(fN, buehlmann_N2_factor_expositon_one_second, sizeof(fN));
	memcpy(fH, buehlmann_He_factor_expositon_one_second, sizeof(fH));
#define ALL_FOUR(x) {x, x, x, x}
	four_doubles pN = ALL_FOUR(n2_pressure), pH = ALL_FOUR(he_pressure), p = ALL_FOUR(pressure);
	four_doubles zero = ALL_FOUR(0.0), sat = ALL_FOUR(bc.satmult), desat = ALL_FOUR(bc.desatmult);
	four_doubles other = ALL_FOUR(v.other_gases_pressure), imperm = ALL_FOUR(v.gradient_of_imperm);
#undef ALL_FOUR
	int s = 0;
	*pending = false;
	while (s < seconds) {
		four_doubles T[QUARTERS], G[QUARTERS];
		bool permeable = true;
		for (int q = 0; q < QUARTERS; q++) {
			four_doubles gN = pN - N[q], gH = pH - H[q];
			N[q] += gN * fN[q] * (gN > zero ? sat : desat);
			H[q] += gH * fH[q] * (gH > zero ? sat : desat);
			T[q] = N[q] + H[q] + other;
			G[q] = p - T[q];
			auto ok = G[q] <= imperm;
			permeable &= ok[0] && ok[1] && ok[2] && ok[3];
		}
		s++;
		if (!permeable) {
			*pending = true;
			break;
		}
		for (int q = 0; q < QUARTERS; q++) {
			onset[q] = T[q];
			maxN[q] = G[q] > maxN[q] ? G[q] : maxN[q];
			maxH[q] = G[q] > maxH[q] ? G[q] : maxH[q];
		}
	}
	memcpy(ds->tissue_n2_sat, N, sizeof(N));
	memcpy(ds->tissue_he_sat, H, sizeof(H));
	memcpy(ds->max_n2_crushing_pressure, maxN, sizeof(maxN));
	memcpy(ds->max_he_crushing_pressure, maxH, sizeof(maxH));
	memcpy(ds->crushing_onset_tension, onset, sizeof(onset));
	return s;
}

void inspired_pressures(struct gas_pressures *out, double pressure, const struct gasmix *gasmix, int ccpo2,
			const struct dive *dive)
{
	*out = inspired(pressure, gasmix, ccpo2, dive);
}

void add_seconds(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int seconds, int ccpo2,
		 const struct dive *dive)
{
	if (seconds <= 0)
		return;
	const struct buehlmann_config_t &bc = bconf();
	struct gas_pressures pressures = inspired(pressure, gasmix, ccpo2, dive);
	if (decoMode() != VPMB) {
		load_seconds(ds->tissue_n2_sat, ds->tissue_he_sat, pressures.n2, pressures.he, seconds,
			     bc.satmult, bc.desatmult);
	} else {
		// the record reads the tensions of every second
		for (int s = 0; s < seconds;) {
			if (pressure <= ds->max_ambient_pressure) {
				bool pending;
				s += load_seconds_crushing(ds, pressures.n2, pressures.he, seconds - s,
							   pressure, &pending);
				if (pending)
					calc_crushing_pressure(ds, pressure);
			} else {
				load_seconds(ds->tissue_n2_sat, ds->tissue_he_sat, pressures.n2, pressures.he,
					     1, bc.satmult, bc.desatmult);
				calc_crushing_pressure(ds, pressure);
				s++;
			}
		}
	}
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		ds->tissue_inertgas_saturation[ci] = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
}

void add_runs(struct deco_state *ds, const struct pressure_run *runs, int count, const struct gasmix *gasmix,
	      int ccpo2, const struct dive *dive)
{
	if (decoMode() == VPMB) {
		for (int r = 0; r < count; r++)
			add_seconds(ds, runs[r].pressure, gasmix, runs[r].seconds, ccpo2, dive);
		return;
	}
	const struct buehlmann_config_t &bc = bconf();
	static thread_local std::vector<inspired_run> inspired_runs;
	inspired_runs.clear();
	for (int r = 0; r < count; r++) {
		if (runs[r].seconds <= 0)
			continue;
		struct gas_pressures pressures = inspired(runs[r].pressure, gasmix, ccpo2, dive);
		inspired_runs.push_back({pressures.n2, pressures.he, runs[r].seconds});
	}
	if (inspired_runs.empty())
		return;
	load_runs(ds->tissue_n2_sat, ds->tissue_he_sat, inspired_runs.data(), (int)inspired_runs.size(),
		  bc.satmult, bc.desatmult);
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		ds->tissue_inertgas_saturation[ci] = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
}

void add_segment(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int period_in_seconds,
		 int ccpo2, const struct dive *dive, int sac)
{
	(void)sac;
	if (period_in_seconds <= 0)
		return;
	load_tissues(ds, pressure, gasmix, period_in_seconds, ccpo2, dive);
	if (decoMode() == VPMB)
		calc_crushing_pressure(ds, pressure);
}

int deco_allowed_depth(double tissues_tolerance, double surface_pressure, const struct dive *dive,
		       bool smooth)
{
	double over = tissues_tolerance - surface_pressure;
	if (!(over > 0))
		over = 0;
	int depth = rel_mbar_to_depth((int)lrint(over * 1000), or_empty(dive));
	if (!smooth)
		depth = (depth + 2999) / 3000 * 3000;
	int last_stop = bconf().last_deco_stop_in_mtr * 1000;
	if (depth > 0 && depth < last_stop)
		depth = last_stop;
	return depth;
}

void clear_vpmb_state(struct deco_state *ds)
{
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		ds->max_n2_crushing_pressure[ci] = 0.0;
		ds->max_he_crushing_pressure[ci] = 0.0;
	}
	ds->max_ambient_pressure = 0;
	ds->first_ceiling_pressure.mbar = 0;
	ds->max_bottom_ceiling_pressure.mbar = 0;
}

void clear_deco(struct deco_state *ds, double surface_pressure)
{
	clear_vpmb_state(ds);
	double n2 = (surface_pressure - water_vapour_pressure()) * N2_IN_AIR;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		ds->tissue_n2_sat[ci] = n2;
		ds->tissue_he_sat[ci] = 0.0;
		ds->tissue_inertgas_saturation[ci] = n2;
		ds->n2_regen_radius[ci] = get_crit_radius_N2();
		ds->he_regen_radius[ci] = get_crit_radius_He();
	}
	ds->gf_low_pressure_this_dive = surface_pressure + bconf().gf_low_position_min;
	ds->max_ambient_pressure = 0.0;
}

void cache_deco_state(struct deco_state *src, struct deco_state **cached_datap)
{
	if (!*cached_datap) {
		*cached_datap = (struct deco_state *)malloc(sizeof(struct deco_state));
		if (!*cached_datap) {
			report_error("Out of memory");
			return;
		}
	}
	**cached_datap = *src;
}

void restore_deco_state(struct deco_state *data, struct deco_state *target, bool keep_vpmb_state)
{
	if (keep_vpmb_state) {
		memcpy(data->bottom_n2_gradient, target->bottom_n2_gradient,
		       sizeof(data->bottom_n2_gradient));
		memcpy(data->bottom_he_gradient, target->bottom_he_gradient,
		       sizeof(data->bottom_he_gradient));
		memcpy(data->initial_n2_gradient, target->initial_n2_gradient,
		       sizeof(data->initial_n2_gradient));
		memcpy(data->initial_he_gradient, target->initial_he_gradient,
		       sizeof(data->initial_he_gradient));
		data->first_ceiling_pressure = target->first_ceiling_pressure;
		data->max_bottom_ceiling_pressure = target->max_bottom_ceiling_pressure;
	}
	*target = *data;
}

void set_gf(short gflow, short gfhigh)
{
	std::lock_guard<std::mutex> guard(settingsLock);
	struct buehlmann_config_t &bc = bconf();
	if (gflow != -1)
		bc.gf_low = gflow / 100.0;
	if (gfhigh != -1)
		bc.gf_high = gfhigh / 100.0;
}

void set_vpmb_conservatism(short conservatism)
{
	std::lock_guard<std::mutex> guard(settingsLock);
	if (conservatism < 0)
		conservatism = 0;
	else if (conservatism > 4)
		conservatism = 4;
	vconf().conservatism = conservatism;
}

double get_gf(struct deco_state *ds, double ambpressure_bar, const struct dive *dive)
{
	const struct buehlmann_config_t &bc = bconf();
	double S = surface_bar(dive);
	double F = ds->gf_low_pressure_this_dive;
	if (F <= S)
		return bc.gf_low;
	double gf = (bc.gf_low - bc.gf_high) * (ambpressure_bar - S) / (F - S) + bc.gf_high;
	return gf > bc.gf_low ? gf : bc.gf_low;
}

void vpmb_start_gradient(struct deco_state *ds)
{
	const struct vpmb_config_t &v = vconf();
	double g = v.surface_tension_gamma, gc = v.skin_compression_gammaC;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		ds->initial_n2_gradient[ci] = ds->bottom_n2_gradient[ci] =
		    2.0 * (g / gc) * (gc - g) / ds->n2_regen_radius[ci];
		ds->initial_he_gradient[ci] = ds->bottom_he_gradient[ci] =
		    2.0 * (g / gc) * (gc - g) / ds->he_regen_radius[ci];
	}
}

double calc_surface_phase(double surface_pressure, double he_pressure, double n2_pressure,
			  double he_time_constant, double n2_time_constant)
{
	double inspired_n2 = (surface_pressure - water_vapour_pressure()) * 0.79;
	if (n2_pressure > inspired_n2)
		return (he_pressure / he_time_constant + (n2_pressure - inspired_n2) / n2_time_constant) /
		       (he_pressure + n2_pressure - inspired_n2);
	if (he_pressure + n2_pressure < inspired_n2 || he_pressure <= 0.0 ||
	    n2_time_constant == he_time_constant)
		return 0.0;
	double t = log((inspired_n2 - n2_pressure) / he_pressure) / (n2_time_constant - he_time_constant);
	return ((1.0 - exp(-n2_time_constant * t)) * (n2_pressure - inspired_n2) / n2_time_constant +
		(1.0 - exp(-he_time_constant * t)) * he_pressure / he_time_constant) /
	       (he_pressure + n2_pressure - inspired_n2);
}

void vpmb_next_gradient(struct deco_state *ds, double deco_time, double surface_pressure)
{
	const struct vpmb_config_t &v = vconf();
	double g = v.surface_tension_gamma, gc = v.skin_compression_gammaC, lambda = v.crit_volume_lambda;
	deco_time /= 60.0;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double T = deco_time + calc_surface_phase(surface_pressure, ds->tissue_he_sat[ci],
							  ds->tissue_n2_sat[ci],
							  log(2.0) / buehlmann_He_t_halflife[ci],
							  log(2.0) / buehlmann_N2_t_halflife[ci]);
		if (!(T > 0))
			continue; // no time to relax over
		double B = g * lambda / (gc * T) + ds->initial_n2_gradient[ci];
		double C = g * g * lambda * ds->max_n2_crushing_pressure[ci] / (gc * gc * T);
		ds->bottom_n2_gradient[ci] = (B + sqrt(B * B - 4.0 * C)) / 2.0;

		B = g * lambda / (gc * T) + ds->initial_he_gradient[ci];
		C = g * g * lambda * ds->max_he_crushing_pressure[ci] / (gc * gc * T);
		ds->bottom_he_gradient[ci] = (B + sqrt(B * B - 4.0 * C)) / 2.0;
	}
}

void nuclear_regeneration(struct deco_state *ds, double time)
{
	const struct vpmb_config_t &v = vconf();
	double t = time / 60.0;
	double G = 2.0 * (v.skin_compression_gammaC - v.surface_tension_gamma);
	double regenerated = 1.0 - exp(-t / v.regeneration_time);
	double crit_n2 = get_crit_radius_N2(), crit_he = get_crit_radius_He();
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		double crushed_n2 = 1.0 / (1.0 / crit_n2 + ds->max_n2_crushing_pressure[ci] / G);
		double crushed_he = 1.0 / (1.0 / crit_he + ds->max_he_crushing_pressure[ci] / G);
		ds->n2_regen_radius[ci] = crushed_n2 + (crit_n2 - crushed_n2) * regenerated;
		ds->he_regen_radius[ci] = crushed_he + (crit_he - crushed_he) * regenerated;
	}
}

double regressiona()
{
	if (sum1 < 2)
		return 0.0;
	double n = sum1;
	double avxy = sumxy / n, avx = sumx / n, avy = sumy / n, avxx = sumxx / n;
	double denominator = avxx - avx * avx;
	return denominator != 0.0 ? (avxy - avx * avy) / denominator : 0.0;
}

double regressionb()
{
	if (sum1 == 0)
		return 0.0;
	return sumy / sum1 - regressiona() * sumx / sum1;
}

void reset_regression()
{
	sum1 = 0;
	sumx = 0;
	sumxx = 0;
	sumy = 0;
	sumxy = 0;
}
