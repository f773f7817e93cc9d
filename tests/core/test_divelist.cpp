/*
 * Exercises the dive log's global state: the dive table, the trip list, the selection and the
 * version, site and computer records beside them. Cases fill dive_table in one of two ways.
 * Through append a dive goes straight to its place in time, while record leaves it at the end as a
 * reader would, until sort_table or process_dives puts the table in order. Trips are then built
 * from dives in the table or made by hand for insert_trip. Because this state is shared, loops
 * that run several cases empty it between them.
 */
#include "core/divelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/dive.h"
#include "core/device.h"
#include "core/divesite.h"
#include "core/fixup.h"
#include "core/git/git-access.h"
#include "core/qthelper-files.h"
#include "divelog_helpers.h"

namespace
{

const timestamp_t T0 = 1500000000;
const int DAY = 86400;

void append(struct dive *d)
{
	// Index -1 leaves the place to add_single_dive, which finds it by time, so callers may append
	// in any order.
	add_single_dive(-1, d);
}

// What a reader does: append at the end of the table.
void record(struct dive *d)
{
	// Growing comes first because the next line writes at index nr, which may be one past the
	// allocated entries. The array can move, so no pointer into dives may be kept across this
	// call.
	grow_dive_table(&dive_table);
	dive_table.dives[dive_table.nr++] = d;
}

std::vector<int> numbers()
{
	// Numbers are returned in table order, so one comparison checks both the sorting and the
	// numbering.
	std::vector<int> res;
	for (int i = 0; i < dive_table.nr; i++)
		res.push_back(dive_table.dives[i]->number);
	return res;
}

class DiveList : public DiveLogTest
{
};

// The new size is the number of entries times 1.5 plus 48: 0 gives 48, 48 gives 72 + 48 = 120, 120
// gives 228 and 228 gives 390. The loop runs to 230 so that it just passes the last of these
// steps.
TEST_F(DiveList, TableGrowsByHalfPlus48)
{
	struct dive_table table = {};
	std::vector<int> sizes;
	for (int i = 0; i < 230; i++) {
		grow_dive_table(&table);
		if (sizes.empty() || sizes.back() != table.allocated)
			sizes.push_back(table.allocated);
		// Null entries are enough, since only the size of the array is looked at and no dive is
		// read.
		table.dives[table.nr++] = nullptr;
	}
	EXPECT_EQ(sizes, (std::vector<int>{48, 120, 228, 390}));
	free(table.dives);
}

TEST_F(DiveList, InsertionInTimeOrderGoesBeforeEqualTimes)
{
	// Starting from a and b, c ties with b and takes index 1, pushing b to 2. Then e at T0 + 50
	// goes between a and c, which gives a, e, c, b and puts b at index 3.
	struct dive *a = new_dive(T0), *b = new_dive(T0 + 100), *c = new_dive(T0 + 100),
		    *e = new_dive(T0 + 50);
	append(a);
	append(b);
	append(c); // equal to b: goes before it
	append(e);
	ASSERT_EQ(dive_table.nr, 4);
	EXPECT_EQ(dive_table.dives[0], a);
	EXPECT_EQ(dive_table.dives[1], e);
	EXPECT_EQ(dive_table.dives[2], c);
	EXPECT_EQ(dive_table.dives[3], b);
	EXPECT_EQ(get_divenr(b), 3);
	EXPECT_EQ(get_divenr(nullptr), -1);
}

// Dives of equal time keep the order they were recorded in, whether the table was in time order
// already or not.
TEST_F(DiveList, SortingKeepsEqualTimesInRecordedOrder)
{
	struct Case {
		std::vector<int> offsets; // seconds after T0, in the order recorded
		// For offsets 200, 100, 0, 100 the result is 2, 1, 3, 0: position 2 has the earliest time,
		// and positions 1 and 3 tie at 100 and stay in recorded order.
		std::vector<int> sorted;  // the recorded positions, in the sorted order
	};
	const std::vector<Case> cases = {
	    {{0, 100, 100, 200}, {0, 1, 2, 3}}, // in order, with a tie
	    {{200, 100, 0, 100}, {2, 1, 3, 0}}, // out of order, tie apart
	    {{100, 100, 100}, {0, 1, 2}},
	    {{50}, {0}},
	};
	for (const Case &c : cases) {
		clear_dive_file_data();
		std::vector<struct dive *> recorded;
		for (int s : c.offsets) {
			recorded.push_back(new_dive(T0 + s));
			record(recorded.back());
		}
		sort_table(&dive_table);
		// Turns the sorted pointers back into recorded positions, because dives with equal times
		// can't be told apart by their time.
		std::vector<int> order;
		for (int i = 0; i < dive_table.nr; i++)
			order.push_back(int(std::find(recorded.begin(), recorded.end(), dive_table.dives[i]) -
					    recorded.begin()));
		EXPECT_EQ(order, c.sorted) << "first offset " << c.offsets[0];
	}
}

TEST_F(DiveList, ClosestDive)
{
	// An empty table gives 0 instead of a dive's id.
	EXPECT_EQ(get_dive_id_closest_to(T0), 0);
	struct dive *a = new_dive(T0), *b = new_dive(T0 + 1000), *c = new_dive(T0 + 2000);
	append(a);
	EXPECT_EQ(get_dive_id_closest_to(T0 + 99999), a->id);
	append(b);
	append(c);
	// Dives stand at 0, 1000 and 2000 seconds. At 499 the first is nearer, at 500 both are 500
	// away and the later one wins. Times outside the range go to the dive at that end.
	struct Case {
		timestamp_t when;
		int want;
	} cases[] = {
	    {T0 - 5000, a->id}, {T0, a->id},
	    {T0 + 499, a->id},	{T0 + 500, b->id}, // tie: the later dive
	    {T0 + 501, b->id},	{T0 + 1999, c->id},
	    {T0 + 2000, c->id}, {T0 + 9999, c->id},
	};
	for (const Case &cs : cases)
		EXPECT_EQ(get_dive_id_closest_to(cs.when), cs.want) << cs.when - T0;
}

TEST_F(DiveList, DatafileVersionKeepsLowest)
{
	report_datafile_version(3);
	report_datafile_version(2);
	EXPECT_EQ(get_min_datafile_version(), 2);
	// After a reset the minimum reads 0, which stands for nothing reported. It must not count as
	// the lowest version, or the reports of 2 and 3 that follow would leave 0.
	reset_min_datafile_version();
	report_datafile_version(2);
	report_datafile_version(3);
	EXPECT_EQ(get_min_datafile_version(), 2);
	reset_min_datafile_version();
	EXPECT_EQ(get_min_datafile_version(), 0);
}

TEST_F(DiveList, DeletingTripDives)
{
	// Dives a and b share one trip and c has its own, so the deletions below meet a trip that
	// keeps a dive and trips that lose their last one.
	struct dive *a = new_dive(T0), *b = new_dive(T0 + DAY), *c = new_dive(T0 + 5 * DAY);
	append(a);
	append(b);
	append(c);
	struct dive_trip *trip = create_and_hookup_trip_from_dive(a);
	add_dive_to_trip(b, trip);
	create_and_hookup_trip_from_dive(c);
	EXPECT_EQ(a->tripflag, ASSIGNED_TRIP);
	EXPECT_EQ(trip->nrdives, 2);
	EXPECT_EQ(count_trips(), 2);

	// Deleting the earliest dive moves the trip's start to the next one.
	delete_single_dive(0);
	EXPECT_EQ(count_trips(), 2);
	EXPECT_EQ(trip->when, T0 + DAY);
	EXPECT_EQ(trip->nrdives, 1);

	// Deleting the only dive of a trip deletes the trip.
	delete_single_dive(get_divenr(c));
	// The trip of c is gone and the list head is still the first trip, now holding b alone.
	// Deleting b at index 0 then empties both the list and the table.
	EXPECT_EQ(count_trips(), 1);
	EXPECT_EQ(dive_trip_list, trip);
	delete_single_dive(0);
	EXPECT_EQ(dive_trip_list, nullptr);
	EXPECT_EQ(dive_table.nr, 0);
	delete_single_dive(0); // nothing there: nothing happens
}

TEST_F(DiveList, DeletingACopyOfATripDiveLeavesTheTrip)
{
	struct dive *a = new_dive(T0);
	append(a);
	struct dive_trip *trip = create_and_hookup_trip_from_dive(a);
	// The copy points to the trip, but the trip's own dive list holds only a. Deletion therefore
	// can't go by the copy's divetrip alone, or it would unlink a or drop the trip while a still
	// uses it.
	struct dive *copy = create_new_copy(a); // carries a's trip links
	append(copy);
	// The index is looked up because the copy has the same time as a and so was inserted before
	// it, at 0.
	delete_single_dive(get_divenr(copy));
	EXPECT_EQ(trip->dives, a);
	EXPECT_EQ(trip->nrdives, 1);
	EXPECT_EQ(dive_trip_list, trip);
}

TEST_F(DiveList, RemovingDiveFromTripMarksIt)
{
	struct dive *a = new_dive(T0), *b = new_dive(T0 + DAY);
	append(a);
	append(b);
	struct dive_trip *trip = create_and_hookup_trip_from_dive(a);
	add_dive_to_trip(b, trip);
	// The second argument chooses the mark left behind. With false the dive becomes NO_TRIP, which
	// autogrouping respects; with true it goes back to TF_NONE and may be grouped again. Either
	// way, a trip that loses its last dive leaves the list.
	remove_dive_from_trip(b, false);
	EXPECT_EQ(b->tripflag, NO_TRIP);
	EXPECT_EQ(b->divetrip, nullptr);
	remove_dive_from_trip(a, true);
	EXPECT_EQ(a->tripflag, TF_NONE);
	EXPECT_EQ(dive_trip_list, nullptr);
}

TEST_F(DiveList, AutogroupMakesTripsOfThreeDays)
{
	// Dives 0 and 2 are two days apart and share a trip. The four days from 2 to 6 are too long a
	// gap, so dive 6 starts another.
	struct dive *d0 = new_dive(T0), *d2 = new_dive(T0 + 2 * DAY), *d6 = new_dive(T0 + 6 * DAY);
	append(d0);
	append(d2);
	append(d6);
	autogroup_dives();
	ASSERT_EQ(count_trips(), 2);
	EXPECT_EQ(d0->divetrip, d2->divetrip);
	EXPECT_NE(d6->divetrip, d0->divetrip);
	EXPECT_TRUE(d0->divetrip->autogen);
	EXPECT_TRUE(d6->divetrip->autogen);
	EXPECT_EQ(dive_trip_list->when, T0);
	EXPECT_EQ(dive_trip_list->nrdives, 2);

	// Removing the generated trips also sets their dives back to TF_NONE, so a later
	// autogroup_dives can take them again.
	remove_autogen_trips();
	EXPECT_EQ(count_trips(), 0);
	EXPECT_EQ(d0->tripflag, TF_NONE);
}

TEST_F(DiveList, AutogroupLeavesDivesTakenOutOfTrips)
{
	struct dive *d0 = new_dive(T0), *d1 = new_dive(T0 + DAY), *d2 = new_dive(T0 + 2 * DAY);
	// Dives d0 and d2 are two days apart, a gap that joins dives in the test above. Here the
	// NO_TRIP dive between them ends the first trip, so d2 begins a new one.
	d1->tripflag = NO_TRIP;
	append(d0);
	append(d1);
	append(d2);
	autogroup_dives();
	EXPECT_EQ(d1->divetrip, nullptr);
	ASSERT_NE(d0->divetrip, nullptr);
	ASSERT_NE(d2->divetrip, nullptr);
	EXPECT_NE(d0->divetrip, d2->divetrip); // the chain is broken
	EXPECT_EQ(count_trips(), 2);
}

TEST_F(DiveList, AutogroupNamesTripAfterSite)
{
	uint32_t uuid = create_dive_site("Blue Hole", T0);
	struct dive *d0 = new_dive(T0), *d1 = new_dive(T0 + DAY);
	// Only the second dive has a site. The trip begins with d0, which has none, and must still
	// take its location from the later dive.
	d1->dive_site_uuid = uuid;
	append(d0);
	append(d1);
	autogroup_dives();
	ASSERT_NE(d0->divetrip, nullptr);
	EXPECT_STREQ(d0->divetrip->location, "Blue Hole");
}

TEST_F(DiveList, InsertTripWithSameStartJoinsExisting)
{
	struct dive *a = new_dive(T0), *b = new_dive(T0 + 3600);
	append(a);
	append(b);
	struct dive_trip *existing = create_and_hookup_trip_from_dive(a);
	// The existing trip has to be without a location, since the join is expected to fill in the
	// text it lacks from the new trip.
	ASSERT_EQ(existing->location, nullptr);

	// A trip built by a reader, not yet in the list.
	struct dive_trip *fresh = (struct dive_trip *)calloc(1, sizeof(struct dive_trip));
	fresh->when = T0;
	fresh->location = strdup("Red Sea");
	fresh->notes = strdup("boat");
	add_dive_to_trip(b, fresh);
	// Adding a dive can move a trip's start, and the join depends on equal starts, so the start is
	// set again after b went in.
	fresh->when = T0;
	struct dive_trip *p = fresh;
	// insert_trip takes the address of the pointer because it may join the trip to one already
	// listed and then point p there. After the call only p may be used, not fresh.
	insert_trip(&p);
	EXPECT_EQ(p, existing);
	EXPECT_EQ(count_trips(), 1);
	EXPECT_EQ(existing->nrdives, 2);
	EXPECT_EQ(b->divetrip, existing);
	EXPECT_STREQ(existing->location, "Red Sea");
	EXPECT_STREQ(existing->notes, "boat");
}

// Trips inserted, joined and changed in any order: inside an insertion scope, which looks for a
// trip's place from where the last one went, the list comes out as insertion from the head makes
// it. The changes between insertions move listed trips' starts both ways, so that the list is
// not always sorted when the next trip goes in.
struct trip_step {
	enum { INSERT, DROP_DIVE, ADD_EARLIER_DIVE } what;
	timestamp_t start;	// INSERT: the trip's start, in hours
	std::vector<int> hours; // INSERT: its dives, hours from the start (before it when < 0)
	// The numbering also counts dives made by ADD_EARLIER_DIVE, and a dropped dive keeps its
	// number. The count in random_trip_steps must advance exactly as the dives vector in
	// run_trip_steps does, or steps would reach the wrong dive.
	size_t dive;		// DROP_DIVE, ADD_EARLIER_DIVE: a dive made before, by number
	int earlier;		// ADD_EARLIER_DIVE: hours before that dive
	bool start_after_dives; // INSERT: the start is set after the dives went in, as a reader may
};

std::vector<trip_step> random_trip_steps(unsigned seed, bool ordered)
{
	// A fixed seed is given by the caller, and the steps are built once and then replayed, so both
	// ways of inserting see the same sequence.
	std::mt19937 rng(seed);
	std::vector<trip_step> steps;
	std::vector<timestamp_t> starts;
	size_t dives = 0;
	for (int i = 0; i < 400; i++) {
		// Kind 0 drops a dive, kind 1 adds an earlier one and the other six insert a trip. While
		// no dive exists each kind becomes an insertion, as the first two need a dive to refer to.
		unsigned kind = rng() % 8;
		// Mostly one of the last dives, whose trips are near the one inserted last.
		size_t recent =
		    dives ? dives - 1 - rng() % std::min<size_t>(dives, rng() % 4 ? 8 : dives) : 0;
		if (kind == 0 && dives) {
			steps.push_back({trip_step::DROP_DIVE, 0, {}, recent, 0, false});
		} else if (kind == 1 && dives) {
			steps.push_back(
			    {trip_step::ADD_EARLIER_DIVE, 0, {}, recent, 1 + (int)(rng() % 72), false});
			dives++;
		} else {
			// Now and then the start of an earlier trip, which the new one joins.
			timestamp_t start = ordered ? i * 24 : (timestamp_t)(rng() % 300) * 24;
			if (!starts.empty() && rng() % 6 == 0)
				start = starts[rng() % starts.size()];
			else if (ordered && rng() % 6 == 0)
				start -= (timestamp_t)(rng() % 240);
			// The start is kept in its final form, so a later step that picks it gives exactly the
			// same time and causes a join.
			starts.push_back(start);
			// The first dive at the start; the others over up to four days, so that dropping the
			// first moves the start past other trips.
			std::vector<int> hours = {rng() % 8 ? 0 : -(int)(rng() % 30)};
			for (unsigned k = 0, n = rng() % 3; k < n; k++)
				hours.push_back(1 + (int)(rng() % 96));
			dives += hours.size();
			// About one trip in ten has its start set after its dives. With a first dive before
			// the start, the trip then claims a later start than its earliest dive.
			steps.push_back({trip_step::INSERT, start, hours, 0, 0, rng() % 10 == 0});
		}
	}
	return steps;
}

// Replays the steps and returns the trip list as text, one line per trip with start hour,
// location, notes, dive count and dives. Two runs make different dive objects, so the text names a
// dive by its creation position, which is the same in both.
std::string run_trip_steps(const std::vector<trip_step> &steps)
{
	std::vector<struct dive *> dives;
	int number = 0;
	for (const trip_step &s : steps) {
		if (s.what == trip_step::INSERT) {
			struct dive_trip *trip = (struct dive_trip *)calloc(1, sizeof(*trip));
			trip->when = T0 + s.start * 3600;
			// A distinct location shows which trip's text survived a join. Notes go to every
			// fourth trip only, so that joins meet trips with and without them.
			trip->location = strdup(("trip " + std::to_string(++number)).c_str());
			if (number % 4 == 0)
				trip->notes = strdup(("notes " + std::to_string(number)).c_str());
			for (int h : s.hours) {
				struct dive *d = new_dive(T0 + (s.start + h) * 3600);
				record(d);
				dives.push_back(d);
				add_dive_to_trip(d, trip);
			}
			// A dive before the start pulls the trip's start back as it is added. Setting the
			// start again restores the intended time, which insert_trip uses to find the place or
			// the trip to join.
			if (s.start_after_dives)
				trip->when = T0 + s.start * 3600;
			// The pointer may now lead to an older trip that took over the dives. Later steps
			// therefore reach a trip through the divetrip of one of its dives and never through a
			// stored trip pointer.
			insert_trip(&trip);
		} else if (s.what == trip_step::DROP_DIVE) {
			remove_dive_from_trip(dives[s.dive], false);
		} else {
			struct dive *d = new_dive(dives[s.dive]->when - s.earlier * 3600);
			record(d);
			dives.push_back(d);
			// The chosen dive may have been dropped from its trip by an earlier step, and its
			// divetrip is then null.
			add_dive_to_trip(d, dives[s.dive]->divetrip);
		}
	}
	std::string list;
	for (const struct dive_trip *t = dive_trip_list; t; t = t->next) {
		list += std::to_string((t->when - T0) / 3600) + " " + t->location + " " +
			(t->notes ? t->notes : "-") + " " + std::to_string(t->nrdives) + ":";
		for (const struct dive *d = t->dives; d; d = d->next)
			list +=
			    " " + std::to_string(std::find(dives.begin(), dives.end(), d) - dives.begin());
		list += "\n";
	}
	return list;
}

TEST_F(DiveList, TripInsertionInAScopeMatchesInsertionFromTheHead)
{
	const auto I = trip_step::INSERT;
	// The first three cases leave starts out of order before the last insertion. In the first,
	// dropping dive 0 moves the head trip from hour 0 to 100, giving 100, 24, 48 before 72 goes
	// in. In the second, the trip at 96 gets a dive 72 hours earlier, giving 0, 48, 24 before 36.
	// In the third, a trip set to 48 with a dive at 12 joins the one at 48, giving 0, 24, 12
	// before 18.
	struct {
		const char *what;
		std::vector<trip_step> steps;
	} cases[] = {
	    {"a trip before the last one inserted starts later than the next",
	     {{I, 0, {0, 100}, 0, 0, false},
	      {I, 24, {0}, 0, 0, false},
	      {I, 48, {0}, 0, 0, false},
	      {trip_step::DROP_DIVE, 0, {}, 0, 0, false},
	      {I, 72, {0}, 0, 0, false}}},
	    {"the last one inserted starts earlier than trips before it",
	     {{I, 0, {0}, 0, 0, false},
	      {I, 48, {0}, 0, 0, false},
	      {I, 96, {0}, 0, 0, false},
	      {trip_step::ADD_EARLIER_DIVE, 0, {}, 2, 72, false},
	      {I, 36, {0}, 0, 0, false}}},
	    {"a trip joined by one with an earlier dive starts earlier than trips before it",
	     {{I, 0, {0}, 0, 0, false},
	      {I, 24, {0}, 0, 0, false},
	      {I, 48, {0}, 0, 0, false},
	      {I, 48, {-36}, 0, 0, true},
	      {I, 18, {0}, 0, 0, false}}},
	    {"random, in time order", random_trip_steps(1, true)},
	    {"random, in time order, again", random_trip_steps(2, true)},
	    {"random, any order", random_trip_steps(3, false)},
	    {"random, any order, again", random_trip_steps(4, false)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The run without a scope gives the reference text, and reset empties the log so that the
		// second run starts from the same state.
		std::string from_head = run_trip_steps(c.steps);
		reset();
		std::string scoped;
		{
			// The inner block ends the scope before reset is called, so the remembered place does
			// not outlast the trips it refers to.
			trip_insertion_scope inserting;
			scoped = run_trip_steps(c.steps);
		}
		reset();
		EXPECT_EQ(scoped, from_head);
	}
}

TEST_F(DiveList, TripsStaySortedAndFound)
{
	struct dive *a = new_dive(T0 + 10 * DAY), *b = new_dive(T0), *c = new_dive(T0 + 20 * DAY);
	append(a);
	append(b);
	append(c);
	struct dive_trip *ta = create_and_hookup_trip_from_dive(a);
	struct dive_trip *tb = create_and_hookup_trip_from_dive(b);
	struct dive_trip *tc = create_and_hookup_trip_from_dive(c);
	EXPECT_EQ(dive_trip_list, tb);
	EXPECT_EQ(tb->next, ta);
	EXPECT_EQ(ta->next, tc);
	// The match is the last trip that starts at or before the given time: none before the first
	// start, ta for day 15 because it starts on day 10, and tc at exactly its own start.
	EXPECT_EQ(find_matching_trip(T0 - 1), nullptr);
	EXPECT_EQ(find_matching_trip(T0 + 15 * DAY), ta);
	EXPECT_EQ(find_matching_trip(T0 + 20 * DAY), tc);
	ta->index = 7;
	// The lookup takes the negated index, so -7 finds the trip with index 7, and 7 itself finds
	// nothing.
	EXPECT_EQ(find_trip_by_idx(-7), ta);
	EXPECT_EQ(find_trip_by_idx(7), nullptr);
	EXPECT_TRUE(is_trip_before_after(a, true));
	EXPECT_FALSE(is_trip_before_after(b, true));

	ta->notes = strdup("notes of a");
	// The first trip survives and takes over the dives and notes of the second. Afterwards ta is
	// no longer in the list and must not be used.
	combine_trips(tb, ta);
	EXPECT_EQ(count_trips(), 2);
	EXPECT_EQ(a->divetrip, tb);
	EXPECT_STREQ(tb->notes, "notes of a");
}

TEST_F(DiveList, DeselectingMovesTheCurrentDive)
{
	for (int i = 0; i < 5; i++)
		append(new_dive(T0 + i * DAY));
	select_dive(1);
	select_dive(3);
	select_dive(4);
	EXPECT_EQ(amount_selected, 3u);
	EXPECT_EQ(selected_dive, 4);
	EXPECT_FALSE(consecutive_selected());

	deselect_dive(4); // the closest selected dive before it
	EXPECT_EQ(selected_dive, 3);
	// Dive 1 is still selected, so this call only makes it the current one again. It must not be
	// counted twice, or amount_selected would end at 1 instead of 0 below.
	select_dive(1);
	deselect_dive(1); // nothing selected before: the one after
	EXPECT_EQ(selected_dive, 3);
	// A single selected dive counts as consecutive, and it is both the first and the last selected
	// one.
	EXPECT_TRUE(consecutive_selected());
	EXPECT_EQ(first_selected_dive(), dive_table.dives[3]);
	EXPECT_EQ(last_selected_dive(), dive_table.dives[3]);
	deselect_dive(3);
	EXPECT_EQ(selected_dive, -1);
	EXPECT_EQ(amount_selected, 0u);
	deselect_dive(3); // not selected: nothing
	EXPECT_EQ(amount_selected, 0u);
}

TEST_F(DiveList, CurrentDiveFollowsInsertAndDelete)
{
	struct dive *a = new_dive(T0), *b = new_dive(T0 + DAY), *c = new_dive(T0 + 2 * DAY);
	append(a);
	append(b);
	append(c);
	select_dive(2);
	// The checks compare the dive and not the index, because the index has to change: c moves from
	// 2 to 1 when the first dive goes and back to 2 when one is inserted at 0.
	ASSERT_EQ(get_dive(selected_dive), c);
	delete_single_dive(0);
	EXPECT_EQ(get_dive(selected_dive), c);
	add_single_dive(0, new_dive(T0 - DAY));
	EXPECT_EQ(get_dive(selected_dive), c);
	EXPECT_EQ(amount_selected, 1u);
	delete_single_dive(get_divenr(c));
	EXPECT_EQ(selected_dive, -1);
	EXPECT_EQ(amount_selected, 0u);
}

TEST_F(DiveList, FilterDeselectsHiddenDives)
{
	append(new_dive(T0));
	append(new_dive(T0 + DAY));
	struct dive_trip *trip = create_and_hookup_trip_from_dive(dive_table.dives[0]);
	add_dive_to_trip(dive_table.dives[1], trip);
	filter_dive(dive_table.dives[1], false);
	// Selecting the whole trip passes over the hidden dive, so only one of its two dives is
	// counted.
	select_dives_in_trip(trip);
	EXPECT_EQ(amount_selected, 1u);
	EXPECT_TRUE(trip_has_selected_dives(trip));
	// Dive 1 is selected by its index and then hidden once more, so that hiding has to clear an
	// existing selection and its share of the count.
	select_dive(1);
	filter_dive(dive_table.dives[1], false);
	EXPECT_FALSE(dive_table.dives[1]->selected);
	deselect_dives_in_trip(trip);
	EXPECT_EQ(amount_selected, 0u);
	EXPECT_FALSE(trip_has_selected_dives(trip));
}

TEST_F(DiveList, NumberForCurrentDive)
{
	append(new_dive(T0));
	select_dive(0);
	// With no dive before it the current dive gets 1; the next one gets its predecessor's number
	// plus one.
	set_dive_nr_for_current_dive();
	EXPECT_EQ(dive_table.dives[0]->number, 1);
	append(new_dive(T0 + DAY));
	select_dive(1);
	set_dive_nr_for_current_dive();
	EXPECT_EQ(dive_table.dives[1]->number, 2);
}

TEST_F(DiveList, ProcessDivesNumbersDivesContinuingTheLog)
{
	for (int i = 0; i < 3; i++) {
		struct dive *d = square_dive(T0 + i * DAY);
		d->number = 39 + i;
		append(d);
	}
	// preexisting marks where the old dives end. The new ones must come after it in the table,
	// which is why they go in through record and not append.
	dive_table.preexisting = dive_table.nr;
	// Readers append at the end, out of order.
	struct dive *n2 = square_dive(T0 + 4 * DAY), *n1 = square_dive(T0 + 3 * DAY);
	record(n2);
	record(n1);
	process_dives(true, false);
	// Sorting comes before numbering: n1 was recorded last but is earlier, so it gets 42 and n2
	// gets 43.
	EXPECT_EQ(numbers(), (std::vector<int>{39, 40, 41, 42, 43}));
	EXPECT_TRUE(unsaved_changes());
	for (int i = 0; i < dive_table.nr; i++)
		EXPECT_FALSE(dive_table.dives[i]->downloaded);
}

TEST_F(DiveList, ProcessDivesLeavesNumbersAlone)
{
	struct Case {
		const char *what;
		int new_number;
		timestamp_t new_when;
		// Numbering is all or nothing. In the first case the 7 on one new dive leaves the other at
		// 0; in the second, a dive that falls between 40 and 41 also leaves the one after 41 at 0.
		std::vector<int> want;
	} cases[] = {
	    {"new dive carries a number", 7, T0 + 5 * DAY, {39, 40, 41, 0, 7}},
	    {"new dive sorts before the last old one", 0, T0 + DAY + 3600 * 5, {39, 40, 0, 41, 0}},
	};
	for (const Case &c : cases) {
		reset();
		for (int i = 0; i < 3; i++) {
			struct dive *d = square_dive(T0 + i * DAY);
			d->number = 39 + i;
			append(d);
		}
		dive_table.preexisting = dive_table.nr;
		struct dive *a = square_dive(T0 + 4 * DAY);
		struct dive *b = square_dive(c.new_when);
		b->number = c.new_number;
		record(a);
		record(b);
		process_dives(true, false);
		EXPECT_EQ(numbers(), c.want) << c.what;
	}
}

TEST_F(DiveList, ProcessDivesMergesOverlappingDive)
{
	struct dive *old = square_dive(T0, 2400, 20000);
	old->number = 5;
	old->notes = strdup("old notes");
	append(old);
	// The id is saved because merging may replace the dive object, so the result is read from the
	// table and not through old.
	int old_id = old->id;
	struct dive *other = square_dive(T0 + 3 * DAY);
	other->number = 6;
	append(other);
	dive_table.preexisting = dive_table.nr;

	// The same dive from a second computer, starting 40 s later.
	struct dive *dl = square_dive(T0 + 40, 2450, 20300, "Other DC");
	record(dl);
	process_dives(true, false);

	// Three dives become two. The logged dive supplies id, start, number and notes, and the second
	// computer is linked behind the first instead of becoming a dive of its own.
	ASSERT_EQ(dive_table.nr, 2);
	struct dive *merged = dive_table.dives[0];
	EXPECT_EQ(merged->id, old_id);
	EXPECT_EQ(merged->when, T0);
	EXPECT_EQ(merged->number, 5);
	EXPECT_STREQ(merged->notes, "old notes");
	EXPECT_EQ(number_of_computers(merged), 2);
	EXPECT_STREQ(merged->dc.model, "Test DC");
	EXPECT_STREQ(merged->dc.next->model, "Other DC");
	EXPECT_EQ(numbers(), (std::vector<int>{5, 6}));
	EXPECT_TRUE(unsaved_changes());
	for (int i = 0; i < dive_table.nr; i++)
		EXPECT_FALSE(dive_table.dives[i]->downloaded);
}

TEST_F(DiveList, ProcessDivesRegistersDiveComputers)
{
	struct Case {
		bool downloaded;
		bool want_second;
	} cases[] = {{true, false}, {false, true}};
	// The counter runs on across the cases, so no device id repeats and an entry left by the first
	// case can't satisfy the second.
	uint32_t id = 0x7100;
	for (const Case &c : cases) {
		reset();
		struct dive *a = square_dive(T0, 2400, 20000, "Register DC");
		struct dive *b = square_dive(T0 + DAY, 2400, 20000, "Register DC");
		a->dc.deviceid = ++id;
		b->dc.deviceid = ++id;
		// A download comes from one computer: its first dive tells them all.
		a->downloaded = c.downloaded;
		record(a);
		record(b);
		process_dives(true, false);
		EXPECT_TRUE(dcList.getExact("Register DC", a->dc.deviceid).has_value());
		EXPECT_EQ(dcList.getExact("Register DC", b->dc.deviceid).has_value(), c.want_second);
	}
}

// A log's dives come in runs from the same computers; every computer of every dive is named as if
// each dive were looked at on its own.
TEST_F(DiveList, ProcessDivesNamesEveryComputerOfALog)
{
	struct Computer {
		const char *model;
		uint32_t id;
	};
	const std::vector<std::vector<Computer>> dives = {
	    {{"Alpha", 0x11}},
	    {{"Alpha", 0x11}},
	    // the same first computer and one more
	    {{"Alpha", 0x11}, {"Beta", 0x33}},
	    {{"Alpha", 0x11}, {"Beta", 0x33}},
	    // a second Alpha, then the first again, then without the second computer
	    {{"Alpha", 0x22}, {"Beta", 0x33}},
	    {{"Alpha", 0x11}, {"Beta", 0x44}},
	    {{"Alpha", 0x11}},
	    {{"", 0x55}},
	    {{"Gamma", 0}},
	    {{"Gamma", 0x66}, {"Alpha", 0x77}},
	    {{"Alpha", 0x11}},
	    {{"Alpha", 0x11}, {"Beta", 0x99}},
	};
	// Builds dive i afresh on each call, since both passes below need their own objects. The first
	// computer is part of the dive and the others are linked behind it. Dives lie a day apart so
	// that process_dives does not merge them.
	auto make = [&](size_t i) {
		struct dive *d = square_dive(T0 + (timestamp_t)i * DAY, 2400, 20000, dives[i][0].model);
		d->dc.deviceid = dives[i][0].id;
		struct divecomputer *last = &d->dc;
		for (size_t k = 1; k < dives[i].size(); k++) {
			last->next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
			last = last->next;
			last->model = strdup(dives[i][k].model);
			last->deviceid = dives[i][k].id;
		}
		return d;
	};
	auto names = [] {
		std::vector<std::string> out;
		for (const DiveComputerNode &node : dcList.snapshot())
			out.push_back(node.model.toStdString() + "/" + std::to_string(node.deviceId) + "/" +
				      node.nickName.toStdString());
		return out;
	};
	// dcList outlives a test, so it is emptied before each pass and at the end, to keep the
	// entries comparable and away from other tests.
	dcList.dcMap.clear();
	for (size_t i = 0; i < dives.size(); i++) {
		struct dive *d = make(i);
		set_dc_nickname(d);
		// Dives of the first pass never enter dive_table, so they are freed here.
		free_test_dive(d);
	}
	const std::vector<std::string> want = names();
	// Repeated computers add no entry: Alpha with 0x11 occurs in eight of the twelve dives and is
	// listed once.
	ASSERT_EQ(want.size(), 7u);
	// The id 0x22 is 34 in decimal, as names prints it. The nickname carries it in hexadecimal
	// because another Alpha was named before.
	EXPECT_NE(std::find(want.begin(), want.end(), "Alpha/34/Alpha (22)"), want.end());

	dcList.dcMap.clear();
	for (size_t i = 0; i < dives.size(); i++)
		record(make(i));
	process_dives(false, false);
	EXPECT_EQ(names(), want);
	dcList.dcMap.clear();
}

TEST_F(DiveList, ProcessDivesWithoutImportNeitherNumbersNorMarks)
{
	struct dive *a = square_dive(T0 + DAY), *b = square_dive(T0);
	record(a);
	record(b);
	process_dives(false, false);
	// Sorting takes place even without an import, while numbers and the unsaved mark stay
	// untouched.
	EXPECT_EQ(dive_table.dives[0], b);
	EXPECT_EQ(numbers(), (std::vector<int>{0, 0}));
	EXPECT_FALSE(unsaved_changes());
}

TEST_F(DiveList, ProcessDivesNumbersAFreshLogFromOne)
{
	record(square_dive(T0 + DAY));
	record(square_dive(T0));
	process_dives(true, false);
	// With no earlier dives to continue from, numbers start at 1 and follow time, not the recorded
	// order.
	EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
}

TEST_F(DiveList, MergeTwoDivesClosesNumberGap)
{
	for (int i = 0; i < 5; i++) {
		struct dive *d = square_dive(T0 + i * DAY, 1200, 10000 + i * 3000);
		d->number = i + 1;
		append(d);
	}
	struct dive *a = dive_table.dives[1], *b = dive_table.dives[2];
	int id = a->id;
	struct dive *res = merge_two_dives(a, b);
	ASSERT_NE(res, nullptr);
	EXPECT_EQ(res->id, id);
	EXPECT_EQ(dive_table.dives[1], res);
	// Dives 2 and 3 become one that keeps number 2, and the later ones move down, 4 to 3 and 5 to
	// 4, so no gap is left.
	EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
	EXPECT_TRUE(unsaved_changes());

	// A merge needs two different dives that are both in the table; a dive outside it, a null or
	// the same dive twice gives null and no merge.
	TestDive outside(T0);
	EXPECT_EQ(merge_two_dives(outside, dive_table.dives[0]), nullptr);
	EXPECT_EQ(merge_two_dives(nullptr, dive_table.dives[0]), nullptr);
	EXPECT_EQ(merge_two_dives(dive_table.dives[0], dive_table.dives[0]), nullptr);
}

TEST_F(DiveList, ClearDiveFileDataEmptiesTheLog)
{
	// The setup gives the table, trips, sites, file name, version and selection something to lose,
	// so a part that is not cleared shows up below.
	append(square_dive(T0));
	append(square_dive(T0 + DAY));
	create_and_hookup_trip_from_dive(dive_table.dives[0]);
	create_dive_site("Reef", T0);
	set_filename("/tmp/some.xml", true);
	report_datafile_version(2);
	select_dive(1);
	clear_dive_file_data();
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(dive_trip_list, nullptr);
	EXPECT_EQ(dive_site_table.nr, 0);
	EXPECT_EQ(existing_filename, nullptr);
	EXPECT_EQ(get_min_datafile_version(), 0);
	EXPECT_STREQ(saved_git_id, "");
	EXPECT_EQ(amount_selected, 0u);
	EXPECT_EQ(selected_dive, -1);
}

TEST_F(DiveList, SmallQueries)
{
	TestDive d(T0);
	// The first computer is part of the dive itself, so the count starts at 1, even for a null
	// dive.
	EXPECT_EQ(number_of_computers(nullptr), 1);
	EXPECT_EQ(number_of_computers(d), 1);
	d->dc.next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	EXPECT_EQ(number_of_computers(d), 2);
	EXPECT_FALSE(dive_cache_is_valid(d));
	d->git_id[19] = 1;
	EXPECT_TRUE(dive_cache_is_valid(d));

	uint32_t uuid = create_dive_site("Wreck", T0);
	EXPECT_EQ(get_divesite_idx(get_dive_site_by_uuid(uuid)), 0);
	EXPECT_EQ(get_divesite_idx(nullptr), -1);
}

} // namespace
