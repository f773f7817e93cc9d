// Time-zone-free conversion between timestamp_t and broken-down time. The dive log keeps
// local wall-clock times as if they were UTC; tm_year holds the full year (2017, not 117).
#ifndef CORE_TIMECONV_H
#define CORE_TIMECONV_H

#include <time.h>

#include "core/units.h"

void utc_mkdate(timestamp_t timestamp, struct tm *tm);
// 0 for a date out of range (years 1900 to 2099).
timestamp_t utc_mktime(const struct tm *tm);
// The same from the calendar's own numbers (month 1 to 12).
timestamp_t utc_time(int year, int month, int day, int hour = 0, int min = 0, int sec = 0);

// Translated abbreviations; the index must be in range.
const char *weekday(int wday);
const char *monthname(int mon);

#endif
