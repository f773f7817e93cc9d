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
#include "core/download/downloaded-dives.h"
#include "core/file.h"
#include "core/parse.h"
#include "core/qthelper-dates.h"
#include "core/save-xml.h"
#include "download_fixture.h"
#include "hw_dives.h"
#include "sim/divesystem.h"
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
		dcList.dcMap.clear();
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

	// What "Accept" does with every downloaded dive checked, or none.
	static void accept(bool keep = true)
	{
		record_downloaded_dives(&downloadTable, &downloadSites,
					std::vector<bool>((size_t)downloadTable.nr, keep));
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

// A DiveSystem iDive or Ratio iX3M with one dive at each start (seconds since 2008, oldest first),
// each laid out as its firmware stores dives.
struct Idive {
	dcsim::SimSerial line;
	dcsim::Idive computer;

	Idive(unsigned int model, unsigned int firmware, unsigned int serial,
	      const std::vector<unsigned int> &starts)
	{
		computer.model = model;
		computer.firmware = firmware;
		computer.serial = serial;
		for (size_t i = 0; i < starts.size(); i++)
			computer.dives[(unsigned int)i + 1] = computer.dive(
			    starts[i], dcsim::idive_profile(3 + (unsigned int)i, (unsigned int)i));
		computer.serve(line);
	}
	QString download(const char *vendor, const char *product)
	{
		QString error = KnownDownload::download(line.io(), vendor, product);
		EXPECT_TRUE(computer.malformed.empty());
		return error;
	}
	// The dives whose header was asked for.
	size_t headers() const { return computer.requests_of(computer.ix3m() ? 0x79 : 0xA0).size(); }
};

const unsigned int IDIVE_STARTS[] = {500000000, 500172800, 500345600, 500518400};

// The starts of the dives on the computer: three, and a fourth after the update.
std::vector<unsigned int> idive_starts(bool updated)
{
	return std::vector<unsigned int>(IDIVE_STARTS, IDIVE_STARTS + (updated ? 4 : 3));
}

// An iX3M whose firmware goes from `before` to `after`; after the update the walk reads the new
// dive and stops at the next one, the newest of the log.
std::function<QString(bool)> ix3m_update(unsigned int before, unsigned int after)
{
	return [=](bool updated) {
		Idive ix3m(34, updated ? after : before, 70123, idive_starts(updated));
		QString error = ix3m.download("Ratio", "iX3M Easy");
		if (updated) {
			EXPECT_EQ(ix3m.headers(), 2u);
		}
		return error;
	};
}

// Serial numbers of iDive Pro computers (firmware 1234): ours, whose id is larger than those of
// the eight others.
unsigned int our_idive_serial()
{
	unsigned int serial = 1000;
	while (calculate_sha1(3, 1234, serial) < 0xE0000000u)
		serial++;
	return serial;
}

std::vector<unsigned int> other_idive_serials()
{
	const uint32_t ours = calculate_sha1(3, 1234, our_idive_serial());
	std::vector<unsigned int> out;
	for (unsigned int serial = 2000; out.size() < 8; serial++)
		if (calculate_sha1(3, 1234, serial) < ours)
			out.push_back(serial);
	return out;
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

// The known computers, each as model, id and serial number.
std::vector<std::string> known_computers()
{
	std::vector<std::string> out;
	for (const DiveComputerNode &node : dcList.snapshot())
		out.push_back(QStringLiteral("%1 %2 %3")
				  .arg(node.model)
				  .arg(node.deviceId, 8, 16, QLatin1Char('0'))
				  .arg(node.serialNumber)
				  .toStdString());
	std::sort(out.begin(), out.end());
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
	dive_table.preexisting = 0; // a log opened: none of its dives is new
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
		// Downloads other computers of the same model into the log first, one dive each, and
		// answers how many.
		std::function<int()> others;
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
	const auto idive_pro = [](bool updated) {
		Idive ours(3, updated ? 1235 : 1234, our_idive_serial(), idive_starts(updated));
		QString error = ours.download("DiveSystem", "iDive Pro");
		if (updated) {
			EXPECT_EQ(ours.headers(), 2u);
		}
		return error;
	};
	const auto eight_idive_pros = [] {
		const std::vector<unsigned int> serials = other_idive_serials();
		for (size_t i = 0; i < serials.size(); i++) {
			Idive other(3, 1234, serials[i], {400000000 + 86400 * (unsigned int)i});
			EXPECT_EQ(other.download("DiveSystem", "iDive Pro").toStdString(), "");
			EXPECT_EQ(downloadTable.nr, 1);
			accept();
		}
		return (int)serials.size();
	};
	const std::string idive_serial = std::to_string(our_idive_serial());
	const Case cases[] = {
	    {"Sensus Ultra, no serial number from the parser", "Reefnet Sensus Ultra", "801", false, 3, ultra,
	     nullptr},
	    {"Sensus Ultra, log from before serial numbers were kept", "Reefnet Sensus Ultra", "801", true, 3,
	     ultra, nullptr},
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
	     },
	     nullptr},
	    // A 32-bit firmware number: past the 16-bit range of ids searched by firmware.
	    {"iX3M, firmware 39000000 to 40000000", "Ratio iX3M Easy", "70123", false, 3,
	     ix3m_update(39000000, 40000000), nullptr},
	    {"iX3M, firmware 39000000 to 40000000, log from before serial numbers were kept",
	     "Ratio iX3M Easy", "70123", true, 3, ix3m_update(39000000, 40000000), nullptr},
	    {"iX3M, firmware 20000000 to 21000000, log from before serial numbers were kept",
	     "Ratio iX3M Easy", "70123", true, 3, ix3m_update(20000000, 21000000), nullptr},
	    {"iX3M, firmware 65535 to 65536, log from before serial numbers were kept", "Ratio iX3M Easy",
	     "70123", true, 3, ix3m_update(65535, 65536), nullptr},
	    {"iX3M, firmware 65536 to 65537, log from before serial numbers were kept", "Ratio iX3M Easy",
	     "70123", true, 3, ix3m_update(65536, 65537), nullptr},
	    // A shop's loggers: ours is the last of nine serial-less computers of its model.
	    {"iDive Pro, the ninth of its model in a log from before serial numbers were kept",
	     "DiveSystem iDive Pro", idive_serial.c_str(), true, 3, idive_pro, eight_idive_pros},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&dive_table);
		dcList.dcMap.clear();
		const int others = c.others ? c.others() : 0;
		ASSERT_EQ(c.download(false).toStdString(), "");
		ASSERT_EQ(downloadTable.nr, c.dives);
		accept();
		if (c.old_log)
			forget_serial_numbers(c.model);
		TempDir dir;
		save_and_open_again(dir);
		ASSERT_EQ(dive_table.nr, others + c.dives);
		const std::vector<timestamp_t> before = log_starts();

		EXPECT_EQ(c.download(true).toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 1);
		for (timestamp_t when : before)
			EXPECT_GT(downloadTable.dives[0]->when, when);
		const uint32_t id = downloadTable.dives[0]->dc.deviceid;
		accept();

		ASSERT_EQ(dive_table.nr, others + c.dives + 1);
		int ours = 0;
		for (int i = 0; i < dive_table.nr; i++) {
			const struct dive *d = dive_table.dives[i];
			EXPECT_EQ(d->dc.next, nullptr) << "dive " << i << " has a second computer";
			ours += d->dc.deviceid == id;
		}
		EXPECT_EQ(ours, c.dives + 1);
		// One known computer with its serial number for the next update, beside the others
		// (which the log knows without theirs).
		std::vector<std::string> expected(others, "");
		expected.push_back(c.serial);
		std::vector<std::string> serials = known_serials(c.model);
		std::sort(serials.begin(), serials.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(serials, expected);
	}
}

