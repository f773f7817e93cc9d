// Trial ascents of the planner: whether a ceiling lies deeper than a depth, and the tolerance of a
// trial whose state is thrown away, with bounds that spare most of the exact work.
#include "core/deco.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "core/appstate.h"
#include "core/deco-private.h"
#include "core/dive.h"
#include "core/gas.h"

using deco::bconf;
using deco::surface_bar;
using deco::vconf;

namespace
{

// Lower bounds of the updated VPM-B gradients of one pass. The gradient is the largest root of
// x³ − B·x − B·P = 0, which grows with the reference pressure P, so its value at a grid pressure
// at or below P bounds it from below; at P = 0 it is √B. A row of the grid (both gases of every
// compartment at one pressure) is computed when first asked for.
#define GRID_STEPS_PER_BAR 4
#define GRID_ROWS (24 * GRID_STEPS_PER_BAR)
#define BOUND_MARGIN 1e-9 // relative: far above the rounding of the cubic's solution
// Whether two compartment arrays hold the same bits, as memcmp tells, without a call for each.
WIDE_VECTORS static bool same_bits(const double *a, const double *b)
{
	typedef long long four_bits __attribute__((vector_size(4 * sizeof(long long))));
	four_bits differ = {0, 0, 0, 0};
	for (int q = 0; q < QUARTERS; q++) {
		four_bits x, y;
		memcpy(&x, a + 4 * q, sizeof(x));
		memcpy(&y, b + 4 * q, sizeof(y));
		differ |= x ^ y;
	}
	return !(differ[0] | differ[1] | differ[2] | differ[3]);
}

struct gradient_bounds {
	double bottom[2][TISSUE_COMPARTMENTS]; // the gradients and ceiling the rows were made for
	int first_ceiling_mbar = -1;
	double B[2][TISSUE_COMPARTMENTS];
	double by_gas[GRID_ROWS][2][TISSUE_COMPARTMENTS]; // the bounds, a gas at a time; -inf: none
	double exact[GRID_ROWS][TISSUE_COMPARTMENTS][2];  // the solutions themselves; -inf: none
	double slope[GRID_ROWS][TISSUE_COMPARTMENTS][2];  // their derivative in the pressure
	bool known[GRID_ROWS];

