// The Atom 2 family against a simulated computer on a serial line: line settings, layout choice
// from the version, the big-page cache, retries with their growing pause, quit and a download.
#include "oceanic_atom2.h"
#include "oceanic_common.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/memdevice.h"
#include "sim/oceanic.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyUSB0";

// Joins a context, a simulated serial line and a simulated computer that answers with the given
// version. The members are declared in the order they depend on each other, as computer is built
// on line.
struct Rig {
	explicit Rig(const std::string &version, bytes memory = bytes(0x10000, 0))
	    : computer(line, dcsim::oceanic_version(version), std::move(memory))
	{
		// Overwrites whatever memory was passed in, so the argument sets only the size.
		// Neighbouring pages differ, and so do addresses 256 apart: 0x000 holds 0 and 0x100 holds
		// 1. A read from the wrong place therefore shows up in the data.
		for (size_t i = 0; i < computer.memory().size(); ++i)
			computer.memory()[i] = (unsigned char)(i * 7 + (i >> 8));
		line.install(ctx);
	}
	// Closes the device while the line and the computer still exist. A test that closes it itself
	// must set device to null, or it would be closed twice.
	~Rig() { dc_device_close(device); }

	dc_status_t open(const char *vendor = "Oceanic", const char *product = "Atom 2.0")
	{
		const dc_descriptor_t *descriptor = dcsim::find_descriptor(vendor, product);
		EXPECT_NE(descriptor, nullptr);
		return dc_device_open(&device, ctx, descriptor, PORT);
	}
	const oceanic_common_layout_t *layout() const
	{
		// The cast is valid only after a successful open, when the device is one of this driver's
		// and begins with the common Oceanic structure.
		return reinterpret_cast<oceanic_common_device_t *>(device)->layout;
	}
	bytes memory(unsigned int address, unsigned int size)
	{
		// Copies from the simulated computer, not through the driver, so it serves as the
		// reference for reads and shows what a write really stored.
		return bytes(computer.memory().begin() + address, computer.memory().begin() + address + size);
	}
	dc_status_t read(unsigned int address, unsigned int size, bytes *data)
	{
		// Clears the buffer first, so bytes left from an earlier read cannot pass for fresh ones.
		data->assign(size, 0);
		return dc_device_read(device, address, data->data(), size);
	}

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::Atom2Device computer;
	dc_device_t *device = nullptr;
};

} // namespace

