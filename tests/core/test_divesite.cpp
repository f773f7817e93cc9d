/*
 * Exercises the dive site table and the taxonomy attached to a site: distances, uuids, lookups,
 * merging, copying, deletion and sorting. The site tests work on the global dive_site_table,
 * dive_table and selected_dive, so their fixture empties the sites before and after each test and
 * puts the saved dive table back. Dives get into the table through the fixture, which owns their
 * memory until the test ends. The taxonomy tests at the end touch no global table; they fill one
 * local taxonomy_data and free it in TearDown.
 */
#include "core/divesite.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/taxonomy.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QtEndian>

#include <memory>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

namespace
{

// Takes whole microdegrees, so 1000000 is one degree and 1 is about 11 cm of latitude.
degrees_t udeg(int v)
{
	degrees_t d;
	d.udeg = v;
	return d;
}

// Empties the table by deletion instead of setting nr to 0, so that the texts and taxonomy owned
// by the sites are released as well.
void clear_site_table()
{
	// Row 0 is deleted on each pass because later sites move down after a deletion; an index
	// counting up would skip every second site.
	while (dive_site_table.nr)
		delete_dive_site(dive_site_table.dive_sites[0]->uuid);
}

// Dives placed in the global table by hand, so these tests need nothing of the table code
// beyond the table itself.
class SiteTest : public ::testing::Test
{
      protected:
	// Several tests compare dive_site_table.nr with fixed numbers, so sites left by another test
	// would break them.
	void SetUp() override { clear_site_table(); }
	void TearDown() override
	{
		// The global table still points into this fixture's vector here. It has to let go before
		// the members are destroyed, which happens after TearDown. The count goes to 0 before the
		// pointer changes, so nr never promises more entries than the array holds.
		clear_site_table();
		dive_table.nr = 0;
		dive_table.dives = saved_dives;
		dive_table.nr = saved_nr;
		// Set to "no dive" and not to a saved value; SiteFromCurrentDive leaves an index behind
		// that would mean nothing in the restored table.
		selected_dive = -1;
	}
	// Appends a zeroed dive to the global table and returns it. The dive is its own heap block, so
	// the returned pointer stays good when more dives are added.
	struct dive *add_table_dive(uint32_t site, bool selected = false)
	{
		// Allocated with calloc to match the free in the owning pointer below; all fields not set
		// here are zero or null.
		auto *d = (struct dive *)calloc(1, sizeof(struct dive));
		d->dive_site_uuid = site;
		d->selected = selected;
		// Any nonzero pattern will do: the merge test recognises a moved dive by its git_id having
		// become all zero.
		memset(d->git_id, 0xab, sizeof(d->git_id));
		dives.push_back(std::unique_ptr<struct dive, decltype(&free)>(d, &free));
		table.push_back(d);
		// push_back may have moved the vector's storage, so the pointer in the global table is
		// renewed with each dive, not just the count.
		dive_table.dives = table.data();
		dive_table.nr = (int)table.size();
		return d;
	}
	// Owns the dives, while the table vector below holds the bare pointers in the array form that
	// dive_table needs. free releases the struct alone, not texts hung on it.
	std::vector<std::unique_ptr<struct dive, decltype(&free)>> dives;
	std::vector<struct dive *> table;
	// These initialisers run when the fixture is constructed, before SetUp and before
	// add_table_dive can replace the pointer, so they hold the state from before the test.
	struct dive **saved_dives = dive_table.dives;
	int saved_nr = dive_table.nr;
};

// The expected metres fit a sphere with a radius of 6371 km: 6371000 × π / 180 = 111194.9 for one
// degree, rounded to 111195, and 6371000 × π = 20015086.8 for half the circumference.
TEST(SiteDistance, Haversine)
{
	struct Case {
		int lat1, lon1, lat2, lon2;
		unsigned int metres;
	} cases[] = {
	    {0, 0, 0, 1000000, 111195},
	    {0, 0, 1000000, 0, 111195},
	    {47123456, 8123456, 47123456, 8123456, 0},
	    {-33000000, 151000000, -33000000, 151000000, 0},
	    // Half the earth's circumference, across the date line and the poles.
	    {0, 0, 0, 180000000, 20015087},
	    {90000000, 0, -90000000, 0, 20015087},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
			     << c.lat1 << "," << c.lon1 << " -> " << c.lat2 << "," << c.lon2);
		// Checked in both directions, since the distance must not depend on which point comes
		// first.
		EXPECT_EQ(get_distance(udeg(c.lat1), udeg(c.lon1), udeg(c.lat2), udeg(c.lon2)), c.metres);
		EXPECT_EQ(get_distance(udeg(c.lat2), udeg(c.lon2), udeg(c.lat1), udeg(c.lon1)), c.metres);
	}
}

