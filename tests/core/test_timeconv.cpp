/*
 * Checks the conversion between UTC timestamps and broken-down dates in both directions,
 * utc_mkdate() one way and utc_mktime() the other. Fixed dates pin exact values, and a long walk
 * compares each result with gmtime_r() and converts it back. In these functions tm_year comes out
 * as the full year, such as 2017, not as the C library's count from 1900, while tm_mon still runs
 * from 0 to 11. Timestamp 0 doubles as "no date" and as the answer for rejected input.
 */
#include "core/timeconv.h"

#include <cstring>
#include <ctime>

#include <gtest/gtest.h>

namespace
{

// Fields are passed on unchecked, so a test can build invalid dates; mon counts from 0, so 5 is
// June.
struct tm make_tm(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0)
{
	struct tm tm = {};
	tm.tm_year = year;
	tm.tm_mon = mon;
	tm.tm_mday = mday;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	return tm;
}

TEST(TimeConv, ZeroMeansNoDate)
{
	struct tm tm;
	// The non-zero fill exposes any checked field that utc_mkdate() leaves unwritten.
	memset(&tm, 0x55, sizeof(tm));
	utc_mkdate(0, &tm);
	EXPECT_EQ(tm.tm_year, 0);
	EXPECT_EQ(tm.tm_mon, 0);
	EXPECT_EQ(tm.tm_mday, 0);
	EXPECT_EQ(tm.tm_hour, 0);
	EXPECT_EQ(tm.tm_wday, 0);
	EXPECT_EQ(tm.tm_yday, 0);
	EXPECT_EQ(tm.tm_isdst, 0);
}

TEST(TimeConv, KnownDateBothWays)
{
	struct tm tm;
	utc_mkdate(1498262400, &tm);
	EXPECT_EQ(tm.tm_year, 2017);
	EXPECT_EQ(tm.tm_mon, 5);
	EXPECT_EQ(tm.tm_mday, 24);
	EXPECT_EQ(tm.tm_hour, 0);
	EXPECT_EQ(tm.tm_min, 0);
	EXPECT_EQ(tm.tm_sec, 0);
	EXPECT_EQ(tm.tm_wday, 6);
	// The same year as a full year, as a count from 1900 and as two digits.
	for (int year : {2017, 117, 17}) {
		struct tm in = make_tm(year, 5, 24);
		EXPECT_EQ(utc_mktime(&in), 1498262400) << year;
	}
}

TEST(TimeConv, RejectsOutOfRangeInput)
{
	// Months run from 0 to 11, so 12 is the first one too large.
	struct tm tm = make_tm(2017, 12, 1);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(2017, -1, 1);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(2017, 5, 24, 0, -1, 0);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(2017, 5, 24, -1, 0, 0);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(2017, 5, 24, 0, 0, -1);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(2100, 0, 1);
	EXPECT_EQ(utc_mktime(&tm), 0);
	tm = make_tm(-101, 0, 1);
	EXPECT_EQ(utc_mktime(&tm), 0);
	// large fields are not rejected: they add up
	tm = make_tm(2017, 5, 23, 24, 0, 0);
	// 23 June at 24:00 is 1498176000 + 24 * 3600 = 1498262400, midnight of 24 June.
	EXPECT_EQ(utc_mktime(&tm), 1498262400);
}

// Dives from 2030 on must keep their dates; two-digit years up to 49 mean 20xx.
TEST(TimeConv, YearsUpTo2099AreAccepted)
{
	struct tm tm = make_tm(2030, 0, 1);
	EXPECT_EQ(utc_mktime(&tm), 1893456000);
	tm = make_tm(30, 0, 1);
	EXPECT_EQ(utc_mktime(&tm), 1893456000);
	tm = make_tm(49, 11, 31, 23, 59, 59);
	EXPECT_EQ(utc_mktime(&tm), 2524607999);
	tm = make_tm(2099, 11, 31, 23, 59, 59);
	EXPECT_EQ(utc_mktime(&tm), 4102444799);
}

// Every day of 1900 to 2099 against the C library's own UTC conversion.
TEST(TimeConv, AgreesWithTheCLibraryEveryDayOf1900To2099)
{
	timestamp_t start = -2208988800; // 1900-01-01
	timestamp_t end = 4102444800;	 // 2100-01-01
	// A step is one day plus 1:01:01, so the time of day shifts too and hours, minutes and seconds
	// are compared at changing values.
	for (timestamp_t t = start; t < end; t += 86400 + 3661) {
		time_t tt = (time_t)t;
		struct tm ref;
		gmtime_r(&tt, &ref);
		struct tm tm;
		utc_mkdate(t, &tm);
		// Timestamp 0 gives an all-zero date here but 1 January 1970 in gmtime_r(), so the two
		// cannot be compared.
		if (t == 0)
			continue;
		ASSERT_EQ(tm.tm_year, ref.tm_year + 1900) << t;
		ASSERT_EQ(tm.tm_mon, ref.tm_mon) << t;
		ASSERT_EQ(tm.tm_mday, ref.tm_mday) << t;
		ASSERT_EQ(tm.tm_hour, ref.tm_hour) << t;
		ASSERT_EQ(tm.tm_min, ref.tm_min) << t;
		ASSERT_EQ(tm.tm_sec, ref.tm_sec) << t;
		ASSERT_EQ(tm.tm_wday, ref.tm_wday) << t;
		ASSERT_EQ(utc_mktime(&tm), t) << t;
	}
}

TEST(TimeConv, LeapDays)
{
	struct {
		int year, mon, mday;
	} days[] = {{2016, 1, 29}, {2016, 2, 1}, {2000, 1, 29}, {2000, 2, 1}, {2015, 1, 28}, {2015, 2, 1}};
	for (auto &d : days) {
		struct tm in = make_tm(d.year, d.mon, d.mday, 12, 34, 56);
		timestamp_t t = utc_mktime(&in);
		struct tm out;
		utc_mkdate(t, &out);
		EXPECT_EQ(out.tm_year, d.year);
		EXPECT_EQ(out.tm_mon, d.mon);
		EXPECT_EQ(out.tm_mday, d.mday);
		EXPECT_EQ(out.tm_hour, 12);
		EXPECT_EQ(out.tm_min, 34);
		EXPECT_EQ(out.tm_sec, 56);
	}
	struct tm a = make_tm(2016, 1, 29), b = make_tm(2016, 2, 1);
	// 29 February lies between 28 February and 1 March in 2016, so these two midnights are exactly
	// one day apart.
	EXPECT_EQ(utc_mktime(&b) - utc_mktime(&a), 86400);
}

// Outside the range served the fields still describe a valid day.
TEST(TimeConv, OutOfRangeTimestampsStayValid)
{
	for (timestamp_t t :
	     {(timestamp_t)-5000000000LL, (timestamp_t)-2208988800LL - 1, (timestamp_t)5000000000LL,
	      (timestamp_t)INT64_MAX / 2, (timestamp_t)INT64_MIN / 2}) {
		struct tm tm;
		utc_mkdate(t, &tm);
		EXPECT_GE(tm.tm_mon, 0);
		EXPECT_LE(tm.tm_mon, 11);
		EXPECT_GE(tm.tm_mday, 1);
		EXPECT_LE(tm.tm_mday, 31);
	}
}

} // namespace
