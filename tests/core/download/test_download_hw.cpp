// Downloads from Heinrichs Weikamp computers through the whole download side: the download thread,
// the import driver, the serial transport and the real drivers, with the computers simulated
// behind the transport's custom I/O. Memories laid out from the computers' own layouts: a wrapped
// ring whose old dive is in the log, unreadable dives among good ones, a damaged depth record, a
// line that stalls, one that is unplugged and a cancel half-way.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/download/dclib-import.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/parse.h"
#include "download_fixture.h"
#include "sim/bytes.h"
#include "sim/hwostc.h"
#include "sim/hwostc3.h"
#include "hw_dives.h"

using dcsim::bytes;
using dcsim::ByteWriter;
using hwdives::add_ostc3_dive;
using hwdives::ostc3_dive;
using hwdives::profile;
using hwdives::When;

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

// The firmware (major, minor) and salinity byte a first-generation OSTC writes into a dive header.
struct Firmware {
	unsigned int major, minor, salinity;
};
// The older firmware that keeps no salinity.
const Firmware FW_193 = {1, 93, 0};

// A first-generation OSTC dive, layout 0x21 (the header holds the end of the dive): start marker,
// 57-byte header, one sample every 10 s of `depths` (millibar), end marker.
bytes ostc_dive(When end, unsigned int maxdepth_cm, const std::vector<unsigned int> &depths,
		unsigned int temperature_size = 2, Firmware firmware = FW_193)
{
	ByteWriter w(57, 0);
	w.seek(0).u8(0xFA).u8(0xFA).u8(0x21);
	w.seek(3).u8(end.month).u8(end.day).u8(end.year - 2000).u8(end.hour).u8(end.minute);
	w.seek(8).u16le(maxdepth_cm);
	w.seek(10).u16le(depths.size() / 6).u8(depths.size() % 6 * 10);
	w.seek(13).u16le(180);
	w.seek(15).u16le(1013);
	w.seek(19).u8(21).u8(0);
	w.seek(31).u8(1);
	w.seek(32).u8(firmware.major).u8(firmware.minor);
	w.seek(34).u16le(3456);
	w.seek(36).u8(10);
	// Temperature every 6th sample; a size other than 2 is what one firmware wrote.
	w.seek(37).u8(temperature_size << 4 | 6);
	w.seek(43).u8(firmware.salinity);
	w.seek(47).u16le(depths.size() * 10);
	bytes out = w;
	for (size_t i = 0; i < depths.size(); ++i) {
		bool temperature = (i + 1) % 6 == 0;
		ByteWriter s;
		s.u16le(depths[i]).u8(temperature ? 2 : 0);
		if (temperature)
			s.u16le(180);
		out.insert(out.end(), s.data().begin(), s.data().end());
	}
	out.push_back(0xFD);
	out.push_back(0xFD);
	return out;
}

// Places the dives into a 32 KiB profile memory at the given offsets; the rest is erased.
bytes memory(const std::vector<std::pair<unsigned int, bytes>> &dives)
{
	bytes mem(32768, 0xFF);
	for (const auto &[at, dive] : dives)
		for (size_t i = 0; i < dive.size(); ++i)
			mem[(at + i) % mem.size()] = dive[i];
	return mem;
}

// ---- the line between the program and the simulated computer -----------------------------------

// What happens on the line once the computer has taken `command` for the `nth` time and `reads`
// more reads went through: the line stalls (reads time out), is unplugged (reads fail), or the
// diver presses "Cancel" (as the controller does, from the user interface thread's flag).
enum class Fault { None, Stall, Unplug, Cancel };

struct Line {
	dc_custom_io_t io;
	dc_custom_io_t *inner = nullptr;
	Fault fault = Fault::None;
	unsigned char command = 0;
	unsigned int nth = 1, reads = 0;
	unsigned int seen = 0, after = 0, reads_after_fault = 0;

	bool due() const { return fault != Fault::None && seen >= nth && after >= reads; }
};
Line g_line;