// Builds the expected uuid independently with Qt: eight bytes of time in little-endian order, then
// the bytes of the name, hashed with SHA-1; the first four digest bytes read as little-endian give
// the uuid.
TEST(SiteUuid, HashOfLittleEndianTimeAndName)
{
	// The rows cover a negative time, a missing name, a name outside ASCII and a time whose eight
	// bytes all differ, so that a wrong byte order cannot go unnoticed.
	struct Case {
		const char *name;
		timestamp_t when;
	} cases[] = {{"Blue Hole", 1500000000}, {"", -1}, {nullptr, 0}, {"Ägypten", 0x0102030405060708LL}};
	for (const Case &c : cases) {
		// The array needs its eight bytes up front, because qToLittleEndian writes into existing
		// memory and does not grow it.
		QByteArray data(8, '\0');
		qToLittleEndian<qint64>(c.when, data.data());
		// Appending a C string stops at its terminator, so the zero byte is not part of the hashed
		// data. A null name adds nothing, just like "".
		data.append(c.name ? c.name : "");
		QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
		uint32_t expected = qFromLittleEndian<quint32>(digest.constData());
		EXPECT_EQ(create_divesite_uuid(c.name, c.when), expected) << (c.name ? c.name : "(null)");
	}
	EXPECT_EQ(create_divesite_uuid(nullptr, 42), create_divesite_uuid("", 42));
	EXPECT_NE(create_divesite_uuid("a", 42), create_divesite_uuid("a", 43));
}

// The uuid follows from name and time, so creating the same pair again finds the existing site
// instead of adding a row.
TEST_F(SiteTest, CreateTwiceGivesOneSite)
{
	uint32_t a = create_dive_site("Blue Hole", 1500000000);
	uint32_t b = create_dive_site("Blue Hole", 1500000000);
	EXPECT_EQ(a, b);
	EXPECT_EQ(a, create_divesite_uuid("Blue Hole", 1500000000));
	ASSERT_EQ(dive_site_table.nr, 1);
	EXPECT_STREQ(get_dive_site_by_uuid(a)->name, "Blue Hole");

	// One second of difference is enough for a separate site, even under the same name.
	uint32_t c = create_dive_site("Blue Hole", 1500000001);
	EXPECT_NE(c, a);
	EXPECT_EQ(dive_site_table.nr, 2);

	// An empty name is stored as none.
	uint32_t e = create_dive_site("", 7);
	EXPECT_EQ(get_dive_site_by_uuid(e)->name, nullptr);
}

// Passing 0 asks the allocator to choose a uuid; passing another value returns the site that has
// it or adds one with exactly that uuid.
TEST_F(SiteTest, AllocatorNeverGivesZeroAndReusesKnownUuids)
{
	std::set<uint32_t> seen;
	for (int i = 0; i < 300; i++) {
		struct dive_site *ds = alloc_or_get_dive_site(0);
		ASSERT_NE(ds->uuid, 0u);
		EXPECT_TRUE(seen.insert(ds->uuid).second) << "uuid handed out twice";
	}
	// 300 sites no longer fit into 228 rows but do fit into 390, so the table has grown four
	// times: (0 + 96) / 2 = 48, (144 + 96) / 2 = 120, (360 + 96) / 2 = 228, (684 + 96) / 2 = 390.
	EXPECT_EQ(dive_site_table.nr, 300);
	// The table grows to (nr * 3 + 96) / 2 whenever it is full: 48, 120, 228, 390.
	EXPECT_EQ(dive_site_table.allocated, 390);
	for (uint32_t uuid : seen)
		ASSERT_EQ(get_dive_site_by_uuid(uuid)->uuid, uuid);

	// A known uuid gives back the same pointer and leaves the count at 300.
	struct dive_site *known = get_dive_site(17);
	EXPECT_EQ(alloc_or_get_dive_site(known->uuid), known);
	EXPECT_EQ(dive_site_table.nr, 300);
	struct dive_site *fresh = alloc_or_get_dive_site(0x12345678u);
	EXPECT_EQ(fresh->uuid, 0x12345678u);
	// The table now holds 301 sites, so valid indexes run from 0 to 300; -1 and 301 lie just
	// outside and give null. The newest site is at the end.
	EXPECT_EQ(get_dive_site(-1), nullptr);
	EXPECT_EQ(get_dive_site(301), nullptr);
	EXPECT_EQ(get_dive_site(300), fresh);
}

