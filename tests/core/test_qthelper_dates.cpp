#include "core/qthelper-dates.h"

#include "core/pref.h"
#include "core/timeconv.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "settings_helpers.h"

#include <gtest/gtest.h>

#include <QDate>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

std::string s(const QString &text)
{
	return text.toStdString();
}

class DateTexts : public testing::Test
{
      protected:
	void SetUp() override { saved = prefs.units.duration_units; }
	void TearDown() override
	{
		prefs.units.duration_units = saved;
		setenv("TZ", "UTC", 1);
		tzset();
	}
	units::DURATION saved;
};

TEST_F(DateTexts, Durations)
{
	struct {
		timestamp_t when;
		units::DURATION duration_units;
		bool freedive;
		const char *minutes;
		const char *sep;
		const char *expected;
	} cases[] = {
	    {3725, units::MIXED, false, "min", ":", "1:02h"},
	    {3725, units::MIXED, false, "min", " ", "1h 02min"},
	    {3725, units::MINUTES_ONLY, false, "min", " ", "62min"},
	    {2700, units::MIXED, false, "min", " ", "45min"},
	    {3570, units::MIXED, false, "min", ":", "1:00h"}, // 59:30 rounds up to the hour
	    {2700, units::ALWAYS_HOURS, false, "min", ":", "0:45h"},
	    {29, units::MINUTES_ONLY, false, "min", " ", "0min"},
	    {30, units::MINUTES_ONLY, false, "min", " ", "1min"},
	    {335, units::MINUTES_ONLY, true, "min", ":", "5:35min"},
	    {335, units::MINUTES_ONLY, true, "min", " ", "5min 35sec"},
	    {335, units::MIXED, true, "", ":", "0:05:35h"},
	    {335, units::MIXED, true, "", " ", "0h 5 35sec"},
	    {335, units::MIXED, true, "min", ":", "5:35min"},
	};
	for (const auto &c : cases) {
		prefs.units.duration_units = c.duration_units;
		EXPECT_EQ(s(get_dive_duration_string(c.when, "h", c.minutes, "sec", c.sep, c.freedive)),
			  c.expected)
		    << c.when << " " << c.duration_units << " '" << c.sep << "'";
	}
	// the dive list's form without unit texts
	prefs.units.duration_units = units::ALWAYS_HOURS;
	EXPECT_EQ(s(get_dive_duration_string(2700, "", "", "", ":", false)), "0:45");
}

TEST_F(DateTexts, SurfaceIntervals)
{
	struct {
		timestamp_t when;
		int maxdays;
		const char *expected;
	} cases[] = {
	    {4 * 86400, 3, "more than 3 days"},
	    {4 * 86400, 0, "4d 0h 0min"},
	    {3 * 86400 + 7200, 3, "3d 2h 0min"},
	    {3599, 4, "0h 60min"}, // minutes are rounded after the hours are fixed
	    {90061, 4, "1d 1h 1min"},
	    {0, 4, "0h 0min"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(s(get_dive_surfint_string(c.when, "d", "h", "min", " ", c.maxdays)), c.expected)
		    << c.when;
}

TEST_F(DateTexts, DurationParser)
{
	struct {
		const char *text;
		int seconds;
	} cases[] = {
	    {"45", 2700}, {"1:30", 5400}, {"1:02:03", 3723}, {"1,5", 90},    {"1h30", 7800},
	    {"abc", 0},	  {"", 0},	  {":30", 1800},     {"0:0:30", 30}, {"1.2.3", 0},
	    {"-5", -300}, {"0:0:0.5", 0}, {"0:0:1.5", 2}, // halves go to the even second
	};
	for (const auto &c : cases)
		EXPECT_EQ(parseDurationToSeconds(QString::fromUtf8(c.text)), c.seconds) << c.text;
}

// A dive's stored time is wall-clock time: the texts never depend on the time zone.
TEST_F(DateTexts, DiveDatesIgnoreTheTimeZone)
{
	replace_pref_text(&prefs.date_format, "yyyy-MM-dd");
	replace_pref_text(&prefs.date_format_short, "dd.MM.yy");
	replace_pref_text(&prefs.time_format, "HH:mm");
	timestamp_t when = utc_time(2017, 6, 15, 23, 45);
	for (const char *tz : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT"}) {
		setenv("TZ", tz, 1);
		tzset();
		EXPECT_EQ(s(get_dive_date_string(when)), "2017-06-15 23:45") << tz;
		EXPECT_EQ(s(get_short_dive_date_string(when)), "15.06.17 23:45") << tz;
		char *c = get_dive_date_c_string(when, current_date_formats());
		EXPECT_STREQ(c, "2017-06-15 23:45") << tz;
		free(c);
	}
	char *today = get_current_date();
	EXPECT_EQ(std::string(today), s(QDate::currentDate().toString("dd.MM.yy")));
	free(today);
}

TEST_F(DateTexts, AbsurdTimesClampInsteadOfOverflowing)
{
	// A corrupt file may hold any 64-bit time; the texts clamp to the last instant Qt counts.
	replace_pref_text(&prefs.date_format, "yyyy-MM-dd");
	replace_pref_text(&prefs.time_format, "HH:mm");
	const timestamp_t limit = INT64_MAX / 1000;
	for (timestamp_t when : {INT64_MAX, limit + 1, INT64_MIN, -limit - 1}) {
		timestamp_t clamped = when > 0 ? limit : -limit;
		EXPECT_EQ(s(get_dive_date_string(when)), s(get_dive_date_string(clamped))) << when;
		EXPECT_EQ(s(get_short_dive_date_string(when)), s(get_short_dive_date_string(clamped)))
		    << when;
		EXPECT_EQ(s(get_trip_date_string(when, 1, true)), s(get_trip_date_string(clamped, 1, true)));
	}
}

TEST_F(DateTexts, TripHeadingsAndSameDay)
{
	replace_pref_text(&prefs.date_format, "dd.MM.yyyy");
	timestamp_t when = utc_time(2017, 6, 3, 10, 0);
	EXPECT_EQ(s(get_trip_date_string(when, 3, false)), "Jun 2017 (3 dive(s))");
	EXPECT_EQ(s(get_trip_date_string(when, 1, true)), "03.06.2017 (1 dive(s))");

	EXPECT_TRUE(is_same_day(0, 0));
	EXPECT_FALSE(is_same_day(0, 86400));
	timestamp_t late = utc_time(2017, 6, 3, 23, 59);
	EXPECT_FALSE(is_same_day(late, utc_time(2017, 6, 4, 0, 1)));
	EXPECT_TRUE(is_same_day(late, utc_time(2017, 6, 3, 0, 0)));
	// the cached trip date follows a new trip
	EXPECT_TRUE(is_same_day(utc_time(2018, 1, 1, 8, 0), utc_time(2018, 1, 1, 20, 0)));
	EXPECT_FALSE(is_same_day(utc_time(2018, 1, 2, 8, 0), utc_time(2018, 1, 1, 20, 0)));
}

TEST_F(DateTexts, TimeZoneOffsetFollowsTheSeason)
{
	setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
	tzset();
	EXPECT_EQ(gettimezoneoffset(utc_time(2017, 1, 15, 12, 0)), 3600);
	EXPECT_EQ(gettimezoneoffset(utc_time(2017, 7, 15, 12, 0)), 7200);
	int now = gettimezoneoffset(0);
	EXPECT_TRUE(now == 3600 || now == 7200) << now;
	setenv("TZ", "UTC", 1);
	tzset();
	EXPECT_EQ(gettimezoneoffset(0), 0);
}

} // namespace

static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
