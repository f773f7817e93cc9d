// Plot data built from real dive records: entry times, events, limits and axes, speeds, partial
// pressures, rebreather values, SAC and the cylinder pressure curves.
#include "core/profile.h"
#include "support/tempdir.h"
#include "support/testdive.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/gaspressures.h"
#include "core/membuffer.h"
#include "core/parse.h"
#include "core/pref.h"

namespace
{

// A dive owned by the test, built sample by sample.
struct ProfileDive : TestDive {
	ProfileDive() { d->dc.surface_pressure.mbar = 1013; }
	struct sample *sample(int t, int depth, int mbar = 0, int sensor = 0)
	{
		struct sample *s = prepare_sample(&d->dc);
		s->time.seconds = t;
		s->depth.mm = depth;
		s->ndl.seconds = 0;
		s->bearing.degrees = 0;
		if (mbar) {
			s->pressure[0].mbar = mbar;
			s->sensor[0] = sensor;
		}
		finish_sample(&d->dc);
		if (depth > d->maxdepth.mm)
			d->maxdepth.mm = depth;
		return d->dc.sample + d->dc.samples - 1;
	}
	void cylinder(int i, int o2, int he, int start, int end, int size = 12000)
	{
		cylinder_t *c = d->cylinder + i;
		c->gasmix.o2.permille = o2;
		c->gasmix.he.permille = he;
		c->start.mbar = start;
		c->end.mbar = end;
		c->type.size.mliter = size;
		c->type.workingpressure.mbar = 232000;
	}
	struct event *gaschange(int t, int cyl)
	{
		struct event *ev = add_event(&d->dc, t, 25, cyl + 1,
					     d->cylinder[cyl].gasmix.o2.permille / 10 +
						 (d->cylinder[cyl].gasmix.he.permille / 10 << 16),
					     "gaschange");
		ev->gas.index = cyl;
		return ev;
	}
	struct plot_info build(bool fast = false)
	{
		struct plot_info pi = calculate_max_limits_new(d, &d->dc);
		create_plot_info_new(d, &d->dc, &pi, fast, nullptr);
		return pi;
	}
};

class Profile : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		saved = prefs;
		prefs.zoomed_plot = false;
		prefs.modpO2 = 1.6;
	}
	void TearDown() override { prefs = saved; }
	struct preferences saved;
};

std::vector<int> times(const struct plot_info &pi)
{
	std::vector<int> t;
	for (int i = 0; i < pi.nr; i++)
		t.push_back(pi.entry[i].sec);
	return t;
}

const struct plot_data *at(const struct plot_info &pi, int sec)
{
	for (int i = 0; i < pi.nr; i++)
		if (pi.entry[i].sec == sec)
			return pi.entry + i;
	return nullptr;
}

TEST_F(Profile, EntriesAtSamplesFillTimesAndPadding)
{
	ProfileDive t;
	t.sample(0, 5000);
	t.sample(65, 5000);
	struct plot_info pi = t.build();
	EXPECT_EQ(pi.maxtime, 65);
	EXPECT_EQ(times(pi), (std::vector<int>{0, 0, 0, 10, 20, 30, 40, 50, 60, 65, 66, 67}));
	// padding is empty; fill entries are copies with the depth between the samples
	EXPECT_EQ(pi.entry[0].depth, 0);
	EXPECT_EQ(pi.entry[11].depth, 0);
	EXPECT_EQ(pi.entry[4].depth, 5000);
	EXPECT_EQ(pi.entry[4].ndl, -1);
	EXPECT_EQ(pi.entry[4].bearing, -1);
	EXPECT_EQ(pi.entry[9].ndl, 0);
	// the integral of depth over time
	EXPECT_EQ(pi.entry[9].running_sum, 65 * 5000);
}

// Seven hours at 100 m: the depth integral passes 2^31 mm·s and must not wrap.
TEST_F(Profile, MeanDepthOfALongDeepDive)
{
	ProfileDive t;
	t.sample(0, 0);
	t.sample(60, 100000);
	t.sample(7 * 3600, 100000);
	t.sample(7 * 3600 + 600, 0);
	struct plot_info pi = t.build();
	const struct plot_data *end = at(pi, 7 * 3600);
	ASSERT_NE(end, nullptr);
	EXPECT_EQ(end->running_sum, 30LL * 100000 + (7LL * 3600 - 60) * 100000);
	EXPECT_NEAR((double)end->running_sum / end->sec, 99880, 1);
}

TEST_F(Profile, EventEntriesAndOutOfOrderSamples)
{
	ProfileDive t;
	t.sample(0, 10000);
	t.sample(20, 20000);
	t.sample(40, 30000);
	t.sample(35, 31000); // not after the previous one: placed at 40 s
	t.sample(60, 20000);
	add_event(&t.d->dc, 25, 8, 0, 0, "bookmark");
	add_event(&t.d->dc, 50, 8, 0, 0, "bookmark"); // at a fill time
	add_event(&t.d->dc, 60, 8, 0, 0, "bookmark"); // at a sample time
	add_event(&t.d->dc, 90, 8, 0, 0, "bookmark"); // after the last sample
	struct plot_info pi = t.build();
	EXPECT_EQ(times(pi), (std::vector<int>{0, 0, 0, 10, 20, 25, 30, 40, 40, 50, 60, 90, 91, 92}));
	const struct plot_data *ev = pi.entry + 5;
	EXPECT_EQ(ev->depth, 22500); // a quarter of the way from 20 m to 30 m
	EXPECT_EQ(ev->ndl, -1);
	EXPECT_EQ(pi.entry[8].depth, 31000);
	EXPECT_EQ(pi.entry[11].depth, 0); // after the samples: at the surface
}