// The same version answer is used in all cases, so the differing baud rate must come from the
// chosen product. It has to be set before the computer is asked anything.
TEST(OceanicAtom2, OpenSetsTheLineAndReadsTheVersion)
{
	struct Case {
		const char *vendor, *product;
		const char *configure;
	} cases[] = {
	    {"Oceanic", "Atom 2.0", "configure 38400 8 0 0 0"},
	    {"Oceanic", "VTX", "configure 115200 8 0 0 0"},
	    {"Aqualung", "i750TC", "configure 115200 8 0 0 0"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		Rig rig("2M ATOM r\x33\x49 512K");
		ASSERT_EQ(rig.open(c.vendor, c.product), DC_STATUS_SUCCESS);
		// The exact order matters: the line is configured, given time to settle and purged before
		// the first command. The version answer is one acknowledgement byte, then 16 bytes of text
		// and a checksum, read as 17.
		EXPECT_EQ(rig.line.trace(),
			  (std::vector<std::string>{"open /dev/ttyUSB0", c.configure, "timeout 1000",
						    "sleep 100", "dtr 1", "rts 1", "purge 3", "write 8400",
						    "read 1", "read 17"}));
		unsigned char version[16];
		// The version needs a buffer of at least 16 bytes; one byte less is refused.
		EXPECT_EQ(oceanic_atom2_device_version(rig.device, version, 15), DC_STATUS_INVALIDARGS);
		ASSERT_EQ(oceanic_atom2_device_version(rig.device, version, 16), DC_STATUS_SUCCESS);
		EXPECT_EQ(bytes(version, version + 16), dcsim::oceanic_version("2M ATOM r\x33\x49 512K"));

		// Quit is acknowledged with 0xA5, then the port closes.
		rig.line.clear_trace();
		EXPECT_EQ(dc_device_close(rig.device), DC_STATUS_SUCCESS);
		rig.device = nullptr;
		EXPECT_EQ(rig.line.trace(), (std::vector<std::string>{"write 6A05A500", "read 1", "close"}));
		EXPECT_TRUE(rig.line.errors().empty());
	}
}

// Every case opens as the same product, so the layout can come only from the version the computer
// sends. For unknown models the memory size at the end of the text picks a fallback and a warning
// is logged. COMPMASK shares the default layout with an unknown model but gives no warning, which
// is why both are checked.
TEST(OceanicAtom2, VersionChoosesLayout)
{
	struct Case {
		std::string version;
		const oceanic_common_layout_t *layout;
		const char *read_command; // what a read of the first page sends
		bool unsupported;
	} cases[] = {
	    {"2M ATOM r\x33\x48 512K", &oceanic_atom2c_layout, "write B1000000", false},
	    {"2M ATOM r\x33\x49 512K", &oceanic_atom2a_layout, "write B1000000", false},
	    {"2M ATOM r\x34\x30 512K", &oceanic_atom2a_layout, "write B1000000", false},
	    {"FREEWAER \x31\x30 512K", &aeris_f10_layout, "write B1000000", false},
	    {"AERISF11 \x31\x30 1024", &aeris_f11_layout, "write B4000000", false},
	    {"AER300CS \x31\x30 2048", &aeris_a300cs_layout, "write B8000000", false},
	    {"OCEANVT4 \x31\x30 1024", &oceanic_vt4_layout, "write B1000000", false},
	    {"AERIS XR1 NX R\x31\x30", &oceanic_veo1_layout, "write B1000000", false},
	    {"COMPMASK \x31\x30 512K", &oceanic_default_layout, "write B1000000", false},
	    {"NEWMODEL \x31\x30 256K", &oceanic_atom1_layout, "write B1000000", true},
	    {"NEWMODEL \x31\x30 1024", &oceanic_oc1_layout, "write B1000000", true},
	    {"NEWMODEL \x31\x30 2048", &hollis_tx1_layout, "write B1000000", true},
	    {"NEWMODEL \x31\x30   8K", &oceanic_default_layout, "write B1000000", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.version);
		Rig rig(c.version);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.layout(), c.layout);
		EXPECT_EQ(rig.ctx.logged(DC_LOGLEVEL_WARNING, "Unsupported device detected!"), c.unsupported);
		// Drops the traffic of the open, so the trace holds just the command for this read.
		rig.line.clear_trace();
		bytes page;
		ASSERT_EQ(rig.read(0, 16, &page), DC_STATUS_SUCCESS);
		EXPECT_EQ(page, rig.memory(0, 16));
		// The command byte shows how many 16-byte pages are fetched at once: B1 for one, B4 for
		// eight, B8 for sixteen. Unknown models use B1 whatever their memory size.
		EXPECT_EQ(rig.line.trace("write"), std::vector<std::string>{c.read_command});
	}
}

