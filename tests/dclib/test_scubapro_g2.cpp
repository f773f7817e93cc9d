// The Scubapro G2 driver over simulated packet transports (USB HID reports and Bluetooth LE
// framing) and over the library's own USB HID transport on the stand-in libusb.
#include "scubapro_g2.h"

#include "sim/context.h"
#include "sim/fakeusb.h"
#include "sim/transport.h"
#include "sim/uwatec.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;
using dcsim::to_hex;

namespace
{

// Keeps a copy of the progress, clock and device info events in order of arrival, so a test can
// look at them after the call that sent them has returned.
struct Events {
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_clock_t> clocks;
	std::vector<dc_event_devinfo_t> devinfo;

	// Static, because the library takes a plain function pointer; the Events object comes back
	// through userdata. The type decides what data points to, so the cast has to follow the type
	// check.
	static void on_event(dc_device_t *, dc_event_type_t type, const void *data, void *userdata)
	{
		auto *self = static_cast<Events *>(userdata);
		if (type == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (type == DC_EVENT_CLOCK)
			self->clocks.push_back(*static_cast<const dc_event_clock_t *>(data));
		else if (type == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	}
	// Progress never runs backwards and never passes its maximum.
	bool monotonic() const
	{
		// Each event is held against its own maximum, since the maximum changes once the total is
		// known. Equal neighbours are accepted, and so is an empty list.
		for (size_t i = 0; i < progress.size(); ++i) {
			if (progress[i].current > progress[i].maximum)
				return false;
			if (i > 0 && progress[i].current < progress[i - 1].current)
				return false;
		}
		return true;
	}
};

struct Dive {
	bytes data;
	bytes fingerprint;
};

// Copies both ranges, so the dives outlive the driver's buffers. A size of zero gives an empty
// vector, which the cutting test below counts on. The result 1 asks for the next dive.
int collect(const unsigned char *data, unsigned int size, const unsigned char *fp, unsigned int fsize,
	    void *userdata)
{
	static_cast<std::vector<Dive> *>(userdata)->push_back(
	    {bytes(data, data + size), bytes(fp, fp + fsize)});
	return 1;
}

// Splits an answer into packets of at most `payload` bytes, each led by its length byte.
std::vector<bytes> packets(const bytes &answer, size_t payload)
{
	// With a payload of 19, an answer of 40 bytes becomes packets of 19, 19 and 2, each one byte
	// longer for its length. An empty answer gives no packet at all. The payload must be above
	// zero, or the loop would not advance, and must fit the length byte.
	std::vector<bytes> out;
	for (size_t offset = 0; offset < answer.size(); offset += payload) {
		size_t n = std::min(payload, answer.size() - offset);
		bytes packet{(unsigned char)n};
		packet.insert(packet.end(), answer.begin() + (long)offset,
			      answer.begin() + (long)(offset + n));
		out.push_back(packet);
	}
	return out;
}

// A G2 behind a packet transport; the computer answers every command.
struct G2 {
	explicit G2(int packet_size = 64) : link(packet_size)
	{
		// The lambda keeps a pointer to this object and looks at computer when a packet arrives,
		// so tests can change the simulated computer after the open, but a G2 must not be copied
		// or moved.
		link.respond([this, packet_size](const bytes &packet) -> std::vector<bytes> {
			// The packet may be longer than its length byte says, because the 64-byte transport
			// pads with zeros; it may not be shorter. The padding is left out of the command.
			if (packet.empty() || packet.size() < 1u + packet[0])
				return {};
			bytes command(packet.begin() + 1, packet.begin() + 1 + packet[0]);
			// The answer has packets of its own; the dive data follows in further packets.
			const size_t payload = packet_size >= 64 ? 63 : (size_t)packet_size - 1;
			// The payload is 63 for 64-byte packets and 19 for 20-byte ones. Answer and dive data
			// are split separately, so no packet carries bytes of both.
			std::vector<bytes> out = packets(computer.answer(command), payload);
			for (auto &packet : packets(computer.data(command), payload))
				out.push_back(packet);
			return out;
		});
		link.install(ctx);
	}
	~G2()
	{
		// The body of a destructor runs before the members go, so the device is closed while the
		// link and the context still exist. After a failed open there is nothing to close.
		if (device)
			dc_device_close(device);
	}
	dc_status_t open(unsigned int model = 0x32)
	{
		// The simulated computer has to report the same model that the driver is asked to open.
		// The events are hooked up after a successful open, so nothing sent during the handshake
		// is collected.
		computer.model = (unsigned char)model;
		dc_status_t rc = scubapro_g2_device_open(&device, ctx, "G2 BLE", model);
		if (rc == DC_STATUS_SUCCESS)
			dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_CLOCK | DC_EVENT_DEVINFO,
					     Events::on_event, &events);
		return rc;
	}
	dc_status_t download() { return dc_device_foreach(device, collect, &dives); }

	dcsim::Context ctx;
	dcsim::SimPacket link;
	dcsim::UwatecComputer computer;
	dc_device_t *device = nullptr;
	Events events;
	std::vector<Dive> dives;
};

} // namespace

TEST(ScubaproG2, CommandFramingFollowsThePacketSize)
{
	struct Case {
		int packet_size;
		std::string handshake;
		std::string model;
	};
	// Sixty hex digits are 30 zero bytes, which bring the two bytes of length and command up to
	// 32.
	const std::string pad30(60, '0');
	const Case cases[] = {
	    {20, "011B", "0110"},
	    {64, "011B" + pad30, "0110" + pad30}, // 33-byte report: id 00, length, command, zeros
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.packet_size);
		G2 g2(c.packet_size);
		ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
		g2.computer.dives = {{0x100, dcsim::uwatec_dive(0x100, 40)}};
		ASSERT_EQ(g2.download(), DC_STATUS_SUCCESS);
		const auto &written = g2.link.packets_written();
		// Stops the test here if packets are missing, since the lines below index the list. The
		// first two writes belong to the handshake; the third is the first request of the
		// download.
		ASSERT_GE(written.size(), 3u);
		EXPECT_EQ(to_hex(written[0]), c.handshake);
		// Length 5, command 1C and the four bytes 10 27 00 00, which is 10000 in little-endian
		// order. Comparing 12 digits leaves out the padding that the larger packet size adds.
		EXPECT_EQ(to_hex(written[1]).substr(0, 12), "051C10270000");
		EXPECT_EQ(to_hex(written[2]), c.model);
		EXPECT_EQ(g2.dives.size(), 1u);
		EXPECT_TRUE(g2.link.errors().empty());
	}
}