TEST_F(Profile, EntriesStayInsideTheArrayWhateverTheLimits)
{
	// limits that do not match the samples must not lead to writes past the entries
	ProfileDive t;
	for (int s = 0; s <= 600; s += 60)
		t.sample(s, 10000);
	for (int s = 5; s < 600; s += 50)
		add_event(&t.d->dc, s, 8, 0, 0, "bookmark");
	struct plot_info pi = {};
	pi.maxtime = 0;
	create_plot_info_new(t.d, &t.d->dc, &pi, false, nullptr);
	ASSERT_NE(pi.entry, nullptr);
	EXPECT_GE(pi.nr, 4);
	EXPECT_EQ(pi.entry[pi.nr - 1].sec, pi.entry[pi.nr - 2].sec + 1);
}

TEST_F(Profile, LimitsOverAllComputers)
{
	ProfileDive t;
	t.d->mintemp.mkelvin = 290000;
	t.d->maxtemp.mkelvin = 295000;
	for (int i = 0; i < MAX_CYLINDERS; i++)
		t.d->cylinder[i].start.mbar = 0;
	t.d->cylinder[0].start.mbar = 200000;
	struct sample *s = t.sample(0, 300, 210000);
	s->temperature.mkelvin = 280000; // colder samples do not lower the minimum
	s->heartbeat = 80;
	s = t.sample(100, 20000, 150000);
	s->temperature.mkelvin = 300000;
	s->heartbeat = 120;
	t.sample(200, 500); // ascent ends this sample: still counts
	t.sample(300, 200); // surface only: does not
	add_event(&t.d->dc, 250, 8, 0, 0, "bookmark");

	// a computer outside the dive's list is walked too
	struct divecomputer other = {};
	other.samples = other.alloc_samples = 1;
	other.sample = (struct sample *)calloc(1, sizeof(struct sample));
	other.sample[0].time.seconds = 400;
	other.sample[0].depth.mm = 25000;
	other.sample[0].heartbeat = 60;

	struct plot_info pi = calculate_max_limits_new(t.d, &other);
	EXPECT_EQ(pi.maxdepth, 25000);
	EXPECT_EQ(pi.maxtime, 400);
	EXPECT_EQ(pi.mintemp, 290000);
	EXPECT_EQ(pi.maxtemp, 300000);
	EXPECT_EQ(pi.minpressure, 0); // empty slots count
	EXPECT_EQ(pi.maxpressure, 210000);
	EXPECT_EQ(pi.minhr, 0); // the samples without a heart rate count as 0
	EXPECT_EQ(pi.maxhr, 120);

	struct plot_info own = calculate_max_limits_new(t.d, &t.d->dc);
	EXPECT_EQ(own.maxtime, 250); // the event
	EXPECT_EQ(own.maxdepth, 20000);
	free(other.sample);

	// all 20 slots with a start pressure: the range comes from the samples and slots
	for (int i = 0; i < MAX_CYLINDERS; i++)
		t.d->cylinder[i].start.mbar = 180000;
	own = calculate_max_limits_new(t.d, &t.d->dc);
	EXPECT_EQ(own.minpressure, 150000);
}

TEST_F(Profile, TemperatureCarriedForward)
{
	ProfileDive t;
	t.sample(0, 2000)->temperature.mkelvin = 293000;
	t.sample(30, 10000);
	t.sample(60, 12000)->temperature.mkelvin = 288000;
	struct plot_info pi = t.build();
	EXPECT_EQ(at(pi, 30)->temperature, 293000);
	EXPECT_EQ(at(pi, 40)->temperature, 293000);
	EXPECT_EQ(at(pi, 60)->temperature, 288000);
}

TEST_F(Profile, AxisEnds)
{
	struct {
		int maxtime;
		enum plot_dive_type type;
		bool zoomed;
		int expect;
	} times[] = {
	    {1200, AIR, false, 1350},	{1200, AIR, true, 1380},      {240, AIR, false, 390},
	    {240, AIR, true, 300},	{90, FREEDIVING, false, 105}, {90, FREEDIVING, true, 120},
	    {30, FREEDIVING, true, 60},
	};
	for (auto &c : times) {
		struct plot_info pi = {};
		pi.maxtime = c.maxtime;
		pi.dive_type = c.type;
		prefs.zoomed_plot = c.zoomed;
		EXPECT_EQ(get_maxtime(&pi), c.expect) << c.maxtime << " zoomed " << c.zoomed;
	}
	struct {
		int maxdepth;
		bool zoomed;
		double maxpp;
		int expect;
	} depths[] = {
	    {5000, false, 0, 30000}, {31000, false, 0, 40000}, {5000, true, 0, 10000},
	    {27000, true, 0, 30000}, {27001, true, 0, 40000},  {5000, false, 1.5, 43500},
	};
	for (auto &c : depths) {
		struct plot_info pi = {};
		pi.maxdepth = c.maxdepth;
		pi.maxpp = c.maxpp;
		prefs.zoomed_plot = c.zoomed;
		EXPECT_EQ(get_maxdepth(&pi), c.expect) << c.maxdepth << " zoomed " << c.zoomed;
	}
}

TEST_F(Profile, SpeedClasses)
{
	struct {
		int speed;
		velocity_t v;
	} cases[] = {{0, STABLE},  {24, STABLE},     {25, SLOW},   {-25, STABLE},   {-26, SLOW},
		     {151, SLOW},  {152, MODERATE},  {-76, SLOW},  {-77, MODERATE}, {303, MODERATE},
		     {304, FAST},  {-152, MODERATE}, {-153, FAST}, {506, FAST},	    {507, CRAZY},
		     {-304, FAST}, {-305, CRAZY}};
	for (auto &c : cases)
		EXPECT_EQ(velocity(c.speed), c.v) << c.speed;
}

TEST_F(Profile, SpeedOfShortStepsIsMeasuredOverFifteenSeconds)
{
	ProfileDive t;
	for (int s = 0; s <= 60; s += 5)
		t.sample(s, 10000);
	t.sample(65, 11000); // 200 mm/s over 5 s: moderate on its own
	struct plot_info pi = t.build();
	const struct plot_data *e = at(pi, 65);
	EXPECT_EQ(e->speed, 200);		     // kept
	EXPECT_EQ(e->velocity, velocity(1000 / 15)); // over the 15 s before: slow
	EXPECT_EQ(e->velocity, SLOW);
}