dc_status_t line_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	if (g_line.due()) {
		g_line.reads_after_fault++;
		switch (g_line.fault) {
		case Fault::Stall:
			if (actual)
				*actual = 0;
			return DC_STATUS_TIMEOUT;
		case Fault::Unplug:
			if (actual)
				*actual = 0;
			return DC_STATUS_IO;
		case Fault::Cancel:
			import_thread_cancelled = 1;
			break;
		case Fault::None:
			break;
		}
	}
	if (g_line.seen >= g_line.nth)
		g_line.after++;
	return g_line.inner->serial_read(g_line.inner, data, size, actual);
}

dc_status_t line_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	if (size && *static_cast<const unsigned char *>(data) == g_line.command)
		g_line.seen++;
	return g_line.inner->serial_write(g_line.inner, data, size, actual);
}

dc_custom_io_t *line_for(device_data_t *)
{
	return &g_line.io;
}

// ---- fixture -----------------------------------------------------------------------------------

class HwDownload : public DownloadTest
{
      protected:
	void SetUp() override
	{
		DownloadTest::SetUp();
		g_line = Line();
		dclib_custom_io_for = line_for;
	}
	void TearDown() override
	{
		dclib_custom_io_for = dclib_default_custom_io;
		DownloadTest::TearDown();
	}
	// Runs one download from this computer's line on /dev/ttyUSB0 and keeps every dive it gave,
	// as "Accept" does, so that the next download sees them in the log.
	QString download(dcsim::SimSerial &line, const char *product, bool keep = false)
	{
		g_line.inner = line.io();
		g_line.io = *line.io();
		g_line.io.serial_read = line_read;
		g_line.io.serial_write = line_write;
		const QString error =
		    run_download("Heinrichs Weikamp", product, "/dev/ttyUSB0", false, 20000);
		if (keep) {
			for (int i = 0; i < downloadTable.nr; i++)
				record_dive_to_table(downloadTable.dives[i], &dive_table);
			downloadTable.nr = 0;
		}
		return error;
	}
	// The downloaded dives' start times as "YYYY-MM-DD hh:mm", in the order they came.
	static std::vector<std::string> starts() { return hwdives::download_starts(); }
};

const When OLD = {2023, 3, 4, 11, 2}, OLDER = {2023, 2, 1, 9, 2}, WRAPPED = {2024, 5, 1, 10, 2},
	   NEW = {2024, 6, 15, 10, 2}, NEWER = {2024, 6, 16, 10, 2};

// The dives are 2 minutes long: the start is the end minus 2 minutes.
TEST_F(HwDownload, OstcRingAndUnreadableDives)
{
	const bytes older = ostc_dive(OLDER, 1000, profile(1000)), old = ostc_dive(OLD, 2000, profile(2000)),
		    wrapped = ostc_dive(WRAPPED, 1500, profile(1500)),
		    fresh = ostc_dive(NEW, 3000, profile(3000)),
		    newer = ostc_dive(NEWER, 1200, profile(1200));
	const bytes month0 = ostc_dive({2024, 0, 20, 10, 2}, 800, profile(800));
	const bytes bad_size = ostc_dive({2024, 6, 10, 10, 2}, 900, profile(900), 3);

	struct Case {
		const char *name;
		bytes first;  // memory of a first download, kept in the log; empty: none
		bytes memory; // memory of the download under test
		std::vector<std::string> arrived;
		const char *error;
	};
	const unsigned int END = 32768 - 700;
	const Case cases[] = {
	    {"ring wrapped: the new dive at the start arrives, the old one at the end is left out",
	     memory({{0, old}}),
	     memory({{0, fresh}, {END, old}}),
	     {"2024-06-15 10:00"},
	     ""},
	    {"a dive across the edge of the memory is joined and comes between the new and the old",
	     memory({{END - 400, old}}),
	     memory({{300, fresh}, {END - 400, old}, {32768 - 200, wrapped}}),
	     {"2024-06-15 10:00", "2024-05-01 10:00"},
	     ""},
	    {"not wrapped: newest last in memory",
	     {},
	     memory({{0, older}, {1000, old}, {2000, fresh}}),
	     {"2024-06-15 10:00", "2023-03-04 11:00", "2023-02-01 09:00"},
	     ""},
	    {"month 0 is read as January; a dive of a wrong record size is skipped, the older ones come",
	     {},
	     memory({{0, older}, {1000, month0}, {2000, bad_size}, {3000, newer}}),
	     {"2024-06-16 10:00", "2024-01-20 10:00", "2023-02-01 09:00"},
	     "One dive could not be read and was left out: Dive 2 (2024-06-10 10:00) could not be read: "
	     "Unexpected sample size."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&dive_table);
		if (!c.first.empty()) {
			dcsim::OstcSim sim;
			sim.profile = c.first;
			ASSERT_EQ(download(sim.line, "OSTC Mk2", true), "");
			ASSERT_GT(dive_table.nr, 0);
		}
		dcsim::OstcSim sim;
		sim.profile = c.memory;
		EXPECT_EQ(download(sim.line, "OSTC Mk2").toStdString(), c.error);
		EXPECT_EQ(starts(), c.arrived);
	}
}

