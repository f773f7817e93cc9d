// What the planner (planner.cpp) shares with its trial ascents (planner-trial.cpp).
#ifndef CORE_PLANNER_PRIVATE_H
#define CORE_PLANNER_PRIVATE_H

#include "core/planner.h"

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

// While a plan runs: the log of the one before is replayed, and this plan's trials are logged.
struct trial_log_scope {
	trial_log_scope();
	~trial_log_scope();
};

} // namespace planner

#endif
