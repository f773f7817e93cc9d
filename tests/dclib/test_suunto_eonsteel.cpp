// The Suunto EON Steel download against a simulated computer, over USB HID reports (packet size 64)
// and Bluetooth LE frames (packet size 20), and over the library's own USB HID transport on the
// stand-in libusb.
#include "suunto_eonsteel.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/download.h"
#include "sim/eonsteel.h"
#include "sim/fakeusb.h"

#include "dclib/datetime.h"

#include <gtest/gtest.h>
#include <libusb.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::EonSteel;
using dcsim::EonSteelReply;
using dcsim::EonSteelRequest;
using dcsim::hex;
using dcsim::to_hex;

namespace
{

const int SIZES[] = {64, 20};
const unsigned int SESSION = 0x12340005; // request magic after the default initialisation

// A dive file: "SBEM" and a counting pattern that differs per dive.
bytes dive_file(size_t size, unsigned char seed)
{
	bytes out = dcsim::ascii("SBEM");
	for (size_t i = 0; out.size() < size; ++i)
		out.push_back((unsigned char)(seed + i * 7));
	out.resize(size);
	return out;
}

bytes le32(unsigned int value)
{
	return dcsim::ByteWriter().u32le(value).data();
}

// What the download hands out for a file: its number, little-endian, then the file.
bytes dive_of(unsigned int number, const bytes &file)
{
	return dcsim::concat({le32(number), file});
}

std::string progress_text(const std::vector<dc_event_progress_t> &progress)
{
	std::string out;
	for (const auto &p : progress)
		out += (out.empty() ? "" : " ") + std::to_string(p.current) + "/" + std::to_string(p.maximum);
	return out;
}

std::vector<std::string> hex_all(const std::vector<bytes> &list)
{
	std::vector<std::string> out;
	for (const auto &b : list)
		out.push_back(to_hex(b));
	return out;
}

// The Bluetooth frames written, each with the sizes of the writes that carried it.
struct Frame {
	bytes data;
	std::vector<size_t> writes;
};
std::vector<Frame> frames_written(const std::vector<bytes> &writes)
{
	std::vector<Frame> out;
	Frame current;
	for (const auto &w : writes) {
		current.data.insert(current.data.end(), w.begin(), w.end());
		current.writes.push_back(w.size());
		if (current.data.size() >= 2 && current.data.back() == 0x7E) {
			out.push_back(current);
			current = Frame();
		}
	}
	return out;
}

// An EON Steel with three dives, opened and ready to download.
struct Steel {
	explicit Steel(int packet_size = 64) : computer(packet_size)
	{
		computer.entries = {
		    {1, "5A3B1C2D.LOG", dive_file(2500, 1)},
		    {1, "5A3B1C30.LOG", dive_file(300, 2)},
		    {1, "5A3B1C2F.LOG", dive_file(1024, 3)},
		};
		computer.install(ctx);
	}
	~Steel()
	{
		if (device)
			dc_device_close(device);
	}
	dc_status_t open(unsigned int model = 0)
	{
		dc_status_t rc = suunto_eonsteel_device_open(&device, ctx, "EON Steel", model);
		if (rc == DC_STATUS_SUCCESS)
			download.attach(device);
		return rc;
	}
	dc_status_t run() { return download.run(device); }
	bytes file(const std::string &name) const
	{
		for (const auto &e : computer.entries)
			if (e.name == name)
				return e.content;
		return {};
	}
	bytes dive(const std::string &name) const
	{
		return dive_of((unsigned int)std::stoul(name.substr(0, 8), nullptr, 16), file(name));
	}

	dcsim::Context ctx;
	EonSteel computer;
	dc_device_t *device = nullptr;
	dcsim::Download download;
};

} // namespace

