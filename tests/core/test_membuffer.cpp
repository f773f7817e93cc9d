#include "core/membuffer.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace
{

std::string text(struct membuffer &b)
{
	return std::string(b.buffer ? b.buffer : "", b.len);
}

TEST(Membuffer, GrowthFollowsNineEighthsPlusOneKiB)
{
	membufferpp b;
	EXPECT_STREQ(mb_cstring(&b), "");
	EXPECT_EQ(b.alloc, 1025u);
	EXPECT_EQ(b.len, 0u);

	membufferpp c;
	put_bytes(&c, "x", 1);
	EXPECT_EQ(c.alloc, 1025u);
	std::string thousand(1000, 'a'), two_thousand(2000, 'b');
	put_bytes(&c, thousand.data(), 999);
	EXPECT_EQ(c.alloc, 1025u);
	put_bytes(&c, two_thousand.data(), 2000);
	EXPECT_EQ(c.alloc, 4399u);
	EXPECT_EQ(c.len, 3000u);
	EXPECT_EQ(text(c), "x" + thousand.substr(0, 999) + two_thousand);
}

TEST(Membuffer, AWholeLogTextAsksForLargePagesAndKeepsItsBytes)
{
	if (access("/sys/kernel/mm/transparent_hugepage", F_OK) != 0)
		GTEST_SKIP() << "this system has no large pages";
	membufferpp b;
	std::string piece(4096, '.');
	const int pieces = 10 * 1024; // 40 MB, grown in place as a log is
	for (int i = 0; i < pieces; i++) {
		piece[0] = (char)('a' + i % 26);
		put_bytes(&b, piece.data(), (int)piece.size());
	}
	ASSERT_EQ(b.len, (unsigned)pieces * 4096u);
	int wrong = 0;
	for (int i = 0; i < pieces; i++)
		wrong +=
		    b.buffer[(size_t)i * 4096] != 'a' + i % 26 || b.buffer[(size_t)i * 4096 + 4095] != '.';
	EXPECT_EQ(wrong, 0);
	EXPECT_NE(mapping_flags(b.buffer + b.len / 2).find(" hg"), std::string::npos);

	// Small texts share the heap with everything else: no advice for them.
	membufferpp small;
	put_bytes(&small, "dive", 4);
	EXPECT_EQ(mapping_flags(small.buffer).find(" hg"), std::string::npos);
}

TEST(Membuffer, PutBytesKeepsNulAndRefusesNegativeCount)
{
	membufferpp b;
	put_bytes(&b, "a\0b", 3);
	EXPECT_EQ(text(b), std::string("a\0b", 3));
	put_bytes(&b, "zzz", -1);
	put_bytes(&b, "zzz", INT_MIN);
	EXPECT_EQ(b.len, 3u);
}

// A size beyond the 32-bit fields must end the program, not wrap into a block too small
// for the text. The record claims a huge length; nothing is touched before the check.
void append_to_huge_buffer(unsigned int len)
{
	char *block = (char *)malloc(16);
	struct membuffer b = {len, len, block};
	put_bytes(&b, "0123456789abcdef", 16);
}

TEST(MembufferDeathTest, GrowthThatDoesNotFitIsOutOfMemory)
{
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_EXIT(append_to_huge_buffer(UINT_MAX - 10), testing::ExitedWithCode(1), "^Out of memory\n$");
	// len + n fits, but not with the 9/8 headroom
	EXPECT_EXIT(append_to_huge_buffer(0xF0000000u), testing::ExitedWithCode(1), "^Out of memory\n$");
}

TEST(Membuffer, FormattedAppendRetriesWhenTheFreeSpaceIsShort)
{
	membufferpp b;
	std::string big(5000, 'q');
	put_format(&b, "<%s>", big.c_str());
	EXPECT_EQ(text(b), "<" + big + ">");
	put_format(&b, "%d|%s", 42, "tail");
	EXPECT_EQ(text(b), "<" + big + ">42|tail");
	// exactly filling the free space must still retry and keep every byte
	membufferpp c;
	mb_cstring(&c);
	std::string fill(c.alloc, 'f');
	put_format(&c, "%s", fill.c_str());
	EXPECT_EQ(text(c), fill);
}

TEST(Membuffer, DetachFreeFlushAndStrip)
{
	membufferpp b;
	put_string(&b, "abc \n\t");
	strip_mb(&b);
	EXPECT_EQ(text(b), "abc");
	char *block = detach_buffer(&b);
	EXPECT_EQ(std::string(block, 3), "abc");
	free(block);
	EXPECT_EQ(b.buffer, nullptr);
	EXPECT_EQ(b.alloc, 0u);

	put_string(&b, "   \r\v\f");
	strip_mb(&b);
	EXPECT_EQ(b.len, 0u);
	// a NUL byte is text, not whitespace
	put_bytes(&b, "a\0 \n", 4);
	strip_mb(&b);
	EXPECT_EQ(text(b), std::string("a\0", 2));
	free_buffer(&b);

	TempDir dir;
	std::string path = dir.file("out.txt");
	FILE *f = fopen(path.c_str(), "w");
	ASSERT_NE(f, nullptr);
	struct membuffer empty = {};
	flush_buffer(&empty, f);
	EXPECT_EQ(empty.buffer, nullptr);
	put_string(&b, "line\n");
	flush_buffer(&b, f);
	EXPECT_EQ(b.buffer, nullptr);
	EXPECT_EQ(b.len, 0u);
	fclose(f);
	EXPECT_EQ(read_file(path), "line\n");
}

// Appends with put_format must read exactly as snprintf writes them, for the conversions it
// formats itself and for the ones it leaves to the C library (also after a partial start).
#define expect_printf_text(...)                                                                              \
	do {                                                                                                 \
		char want[2048];                                                                             \
		snprintf(want, sizeof(want), __VA_ARGS__);                                                   \
		membufferpp b;                                                                               \
		put_string(&b, "<");                                                                         \
		put_format(&b, __VA_ARGS__);                                                                 \
		EXPECT_EQ(text(b), std::string("<") + want) << #__VA_ARGS__;                                 \
		EXPECT_EQ(b.buffer[b.len], 0) << "text ends in a NUL";                                       \
	} while (0)

TEST(Membuffer, FormattedAppendReadsAsPrintf)
{
	for (int v : {0, 7, -7, 42, -100, 59, 99999, INT_MAX, INT_MIN}) {
		expect_printf_text("%d", v);
		expect_printf_text(" number='%d'", v);
		expect_printf_text("%05d|%5d|%2d|%0d", v, v, v, v);
		expect_printf_text("%u:%02u min", (unsigned)v, (unsigned)v % 60);
		expect_printf_text("%04u-%02u-%02u", (unsigned)v, (unsigned)v, (unsigned)v);
		expect_printf_text("%08x %8x %x %12u", (unsigned)v, (unsigned)v, (unsigned)v, (unsigned)v);
		expect_printf_text("%c%3c|%u%%'", 'a' + (v & 15), 'Z', (unsigned)v);
	}
	expect_printf_text("%s%s%u.%s%s", " depth='", "-", 12u, "5", " m'");
	expect_printf_text("%s|%5s|%1s|%s", "", "ab", "abc", "text with %d inside");
	expect_printf_text("no conversions at all");
	// left to the C library: precision, length, other flags, wide fields, floating point
	expect_printf_text("%d %s %.1f", 3, "x", 2.25);
	expect_printf_text("%ld|%lu|%zu", -5L, 5UL, (size_t)9);
	expect_printf_text("%-5d|%+d|% d|%#x", 3, 3, 3, 255);
	expect_printf_text("%.3s|%5.2f|%123d|%e", "abcdef", 1.005, 4, 1e10);
	expect_printf_text("%u %lld", 1u, -9LL);
}

// The plan notes format through put_format too, and translations may use any of these: the '0'
// and '+' flags, widths and precisions from '*', the lengths, %i and %f, with values where
// rounding (ties, values that are not quite what they print as), signs and padding decide.
TEST(Membuffer, FormattedAppendReadsAsPrintfForThePlanNotes)
{
	for (double v : {0.0,
			 -0.0,
			 0.5,
			 1.5,
			 2.5,
			 0.05,
			 0.125,
			 1.005,
			 2.675,
			 -3.25,
			 12.0,
			 99.95,
			 999.5,
			 1e14 + 0.5,
			 1e15,
			 1e20,
			 1e300,
			 -1e300,
			 4.9e-324,
			 (double)NAN,
			 (double)-NAN,
			 (double)INFINITY,
			 (double)-INFINITY}) {
		for (int decimals : {0, 1, 2, 6, 20, 25})
			expect_printf_text("%.*f|%8.*f|%08.*f|%+.*f|%+09.*f", decimals, v, decimals, v,
					   decimals, v, decimals, v, decimals, v);
		expect_printf_text("%f|%3.0f|%.0f%s|%.1fbar|%.2f", v, v, v, "m", v, v);
		expect_printf_text("%*.*f|%0*.1f|%+f", 12, 3, v, 7, v, v);
	}
	for (long long v : {0LL, 1LL, -1LL, 9LL, 999LL, 1000LL, -99LL, (long long)INT_MIN, (long long)INT_MAX,
			    LLONG_MIN, LLONG_MAX}) {
		int i = (int)v;
		expect_printf_text("%3d|%02d|%i%%|%+d|%+05i|%*d|%0*d", i, i, i, i, i, 6, i, 4, i);
		expect_printf_text("%ld|%3ld|%lld|%+lld|%020lld", (long)v, (long)v, v, v, v);
		expect_printf_text("%lu|%llu|%02u|%lx|%016llx", (unsigned long)v, (unsigned long long)v,
				   (unsigned)i, (unsigned long)v, (unsigned long long)v);
	}
	expect_printf_text("Stay at %.*f %s for %d:%02d min - runtime %d:%02u", 1, 12.5, "m", 3, 5, 63, 7u);
	expect_printf_text("high pO\xe2\x82\x82 value %.2f at %d:%02u with gas %s at depth %.*f %s", 1.615,
			   21, 5u, "EAN32", 0, 33.0, "m");
	// left to the C library: a negative width or precision from '*', wide fields, %lf
	expect_printf_text("%*d|%.*f|%999d|%+999.2f|%lf", -6, 5, -1, 2.5, 7, 1.5, 0.25);
}

TEST(Membuffer, FormatStringAndAddToString)
{
	char *s = format_string("%s", "");
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "");
	free(s);
	s = format_string("%d-%s", 7, "x");
	EXPECT_STREQ(s, "7-x");
	free(s);

	char *joined = add_to_string(nullptr, "x=%d", 5);
	EXPECT_STREQ(joined, "\nx=5");
	free(joined);
	char *old = strdup("a");
	joined = add_to_string(old, "x=%d", 5); // frees old; ASan would catch a leak or double free
	EXPECT_STREQ(joined, "a\nx=5");
	free(joined);
}

