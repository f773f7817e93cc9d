// Plan speed: a 60 m trimix dive with three deco gases, under Bühlmann and VPM-B, and two
// single-gas dives under Bühlmann with the default settings. Only the planner's entry points: the
// file builds against older code too, as the floor of bench/run.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "core/deco.h"
#include "core/dive.h"
#include "core/planner/planner.h"
#include "core/pref.h"

static void set_cylinder(struct dive *d, int i, int o2, int he, int size, int pressure, int switch_depth)
{
	cylinder_t *c = d->cylinder + i;
	c->gasmix.o2.permille = o2;
	c->gasmix.he.permille = he;
	c->type.size.mliter = size;
	c->type.workingpressure.mbar = pressure;
	c->depth.mm = switch_depth;
}

// Plans the points and frees the plan and the dive.
static void plan_and_free(struct dive *d, struct diveplan *p)
{
	struct deco_state ds = {};
	struct deco_state *cache = nullptr;
	struct decostop stops[60];
	benchmark::DoNotOptimize(plan(&ds, p, d, 60, stops, &cache, true, false));
	free(cache);
	free_dps(p);
	clear_dive(d);
	free(d);
}

// With a new bottom time for every plan (range 1 = 1), no plan finds the tissue history of an
// earlier one: the first plan of a profile.
static void BM_PlanTrimix(benchmark::State &state)
{
	prefs = default_prefs;
	prefs.display_deco_mode = state.range(0) ? VPMB : BUEHLMANN;
	int plans = 0;
	for (auto _ : state) {
		int bottom = state.range(1) ? 1600 + plans++ % 500 : 1600;
		struct dive *d = alloc_dive();
		set_cylinder(d, 0, 180, 450, 24000, 232000, 66000);
		set_cylinder(d, 1, 350, 250, 11000, 200000, 36000);
		set_cylinder(d, 2, 500, 0, 11000, 200000, 21000);
		set_cylinder(d, 3, 1000, 0, 7000, 200000, 6000);
		struct diveplan p = {};
		p.gflow = 30;
		p.gfhigh = 75;
		p.vpmb_conservatism = 2;
		p.surface_pressure = 1013;
		p.bottomsac = 20000;
		p.decosac = 17000;
		plan_add_segment(&p, 0, 36000, 1, 0, false);
		plan_add_segment(&p, 0, 21000, 2, 0, false);
		plan_add_segment(&p, 0, 6000, 3, 0, false);
		plan_add_segment(&p, 200, 60000, 0, 0, true);
		plan_add_segment(&p, bottom, 60000, 0, 0, true);
		plan_and_free(d, &p);
	}
}
BENCHMARK(BM_PlanTrimix)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// One gas, the default gradient factors, rates and stops: 40 m for 30 min on air (range 0 = 0) or
// 30 m for 60 min on EAN32 (range 0 = 1), descending at 18 m/min. With range 1 = 1 every plan
// has a bottom time a few seconds longer than the last, so none finds the tissue history of an
// earlier one; with 0 the same plan is made again.
static void BM_PlanSingleGas(benchmark::State &state)
{
	prefs = default_prefs;
	prefs.display_deco_mode = BUEHLMANN;
	int depth = state.range(0) ? 30000 : 40000;
	int minutes = state.range(0) ? 60 : 30;
	int o2 = state.range(0) ? 320 : 210;
	int plans = 0;
	for (auto _ : state) {
		int descent = depth / 300;
		int bottom = minutes * 60 - descent + (state.range(1) ? plans++ % 60 : 0);
		struct dive *d = alloc_dive();
		set_cylinder(d, 0, o2, 0, 24000, 232000, 0);
		struct diveplan p = {};
		p.gflow = prefs.gflow;
		p.gfhigh = prefs.gfhigh;
		p.surface_pressure = 1013;
		p.bottomsac = prefs.bottomsac;
		p.decosac = prefs.decosac;
		plan_add_segment(&p, descent, depth, 0, 0, true);
		plan_add_segment(&p, bottom, depth, 0, 0, true);
		plan_and_free(d, &p);
	}
}
BENCHMARK(BM_PlanSingleGas)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
