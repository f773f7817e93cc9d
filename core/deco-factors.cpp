// The loading factors of periods other than one second, shared by every thread and kept by
// each for the periods it used last.
#include "core/deco.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "core/deco-private.h"

#define LN2_PER_MINUTE_IN_SECONDS 0.01155245301 // ln 2 / 60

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

// A compartment outside the table would share a key with another period's factor.
static bool known_compartment(int tissue)
{
	return tissue >= 0 && tissue < TISSUE_COMPARTMENTS;
}

double cache_value(int tissue, int timestep, int inertgas)
{
	if (!known_compartment(tissue))
		return 0.0;
	std::lock_guard<std::mutex> guard(factorCacheLock);
	return stored_factor(tissue, timestep, inertgas);
}

void cache_insert(int tissue, int timestep, int inertgas, double value)
{
	if (!known_compartment(tissue))
		return;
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
// A prime number of sets: the periods of a plan are multiples of its time steps, which would
// share sets of a power of two. Two periods a set: a plan's periods that differ by a multiple of
// the set count (2 s and 129 s, 171 s and 1,060 s) would otherwise push each other out on every
// step, and each miss takes the shared cache's lock.
#define RECENT_PERIODS 127
struct period_set {
	period_factors way[2];
	int newer = 0; // the way used last
};
thread_local period_set recent_periods[RECENT_PERIODS];

// The factors of every compartment for one period (not 1 s), from the shared cache under one
// lock where the thread's copy is not current; missing ones are computed and stored.
const period_factors &factors_of(int period)
{
	period_set &set = recent_periods[(unsigned)period % RECENT_PERIODS];
	unsigned generation = factorCacheGeneration.load(std::memory_order_acquire);
	for (int w = 0; w < 2; w++) {
		if (set.way[w].period == period && set.way[w].generation == generation) {
			set.newer = w;
			return set.way[w];
		}
	}
	// the way of this period if it is there but out of date, else the one used less recently
	int w = set.way[0].period == period ? 0 : set.way[1].period == period ? 1 : 1 - set.newer;
	period_factors &last = set.way[w];
	set.newer = w;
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

void deco::factor_rows_of_period(int period_in_seconds, const double **n2, const double **he)
{
	if (period_in_seconds == 1) {
		*n2 = buehlmann_N2_factor_expositon_one_second;
		*he = buehlmann_He_factor_expositon_one_second;
		return;
	}
	const period_factors &known = factors_of(period_in_seconds);
	*n2 = known.f[0];
	*he = known.f[1];
}

void deco::factors_of_period(int period_in_seconds, double *n2, double *he)
{
	const double *n2_row, *he_row;
	factor_rows_of_period(period_in_seconds, &n2_row, &he_row);
	memcpy(n2, n2_row, TISSUE_COMPARTMENTS * sizeof(double));
	memcpy(he, he_row, TISSUE_COMPARTMENTS * sizeof(double));
}

const double *deco::nitrogen_factors_of_period(int period_in_seconds)
{
	const double *n2, *he;
	factor_rows_of_period(period_in_seconds, &n2, &he);
	return n2;
}

double factor(int period_in_seconds, int ci, int gas)
{
	const double *n2, *he;
	deco::factor_rows_of_period(period_in_seconds, &n2, &he);
	return (gas ? he : n2)[ci];
}
