// The Veo 250 and VT Pro families against simulated computers on a serial line: the opening
// conversation of each, multi-page reads with a sum per page, the greeting answers, retries, the
// Aeris 500 AI logbook index and whole downloads.
#include "oceanic_common.h"
#include "oceanic_veo250.h"
#include "oceanic_vtpro.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/download.h"
#include "sim/memdevice.h"
#include "sim/oceanic.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using dcsim::ascii;
using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyUSB0";
using lines = std::vector<std::string>;

// Selects the simulated computer only; the driver under test comes from the vendor and product
// names, so a case has to name a product of the same family.
enum class Family { Veo250, Vtpro };

// One computer of either family on a line, its memory filled with a pattern.
struct Rig {
	// The simulator is built on `line`, and the line is installed in the context here, before
	// `open()` can go looking for a port. The caller's `memory` sets only the size, since its
	// contents are overwritten with the pattern.
	Rig(Family family, const std::string &version, const char *vendor, const char *product,
	    bytes memory = bytes(0x8000, 0))
	    : vendor(vendor), product(product)
	{
		// Multiplying by 7 makes neighbouring bytes differ, and adding the high part of the
		// address keeps blocks 256 bytes apart from looking alike: 0x100 holds 1 and 0x600 holds
		// 6, where the product alone would give 0 for both. A read from the wrong page therefore
		// shows up in a comparison.
		for (size_t i = 0; i < memory.size(); ++i)
			memory[i] = (unsigned char)(i * 7 + (i >> 8));
		if (family == Family::Veo250)
			computer = std::make_unique<dcsim::Veo250Device>(
			    line, dcsim::oceanic_version(version), std::move(memory));
		else
			computer = std::make_unique<dcsim::VtproDevice>(line, dcsim::oceanic_version(version),
									std::move(memory));
		line.install(ctx);
	}
	// Runs before the members are destroyed, so the context, line and simulator are still there
	// for the closing conversation. The pointer is null if the open failed or `close()` has
	// already run.
	~Rig() { dc_device_close(device); }

	dc_status_t open()
	{
		// A non-fatal check, because the ASSERT macros work only in functions that return void; a
		// missing descriptor is still passed on to the open call.
		const dc_descriptor_t *descriptor = dcsim::find_descriptor(vendor, product);
		EXPECT_NE(descriptor, nullptr);
		return dc_device_open(&device, ctx, descriptor, PORT);
	}
	// An unchecked downcast, valid only for a rig built with `Family::Vtpro`.
	dcsim::VtproDevice &vtpro() { return static_cast<dcsim::VtproDevice &>(*computer); }
	// Looks into the driver's own structure, so it may be called only between a successful
	// `open()` and `close()`; at other times `device` is null.
	const oceanic_common_layout_t *layout() const
	{
		return reinterpret_cast<oceanic_common_device_t *>(device)->layout;
	}
	// What the simulated computer holds, for comparing with what the driver delivered. The range
	// is not checked and must lie inside the memory.
	bytes memory(unsigned int address, unsigned int size)
	{
		return bytes(computer->memory().begin() + address,
			     computer->memory().begin() + address + size);
	}
	dc_status_t read(unsigned int address, unsigned int size, bytes *data)
	{
		// Zeroing the buffer first keeps data left from an earlier read from passing for a new
		// answer.
		data->assign(size, 0);
		return dc_device_read(device, address, data->data(), size);
	}
	// Hands back the status that the destructor would drop, and clears the pointer so that the
	// destructor does not close the same device twice.
	dc_status_t close()
	{
		dc_status_t status = dc_device_close(device);
		device = nullptr;
		return status;
	}

	std::string vendor, product;
	// The order of declaration matters: members are destroyed in reverse, so the simulator goes
	// before the line it was built on.
	dcsim::Context ctx;
	dcsim::SimSerial line;
	std::unique_ptr<dcsim::OceanicSerialDevice> computer;
	dc_device_t *device = nullptr;
};

// Returning by value relies on the object being built directly in the caller's variable. A `Rig`
// can be neither copied nor moved, because of its destructor and its `unique_ptr`.
Rig veo250(const std::string &version = "VEO 250 R\x31\x30 256K")
{
	return Rig(Family::Veo250, version, "Oceanic", "Veo 250");
}

