// The Dive Rite NiTek Q driver against a simulated computer (one-byte commands, fixed blocks), the
// cutting of dives out of its memory, and the parser of those dives.
#include "diverite_nitekq.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/download.h"
#include "sim/parserdump.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

// The simulated line ignores what the name stands for, but the trace of the open call must show
// exactly this string.
const char *const PORT = "/dev/ttyUSB3";
// 256 bytes of the "U" block plus 32768 bytes of profile memory, which is 129 blocks of 256.
const unsigned int DUMPSIZE = 33024;
const unsigned int BASE = 256; // the profile memory follows the "U" block
// The dives are stored in a ring from RING_BEGIN up to, but not including, RING_END, both counted
// from BASE. That leaves 32768 - 1000 = 31768 bytes, and the logbook tables end right below it.
const unsigned int RING_BEGIN = 1000;
const unsigned int RING_END = 0x8000;

// The computer's memory as the dump returns it, with the logbook laid out from the tables.
struct Memory {
	bytes dump = bytes(DUMPSIZE, 0);
	bytes version = bytes(32, 0);

	Memory()
	{
		// Adding i >> 8 makes each block of 256 bytes different. With i * 7 alone the pattern
		// would repeat in every block, because 7 * 256 is 0 in the low byte, and swapped or
		// repeated blocks would go unnoticed.
		for (unsigned int i = 0; i < DUMPSIZE; ++i)
			dump[i] = (unsigned char)(i * 7 + (i >> 8));
		// Clears the three logbook tables: dates from 800, profile pointers from 900 and the end
		// pointer at 998. Entries a test doesn't fill in stay zero.
		for (unsigned int i = 800; i < 1000; ++i)
			dump[BASE + i] = 0;
		for (unsigned int i = 0; i < 32; ++i)
			version[i] = (unsigned char)(0x40 + i);
		// The serial number is stored high byte first: 0x0001E240 is 123456.
		version[10] = 0x00;
		version[11] = 0x01;
		version[12] = 0xE2;
		version[13] = 0x40; // serial 123456
	}
	// Logbook entry i: date bytes from its minute, and the pointer to its profile.
	void entry(unsigned int i, unsigned int minute, unsigned int pointer)
	{
		// Reads as 2023-07-14 10:minute:30. Two entries of one test need different minutes, since
		// these six bytes are also the dive's fingerprint.
		const unsigned char date[6] = {23, 7, 14, 10, (unsigned char)minute, 30};
		// Dates take 6 bytes each from 800 and the pointers begin at 900, so i may run from 0 to
		// 15. Entry 16 would spill into the pointer table.
		std::copy(date, date + 6, dump.begin() + BASE + 800 + 6 * i);
		put16(900 + 2 * i, pointer);
	}
	// The six date bytes, which the driver hands out both as the fingerprint and as the head of
	// the dive data.
	bytes logbook(unsigned int i) const
	{
		return bytes(dump.begin() + BASE + 800 + 6 * i, dump.begin() + BASE + 806 + 6 * i);
	}
	// The end pointer tells where the newest dive stops. The older dives need no end of their own,
	// as each one stops where the next newer one starts.
	void end(unsigned int pointer) { put16(998, pointer); }
	// Writes high byte first, at an address counted from the start of the profile memory and not
	// of the dump.
	void put16(unsigned int at, unsigned int value)
	{
		dump[BASE + at] = (value >> 8) & 0xFF;
		dump[BASE + at + 1] = value & 0xFF;
	}
	// Copies the half-open range [from, to). A dive that wraps needs two calls.
	bytes profile(unsigned int from, unsigned int to) const
	{
		return bytes(dump.begin() + BASE + from, dump.begin() + BASE + to);
	}
};

