// The Frog and OSTC3 family drivers against a simulated computer: the command protocol (echo, data,
// ready byte), the logbook walk of a download, texts, settings, the clock and the service mode.
#include "hw_ostc3.h"

#include "dclib/buffer.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/hwostc3.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;
using dcsim::HwSim;
using dcsim::SimSerial;

namespace
{

// A dive of the OSTC3 family: a 256-byte header equal to its full logbook entry, then the profile.
struct Ostc3Dive {
	// Position in the logbook, 0 to 255. It picks the 256-byte slot in the full logbook, the
	// 16-byte slot in the compact one and the stored dive that a dive command with this index byte
	// gets.
	unsigned int index;
	// Running number of the dive. The tests give the newest dive the highest number, and the walk
	// starts there wherever that entry lies.
	unsigned int number;
	unsigned int profile; // profile length as stored
	unsigned int firmware;
	bytes fingerprint;
};

// Field offsets the driver depends on: stored length at 9 and fingerprint at 12, both also found
// in the compact entry, firmware at 48 and dive number at 80. Firmware is big-endian while the
// numbers around it are little-endian.
bytes ostc3_header(const Ostc3Dive &d)
{
	ByteWriter w(256, 0);
	w.seek(9).u24le(d.profile);
	w.seek(12).raw(d.fingerprint);
	w.seek(48).u16be(d.firmware);
	w.seek(80).u16le(d.number);
	return w;
}

// Lays the dives out in both logbooks and the dive store; the length follows the firmware rule
// when `full_rule` is set.
void add_ostc3_dive(HwSim &sim, const Ostc3Dive &d, bool full_rule = false)
{
	bytes header = ostc3_header(d);
	std::copy(header.begin(), header.end(), sim.full.begin() + d.index * 256);
	// The compact entry packs the same facts closer together: length in bytes 0 to 2, the five
	// fingerprint bytes in 3 to 7, the number in 13 and 14. No firmware is laid down here, so a
	// rule that depends on firmware can be tried on the full logbook alone.
	ByteWriter entry(16, 0);
	entry.u24le(d.profile).raw(d.fingerprint).seek(13).u16le(d.number);
	std::copy(entry.data().begin(), entry.data().end(), sim.compact.begin() + d.index * 16);
	// Bytes the computer sends for the dive, header included. A stored length of 100 gives 353, or
	// 350 under the firmware rule with firmware 92. A stored length of 3 gives 256, exactly the
	// header. Below that the loop adds nothing and the stored dive stays at 256 bytes.
	unsigned int length = d.profile + 253 - (full_rule && d.firmware <= 92 ? 3 : 0);
	bytes dive = header;
	for (unsigned int i = 256; i < length; ++i)
		dive.push_back((unsigned char)(i * 7 + d.index));
	sim.dives[d.index] = dive;
}

// Collects what the callbacks receive during one download. Use a fresh one for each download: the
// dive count drives `stop_after`, and the last progress event is the yardstick for the next.
struct Download {
	std::vector<bytes> dives;
	std::vector<bytes> fingerprints;
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	unsigned int stop_after = 0; // 0: take every dive
	bool sane = true;	     // progress never ran backwards
};

// Copies the dive and its fingerprint into vectors of its own, so the test can compare them after
// the device is closed. The return value steers the walk: nonzero asks for the next dive, 0 stops.
// With `stop_after` at 1 the first dive already makes 1 < 1 false and ends the download.
int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp, unsigned int fsize,
	    void *userdata)
{
	auto *dl = static_cast<Download *>(userdata);
	dl->dives.emplace_back(data, data + size);
	dl->fingerprints.emplace_back(fp, fp + fsize);
	return dl->stop_after == 0 || dl->dives.size() < dl->stop_after;
}

// Compares each progress event with the one before it. Equal values pass, a smaller `current`
// clears `sane` for good. The maximum is not compared here, since it may change once the logbook
// shows how much there is to fetch.
void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	auto *dl = static_cast<Download *>(userdata);
	if (event == DC_EVENT_PROGRESS) {
		auto p = *static_cast<const dc_event_progress_t *>(data);
		if (!dl->progress.empty() && p.current < dl->progress.back().current)
			dl->sane = false;
		dl->progress.push_back(p);
	} else if (event == DC_EVENT_DEVINFO) {
		dl->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	}
}

const dc_descriptor_t *ostc3_descriptor()
{
	return dcsim::find_descriptor("Heinrichs Weikamp", "OSTC 3");
}

const dc_descriptor_t *frog_descriptor()
{
	return dcsim::find_descriptor("Heinrichs Weikamp", "Frog");
}

// Opens through the descriptor table, runs a download and closes.
dc_status_t download(dcsim::Context &ctx, HwSim &sim, Download &dl, const bytes &fingerprint = {},
		     const dc_descriptor_t *descriptor = nullptr)
{
	// The simulated line has to be in the context before the open, because the open already talks
	// to the port.
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	dc_status_t rc =
	    dc_device_open(&device, ctx, descriptor ? descriptor : ostc3_descriptor(), "/dev/ttyACM0");
	// A failed open leaves no device to close, so its status goes straight back to the test.
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// Events are hooked up after the open and before the walk, so the collected progress belongs
	// to the download alone.
	dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO, on_event, &dl);
	if (!fingerprint.empty()) {
		EXPECT_EQ(dc_device_set_fingerprint(device, fingerprint.data(), fingerprint.size()),
			  DC_STATUS_SUCCESS);
	}
	// The status of the walk is kept and returned after the close. The close runs even when the
	// walk failed, and it has to succeed then too.
	rc = dc_device_foreach(device, on_dive, &dl);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	return rc;
}