// Dives written one after the other into the 32 KiB ring from `origin`, as the computer writes
// them: each 100 minutes long, starting at the given times (minute below 20, hour below 22).
bytes written(unsigned int origin, const std::vector<When> &starts)
{
	std::vector<std::pair<unsigned int, bytes>> dives;
	unsigned int at = origin;
	for (const When &s : starts) {
		const When end = {s.year, s.month, s.day, s.hour + 1, s.minute + 40};
		dives.push_back({at, ostc_dive(end, 2000, profile(2000, 600))});
		at = (at + dives.back().second.size()) % 32768;
	}
	return memory(dives);
}

std::string text_of(const When &w)
{
	char text[32];
	snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", w.year, w.month, w.day, w.hour, w.minute);
	return text;
}

// Real memories are not in date order: a battery change resets the clock to 2000, and an old block
// is kept between newer ones. A second download, after one of an older image of the same memory,
// brings exactly the dives written since, wherever they sit and whatever their dates; a third
// brings nothing, and no dive is in the log twice.
TEST_F(HwDownload, OstcNewDivesArriveWhereverTheDatesFall)
{
	struct Case {
		const char *name;
		unsigned int origin;	 // where the first dive was written
		std::vector<When> dives; // in the order the computer wrote them
		size_t before;		 // how many of them the older image holds
	};
	const Case cases[] = {
	    {"clock reset by a battery change, new dives dated 2000 and after the clock was set",
	     26000,
	     {{2023, 4, 1, 9, 2},
	      {2023, 4, 2, 9, 2},
	      {2023, 4, 3, 9, 2},
	      {2023, 4, 4, 9, 2},
	      {2000, 1, 1, 0, 12},
	      {2000, 1, 1, 2, 5},
	      {2000, 1, 2, 0, 3},
	      {2000, 1, 3, 0, 3},
	      {2000, 1, 4, 1, 3},
	      {2023, 5, 10, 8, 2},
	      {2023, 5, 11, 8, 2}},
	     7},
	    {"an old block between newer ones, a new dive in that block",
	     0,
	     {{2024, 1, 5, 9, 2},
	      {2024, 1, 6, 9, 2},
	      {2024, 1, 7, 9, 2},
	      {2022, 8, 1, 9, 2},
	      {2022, 8, 2, 9, 2},
	      {2022, 8, 3, 9, 2},
	      {2024, 2, 1, 9, 2},
	      {2024, 2, 2, 9, 2}},
	     5},
	    {"dates falling four times, the ring wrapped over the oldest dives",
	     1000,
	     {{2021, 3, 1, 9, 2},
	      {2021, 3, 2, 9, 2},
	      {2021, 3, 3, 9, 2},
	      {2000, 1, 1, 0, 2},
	      {2000, 1, 1, 3, 2},
	      {2021, 6, 1, 9, 2},
	      {2021, 6, 2, 9, 2},
	      {2019, 11, 1, 9, 2},
	      {2019, 11, 2, 9, 2},
	      {2019, 11, 3, 9, 2},
	      {2021, 7, 1, 9, 2},
	      {2001, 1, 1, 0, 2},
	      {2001, 1, 1, 5, 2},
	      {2021, 8, 1, 9, 2},
	      {2021, 8, 2, 9, 2},
	      {2021, 8, 3, 9, 2}},
	     9},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&dive_table);
		const std::vector<When> older(c.dives.begin(), c.dives.begin() + c.before);
		dcsim::OstcSim first;
		first.profile = written(c.origin, older);
		ASSERT_EQ(download(first.line, "OSTC Mk2", true), "");
		ASSERT_EQ(dive_table.nr, (int)c.before);

		dcsim::OstcSim second;
		second.profile = written(c.origin, c.dives);
		EXPECT_EQ(download(second.line, "OSTC Mk2"), "");
		std::vector<std::string> arrived = starts(), expected;
		for (size_t i = c.before; i < c.dives.size(); i++)
			expected.push_back(text_of(c.dives[i]));
		std::sort(arrived.begin(), arrived.end());
		std::sort(expected.begin(), expected.end());
		EXPECT_EQ(arrived, expected);
		for (int i = 0; i < downloadTable.nr; i++)
			record_dive_to_table(downloadTable.dives[i], &dive_table);
		downloadTable.nr = 0;

		dcsim::OstcSim third;
		third.profile = second.profile;
		EXPECT_EQ(download(third.line, "OSTC Mk2"), "");
		EXPECT_EQ(starts(), std::vector<std::string>());

		// every dive the computer wrote is in the log once
		std::vector<std::string> all = hwdives::download_starts(&dive_table);
		std::vector<std::string> wanted;
		for (const When &w : c.dives)
			wanted.push_back(text_of(w));
		std::sort(all.begin(), all.end());
		std::sort(wanted.begin(), wanted.end());
		EXPECT_EQ(all, wanted);
	}
}

