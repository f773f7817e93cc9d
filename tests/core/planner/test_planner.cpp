// Plan points, the rebuilt dive, text validation, the planner in its three models and its trials.
#include "core/planner/planner.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/deco.h"
#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/pref.h"
#include "support/tempdir.h"
#include "support/testdive.h"

#include "planner-fixture.h"

namespace
{

TEST_F(Planner, AscentRateByDepth)
{
	prefs.ascrate75 = 1;
	prefs.ascrate50 = 2;
	prefs.ascratestops = 3;
	prefs.ascratelast6m = 4;
	EXPECT_EQ(ascent_velocity(25000, 30000, 0), 1);
	EXPECT_EQ(ascent_velocity(20000, 30000, 0), 2);
	EXPECT_EQ(ascent_velocity(12000, 30000, 0), 3);
	EXPECT_EQ(ascent_velocity(6000, 30000, 0), 4);
	EXPECT_EQ(ascent_velocity(22500, 30000, 0), 2); // exactly 75 %
}

TEST_F(Planner, StopLists)
{
	int levels[] = {0, 3000, 6000, 9000};
	struct gaschanges changes[] = {{6000, 2}, {21000, 1}};
	int *sorted = sort_stops(levels, 4, changes, 2);
	EXPECT_EQ(std::vector<int>(sorted, sorted + 6), (std::vector<int>{0, 0, 3000, 6000, 9000, 21000}));
	free(sorted);

	// the gas list: definitions at or above the depth are changes, ascending; deeper ones may start the
	// ascent
	cylinder(0, 210, 350, 12000, 232000);
	dive->cylinder[0].depth.mm = 66000;
	cylinder(1, 500, 0, 7000, 200000, 21000);
	cylinder(2, 1000, 0, 7000, 200000, 6000);
	cylinder(3, 180, 450, 12000, 232000, 70000);
	cylinder(4, 0, 0, 0, 0);
	plan_add_segment(&plan_, 0, 3000, -1, 0, false); // no cylinder: ignored
	plan_add_segment(&plan_, 60, 50000, 0, 0, true);
	int nr = 0, asc = 0;
	struct gaschanges *g = analyze_gaslist(&plan_, dive, &nr, 50000, &asc);
	ASSERT_EQ(nr, 2);
	EXPECT_EQ(g[0].depth, 6000);
	EXPECT_EQ(g[0].gasidx, 2);
	EXPECT_EQ(g[1].depth, 21000);
	EXPECT_EQ(asc, 0); // 70 m is deeper than the bottom gas' 66 m switch depth
	free(g);
}

TEST_F(Planner, ValidateGas)
{
	struct {
		const char *text;
		int o2, he; // -1: rejected
	} cases[] = {
	    {"EAN32", 320, 0}, {"ean36", 360, 0},     {"21/35", 210, 350}, {"32%", 320, 0},
	    {" 32", 320, 0},   {"air", 209, 0},	      {"AIR", 209, 0},	   {"oxygen", 1000, 0},
	    {"32 ", 320, 0},   {"18.5/45", 185, 450}, {"100", 1000, 0},	   {"80/30", -1, 0},
	    {"0", -1, 0},      {"21/x", -1, 0},	      {"32 x", -1, 0},	   {"air ", -1, 0},
	    {"", -1, 0},       {"   ", -1, 0},	      {"-21", -1, 0},	   {"21/-5", -1, 0},
	    {"101", -1, 0},    {"32.", -1, 0},	      {"ean", -1, 0},	   {"21/35/10", -1, 0},
	};
	for (auto &c : cases) {
		struct gasmix gas = {{7}, {7}};
		int ok = validate_gas(c.text, &gas);
		if (c.o2 < 0) {
			EXPECT_EQ(ok, 0) << "'" << c.text << "'";
			EXPECT_EQ(gas.o2.permille, 7) << "'" << c.text << "'"; // untouched
		} else {
			EXPECT_EQ(ok, 1) << "'" << c.text << "'";
			EXPECT_EQ(gas.o2.permille, c.o2) << "'" << c.text << "'";
			EXPECT_EQ(gas.he.permille, c.he) << "'" << c.text << "'";
		}
	}
	EXPECT_EQ(validate_gas(nullptr, nullptr), 0);
}

TEST_F(Planner, ValidatePo2)
{
	struct {
		const char *text;
		int mbar; // -1: rejected
	} cases[] = {{"1.4", 1400}, {"1.45", 1400}, {"1", 1000},  {" 1.3 ", 1300}, {"0.7", 700},
		     {"1.", -1},    {"-1.4", -1},   {"+1.4", -1}, {"- 1", -1},	   {"x", -1},
		     {"", -1},	    {"1.4bar", -1}, {".5", -1},	  {"3000000", -1}, {"2147483.7", -1}};
	for (auto &c : cases) {
		int mbar = 42;
		int ok = validate_po2(c.text, &mbar);
		EXPECT_EQ(ok, c.mbar >= 0) << "'" << c.text << "'";
		EXPECT_EQ(mbar, c.mbar >= 0 ? c.mbar : 42) << "'" << c.text << "'";
	}
}

TEST_F(Planner, PlanPoints)
{
	EXPECT_TRUE(diveplan_empty(nullptr));
	EXPECT_TRUE(diveplan_empty(&plan_));
	plan_add_segment(&plan_, 0, 21000, 1, 0, false);
	EXPECT_TRUE(diveplan_empty(&plan_)); // gas definitions only
	struct divedatapoint *a = plan_add_segment(&plan_, 300, 20000, 0, 0, true);
	EXPECT_EQ(a->time, 300);
	struct divedatapoint *b = plan_add_segment(&plan_, 600, 20000, 0, 0, true);
	EXPECT_EQ(b->time, 900); // durations become run times
	EXPECT_FALSE(diveplan_empty(&plan_));
	EXPECT_TRUE(b->entered);
	EXPECT_EQ(b->minimum_gas.mbar, 0);

	struct diveplan fresh = {};
	struct divedatapoint *first = create_dp(120, 5000, 0, 0);
	add_to_end_of_diveplan(&fresh, first);
	EXPECT_EQ(first->time, 120); // the first point keeps its own time
	free_dps(&fresh);
	EXPECT_EQ(fresh.dp, nullptr);
}

TEST_F(Planner, RebuiltDiveWithGasAndSetpointChanges)
{
	cylinder(0, 0, 0, 12000, 200000);
	cylinder(1, 500, 0, 7000, 200000);
	plan_.when = 1000000;
	plan_.surface_pressure = 1013;
	plan_.salinity = 10300;
	plan_.bottomsac = 20000;
	plan_.decosac = 15000;
	plan_add_segment(&plan_, 120, 30000, 0, 0, true);
	plan_add_segment(&plan_, 600, 30000, 0, 0, true);
	plan_add_segment(&plan_, 300, 21000, 1, 0, false);
	add_event(&dive->dc, 5, 8, 0, 0, "bookmark"); // dropped
	create_dive_from_plan(&plan_, dive, true);

	struct divecomputer *dc = &dive->dc;
	EXPECT_EQ(dive->when, 1000000);
	ASSERT_EQ(dc->samples, 5); // start, three points and the switch sample
	EXPECT_EQ(dc->sample[0].time.seconds, 0);
	EXPECT_TRUE(dc->sample[0].manually_entered);
	EXPECT_EQ(dc->sample[0].pressure[0].mbar, 200000);
	EXPECT_EQ(dc->sample[3].time.seconds, 721); // previous time + 1 at the previous depth
	EXPECT_EQ(dc->sample[3].depth.mm, 30000);
	EXPECT_EQ(dc->sample[4].time.seconds, 1020);
	EXPECT_FALSE(dc->sample[4].manually_entered);
	struct event *ev = dc->events;
	ASSERT_NE(ev, nullptr);
	EXPECT_STREQ(ev->name, "gaschange");
	EXPECT_EQ(ev->time.seconds, 721);
	EXPECT_EQ(ev->next, nullptr);

	// gas use: bottom SAC at the mean depth of each entered segment, deco SAC for the computed one
	double atm_15 = depth_to_atm(15000, dive), atm_30 = depth_to_atm(30000, dive),
	       atm_25 = depth_to_atm(25500, dive);
	int bottom = (int)lrint(atm_15 * 20000 / 60 * 120) + (int)lrint(atm_30 * 20000 / 60 * 600);
	EXPECT_EQ(dive->cylinder[0].gas_used.mliter, bottom);
	EXPECT_EQ(dive->cylinder[0].deco_gas_used.mliter, 0);
	EXPECT_EQ(dive->cylinder[1].gas_used.mliter, (int)lrint(atm_25 * 15000 / 60 * 300));
	EXPECT_EQ(dive->cylinder[1].deco_gas_used.mliter, dive->cylinder[1].gas_used.mliter);
	EXPECT_LT(dive->cylinder[0].end.mbar, 200000);
	EXPECT_EQ(dc->sample[2].pressure[0].mbar, dive->cylinder[0].end.mbar);

	// a setpoint makes the dive a rebreather dive and is announced at the previous time
	free_dps(&plan_);
	plan_add_segment(&plan_, 120, 30000, 0, 0, true);
	plan_add_segment(&plan_, 600, 30000, 0, 1300, true);
	create_dive_from_plan(&plan_, dive, false);
	EXPECT_EQ(dc->divemode, CCR);
	ASSERT_NE(dc->events, nullptr);
	EXPECT_STREQ(dc->events->name, "SP change");
	EXPECT_EQ(dc->events->time.seconds, 120);
	EXPECT_EQ(dc->events->value, 1300);
	EXPECT_EQ(dc->sample[1].setpoint.mbar, 1300); // also the sample before
}

TEST_F(Planner, CylinderPressureBooking)
{
	cylinder(0, 320, 0, 12000, 200000);
	update_cylinder_pressure(dive, 20000, 20000, 600, 20000, &dive->cylinder[0], false);
	int used = (int)lrint(depth_to_atm(20000, dive) * 20000 / 60 * 600);
	EXPECT_EQ(dive->cylinder[0].gas_used.mliter, used);
	double z = gas_compressibility_factor(&dive->cylinder[0].gasmix, 200.0);
	EXPECT_EQ(dive->cylinder[0].end.mbar, 200000 - (int)lrint(z * used * 1000.0 / 12000));
	// a semi-closed rebreather uses its dump ratio
	dive->dc.divemode = PSCR;
	int before = dive->cylinder[0].gas_used.mliter;
	update_cylinder_pressure(dive, 0, 0, 60, 20000, &dive->cylinder[0], true);
	EXPECT_EQ(dive->cylinder[0].gas_used.mliter - before,
		  (int)lrint(100 * depth_to_atm(0, dive) * 20000 / 1000.0));
	EXPECT_EQ(dive->cylinder[0].deco_gas_used.mliter, dive->cylinder[0].gas_used.mliter - before);
}

TEST_F(Planner, OutsidePlannerModeAscendsDirectly)
{
	cylinder(0, 0, 0, 12000, 200000);
	square(20000, 20);
	EXPECT_FALSE(run(false));
	struct divedatapoint *last = plan_.dp;
	while (last->next)
		last = last->next;
	EXPECT_EQ(last->depth.mm, 0);
	EXPECT_EQ(last->time, 20 * 60 + 266);
	EXPECT_FALSE(last->entered);
}

TEST_F(Planner, WaitUntilAnswersWholeSteps)
{
	cylinder(0, 0, 0, 12000, 200000);
	struct deco_state s;
	clear_deco(&s, 1.013);
	add_segment(&s, depth_to_bar(45000, dive), &dive->cylinder[0].gasmix, 1800, 0, dive, 0);
	for (int clock : {1800, 1861, 2345}) {
		int t = wait_until(&s, dive, clock, clock, 121, 60, 9000, 6000, 45000, 1800,
				   &dive->cylinder[0].gasmix, 0, 1.013);
		EXPECT_EQ(t % 60, 0) << clock;
		EXPECT_GT(t, clock);
		// the stop is long enough, one step less is not
		EXPECT_TRUE(trial_ascent(&s, t - clock, 9000, 6000, 45000, 1800, &dive->cylinder[0].gasmix, 0,
					 1.013, dive));
		if (t - 60 > clock) {
			EXPECT_FALSE(trial_ascent(&s, t - 60 - clock, 9000, 6000, 45000, 1800,
						  &dive->cylinder[0].gasmix, 0, 1.013, dive));
		}
	}
	EXPECT_EQ(wait_until(&s, dive, 172800, 172800, 60, 60, 9000, 6000, 45000, 1800,
			     &dive->cylinder[0].gasmix, 0, 1.013),
		  180000);
}

TEST_F(Planner, BuehlmannDecoPlan)
{
	cylinder(0, 0, 0, 24000, 232000);
	square(45000, 25);
	EXPECT_TRUE(run());
	int first = first_stop();
	EXPECT_EQ(first % 3000, 0);
	EXPECT_GE(first, 9000);
	EXPECT_LE(first, 30000);
	// stops get shallower, the table ends with depth 0, the plan ends at the surface
	int i = 0, prev = 1000000;
	for (; i < 60 && stops[i].depth; i++) {
		EXPECT_LT(stops[i].depth, prev);
		prev = stops[i].depth;
	}
	EXPECT_LT(i, 60);
	EXPECT_EQ(stops[i - 1].depth, 3000);
	EXPECT_GT(runtime(), 25 * 60 + 45000 / 150 + 5 * 60); // some minutes of stops
	EXPECT_EQ(dive->dc.sample[dive->dc.samples - 1].depth.mm, 0);
	EXPECT_GT(dive->dc.duration.seconds, 25 * 60);
	// the plan keeps its gradient factors to itself
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, saved_b.gf_low);
	EXPECT_NE(notes().find("Deco model: Bühlmann ZHL-16C with GFLow = 30% and GFHigh = 75%"),
		  std::string::npos);
	EXPECT_NE(notes().find("Runtime: "), std::string::npos);