// Lists the index bytes of the dives asked for, in order. The command byte 66 and its index go out
// as two writes, so the write after each "write 66" is taken and its leading "write " of six
// characters cut off: "write 66", "write FF" yields "FF".
std::vector<std::string> dive_commands(const HwSim &sim)
{
	std::vector<std::string> out;
	const auto w = sim.writes();
	for (size_t i = 0; i + 1 < w.size(); ++i)
		if (w[i] == "write 66")
			out.push_back(w[i + 1].substr(6));
	return out;
}

// Runs every test twice, once with the simulated line handing over answers whole and once in
// trickle mode, so that no test passes just because an answer arrived in one piece.
class HwOstc3 : public ::testing::TestWithParam<bool>
{
      protected:
	// Reaches the fixture's own simulator only. A test that builds another HwSim must pass
	// GetParam() to it as well, or both runs would exercise the same mode there.
	void SetUp() override { sim.line.set_trickle(GetParam()); }
	dcsim::Context ctx;
	HwSim sim;
};

INSTANTIATE_TEST_SUITE_P(Answers, HwOstc3, ::testing::Values(false, true),
			 [](const auto &info) { return info.param ? "Trickle" : "Whole"; });

} // namespace

TEST_P(HwOstc3, OpenSetsUpTheLineAndSendsNothingUntilNeeded)
{
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.line.trace(), (std::vector<std::string>{"open /dev/ttyACM0", "configure 115200 8 0 0 0",
							      "timeout 3000", "sleep 300", "purge 3"}));
	// The pause shows up twice, in the trace of the line and in the list kept by the context. This
	// checks that the open sleeps once and no more.
	EXPECT_EQ(ctx.sleeps(), std::vector<unsigned int>{300});
	// Still in the open state: close sends no exit command.
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_TRUE(sim.writes().empty());
	EXPECT_TRUE(sim.line.errors().empty());
}

TEST_P(HwOstc3, DownloadWalksNewestFirstAcrossTheRingOfEntries)
{
	// Serial number little-endian in bytes 0 and 1, firmware big-endian in bytes 2 and 3: 12345 is
	// stored as 39 30, and 0A 05 must come back as 0x0A05.
	sim.version = ByteWriter(64, 0).u16le(12345).u16be(0x0A05);
	// The second byte is the model that devinfo has to report, here 0x0A.
	sim.descriptor = hex("00 0A 00 01 07");
	// The newest dive sits at entry 1, so the walk goes 1, 0, 255.
	add_ostc3_dive(sim, {255, 7, 40, 100, hex("0101010101")});
	// Stored length 3 is the smallest that still covers the header: 3 + 253 = 256.
	add_ostc3_dive(sim, {0, 8, 3, 100, hex("0202020202")});
	add_ostc3_dive(sim, {1, 9, 1000, 100, hex("0303030303")});

	Download dl;
	ASSERT_EQ(download(ctx, sim, dl), DC_STATUS_SUCCESS);
	EXPECT_EQ(dive_commands(sim), (std::vector<std::string>{"01", "00", "FF"}));
	ASSERT_EQ(dl.dives.size(), 3u);
	EXPECT_EQ(dl.dives[0], sim.dives[1]);
	EXPECT_EQ(dl.dives[1], sim.dives[0]);
	EXPECT_EQ(dl.dives[2], sim.dives[255]);
	EXPECT_EQ(dl.dives[1].size(), 256u); // the shortest dive: header only
	EXPECT_EQ(dl.fingerprints[0], hex("0303030303"));
	EXPECT_EQ(dl.fingerprints[2], hex("0101010101"));

	ASSERT_EQ(dl.devinfo.size(), 1u);
	EXPECT_EQ(dl.devinfo[0].serial, 12345u);
	EXPECT_EQ(dl.devinfo[0].firmware, 0x0A05u);
	EXPECT_EQ(dl.devinfo[0].model, 0x0Au);

	// Progress: whole logbook, then every dive and its index byte, ending at the maximum.
	ASSERT_FALSE(dl.progress.empty());
	EXPECT_TRUE(dl.sane);
	EXPECT_EQ(dl.progress.back().current, dl.progress.back().maximum);
	// The compact logbook takes 256 entries of 16 bytes, which is 4096. The dives add their stored
	// lengths plus 253: 1000, 3 and 40 become 1253, 256 and 293. One index byte for each of the
	// three dives brings the total to 5901.
	EXPECT_EQ(dl.progress.back().maximum, 4096u + (1253 + 256 + 293) + 3);

	// Compact logbook, init, descriptor, version; exit at close.
	auto w = sim.writes();
	EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4),
		  (std::vector<std::string>{"write BB", "write 60", "write 69", "write 6D"}));
	EXPECT_EQ(w.back(), "write FF");
	EXPECT_TRUE(sim.line.errors().empty());
	// No byte may be left over: an answer read too short would leave its tail on the line, to be
	// mistaken for the echo of the next command.
	EXPECT_EQ(sim.line.pending_input(), 0u);

	// Answers come in pieces of 1024 bytes, or all the line holds when that is more.
	auto reads = sim.line.trace("read");
	// In trickle mode the 4096 bytes of the compact logbook need four reads of 1024, and a long
	// dive may add more, hence "at least". When the whole answer is waiting, one read of 4096
	// takes it.
	if (GetParam()) {
		EXPECT_GE(std::count(reads.begin(), reads.end(), "read 1024"), 4);
	} else {
		EXPECT_EQ(std::count(reads.begin(), reads.end(), "read 4096"), 1);
	}
}

