// Downloads from a computer whose dives are already in the log, through the whole download side
// (the download thread, the import driver and the real drivers, the computers simulated behind the
// serial line), each followed by "Accept": after a firmware update, and after a clock reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/download/dclib-import.h"
#include "core/file.h"
#include "core/parse.h"
#include "core/qthelper-dates.h"
#include "core/save-xml.h"
#include "download_fixture.h"
#include "hw_dives.h"
#include "sim/hwostc3.h"
#include "sim/reefnet.h"
#include "support/tempdir.h"

using dcsim::bytes;
using hwdives::When;

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

dc_custom_io_t *g_io;
std::vector<std::string> g_texts; // the progress texts of the last download

dc_custom_io_t *sim_line(device_data_t *)
{
	return g_io;
}

class KnownDownload : public DownloadTest
{
      protected:
	void SetUp() override
	{
		DownloadTest::SetUp();
		dclib_custom_io_for = sim_line;
		progress_callback = [](const char *text) { g_texts.push_back(text); };
	}
	void TearDown() override
	{
		progress_callback = nullptr;
		dclib_custom_io_for = dclib_default_custom_io;
		DownloadTest::TearDown();
	}

      public:
	// One download on /dev/ttyUSB0 from the computer behind `io`.
	static QString download(dc_custom_io_t *io, const char *vendor, const char *product)
	{
		g_io = io;
		g_texts.clear();
		return run_download(vendor, product, "/dev/ttyUSB0", false, 20000);
	}

	// What "Accept" does with every downloaded dive checked.
	static void accept()
	{
		for (int i = 0; i < downloadTable.nr; i++)
			record_dive(downloadTable.dives[i]);
		downloadTable.nr = 0;
		process_dives(true, true);
	}
};

// A Sensus Ultra: its handshake reports firmware and serial, its dives are placed into a memory of
// eight pages, oldest first.
struct Ultra {
	dcsim::UltraLine line;
	dcsim::Ultra device{line};

	Ultra(unsigned int firmware, unsigned int devtime, const std::vector<std::pair<size_t, bytes>> &dives)
	{
		device.handshake =
		    dcsim::reefnet_with_crc(dcsim::ultra_handshake_body(firmware, 801, devtime));
		device.pages = dcsim::ultra_pages(8, dives);
		device.pages.push_back(bytes(dcsim::ULTRA_PAGE, 0xFF)); // the end of what was written
		line.device = &device;
	}
	QString download() { return KnownDownload::download(line.io(), "Reefnet", "Sensus Ultra"); }
};

const bytes ULTRA_DIVES[] = {dcsim::ultra_dive(5000, {1500, 1700, 1500}),
			     dcsim::ultra_dive(6000, {1600, 1800}),
			     dcsim::ultra_dive(6500, {1700, 1900, 1700})};
const bytes ULTRA_NEW = dcsim::ultra_dive(6900, {1800, 2000});
const dcsim::bytes *const NO_DIVE = nullptr;

std::vector<std::pair<size_t, bytes>> ultra_memory(const bytes *newest)
{
	std::vector<std::pair<size_t, bytes>> dives = {{100, ULTRA_DIVES[0]},
						       {dcsim::ULTRA_PAGE + 10, ULTRA_DIVES[1]},
						       {3 * dcsim::ULTRA_PAGE, ULTRA_DIVES[2]}};
	if (newest)
		dives.push_back({6 * dcsim::ULTRA_PAGE + 20, *newest});
	return dives;
}

// The start times of the log's dives.
std::vector<timestamp_t> log_starts()
{
	std::vector<timestamp_t> out;
	for (int i = 0; i < dive_table.nr; i++)
		out.push_back(dive_table.dives[i]->when);
	return out;
}

// The serial numbers of the known computers of this model.
std::vector<std::string> known_serials(const char *model)
{
	std::vector<std::string> out;
	for (const DiveComputerNode &node : dcList.snapshot())
		if (node.model == QLatin1String(model))
			out.push_back(node.serialNumber.toStdString());
	return out;
}

// A log written before serial numbers were kept with a computer whose parser reports none.
void forget_serial_numbers(const char *model)
{
	for (DiveComputerNode &node : dcList.dcMap)
		if (node.model == QLatin1String(model))
			node.serialNumber.clear();
}

// The log saved, the program started again and the log opened: only what the file holds is known.
void save_and_open_again(const TempDir &dir)
{
	const std::string file = dir.file("log.xml");
	ASSERT_EQ(save_dives(file.c_str()), 0);
	clear_dive_file_data();
	dcList.dcMap.clear();
	ASSERT_EQ(parse_file(file.c_str()), 0);
	process_dives(false, false);
}

