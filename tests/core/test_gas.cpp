// Gas mixes: the air convention, matching mixes to cylinders, the gas breathed at a time,
// depth limits and partial pressures, including mixes that do not add up.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"
#include "core/profile.h"
#include "tests/core/dive_helpers.h"

namespace
{

// Stores the permille figures unchecked, so that impossible mixes such as 600/500 can be built.
// Oxygen 0 together with helium 0 is the convention for air.
struct gasmix mix(int o2, int he)
{
	struct gasmix m;
	m.o2.permille = o2;
	m.he.permille = he;
	return m;
}

// Saves and restores the preferences a test changes.
class GasTest : public testing::Test
{
      protected:
	void SetUp() override { saved = prefs; }
	void TearDown() override { prefs = saved; }
	// This is a plain struct copy, so strings are saved as pointers only. A test may point a
	// preference at a literal, but must not free the string that was there before.
	struct preferences saved;
};

} // namespace

// Without helium, an oxygen of 0, 209 or 210 counts as air and compares as the same gas. One
// permille more oxygen, or one of helium, ends that.
TEST(GasMix, AirConventionAndComparison)
{
	struct gasmix air = mix(0, 0), m209 = mix(209, 0), m210 = mix(210, 0), m211 = mix(211, 0);
	struct gasmix m210he = mix(210, 1), ean32 = mix(320, 0), ean32b = mix(320, 0), m321 = mix(321, 0);
	EXPECT_EQ(get_o2(&air), 209);
	EXPECT_EQ(get_o2(&ean32), 320);
	EXPECT_TRUE(gasmix_is_air(&air));
	EXPECT_TRUE(gasmix_is_air(&m210));
	EXPECT_FALSE(gasmix_is_air(&m211));
	EXPECT_FALSE(gasmix_is_air(&m210he));

	EXPECT_TRUE(same_gasmix(&air, &m209));
	EXPECT_TRUE(same_gasmix(&m209, &m210));
	EXPECT_TRUE(same_gasmix(&ean32, &ean32b));
	EXPECT_FALSE(same_gasmix(&ean32, &m321));
	EXPECT_EQ(gasmix_distance(&air, &m209), 0);
	struct gasmix tx = mix(180, 450);
	// The distance is the sum of the squared differences, with oxygen 0 read as 209 first: here
	// 19600 + 202500 = 222100.
	EXPECT_EQ(gasmix_distance(&tx, &ean32), 140 * 140 + 450 * 450);
	// Mixes of a corrupt file: the distance caps instead of overflowing.
	struct gasmix absurd = mix(130861, 0), negative = mix(INT_MIN, INT_MIN);
	// The oxygen difference of 130541 squared is about 17 billion, far beyond an int.
	EXPECT_EQ(gasmix_distance(&absurd, &ean32), INT_MAX);
	EXPECT_EQ(gasmix_distance(&negative, &absurd), INT_MAX);
	// The cap concerns large differences, not large values, so a mix is still at distance 0 from
	// itself.
	EXPECT_EQ(gasmix_distance(&absurd, &absurd), 0);
}

// Near-air mixes are normalised silently to 0/0. A negative share, or a sum above 1000 such as 600
// + 500, also ends as 0/0 but leaves a message, while 0/1000 adds up and passes untouched.
TEST(GasMix, Sanitize)
{
	struct {
		int o2, he;
		int want_o2, want_he;
		bool message;
	} cases[] = {
	    {0, 0, 0, 0, false},     {210, 0, 0, 0, false},	{208, 0, 0, 0, false},
	    {320, 0, 320, 0, false}, {1000, 0, 1000, 0, false}, {180, 450, 180, 450, false},
	    {600, 500, 0, 0, true},  {1200, 0, 0, 0, true},	{0, 1000, 0, 1000, false},
	    {-5, 0, 0, 0, true},
	};
	for (const auto &c : cases) {
		struct gasmix m = mix(c.o2, c.he);
		testing::internal::CaptureStderr();
		sanitize_gasmix(&m);
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(m.o2.permille, c.want_o2) << c.o2 << "/" << c.he;
		EXPECT_EQ(m.he.permille, c.want_he) << c.o2 << "/" << c.he;
		EXPECT_EQ(!err.empty(), c.message) << err;
	}
	// The message has to show the figures as they were before the reset, so it must be written
	// before the mix is cleared.
	struct gasmix odd = mix(600, 500);
	testing::internal::CaptureStderr();
	sanitize_gasmix(&odd);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Odd gasmix: 600 O2 500 He\n");
}