TEST(ScubaproG2, HandshakeFailuresCloseTheTransport)
{
	{
		G2 g2(20);
		// The handshake expects 01 as its answer, so 02 arrives intact but is refused. The
		// transport is open by then and must be closed again by the failing open.
		g2.computer.handshake_answer = 0x02;
		EXPECT_EQ(g2.open(), DC_STATUS_PROTOCOL);
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer byte(s)."));
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to handshake with the device."));
		EXPECT_EQ(g2.link.trace().back(), "packet close");
		EXPECT_FALSE(g2.link.is_open());
	}
	{
		G2 g2(20);
		g2.link.fail(dcsim::Op::PacketRead, DC_STATUS_IO, 1);
		EXPECT_EQ(g2.open(), DC_STATUS_IO);
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "read interrupt transfer failed"));
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to receive the answer."));
		EXPECT_FALSE(g2.link.is_open());
	}
	{
		G2 g2(20);
		g2.link.fail(dcsim::Op::PacketWrite, DC_STATUS_TIMEOUT);
		EXPECT_EQ(g2.open(), DC_STATUS_TIMEOUT);
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the command."));
	}
	{
		G2 g2(20);
		g2.link.fail(dcsim::Op::PacketOpen, DC_STATUS_NODEVICE);
		EXPECT_EQ(g2.open(), DC_STATUS_NODEVICE);
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to open Scubapro G2 device"));
		// With no device handed out, the destructor of G2 has nothing to close.
		EXPECT_EQ(g2.device, nullptr);
	}
}

TEST(ScubaproG2, SportMatrixOpensWithoutHandshake)
{
	G2 g2(20);
	ASSERT_EQ(g2.open(0x17), DC_STATUS_SUCCESS);
	// An exact match of the trace shows that nothing was written: the handshake would have left
	// entries after the open.
	EXPECT_EQ(g2.link.trace(), (std::vector<std::string>{"packet open G2 BLE"}));
}

