// Small builders of dives for the tests of the dive table, fixup, merging and statistics.
#ifndef TESTS_CORE_DIVELOG_HELPERS_H
#define TESTS_CORE_DIVELOG_HELPERS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <utility>

#include "core/dive.h"
#include "core/divelist.h"

struct TimeDepth {
	int time;  // s
	int depth; // mm
};

inline bool operator==(const TimeDepth &a, const TimeDepth &b)
{
	return a.time == b.time && a.depth == b.depth;
}

inline std::ostream &operator<<(std::ostream &os, const TimeDepth &p)
{
	return os << "{" << p.time << ", " << p.depth << "}";
}

inline void add_profile(struct divecomputer *dc, std::initializer_list<TimeDepth> points)
{
	for (const TimeDepth &p : points) {
		struct sample *s = prepare_sample(dc);
		ASSERT_NE(s, nullptr);
		s->time.seconds = p.time;
		s->depth.mm = p.depth;
		finish_sample(dc);
	}
}

// A dive as a reader leaves it before the fixup.
inline struct dive *new_dive(timestamp_t when, int duration = 0, int maxdepth = 0)
{
	struct dive *d = alloc_dive();
	d->when = when;
	d->dc.when = when;
	d->duration.seconds = duration;
	d->dc.duration.seconds = duration;
	d->maxdepth.mm = maxdepth;
	d->dc.maxdepth.mm = maxdepth;
	return d;
}

inline void free_test_dive(struct dive *d)
{
	clear_dive(d);
	free(d);
}

inline int count_events(const struct divecomputer *dc)
{
	int n = 0;
	for (const struct event *ev = dc->events; ev; ev = ev->next)
		n++;
	return n;
}

inline int count_trips()
{
	int n = 0;
	for (const struct dive_trip *t = dive_trip_list; t; t = t->next)
		n++;
	return n;
}

// Every test starts and ends with an empty log, no trips and no selection.
class DiveLogTest : public ::testing::Test
{
      protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		clear_dive_file_data();
		dive_table.preexisting = 0;
		amount_selected = 0;
		selected_dive = -1;
		dive_list_changed = 0;
	}
};

// 1 January of the year at the given hour, in seconds since 1970 (years 2000 to 2099).
inline timestamp_t day_of(int year, int yday, int hour = 10)
{
	timestamp_t t = 946684800; // 2000-01-01
	for (int y = 2000; y < year; y++)
		t += ((y % 4 == 0) ? 366 : 365) * 86400LL;
	return t + yday * 86400LL + hour * 3600LL;
}

#endif
