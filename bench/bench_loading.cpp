// The loading of the single-gas plans' entered profiles alone, second by second as the planner
// loads them: the part of every new profile that no plan avoids.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/deco.h"
#include "core/dive.h"
#include "core/pref.h"

// What every new profile of bench_planner's BM_PlanSingleGas costs at least: its entered profile loaded
// second by second (the descent at 18 m/min, then the bottom), as the planner loads it, and nothing else.
static void BM_LoadEnteredProfile(benchmark::State &state)
{
	prefs = default_prefs;
	prefs.display_deco_mode = BUEHLMANN;
	int depth = state.range(0) ? 30000 : 40000;
	int minutes = state.range(0) ? 60 : 30;
	struct gasmix gas = {};
	gas.o2.permille = state.range(0) ? 320 : 210;
	int descent = depth / 300;
	std::vector<pressure_run> runs;
	for (int s = 0; s < descent; s++)
		runs.push_back({depth_to_bar(interpolate(0, depth, s, descent), nullptr), 1});
	for (auto _ : state) {
		struct deco_state ds = {};
		clear_deco(&ds, 1.013);
		add_runs(&ds, runs.data(), (int)runs.size(), &gas, 0, nullptr);
		add_seconds(&ds, depth_to_bar(depth, nullptr), &gas, minutes * 60 - descent, 0, nullptr);
		benchmark::DoNotOptimize(ds.tissue_n2_sat[0]);
	}
}
BENCHMARK(BM_LoadEnteredProfile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