// A and B share a position and two sites are called B, so each lookup has more than one candidate
// and has to return the first in table order.
TEST_F(SiteTest, LookupsByNameAndPosition)
{
	uint32_t a = create_dive_site_with_gps("A", udeg(10), udeg(20), 1);
	uint32_t b = create_dive_site_with_gps("B", udeg(10), udeg(20), 2);
	uint32_t c = create_dive_site("B", 3);

	struct dive_site *ds = nullptr;
	EXPECT_EQ(get_dive_site_uuid_by_name("B", &ds), b);
	EXPECT_EQ(ds->uuid, b);
	// The output pointer is optional, and 0 is the answer for "not found", which works because no
	// site gets uuid 0.
	EXPECT_EQ(get_dive_site_uuid_by_name("C", nullptr), 0u);
	EXPECT_EQ(get_dive_site_uuid_by_gps(udeg(10), udeg(20), &ds), a);
	EXPECT_EQ(ds->uuid, a);
	EXPECT_EQ(get_dive_site_uuid_by_gps(udeg(10), udeg(21), nullptr), 0u);
	char name_b[] = "B";
	EXPECT_EQ(get_dive_site_uuid_by_gps_and_name(name_b, udeg(10), udeg(20)), b);
	// A site created without a position holds 0/0, so asking for "B" at 0/0 skips the first B and
	// finds the second.
	EXPECT_EQ(get_dive_site_uuid_by_gps_and_name(name_b, udeg(0), udeg(0)), c);
	char name_x[] = "X";
	EXPECT_EQ(get_dive_site_uuid_by_gps_and_name(name_x, udeg(10), udeg(20)), 0u);
	// An existing name wins whatever time is passed; the 99 matters only for D, which is new and
	// gets its uuid from it.
	EXPECT_EQ(find_or_create_dive_site_with_name("B", 99), b);
	uint32_t d = find_or_create_dive_site_with_name("D", 99);
	EXPECT_EQ(d, create_divesite_uuid("D", 99));
	EXPECT_EQ(dive_site_table.nr, 4);
}

// The distance must be below the limit, not equal to it, and of several sites in range the nearest
// is taken.
TEST_F(SiteTest, ProximityIsStrictAndPicksTheNearest)
{
	// Find a latitude offset exactly 100 m from the origin.
	int hundred = 0;
	// A microdegree of latitude is about 0.111 m, so 100 m lie near 899; the range from 880 to 919
	// spans roughly 98 to 102 m.
	for (int off = 880; off < 920; off++) {
		if (get_distance(udeg(0), udeg(0), udeg(off), udeg(0)) == 100) {
			hundred = off;
			break;
		}
	}
	ASSERT_NE(hundred, 0);

	// Comes first in the table and holds 0/0. Treated as a position, it would be 0 m away and win
	// every search below.
	create_dive_site("no position", 1);
	uint32_t at100 = create_dive_site_with_gps("at 100 m", udeg(hundred), udeg(0), 2);
	EXPECT_EQ(get_dive_site_uuid_by_gps_proximity(udeg(0), udeg(0), 100, nullptr), 0u);
	EXPECT_EQ(get_dive_site_uuid_by_gps_proximity(udeg(0), udeg(0), 101, nullptr), at100);

	// 450 microdegrees are about 50 m. The two sites lie equally far to the east and west, and the
	// tie goes to the one that comes first in the table.
	uint32_t at50 = create_dive_site_with_gps("at 50 m", udeg(0), udeg(450), 3);
	uint32_t also50 = create_dive_site_with_gps("also at 50 m", udeg(0), udeg(-450), 4);
	// With equal uuids the tie check below would prove nothing.
	ASSERT_NE(also50, at50);
	struct dive_site *ds = nullptr;
	EXPECT_EQ(get_dive_site_uuid_by_gps_proximity(udeg(0), udeg(0), 1000, &ds), at50);
	EXPECT_EQ(ds->uuid, at50);
	// A site without position is never near, not even to (0, 0).
	EXPECT_EQ(get_dive_site_uuid_by_gps_proximity(udeg(0), udeg(0), 10, nullptr), 0u);
}