TEST(SuuntoEonSteel, DownloadsTheSameDivesOverUsbAndBluetooth)
{
	std::vector<bytes> first;
	for (int size : SIZES) {
		SCOPED_TRACE(size);
		Steel steel(size);
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);

		const std::vector<bytes> expected = {steel.dive("5A3B1C30.LOG"), steel.dive("5A3B1C2F.LOG"),
						     steel.dive("5A3B1C2D.LOG")};
		EXPECT_EQ(hex_all(steel.download.dives), hex_all(expected));
		EXPECT_EQ(hex_all(steel.download.fingerprints),
			  (std::vector<std::string>{"301C3B5A", "2F1C3B5A", "2D1C3B5A"}));
		ASSERT_EQ(steel.download.devinfo.size(), 1u);
		EXPECT_EQ(steel.download.devinfo[0].model, 0u);
		EXPECT_EQ(steel.download.devinfo[0].firmware, 0x01020304u);
		EXPECT_EQ(steel.download.devinfo[0].serial, 1234567890u);
		EXPECT_EQ(progress_text(steel.download.progress), "0/3 1/3 2/3 3/3");
		EXPECT_EQ(steel.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{});
		EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});

		using namespace dcsim;
		const std::vector<unsigned int> file3 = {EONSTEEL_FILE_OPEN, EONSTEEL_FILE_STAT,
							 EONSTEEL_FILE_READ, EONSTEEL_FILE_CLOSE};
		std::vector<unsigned int> commands = {EONSTEEL_INIT, EONSTEEL_DIR_OPEN, EONSTEEL_DIR_READ,
						      EONSTEEL_DIR_CLOSE};
		commands.insert(commands.end(), file3.begin(), file3.end());
		commands.insert(commands.end(), file3.begin(), file3.end());
		commands.insert(commands.end(),
				{EONSTEEL_FILE_OPEN, EONSTEEL_FILE_STAT, EONSTEEL_FILE_READ,
				 EONSTEEL_FILE_READ, EONSTEEL_FILE_READ, EONSTEEL_FILE_CLOSE});
		EXPECT_EQ(steel.computer.commands(), commands);
		EXPECT_EQ(steel.computer.read_counts(),
			  (std::vector<unsigned int>{300, 1024, 1024, 1024, 452}));
		EXPECT_EQ(steel.computer.opened(),
			  (std::vector<std::string>{"0:/dives/5A3B1C30.LOG", "0:/dives/5A3B1C2F.LOG",
						    "0:/dives/5A3B1C2D.LOG"}));

		// Magic 1 and sequence 0 open the session; then the session's magic and counting sequence.
		const auto &requests = steel.computer.requests();
		for (size_t i = 0; i < requests.size(); ++i) {
			EXPECT_EQ(requests[i].magic, i == 0 ? 1u : SESSION) << i;
			EXPECT_EQ(requests[i].sequence, i) << i;
		}

		for (const auto &packet : steel.computer.link.packets_written()) {
			if (size == 64) {
				ASSERT_EQ(packet.size(), 64u);
				EXPECT_EQ(packet[0], 0x3F);
			} else {
				EXPECT_LE(packet.size(), 20u);
			}
		}
		if (first.empty())
			first = steel.download.dives;
		else
			EXPECT_EQ(steel.download.dives, first);
	}
}

TEST(SuuntoEonSteel, RequestsOnTheWire)
{
	// USB: one 64-byte report, type 0x3F, payload length, header, data, zeros.
	{
		Steel steel(64);
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		ASSERT_FALSE(steel.computer.link.packets_written().empty());
		bytes init = hex("3F 10 0000 01000000 0000 04000000 02002A00");
		init.resize(64, 0);
		EXPECT_EQ(to_hex(steel.computer.link.packets_written()[0]), to_hex(init));
	}

	// Bluetooth: flag, header and data, CRC-32 least significant byte first, flag; cut into writes of
	// the packet size.
	Steel steel(20);
	steel.computer.entries = {{1, "5A3B1C2D.LOGS", dive_file(10, 1)}};
	ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
	ASSERT_EQ(steel.run(), DC_STATUS_SUCCESS);
	const std::vector<Frame> frames = frames_written(steel.computer.link.packets_written());
	ASSERT_GE(frames.size(), 5u);

	// Directory read: a header without data, nothing to escape: 18 bytes in one write.
	const bytes readdir = dcsim::eonsteel_header(dcsim::EONSTEEL_DIR_READ, SESSION, 2, 0);
	const unsigned long crc = crc32(0L, readdir.data(), (uInt)readdir.size());
	const bytes expected = dcsim::concat({hex("7E"), readdir, le32((unsigned int)crc), hex("7E")});
	ASSERT_EQ(std::count(expected.begin(), expected.end(), 0x7D), 0);
	ASSERT_EQ(std::count(expected.begin(), expected.end(), 0x7E), 2);
	EXPECT_EQ(to_hex(frames[2].data), to_hex(expected));
	EXPECT_EQ(frames[2].writes, std::vector<size_t>{18});

	// File open of a 22-character path: 39 payload bytes, a 45-byte frame in writes of 20, 20, 5.
	EXPECT_EQ(frames[4].data.size(), 45u);
	EXPECT_EQ(frames[4].writes, (std::vector<size_t>{20, 20, 5}));

	// Payload and CRC bytes 7E and 7D go out as 7D 5E and 7D 5D. A clock whose month is 0x7E and
	// day 0x7D, and a second chosen so that the CRC holds one of them too.
	const unsigned int sequence = (unsigned int)steel.computer.requests().size();
	int second = -1;
	for (int s = 0; s < 60 && second < 0; ++s) {
		const bytes ms = dcsim::ByteWriter().u16le((unsigned int)s * 1000).data();
		if (std::count(ms.begin(), ms.end(), 0x7D) || std::count(ms.begin(), ms.end(), 0x7E))
			continue;
		const bytes payload =
		    dcsim::concat({dcsim::eonsteel_header(dcsim::EONSTEEL_SET_TIME, SESSION, sequence, 8),
				   hex("EA07 7E 7D 03 11"), ms});
		const unsigned long c = crc32(0L, payload.data(), (uInt)payload.size());
		for (int i = 0; i < 4; ++i) {
			const unsigned char b = (unsigned char)(c >> (8 * i));
			if (b == 0x7E || b == 0x7D)
				second = s;
		}
	}
	ASSERT_GE(second, 0);
	dc_datetime_t when = {2026, 0x7E, 0x7D, 3, 17, second, DC_TIMEZONE_NONE};
	ASSERT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_SUCCESS);
	const std::vector<Frame> after = frames_written(steel.computer.link.packets_written());
	const bytes &clock = after.back().data;
	EXPECT_NE(to_hex(clock).find("EA077D5E7D5D0311"), std::string::npos) << to_hex(clock);
	// The CRC follows the 20 payload bytes (two of them escaped, so 22 on the wire).
	const std::string crc_on_wire = to_hex(bytes(clock.begin() + 23, clock.end() - 1));
	EXPECT_TRUE(crc_on_wire.find("7D5E") != std::string::npos ||
		    crc_on_wire.find("7D5D") != std::string::npos)
	    << crc_on_wire;
	EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});
}