TEST_P(HwOstc3, FingerprintStopsTheWalk)
{
	add_ostc3_dive(sim, {0, 1, 10, 100, hex("0101010101")});
	add_ostc3_dive(sim, {1, 2, 10, 100, hex("0202020202")});
	add_ostc3_dive(sim, {2, 3, 10, 100, hex("0303030303")});

	Download older;
	ASSERT_EQ(download(ctx, sim, older, hex("0101010101")), DC_STATUS_SUCCESS);
	// The walk meets entries 2 and 1, then the dive with the known fingerprint. That dive itself
	// is not delivered, so two remain.
	EXPECT_EQ(older.dives.size(), 2u);

	// Nothing new: no dive command at all.
	HwSim again;
	again.line.set_trickle(GetParam());
	// Copying the logbook without the dives is enough here, because the newest entry already
	// matches and the walk ends before a dive is asked for.
	again.compact = sim.compact;
	Download none;
	ASSERT_EQ(download(ctx, again, none, hex("0303030303")), DC_STATUS_SUCCESS);
	EXPECT_TRUE(none.dives.empty());
	EXPECT_TRUE(dive_commands(again).empty());
	EXPECT_TRUE(none.sane);
	// With no dive to fetch, the maximum stays at the size of the compact logbook.
	EXPECT_EQ(none.progress.back().maximum, 4096u);

	// The caller stops after the first dive.
	HwSim once;
	once.line.set_trickle(GetParam());
	once.compact = sim.compact;
	once.dives = sim.dives;
	Download first;
	first.stop_after = 1;
	// A stop asked for by the dive callback is a normal end, so the status is success and not an
	// error or a cancel.
	ASSERT_EQ(download(ctx, once, first), DC_STATUS_SUCCESS);
	EXPECT_EQ(dive_commands(once), std::vector<std::string>{"02"});
}

// Logbook layouts: which logbook answers, which lengths the dives get, and how a walk ends.
struct LayoutCase {
	const char *name;
	bool full;				// the computer knows only the full logbook
	std::vector<Ostc3Dive> dives;		// laid out as given
	// A 0 stands for a dive handed over with no data. It still counts as delivered, so it differs
	// from a dive that is missing from the list.
	std::vector<unsigned int> expect_sizes; // of the dives delivered, in order
	dc_status_t status;
	const char *error;   // error line, or ""
	const char *warning; // warning line, or ""
};

TEST_P(HwOstc3, LogbookLayouts)
{
	const bytes f1 = hex("1111111111"), f2 = hex("2222222222"), f3 = hex("3333333333");
	// Sizes follow newest first. In the full logbook, entry 1 with firmware 93 gives 100 + 253 =
	// 353 and entry 0 with firmware 92 gives 350. In the case with the gap, entry 3 gives 10 + 253
	// = 263, then empty entry 2 ends the walk with a warning and the older dives are not
	// delivered. The two short cases both come to 255, one byte less than a header: 2 + 253, and 5
	// + 253 - 3.
	const std::vector<LayoutCase> cases = {
	    {"compact",
	     false,
	     {{0, 1, 100, 90, f1}, {1, 2, 100, 95, f2}},
	     {353, 353},
	     DC_STATUS_SUCCESS,
	     "",
	     ""},
	    {"full, firmware 92 counts 3 bytes less",
	     true,
	     {{0, 1, 100, 92, f1}, {1, 2, 100, 93, f2}},
	     {353, 350},
	     DC_STATUS_SUCCESS,
	     "",
	     ""},
	    {"empty entry inside the counted range",
	     false,
	     {{0, 1, 10, 100, f1}, {1, 2, 10, 100, f2}, {3, 4, 10, 100, f3}},
	     {263},
	     DC_STATUS_SUCCESS,
	     "",
	     "Unexpected empty header found."},
	    {"profile length below 3",
	     false,
	     {{0, 1, 2, 100, f1}},
	     {0}, // handed over empty, so that the diver hears of it
	     DC_STATUS_SUCCESS,
	     "",
	     "The logbook gives the dive a length too short for its header."},
	    {"firmware 92 with profile length below 6",
	     true,
	     {{0, 1, 5, 92, f1}},
	     {0}, // handed over empty, so that the diver hears of it
	     DC_STATUS_SUCCESS,
	     "",
	     "The logbook gives the dive a length too short for its header."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.line.set_trickle(GetParam());
		// Refusing 0x6D, the compact logbook command, makes the driver fall back to the full
		// logbook.
		if (c.full)
			s.unknown.insert(0x6D);
		for (const auto &d : c.dives)
			add_ostc3_dive(s, d, c.full);
		Download dl;
		EXPECT_EQ(download(context, s, dl), c.status);
		std::vector<unsigned int> sizes;
		for (const auto &d : dl.dives)
			sizes.push_back(d.size());
		EXPECT_EQ(sizes, c.expect_sizes);
		EXPECT_TRUE(dl.sane);
		// The fallback to the full logbook logs the refused command, nothing else.
		std::vector<std::string> expect_errors;
		if (c.full)
			expect_errors.push_back("Unsupported command.");
		if (*c.error)
			expect_errors.push_back(c.error);
		// The whole list is compared, so an additional error line fails the case as surely as a
		// missing one.
		EXPECT_EQ(context.messages(DC_LOGLEVEL_ERROR), expect_errors);
		if (*c.warning) {
			EXPECT_TRUE(context.logged(DC_LOGLEVEL_WARNING, c.warning));
		}
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_TRUE(dive_commands(s).empty()); // refused before any dive command
		}
		// Checks both directions: the full logbook command 0x61 must go out after a refusal, and
		// must not go out when the compact logbook answered, which would cost a needless transfer
		// of 256 bytes per entry.
		bool asked_full = false;
		for (const auto &line : s.writes())
			asked_full |= line == "write 61";
		EXPECT_EQ(asked_full, c.full);
	}
}

