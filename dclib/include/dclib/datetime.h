#ifndef DCLIB_DATETIME_H
#define DCLIB_DATETIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The device did not record its offset from UTC.
#define DC_TIMEZONE_NONE ((int)(-2147483647 - 1))

// Seconds since 1970-01-01 00:00 UTC.
typedef int64_t dc_ticks_t;

typedef struct dc_datetime_t {
	int year;
	int month;
	int day;
	int hour;
	int minute;
	int second;
	int timezone; // seconds east of UTC, or DC_TIMEZONE_NONE
} dc_datetime_t;

dc_ticks_t dc_datetime_now(void);
dc_datetime_t *dc_datetime_localtime(dc_datetime_t *result, dc_ticks_t ticks);
dc_datetime_t *dc_datetime_gmtime(dc_datetime_t *result, dc_ticks_t ticks);
// Never a valid instant: -1 is 1969-12-31 23:59:59.
#define DC_TICKS_INVALID ((dc_ticks_t)INT64_MIN)

// The fields read as UTC wall-clock time, minus the timezone when one is given;
// DC_TICKS_INVALID for no record or fields out of range (years 1 to 9999, a day above the
// month's length rolls over into the next month).
dc_ticks_t dc_datetime_mktime(const dc_datetime_t *dt);

#ifdef __cplusplus
}
#endif

#endif