// A request carries at most 50 data bytes: the file open of a 45-character path is the largest.
TEST(SuuntoEonSteel, RequestDataLimits)
{
	const std::string fits = "5A3B1C30.LOG" + std::string(24, 'x');	    // path of 45: 50 data bytes
	const std::string one_over = "5A3B1C2F.LOG" + std::string(25, 'x'); // 51 data bytes
	const std::string too_long = "5A3B1C2E.LOG" + std::string(39, 'x'); // path of 60
	const std::string no_path = "5A3B1C2D.LOG" + std::string(43, 'x');  // path of 64: not taken
	Steel steel(64);
	steel.computer.entries = {{1, fits, dive_file(20, 1)},
				  {1, one_over, dive_file(20, 2)},
				  {1, too_long, dive_file(20, 3)},
				  {1, no_path, dive_file(20, 4)}};
	ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
	EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);

	// The two files whose requests cannot be sent go out empty under their numbers, for the
	// caller to name.
	EXPECT_EQ(hex_all(steel.download.dives), hex_all({steel.dive(fits), {}, {}}));
	EXPECT_EQ(hex_all(steel.download.fingerprints),
		  hex_all({le32(0x5A3B1C30), le32(0x5A3B1C2F), le32(0x5A3B1C2E)}));
	EXPECT_EQ(steel.computer.opened(), std::vector<std::string>{"0:/dives/" + fits});
	EXPECT_EQ(progress_text(steel.download.progress), "0/4 1/4 2/4 3/4 4/4");
	EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, "send command with too much long"));
	EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, "too long filename: 0:/dives/" + too_long));
	// The open of the fitting path fills its report: byte 1 = 12 + 50.
	bool found = false;
	for (const auto &packet : steel.computer.link.packets_written()) {
		if (packet[2] == 0x10 && packet[3] == 0x00) {
			EXPECT_EQ(packet[1], 62);
			found = true;
		}
	}
	EXPECT_TRUE(found);
	EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});
}