// A second computer of a model the log knows is another computer, also on a dive both recorded
// from the same second (worn together): all its dives are new, under its own id.
TEST_F(KnownDownload, TwoComputersOfOneModelStayApart)
{
	{
		Idive first(34, 39000000, 111, idive_starts(false));
		ASSERT_EQ(first.download("Ratio", "iX3M Easy").toStdString(), "");
	}
	ASSERT_EQ(downloadTable.nr, 3);
	const uint32_t first_id = downloadTable.dives[0]->dc.deviceid;
	accept();
	TempDir dir;
	save_and_open_again(dir);

	const std::vector<unsigned int> starts = {IDIVE_STARTS[1], IDIVE_STARTS[3], IDIVE_STARTS[3] + 86400};
	Idive second(34, 40000000, 222, starts);
	ASSERT_EQ(second.download("Ratio", "iX3M Easy").toStdString(), "");
	ASSERT_EQ(downloadTable.nr, 3);
	for (int i = 0; i < downloadTable.nr; i++)
		EXPECT_EQ(downloadTable.dives[i]->dc.deviceid, calculate_sha1(34, 40000000, 222)) << i;
	EXPECT_NE(calculate_sha1(34, 40000000, 222), first_id);
	accept();

	// The shared dive has both computers; each other dive one.
	ASSERT_EQ(dive_table.nr, 5);
	int shared = 0;
	for (int i = 0; i < dive_table.nr; i++)
		shared += number_of_computers(dive_table.dives[i]) == 2;
	EXPECT_EQ(shared, 1);
	std::vector<std::string> serials = known_serials("Ratio iX3M Easy");
	std::sort(serials.begin(), serials.end());
	EXPECT_EQ(serials, (std::vector<std::string>{"111", "222"}));
}

