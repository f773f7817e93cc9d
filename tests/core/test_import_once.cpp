// A log read on top of the dive table keeps only the dives the log neither holds nor took before,
// and drops the trips and sites that came with the dives it gave up.
#include <gtest/gtest.h>

#include "core/divesite.h"
#include "core/import-once.h"
#include "tests/core/divelog_helpers.h"

namespace
{

class ImportOnce : public DiveLogTest
{
      protected:
	// A dive of the log before the read, or of the read: in a trip of its own when asked, at a
	// site of its own when it names one.
	static struct dive *add(timestamp_t when, uint64_t identity, bool trip, const char *site = nullptr)
	{
		struct dive *d = square_dive(when);
		d->identity = identity;
		if (site)
			d->dive_site_uuid = create_dive_site(site, when);
		add_single_dive(-1, d);
		if (trip)
			create_and_hookup_trip_from_dive(d);
		return d;
	}
	static std::vector<uint64_t> identities()
	{
		std::vector<uint64_t> ids;
		for (int i = 0; struct dive *d = get_dive(i); i++)
			ids.push_back(d->identity);
		return ids;
	}
	static bool has_site(const char *name)
	{
		for (int i = 0; i < dive_site_table.nr; i++)
			if (same_string(dive_site_table.dive_sites[i]->name, name))
				return true;
		return false;
	}
};

TEST_F(ImportOnce, DivesTheLogHoldsOrTookAreDroppedWithWhatCameWithThem)
{
	const timestamp_t T = day_of(2020, 10);
	add(T, 0x11, true, "Kept site");
	create_dive_site("A site of the log no dive uses", T);
	const log_before_read mark = mark_log_before_read();
	EXPECT_EQ(dive_table.preexisting, 1);

	add(T + 86400 * 10, 0x11, true, "Site of the held copy"); // the log's own dive, read again
	add(T + 86400 * 20, 0x22, false, "Site of the taken dive");
	add(T + 86400 * 30, 0x33, false, "New site");
	add(T + 86400 * 40, 0, false); // stored by nobody: never known
	ASSERT_EQ(count_trips(), 2);
	EXPECT_EQ(identities_read_since(mark), (std::vector<uint64_t>{0x11, 0x22, 0x33}));

	EXPECT_EQ(drop_known_dives_read(mark, {0x22, 0x44}), 2);
	EXPECT_EQ(identities(), (std::vector<uint64_t>{0x11, 0x33, 0}));
	EXPECT_EQ(count_trips(), 1);
	EXPECT_TRUE(has_site("Kept site"));
	EXPECT_TRUE(has_site("A site of the log no dive uses"));
	EXPECT_TRUE(has_site("New site"));
	EXPECT_FALSE(has_site("Site of the held copy"));
	EXPECT_FALSE(has_site("Site of the taken dive"));
}

TEST_F(ImportOnce, AFailedReadLeavesTheLogAsItWas)
{
	const timestamp_t T = day_of(2020, 10);
	add(T, 0x11, true, "Kept site");
	const log_before_read mark = mark_log_before_read();
	add(T + 86400 * 10, 0x22, true, "Read site");
	add(T + 86400 * 20, 0x33, false);

	drop_dives_read(mark);
	EXPECT_EQ(identities(), (std::vector<uint64_t>{0x11}));
	EXPECT_EQ(count_trips(), 1);
	EXPECT_TRUE(has_site("Kept site"));
	EXPECT_FALSE(has_site("Read site"));
}

// The git reader takes the log's site of a uuid it reads and writes the read one over it. What
// the log holds stands, whether the read ends kept or dropped, and a dive read at that site sees
// the log's; a site the log did not hold comes as read.
TEST_F(ImportOnce, SitesTheLogHeldStayAsTheLogHasThem)
{
	const timestamp_t T = day_of(2020, 10);
	for (bool failed : {false, true}) {
		SCOPED_TRACE(failed ? "failed read" : "read kept");
		clear_dive_file_data();
		struct dive *moved = add(T, 0x11, false, "Moved");
		struct dive *cleared = add(T + 3600, 0x12, false, "Cleared");
		struct dive_site *account = get_dive_site_by_uuid(moved->dive_site_uuid);
		account->latitude.udeg = account->longitude.udeg = 2000000;
		account->notes = strdup("the account's notes");
		const uint32_t clearedUuid = cleared->dive_site_uuid;
		const log_before_read mark = mark_log_before_read();

		// what the reader does with the copies of the other log
		struct dive_site *read = alloc_or_get_dive_site(moved->dive_site_uuid);
		ASSERT_EQ(read, account);
		free(read->name);
		read->name = strdup("Old name");
		read->latitude.udeg = read->longitude.udeg = 1000000;
		free(read->notes);
		read->notes = nullptr;
		struct dive_site *back = alloc_or_get_dive_site(clearedUuid);
		back->latitude.udeg = back->longitude.udeg = 1000000;
		struct dive *again = add(T + 86400, 0x33, false);
		again->dive_site_uuid = moved->dive_site_uuid;
		add(T + 2 * 86400, 0x44, false, "New site");

		if (failed)
			drop_dives_read(mark);
		else
			EXPECT_EQ(drop_known_dives_read(mark, {}), 0);
		const struct dive_site *now = get_dive_site_by_uuid(moved->dive_site_uuid);
		ASSERT_TRUE(now);
		EXPECT_STREQ(now->name, "Moved");
		EXPECT_EQ(now->latitude.udeg, 2000000);
		EXPECT_EQ(now->longitude.udeg, 2000000);
		EXPECT_STREQ(now->notes, "the account's notes");
		EXPECT_FALSE(dive_site_has_gps_location(get_dive_site_by_uuid(clearedUuid)));
		EXPECT_EQ(has_site("New site"), !failed);
	}
}

} // namespace