TEST(OceanicAtom2, BigPageCache)
{
	Rig rig("AERISF11 \x31\x30 1024", bytes(0x20000, 0)); // 8 pages per read command
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	rig.line.clear_trace();

	bytes data;
	// The command carries a page number, not an address: 0x80 / 16 = 8. Eight pages cover 0x80 to
	// 0xFF, so the next read, at 0xF0, needs no traffic.
	ASSERT_EQ(rig.read(0x80, 32, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, rig.memory(0x80, 32));
	EXPECT_EQ(rig.line.trace("write"), std::vector<std::string>{"write B4000800"});

	rig.line.clear_trace();
	ASSERT_EQ(rig.read(0xF0, 16, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, rig.memory(0xF0, 16));
	EXPECT_TRUE(rig.line.trace("write").empty());

	// A read across two big pages fetches the second one only.
	ASSERT_EQ(rig.read(0xE0, 64, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, rig.memory(0xE0, 64));
	EXPECT_EQ(rig.line.trace("write"), std::vector<std::string>{"write B4001000"});

	// A write goes out page by page and empties the cache.
	const bytes page = hex("00112233445566778899AABBCCDDEEFF");
	rig.line.clear_trace();
	// Address 0x110 is page 0x11. The data is followed by the low byte of its sum: the 16 bytes
	// add up to 0x7F8, hence F8, and then a zero.
	ASSERT_EQ(dc_device_write(rig.device, 0x110, page.data(), 16), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.line.trace("write"),
		  (std::vector<std::string>{"write B2001100", "write 00112233445566778899AABBCCDDEEFFF800"}));
	EXPECT_EQ(rig.memory(0x110, 16), page);
	rig.line.clear_trace();
	// The written page lies inside a big page, so the fetch starts at 0x100, the big page's
	// beginning, and not at 0x110.
	ASSERT_EQ(rig.read(0x110, 16, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, page);
	EXPECT_EQ(rig.line.trace("write"), std::vector<std::string>{"write B4001000"});

	// Only whole pages.
	EXPECT_EQ(rig.read(0x108, 16, &data), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(rig.read(0x100, 8, &data), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_write(rig.device, 0x100, page.data(), 8), DC_STATUS_INVALIDARGS);
}

TEST(OceanicAtom2, SixteenPageReadsCarryA16BitSum)
{
	Rig rig("AQUAI750 \x31\x30 2048", bytes(0x40000, 0));
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	rig.line.clear_trace();
	bytes data;
	// The address lies in the last 256 bytes of the memory: 0x3FF00 / 16 is page 0x3FF0. The
	// answer is one acknowledgement, then 256 data bytes and a two-byte sum, which makes 258.
	ASSERT_EQ(rig.read(0x3FF00, 32, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, rig.memory(0x3FF00, 32));
	EXPECT_EQ(rig.line.trace(), (std::vector<std::string>{"write B83FF000", "read 1", "read 258"}));

	// A command is tried three times, so spoiling three answers makes the whole read fail.
	rig.computer.corrupt_next(3);
	EXPECT_EQ(rig.read(0x100, 16, &data), DC_STATUS_PROTOCOL);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
	// The cache still holds the big page read before.
	rig.line.clear_trace();
	// The failed read must leave the cache as it was; otherwise this page would come back wrong or
	// be fetched again.
	ASSERT_EQ(rig.read(0x3FF10, 16, &data), DC_STATUS_SUCCESS);
	EXPECT_EQ(data, rig.memory(0x3FF10, 16));
	EXPECT_TRUE(rig.line.trace("write").empty());
}

TEST(OceanicAtom2, RetriesWithAGrowingPause)
{
	// Each failed attempt that is followed by another sleeps 100 ms and lengthens the pause before
	// commands by 1 ms. With two failures that gives 100, 1, 100, 2, and the final 2 belongs to
	// the later read at 0x50. The third failure ends the read, so it adds no sleep.
	struct Case {
		const char *name;
		unsigned int corrupt, silent;
		dc_status_t status;
		unsigned int attempts;
		std::vector<unsigned int> sleeps; // after the open
	} cases[] = {
	    {"two wrong checksums", 2, 0, DC_STATUS_SUCCESS, 3, {100, 1, 100, 2, 2}},
	    {"three wrong checksums", 3, 0, DC_STATUS_PROTOCOL, 3, {100, 1, 100, 2, 2}},
	    {"one silence", 0, 1, DC_STATUS_SUCCESS, 2, {100, 1, 1}},
	    {"a silent computer", 0, 3, DC_STATUS_TIMEOUT, 3, {100, 1, 100, 2, 2}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig("2M ATOM r\x33\x49 512K");
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		rig.line.clear_trace();
		// The open sleeps too, so the count so far is kept and skipped when the pauses are
		// compared.
		const size_t before = rig.ctx.sleeps().size();
		rig.computer.corrupt_next(c.corrupt);
		rig.computer.silence_next(c.silent);
		bytes data;
		EXPECT_EQ(rig.read(0x40, 16, &data), c.status);
		auto writes = rig.line.trace("write");
		EXPECT_EQ(writes, std::vector<std::string>(c.attempts, "write B1000400"));
		// The pause stays before every later command until the device is closed.
		ASSERT_EQ(rig.read(0x50, 16, &data), DC_STATUS_SUCCESS);
		EXPECT_EQ(data, rig.memory(0x50, 16));
		std::vector<unsigned int> sleeps(rig.ctx.sleeps().begin() + before, rig.ctx.sleeps().end());
		EXPECT_EQ(sleeps, c.sleeps);
		// The line is purged between attempts, so there is one purge fewer than attempts, and the
		// successful read afterwards adds none.
		EXPECT_EQ(rig.line.trace("purge").size(), c.attempts - 1);
	}
}

TEST(OceanicAtom2, FailuresAtOpenAndClose)
{
	// No answer to the version: three attempts, the port closed, no device.
	Rig silent("2M ATOM r\x33\x49 512K");
	// Matches the number of attempts; with one less, the last attempt would be answered and the
	// open would succeed.
	silent.computer.silence_next(3);
	EXPECT_EQ(silent.open(), DC_STATUS_TIMEOUT);
	EXPECT_EQ(silent.device, nullptr);
	EXPECT_EQ(silent.line.trace("write").size(), 3u);
	EXPECT_EQ(silent.line.trace().back(), "close");
	EXPECT_FALSE(silent.line.is_open());

	// Quit answered with the ordinary acknowledgement: the close fails, the port is closed anyway.
	Rig wrong("2M ATOM r\x33\x49 512K");
	ASSERT_EQ(wrong.open(), DC_STATUS_SUCCESS);
	wrong.computer.quit_ack(0x5A);
	wrong.line.clear_trace();
	EXPECT_EQ(dc_device_close(wrong.device), DC_STATUS_PROTOCOL);
	// The handle is finished even though the close reported an error, so it is cleared to keep the
	// destructor from using it again.
	wrong.device = nullptr;
	EXPECT_TRUE(wrong.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer start byte(s)."));
	EXPECT_EQ(wrong.line.trace("write"), std::vector<std::string>(3, "write 6A05A500"));
	EXPECT_FALSE(wrong.line.is_open());

	// The version and keepalive calls refuse a device of another driver.
	dcsim::Context ctx;
	dcsim::MemModel model;
	dc_device_t *other = dcsim::mem_device_open(ctx, model);
	unsigned char version[16];
	// The buffer has the right size, so the refusal can only be due to the foreign device.
	EXPECT_EQ(oceanic_atom2_device_version(other, version, 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_atom2_device_keepalive(other), DC_STATUS_INVALIDARGS);
	dc_device_close(other);

	Rig alive("2M ATOM r\x33\x49 512K");
	ASSERT_EQ(alive.open(), DC_STATUS_SUCCESS);
	alive.line.clear_trace();
	EXPECT_EQ(oceanic_atom2_device_keepalive(alive.device), DC_STATUS_SUCCESS);
	EXPECT_EQ(alive.line.trace("write"), std::vector<std::string>{"write 9105A500"});
}

TEST(OceanicAtom2, CancelStopsBeforeTheNextCommand)
{
	Rig rig("2M ATOM r\x33\x49 512K");
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	// The callback asks to cancel every time it is called. It is set after the open, so the open
	// itself runs undisturbed.
	dc_device_set_cancel(
	    rig.device, [](void *) { return 1; }, nullptr);
	rig.line.clear_trace();
	bytes data;
	EXPECT_EQ(rig.read(0x40, 16, &data), DC_STATUS_CANCELLED);
	EXPECT_TRUE(rig.line.trace("write").empty());
}

// A whole download over the line: dives newest first, each its logbook entry and profile.
TEST(OceanicAtom2, DownloadsNewDivesNewestFirst)
{
	// The layouts cover reads of one, eight and sixteen pages, so the same download runs through
	// each size of the page cache.
	struct Case {
		std::string version;
		const oceanic_common_layout_t *layout;
	} cases[] = {
	    {"2M ATOM r\x33\x48 512K", &oceanic_atom2c_layout},
	    {"OCEANF11 \x31\x30 1024", &aeris_f11_layout},
	    {"AQUAI750 \x31\x30 2048", &aeris_a300cs_layout},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.version);
		dcsim::OceanicImage image(*c.layout);
		image.devinfo(0x4342, {0x12, 0x34, 0x56, 0x00});
		const unsigned int P = c.layout->rb_profile_begin, E = c.layout->rb_profile_end;
		// The first dive's profile takes 6 pages from 0x40 bytes before the end of the ring: 0x40
		// bytes reach the end and the other 0x20 continue at its beginning. The second then starts
		// at P + 0x20 and the third at P + 0x50, so the download has to join a wrapped profile.
		std::vector<bytes> expected = image.lay_out(
		    c.layout->rb_logbook_begin, {{E - 0x40, 6, 1}, {P + 0x20, 3, 2}, {P + 0x50, 9, 3}});

		Rig rig(c.version, image.memory());
		// The Rig constructor has replaced the image with its test pattern, so the image is put
		// back before the open.
		rig.computer.memory() = image.memory();
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		// The image was built for this layout; with another one the download would look for the
		// logbook and profiles at the wrong addresses.
		ASSERT_EQ(rig.layout(), c.layout);

		std::vector<bytes> dives;
		auto collect = [](const unsigned char *data, unsigned int size, const unsigned char *,
				  unsigned int, void *userdata) {
			static_cast<std::vector<bytes> *>(userdata)->push_back(bytes(data, data + size));
			return 1;
		};
		EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
		// Compares order as well as content, as lay_out returns the dives in the order the
		// download should deliver them.
		EXPECT_EQ(dives, expected);
		EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}
