// The simulated dive computer that driver tests run against: its behaviour is part of what those
// tests assert, so it is checked here through the same custom I/O table the library calls.
#include "context-private.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

using dcsim::bytes;
using dcsim::hex;
using dcsim::Op;
using dcsim::SimPacket;
using dcsim::SimSerial;

namespace
{

dc_status_t sread(dc_custom_io_t *io, bytes &out, size_t size, size_t *actual)
{
	// The buffer is cut down to the count the read reported, even when it failed, so tests can
	// look at the bytes of a partial read.
	out.assign(size, 0);
	*actual = 0;
	dc_status_t rc = io->serial_read(io, out.data(), size, actual);
	out.resize(*actual);
	return rc;
}

dc_status_t swrite(dc_custom_io_t *io, const bytes &data)
{
	// The written count is dropped; callers of this helper check only the status.
	size_t actual = 0;
	return io->serial_write(io, data.data(), data.size(), &actual);
}

} // namespace

TEST(DcSimSerial, ScriptedConversationIsTracedLineByLine)
{
	dcsim::Context ctx;
	SimSerial sim;
	sim.install(ctx);
	dc_custom_io_t *io = _dc_context_custom_io(ctx);
	// Installing puts the simulator's own table into the context, so calls through the context and
	// calls through sim.io() reach the same object.
	ASSERT_EQ(io, sim.io());
	sim.expect(hex("A5 01"), hex("5A 10 20")).expect(hex("B0"), hex("0B"));

	EXPECT_EQ(io->serial_open(io, ctx, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_configure(io, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_set_timeout(io, 1000), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_set_dtr(io, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_set_rts(io, 0), DC_STATUS_SUCCESS);
	// The sleep goes through the context and not the table, yet it must show up in the trace in
	// its place between the other calls.
	dc_context_sleep(ctx, 100);
	EXPECT_EQ(io->serial_purge(io, DC_DIRECTION_ALL), DC_STATUS_SUCCESS);
	// A command written in two pieces still matches its script step.
	EXPECT_EQ(swrite(io, hex("A5")), DC_STATUS_SUCCESS);
	// The step A5 01 is complete only with this byte, and its answer is then ready to read. The
	// trace still shows two writes.
	EXPECT_EQ(swrite(io, hex("01")), DC_STATUS_SUCCESS);
	bytes got;
	size_t actual;
	EXPECT_EQ(sread(io, got, 3, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, hex("5A1020"));
	EXPECT_EQ(swrite(io, hex("B0")), DC_STATUS_SUCCESS);
	EXPECT_EQ(sread(io, got, 1, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_set_break(io, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_set_halfduplex(io, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->serial_close(io), DC_STATUS_SUCCESS);

	// Settings are traced by their numeric values, so no parity, one stop bit and no flow control
	// each print as 0, and both directions print as 3. Reads are traced by length, writes by
	// content.
	EXPECT_EQ(sim.trace(), (std::vector<std::string>{
				   "open /dev/ttyUSB0", "configure 9600 8 0 0 0", "timeout 1000", "dtr 1",
				   "rts 0", "sleep 100", "purge 3", "write A5", "write 01", "read 3",
				   "write B0", "read 1", "break 1", "halfduplex 1", "close"}));
	EXPECT_TRUE(sim.errors().empty());
	// The bytes of all writes are joined, without regard to how they were split.
	EXPECT_EQ(sim.written(), hex("A501B0"));
	EXPECT_EQ(sim.baudrate(), 9600u);
	EXPECT_EQ(ctx.sleeps(), std::vector<unsigned int>{100});
}

TEST(DcSimSerial, ShortAnswerTimesOutAtOnceWithThePartialCount)
{
	dcsim::Context ctx;
	SimSerial sim;
	sim.install(ctx);
	dc_custom_io_t *io = sim.io();
	sim.expect(hex("01"), hex("AABBCCDD"));
	// The answer is queued by the matching write, so it has to come before the read.
	swrite(io, hex("01"));
	bytes got;
	size_t actual = 99;
	// Ten bytes are asked for and four are there. They are still delivered and used up, which is
	// why the next read finds nothing.
	EXPECT_EQ(sread(io, got, 10, &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 4u);
	EXPECT_EQ(got, hex("AABBCCDD"));
	EXPECT_EQ(sim.trace("read"), std::vector<std::string>{"read 10 timeout 4"});
	EXPECT_EQ(sread(io, got, 1, &actual), DC_STATUS_TIMEOUT) << "nothing left";
	EXPECT_EQ(actual, 0u);
}

TEST(DcSimSerial, UnexpectedAndMissingWritesAreReported)
{
	SimSerial sim;
	dc_custom_io_t *io = sim.io();
	sim.expect(hex("0102"), hex("FF")).expect(hex("03"), hex("EE"));
	// The second byte differs from the script, so the step is not met and stays open.
	swrite(io, hex("0109"));
	auto errors = sim.errors();
	// One error is for the wrong write, and one each for the two script steps that are still
	// waiting.
	ASSERT_EQ(errors.size(), 3u);
	EXPECT_EQ(errors[0], "unexpected write 0109, expected 0102");
	EXPECT_EQ(errors[1], "expected write 0102 never came");
	EXPECT_EQ(sim.pending_input(), 0u) << "a wrong command gets no answer";

	SimSerial quiet;
	// Without a script or a responder, the message has no expected part.
	swrite(quiet.io(), hex("42"));
	EXPECT_EQ(quiet.errors(), std::vector<std::string>{"unexpected write 42"});
}

TEST(DcSimSerial, ResponderEchoFeedAndPurge)
{
	SimSerial sim;
	dc_custom_io_t *io = sim.io();
	// The answer is computed from the command, here its first byte plus one, so 10 is answered by
	// 11.
	sim.respond([](const bytes &cmd) { return bytes{(unsigned char)(cmd[0] + 1)}; });
	sim.set_echo(true);
	swrite(io, hex("10"));
	bytes got;
	size_t actual;
	EXPECT_EQ(sread(io, got, 2, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, hex("1011")) << "the echo comes before the answer";

	// Fed bytes arrive without a command, like data a device sends by itself.
	sim.feed(hex("0102"));
	size_t available = 0;
	EXPECT_EQ(io->serial_get_available(io, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 2u);
	io->serial_purge(io, DC_DIRECTION_OUTPUT);
	EXPECT_EQ(sim.pending_input(), 2u) << "purging output keeps the input";
	io->serial_purge(io, DC_DIRECTION_INPUT);
	EXPECT_EQ(sim.pending_input(), 0u);
}

TEST(DcSimSerial, TrickleLetsOneByteArrivePerAvailableQuery)
{
	SimSerial sim;
	dc_custom_io_t *io = sim.io();
	sim.set_trickle(true);
	sim.feed(hex("010203"));
	// A timeout of 0 makes the read below return at once instead of waiting for bytes still under
	// way.
	io->serial_set_timeout(io, 0);
	size_t available = 0;
	// Each query lets one more byte arrive and counts it, so the first answers 1 and the second 2.
	// The third byte is still on its way.
	io->serial_get_available(io, &available);
	EXPECT_EQ(available, 1u);
	io->serial_get_available(io, &available);
	EXPECT_EQ(available, 2u);
	bytes got;
	size_t actual;
	EXPECT_EQ(sread(io, got, 3, &actual), DC_STATUS_TIMEOUT) << "timeout 0 takes only what arrived";
	EXPECT_EQ(got, hex("0102"));
	// With a time limit the reader waits for the rest.
	sim.feed(hex("AABB"));
	io->serial_set_timeout(io, 500);
	// The 03 left over from before comes first, then the new bytes. No query is needed in between,
	// as the read itself waits for them.
	EXPECT_EQ(sread(io, got, 3, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, hex("03AABB"));
}

TEST(DcSimSerial, InjectedFaults)
{
	SimSerial sim;
	dc_custom_io_t *io = sim.io();
	sim.respond([](const bytes &) { return hex("0102030405"); });
	sim.fail(Op::Read, DC_STATUS_IO, 1, 2); // the second read fails after 2 bytes
	// Without further arguments the fault hits the next call of that kind, and only once: the
	// second write below goes through.
	sim.fail(Op::Write, DC_STATUS_TIMEOUT);
	sim.fail(Op::Configure, DC_STATUS_NOACCESS);

	EXPECT_EQ(swrite(io, hex("77")), DC_STATUS_TIMEOUT);
	EXPECT_EQ(sim.pending_input(), 0u) << "a failed write with no bytes sent gets no answer";
	EXPECT_EQ(io->serial_configure(io, 115200, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_NOACCESS);
	EXPECT_EQ(swrite(io, hex("77")), DC_STATUS_SUCCESS);
	bytes got;
	size_t actual;
	// This read uses up the one call that is let through before the fault, and takes 01.
	EXPECT_EQ(sread(io, got, 1, &actual), DC_STATUS_SUCCESS);
	// The failing read still delivers 02 and 03. The other two bytes are not lost, and the next
	// read gets them.
	EXPECT_EQ(sread(io, got, 4, &actual), DC_STATUS_IO);
	EXPECT_EQ(got, hex("0203"));
	EXPECT_EQ(sread(io, got, 2, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, hex("0405"));
	// Failed calls are counted as well: three reads with one failure, two writes with one failure.
	EXPECT_EQ(sim.calls(Op::Read), 3u);
	EXPECT_EQ(sim.calls(Op::Write), 2u);
}

TEST(DcSimSerial, OpenCanHandTheConnectionToAnotherTable)
{
	dcsim::Context ctx;
	SimSerial first, second;
	first.hand_over_to(&second);
	first.install(ctx);
	// This pointer is taken before the open and still names the first table afterwards. Code that
	// goes on talking must fetch the table from the context again, as the check after the open
	// does.
	dc_custom_io_t *io = _dc_context_custom_io(ctx);
	EXPECT_EQ(io->serial_open(io, ctx, "00:11:22:33:44:55"), DC_STATUS_SUCCESS);
	EXPECT_EQ(_dc_context_custom_io(ctx), second.io());
	EXPECT_TRUE(second.is_open());
	EXPECT_FALSE(first.is_open());
	// The open is recorded by the simulator that took over, with the name passed to the first.
	EXPECT_EQ(second.trace(), std::vector<std::string>{"open 00:11:22:33:44:55"});
}

TEST(DcSimPacket, UsbHidStripsTheReportNumberAndCountsIt)
{
	dcsim::Context ctx;
	SimPacket sim(64);
	sim.install(ctx);
	dc_custom_io_t *io = _dc_context_custom_io(ctx);
	EXPECT_EQ(io->packet_size, 64);
	// A packet transport leaves the serial entry empty, so a caller can tell the two kinds of
	// table apart.
	EXPECT_EQ(io->serial_read, nullptr);
	// One command may be answered by several packets, and each read takes one of them.
	sim.expect(hex("3F 01"), {hex("3F 02 AA"), hex("3F 01 BB")});
	EXPECT_EQ(io->packet_open(io, ctx, nullptr), DC_STATUS_SUCCESS);
	size_t actual = 0;
	const bytes report = hex("00 3F 01");
	EXPECT_EQ(io->packet_write(io, report.data(), report.size(), &actual), DC_STATUS_SUCCESS);
	// The script sees 3F 01 without the leading 00, but the count includes it: 3 bytes, as the
	// caller passed in.
	EXPECT_EQ(actual, 3u);
	unsigned char buf[64];
	EXPECT_EQ(io->packet_read(io, buf, sizeof buf, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::to_hex(buf, actual), "3F02AA");
	// The packet is 3F 01 BB and the buffer holds two bytes. BB is dropped and not kept for later,
	// so the next read times out.
	EXPECT_EQ(io->packet_read(io, buf, 2, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::to_hex(buf, actual), "3F01") << "a packet larger than the buffer is cut";
	EXPECT_EQ(io->packet_read(io, buf, sizeof buf, &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 0u);
	EXPECT_EQ(io->packet_close(io), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.trace(),
		  (std::vector<std::string>{"packet open", "packet write 3F01", "packet read 3",
					    "packet read 2", "packet read timeout", "packet close"}));
	EXPECT_TRUE(sim.errors().empty());
}

TEST(DcSimPacket, BluetoothLowEnergyKeepsEveryByte)
{
	SimPacket sim(20);
	dc_custom_io_t *io = sim.io();
	EXPECT_EQ(io->packet_size, 20);
	sim.respond([](const bytes &p) { return std::vector<bytes>{p, p}; });
	// The first packet read is let through and the second fails.
	sim.fail(Op::PacketRead, DC_STATUS_IO, 1);
	const bytes packet = hex("00 01 02");
	size_t actual = 0;
	EXPECT_EQ(io->packet_write(io, packet.data(), packet.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.packets_written(), std::vector<bytes>{hex("000102")});
	unsigned char buf[20];
	EXPECT_EQ(io->packet_read(io, buf, sizeof buf, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(io->packet_read(io, buf, sizeof buf, &actual), DC_STATUS_IO);
	// Two packets were queued and one was read. The failed read took none, so one is left.
	EXPECT_EQ(sim.pending_packets(), 1u);

	// The answer is 21 bytes long, one more than the packet size of 20.
	sim.respond([](const bytes &) { return std::vector<bytes>{bytes(21, 0xAA)}; });
	io->packet_write(io, packet.data(), packet.size(), &actual);
	EXPECT_EQ(sim.errors().size(), 1u) << "an answer must fit one packet";
}

TEST(DcSimBytes, WriterLaysOutFieldsAndChecksums)
{
	dcsim::ByteWriter w;
	w.u8(0x01)
	    .u16le(0x0203)
	    .u16be(0x0405)
	    .u24le(0x060708)
	    .u24be(0x090A0B)
	    .u32le(0x0C0D0E0F)
	    .u32be(0x10111213);
	// The number 59 is written as the byte 0x59, and the text is padded with spaces to four bytes:
	// 41 42 20 20.
	w.bcd(59).text("AB", 4, ' ').fill(2, 0xFF);
	EXPECT_EQ(dcsim::to_hex(w), "01"
				    "0302"
				    "0405"
				    "080706"
				    "090A0B"
				    "0F0E0D0C"
				    "10111213"
				    "59"
				    "41422020"
				    "FFFF");
	// Writing after a seek replaces the byte in place. The second seek returns to the end, so
	// later writes would append again.
	w.seek(0).u8(0x99).seek(w.size());
	EXPECT_EQ(w.data()[0], 0x99);
	dcsim::ByteWriter frame;
	frame.raw(dcsim::ascii("123456789")).crc_ccitt_be();
	// The nine digits take 18 hex characters, so the rest is the checksum. 29B1 is the well-known
	// check value of this CRC for the input 123456789.
	EXPECT_EQ(dcsim::to_hex(frame).substr(18), "29B1");
	dcsim::ByteWriter sum;
	// The sum is 0x10 + 0x20 = 0x30. The XOR then covers the sum byte too: 0x10 ^ 0x20 ^ 0x30 = 0.
	sum.u8(0x10).u8(0x20).add8().xor8(0);
	EXPECT_EQ(dcsim::to_hex(sum), "1020"
				      "30"
				      "00");
	EXPECT_EQ(dcsim::concat({hex("01"), hex("0203")}), hex("010203"));
}
