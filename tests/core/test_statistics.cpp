/*
 * Tests the dive statistics by filling the global dive log with small made-up dives and comparing
 * the results with sums worked out by hand. In the bucket tests, stat_dive() adds the dives,
 * process_all_dives() computes the global yearly, monthly, trip and type arrays, and the checks
 * read those arrays. Trips, dive modes and selections must therefore be set before the processing
 * call. Two tests skip the log and feed single dives to process_dive() with a local stats_t. The
 * rest cover the texts that describe a selection and the gas calculations.
 */
#include "core/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/pref.h"
#include "divelog_helpers.h"

namespace
{

// Falls in the middle of July (UTC), so the offsets of up to twenty days used below stay in one
// year and the totals can be read from stats_yearly[0].
const timestamp_t T0 = 1500000000;

// Creates a dive and puts it into the global log. The returned pointer lets a test set more fields
// afterwards, which is enough as long as this happens before the statistics are computed. Depths
// are in millimetres; a mean depth or sac of 0 stands for "not known".
struct dive *stat_dive(timestamp_t when, int duration, int maxdepth, int meandepth = 0, int sac = 0)
{
	struct dive *d = new_dive(when, duration, maxdepth);
	d->meandepth.mm = meandepth;
	d->sac = sac;
	add_single_dive(-1, d);
	return d;
}

// The buckets are globals, so the statistics are run once more after the base class has torn down,
// to keep one test's results from reaching the next.
class Statistics : public DiveLogTest
{
      protected:
	void TearDown() override
	{
		struct dive *prev;
		DiveLogTest::TearDown();
		process_all_dives(nullptr, &prev); // releases the buckets
	}
};

TEST_F(Statistics, EmptyLog)
{
	// Starts as some non-null address, so the check below proves that the call itself stored the
	// null.
	struct dive *prev = (struct dive *)&prev;
	process_all_dives(nullptr, &prev);
	EXPECT_EQ(prev, nullptr);
	ASSERT_NE(stats_yearly, nullptr);
	EXPECT_EQ(stats_yearly[0].selection_size, 0u);
	EXPECT_EQ(stats_yearly[0].total_time.seconds, 0);
	// The first yearly bucket is marked as a year even when there are no dives at all.
	EXPECT_TRUE(stats_yearly[0].is_year);
	EXPECT_EQ(stats_monthly[0].selection_size, 0u);
	EXPECT_EQ(stats_by_trip[0].location, nullptr);
	EXPECT_EQ(stats_by_type[0].selection_size, 0u);
}

TEST_F(Statistics, YearAndMonthBuckets)
{
	// day_of() counts days from 0: day 364 of a leap year is December 30, one short of the last
	// day, and day 1 is January 2.
	stat_dive(day_of(2016, 364), 3000, 20000); // 2016-12-30 (a leap year)
	stat_dive(day_of(2017, 1), 1200, 10000);   // 2017-01-02
	struct dive *prev;
	process_all_dives(nullptr, &prev);
	EXPECT_EQ(stats_yearly[0].period, 2016);
	EXPECT_EQ(stats_yearly[0].selection_size, 1u);
	EXPECT_TRUE(stats_yearly[0].is_year);
	EXPECT_EQ(stats_yearly[1].period, 2017);
	EXPECT_TRUE(stats_yearly[1].is_year);
	EXPECT_EQ(stats_yearly[2].selection_size, 0u); // cleared end
	// For months, period holds the month number alone. December comes before January here because
	// the buckets follow the dates, not the numbers.
	EXPECT_EQ(stats_monthly[0].period, 12);
	EXPECT_EQ(stats_monthly[1].period, 1);
	EXPECT_EQ(stats_monthly[1].total_time.seconds, 1200);
	EXPECT_EQ(stats_monthly[2].selection_size, 0u);
}

TEST_F(Statistics, PreviousDiveOfTheGivenOne)
{
	struct dive *a = stat_dive(T0, 600, 5000);
	struct dive *b = stat_dive(T0 + 86400, 600, 5000);
	// Preset to a real dive, so that the null expected for the earliest dive has to be written by
	// the call.
	struct dive *prev = b;
	process_all_dives(a, &prev);
	EXPECT_EQ(prev, nullptr);
	process_all_dives(b, &prev);
	EXPECT_EQ(prev, a);
}

TEST_F(Statistics, TotalsExtremesAndWeightedMeans)
{
	stat_dive(T0, 3600, 30000, 15000, 20000);
	stat_dive(T0 + 86400, 1200, 10000, 6000, 12000);
	stat_dive(T0 + 2 * 86400, 0, 5000); // no duration: extremes only
	struct dive *prev;
	process_all_dives(nullptr, &prev);
	const stats_t &s = stats_yearly[0];
	EXPECT_EQ(s.selection_size, 3u);
	EXPECT_EQ(s.total_time.seconds, 4800);
	EXPECT_EQ(s.longest_time.seconds, 3600);
	// The dive without a duration supplies both this 0 and the smallest depth of 5000, yet it must
	// not pull down the means below.
	EXPECT_EQ(s.shortest_time.seconds, 0);
	EXPECT_EQ(s.max_depth.mm, 30000);
	EXPECT_EQ(s.min_depth.mm, 5000);
	// Means are weighted by duration: (3600 * 15000 + 1200 * 6000) / 4800 = 12750 mm, where a
	// plain mean of the two depths would be 10500.
	EXPECT_EQ(s.avg_depth.mm, (3600 * 15000 + 1200 * 6000) / 4800);
	EXPECT_EQ(s.total_average_depth_time.seconds, 4800);
	// Weighted the same way: (3600 * 20000 + 1200 * 12000) / 4800 = 18000. The third dive has no
	// sac and stays out of both the mean and the minimum.
	EXPECT_EQ(s.avg_sac.mliter, 18000);
	EXPECT_EQ(s.max_sac.mliter, 20000);
	EXPECT_EQ(s.min_sac.mliter, 12000);
	EXPECT_EQ(s.total_sac_time, 4800u);
}

TEST_F(Statistics, SacOfAHundredCountsAsNone)
{
	struct Case {
		int sac;
		// The limit is exclusive: 100 leaves mean and maximum at 0, while 101 is the first value
		// that counts.
		int want_avg;
	} cases[] = {{100, 0}, {101, 101}};
	for (const Case &c : cases) {
		stats_t s = {};
		TestDive d(T0, 600, 5000);
		d->sac = c.sac;
		process_dive(d, &s);
		EXPECT_EQ(s.avg_sac.mliter, c.want_avg) << c.sac;
		EXPECT_EQ(s.max_sac.mliter, c.want_avg) << c.sac;
	}
}

TEST_F(Statistics, TemperaturesInUserUnits)
{
	stats_t s = {};
	TestDive d(T0, 600, 5000);
	// With only a minimum set, the maximum stays 0 and the combined value is the converted minimum
	// alone.
	d->mintemp.mkelvin = 290000;
	process_dive(d, &s);
	EXPECT_EQ(s.min_temp, 290000);
	EXPECT_EQ(s.max_temp, 0);
	EXPECT_EQ(s.combined_count, 1u);
	EXPECT_DOUBLE_EQ(s.combined_temp, get_temp_units(290000, nullptr));

	// The same dive is fed in again and adds to s. Its mean of 288000 and 292000 is 290000, equal
	// to the first reading, so combined_temp, which is a sum and not an average, must be exactly
	// twice that value.
	d->mintemp.mkelvin = 288000;
	d->maxtemp.mkelvin = 292000;
	process_dive(d, &s);
	EXPECT_EQ(s.min_temp, 288000);
	EXPECT_EQ(s.max_temp, 292000);
	EXPECT_EQ(s.combined_count, 2u);
	EXPECT_DOUBLE_EQ(s.combined_temp, get_temp_units(290000, nullptr) * 2);
}

TEST_F(Statistics, TripBucketsEndWithClearedBucket)
{
	struct dive *d = stat_dive(T0, 600, 5000);
	create_and_hookup_trip_from_dive(d);
	d->divetrip->location = strdup("Lake");
	struct dive *prev;
	process_all_dives(nullptr, &prev);
	ASSERT_TRUE(stats_by_trip[0].is_trip);
	// Bucket 0 totals the dives of all trips; the single trips start at index 1.
	EXPECT_EQ(stats_by_trip[0].selection_size, 1u);
	EXPECT_STREQ(stats_by_trip[1].location, "Lake");
	EXPECT_TRUE(stats_by_trip[1].is_trip);
	// Readers walk until a bucket that is not a trip; the last used one must be followed by one.
	int n = 0;
	while (stats_by_trip[n].is_trip)
		n++;
	EXPECT_EQ(n, 2);
	EXPECT_EQ(stats_by_trip[2].location, nullptr);
}

TEST_F(Statistics, TripsAndDiveModes)
{
	struct dive *a = stat_dive(T0, 600, 5000);
	struct dive *b = stat_dive(T0 + 86400, 600, 5000);
	struct dive *c = stat_dive(T0 + 10 * 86400, 600, 5000);
	stat_dive(T0 + 20 * 86400, 600, 5000); // no trip
	b->dc.divemode = CCR;
	c->dc.divemode = FREEDIVE;
	struct dive_trip *t1 = create_and_hookup_trip_from_dive(a);
	add_dive_to_trip(b, t1);
	create_and_hookup_trip_from_dive(c);
	struct dive *prev;
	process_all_dives(nullptr, &prev);
	// The fourth dive belongs to no trip, so it is missing from this total but is part of the 4 in
	// the type totals below.
	EXPECT_EQ(stats_by_trip[0].selection_size, 3u);
	EXPECT_EQ(stats_by_trip[1].selection_size, 2u);
	EXPECT_EQ(stats_by_trip[2].selection_size, 1u);
	EXPECT_FALSE(stats_by_trip[3].is_trip);

	const char *names[] = {"All (by type stats)", "OC", "CCR", "pSCR", "Freedive"};
	// In the order of names: all four dives, then a and the tripless dive as OC, b as CCR, none as
	// pSCR and c as Freedive.
	const unsigned int sizes[] = {4, 2, 1, 0, 1};
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(stats_by_type[i].location, names[i]);
		EXPECT_TRUE(stats_by_type[i].is_trip);
		EXPECT_EQ(stats_by_type[i].selection_size, sizes[i]) << i;
	}
}

