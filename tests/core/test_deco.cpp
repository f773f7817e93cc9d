// Tissue loading against the closed-form Haldane and Schreiner equations, gradient-factor ceilings,
// VPM-B gradients and crushing, the cubic solvers, settings, the factor cache and its threads.
#include "core/deco.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <cmath>
#include <thread>
#include <vector>

#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/pref.h"

namespace
{

const double WV = 0.0627;
const struct gasmix AIR_MIX = {{209}, {0}};
const struct gasmix TX_18_45 = {{180}, {450}};

// Keeps the process-wide settings and model untouched between tests.
class Deco : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		saved_b = buehlmann_config;
		saved_v = vpmb_config;
		saved_mode = prefs.display_deco_mode;
		prefs.display_deco_mode = BUEHLMANN;
		memset(&ds, 0, sizeof(ds));
	}
	void TearDown() override
	{
		buehlmann_config = saved_b;
		vpmb_config = saved_v;
		prefs.display_deco_mode = saved_mode;
		get_error_string();
	}
	struct buehlmann_config_t saved_b;
	struct vpmb_config_t saved_v;
	enum deco_mode saved_mode;
	struct deco_state ds;
};

// Haldane: tension after t seconds at a constant inspired pressure.
double haldane(double p0, double pi, double t, double halftime_min)
{
	return pi + (p0 - pi) * pow(2.0, -t / (60.0 * halftime_min));
}

// Schreiner: inspired pressure rising linearly at r bar/s from pi0.
double schreiner(double p0, double pi0, double r, double t, double halftime_min)
{
	double k = log(2.0) / (60.0 * halftime_min);
	return pi0 + r * (t - 1.0 / k) - (pi0 - p0 - r / k) * exp(-k * t);
}

TEST_F(Deco, CoefficientTablesArePublishedZHL16C)
{
	// ZH-L16C nitrogen and ZH-L16 helium, compartment 1b first.
	const double n2_half[16] = {5.0,   8.0,	  12.5,	 18.5,	27.0,  38.3,  54.3,  77.0,
				    109.0, 146.0, 187.0, 239.0, 305.0, 390.0, 498.0, 635.0};
	const double n2_a[16] = {1.1696, 1.0,  0.8618, 0.7562, 0.62,   0.5043, 0.441, 0.4,
				 0.375,	 0.35, 0.3295, 0.3065, 0.2835, 0.261,  0.248, 0.2327};
	const double n2_b[16] = {0.5578, 0.6514, 0.7222, 0.7825, 0.8126, 0.8434, 0.8693, 0.8910,
				 0.9092, 0.9222, 0.9319, 0.9403, 0.9477, 0.9544, 0.9602, 0.9653};
	const double he_half[16] = {1.88,  3.02,  4.72,	 6.99,	10.21,	14.48,	20.53,	29.11,
				    41.20, 55.19, 70.69, 90.34, 115.29, 147.42, 188.24, 240.03};
	const double he_a[16] = {1.6189, 1.383,	 1.1919, 1.0458, 0.922,	 0.8205, 0.7305, 0.6502,
				 0.595,	 0.5545, 0.5333, 0.5189, 0.5181, 0.5176, 0.5172, 0.5119};
	const double he_b[16] = {0.4770, 0.5747, 0.6527, 0.7223, 0.7582, 0.7957, 0.8279, 0.8553,
				 0.8757, 0.8903, 0.8997, 0.9073, 0.9122, 0.9171, 0.9217, 0.9267};
	for (int ci = 0; ci < 16; ci++) {
		SCOPED_TRACE(ci);
		EXPECT_EQ(buehlmann_N2_t_halflife[ci], n2_half[ci]);
		EXPECT_EQ(buehlmann_N2_a[ci], n2_a[ci]);
		EXPECT_EQ(buehlmann_N2_b[ci], n2_b[ci]);
		EXPECT_EQ(buehlmann_He_t_halflife[ci], he_half[ci]);
		EXPECT_EQ(buehlmann_He_a[ci], he_a[ci]);
		EXPECT_EQ(buehlmann_He_b[ci], he_b[ci]);
		EXPECT_NEAR(buehlmann_N2_factor_expositon_one_second[ci],
			    -expm1(-log(2.0) / (60 * n2_half[ci])), 1e-18);
		EXPECT_NEAR(buehlmann_He_factor_expositon_one_second[ci],
			    -expm1(-log(2.0) / (60 * he_half[ci])), 1e-18);
	}
	EXPECT_NEAR(buehlmann_N2_factor_expositon_one_second[0], 0.00230782347297664, 1e-16);
	EXPECT_NEAR(buehlmann_He_factor_expositon_one_second[0], 0.00612608039419837, 1e-16);
	const double lvls[5] = {1.0, 1.05, 1.12, 1.22, 1.35};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(vpmb_conservatism_lvls[i], lvls[i]);
}