	// less conservative gradient factors: a shallower first stop and a shorter ascent
	int conservative_runtime = runtime();
	free_dps(&plan_);
	free(cache);
	cache = nullptr;
	square(45000, 25);
	plan_.gflow = 80;
	plan_.gfhigh = 80;
	run();
	EXPECT_LT(first_stop(), first);
	EXPECT_LT(runtime(), conservative_runtime);

	// the last-stop preference moves the last stop to 6 m
	free_dps(&plan_);
	free(cache);
	cache = nullptr;
	prefs.last_stop = true;
	square(45000, 25);
	run();
	for (i = 0; i < 60 && stops[i].depth; i++)
		EXPECT_NE(stops[i].depth, 3000);
	EXPECT_EQ(stops[i - 1].depth, 6000);
}

TEST_F(Planner, NoStopsNeeded)
{
	cylinder(0, 0, 0, 12000, 232000);
	square(12000, 30);
	EXPECT_FALSE(run());
	EXPECT_EQ(first_stop(), 0);
}

TEST_F(Planner, TrimixWithDecoGasesSwitchesAtTheirDepths)
{
	cylinder(0, 180, 450, 24000, 232000);
	cylinder(1, 500, 0, 11000, 200000, 21000);
	cylinder(2, 1000, 0, 7000, 200000, 6000);
	square(60000, 20);
	EXPECT_TRUE(run());
	std::vector<std::pair<int, int>> switches; // time, cylinder
	for (struct event *ev = dive->dc.events; ev; ev = ev->next)
		if (!strcmp(ev->name, "gaschange"))
			switches.push_back({ev->time.seconds, ev->gas.index});
	ASSERT_EQ(switches.size(), 2u);
	EXPECT_EQ(switches[0].second, 1);
	EXPECT_EQ(switches[1].second, 2);
	EXPECT_EQ(get_depth_at_time(&dive->dc, switches[0].first), 21000);
	EXPECT_EQ(get_depth_at_time(&dive->dc, switches[1].first), 6000);
	EXPECT_GT(dive->cylinder[1].deco_gas_used.mliter, 0);
	EXPECT_GT(dive->cylinder[2].deco_gas_used.mliter, 0);
	EXPECT_NE(notes().find("EAN50"), std::string::npos);
}

