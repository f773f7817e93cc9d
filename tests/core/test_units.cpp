/*
 * Pins down the numeric and text helpers that the rest of the program builds on: unit conversions,
 * water pressure, display units, interpolation, string comparison and the parsing of settings
 * lines. The plain tests call pure functions with fixed values. The display tests read the global
 * prefs.units, and the settings tests write to the global git_prefs, so their fixtures save that
 * state before a test and put it back afterwards. Within one test the assertions often build on
 * settings made further up, so their order matters.
 */
#include "core/units.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/dive.h"
#include "core/pref.h"

namespace
{

// Whole-number results round to the nearest value and an exact tie goes to the even neighbour, so
// 2.5 mm gives 2 and not 3. Floating-point results are compared with a tolerance where the factors
// are not exact.
TEST(Units, ConversionsRoundTiesToEven)
{
	EXPECT_EQ(feet_to_mm(10), 3048u);
	EXPECT_EQ(feet_to_mm(1.0 / 304.8 * 2.5), 2u); // 2.5 mm rounds to 2
	EXPECT_NEAR(mm_to_feet(3048), 10.0, 1e-3);
	EXPECT_NEAR(m_to_mile(1609), 0.99979, 1e-5);
	EXPECT_EQ(psi_to_mbar(14.5037738), 1000);
	EXPECT_EQ(to_PSI(pressure_t{200000}), 2901);
	EXPECT_EQ(mbar_to_PSI(1000), 15);
	// One atmosphere is taken as 1013 mbar here, without the usual fraction.
	EXPECT_DOUBLE_EQ(mbar_to_atm(1013), 1.0);
	EXPECT_DOUBLE_EQ(bar_to_atm(1.013), 1.0);
	EXPECT_NEAR(cuft_to_l(1), 28.3168466, 1e-9);
	EXPECT_NEAR(ml_to_cuft(28317), 1.0, 1e-5);
	EXPECT_NEAR(grams_to_lbs(4536), 10.0, 1e-9);
	EXPECT_EQ(lbs_to_grams(10), 4536);
	EXPECT_DOUBLE_EQ(mkelvin_to_C(300150), 27.0);
	EXPECT_DOUBLE_EQ(mkelvin_to_C(0), -273.15);
	EXPECT_NEAR(mkelvin_to_F(273150), 32.0, 1e-9);
	EXPECT_EQ(C_to_mkelvin(27), 300150u);
	EXPECT_EQ(C_to_mkelvin(-0.0005), 273150u); // -0.5 mK rounds to 0
	EXPECT_EQ(F_to_mkelvin(32), 273150u);
	EXPECT_EQ(F_to_mkelvin(212), 373150u);
	EXPECT_NEAR(udeg_to_radians(180000000), M_PI, 1e-12);
	// a corrupt temperature must not overflow
	EXPECT_GT(mkelvin_to_F(INT_MAX), 0.0);
	EXPECT_LT(mkelvin_to_C(INT_MIN), 0.0);
}

TEST(Units, DepthAndPressureInWater)
{
	// Zero pressure or salinity means "not known" and is replaced by 1013 mbar and 10300. Ten
	// metres at 10300 add 10000 * 1.03 * 0.0981 = 1010 mbar, giving 2023. A salinity of 300 gives
	// the same as 10300.
	EXPECT_EQ(calculate_depth_to_mbar(0, pressure_t{0}, 0), 1013);
	EXPECT_EQ(calculate_depth_to_mbar(10000, pressure_t{1013}, 10300), 2023);
	EXPECT_EQ(calculate_depth_to_mbar(10000, pressure_t{1013}, 300), 2023);
	EXPECT_EQ(calculate_depth_to_mbar(10000, pressure_t{900}, 10000), 900 + 981);

	struct dive d = {};
	EXPECT_EQ(depth_to_mbar(10000, &d), 2023);
	EXPECT_DOUBLE_EQ(depth_to_bar(10000, &d), 2.023);
	EXPECT_NEAR(depth_to_atm(0, &d), 1.0, 1e-12);
	// Depths come back in steps of 10 mm: 1010 mbar is 9995.7 mm, which becomes 10000. That makes
	// the round trip exact although the pressure was rounded.
	EXPECT_EQ(rel_mbar_to_depth(1010, &d), 10000);
	EXPECT_EQ(mbar_to_depth(2023, &d), 10000);
	// The flag chooses between the raw value, 0 when unknown, and the default.
	EXPECT_EQ(get_surface_pressure_in_mbar(&d, false), 0);
	EXPECT_EQ(get_surface_pressure_in_mbar(&d, true), 1013);

	// the dive-level values drive depth_to_mbar, the first computer's salinity the inverse
	d.surface_pressure.mbar = 950;
	d.salinity = 10000;
	EXPECT_EQ(depth_to_mbar(10000, &d), 950 + 981);
	// Both salinities have to agree before a depth survives the way to pressure and back.
	d.dc.salinity = 10000;
	EXPECT_EQ(rel_mbar_to_depth(981, &d), 10000);
	EXPECT_EQ(mbar_to_depth(950 + 981, &d), 10000);
	// Goes through negative pressures as well; the remainder of a negative multiple of 10 is also
	// 0.
	for (int mbar = -3000; mbar < 9000; mbar += 7)
		EXPECT_EQ(rel_mbar_to_depth(mbar, &d) % 10, 0) << mbar;

	// without a dive the defaults apply
	EXPECT_EQ(depth_to_mbar(10000, nullptr), 2023);
	EXPECT_EQ(mbar_to_depth(2023, nullptr), 10000);
}

// The display functions read prefs.units on each call, so a test changes it directly and TearDown
// restores it for later tests.
class UserUnits : public ::testing::Test
{
      protected:
	void SetUp() override { saved = prefs.units; }
	void TearDown() override { prefs.units = saved; }
	struct units saved;
};

TEST_F(UserUnits, Metric)
{
	prefs.units = SI_units;
	const char *u;
	int frac;
	// Bars are whole numbers, with the step from 1 to 2 at 1500 mbar. The unit pointer may be
	// null.
	EXPECT_EQ(get_pressure_units(1499, &u), 1);
	EXPECT_STREQ(u, "bar");
	EXPECT_EQ(get_pressure_units(1500, nullptr), 2);
	EXPECT_DOUBLE_EQ(get_temp_units(300150, &u), 27.0);
	EXPECT_STREQ(u, "°C");
	EXPECT_DOUBLE_EQ(get_volume_units(11100, &frac, &u), 11.1);
	EXPECT_EQ(frac, 1);
	EXPECT_STREQ(u, "ℓ");
	// Depths below 20 m get one decimal and those from 20 m on get none. The value itself is not
	// rounded; frac only says how many decimals to show.
	EXPECT_DOUBLE_EQ(get_depth_units(19999, &frac, &u), 19.999);
	EXPECT_EQ(frac, 1);
	EXPECT_STREQ(u, "m");
	get_depth_units(20000, &frac, nullptr);
	EXPECT_EQ(frac, 0);
	// 150 mm/s * 60 = 9 m/min is shown with one decimal, while 167 mm/s, about 10.02 m/min, is
	// shown with none.
	EXPECT_DOUBLE_EQ(get_vertical_speed_units(150, &frac, &u), 9.0);
	EXPECT_EQ(frac, 1);
	EXPECT_STREQ(u, "m/min");
	get_vertical_speed_units(167, &frac, nullptr);
	EXPECT_EQ(frac, 0);
	prefs.units.vertical_speed_time = units::SECONDS;
	EXPECT_DOUBLE_EQ(get_vertical_speed_units(150, &frac, &u), 0.15);
	EXPECT_STREQ(u, "m/s");
	EXPECT_DOUBLE_EQ(get_weight_units(4500, &frac, &u), 4.5);
	EXPECT_EQ(frac, 1);
	EXPECT_STREQ(u, "kg");
	prefs.units.pressure = units::PASCAL;
	EXPECT_EQ(get_pressure_units(1013, &u), 101300);
	EXPECT_STREQ(u, "pascal");
	// The Kelvin setting still displays Celsius.
	prefs.units.temperature = units::KELVIN;
	EXPECT_DOUBLE_EQ(get_temp_units(300150, &u), 27.0);
	EXPECT_STREQ(u, "°C");
	EXPECT_EQ(units_to_depth(12.3456).mm, 12346);
	EXPECT_EQ(units_to_sac(18.5), 18500);
}

TEST_F(UserUnits, Imperial)
{
	prefs.units = IMPERIAL_units;
	const char *u;
	int frac;
	EXPECT_EQ(get_pressure_units(200000, &u), 2901);
	EXPECT_STREQ(u, "psi");
	EXPECT_NEAR(get_temp_units(273150, &u), 32.0, 1e-9);
	EXPECT_STREQ(u, "°F");
	EXPECT_NEAR(get_volume_units(28316847, &frac, &u), 1000.0, 1e-3);
	EXPECT_EQ(frac, 2);
	EXPECT_STREQ(u, "cuft");
	EXPECT_NEAR(get_depth_units(3048, &frac, &u), 10.0, 1e-3);
	EXPECT_EQ(frac, 0);
	EXPECT_STREQ(u, "ft");
	EXPECT_NEAR(get_vertical_speed_units(1000, &frac, &u), 196.85, 1e-2);
	EXPECT_EQ(frac, 0);
	EXPECT_STREQ(u, "ft/min");
	prefs.units.vertical_speed_time = units::SECONDS;
	// The pointer for the decimals may be null too.
	get_vertical_speed_units(1000, nullptr, &u);
	EXPECT_STREQ(u, "ft/s");
	EXPECT_NEAR(get_weight_units(4536, &frac, &u), 10.0, 1e-9);
	EXPECT_EQ(frac, 0);
	EXPECT_STREQ(u, "lbs");
	EXPECT_EQ(units_to_depth(10).mm, 3048);
	// In imperial units the input is cubic feet, and the result is in millilitres.
	EXPECT_EQ(units_to_sac(1), 28317);
}

// With a whole of 0 the part is ignored and the result is the mean, cut towards zero: -3 and 0
// give -1. Otherwise ties go to even, so 2.5 becomes 2 and 7.5 becomes 8.
TEST(Units, Interpolate)
{
	EXPECT_EQ(interpolate(10, 20, 5, 0), 15);
	EXPECT_EQ(interpolate(-3, 0, 1, 0), -1);
	EXPECT_EQ(interpolate(0, 10, 1, 4), 2);
	EXPECT_EQ(interpolate(0, 10, 3, 4), 8);
	EXPECT_EQ(interpolate(100, 200, 0, 10), 100);
	EXPECT_EQ(interpolate(100, 200, 10, 10), 200);
	// products beyond int range still give the right answer
	EXPECT_EQ(interpolate(INT_MAX, INT_MAX, 50000, 100000), INT_MAX);
	// the values of a damaged file: sums and time spans beyond an int, parts outside the whole
	const struct {
		int a, b;
		// A part outside 0 to whole is held to the nearer end: 40000 of 2 gives b, and a negative
		// part gives a. The last row halves a span too large for an int and still gives 500.
		long long part, whole;
		int expected;
	} wide[] = {
	    {1671669500, 1671669500, 0, 0, 1671669500},
	    {INT_MAX, INT_MAX - 1, 7, 0, INT_MAX - 1},
	    {INT_MIN, INT_MIN + 2, 0, 0, INT_MIN + 1},
	    {INT_MIN, INT_MAX, 0, 0, 0},
	    {0, 1000, (long long)INT_MIN - 20, 10, 0},
	    {0, 1000, 40000, 2, 1000},
	    {1000, 0, 40000, 2, 0},
	    {0, INT_MAX, 3LL * INT_MAX, INT_MAX, INT_MAX},
	    {0, 1000, (long long)INT_MAX + 1, 2LL * INT_MAX + 2, 500},
	};
	for (const auto &c : wide)
		EXPECT_EQ(interpolate(c.a, c.b, c.part, c.whole), c.expected)
		    << c.a << " " << c.b << " " << c.part << " " << c.whole;
}

TEST(Units, Strings)
{
	EXPECT_TRUE(same_string(nullptr, ""));
	EXPECT_TRUE(same_string(nullptr, nullptr));
	EXPECT_FALSE(same_string("a", nullptr));
	EXPECT_FALSE(same_string("a", "A"));
	EXPECT_TRUE(same_string_caseinsensitive("Hello", "hELLO"));
	EXPECT_TRUE(same_string_caseinsensitive(nullptr, ""));
	EXPECT_FALSE(same_string_caseinsensitive("Hello", "Hell"));
	// Empty and null texts both copy to null. Other text comes back as a new block that the caller
	// frees.
	EXPECT_EQ(copy_string(""), nullptr);
	EXPECT_EQ(copy_string(nullptr), nullptr);
	const char *src = "text";
	char *copy = copy_string(src);
	EXPECT_STREQ(copy, "text");
	EXPECT_NE(copy, src);
	free(copy);

	EXPECT_TRUE(
	    includes_string_caseinsensitive("REFERENCE 'refs/remotes/origin/x' NOT FOUND", "reference"));
	EXPECT_FALSE(includes_string_caseinsensitive("abc", "abd"));
	// The argument order is text, then search word. A null word is found even in a null text,
	// whereas an empty word is found in "abc" but not in an empty text.
	EXPECT_FALSE(includes_string_caseinsensitive(nullptr, "a"));
	EXPECT_TRUE(includes_string_caseinsensitive("abc", nullptr));
	EXPECT_TRUE(includes_string_caseinsensitive(nullptr, nullptr));
	EXPECT_FALSE(includes_string_caseinsensitive("", ""));
	EXPECT_TRUE(includes_string_caseinsensitive("abc", ""));
	EXPECT_TRUE(includes_string_caseinsensitive("xxABc", "bc"));
	EXPECT_FALSE(includes_string_caseinsensitive("ab", "abc"));
}

class SettingsLines : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		saved = git_prefs;
		// All flags start false, so a flag that is true later was set by the test's own line.
		memset(&git_prefs, 0, sizeof(git_prefs));
	}
	void TearDown() override { git_prefs = saved; }
	struct preferences saved;
};