// The line settings that both families apply before their first command, in the order the trace
// records them.
const lines LINE_SETUP = {"open /dev/ttyUSB0", "configure 9600 8 0 0 0", "timeout 3000", "dtr 1", "rts 1"};

// Takes `a` by value so that the shared `LINE_SETUP` stays unchanged.
lines concat(lines a, const lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

} // namespace

// Compares the whole trace, so an added, missing or reordered step fails. A VT Pro sends its
// 16-byte version in two halves, each read as 10 bytes: 8 of text, a sum and a closing byte. The
// 500 AI skips both version requests and waits 1000 ms at the start instead of 100.
TEST(OceanicVeo250Vtpro, OpenAndCloseConversations)
{
	struct Case {
		Family family;
		const char *vendor, *product, *version;
		lines open, close;
	} cases[] = {
	    {Family::Veo250,
	     "Oceanic",
	     "Veo 250",
	     "VEO 250 R\x31\x30 256K",
	     {"sleep 100", "purge 3", "write 5500", "read 13", "sleep 100", "purge 1", "write 9000", "read 1",
	      "read 18"},
	     {"write 9800", "close"}},
	    {Family::Vtpro,
	     "Oceanic",
	     "VT Pro",
	     "VTPRO  r\x31\x30  256K",
	     {"sleep 100", "purge 3", "write AA00", "read 13", "write 8800", "read 1", "read 9",
	      "write 72030000", "read 1", "read 10", "write 72031000", "read 1", "read 10", "timeout 9000",
	      "write 1800", "read 1", "read 2", "timeout 3000"},
	     {"write 6A05A500", "read 1", "read 1", "close"}},
	    {Family::Vtpro,
	     "Aeris",
	     "500 AI",
	     "VTPRO  r\x31\x30  256K",
	     {"sleep 1000", "purge 3", "write 2000", "read 13", "write 8800", "read 1", "read 9",
	      "timeout 9000", "write 1800", "read 1", "read 2", "timeout 3000"},
	     {"write 6A05A500", "read 1", "read 1", "close"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		Rig rig(c.family, c.version, c.vendor, c.product);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.line.trace(), concat(LINE_SETUP, c.open));
		EXPECT_EQ(reinterpret_cast<oceanic_common_device_t *>(rig.device)->multipage, 4u);

		unsigned char version[16];
		auto get_version =
		    c.family == Family::Veo250 ? oceanic_veo250_device_version : oceanic_vtpro_device_version;
		// One byte short of the 16-byte version is refused outright instead of being filled in
		// part.
		EXPECT_EQ(get_version(rig.device, version, 15), DC_STATUS_INVALIDARGS);
		ASSERT_EQ(get_version(rig.device, version, 16), DC_STATUS_SUCCESS);
		// The Aeris 500 AI names no version.
		bytes expected =
		    c.product == std::string("500 AI") ? bytes(16, 0) : dcsim::oceanic_version(c.version);
		EXPECT_EQ(bytes(version, version + 16), expected);
		EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_ERROR).empty());

		// Drops the opening conversation, so that the comparison below sees the close alone.
		rig.line.clear_trace();
		EXPECT_EQ(rig.close(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.line.trace(), c.close);
		EXPECT_TRUE(rig.line.errors().empty());
	}
}

