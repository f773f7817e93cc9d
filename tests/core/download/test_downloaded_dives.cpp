// Downloaded dives taken into the log: the sites a download brought are made, named and merged by
// the thread that owns the log, while the download itself runs on its own thread and a reader of
// the log's sites goes on beside it.
#include "core/download/downloaded-dives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string.h>
#include <thread>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/download/dclib-import.h"
#include "core/download/uemis-downloader.h"
#include "core/parse.h"
#include "support/testdive.h"
#include "uemis_sim.h"

namespace
{

class DownloadedDives : public testing::Test
{
      protected:
	void SetUp() override
	{
		claim_log_tables();
		reset();
	}
	void TearDown() override { reset(); }
	static void reset()
	{
		clear_table(&downloadTable);
		downloadSites.sites.clear();
		clear_dive_file_data();
		dive_table.preexisting = 0;
		import_thread_cancelled = 0;
	}
	static void keep(const std::vector<bool> &marks)
	{
		dive_table.preexisting = dive_table.nr;
		record_downloaded_dives(&downloadTable, &downloadSites, marks);
	}
};

// The dive spots of a Uemis download: the download runs on its own thread while this one, which
// owns the log, reads its sites; the sites are made when the dives are taken in.
TEST_F(DownloadedDives, UemisSpotsBecomeSitesOfTheLogOnItsThread)
{
	const uint32_t blue_hole = create_dive_site("Blue Hole", 1);
	uemis_pause = UemisDevice::pause_hook;
	uemis_forget_earlier_downloads();
	UemisDevice device;
	device.logs_per_block = 4;
	device.dives = {uemis_two_sample_dive(1), uemis_two_sample_dive(2), uemis_two_sample_dive(3),
			uemis_two_sample_dive(4)};
	device.dives[0].spot = 5;
	device.dives[1].spot = 6;
	device.dives[2].spot = 9; // not on the device
	device.spots[5] =
	    "name{string{Reef{region{string{ {country{string{Egypt{latitude{float{27.5{longitude{float{"
	    "34.25{";
	device.spots[6] = "name{string{Blue Hole{latitude{float{95{longitude{float{12{";

	std::atomic<bool> done{false};
	std::string result;
	std::thread download([&] {
		device_data_t data = {};
		data.devname = device.path().c_str();
		data.download_table = &downloadTable;
		data.download_sites = &downloadSites;
		const char *text = do_uemis_import(&data);
		result = text ? text : "";
		done = true;
	});
	// The dive list shows the locations meanwhile.
	size_t named = 0;
	while (!done) {
		for (int i = 0; i < dive_site_table.nr; i++)
			named += strlen(get_dive_site(i)->name);
		std::this_thread::yield();
	}
	download.join();
	EXPECT_GT(named, 0u);
	EXPECT_EQ(result, "");
	ASSERT_EQ(downloadTable.nr, 4);
	// nothing of the log changed before the dives are taken in
	EXPECT_EQ(dive_site_table.nr, 1);
	EXPECT_EQ(dive_table.nr, 0);

	keep({true, true, true, true});
	ASSERT_EQ(dive_table.nr, 4);
	EXPECT_EQ(downloadTable.nr, 0);
	EXPECT_TRUE(downloadSites.sites.empty());
	const struct dive *first = dive_table.dives[0];
	// the site's id is the one made from the dive's time, as logs already hold it
	EXPECT_EQ(first->dive_site_uuid, create_divesite_uuid("from Uemis", first->when));
	const struct dive_site *reef = get_dive_site_for_dive(first);
	ASSERT_NE(reef, nullptr);
	EXPECT_STREQ(reef->name, "Reef, Egypt");
	EXPECT_EQ(reef->latitude.udeg, 27500000);
	EXPECT_EQ(reef->longitude.udeg, 34250000);
	// the name is taken: the dive joins that site, whose place stays as it was
	EXPECT_EQ(dive_table.dives[1]->dive_site_uuid, blue_hole);
	EXPECT_EQ(get_dive_site_by_uuid(blue_hole)->latitude.udeg, 0);
	EXPECT_EQ(dive_table.dives[2]->dive_site_uuid, 0u);
	EXPECT_EQ(dive_table.dives[3]->dive_site_uuid, 0u);
	EXPECT_EQ(dive_site_table.nr, 2);
}

// Which dives bring their sites: only the kept ones; two at one spot share one site; a dive
// downloaded again finds its site as the diver left it.
TEST_F(DownloadedDives, OnlyKeptDivesBringTheirSites)
{
	struct dive *again = new_dive(1000000, 2400, 20000);
	again->dive_site_uuid = create_dive_site("My own name", 1000000);
	struct dive *shared_a = new_dive(2000000, 2400, 20000), *shared_b = new_dive(3000000, 2400, 20000);
	struct dive *dropped = new_dive(4000000, 2400, 20000);
	shared_a->dive_site_uuid = 11;
	shared_b->dive_site_uuid = 12;
	dropped->dive_site_uuid = 13;
	downloadSites.sites = {
	    {again->dive_site_uuid, "from the device", {1}, {1}},
	    {11, "Canyon", {2000000}, {3000000}},
	    {12, "Canyon", {2000000}, {3000000}},
	    {13, "Nobody kept me", {0}, {0}},
	};
	for (struct dive *d : {again, shared_a, dropped, shared_b})
		grow_dive_table(&downloadTable)[downloadTable.nr++] = d;

	keep({true, true, false, true});
	ASSERT_EQ(dive_table.nr, 3);
	EXPECT_STREQ(get_dive_location(dive_table.dives[0]), "My own name");
	EXPECT_EQ(get_dive_site_for_dive(dive_table.dives[0])->latitude.udeg, 0);
	EXPECT_EQ(dive_table.dives[1]->dive_site_uuid, 11u);
	EXPECT_EQ(dive_table.dives[2]->dive_site_uuid, 11u);
	EXPECT_EQ(get_dive_site_by_uuid(11)->longitude.udeg, 3000000);
	EXPECT_EQ(get_dive_site_by_uuid(12), nullptr);
	EXPECT_EQ(get_dive_site_by_uuid(13), nullptr);
	EXPECT_EQ(dive_site_table.nr, 2);
}

} // namespace
