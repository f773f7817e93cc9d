#ifndef TESTS_SUPPORT_TESTDIVE_H
#define TESTS_SUPPORT_TESTDIVE_H

// The one way tests make dives: new_dive() builds one as a reader leaves it before the fixup,
// TestDive owns one for the length of a test and frees it with everything it owns.

#include <stdlib.h>

#include <initializer_list>
#include <ostream>
#include <utility>

#include "core/dive.h"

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

// Releases a dive made by alloc_dive together with everything it owns.
inline void free_test_dive(struct dive *d)
{
	if (!d)
		return;
	clear_dive(d);
	free(d);
}

inline struct sample *add_depth_sample(struct divecomputer *dc, int time, int depth_mm)
{
	struct sample *s = prepare_sample(dc);
	s->time.seconds = time;
	s->depth.mm = depth_mm;
	finish_sample(dc);
	return dc->sample + dc->samples - 1;
}

inline void add_profile(struct divecomputer *dc, std::initializer_list<TimeDepth> points)
{
	for (const TimeDepth &p : points)
		add_depth_sample(dc, p.time, p.depth);
}

// A dive starting at when on its first dive computer, with the given duration (s) and greatest
// depth (mm); the caller owns it.
inline struct dive *new_dive(timestamp_t when = 0, int duration = 0, int maxdepth = 0)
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

// Owns a dive for the length of a test.
class TestDive
{
      public:
	explicit TestDive(struct dive *dive) : d(dive) {}
	explicit TestDive(timestamp_t when = 0, int duration = 0, int maxdepth = 0)
	    : d(new_dive(when, duration, maxdepth))
	{
	}
	~TestDive() { free_test_dive(d); }
	TestDive(TestDive &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
	TestDive &operator=(TestDive &&other) noexcept
	{
		std::swap(d, other.d);
		return *this;
	}
	TestDive(const TestDive &) = delete;
	TestDive &operator=(const TestDive &) = delete;

	struct dive *get() const { return d; }
	struct dive *operator->() const { return d; }
	// Passes for the dive wherever the code under test takes one.
	operator struct dive *() const { return d; }
	// Hands the dive over, for example to the dive table.
	struct dive *release() { return std::exchange(d, nullptr); }

	struct dive *d;
};

#endif