TEST(GasMix, CylinderMatching)
{
	TestDive d;
	d->cylinder[1].gasmix = mix(320, 0);
	d->cylinder[3].gasmix = mix(320, 0);
	d->cylinder[4].gasmix = mix(500, 0);
	struct gasmix ean33 = mix(330, 0);
	// Slots 1 and 3 are equally near, at a squared distance of 100, and the lower index wins. The
	// last argument is a bit mask of slots to leave out.
	EXPECT_EQ(find_best_gasmix_match(&ean33, d->cylinder, 0), 1);
	EXPECT_EQ(find_best_gasmix_match(&ean33, d->cylinder, 1u << 1), 3);
	// Empty slots read as air and would be nearer to 330 than 500 is (121 against 170), yet slot 4
	// is chosen: undescribed slots are passed over.
	EXPECT_EQ(find_best_gasmix_match(&ean33, d->cylinder, (1u << 1) | (1u << 3)), 4);
	EXPECT_EQ(find_best_gasmix_match(&ean33, d->cylinder, 0xffffffffu), -1);

	// The search looks for another slot with the same mix, never the slot asked about. The last
	// argument tells whether cylinders that are not breathed count as well.
	EXPECT_EQ(same_gasmix_cylinder(&d->cylinder[1], 1, d, true), 3);
	// slot 3 is not breathed (no gas change to it, and it is not slot 0)
	EXPECT_EQ(same_gasmix_cylinder(&d->cylinder[1], 1, d, false), -1);
	EXPECT_EQ(same_gasmix_cylinder(&d->cylinder[4], 4, d, true), -1);

	d->cylinder[2].cylinder_use = DILUENT;
	d->cylinder[5].cylinder_use = DILUENT;
	// Several slots may share a use; the first one is returned, and -1 when there is none.
	EXPECT_EQ(get_cylinder_idx_by_use(d, DILUENT), 2);
	EXPECT_EQ(get_cylinder_idx_by_use(d, OXYGEN), -1);
}

TEST(GasMix, CylinderOfAGasChange)
{
	TestDive d;
	d->cylinder[0].gasmix = mix(0, 0);
	d->cylinder[2].gasmix = mix(500, 0);
	// The fourth argument is a cylinder number counted from 1, with 0 for none, so 3 means slot 2.
	struct event *own = add_event(&d->dc, 10, 25, 3, 50, "gaschange");
	EXPECT_EQ(get_cylinder_index(d, own), 2);

	struct event *by_mix = add_event(&d->dc, 20, 11, 0, 49, "gaschange");
	testing::internal::CaptureStderr();
	// The event names 49 %, and 490 is nearest to the 500 of slot 2. The message on stderr shows
	// that this fallback by mix was used.
	EXPECT_EQ(get_cylinder_index(d, by_mix), 2);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "Still looking up cylinder based on gas mix in get_cylinder_index()!\n");

	// an index beyond the slots (a damaged log) is matched by its mix instead of being used
	by_mix->gas.index = 25;
	testing::internal::CaptureStderr();
	EXPECT_EQ(get_cylinder_index(d, by_mix), 2);
	testing::internal::GetCapturedStderr();

	TestDive empty;
	testing::internal::CaptureStderr();
	// With no cylinder to match the result is 0 and not -1, so a caller can still use it as an
	// index.
	EXPECT_EQ(get_cylinder_index(empty, by_mix), 0);
	testing::internal::GetCapturedStderr();
}

