#include "core/qthelper-gps.h"

#include "core/pref.h"
#include "settings_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

std::string print(int lat, int lon, bool traditional)
{
	prefs.coordinates_traditional = traditional;
	const char *text = printGPSCoords(lat, lon);
	std::string result = text;
	free((void *)text);
	prefs.coordinates_traditional = default_prefs.coordinates_traditional;
	return result;
}

TEST(PositionPrinting, BothStyles)
{
	struct {
		int lat, lon;
		bool traditional;
		const char *expected;
	} cases[] = {
	    {48123456, -11234567, true, "48\u00b007'24.442\"N 11\u00b014'04.441\"W"},
	    {48123456, -11234567, false, "48.123456 -11.234567"},
	    {-33856000, 151215000, true, "33\u00b051'21.600\"S 151\u00b012'54.000\"E"},
	    {0, 5000000, true, "0\u00b000'00.000\"N 5\u00b000'00.000\"E"},
	    {0, 0, true, ""},
	    {0, 0, false, ""},
	    // a hair under a full degree stays below a whole minute of seconds
	    {999999, 0, true, "0\u00b059'59.996\"N 0\u00b000'00.000\"E"},
	    {-2147483647 - 1, 0, true, "2147\u00b029'01.133\"S 0\u00b000'00.000\"E"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(print(c.lat, c.lon, c.traditional), c.expected) << c.lat << " " << c.lon;
}

struct parse_case {
	const char *text;
	bool ok;
	double lat, lon;
};

TEST(PositionParsing, EveryNotation)
{
	const double dms_lat = 48 + 12 / 60.0 + 30 / 3600.0, dms_lon = 11 + 5 / 60.0 + 15 / 3600.0;
	const parse_case cases[] = {
	    {"", true, 0, 0},
	    {"   ", true, 0, 0},
	    {"48.1234 11.5678", true, 48.1234, 11.5678},
	    {"48.1234, 11.5678", true, 48.1234, 11.5678},
	    {"-48.1234 -11.5678", true, -48.1234, -11.5678},
	    {"48.1234,11.5678", true, 48.1234, 11.5678},
	    {"48.1234;11.5678", true, 48.1234, 11.5678},
	    {"N48.1234 E11.5678", true, 48.1234, 11.5678},
	    {"48.1234N 11.5678E", true, 48.1234, 11.5678},
	    {"n48.1234 e11.5678", true, 48.1234, 11.5678},
	    {"48.1234S 11.5678W", true, -48.1234, -11.5678},
	    {"48\u00b012'30\"N 11\u00b05'15\"E", true, dms_lat, dms_lon},
	    {"48d12'30\"N 11D5'15\"E", true, dms_lat, dms_lon},
	    {"48 12 30 N 11 5 15 E", true, dms_lat, dms_lon},
	    {"N 48\u00b0 12.5' E 11\u00b0 5.25'", true, 48 + 12.5 / 60, 11 + 5.25 / 60},
	    {"48\u00b012.5'N 11\u00b05.25'W", true, 48 + 12.5 / 60, -(11 + 5.25 / 60)},
	    {"S48.5 -11.2", true, -48.5, -11.2},
	    {"48,5\u00b0N 11,2\u00b0E", true, 48.5, 11.2},
	    {"48,5 11,2", true, 48.5 + 11.2 / 60, 0}, // one latitude in degrees and minutes
	    {"48\u00b011\u00b0", true, 48, 11},
	    {"48.1234N, 11.5678E", false, 0, 0},
	    {"S48.5 +11.2", false, 0, 0},
	    {"NN48", false, 0, 0},
	    {"48\u00b012'30\"15", false, 0, 0}, // a fourth number has no unit left
	    {"abc", false, 0, 0},
	};
	for (const parse_case &c : cases) {
		double lat = 99, lon = 99;
		bool ok = parseGpsText(QString::fromUtf8(c.text), &lat, &lon);
		EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
		if (ok && c.ok) {
			EXPECT_NEAR(lat, c.lat, 1e-9) << "'" << c.text << "'";
			EXPECT_NEAR(lon, c.lon, 1e-9) << "'" << c.text << "'";
		}
	}
}

TEST(PositionParsing, ReadsBackWhatItPrints)
{
	const int positions[][2] = {
	    {48123456, -11234567}, {-33856000, 151215000}, {1, -1}, {89999999, 179999999}, {-45000000, 0},
	};
	for (const auto &p : positions) {
		for (bool traditional : {false, true}) {
			std::string text = print(p[0], p[1], traditional);
			double lat, lon;
			ASSERT_TRUE(parseGpsText(QString::fromStdString(text), &lat, &lon)) << text;
			// three decimals of a second are a little under 0.3 micro-degrees
			EXPECT_NEAR(lat * 1000000, p[0], 0.5) << text;
			EXPECT_NEAR(lon * 1000000, p[1], 0.5) << text;
		}
	}
}

TEST(PositionParsing, StepsOnTheirOwn)
{
	double lat = 1, lon = 2;
	EXPECT_FALSE(parseSpecialCoords("48,1 11,2", lat, lon));
	EXPECT_EQ(lat, 1); // nothing written on failure
	EXPECT_TRUE(parseSpecialCoords("-1.5,  2", lat, lon));
	EXPECT_EQ(lat, -1.5);
	EXPECT_EQ(lon, 2);

	int pos = 0;
	double value = 0;
	QString text = "12.5N,7E";
	EXPECT_TRUE(parseCoord(text, pos, "+N", "-S", "+E-W", value));
	EXPECT_EQ(value, 12.5);
	EXPECT_EQ(pos, 5); // after the letter, at the comma
}

} // namespace

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