TEST_P(HwOstc3, FullLogbookDiveThatDoesNotMatchItsEntryIsStillHandedOver)
{
	sim.unknown.insert(0x6D);
	add_ostc3_dive(sim, {0, 1, 10, 100, hex("0101010101")}, true);
	add_ostc3_dive(sim, {1, 2, 10, 100, hex("0202020202")}, true);
	// Changes the stored dive but not its logbook entry. Byte 20 lies outside the length,
	// fingerprint, firmware and number, so the comparison of the two headers is what has to notice
	// it.
	sim.dives[0][20] ^= 0xFF;
	Download dl;
	// The parser reads the dive's own header: the dive is handed over and the walk goes on.
	EXPECT_EQ(download(ctx, sim, dl), DC_STATUS_SUCCESS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_WARNING, "Unexpected profile header."));
	ASSERT_EQ(dl.dives.size(), 2u);
	EXPECT_EQ(dl.dives[0], sim.dives[1]);
	// The changed copy is expected, byte for byte: the driver must not repair the dive from the
	// logbook entry.
	EXPECT_EQ(dl.dives[1], sim.dives[0]);
}

TEST_P(HwOstc3, DevinfoFromTheHardwareDescriptor)
{
	struct Case {
		const char *name;
		// Commands the simulated computer refuses. Each one refused pushes the driver to its next
		// source for the model.
		std::set<unsigned char> unknown;
		// Left empty, the simulator keeps its default descriptor.
		bytes descriptor;
		unsigned int serial;
		unsigned int model;
		unsigned int firmware;
	};
	// The model comes from the descriptor, then from the hardware byte, and failing both from the
	// serial number: 10000 still gives model 10, 10001 gives 18. The firmware bytes 01 02 read as
	// 0x0102, but as 0x0201 once the model is 0x3B, so the model has to be known before the
	// firmware is decoded.
	const std::vector<Case> cases = {
	    {"descriptor", {}, hex("00 3B 00 00 00"), 500, 0x3B, 0x0201}, // OSTC 4: little-endian firmware
	    {"descriptor", {}, hex("00 1A 00 00 00"), 500, 0x1A, 0x0102},
	    {"hardware byte", {0x60}, {}, 500, 0x0A, 0x0102},
	    {"neither, serial 10000", {0x60, 0x6A}, {}, 10000, 10, 0x0102},
	    {"neither, serial 10001", {0x60, 0x6A}, {}, 10001, 18, 0x0102},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.line.set_trickle(GetParam());
		s.unknown = c.unknown;
		if (!c.descriptor.empty())
			s.descriptor = c.descriptor;
		// The firmware bytes are written one at a time because their order depends on the model in
		// the case.
		s.version = ByteWriter(64, 0).u16le(c.serial).u8(0x01).u8(0x02);
		Download dl;
		ASSERT_EQ(download(context, s, dl), DC_STATUS_SUCCESS);
		ASSERT_EQ(dl.devinfo.size(), 1u);
		EXPECT_EQ(dl.devinfo[0].serial, c.serial);
		EXPECT_EQ(dl.devinfo[0].model, c.model);
		EXPECT_EQ(dl.devinfo[0].firmware, c.firmware);
	}
}

