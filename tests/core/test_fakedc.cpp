/*
 * Builds dive computer records from a duration, a maximum and a mean depth, and checks the
 * synthetic samples that fake_dc() and fill_samples() derive from them. With false as its second
 * argument, fake_dc() hands back one shared record whose samples the next such call overwrites, so
 * a result must be used or copied first. profile() makes that copy as (seconds, millimetres)
 * pairs, while mean_depth() integrates the samples in place. With true, the sample array belongs
 * to the caller, who frees it.
 */
#include "core/fakedc.h"
#include "core/dive.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <utility>
#include <vector>

namespace
{

struct divecomputer make_dc(int duration, int maxdepth, int meandepth)
{
	// Zeroing leaves deviceid at 0, which the shared record test relies on to see an earlier id
	// replaced.
	struct divecomputer dc = {};
	dc.duration.seconds = duration;
	dc.maxdepth.mm = maxdepth;
	dc.meandepth.mm = meandepth;
	return dc;
}

std::vector<std::pair<int, int>> profile(const struct divecomputer *dc)
{
	std::vector<std::pair<int, int>> p;
	for (int i = 0; i < dc->samples; i++)
		p.emplace_back(dc->sample[i].time.seconds, dc->sample[i].depth.mm);
	return p;
}

// Time-weighted mean depth of a piecewise linear profile.
double mean_depth(const struct divecomputer *dc)
{
	// Each pair of neighbours adds a trapezoid in mm times seconds. Dividing by the last time
	// gives the mean only if the profile starts at 0 and ends later than 0.
	double area = 0;
	for (int i = 1; i < dc->samples; i++) {
		const struct sample &a = dc->sample[i - 1], &b = dc->sample[i];
		area += (b.time.seconds - a.time.seconds) * (a.depth.mm + b.depth.mm) / 2.0;
	}
	return area / dc->sample[dc->samples - 1].time.seconds;
}

using Profile = std::vector<std::pair<int, int>>;

// Descent runs at 5 m per minute, so 30000 mm take 360 s. In the first case the ascent leaves the
// bottom at 3060, covers 25 m in 300 s, waits 180 s at 5 m and surfaces in the last 60 s. The 8 m
// dive has no stop and takes 96 s each way.
TEST(FakeDc, ProfilesWithoutMeanDepth)
{
	struct Case {
		int duration, maxdepth;
		Profile expected;
	} cases[] = {
	    {3600, 30000, {{0, 0}, {360, 30000}, {3060, 30000}, {3360, 5000}, {3540, 5000}, {3600, 0}}},
	    {300, 8000, {{0, 0}, {96, 8000}, {204, 8000}, {300, 0}}},
	    // 30 m in 10 minutes: no room for the stop, so descent and ascent alone.
	    {600, 30000, {{0, 0}, {300, 30000}, {300, 30000}, {600, 0}}},
	    // A descent and ascent that cannot both fit meet halfway.
	    {603, 30150, {{0, 0}, {301, 30150}, {302, 30150}, {603, 0}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.duration << " s, " << c.maxdepth << " mm");
		struct divecomputer dc = make_dc(c.duration, c.maxdepth, 0);
		struct divecomputer *fake = fake_dc(&dc, false);
		EXPECT_EQ(profile(fake), c.expected);
		for (int i = 0; i < fake->samples; i++) {
			// Zero would be a real bearing and a real no-stop time, so -1 marks both as absent.
			EXPECT_EQ(fake->sample[i].bearing.degrees, -1);
			EXPECT_EQ(fake->sample[i].ndl.seconds, -1);
			EXPECT_EQ(fake->sample[i].temperature.mkelvin, 0u);
		}
	}
}

TEST(FakeDc, ZeroDurationOrDepthGivesAFlatProfile)
{
	struct Case {
		int duration, maxdepth;
	} cases[] = {{0, 20000}, {1800, 0}, {0, 0}};
	for (const Case &c : cases) {
		// The mean of 5000 must not bend the profile when duration or maximum is zero.
		struct divecomputer dc = make_dc(c.duration, c.maxdepth, 5000);
		struct divecomputer *fake = fake_dc(&dc, false);
		ASSERT_EQ(fake->samples, 6);
		for (int i = 0; i < 5; i++)
			EXPECT_EQ(fake->sample[i].time.seconds, 0);
		EXPECT_EQ(fake->sample[5].time.seconds, c.duration);
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(fake->sample[i].depth.mm, 0);
	}
}

// The means lie between a tenth of the maximum and the maximum, so they are used as given. For
// 3000 s and 25000 mm the tolerance is 3 * 25000 / 3000 + 1 = 26 mm.
TEST(FakeDc, MeanDepthIsMatched)
{
	struct Case {
		int duration, maxdepth, meandepth;
	} cases[] = {{3000, 25000, 15000}, {2400, 18000, 9000}, {4000, 12000, 10000}, {900, 40000, 8000}};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << c.duration << " s, " << c.maxdepth << " mm, mean " << c.meandepth);
		struct divecomputer dc = make_dc(c.duration, c.maxdepth, c.meandepth);
		struct divecomputer *fake = fake_dc(&dc, false);
		ASSERT_EQ(fake->samples, 6);
		EXPECT_EQ(fake->sample[1].depth.mm, c.maxdepth);
		EXPECT_EQ(fake->sample[5].time.seconds, c.duration);
		// Times are whole seconds: allow a few seconds' worth of depth.
		EXPECT_NEAR(mean_depth(fake), c.meandepth, 3.0 * c.maxdepth / c.duration + 1);
	}
}

