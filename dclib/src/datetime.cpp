#include "dclib/datetime.h"

#include <ctime>

namespace
{

dc_datetime_t *fill(dc_datetime_t *result, const struct tm &tm, int timezone)
{
	result->year = tm.tm_year + 1900;
	result->month = tm.tm_mon + 1;
	result->day = tm.tm_mday;
	result->hour = tm.tm_hour;
	result->minute = tm.tm_min;
	result->second = tm.tm_sec;
	result->timezone = timezone;
	return result;
}

} // namespace

extern "C" dc_ticks_t dc_datetime_now(void)
{
	return (dc_ticks_t)time(nullptr);
}

extern "C" dc_datetime_t *dc_datetime_localtime(dc_datetime_t *result, dc_ticks_t ticks)
{
	if (result == nullptr)
		return nullptr;
	time_t t = (time_t)ticks;
	struct tm tm;
	if (localtime_r(&t, &tm) == nullptr)
		return nullptr;
	return fill(result, tm, (int)tm.tm_gmtoff);
}

extern "C" dc_datetime_t *dc_datetime_gmtime(dc_datetime_t *result, dc_ticks_t ticks)
{
	if (result == nullptr)
		return nullptr;
	time_t t = (time_t)ticks;
	struct tm tm;
	if (gmtime_r(&t, &tm) == nullptr)
		return nullptr;
	return fill(result, tm, 0);
}

extern "C" dc_ticks_t dc_datetime_mktime(const dc_datetime_t *dt)
{
	if (dt == nullptr)
		return DC_TICKS_INVALID;
	// Fields as a device may report them: anything outside these ranges is no date. Counted
	// here rather than by timegm, whose -1 is also a valid instant.
	if (dt->year < 1 || dt->year > 9999 || dt->month < 1 || dt->month > 12 || dt->day < 1 ||
	    dt->day > 31 || dt->hour < 0 || dt->hour > 23 || dt->minute < 0 || dt->minute > 59 ||
	    dt->second < 0 || dt->second > 60)
		return DC_TICKS_INVALID;
	// Days since 1970-01-01 of the proleptic Gregorian calendar, from a year that starts in March.
	int64_t y = dt->year - (dt->month <= 2 ? 1 : 0);
	int64_t era = y / 400;
	int64_t yoe = y - era * 400;
	int64_t mp = (dt->month + 9) % 12;
	int64_t doy = (153 * mp + 2) / 5 + dt->day - 1;
	int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	int64_t days = era * 146097 + doe - 719468;
	dc_ticks_t ticks = days * 86400 + dt->hour * 3600 + dt->minute * 60 + dt->second;
	if (dt->timezone != DC_TIMEZONE_NONE)
		ticks -= dt->timezone;
	return ticks;
}