// An unknown version does not stop the open: the driver warns and falls back to the family's
// default layout. The 500 AI gets its layout from the product chosen, since no version is
// requested from it, and so the same unknown text raises no warning there.
TEST(OceanicVeo250Vtpro, VersionChoosesLayout)
{
	struct Case {
		Family family;
		const char *vendor, *product, *version;
		const oceanic_common_layout_t *layout;
		bool unsupported;
	} cases[] = {
	    {Family::Veo250, "Oceanic", "Veo 250", "VEO 250 R\x31\x30 256K", &oceanic_veo250_layout, false},
	    {Family::Veo250, "Hollis", "DG02", "HO DGO2 R\x31\x30 256K", &oceanic_veo250_layout, false},
	    {Family::Veo250, "Oceanic", "Veo 250", "NEWMODEL \x31\x30 256K", &oceanic_veo250_layout, true},
	    {Family::Vtpro, "Oceanic", "VT Pro", "VTPRO  r\x31\x30  256K", &oceanic_vtpro_layout, false},
	    {Family::Vtpro, "Aeris", "Elite", "ELITE  r\x31\x30  256K", &oceanic_vtpro_layout, false},
	    {Family::Vtpro, "Sherwood", "Wisdom", "WISDOM r\x31\x30  256K", &oceanic_wisdom_layout, false},
	    {Family::Vtpro, "Oceanic", "VT Pro", "NEWMODEL \x31\x30 256K", &oceanic_vtpro_layout, true},
	    {Family::Vtpro, "Aeris", "500 AI", "NEWMODEL \x31\x30 256K", &aeris_500ai_layout, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.product) + " " + c.version);
		Rig rig(c.family, c.version, c.vendor, c.product);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.layout(), c.layout);
		EXPECT_EQ(rig.ctx.logged(DC_LOGLEVEL_WARNING, "Unsupported device detected!"), c.unsupported);
	}
}