struct MilliCase {
	int value;
	const char *expected;
};

TEST(Membuffer, PutMilliDropsTrailingZerosButKeepsOneDecimal)
{
	const MilliCase cases[] = {
	    {1500, "1.5"},
	    {2000, "2.0"},
	    {1230, "1.23"},
	    {1203, "1.203"},
	    {1020, "1.02"},
	    {50, "0.05"},
	    {0, "0.0"},
	    {-500, "-0.5"},
	    {12345, "12.345"},
	    {12300, "12.3"},
	    {12000, "12.0"},
	    {-1, "-0.001"},
	    {INT_MAX, "2147483.647"},
	    {INT_MIN, "-2147483.648"},
	};
	for (const auto &c : cases) {
		membufferpp b;
		put_milli(&b, " depth='", c.value, " m'");
		EXPECT_EQ(text(b), std::string(" depth='") + c.expected + " m'") << c.value;
	}
}

TEST(Membuffer, UnitWritersSkipUnsetValues)
{
	membufferpp b;
	put_depth(&b, depth_t{0}, "<", ">");
	put_pressure(&b, pressure_t{0}, "<", ">");
	put_temperature(&b, temperature_t{0}, "<", ">");
	put_duration(&b, duration_t{0}, "<", ">");
	put_salinity(&b, 0, "<", ">");
	EXPECT_EQ(b.len, 0u);

	put_depth(&b, depth_t{12345}, "d=", " ");
	put_pressure(&b, pressure_t{200000}, "p=", " ");
	put_temperature(&b, temperature_t{300150}, "t=", " ");
	put_temperature(&b, temperature_t{263150}, "t=", " ");
	put_duration(&b, duration_t{3725}, "", " ");
	put_duration(&b, duration_t{59}, "", " ");
	put_salinity(&b, 10250, "s=", " ");
	put_degrees(&b, degrees_t{-8500000}, "", " ");
	put_degrees(&b, degrees_t{0}, "", " ");
	put_degrees(&b, degrees_t{INT_MIN}, "", "");
	EXPECT_EQ(text(b),
		  "d=12.345 p=200.0 t=27.0 t=-10.0 62:05 0:59 s=1025 -8.500000 0.000000 -2147.483648");
}