// The id is made from model, firmware and serial number. After a firmware update (and a start of
// the program with the log saved before) the same computer is recognised by its model and serial
// number: the second download brings exactly the new dive, stops at the first dive already in the
// log, and no dive gets a second computer. A family whose parser reports no serial number, also
// with a log saved before serial numbers were kept, and an OSTC, whose parser reports it, as the
// control.
TEST_F(KnownDownload, AFirmwareUpdateBringsOnlyTheNewDives)
{
	struct Case {
		const char *name;
		const char *model;
		const char *serial;
		bool old_log; // the log holds no serial number of the computer
		int dives;    // on the computer before the update
		// Downloads with the firmware before (false) or after (true) the update, which brought
		// one new dive.
		std::function<QString(bool updated)> download;
	};
	const auto ultra = [](bool updated) {
		Ultra ultra(updated ? 0x22 : 0x21, dcsim::ULTRA_DEVTIME,
			    ultra_memory(updated ? &ULTRA_NEW : NO_DIVE));
		QString error = ultra.download();
		if (updated) {
			// The walk stopped at the newest dive of the log: the older pages were not read.
			EXPECT_LT(ultra.device.acks, ultra.device.pages.size() - 2);
		}
		return error;
	};
	const Case cases[] = {
	    {"Sensus Ultra, no serial number from the parser", "Reefnet Sensus Ultra", "801", false, 3,
	     ultra},
	    {"Sensus Ultra, log from before serial numbers were kept", "Reefnet Sensus Ultra", "801", true, 3,
	     ultra},
	    {"OSTC 3, serial number from the parser", "Heinrichs Weikamp OSTC 3", "1337", false, 3,
	     [](bool updated) {
		     dcsim::HwSim sim;
		     sim.version[0] = 0x39;
		     sim.version[1] = 0x05; // serial 1337: an OSTC 3
		     sim.version[2] = 0x02;
		     sim.version[3] = updated ? 0x05 : 0x04;
		     const When whens[] = {{2024, 6, 18, 10, 2},
					   {2024, 6, 16, 10, 2},
					   {2024, 6, 15, 10, 2},
					   {2024, 6, 14, 10, 2}};
		     const unsigned int first = updated ? 0 : 1;
		     for (unsigned int i = first; i < 4; i++)
			     hwdives::add_ostc3_dive(
				 sim, 3 - i,
				 hwdives::ostc3_dive(whens[i], 10 - i,
						     hwdives::profile(1500 + 100 * i, 300)));
		     return KnownDownload::download(sim.line.io(), "Heinrichs Weikamp", "OSTC 3");
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&dive_table);
		ASSERT_EQ(c.download(false).toStdString(), "");
		ASSERT_EQ(downloadTable.nr, c.dives);
		accept();
		if (c.old_log)
			forget_serial_numbers(c.model);
		TempDir dir;
		save_and_open_again(dir);
		ASSERT_EQ(dive_table.nr, c.dives);
		const std::vector<timestamp_t> before = log_starts();

		EXPECT_EQ(c.download(true).toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 1);
		for (timestamp_t when : before)
			EXPECT_GT(downloadTable.dives[0]->when, when);
		accept();

		ASSERT_EQ(dive_table.nr, c.dives + 1);
		for (int i = 0; i < dive_table.nr; i++) {
			const struct dive *d = dive_table.dives[i];
			EXPECT_EQ(d->dc.next, nullptr) << "dive " << i << " has a second computer";
			EXPECT_EQ(d->dc.deviceid, dive_table.dives[0]->dc.deviceid) << i;
		}
		// One known computer, with its serial number for the next update.
		EXPECT_EQ(known_serials(c.model), std::vector<std::string>{c.serial});
	}
}

// After a battery change the recorder's clock starts again: the dives of before cannot be dated
// from it any more. The download brings the dive since and stops at the first dive of the log,
// named by its date as the log has it.
TEST_F(KnownDownload, AfterAClockResetTheStopNamesTheDiveByItsDate)
{
	replace_pref_text(&prefs.date_format, "ddd MMM d, yyyy");
	replace_pref_text(&prefs.time_format, "h:mm AP");
	{
		Ultra before(0x21, dcsim::ULTRA_DEVTIME, ultra_memory(NO_DIVE));
		ASSERT_EQ(before.download().toStdString(), "");
	}
	ASSERT_EQ(downloadTable.nr, 3);
	accept();
	const struct dive *newest = dive_table.dives[dive_table.nr - 1];
	const std::string stop =
	    "Already downloaded dive at " + get_dive_date_string(newest->when).toStdString();

	const bytes since = dcsim::ultra_dive(30, {1500, 1900});
	Ultra after(0x21, 1000, ultra_memory(&since));
	EXPECT_EQ(after.download().toStdString(), "");
	ASSERT_EQ(downloadTable.nr, 1);
	EXPECT_GT(downloadTable.dives[0]->when, newest->when);
	EXPECT_TRUE(std::find(g_texts.begin(), g_texts.end(), stop) != g_texts.end()) << stop;
	EXPECT_FALSE(std::any_of(g_texts.begin(), g_texts.end(), [](const std::string &t) {
		return t.find("Already downloaded dive at Thu Jan 1, 1970") != std::string::npos;
	}));
}

} // namespace