TEST_F(Deco, SettingsAndConservatism)
{
	set_gf(30, 75);
	set_gf(-1, 85);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, 0.30);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_high, 0.85);
	set_gf(40, -1);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, 0.40);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_high, 0.85);

	struct {
		short in, stored;
	} levels[] = {{7, 4}, {-2, 0}, {0, 0}, {2, 2}, {4, 4}, {5, 4}};
	for (auto &l : levels) {
		set_vpmb_conservatism(l.in);
		EXPECT_EQ(vpmb_config.conservatism, l.stored) << l.in;
	}
	set_vpmb_conservatism(2);
	EXPECT_DOUBLE_EQ(get_crit_radius_N2(), 0.55 * 1.12);
	EXPECT_DOUBLE_EQ(get_crit_radius_He(), 0.45 * 1.12);
}

TEST_F(Deco, ClearDecoSaturatesWithSurfaceAir)
{
	set_vpmb_conservatism(3);
	for (int ci = 0; ci < 16; ci++)
		ds.max_n2_crushing_pressure[ci] = ds.max_he_crushing_pressure[ci] = 5;
	ds.first_ceiling_pressure.mbar = 2000;
	ds.max_bottom_ceiling_pressure.mbar = 3000;
	ds.max_ambient_pressure = 7;
	clear_deco(&ds, 1.013);
	for (int ci = 0; ci < 16; ci++) {
		EXPECT_DOUBLE_EQ(ds.tissue_n2_sat[ci], (1.013 - WV) * 0.781);
		EXPECT_EQ(ds.tissue_he_sat[ci], 0.0);
		EXPECT_EQ(ds.max_n2_crushing_pressure[ci], 0.0);
		EXPECT_EQ(ds.max_he_crushing_pressure[ci], 0.0);
		EXPECT_DOUBLE_EQ(ds.n2_regen_radius[ci], 0.55 * 1.22);
		EXPECT_DOUBLE_EQ(ds.he_regen_radius[ci], 0.45 * 1.22);
	}
	EXPECT_DOUBLE_EQ(ds.gf_low_pressure_this_dive, 2.013);
	EXPECT_EQ(ds.max_ambient_pressure, 0.0);
	EXPECT_EQ(ds.first_ceiling_pressure.mbar, 0);
	EXPECT_EQ(ds.max_bottom_ceiling_pressure.mbar, 0);
}

TEST_F(Deco, ConstantDepthFollowsHaldane)
{
	// 30 m on trimix 18/45 for ten minutes, once in one-second steps and once in one segment.
	const double amb = 4.013;
	struct deco_state whole;
	clear_deco(&ds, 1.013);
	clear_deco(&whole, 1.013);
	double p0 = ds.tissue_n2_sat[0];
	for (int s = 0; s < 600; s++)
		add_segment(&ds, amb, &TX_18_45, 1, 0, nullptr, 0);
	add_segment(&whole, amb, &TX_18_45, 600, 0, nullptr, 0);
	for (int ci = 0; ci < 16; ci++) {
		SCOPED_TRACE(ci);
		double n2 = haldane(p0, (amb - WV) * 0.37, 600, buehlmann_N2_t_halflife[ci]);
		double he = haldane(0, (amb - WV) * 0.45, 600, buehlmann_He_t_halflife[ci]);
		EXPECT_NEAR(ds.tissue_n2_sat[ci], n2, 1e-12);
		EXPECT_NEAR(ds.tissue_he_sat[ci], he, 1e-12);
		// longer periods use ln 2 / 60 to 10 digits
		EXPECT_NEAR(whole.tissue_n2_sat[ci], n2, 1e-10);
		EXPECT_NEAR(whole.tissue_he_sat[ci], he, 1e-10);
		EXPECT_NEAR(ds.tissue_inertgas_saturation[ci], n2 + he, 1e-12);
	}
}