// A record written in place must read as the general writers write the same values, from an
// empty buffer and after text already there, and leave the text ending in a NUL.
TEST(Membuffer, RecordReadsAsTheGeneralWriters)
{
	const int values[] = {0,    1,	  9,	10,    59,    60,     99,      100,	    999,       1000,
			      1001, 1010, 1100, 59999, 60000, 99999,  100000,  123456789,   INT_MAX,   -1,
			      -9,   -10,  -60,	-1000, -1001, -99999, INT_MIN, INT_MIN + 1, 1000000000};
	for (int v : values) {
		for (const char *before : {"", "<sample"}) {
			membufferpp want, got;
			put_string(&want, before);
			put_string(&got, before);
			put_milli(&want, " depth='", v, " m'");
			put_minutes(&want, " time='", v, " min'");
			put_format(&want, " n='%d' u='%u' c='%u%%'", v, (unsigned)v, (unsigned)v);
			{
				mb_record r(&got, 128);
				r.text(" depth='");
				r.milli(v);
				r.text(" m' time='");
				r.minutes(v);
				r.text(" min' n='");
				r.signed_number(v);
				r.text("' u='");
				r.number((unsigned)v);
				r.text("' c='");
				r.number((unsigned)v);
				r.text("%'");
			}
			EXPECT_EQ(text(got), text(want)) << v;
			EXPECT_EQ(got.buffer[got.len], 0) << "text ends in a NUL";
		}
	}
}

