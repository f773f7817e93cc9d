/*
 * Checks the text helpers that turn stored integers (millimetres, grams, millibar, millikelvin,
 * permille) into display strings, and the parsers that go the other way. Most checks are tables: a
 * row holds an input, a choice of units and the expected result, and a loop installs the units
 * before calling the function under test. The formatters and parsers take their units from the
 * global prefs.units, so that is the state the cases share, and the fixture saves it before a test
 * and puts it back afterwards. Unit preferences therefore have to be set before a call, not after
 * it.
 */
#include "core/qthelper.h"

#include "core/dive.h"
#include "core/equipment.h"
#include "core/planner/planner.h"
#include "core/pref.h"
#include "settings_helpers.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <string>
#include <vector>

namespace
{

// The constants below are filled by position, so a reordered or inserted member needs the same
// change in each of them.
struct unit_choice {
	units::LENGTH length;
	units::VOLUME volume;
	units::PRESSURE pressure;
	units::TEMPERATURE temperature;
	units::WEIGHT weight;
};

const unit_choice METRIC_UNITS = {units::METERS, units::LITER, units::BAR, units::CELSIUS, units::KG};
const unit_choice IMPERIAL_UNITS = {units::FEET, units::CUFT, units::PSI, units::FAHRENHEIT, units::LBS};
// The third choice of pressure and temperature, which only some formatters know about.
const unit_choice ODD_UNITS = {units::METERS, units::LITER, units::PASCAL, units::KELVIN, units::KG};

// Overwrites five fields of the global preferences and leaves the rest of prefs.units alone.
// Nothing is restored here; that is left to the fixture's TearDown, so a call belongs inside a
// UnitTexts test.
void use_units(const unit_choice &u)
{
	prefs.units.length = u.length;
	prefs.units.volume = u.volume;
	prefs.units.pressure = u.pressure;
	prefs.units.temperature = u.temperature;
	prefs.units.weight = u.weight;
}

class UnitTexts : public testing::Test
{
      protected:
	void SetUp() override { saved = prefs.units; }
	void TearDown() override
	{
		// Runs even after a failed expectation, so neither the units nor a changed default locale
		// leaks into the next test.
		prefs.units = saved;
		QLocale::setDefault(QLocale::c());
	}
	struct units saved;
};

std::string s(const QString &text)
{
	return text.toStdString();
}

struct format_case {
	const char *name;
	unit_choice units;
	// A plain function pointer, which a lambda converts to only while it captures nothing. It
	// holds the call rather than its result, because the text must be made after the row's units
	// are installed.
	QString (*format)();
	const char *expected;
};

TEST_F(UnitTexts, FormattersInEveryUnitSystem)
{
	// Several rows sit on either side of a switch in format. The depth limit applies to the stored
	// value, not the rounded one: 19999 mm is still below 20 m and prints 20.0m, while 20000 mm
	// prints 20m. Distances are cut, not rounded: 1609 m is about 1759.6 yards and gives 1759yd,
	// and 1610 m just passes the 1609.344 m of a mile. Pressure in psi is rounded: 200000 mbar is
	// about 2900.8 psi and gives 2901.
	const format_case cases[] = {
	    {"depth below 20 m keeps a decimal", METRIC_UNITS,
	     [] { return get_depth_string(19999, true, true); }, "20.0m"},
	    {"depth of 20 m drops it", METRIC_UNITS, [] { return get_depth_string(20000, true, true); },
	     "20m"},
	    {"depth without decimals", METRIC_UNITS, [] { return get_depth_string(19999, true, false); },
	     "20m"},
	    {"depth without unit", METRIC_UNITS, [] { return get_depth_string(5500, false, true); }, "5.5"},
	    {"depth_t overload", METRIC_UNITS, [] { return get_depth_string(depth_t{12340}, true, true); },
	     "12.3m"},
	    {"depth in feet", IMPERIAL_UNITS, [] { return get_depth_string(10000, true, true); }, "33ft"},
	    {"weight below 20 kg", METRIC_UNITS, [] { return get_weight_string(weight_t{19900}, true); },
	     "19.9kg"},
	    {"weight of 20 kg", METRIC_UNITS, [] { return get_weight_string(weight_t{20000}, true); },
	     "20kg"},
	    {"weight number only", METRIC_UNITS, [] { return weight_string(3500); }, "3.5"},
	    {"weight below 40 lbs", IMPERIAL_UNITS, [] { return get_weight_string(weight_t{18000}, true); },
	     "39.7lbs"},
	    {"weight above 40 lbs", IMPERIAL_UNITS, [] { return get_weight_string(weight_t{18200}, false); },
	     "40"},
	    {"temperature in C", METRIC_UNITS,
	     [] { return get_temperature_string(temperature_t{293150}, true); }, "20.0\u00b0C"},
	    {"temperature number only", METRIC_UNITS,
	     [] { return get_temperature_string(temperature_t{293150}, false); }, "20.0"},
	    {"temperature in F", IMPERIAL_UNITS,
	     [] { return get_temperature_string(temperature_t{293150}, true); }, "68.0\u00b0F"},
	    {"Kelvin prints Fahrenheit", ODD_UNITS,
	     [] { return get_temperature_string(temperature_t{273150}, true); }, "32.0\u00b0F"},
	    {"no temperature in C", METRIC_UNITS,
	     [] { return get_temperature_string(temperature_t{0}, true); }, ""},
	    {"no temperature in F", IMPERIAL_UNITS,
	     [] { return get_temperature_string(temperature_t{0}, true); }, ""},
	    {"volume in litres", METRIC_UNITS, [] { return get_volume_string(volume_t{11100}, true); },
	     "11.1\u2113"},
	    {"volume in cuft", IMPERIAL_UNITS, [] { return get_volume_string(volume_t{11327}, true); },
	     "0.40cuft"},
	    {"pressure in bar", METRIC_UNITS, [] { return get_pressure_string(pressure_t{200000}, true); },
	     "200.0bar"},
	    {"pressure in psi", IMPERIAL_UNITS, [] { return get_pressure_string(pressure_t{200000}, true); },
	     "2901psi"},
	    {"Pascal prints psi", ODD_UNITS, [] { return get_pressure_string(pressure_t{200000}, false); },
	     "2901"},
	    {"999 m", METRIC_UNITS, [] { return distance_string(999); }, "999m"},
	    {"1000 m", METRIC_UNITS, [] { return distance_string(1000); }, "1km"},
	    {"1999 m truncates", METRIC_UNITS, [] { return distance_string(1999); }, "1km"},
	    {"just under a mile", IMPERIAL_UNITS, [] { return distance_string(1609); }, "1759yd"},
	    {"a mile", IMPERIAL_UNITS, [] { return distance_string(1610); }, "1mi"},
	    {"unit names metric", METRIC_UNITS,
	     [] { return get_depth_unit() + get_weight_unit() + get_temp_unit() + get_volume_unit(); },
	     "mkg\u00b0C\u2113"},
	    {"unit names imperial", IMPERIAL_UNITS,
	     [] { return get_depth_unit() + get_weight_unit() + get_temp_unit() + get_volume_unit(); },
	     "ftlbs\u00b0Fcuft"},
	};
	for (const format_case &c : cases) {
		use_units(c.units);
		EXPECT_EQ(s(c.format()), c.expected) << c.name;
	}
}

TEST_F(UnitTexts, NumbersIgnoreTheLocale)
{
	// German writes a decimal comma and groups thousands with a point, so locale-aware code would
	// give 12,3m here and could misread 12.5.
	QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
	use_units(METRIC_UNITS);
	EXPECT_EQ(s(get_depth_string(12340, true, true)), "12.3m");
	EXPECT_EQ(s(get_pressure_string(pressure_t{212500}, true)), "212.5bar");
	EXPECT_EQ(parseLengthToMm("12.5 m"), 12500);
	EXPECT_EQ(string_to_depth("12.5").mm, 12500);
}

TEST_F(UnitTexts, GasNames)
{
	// Both parts are in permille. An oxygen value of 0 with no helium stands for air, and names
	// use rounded percentages: 209 with 10 helium becomes 21/1. At 214 the mix is no longer called
	// air, although it still rounds to 21.
	struct {
		int o2, he;
		const char *expected;
	} cases[] = {
	    {0, 0, "AIR"},     {209, 0, "AIR"},	    {210, 0, "AIR"},	 {320, 0, "EAN32"},
	    {50, 0, "EAN05"},  {995, 0, "OXYGEN"},  {1000, 0, "OXYGEN"}, {210, 350, "21/35"},
	    {209, 10, "21/1"}, {180, 450, "18/45"}, {214, 0, "EAN21"},
	};
	for (const auto &c : cases) {
		struct gasmix mix = {{c.o2}, {c.he}};
		EXPECT_EQ(s(get_gas_string(mix)), c.expected) << c.o2 << "/" << c.he;
	}
}

// The gas model's buffer-filling get_gas_string shares the name; each caller must reach its own.
TEST_F(UnitTexts, GasStringOfTheModelIsAnotherFunction)
{
	struct gasmix mix = {{320}, {0}};
	char buf[64];
	// The pointer and buffer arguments select the model's overload; passing the mix by value, as
	// below, selects the one returning a QString.
	get_gas_string(&mix, buf, sizeof(buf));
	QString ui = get_gas_string(mix);
	EXPECT_EQ(s(ui), "EAN32");
	EXPECT_STREQ(buf, "EAN32");
	struct gasmix air = {{0}, {0}};
	get_gas_string(&air, buf, sizeof(buf));
	EXPECT_STRNE(buf, s(get_gas_string(air)).c_str()); // "air" against "AIR"
}

TEST_F(UnitTexts, DivePointGasIsItsCylindersMix)
{
	static struct dive dive = {};
	struct dive *d = &dive;
	d->cylinder[0].gasmix = {{210}, {0}};
	d->cylinder[1].gasmix = {{500}, {0}};
	struct divedatapoint p = {};
	// The two cylinders hold different mixes, so EAN50 can only come from following this index;
	// cylinder 0 would give AIR.
	p.cylinderid = 1;
	EXPECT_EQ(s(get_divepoint_gas_string(d, p)), "EAN50");
	p.cylinderid = MAX_CYLINDERS; // out of range gives no text rather than a stray read
	EXPECT_EQ(s(get_divepoint_gas_string(d, p)), "");
}

struct parse_case {
	const char *text;
	unit_choice units;
	int expected;
};

// Runs one parser over its table. The failure message carries the parser's name and the input,
// since the rows have no names of their own.
void check_parser(int (*parser)(const QString &), const char *name, std::vector<parse_case> cases)
{
	for (const parse_case &c : cases) {
		use_units(c.units);
		EXPECT_EQ(parser(QString::fromUtf8(c.text)), c.expected) << name << "('" << c.text << "')";
	}
}

TEST_F(UnitTexts, FreeTextParsers)
{
	// A unit in the text beats the preference, which decides only for a bare number: 30 is 30000
	// mm in metres but 9144 mm in feet. A comma counts as a decimal point, hence 10,5 ft is 10.5
	// feet. Results of some conversion helpers are cast to int because braces reject narrowing.
	check_parser(parseLengthToMm, "length",
		     {
			 {"12 mm", IMPERIAL_UNITS, 12000}, // any m means metres
			 {"10,5 ft", METRIC_UNITS, (int)feet_to_mm(10.5)},
			 {"1,234.5 m", METRIC_UNITS, 0}, // two points are no number
			 {"-5 m", METRIC_UNITS, -5000},
			 {"30", METRIC_UNITS, 30000},
			 {"30", IMPERIAL_UNITS, 9144},
			 {"", METRIC_UNITS, 0},
			 {"deep", METRIC_UNITS, 0},
		     });
	check_parser(parseWeightToGrams, "weight",
		     {
			 {"-5 kg", METRIC_UNITS, 5000}, // the minus is dropped
			 {"10 lbs", METRIC_UNITS, lbs_to_grams(10)},
			 {"7", METRIC_UNITS, 7000},
			 {"7", IMPERIAL_UNITS, lbs_to_grams(7)},
			 {"2,5KG", IMPERIAL_UNITS, 2500},
		     });
	// A bare number under the Kelvin preference yields 0 instead of falling back to Celsius or
	// Fahrenheit.
	check_parser(parseTemperatureToMkelvin, "temperature",
		     {
			 {"21 c", IMPERIAL_UNITS, (int)C_to_mkelvin(21)},
			 {"70 F", METRIC_UNITS, (int)F_to_mkelvin(70)},
			 {"-2 C", METRIC_UNITS, (int)C_to_mkelvin(-2)},
			 {"cf 10", IMPERIAL_UNITS, (int)C_to_mkelvin(10)}, // Celsius is tested first
			 {"10", ODD_UNITS, 0},
		     });
	// As with Kelvin above, a bare number under the Pascal preference yields 0.
	check_parser(parsePressureToMbar, "pressure",
		     {
			 {"200 bar", IMPERIAL_UNITS, 200000},
			 {"3000 psi", METRIC_UNITS, (int)psi_to_mbar(3000)},
			 {"200", METRIC_UNITS, 200000},
			 {"200", ODD_UNITS, 0},
		     });
	// Percentages are multiplied by ten, and the limit is what an int can hold: 214748364 becomes
	// 2147483640, just under the maximum of 2147483647. For 500000000 the product does not fit,
	// and 32-bit wrapping would turn it into the plausible-looking positive number 705032704.
	check_parser(parseGasMixO2, "o2",
		     {
			 {"ean32", METRIC_UNITS, 320},
			 {"32/25", METRIC_UNITS, 320},
			 {"32%", METRIC_UNITS, 0},
			 {"air", METRIC_UNITS, 209},
			 {"Air", METRIC_UNITS, 209},
			 {"21", METRIC_UNITS, 210},
			 {"/35", METRIC_UNITS, 0},
			 // Numbers too large for any mix are refused (below 0), not wrapped.
			 {"EAN771306800", METRIC_UNITS, -1},
			 {"500000000/0", METRIC_UNITS, -1},
			 {"500000000", METRIC_UNITS, -1},
			 {"99999999999999999999", METRIC_UNITS, -1},
			 {"214748364", METRIC_UNITS, 2147483640},
		     });
	// Helium is the part after the slash; a missing slash or an empty part means none.
	check_parser(parseGasMixHE, "he",
		     {
			 {"32/25", METRIC_UNITS, 250},
			 {"32", METRIC_UNITS, 0},
			 {"18/", METRIC_UNITS, 0},
			 {"18/500000000", METRIC_UNITS, -1},
		     });
}

TEST_F(UnitTexts, PrefixParsers)
{
	// Each text goes through all three parsers, and a parser ignores units that are not its own.
	// With imperial units, 10 m is 10000 mm as a depth but ten pounds as a weight and ten psi as a
	// pressure.
	struct {
		const char *text;
		unit_choice units;
		int depth, weight, pressure;
	} cases[] = {
	    {"10", METRIC_UNITS, 10000, 10000, 10000},
	    {"10", IMPERIAL_UNITS, 3048, lbs_to_grams(10), (int)psi_to_mbar(10)},
	    {"10 m", IMPERIAL_UNITS, 10000, lbs_to_grams(10), (int)psi_to_mbar(10)},
	    {"10 ft", METRIC_UNITS, 3048, 10000, 10000},
	    {"10 kg", IMPERIAL_UNITS, 3048, 10000, (int)psi_to_mbar(10)},
	    {"10 lb", METRIC_UNITS, 10000, lbs_to_grams(10), 10000},
	    {"10 bar", IMPERIAL_UNITS, 3048, lbs_to_grams(10), 10000},
	    {"10 psi", METRIC_UNITS, 10000, 10000, (int)psi_to_mbar(10)},
	    {"1,5m", METRIC_UNITS, 1500, 1500, 1500},
	    {"-3 m", METRIC_UNITS, 0, -3000, -3000}, // only a depth cannot be negative
	    {"", METRIC_UNITS, 0, 0, 0},
	    {"deep", METRIC_UNITS, 0, 0, 0},
	};
	for (const auto &c : cases) {
		use_units(c.units);
		EXPECT_EQ(string_to_depth(c.text).mm, c.depth) << c.text;
		EXPECT_EQ(string_to_weight(c.text).grams, c.weight) << c.text;
		EXPECT_EQ(string_to_pressure(c.text).mbar, c.pressure) << c.text;
	}
	EXPECT_EQ(string_to_depth(nullptr).mm, 0);

	struct {
		const char *text;
		int permille;
	} fractions[] = {{"32", 320}, {"32.5", 325}, {"150", 1000}, {"-1", 0}, {"", 0}, {"21%", 210}};
	for (const auto &f : fractions)
		EXPECT_EQ(string_to_fraction(f.text).permille, f.permille) << f.text;
}

TEST_F(UnitTexts, VolumesAsWaterCapacityOrFreeGas)
{
	pressure_t none = {0}, workp = {207000};
	// Cubic feet name the free gas a cylinder holds at working pressure, so dividing by that
	// pressure in atmospheres gives the water capacity. Here 207 bar is about 204.3 atm, and 80
	// cuft comes to roughly 11.1 litres. Without a working pressure, explicit cuft is converted
	// directly as a capacity.
	int free_gas_80 = (int)lrint(cuft_to_l(80 / bar_to_atm(207.0)) * 1000);
	struct {
		const char *text;
		unit_choice units;
		pressure_t workp;
		int ml;
	} cases[] = {
	    {"12 l", IMPERIAL_UNITS, workp, 12000}, // litres whatever the preference
	    {"12 \u2113", IMPERIAL_UNITS, workp, 12000},
	    {"12", METRIC_UNITS, workp, 12000},
	    {"80 cuft", METRIC_UNITS, workp, free_gas_80},
	    {"80", IMPERIAL_UNITS, workp, free_gas_80},
	    {"2 cuft", METRIC_UNITS, none, (int)lrint(cuft_to_l(2) * 1000)},
	    {"12", IMPERIAL_UNITS, none, 12000}, // no working pressure: litres
	};
	for (const auto &c : cases) {
		use_units(c.units);
		EXPECT_EQ(string_to_volume(c.text, c.workp).mliter, c.ml) << c.text;
	}
}

} // namespace

// Registered during static initialisation, ahead of the test run, so its set-up precedes the first
// test. GoogleTest owns the object and deletes it, so nothing else may.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