// Replies to a clock request replaced by broken framing; the exchange fails with the fault's message.
TEST(SuuntoEonSteel, ReplyFramingFaults)
{
	struct Case {
		const char *name;
		int size;
		std::function<void(std::vector<bytes> &)> change;
		std::string log;
	};
	const Case cases[] = {
	    {"frame of 3 bytes", 20, [](std::vector<bytes> &p) { p = {hex("7E 01 02 03 7E")}; },
	     "did not receive BLE CRC32 data"},
	    {"no opening flag", 20, [](std::vector<bytes> &p) { p[0][0] = 0x01; },
	     "BLE GATT stream did not start with 7e"},
	    {"wrong CRC", 20, [](std::vector<bytes> &p) { p[0][2] ^= 0x01; }, "incorrect BLE CRC32 data"},
	    {"overlong frame", 20,
	     [](std::vector<bytes> &p) {
		     p = dcsim::split_packets(dcsim::eonsteel_ble_frame(bytes(2100, 0x11)), 20);
	     },
	     "BLE GATT stream too long (2104 bytes, buffer is 2064)"},
	    {"escaped flag", 20, [](std::vector<bytes> &p) { p = {hex("7E 01 7D 7E")}; },
	     "BLE GATT stream has escaped 7e character"},
	    {"escaped escape", 20, [](std::vector<bytes> &p) { p = {hex("7E 01 7D 7D")}; },
	     "BLE GATT stream has escaped 7d character"},
	    {"no reply", 20, [](std::vector<bytes> &p) { p.clear(); }, "BLE GATT read transfer failed"},
	    {"short report", 64, [](std::vector<bytes> &p) { p[0].resize(10); },
	     "incomplete read interrupt transfer (got 10, expected 64)"},
	    {"wrong report type", 64, [](std::vector<bytes> &p) { p[0][0] = 0x01; },
	     "read interrupt transfer returns wrong report type (1)"},
	    {"bad length", 64, [](std::vector<bytes> &p) { p[0][1] = 63; },
	     "read interrupt transfer reports bad length (63)"},
	    {"no report", 64, [](std::vector<bytes> &p) { p.clear(); }, "read interrupt transfer failed"},
	    {"short header", 64, [](std::vector<bytes> &p) { p[0][1] = 5; }, "short reply packet (5)"},
	    {"short header", 20,
	     [](std::vector<bytes> &p) {
		     p = dcsim::split_packets(dcsim::eonsteel_ble_frame(hex("03 00 0A")), 20);
	     },
	     "short reply packet (3)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
		Steel steel(c.size);
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		steel.computer.tamper_packets = [&c](const EonSteelRequest &r, std::vector<bytes> &p) {
			if (r.command == dcsim::EONSTEEL_SET_TIME)
				c.change(p);
		};
		dc_datetime_t when = {2026, 12, 15, 3, 17, 29, DC_TIMEZONE_NONE};
		EXPECT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_IO);
		EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, c.log));
		EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});
	}
}

// The header of every reply is checked against the request; a failed exchange leaves the sequence
// number, so the next request repeats it.
TEST(SuuntoEonSteel, ReplyHeaderChecks)
{
	struct Case {
		const char *name;
		std::function<void(EonSteelReply &)> change;
		dc_status_t status;
		std::string log;
	};
	const Case cases[] = {
	    {"command", [](EonSteelReply &r) { r.command = 0x0004; }, DC_STATUS_IO,
	     "command reply doesn't match command"},
	    {"magic", [](EonSteelReply &r) { r.magic -= 5; }, DC_STATUS_IO,
	     "command reply doesn't match magic (got 12340005, expected 1234000a)"},
	    {"sequence", [](EonSteelReply &r) { r.sequence += 1; }, DC_STATUS_IO,
	     "command reply doesn't match sequence number"},
	    {"length below the data",
	     [](EonSteelReply &r) {
		     r.data = bytes(8, 0x22);
		     r.length = 0;
	     },
	     DC_STATUS_IO, "command reply length mismatch (got 8, claimed 0)"},
	    {"more than the result buffer",
	     [](EonSteelReply &r) {
		     r.data = bytes(70, 0x22);
		     r.length = 70;
	     },
	     DC_STATUS_SUCCESS, "command reply too big for result buffer - truncating"},
	};
	for (int size : SIZES) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
			Steel steel(size);
			ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
			int calls = 0;
			steel.computer.tamper = [&](const EonSteelRequest &r, EonSteelReply &reply) {
				if (r.command == dcsim::EONSTEEL_SET_TIME && calls++ == 0)
					c.change(reply);
			};
			dc_datetime_t when = {2026, 12, 15, 3, 17, 29, DC_TIMEZONE_NONE};
			EXPECT_EQ(dc_device_timesync(steel.device, &when), c.status);
			EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, c.log));
			// The next exchange goes through; its sequence number tells whether the first
			// counted.
			EXPECT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_SUCCESS);
			const auto &requests = steel.computer.requests();
			ASSERT_EQ(requests.size(), 3u);
			EXPECT_EQ(requests[1].sequence, 1u);
			EXPECT_EQ(requests[2].sequence, c.status == DC_STATUS_SUCCESS ? 2u : 1u);
			EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});
		}
	}
}