// Two computers of one model worn together, known without serial numbers, share a dive recorded
// from the same second: that dive does not tell which of them is updated. The next dive of the
// walk does; the shared dive, read before, is not taken again.
TEST_F(KnownDownload, ADiveTwoComputersShareDoesNotTellThemApart)
{
	const uint32_t first_id = calculate_sha1(34, 39000000, 111);
	{
		Idive first(34, 39000000, 111, idive_starts(false));
		ASSERT_EQ(first.download("Ratio", "iX3M Easy").toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 3);
		accept();
		Idive other(34, 39000000, 333, {IDIVE_STARTS[0] - 86400, IDIVE_STARTS[2]});
		ASSERT_EQ(other.download("Ratio", "iX3M Easy").toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 2);
		accept();
	}
	forget_serial_numbers("Ratio iX3M Easy");
	TempDir dir;
	save_and_open_again(dir);
	ASSERT_EQ(dive_table.nr, 4);

	Idive updated(34, 40000000, 111, idive_starts(true));
	ASSERT_EQ(updated.download("Ratio", "iX3M Easy").toStdString(), "");
	// The new dive, the shared one and the one that told.
	EXPECT_EQ(updated.headers(), 3u);
	ASSERT_EQ(downloadTable.nr, 1);
	EXPECT_EQ(downloadTable.dives[0]->when, dive_table.dives[dive_table.nr - 1]->when + 172800);
	EXPECT_EQ(downloadTable.dives[0]->dc.deviceid, first_id);
	accept();

	ASSERT_EQ(dive_table.nr, 5);
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		const bool shared = d->when == dive_table.dives[3]->when;
		EXPECT_EQ(number_of_computers(d), shared ? 2 : 1) << i;
	}
	std::vector<std::string> serials = known_serials("Ratio iX3M Easy");
	std::sort(serials.begin(), serials.end());
	EXPECT_EQ(serials, (std::vector<std::string>{"", "111"}));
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