// Without a salinity byte the deepest sample agrees with the header's maximum depth; a damaged
// record's impossible depth is dropped and the header's maximum stays.
TEST_F(HwDownload, OstcDepthsAsTheComputerLoggedThem)
{
	std::vector<unsigned int> damaged = profile(4660);
	damaged[3] = 37980;
	dcsim::OstcSim sim;
	sim.profile =
	    memory({{0, ostc_dive(OLD, 7500, profile(7500))}, {1000, ostc_dive(NEW, 4660, damaged)}});
	ASSERT_EQ(download(sim.line, "OSTC Mk2"), "");
	ASSERT_EQ(downloadTable.nr, 2);
	EXPECT_EQ(downloadTable.dives[0]->maxdepth.mm, 46600);
	for (int i = 0; i < downloadTable.dives[0]->dc.samples; i++)
		EXPECT_LE(downloadTable.dives[0]->dc.sample[i].depth.mm, 46600) << i;
	EXPECT_EQ(downloadTable.dives[1]->maxdepth.mm, 75000);
}

// Every first-generation firmware below 2.0 counts one millibar as one centimetre in its header,
// whatever its salinity byte says: the deepest sample agrees with the header's maximum depth.
// Firmware 2.x converts with the salinity, header and samples alike.
TEST_F(HwDownload, OstcDepthsByFirmware)
{
	const struct {
		const char *name;
		Firmware firmware;
		unsigned int deepest_mbar, header_cm;
		int deepest_mm;
	} cases[] = {
	    {"1.80 in salt water", {1, 80, 103}, 4660, 4660, 46600},
	    {"1.35 in fresh water", {1, 35, 100}, 9528, 9528, 95280},
	    {"1.96 in salt water, deep", {1, 96, 104}, 9528, 9528, 95280},
	    {"2.02 in salt water keeps the salinity", {2, 2, 103}, 4660, 4613, 46135},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::OstcSim sim;
		sim.profile =
		    memory({{0, ostc_dive(NEW, c.header_cm, profile(c.deepest_mbar), 2, c.firmware)}});
		ASSERT_EQ(download(sim.line, "OSTC Mk2"), "");
		ASSERT_EQ(downloadTable.nr, 1);
		const struct divecomputer &dc = downloadTable.dives[0]->dc;
		int deepest = 0;
		for (int i = 0; i < dc.samples; i++)
			deepest = std::max(deepest, dc.sample[i].depth.mm);
		EXPECT_EQ(deepest, c.deepest_mm);
		if (c.firmware.major < 2) {
			EXPECT_EQ(downloadTable.dives[0]->maxdepth.mm, (int)c.header_cm * 10);
		}
		clear_table(&downloadTable);
	}
}