// The gas at the start is slot 0, for a rebreather the diluent, unless a gas change at the time of
// the first sample names another. That explicit change wins even over the diluent in slot 3.
TEST(GasMix, ExplicitFirstCylinder)
{
	TestDive d;
	EXPECT_EQ(explicit_first_cylinder(d, nullptr), 0);
	EXPECT_EQ(explicit_first_cylinder(d, &d->dc), 0);
	d->dc.divemode = CCR;
	d->cylinder[3].cylinder_use = DILUENT;
	EXPECT_EQ(explicit_first_cylinder(d, &d->dc), 3);

	add_depth_sample(&d->dc, 5, 0);
	add_event(&d->dc, 5, 25, 2, 21, "gaschange");
	EXPECT_EQ(explicit_first_cylinder(d, &d->dc), 1);

	TestDive late;
	add_depth_sample(&late->dc, 0, 0);
	add_event(&late->dc, 120, 25, 2, 21, "gaschange");
	// The change comes 120 s after the first sample, so it is a later switch and says nothing
	// about the starting gas.
	EXPECT_EQ(explicit_first_cylinder(late, &late->dc), 0);
}

TEST(GasMix, GasBreathedAtATime)
{
	TestDive d;
	d->cylinder[0].gasmix = mix(320, 0);
	d->cylinder[1].gasmix = mix(0, 0);
	d->cylinder[1].type.size.mliter = 11100;
	add_depth_sample(&d->dc, 0, 0);
	add_event(&d->dc, 60, 8, 0, 0, "bookmark");
	add_event(&d->dc, 600, 25, 2, 21, "gaschange");

	// The cursor remembers the next gas change between calls, so one walk must ask for rising
	// times and pass back the gas it last got. A null cursor with a null gas starts a new walk,
	// and a null cursor afterwards means no change is left.
	const struct event *cursor = nullptr;
	const struct gasmix *g = get_gasmix(d, &d->dc, 300, &cursor, nullptr);
	EXPECT_EQ(g->o2.permille, 320);
	g = get_gasmix(d, &d->dc, 600, &cursor, g);
	EXPECT_EQ(g->o2.permille, 320); // a change exactly now is not yet applied
	g = get_gasmix(d, &d->dc, 601, &cursor, g);
	EXPECT_TRUE(gasmix_is_air(g));
	EXPECT_EQ(cursor, nullptr);

	cursor = nullptr;
	// A walk that begins after the change must still apply it, not just report the first
	// cylinder's gas.
	g = get_gasmix(d, &d->dc, 601, &cursor, nullptr);
	EXPECT_TRUE(gasmix_is_air(g));

	struct gasmix at;
	get_gas_at_time(d, &d->dc, duration_t{599}, &at);
	EXPECT_EQ(at.o2.permille, 320);
	// Unlike get_gasmix, this lookup already applies a change made at exactly the time asked for.
	get_gas_at_time(d, &d->dc, duration_t{600}, &at);
	// The mix is copied as stored, so air shows up as 0 and not as 209.
	EXPECT_EQ(at.o2.permille, 0);
	get_gas_at_time(d, nullptr, duration_t{900}, &at);
	EXPECT_EQ(at.o2.permille, 320);
}