TEST_F(Profile, ShallowestAndDeepestWithinTheWindow)
{
	ProfileDive t;
	unsigned int seed = 7;
	for (int s = 0; s < 3000; s += 7) {
		seed = seed * 1103515245 + 12345;
		t.sample(s, 1000 + (seed >> 8) % 40000);
	}
	struct plot_info pi = t.build(true);
	for (int i = 0; i < pi.nr; i++) {
		int min = -1, max = -1;
		for (int j = 0; j < pi.nr; j++) {
			if (abs(pi.entry[j].sec - pi.entry[i].sec) > 270)
				continue;
			if (min < 0 || pi.entry[j].depth < pi.entry[min].depth)
				min = j;
			if (max < 0 || pi.entry[j].depth > pi.entry[max].depth)
				max = j;
		}
		ASSERT_EQ(pi.entry[i].min, min) << i;
		ASSERT_EQ(pi.entry[i].max, max) << i;
	}
	// smoothing weights the neighbours 1 2 3 2 1
	int i = 10;
	const struct plot_data *e = pi.entry + i;
	EXPECT_EQ(e->smoothed,
		  (e[-2].depth + 2 * e[-1].depth + 3 * e[0].depth + 2 * e[1].depth + e[2].depth + 4) / 9);
}

TEST_F(Profile, OpenCircuitPartialPressuresAndEquivalentDepths)
{
	struct {
		int o2, he, depth;
	} cases[] = {{0, 0, 30000}, {320, 0, 30000}, {210, 350, 60000}, {500, 0, 6000}};
	for (auto &c : cases) {
		ProfileDive t;
		t.cylinder(0, c.o2, c.he, 0, 0);
		t.sample(0, c.depth);
		t.sample(60, c.depth);
		struct plot_info pi = t.build();
		const struct plot_data *e = at(pi, 30);
		double amb = depth_to_bar(c.depth, t.d);
		double fo2 = (c.o2 ? c.o2 : 209) / 1000.0, fhe = c.he / 1000.0, fn2 = 1 - fo2 - fhe;
		EXPECT_NEAR(e->pressures.o2, fo2 * amb, 1e-9);
		EXPECT_NEAR(e->pressures.n2, fn2 * amb, 1e-9);
		EXPECT_NEAR(e->pressures.he, fhe * amb, 1e-9);
		// fractions in whole permille, 10 m of water per bar
		int n2_permille = (int)(1000.0 * e->pressures.n2 / amb);
		int he_permille = (int)(1000.0 * e->pressures.he / amb);
		EXPECT_NEAR(n2_permille, fn2 * 1000, 1.01); // truncated
		double depth = c.depth + 10000;
		EXPECT_NEAR(e->end, (1000 - he_permille) * depth / 1000 - 10000, 1e-6);
		EXPECT_NEAR(e->ead, depth * n2_permille / 781 - 10000, 1e-6);
		EXPECT_NEAR(e->eadd, depth * (fo2 * 1331 + fn2 * 1165 + fhe * 166) / 1188044 * 1000 - 10000,
			    1e-6);
		EXPECT_EQ(e->mod, gas_mod(&t.d->cylinder[0].gasmix, pressure_t{1600}, t.d, 1).mm);
		EXPECT_EQ(e->density, gas_density(&t.d->cylinder[0].gasmix, depth_to_mbar(c.depth, t.d)));
		EXPECT_EQ(e->o2pressure.mbar, 0);
	}
	// trimix 21/35 at 60 m is narcotic like 35.5 m of air
	{
		ProfileDive t;
		t.cylinder(0, 210, 350, 0, 0);
		t.sample(0, 60000);
		t.sample(60, 60000);
		EXPECT_NEAR(at(t.build(), 30)->end, 35500, 70);
	}
	// shallow nitrox: negative equivalent depths become 0
	ProfileDive t;
	t.cylinder(0, 320, 0, 0, 0);
	t.sample(0, 0);
	t.sample(60, 40000);
	struct plot_info pi = t.build();
	EXPECT_EQ(pi.dive_type, NITROX);
	EXPECT_EQ(pi.entry[1].ead, 0);
	EXPECT_EQ(pi.entry[0].ead, 0); // entry 0 is left alone
	EXPECT_GT(at(pi, 60)->density, at(pi, 30)->density);
}

TEST_F(Profile, DiveType)
{
	struct {
		int o2, he;
		enum dive_comp_type mode;
		enum plot_dive_type type;
	} cases[] = {
	    {0, 0, OC, AIR}, {320, 0, OC, NITROX}, {210, 350, OC, TRIMIX}, {0, 0, FREEDIVE, FREEDIVING}};
	for (auto &c : cases) {
		ProfileDive t;
		t.cylinder(0, c.o2, c.he, 0, 0);
		t.d->dc.divemode = c.mode;
		t.sample(0, 5000);
		t.sample(30, 5000);
		EXPECT_EQ(t.build().dive_type, c.type);
	}
}

TEST_F(Profile, SensorVote)
{
	struct {
		int sensors;
		int r[3];
		int expect;
	} cases[] = {
	    {3, {1000, 1020, 1200}, 1010}, // high outlier dropped
	    {3, {900, 1000, 1010}, 1005},  // low outlier dropped
	    {3, {1000, 1050, 1090}, 1046}, // all agree
	    {3, {800, 1000, 1200}, 1000},  // none agree: mean of all
	    {3, {1200, 0, 1000}, 1100},	   // two readings
	    {3, {0, 0, 1150}, 1150},	   // one reading
	    {3, {0, 0, 0}, 1300},	   // none: the setpoint
	    {5, {1000, 1020, 1200}, 1010}, // never more than three sensors
	    {2, {1000, 1200, 5000}, 1100}, // only the sensors the computer has
	};
	for (auto &c : cases) {
		struct divecomputer dc = {};
		dc.no_o2sensors = c.sensors;
		struct plot_data e = {};
		e.o2pressure.mbar = 1300;
		for (int i = 0; i < 3; i++)
			e.o2sensor[i].mbar = c.r[i];
		EXPECT_EQ(calculate_ccr_po2(&e, &dc), c.expect) << c.r[0] << " " << c.r[1] << " " << c.r[2];
	}
}

