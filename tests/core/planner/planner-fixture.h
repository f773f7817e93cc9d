// The planner tests' fixture: a dive, a plan and the settings, restored after each test.
#ifndef TESTS_CORE_PLANNER_PLANNER_FIXTURE_H
#define TESTS_CORE_PLANNER_PLANNER_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/deco.h"
#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/planner/planner.h"
#include "core/pref.h"
#include "support/testdive.h"

class Planner : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// The settings are globals that the planner reads, so they are copied here and put back in
		// TearDown.
		saved = prefs;
		saved_b = buehlmann_config;
		saved_v = vpmb_config;
		prefs = default_prefs;
		memset(&plan_, 0, sizeof(plan_));
		dive = new_dive();
	}
	void TearDown() override
	{
		free_dps(&plan_);
		free_test_dive(dive);
		free(cache);
		prefs = saved;
		buehlmann_config = saved_b;
		vpmb_config = saved_v;
		get_error_string();
	}
	// Start and end pressure are both set to the working pressure. A switch depth also adds a plan
	// point of no duration, which free_dps removes, so call this again before planning anew.
	void cylinder(int i, int o2, int he, int size, int pressure, int switch_depth = 0)
	{
		cylinder_t *c = dive->cylinder + i;
		c->gasmix.o2.permille = o2;
		c->gasmix.he.permille = he;
		c->type.size.mliter = size;
		c->type.workingpressure.mbar = pressure;
		c->start.mbar = c->end.mbar = pressure;
		c->depth.mm = switch_depth;
		if (switch_depth)
			plan_add_segment(&plan_, 0, switch_depth, i, 0, false);
	}
	// descent at 18 m/min, then the bottom time
	void square(int depth, int minutes, int cyl = 0)
	{
		plan_.gflow = 30;
		plan_.gfhigh = 75;
		plan_.bottomsac = prefs.bottomsac;
		plan_.decosac = prefs.decosac;
		plan_.surface_pressure = 1013;
		plan_.salinity = 10300;
		plan_.vpmb_conservatism = 0;
		// 18 m/min is 300 mm/s. For 45000 mm and 25 minutes the descent takes 150 s and the bottom
		// 1350 s, so minutes counts from the surface and must exceed the descent.
		int descent = depth / 300;
		plan_add_segment(&plan_, descent, depth, cyl, 0, true);
		plan_add_segment(&plan_, minutes * 60 - descent, depth, cyl, 0, true);
	}
	bool run(bool is_planner = true)
	{
		memset(stops, 0, sizeof(stops));
		memset(&ds, 0, sizeof(ds));
		// The cache outlives the call. Before another plan in the same test, free it and set it to
		// null.
		return plan(&ds, &plan_, dive, 60, stops, &cache, is_planner, false);
	}
	// A new dive, plan and settings within one test.
	void start_over()
	{
		TearDown();
		// TearDown frees the cache but keeps the pointer, which would be freed again at the end of
		// the test.
		cache = nullptr;
		SetUp();
	}
	// Skips levels passed without waiting; 0 means no stop.
	int first_stop() const
	{
		for (int i = 0; i < 60 && stops[i].depth; i++)
			if (stops[i].time)
				return stops[i].depth;
		return 0;
	}
	// Takes the largest time, whatever the order of the points.
	int runtime() const
	{
		int t = 0;
		for (struct divedatapoint *dp = plan_.dp; dp; dp = dp->next)
			t = dp->time > t ? dp->time : t;
		return t;
	}
	std::string notes() const { return dive->notes ? dive->notes : ""; }

	struct preferences saved;
	struct buehlmann_config_t saved_b;
	struct vpmb_config_t saved_v;
	struct diveplan plan_;
	struct dive *dive;
	struct deco_state ds;
	struct deco_state *cache = nullptr;
	struct decostop stops[60];
};

#endif