TEST(GasMix, MixOfAnEvent)
{
	TestDive d;
	d->cylinder[1].gasmix = mix(500, 0);
	struct divecomputer dc = {};
	struct event *to_slot = add_event(&dc, 10, 25, 2, 32, "gaschange");
	struct event *no_slot = add_event(&dc, 20, 11, 0, 32, "gaschange");
	struct event *bookmark = add_event(&dc, 30, 8, 0, 0, "bookmark");
	// The addresses are compared, not the mixes: the result points into the dive's cylinder or
	// into the event itself, so it is valid only as long as its owner.
	EXPECT_EQ(get_gasmix_from_event(d, to_slot), &d->cylinder[1].gasmix);
	EXPECT_EQ(get_gasmix_from_event(d, no_slot), &no_slot->gas.mix);
	// An index past the last slot must not reach the cylinder array, so the event's own mix is
	// used.
	no_slot->gas.index = 20;
	EXPECT_EQ(get_gasmix_from_event(d, no_slot), &no_slot->gas.mix);
	EXPECT_TRUE(gasmix_is_air(get_gasmix_from_event(d, bookmark)));
	EXPECT_TRUE(gasmix_is_air(get_gasmix_from_event(d, nullptr)));
	// This computer is a local variable outside the dive, so its events have to be freed here.
	free_dc_contents(&dc);
}

TEST_F(GasTest, DepthLimits)
{
	TestDive d;
	d->surface_pressure.mbar = 1013;
	struct gasmix ean32 = mix(320, 0);
	// 1400 / 0.32 is 4375 mbar; less 1013 at the surface, 3362 mbar remain, about 33.27 m of salt
	// water. The last argument is the rounding step, and a step of 0 must behave like 1 instead of
	// dividing by zero.
	EXPECT_EQ(gas_mod(&ean32, pressure_t{1400}, d, 3000).mm, 33000);
	EXPECT_EQ(gas_mod(&ean32, pressure_t{1400}, d, 1).mm, 33270);
	EXPECT_EQ(gas_mod(&ean32, pressure_t{1400}, d, 0).mm, 33270);

	// Only helium is taken as not narcotic, which leaves 0.55 of this mix, oxygen included. Air
	// has no helium, so its limit below is the depth given.
	struct gasmix tx = mix(180, 450);
	// 4044 mbar at 30 m / 0.55 = 7353 mbar
	EXPECT_EQ(gas_mnd(&tx, depth_t{30000}, d, 1).mm, 62750);
	struct gasmix air = mix(0, 0);
	EXPECT_EQ(gas_mnd(&air, depth_t{30000}, d, 1).mm, 30000);

	prefs.bottompo2 = 1400;
	prefs.bestmixend.mm = 30000;
	// At the surface 1400 / 1013 would be more than pure oxygen, so the share is capped. At 40 m
	// the quotient is 0.277, cut to whole percent as 270.
	EXPECT_EQ(best_o2(depth_t{0}, d).permille, 1000);
	EXPECT_EQ(best_o2(depth_t{40000}, d).permille, 270);
	// At 60 m there are about 7076 mbar, at the allowed 30 m 4044, so helium must fill 1 - 4044 /
	// 7076 = 0.428, given as 430. At 10 m the formula would turn negative and is held at 0.
	EXPECT_EQ(best_he(depth_t{60000}, d).permille, 430);
	EXPECT_EQ(best_he(depth_t{10000}, d).permille, 0);
}

TEST_F(GasTest, ImpossibleMixesGiveUsableLimits)
{
	// helium of 1000 with oxygen 0 reads as 209 + 1000: no division by zero, no negative result
	struct gasmix pure_he = mix(0, 1000), overfull = mix(600, 500);
	// No dive is given here, so the limits must also work without one. The upper bound of 1000 m
	// catches a result that ran towards infinity.
	depth_t mnd = gas_mnd(&pure_he, depth_t{30000}, nullptr, 1);
	EXPECT_GT(mnd.mm, 30000);
	EXPECT_LT(mnd.mm, 1000000);
	mnd = gas_mnd(&overfull, depth_t{30000}, nullptr, 1);
	EXPECT_GT(mnd.mm, 30000);
	EXPECT_LT(mnd.mm, 1000000);
}