TEST_F(Profile, RebreatherSetpointAndSensors)
{
	ProfileDive t;
	t.d->dc.divemode = CCR;
	t.d->dc.no_o2sensors = 2;
	t.sample(0, 0)->setpoint.mbar = 1300;
	struct sample *s = t.sample(60, 30000);
	s->setpoint.mbar = 1300;
	s->o2sensor[0].mbar = 1250;
	s->o2sensor[1].mbar = 1270;
	s = t.sample(120, 30000);
	s->setpoint.mbar = 1300;
	s->o2sensor[0].mbar = 1290; // the second sensor carries its last reading
	struct plot_info pi = t.build();
	EXPECT_EQ(pi.entry[2].o2pressure.mbar, 1013); // never above the ambient pressure
	EXPECT_EQ(at(pi, 60)->o2pressure.mbar, 1260);
	EXPECT_EQ(at(pi, 120)->o2sensor[1].mbar, 1270);
	EXPECT_EQ(at(pi, 120)->o2pressure.mbar, 1280);
	EXPECT_EQ(at(pi, 120)->o2setpoint.mbar, 1300);
	EXPECT_NEAR(at(pi, 120)->pressures.o2, 1.28, 1e-9);
	// fill entries copy the sensors of the entry before
	EXPECT_EQ(at(pi, 70)->o2pressure.mbar, 1260);
}

TEST_F(Profile, SetpointChangeEvents)
{
	ProfileDive t;
	t.sample(0, 10000);
	t.sample(60, 30000);
	t.sample(120, 30000);
	add_event(&t.d->dc, 50, 20, 0, 1300, "SP change");
	EXPECT_EQ(t.d->dc.divemode, OC);
	struct plot_info pi = t.build();
	EXPECT_EQ(t.d->dc.divemode, CCR); // the record itself changes
	EXPECT_EQ(at(pi, 40)->o2pressure.mbar, 0);
	EXPECT_EQ(at(pi, 60)->o2pressure.mbar, 1300);
	EXPECT_EQ(at(pi, 120)->o2pressure.mbar, 1300);
	// a later switch back to 0 (open circuit bail-out) holds from then on
	add_event(&t.d->dc, 100, 20, 0, 0, "SP change");
	pi = t.build();
	EXPECT_EQ(at(pi, 90)->o2pressure.mbar, 1300);
	EXPECT_EQ(at(pi, 110)->o2pressure.mbar, 0);
}

TEST_F(Profile, SemiClosedOxygenBelowOpenCircuit)
{
	ProfileDive t;
	t.cylinder(0, 320, 0, 0, 0);
	t.d->dc.divemode = PSCR;
	prefs.o2consumption = 720;
	prefs.bottomsac = 20000;
	prefs.pscr_ratio = 100;
	t.sample(0, 20000);
	t.sample(60, 20000);
	struct plot_info pi = t.build();
	double amb = depth_to_bar(20000, t.d);
	EXPECT_LT(at(pi, 30)->pressures.o2, 0.32 * amb);
	EXPECT_GE(at(pi, 30)->pressures.o2, 0.0);
}

TEST_F(Profile, SacFromCylinderPressures)
{
	ProfileDive t;
	t.cylinder(0, 0, 0, 200000, 150000);
	for (int s = 0; s <= 600; s += 60)
		t.sample(s, 20000, 200000 - s * 50000 / 600);
	struct plot_info pi = t.build();
	// a minute of readings around each entry: the same rate everywhere at constant depth
	pressure_t a = {177500}, b = {172500}; // at 270 s and 330 s
	double expect =
	    (gas_volume(t.d->cylinder, a) - gas_volume(t.d->cylinder, b)) / depth_to_atm(20000, t.d);
	const struct plot_data *e = at(pi, 300);
	EXPECT_NEAR(e->sac, expect, expect * 0.005);
	EXPECT_NEAR(e->sac, 12 * 5 * 1000 / depth_to_atm(20000, t.d), 3000); // about 12 l x 5 bar a minute

	// recorded SAC is kept
	t.d->dc.sample[5].sac.mliter = 12345;
	pi = t.build();
	EXPECT_EQ(at(pi, 300)->sac, 12345);
}

TEST_F(Profile, SacBetweenEntriesWithoutTime)
{
	ProfileDive t;
	t.cylinder(0, 0, 0, 200000, 150000);
	struct plot_data e[2] = {};
	e[0].sec = e[1].sec = 100;
	e[0].depth = e[1].depth = 20000;
	e[0].pressure[0][SENSOR_PR] = 200000;
	e[1].pressure[0][SENSOR_PR] = 190000;
	EXPECT_EQ(sac_between(t.d, e, e + 1, 1), 0);
	EXPECT_EQ(sac_between(t.d, e, e, 1), 0);
	e[1].sec = 160;
	EXPECT_GT(sac_between(t.d, e, e + 1, 1), 0);
	// a cylinder that gained pressure adds no use
	EXPECT_EQ(sac_between(t.d, e + 1, e, 1), 0);
}

// Pressure of cylinder 0 shown at an entry: measured, else interpolated.
int shown(const struct plot_data *e, int cyl = 0)
{
	return e->pressure[cyl][SENSOR_PR] ? e->pressure[cyl][SENSOR_PR] : e->pressure[cyl][INTERPOLATED_PR];
}