struct QuoteCase {
	const char *in;
	int attribute, html;
	const char *out;
};

TEST(Membuffer, PutQuotedEscapes)
{
	const QuoteCase cases[] = {
	    {"a<b & 'c'", 1, 0, "a&lt;b &amp; &apos;c&apos;"},
	    {"a<b & 'c'", 0, 0, "a&lt;b &amp; 'c'"},
	    {"say \"hi\">", 1, 0, "say &quot;hi&quot;&gt;"},
	    {"say \"hi\"", 0, 0, "say \"hi\""},
	    {"one\ntwo", 0, 0, "one\ntwo"},
	    {"one\ntwo", 0, 1, "one<br>two"},
	    {"bell\a tab\t cr\r", 0, 0, "bell? tab\t cr\r"},
	    {"\x01\x08\x0b\x0c\x0e\x1f", 1, 1, "??????"},
	    {"caf\xc3\xa9 \xe2\x84\x93", 1, 1, "caf\xc3\xa9 \xe2\x84\x93"},
	    {"", 1, 1, ""},
	};
	for (const auto &c : cases) {
		membufferpp b;
		put_quoted(&b, c.in, c.attribute, c.html);
		EXPECT_EQ(text(b), c.out) << c.in;
	}
	membufferpp b;
	put_quoted(&b, nullptr, 1, 1);
	EXPECT_EQ(b.len, 0u);
}

} // namespace