// Answers as the computer: 'H' the version block, 'U' and each 'B' 256 bytes and two checksum
// bytes, 'R' and 'D' nothing.
void serve(dcsim::SimSerial &line, const Memory &memory)
{
	// The block counter is shared with the handler, which runs long after serve() has returned.
	// The memory is held by reference, so it has to exist for as long as the line is answering.
	auto block = std::make_shared<unsigned int>(0);
	line.respond([&memory, block](const bytes &written) {
		bytes reply;
		// One write may hold several commands; their answers are joined in order.
		for (unsigned char command : written) {
			unsigned int from = 0;
			switch (command) {
			case 'H':
				reply.insert(reply.end(), memory.version.begin(), memory.version.end());
				continue;
			case 'U':
				from = 0;
				break;
			case 'B':
				// Each 'B' sends the next block and moves the counter on. The first starts at 256
				// and the 128th at 256 + 127 * 256 = 32768, reaching the end of the dump, so at
				// most 128 may follow an 'R'.
				from = BASE + 256 * (*block)++;
				break;
			case 'R':
				*block = 0;
				// The rewind sends no answer, and continue skips the block copy below.
				continue;
			default:
				continue;
			}
			reply.insert(reply.end(), memory.dump.begin() + from,
				     memory.dump.begin() + from + 256);
			// Two fixed bytes stand in the place of the checksum; they are not computed from the
			// block.
			reply.push_back(0xA5);
			reply.push_back(0x5A);
		}
		return reply;
	});
}

// One simulated computer with its line and open device. A test may change the memory or set up
// failures before open(), since the handshake already takes place there.
struct Session {
	dcsim::Context ctx;
	dcsim::SimSerial line;
	Memory memory;
	dc_device_t *device = nullptr;

	dc_status_t open()
	{
		// The handler has to be in place and the line installed in the context before the device
		// is opened, because opening sends a command and waits for the answer.
		serve(line, memory);
		line.install(ctx);
		return dc_device_open(&device, ctx, dcsim::find_descriptor("Dive Rite", "NiTek Q"), PORT);
	}
	// Closes a device the test left open. A test that closes the device itself must set the
	// pointer to null afterwards, or it would be closed twice.
	~Session()
	{
		if (device)
			dc_device_close(device);
	}
};

TEST(DiveriteNitekq, OpensWithTheHandshakeAndClosesWithD)
{
	Session s;
	ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
	// Command bytes appear in hex: 48 is 'H', and its answer is the 32-byte version block. The
	// purge comes before the command, so stale input can't be taken for the answer.
	EXPECT_EQ(s.line.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB3", "configure 9600 8 0 0 0", "timeout 1000",
					    "sleep 100", "purge 3", "write 48", "read 32"}));
	s.line.clear_trace();
	EXPECT_EQ(dc_device_close(s.device), DC_STATUS_SUCCESS);
	s.device = nullptr;
	// 44 is 'D'. It has no answer, so no read appears before the line is closed.
	EXPECT_EQ(s.line.trace(), (std::vector<std::string>{"write 44", "close"}));
	EXPECT_TRUE(s.line.errors().empty());
}

TEST(DiveriteNitekq, OpenAndCloseFailures)
{
	{
		// No version block: the port is closed again.
		Session s;
		// Set before open(), so it hits the read of the version block during the handshake.
		s.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT);
		EXPECT_EQ(s.open(), DC_STATUS_TIMEOUT);
		EXPECT_EQ(s.device, nullptr);
		EXPECT_FALSE(s.line.is_open());
		EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to handshake."));
	}
	{
		// A failed goodbye still closes the line and is reported.
		Session s;
		ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
		s.line.fail(dcsim::Op::Write, DC_STATUS_IO);
		EXPECT_EQ(dc_device_close(s.device), DC_STATUS_IO);
		// The record is gone even though the close reported an error, so the destructor must not
		// see it again.
		s.device = nullptr;
		EXPECT_FALSE(s.line.is_open());
		EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the command."));
	}
}

TEST(DiveriteNitekq, DumpsTheWholeMemory)
{
	Session s;
	ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
	dcsim::Download d;
	// Attached after the handshake, so the device info and the version block can reach the
	// recorder only if the dump itself sends those events.
	d.attach(s.device);
	s.line.clear_trace();

	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(s.device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  s.memory.dump);
	dc_buffer_free(buffer);

	// 55 is 'U', 52 is 'R' and 42 is 'B': the first block, the rewind, then 128 profile blocks.
	// The order matters, as the rewind makes the first 'B' start at the beginning of the profile
	// memory.
	std::vector<std::string> writes = {"write 55", "write 52"};
	writes.insert(writes.end(), 128, "write 42");
	EXPECT_EQ(s.line.trace("write"), writes);
	// Two reads for each of the 129 blocks, one for the data and one for the checksum.
	EXPECT_EQ(s.line.trace("read").size(), 2u * 129);
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].serial, 123456u);
	EXPECT_EQ(d.vendor, std::vector<bytes>{s.memory.version});
	EXPECT_TRUE(d.progress_is_sane());
	EXPECT_EQ(d.progress.back().current, DUMPSIZE);
	EXPECT_EQ(d.progress.back().maximum, DUMPSIZE);
	EXPECT_TRUE(s.line.errors().empty());
}

