// What the tests of the dive table, fixup, merging and statistics share.
#ifndef TESTS_CORE_DIVELOG_HELPERS_H
#define TESTS_CORE_DIVELOG_HELPERS_H

#include <gtest/gtest.h>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/fixup.h"
#include "support/testdive.h"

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

// A dive of one computer with a square profile (down in a minute, up in a minute), as a reader
// hands it over after its fixup; the caller owns it.
inline struct dive *square_dive(timestamp_t when, int duration = 2400, int depth = 20000,
				const char *model = "Test DC")
{
	struct dive *d = new_dive(when);
	d->dc.model = copy_string(model);
	add_profile(&d->dc, {{0, 0}, {60, depth}, {duration - 60, depth}, {duration, 0}});
	return fixup_dive(d);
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