TEST_F(Profile, PressureFallsLinearlyAtConstantDepth)
{
	ProfileDive t;
	t.cylinder(0, 0, 0, 200000, 100000);
	t.sample(0, 20000, 200000);
	t.sample(600, 20000, 100000);
	struct plot_info pi = t.build();
	for (int s = 10; s < 600; s += 10) {
		const struct plot_data *e = at(pi, s);
		EXPECT_EQ(e->pressure[0][SENSOR_PR], 0) << s;
		EXPECT_NEAR(e->pressure[0][INTERPOLATED_PR], 200000 - 100000.0 * s / 600, 1) << s;
	}
	EXPECT_EQ(at(pi, 10)->pressure_time, 10 * depth_to_mbar(20000, t.d));
	// the fast build leaves the gaps open
	pi = t.build(true);
	EXPECT_EQ(at(pi, 300)->pressure[0][INTERPOLATED_PR], 0);
}

TEST_F(Profile, PressureFollowsDepth)
{
	ProfileDive t;
	t.cylinder(0, 0, 0, 200000, 100000);
	t.sample(0, 40000, 200000);
	t.sample(300, 40000);
	t.sample(301, 10000);
	t.sample(600, 10000, 100000);
	struct plot_info pi = t.build();
	double deep = 300.0 * depth_to_mbar(40000, t.d), step = depth_to_mbar(25000, t.d),
	       shallow = 299.0 * depth_to_mbar(10000, t.d);
	double expect = 200000 - 100000 * deep / (deep + step + shallow);
	EXPECT_NEAR(shown(at(pi, 300)), expect, 1);
	EXPECT_NEAR(shown(at(pi, 300)), 128600, 200); // about 71 of the 100 bar in the first half

	// a diluent is interpolated by time, whatever the depth
	t.d->cylinder[0].cylinder_use = DILUENT;
	pi = t.build();
	EXPECT_NEAR(shown(at(pi, 300)), 150000, 1);
	EXPECT_NEAR(shown(at(pi, 451)), 200000 - 100000.0 * 451 / 600, 1);
}

TEST_F(Profile, PressureCurveEdgeCases)
{
	{
		// one reading, nothing in the dive record: no curve
		ProfileDive t;
		t.cylinder(0, 0, 0, 0, 0);
		t.sample(0, 20000);
		t.sample(300, 20000, 150000);
		t.sample(600, 20000);
		struct plot_info pi = t.build();
		for (int i = 0; i < pi.nr; i++)
			EXPECT_EQ(pi.entry[i].pressure[0][INTERPOLATED_PR], 0);
	}
	{
		// wholly at the surface: the known pressure is carried forward as measured
		ProfileDive t;
		t.cylinder(0, 0, 0, 0, 0);
		t.d->cylinder[0].sample_start.mbar = 200000;
		t.sample(0, 0, 200000);
		t.sample(60, 0);
		t.sample(120, 0, 190000);
		t.sample(180, 5000); // a dive after it keeps the surface part in the plot
		t.sample(240, 0);
		struct plot_info pi = t.build();
		EXPECT_EQ(at(pi, 60)->pressure[0][SENSOR_PR], 200000);
		EXPECT_EQ(at(pi, 60)->pressure_time, 0);
	}
}

TEST_F(Profile, ReadingsOfACylinderNotBreathedAreDropped)
{
	ProfileDive t;
	t.cylinder(0, 0, 0, 200000, 120000);
	t.cylinder(1, 500, 0, 200000, 180000);
	t.sample(0, 30000, 200000);
	t.sample(300, 30000, 150000);
	t.sample(400, 21000, 140000); // cylinder 0's sensor while cylinder 1 is breathed
	t.sample(500, 21000);
	t.sample(600, 15000, 120000);
	t.gaschange(350, 1);
	t.gaschange(550, 0);
	struct plot_info pi = t.build();
	EXPECT_EQ(at(pi, 400)->pressure[0][SENSOR_PR], 0);
	EXPECT_EQ(at(pi, 300)->pressure[0][SENSOR_PR], 150000);
	EXPECT_EQ(at(pi, 600)->pressure[0][SENSOR_PR], 120000);
	// cylinder 1's record pressures mark its first and last use
	EXPECT_EQ(at(pi, 350)->pressure[1][SENSOR_PR], 200000);
	// the end pressure sits where the diver switches away: it closes the curve
	EXPECT_EQ(shown(at(pi, 550), 1), 180000);
	EXPECT_NEAR(shown(at(pi, 450), 1), 190000, 2000);
}

TEST_F(Profile, SelectDcAndEventKinds)
{
	ProfileDive t;
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	t.d->dc.next = second;
	dc_number = 5;
	EXPECT_EQ(select_dc(t.d), &t.d->dc);
	EXPECT_EQ(dc_number, 0);
	dc_number = 1;
	EXPECT_EQ(select_dc(t.d), second);
	EXPECT_EQ(dc_number, 1);
	dc_number = -1;
	EXPECT_EQ(select_dc(t.d), &t.d->dc);
	dc_number = 0;

	clear_events();
	EXPECT_EQ(evn_used, 0);
	remember_event("heading");
	remember_event("head"); // a prefix of a known kind
	remember_event("");
	remember_event(nullptr);
	for (int i = 0; i < 25; i++)
		remember_event(("kind" + std::to_string(100 + i)).c_str());
	EXPECT_EQ(evn_used, 26);
	EXPECT_GE(evn_allocated, 26);
	EXPECT_STREQ(ev_namelist[0].ev_name, "heading");
	EXPECT_TRUE(ev_namelist[0].plot_ev);
	EXPECT_EQ(count_events(&t.d->dc), 0);
	add_event(&t.d->dc, 10, 8, 0, 0, "bookmark");
	EXPECT_EQ(count_events(&t.d->dc), 1);
	clear_events();
	EXPECT_EQ(evn_used, 0);
}

} // namespace

