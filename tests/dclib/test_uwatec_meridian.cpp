// The Uwatec Meridian driver on a simulated serial line: framed commands, echoes, framed answers
// and the packets of the dive data.
#include "uwatec_meridian.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/transport.h"
#include "sim/uwatec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;
using dcsim::to_hex;

namespace
{

// Echo, HeaderMark, HeaderSize and Checksum damage only the reply to command 0x10. The Packet
// faults damage the packets of dive data, whichever command asked for them.
enum class Fault { None, Echo, HeaderMark, HeaderSize, Checksum, PacketZero, PacketPastEnd, PacketChecksum };

// Keeps the fingerprint of each dive as hex text, in the order of delivery. Returning 1 asks the
// driver to go on with the next dive.
int collect(const unsigned char *, unsigned int, const unsigned char *fp, unsigned int fsize, void *userdata)
{
	static_cast<std::vector<std::string> *>(userdata)->push_back(to_hex(fp, fsize));
	return 1;
}

// A Meridian on its cable. Faults hit the model request (10) or the dive data.
struct Meridian {
	explicit Meridian(Fault fault = Fault::None)
	{
		// The responder holds `this` and reads `computer` at each request, so a test may still
		// change the computer after construction, as the handshake failure does. The object must
		// stay where it was built.
		line.respond([this, fault](const bytes &frame) -> bytes {
			if (frame.size() < 12)
				return {};
			// Seven fixed bytes and a 4-byte little-endian length come before the command, and one
			// checksum byte follows it. From FFFFFFA659BDC2 01000000 10 11 this takes the single
			// byte 10.
			bytes command(frame.begin() + 11, frame.end() - 1);
			bytes answer = computer.answer(command);
			const bool hit = !command.empty() && command[0] == 0x10;

			// The damage goes into a copy; the command was already taken from the intact frame.
			bytes echo = frame;
			if (hit && fault == Fault::Echo)
				echo[3] ^= 0x01;
			dcsim::ByteWriter w;
			w.raw(echo);
			// Remembers where the answer begins behind the echo. The checksum starts one byte
			// later, so it covers the length, the command byte and the answer, but neither the
			// echo nor the 0x11 mark.
			const size_t header = w.pos();
			w.u8(hit && fault == Fault::HeaderMark ? 0x12 : 0x11);
			// The length counts the repeated command byte plus the answer. The faulty value claims
			// one byte too many, and since the checksum is made afterwards it agrees with it: only
			// the length check can notice.
			w.u32le((unsigned int)answer.size() + (hit && fault == Fault::HeaderSize ? 2 : 1));
			w.u8(command[0]).raw(answer).xor8(header + 1);
			bytes out = w.data();
			if (hit && fault == Fault::Checksum)
				out.back() ^= 0xFF;

			// Dive data follows its answer in packets of up to 40 bytes; 100 bytes would go out as
			// 40, 40 and 20. A command without data adds nothing here.
			const bytes data = computer.data(command);
			for (size_t offset = 0; offset < data.size(); offset += 40) {
				const size_t n = std::min<size_t>(40, data.size() - offset);
				dcsim::ByteWriter p;
				// The size counts the 0x5A byte along with the data, so a full packet says 41. The
				// checksum below covers the size too, which leaves a wrong size as the only fault
				// in its packet.
				unsigned int size = (unsigned int)n + 1;
				if (fault == Fault::PacketZero)
					size = 0;
				else if (fault == Fault::PacketPastEnd)
					size = 0xFFFFFFFF; // p - 1 would wrap a sum with the bytes received
				p.u32le(size).u8(0x5A);
				p.raw(bytes(data.begin() + (long)offset, data.begin() + (long)(offset + n)))
				    .xor8(0);
				bytes packet = p.data();
				if (fault == Fault::PacketChecksum)
					packet.back() ^= 0x01;
				out.insert(out.end(), packet.begin(), packet.end());
			}
			return out;
		});
		line.install(ctx);
		computer.model = 0x20;
		// Stored oldest first, so a driver that merely kept this order would fail the newest-first
		// check.
		computer.dives = {{0x100, dcsim::uwatec_dive(0x100, 70)},
				  {0x200, dcsim::uwatec_dive(0x200, 33)}};
	}
	// The body runs before the members are destroyed, so the driver can still use the line and the
	// context while it closes. After a failed open there is no device to close.
	~Meridian()
	{
		if (device)
			dc_device_close(device);
	}

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::UwatecComputer computer;
	dc_device_t *device = nullptr;
};

void on_progress(dc_device_t *, dc_event_type_t, const void *data, void *userdata)
{
	static_cast<std::vector<dc_event_progress_t> *>(userdata)->push_back(
	    *static_cast<const dc_event_progress_t *>(data));
}

} // namespace

