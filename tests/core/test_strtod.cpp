/*
 * Tests the number parser that accepts a dot or a comma as decimal separator and has flags to
 * forbid parts of the syntax. A table drives most checks, comparing both the value and the
 * position where parsing stopped. The other tests cover extreme exponents, a null end pointer and
 * independence from the process locale.
 */
#include "core/strtod.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace
{

struct Case {
	const char *text;
	unsigned int flags;
	double value;
	int end; // offset of the end position
};

TEST(Strtod, FlagsAndSeparators)
{
	// Without any digits the end goes back to the very start, even past skipped blanks or a sign.
	// An incomplete exponent is given back too: "1e+" yields 1 and stops at offset 1, before the
	// e.
	const Case cases[] = {
	    {"  -1.5e2x", 0, -150, 8},
	    {"1,25", 0, 1.25, 4},
	    {".5", 0, 0.5, 2},
	    {"5.", 0, 5, 2},
	    {"1.2.3", 0, 1.2, 3},
	    {"1,2.3", 0, 1.2, 3},
	    {"abc", 0, 0, 0},
	    {"  ", 0, 0, 0},
	    {"-", 0, 0, 0},
	    {".", 0, 0, 0},
	    {"1e", 0, 1, 1},
	    {"1e+", 0, 1, 1},
	    {"1ex", 0, 1, 1},
	    {"1e-2", 0, 0.01, 4},
	    {"1E+2", 0, 100, 4},
	    {"e5", 0, 0, 0},
	    {"+7", 0, 7, 2},
	    {"\t\n42 ", 0, 42, 4},
	    {"1,25", STRTOD_NO_COMMA, 1, 1},
	    {"1.25", STRTOD_NO_DOT, 1, 1},
	    {"1,25", STRTOD_NO_DOT, 1.25, 4},
	    {"-5", STRTOD_NO_SIGN, 0, 0},
	    {"+5", STRTOD_NO_SIGN, 0, 0},
	    {"2e3", STRTOD_NO_EXPONENT, 2, 1},
	    {"3.25", STRTOD_ASCII, 3.25, 4},
	    {"1.5,5", STRTOD_NO_DOT | STRTOD_NO_COMMA, 1, 1},
	};
	for (const auto &c : cases) {
		const char *end = nullptr;
		double v = strtod_flags(c.text, &end, c.flags);
		EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << "\" flags " << c.flags;
		EXPECT_EQ(end - c.text, c.end) << '"' << c.text << "\" flags " << c.flags;
	}
}

TEST(Strtod, HugeExponentsAreCappedAndTheEndPointerIsOptional)
{
	const char *end;
	// The exponent is limited to 308, so the result is close to 1e308 and not infinite, yet the
	// end pointer still moves past all the digits.
	double v = strtod_flags("1e999", &end, 0);
	EXPECT_TRUE(std::isfinite(v));
	EXPECT_NEAR(v / 1e308, 1.0, 1e-9);
	EXPECT_EQ(*end, '\0');
	v = strtod_flags("1e-99999999999999999999", &end, 0);
	EXPECT_NEAR(v * 1e308, 1.0, 1e-9);
	EXPECT_EQ(*end, '\0');
	EXPECT_DOUBLE_EQ(strtod_flags("2.5", nullptr, 0), 2.5);
}

// A German locale (decimal comma) is built into a temporary folder, so the test does not
// depend on the locales installed.
TEST(Strtod, IgnoresTheProcessLocale)
{
	TempDir dir;
	int status = -1;
	run_command("localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") + "' 2>/dev/null", &status);
	// Has to be set before setlocale(), which looks there for the locale just built. The status of
	// localedef is not checked because the result of setlocale() decides whether the test can run.
	setenv("LOCPATH", dir.path().c_str(), 1);
	const char *german = setlocale(LC_NUMERIC, "de_DE.UTF-8");
	if (!german) {
		unsetenv("LOCPATH");
		GTEST_SKIP() << "no German locale could be built";
	}
	EXPECT_DOUBLE_EQ(strtod("1,5", nullptr), 1.5); // the C library does follow it
	EXPECT_DOUBLE_EQ(ascii_strtod("1.75", nullptr), 1.75);
	EXPECT_DOUBLE_EQ(strtod_flags("1,75", nullptr, 0), 1.75);
	// The locale belongs to the whole process; left in place, it would change number parsing and
	// printing in later tests.
	setlocale(LC_NUMERIC, "C.UTF-8");
	unsetenv("LOCPATH");
}

} // namespace