// The initialisation reply's magic sets the session: its high 16 bits with 5 in requests and 10
// expected in replies.
TEST(SuuntoEonSteel, SessionMagicComesFromTheInitialisation)
{
	for (int size : SIZES) {
		SCOPED_TRACE(size);
		Steel steel(size);
		steel.computer.session_magic = 0x4B1D7777;
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		dc_datetime_t when = {2026, 12, 15, 3, 17, 29, DC_TIMEZONE_NONE};
		ASSERT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_SUCCESS);
		ASSERT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_SUCCESS);
		const auto &requests = steel.computer.requests();
		ASSERT_EQ(requests.size(), 3u);
		EXPECT_EQ(requests[0].magic, 1u);
		EXPECT_EQ(requests[1].magic, 0x4B1D0005u);
		EXPECT_EQ(requests[2].magic, 0x4B1D0005u);
		EXPECT_EQ(requests[2].sequence, 2u);
		// The clock request's fields: year, month, day, hour, minute, milliseconds.
		EXPECT_EQ(to_hex(requests[1].data), "EA070C0F03114871");

		// A reply carrying the request's own magic is not the computer's answer.
		steel.computer.tamper = [](const EonSteelRequest &, EonSteelReply &r) {
			r.magic = 0x4B1D0005;
		};
		EXPECT_EQ(dc_device_timesync(steel.device, &when), DC_STATUS_IO);
		EXPECT_TRUE(
		    steel.ctx.logged(DC_LOGLEVEL_ERROR,
				     "command reply doesn't match magic (got 4b1d0005, expected 4b1d000a)"));
	}
}

// A reply longer than one packet: a file open answered with 100 data bytes comes as a report of
// 62 payload bytes (12 of header) and one of 50; one of 40 falls short.
TEST(SuuntoEonSteel, RepliesAcrossPackets)
{
	for (int size : SIZES) {
		for (size_t sent : {100u, 90u}) {
			SCOPED_TRACE(std::to_string(size) + " " + std::to_string(sent));
			Steel steel(size);
			steel.computer.entries.resize(2); // 5A3B1C2D and 5A3B1C30
			ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
			int opens = 0;
			steel.computer.tamper = [&](const EonSteelRequest &r, EonSteelReply &reply) {
				if (r.command == dcsim::EONSTEEL_FILE_OPEN && opens++ == 0) {
					reply.data = bytes(sent, 0x33);
					reply.length = 100;
				}
			};
			std::vector<size_t> report_payloads;
			steel.computer.tamper_packets = [&](const EonSteelRequest &r, std::vector<bytes> &p) {
				if (r.command == dcsim::EONSTEEL_FILE_OPEN && report_payloads.empty() &&
				    size == 64)
					for (const auto &report : p)
						report_payloads.push_back(report[1]);
			};
			EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
			if (size == 64) {
				EXPECT_EQ(report_payloads, (std::vector<size_t>{62, sent - 50}));
			}
			if (sent == 100) {
				EXPECT_EQ(hex_all(steel.download.dives),
					  hex_all({steel.dive("5A3B1C30.LOG"), steel.dive("5A3B1C2D.LOG")}));
			} else {
				EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR,
							     "command reply returned unexpected amoutn of "
							     "data (got 90, expected 100)"));
				EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR,
							     "unable to look up 0:/dives/5A3B1C30.LOG"));
				// The dive that failed goes out empty, for the caller to name; the walk
				// goes on.
				EXPECT_EQ(hex_all(steel.download.dives),
					  hex_all({{}, steel.dive("5A3B1C2D.LOG")}));
				EXPECT_EQ(hex_all(steel.download.fingerprints),
					  hex_all({le32(0x5A3B1C30), le32(0x5A3B1C2D)}));
			}
			EXPECT_EQ(progress_text(steel.download.progress), "0/2 1/2 2/2");
		}
	}
}