TEST_F(Planner, OxygenBreaks)
{
	prefs.doo2breaks = true;
	prefs.last_stop = true;
	cylinder(0, 210, 350, 24000, 232000);
	cylinder(1, 1000, 0, 11000, 200000, 6000);
	square(60000, 30);
	EXPECT_TRUE(run());
	// at 6 m: 12 minutes of oxygen, 6 of back gas, and so on
	std::vector<int> o2_stays;
	for (int i = 0; i < 60 && stops[i].depth; i++)
		if (stops[i].depth == 6000 && stops[i].time)
			o2_stays.push_back(stops[i].time);
	ASSERT_GE(o2_stays.size(), 3u);
	EXPECT_EQ(o2_stays[0], 720);
	EXPECT_EQ(o2_stays[1], 360);
	int switches_back = 0;
	for (struct event *ev = dive->dc.events; ev; ev = ev->next)
		if (!strcmp(ev->name, "gaschange") && ev->gas.index == 0)
			switches_back++;
	EXPECT_GE(switches_back, 1);
}

TEST_F(Planner, VpmbPlanIsMoreConservativeWithConservatism)
{
	prefs.display_deco_mode = VPMB;
	cylinder(0, 180, 450, 24000, 232000);
	cylinder(1, 500, 0, 11000, 200000, 21000);
	square(60000, 20);
	EXPECT_TRUE(run());
	int nominal = runtime();
	EXPECT_GT(plan_.eff_gfhigh, 0);
	EXPECT_LT(plan_.eff_gfhigh, 150);
	EXPECT_NE(notes().find("Deco model: VPM-B at nominal conservatism"), std::string::npos);

	free_dps(&plan_);
	free(cache);
	cache = nullptr;
	cylinder(1, 500, 0, 11000, 200000, 21000);
	square(60000, 20);
	plan_.vpmb_conservatism = 4;
	EXPECT_TRUE(run());
	EXPECT_GT(runtime(), nominal);
	EXPECT_NE(notes().find("Deco model: VPM-B at +4 conservatism"), std::string::npos);
}

