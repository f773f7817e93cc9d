/*
 * Checks the conversion between calendar fields and ticks, which count seconds from 1970-01-01
 * UTC, in both directions. A table drives the fields-to-ticks direction, including the ends of the
 * accepted year range and fields that must be refused. The reverse direction is checked field by
 * field and then fed back through dc_datetime_mktime. The local time check holds only while the
 * process runs in UTC.
 */
#include "dclib/datetime.h"

#include <gtest/gtest.h>

TEST(DcDatetime, MktimeReadsUtcWallClockMinusTheOffset)
{
	// The last field is the zone offset in seconds: 12:00 at +3600 gives 1488369600 - 3600 =
	// 1488366000, and DC_TIMEZONE_NONE subtracts nothing.
	struct {
		dc_datetime_t dt;
		dc_ticks_t expect;
	} cases[] = {
	    {{2017, 3, 1, 12, 0, 0, 3600}, 1488366000},		    // 11:00 UTC
	    {{2017, 3, 1, 12, 0, 0, DC_TIMEZONE_NONE}, 1488369600}, // 12:00 UTC
	    {{2017, 3, 1, 12, 0, 0, -7200}, 1488376800},
	    {{1970, 1, 1, 0, 0, 0, 0}, 0},
	    {{2016, 2, 29, 23, 59, 59, 0}, 1456790399},
	    // -1 is an instant like any other, not the failure signal.
	    {{1969, 12, 31, 23, 59, 59, DC_TIMEZONE_NONE}, -1},
	    {{1, 1, 1, 0, 0, 0, 0}, -62135596800},
	    {{9999, 12, 31, 23, 59, 59, 0}, 253402300799},
	    {{2017, 2, 31, 0, 0, 0, 0}, 1488499200}, // rolls over into March 3rd
	    // Fields no device reports are refused, however they would overflow.
	    {{0, 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2147483647, 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, -2147483647 - 1, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 13, 1, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 0, 0, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 24, 0, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 0, 2147483647, 0, 0}, DC_TICKS_INVALID},
	    {{2017, 1, 1, 0, 0, -1, 0}, DC_TICKS_INVALID},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dc_datetime_mktime(&c.dt), c.expect)
		    << c.dt.year << "-" << c.dt.month << "-" << c.dt.day << " tz " << c.dt.timezone;
	EXPECT_EQ(dc_datetime_mktime(nullptr), DC_TICKS_INVALID);
}

TEST(DcDatetime, GmtimeAndLocaltimeSplitTicks)
{
	dc_datetime_t dt;
	// The return value is the caller's own pointer, so null can signal failure.
	ASSERT_EQ(dc_datetime_gmtime(&dt, 0), &dt);
	EXPECT_EQ(dt.year, 1970);
	EXPECT_EQ(dt.month, 1);
	EXPECT_EQ(dt.day, 1);
	EXPECT_EQ(dt.hour, 0);
	EXPECT_EQ(dt.minute, 0);
	EXPECT_EQ(dt.second, 0);
	EXPECT_EQ(dt.timezone, 0);

	ASSERT_EQ(dc_datetime_gmtime(&dt, 1488369601), &dt);
	EXPECT_EQ(dt.year, 2017);
	EXPECT_EQ(dt.month, 3);
	EXPECT_EQ(dt.hour, 12);
	EXPECT_EQ(dt.second, 1);
	EXPECT_EQ(dc_datetime_mktime(&dt), 1488369601) << "round trip";

	// The tests run with TZ=UTC.
	ASSERT_EQ(dc_datetime_localtime(&dt, 1488369601), &dt);
	EXPECT_EQ(dt.hour, 12);
	EXPECT_EQ(dt.timezone, 0);
	EXPECT_EQ(dc_datetime_localtime(nullptr, 0), nullptr);
	EXPECT_EQ(dc_datetime_gmtime(nullptr, 0), nullptr);
	// A lower bound is enough here, because the current time can't be compared exactly.
	EXPECT_GT(dc_datetime_now(), 1500000000);
}