// Faults while reading the newest file (2500 bytes): it goes out empty (for the caller to name) or
// cut, the older dive still arrives.
TEST(SuuntoEonSteel, FileReads)
{
	const std::string path = "0:/dives/5A3B1C30.LOG";
	struct Case {
		const char *name;
		unsigned int command;
		int occurrence;
		std::function<void(EonSteelReply &)> change;
		size_t newest_size; // 0: handed out empty
		std::string log;
	};
	// A read reply of `data` bytes taken from the file at `from` (0xEE beyond its end).
	auto read_reply = [](unsigned int echo, unsigned int count, size_t from, size_t data) {
		return [=](EonSteelReply &r) {
			bytes file = dive_file(2500, 9);
			file.resize(from + data, 0xEE);
			r.data = dcsim::concat(
			    {le32(echo), le32(count), bytes(file.begin() + (long)from, file.end())});
			r.length = (unsigned int)r.data.size();
		};
	};
	auto wrong_command = [](EonSteelReply &r) { r.command ^= 0x8000; };
	using namespace dcsim;
	const Case cases[] = {
	    {"whole file", EONSTEEL_FILE_READ, -1, nullptr, 2500, ""},
	    {"count 0 ends the file", EONSTEEL_FILE_READ, 1, read_reply(1234, 0, 0, 0), 1024, ""},
	    {"count above the rest is cut", EONSTEEL_FILE_READ, 2, read_reply(1234, 500, 2048, 500), 2500,
	     ""},
	    {"short read reply", EONSTEEL_FILE_READ, 1,
	     [](EonSteelReply &r) {
		     r.data.resize(6);
		     r.length = 6;
	     },
	     0, "got short read reply for " + path},
	    {"offset not echoed", EONSTEEL_FILE_READ, 1, read_reply(999, 1024, 1024, 1024), 0,
	     "read of " + path + " returned different offset than asked for (999 vs 1024)"},
	    {"count beyond the reply", EONSTEEL_FILE_READ, 0, read_reply(1234, 2000, 0, 1024), 0,
	     "odd read size reply for offset 0 of file " + path},
	    {"open fails", EONSTEEL_FILE_OPEN, 0, wrong_command, 0, "unable to look up " + path},
	    {"stat fails", EONSTEEL_FILE_STAT, 0, wrong_command, 0, "unable to stat " + path},
	    {"short stat", EONSTEEL_FILE_STAT, 0,
	     [](EonSteelReply &r) {
		     r.data.resize(4);
		     r.length = 4;
	     },
	     0, "got short stat reply for " + path},
	    {"close fails", EONSTEEL_FILE_CLOSE, 0, wrong_command, 0, "cmd CMD_FILE_CLOSE failed"},
	};
	for (int size : SIZES) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
			Steel steel(size);
			steel.computer.entries = {{1, "5A3B1C2D.LOG", dive_file(10, 1)},
						  {1, "5A3B1C30.LOG", dive_file(2500, 9)}};
			ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
			int seen = 0;
			steel.computer.tamper = [&](const EonSteelRequest &r, EonSteelReply &reply) {
				if (r.command == c.command && seen++ == c.occurrence)
					c.change(reply);
			};
			EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
			bytes newest;
			if (c.newest_size) {
				newest = steel.dive("5A3B1C30.LOG");
				newest.resize(4 + c.newest_size);
			}
			EXPECT_EQ(hex_all(steel.download.dives),
				  hex_all({newest, steel.dive("5A3B1C2D.LOG")}));
			EXPECT_EQ(hex_all(steel.download.fingerprints),
				  hex_all({le32(0x5A3B1C30), le32(0x5A3B1C2D)}));
			if (c.log.empty())
				EXPECT_EQ(steel.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{});
			else
				EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, c.log));
		}
	}
	// Pieces of 1024, 1024 and 452 bytes.
	Steel steel(64);
	steel.computer.entries = {{1, "5A3B1C30.LOG", dive_file(2500, 9)}};
	ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
	EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
	EXPECT_EQ(steel.computer.read_counts(), (std::vector<unsigned int>{1024, 1024, 452}));
}

// How the directory's blocks and entries turn into the order of the dives.
TEST(SuuntoEonSteel, DirectoryLayouts)
{
	using dcsim::eonsteel_dirent;
	bytes no_nul = eonsteel_dirent(1, "5A3B1C30.LOG");
	no_nul.back() = 'X';
	struct Case {
		const char *name;
		std::vector<dcsim::EonSteelEntry> extra; // beyond the three dives
		size_t per_block;
		std::vector<bytes> raw_blocks;
		std::vector<std::string> order;
		std::string progress;
		std::string log;
	};
	const Case cases[] = {
	    {"one block", {}, 0, {}, {"5A3B1C30", "5A3B1C2F", "5A3B1C2D"}, "0/3 1/3 2/3 3/3", ""},
	    {"a block per entry", {}, 1, {}, {"5A3B1C30", "5A3B1C2F", "5A3B1C2D"}, "0/3 1/3 2/3 3/3", ""},
	    {"entries that are not dives",
	     {{2, "5A3B1C31.LOG", {}}, {1, "notes.txt", dive_file(5, 0)}},
	     2,
	     {},
	     {"5A3B1C30", "5A3B1C2F", "5A3B1C2D"},
	     "0/5 1/5 2/5 3/5 4/5 5/5",
	     ""},
	    {"name running past the block",
	     {},
	     0,
	     {dcsim::concat({eonsteel_dirent(1, "5A3B1C30.LOG"), hex("01000000 C8000000"),
			     dcsim::ascii("ABCDE"), eonsteel_dirent(1, "5A3B1C2F.LOG")}),
	      eonsteel_dirent(1, "5A3B1C2D.LOG")},
	     {"5A3B1C30", "5A3B1C2D"},
	     "0/2 1/2 2/2",
	     "corrupt dirent entry: len=34 namelen=200 name='ABCDE\x01'"},
	    {"name without its NUL",
	     {},
	     0,
	     {dcsim::concat({no_nul, eonsteel_dirent(1, "5A3B1C2F.LOG")}),
	      eonsteel_dirent(1, "5A3B1C2D.LOG")},
	     {"5A3B1C2D"},
	     "0/1 1/1",
	     "corrupt dirent entry: len=42 namelen=12 name='5A3B1C30.LOG'"},
	    {"empty directory", {}, 0, {bytes()}, {}, "", ""},
	};
	for (int size : SIZES) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
			Steel steel(size);
			steel.computer.entries.insert(steel.computer.entries.end(), c.extra.begin(),
						      c.extra.end());
			steel.computer.entries_per_block = c.per_block;
			steel.computer.raw_blocks = c.raw_blocks;
			ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
			EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
			std::vector<bytes> expected;
			for (const auto &name : c.order)
				expected.push_back(steel.dive(name + ".LOG"));
			EXPECT_EQ(hex_all(steel.download.dives), hex_all(expected));
			EXPECT_EQ(progress_text(steel.download.progress), c.progress);
			if (c.log.empty())
				EXPECT_EQ(steel.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{});
			else
				EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, c.log))
				    << ::testing::PrintToString(steel.ctx.messages(DC_LOGLEVEL_ERROR));
			EXPECT_EQ(steel.computer.errors(), std::vector<std::string>{});
		}
	}
}