TEST(DiveriteNitekq, DumpFailures)
{
	struct Case {
		const char *name;
		// Data and checksum reads alternate after the handshake, so even numbers hit data and odd
		// ones a checksum. Skipping 40 reads passes 20 complete blocks and fails on the data of
		// the next one.
		unsigned int skip; // reads before the failing one (0: the "U" block)
		size_t partial;
		const char *error;
	};
	const Case cases[] = {
	    {"block cut off", 0, 100, "Failed to receive the answer."},
	    {"checksum missing", 1, 1, "Failed to receive the checksum."},
	    {"a later block", 40, 0, "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Session s;
		ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
		// Set after open(), so the handshake read isn't counted in skip.
		s.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT, c.skip, c.partial);
		dc_buffer_t *buffer = dc_buffer_new(0);
		EXPECT_EQ(dc_device_dump(s.device, buffer), DC_STATUS_TIMEOUT);
		EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		dc_buffer_free(buffer);
	}

	// A cancel request stops before the next command.
	Session s;
	ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
	dcsim::Download d;
	// Asks to stop once five writes have been made. The count is still five at the end, which
	// shows that no further command went out.
	d.cancel = [&] { return s.line.calls(dcsim::Op::Write) >= 5; };
	d.attach(s.device);
	EXPECT_EQ(d.run(s.device), DC_STATUS_CANCELLED);
	EXPECT_EQ(s.line.calls(dcsim::Op::Write), 5u);
	EXPECT_TRUE(d.dives.empty());
}