TEST_F(Statistics, SelectedDives)
{
	stat_dive(T0, 600, 5000);
	stat_dive(T0 + 86400, 1200, 8000);
	stat_dive(T0 + 2 * 86400, 1800, 9000);
	select_dive(1);
	select_dive(2);
	// The unselected first dive is the shallowest at 5000, so a minimum depth of 8000 shows that
	// it was left out. The times add up to 1200 + 1800 = 3000.
	process_selected_dives();
	EXPECT_EQ(stats_selection.selection_size, 2u);
	EXPECT_EQ(stats_selection.total_time.seconds, 3000);
	EXPECT_EQ(stats_selection.min_depth.mm, 8000);
}

TEST_F(Statistics, Minutes)
{
	// 125 seconds are 2 * 60 + 5. Seconds are padded to two digits, and an hour stays 60 minutes.
	EXPECT_STREQ(get_minutes(125), "2:05");
	EXPECT_STREQ(get_minutes(0), "0:00");
	EXPECT_STREQ(get_minutes(3600), "60:00");
}

// Builds a log with the given dive numbers, selects every dive and returns the text of
// get_ranges(). It is called repeatedly within one test, so the log and both selection globals are
// reset first. Dates rise by a day per dive, which keeps list positions in step with i for
// select_dive().
std::string ranges_of(const std::vector<int> &numbers, int size = 100)
{
	clear_dive_file_data();
	amount_selected = 0;
	selected_dive = -1;
	for (size_t i = 0; i < numbers.size(); i++) {
		struct dive *d = new_dive(T0 + (timestamp_t)i * 86400);
		d->number = numbers[i];
		add_single_dive(-1, d);
		select_dive((int)i);
	}
	// The size includes the terminator: with 15, the numbers 1, 3, 5, 7 give "for dives #1, ",
	// which is 14 characters.
	std::vector<char> buf(size);
	get_ranges(buf.data(), size);
	return buf.data();
}