// A line that fails half-way: the diver is told what happened in words; whole dives received
// before stay.
TEST_F(HwDownload, StallUnplugAndCancel)
{
	struct Case {
		const char *name;
		bool ostc3;
		Fault fault;
		unsigned int nth;   // the fault comes after this many dive commands (OSTC3) or
		unsigned int reads; // this many reads after the memory command (OSTC)
		std::vector<std::string> kept;
		const char *error;
	};
	const std::vector<std::string> none;
	const Case cases[] = {
	    {"OSTC memory stalls", false, Fault::Stall, 1, 6, none,
	     "The dive computer stopped answering on /dev/ttyUSB0 after 0 dives; check the cable and that "
	     "it is in PC mode"},
	    {"OSTC unplugged", false, Fault::Unplug, 1, 6, none,
	     "The connection to the dive computer on /dev/ttyUSB0 was lost after 0 dives (Failed to "
	     "receive the answer.); check the cable and that it is in PC mode"},
	    {"OSTC cancelled during the memory", false, Fault::Cancel, 1, 6, none, "Download cancelled"},
	    {"OSTC3 stalls in the third dive",
	     true,
	     Fault::Stall,
	     3,
	     0,
	     {"2024-06-16 09:12", "2024-06-15 09:12"},
	     "The dive computer stopped answering on /dev/ttyUSB0 after 2 dives; check the cable and that "
	     "it is in PC mode"},
	    {"OSTC3 unplugged in the third dive",
	     true,
	     Fault::Unplug,
	     3,
	     0,
	     {"2024-06-16 09:12", "2024-06-15 09:12"},
	     "The connection to the dive computer on /dev/ttyUSB0 was lost after 2 dives (Failed to "
	     "receive the echo.); check the cable and that it is in PC mode"},
	    {"OSTC3 cancelled in the second dive",
	     true,
	     Fault::Cancel,
	     2,
	     1,
	     {"2024-06-16 09:12"},
	     "Download cancelled; the dive received is kept"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		g_line = Line();
		g_line.fault = c.fault;
		g_line.nth = c.nth;
		g_line.reads = c.reads;
		QString error;
		if (c.ostc3) {
			dcsim::HwSim sim;
			sim.version[0] = 0x39;
			sim.version[1] = 0x30;
			const When whens[] = {NEWER, NEW, OLD, OLDER};
			for (unsigned int i = 0; i < 4; i++)
				add_ostc3_dive(sim, 3 - i,
					       ostc3_dive(whens[i], 10 - i, profile(1500 + 100 * i, 300)));
			g_line.command = 0x66;
			error = download(sim.line, "OSTC 3");
		} else {
			dcsim::OstcSim sim;
			sim.profile = memory({{0, ostc_dive(OLD, 2000, profile(2000))}});
			sim.line.set_trickle(true); // the memory in pieces, as from a real line
			g_line.command = 0x61;
			error = download(sim.line, "OSTC Mk2");
			if (c.fault == Fault::Cancel) {
				// Heard between pieces: the rest of the 32 KiB memory is not read.
				EXPECT_LE(g_line.reads_after_fault, 1u);
				EXPECT_GT(sim.line.pending_input(), 20000u);
			}
		}
		EXPECT_EQ(error.toStdString(), c.error);
		EXPECT_EQ(starts(), c.kept);
	}
	import_thread_cancelled = 0;
}

} // namespace