TEST_F(Planner, RecreationalStaysUntilAscentOrGasRunsOut)
{
	prefs.display_deco_mode = RECREATIONAL;
	cylinder(0, 0, 0, 12000, 200000);
	square(18000, 10);
	EXPECT_FALSE(run());
	// the bottom is stretched, then a safety stop of 3 minutes at 5 m
	int at5 = 0;
	for (struct divedatapoint *dp = plan_.dp; dp; dp = dp->next)
		if (dp->depth.mm == 5000)
			at5++;
	EXPECT_EQ(at5, 2);
	EXPECT_GT(runtime(), 10 * 60 + 3 * 60);
	EXPECT_TRUE(enough_gas(dive, 0) || dive->cylinder[0].end.mbar < 60000);
	EXPECT_NE(notes().find("Recreational mode"), std::string::npos);
}

TEST_F(Planner, RecreationalShallowPlanWithoutCylinderDataEnds)
{
	prefs.display_deco_mode = RECREATIONAL;
	cylinder(0, 0, 0, 0, 0); // no size, no pressure: gas never runs out
	square(4000, 10);
	EXPECT_FALSE(run());
	EXPECT_NE(notes().find("Decompression calculation aborted due to excessive time"), std::string::npos);
}

TEST_F(Planner, ConcurrentPlansDoNotDisturbEachOther)
{
	auto one = [](int gflow, int gfhigh, enum deco_mode mode, std::vector<int> *out) {
		TestDive owned;
		struct dive *d = owned.get();
		d->cylinder[0].gasmix = {{180}, {450}};
		d->cylinder[0].type.size.mliter = 24000;
		d->cylinder[0].type.workingpressure.mbar = 232000;
		d->cylinder[1].gasmix = {{500}, {0}};
		d->cylinder[1].type.size.mliter = 11000;
		d->cylinder[1].type.workingpressure.mbar = 200000;
		d->cylinder[1].depth.mm = 21000;
		struct diveplan p = {};
		p.gflow = gflow;
		p.gfhigh = gfhigh;
		p.surface_pressure = 1013;
		p.bottomsac = 20000;
		p.decosac = 17000;
		plan_add_segment(&p, 0, 21000, 1, 0, false);
		plan_add_segment(&p, 200, 60000, 0, 0, true);
		plan_add_segment(&p, 1000, 60000, 0, 0, true);
		struct deco_state s = {};
		struct deco_state *c = nullptr;
		struct decostop table[60];
		(void)mode;
		plan(&s, &p, d, 60, table, &c, true, false);
		for (struct divedatapoint *dp = p.dp; dp; dp = dp->next) {
			out->push_back(dp->time);
			out->push_back(dp->depth.mm);
		}
		free(c);
		free_dps(&p);
	};
	std::vector<int> a_alone, b_alone, a, b;
	one(30, 70, BUEHLMANN, &a_alone);
	one(90, 90, BUEHLMANN, &b_alone);
	ASSERT_NE(a_alone, b_alone);
	for (int round = 0; round < 3; round++) {
		a.clear();
		b.clear();
		std::thread ta(one, 30, 70, BUEHLMANN, &a), tb(one, 90, 90, BUEHLMANN, &b);
		ta.join();
		tb.join();
		EXPECT_EQ(a, a_alone);
		EXPECT_EQ(b, b_alone);
	}
}

} // namespace