// Null counts as an empty site, and one filled field is enough to make a site non-empty.
TEST_F(SiteTest, EmptinessAndPositions)
{
	EXPECT_TRUE(dive_site_is_empty(nullptr));
	struct dive_site *ds = alloc_or_get_dive_site(0);
	EXPECT_TRUE(dive_site_is_empty(ds));
	EXPECT_FALSE(dive_site_has_gps_location(ds));
	// One nonzero coordinate suffices for a position, so places on the equator or the zero
	// meridian qualify. Only 0/0 means none.
	ds->latitude.udeg = 1;
	EXPECT_FALSE(dive_site_is_empty(ds));
	EXPECT_TRUE(dive_site_has_gps_location(ds));
	ds->latitude.udeg = 0;
	// On the heap because the site owns its texts and they are released when TearDown deletes it.
	ds->notes = strdup("shore entry");
	EXPECT_FALSE(dive_site_is_empty(ds));
	EXPECT_FALSE(dive_site_has_gps_location(nullptr));

	// The zeroed dive has site uuid 0, which refers to no site.
	struct dive d = {};
	EXPECT_FALSE(dive_has_gps_location(&d));
	EXPECT_FALSE(dive_has_gps_location(nullptr));
	// Latitude 0 with a negative longitude checks that values below zero count as a position too.
	d.dive_site_uuid = create_dive_site_with_gps("Pier", udeg(0), udeg(-5), 10);
	EXPECT_TRUE(dive_has_gps_location(&d));
	EXPECT_STREQ(get_dive_location(&d), "Pier");
	EXPECT_EQ(get_dive_country(&d), nullptr);
	// The taxonomy takes over the duplicated string, so it is not freed here.
	taxonomy_set_country(&get_dive_site_for_dive(&d)->taxonomy, strdup("Malta"), GEOMANUAL);
	EXPECT_STREQ(get_dive_country(&d), "Malta");
	EXPECT_EQ(get_dive_location(nullptr), nullptr);
	EXPECT_EQ(get_dive_site_for_dive(nullptr), nullptr);
}