	void prepare(const struct deco_state *ds)
	{
		if (first_ceiling_mbar == ds->first_ceiling_pressure.mbar &&
		    same_bits(bottom[0], ds->bottom_n2_gradient) &&
		    same_bits(bottom[1], ds->bottom_he_gradient))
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

	// The grid row at or below P (P >= 0), made: its bounds are by_gas[k].
	int row_at(double P)
	{
		double x = P * GRID_STEPS_PER_BAR;
		int k = x < GRID_ROWS ? (int)x : GRID_ROWS - 1;
		make_row(k);
		return k;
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
					c = k ? root_at(k, ci, g, b, at) : sqrt(b);
					if (!(isfinite(c) && c >= 0))
						c = -INFINITY;
				}
				exact[k][ci][g] = c;
				slope[k][ci][g] = b / (3 * c * c - b);
				by_gas[k][g][ci] = c * (1 - BOUND_MARGIN);
			}
		}
	}

	// The largest root of x³ − b·x − b·at = 0 for row k (at its pressure), to the rounding: by
	// Newton's method from the tangent at a neighbouring row made before, which lies above the root
	// (the root is concave in the pressure), so the steps fall towards it until the rounding stops
	// them; the closed form of update_gradient where no neighbour is made or the steps misbehave.
	// Only bounds are made of it, with margins far above that rounding.
	double root_at(int k, int ci, int g, double b, double at)
	{
		double x = NAN;
		if (known[k - 1])
			x = exact[k - 1][ci][g] + slope[k - 1][ci][g] / GRID_STEPS_PER_BAR;
		else if (k + 1 < GRID_ROWS && known[k + 1])
			x = exact[k + 1][ci][g] - slope[k + 1][ci][g] / GRID_STEPS_PER_BAR;
		if (isfinite(x) && x > 0 && (x * x - b) * x - b * at > 0) {
			for (int n = 0; n < 16; n++) {
				double next = x - ((x * x - b) * x - b * at) / (3 * x * x - b);
				if (!(next < x))
					return x;
				x = next;
			}
		}
		return solve_cubic2(b, at * b);
	}

	// Where lo and hi fall in the grid, the same for every compartment; the rows around are made.
	struct span {
		int kl, kh;
		double t, above, below;
	};
	span span_of(double lo, double hi)
	{
		span s;
		s.kl = (int)(lo * GRID_STEPS_PER_BAR);
		s.kh = (int)(hi * GRID_STEPS_PER_BAR);
		make_row(s.kl);
		make_row(s.kl + 1);
		make_row(s.kh);
		make_row(s.kh + 1);
		s.t = lo * GRID_STEPS_PER_BAR - s.kl;
		s.above = hi - (double)s.kh / GRID_STEPS_PER_BAR;
		s.below = (double)(s.kh + 1) / GRID_STEPS_PER_BAR - hi;
		return s;
	}

	// Bounds of update_gradient of gas g of a compartment for every reference pressure in
	// [lo, hi] of span s (0 <= lo <= hi, below the last row). The gradient is concave in the pressure
	// (the pressure is convex in it), so it lies above the chord between the grid rows around lo and
	// below the tangents at the rows around hi; dx/dP = B / (3x² − B).
	bool gradient_range(const span &s, int g, int ci, double *low, double *high)
	{
		int kl = s.kl, kh = s.kh;
		double c0 = exact[kl][ci][g], c1 = exact[kl + 1][ci][g];
		double d0 = exact[kh][ci][g], d1 = exact[kh + 1][ci][g];
		if (!(c0 >= 0 && c1 >= c0 && d0 >= 0 && d1 >= d0 && isfinite(c1) && isfinite(d1)))
			return false;
		*low = (c0 + (c1 - c0) * s.t) * (1 - BOUND_MARGIN);
		double from0 = d0 + slope[kh][ci][g] * s.above, from1 = d1 - slope[kh + 1][ci][g] * s.below;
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

	double gradient(int g, int ci, double P, bool keep)
	{
		uint64_t bits;
		memcpy(&bits, &P, sizeof(bits));
		solved &r = recent[g][ci][(bits ^ (bits >> 17) ^ (bits >> 35)) & 31];
		if (r.pass == pass && r.pressure_bits == bits)
			return r.gradient;
		// B as update_gradient makes it
		double x = deco::updated_gradient(B[g][ci], P);
		if (keep && x >= 0) { // a negative one is reported each time
			r.pressure_bits = bits;
			r.pass = pass;
			r.gradient = x;
		}
		return x;
	}
};

} // namespace

namespace
{
int deepest_clear_mbar(int depth, const struct dive *dive);
bool sane_salinity(const struct dive *dive);
} // namespace

// Whether the smoothed ceiling of a tolerance is deeper than depth: by its millibars where the
// allowed depth grows with them (see deepest_clear_mbar), else the whole way.
static bool ceiling_deeper(double tolerance, double surface_pressure, const struct dive *dive, int depth)
{
	int mbar = deco::overpressure_mbar(tolerance, surface_pressure);
	if (sane_salinity(dive) && mbar >= 0 && mbar < 1000000)
		return mbar > deepest_clear_mbar(depth, dive);
	return deco_allowed_depth(tolerance, surface_pressure, dive, true) > depth;
}

#define ALL_COMPARTMENTS ((1u << TISSUE_COMPARTMENTS) - 1)
// the lanes of a comparison of four_doubles
typedef decltype(four_doubles{} < four_doubles{}) four_longs;

// The compartments whose tensions the bounds hold for: both non-negative, their sum positive and
// finite.
WIDE_VECTORS static unsigned prunable_compartments(const double *n2_sat, const double *he_sat)
{
	four_doubles zero = {0, 0, 0, 0}, top = {INFINITY, INFINITY, INFINITY, INFINITY};
	four_longs mask = {0, 0, 0, 0}, bit = {1, 2, 4, 8};
	for (int q = 0; q < QUARTERS; q++, bit <<= 4) {
		four_doubles n2, he;
		load_quarter(&n2, n2_sat + 4 * q);
		load_quarter(&he, he_sat + 4 * q);
		four_doubles tension = n2 + he;
		auto ok = (n2 >= zero) & (he >= zero) & (tension > zero) & (tension < top);
		mask |= ok & bit;
	}
	return (unsigned)(mask[0] | mask[1] | mask[2] | mask[3]);
}