namespace
{

class PlotText : public Profile
{
      protected:
	void SetUp() override
	{
		Profile::SetUp();
		prefs.units = SI_units;
		prefs.units.vertical_speed_time = units::MINUTES;
		memset(entries, 0, sizeof(entries));
		for (int i = 0; i < 8; i++) {
			entries[i].sec = i * 10;
			entries[i].ndl = -1;
			entries[i].bearing = -1;
		}
		pi.nr = 8;
		pi.entry = entries;
		pi.dive_type = AIR;
	}
	std::string text(struct plot_data *e)
	{
		struct membufferpp b;
		plot_string(&pi, e, &b);
		return mb_cstring(&b);
	}
	std::string ruler(struct plot_data *a, struct plot_data *b, int size = 500)
	{
		std::vector<char> buf(size, 'x');
		compare_samples(a, b, buf.data(), size, 1);
		return buf.data();
	}
	struct plot_data entries[8];
	struct plot_info pi = {};
};

TEST_F(PlotText, InfoBoxLines)
{
	struct plot_data *e = entries + 3;
	e->sec = 754;
	e->depth = 21500;
	e->speed = 300;
	std::string t = text(e);
	EXPECT_EQ(t.rfind("@: 12:34\nD: 21.5m\n", 0), 0u) << t;
	EXPECT_NE(t.find("V: -18.0m/min"), std::string::npos) << t;
	EXPECT_EQ(t.find("NDL"), std::string::npos); // inserted entries have no NDL
	EXPECT_NE(t.back(), '\n');
	EXPECT_NE(t.back(), ' ');

	e->speed = -150;
	e->ndl = 300;
	e->pressure[0][INTERPOLATED_PR] = 180000;
	e->temperature = 293150;
	e->cns = 12;
	e->bearing = 270;
	e->running_sum = 754 * 10000;
	t = text(e);
	EXPECT_NE(t.find("V: 9.0m/min"), std::string::npos) << t;
	EXPECT_NE(t.find("NDL: 5min"), std::string::npos);
	EXPECT_NE(t.find("P: 180bar ("), std::string::npos);
	EXPECT_NE(t.find("T: 20.0°C"), std::string::npos);
	EXPECT_NE(t.find("CNS: 12%"), std::string::npos);
	EXPECT_NE(t.find("bearing: 270"), std::string::npos);
	EXPECT_NE(t.find("mean depth to here 10.0m"), std::string::npos);
	e->ndl = 301;
	EXPECT_NE(text(e).find("NDL: 6min"), std::string::npos);

	// stops and deco
	e->stopdepth = 3000;
	e->stoptime = 61;
	EXPECT_NE(text(e).find("Safety stop: 2min @ 3m"), std::string::npos);
	e->ndl = 0;
	EXPECT_NE(text(e).find("Deco: 2min @ 3m"), std::string::npos);
	e->stoptime = 0;
	EXPECT_NE(text(e).find("Deco: unknown time @ 3m"), std::string::npos);
	e->stopdepth = 0;
	e->in_deco = 1;
	EXPECT_NE(text(e).find("In deco"), std::string::npos);
}

TEST_F(PlotText, PartialPressuresAndEquivalentDepths)
{
	struct plot_data *e = entries + 3;
	e->pressures.o2 = 1.234;
	e->mod = 33200.4;
	e->ead = 24827.1;
	e->end = 30000;
	e->eadd = 31000.4;
	e->density = 5.21;
	prefs.pp_graphs.po2 = true;
	prefs.mod = true;
	prefs.ead = true;
	pi.dive_type = NITROX;
	std::string t = text(e);
	EXPECT_NE(t.find("pO₂: 1.23bar"), std::string::npos) << t;
	EXPECT_NE(t.find("MOD: 33m"), std::string::npos);
	EXPECT_NE(t.find("EAD: 25m\nEADD: 31m / 5.2g/ℓ"), std::string::npos) << t;
	pi.dive_type = TRIMIX;
	EXPECT_NE(text(e).find("END: 30m\nEADD: 31m / 5.2g/ℓ"), std::string::npos);
	pi.dive_type = AIR;
	EXPECT_NE(text(e).find("Density: 5.2g/ℓ"), std::string::npos);
	pi.dive_type = FREEDIVING;
	EXPECT_EQ(text(e).find("Density"), std::string::npos);
}

TEST_F(PlotText, PlotDetailsPicksTheEntry)
{
	struct membufferpp b;
	EXPECT_EQ(get_plot_details_new(&pi, 25, &b), entries + 3);
	EXPECT_EQ(std::string(mb_cstring(&b)).rfind("@: 0:30", 0), 0u);
	struct membufferpp c;
	EXPECT_EQ(get_plot_details_new(&pi, 1000, &c), entries + 5); // nr - 3 at most
	pi.nr = 4;
	struct membufferpp d;
	EXPECT_EQ(get_plot_details_new(&pi, 25, &d), nullptr);
	EXPECT_STREQ(mb_cstring(&d), "");
}

TEST_F(PlotText, Ruler)
{
	EXPECT_EQ(ruler(entries + 2, entries + 2), "");
	int depth[] = {0, 0, 10000, 20000, 20000, 18000, 12000, 0};
	int speed[] = {0, 0, 300, 200, 0, -150, -100, 0};
	int pressure[] = {0, 0, 200000, 195000, 190000, 195000, 185000, 0};
	for (int i = 0; i < 8; i++) {
		entries[i].depth = depth[i];
		entries[i].speed = speed[i];
		entries[i].pressure[0][SENSOR_PR] = pressure[i];
	}
	entries[5].pressure[0][SENSOR_PR] = 195000;	 // +5 bar: a cylinder change, not counted
	std::string r = ruler(entries + 6, entries + 2); // either order
	// the depth-time and speed sums weigh each entry by the seconds since the one before
	EXPECT_EQ(
	    r.rfind(
		"ΔT: 0:40 min ΔD:2.0m ↓D:10.0m ↑D:20.0m øD:17.5m\n↓V:18.00m/min ↑V:9.00m/min øV:6.72m/min",
		0),
	    0u)
	    << r; // 112 mm/s in whole mm/s
	// used: 5 + 5 (the rise is skipped) + 10
	EXPECT_NE(r.find(" ΔP:20 bar"), std::string::npos) << r;
	EXPECT_EQ(r.find("SAC"), std::string::npos); // no dive shown
	// a small buffer is never overrun and always terminated
	std::string small = ruler(entries + 2, entries + 6, 12);
	EXPECT_LE(small.size(), 11u);
}

// With a dive shown whose first cylinder has a size the ruler adds the SAC, measured between the
// first and last entries that carry a pressure, over the mean depth and the whole interval.
TEST_F(PlotText, RulerSacOfTheDiveShown)
{
	int depth[] = {0, 0, 10000, 20000, 20000, 18000, 12000, 0};
	int pressure[] = {0, 0, 0, 195000, 190000, 190000, 180000, 0};
	for (int i = 0; i < 8; i++) {
		entries[i].depth = depth[i];
		entries[i].pressure[0][SENSOR_PR] = pressure[i];
	}
	struct dive *d = alloc_dive();
	d->dc.surface_pressure.mbar = 1013;
	d->cylinder[0].type.size.mliter = 12000;
	record_dive(d);
	selected_dive = 0;
	std::string r = ruler(entries + 2, entries + 6);
	const cylinder_t *c = &d->cylinder[0];
	int used = gas_volume(c, pressure_t{195000}) - gas_volume(c, pressure_t{180000});
	int sac = (int)lrint(used / depth_to_atm(17500, d) * 60 / 40);
	char expected[64];
	snprintf(expected, sizeof(expected), " ΔP:15 bar SAC: %.1fℓ", sac / 1000.0);
	EXPECT_GT(sac, 80000); // about 150 ℓ of real gas over 40 s at 2.7 atm
	EXPECT_LT(sac, 90000);
	EXPECT_NE(r.find(expected), std::string::npos) << r << " / " << expected;

	d->cylinder[0].type.size.mliter = 0;
	EXPECT_EQ(ruler(entries + 2, entries + 6).find("SAC"), std::string::npos);
	clear_dive_file_data();
	selected_dive = -1;
}

// Both texts follow the user's units, not metric ones.
TEST_F(PlotText, ImperialUnits)
{
	prefs.units = IMPERIAL_units;
	struct plot_data *e = entries + 3;
	e->sec = 754;
	e->depth = 21500;
	e->speed = 300;
	e->pressure[0][INTERPOLATED_PR] = 180000;
	e->temperature = 293150;
	e->running_sum = 754 * 10000;
	e->stopdepth = 3000;
	e->stoptime = 61;
	e->ndl = 10;
	std::string t = text(e);
	for (const char *line : {"@: 12:34\nD: 70.5ft\n", "P: 2611psi (", "T: 68.0°F", "V: -59.1ft/min",
				 "Safety stop: 2min @ 10ft", "mean depth to here 32.8ft"})
		EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
	prefs.units.vertical_speed_time = units::SECONDS;
	e->speed = -150;
	t = text(e);
	EXPECT_NE(t.find("V: 0.5ft/s"), std::string::npos) << t;
	prefs.units.vertical_speed_time = units::MINUTES;

	e->sec = 30;
	int depth[] = {0, 0, 10000, 20000, 20000, 18000, 12000, 0};
	int speed[] = {0, 0, 300, 200, 0, -150, -100, 0};
	int pressure[] = {0, 0, 200000, 195000, 190000, 190000, 180000, 0};
	for (int i = 0; i < 8; i++) {
		entries[i].depth = depth[i];
		entries[i].speed = speed[i];
		entries[i].pressure[0][SENSOR_PR] = pressure[i];
	}
	std::string r = ruler(entries + 2, entries + 6);
	EXPECT_EQ(r.rfind("ΔT: 0:40 min ΔD:6.6ft ↓D:32.8ft ↑D:65.6ft øD:57.4ft\n"
			  "↓V:59.06ft/min ↑V:29.53ft/min øV:22.05ft/min ΔP:290 psi",
			  0),
		  0u)
	    << r;
}

} // namespace