// Covers the port setup, the order of the dives, one exact frame and the final progress. The
// fingerprints are little-endian timestamps: 0x200 shows as 00020000.
TEST(UwatecMeridian, DownloadsNewestFirst)
{
	Meridian m;
	ASSERT_EQ(
	    dc_device_open(&m.device, m.ctx, dcsim::find_descriptor("Scubapro", "Meridian"), "/dev/ttyUSB0"),
	    DC_STATUS_SUCCESS);
	const std::vector<std::string> setup = {"open /dev/ttyUSB0", "configure 57600 8 0 0 0",
						"timeout 3000", "purge 3"};
	ASSERT_GE(m.line.trace().size(), setup.size());
	EXPECT_EQ(std::vector<std::string>(m.line.trace().begin(), m.line.trace().begin() + 4), setup);

	std::vector<dc_event_progress_t> progress;
	dc_device_set_events(m.device, DC_EVENT_PROGRESS, on_progress, &progress);
	std::vector<std::string> dives;
	ASSERT_EQ(dc_device_foreach(m.device, collect, &dives), DC_STATUS_SUCCESS);
	EXPECT_EQ(dives, (std::vector<std::string>{"00020000", "00010000"}));

	// The model request as it goes out on the wire.
	const auto writes = m.line.trace("write");
	// The last byte is the XOR of the length and the command: 01 ^ 10 = 11. The seven leading
	// bytes are left out of it.
	EXPECT_NE(std::find(writes.begin(), writes.end(), "write FFFFFFA659BDC2010000001011"), writes.end());
	// The driver counts 17 bytes for the commands before the dive data, then the data itself
	// without its packet framing.
	const unsigned int total = (unsigned int)m.computer.memory(0).size() + 17;
	ASSERT_FALSE(progress.empty());
	EXPECT_EQ(progress.back().current, total);
	EXPECT_EQ(progress.back().maximum, total);
	EXPECT_TRUE(m.line.errors().empty());
}

// Each fault must end the download with a protocol error, its own log message and no dive handed
// out. The open succeeds in every case, because the faults spare the handshake.
TEST(UwatecMeridian, FramingFaults)
{
	struct Case {
		Fault fault;
		dc_loglevel_t level;
		const char *log;
	};
	const Case cases[] = {
	    {Fault::Echo, DC_LOGLEVEL_WARNING, "Unexpected echo."},
	    {Fault::HeaderMark, DC_LOGLEVEL_WARNING, "Unexpected header."},
	    {Fault::HeaderSize, DC_LOGLEVEL_WARNING, "Unexpected header."},
	    {Fault::Checksum, DC_LOGLEVEL_ERROR, "Unexpected answer checksum."},
	    {Fault::PacketZero, DC_LOGLEVEL_WARNING, "Unexpected header."},
	    {Fault::PacketPastEnd, DC_LOGLEVEL_WARNING, "Unexpected header."},
	    {Fault::PacketChecksum, DC_LOGLEVEL_ERROR, "Unexpected answer checksum."},
	};
	for (const auto &c : cases) {
		// Several faults share one message, so the number of the fault tells them apart in a
		// failure report.
		SCOPED_TRACE(c.log + std::to_string((int)c.fault));
		Meridian m(c.fault);
		ASSERT_EQ(uwatec_meridian_device_open(&m.device, m.ctx, "/dev/ttyS0"), DC_STATUS_SUCCESS);
		std::vector<std::string> dives;
		EXPECT_EQ(dc_device_foreach(m.device, collect, &dives), DC_STATUS_PROTOCOL);
		EXPECT_TRUE(m.ctx.logged(c.level, c.log));
		EXPECT_TRUE(dives.empty());
	}
}

// Fails the open at three stages: the handshake, the line settings and the port itself. In the
// first two the port was already open, so the test also checks that it was closed again.
TEST(UwatecMeridian, OpenFailuresReleaseThePort)
{
	{
		Meridian m;
		m.computer.handshake_answer = 0x00;
		EXPECT_EQ(uwatec_meridian_device_open(&m.device, m.ctx, "/dev/ttyS0"), DC_STATUS_PROTOCOL);
		EXPECT_TRUE(m.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer byte(s)."));
		EXPECT_TRUE(m.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to handshake with the device."));
		EXPECT_FALSE(m.line.is_open());
	}
	{
		Meridian m;
		m.line.fail(dcsim::Op::Configure, DC_STATUS_IO);
		EXPECT_EQ(uwatec_meridian_device_open(&m.device, m.ctx, "/dev/ttyS0"), DC_STATUS_IO);
		EXPECT_TRUE(m.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to set the terminal attributes."));
		EXPECT_FALSE(m.line.is_open());
	}
	{
		Meridian m;
		m.line.fail(dcsim::Op::Open, DC_STATUS_NODEVICE);
		EXPECT_EQ(uwatec_meridian_device_open(&m.device, m.ctx, "/dev/ttyS0"), DC_STATUS_NODEVICE);
		EXPECT_TRUE(m.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to open the serial port."));
	}
	EXPECT_EQ(uwatec_meridian_device_open(nullptr, nullptr, "/dev/ttyS0"), DC_STATUS_INVALIDARGS);
}

// The dive data of a full memory takes many seconds: a cancel is seen between its packets.
TEST(UwatecMeridian, ACancelStopsTheDiveData)
{
	Meridian m;
	ASSERT_EQ(
	    dc_device_open(&m.device, m.ctx, dcsim::find_descriptor("Scubapro", "Meridian"), "/dev/ttyUSB0"),
	    DC_STATUS_SUCCESS);
	std::vector<dc_event_progress_t> progress;
	dc_device_set_events(m.device, DC_EVENT_PROGRESS, on_progress, &progress);
	// Once the first data packet is in (the commands count 17).
	dc_device_set_cancel(
	    m.device,
	    [](void *userdata) {
		    const auto &p = *static_cast<std::vector<dc_event_progress_t> *>(userdata);
		    // Progress stands at 17 until dive data arrives, so the first value above it comes
		    // from the first packet.
		    return !p.empty() && p.back().current > 17 ? 1 : 0;
	    },
	    &progress);
	std::vector<std::string> dives;
	EXPECT_EQ(dc_device_foreach(m.device, collect, &dives), DC_STATUS_CANCELLED);
	EXPECT_TRUE(dives.empty());
	ASSERT_FALSE(progress.empty());
	// One full packet adds its 40 data bytes and gives 57. A higher value would mean that the
	// driver read on after the cancel.
	EXPECT_EQ(progress.back().current, 17u + 40u);
}