namespace
{
// The tissues after a descent at 18 m/min and minutes at depth on one gas, with VPM-B's gradients
// and first ceiling set as a plan's ascent starts; the smoothed ceiling there.
struct deco_state after_bottom(const struct dive *dive, const struct gasmix *mix, int depth, int minutes,
			       int *ceiling)
{
	struct deco_state ds;
	clear_deco(&ds, 1.013);
	clear_vpmb_state(&ds);
	for (int d = 0; d < depth; d += 300)
		add_segment(&ds, depth_to_bar(d, dive), mix, 1, 0, dive, 0);
	add_segment(&ds, depth_to_bar(depth, dive), mix, minutes * 60, 0, dive, 0);
	nuclear_regeneration(&ds, minutes * 60);
	vpmb_start_gradient(&ds);
	*ceiling = deco_allowed_depth(tissue_tolerance_calc(&ds, dive, depth_to_bar(depth, dive)), 1.013,
				      dive, true);
	ds.first_ceiling_pressure.mbar = depth_to_mbar(*ceiling, dive);
	return ds;
}
} // namespace

// A trial's "is the ceiling deeper than the next depth" answer must be exactly what the tolerance
// says, also right at the depth where it turns: VPM-B answers from bounds of the later fixed-point
// passes when they tell. Trimix and air bottoms, every conservatism, waits at several stops, and
// each pressure asked at the ceiling's own depth and a millimetre above it.
TEST_F(Planner, TrialCeilingAnswersAsTheTolerance)
{
	struct Bottom {
		int o2, he, depth, minutes;
	} bottoms[] = {
	    {180, 450, 60000, 18}, {210, 0, 40000, 30}, {120, 650, 90000, 15}, {320, 0, 30000, 60}};
	for (enum deco_mode mode : {VPMB, BUEHLMANN}) {
		for (const Bottom &b : bottoms) {
			for (int conservatism = 0; conservatism <= 4; conservatism += 2) {
				SCOPED_TRACE(std::to_string(b.depth) + " mm, " + std::to_string(b.he) +
					     " he, +" + std::to_string(conservatism) +
					     (mode == VPMB ? " VPM-B" : " Bühlmann"));
				start_over();
				prefs.display_deco_mode = mode;
				set_vpmb_conservatism(conservatism);
				set_gf(30, 75);
				struct gasmix mix = {};
				mix.o2.permille = b.o2;
				mix.he.permille = b.he;
				int ceiling;
				struct deco_state base =
				    after_bottom(dive, &mix, b.depth, b.minutes, &ceiling);
				ASSERT_GT(ceiling, 0);
				int checked = 0;
				for (int stop = (ceiling + 2999) / 3000 * 3000; stop > 0; stop -= 3000) {
					for (int wait = 0; wait <= 1200; wait += 170) {
						struct deco_state ds = base;
						add_segment(&ds, depth_to_bar(stop, dive), &mix, wait + 1, 0,
							    dive, 0);
						for (int at = stop; at >= stop - 3000 && at >= 0; at -= 250) {
							double pressure = depth_to_bar(at, dive);
							struct deco_state probe = ds;
							int exact = deco_allowed_depth(
							    tissue_tolerance_of_trial(&probe, dive, pressure),
							    1.013, dive, true);
							double gf_low_pressure =
							    probe.gf_low_pressure_this_dive;
							for (int depth :
							     {exact - 1, exact, exact - 3000, exact + 3000}) {
								probe = ds;
								EXPECT_EQ(trial_ceiling_deeper(&probe, dive,
											       pressure,
											       1.013, depth),
									  exact > depth)
								    << "stop " << stop << " wait " << wait
								    << " at " << at << " depth " << depth;
								// later steps of the trial start from it
								EXPECT_EQ(probe.gf_low_pressure_this_dive,
									  gf_low_pressure);
								checked++;
							}
						}
					}
				}
				EXPECT_GT(checked, 100);
			}
		}
	}
}