// Merges the second site into the first. Two different texts are joined as "(a) or (b)"; if one is
// missing or both are equal, a single text remains.
TEST_F(SiteTest, MergeSiteFillsFromTheOther)
{
	struct Case {
		const char *a, *b, *merged;
	} cases[] = {
	    {"North", "South", "(North) or (South)"},
	    {"North", nullptr, "North"},
	    {nullptr, "South", "South"},
	    {"North", "North", "North"},
	    {nullptr, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		struct dive_site a = {}, b = {};
		a.name = c.a ? strdup(c.a) : nullptr;
		b.name = c.b ? strdup(c.b) : nullptr;
		a.notes = c.a ? strdup(c.a) : nullptr;
		b.notes = c.b ? strdup(c.b) : nullptr;
		merge_dive_site(&a, &b);
		EXPECT_STREQ(a.name, c.merged);
		EXPECT_STREQ(a.notes, c.merged);
		// Texts are copied, not moved, so both sites can release their own below.
		EXPECT_STREQ(b.name, c.b) << "the source keeps its texts";
		clear_dive_site(&a);
		clear_dive_site(&b);
	}

	struct dive_site a = {}, b = {};
	// Latitude and longitude are filled separately: the latitude of a is 0 and becomes 7, while
	// its longitude 5 stays.
	a.longitude.udeg = 5;
	b.latitude.udeg = 7;
	b.longitude.udeg = 8;
	taxonomy_set_country(&b.taxonomy, strdup("Malta"), GEOPARSED);
	merge_dive_site(&a, &b);
	EXPECT_EQ(a.latitude.udeg, 7);
	EXPECT_EQ(a.longitude.udeg, 5);
	EXPECT_STREQ(taxonomy_get_country(&a.taxonomy), "Malta");
	// The taxonomy is moved and not copied. The source has to end up with a null pointer, or
	// clearing both sites would free the same array twice.
	EXPECT_EQ(b.taxonomy.category, nullptr);
	EXPECT_EQ(b.taxonomy.nr, 0);

	// A site that has a taxonomy keeps its own.
	taxonomy_set_country(&b.taxonomy, strdup("Gozo"), GEOPARSED);
	// Nothing moves this time, so each site still owns an array and both need clearing.
	merge_dive_site(&a, &b);
	EXPECT_STREQ(taxonomy_get_country(&a.taxonomy), "Malta");
	EXPECT_STREQ(taxonomy_get_country(&b.taxonomy), "Gozo");
	clear_dive_site(&a);
	clear_dive_site(&b);
}

// A copy gets its own strings and drops everything the target held before.
TEST_F(SiteTest, CopySiteAndTaxonomy)
{
	struct dive_site orig = {}, copy = {};
	orig.uuid = 0x1234;
	orig.name = strdup("Wreck");
	orig.description = strdup("a tug");
	orig.latitude.udeg = 1;
	orig.longitude.udeg = -2;
	orig.taxonomy.category = alloc_taxonomy();
	orig.taxonomy.nr = 2;
	orig.taxonomy.category[0] = {TC_OCEAN, strdup("Atlantic"), GEOCODED};
	orig.taxonomy.category[1] = {TC_COUNTRY, strdup("Portugal"), GEOCODED};

	// The target starts with more than the source has: notes, and four taxonomy entries against
	// two. Leftovers of the old content would show up in the checks below.
	copy.name = strdup("old");
	copy.notes = strdup("old notes");
	copy.taxonomy.category = alloc_taxonomy();
	copy.taxonomy.nr = 4;
	for (int i = 0; i < 4; i++)
		copy.taxonomy.category[i] = {TC_ADMIN_L1, strdup("x"), GEOMANUAL};

	copy_dive_site(&orig, &copy);
	EXPECT_EQ(copy.uuid, 0x1234u);
	EXPECT_STREQ(copy.name, "Wreck");
	EXPECT_NE(copy.name, orig.name);
	// A field missing in the source becomes null in the target; the old notes must not survive.
	EXPECT_EQ(copy.notes, nullptr);
	EXPECT_STREQ(copy.description, "a tug");
	EXPECT_EQ(copy.latitude.udeg, 1);
	EXPECT_EQ(copy.longitude.udeg, -2);
	ASSERT_EQ(copy.taxonomy.nr, 2);
	EXPECT_STREQ(copy.taxonomy.category[1].value, "Portugal");
	EXPECT_NE(copy.taxonomy.category[1].value, orig.taxonomy.category[1].value);
	EXPECT_EQ(copy.taxonomy.category[1].category, TC_COUNTRY);
	// Entry 2 lies beyond the new count, but its old string must be gone too.
	EXPECT_EQ(copy.taxonomy.category[2].value, nullptr);

	// Copying from a site without taxonomy releases the copy's.
	struct dive_site bare = {};
	copy_dive_site_taxonomy(&bare, &copy);
	EXPECT_EQ(copy.taxonomy.category, nullptr);
	EXPECT_EQ(copy.taxonomy.nr, 0);

	clear_dive_site(&orig);
	clear_dive_site(&copy);
	EXPECT_EQ(orig.uuid, 0u);
	EXPECT_EQ(orig.name, nullptr);
	EXPECT_EQ(orig.taxonomy.category, nullptr);
}

// Deleting closes the gap by moving later sites down, so the order of the others stays as it was.
TEST_F(SiteTest, DeleteKeepsOrderAndIgnoresUnknown)
{
	uint32_t a = create_dive_site("A", 1), b = create_dive_site("B", 2), c = create_dive_site("C", 3);
	// The uuids are hashes and cannot be foreseen, so an unused one is searched by counting up
	// from 1.
	uint32_t unknown = 1;
	while (get_dive_site_by_uuid(unknown))
		unknown++;
	delete_dive_site(unknown);
	ASSERT_EQ(dive_site_table.nr, 3);
	delete_dive_site(b);
	ASSERT_EQ(dive_site_table.nr, 2);
	EXPECT_EQ(get_dive_site(0)->uuid, a);
	EXPECT_EQ(get_dive_site(1)->uuid, c);
	EXPECT_EQ(get_dive_site_by_uuid(b), nullptr);
}

// Two of the uuids have the top bit set. Compared as signed numbers they would be negative and
// come before 5 and 7.
TEST_F(SiteTest, SortByUnsignedUuid)
{
	alloc_or_get_dive_site(0x80000000u);
	alloc_or_get_dive_site(5);
	alloc_or_get_dive_site(0xffffffffu);
	alloc_or_get_dive_site(7);
	dive_site_table_sort();
	std::vector<uint32_t> order;
	for (int i = 0; i < dive_site_table.nr; i++)
		order.push_back(get_dive_site(i)->uuid);
	EXPECT_EQ(order, (std::vector<uint32_t>{5, 7, 0x80000000u, 0xffffffffu}));
}

// Merging sites moves their dives to the target site, deletes the emptied sites and leaves
// unrelated dives alone.
TEST_F(SiteTest, DivesAtSiteAndMergingSites)
{
	uint32_t ref = create_dive_site("Ref", 1), s1 = create_dive_site("S1", 2),
		 s2 = create_dive_site("S2", 3);
	uint32_t other = create_dive_site("Other", 4);
	struct dive *d_ref = add_table_dive(ref);
	struct dive *d1 = add_table_dive(s1, true);
	struct dive *d2 = add_table_dive(s2);
	struct dive *d_other = add_table_dive(other, true);

	// The second argument restricts the count to selected dives: the dive at S2 is not selected,
	// so it counts with false and not with true.
	EXPECT_EQ(nr_of_dives_at_dive_site(s1, false), 1);
	EXPECT_EQ(nr_of_dives_at_dive_site(s2, true), 0);
	EXPECT_TRUE(is_dive_site_used(s2, false));
	EXPECT_FALSE(is_dive_site_used(s2, true));
	EXPECT_FALSE(is_dive_site_used(0x42, false));

	// Clears the flag first, so that unsaved_changes() below can only be true because of the
	// merge.
	mark_divelist_changed(false);
	// The target is itself in the list and must be passed over, or it would be deleted along with
	// the merged sites.
	uint32_t list[] = {s1, ref, s2};
	merge_dive_sites(ref, list, 3);
	EXPECT_EQ(d1->dive_site_uuid, ref);
	EXPECT_EQ(d2->dive_site_uuid, ref);
	EXPECT_EQ(d_ref->dive_site_uuid, ref);
	EXPECT_EQ(d_other->dive_site_uuid, other);
	// The dive already at the target plus the two moved ones.
	EXPECT_EQ(nr_of_dives_at_dive_site(ref, false), 3);
	EXPECT_EQ(dive_site_table.nr, 2);
	EXPECT_NE(get_dive_site_by_uuid(ref), nullptr);
	EXPECT_EQ(get_dive_site_by_uuid(s1), nullptr);
	EXPECT_TRUE(unsaved_changes());

	// Moved dives must be written again; the others keep their stored version.
	static const unsigned char zero[20] = {};
	// The fixture filled git_id with 0xab, so zeros can only come from the merge.
	EXPECT_EQ(memcmp(d1->git_id, zero, 20), 0);
	EXPECT_EQ(memcmp(d2->git_id, zero, 20), 0);
	EXPECT_NE(memcmp(d_other->git_id, zero, 20), 0);
	EXPECT_NE(memcmp(d_ref->git_id, zero, 20), 0);
}

// The site's uuid uses the start time of the dive at index selected_dive.
TEST_F(SiteTest, SiteFromCurrentDive)
{
	struct dive *d = add_table_dive(0);
	d->when = 1234567890;
	selected_dive = 0;
	EXPECT_EQ(create_dive_site_from_current_dive("Here"), create_divesite_uuid("Here", 1234567890));

	// Without a shown dive, the wall-clock time now (the tests run in UTC).
	selected_dive = -1;
	// The clock may tick during the call, so the time is read before and after, and every second
	// in between is tried.
	timestamp_t before = time(nullptr);
	uint32_t uuid = create_dive_site_from_current_dive("Now");
	timestamp_t after = time(nullptr);
	bool matched = false;
	for (timestamp_t t = before; t <= after; t++)
		matched |= uuid == create_divesite_uuid("Now", t);
	EXPECT_TRUE(matched);
}

// Gives each test an empty taxonomy. TearDown frees it whether or not a test has filled it.
class TaxonomyTest : public ::testing::Test
{
      protected:
	void TearDown() override { free_taxonomy(&t); }
	// Fills the first n entries with four categories in turn, none of which is the country. With
	// with_country the last entry is relabelled, so n must be at least 1 then. It allocates a new
	// array, so a filled taxonomy has to be freed first.
	void fill(int n, bool with_country)
	{
		t.category = alloc_taxonomy();
		for (int i = 0; i < n; i++)
			t.category[i] = {TC_ADMIN_L1 + (i % 4), strdup("place"), GEOCODED};
		if (with_country)
			t.category[n - 1].category = TC_COUNTRY;
		t.nr = n;
	}
	struct taxonomy_data t = {};
};

TEST_F(TaxonomyTest, TablesOfNames)
{
	EXPECT_STREQ(taxonomy_category_names[TC_ADMIN_L3], "City");
	EXPECT_STREQ(taxonomy_category_names[TC_LOCALNAME], "Town");
	EXPECT_STREQ(taxonomy_api_names[TC_COUNTRY], "countryName");
	EXPECT_STREQ(taxonomy_api_names[TC_OCEAN], "name");
}

// The first country allocates the array and becomes entry 0.
TEST_F(TaxonomyTest, SetCountryOnEmptyTaxonomy)
{
	EXPECT_EQ(taxonomy_index_for_category(&t, TC_COUNTRY), -1);
	EXPECT_EQ(taxonomy_get_country(&t), nullptr);
	testing::internal::CaptureStderr();
	taxonomy_set_country(&t, strdup("Egypt"), GEOCODED);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "taxonomy_set_country: set the taxonomy country to Egypt\n");
	ASSERT_NE(t.category, nullptr);
	EXPECT_EQ(t.nr, 1);
	EXPECT_EQ(taxonomy_index_for_category(&t, TC_COUNTRY), 0);
	EXPECT_STREQ(taxonomy_get_country(&t), "Egypt");
	EXPECT_EQ(t.category[0].origin, GEOCODED);
}

