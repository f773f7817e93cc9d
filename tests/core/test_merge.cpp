/*
 * Checks how two records of one dive are recognised, how they are joined, and how one dive is cut
 * in two at a surface interval. The matching tests ask only for a verdict, while the merging tests
 * build two inputs, call merge_dives and compare the result field by field. The splitting tests
 * first put a dive into dive_table, since a split is refused for a dive outside it, and then read
 * the parts back from that table. Dives added to the table are held by plain pointers.
 */
#include "core/merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/fixup.h"
#include "divelog_helpers.h"

#include <dclib/parser.h>

namespace
{

const timestamp_t T0 = 1500000000;

// Reduces a computer's samples to time and depth pairs, so that one assertion compares a whole
// profile, including the number and order of samples. Sensors and pressures are left out and need
// checks of their own.
std::vector<TimeDepth> profile(const struct divecomputer *dc)
{
	std::vector<TimeDepth> res;
	for (int i = 0; i < dc->samples; i++)
		res.push_back({dc->sample[i].time.seconds, dc->sample[i].depth.mm});
	return res;
}

class Merge : public DiveLogTest
{
};

// The verdict must not depend on argument order, so each pair is asked both ways. Against 20000
// mm, a depth of 22500 differs by 2500, more than a tenth of either value, while 21900 differs by
// 1900 and still passes. In the last case the dives overlap in time, yet starts 1000 s apart are
// enough to refuse.
TEST_F(Merge, LikelySameDive)
{
	struct Case {
		const char *what;
		timestamp_t start_b;
		int duration_b, depth_b;
		bool want;
	} cases[] = {
	    {"40 s apart, similar", T0 + 40, 1850, 20600, true},
	    {"depths 2.5 m apart", T0 + 40, 1850, 22500, false},
	    {"depth within 10 %", T0 + 40, 1850, 21900, true},
	    {"durations differ by 10 min", T0 + 40, 2400, 20000, false},
	    {"starts too far apart", T0 + 1000, 1800, 20000, false},
	};
	for (const Case &c : cases) {
		TestDive a(square_dive(T0, 1800, 20000));
		TestDive b(square_dive(c.start_b, c.duration_b, c.depth_b));
		EXPECT_EQ(likely_same_dive(a, b), c.want) << c.what;
		EXPECT_EQ(likely_same_dive(b, a), c.want) << c.what;
	}
}

// With equal device ids, the dive ids outweigh everything else. Different ids give -1 and no match
// although start and profile are identical, and equal ids match even an hour apart.
TEST_F(Merge, DiveIdsOfOneComputerDecide)
{
	TestDive a(square_dive(T0, 1800, 20000));
	TestDive b(square_dive(T0, 1800, 20000));
	a->dc.deviceid = b->dc.deviceid = 0x1234;
	a->dc.diveid = 1;
	b->dc.diveid = 2;
	EXPECT_FALSE(likely_same_dive(a, b));
	EXPECT_EQ(match_one_dc(&a->dc, &b->dc), -1);
	b->dc.diveid = 1;
	b->when = T0 + 3600; // far apart, yet the same record
	EXPECT_TRUE(likely_same_dive(a, b));
	// 600 s at 3 m is too unlike 1800 s at 20 m, and a refused merge is reported as a null
	// pointer.
	TestDive short_dive(square_dive(T0, 600, 3000));
	EXPECT_EQ(try_to_merge(a, short_dive, false), nullptr);
}

// Start, length and depth agree in every pair here, so only the model text, the trip or the
// downloaded flag can change the verdict.
TEST_F(Merge, ManualDivesAndDifferentTripsAreNotMerged)
{
	TestDive manual(square_dive(T0, 1800, 20000, "manually added dive"));
	TestDive b(square_dive(T0, 1800, 20000));
	EXPECT_FALSE(likely_same_dive(manual, b));

	struct dive *a = square_dive(T0, 1800, 20000);
	add_single_dive(-1, a);
	create_and_hookup_trip_from_dive(a);
	EXPECT_FALSE(likely_same_dive(a, b));
	b->downloaded = true; // new and without a trip: may join
	EXPECT_TRUE(likely_same_dive(a, b));
}

// A missing value matches anything: two blank records agree, and a device id of 0 on one side does
// not contradict a 5 on the other. Model names are compared without regard to case. Once both
// sides have a value, one difference in either model or id is enough to refuse.
TEST_F(Merge, DeviceMatching)
{
	struct divecomputer a = {}, b = {};
	EXPECT_TRUE(might_be_same_device(&a, &b));
	a.model = "Vyper";
	b.model = "vyper";
	EXPECT_TRUE(might_be_same_device(&a, &b));
	a.deviceid = 5;
	EXPECT_TRUE(might_be_same_device(&a, &b));
	b.deviceid = 6;
	EXPECT_FALSE(might_be_same_device(&a, &b));
	b.model = "Eon";
	b.deviceid = 5;
	EXPECT_FALSE(might_be_same_device(&a, &b));
}

// Notes are joined with a line of two dashes and buddies with a comma. Equal texts are not
// repeated, and a null or empty side adds neither text nor separator.
TEST_F(Merge, TextsAreJoined)
{
	struct Case {
		const char *a, *b, *want_notes, *want_buddy;
	} cases[] = {
	    {"first", "second", "first\n--\nsecond", "first, second"},
	    {"same", "same", "same", "same"},
	    {nullptr, "only b", "only b", "only b"},
	    {"only a", "", "only a", "only a"},
	    {nullptr, nullptr, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		TestDive a(square_dive(T0, 1800, 20000));
		TestDive b(square_dive(T0 + 30, 1800, 20000));
		a->notes = copy_string(c.a);
		b->notes = copy_string(c.b);
		a->buddy = copy_string(c.a);
		b->buddy = copy_string(c.b);
		TestDive res(merge_dives(a, b, 0, false));
		// A null expectation means that the field itself must stay null, so an empty string would
		// fail here.
		if (c.want_notes) {
			EXPECT_STREQ(res->notes, c.want_notes);
			EXPECT_STREQ(res->buddy, c.want_buddy);
		} else {
			EXPECT_EQ(res->notes, nullptr);
			EXPECT_EQ(res->buddy, nullptr);
		}
	}
}

// Values set in only one input must survive whichever side they come from. With both ratings set,
// the 4 wins over the 2. The weights sit in different slots, a's in 1 and b's in 0, and each must
// arrive in its own slot.
TEST_F(Merge, ScalarsAndEquipment)
{
	TestDive a(square_dive(T0, 1800, 20000));
	TestDive b(square_dive(T0 + 30, 1800, 20000));
	a->rating = 2;
	b->rating = 4;
	a->number = 12;
	b->visibility = 3;
	b->weightsystem[0].weight.grams = 6000;
	b->weightsystem[0].description = strdup("belt");
	a->weightsystem[1].weight.grams = 2000;
	a->weightsystem[1].description = strdup("ankle");
	a->airtemp.mkelvin = 300000;
	b->watertemp.mkelvin = 290000;
	TestDive res(merge_dives(a, b, 0, false));
	EXPECT_EQ(res->rating, 4);
	EXPECT_EQ(res->number, 12);
	EXPECT_EQ(res->visibility, 3);
	EXPECT_EQ(res->weightsystem[0].weight.grams, 6000);
	EXPECT_STREQ(res->weightsystem[0].description, "belt");
	EXPECT_STREQ(res->weightsystem[1].description, "ankle");
	EXPECT_EQ(res->airtemp.mkelvin, 300000u);
	EXPECT_EQ(res->watertemp.mkelvin, 290000u);
}

TEST_F(Merge, TagsOutliveTheInputs)
{
	// A copy (as a split makes) holds its own tag records.
	struct dive *orig = square_dive(T0, 1800, 20000);
	taglist_add_tag(&orig->tag_list, "wreck");
	struct dive *a = create_new_copy(orig);
	free_test_dive(orig);
	struct dive *b = square_dive(T0 + 30, 1800, 20000);
	taglist_add_tag(&b->tag_list, "night");
	// Both inputs are freed before the result's tags are read, so a result that borrowed their
	// list entries would read freed memory. The names are expected in alphabetical order, although
	// "wreck" comes from the first input.
	struct dive *res = merge_dives(a, b, 0, false);
	free_test_dive(a);
	free_test_dive(b);
	std::vector<std::string> names;
	for (const struct tag_entry *e = res->tag_list; e; e = e->next)
		names.push_back(e->tag->name);
	EXPECT_EQ(names, (std::vector<std::string>{"night", "wreck"}));
	free_test_dive(res);
}

// Cylinder 0 of a and cylinder 1 of b are the same 12 l tank with 32 % oxygen and must become one.
// The air tank of b then moves to slot 1, so b's indexes swap: 0 becomes 1 and 1 becomes 0.
// Whatever refers to a cylinder of b has to follow that swap.
TEST_F(Merge, CylindersAreMatchedAndRenumbered)
{
	TestDive a(square_dive(T0, 1800, 20000, "DC A"));
	a->cylinder[0].gasmix.o2.permille = 320;
	a->cylinder[0].type.size.mliter = 12000;

	TestDive b(T0 + 20);
	b->dc.model = copy_string("DC B");
	b->cylinder[0].type.size.mliter = 11100; // air
	b->cylinder[0].type.workingpressure.mbar = 207000;
	b->cylinder[1].gasmix.o2.permille = 320;
	b->cylinder[1].type.size.mliter = 12000;
	b->cylinder[1].type.description = strdup("EAN tank");
	add_profile(&b->dc, {{0, 0}, {60, 20000}, {1740, 20000}, {1800, 0}});
	add_sample_pressure(&b->dc.sample[1], 1, 200000);
	add_sample_pressure(&b->dc.sample[2], 0, 150000);
	add_event(&b->dc, 600, SAMPLE_EVENT_GASCHANGE, 0, 32, "gaschange");
	fixup_dive(b);
	// The event names only 32 %. It must already be tied to b's cylinder 1 here, or the check for
	// index 0 after the merge would prove nothing.
	ASSERT_EQ(b->dc.events->gas.index, 1);

	TestDive res(merge_dives(a, b, 0, false));
	EXPECT_EQ(res->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_STREQ(res->cylinder[0].type.description, "EAN tank");
	EXPECT_TRUE(gasmix_is_air(&res->cylinder[1].gasmix));
	EXPECT_EQ(res->cylinder[1].type.size.mliter, 11100);
	EXPECT_TRUE(cylinder_none(&res->cylinder[2]));

	// The models differ, so b's computer stays a separate record behind a's.
	const struct divecomputer *dc = res->dc.next;
	ASSERT_NE(dc, nullptr);
	ASSERT_STREQ(dc->model, "DC B");
	EXPECT_EQ(dc->sample[1].sensor[0], 0); // was cylinder 1
	EXPECT_EQ(dc->sample[2].sensor[0], 1); // was cylinder 0
	// The start on b's first cylinder (now 1) is made explicit.
	const struct event *ev = dc->events;
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(ev->time.seconds, 0);
	EXPECT_STREQ(ev->name, "gaschange");
	EXPECT_EQ(ev->gas.index, 1);
	EXPECT_EQ(ev->value, 21);
	ASSERT_NE(ev->next, nullptr);
	EXPECT_EQ(ev->next->time.seconds, 600);
	EXPECT_EQ(ev->next->gas.index, 0);
}

// Two equal records leave a single computer, and the duration stays 1800 s instead of being added
// up.
TEST_F(Merge, IdenticalRecordsCollapse)
{
	TestDive a(square_dive(T0, 1800, 20000));
	TestDive b(square_dive(T0, 1800, 20000));
	TestDive res(merge_dives(a, b, 0, false));
	EXPECT_EQ(number_of_computers(res), 1);
	EXPECT_EQ(res->duration.seconds, 1800);
}

// With the last argument true, the download is taken over instead of being blended with the old
// record: the result has its start and its depth of 20100 mm, and the old computer is gone.
TEST_F(Merge, PreferredDownloadComesFirstAndReplacesSameDevice)
{
	TestDive old(square_dive(T0, 1800, 20000));
	TestDive dl(square_dive(T0 + 10, 1800, 20100));
	dl->downloaded = true;
	TestDive res(merge_dives(dl, old, 0, true));
	EXPECT_EQ(res->when, T0 + 10);
	EXPECT_EQ(number_of_computers(res), 1);
	EXPECT_EQ(res->maxdepth.mm, 20100);
}

// An offset of 600 moves all of b's times by 600 s, so its bookmark at 60 lands at 660. The gap
// from 360 to 600 gets two samples at depth 0, 20 s inside each end, which keeps the profile at
// the surface in between. Of the 960 s in total, 240 are that gap, which leaves a duration of 720.
TEST_F(Merge, OffsetInterleavesSamplesWithSurfaceSamples)
{
	TestDive a(T0);
	a->dc.model = copy_string("Test DC");
	add_profile(&a->dc, {{0, 0}, {60, 10000}, {240, 10000}, {300, 3000}, {360, 0}});
	add_event(&a->dc, 120, 0, 0, 0, "bookmark");
	fixup_dive(a);
	TestDive b(T0 + 600);
	b->dc.model = copy_string("Test DC");
	add_profile(&b->dc, {{0, 0}, {60, 12000}, {300, 12000}, {360, 0}});
	add_event(&b->dc, 60, 0, 0, 0, "bookmark");
	fixup_dive(b);

	TestDive res(merge_dives(a, b, 600, false));
	EXPECT_EQ(res->when, T0);
	EXPECT_EQ(number_of_computers(res), 1);
	std::vector<TimeDepth> want = {{0, 0},	 {60, 10000}, {240, 10000}, {300, 3000},  {360, 0}, {380, 0},
				       {580, 0}, {600, 0},    {660, 12000}, {900, 12000}, {960, 0}};
	EXPECT_EQ(profile(&res->dc), want);
	ASSERT_EQ(count_events(&res->dc), 2);
	EXPECT_EQ(res->dc.events->time.seconds, 120);
	EXPECT_EQ(res->dc.events->next->time.seconds, 660);
	// The surface interval between the parts does not count.
	EXPECT_EQ(res->duration.seconds, 720);
}

// Shifted by 600 s, b's gas change at 0 falls on the same second as a's at 600, with the same mix.
// Only one of them may remain.
TEST_F(Merge, SameGasChangeInBothListsIsKeptOnce)
{
	TestDive a(T0);
	a->dc.model = copy_string("Test DC");
	a->cylinder[0].gasmix.o2.permille = 320;
	a->cylinder[0].type.size.mliter = 12000;
	add_profile(&a->dc, {{0, 0}, {60, 10000}, {540, 10000}, {600, 0}});
	add_event(&a->dc, 600, SAMPLE_EVENT_GASCHANGE, 0, 32, "gaschange");
	fixup_dive(a);
	TestDive b(T0 + 600);
	b->dc.model = copy_string("Test DC");
	b->cylinder[0].gasmix.o2.permille = 320;
	b->cylinder[0].type.size.mliter = 12000;
	add_profile(&b->dc, {{0, 0}, {60, 30000}, {1740, 30000}, {1800, 0}});
	add_event(&b->dc, 0, SAMPLE_EVENT_GASCHANGE, 0, 32, "gaschange");
	fixup_dive(b);

	TestDive res(merge_dives(a, b, 600, false));
	ASSERT_EQ(count_events(&res->dc), 1);
	EXPECT_EQ(res->dc.events->time.seconds, 600);
}

// Builds a dive with two deep parts and shallow samples at indexes 2 to 4. surface_end_time is the
// time of sample 4 and must lie between 180 and 360 to keep the samples in order. The bookmarks at
// 100 and 300 s fall on either side of the cut. The dive is not yet in the table.
struct dive *split_candidate(int surface_end_time, enum dive_comp_type mode = OC)
{
	struct dive *d = new_dive(T0);
	d->dc.model = copy_string("Test DC");
	d->dc.divemode = mode;
	add_profile(
	    &d->dc,
	    {{0, 0}, {60, 10000}, {160, 500}, {180, 400}, {surface_end_time, 600}, {360, 10000}, {420, 0}});
	add_event(&d->dc, 100, 0, 0, 0, "bookmark");
	add_event(&d->dc, 300, 0, 0, 1, "bookmark");
	return fixup_dive(d);
}

// The first part keeps the samples before the shallow stretch, and the second begins with its last
// sample, at 230 s. Times in the second part count from there: 360 becomes 130, and the bookmark
// at 300 becomes 70. The bookmark at 100 stays with the first part although its last sample is at
// 60.
TEST_F(Merge, SplitAtSurfaceInterval)
{
	struct dive *d = split_candidate(230);
	d->number = 7;
	add_single_dive(-1, d);
	create_and_hookup_trip_from_dive(d);
	struct dive_trip *trip = d->divetrip;

	ASSERT_EQ(split_dive(d), 1);
	ASSERT_EQ(dive_table.nr, 2);
	struct dive *first = dive_table.dives[0], *second = dive_table.dives[1];
	EXPECT_EQ(profile(&first->dc), (std::vector<TimeDepth>{{0, 0}, {60, 10000}}));
	EXPECT_EQ(second->when, T0 + 230);
	EXPECT_EQ(profile(&second->dc), (std::vector<TimeDepth>{{0, 600}, {130, 10000}, {190, 0}}));
	ASSERT_EQ(count_events(&first->dc), 1);
	EXPECT_EQ(first->dc.events->time.seconds, 100);
	ASSERT_EQ(count_events(&second->dc), 1);
	EXPECT_EQ(second->dc.events->time.seconds, 70);
	EXPECT_EQ(first->maxdepth.mm, 10000);
	EXPECT_EQ(first->number, 7);
	EXPECT_EQ(second->number, 8);
	EXPECT_EQ(first->divetrip, trip);
	EXPECT_EQ(second->divetrip, trip);
	EXPECT_EQ(trip->nrdives, 2);
	EXPECT_TRUE(unsaved_changes());
}

// Counted from the first shallow sample at 160 s, an end at 219 gives 59 s and no split, while 220
// gives 60 s and a split. A freedive is already split at 50 s.
TEST_F(Merge, ShortSurfaceIntervalSplitsOnlyFreedives)
{
	struct Case {
		int surface_end;
		enum dive_comp_type mode;
		int want;
	} cases[] = {{210, OC, 0}, {210, FREEDIVE, 1}, {219, OC, 0}, {220, OC, 1}};
	for (const Case &c : cases) {
		reset();
		struct dive *d = split_candidate(c.surface_end, c.mode);
		add_single_dive(-1, d);
		EXPECT_EQ(split_dive(d), c.want) << c.surface_end << " " << c.mode;
	}
}

TEST_F(Merge, SplitWithoutTableOrWithTwoComputers)
{
	struct dive *d = split_candidate(230);
	EXPECT_EQ(split_dive_at(d, 2, 4), 0); // not in the table
	// This profile does split when the dive has one computer, so the second computer alone causes
	// the refusal.
	d->dc.next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	add_single_dive(-1, d);
	EXPECT_EQ(split_dive(d), 0);
	EXPECT_EQ(dive_table.nr, 1);
}

// The surface time from 60 to 900 s is long enough, but no deep part follows it, so there is
// nothing to cut off.
TEST_F(Merge, FirstDeepSampleDoesNotSplit)
{
	struct dive *d = new_dive(T0);
	add_profile(&d->dc, {{0, 10000}, {60, 0}, {600, 0}, {900, 0}});
	fixup_dive(d);
	add_single_dive(-1, d);
	EXPECT_EQ(split_dive(d), 0);
}

// The second part would take number 8, but a later dive already has it. It gets 0, meaning
// unnumbered, and the later dive keeps its number.
TEST_F(Merge, SplitNumberOnlyWhenLast)
{
	struct dive *d = split_candidate(230);
	d->number = 7;
	add_single_dive(-1, d);
	struct dive *later = new_dive(T0 + 86400);
	later->number = 8;
	add_single_dive(-1, later);
	ASSERT_EQ(split_dive(d), 1);
	EXPECT_EQ(dive_table.dives[0]->number, 7);
	EXPECT_EQ(dive_table.dives[1]->number, 0);
	EXPECT_EQ(dive_table.dives[2]->number, 8);
}

} // namespace
