#ifndef TESTS_SUPPORT_TESTTIME_H
#define TESTS_SUPPORT_TESTTIME_H

// A moment given as the calendar shows it, in UTC, as the program keeps its times.

#include <ctime>

#include "core/timeconv.h"

namespace testtime
{

inline timestamp_t at(int year, int month, int day, int hour = 0, int min = 0, int sec = 0)
{
	struct tm tm = {};
	tm.tm_year = year;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	return utc_mktime(&tm);
}

} // namespace testtime

#endif