// A computer that never flags its last directory block fails the listing after a bound instead of
// keeping the download busy for ever.
TEST(SuuntoEonSteel, DirectoryWithoutLastBlock)
{
	Steel steel;
	steel.computer.entries_per_block = 1;
	unsigned int readdirs = 0;
	steel.computer.tamper = [&readdirs](const EonSteelRequest &r, EonSteelReply &reply) {
		if (r.command != 0x0910 || reply.data.size() < 8)
			return;
		readdirs++;
		std::fill(reply.data.begin() + 4, reply.data.begin() + 8, 0);
	};
	ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
	EXPECT_NE(steel.run(), DC_STATUS_SUCCESS);
	EXPECT_EQ(readdirs, 10000u);
	EXPECT_TRUE(steel.ctx.logged(DC_LOGLEVEL_ERROR, "too many readdir blocks"));
	EXPECT_TRUE(steel.download.dives.empty());
}

// The walk ends at the stored fingerprint, when the dive callback says so, or on cancel; every
// entry still counts in the progress.
TEST(SuuntoEonSteel, WalkEnds)
{
	struct Case {
		const char *name;
		bytes fingerprint;
		size_t stop_after;
		bool cancel;
		dc_status_t status;
		std::vector<std::string> opened;
	};
	const Case cases[] = {
	    {"second newest held", le32(0x5A3B1C2F), 0, false, DC_STATUS_SUCCESS, {"5A3B1C30", "5A3B1C2F"}},
	    {"callback stops", {}, 1, false, DC_STATUS_SUCCESS, {"5A3B1C30"}},
	    {"cancelled", {}, 0, true, DC_STATUS_CANCELLED, {"5A3B1C30"}},
	};
	for (int size : SIZES) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
			Steel steel(size);
			ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
			if (!c.fingerprint.empty()) {
				ASSERT_EQ(dc_device_set_fingerprint(steel.device, c.fingerprint.data(), 4),
					  DC_STATUS_SUCCESS);
			}
			steel.download.stop_after = c.stop_after;
			if (c.cancel)
				steel.download.cancel = [&steel] { return !steel.download.dives.empty(); };
			EXPECT_EQ(steel.run(), c.status);
			EXPECT_EQ(hex_all(steel.download.dives), hex_all({steel.dive("5A3B1C30.LOG")}));
			std::vector<std::string> opened;
			for (const auto &name : c.opened)
				opened.push_back("0:/dives/" + name + ".LOG");
			EXPECT_EQ(steel.computer.opened(), opened);
			EXPECT_EQ(progress_text(steel.download.progress), "0/3 1/3 2/3 3/3");
		}
	}

	// Fingerprints are 4 bytes; none clears.
	Steel steel;
	ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
	const bytes fp = le32(0x5A3B1C30);
	EXPECT_EQ(dc_device_set_fingerprint(steel.device, fp.data(), 3), DC_STATUS_INVALIDARGS);
	ASSERT_EQ(dc_device_set_fingerprint(steel.device, fp.data(), 4), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_set_fingerprint(steel.device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
	EXPECT_EQ(steel.download.dives.size(), 3u);
}

TEST(SuuntoEonSteel, OpenAndClose)
{
	// Through the descriptor table, with the caller's packet transport and its name.
	{
		Steel steel(20);
		const dc_descriptor_t *core = dcsim::find_descriptor("Suunto", "EON Core");
		ASSERT_NE(core, nullptr);
		ASSERT_EQ(dc_device_open(&steel.device, steel.ctx, core, "EON Core 1234"), DC_STATUS_SUCCESS);
		EXPECT_EQ(steel.computer.link.trace()[0], "packet open EON Core 1234");
		steel.download.attach(steel.device);
		steel.computer.entries.clear();
		EXPECT_EQ(steel.run(), DC_STATUS_SUCCESS);
		ASSERT_EQ(steel.download.devinfo.size(), 1u);
		EXPECT_EQ(steel.download.devinfo[0].model, 1u);
		EXPECT_EQ(dc_device_close(steel.device), DC_STATUS_SUCCESS);
		steel.device = nullptr;
		EXPECT_EQ(steel.computer.link.trace().back(), "packet close");
	}

	struct Case {
		const char *name;
		std::function<void(dcsim::SimPacket &)> fault;
		dc_status_t status;
		std::vector<std::string> log;
		bool closed;
	};
	const Case cases[] = {
	    {"transport does not open",
	     [](dcsim::SimPacket &l) { l.fail(dcsim::Op::PacketOpen, DC_STATUS_NODEVICE); },
	     DC_STATUS_NODEVICE,
	     {"unable to open device"},
	     false},
	    {"request not sent",
	     [](dcsim::SimPacket &l) { l.fail(dcsim::Op::PacketWrite, DC_STATUS_IO); },
	     DC_STATUS_IO,
	     {"write interrupt transfer failed", "Failed to send initialization command",
	      "unable to initialize device"},
	     true},
	    {"no reply",
	     [](dcsim::SimPacket &l) { l.fail(dcsim::Op::PacketRead, DC_STATUS_TIMEOUT); },
	     DC_STATUS_IO,
	     {"read interrupt transfer failed", "Failed to receive initial reply",
	      "unable to initialize device"},
	     true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Steel steel(64);
		c.fault(steel.computer.link);
		EXPECT_EQ(steel.open(), c.status);
		EXPECT_EQ(steel.device, nullptr);
		EXPECT_EQ(steel.ctx.messages(DC_LOGLEVEL_ERROR), c.log);
		EXPECT_EQ(steel.computer.link.calls(dcsim::Op::PacketClose), c.closed ? 1u : 0u);
	}

	// Close hands on the transport's status, and succeeds when the table has no close.
	{
		Steel steel;
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		steel.computer.link.fail(dcsim::Op::PacketClose, DC_STATUS_IO);
		EXPECT_EQ(dc_device_close(steel.device), DC_STATUS_IO);
		steel.device = nullptr;
	}
	{
		Steel steel;
		ASSERT_EQ(steel.open(), DC_STATUS_SUCCESS);
		steel.computer.link.io()->packet_close = nullptr;
		EXPECT_EQ(dc_device_close(steel.device), DC_STATUS_SUCCESS);
		steel.device = nullptr;
	}
	EXPECT_EQ(suunto_eonsteel_device_open(nullptr, nullptr, nullptr, 0), DC_STATUS_INVALIDARGS);
}

// Without a packet transport the library's own USB HID table is opened with the model's id.
TEST(SuuntoEonSteel, OpensUsbHidWithTheModelsProductId)
{
	for (unsigned int model : {0u, 1u}) {
		const uint16_t pid = model == 0 ? 0x0030 : 0x0033;
		SCOPED_TRACE(pid);
		auto &usb = dcsim::fake_usb();
		usb.reset();
		usb.add_device({0x1493, pid, {{{0, 3, {{0x81, 3}, {0x02, 3}}}}}});
		usb.fail(dcsim::FakeUsb::Call::InterruptIn, LIBUSB_ERROR_TIMEOUT); // nothing stale at open
		for (const auto &report : dcsim::eonsteel_usb_reports(dcsim::concat(
			 {dcsim::eonsteel_header(0, 0x00770000, 0, 48), dcsim::eonsteel_version("42", 7)})))
			usb.queue_read(report);
		{
			dcsim::Context ctx;
			dc_device_t *device = nullptr;
			ASSERT_EQ(suunto_eonsteel_device_open(&device, ctx, nullptr, model),
				  DC_STATUS_SUCCESS);
			char open[32];
			snprintf(open, sizeof(open), "open 1493:%04x", pid);
			EXPECT_EQ(usb.trace("open"), (std::vector<std::string>{open}));
			ASSERT_EQ(usb.written().size(), 1u);
			EXPECT_EQ(to_hex(usb.written()[0]).substr(0, 36),
				  "3F1000000100000000000400000002002A00");
			EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		}
		EXPECT_EQ(usb.leaks(), "");
	}

	auto &usb = dcsim::fake_usb();
	usb.reset();
	dcsim::Context ctx;
	dc_device_t *device = nullptr;
	EXPECT_EQ(suunto_eonsteel_device_open(&device, ctx, nullptr, 0), DC_STATUS_NODEVICE);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "unable to open device"));
	EXPECT_EQ(usb.leaks(), "");
}