TEST_F(SettingsLines, InformationalUnits)
{
	// The order of the checks decides, not the order of the words: FEET wins although METERS
	// stands later in the line.
	set_informational_units("PERSONALIZE FEET METERS CUFT PSI FAHRENHEIT LBS MINUTES");
	EXPECT_EQ(git_prefs.unit_system, PERSONALIZE);
	EXPECT_EQ(git_prefs.units.length, units::FEET); // the later test wins
	EXPECT_EQ(git_prefs.units.volume, units::CUFT);
	EXPECT_EQ(git_prefs.units.pressure, units::PSI);
	EXPECT_EQ(git_prefs.units.temperature, units::FAHRENHEIT);
	EXPECT_EQ(git_prefs.units.weight, units::LBS);
	EXPECT_EQ(git_prefs.units.vertical_speed_time, units::MINUTES);

	set_informational_units("PERSONALIZE BAR PASCAL SECONDS");
	EXPECT_EQ(git_prefs.units.pressure, units::PASCAL);
	EXPECT_EQ(git_prefs.units.vertical_speed_time, units::SECONDS);
	EXPECT_EQ(git_prefs.units.length, units::FEET); // untouched

	set_informational_units("IMPERIAL METRIC");
	EXPECT_EQ(git_prefs.unit_system, METRIC);
	set_informational_units("IMPERIAL FEET METERS");
	EXPECT_EQ(git_prefs.unit_system, IMPERIAL);
	EXPECT_EQ(git_prefs.units.length, units::FEET); // only the personal set changes units
	// A line without a known word leaves the earlier choice in place, and a null line is accepted.
	set_informational_units("nothing here");
	EXPECT_EQ(git_prefs.unit_system, IMPERIAL);
	set_informational_units(nullptr);
}