TEST_F(Statistics, Ranges)
{
	// Only three or more consecutive numbers are joined by a dash, so 3, 4 stays a list while 3,
	// 4, 5 becomes 3-5. One dive numbered 0 replaces the whole list with the general wording.
	struct Case {
		std::vector<int> numbers;
		const char *want;
	} cases[] = {
	    {{3, 4}, "for dives #3, 4"},
	    {{3, 4, 5}, "for dives #3-5"},
	    {{3, 5}, "for dives #3, 5"},
	    {{3, 4, 5, 7, 9, 10}, "for dives #3-5, 7, 9, 10"},
	    {{1, 2, 3, 5, 6, 8}, "for dives #1-3, 5, 6, 8"},
	    {{1, 3, 4, 5, 6}, "for dives #1, 3-6"},
	    {{3, 0}, "for selected dives"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(ranges_of(c.numbers), c.want);
	// Cut to the capacity.
	EXPECT_EQ(ranges_of({1, 3, 5, 7}, 15), "for dives #1, ");
}

TEST_F(Statistics, SelectionTexts)
{
	char buf[100];
	// The numbers are one above the list positions, so select_dive(1) picks dive #2.
	stat_dive(T0, 600, 5000)->number = 1;
	stat_dive(T0 + 86400, 600, 5000)->number = 2;
	stat_dive(T0 + 2 * 86400, 600, 5000)->number = 3;
	get_selected_dives_text(buf, sizeof(buf));
	EXPECT_STREQ(buf, "(no dives)");
	select_dive(1);
	get_selected_dives_text(buf, sizeof(buf));
	EXPECT_STREQ(buf, "for dive #2");
	select_dive(2);
	get_selected_dives_text(buf, sizeof(buf));
	EXPECT_STREQ(buf, "for dives #2, 3");
	// Now all three dives are selected, and the numbers give way to the short wording.
	select_dive(0);
	get_selected_dives_text(buf, sizeof(buf));
	EXPECT_STREQ(buf, "for all dives");
}

TEST_F(Statistics, LongSelectionTextEndsWithDots)
{
	for (int i = 0; i < 20; i++) {
		struct dive *d = stat_dive(T0 + i * 86400, 600, 5000);
		// Even numbers only (100, 102, ...) keep the text from shrinking to a range, and the last
		// dive stays unselected so that it does not become "for all dives".
		d->number = 100 + 2 * i;
		if (i < 19)
			select_dive(i);
	}
	// The expected text has 28 characters, so dots and terminator fit into the 30 bytes.
	char buf[30];
	get_selected_dives_text(buf, sizeof(buf));
	// "for dives #100, 102, 104, 106" is cut inside a number.
	EXPECT_STREQ(buf, "for dives #100, 102, 104,...");
}

TEST_F(Statistics, GasUsedAndBlendParts)
{
	struct dive *d = stat_dive(T0, 3600, 30000);
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	d->cylinder[0].gasmix.o2.permille = 320;
	d->cylinder[0].start.mbar = 200000;
	d->cylinder[0].end.mbar = 50000;
	d->cylinder[1].type.size.mliter = 7000;
	// Only the sample pressures are set here, and they must serve in place of start and end.
	d->cylinder[1].sample_start.mbar = 180000;
	d->cylinder[1].sample_end.mbar = 100000;
	d->cylinder[2].type.size.mliter = 7000;
	d->cylinder[2].start.mbar = 100000; // no end pressure: not counted
	volume_t used[20] = {};
	get_gas_used(d, used);
	// Expected use is the volume at the start pressure minus that at the end pressure. Both come
	// from gas_volume(), so this checks which pressures are picked and not the volume formula.
	EXPECT_EQ(used[0].mliter,
		  gas_volume(&d->cylinder[0], {200000}) - gas_volume(&d->cylinder[0], {50000}));
	EXPECT_EQ(used[1].mliter,
		  gas_volume(&d->cylinder[1], {180000}) - gas_volume(&d->cylinder[1], {100000}));
	EXPECT_EQ(used[2].mliter, 0);

	volume_t o2 = {}, he = {};
	struct gasmix ean32 = {{320}, {0}};
	get_gas_parts(ean32, {1000000}, O2_IN_AIR, &o2, &he);
	// The mix is 1000 - 320 = 680 permille nitrogen and air is 791, so air can supply 1000000 *
	// 680 / 791 = 859671 ml. The remaining 140329 ml must be pure oxygen.
	long topup = lrint(1000000.0 * 680 / 791);
	EXPECT_EQ(he.mliter, 0);
	EXPECT_EQ(o2.mliter, 1000000 - topup);

	struct gasmix air = {{0}, {0}};
	// An oxygen value of 0 means air. o2 still holds the amount from the mix before, so the call
	// has to overwrite it with 0.
	get_gas_parts(air, {1000000}, O2_IN_AIR, &o2, &he);
	EXPECT_EQ(o2.mliter, 0);
	EXPECT_EQ(he.mliter, 0);

	struct gasmix tx = {{210}, {350}};
	o2.mliter = 0;
	get_gas_parts(tx, {100000}, O2_IN_AIR, &o2, &he);
	EXPECT_EQ(he.mliter, 35000);
	// Nitrogen is 1000 - 210 - 350 = 440 permille, which takes 55626 ml of air. With 35000 ml of
	// helium, that leaves 9374 ml of oxygen.
	EXPECT_EQ(o2.mliter, 100000 - 35000 - lrint(100000.0 * 440 / 791));

	// The totals cover selected dives only, so the dive has to be selected first.
	select_dive(0);
	volume_t o2_tot = {}, he_tot = {};
	selected_dives_gas_parts(&o2_tot, &he_tot);
	volume_t want_o2 = {};
	get_gas_parts(d->cylinder[0].gasmix, used[0], O2_IN_AIR, &want_o2, &he);
	EXPECT_EQ(o2_tot.mliter, want_o2.mliter); // the air cylinder adds nothing
	EXPECT_EQ(he_tot.mliter, 0);
}

} // namespace
