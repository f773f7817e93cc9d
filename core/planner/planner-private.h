// What the planner (planner.cpp) shares with its trial ascents (planner-trial.cpp).
#ifndef CORE_PLANNER_PLANNER_PRIVATE_H
#define CORE_PLANNER_PLANNER_PRIVATE_H

#include "core/dive.h"
#include "core/planner/planner.h"

#define TIMESTEP 2	// s, one ascent step
#define MAX_WAIT 172799 // s, the longest stop searched for

namespace planner
{

// A rate of 0 in the preferences would never reach the surface.
inline int ascent_rate(int depth, int avg_depth, int bottom_time)
{
	int rate = ascent_velocity(depth, avg_depth, bottom_time);
	return rate > 0 ? rate : 1;
}

// depth_to_bar of the depths the planner asks for over and over (the descent's, the steps of the
// ascents and of their trials), remembered by the thread.
struct kept_depth {
	int depth, surface, salinity; // what depth_to_bar reads
	bool valid;
	double bar;
};
#define KEPT_DEPTHS 512
kept_depth *kept_depths();
double keep_depth(kept_depth &k, int depth, const struct dive *dive);
inline double depth_bar(int depth, const struct dive *dive)
{
	int surface = dive ? dive->surface_pressure.mbar : 0, salinity = dive ? dive->salinity : 0;
	kept_depth &k = kept_depths()[((unsigned)depth * 0x9E3779B1u) >> 23];
	if (k.valid && k.depth == depth && k.surface == surface && k.salinity == salinity)
		return k.bar;
	return keep_depth(k, depth, dive);
}

// While a plan runs: the log of the one before is replayed, and this plan's trials are logged.
struct trial_log_scope {
	trial_log_scope();
	~trial_log_scope();
};

} // namespace planner

#endif
