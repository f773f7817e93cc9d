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

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "core/dive.h"
#include "core/appstate.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/deco-private.h"

using deco::bconf;
using deco::or_empty;
using deco::surface_bar;
using deco::thread_settings;
using deco::vconf;

#define WV_PRESSURE 0.0627	     // bar, water vapour in the lungs
#define WV_PRESSURE_SCHREINER 0.0493 // bar, as VPM-B's Schreiner equation takes it
#define N2_IN_AIR 0.781		     // ZH-L16 loads tissues with this nitrogen fraction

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

__thread int plot_depth = 0;

// The regression of the VPM-B plan's effective gradient factors belongs to the planning thread.
static thread_local int sum1;
static thread_local long sumx;
static thread_local long long sumxx;
static thread_local double sumy, sumxy;

__thread struct deco_settings *deco::thread_settings = nullptr;

const struct dive *deco::or_empty(const struct dive *dive)
{
	static const struct dive empty = {};
	return dive ? dive : &empty;
}

double deco::surface_bar(const struct dive *dive)
{
	return get_surface_pressure_in_mbar(or_empty(dive), true) / 1000.0;
}
static std::mutex settingsLock;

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

double deco::updated_gradient(double B, double next_stop_pressure)
{
	double C = next_stop_pressure * B;
	double new_gradient = solve_cubic2(B, C);
	if (new_gradient < 0.0) {
		deco_reports++;
		report_error("Negative gradient encountered!");
	}
	return new_gradient;
}

double update_gradient(struct deco_state *ds, double next_stop_pressure, double first_gradient)
{
	double B = first_gradient * first_gradient * first_gradient /
		   (ds->first_ceiling_pressure.mbar / 1000.0 + first_gradient);
	return deco::updated_gradient(B, next_stop_pressure);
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

void deco::add_regression_point_of(struct deco_state *ds, const struct dive *dive, int guide)
{
	mixed_coefficients(ds);
	ds->ci_pointing_to_guiding_tissue = guide;
	add_regression_point(ds, dive);
	plot_depth = 0;
}

double deco::buehlmann_trial_tolerance(struct deco_state *ds, const struct dive *dive)
{
	return buehlmann_tolerance(ds, dive, false);
}

// calc_crushing_pressure for a quarter of the compartments while their nuclei are permeable: the
// tensions with the other gases T and the gradients G at pressure p; whether all four are
// permeable (the gradient at most imperm; not when a value is not a number). Vectors by reference,
// as for load_quarter.
static inline bool permeable_quarter(const four_doubles &n2, const four_doubles &he, const four_doubles &p,
				     const four_doubles &other, const four_doubles &imperm, four_doubles *T,
				     four_doubles *G)
{
	*T = n2 + he + other;
	*G = p - *T;
	auto ok = *G <= imperm;
	return ok[0] && ok[1] && ok[2] && ok[3];
}

// Its record of a permeable quarter: the onset tensions and the largest gradients so far.
static inline void record_quarter(const four_doubles &T, const four_doubles &G, four_doubles *maxN,
				  four_doubles *maxH, four_doubles *onset)
{
	*onset = T;
	*maxN = G > *maxN ? G : *maxN;
	*maxH = G > *maxH ? G : *maxH;
}

// The record of calc_crushing_pressure for all compartments at once when all are permeable;
// false, with nothing written, when the compartments must be taken one by one.
WIDE_VECTORS static bool crushing_record_permeable(struct deco_state *ds, double pressure)
{
	const struct vpmb_config_t &v = vconf();
	double o = v.other_gases_pressure, i = v.gradient_of_imperm;
	four_doubles p = {pressure, pressure, pressure, pressure}, other = {o, o, o, o},
		     imperm = {i, i, i, i};
	four_doubles T[QUARTERS], G[QUARTERS];
	bool permeable = true;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles n2, he;
		load_quarter(&n2, ds->tissue_n2_sat + 4 * q);
		load_quarter(&he, ds->tissue_he_sat + 4 * q);
		permeable &= permeable_quarter(n2, he, p, other, imperm, &T[q], &G[q]);
	}
	if (!permeable)
		return false;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles maxN, maxH, onset;
		load_quarter(&maxN, ds->max_n2_crushing_pressure + 4 * q);
		load_quarter(&maxH, ds->max_he_crushing_pressure + 4 * q);
		record_quarter(T[q], G[q], &maxN, &maxH, &onset);
		memcpy(ds->max_n2_crushing_pressure + 4 * q, &maxN, sizeof(maxN));
		memcpy(ds->max_he_crushing_pressure + 4 * q, &maxH, sizeof(maxH));
		memcpy(ds->crushing_onset_tension + 4 * q, &onset, sizeof(onset));
	}
	return true;
}