// The first download after a firmware update is cut before it meets a dive of the log, and the
// diver discards it (Retry, or leaves the page), or accepts it keeping none of its dives. The log
// knows the computer without its serial number, so only its dives tell it is this one: the cut
// download must not register the new id with the serial number, or Retry takes it for another
// computer and offers the whole memory again. Retry brings exactly the new dives, under the
// computer the log knows.
TEST_F(KnownDownload, ACutFirstDownloadAfterAnUpdateLeavesTheKnownComputers)
{
	const char *model = "Ratio iX3M Easy";
	const unsigned int before = 39000000, after = 40000000, serial = 70123;
	// Dive 3 is the newest of the log: the walk meets it at its third header with two new dives.
	const unsigned int newest_known = 3;
	enum Stop { SILENT, CANCEL, NAK };
	const struct {
		const char *name;
		Stop stop;
		unsigned int fresh; // new dives since the update
		bool accepted;	    // accepted with no dive kept, else discarded
	} cases[] = {
	    {"silent from the third header", SILENT, 2, false},
	    {"cancelled at the third header", CANCEL, 2, false},
	    {"a NAK for a header, three new dives", NAK, 3, false},
	    {"silent from the third header, accepted keeping none", SILENT, 2, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&dive_table);
		dcList.dcMap.clear();
		std::vector<unsigned int> starts(IDIVE_STARTS, IDIVE_STARTS + 3);
		{
			Idive old(34, before, serial, starts);
			ASSERT_EQ(old.download("Ratio", "iX3M Easy").toStdString(), "");
			ASSERT_EQ(downloadTable.nr, 3);
			accept();
		}
		forget_serial_numbers(model);
		TempDir dir;
		save_and_open_again(dir);
		ASSERT_EQ(dive_table.nr, 3);
		const uint32_t known_id = dive_table.dives[0]->dc.deviceid;
		const std::vector<std::string> known = known_computers();
		ASSERT_EQ(known_serials(model), std::vector<std::string>{""});
		for (unsigned int i = 0; i < c.fresh; i++)
			starts.push_back(IDIVE_STARTS[2] + 86400 * (i + 1));

		{
			Idive cut(34, after, serial, starts);
			bool stopped = false;
			cut.computer.nak = [&](const bytes &request, unsigned int) -> unsigned int {
				const bool known_header = request[0] == 0x79 && request[1] == newest_known;
				if (known_header && c.stop == CANCEL)
					import_thread_cancelled = 1;
				return known_header && c.stop == NAK ? 0x02 : 0;
			};
			cut.computer.spoil = [&](bytes &packet, const bytes &request) {
				stopped = stopped || (request[0] == 0x79 && request[1] == newest_known);
				if (stopped && c.stop == SILENT)
					packet.clear();
			};
			EXPECT_NE(cut.download("Ratio", "iX3M Easy").toStdString(), "");
			EXPECT_TRUE(stopped);
		}
		import_thread_cancelled = 0;
		EXPECT_LE(downloadTable.nr, (int)c.fresh);
		if (c.accepted)
			accept(false);
		EXPECT_EQ(dive_table.nr, 3);
		EXPECT_EQ(known_computers(), known) << "a computer registered by a download not taken in";

		Idive retry(34, after, serial, starts);
		EXPECT_EQ(retry.download("Ratio", "iX3M Easy").toStdString(), "");
		// The new dives, and the newest of the log that tells the computer and ends the walk.
		EXPECT_EQ(retry.headers(), c.fresh + 1);
		ASSERT_EQ(downloadTable.nr, (int)c.fresh);
		for (int i = 0; i < downloadTable.nr; i++) {
			EXPECT_GT(downloadTable.dives[i]->when, (timestamp_t)0);
			EXPECT_EQ(downloadTable.dives[i]->dc.deviceid, known_id) << i;
		}
		accept();
		ASSERT_EQ(dive_table.nr, 3 + (int)c.fresh);
		for (int i = 0; i < dive_table.nr; i++) {
			EXPECT_EQ(dive_table.dives[i]->dc.next, nullptr)
			    << "dive " << i << " has a second computer";
			EXPECT_EQ(dive_table.dives[i]->dc.deviceid, known_id) << i;
		}
		// The computer the log knows, now with its serial number for the next update.
		EXPECT_EQ(known_serials(model), std::vector<std::string>{std::to_string(serial)});
		const std::optional<DiveComputerNode> node = dcList.getExact(model, known_id);
		ASSERT_TRUE(node.has_value());
		EXPECT_EQ(node->serialNumber.toStdString(), std::to_string(serial));
	}
}

} // namespace
