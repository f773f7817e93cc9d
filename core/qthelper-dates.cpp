/*
 * Turns times in seconds into the texts the interface shows, and typed durations back into
 * seconds. Dive times written with a locale pass through utc_instant and keep their stored clock
 * reading, while get_current_date and gettimezoneoffset work in local time. Locale and patterns
 * come from the preferences through current_date_formats, or from a copy the caller passes in.
 * is_same_day keeps state between calls: the date of the last trip it was asked about.
 */
#include "core/qthelper-dates.h"

#include "core/gettext.h"
#include "core/pref.h"
#include "core/timeconv.h"
#include "core/translation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <math.h>
#include <string.h>
#include <time.h>

static QString two_digits(long value)
{
	return QString("%1").arg(value, 2, 10, QChar('0'));
}

QString get_dive_duration_string(timestamp_t when, QString hoursText, QString minutesText,
				 QString secondsText, QString separator, bool isFreeDive)
{
	// Minutes are rounded to the nearest and hours follow from the rounded value, so 3570 s gives
	// 60 minutes and 1 hour where 3569 s gives 59 and 0. fullmins and secs are exact instead, for
	// the freedive forms that show seconds.
	long mins = (long)((when + 30) / 60);
	long fullmins = (long)(when / 60);
	long secs = (long)(when - 60 * fullmins);
	long hrs = mins / 60;
	bool colon = separator == ":";
	int format = prefs.units.duration_units;

	if (format == units::ALWAYS_HOURS || (format == units::MIXED && hrs)) {
		// With a colon the unit follows the whole figure, so 3900 s gives 1:05 and then hoursText;
		// otherwise each number carries its own unit.
		return QString::number(hrs) + (colon ? QString() : hoursText) + separator +
		       two_digits(mins - 60 * hrs) + (colon ? hoursText : minutesText);
	}
	if (isFreeDive && (format == units::MINUTES_ONLY || !minutesText.isEmpty())) {
		if (colon)
			return QString::number(fullmins) + separator + two_digits(secs) + minutesText;
		return QString::number(fullmins) + minutesText + separator + QString::number(secs) +
		       secondsText;
	}
	if (isFreeDive) {
		if (colon)
			return QString::number(hrs) + separator + two_digits(fullmins) + separator +
			       two_digits(secs) + hoursText;
		return QString::number(hrs) + hoursText + separator + QString::number(fullmins) +
		       minutesText + separator + QString::number(secs) + secondsText;
	}
	return QString::number(mins) + minutesText;
}

QString get_dive_surfint_string(timestamp_t when, QString daysText, QString hoursText, QString minutesText,
				QString separator, int maxdays)
{
	long days = (long)(when / 86400);
	long hrs = (long)((when - 86400 * (timestamp_t)days) / 3600);
	// rounded after the hours are fixed: 59:30 and more shows as 60 minutes
	long mins = (long)((when - 86400 * (timestamp_t)days - 3600 * (timestamp_t)hrs + 30) / 60);

	// A maxdays of 0 means no limit, and exactly maxdays days is still written out in full.
	if (maxdays && days > maxdays)
		return QString::fromUtf8(trGettext("more than %1 days")).arg(maxdays);
	QString text;
	if (days)
		text = QString::number(days) + daysText + separator;
	return text + QString::number(hrs) + hoursText + separator + QString::number(mins) + minutesText;
}

static QString pref_pattern(const char *pattern)
{
	return pattern ? QString::fromUtf8(pattern) : QString();
}

static QDateTime utc_instant(timestamp_t when)
{
	// Qt counts milliseconds: absurd times (a corrupt file's) clamp to the last that it can.
	const timestamp_t limit = std::numeric_limits<qint64>::max() / 1000;
	// Keeps the multiplication by 1000 below within 64 bits at both ends.
	when = std::clamp(when, -limit, limit);
	return QDateTime::fromMSecsSinceEpoch(when * 1000, Qt::UTC);
}

date_formats current_date_formats()
{
	return {getLocale(), pref_pattern(prefs.date_format), pref_pattern(prefs.date_format_short),
		pref_pattern(prefs.time_format)};
}

QString get_dive_date_string(timestamp_t when, const date_formats &formats)
{
	return formats.locale.toString(utc_instant(when), formats.date + " " + formats.time);
}

QString get_dive_date_string(timestamp_t when)
{
	return get_dive_date_string(when, current_date_formats());
}

QString get_short_dive_date_string(timestamp_t when)
{
	const date_formats formats = current_date_formats();
	return formats.locale.toString(utc_instant(when), formats.date_short + " " + formats.time);
}

char *get_dive_date_c_string(timestamp_t when, const date_formats &formats)
{
	return strdup(get_dive_date_string(when, formats).toUtf8().constData());
}

char *get_current_date(void)
{
	QString text =
	    getLocale().toString(QDateTime::currentDateTime(), pref_pattern(prefs.date_format_short));
	return strdup(text.toUtf8().constData());
}

bool is_same_day(timestamp_t trip_when, timestamp_t dive_when)
{
	// The trip list asks this for every dive of a trip in turn, so the trip's date is kept.
	static bool cached = false;
	static timestamp_t twhen = 0;
	static struct tm tmt = {};
	struct tm tmd;

	// The flag is needed because 0 is a possible time: without it a first call with trip_when 0
	// would compare against the zeroed tmt.
	if (!cached || twhen != trip_when) {
		twhen = trip_when;
		utc_mkdate(twhen, &tmt);
		cached = true;
	}
	utc_mkdate(dive_when, &tmd);
	return tmd.tm_mday == tmt.tm_mday && tmd.tm_mon == tmt.tm_mon && tmd.tm_year == tmt.tm_year;
}

QString get_trip_date_string(timestamp_t when, int nr, bool getday)
{
	QString suffix = " " + QCoreApplication::translate("QObject", "(%n dive(s))", "", nr);
	QDate date = utc_instant(when).date();
	if (getday)
		return date.toString(pref_pattern(prefs.date_format)) + suffix;
	return date.toString("MMM yyyy") + suffix;
}

int gettimezoneoffset(timestamp_t when)
{
	QDateTime local =
	    when ? QDateTime::fromSecsSinceEpoch(when, Qt::LocalTime) : QDateTime::currentDateTime();
	QDateTime relabelled = local;
	// setTimeSpec keeps the clock reading and changes only its meaning, so the distance between
	// the two is the offset: 12:00 at UTC+2 is 10:00 UTC, and 12:00 UTC lies 7200 s later.
	relabelled.setTimeSpec(Qt::UTC);
	return (int)local.secsTo(relabelled);
}

int parseDurationToSeconds(const QString &text)
{
	static const QRegularExpression junk("[^-0-9.:]");
	QString t = text;
	// Must come before the junk is removed, which would drop the comma and turn 1,5 into 15.
	t.replace(',', '.');
	t.remove(junk);
	if (t.isEmpty())
		return 0;
	// A text without colons is minutes, with one colon hours and minutes, with two also seconds:
	// 45 gives 2700, 1:30 gives 5400 and 1:02:03 gives 3723.
	QString hours = "0", minutes = t, seconds;
	int colon = t.indexOf(':');
	if (colon >= 0) {
		hours = t.left(colon);
		minutes = t.mid(colon + 1);
		int second = minutes.indexOf(':');
		if (second >= 0) {
			seconds = minutes.mid(second + 1);
			minutes = minutes.left(second);
		}
	}
	// invalid or empty parts convert to 0
	double total = hours.toDouble() * 3600 + minutes.toDouble() * 60 + seconds.toDouble();
	return (int)lrint(total);
}