// The compartments a pass's bound does not rule out below limit (as in vpmb_largest_tolerated),
// from the lower bounds of both gases' gradients.
WIDE_VECTORS static unsigned may_lead(const double *n2_sat, const double *he_sat,
				      const double (*low)[TISSUE_COMPARTMENTS], double limit)
{
	four_doubles at = {limit, limit, limit, limit};
	four_longs mask = {0, 0, 0, 0}, bit = {1, 2, 4, 8};
	for (int q = 0; q < QUARTERS; q++, bit <<= 4) {
		four_doubles n2, he, low_n2, low_he;
		load_quarter(&n2, n2_sat + 4 * q);
		load_quarter(&he, he_sat + 4 * q);
		load_quarter(&low_n2, low[0] + 4 * q);
		load_quarter(&low_he, low[1] + 4 * q);
		four_doubles tension = n2 + he;
		auto out = (tension - at) * tension < low_n2 * n2 + low_he * he;
		mask |= ~out & bit;
	}
	return (unsigned)(mask[0] | mask[1] | mask[2] | mask[3]);
}

// One fixed-point pass of the VPM-B tolerance below the first ceiling: the largest tolerated
// pressure, exactly as tissue_tolerance_calc finds it, but compartments whose bound shows they
// cannot be the largest are not solved. The compartment that guided last is solved first.
// prunable: the compartments with tensions a bound holds for; keep: answers at this reference are
// kept for the pass; top: the last compartment whose tolerance is the largest, the guide
// tissue_tolerance_calc names (those not solved are surely below). false when a value is not a
// number (the caller then takes the full way).
static bool vpmb_largest_tolerated(struct deco_state *ds, double reference, gradient_bounds &gb,
				   unsigned prunable, bool keep, int *guide, double *out, int *top)
{
	double other = vconf().other_gases_pressure;
	// as vpmb_tolerated_ambient_pressure, with the pass's kept answers
	auto tolerated_by = [&](int ci) {
		double n2_gradient = gb.gradient(0, ci, reference, keep);
		double he_gradient = gb.gradient(1, ci, reference, keep);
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
	*top = *guide;
	if (!(reference >= 0))
		prunable = 0;
	int k = prunable ? gb.row_at(reference) : 0;
	const double(*low)[TISSUE_COMPARTMENTS] = gb.by_gas[k];
	// rounding aside, tension + other − (low n2 × n2 + low he × he) / tension < best rules a
	// compartment out
	double limit = best - BOUND_MARGIN * (fabs(best) + 1) - other;
	// those the guide's limit rules out, at once (the limit only grows)
	unsigned ruled_out =
	    prunable ? prunable & ~may_lead(ds->tissue_n2_sat, ds->tissue_he_sat, gb.by_gas[k], limit) : 0;
	for (unsigned left = ALL_COMPARTMENTS & ~ruled_out; left; left &= left - 1) {
		int ci = __builtin_ctz(left); // in order
		if (ci == *guide)
			continue;
		if (prunable & (1u << ci)) {
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci], tension = n2 + he;
			if ((tension - limit) * tension < low[0][ci] * n2 + low[1][ci] * he)
				continue;
		}
		double tolerated = tolerated_by(ci);
		if (isnan(tolerated))
			return false;
		if (tolerated > best) {
			best = tolerated;
			*guide = *top = ci;
			limit = best - BOUND_MARGIN * (fabs(best) + 1) - other;
		} else if (tolerated == best && ci > *top) {
			*top = ci;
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
		prunable = prunable_compartments(ds->tissue_n2_sat, ds->tissue_he_sat);
	}

	// One pass of the fixed point from a reference pressure; top: the guide tissue_tolerance_calc
	// would name after it.
	double pass(double reference, bool first, int *top = nullptr)
	{
		double ret;
		int last_top;
		if (!top)
			top = &last_top;
		if (reference >= ds->first_ceiling_pressure.mbar / 1000.0 ||
		    !vpmb_largest_tolerated(ds, reference, *bounds, prunable, first, guide, &ret, top)) {
			// at or below the first ceiling nothing is to be solved: the plain pass is cheap
			ret = 0.0;
			for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
				double tolerated = vpmb_tolerated_ambient_pressure(ds, reference, ci);
				if (ci == 0 || tolerated >= ret) {
					ret = tolerated;
					*top = ci;
				}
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
		if (prunable != ALL_COMPARTMENTS)
			return false;
		double other = vconf().other_gases_pressure;
		int k = bounds->row_at(lo);
		const double(*low)[TISSUE_COMPARTMENTS] = bounds->by_gas[k];
		gradient_bounds::span grid = bounds->span_of(lo, hi);
		double best_lo = -INFINITY, best_hi = -INFINITY, limit = -INFINITY;
		// the bounds of compartment ci; false when they are not numbers
		auto take = [&](int ci) {
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci], tension = n2 + he;
			double n2_low, n2_high, he_low, he_high;
			if (!bounds->gradient_range(grid, 0, ci, &n2_low, &n2_high) ||
			    !bounds->gradient_range(grid, 1, ci, &he_low, &he_high))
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
			return true;
		};
		if (!take(*guide))
			return false;
		// Those the guide's limit rules out all at once; the limit only grows, so the rest are
		// asked again against the limit of the moment, as in vpmb_largest_tolerated.
		unsigned open = may_lead(ds->tissue_n2_sat, ds->tissue_he_sat, bounds->by_gas[k], limit);
		// in order, compartment 0 in the guide's place
		unsigned left = open & ~(1u << *guide) & ~1u;
		bool zero = *guide != 0 && (open & 1u);
		while (left || zero) {
			int next = left ? __builtin_ctz(left) : TISSUE_COMPARTMENTS, ci;
			if (zero && *guide < next) {
				ci = 0;
				zero = false;
			} else {
				ci = next;
				left &= left - 1;
			}
			double n2 = ds->tissue_n2_sat[ci], he = ds->tissue_he_sat[ci], tension = n2 + he;
			if ((tension - limit) * tension < low[0][ci] * n2 + low[1][ci] * he)
				continue;
			if (!take(ci))
				return false;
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
				// the ceiling grows with the millibars (see ceiling_deeper)
				int mbar_lo = deco::overpressure_mbar(ret_lo - margin, surface_pressure);
				int mbar_hi = deco::overpressure_mbar(ret_hi + margin, surface_pressure);
				if (!(mbar_hi < 1000000))
					return -1;
				int clear = deepest_clear_mbar(depth, dive);
				return (mbar_lo > clear) == (mbar_hi > clear) ? mbar_lo > clear : -1;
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
		return deco::buehlmann_trial_tolerance(ds, dive);
	if (ds->first_ceiling_pressure.mbar == 0)
		return tissue_tolerance_calc(ds, dive, pressure);
	vpmb_trial trial(ds);
	if (plot_depth) {
		// The regression point wants the guide of the fixed point's last pass, which the trial's
		// passes name as tissue_tolerance_calc does. Without convergence the whole way is taken;
		// a last pass that reported a problem is done in full again, which reports it again.
		double reference = pressure;
		for (int n = 0; n < 99; n++) {
			int top;
			unsigned reports = deco_report_count();
			double ret = trial.pass(reference, n == 0, &top);
			if (fabs(ret - reference) <= 0.01) {
				if (deco_report_count() != reports)
					return tissue_tolerance_calc(ds, dive, reference);
				deco::add_regression_point_of(ds, dive, top);
				return ret;
			}
			reference = ret;
		}
		return tissue_tolerance_calc(ds, dive, pressure);
	}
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
// The GF low ceilings, which do not depend on F.
struct gf_low_ceilings {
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
};

// The tolerance on the line, for one F.
struct nitrogen_line {
	uint64_t key[4] = {}; // F, S, GF low, GF high
	bool valid = false, usable = false;
	// on the line: tension × slope − offset ± error × (1 + tension) × (1 + |that|); compartments
	// below the line have slope 0, offset 1e300 and error 0
	four_doubles slope[QUARTERS], offset[QUARTERS], error[QUARTERS];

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

// Compartment values into vectors one by one: a copy of the whole array goes through memory in
// halves, and reading a vector back from two halves just written waits for them.
inline void load_quarters(four_doubles *out, const double *in)
{
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles v;
		load_quarter(&v, in + 4 * q);
		out[q] = v;
	}
}

// Whether every tension is positive and below 1000 bar, where the margins hold.
inline bool usable_tensions(const four_doubles *n2)
{
	four_doubles zero = {0, 0, 0, 0}, top = {1e3, 1e3, 1e3, 1e3};
	auto ok = (n2[0] > zero) & (n2[0] < top);
	for (int q = 1; q < QUARTERS; q++)
		ok &= (n2[q] > zero) & (n2[q] < top);
	return ok[0] && ok[1] && ok[2] && ok[3];
}

// Whether every GF low ceiling of tensions n2 (positive, finite) is surely below F, so that the
// tolerance leaves F as it is. Plain inline functions from here on: the wide callers take them in.
inline bool below_gf_low_pressure(const gf_low_ceilings &line, const four_doubles *n2, double F)
{
	double F_less = F * (1 - LINE_MARGIN);
	four_doubles one = {1, 1, 1, 1}, zero = {0, 0, 0, 0}, limit = {F_less, F_less, F_less, F_less};
	four_doubles below = one;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles at_gf_low = n2[q] * line.share[q] - line.low_offset[q];
		below = at_gf_low + line.low_error[q] * (one + n2[q]) < limit ? below : zero;
	}
	return below[0] == 1 && below[1] == 1 && below[2] == 1 && below[3] == 1;
}

// Bounds of the tolerance on the line for every tension between low and high (positive,
// finite), compartment by compartment. On the line the tolerance is linear in the tension, so
// its value and size lie within those at the ends; the error grows with both.
inline void line_bounds(const nitrogen_line &line, const four_doubles *low_n2, const four_doubles *high_n2,
			double *lo, double *hi)
{
	four_doubles one = {1, 1, 1, 1}, zero = {0, 0, 0, 0};
	four_doubles low = zero, high = zero;
	// the same tensions at both ends (one step) give the same values at both
	bool one_step = low_n2 == high_n2;
	for (int q = 0; q < QUARTERS; q++) {
		four_doubles from = low_n2[q] * line.slope[q] - line.offset[q];
		four_doubles to = one_step ? from : high_n2[q] * line.slope[q] - line.offset[q];
		four_doubles least = from < to ? from : to, most = from < to ? to : from;
		four_doubles size_least = least < zero ? zero - least : least;
		four_doubles size_most = one_step ? size_least : most < zero ? zero - most : most;
		four_doubles size = size_least < size_most ? size_most : size_least;
		four_doubles e = line.error[q] * (one + high_n2[q]) * (one + size);
		four_doubles l = least - e, h = most + e;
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

// The most whole millibars over the surface whose smoothed allowed depth is no deeper than depth:
// as the depth never falls while they grow, a ceiling is deeper exactly when its millibars are
// more. Found from an estimate by the depth of one bar, kept for the depths of recent trial steps.
int deepest_clear_mbar(int depth, const struct dive *dive)
{
	struct kept {
		int depth, salinity, last_stop, mbar;
		bool valid;
	};
	static thread_local kept table[509];
	int salinity = dive ? dive->dc.salinity : 0;
	int last_stop = bconf().last_deco_stop_in_mtr;
	kept &k = table[(unsigned)depth % 509u];
	if (k.valid && k.depth == depth && k.salinity == salinity && k.last_stop == last_stop)
		return k.mbar;
	auto clear_at = [&](int mbar) { return deco::allowed_depth_of_mbar(mbar, dive, true) <= depth; };
	// the tolerances asked stay below 1000 bar: fewer than 10⁶ mbar
	const int most = 1000000;
	int bar = deco::allowed_depth_of_mbar(1000, dive, true);
	long long guess = bar > 0 ? (long long)depth * 1000 / bar : 0;
	int clear = guess < 0 ? 0 : guess > most ? most : (int)guess, deeper;
	// a clear and a deeper one around the guess, in growing strides, then halving between them
	if (clear_at(clear)) {
		int stride = 1;
		for (deeper = clear + 1; deeper <= most && clear_at(deeper); stride *= 2) {
			clear = deeper;
			deeper = clear + stride > most ? most + 1 : clear + stride;
		}
	} else {
		deeper = clear;
		int stride = 1;
		for (clear = deeper - 1; clear >= 0 && !clear_at(clear); stride *= 2) {
			deeper = clear;
			clear = deeper - stride < 0 ? -1 : deeper - stride;
		}
	}
	while (deeper - clear > 1) {
		int mid = clear + (deeper - clear) / 2;
		if (clear_at(mid))
			clear = mid;
		else
			deeper = mid;
	}
	k = {depth, salinity, last_stop, clear, true};
	return clear;
}

// The GF low ceilings of this GF low; none when margins cannot be kept.
const gf_low_ceilings *gf_low_ceilings_now()
{
	static thread_local gf_low_ceilings kept;
	return kept.prepare_low(bconf().gf_low) ? &kept : nullptr;
}

// The lines of the last few GF low pressures: a trial that raises it on its copy of the state
// comes back to the plan's own in the next trial.
#define KEPT_LINES 4
thread_local nitrogen_line kept_lines[KEPT_LINES];
thread_local int next_line, last_line;

// The line for the dive's GF low pressure F and its surface pressure S (bar); none when margins
// cannot be kept.
const nitrogen_line *line_for(double F, double S)
{
	const struct buehlmann_config_t &bc = bconf();
	uint64_t k[4];
	double v[4] = {F, S, bc.gf_low, bc.gf_high};
	memcpy(k, v, sizeof(k));
	// a key is kept once at most: the one asked for last is most often asked for again
	auto matches = [&k](const nitrogen_line &kept) {
		return kept.valid && kept.key[0] == k[0] && kept.key[1] == k[1] && kept.key[2] == k[2] &&
		       kept.key[3] == k[3];
	};
	nitrogen_line *line = nullptr;
	if (matches(kept_lines[last_line])) {
		line = &kept_lines[last_line];
	} else {
		for (int i = 0; i < KEPT_LINES; i++)
			if (matches(kept_lines[i]))
				line = &kept_lines[last_line = i];
	}
	if (!line) {
		line = &kept_lines[last_line = next_line];
		next_line = (next_line + 1) % KEPT_LINES;
		return line->prepare(F, S, bc.gf_low, bc.gf_high) ? line : nullptr;
	}
	return line->usable ? line : nullptr;
}

// The line of one GF low pressure F (S at the surface), looked up when first needed: the
// questions of a trial ask for the same one until a step raises F.
struct line_of_f {
	double F, S;
	bool asked = false;
	const nitrogen_line *line = nullptr;

	line_of_f(double f, double s) : F(f), S(s) {}
	const nitrogen_line *get()
	{
		if (!asked)
			line = line_for(F, S);
		asked = true;
		return line;
	}
	void set_f(double f)
	{
		uint64_t a, b;
		memcpy(&a, &F, sizeof(a));
		memcpy(&b, &f, sizeof(b));
		if (a != b)
			asked = false;
		F = f;
	}
};

// Whether the ceilings of all tensions between low and high are deeper than the depth of
// max_mbar (see deepest_clear_mbar) for the dive's GF low pressure (of_f.F): 0 when none is, 1
// when all are, as the margins tell; else -1, and the exact way must answer. The dive's GF low pressure is
// left as it is by all of them when the answer is 0 or 1. The line is made only when the GF low
// ceilings leave F as it is: while they raise it, every step goes the exact way. f_stays (if
// given) tells whether the tensions are usable and leave F as it is.
inline int line_deeper(const gf_low_ceilings &ceilings, const four_doubles *low, const four_doubles *high,
		       line_of_f &of_f, double surface_pressure, int max_mbar, bool *f_stays = nullptr)
{
	double lo, hi;
	// a GF low ceiling grows with the tension
	bool stays = usable_tensions(low) && (high == low || usable_tensions(high)) &&
		     below_gf_low_pressure(ceilings, high, of_f.F);
	if (f_stays)
		*f_stays = stays;
	if (!stays)
		return -1;
	const nitrogen_line *line = of_f.get();
	if (!line)
		return -1;
	line_bounds(*line, low, high, &lo, &hi);
	if (!(hi < 1e3))
		return -1;
	if (deco::overpressure_mbar(hi, surface_pressure) <= max_mbar)
		return 0;
	return deco::overpressure_mbar(lo, surface_pressure) > max_mbar ? 1 : -1;
}

// The allowed depth must grow with the tolerance.
bool sane_salinity(const struct dive *dive)
{
	return !dive || !dive->dc.salinity || (dive->dc.salinity >= 5000 && dive->dc.salinity <= 50000);
}

} // namespace

// Whether the ceiling after the Bühlmann tolerance of a trial is deeper than depth, when margins
// tell (1 or 0; the dive's GF low pressure stays as the tolerance leaves it), else -1.
WIDE_VECTORS static int nitrogen_trial_deeper(struct deco_state *ds, const struct dive *dive,
					      double surface_pressure, int depth)
{
	if (!helium_free(ds->tissue_he_sat) || !sane_salinity(dive))
		return -1;
	double F = ds->gf_low_pressure_this_dive;
	four_doubles n2[QUARTERS];
	load_quarters(n2, ds->tissue_n2_sat);
	const gf_low_ceilings *ceilings = gf_low_ceilings_now();
	if (!ceilings)
		return -1;
	line_of_f of_f(F, surface_bar(dive));
	return line_deeper(*ceilings, n2, n2, of_f, surface_pressure, deepest_clear_mbar(depth, dive));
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
		return ceiling_deeper(tissue_tolerance_of_trial(ds, dive, pressure), surface_pressure, dive,
				      depth);
	vpmb_trial trial(ds);
	double ret = trial.pass(pressure, true);
	if (fabs(ret - pressure) > 0.01) {
		// Later passes start from a new reference each: most often their ranges already tell.
		int deeper = trial.deeper_by_ranges(ret, surface_pressure, dive, depth);
		if (deeper >= 0)
			return deeper;
		ret = trial.finish(ret);
	}
	return ceiling_deeper(ret, surface_pressure, dive, depth);
}

// A Bühlmann trial without helium: the tensions after the wait and after every step first,
// loaded as load_inspired does (the helium stays +0), then the questions, from the line's bounds
// where they tell. The answer does not depend on the order they are asked in while the dive's GF
// low pressure stays: all steps at once, then the last (the shallowest, most often the one that
// fails), then each in turn, the exact way (on a copy of the state) where the bounds do not tell.
#define STEPS_AT_ONCE 32
WIDE_VECTORS static bool nitrogen_trial_clear(const struct deco_state *start, const struct dive *dive,
					      double wait_n2, int wait, const struct trial_step *steps,
					      int count, int period, double surface_pressure)
{
	four_doubles N[QUARTERS], f[QUARTERS], tensions[STEPS_AT_ONCE][QUARTERS], low[QUARTERS],
	    high[QUARTERS];
	load_quarters(N, start->tissue_n2_sat);
	// the factors read where they are kept, each set before the next is asked for
	if (wait > 0) {
		four_doubles p = {wait_n2, wait_n2, wait_n2, wait_n2};
		load_quarters(f, deco::nitrogen_factors_of_period(wait));
		for (int q = 0; q < QUARTERS; q++)
			N[q] += (p - N[q]) * f[q];
	}
	load_quarters(f, deco::nitrogen_factors_of_period(period));
	// the bounds apart from the loading, which they would hold up; a tension that is not a number
	// spoils both (it stays one in the later steps). Of equal ones the later is taken: they can
	// differ in the sign of a zero only, and no bound is used with a zero tension. The first step
	// takes its tensions as they are from these starts, a number or not.
	const double inf = HUGE_VAL;
	for (int q = 0; q < QUARTERS; q++) {
		low[q] = four_doubles{inf, inf, inf, inf};
		high[q] = four_doubles{-inf, -inf, -inf, -inf};
	}
	int shallowest = 0;
	for (int j = 0; j < count; j++) {
		double n2 = steps[j].n2;
		four_doubles p = {n2, n2, n2, n2};
		for (int q = 0; q < QUARTERS; q++) {
			N[q] += (p - N[q]) * f[q];
			tensions[j][q] = N[q];
			low[q] = low[q] < N[q] ? low[q] : N[q];
			high[q] = high[q] > N[q] ? high[q] : N[q];
		}
		if (steps[j].next_depth < steps[shallowest].next_depth)
			shallowest = j;
	}
	line_of_f of_f(start->gf_low_pressure_this_dive, surface_bar(dive));
	const gf_low_ceilings *ceilings = gf_low_ceilings_now();
	if (ceilings) {
		int least_mbar = deepest_clear_mbar(steps[shallowest].next_depth, dive);
		bool f_stays;
		int all = line_deeper(*ceilings, low, high, of_f, surface_pressure, least_mbar, &f_stays);
		if (all == 0)
			return true;
		// with F left as it is by every step, the last one alone may tell
		if (all == 1 || f_stays) {
			const four_doubles *last = tensions[shallowest];
			if (line_deeper(*ceilings, last, last, of_f, surface_pressure, least_mbar) == 1)
				return false;
		}
	}
	struct deco_state exact;
	bool copied = false;
	for (int j = 0; j < count; j++) {
		int deeper = ceilings
				 ? line_deeper(*ceilings, tensions[j], tensions[j], of_f, surface_pressure,
					       deepest_clear_mbar(steps[j].next_depth, dive))
				 : -1;
		if (deeper < 0) {
			if (!copied)
				exact = *start;
			copied = true;
			memcpy(exact.tissue_n2_sat, tensions[j], sizeof(tensions[j]));
			deeper = ceiling_deeper(deco::buehlmann_trial_tolerance(&exact, dive),
						surface_pressure, dive, steps[j].next_depth);
			of_f.set_f(exact.gf_low_pressure_this_dive);
		}
		if (deeper)
			return false;
	}
	return true;
}

// A Bühlmann trial with helium: both tensions after the wait and after each step loaded as
// load_inspired does, in registers, each step asked the exact way in turn on a copy of the state
// (a GF low pressure a step raises is the next step's).
WIDE_VECTORS static bool mixed_trial_clear(const struct deco_state *start, const struct dive *dive,
					   const struct gas_pressures *wait_inspired, const double *wait_n2_f,
					   const double *wait_he_f, const struct trial_step *steps, int count,
					   const double *n2_f, const double *he_f, double surface_pressure)
{
	four_doubles N[QUARTERS], H[QUARTERS], fN[QUARTERS], fH[QUARTERS];
	load_quarters(N, start->tissue_n2_sat);
	load_quarters(H, start->tissue_he_sat);
	if (wait_n2_f) {
		double n2 = wait_inspired->n2, he = wait_inspired->he;
		four_doubles pN = {n2, n2, n2, n2}, pH = {he, he, he, he};
		load_quarters(fN, wait_n2_f);
		load_quarters(fH, wait_he_f);
		for (int q = 0; q < QUARTERS; q++) {
			N[q] += (pN - N[q]) * fN[q];
			H[q] += (pH - H[q]) * fH[q];
		}
	}
	load_quarters(fN, n2_f);
	load_quarters(fH, he_f);
	struct deco_state exact = *start;
	for (int j = 0; j < count; j++) {
		double n2 = steps[j].n2, he = steps[j].he;
		four_doubles pN = {n2, n2, n2, n2}, pH = {he, he, he, he};
		for (int q = 0; q < QUARTERS; q++) {
			N[q] += (pN - N[q]) * fN[q];
			H[q] += (pH - H[q]) * fH[q];
		}
		memcpy(exact.tissue_n2_sat, N, sizeof(N));
		memcpy(exact.tissue_he_sat, H, sizeof(H));
		if (ceiling_deeper(deco::buehlmann_trial_tolerance(&exact, dive), surface_pressure, dive,
				   steps[j].next_depth))
			return false;
	}
	return true;
}

int trial_clear(const struct deco_state *ds, const struct dive *dive,
		const struct gas_pressures *wait_inspired, int wait, const struct trial_step *steps,
		int count, int period, double surface_pressure)
{
	const struct buehlmann_config_t &bc = bconf();
	if (decoMode() == VPMB || period <= 0 || count <= 0 || count > STEPS_AT_ONCE || bc.satmult != 1.0 ||
	    bc.desatmult != 1.0)
		return -1;
	bool nitrogen =
	    helium_free(ds->tissue_he_sat) && sane_salinity(dive) && (wait <= 0 || wait_inspired->he == 0.0);
	for (int j = 0; nitrogen && j < count; j++)
		nitrogen = steps[j].he == 0.0; // then the tissues' helium stays +0
	if (nitrogen)
		return nitrogen_trial_clear(ds, dive, wait > 0 ? wait_inspired->n2 : 0.0, wait, steps, count,
					    period, surface_pressure);
	double n2_factors[TISSUE_COMPARTMENTS], he_factors[TISSUE_COMPARTMENTS];
	double wait_n2_factors[TISSUE_COMPARTMENTS], wait_he_factors[TISSUE_COMPARTMENTS];
	if (wait > 0)
		deco::factors_of_period(wait, wait_n2_factors, wait_he_factors);
	deco::factors_of_period(period, n2_factors, he_factors);
	return mixed_trial_clear(ds, dive, wait_inspired, wait > 0 ? wait_n2_factors : nullptr,
				 wait_he_factors, steps, count, n2_factors, he_factors, surface_pressure);
}