// Reads go out in commands of up to four pages; every page carries its own sum.
TEST(OceanicVeo250Vtpro, MultiPageReads)
{
	// The read of 0x50 bytes at 0x600 covers pages 0x60 to 0x64, so it takes one command for four
	// pages and one for the last. The Veo 250 sends page numbers low byte first (60 00, 63 00),
	// the VT Pro high byte first (00 60, 00 63). Four pages with their sums make 4 * 17 = 68
	// bytes; the Veo 250 adds one closing byte, giving 69.
	struct Case {
		Family family;
		const char *product, *version;
		lines trace;
	} cases[] = {
	    {Family::Veo250,
	     "Veo 250",
	     "VEO 250 R\x31\x30 256K",
	     {"purge 1", "write 206000630000", "read 1", "read 69", "purge 1", "write 206400640000", "read 1",
	      "read 18"}},
	    {Family::Vtpro,
	     "VT Pro",
	     "VTPRO  r\x31\x30  256K",
	     {"write 340060006300", "read 1", "read 68", "write 340064006400", "read 1", "read 17"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		Rig rig(c.family, c.version, "Oceanic", c.product);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		rig.line.clear_trace();
		bytes data;
		ASSERT_EQ(rig.read(0x600, 0x50, &data), DC_STATUS_SUCCESS);
		EXPECT_EQ(data, rig.memory(0x600, 0x50));
		EXPECT_EQ(rig.line.trace(), c.trace);

		// A wrong sum in any page fails the whole read, and the page is not asked for again.
		for (unsigned int page : {0u, 2u, 3u}) {
			rig.line.clear_trace();
			rig.ctx.clear_log();
			// The read of 0x40 bytes fits in one command, so the damaged page always arrives in
			// the same answer as three sound ones.
			rig.computer->corrupt_next(1, page);
			EXPECT_EQ(rig.read(0x100, 0x40, &data), DC_STATUS_PROTOCOL);
			// A single write shows that a bad sum is not retried, unlike a missing answer.
			EXPECT_EQ(rig.line.trace("write").size(), 1u);
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
		}

		// Only whole pages, inside 16-bit page numbers.
		EXPECT_EQ(rig.read(0x608, 16, &data), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(rig.read(0x600, 8, &data), DC_STATUS_INVALIDARGS);
		// The first page, 0xFFFF, still fits in 16 bits, but the second would be 0x10000.
		EXPECT_EQ(rig.read(0xFFFF0, 32, &data), DC_STATUS_INVALIDARGS);
	}
}

TEST(OceanicVeo250Vtpro, GreetingAnswers)
{
	// The wrong greetings have the full 13 bytes, so they fail on content, while the five-byte one
	// fails as a timeout. Only complete silence is forgiven, and only by the Veo 250, which still
	// logs the error.
	struct Case {
		Family family;
		const char *product, *version;
		bytes greeting;
		dc_status_t status;
		const char *error; // logged at error level, if any
	} cases[] = {
	    // A Veo 250 that stays silent is accepted: the version request decides.
	    {Family::Veo250,
	     "Veo 250",
	     "VEO 250 R\x31\x30 256K",
	     {},
	     DC_STATUS_SUCCESS,
	     "Failed to receive the answer."},
	    {Family::Veo250, "Veo 250", "VEO 250 R\x31\x30 256K", ascii("PPS--"), DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	    {Family::Veo250, "Veo 250", "VEO 250 R\x31\x30 256K", ascii("PPS--OK_V2.01"), DC_STATUS_PROTOCOL,
	     "Unexpected answer byte(s)."},
	    {Family::Vtpro,
	     "VT Pro",
	     "VTPRO  r\x31\x30  256K",
	     {},
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	    {Family::Vtpro, "VT Pro", "VTPRO  r\x31\x30  256K", ascii("INTR-OK_V1.11"), DC_STATUS_PROTOCOL,
	     "Unexpected answer byte(s)."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product + (" " + dcsim::to_hex(c.greeting)));
		Rig rig(c.family, c.version, "Oceanic", c.product);
		rig.computer->init_answer(c.greeting);
		EXPECT_EQ(rig.open(), c.status);
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		// A failed open must leave nothing behind: no device for the caller to close, and a port
		// that has been closed again.
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_EQ(rig.device, nullptr);
			EXPECT_EQ(rig.line.trace().back(), "close");
			EXPECT_FALSE(rig.line.is_open());
		}
	}

	// A silent Veo 250 that then answers nothing else fails at the version.
	Rig mute = veo250();
	mute.computer->init_answer({});
	// The missing greeting alone would be forgiven, as in the first case above, so the answers
	// after it are silenced as well.
	mute.computer->silence_next(4);
	EXPECT_EQ(mute.open(), DC_STATUS_TIMEOUT);
	EXPECT_FALSE(mute.line.is_open());
}

TEST(OceanicVeo250Vtpro, VtproVersionAndCalibrationFaults)
{
	// The version halves are read before the calibration, so the first two cases fail before the
	// calibration answer matters; only the third gets that far.
	struct Case {
		const char *name;
		bool half_sum, half_end;
		bytes calibration;
		const char *error;
	} cases[] = {
	    {"half with a wrong nibble sum", true, false, {0x31, 0x00}, "Unexpected answer checksum."},
	    {"half not closed by Q", false, true, {0x31, 0x00}, "Unexpected answer byte."},
	    {"calibration refused", false, false, {0x31, 0x01}, "Unexpected answer byte(s)."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(Family::Vtpro, "VTPRO  r\x31\x30  256K", "Oceanic", "VT Pro");
		rig.vtpro().corrupt_version_half(c.half_sum, c.half_end);
		rig.vtpro().calibration(c.calibration);
		EXPECT_EQ(rig.open(), DC_STATUS_PROTOCOL);
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		EXPECT_FALSE(rig.line.is_open());
	}

	// The calibration's long timeout is set back even when the computer does not answer it.
	Rig rig(Family::Vtpro, "VTPRO  r\x31\x30  256K", "Oceanic", "VT Pro");
	// The count is of writes to let through first: the greeting, 8800 and the two version halves
	// succeed, then 1800 fails.
	rig.line.fail(dcsim::Op::Write, DC_STATUS_IO, 4); // the fifth write: the calibration
	EXPECT_EQ(rig.open(), DC_STATUS_IO);
	auto timeouts = rig.line.trace("timeout");
	EXPECT_EQ(timeouts, (lines{"timeout 3000", "timeout 9000", "timeout 3000"}));
}

TEST(OceanicVeo250Vtpro, RetriesAndCancel)
{
	// A command is sent at most three times. Two silent answers leave the third attempt to
	// succeed, three use up all attempts, and so both cases show three writes. The Veo 250 pauses
	// only between attempts, hence two sleeps and none after the last failure.
	struct Case {
		Family family;
		const char *product, *version;
		unsigned int silent;
		dc_status_t status;
		std::vector<unsigned int> sleeps;
	} cases[] = {
	    // The Veo 250 pauses 100 ms before it asks again, the VT Pro asks again at once.
	    {Family::Veo250, "Veo 250", "VEO 250 R\x31\x30 256K", 2, DC_STATUS_SUCCESS, {100, 100}},
	    {Family::Veo250, "Veo 250", "VEO 250 R\x31\x30 256K", 3, DC_STATUS_TIMEOUT, {100, 100}},
	    {Family::Vtpro, "VT Pro", "VTPRO  r\x31\x30  256K", 2, DC_STATUS_SUCCESS, {}},
	    {Family::Vtpro, "VT Pro", "VTPRO  r\x31\x30  256K", 3, DC_STATUS_TIMEOUT, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.product) + " silent " + std::to_string(c.silent));
		Rig rig(c.family, c.version, "Oceanic", c.product);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		rig.line.clear_trace();
		// The open sleeps too, so only the pauses added after this point are compared.
		const size_t before = rig.ctx.sleeps().size();
		rig.computer->silence_next(c.silent);
		bytes data;
		EXPECT_EQ(rig.read(0x40, 16, &data), c.status);
		EXPECT_EQ(rig.line.trace("write").size(), 3u);
		EXPECT_EQ(
		    std::vector<unsigned int>(rig.ctx.sleeps().begin() + before, rig.ctx.sleeps().end()),
		    c.sleeps);
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(data, rig.memory(0x40, 16));
		}

		// A callback that returns nonzero asks for cancellation. The driver has to notice it
		// before sending, so no write may appear on the line.
		dc_device_set_cancel(
		    rig.device, [](void *) { return 1; }, nullptr);
		rig.line.clear_trace();
		EXPECT_EQ(rig.read(0x40, 16, &data), DC_STATUS_CANCELLED);
		EXPECT_TRUE(rig.line.trace("write").empty());
	}
}

TEST(OceanicVeo250Vtpro, KeepaliveAndOtherDrivers)
{
	Rig veo = veo250();
	ASSERT_EQ(veo.open(), DC_STATUS_SUCCESS);
	bytes data;
	// Reads pages 0x123 and 0x124. The keepalive then carries 0x124, low byte first, as 24 01.
	ASSERT_EQ(veo.read(0x1230, 32, &data), DC_STATUS_SUCCESS);
	veo.line.clear_trace();
	// The keepalive names the last page read.
	EXPECT_EQ(oceanic_veo250_device_keepalive(veo.device), DC_STATUS_SUCCESS);
	EXPECT_EQ(veo.line.trace(), (lines{"purge 1", "write 91240100", "read 1", "read 2"}));

	Rig vt(Family::Vtpro, "VTPRO  r\x31\x30  256K", "Oceanic", "VT Pro");
	ASSERT_EQ(vt.open(), DC_STATUS_SUCCESS);
	vt.line.clear_trace();
	EXPECT_EQ(oceanic_vtpro_device_keepalive(vt.device), DC_STATUS_SUCCESS);
	EXPECT_EQ(vt.line.trace(), (lines{"write 6A080000", "read 1", "read 1"}));

	// Each family's calls refuse a device of another driver.
	unsigned char version[16];
	EXPECT_EQ(oceanic_veo250_device_version(vt.device, version, 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_veo250_device_keepalive(vt.device), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_vtpro_device_version(veo.device, version, 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_vtpro_device_keepalive(veo.device), DC_STATUS_INVALIDARGS);
	// The null argument is the place where the new device would be stored; both opens must reject
	// it.
	EXPECT_EQ(oceanic_veo250_device_open(nullptr, veo.ctx, PORT), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_vtpro_device_open(nullptr, vt.ctx, PORT, 0x4245), DC_STATUS_INVALIDARGS);
}

// The caller gets the error from the failed quit, but the port must be released all the same, or
// it could not be opened again.
TEST(OceanicVeo250Vtpro, CloseAlwaysClosesThePort)
{
	// A VT Pro that does not acknowledge the quit: three attempts, then the port closes.
	Rig vt(Family::Vtpro, "VTPRO  r\x31\x30  256K", "Oceanic", "VT Pro");
	ASSERT_EQ(vt.open(), DC_STATUS_SUCCESS);
	vt.computer->silence_next(3);
	vt.line.clear_trace();
	EXPECT_EQ(vt.close(), DC_STATUS_TIMEOUT);
	EXPECT_EQ(vt.line.trace("write"), lines(3, "write 6A05A500"));
	EXPECT_FALSE(vt.line.is_open());

	// A Veo 250 whose quit cannot be sent.
	Rig veo = veo250();
	ASSERT_EQ(veo.open(), DC_STATUS_SUCCESS);
	// Armed only after the open, so the first write it meets is the quit command.
	veo.line.fail(dcsim::Op::Write, DC_STATUS_IO);
	EXPECT_EQ(veo.close(), DC_STATUS_IO);
	EXPECT_TRUE(veo.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the command."));
	EXPECT_FALSE(veo.line.is_open());
}

// Whole downloads over the line: dives newest first, each its logbook entry and its profile.
TEST(OceanicVeo250Vtpro, DownloadsNewDivesNewestFirst)
{
	// All three serials stand for 123456 in different encodings. The Veo 250 holds two decimal
	// digits as a plain number in each byte: 12 * 10000 + 34 * 100 + 56. The other two hold one
	// digit per nibble, high nibble first: 0x12, 0x34, 0x56.
	struct Case {
		Family family;
		const char *vendor, *product, *version;
		const oceanic_common_layout_t *layout;
		bytes serial;
		unsigned int serial_number;
	} cases[] = {
	    {Family::Veo250,
	     "Oceanic",
	     "Veo 250",
	     "VEO 250 R\x31\x30 256K",
	     &oceanic_veo250_layout,
	     {0x00, 12, 34, 56},
	     123456},
	    {Family::Vtpro,
	     "Oceanic",
	     "VT Pro",
	     "VTPRO  r\x31\x30  256K",
	     &oceanic_vtpro_layout,
	     {0x12, 0x34, 0x56, 0x00},
	     123456},
	    {Family::Vtpro,
	     "Sherwood",
	     "Wisdom",
	     "WISDOM r\x31\x30  256K",
	     &oceanic_wisdom_layout,
	     {0x12, 0x34, 0x56, 0x00},
	     123456},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		dcsim::OceanicImage image(*c.layout);
		image.devinfo(0x424C, c.serial);
		// Profile lengths below are in 16-byte pages. The first dive covers 0x30 bytes from P +
		// 0x20 and ends where the second starts. The third needs 0x60 bytes but has only 0x40
		// before E, so its last 0x20 bytes continue at P and stop just short of the first dive.
		const unsigned int P = c.layout->rb_profile_begin, E = c.layout->rb_profile_end;
		// The newest dive wraps around the end of the profile ring.
		std::vector<bytes> expected =
		    image.lay_out(c.layout->rb_logbook_begin + 0x40,
				  {{P + 0x20, 3, 1}, {P + 0x50, 9, 2}, {E - 0x40, 6, 3}});

		Rig rig(c.family, c.version, c.vendor, c.product);
		// Replaces the fill pattern before the open, so that everything the driver reads comes
		// from the image.
		rig.computer->memory() = image.memory();
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		// The image was laid out for this layout; with another one the driver would look for the
		// rings in the wrong places and the later checks would mean nothing.
		ASSERT_EQ(rig.layout(), c.layout);

		dcsim::Download download;
		download.attach(rig.device);
		EXPECT_EQ(download.run(rig.device), DC_STATUS_SUCCESS);
		EXPECT_EQ(download.dives, expected);
		ASSERT_EQ(download.devinfo.size(), 1u);
		EXPECT_EQ(download.devinfo[0].model, 0x424Cu);
		EXPECT_EQ(download.devinfo[0].serial, c.serial_number);
		EXPECT_TRUE(download.progress_is_sane());
		EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_ERROR).empty());
		// Must hold before the first fingerprint is used below. They are in download order, so
		// index 0 belongs to the newest dive.
		ASSERT_EQ(download.fingerprints.size(), 3u);

		// With the newest dive's entry as fingerprint nothing is new.
		ASSERT_EQ(dc_device_set_fingerprint(rig.device, download.fingerprints[0].data(),
						    (unsigned int)download.fingerprints[0].size()),
			  DC_STATUS_SUCCESS);
		dcsim::Download again;
		EXPECT_EQ(again.run(rig.device), DC_STATUS_SUCCESS);
		EXPECT_TRUE(again.dives.empty());
	}
}

namespace
{

// An Aeris 500 AI whose dives are in the profile ring; the index lists their entries.
struct Aeris {
	// The four dives start 0x100 bytes apart and are 3 to 6 pages long, so they cannot overlap. An
	// index entry is the first 8 bytes of its dive. The serial reads as 123456 with the low nibble
	// of each byte first: 0x21 gives 1, 2.
	Aeris() : image(aeris_500ai_layout), rig(Family::Vtpro, "AERIS500AI\x31\x30 2M", "Aeris", "500 AI")
	{
		image.devinfo(0x4151, {0x00, 0x21, 0x43, 0x65});
		const unsigned int P = aeris_500ai_layout.rb_profile_begin;
		for (unsigned char seed = 1; seed <= 4; ++seed)
			dives.push_back(image.put_profile({P + 0x100u * seed, 2u + seed, seed}));
		for (const bytes &dive : dives)
			entries.push_back(bytes(dive.begin(), dive.begin() + 8));
	}
	// Stores the number of the last record, counted from zero, in the pointer page, then copies
	// the image to the computer. The index must not be empty, since size - 1 would wrap to 0xFF.
	// Later changes to `image` reach the computer only through another call.
	void serve(const std::vector<bytes> &index)
	{
		image.memory()[0x110 + 3] = (unsigned char)(index.size() - 1);
		rig.computer->memory() = image.memory();
		rig.vtpro().index() = index;
	}

	dcsim::OceanicImage image;
	Rig rig;
	std::vector<bytes> dives, entries; // oldest first
};

} // namespace

TEST(OceanicVeo250Vtpro, Aeris500AiLogbookIndex)
{
	const bytes blank(8, 0xFF);
	Aeris a;
	// Index: dive 1, the held dive 2, a blank record, dives 3 and 4.
	a.serve({a.entries[0], a.entries[1], blank, a.entries[2], a.entries[3]});
	ASSERT_EQ(a.rig.open(), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_set_fingerprint(a.rig.device, a.entries[1].data(), 8), DC_STATUS_SUCCESS);
	a.rig.line.clear_trace();

	dcsim::Download download;
	download.attach(a.rig.device);
	EXPECT_EQ(download.run(a.rig.device), DC_STATUS_SUCCESS);
	EXPECT_EQ(download.dives, (std::vector<bytes>{a.dives[3], a.dives[2]}));
	EXPECT_TRUE(a.rig.ctx.logged(DC_LOGLEVEL_WARNING, "Uninitialized logbook entries detected!"));
	EXPECT_TRUE(download.progress_is_sane());
	ASSERT_EQ(download.devinfo.size(), 1u);
	EXPECT_EQ(download.devinfo[0].serial, 123456u); // nibbles, low first
	// Pointer page, then the index command with the number of the last record.
	lines writes = a.rig.line.trace("write");
	// The elements below exist only if this holds. Address 0x110 is page 0x11, and five records
	// make 4 the last number, which appears in the index command.
	ASSERT_GE(writes.size(), 3u);
	EXPECT_EQ(writes[1], "write 340011001100");
	EXPECT_EQ(writes[2], "write 52000400");

	// Without a fingerprint every dive arrives, newest first.
	ASSERT_EQ(dc_device_set_fingerprint(a.rig.device, nullptr, 0), DC_STATUS_SUCCESS);
	dcsim::Download all;
	EXPECT_EQ(all.run(a.rig.device), DC_STATUS_SUCCESS);
	// Dives 2 and 1 lie behind the blank record, so their arrival shows that a blank does not end
	// the walk.
	EXPECT_EQ(all.dives, (std::vector<bytes>{a.dives[3], a.dives[2], a.dives[1], a.dives[0]}));

	// A damaged record ends the walk with nothing handed out.
	a.rig.vtpro().corrupt_record(2);
	dcsim::Download damaged;
	EXPECT_EQ(damaged.run(a.rig.device), DC_STATUS_PROTOCOL);
	EXPECT_TRUE(damaged.dives.empty());
	EXPECT_TRUE(a.rig.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
}