TEST(FakeDc, UnbelievableMeanDepthIsReplaced)
{
	struct Case {
		int duration, maxdepth, meandepth, believed;
	} cases[] = {
	    {3000, 30000, 30000, 13333}, // equal to the maximum: (30000 + 10000) / 3
	    {3000, 30000, 2999, 13333},	 // below a tenth of the maximum
	    {3000, 12000, 40000, 7333},	 // above: (12000 + 10000) / 3
	    {3000, 4000, 4000, 2666},	 // (4000 + 10000) / 3 > 4000, so 4000 * 2 / 3
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.maxdepth << " mm, mean " << c.meandepth);
		struct divecomputer dc = make_dc(c.duration, c.maxdepth, c.meandepth);
		struct divecomputer reference = make_dc(c.duration, c.maxdepth, c.believed);
		// The copy has to be taken before the second call, or the reference would be compared with
		// itself.
		Profile replaced = profile(fake_dc(&dc, false));
		EXPECT_EQ(replaced, profile(fake_dc(&reference, false)));
	}
}

// Whatever the numbers, a synthetic profile starts and ends at the surface, never goes back in
// time and never goes below the maximum depth.
TEST(FakeDc, EveryProfileIsOrdered)
{
	int checked = 0;
	// Short dives get the finer steps, since there descent, ascent and stop compete for time.
	for (int duration = 1; duration <= 7200; duration += duration < 1200 ? 7 : 97) {
		for (int maxdepth = 100; maxdepth <= 120000; maxdepth += maxdepth < 20000 ? 977 : 4999) {
			for (int mean : {0, 1, maxdepth / 10, maxdepth / 3, maxdepth / 2, maxdepth * 9 / 10,
					 maxdepth - 1}) {
				struct divecomputer dc = make_dc(duration, maxdepth, mean);
				struct divecomputer *fake = fake_dc(&dc, false);
				ASSERT_TRUE(fake->samples == 4 || fake->samples == 6);
				const struct sample *s = fake->sample;
				ASSERT_EQ(s[0].time.seconds, 0);
				ASSERT_EQ(s[0].depth.mm, 0);
				ASSERT_EQ(s[fake->samples - 1].time.seconds, duration);
				ASSERT_EQ(s[fake->samples - 1].depth.mm, 0);
				for (int i = 1; i < fake->samples; i++) {
					ASSERT_LE(s[i - 1].time.seconds, s[i].time.seconds)
					    << "duration " << duration << " max " << maxdepth << " mean "
					    << mean << " sample " << i;
					ASSERT_GE(s[i].depth.mm, 0);
					ASSERT_LE(s[i].depth.mm, maxdepth);
				}
				checked++;
			}
		}
	}
	// Guards against loops that silently stop covering the ranges; the present steps give about
	// 67,000 profiles.
	EXPECT_GT(checked, 10000);
}

TEST(FakeDc, SharedRecordAndOwnedSamples)
{
	struct divecomputer dc1 = make_dc(3600, 30000, 0), dc2 = make_dc(300, 8000, 0);
	dc1.deviceid = 0x1234;
	struct divecomputer *a = fake_dc(&dc1, false);
	EXPECT_EQ(a->deviceid, 0x1234u);
	struct sample *shared = a->sample;
	struct divecomputer *b = fake_dc(&dc2, false);
	EXPECT_EQ(a, b);
	EXPECT_EQ(b->sample, shared);
	EXPECT_EQ(b->sample[1].time.seconds, 96);
	// The id of dc1 must not linger in the reused record.
	EXPECT_EQ(b->deviceid, 0u);

	struct divecomputer *owned = fake_dc(&dc1, true);
	ASSERT_NE(owned->sample, shared);
	// Keeping the array's own pointer makes the later check and free() independent of what the
	// next call leaves in the record.
	struct sample *mine = owned->sample;
	EXPECT_EQ(mine[1].time.seconds, 360);
	fake_dc(&dc2, false);
	EXPECT_EQ(mine[1].time.seconds, 360) << "a caller's array is not overwritten";
	free(mine);
}

// At 5000 mm per minute, 30 m take 360 of the 400 s. Even with an instant ascent the mean could
// reach only 16500 mm, far from 29000, so the call returns 0.
TEST(FakeDc, FillSamplesWritesNothingWhenItDoesNotFit)
{
	struct sample s[6] = {};
	// No profile has a negative time, so a surviving -7 proves the entry was not written.
	for (struct sample &x : s)
		x.time.seconds = -7;
	// A mean close to the maximum in a short dive leaves no time for the descent.
	EXPECT_EQ(fill_samples(s, 30000, 29000, 400, 5000.0 / 60.0, 0.33), 0);
	for (const struct sample &x : s)
		EXPECT_EQ(x.time.seconds, -7);

	EXPECT_EQ(fill_samples(s, 30000, 15000, 3000, 5000.0 / 60.0, 0.33), 1);
	EXPECT_EQ(s[1].time.seconds, 360);
	EXPECT_EQ(s[1].depth.mm, 30000);
	// The last argument sets this depth as a share of the maximum: 0.33 * 30000 = 9900.
	EXPECT_EQ(s[3].depth.mm, 9900);
	EXPECT_EQ(s[0].time.seconds, -7) << "samples 0 and 5 are the caller's";
}

} // namespace