namespace
{

// A dive with the plot's slow paths: four cylinders (two of the same mix), readings of two
// sensors, gas changes back and forth, a surface stretch, 1-s samples, 10-s samples, gaps that
// get fill entries, bookmarks and recorded SAC values. As a rebreather dive it adds setpoint
// changes and three oxygen sensors.
struct VariedDive : ProfileDive {
	explicit VariedDive(bool rebreather)
	{
		cylinder(0, 320, 0, 220000, 90000);
		cylinder(1, 500, 0, 200000, 150000, 7000);
		cylinder(2, 1000, 0, 200000, 170000, 3000);
		cylinder(3, 320, 0, 210000, 120000, 11100);
		if (rebreather) {
			d->dc.divemode = CCR;
			d->dc.no_o2sensors = 3;
		}
		int t = 0;
		auto at = [&](int depth, int step) {
			struct sample *s = sample(t, depth);
			s->temperature.mkelvin = t % 97 ? 0 : 288000 + t % 5000;
			s->heartbeat = (uint8_t)(70 + t % 31);
			if (t % 4 == 0) {
				s->pressure[0].mbar = 220000 - t * 60;
				s->sensor[0] = t > 1700 && t < 2300 ? 3 : 0;
			}
			if (t >= 900 && t < 1500 && t % 3 == 0) {
				s->pressure[1].mbar = 200000 - (t - 900) * 70;
				s->sensor[1] = 1;
			}
			if (t % 211 == 0)
				s->sac.mliter = 15000 + t;
			if (rebreather) {
				s->setpoint.mbar = t < 600 ? 700 : 1300;
				for (int k = 0; k < 3; k++)
					if ((t + k) % 5)
						s->o2sensor[k].mbar = s->setpoint.mbar - 40 + 30 * k + t % 17;
			}
			t += step;
		};
		while (t < 120) // descent
			at(t * 300, 1);
		while (t < 700) // wavy bottom at 1 s
			at(36000 + (t * 37 % 3000) - 1500, 1);
		while (t < 1500) // 10-s samples, a 40-s gap at 1000 s
			at(24000 + t % 700 * 5, t == 1000 ? 40 : 10);
		while (t < 1560) // up to the surface and a minute there
			at((1560 - t) * 400, 1);
		while (t < 1620)
			at(300, 10);
		while (t < 1800) // back down at 1 s
			at((t - 1620) * 100, 1);
		while (t < 2400)
			at(18000 - (t - 1800) * 25, t < 2100 ? 1 : 20);
		at(0, 1);
		gaschange(900, 1);
		gaschange(1200, 2);
		gaschange(1700, 3);
		gaschange(2250, 0);
		for (int b = 50; b < 2400; b += 333)
			add_event(&d->dc, b, 8, 0, 0, "bookmark");
		if (rebreather) {
			add_event(&d->dc, 650, 20, 0, 1200, "SP change");
			add_event(&d->dc, 2000, 20, 0, 0, "SP change");
		}
		d->dc.meandepth.mm = 17000;
	}
};

// Every value of one entry as text, doubles exactly.
std::string entry_text(const struct plot_data *e)
{
	char buf[1024];
	std::string out;
	snprintf(buf, sizeof(buf),
		 "%d %d %lld t%d sac%d o2p%d s%d/%d/%d sp%d pp%a/%a/%a mod%a ead%a end%a eadd%a ", e->sec,
		 e->depth, (long long)e->running_sum, e->temperature, e->sac, e->o2pressure.mbar,
		 e->o2sensor[0].mbar, e->o2sensor[1].mbar, e->o2sensor[2].mbar, e->o2setpoint.mbar,
		 e->pressures.o2, e->pressures.n2, e->pressures.he, e->mod, e->ead, e->end, e->eadd);
	out += buf;
	snprintf(buf, sizeof(buf), "rho%a v%d sp%d min%d max%d sm%d ndl%d tts%d cns%d hr%d b%d", e->density,
		 (int)e->velocity, e->speed, e->min, e->max, e->smoothed, e->ndl, e->tts, e->cns,
		 e->heartbeat, e->bearing);
	out += buf;
	for (int c = 0; c < MAX_CYLINDERS_PLOT; c++) {
		if (e->pressure[c][0] || e->pressure[c][1]) {
			snprintf(buf, sizeof(buf), " c%d=%d/%d", c, e->pressure[c][0], e->pressure[c][1]);
			out += buf;
		}
	}
	return out;
}

// The plot as a record: the limits, then per block of 32 entries a hash of their texts and the
// text of the block's first entry (a changed block shows where to look).
std::string plot_record(const struct plot_info &pi)
{
	char buf[256];
	snprintf(buf, sizeof(buf), "nr %d maxtime %d maxdepth %d pressure %d..%d type %d\n", pi.nr,
		 pi.maxtime, pi.maxdepth, pi.minpressure, pi.maxpressure, (int)pi.dive_type);
	std::string out = buf;
	for (int first = 0; first < pi.nr; first += 32) {
		uint64_t hash = 14695981039346656037ull; // FNV-1a
		for (int i = first; i < first + 32 && i < pi.nr; i++)
			for (char ch : entry_text(pi.entry + i))
				hash = (hash ^ (unsigned char)ch) * 1099511628211ull;
		snprintf(buf, sizeof(buf), "%d: %016llx ", first, (unsigned long long)hash);
		out += buf + entry_text(pi.entry + first) + "\n";
	}
	return out;
}

} // namespace

