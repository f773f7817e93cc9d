// What the tissue computations (deco.cpp) share with the bounds of trial ascents (deco-trial.cpp).
#ifndef CORE_DECO_PRIVATE_H
#define CORE_DECO_PRIVATE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

// No include of the model: the dive model includes the tissue computations, and a header of
// theirs that included it back would tie one more file into the model's circle.
struct deco_state;
struct dive;

typedef double four_doubles __attribute__((vector_size(4 * sizeof(double))));
#define QUARTERS (TISSUE_COMPARTMENTS / 4)

// Where the processor has them, the compartment loops run on wider vectors: the same IEEE
// operations on each compartment in the same order (no fused multiply-add), so the same results.
// Not under the thread sanitizer: its runtime is not up yet when the loader picks a version, and
// every program linking these files would crash at start. A function built this way is called
// only from its own file: clang gives the other files no plain name to call.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
#define WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS
#endif

// A quarter of a compartment array, from memory of any alignment: straight into a register where
// a copy of the whole array would go through the stack. By pointer: a vector by value would take
// another ABI in the wide versions.
inline void load_quarter(four_doubles *v, const double *values)
{
	memcpy(v, values, sizeof(*v));
}

// Whether a compartment array of helium holds +0 everywhere: tested by bits, since a -0 tension
// does not stay as it is when loaded.
inline bool helium_free(const double *he)
{
	uint64_t helium = 0;
	for (int ci = 0; ci < TISSUE_COMPARTMENTS; ci++) {
		uint64_t bits;
		memcpy(&bits, &he[ci], sizeof(bits));
		helium |= bits;
	}
	return !helium;
}

namespace deco
{

// Callers without a dive get the defaults of an empty one: 1013 mbar, sea water.
const struct dive *or_empty(const struct dive *dive);
double surface_bar(const struct dive *dive);

// deco_allowed_depth in two halves: the whole millibars above the surface it rounds a tolerance
// to, and the depth it gives them (which never falls as they grow while the salinity is sane).
inline int overpressure_mbar(double tissues_tolerance, double surface_pressure)
{
	double over = tissues_tolerance - surface_pressure;
	if (!(over > 0))
		over = 0;
	return (int)lrint(over * 1000);
}
int allowed_depth_of_mbar(int mbar, const struct dive *dive, bool smooth);

// The loading fractions of every compartment for one period, as the loading takes them.
void factors_of_period(int period_in_seconds, double *n2, double *he);
// The nitrogen ones where they are kept: valid until the next call for another period.
const double *nitrogen_factors_of_period(int period_in_seconds);
// The thread's own rows of both gases' factors for one period, valid until its next lookup of
// another period.
void factor_rows_of_period(int period_in_seconds, const double **n2, const double **he);

// update_gradient from its B = first gradient³ / (first ceiling pressure + first gradient).
double updated_gradient(double B, double next_stop_pressure);

// What tissue_tolerance_calc adds after a VPM-B fixed point whose last pass named guide: the
// mixed coefficients, the guide and the point of the effective gradient factors at plot_depth
// (which it clears). The tolerance of each compartment is not written.
void add_regression_point_of(struct deco_state *ds, const struct dive *dive, int guide);

// The Bühlmann tolerated pressure on the line of the gradient factors, without the
// per-compartment answers that a trial throws away.
double buehlmann_trial_tolerance(struct deco_state *ds, const struct dive *dive);

} // namespace deco

#endif
