#ifndef CORE_QTHELPER_DATES_H
#define CORE_QTHELPER_DATES_H

// Times and durations as the dive list, details, trip headings and logs show them. A dive's time
// is its local wall-clock time stored as UTC, so no time zone is ever applied to it.

#include "core/units.h"

#include <QLocale>
#include <QString>

QString get_dive_duration_string(timestamp_t when, QString hoursText, QString minutesText,
				 QString secondsText, QString separator, bool isFreeDive);
QString get_dive_surfint_string(timestamp_t when, QString daysText, QString hoursText, QString minutesText,
				QString separator, int maxdays);

// The locale and patterns dates are written with. The language settings replace them on the
// interface thread at any time: another thread (a download) writes with a copy taken there.
struct date_formats {
	QLocale locale;
	QString date, date_short, time;
};
// The interface's formats now; on the interface thread only.
date_formats current_date_formats();

QString get_dive_date_string(timestamp_t when);
QString get_dive_date_string(timestamp_t when, const date_formats &formats);
QString get_short_dive_date_string(timestamp_t when);
// New UTF-8 heap texts; the caller frees them.
char *get_dive_date_c_string(timestamp_t when, const date_formats &formats);
char *get_current_date(void);
bool is_same_day(timestamp_t trip_when, timestamp_t dive_when);
QString get_trip_date_string(timestamp_t when, int nr, bool getday);
// Seconds local time is ahead of UTC at the instant when (0: now).
int gettimezoneoffset(timestamp_t when = 0);
int parseDurationToSeconds(const QString &text);

#endif