// A faster build of the plot must give every value it gave before: the records were taken with
// the plain per-entry scans. TOLVENMARK_WRITE_PLOTS=1 writes them anew.
TEST_F(Profile, ValuesOfAVariedDiveStayTheSame)
{
	for (bool rebreather : {false, true}) {
		SCOPED_TRACE(rebreather ? "rebreather" : "open circuit");
		VariedDive t(rebreather);
		struct plot_info pi = t.build();
		std::string got = plot_record(pi);
		std::string path =
		    std::string(TEST_DATA_DIR) + "/profile/varied-" + (rebreather ? "ccr" : "oc") + ".txt";
		if (getenv("TOLVENMARK_WRITE_PLOTS"))
			write_file(path, got);
		std::string want = read_file(path);
		ASSERT_FALSE(want.empty()) << path;
		EXPECT_EQ(got, want);
	}
}

// Depths of kilometres and times near the end of the int range (a corrupt file) give a plot
// without arithmetic overflow and without an entry every 10 s of the absurd duration.
TEST_F(Profile, AbsurdDepthsAndTimesStayBounded)
{
	struct Case {
		int depth, last_time;
	} cases[] = {{3000000, 600}, {INT_MAX - 5, 600}, {INT_MAX - 5, INT_MAX}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.depth << " mm, " << c.last_time << " s");
		ProfileDive t;
		t.cylinder(0, 320, 0, 200000, 100000);
		t.sample(0, 0);
		t.sample(60, c.depth, 190000);
		t.sample(120, c.depth, 180000);
		t.sample(c.last_time, 0);
		add_event(&t.d->dc, c.last_time, 8, 0, 0, "bookmark");
		struct plot_info pi = t.build();
		ASSERT_GT(pi.nr, 4);
		EXPECT_LE(pi.nr, 4 + 1 + 1000000 + 6);
		const struct plot_data *e = at(pi, 60);
		ASSERT_NE(e, nullptr);
		EXPECT_GT(e->ead, 1e6); // not wrapped round to a negative value
		EXPECT_GT(e->end, 1e6);
		EXPECT_GE(pi.entry[pi.nr - 1].sec, 120);
		EXPECT_GT(e->smoothed, 0);
		for (int i = 1; i < pi.nr; i++)
			EXPECT_GE(pi.entry[i].sec, pi.entry[i - 1].sec) << i;
	}
}