// A trial asked as a whole (the wait, then all steps) must answer as the wait and each step
// loaded and asked in turn: air and EAN32 under Bühlmann (the helium-free way, with its bounds
// over all steps and the exact way where they do not tell), several gradient factors, last stops
// and waters, steps of 1 to 30 cm, waits that turn the answer at every stop; trimix and VPM-B
// are left to the step-by-step way.
TEST_F(Planner, TrialsAnswerAsEachStepInTurn)
{
	struct Bottom {
		int o2, he, depth, minutes;
	} bottoms[] = {{210, 0, 40000, 30}, {320, 0, 30000, 60}, {180, 450, 60000, 18}, {210, 0, 60000, 12}};
	struct Setting {
		enum deco_mode mode;
		int gflow, gfhigh, last_stop_m, salinity;
	} settings[] = {{BUEHLMANN, 30, 75, 0, 0},     {BUEHLMANN, 100, 100, 0, 0}, {BUEHLMANN, 50, 85, 6, 0},
			{BUEHLMANN, 20, 90, 0, 10000}, {BUEHLMANN, 40, 70, 3, 0},   {VPMB, 30, 75, 0, 0}};
	int answers[2] = {0, 0};
	for (const Setting &set : settings) {
		for (const Bottom &b : bottoms) {
			SCOPED_TRACE(std::to_string(b.depth) + " mm, " + std::to_string(b.o2) + "/" +
				     std::to_string(b.he) + ", GF " + std::to_string(set.gflow) + "/" +
				     std::to_string(set.gfhigh) + (set.mode == VPMB ? " VPM-B" : ""));
			start_over();
			prefs.display_deco_mode = set.mode;
			set_gf(set.gflow, set.gfhigh);
			buehlmann_config.last_deco_stop_in_mtr = set.last_stop_m;
			dive->dc.salinity = set.salinity;
			struct gasmix mix = {};
			mix.o2.permille = b.o2;
			mix.he.permille = b.he;
			int ceiling;
			struct deco_state base = after_bottom(dive, &mix, b.depth, b.minutes, &ceiling);
			for (int stop = (ceiling + 2999) / 3000 * 3000 + 3000; stop > 0; stop -= 3000) {
				struct deco_state at_stop = base;
				add_segment(&at_stop, depth_to_bar(stop, dive), &mix, 31, 0, dive, 0);
				struct gas_pressures wait_inspired;
				inspired_pressures(&wait_inspired, depth_to_bar(stop, dive), &mix, 0, dive);
				for (int wait = 0; wait <= 1500; wait += 110) {
					for (int stride : {300, 100, 10}) {
						std::vector<trial_step> steps;
						for (int at = stop; at > stop - 3000 && at > 0;
						     at -= stride) {
							trial_step step;
							step.pressure = depth_to_bar(at, dive);
							struct gas_pressures inspired;
							inspired_pressures(&inspired, step.pressure, &mix, 0,
									   dive);
							step.n2 = inspired.n2;
							step.he = inspired.he;
							step.next_depth = at - stride > 0 ? at - stride : 0;
							steps.push_back(step);
						}
						struct deco_state turn = at_stop;
						load_inspired(&turn, &wait_inspired, wait);
						bool clear = true;
						for (const trial_step &step : steps) {
							struct gas_pressures inspired = {0.0, step.n2,
											 step.he};
							load_inspired(&turn, &inspired, 2);
							if (trial_ceiling_deeper(&turn, dive, step.pressure,
										 1.013, step.next_depth)) {
								clear = false;
								break;
							}
						}
						struct deco_state whole = at_stop;
						int answer =
						    trial_clear(&whole, dive, &wait_inspired, wait,
								steps.data(), (int)steps.size(), 2, 1.013);
						bool applies = set.mode != VPMB && steps.size() <= 32;
						EXPECT_EQ(answer, applies ? (int)clear : -1)
						    << "stop " << stop << " wait " << wait << " stride "
						    << stride;
						EXPECT_EQ(memcmp(&whole, &at_stop, sizeof(whole)), 0);
						answers[clear]++;
					}
				}
			}
		}
	}
	EXPECT_GT(answers[0], 500);
	EXPECT_GT(answers[1], 500);
}