void calc_crushing_pressure(struct deco_state *ds, double pressure)
{
	const struct vpmb_config_t &v = vconf();
	if (crushing_record_permeable(ds, pressure)) {
		if (pressure > ds->max_ambient_pressure)
			ds->max_ambient_pressure = pressure;
		return;
	}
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

// The gases breathed at ambient pressures, as the loading takes them; what does not change with
// the pressure is looked up once for all of them.
struct breathing {
	const struct gasmix *gasmix;
	double setpoint, vapour;
	enum dive_comp_type divemode;
	// open circuit: each gas is its fraction times the pressure, the fraction being what
	// fill_pressures makes of a pressure of 1 (the same division, and a product with 1 is exact)
	bool open_circuit;
	struct gas_pressures fractions;

	breathing(const struct gasmix *mix, int ccpo2, const struct dive *dive)
	    : gasmix(mix), setpoint(ccpo2 / 1000.0), vapour(water_vapour_pressure()),
	      divemode(dive ? dive->dc.divemode : OC), open_circuit(!setpoint && divemode != PSCR)
	{
		if (open_circuit)
			fill_pressures(&fractions, 1.0, gasmix, 0.0, divemode);
	}
	struct gas_pressures at(double pressure) const
	{
		struct gas_pressures pressures;
		if (open_circuit) {
			double ambient = pressure - vapour;
			pressures.o2 = fractions.o2 * ambient;
			pressures.n2 = fractions.n2 * ambient;
			pressures.he = fractions.he * ambient;
		} else {
			fill_pressures(&pressures, pressure - vapour, gasmix, setpoint, divemode);
		}
		return pressures;
	}
};

static struct gas_pressures inspired(double pressure, const struct gasmix *gasmix, int ccpo2,
				     const struct dive *dive)
{
	return breathing(gasmix, ccpo2, dive).at(pressure);
}

WIDE_VECTORS static void load_inspired_wide(struct deco_state *ds, const struct gas_pressures *pressures,
					    int period_in_seconds)
{
	if (period_in_seconds <= 0)
		return;
	const struct buehlmann_config_t &bc = bconf();
	const double *n2_f, *he_f;
	deco::factor_rows_of_period(period_in_seconds, &n2_f, &he_f);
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

// Not multiversioned itself: other files call it by its plain name.
void load_inspired(struct deco_state *ds, const struct gas_pressures *pressures, int period_in_seconds)
{
	load_inspired_wide(ds, pressures, period_in_seconds);
}

void load_tissues(struct deco_state *ds, double pressure, const struct gasmix *gasmix, int period_in_seconds,
		  int ccpo2, const struct dive *dive)
{
	if (period_in_seconds <= 0)
		return;
	struct gas_pressures pressures = inspired(pressure, gasmix, ccpo2, dive);
	load_inspired_wide(ds, &pressures, period_in_seconds);
}

// One run of seconds at constant inspired pressures.
struct inspired_run {
	double n2, he;
	int seconds;
};

// load_tissues' step of one period (the loading fractions n2_f and he_f), for every period of
// the runs in turn: each compartment goes through the same operations in the same order (a
// gradient, its share, the sum), only with the state kept in registers between the periods.
WIDE_VECTORS static void load_runs(double *n2, double *he, const struct inspired_run *runs, int count,
				   const double *n2_f, const double *he_f, double satmult, double desatmult)
{
	four_doubles N[QUARTERS], H[QUARTERS], fN[QUARTERS], fH[QUARTERS];
	memcpy(N, n2, sizeof(N));
	memcpy(H, he, sizeof(H));
	memcpy(fN, n2_f, sizeof(fN));
	memcpy(fH, he_f, sizeof(fH));
	bool plain = satmult == 1.0 && desatmult == 1.0;
	four_doubles zero = {0, 0, 0, 0};
	four_doubles sat = {satmult, satmult, satmult, satmult};
	four_doubles desat = {desatmult, desatmult, desatmult, desatmult};
	// Tissues without helium (+0 everywhere) breathing none stay at +0: the gradient is ±0, its
	// share ±0 (the factors are finite) and +0 plus either zero is +0. Only nitrogen is loaded then.
	bool finite = true;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		finite &= std::isfinite(he_f[ci]);
	bool nitrogen_only = plain && helium_free(he) && finite;
	for (int r = 0; nitrogen_only && r < count; r++)
		nitrogen_only = runs[r].he == 0.0;
	for (int r = 0; r < count; r++) {
		double n2_pressure = runs[r].n2, he_pressure = runs[r].he;
		four_doubles pN = {n2_pressure, n2_pressure, n2_pressure, n2_pressure};
		four_doubles pH = {he_pressure, he_pressure, he_pressure, he_pressure};
		if (nitrogen_only) {
			for (int s = 0; s < runs[r].seconds; s++)
				for (int q = 0; q < QUARTERS; q++)
					N[q] += (pN - N[q]) * fN[q];
		} else if (plain) {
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
	load_runs(n2, he, &run, 1, buehlmann_N2_factor_expositon_one_second,
		  buehlmann_He_factor_expositon_one_second, satmult, desatmult);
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
		for (int q = 0; q < QUARTERS; q++) {
			four_doubles gN = pN - N[q], gH = pH - H[q];
			N[q] += gN * fN[q] * (gN > zero ? sat : desat);
			H[q] += gH * fH[q] * (gH > zero ? sat : desat);
		}
		s++;
		four_doubles T[QUARTERS], G[QUARTERS];
		bool permeable = true;
		for (int q = 0; q < QUARTERS; q++)
			permeable &= permeable_quarter(N[q], H[q], p, other, imperm, &T[q], &G[q]);
		if (!permeable) {
			*pending = true;
			break;
		}
		for (int q = 0; q < QUARTERS; q++)
			record_quarter(T[q], G[q], &maxN[q], &maxH[q], &onset[q]);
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

void inspired_pressures_of_steps(struct trial_step *steps, int count, const struct gasmix *gasmix, int ccpo2,
				 const struct dive *dive)
{
	breathing gas(gasmix, ccpo2, dive);
	for (int i = 0; i < count; i++) {
		struct gas_pressures pressures = gas.at(steps[i].pressure);
		steps[i].n2 = pressures.n2;
		steps[i].he = pressures.he;
	}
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

// Bühlmann's loading of runs of inspired pressures, each of its "seconds" count of periods.
static void load_inspired_runs(struct deco_state *ds, const std::vector<inspired_run> &runs, int period)
{
	if (runs.empty())
		return;
	const struct buehlmann_config_t &bc = bconf();
	double n2_f[TISSUE_COMPARTMENTS], he_f[TISSUE_COMPARTMENTS];
	deco::factors_of_period(period, n2_f, he_f);
	load_runs(ds->tissue_n2_sat, ds->tissue_he_sat, runs.data(), (int)runs.size(), n2_f, he_f, bc.satmult,
		  bc.desatmult);
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++)
		ds->tissue_inertgas_saturation[ci] = ds->tissue_n2_sat[ci] + ds->tissue_he_sat[ci];
}

// The runs of the loading, kept by the thread between calls.
static std::vector<inspired_run> &inspired_scratch()
{
	static thread_local std::vector<inspired_run> runs;
	runs.clear();
	return runs;
}

// Bühlmann's loading of runs at ambient pressures, each of its "seconds" count of periods.
static void load_pressure_runs(struct deco_state *ds, const struct pressure_run *runs, int count,
			       const struct gasmix *gasmix, int ccpo2, const struct dive *dive, int period)
{
	std::vector<inspired_run> &inspired_runs = inspired_scratch();
	breathing gas(gasmix, ccpo2, dive);
	for (int r = 0; r < count; r++) {
		if (runs[r].seconds <= 0)
			continue;
		struct gas_pressures pressures = gas.at(runs[r].pressure);
		inspired_runs.push_back({pressures.n2, pressures.he, runs[r].seconds});
	}
	load_inspired_runs(ds, inspired_runs, period);
}

void add_runs(struct deco_state *ds, const struct pressure_run *runs, int count, const struct gasmix *gasmix,
	      int ccpo2, const struct dive *dive)
{
	if (decoMode() == VPMB) {
		for (int r = 0; r < count; r++)
			add_seconds(ds, runs[r].pressure, gasmix, runs[r].seconds, ccpo2, dive);
		return;
	}
	load_pressure_runs(ds, runs, count, gasmix, ccpo2, dive, 1);
}

void add_steps(struct deco_state *ds, const double *pressures, int count, const struct gasmix *gasmix,
	       int period, int ccpo2, const struct dive *dive)
{
	if (period <= 0 || count <= 0)
		return;
	if (decoMode() == VPMB) { // the crushing record after each step
		for (int i = 0; i < count; i++)
			add_segment(ds, pressures[i], gasmix, period, ccpo2, dive, 0);
		return;
	}
	std::vector<inspired_run> &steps = inspired_scratch();
	breathing gas(gasmix, ccpo2, dive);
	for (int i = 0; i < count; i++) {
		struct gas_pressures inspired = gas.at(pressures[i]);
		steps.push_back({inspired.n2, inspired.he, 1});
	}
	load_inspired_runs(ds, steps, period);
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

int deco::allowed_depth_of_mbar(int mbar, const struct dive *dive, bool smooth)
{
	int depth = rel_mbar_to_depth(mbar, or_empty(dive));
	if (!smooth)
		depth = (depth + 2999) / 3000 * 3000;
	int last_stop = bconf().last_deco_stop_in_mtr * 1000;
	if (depth > 0 && depth < last_stop)
		depth = last_stop;
	return depth;
}

int deco_allowed_depth(double tissues_tolerance, double surface_pressure, const struct dive *dive,
		       bool smooth)
{
	return deco::allowed_depth_of_mbar(deco::overpressure_mbar(tissues_tolerance, surface_pressure), dive,
					   smooth);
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