TEST(ScubaproG2, ModelWithoutUsbIdsFailsWithoutLeaks)
{
	// Without a name and without a packet transport installed, the driver looks for USB ids by
	// model, and neither of these has any.
	for (unsigned int model : {0x17u, 0x99u}) {
		dcsim::Context ctx;
		dc_device_t *device = nullptr;
		EXPECT_EQ(scubapro_g2_device_open(&device, ctx, nullptr, model), DC_STATUS_IO);
		EXPECT_EQ(device, nullptr);
		char expected[64];
		// The width in %#04x includes the 0x prefix, so 0x17 is printed as 0x17.
		snprintf(expected, sizeof(expected), "Unknown USB ID for Scubapro model %#04x", model);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, expected)) << expected;
	}
	EXPECT_EQ(scubapro_g2_device_open(nullptr, nullptr, nullptr, 0x32), DC_STATUS_INVALIDARGS);
}

TEST(ScubaproG2, OpensUsbHidWithTheModelsIds)
{
	struct Case {
		unsigned int model;
		uint16_t vid, pid;
	};
	for (const Case &c : {Case{0x32, 0x2E6C, 0x3201}, Case{0x22, 0xC251, 0x2006}}) {
		auto &usb = dcsim::fake_usb();
		// The fake is shared between tests and between the rounds of this loop, so what the last
		// user left has to go first.
		usb.reset();
		// In USB numbering 0x81 is an IN endpoint and 0x02 an OUT endpoint; the 3 beside them
		// marks interrupt transfers.
		usb.add_device({c.vid, c.pid, {{{0, 3, {{0x81, 3}, {0x02, 3}}}}}});
		// Nothing stale to drain at open; then the two handshake answers.
		usb.fail(dcsim::FakeUsb::Call::InterruptIn, LIBUSB_ERROR_TIMEOUT);
		// One length byte of 1 and the answer 01, queued once for each of the two handshake
		// commands.
		usb.queue_read(hex("01 01"));
		usb.queue_read(hex("01 01"));
		{
			// The inner scope ends the context before the leak check, so whatever it holds on to
			// is released by then.
			dcsim::Context ctx;
			dc_device_t *device = nullptr;
			ASSERT_EQ(scubapro_g2_device_open(&device, ctx, nullptr, c.model), DC_STATUS_SUCCESS);
			char open[32];
			snprintf(open, sizeof(open), "open %04x:%04x", c.vid, c.pid);
			EXPECT_EQ(usb.trace("open"), (std::vector<std::string>{open}));
			ASSERT_EQ(usb.written().size(), 2u);
			EXPECT_EQ(to_hex(usb.written()[0]).substr(0, 4), "011B");
			EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		}
		// Compared with an empty string, so that a failure prints what was left open.
		EXPECT_EQ(usb.leaks(), "");
	}
}

TEST(ScubaproG2, FingerprintGoesIntoSizeAndDataRequests)
{
	G2 g2(20);
	ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
	g2.computer.dives = {{0x1000, dcsim::uwatec_dive(0x1000, 30)},
			     {0x2000, dcsim::uwatec_dive(0x2000, 20)}};

	// The fingerprint is a four-byte little-endian time: two bytes are refused, and 00 10 00 00
	// stands for 0x1000, the older dive.
	EXPECT_EQ(dc_device_set_fingerprint(g2.device, hex("00 10").data(), 2), DC_STATUS_INVALIDARGS);
	ASSERT_EQ(dc_device_set_fingerprint(g2.device, hex("00 10 00 00").data(), 4), DC_STATUS_SUCCESS);
	ASSERT_EQ(g2.download(), DC_STATUS_SUCCESS);
	ASSERT_EQ(g2.dives.size(), 1u);
	EXPECT_EQ(to_hex(g2.dives[0].fingerprint), "00200000");
	// A reference, so the requests of the second download show up in it as well.
	const auto &commands = g2.computer.commands;
	// The size request C6 and the data request C4 have the same shape: the command, the four
	// fingerprint bytes, then 10 27 00 00. The older dive is left out of the answer, so one dive
	// comes back.
	EXPECT_EQ(to_hex(commands[commands.size() - 2]), "C60010000010270000");
	EXPECT_EQ(to_hex(commands.back()), "C40010000010270000");

	// A null fingerprint of size zero clears the old one: the four bytes go out as zeros and both
	// dives come back.
	ASSERT_EQ(dc_device_set_fingerprint(g2.device, nullptr, 0), DC_STATUS_SUCCESS);
	g2.dives.clear();
	ASSERT_EQ(g2.download(), DC_STATUS_SUCCESS);
	EXPECT_EQ(g2.dives.size(), 2u);
	EXPECT_EQ(to_hex(commands[commands.size() - 2]), "C60000000010270000");
	EXPECT_EQ(to_hex(commands.back()), "C40000000010270000");
}