TEST_P(HwOstc3, HardwareAnswersDescriptorOrItsHardwareByte)
{
	sim.unknown.insert(0x60);
	sim.hardware = 0x0A;
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	// Filled with 0xEE so that a byte the driver leaves untouched shows up in the comparison
	// below.
	unsigned char descriptor[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
	EXPECT_EQ(hw_ostc3_device_hardware(device, descriptor, 5), DC_STATUS_SUCCESS);
	// With the descriptor command refused, the five bytes are built from the single hardware byte:
	// it goes to position 1 and the rest become zero.
	EXPECT_EQ(bytes(descriptor, descriptor + 5), hex("00 0A 00 00 00"));
	unsigned char one = 0;
	EXPECT_EQ(hw_ostc3_device_hardware(device, &one, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(one, 0x0A);
	// Sizes 5 and 1 were accepted above. A size in between is refused, not filled in part.
	EXPECT_EQ(hw_ostc3_device_hardware(device, descriptor, 4), DC_STATUS_INVALIDARGS);
	unsigned char version[64];
	EXPECT_EQ(hw_ostc3_device_version(device, version, 63), DC_STATUS_INVALIDARGS);
	// An unknown command answered with the ready byte is not an error in the log for the fallback.
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unsupported command."));
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_TRUE(sim.line.errors().empty());
}

// Echo and ready byte faults on the version command.
TEST_P(HwOstc3, EchoAndReadyFaults)
{
	struct Case {
		const char *name;
		bytes reply; // whole answer to 0x69
		dc_status_t status;
		const char *error;
	};
	bytes good_version(64, 0x11);
	// A good answer is the echo 69, 64 bytes of data and the ready byte 4D, and each case spoils
	// one of these. A wrong byte gives a protocol error and a missing one a timeout. The exception
	// is 4D in the place of the echo: the computer is ready but does not know the command, and
	// this status is what lets callers try another command.
	const std::vector<Case> cases = {
	    {"ready byte as echo", hex("4D"), DC_STATUS_UNSUPPORTED, "Unsupported command."},
	    {"other echo", hex("6A"), DC_STATUS_PROTOCOL, "Unexpected echo."},
	    {"wrong ready byte", dcsim::concat({hex("69"), good_version, hex("4C")}), DC_STATUS_PROTOCOL,
	     "Unexpected ready byte."},
	    {"no ready byte", dcsim::concat({hex("69"), good_version}), DC_STATUS_TIMEOUT,
	     "Failed to receive the ready byte."},
	    {"short answer", dcsim::concat({hex("69"), bytes(10, 0)}), DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	    {"no echo", {}, DC_STATUS_TIMEOUT, "Failed to receive the echo."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.line.set_trickle(GetParam());
		// Replaces the simulator's whole answer to this command, echo and ready byte included.
		s.replies[0x69] = c.reply;
		s.line.install(context);
		dc_device_t *device = nullptr;
		ASSERT_EQ(dc_device_open(&device, context, ostc3_descriptor(), "/dev/ttyACM0"),
			  DC_STATUS_SUCCESS);
		unsigned char version[64];
		EXPECT_EQ(hw_ostc3_device_version(device, version, sizeof(version)), c.status);
		EXPECT_TRUE(context.logged(DC_LOGLEVEL_ERROR, c.error));
		dc_device_close(device);
	}
}

TEST_P(HwOstc3, CancelBeforeACommandSendsNothing)
{
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	// The callback asks for a cancel whenever it is called, so the driver must look at it before
	// the first byte goes out. The empty write list shows that not even the init command was sent.
	dc_device_set_cancel(
	    device, [](void *) { return 1; }, nullptr);
	unsigned char version[64];
	EXPECT_EQ(hw_ostc3_device_version(device, version, sizeof(version)), DC_STATUS_CANCELLED);
	EXPECT_TRUE(sim.writes().empty());
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
}

TEST_P(HwOstc3, TextsClockAndSettings)
{
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);

	// Too long: refused before any traffic.
	EXPECT_EQ(hw_ostc3_device_customtext(device, std::string(61, 'x').c_str()), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid parameter specified."));
	EXPECT_TRUE(sim.writes().empty());

	// 60 characters is the longest text accepted; the 61 above are one too many.
	const std::string sixty(60, 'T');
	EXPECT_EQ(hw_ostc3_device_customtext(device, sixty.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.received.back(), dcsim::ascii(sixty));
	EXPECT_EQ(hw_ostc3_device_display(device, "Hello"), DC_STATUS_SUCCESS);
	// Short display texts are filled up with blanks to 16 characters, which overwrites what an
	// earlier, longer text left. A null text counts as empty and sends 16 blanks.
	EXPECT_EQ(sim.received.back(), dcsim::ascii("Hello           "));
	EXPECT_EQ(hw_ostc3_device_display(device, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.received.back(), dcsim::ascii(std::string(16, ' ')));

	dc_datetime_t when = {2026, 12, 31, 13, 42, 5, 0};
	EXPECT_EQ(dc_device_timesync(device, &when), DC_STATUS_SUCCESS);
	// Order on the wire is hour, minute, second, month, day, year since 2000: 13:42:05 on
	// 12-31-2026 becomes 0D 2A 05 0C 1F 1A.
	EXPECT_EQ(sim.received.back(), hex("0D 2A 05 0C 1F 1A"));
	// The same message was logged for the long text above, so the log is emptied first. Otherwise
	// the next check would pass without a new line.
	ctx.clear_log();
	EXPECT_EQ(dc_device_timesync(device, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid parameter specified."));

	// Settings: 1 to 4 bytes here, never 0 or 5.
	sim.config_size = 2;
	unsigned char value[5] = {0};
	EXPECT_EQ(hw_ostc3_device_config_read(device, 0x21, value, 2), DC_STATUS_SUCCESS);
	// A read sends just the number of the setting; the value comes back from the computer. A
	// write, below, sends the number and the value bytes together.
	EXPECT_EQ(sim.received.back(), hex("21"));
	EXPECT_EQ(value[0], 0x5A);
	EXPECT_EQ(value[1], 0x5A);
	const unsigned char two[2] = {0x01, 0x02};
	EXPECT_EQ(hw_ostc3_device_config_write(device, 0x22, two, 2), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.received.back(), hex("22 01 02"));
	EXPECT_EQ(hw_ostc3_device_config_reset(device), DC_STATUS_SUCCESS);
	for (unsigned int size : {0u, 5u}) {
		ctx.clear_log();
		EXPECT_EQ(hw_ostc3_device_config_read(device, 0x21, value, size), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(hw_ostc3_device_config_write(device, 0x21, value, size), DC_STATUS_INVALIDARGS);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid parameter specified."));
	}

	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	auto w = sim.writes();
	EXPECT_EQ(w.back(), "write FF");
	// Commands each went out once; the 60 text bytes in one piece.
	EXPECT_EQ(std::count(w.begin(), w.end(), "write 78"), 1);
	// The text must not be split, so its 60 bytes have to appear as one single write.
	EXPECT_EQ(std::count(w.begin(), w.end(), "write " + dcsim::to_hex(dcsim::ascii(sixty))), 1);
	EXPECT_TRUE(sim.line.errors().empty());

	// A non-family device is refused by every exported function.
	EXPECT_EQ(hw_ostc3_device_display(nullptr, "x"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc3_device_config_reset(nullptr), DC_STATUS_INVALIDARGS);
}

TEST_P(HwOstc3, Ostc4SettingsAreFourBytesAndFlashIsUnsupported)
{
	// Model 0x3B makes the driver treat this computer as an OSTC 4.
	sim.descriptor = hex("00 3B 00 00 00");
	sim.config_size = 4;
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	unsigned char value[4] = {0};
	// Three bytes would pass on the other models, as 1 to 4 are allowed there. Here the size must
	// be exactly 4, so the driver needs the descriptor before it can judge the size.
	EXPECT_EQ(hw_ostc3_device_config_read(device, 1, value, 3), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid parameter specified."));
	EXPECT_EQ(hw_ostc3_device_config_read(device, 1, value, 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);

	// Flash access on an OSTC 4: service mode, then refused.
	dcsim::Context context;
	HwSim s;
	s.line.set_trickle(GetParam());
	s.descriptor = hex("00 3B 00 00 00");
	s.line.install(context);
	ASSERT_EQ(dc_device_open(&device, context, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	// One full block read from address 0 satisfies the alignment rule, so the refusal below comes
	// from the model.
	unsigned char page[0x1000];
	EXPECT_EQ(dc_device_read(device, 0, page, sizeof(page)), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_device_write(device, 0, page, sizeof(page)), DC_STATUS_UNSUPPORTED);
	EXPECT_TRUE(s.service);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	// Although both accesses were refused, service mode was entered, and the close has to leave it
	// again.
	EXPECT_EQ(s.writes().back(), "write FF");
}

TEST_P(HwOstc3, ServiceModeFlashAccess)
{
	// Mixing the low and high address bytes makes the two blocks differ: address 0 holds 00 and
	// address 0x1000 holds 10. A block read twice or put in the wrong place would therefore be
	// noticed.
	for (unsigned int i = 0; i < sim.flash.size(); ++i)
		sim.flash[i] = (unsigned char)(i ^ (i >> 8));
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);

	unsigned char page[0x2000];
	// The address is aligned but the size is half a block. This is refused before service mode is
	// entered, so nothing is sent.
	EXPECT_EQ(dc_device_read(device, 0x1000, page, 0x800), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Address or size not aligned to the page size!"));
	EXPECT_TRUE(sim.writes().empty());

	// Size 0 still enters service mode (and reads the descriptor under the service ready byte).
	EXPECT_EQ(dc_device_read(device, 0, page, 0), DC_STATUS_SUCCESS);
	auto w = sim.writes();
	ASSERT_GE(w.size(), 2u);
	EXPECT_EQ(w[0], "write AAABCDEF");
	EXPECT_EQ(w[1], "write 60");
	// 300 comes from the open, 100 from entering service mode.
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{300, 100}));

	EXPECT_EQ(dc_device_read(device, 0, page, 0x2000), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(page, page + 0x2000), sim.flash);
	// The request holds a three-byte address and a three-byte length, both big-endian. The last
	// one asks for 0x1000 bytes at 0x1000, so the read of 0x2000 was split into two blocks.
	EXPECT_EQ(sim.received.back(), hex("001000 001000"));

	// A write erases its blocks, then sends each block in pieces of 64 bytes.
	sim.line.clear_trace();
	std::fill(page, page + 0x1000, 0x77);
	EXPECT_EQ(dc_device_write(device, 0x1000, page, 0x1000), DC_STATUS_SUCCESS);
	w = sim.writes();
	EXPECT_EQ(w[0], "write 42");
	// Address 00 10 00 followed by the number of blocks, 01.
	EXPECT_EQ(w[1], "write 00100001");
	EXPECT_EQ(w[2], "write 30");
	// Three writes for the erase command, its parameters and the write command, then the block: 3
	// address bytes and 0x1000 of data make 4099 bytes, or 65 pieces of at most 64. That is 68
	// writes in all.
	EXPECT_EQ(w.size(), 3u + (0x1003 + 63) / 64);
	// "write " takes 6 characters and 64 bytes in hex take 128, so the first piece is a full one.
	EXPECT_EQ(w[3].size(), 6u + 128);
	EXPECT_EQ(sim.received.back().size(), 0x1003u);

	// Download commands still work in service mode; switching back from download does not.
	unsigned char version[64];
	EXPECT_EQ(hw_ostc3_device_version(device, version, sizeof(version)), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.writes().back(), "write FF");

	// After a download the device stays in download mode: no service mode until it is reopened.
	dcsim::Context context;
	HwSim s;
	s.line.set_trickle(GetParam());
	s.line.install(context);
	ASSERT_EQ(dc_device_open(&device, context, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	Download dl;
	EXPECT_EQ(dc_device_foreach(device, on_dive, &dl), DC_STATUS_SUCCESS);
	// Address and size are aligned, so the refusal comes from the mode the download left the
	// device in.
	EXPECT_EQ(dc_device_read(device, 0, page, 0x1000), DC_STATUS_INVALIDARGS);
	EXPECT_FALSE(s.service);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
}

TEST_P(HwOstc3, ServiceModeEntryFaultsAndDump)
{
	// What the simulator answers to the service mode request in place of the proper reply. The
	// driver has to reject it and stay out of service mode.
	sim.bad_service = hex("4B AB CD EF 4D");
	sim.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	unsigned char page[0x1000];
	EXPECT_EQ(dc_device_read(device, 0, page, 0x1000), DC_STATUS_PROTOCOL);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to verify echo."));
	// Not in service mode: close sends no exit.
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_NE(sim.writes().back(), "write FF");

	// A dump reads 4 MiB block by block; a computer that stops answering ends it with its status.
	dcsim::Context context;
	HwSim s;
	s.line.set_trickle(GetParam());
	s.line.install(context);
	ASSERT_EQ(dc_device_open(&device, context, ostc3_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	// The buffer starts empty and belongs to the test, which frees it even though the dump fails.
	dc_buffer_t *buffer = dc_buffer_new(0);
	Download dl;
	dc_device_set_events(device, DC_EVENT_PROGRESS, on_event, &dl);
	EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_TIMEOUT); // the flash here holds only 2 blocks
	EXPECT_TRUE(context.logged(DC_LOGLEVEL_ERROR, "Failed to read block."));
	ASSERT_GE(dl.progress.size(), 3u);
	// Progress stops at the two blocks that really arrived, 2 * 0x1000, while the maximum stays at
	// the full size of the dump.
	EXPECT_EQ(dl.progress.back().current, 0x2000u);
	EXPECT_EQ(dl.progress.back().maximum, 0x400000u);
	dc_buffer_free(buffer);
	dc_device_close(device);
}

// --- Frog ----------------------------------------------------------------------------------

namespace
{

struct FrogDive {
	unsigned int index;
	unsigned int number;
	// Addresses in a ring of 0x200000 bytes. The end may be smaller than the begin when the dive
	// runs across the end of the ring.
	unsigned int begin, end; // ring pointers
	bytes fingerprint;
};

// Fills the full logbook and the dive store alike. Frog entries carry no length: begin lies at
// offset 2, end at 5, and the driver has to work the length out from the two.
void add_frog_dive(HwSim &sim, const FrogDive &d)
{
	ByteWriter w(256, 0);
	w.seek(2).u24le(d.begin).u24le(d.end);
	w.seek(9).raw(d.fingerprint);
	w.seek(52).u16le(d.number);
	std::copy(w.data().begin(), w.data().end(), sim.full.begin() + d.index * 256);
	// Adding the ring size before subtracting keeps the unsigned result right when the dive wraps:
	// begin 0x1FFF00 and end 0x000100 give 0x200. The dive then has 250 bytes more than this
	// distance, so a distance of 6 is just the 256-byte header.
	unsigned int distance = (d.end + 0x200000 - d.begin) % 0x200000;
	bytes dive = w;
	for (unsigned int i = 256; i < distance + 250; ++i)
		dive.push_back((unsigned char)i);
	sim.dives[d.index] = dive;
}

} // namespace

TEST_P(HwOstc3, FrogDownload)
{
	// Passing true builds a Frog. The simulator of the fixture plays no part in this test.
	HwSim frog(true);
	frog.line.set_trickle(GetParam());
	frog.version = ByteWriter(64, 0).u16le(321).u16be(0x0304);
	add_frog_dive(frog, {0, 5, 0x1FFF00, 0x000100, hex("0101010101")}); // wraps around the ring
	add_frog_dive(frog, {1, 6, 0x000100, 0x000200, hex("0202020202")});
	add_frog_dive(frog, {2, 7, 0x000200, 0x000306, hex("0303030303")});

	Download dl;
	ASSERT_EQ(download(ctx, frog, dl, {}, frog_descriptor()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dive_commands(frog), (std::vector<std::string>{"02", "01", "00"}));
	ASSERT_EQ(dl.dives.size(), 3u);
	// 0x306 - 0x200 is 0x106, or 262, and 250 more make 512 bytes.
	EXPECT_EQ(dl.dives[0].size(), 0x106u + 250);
	EXPECT_EQ(dl.dives[2].size(), 0x200u + 250);
	EXPECT_EQ(dl.dives[2], frog.dives[0]);
	EXPECT_EQ(dl.fingerprints[1], hex("0202020202"));
	ASSERT_EQ(dl.devinfo.size(), 1u);
	// No model is available from a Frog, so devinfo reports 0.
	EXPECT_EQ(dl.devinfo[0].model, 0u);
	EXPECT_EQ(dl.devinfo[0].serial, 321u);
	EXPECT_EQ(dl.devinfo[0].firmware, 0x0304u);
	EXPECT_TRUE(dl.sane);
	EXPECT_EQ(dl.progress.back().current, dl.progress.back().maximum);
	auto w = frog.writes();
	EXPECT_EQ(w.front(), "write BB");
	EXPECT_EQ(w.back(), "write FF");
	EXPECT_TRUE(frog.line.errors().empty());
	EXPECT_EQ(frog.line.pending_input(), 0u);

	// With a fingerprint: only the newer dives.
	HwSim again(true);
	again.line.set_trickle(GetParam());
	again.full = frog.full;
	again.dives = frog.dives;
	Download newer;
	// The same context serves again, because each download puts the line of its own simulator in
	// place first.
	ASSERT_EQ(download(ctx, again, newer, hex("0101010101"), frog_descriptor()), DC_STATUS_SUCCESS);
	EXPECT_EQ(newer.dives.size(), 2u);
}

// An entry that cannot be read is handed over empty (the import driver names it) and the older
// dives still come; a dive that differs from its entry is handed over as it is.
TEST_P(HwOstc3, FrogFaults)
{
	struct Case {
		const char *name;
		std::vector<FrogDive> dives;
		bool corrupt; // the newest dive does not start with its entry
		std::vector<size_t> sizes;
		dc_loglevel_t level;
		const char *message;
	};
	const bytes f1 = hex("0101010101"), f2 = hex("0202020202");
	const char *short_entry = "The logbook gives the dive a length too short for its header.";
	// Valid dives span 0x100 bytes, so 256 + 250 = 506. Addresses run up to 0x1FFFFF, which makes
	// 0x200000 the first bad one; that dive comes out empty and the older one still follows. A
	// distance of 5 gives 255 bytes, one short of a header. Equal pointers count as a distance of
	// 0, not as a full turn of the ring.
	const std::vector<Case> cases = {
	    {"end pointer past the ring",
	     {{0, 1, 0x100, 0x200, f1}, {1, 2, 0x100, 0x200000, f2}},
	     false,
	     {0, 506},
	     DC_LOGLEVEL_ERROR,
	     "Invalid ringbuffer pointer detected (0x000100 0x200000)."},
	    {"ring distance below 6",
	     {{0, 1, 0x100, 0x105, f1}},
	     false,
	     {0},
	     DC_LOGLEVEL_WARNING,
	     short_entry},
	    {"equal pointers", {{0, 1, 0x100, 0x100, f1}}, false, {0}, DC_LOGLEVEL_WARNING, short_entry},
	    {"dive does not match its entry",
	     {{0, 1, 0x100, 0x200, f1}, {1, 2, 0x200, 0x300, f2}},
	     true,
	     {506, 506},
	     DC_LOGLEVEL_WARNING,
	     "Unexpected profile header."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim frog(true);
		frog.line.set_trickle(GetParam());
		for (const auto &d : c.dives)
			add_frog_dive(frog, d);
		// Byte 40 lies outside the pointers, fingerprint and number, so the dive keeps its size
		// and differs from its entry in this one bit.
		if (c.corrupt)
			frog.dives[c.dives.back().index][40] ^= 1;
		Download dl;
		EXPECT_EQ(download(context, frog, dl, {}, frog_descriptor()), DC_STATUS_SUCCESS);
		std::vector<size_t> sizes;
		for (const auto &d : dl.dives)
			sizes.push_back(d.size());
		EXPECT_EQ(sizes, c.sizes);
		EXPECT_TRUE(context.logged(c.level, c.message));
		EXPECT_TRUE(dl.sane);
	}
}

TEST_P(HwOstc3, FrogTextsVersionAndClock)
{
	HwSim frog(true);
	frog.line.set_trickle(GetParam());
	frog.line.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(dc_device_open(&device, ctx, frog_descriptor(), "/dev/ttyACM0"), DC_STATUS_SUCCESS);
	auto trace = frog.line.trace();
	ASSERT_GE(trace.size(), 6u);
	// In contrast to the OSTC3, a Frog gets the init command as part of the open, after the purge
	// has cleared the line.
	EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 6),
		  (std::vector<std::string>{"open /dev/ttyACM0", "configure 115200 8 0 0 0", "timeout 3000",
					    "sleep 300", "purge 3", "write BB"}));

	unsigned char version[17];
	// The version answer has exactly 17 bytes on a Frog, where the OSTC3 has 64.
	EXPECT_EQ(hw_frog_device_version(device, version, 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_frog_device_version(device, version, 17), DC_STATUS_SUCCESS);
	// The limit for this text is 13 characters; the next call tries 14.
	EXPECT_EQ(hw_frog_device_customtext(device, "1234567890123"), DC_STATUS_SUCCESS);
	EXPECT_EQ(frog.received.back(), dcsim::ascii("1234567890123"));
	EXPECT_EQ(hw_frog_device_customtext(device, "12345678901234"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_frog_device_display(device, "Frog"), DC_STATUS_SUCCESS);
	// Display texts are padded to 15 characters here, one less than on the OSTC3.
	EXPECT_EQ(frog.received.back(), dcsim::ascii("Frog           "));
	dc_datetime_t when = {2027, 1, 2, 3, 4, 5, 0};
	EXPECT_EQ(dc_device_timesync(device, &when), DC_STATUS_SUCCESS);
	// Same order as on the OSTC3: 03:04:05, then month 1, day 2 and 27 (1B) for the year.
	EXPECT_EQ(frog.received.back(), hex("03 04 05 01 02 1B"));
	// The OSTC3 functions do not take a Frog.
	EXPECT_EQ(hw_ostc3_device_display(device, "x"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(frog.writes().back(), "write FF");
	EXPECT_TRUE(frog.line.errors().empty());
}

TEST_P(HwOstc3, FrogOpenFailsWithoutTheReadyByte)
{
	HwSim frog(true);
	frog.line.set_trickle(GetParam());
	// An empty reply means the init command gets no answer at all, so the open runs into the
	// timeout.
	frog.replies[0xBB] = {};
	frog.line.install(ctx);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, frog_descriptor(), "/dev/ttyACM0"), DC_STATUS_TIMEOUT);
	// The failed open has to clean up after itself: the caller gets no device it could close, so
	// the port must already be closed again.
	EXPECT_EQ(device, nullptr);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to receive the ready byte."));
	EXPECT_FALSE(frog.line.is_open());
}

TEST_P(HwOstc3, HugeLogbookLengthsKeepProgressInBounds)
{
	// 256 dives of the largest length the entry can state: their sum does not fit 32 bits.
	for (unsigned int i = 0; i < 256; ++i)
		add_ostc3_dive(sim, {i, i + 1, 0, 100, ByteWriter().u32le(i + 1).u8(0)});
	// Lengths are raised only after the dives were laid out. Passing 0xFFFFFF to the helper would
	// have it build dives of 16 MB each. With 253 added to every length, the 256 dives come to
	// 64512 bytes more than 2 to the power of 32.
	for (unsigned int i = 0; i < 256; ++i) {
		sim.compact[i * 16] = sim.compact[i * 16 + 1] = sim.compact[i * 16 + 2] = 0xFF;
	}
	sim.dives.clear(); // the computer then answers the dive command with the ready byte only
	Download dl;
	EXPECT_EQ(download(ctx, sim, dl), DC_STATUS_TIMEOUT);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to read the dive."));
	EXPECT_TRUE(dl.sane);
	// The maximum has to stop at the largest 32-bit value. Had the sum wrapped around, it would be
	// a small number that `current` could overtake.
	EXPECT_EQ(dl.progress[dl.progress.size() - 2].maximum, 0xFFFFFFFFu);
	for (const auto &p : dl.progress)
		EXPECT_LE(p.current, p.maximum);
}
