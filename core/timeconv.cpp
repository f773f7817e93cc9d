#include "core/timeconv.h"

#include <string.h>

#include "core/gettext.h"

#define EPOCH_OFFSET_1900 2208988800LL // seconds from 1900-01-01 to 1970-01-01
#define DAYS_1900_TO_1904 1460
#define DAYS_PER_4_YEARS 1461

// Every year divisible by four is a leap year in the range served (1904 to 2099).
static const int mdays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

void utc_mkdate(timestamp_t timestamp, struct tm *tm)
{
	memset(tm, 0, sizeof(*tm));
	if (!timestamp)
		return;
	// Times before 1900 clamp to its first second, times millions of years ahead to a year
	// that still fits tm_year.
	long long val;
	if (timestamp < -EPOCH_OFFSET_1900)
		val = 0;
	else if (timestamp > (1LL << 50))
		val = (1LL << 50) + EPOCH_OFFSET_1900;
	else
		val = timestamp + EPOCH_OFFSET_1900;
	tm->tm_sec = (int)(val % 60);
	val /= 60;
	tm->tm_min = (int)(val % 60);
	val /= 60;
	tm->tm_hour = (int)(val % 24);
	val /= 24;
	long long days = val;
	tm->tm_wday = (int)((days + 1) % 7);

	// The days of 1900 to 1903 (1900 is no leap year) are outside the four-year blocks.
	int leap;
	long long year;
	if (days < DAYS_1900_TO_1904) {
		year = 1900 + days / 365;
		days %= 365;
		leap = 0;
	} else {
		days -= DAYS_1900_TO_1904;
		year = 1904 + 4 * (days / DAYS_PER_4_YEARS);
		days %= DAYS_PER_4_YEARS;
		leap = 1;
		if (days >= 366) {
			days -= 366;
			year++;
			leap = 0;
			year += days / 365;
			days %= 365;
		}
	}
	tm->tm_year = (int)year;
	int mon = 0;
	while (mon < 11 && days >= mdays[leap][mon]) {
		days -= mdays[leap][mon];
		mon++;
	}
	tm->tm_mon = mon;
	tm->tm_mday = (int)days + 1;
}

timestamp_t utc_mktime(const struct tm *tm)
{
	static const int mdays_before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	long long year = tm->tm_year;
	long long month = tm->tm_mon;
	long long day = tm->tm_mday;

	// Two-digit years below 50 mean 2000 to 2049.
	if (year < 50)
		year += 100;
	else if (year >= 1900)
		year -= 1900;
	// Up to 2099: the leap rule below holds from 1901 to 2099.
	if (year < 0 || year > 199)
		return 0;
	if (month < 0 || month > 11)
		return 0;
	if (tm->tm_hour < 0 || tm->tm_min < 0 || tm->tm_sec < 0)
		return 0;

	long long days = 365 * year + (year - 1) / 4 + mdays_before[month] + (day - 1);
	// 1900 was no leap year
	if (month >= 2 && year % 4 == 0 && year != 0)
		days++;
	return days * 86400 + tm->tm_hour * 3600LL + tm->tm_min * 60LL + tm->tm_sec - EPOCH_OFFSET_1900;
}

const char *weekday(int wday)
{
	static const char *const names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	return trGettext(names[wday]);
}

const char *monthname(int mon)
{
	static const char *const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
					      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	return trGettext(names[mon]);
}

timestamp_t utc_time(int year, int month, int day, int hour, int min, int sec)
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