TEST_F(GasTest, PartialPressures)
{
	struct gas_pressures p;
	struct gasmix dil = mix(210, 350);
	// The setpoint fixes oxygen at 1.3 of 4.0 bar. The other 2.7 bar are shared in the diluent's
	// ratio of helium to nitrogen, 350 to 440 out of 790: about 1.196 and 1.504 bar.
	fill_pressures(&p, 4.0, &dil, 1.3, CCR);
	EXPECT_DOUBLE_EQ(p.o2, 1.3);
	EXPECT_NEAR(p.he, 350 * 2.7 / 790, 1e-12);
	EXPECT_NEAR(p.n2, 4.0 - 1.3 - 350 * 2.7 / 790, 1e-12);
	// A setpoint above the ambient pressure cannot be reached, so oxygen is capped at 4.0 and
	// nothing is left for the other gases.
	fill_pressures(&p, 4.0, &dil, 5.0, CCR);
	EXPECT_DOUBLE_EQ(p.o2, 4.0);
	EXPECT_EQ(p.n2, 0.0);
	EXPECT_EQ(p.he, 0.0);
	// A diluent of pure oxygen has no inert part, so sharing out the rest would divide 0 by 0.
	// Both inert pressures must be 0, and the sum then stays below ambient.
	struct gasmix oxygen = mix(1000, 0);
	fill_pressures(&p, 2.0, &oxygen, 1.3, CCR);
	EXPECT_DOUBLE_EQ(p.o2, 1.3);
	EXPECT_EQ(p.n2, 0.0);
	EXPECT_EQ(p.he, 0.0);

	struct gasmix air = mix(0, 0);
	fill_pressures(&p, 3.0, &air, 0, OC);
	EXPECT_DOUBLE_EQ(p.o2, 0.209 * 3.0);
	EXPECT_DOUBLE_EQ(p.n2, 0.791 * 3.0);
	EXPECT_EQ(p.he, 0.0);

	prefs.o2consumption = 720;
	prefs.bottomsac = 20000;
	prefs.pscr_ratio = 100;
	struct gasmix ean40 = mix(400, 0);
	fill_pressures(&p, 3.0, &ean40, 0, PSCR);
	// The drop in the loop is o2consumption times the non-oxygen share, divided by bottomsac ×
	// pscr_ratio / 1000 = 2000. That is 0.216 bar, leaving 1.2 - 0.216 = 0.984.
	double o2 = 0.4 * 3.0 - 720 * 0.6 / 2000.0;
	EXPECT_NEAR(p.o2, o2, 1e-12);
	EXPECT_NEAR(p.n2, 3.0 - o2, 1e-12);
	EXPECT_EQ(p.he, 0.0);
}

TEST_F(GasTest, PartialPressuresNeverNegativeOrInfinite)
{
	struct gas_pressures p;
	struct {
		struct gasmix m;
		double po2;
		enum dive_comp_type mode;
	} cases[] = {
	    {mix(600, 500), 0, OC}, {mix(600, 500), 1.3, CCR}, {mix(600, 500), 0, PSCR},
	    {mix(0, 1000), 0, OC},  {mix(0, 1000), 1.3, CCR},  {mix(0, 1000), 0, PSCR},
	    {mix(1200, 0), 0, OC},  {mix(1200, 0), 1.2, CCR},  {mix(-100, 300), 0, OC},
	};
	prefs.o2consumption = 720;
	prefs.bottomsac = 20000;
	prefs.pscr_ratio = 100;
	for (const auto &c : cases) {
		fill_pressures(&p, 4.0, &c.m, c.po2, c.mode);
		SCOPED_TRACE(testing::Message()
			     << c.m.o2.permille << "/" << c.m.he.permille << " mode " << c.mode);
		for (double v : {p.o2, p.n2, p.he}) {
			EXPECT_TRUE(std::isfinite(v));
			EXPECT_GE(v, -1e-12);
		}
		// The sum is only bounded from above, as a setpoint below ambient with no inert gas in the
		// diluent leaves it short. The small tolerances allow for floating-point rounding.
		EXPECT_LE(p.o2 + p.n2 + p.he, 4.0 + 1e-9);
	}

	// a semi-closed loop without SAC or dump ratio breathes its supply gas
	struct gasmix ean40 = mix(400, 0);
	// Either zero would make the divisor of the drop zero. The drop is then left out, so 40 % at 3
	// bar gives 1.2.
	for (auto [sac, ratio] : {std::pair<int, int>{0, 100}, {20000, 0}}) {
		prefs.bottomsac = sac;
		prefs.pscr_ratio = ratio;
		fill_pressures(&p, 3.0, &ean40, 0, PSCR);
		EXPECT_NEAR(p.o2, 1.2, 1e-12);
		EXPECT_NEAR(p.n2, 1.8, 1e-12);
	}
}

