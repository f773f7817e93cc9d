// The first-generation OSTC driver against a simulated computer: the memory dump and the dives cut
// out of it, the settings banks and small commands, the screenshot, and the firmware upload from
// Intel HEX files written here.
#include "hw_ostc.h"

#include "dclib/buffer.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/download.h"
#include "sim/hwostc.h"
#include "sim/ihexfile.h"
#include "sim/transport.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;
using dcsim::ihex_data;
using dcsim::ihex_line;
using dcsim::OstcSim;

namespace
{

using Lines = std::vector<std::string>;

// The upload tests below rest on 98112 bytes of flash in blocks of 64, which makes blocks 0 to
// 1532; the logged address 0x17f31 is FLASH - 15.
constexpr unsigned int FLASH = OstcSim::FLASH_SIZE;
constexpr unsigned int BLOCK = OstcSim::BLOCK_SIZE;

const dc_descriptor_t *ostc_descriptor()
{
	return dcsim::find_descriptor("Heinrichs Weikamp", "OSTC");
}

// Each TEST_P runs twice, with the simulated answers arriving whole or in a trickle, so the driver
// has to pass both when one read gets everything and when it gets only part.
class HwOstc : public ::testing::TestWithParam<bool>
{
      protected:
	void SetUp() override { sim.line.set_trickle(GetParam()); }
	void TearDown() override
	{
		// Stays null in tests that never open the fixture's computer or whose open fails. The
		// line's own errors are checked after the close, so the close is covered as well.
		if (device) {
			EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		}
		EXPECT_TRUE(sim.line.errors().empty());
	}
	// Opens through the descriptor table and forgets the open's part of the trace.
	void open()
	{
		sim.line.install(ctx);
		ASSERT_EQ(dc_device_open(&device, ctx, ostc_descriptor(), "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
		// Attached at the open so that the screenshot and the firmware upload, which are not
		// downloads, still leave their progress events to check.
		dl.attach(device);
		sim.line.clear_trace();
		ctx.clear_log();
	}
	Lines errors() const { return ctx.messages(DC_LOGLEVEL_ERROR); }
	// A further computer on the same context, opened through the descriptor table.
	dc_device_t *open_on(OstcSim &ostc)
	{
		ostc.line.set_trickle(GetParam());
		ostc.line.install(ctx);
		dc_device_t *dev = nullptr;
		// ASSERT_EQ cannot be used here, since it returns without a value and this function
		// returns the device. Callers therefore check for null themselves before going on.
		EXPECT_EQ(dc_device_open(&dev, ctx, ostc_descriptor(), "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
		ostc.line.clear_trace();
		ctx.clear_log();
		return dev;
	}
	// Closes it and gives the context back to the fixture's computer.
	void close_on(OstcSim &ostc, dc_device_t *dev)
	{
		// Has to run while ostc is still alive, because the close goes over its line. Without the
		// install at the end, a later open on this context would not reach the fixture's computer.
		EXPECT_EQ(dc_device_close(dev), DC_STATUS_SUCCESS);
		EXPECT_TRUE(ostc.line.errors().empty());
		sim.line.install(ctx);
	}

	dcsim::Context ctx;
	OstcSim sim;
	dc_device_t *device = nullptr;
	dcsim::Download dl;
};

INSTANTIATE_TEST_SUITE_P(Answers, HwOstc, ::testing::Values(false, true),
			 [](const auto &info) { return info.param ? "Trickle" : "Whole"; });

// --- firmware files --------------------------------------------------------------------------

bytes pattern(unsigned int size, unsigned int seed)
{
	// Steps of 7 keep neighbouring bytes different, so a shifted or swapped block shows up in a
	// comparison. With seed 1 the bytes start 01 08 0F 16, and the sequence repeats after 256.
	bytes out(size);
	for (unsigned int i = 0; i < size; ++i)
		out[i] = (unsigned char)(i * 7 + seed);
	return out;
}

// The flash the upload should leave: the file's bytes over 0xFF, and the start moved to the end.
bytes expected_flash(const std::vector<std::pair<unsigned int, bytes>> &records)
{
	// Bytes of a sent block that no record covers are expected as FF. The records have to end
	// within the flash, as the copy does no range check.
	bytes image(FLASH, 0xFF);
	for (const auto &r : records)
		std::copy(r.second.begin(), r.second.end(), image.begin() + r.first);
	// The last block is rebuilt whatever the records put there: 56 bytes of FF, then the first 8
	// bytes of the file.
	std::fill(image.end() - 64, image.end() - 8, 0xFF);
	// Has to come before the start is overwritten below, or the new start bytes would be saved
	// instead of the file's. Only four of the eight are replaced, so bytes 4 to 7 end up in both
	// places.
	std::copy(image.begin(), image.begin() + 8, image.end() - 8);
	const bytes start = hex("A0 EF BF F0");
	std::copy(start.begin(), start.end(), image.begin());
	return image;
}

} // namespace

TEST_P(HwOstc, OpenSetsUpTheLine)
{
	// Does not go through open(), which would wipe the very trace this test compares.
	sim.line.install(ctx);
	ASSERT_EQ(dc_device_open(&device, ctx, ostc_descriptor(), "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.line.trace(), (Lines{"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "timeout 4000",
					   "sleep 100", "purge 3"}));
	EXPECT_EQ(ctx.sleeps(), std::vector<unsigned int>{100});
	EXPECT_EQ(dc_device_get_type(device), DC_FAMILY_HW_OSTC);
}

TEST_P(HwOstc, OpenFailureClosesTheLine)
{
	sim.line.fail(dcsim::Op::Configure, DC_STATUS_IO);
	sim.line.install(ctx);
	EXPECT_EQ(dc_device_open(&device, ctx, ostc_descriptor(), "/dev/ttyUSB0"), DC_STATUS_IO);
	EXPECT_EQ(device, nullptr);
	// No timeout, sleep or purge follows the failed step, only the close. The device stays null,
	// so TearDown has nothing to close.
	EXPECT_EQ(sim.line.trace(), (Lines{"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "close"}));
	EXPECT_EQ(errors(), Lines{"Failed to set the terminal attributes."});
}

TEST_P(HwOstc, DumpSizeFollowsTheFirmware)
{
	// The sizes are a 266-byte header plus 32768 or 65536 bytes of profile memory. 0x015A and
	// 0x015B sit on the two sides of the change.
	const struct {
		unsigned int firmware, size;
	} cases[] = {{0x0100, 33034}, {0x015A, 33034}, {0x015B, 65802}, {0x0200, 65802}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.firmware);
		OstcSim ostc;
		ostc.firmware = c.firmware;
		ostc.profile = pattern(1000, c.firmware);
		dc_device_t *dev = open_on(ostc);
		ASSERT_NE(dev, nullptr);
		dcsim::Download d;
		d.attach(dev);
		dc_buffer_t *buffer = dc_buffer_new(0);
		ASSERT_EQ(dc_device_dump(dev, buffer), DC_STATUS_SUCCESS);
		EXPECT_EQ(bytes(dc_buffer_get_data(buffer),
				dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
			  ostc.memory());
		EXPECT_EQ(dc_buffer_get_size(buffer), c.size);
		dc_buffer_free(buffer);

		// The first event goes out before the header is in and carries the larger size as its
		// maximum, even for old firmware. Once the 266 header bytes have arrived, the maximum
		// becomes the size for this firmware.
		ASSERT_GE(d.progress.size(), 3u);
		EXPECT_EQ(d.progress[0].current, 0u);
		EXPECT_EQ(d.progress[0].maximum, 65802u);
		EXPECT_EQ(d.progress[1].current, 266u);
		EXPECT_EQ(d.progress[1].maximum, c.size);
		EXPECT_EQ(d.progress.back().current, c.size);
		EXPECT_TRUE(d.progress_is_sane());

		// 'a', the header, then the rest in pieces of 1024 or all the line holds.
		Lines reads = ostc.line.trace("read");
		EXPECT_EQ(ostc.line.trace("write"), Lines{"write 61"});
		ASSERT_FALSE(reads.empty());
		EXPECT_EQ(reads[0], "read 266");
		if (GetParam()) {
			EXPECT_EQ(reads[1], "read 1024");
		} else {
			// With the whole answer waiting, one read takes all that is left, 32768 bytes for
			// firmware 0x0100. In a trickle the number of reads is not fixed, so only the first
			// one after the header is checked.
			EXPECT_EQ(reads, (Lines{"read 266", "read " + std::to_string(c.size - 266)}));
		}
		close_on(ostc, dev);
	}
}

TEST_P(HwOstc, DumpErrors)
{
	const struct {
		const char *name;
		bytes preamble;
		// Bytes held back from the end of the 33034-byte answer. Dropping all but 100 cuts into
		// the 266-byte header; dropping 10 leaves the header whole and the memory short, hence the
		// two different messages.
		unsigned int drop;
		dc_status_t status;
		const char *error;
	} cases[] = {
	    {"wrong header", hex("AA AA AA AA AA 56"), 0, DC_STATUS_DATAFORMAT, "Unexpected answer header."},
	    {"short header", hex("AA AA AA AA AA 55"), 33034 - 100, DC_STATUS_TIMEOUT,
	     "Failed to receive the header."},
	    {"short memory", hex("AA AA AA AA AA 55"), 10, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		OstcSim ostc;
		ostc.preamble = c.preamble;
		ostc.drop = c.drop;
		dc_device_t *dev = open_on(ostc);
		ASSERT_NE(dev, nullptr);
		dcsim::Download d;
		EXPECT_EQ(d.run(dev), c.status);
		EXPECT_TRUE(d.dives.empty());
		// Exactly one error is expected for each case, so a second message for the same failure
		// would break the test.
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), Lines{c.error});
		close_on(ostc, dev);
	}
}

TEST_P(HwOstc, DeviceInfoAndModelFromTheSerial)
{
	// The serials come in pairs around each limit: up to 300 is model 0, up to 2048 model 1, up to
	// 7000 model 2, and from 7001 model 3. The firmware stays the same, so only the serial can
	// change the model.
	const struct {
		unsigned int serial, model;
	} cases[] = {{300, 0}, {301, 1}, {2048, 1}, {2049, 2}, {7000, 2}, {7001, 3}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.serial);
		OstcSim ostc;
		ostc.serial = c.serial;
		ostc.firmware = 0x0193;
		dc_device_t *dev = open_on(ostc);
		ASSERT_NE(dev, nullptr);
		dcsim::Download d;
		d.attach(dev);
		ASSERT_EQ(d.run(dev), DC_STATUS_SUCCESS);
		ASSERT_EQ(d.devinfo.size(), 1u);
		EXPECT_EQ(d.devinfo[0].serial, c.serial);
		EXPECT_EQ(d.devinfo[0].firmware, 0x0193u);
		EXPECT_EQ(d.devinfo[0].model, c.model);
		close_on(ostc, dev);
	}
}

// A 32 KiB profile memory, erased, with dives written at offsets; a dive past the end goes on at
// the start, as the computer's ring does.
bytes ring(const std::vector<std::pair<unsigned int, bytes>> &dives)
{
	// The modulo does the wrapping: a dive written at 32768 - 5 has its first five bytes at the
	// end and its sixth at index 0. Where two entries overlap, the later one in the list wins.
	bytes mem(32768, 0xFF);
	for (const auto &d : dives)
		for (size_t i = 0; i < d.second.size(); ++i)
			mem[(d.first + i) % mem.size()] = d.second[i];
	return mem;
}

TEST_P(HwOstc, DivesNewestFirstFromStartToEndMarker)
{
	// Read as dates, these rise from f1 to f3, so d3 is the newest dive wherever it lies in
	// memory.
	const bytes f1 = hex("0101010101"), f2 = hex("0202020202"), f3 = hex("0303030303");
	const bytes d1 = dcsim::ostc_dive(f1, 40), d2 = dcsim::ostc_dive(f2, 1),
		    d3 = dcsim::ostc_dive(f3, 300);
	// Has the FA FA start marker but no FD FD after it, as when a dive was not finished; it must
	// be left out without disturbing the dives before it.
	const bytes dangling = hex("FA FA 20 04 04 04 04 04 11 22");
	// The fingerprint takes bytes 3 to 7 of a dive, so these dives of 4 and 7 bytes, markers
	// included, cannot hold one.
	const bytes tiny = hex("FA FA FD FD"), small = hex("FA FA 20 05 05 FD FD");
	// A clock reset by a battery change (2000) and an old block between newer ones: in memory
	// order the dates fall more than once.
	const bytes may = dcsim::ostc_dive(hex("05 01 11 0A 00"), 30),
		    reset = dcsim::ostc_dive(hex("01 01 00 00 05"), 30),
		    june = dcsim::ostc_dive(hex("06 01 11 0A 00"), 30),
		    older = dcsim::ostc_dive(hex("03 01 10 0A 00"), 30),
		    later = dcsim::ostc_dive(hex("06 02 11 0A 00"), 30);

	// The dates of the last five dives are May of year 17, January of year 0, June 1 of year 17,
	// March of year 16 and June 2 of year 17. Newest first, that gives later, june, may, older,
	// reset.
	struct Case {
		const char *name;
		bytes profile;
		// Empty means that none is set. Otherwise the walk ends at the matching dive, which is
		// itself not delivered: f2 leaves only d3, and f3 leaves nothing.
		bytes fingerprint;
		// 0 lets the download run to its end. Stopping early still counts as success, as every
		// case expects DC_STATUS_SUCCESS.
		size_t stop_after;
		std::vector<bytes> dives;
		Lines warnings;
	};
	// The two short dives are reported with the 7-byte one first although it lies last in memory,
	// because the warnings, too, come from the end backwards.
	const std::vector<Case> cases = {
	    {"three dives", dcsim::concat({d1, d2, d3}), {}, 0, {d3, d2, d1}, {}},
	    {"fingerprint of the middle dive", dcsim::concat({d1, d2, d3}), f2, 0, {d3}, {}},
	    {"fingerprint of the newest dive", dcsim::concat({d1, d2, d3}), f3, 0, {}, {}},
	    {"caller stops after one", dcsim::concat({d1, d2, d3}), {}, 1, {d3}, {}},
	    {"start marker without end marker", dcsim::concat({d1, d2, dangling}), {}, 0, {d2, d1}, {}},
	    {"dives too short for a fingerprint",
	     dcsim::concat({d1, tiny, d2, small}),
	     {},
	     0,
	     {d2, d1},
	     {"Skipping a dive of 7 bytes without room for its fingerprint.",
	      "Skipping a dive of 4 bytes without room for its fingerprint."}},
	    {"empty memory", {}, {}, 0, {}, {}},
	    // The fingerprint is the dive's end time (month, day, year, hour, minute): after a wrap
	    // the newest dives sit at the start of the memory and still come first.
	    {"ring wrapped: the newest dive at the start",
	     ring({{0, d3}, {20000, d1}, {25000, d2}}),
	     {},
	     0,
	     {d3, d2, d1},
	     {}},
	    {"ring wrapped: a dive across the edge is joined",
	     ring({{100, d3}, {20000, d1}, {32768 - 5, d2}}),
	     {},
	     0,
	     {d3, d2, d1},
	     {}},
	    // A clock reset by a battery change (2000) and an old block between newer ones: the
	    // dates fall several times in memory order.
	    {"dates falling more than once: newest first by date",
	     dcsim::concat({may, reset, june, older, later}),
	     {},
	     0,
	     {later, june, may, older, reset},
	     {}},
	    {"ring wrapped: the fingerprint of the joined dive stops the walk",
	     ring({{100, d3}, {20000, d1}, {32768 - 5, d2}}),
	     f2,
	     0,
	     {d3},
	     {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		OstcSim ostc;
		ostc.profile = c.profile;
		dc_device_t *dev = open_on(ostc);
		ASSERT_NE(dev, nullptr);
		if (!c.fingerprint.empty()) {
			// Set before the run, since it decides where the download stops. The size has to be
			// the five bytes of this family's fingerprint.
			ASSERT_EQ(dc_device_set_fingerprint(dev, c.fingerprint.data(), 5), DC_STATUS_SUCCESS);
		}
		dcsim::Download d;
		d.stop_after = c.stop_after;
		ASSERT_EQ(d.run(dev), DC_STATUS_SUCCESS);
		EXPECT_EQ(d.dives, c.dives);
		// Ties each reported fingerprint to the bytes of its own dive, so a mix-up after sorting
		// or joining would be seen.
		for (size_t i = 0; i < d.dives.size(); ++i)
			EXPECT_EQ(d.fingerprints[i], bytes(d.dives[i].begin() + 3, d.dives[i].begin() + 8));
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_WARNING), c.warnings);
		close_on(ostc, dev);
	}
}

TEST_P(HwOstc, DivesAtTheEdgesOfTheMemory)
{
	// The newest dive ends in the last two bytes of the memory; a start marker fills the first two
	// bytes of the profile memory and the last two bytes of a second memory.
	const bytes fp = hex("0A0B0C0D0E");
	bytes profile(32768, 0x00);
	bytes dive = dcsim::ostc_dive(fp, 20);
	// Placed flush with the end, so its end marker lies at 32766 and 32767, and a search that
	// stops one pair early would miss the dive.
	std::copy(dive.begin(), dive.end(), profile.end() - dive.size());
	sim.profile = profile;
	open();
	ASSERT_EQ(dl.run(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dl.dives, std::vector<bytes>{dive});

	OstcSim ostc;
	profile.assign(32768, 0x00);
	// Across the edge of the ring these two markers form four FA bytes in a row. No end marker
	// exists anywhere, so no dive may come out, and the search must not run past either end of the
	// memory.
	profile[0] = profile[1] = 0xFA;
	profile[32766] = profile[32767] = 0xFA;
	ostc.profile = profile;
	dc_device_t *dev = open_on(ostc);
	ASSERT_NE(dev, nullptr);
	dcsim::Download d;
	EXPECT_EQ(d.run(dev), DC_STATUS_SUCCESS);
	EXPECT_TRUE(d.dives.empty());
	close_on(ostc, dev);
}

TEST_P(HwOstc, SettingsBanks)
{
	open();
	bytes data(256, 0);
	ASSERT_EQ(hw_ostc_device_eeprom_read(device, 1, data.data(), 256), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, sim.banks[1]);
	// Unlike a write, a read has no echo: the 256 bytes follow the command directly.
	EXPECT_EQ(sim.line.trace(), (Lines{"write 6A", "read 256"}));

	// Writing sends the command and bytes 4 to 255, each echoed; bytes 0 to 3 stay.
	sim.line.clear_trace();
	// Copied first, because the write below changes the simulator's bank in place.
	const bytes before = sim.banks[2];
	bytes bank = pattern(256, 99);
	ASSERT_EQ(hw_ostc_device_eeprom_write(device, 2, bank.data(), 256), DC_STATUS_SUCCESS);
	Lines writes = sim.line.trace("write");
	// One command and 252 data bytes, each in a write of its own, so writes[i] carries bank[i +
	// 3]: the first data write is byte 4 and the last, writes[252], is byte 255.
	ASSERT_EQ(writes.size(), 253u);
	EXPECT_EQ(writes[0], "write 6E");
	EXPECT_EQ(writes[1], "write " + dcsim::to_hex(&bank[4], 1));
	EXPECT_EQ(writes[252], "write " + dcsim::to_hex(&bank[255], 1));
	// One echo is read for each byte written, and nothing may be left over, or the next command
	// would take a stale byte for its answer.
	EXPECT_EQ(sim.line.trace("read").size(), 253u);
	EXPECT_EQ(bytes(sim.banks[2].begin(), sim.banks[2].begin() + 4),
		  bytes(before.begin(), before.begin() + 4));
	EXPECT_EQ(bytes(sim.banks[2].begin() + 4, sim.banks[2].end()), bytes(bank.begin() + 4, bank.end()));
	EXPECT_EQ(sim.line.pending_input(), 0u);

	// Refused before anything goes out.
	sim.line.clear_trace();
	// Bank 3 is the first number past the valid ones. A write is refused at 255 and at 257 bytes,
	// so its size has to match exactly.
	const struct {
		int op; // 0 read, 1 write
		unsigned int bank, size;
		const char *error;
	} refused[] = {
	    {0, 3, 256, "Invalid eeprom bank specified."},
	    {1, 3, 256, "Invalid eeprom bank specified."},
	    {0, 0, 255, "Insufficient buffer space available."},
	    {1, 0, 255, "Insufficient buffer space available."},
	    {1, 0, 257, "Insufficient buffer space available."},
	};
	// Larger than any size asked for, so the 257-byte case does not name bytes beyond the buffer.
	bytes big(300, 0);
	for (const auto &r : refused) {
		SCOPED_TRACE(std::to_string(r.op) + " " + std::to_string(r.bank) + " " +
			     std::to_string(r.size));
		ctx.clear_log();
		dc_status_t rc = r.op == 0 ? hw_ostc_device_eeprom_read(device, r.bank, big.data(), r.size)
					   : hw_ostc_device_eeprom_write(device, r.bank, big.data(), r.size);
		EXPECT_EQ(rc, DC_STATUS_INVALIDARGS);
		EXPECT_EQ(errors(), Lines{r.error});
	}
	// Checked once after the loop: the trace was cleared before it, so a single byte sent by any
	// of the cases would show here.
	EXPECT_TRUE(sim.line.trace().empty());
}

TEST_P(HwOstc, SmallCommands)
{
	sim.md2hash = pattern(18, 5);
	open();
	bytes hash(18, 0);
	ASSERT_EQ(hw_ostc_device_md2hash(device, hash.data(), 18), DC_STATUS_SUCCESS);
	EXPECT_EQ(hash, sim.md2hash);
	ASSERT_EQ(hw_ostc_device_reset(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.resets, 1u);
	dc_datetime_t when = {2024, 7, 14, 9, 41, 5, 0};
	ASSERT_EQ(dc_device_timesync(device, &when), DC_STATUS_SUCCESS);
	// The bytes are hour, minute, second, month, day and year within the century: 9:41:05 is 09 29
	// 05, July 14 is 07 0E, and 2024 is 18.
	EXPECT_EQ(sim.clock, hex("09 29 05 07 0E 18"));
	// The hash arrives without an echo, while the reset and the clock command each read one byte
	// back. The six clock bytes go out together after that echo, and no answer to them is read.
	EXPECT_EQ(sim.line.trace(), (Lines{"write 65", "read 18", "write 68", "read 1", "write 62", "read 1",
					   "write 092905070E18"}));

	ctx.clear_log();
	EXPECT_EQ(hw_ostc_device_md2hash(device, hash.data(), 17), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(errors(), Lines{"Insufficient buffer space available."});

	// A wrong echo.
	ctx.clear_log();
	// The computer does answer, but with another byte than the command, which must be told apart
	// from silence: a protocol error instead of a timeout.
	sim.wrong_echo[0x68] = 0x00;
	EXPECT_EQ(hw_ostc_device_reset(device), DC_STATUS_PROTOCOL);
	EXPECT_EQ(errors(), Lines{"Unexpected echo."});
}

TEST(HwOstcFamily, ExportedFunctionsRefuseOtherDevices)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *other = nullptr;
	// A device of another family. The bare line is enough, as this open succeeds with no computer
	// answering behind it.
	ASSERT_EQ(
	    dc_device_open(&other, ctx, dcsim::find_descriptor("Heinrichs Weikamp", "OSTC 3"), "/dev/x"),
	    DC_STATUS_SUCCESS);
	line.clear_trace();
	unsigned char data[256] = {0};
	dc_buffer_t *buffer = dc_buffer_new(0);
	// Sizes and banks are ones the real family accepts, so the refusals can only come from the
	// kind of device.
	EXPECT_EQ(hw_ostc_device_md2hash(other, data, 18), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc_device_eeprom_read(other, 0, data, 256), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc_device_eeprom_write(other, 0, data, 256), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc_device_reset(other), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc_device_screenshot(other, buffer, 0), DC_STATUS_INVALIDARGS);
	// A missing file would give DC_STATUS_IO, so this status also shows that the device is checked
	// before the file is opened.
	EXPECT_EQ(hw_ostc_device_fwupdate(other, "/nonexistent.hex"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc_device_reset(nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(line.trace().empty());
	dc_buffer_free(buffer);
	EXPECT_EQ(dc_device_close(other), DC_STATUS_SUCCESS);
}

TEST_P(HwOstc, ScreenshotFormats)
{
	// Column 0 black (128 + 112), column 1: 6 white, 6 red, then black to the last pixel.
	ByteWriter w;
	// Each packet holds its run length less one in the low bits: 7F is 128 black, 6F is 112 black,
	// C5 is 6 white and 85 is 6 coloured. Black has seven bits for the length, the others six.
	// Only the coloured run is followed by two colour bytes, high byte first.
	w.u8(0x7F).u8(0x6F).u8(0xC5).u8(0x85).u16be(0xF800);
	// 252 pixels are used up by the runs above. The loop leaves 4, so the last packet is 03. If
	// those runs are changed, the rest must not become a multiple of 128, as left - 1 would then
	// wrap around.
	unsigned int left = 76800 - 252;
	for (; left >= 128; left -= 128)
		w.u8(0x7F);
	w.u8((unsigned int)(left - 1));
	sim.screenshot = w;
	open();

	// The packets run down the columns, but the image is stored row by row, 320 pixels wide. The
	// 241st pixel received is thus row 0 of column 1, the second pixel of the image.
	auto at = [](const bytes &image, unsigned int row, unsigned int column, unsigned int bpp) {
		size_t offset = ((size_t)row * 320 + column) * bpp;
		return bytes(image.begin() + offset, image.begin() + offset + bpp);
	};
	// Full red, F800 in 16 bits, has to become FF and not F8 when widened to 24 bits. Format 7 is
	// expected to give the same picture as format 2.
	const struct {
		unsigned int format, bpp;
		bytes white, red, black;
	} cases[] = {
	    {1, 2, hex("FFFF"), hex("F800"), hex("0000")},
	    {2, 3, hex("FFFFFF"), hex("FF0000"), hex("000000")},
	    {7, 3, hex("FFFFFF"), hex("FF0000"), hex("000000")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format);
		// The events pile up over the whole test, so without this the checks on the first event
		// would look at the previous format.
		dl.progress.clear();
		dc_buffer_t *buffer = dc_buffer_new(0);
		ASSERT_EQ(hw_ostc_device_screenshot(device, buffer, c.format), DC_STATUS_SUCCESS);
		bytes image(dc_buffer_get_data(buffer),
			    dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer));
		dc_buffer_free(buffer);
		ASSERT_EQ(image.size(), 76800u * c.bpp);
		EXPECT_EQ(at(image, 0, 0, c.bpp), c.black);
		// Row 239 is the end of the 128 + 112 run, which shows that the two black packets join up
		// to fill exactly one column.
		EXPECT_EQ(at(image, 239, 0, c.bpp), c.black);
		for (unsigned int row = 0; row < 6; ++row) {
			EXPECT_EQ(at(image, row, 1, c.bpp), c.white) << row;
			EXPECT_EQ(at(image, row + 6, 1, c.bpp), c.red) << row;
		}
		// The first pixel after the red run; the check on column 2 then shows that a black run
		// carries on from one column into the next.
		EXPECT_EQ(at(image, 12, 1, c.bpp), c.black);
		EXPECT_EQ(at(image, 0, 2, c.bpp), c.black);
		ASSERT_FALSE(dl.progress.empty());
		EXPECT_EQ(dl.progress.front().current, 0u);
		// Progress counts pixels, not bytes, so the maximum is the same for two and for three
		// bytes a pixel.
		EXPECT_EQ(dl.progress.front().maximum, 76800u);
		EXPECT_EQ(dl.progress.back().current, 76800u);
		EXPECT_EQ(sim.line.pending_input(), 0u);
	}

	// Raw: the packets as they came, after the echo.
	sim.line.clear_trace();
	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(hw_ostc_device_screenshot(device, buffer, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  sim.screenshot);
	dc_buffer_free(buffer);
	Lines trace = sim.line.trace();
	// The first one-byte read takes the echo, the next four take the packets 7F, 6F, C5 and 85.
	EXPECT_EQ(Lines(trace.begin(), trace.begin() + 6),
		  (Lines{"write 6C", "read 1", "read 1", "read 1", "read 1", "read 1"}));
	EXPECT_EQ(trace[6], "read 2"); // the colour of the red run
}

TEST_P(HwOstc, ScreenshotErrors)
{
	ByteWriter exact, past;
	// Packet lengths are part of the test: the picture is complete only when the runs add up to
	// 76800, and the second list reaches 76801.
	exact.fill(1200, 0xFF);			// 64 white pixels each: 76800 exactly
	past.fill(599, 0x7F).u8(0x7E).u8(0xC1); // 76799 black, then a run of 2 white
	const struct {
		const char *name;
		bytes packets;
		unsigned int format;
		dc_status_t status;
		const char *error;
		// The 1 is the C0 after a full picture: the driver stops by counting pixels, not by
		// waiting for the line to fall silent, and leaves it there.
		size_t left; // bytes the driver did not read
	} cases[] = {
	    {"exactly all pixels", dcsim::concat({exact, hex("C0")}), 2, DC_STATUS_SUCCESS, "", 1},
	    {"a run past the last pixel", past, 1, DC_STATUS_DATAFORMAT,
	     "Unexpected number of pixels received.", 0},
	    {"colour packet cut short", hex("85 F8"), 0, DC_STATUS_TIMEOUT, "Failed to receive the packet.",
	     0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		OstcSim ostc;
		ostc.screenshot = c.packets;
		dc_device_t *dev = open_on(ostc);
		ASSERT_NE(dev, nullptr);
		dc_buffer_t *buffer = dc_buffer_new(0);
		EXPECT_EQ(hw_ostc_device_screenshot(dev, buffer, c.format), c.status);
		dc_buffer_free(buffer);
		if (*c.error) {
			EXPECT_EQ(errors(), Lines{c.error});
		} else {
			EXPECT_TRUE(errors().empty());
		}
		EXPECT_EQ(ostc.line.pending_input(), c.left);
		close_on(ostc, dev);
	}
}

TEST_P(HwOstc, FirmwareUploadSendsTheMarkedBlocks)
{
	TempDir dir;
	const std::string path = dir.file("ostc.hex");
	// Block 0, a record in block 1024, one ending exactly at the end of the flash (blocks 1529 to
	// 1532) and one a byte beyond it.
	const std::vector<std::pair<unsigned int, bytes>> records = {
	    {0x0000, pattern(16, 1)}, {0x10008, pattern(32, 2)}, {FLASH - 255, pattern(255, 3)}};
	// The records above are also what the flash is compared with, so the record added after the
	// loop must leave no trace there.
	std::string file;
	for (const auto &r : records)
		file += ihex_data(r.first, r.second);
	// Its last byte falls on address 98112, the first one outside. The whole record is dropped,
	// not only the byte that does not fit.
	file += ihex_data(FLASH - 15, pattern(16, 4));
	file += ihex_line(0, 1, {});
	write_file(path, file);

	sim.silent = 1; // answers on the second try at 19200 baud
	open();
	ASSERT_EQ(hw_ostc_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.line.baudrate(), 19200u);
	// 0x10008 is 1024 * 64 + 8, so that record marks block 1024. FLASH - 255 is 97857, one byte
	// into block 1529, and the record runs on to the end of block 1532. The blocks in between are
	// not sent at all.
	EXPECT_EQ(sim.blocks, (std::vector<unsigned int>{0, 1024, 1529, 1530, 1531, 1532}));
	const bytes want = expected_flash(records);
	// Only blocks that were sent are compared; the list above already fixes which ones those are.
	for (unsigned int block : sim.blocks)
		EXPECT_EQ(bytes(sim.flash.begin() + block * BLOCK, sim.flash.begin() + (block + 1) * BLOCK),
			  bytes(want.begin() + block * BLOCK, want.begin() + (block + 1) * BLOCK))
		    << "block " << block;
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_WARNING), Lines{"Ignoring out of range record (0x00017f31,16)."});
	EXPECT_EQ(errors(), Lines{"Failed to receive the response."}); // the first, unanswered try

	Lines trace = sim.line.trace();
	ASSERT_GE(trace.size(), 7u);
	// The search runs with a short timeout of 300 so that a silent try costs little, and goes back
	// to 1000 before the blocks are sent. The first read gets 0 bytes, which brings on the second
	// C1.
	EXPECT_EQ(Lines(trace.begin(), trace.begin() + 7),
		  (Lines{"timeout 300", "configure 19200 8 0 0 0", "write C1", "read 2 timeout 0", "write C1",
			 "read 2", "timeout 1000"}));
	EXPECT_EQ(sim.line.trace("write").size(), 2u + 6u);

	std::vector<unsigned int> currents;
	for (const auto &p : dl.progress) {
		EXPECT_EQ(p.maximum, 1533u);
		currents.push_back(p.current);
	}
	// After each block the progress is the block's number plus one, so it jumps over the blocks
	// that are not sent: block 1024 gives 1025, and the last, 1532, gives the maximum.
	EXPECT_EQ(currents, (std::vector<unsigned int>{0, 1, 1025, 1530, 1531, 1532, 1533}));

	// Packets go to the log by their size only; commands and answers in full.
	const Lines info = ctx.messages(DC_LOGLEVEL_INFO);
	// Each packet is the 64 bytes of a block and 5 more; each of the six is answered by one byte,
	// 4B.
	EXPECT_EQ(std::count(info.begin(), info.end(), "Custom Write: size=69"), 6);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Custom Write: size=1, data=C1"), 2);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Custom Read: size=1, data=4B"), 6);
	for (const auto &line : info)
		EXPECT_EQ(line.find("Custom Write: size=69,"), std::string::npos);

	// The line is back to full dumps afterwards.
	ctx.clear_log();
	EXPECT_EQ(hw_ostc_device_reset(device), DC_STATUS_TIMEOUT); // the bootloader does not echo
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Custom Write: size=1, data=68"));
}

TEST_P(HwOstc, FirmwareFileIsCheckedBeforeTheComputerIsTouched)
{
	TempDir dir;
	// A valid first block, so that the cases built on it fail for their own reason and not for a
	// missing block 0.
	const std::string block0 = ihex_data(0, pattern(64, 9));
	unsigned int stored = 0, expected = 0;
	const std::string bad_checksum = dcsim::ihex_bad_checksum(0x40, pattern(4, 1), &stored, &expected);
	char checksum_error[64];
	// Can only be formatted now, as the call above fills in both checksums.
	snprintf(checksum_error, sizeof(checksum_error), "Unexpected checksum (0x%02x, 0x%02x).", stored,
		 expected);
	struct Case {
		const char *name;
		std::string content;
		dc_status_t status;
		Lines errors;
		Lines warnings;
	};
	// Errors are listed from the innermost step outwards, each layer adding its own line. The cut
	// file announces 16 data bytes (hex 10) and ends before the first, which is a read failure and
	// so DC_STATUS_IO, while wrong content gives DC_STATUS_DATAFORMAT.
	const std::vector<Case> cases = {
	    {"segment address record",
	     block0 + ihex_line(0, 2, hex("1000")),
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected record type.", "Failed to read the firmware file."},
	     {}},
	    {"start address record after the data",
	     block0 + ihex_line(0, 5, hex("00000000")) + ihex_line(0, 1, {}),
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected record type.", "Failed to read the firmware file."},
	     {}},
	    {"nothing at address 0",
	     ihex_data(64, pattern(64, 1)),
	     DC_STATUS_DATAFORMAT,
	     {"No first data block.", "Failed to read the firmware file."},
	     {}},
	    {"bad record in the middle",
	     block0 + bad_checksum + ihex_data(128, pattern(8, 1)),
	     DC_STATUS_DATAFORMAT,
	     {checksum_error, "Failed to read the record.", "Failed to read the firmware file."},
	     {}},
	    {"file cut inside a record",
	     block0 + ":10000000",
	     DC_STATUS_IO,
	     {"Failed to read the data.", "Failed to read the record.", "Failed to read the firmware file."},
	     {}},
	    // 0xFFFFFFF0 + 32 passes 32 bits; wrapped, it would land on block 0.
	    {"record beyond 32 bits only",
	     ihex_line(0, 4, hex("FFFF")) + ihex_line(0xFFF0, 0, pattern(32, 1)),
	     DC_STATUS_DATAFORMAT,
	     {"No first data block.", "Failed to read the firmware file."},
	     {"Ignoring out of range record (0xfffffff0,32)."}},
	};
	open();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = dir.file("bad.hex");
		write_file(path, c.content);
		ctx.clear_log();
		EXPECT_EQ(hw_ostc_device_fwupdate(device, path.c_str()), c.status);
		EXPECT_EQ(errors(), c.errors);
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_WARNING), c.warnings);
	}
	ctx.clear_log();
	// A missing file passes through the same layers, with the failed open as the innermost
	// message.
	EXPECT_EQ(hw_ostc_device_fwupdate(device, dir.file("missing.hex").c_str()), DC_STATUS_IO);
	EXPECT_EQ(errors(), (Lines{"Failed to open the file.", "Failed to open the hex file.",
				   "Failed to read the firmware file."}));
	EXPECT_TRUE(sim.line.trace().empty()) << "nothing went to the computer";
}

TEST_P(HwOstc, FirmwareRecordBeyond32BitsIsNotWrapped)
{
	TempDir dir;
	const std::string path = dir.file("wrap.hex");
	// The base FFFF and the offset FFF0 give 0xFFFFFFF0. Adding 32 in 32 bits would give 0x10,
	// which looks in range. The zeros would then land on block 0 and show against the pattern
	// there.
	write_file(path, ihex_data(0, pattern(64, 9)) + ihex_line(0, 4, hex("FFFF")) +
			     ihex_line(0xFFF0, 0, bytes(32, 0x00)) + ihex_line(0, 1, {}));
	open();
	ASSERT_EQ(hw_ostc_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_WARNING), Lines{"Ignoring out of range record (0xfffffff0,32)."});
	// No record reaches block 1532; it is sent because the moved start of the program goes there.
	// The out of range record costs a warning but does not stop the upload.
	EXPECT_EQ(sim.blocks, (std::vector<unsigned int>{0, 1532}));
	const bytes want = expected_flash({{0, pattern(64, 9)}});
	EXPECT_EQ(bytes(sim.flash.begin(), sim.flash.begin() + 64), bytes(want.begin(), want.begin() + 64));
}

TEST_P(HwOstc, BootloaderSearch)
{
	TempDir dir;
	const std::string path = dir.file("ostc.hex");
	// The file has no end record, and the upload accepts it.
	write_file(path, ihex_data(0, pattern(64, 1)));

	// Found at 115200 baud on the first try there.
	sim.bootloader_rate = 115200;
	open();
	ASSERT_EQ(hw_ostc_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.line.baudrate(), 115200u);
	EXPECT_EQ(sim.line.trace("configure"),
		  (Lines{"configure 19200 8 0 0 0", "configure 115200 8 0 0 0"}));
	// Two unanswered tries at 19200 and the answered one at 115200, then one packet each for
	// blocks 0 and 1532.
	EXPECT_EQ(sim.line.trace("write").size(), 3u + 2u);
	EXPECT_EQ(sim.blocks, (std::vector<unsigned int>{0, 1532}));

	// Never found: 2 tries at 19200 and 10 at 115200, then nothing more.
	OstcSim deaf;
	// A rate the search does not try, so every C1 stays unanswered.
	deaf.bootloader_rate = 9600;
	dc_device_t *dev = open_on(deaf);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(hw_ostc_device_fwupdate(dev, path.c_str()), DC_STATUS_TIMEOUT);
	// Twelve writes and all of them C1: without a bootloader no block may go out.
	EXPECT_EQ(deaf.line.trace("write"), Lines(12, "write C1"));
	Lines errs = ctx.messages(DC_LOGLEVEL_ERROR);
	ASSERT_FALSE(errs.empty());
	EXPECT_EQ(errs.back(), "Failed to setup the bootloader.");
	EXPECT_EQ(std::count(errs.begin(), errs.end(), "Failed to receive the response."), 12);
	close_on(deaf, dev);
}

TEST_P(HwOstc, PacketRetries)
{
	TempDir dir;
	const std::string path = dir.file("ostc.hex");
	write_file(path, ihex_data(0, pattern(64, 1)) + ihex_data(640, pattern(64, 2)));

	// Nine refusals of block 10 are retried; the tenth attempt goes through.
	sim.nak[10] = 9;
	open();
	ASSERT_EQ(hw_ostc_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.blocks, (std::vector<unsigned int>{0, 10, 1532}));
	// One C1, block 0 once, block 10 ten times and block 1532 once. The simulator lists block 10
	// only once, as refused packets are not counted as written.
	EXPECT_EQ(sim.line.trace("write").size(), 1u + 1u + 10u + 1u);

	// Ten refusals end the upload there.
	OstcSim stubborn;
	stubborn.nak[10] = 10;
	dc_device_t *dev = open_on(stubborn);
	ASSERT_NE(dev, nullptr);
	EXPECT_EQ(hw_ostc_device_fwupdate(dev, path.c_str()), DC_STATUS_PROTOCOL);
	// The upload stops at the block that failed: block 0 is already written by then, and block
	// 1532 is never sent.
	EXPECT_EQ(stubborn.blocks, std::vector<unsigned int>{0});
	Lines errs = ctx.messages(DC_LOGLEVEL_ERROR);
	// Each refused attempt logs its own error, and the failure of the packet as a whole is added
	// once at the end.
	EXPECT_EQ(std::count(errs.begin(), errs.end(), "Unexpected response."), 10);
	EXPECT_EQ(errs.back(), "Failed to send the packet.");
	close_on(stubborn, dev);
}
