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
		return -1;
	struct tm tm = {};
	tm.tm_year = dt->year - 1900;
	tm.tm_mon = dt->month - 1;
	tm.tm_mday = dt->day;
	tm.tm_hour = dt->hour;
	tm.tm_min = dt->minute;
	tm.tm_sec = dt->second;
	tm.tm_isdst = 0;
	time_t t = timegm(&tm);
	if (t == (time_t)-1)
		return -1;
	dc_ticks_t ticks = (dc_ticks_t)t;
	if (dt->timezone != DC_TIMEZONE_NONE)
		ticks -= dt->timezone;
	return ticks;
}