TEST_F(SettingsLines, GitPrefsOnlySetFlags)
{
	set_git_prefs("TANKBAR PO2_GRAPH");
	EXPECT_TRUE(git_prefs.tankbar);
	EXPECT_TRUE(git_prefs.pp_graphs.po2);
	EXPECT_FALSE(git_prefs.dcceiling);
	// This line does not mention TANKBAR, yet the flag stays on: a missing word does not clear
	// what an earlier line set.
	set_git_prefs("DCCEILING SHOW_SETPOINT SHOW_SENSORS");
	EXPECT_TRUE(git_prefs.tankbar);
	EXPECT_TRUE(git_prefs.dcceiling);
	EXPECT_TRUE(git_prefs.show_ccr_setpoint);
	EXPECT_TRUE(git_prefs.show_ccr_sensors);
	set_git_prefs(nullptr);
}

TEST(Units, UserIdIsCutToThirtyBytes)
{
	// Forty characters go in and the first thirty are kept. Null removes the id.
	set_userid("0123456789012345678901234567890123456789");
	EXPECT_STREQ(prefs.userid, "012345678901234567890123456789");
	set_userid("short");
	EXPECT_STREQ(prefs.userid, "short");
	set_userid(nullptr);
	EXPECT_EQ(prefs.userid, nullptr);
}

} // namespace
