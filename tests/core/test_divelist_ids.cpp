// Run-time dive identifiers (also from two threads at once) and the dive-list queries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QThread>
#include <set>
#include <thread>
#include <vector>

#include "core/dive.h"
#include "core/divelist-ids.h"
#include "core/divelist.h"
#include "tests/core/dive_helpers.h"

// Runs first in this binary: the first identifiers of a run are fixed.
TEST(DiveIds, FirstIdsOfARun)
{
	// New dives take ids three apart, in order of construction. Asking again for a dive that has
	// one returns it without using up another.
	TestDive a, b, c;
	EXPECT_EQ(a->id, 83532);
	EXPECT_EQ(b->id, 83535);
	EXPECT_EQ(c->id, 83538);
	EXPECT_EQ(dive_getUniqID(b), 83535); // an existing id is kept
}

TEST(DiveIds, ForeignIdsAreRegisteredAndNeverHandedOut)
{
	struct dive *foreign = (struct dive *)calloc(1, sizeof(struct dive));
	foreign->id = 83544; // the id after the next one
	EXPECT_EQ(dive_getUniqID(foreign), 83544);
	EXPECT_EQ(dive_getUniqID(foreign), 83544);
	EXPECT_EQ(foreign->id, 83544);

	// The three ids taken by the test before leave 83541 next. The one after would be 83544, but
	// asking for the foreign dive's id reserved it, so the sequence skips to 83547.
	TestDive next, after;
	EXPECT_EQ(next->id, 83541);
	EXPECT_EQ(after->id, 83547); // 83544 is taken
	free(foreign);
}

TEST(DiveIds, UniqueFromTwoThreads)
{
	const int per_thread = 2000;
	std::vector<int> ids[2];
	auto work = [&](int t) {
		for (int i = 0; i < per_thread; i++) {
			// A zeroed dive has no id yet, so each call must hand out a new one. The threads write
			// to separate vectors and share only the id generator.
			struct dive d = {};
			ids[t].push_back(dive_getUniqID(&d));
		}
	};
	std::thread first(work, 0), second(work, 1);
	first.join();
	second.join();
	std::set<int> all(ids[0].begin(), ids[0].end());
	all.insert(ids[1].begin(), ids[1].end());
	// The set drops duplicates, so it reaches 4000 only if no id repeats within a thread or
	// between the two.
	EXPECT_EQ(all.size(), 2u * per_thread);
}

TEST(DiveListQueries, NameSequences)
{
	// Whole names between commas are compared, ignoring case and surrounding blanks: " bob"
	// matches in "Anna, Bob ,", but "Bob" does not match "Bobby". A null list or text gives false.
	struct {
		const char *list, *text;
		bool expected;
	} cases[] = {
	    {"Anna, Bob ,", " bob", true}, {"Anna,Bobby", "Bob", false},
	    {"Anna,Bobby", "", false},	   {"Anna", nullptr, false},
	    {nullptr, "Anna", false},	   {"", "Anna", false},
	    {",,  Carl  ,", "carl", true}, {"J\u00fcrgen, Ann", "j\u00fcrgen", true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(string_sequence_contains(c.list, c.text), c.expected)
		    << (c.list ? c.list : "(none)") << " / " << (c.text ? c.text : "(none)");
}

TEST(DiveListQueries, DivesOfATrip)
{
	std::vector<struct dive *> dives;
	dive_trip_t trip = {}, other = {};
	for (int i = 0; i < 9; i++) {
		struct dive *d = new_dive(1000 * i);
		d->divetrip = (i == 4 || i == 7) ? &trip : (i == 2 ? &other : nullptr);
		dives.push_back(d);
	}
	{
		// The block ends the table's use of the dives before they are freed below.
		ScopedDiveTable table(dives);
		EXPECT_EQ(getDivesInTrip(&trip), (QList<int>{4, 7}));
		dive_trip_t empty = {};
		EXPECT_TRUE(getDivesInTrip(&empty).isEmpty());
	}
	for (struct dive *d : dives)
		free_test_dive(d);
}

TEST(DiveListQueries, GasUsedBySelectedDives)
{
	QVector<QPair<QString, int>> gases;
	{
		ScopedDiveTable table({});
		selectedDivesGasUsed(gases);
	}
	EXPECT_TRUE(gases.isEmpty());

	// Only the volume decides the order: 1 comes before 2 despite the names, and equal volumes are
	// not less in spite of different names.
	EXPECT_TRUE(lessThan(qMakePair(QString("b"), 1), qMakePair(QString("a"), 2)));
	EXPECT_FALSE(lessThan(qMakePair(QString("a"), 2), qMakePair(QString("b"), 2)));

	// 12 l × 100 bar of air in one dive, of EAN32 in another, a third not selected
	std::vector<struct dive *> dives;
	for (int i = 0; i < 3; i++) {
		struct dive *d = new_dive();
		d->selected = i != 2;
		d->cylinder[0].type.size.mliter = 12000;
		d->cylinder[0].start.mbar = 200000;
		d->cylinder[0].end.mbar = 100000;
		d->cylinder[0].gasmix.o2.permille = i == 1 ? 320 : 0;
		dives.push_back(d);
	}
	// A pair already in the list must survive the call, and its volume of 1 sorts it first.
	gases.append(qMakePair(QString("kept"), 1));
	{
		ScopedDiveTable table(dives);
		selectedDivesGasUsed(gases);
	}
	ASSERT_EQ(gases.size(), 3);
	EXPECT_EQ(gases[0].first, "kept"); // smallest volume first, earlier pairs stay
	EXPECT_GT(gases[1].second, 1);
	EXPECT_LE(gases[1].second, gases[2].second);
	// The two volumes are nearly equal, so their order is left open and the names are sorted
	// before the comparison.
	QStringList names{gases[1].first, gases[2].first};
	names.sort();
	EXPECT_EQ(names, (QStringList{"EAN32", "air"}));
	for (struct dive *d : dives)
		free_test_dive(d);
}