// Seconds at one pressure, or runs of them, in one go leave exactly (every bit of every field) the state that
// as many one-second segments leave: from the surface and from an earlier dive, on- and off-gassing, with
// VPM-B's crushing record (permeable and, beyond the gradient of impermeability, not), a
// rebreather setpoint and uneven saturation multipliers.
// Every field of two states, bit for bit (not the padding between them).
void expect_same_bits(const struct deco_state &a, const struct deco_state &b)
{
	auto same = [](const double *x, const double *y, int n) { return !memcmp(x, y, n * sizeof(double)); };
	EXPECT_TRUE(same(a.tissue_n2_sat, b.tissue_n2_sat, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(a.tissue_he_sat, b.tissue_he_sat, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(a.tissue_inertgas_saturation, b.tissue_inertgas_saturation, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(a.max_n2_crushing_pressure, b.max_n2_crushing_pressure, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(a.max_he_crushing_pressure, b.max_he_crushing_pressure, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(a.crushing_onset_tension, b.crushing_onset_tension, TISSUE_COMPARTMENTS));
	EXPECT_TRUE(same(&a.max_ambient_pressure, &b.max_ambient_pressure, 1));
}

TEST_F(Deco, SecondsInOneGoAreSecondBySecond)
{
	const struct gasmix EAN50 = {{500}, {0}};
	struct seconds_case {
		const char *name;
		enum deco_mode mode;
		double before_bar; // a first stretch on trimix, deeper or shallower
		int before_s;
		double bar;
		const struct gasmix *gas;
		int setpoint, seconds;
		double satmult, desatmult;
	};
	const seconds_case cases[] = {
	    {"air at 40 m", BUEHLMANN, 0, 0, 5.013, &AIR_MIX, 0, 1800, 1.0, 1.0},
	    {"off-gassing on EAN50", BUEHLMANN, 6.0, 1200, 2.2, &EAN50, 0, 3600, 1.0, 1.0},
	    {"trimix, a setpoint", BUEHLMANN, 4.0, 300, 7.0, &TX_18_45, 1300, 2000, 1.0, 1.0},
	    {"uneven multipliers", BUEHLMANN, 6.0, 900, 3.0, &AIR_MIX, 0, 1500, 1.2, 0.8},
	    {"one second", BUEHLMANN, 3.0, 60, 3.0, &AIR_MIX, 0, 1, 1.0, 1.0},
	    {"VPM-B, deeper than before", VPMB, 3.0, 300, 5.0, &TX_18_45, 0, 1200, 1.0, 1.0},
	    {"VPM-B, shallower", VPMB, 7.0, 600, 4.0, &AIR_MIX, 0, 1200, 1.0, 1.0},
	    {"VPM-B, impermeable nuclei", VPMB, 1.5, 60, 12.0, &TX_18_45, 0, 900, 1.0, 1.0},
	};
	for (const seconds_case &c : cases) {
		SCOPED_TRACE(c.name);
		prefs.display_deco_mode = c.mode;
		buehlmann_config.satmult = c.satmult;
		buehlmann_config.desatmult = c.desatmult;
		struct deco_state one, whole;
		memset(&one, 0, sizeof(one));
		clear_deco(&one, 1.013);
		for (int s = 0; s < c.before_s; s++)
			add_segment(&one, c.before_bar, &TX_18_45, 1, 0, nullptr, 0);
		memcpy(&whole, &one, sizeof(one));
		for (int s = 0; s < c.seconds; s++)
			add_segment(&one, c.bar, c.gas, 1, c.setpoint, nullptr, 0);
		add_seconds(&whole, c.bar, c.gas, c.seconds, c.setpoint, nullptr);
		expect_same_bits(one, whole);
	}
	// runs at changing pressures (a descent, then an ascent with a repeated depth) in one call, with
	// helium and without (then only nitrogen is loaded)
	struct runs_case {
		const char *name;
		enum deco_mode mode;
		const struct gasmix *gas;
	};
	const runs_case runs_cases[] = {
	    {"runs, Bühlmann, trimix", BUEHLMANN, &TX_18_45},
	    {"runs, Bühlmann, air", BUEHLMANN, &AIR_MIX},
	    {"runs, VPM-B, trimix", VPMB, &TX_18_45},
	    {"runs, VPM-B, air", VPMB, &AIR_MIX},
	};
	for (const runs_case &c : runs_cases) {
		SCOPED_TRACE(c.name);
		prefs.display_deco_mode = c.mode;
		buehlmann_config.satmult = buehlmann_config.desatmult = 1.0;
		std::vector<pressure_run> runs;
		for (int s = 0; s < 120; s++)
			runs.push_back({1.013 + s * 0.05, 1});
		runs.push_back({7.0, 0});
		runs.push_back({4.5, 3});
		runs.push_back({2.0, 40});
		struct deco_state one, whole;
		memset(&one, 0, sizeof(one));
		clear_deco(&one, 1.013);
		memcpy(&whole, &one, sizeof(one));
		for (const pressure_run &r : runs)
			for (int s = 0; s < r.seconds; s++)
				add_segment(&one, r.pressure, c.gas, 1, 0, nullptr, 0);
		add_runs(&whole, runs.data(), (int)runs.size(), c.gas, 0, nullptr);
		expect_same_bits(one, whole);
	}
	// helium at -0 in a compartment is not "no helium": a second of air makes it +0
	{
		prefs.display_deco_mode = BUEHLMANN;
		struct deco_state one, whole;
		memset(&one, 0, sizeof(one));
		clear_deco(&one, 1.013);
		one.tissue_he_sat[3] = -0.0;
		memcpy(&whole, &one, sizeof(one));
		for (int s = 0; s < 60; s++)
			add_segment(&one, 3.0, &AIR_MIX, 1, 0, nullptr, 0);
		add_seconds(&whole, 3.0, &AIR_MIX, 60, 0, nullptr);
		expect_same_bits(one, whole);
		EXPECT_FALSE(std::signbit(whole.tissue_he_sat[3]));
	}
	// nothing, for no time
	struct deco_state before;
	memcpy(&before, &ds, sizeof(ds));
	add_seconds(&ds, 4.0, &AIR_MIX, 0, 0, nullptr);
	expect_same_bits(before, ds);
}

TEST_F(Deco, LinearDescentFollowsSchreiner)
{
	// 0 to 40 m at 10 m/min on air, fed second by second at each second's mean pressure.
	const double rate = 0.01 / 6.0; // bar per second
	clear_deco(&ds, 1.0);
	double p0 = ds.tissue_n2_sat[0];
	for (int s = 0; s < 240; s++)
		add_segment(&ds, 1.0 + rate * (s + 0.5), &AIR_MIX, 1, 0, nullptr, 0);
	for (int ci = 0; ci < 16; ci++) {
		double expect =
		    schreiner(p0, (1.0 - WV) * 0.791, rate * 0.791, 240, buehlmann_N2_t_halflife[ci]);
		EXPECT_NEAR(ds.tissue_n2_sat[ci], expect, 1e-6) << ci;
	}
}

TEST_F(Deco, FactorCacheHoldsLongPeriodsOnly)
{
	const int period = 4321; // no other test uses it
	for (int ci = 0; ci < 16; ci++) {
		EXPECT_EQ(cache_value(ci, period, 0), 0.0);
		EXPECT_EQ(cache_value(ci, 1, 0), 0.0);
	}
	clear_deco(&ds, 1.013);
	add_segment(&ds, 2.0, &TX_18_45, period, 0, nullptr, 0);
	add_segment(&ds, 2.0, &TX_18_45, 1, 0, nullptr, 0);
	for (int ci = 0; ci < 16; ci++) {
		EXPECT_NEAR(cache_value(ci, period, 0),
			    1 - exp(-period * log(2.0) / 60 / buehlmann_N2_t_halflife[ci]), 1e-10);
		EXPECT_NEAR(cache_value(ci, period, 1),
			    1 - exp(-period * log(2.0) / 60 / buehlmann_He_t_halflife[ci]), 1e-10);
		EXPECT_EQ(cache_value(ci, 1, 0), 0.0);
		EXPECT_EQ(cache_value(ci, 1, 1), 0.0);
	}
	// a cached value is served as stored
	cache_insert(3, 4322, 0, 0.5);
	EXPECT_EQ(factor(4322, 3, 0), 0.5);
	// a compartment beyond the table is no other period's first one
	cache_insert(16, 4322, 0, 0.25);
	cache_insert(-1, 4323, 0, 0.25);
	EXPECT_EQ(cache_value(16, 4322, 0), 0.0);
	EXPECT_NE(factor(4323, 0, 0), 0.25);
	EXPECT_NE(factor(4322, 15, 0), 0.25);
}

TEST_F(Deco, FactorCacheUnderConcurrentUse)
{
	// Two threads loading the same new periods must agree with a single-threaded run.
	auto load = [](struct deco_state *s) {
		clear_deco(s, 1.013);
		for (int period = 5000; period < 5400; period++)
			add_segment(s, 1.5 + period % 7 * 0.3, &TX_18_45, period, 0, nullptr, 0);
	};
	struct deco_state a, b, ref;
	std::thread ta(load, &a), tb(load, &b);
	ta.join();
	tb.join();
	load(&ref);
	EXPECT_EQ(memcmp(a.tissue_n2_sat, ref.tissue_n2_sat, sizeof(ref.tissue_n2_sat)), 0);
	EXPECT_EQ(memcmp(b.tissue_he_sat, ref.tissue_he_sat, sizeof(ref.tissue_he_sat)), 0);
}

// Loads a square profile: descent at 20 m/min, then the bottom time.
void square_dive(struct deco_state *ds, double bottom_bar, int minutes, const struct gasmix *mix)
{
	clear_deco(ds, 1.013);
	int descent = (int)((bottom_bar - 1.013) / 2.0 * 60);
	for (int s = 0; s < descent; s++)
		add_segment(ds, 1.013 + (bottom_bar - 1.013) * (s + 0.5) / descent, mix, 1, 0, nullptr, 0);
	add_segment(ds, bottom_bar, mix, minutes * 60, 0, nullptr, 0);
}

TEST_F(Deco, PureBuehlmannAtFullGradientFactors)
{
	set_gf(100, 100);
	square_dive(&ds, 5.013, 30, &AIR_MIX);
	double tol = tissue_tolerance_calc(&ds, nullptr, 5.013);
	double expect = 0;
	for (int ci = 0; ci < 16; ci++) {
		// without helium a and b are the nitrogen ones; P_tol = (P_t - a) b
		EXPECT_DOUBLE_EQ(ds.buehlmann_inertgas_a[ci], buehlmann_N2_a[ci]);
		double p = (ds.tissue_n2_sat[ci] - buehlmann_N2_a[ci]) * buehlmann_N2_b[ci];
		EXPECT_NEAR(ds.tolerated_by_tissue[ci], p, 1e-9) << ci;
		expect = fmax(expect, p);
	}
	EXPECT_NEAR(tol, expect, 1e-9);
	EXPECT_NEAR(ds.tolerated_by_tissue[ds.ci_pointing_to_guiding_tissue], tol, 1e-12);
}

TEST_F(Deco, GradientFactorLineFromFirstStopToSurface)
{
	set_gf(30, 75);
	square_dive(&ds, 6.013, 40, &TX_18_45);
	double tol = tissue_tolerance_calc(&ds, nullptr, 6.013);
	double S = 1.013, F = ds.gf_low_pressure_this_dive;
	ASSERT_GT(F, S + 1.0); // a real first stop anchors GF low

	// Right after the first stop is found, the ceiling is that stop, at GF low.
	EXPECT_NEAR(tol, F, 1e-9);

	// On the way up, the guiding tension meets the straight line in the pressure-tension plane from
	// the GF-low point at F to the GF-high point at the surface; M(P) = P / b + a.
	for (int step = 0; step < 40; step++) {
		add_segment(&ds, tol, &TX_18_45, 60, 0, nullptr, 0);
		tol = tissue_tolerance_calc(&ds, nullptr, tol);
		if (tol <= S)
			break;
		int ci = ds.ci_pointing_to_guiding_tissue;
		double a = ds.buehlmann_inertgas_a[ci], b = ds.buehlmann_inertgas_b[ci];
		double at_f = F + 0.30 * (F / b + a - F), at_s = S + 0.75 * (S / b + a - S);
		EXPECT_NEAR(ds.tissue_inertgas_saturation[ci], at_s + (at_f - at_s) * (tol - S) / (F - S),
			    1e-9);
		double gf = 0.75 + (0.30 - 0.75) * (tol - S) / (F - S);
		EXPECT_NEAR(get_gf(&ds, tol, nullptr), fmax(gf, 0.30), 1e-12);
		for (int i = 0; i < 16; i++)
			EXPECT_LE(ds.tolerated_by_tissue[i], tol);
	}
}

TEST_F(Deco, NoObligationToleratesMoreThanTheSurface)
{
	set_gf(30, 75);
	clear_deco(&ds, 1.0);
	add_segment(&ds, 1.6, &AIR_MIX, 600, 0, nullptr, 0);
	struct dive d = {};
	d.surface_pressure.mbar = 1000;
	EXPECT_LT(tissue_tolerance_calc(&ds, &d, 1.0), 1.0);
	EXPECT_EQ(deco_allowed_depth(tissue_tolerance_calc(&ds, &d, 1.0), 1.0, &d, false), 0);
}

TEST_F(Deco, AllowedDepth)
{
	struct {
		double tolerance;
		bool smooth;
		int last_stop;
		int depth;
	} cases[] = {
	    {1.363, false, 0, 6000}, // 350 mbar = 3.46 m, up to the next 3 m level
	    {1.363, true, 0, 3460},  {0.9, false, 0, 0},       {1.013, false, 0, 0},
	    {1.113, false, 6, 6000}, // shallower than the last stop
	    {1.113, true, 6, 6000},  {2.013, false, 6, 12000}, {1.313, false, 3, 3000},
	};
	for (auto &c : cases) {
		buehlmann_config.last_deco_stop_in_mtr = c.last_stop;
		EXPECT_EQ(deco_allowed_depth(c.tolerance, 1.013, nullptr, c.smooth), c.depth)
		    << c.tolerance << " smooth " << c.smooth << " last " << c.last_stop;
	}
}

TEST_F(Deco, CubicSolvers)
{
	// x^3 - B x - C = 0, both branches of the discriminant
	double bc[][2] = {{1, 0.1}, {1, 5}, {0.5, 2}, {3, 0.01}, {0.001, 1}};
	for (auto &p : bc) {
		double x = solve_cubic2(p[0], p[1]);
		EXPECT_NEAR(x * x * x - p[0] * x - p[1], 0, 1e-9) << p[0] << " " << p[1];
		EXPECT_GT(x, 0);
	}
	// A r^3 - B r^2 - C = 0
	double abc[][3] = {{10, 4.85, 0.05}, {20, 4.85, 0.1}, {3.7, 4.85, 0.002}};
	for (auto &p : abc) {
		double r = solve_cubic(p[0], p[1], p[2]);
		EXPECT_NEAR(p[0] * r * r * r - p[1] * r * r - p[2], 0, 1e-9);
	}
	EXPECT_EQ(get_error_string(), "");
	// no real solution: reported, 0 returned
	EXPECT_EQ(solve_cubic(1, -3, 1), 0.0);
	EXPECT_NE(get_error_string().find("Complex solution for inner pressure encountered!"),
		  std::string::npos);
}

TEST_F(Deco, VpmbStartGradientsAndRegeneration)
{
	set_vpmb_conservatism(0);
	clear_deco(&ds, 1.013);
	vpmb_start_gradient(&ds);
	double g = 0.18137175, gc = 2.6040525;
	for (int ci = 0; ci < 16; ci++) {
		EXPECT_DOUBLE_EQ(ds.initial_n2_gradient[ci], 2 * (g / gc) * (gc - g) / 0.55);
		EXPECT_DOUBLE_EQ(ds.bottom_n2_gradient[ci], ds.initial_n2_gradient[ci]);
		EXPECT_DOUBLE_EQ(ds.initial_he_gradient[ci], 2 * (g / gc) * (gc - g) / 0.45);
	}
	// crushed nuclei regenerate towards the critical radius over weeks
	for (int ci = 0; ci < 16; ci++)
		ds.max_n2_crushing_pressure[ci] = ds.max_he_crushing_pressure[ci] = 3.0;
	double crushed = 1 / (1 / 0.55 + 3.0 / (2 * (gc - g)));
	nuclear_regeneration(&ds, 0);
	EXPECT_DOUBLE_EQ(ds.n2_regen_radius[5], crushed);
	nuclear_regeneration(&ds, 20160 * 60.0);
	EXPECT_DOUBLE_EQ(ds.n2_regen_radius[5], crushed + (0.55 - crushed) * (1 - exp(-1.0)));
	nuclear_regeneration(&ds, 1e9);
	EXPECT_NEAR(ds.n2_regen_radius[5], 0.55, 1e-12);
	// smaller nuclei allow larger gradients
	vpmb_start_gradient(&ds);
	nuclear_regeneration(&ds, 0);
	vpmb_start_gradient(&ds);
	EXPECT_GT(ds.initial_n2_gradient[5], 2 * (g / gc) * (gc - g) / 0.55);
}

TEST_F(Deco, CrushingPressure)
{
	clear_deco(&ds, 1.013);
	double tension = ds.tissue_n2_sat[0] + 0.1359888;
	// permeable: the whole gradient crushes
	calc_crushing_pressure(&ds, 4.0);
	EXPECT_DOUBLE_EQ(ds.max_n2_crushing_pressure[0], 4.0 - tension);
	EXPECT_DOUBLE_EQ(ds.max_he_crushing_pressure[0], 4.0 - tension);
	EXPECT_DOUBLE_EQ(ds.crushing_onset_tension[0], tension);
	EXPECT_DOUBLE_EQ(ds.max_ambient_pressure, 4.0);
	// a smaller gradient keeps the maximum
	calc_crushing_pressure(&ds, 3.0);
	EXPECT_DOUBLE_EQ(ds.max_n2_crushing_pressure[0], 4.0 - tension);
	EXPECT_DOUBLE_EQ(ds.max_ambient_pressure, 4.0);
	// impermeable beyond gradient_of_imperm: Boyle's law inside the nucleus, less than the gradient
	calc_crushing_pressure(&ds, 15.0);
	double n2 = ds.max_n2_crushing_pressure[0];
	EXPECT_GT(n2, 8.30865);
	EXPECT_LT(n2, 15.0 - tension);
	EXPECT_DOUBLE_EQ(n2, 15.0 - calc_inner_pressure(get_crit_radius_N2(), tension, 15.0));
	EXPECT_DOUBLE_EQ(ds.max_ambient_pressure, 15.0);
	// not deeper than before: nothing changes
	struct deco_state before = ds;
	calc_crushing_pressure(&ds, 14.0);
	EXPECT_EQ(memcmp(&before, &ds, sizeof(ds)), 0);
}

TEST_F(Deco, VpmbSegmentsCrushAndToleranceConverges)
{
	prefs.display_deco_mode = VPMB;
	set_vpmb_conservatism(0);
	clear_deco(&ds, 1.013);
	for (int s = 0; s < 150; s++)
		add_segment(&ds, 1.013 + 5.0 * (s + 0.5) / 150, &TX_18_45, 1, 0, nullptr, 0);
	EXPECT_DOUBLE_EQ(ds.max_ambient_pressure, 1.013 + 5.0 * 149.5 / 150);
	EXPECT_GT(ds.max_n2_crushing_pressure[0], 0);
	add_segment(&ds, 6.013, &TX_18_45, 1800, 0, nullptr, 0);
	nuclear_regeneration(&ds, 1950);
	vpmb_start_gradient(&ds);
	double tol = tissue_tolerance_calc(&ds, nullptr, 6.013);
	// a fixed point: the tolerated pressure computed at itself changes by at most 0.01 bar
	double again = 0;
	for (int ci = 0; ci < 16; ci++)
		again = fmax(again, vpmb_tolerated_ambient_pressure(&ds, tol, ci));
	EXPECT_NEAR(again, tol, 0.01);
	EXPECT_GT(tol, 1.013); // 30 minutes at 50 m on trimix needs stops
	int ci = ds.ci_pointing_to_guiding_tissue;
	double t = ds.tissue_n2_sat[ci] + ds.tissue_he_sat[ci];
	double grad = (ds.bottom_n2_gradient[ci] * ds.tissue_n2_sat[ci] +
		       ds.bottom_he_gradient[ci] * ds.tissue_he_sat[ci]) /
		      t;
	EXPECT_NEAR(ds.tolerated_by_tissue[ci], t + 0.1359888 - grad, 1e-12);
}

TEST_F(Deco, GradientUpdateAndNextGradient)
{
	clear_deco(&ds, 1.013);
	vpmb_start_gradient(&ds);
	ds.first_ceiling_pressure.mbar = 2500;
	double g0 = ds.bottom_n2_gradient[4];
	// at the first ceiling the gradient stays; shallower it shrinks (Boyle's law on the bubble)
	EXPECT_NEAR(update_gradient(&ds, 2.5, g0), g0, 1e-9);
	double shallow = update_gradient(&ds, 1.5, g0);
	EXPECT_LT(shallow, g0);
	double B = g0 * g0 * g0 / (2.5 + g0);
	EXPECT_NEAR(shallow * shallow * shallow - B * shallow - 1.5 * B, 0, 1e-9);

	// relaxing over a longer decompression raises the allowed gradient less than a short one
	for (int ci = 0; ci < 16; ci++)
		ds.max_n2_crushing_pressure[ci] = ds.max_he_crushing_pressure[ci] = 2.0;
	struct deco_state shortdeco = ds, longdeco = ds;
	vpmb_next_gradient(&shortdeco, 600, 1.013);
	vpmb_next_gradient(&longdeco, 6000, 1.013);
	for (int ci = 0; ci < 16; ci++) {
		EXPECT_GT(longdeco.bottom_n2_gradient[ci], ds.initial_n2_gradient[ci]);
		EXPECT_GT(shortdeco.bottom_n2_gradient[ci], longdeco.bottom_n2_gradient[ci]);
	}
}

TEST_F(Deco, CacheAndRestoreKeepVpmbGradients)
{
	struct deco_state *cache = nullptr;
	clear_deco(&ds, 1.013);
	vpmb_start_gradient(&ds);
	cache_deco_state(&ds, &cache);
	ASSERT_NE(cache, nullptr);
	struct deco_state *first = cache;
	cache_deco_state(&ds, &cache);
	EXPECT_EQ(cache, first); // allocated once

	struct deco_state target = ds;
	add_segment(&target, 3.0, &AIR_MIX, 600, 0, nullptr, 0);
	target.bottom_n2_gradient[2] = 9.0;
	target.first_ceiling_pressure.mbar = 1500;
	restore_deco_state(cache, &target, true);
	EXPECT_EQ(target.tissue_n2_sat[2], ds.tissue_n2_sat[2]);
	EXPECT_EQ(target.bottom_n2_gradient[2], 9.0);
	EXPECT_EQ(target.first_ceiling_pressure.mbar, 1500);
	EXPECT_EQ(cache->bottom_n2_gradient[2], 9.0); // the cache keeps them from now on

	target.bottom_n2_gradient[2] = 1.0;
	restore_deco_state(cache, &target, false);
	EXPECT_EQ(target.bottom_n2_gradient[2], 9.0);
	free(cache);
}

TEST_F(Deco, Regression)
{
	reset_regression();
	EXPECT_EQ(regressiona(), 0.0);
	EXPECT_EQ(regressionb(), 0.0);

	prefs.display_deco_mode = VPMB;
	square_dive(&ds, 6.013, 30, &TX_18_45);
	nuclear_regeneration(&ds, 1950);
	vpmb_start_gradient(&ds);
	ds.first_ceiling_pressure.mbar = 3000;
	plot_depth = 21000;
	tissue_tolerance_calc(&ds, nullptr, 3.0);
	EXPECT_EQ(plot_depth, 0);      // consumed
	EXPECT_EQ(regressiona(), 0.0); // one point: no slope yet
	double gf21 = regressionb();
	EXPECT_GT(gf21, 0.0);
	EXPECT_LT(gf21, 1.5);
	plot_depth = 9000;
	tissue_tolerance_calc(&ds, nullptr, 2.0);
	// the line runs through both points
	double gf9 = regressionb() + regressiona() * 9000;
	EXPECT_NEAR(regressionb() + regressiona() * 21000, gf21, 1e-9);
	EXPECT_TRUE(std::isfinite(gf9));
	reset_regression();
	EXPECT_EQ(regressionb(), 0.0);
}

// The regression point a trial adds is the full fixed point's: the same tolerance and the same
// sums, the guide being the last of the compartments with the largest tolerance. A compartment
// made the twin of the guide ties with it exactly; the trial may look at either twin first (it
// starts with the compartment that led its last pass).
TEST_F(Deco, RegressionPointOfATrialIsTheFixedPoints)
{
	prefs.display_deco_mode = VPMB;
	square_dive(&ds, 6.013, 30, &TX_18_45);
	nuclear_regeneration(&ds, 1950);
	vpmb_start_gradient(&ds);
	ds.first_ceiling_pressure.mbar = 5000; // above the tolerance: the gradients shrink
	const int twin = TISSUE_COMPARTMENTS - 1;
	struct twin_case {
		const char *name;
		bool twins, twin_first;
	};
	const twin_case cases[] = {
	    {"no twin", false, false}, {"twins", true, false}, {"twins, the later one first", true, true}};
	for (const twin_case &c : cases) {
		for (double pressure : {4.9, 3.0, 1.2}) {
			SCOPED_TRACE(testing::Message() << c.name << " at " << pressure << " bar");
			struct deco_state s = ds, full;
			full = s;
			tissue_tolerance_calc(&full, nullptr, pressure);
			int guide = full.ci_pointing_to_guiding_tissue;
			ASSERT_LT(guide, twin);
			if (c.twins) {
				s.tissue_n2_sat[twin] = s.tissue_n2_sat[guide];
				s.tissue_he_sat[twin] = s.tissue_he_sat[guide];
				s.bottom_n2_gradient[twin] = s.bottom_n2_gradient[guide];
				s.bottom_he_gradient[twin] = s.bottom_he_gradient[guide];
			}
			if (c.twin_first) { // a trial led by the twin alone
				struct deco_state led = s;
				led.tissue_n2_sat[twin] += 0.5;
				tissue_tolerance_of_trial(&led, nullptr, pressure);
			}
			full = s;
			reset_regression();
			plot_depth = 15000;
			double by_full = tissue_tolerance_calc(&full, nullptr, pressure);
			double full_gf = regressionb();
			EXPECT_EQ(full.ci_pointing_to_guiding_tissue, c.twins ? twin : guide);
			struct deco_state trial = s;
			reset_regression();
			plot_depth = 15000;
			EXPECT_EQ(tissue_tolerance_of_trial(&trial, nullptr, pressure), by_full);
			EXPECT_EQ(plot_depth, 0);
			EXPECT_EQ(regressionb(), full_gf);
		}
	}
	reset_regression();
}

TEST_F(Deco, PerThreadSettingsLeaveTheProcessWideOnesAlone)
{
	set_gf(30, 75);
	double worker_low = 0, global_seen = 0;
	std::thread worker([&] {
		struct deco_settings mine;
		deco_settings_snapshot(&mine);
		deco_settings_install(&mine);
		set_gf(50, 90);
		set_vpmb_conservatism(1);
		worker_low = mine.buehlmann.gf_low;
		global_seen = buehlmann_config.gf_low;
		deco_settings_install(nullptr);
	});
	worker.join();
	EXPECT_DOUBLE_EQ(worker_low, 0.50);
	EXPECT_DOUBLE_EQ(global_seen, 0.30);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, 0.30);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_high, 0.75);
}

} // namespace