TEST(ScubaproG2, DumpReportsClockDeviceAndProgress)
{
	G2 g2(64);
	ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
	g2.computer.dives = {{0x10, dcsim::uwatec_dive(0x10, 100)}, {0x20, dcsim::uwatec_dive(0x20, 90)}};
	// Taken before the dump as the reference: asked from time 0, the simulated memory includes
	// both dives.
	const bytes memory = g2.computer.memory(0);

	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(g2.device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  memory);
	dc_buffer_free(buffer);

	const auto &progress = g2.events.progress;
	ASSERT_GE(progress.size(), 4u);
	// The first event carries the largest possible maximum; later ones have the real total, which
	// is the dive data plus 17 bytes for the commands.
	EXPECT_EQ(progress[0].current, 0u);
	EXPECT_EQ(progress[0].maximum, 0xFFFFFFFFu);
	EXPECT_EQ(progress.back().current, memory.size() + 17);
	EXPECT_EQ(progress.back().maximum, memory.size() + 17);
	EXPECT_TRUE(g2.events.monotonic());
	ASSERT_EQ(g2.events.clocks.size(), 1u);
	EXPECT_EQ(g2.events.clocks[0].devtime, 0x0BADCAFEu);
	ASSERT_EQ(g2.events.devinfo.size(), 1u);
	EXPECT_EQ(g2.events.devinfo[0].model, 0x32u);
	EXPECT_EQ(g2.events.devinfo[0].firmware, 0u);
	EXPECT_EQ(g2.events.devinfo[0].serial, 0x00012345u);
}

TEST(ScubaproG2, EmptyMemoryAndWrongDataSize)
{
	{
		G2 g2(20);
		ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
		ASSERT_EQ(g2.download(), DC_STATUS_SUCCESS);
		EXPECT_TRUE(g2.dives.empty());
		// Four less than the 17 of a download with data, because the data request is not sent when
		// the size is zero.
		EXPECT_EQ(g2.events.progress.back().current, 13u);
		EXPECT_EQ(g2.events.progress.back().maximum, 13u);
		EXPECT_EQ(g2.computer.commands.back()[0], 0xC6); // no data request
	}
	{
		G2 g2(20);
		ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
		g2.computer.dives = {{0x10, dcsim::uwatec_dive(0x10, 10)}};
		g2.computer.data_size_error = 1;
		EXPECT_EQ(g2.download(), DC_STATUS_PROTOCOL);
		EXPECT_TRUE(g2.ctx.logged(DC_LOGLEVEL_ERROR, "Received an unexpected size."));
		// The size is checked before dives are cut, so a mismatch hands out nothing, not even the
		// part that did arrive.
		EXPECT_TRUE(g2.dives.empty());
	}
}

// Packets fed directly after a successful handshake, answering the model request.
TEST(ScubaproG2, PacketFaults)
{
	struct Case {
		const char *name;
		std::vector<bytes> packets;
		dc_status_t status;
		const char *log;
	};
	// A length byte of 64 cannot be true: a 64-byte packet has room for 63 bytes after it.
	bytes impossible(64, 0x00);
	impossible[0] = 0x40;
	// The model request wants one byte. In the first row three arrive and 32 is kept; in the last
	// the length 5 calls for 1 + 5 = 6 bytes and 3 are there.
	const Case cases[] = {
	    {"longer than wanted",
	     {hex("03 32 AA BB")},
	     DC_STATUS_SUCCESS,
	     "receive result buffer too small - truncating"},
	    {"length 64",
	     {impossible},
	     DC_STATUS_IO,
	     "read interrupt transfer returns impossible packet size (64)"},
	    {"short packet",
	     {hex("05 32 00")},
	     DC_STATUS_IO,
	     "small packet read (got 3, expected at least 6)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimPacket link(64);
		// Has to come before the open: with a packet transport installed, model 0x17 opens without
		// a name, while over plain USB it fails for lack of ids.
		link.install(ctx);
		dc_device_t *device = nullptr;
		// The Sport Matrix skips the handshake, so the first packets answer the model request.
		ASSERT_EQ(scubapro_g2_device_open(&device, ctx, nullptr, 0x17), DC_STATUS_SUCCESS);
		for (const auto &packet : c.packets)
			link.feed(packet);
		Events events;
		dc_device_set_events(device, DC_EVENT_DEVINFO, Events::on_event, &events);
		dc_buffer_t *buffer = dc_buffer_new(0);
		dc_status_t rc = dc_device_dump(device, buffer);
		dc_buffer_free(buffer);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.log));
		// The status in the table is that of the faulty packet alone. A truncated packet is
		// accepted, so the dump goes on and fails one request later.
		if (c.status == DC_STATUS_SUCCESS) {
			// The model byte was kept, the rest of its packet dropped; the serial request then
			// finds nothing more to read.
			EXPECT_EQ(rc, DC_STATUS_IO);
			EXPECT_EQ(link.pending_packets(), 0u);
		} else {
			EXPECT_EQ(rc, c.status);
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to receive the answer."));
		}
		dc_device_close(device);
	}
}