TEST(DiveriteNitekq, CutsDivesNewestFirst)
{
	struct Case {
		const char *name;
		// Fills the logbook tables. It runs before the device is opened, on a memory whose tables
		// are zero.
		std::function<void(Memory &)> layout;
		bytes fingerprint;
		// The expected dives: logbook entry i, profile [from, to) (and [RING_BEGIN, wrap_to)
		// when the dive wraps).
		struct Dive {
			// wrap_to is 0 for a dive in one piece, and from is 0 for a dive that goes out without
			// data. Neither value can be a real ring address, since the ring starts at 1000.
			unsigned int entry, from, to, wrap_to;
		};
		std::vector<Dive> dives;
		dc_status_t status;
		const char *error;
	};
	const Case cases[] = {
	    {"two dives",
	     [](Memory &m) {
		     // Entry 0 is the newest dive and ends at the end pointer, so it covers 1100 to 1200.
		     // Entry 1 ends where entry 0 starts, so it covers 1000 to 1100.
		     m.end(1200);
		     m.entry(0, 2, 1100);
		     m.entry(1, 1, 1000);
	     },
	     {},
	     {{0, 1100, 1200, 0}, {1, 1000, 1100, 0}},
	     DC_STATUS_SUCCESS,
	     nullptr},
	    {"newest wraps around the end of the area",
	     [](Memory &m) {
		     // The end lies below the start, so the dive runs on from the beginning of the ring:
		     // 32768 - 32700 = 68 bytes, then 1050 - 1000 = 50 more. The older dive still ends at
		     // 32700, where the newest starts.
		     m.end(1050);
		     m.entry(0, 2, 32700);
		     m.entry(1, 1, 32000);
	     },
	     {},
	     {{0, 32700, RING_END, 1050}, {1, 32000, 32700, 0}},
	     DC_STATUS_SUCCESS,
	     nullptr},
	    {"one dive filling the whole area",
	     [](Memory &m) {
		     // Start and end are equal, which means a full ring and not an empty dive: 30768 bytes
		     // up to the end and 1000 from the beginning, together the full 31768.
		     m.end(2000);
		     m.entry(0, 1, 2000);
	     },
	     {},
	     {{0, 2000, RING_END, 2000}},
	     DC_STATUS_SUCCESS,
	     nullptr},
	    {"empty logbook", [](Memory &m) { m.end(1000); }, {}, {}, DC_STATUS_SUCCESS, nullptr},
	    {"stops at the stored fingerprint",
	     [](Memory &m) {
		     // The stored fingerprint has minute 1, which is entry 1. The walk stops before that
		     // dive, so only the newer one comes out.
		     m.end(1200);
		     m.entry(0, 2, 1100);
		     m.entry(1, 1, 1000);
	     },
	     bytes{23, 7, 14, 10, 1, 30},
	     {{0, 1100, 1200, 0}},
	     DC_STATUS_SUCCESS,
	     nullptr},
	    {"end pointer below the area",
	     [](Memory &m) {
		     // 999 is 0x03E7, one below the first valid address. Without a valid end the newest
		     // dive can't be cut, so the download fails as a whole.
		     m.end(999);
		     m.entry(0, 1, 1000);
	     },
	     {},
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid ringbuffer pointer detected (0x03e7)."},
	    {"end pointer with bit 15",
	     [](Memory &m) {
		     // The high bit must not be masked away: 0x8400 without it is 1024, which would look
		     // like a valid address.
		     m.end(0x8400);
		     m.entry(0, 1, 1000);
	     },
	     {},
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid ringbuffer pointer detected (0x8400)."},
	    // The damaged dive, and the one whose end it held, go out empty (from 0); the older dives
	    // follow.
	    {"broken pointer of an older dive",
	     [](Memory &m) {
		     // Entry 0 is not affected, since its start and the end pointer are both good. Entry 3
		     // ends at entry 2's start of 1200, which is also good, so a damaged pointer costs two
		     // dives and the download still succeeds.
		     m.end(1400);
		     m.entry(0, 4, 1300);
		     m.entry(1, 3, 0x0010);
		     m.entry(2, 2, 1200);
		     m.entry(3, 1, 1100);
	     },
	     {},
	     {{0, 1300, 1400, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 1100, 1200, 0}},
	     DC_STATUS_SUCCESS,
	     "Invalid ringbuffer pointer detected (0x0010)."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Session s;
		c.layout(s.memory);
		ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
		if (!c.fingerprint.empty()) {
			ASSERT_EQ(dc_device_set_fingerprint(s.device, c.fingerprint.data(), 6),
				  DC_STATUS_SUCCESS);
		}
		dcsim::Download d;
		d.attach(s.device);
		EXPECT_EQ(d.run(s.device), c.status);
		std::vector<bytes> expected, fingerprints;
		for (const auto &dive : c.dives) {
			// A dive consists of its logbook entry followed by its profile. The fingerprint is
			// expected even for a dive that goes out empty.
			bytes record = s.memory.logbook(dive.entry);
			fingerprints.push_back(record);
			if (dive.from == 0) {
				expected.push_back({});
				continue;
			}
			const bytes a = s.memory.profile(dive.from, dive.to);
			record.insert(record.end(), a.begin(), a.end());
			// The second piece always begins at the start of the ring, right behind the tables.
			if (dive.wrap_to) {
				const bytes b = s.memory.profile(RING_BEGIN, dive.wrap_to);
				record.insert(record.end(), b.begin(), b.end());
			}
			expected.push_back(record);
		}
		EXPECT_EQ(d.dives, expected);
		EXPECT_EQ(d.fingerprints, fingerprints);
		if (c.error) {
			EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
	}

	// The dive callback can stop the walk; a wrong fingerprint size is refused.
	Session s;
	s.memory.end(1200);
	s.memory.entry(0, 2, 1100);
	s.memory.entry(1, 1, 1000);
	ASSERT_EQ(s.open(), DC_STATUS_SUCCESS);
	// The refused fingerprint must not be stored either: the walk below still delivers the newest
	// dive. The temporary from hex() lives until the call has returned.
	EXPECT_EQ(dc_device_set_fingerprint(s.device, hex("01 02 03").data(), 3), DC_STATUS_INVALIDARGS);
	dcsim::Download d;
	d.stop_after = 1;
	// Two dives are in the logbook, and stopping after the first is a success, not a cancel.
	EXPECT_EQ(d.run(s.device), DC_STATUS_SUCCESS);
	EXPECT_EQ(d.dives.size(), 1u);
}

// ---- Parser ----------------------------------------------------------------------------------------

const bytes HEAD = {23, 7, 14, 10, 5, 30};

// The settings record: metric flag and sample interval.
bytes settings(bool metric, unsigned int interval)
{
	// A settings record is 27 bytes long and starts with the marker FF 01. The flag and the
	// interval sit at offsets 16 and 17, counted from the marker.
	bytes record(27, 0);
	record[0] = 0xFF;
	record[1] = 0x01;
	record[16] = metric ? 0x04 : 0x00;
	record[17] = (unsigned char)interval;
	return record;
}

// A gas record of 7 bytes, starting with the marker FF 04. Oxygen and helium are whole
// percentages; nitrogen isn't stored, so the parser works it out as the rest.
bytes gas(unsigned int o2, unsigned int he)
{
	// The casts are required, as a braced list doesn't allow narrowing an unsigned int to a byte.
	return {0xFF, 0x04, 0, 0, 0, (unsigned char)o2, (unsigned char)he};
}

// Runs a complete dive through the parser and returns it as text. The dive must stay alive until
// the dump is finished, so it is passed by reference and the parser is destroyed before returning.
std::string parse(const bytes &dive, dcsim::Context &ctx)
{
	dc_parser_t *parser = nullptr;
	EXPECT_EQ(diverite_nitekq_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()), DC_STATUS_SUCCESS);
	std::string out = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return out;
}

TEST(DiveriteNitekqParser, ReadsDives)
{
	struct Case {
		const char *name;
		bytes dive;
		std::string expected;
	};
	// FF 02 starts samples of a two-byte depth, FF 03 adds a ppO2 byte. Depths are big-endian
	// tenths: 01 2C is 300, so 30.00 m, and 8C is 140, so 1.40. Four samples at 10 seconds make
	// 40. The third gas record repeats the first mix, so it gives a switch back to mix 0 and the
	// count stays at 2. Each gas record is followed by a new sample marker.
	const Case cases[] = {
	    {"metric, two gases, depth and ppO2 samples",
	     dcsim::concat({HEAD, settings(true, 10), gas(32, 0), hex("FF 02 00 64 01 2C"), gas(50, 0),
			    hex("FF 03 00 C8 8C"), gas(32, 0), hex("FF 03 00 32 15")}),
	     "datetime 2023-07-14 10:05:30\n"
	     "divetime 40\n"
	     "maxdepth 30.00\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "samples\n"
	     "time 10\n  gasmix 0\n  depth 10.00\n"
	     "time 20\n  depth 30.00\n"
	     "time 30\n  gasmix 1\n  depth 20.00\n  ppo2 1.40\n"
	     "time 40\n  gasmix 0\n  depth 5.00\n  ppo2 0.21\n"},
	    {"imperial: a raw depth of 100 is 3.048 m",
	     dcsim::concat({HEAD, settings(false, 5), hex("FF 02 00 64")}),
	     "datetime 2023-07-14 10:05:30\n"
	     "divetime 5\n"
	     "maxdepth 3.05\n"
	     "gasmix_count 0\n"
	     "samples\n"
	     "time 5\n  depth 3.05\n"},
	    {"only the head", HEAD,
	     "datetime 2023-07-14 10:05:30\ndivetime 0\nmaxdepth 0.00\ngasmix_count 0\nsamples\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		const std::string actual = parse(c.dive, ctx);
		EXPECT_EQ(actual, c.expected) << dcsim::first_difference(c.expected, actual);
	}

	// The exact imperial depth.
	dcsim::Context ctx;
	// The text dump rounds to two decimals and shows 3.05, so the conversion is checked on the
	// field itself: 100 tenths of a foot are 10 ft, or 3.048 m.
	const bytes dive = dcsim::concat({HEAD, settings(false, 5), hex("FF 02 00 64")});
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(diverite_nitekq_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
	dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size());
	double depth = 0;
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &depth), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(depth, 3.048);
	dc_parser_destroy(parser);
}

TEST(DiveriteNitekqParser, RefusesMalformedDives)
{
	// Despite the name it ends up with eight gas records, one more than the parser takes. Their
	// oxygen values run from 21 to 28, because a repeated mix would be reused and not counted
	// again.
	bytes seven_gases = dcsim::concat({HEAD, settings(true, 10)});
	for (unsigned int i = 0; i < 8; ++i) {
		const bytes g = gas(21 + i, 0);
		seven_gases.insert(seven_gases.end(), g.begin(), g.end());
	}
	struct Case {
		const char *name;
		bytes dive;
		const char *error; // null: none logged
	};
	// The type in the message is that of the last marker: 00 at the start, 01 after settings, 04
	// after a gas mix. A gas record therefore ends the sample mode, even if FF 02 came before it.
	// The cut-off settings have 18 of 27 bytes, so the flag and interval are present, yet the
	// record is refused. The gas mix has 6 of 7 bytes and the last sample 2 of 3.
	const Case cases[] = {
	    {"sample before any mode marker", dcsim::concat({HEAD, hex("00 64")}), "Invalid sample type 00."},
	    {"sample right after the settings", dcsim::concat({HEAD, settings(true, 10), hex("00 64")}),
	     "Invalid sample type 01."},
	    {"sample right after a gas mix",
	     dcsim::concat({HEAD, settings(true, 10), hex("FF 02"), gas(21, 0), hex("00 64")}),
	     "Invalid sample type 04."},
	    {"no sample interval", dcsim::concat({HEAD, settings(true, 0), hex("FF 02 00 64")}),
	     "No sample interval present."},
	    {"eighth gas mix", seven_gases, "Maximum number of gas mixes reached."},
	    {"unknown marker", dcsim::concat({HEAD, hex("FF 09 00 64")}), "Unknown type 09"},
	    {"settings cut off",
	     dcsim::concat({HEAD, hex("FF 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 0A")}), nullptr},
	    {"gas mix cut off", dcsim::concat({HEAD, hex("FF 04 00 00 00 20")}), nullptr},
	    {"ppO2 byte missing", dcsim::concat({HEAD, settings(true, 10), hex("FF 03 00 64")}), nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(diverite_nitekq_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
		dc_parser_set_data(parser, c.dive.data(), (unsigned int)c.dive.size());
		// Without a callback the samples are still walked, so damaged data is noticed here too.
		EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		unsigned int divetime = 0;
		// The dive time depends on the number of samples, so it can't be given for a dive that
		// doesn't parse.
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_DATAFORMAT);
		if (c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
		dc_parser_destroy(parser);
	}

	// Too short for the date; a gas mix index at the count; no value pointer.
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(diverite_nitekq_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
	// Five bytes, one short of the date at the head of a dive.
	const bytes shorter = hex("17 07 0E 0A 05");
	dc_parser_set_data(parser, shorter.data(), 5);
	dc_datetime_t dt;
	EXPECT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, nullptr), DC_STATUS_DATAFORMAT);
	const bytes dive = dcsim::concat({HEAD, settings(true, 10), gas(32, 0), hex("FF 02 00 64")});
	// The same parser takes new data after a failure. Results from the short dive must not carry
	// over.
	dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size());
	dc_gasmix_t mix;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_SUCCESS);
	// The dive has one mix, so index 1 is already out of range.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 1, &mix), DC_STATUS_INVALIDARGS);
	// A null value pointer is accepted on good data and gives DC_STATUS_SUCCESS, while the same
	// call on the short dive above reported the data error.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_SALINITY, 0, &mix), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(diverite_nitekq_parser_create(nullptr, ctx), DC_STATUS_INVALIDARGS);
	dc_parser_destroy(parser);

	// The family's parser is the one a descriptor gives.
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Dive Rite", "NiTek Q"), 0, 0),
		  DC_STATUS_SUCCESS);
	// Shows that the generic factory and the direct create function lead to the same family.
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_DIVERITE_NITEKQ);
	dc_parser_destroy(parser);
}