// Six entries fill the taxonomy. Without a country entry to replace, the call reports an error and
// changes nothing.
TEST_F(TaxonomyTest, SixEntriesWithoutCountryRefuse)
{
	fill(6, false);
	testing::internal::CaptureStderr();
	// Kept in a variable because a refused string stays with the caller, who has to free it.
	char *country = strdup("Egypt");
	taxonomy_set_country(&t, country, GEOMANUAL);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error adding country taxonomy\n");
	free(country); // not taken over
	EXPECT_EQ(t.nr, 6);
	EXPECT_EQ(taxonomy_get_country(&t), nullptr);
}

// An existing country entry is overwritten in place, value and origin, so even a full taxonomy
// accepts it and the count stays 6.
TEST_F(TaxonomyTest, ExistingCountryIsReplaced)
{
	fill(6, true);
	// Keeps the function's message out of the test output. Each capture must be ended before the
	// next begins, as GoogleTest allows one at a time.
	testing::internal::CaptureStderr();
	taxonomy_set_country(&t, strdup("Egypt"), GEOMANUAL);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(t.nr, 6);
	EXPECT_EQ(taxonomy_index_for_category(&t, TC_COUNTRY), 5);
	EXPECT_STREQ(taxonomy_get_country(&t), "Egypt");
	EXPECT_EQ(t.category[5].origin, GEOMANUAL);

	// Five entries leave room for one more.
	free_taxonomy(&t);
	fill(5, false);
	testing::internal::CaptureStderr();
	taxonomy_set_country(&t, strdup("Sudan"), GEOPARSED);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(t.nr, 6);
	EXPECT_EQ(taxonomy_index_for_category(&t, TC_COUNTRY), 5);
}

// Freeing resets the pointer and the count, which makes the second call, and the one in TearDown,
// harmless.
TEST_F(TaxonomyTest, FreeResetsAndAcceptsNone)
{
	fill(3, true);
	free_taxonomy(&t);
	EXPECT_EQ(t.category, nullptr);
	EXPECT_EQ(t.nr, 0);
	free_taxonomy(&t);
	free_taxonomy(nullptr);
}

} // namespace