TEST(ScubaproG2, CutsDivesNewestFirst)
{
	struct Case {
		const char *name;
		bytes memory;
		dc_status_t status;
		std::vector<std::string> fingerprints;
	};
	const bytes one = dcsim::uwatec_dive(0x11111111, 8);
	const bytes two = dcsim::uwatec_dive(0x22222222, 4);
	dcsim::ByteWriter overrun; // the older record claims 4 bytes more than lie before the newer one
	overrun.raw(dcsim::uwatec_dive(0x11111111, 8)).raw(two);
	// A record starts with a four-byte marker, followed by its length at offset 4 and its time at
	// offset 8. The older one is 20 bytes long and now claims 24.
	overrun.seek(4).u32le(24);
	const bytes oldest = dcsim::uwatec_dive(0x33333333, 4);
	// A record that cannot be cut out goes out empty ("-" below), and the older dives follow.
	const Case cases[] = {
	    {"four bytes", hex("A5 A5 5A 5A"), DC_STATUS_SUCCESS, {}},
	    {"marker in the last four bytes", hex("00 00 00 00 00 00 A5 A5 5A 5A"), DC_STATUS_SUCCESS, {}},
	    {"two dives", dcsim::concat({one, two}), DC_STATUS_SUCCESS, {"22222222", "11111111"}},
	    {"overrun",
	     dcsim::concat({oldest, overrun}),
	     DC_STATUS_SUCCESS,
	     {"22222222", "-11111111", "33333333"}},
	    {"fields outside the data",
	     dcsim::concat({oldest, hex("A5 A5 5A 5A 0C 00 00 00"), hex("01")}),
	     DC_STATUS_SUCCESS,
	     {"-", "33333333"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		G2 g2(64);
		ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
		g2.computer.raw_memory = c.memory;
		// Makes the simulated computer serve these bytes as they are instead of building the
		// memory from its dives.
		g2.computer.use_raw_memory = true;
		EXPECT_EQ(g2.download(), c.status);
		// The time of the overrunning record lies inside the data, so its fingerprint survives as
		// "-11111111". The nine-byte record ends one byte into its time, so both parts are empty
		// and just "-" is left.
		std::vector<std::string> fingerprints;
		for (const auto &dive : g2.dives)
			fingerprints.push_back((dive.data.empty() ? "-" : "") + to_hex(dive.fingerprint));
		EXPECT_EQ(fingerprints, c.fingerprints);
	}
}

// The dive data of a full memory takes many seconds: a cancel is seen between its packets.
TEST(ScubaproG2, ACancelStopsTheDiveData)
{
	G2 g2(20);
	ASSERT_EQ(g2.open(), DC_STATUS_SUCCESS);
	g2.computer.dives = {{0x1000, dcsim::uwatec_dive(0x1000, 300)},
			     {0x2000, dcsim::uwatec_dive(0x2000, 300)}};
	// Once the first data packet is in (the commands count 17).
	dc_device_set_cancel(
	    g2.device,
	    [](void *userdata) {
		    const auto &p = static_cast<Events *>(userdata)->progress;
		    // The empty check comes first because the callback may be asked before any progress
		    // was reported.
		    return !p.empty() && p.back().current > 17 ? 1 : 0;
	    },
	    &g2.events);
	EXPECT_EQ(g2.download(), DC_STATUS_CANCELLED);
	EXPECT_TRUE(g2.dives.empty());

	ASSERT_FALSE(g2.events.progress.empty());
	// A 20-byte packet brings at most 19 bytes of data, so one packet ends at 17 + 19 = 36 at the
	// latest. A second full one would reach 55 and fail here.
	EXPECT_LT(g2.events.progress.back().current, 17u + 20u);
}