// Writes the seeds of the parser's fuzz corpus (first byte not used, see the fuzz target):
//   test_dc_diverite_nitekq --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_diverite_nitekq_parser.
TEST(DiveriteNitekqParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// A failed ASSERT in here leaves just the lambda, so the remaining seeds are still attempted.
	auto write = [&](const std::string &name, const bytes &dive) {
		// Opened in binary mode, since the dives contain arbitrary bytes that a text mode could
		// alter.
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(0, f); // not used by the target
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	write("seed-metric",
	      dcsim::concat({HEAD, settings(true, 10), gas(32, 0), hex("FF 02 00 64 01 2C"), gas(50, 0),
			     hex("FF 03 00 C8 8C"), gas(32, 0), hex("FF 03 00 32 15")}));
	// Three depth samples of 100, 200 and 256 tenths of a foot under a single marker.
	write("seed-imperial", dcsim::concat({HEAD, settings(false, 5), hex("FF 02 00 64 00 C8 01 00")}));
	// Oxygen 18 and helium 45 leave 37 percent nitrogen. The two ppO2 samples are 50.0 m at 1.28
	// and 51.2 m at 1.30, and a plain depth sample of 10.0 m follows the switch to the second mix.
	write("seed-trimix", dcsim::concat({HEAD, settings(true, 2), gas(18, 45),
					    hex("FF 03 01 F4 80 02 00 82"), gas(50, 0), hex("FF 02 00 64")}));
}

} // namespace