TEST_F(GasTest, DefaultCylinder)
{
	cylinder_t cyl = {};
	// Neither a missing preference nor an unknown name may alter the cylinder.
	prefs.default_cylinder = nullptr;
	fill_default_cylinder(nullptr, &cyl);
	EXPECT_EQ(cyl.type.description, nullptr);
	prefs.default_cylinder = "no such tank";
	fill_default_cylinder(nullptr, &cyl);
	EXPECT_EQ(cyl.type.description, nullptr);

	prefs.default_cylinder = "12\u2113 232 bar";
	fill_default_cylinder(nullptr, &cyl);
	EXPECT_STREQ(cyl.type.description, "12\u2113 232 bar");
	EXPECT_EQ(cyl.type.size.mliter, 12000);
	EXPECT_EQ(cyl.type.workingpressure.mbar, 232000);
	EXPECT_EQ(cyl.depth.mm, 65730); // air at 1.6 bar: 7655 mbar

	prefs.default_cylinder = "AL80";
	// The mix is set before the call because the switch depth is computed from it: 1600 / 0.32 =
	// 5000 mbar, less 1013, is about 39.46 m.
	cyl.gasmix.o2.permille = 320;
	fill_default_cylinder(nullptr, &cyl);
	EXPECT_STREQ(cyl.type.description, "AL80");
	EXPECT_EQ(cyl.type.workingpressure.mbar, psi_to_mbar(3000));
	EXPECT_NEAR(cyl.type.size.mliter, 11094, 1);
	EXPECT_EQ(cyl.depth.mm, 39460);
	// This cylinder belongs to no dive, so nothing else releases the description allocated for it.
	free((void *)cyl.type.description);
}

// The switch depth is that of the dive the cylinder belongs to (a dive being downloaded or
// imported), never that of whatever dive the interface shows.
TEST_F(GasTest, DefaultCylinderInTheWaterOfItsDive)
{
	struct dive *lake = alloc_dive();
	// Both values differ from the defaults, under which the same cylinder with air gives 65730.
	// Lower surface pressure and lighter water each push the depth down.
	lake->surface_pressure.mbar = 800;
	lake->dc.salinity = 10000; // fresh water
	prefs.default_cylinder = "12\u2113 232 bar";
	fill_default_cylinder(lake, &lake->cylinder[0]);
	EXPECT_STREQ(lake->cylinder[0].type.description, "12\u2113 232 bar");
	// air at 1.6 bar: 7655 mbar, less 800 at the surface, in fresh water
	EXPECT_EQ(lake->cylinder[0].depth.mm, 69880);
	free_test_dive(lake);
}

TEST(GasMix, VolumeOfACylinder)
{
	cylinder_t cyl = {};
	cyl.type.size.mliter = 12000;
	EXPECT_EQ(gas_volume(&cyl, pressure_t{0}), 0);
	EXPECT_NEAR(gas_volume(&cyl, pressure_t{1013}), 12000, 10); // Z is just below 1 here
	int real = gas_volume(&cyl, pressure_t{200000});
	// The ideal volume is about 2368.6 l. The real one is only held between 95 % of that and the
	// full value, so the test does not depend on the exact compressibility formula.
	int ideal = (int)lrint(12000 * bar_to_atm(200.0));
	EXPECT_LT(real, ideal); // air is less compressible than ideal at 200 bar
	EXPECT_GT(real, ideal * 95 / 100);
}
