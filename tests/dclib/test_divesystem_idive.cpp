// The DiveSystem and Ratio iDive and iX3M driver against a simulated computer (CRC-framed packets
// with ACK and NAK), and the parser of their dives.
#include "divesystem_idive.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/divesystem.h"
#include "sim/download.h"
#include "sim/parserdump.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

// Runs the driver's download path and its dive parser against dives built in memory, with no
// hardware. In the download tests a Session joins a simulated computer to a simulated serial line,
// the driver is opened on it, and a Download collects what the driver delivers for comparison with
// the dives put into the computer. Tests then check the recorded requests, sleeps and log
// messages, so they pin down the exchange on the wire as well as the result. The parser tests skip
// the line: they build a dive from a list of samples, hand its bytes to a parser and compare the
// text dump or the status codes.
const char *const PORT = "/dev/ttyACM0";

using Sample = dcsim::IdiveSample;
using Computer = dcsim::Idive;

// The start is in seconds from 2008-01-01 00:00. The default 2682000 is 31 days (2678400) plus
// 3600, hence 2008-02-01 01:00. The scale of the surface pressure depends on the model: 1013 reads
// as 1.0130 bar on an iDive, while an iX3M needs 10132 for 1.0132.
bytes make_dive(unsigned int headersize, unsigned int samplesize, const std::vector<Sample> &samples,
		unsigned int start = 2682000, unsigned int firmware = 0, unsigned int surface = 1013,
		unsigned int water = 0)
{
	return dcsim::idive_dive(headersize, samplesize, samples, start, firmware, surface, water);
}

std::vector<Sample> profile(unsigned int n, unsigned int seed = 0)
{
	return dcsim::idive_profile(n, seed);
}

// Wraps a payload as start byte 55, a length byte that counts the payload alone, the payload, and
// two CRC bytes. The damage functions below rely on this layout when they cut two bytes off each
// end and frame the rest again.
bytes frame(const bytes &payload)
{
	return dcsim::idive_frame(payload);
}

// Set up the computer's fields before the download runs, and call open() before using the device.
// The context, line and computer must live as long as the device, which is why one object owns
// them all.
struct Session {
	dcsim::Context ctx;
	dcsim::SimSerial line;
	Computer computer;
	dc_device_t *device = nullptr;

	dc_status_t open(const char *vendor, const char *product)
	{
		// The computer is tied to the line and the line to the context before the device is
		// opened, because opening already configures and purges the port through that context.
		computer.serve(line);
		line.install(ctx);
		return dc_device_open(&device, ctx, dcsim::find_descriptor(vendor, product), PORT);
	}
	// The body runs before the members are destroyed, so the device closes while its line and
	// context still exist. A failed open leaves the pointer null and nothing is closed. The check
	// on malformed packets comes last and so applies to every test that uses a Session, including
	// those that return early on a failed ASSERT.
	~Session()
	{
		if (device)
			dc_device_close(device);
		EXPECT_TRUE(computer.malformed.empty())
		    << "the driver wrote a packet that is not well formed";
	}
	std::vector<bytes> requests(unsigned int command) const { return computer.requests_of(command); }
};

TEST(DivesystemIdive, DownloadsDivesNewestFirst)
{
	Session s;
	s.computer.dives[1] = make_dive(50, 42, profile(2), 1000);
	// The second dive differs from the first in length, seed and start time, so swapped or mixed
	// dives would show up in the comparisons below.
	s.computer.dives[2] = make_dive(50, 42, profile(3, 5), 2000);
	ASSERT_EQ(s.open("DiveSystem", "iDive Pro"), DC_STATUS_SUCCESS);
	EXPECT_EQ(s.line.trace(), (std::vector<std::string>{"open /dev/ttyACM0", "configure 115200 8 0 0 0",
							    "timeout 1000", "sleep 300", "purge 3"}));
	// Drops the records of opening, so that the first write found below is the identify request.
	s.line.clear_trace();
	dcsim::Download d;
	d.attach(s.device);
	ASSERT_EQ(d.run(s.device), DC_STATUS_SUCCESS);

	// The identify request is 55 02 10 ED and the big-endian CRC-CCITT of those four bytes.
	EXPECT_EQ(s.line.trace("write")[0],
		  "write " +
		      dcsim::to_hex(dcsim::ByteWriter().raw(hex("55 02 10 ED")).crc_ccitt_be().data()));
	// The order is identify (10), dive range (98), then for each dive its header (A0) followed by
	// one A8 request per sample, newest dive first. Dive and sample numbers are little-endian and
	// samples count from 1: dive 2 has three samples and dive 1 has two.
	EXPECT_EQ(
	    s.computer.requests,
	    (std::vector<bytes>{hex("10 ED"), hex("98 8D"), hex("A0 02 00"), hex("A8 01 00"), hex("A8 02 00"),
				hex("A8 03 00"), hex("A0 01 00"), hex("A8 01 00"), hex("A8 02 00")}));
	EXPECT_EQ(d.dives, (std::vector<bytes>{s.computer.dives[2], s.computer.dives[1]}));
	// The fingerprint is the start time as four little-endian bytes: 2000 is 0x07D0, giving D0 07
	// 00 00, and 1000 is 0x03E8.
	EXPECT_EQ(d.fingerprints, (std::vector<bytes>{hex("D0 07 00 00"), hex("E8 03 00 00")}));
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].model, 3u);
	EXPECT_EQ(d.devinfo[0].firmware, 1234u);
	EXPECT_EQ(d.devinfo[0].serial, 98765u);
	ASSERT_EQ(d.vendor.size(), 1u);
	EXPECT_EQ(d.vendor[0].size(), 10u);
	EXPECT_TRUE(d.progress_is_sane());
	// Progress counts 1000 steps per dive, so two dives give a maximum of 2000.
	EXPECT_EQ(d.progress.back().maximum, 2000u);
	EXPECT_TRUE(s.line.errors().empty());
}

TEST(DivesystemIdive, Ix3mCommandsAndSampleLayouts)
{
	struct Case {
		const char *name;
		unsigned int firmware;
		std::vector<bytes> sample_requests;
		unsigned int samplesize;
	};
	// The two firmware numbers sit on either side of the boundary where the sample layout and the
	// number of samples per request change. Seven samples are not a multiple of three, so the
	// grouped case asks for 1, 4 and 7 and ends on a partly used answer.
	const Case cases[] = {
	    {"older firmware: one 54-byte sample per request",
	     39999999,
	     {hex("7A 01 00"), hex("7A 02 00"), hex("7A 03 00"), hex("7A 04 00"), hex("7A 05 00"),
	      hex("7A 06 00"), hex("7A 07 00")},
	     54},
	    {"firmware 40000000: three 64-byte samples per request",
	     40000000,
	     {hex("7A 01 00"), hex("7A 04 00"), hex("7A 07 00")},
	     64},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Session s;
		s.computer.model = 34;
		s.computer.firmware = c.firmware;
		// The firmware goes into the dive header as well as the computer's identity, so the
		// download and the parser see the same version.
		s.computer.dives[5] = make_dive(54, c.samplesize, profile(7), 3000, c.firmware);
		// Numbering starts at 5 rather than 1, which shows that the driver takes dive numbers from
		// the range answer: the header request below must be 79 05 00.
		s.computer.first = 5;
		ASSERT_EQ(s.open("Ratio", "iX3M Easy"), DC_STATUS_SUCCESS);
		dcsim::Download d;
		d.attach(s.device);
		ASSERT_EQ(d.run(s.device), DC_STATUS_SUCCESS);
		EXPECT_EQ(s.requests(0x11), std::vector<bytes>{hex("11 ED")});
		EXPECT_EQ(s.requests(0x78), std::vector<bytes>{hex("78 8D")});
		EXPECT_EQ(s.requests(0x79), std::vector<bytes>{hex("79 05 00")});
		EXPECT_EQ(s.requests(0x7A), c.sample_requests);
		// Only the first sample of the last answer belongs to the dive.
		EXPECT_EQ(d.dives, std::vector<bytes>{s.computer.dives[5]});
		// The header and the samples are joined without the unused samples: 54 + 7 * 54 = 432
		// bytes for the older firmware and 54 + 7 * 64 = 502 for the newer.
		EXPECT_EQ(d.dives[0].size(), 54u + 7 * c.samplesize);
		ASSERT_EQ(d.vendor.size(), 1u);
		EXPECT_EQ(d.vendor[0].size(), 26u);
		EXPECT_TRUE(d.progress_is_sane());
		EXPECT_EQ(d.progress.back().current, 1000u);

		// A parser made from the device reads the dive with the iX3M layout.
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(dc_parser_new(&parser, s.device), DC_STATUS_SUCCESS);
		ASSERT_EQ(dc_parser_set_data(parser, d.dives[0].data(), (unsigned int)d.dives[0].size()),
			  DC_STATUS_SUCCESS);
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
		EXPECT_EQ(divetime, 70u);
		dc_parser_destroy(parser);
	}
}

TEST(DivesystemIdive, RefusedAndBrokenAnswers)
{
	// A case either refuses (code is not 0) or spoils (code is 0), and a spoiling case must supply
	// a damage function, since it is called without a null check. The attempts count all requests
	// with that command, for every dive and sample, not just the retries of one request.
	struct Case {
		const char *name;
		unsigned int command;  // request whose answers are refused or spoiled
		unsigned int code;     // NAK code (0: spoil instead)
		unsigned int failures; // how many attempts fail
		std::function<void(bytes &)> damage;
		dc_status_t status;
		size_t dives;	       // delivered
		unsigned int attempts; // of the command
		const char *error;     // logged at error level (null: none checked)
	};
	// Flipping one bit of the last byte breaks the CRC alone; length, command and payload stay
	// valid.
	const auto crc = [](bytes &p) { p.back() ^= 0x01; };
	// A request is tried ten times at most, so 99 failures means the fault never clears. Three
	// busy answers cost 3 + 1 = 4 attempts. In "damaged once" the two dives need 3 + 2 = 5 sample
	// requests, and the repeat makes 6. Codes 58, 5F and 33 are not retried: each ends the request
	// at its first answer.
	const Case cases[] = {
	    {"busy three times", 0x10, 0x60, 3, nullptr, DC_STATUS_SUCCESS, 2, 4,
	     "Received NAK packet with error code 60."},
	    {"busy for good", 0x10, 0x60, 99, nullptr, DC_STATUS_PROTOCOL, 0, 10, nullptr},
	    {"no dives", 0x98, 0x58, 99, nullptr, DC_STATUS_SUCCESS, 0, 1, nullptr},
	    // It goes out empty, for the caller to name; the older dive follows.
	    {"unreadable newest dive", 0xA0, 0x5F, 1, nullptr, DC_STATUS_SUCCESS, 2, 2, nullptr},
	    {"other NAK", 0xA0, 0x33, 1, nullptr, DC_STATUS_PROTOCOL, 0, 1,
	     "Received NAK packet with error code 33."},
	    {"damaged once", 0xA8, 0, 1, crc, DC_STATUS_SUCCESS, 2, 6, "Unexpected packet checksum."},
	    {"always damaged", 0x98, 0, 99, crc, DC_STATUS_PROTOCOL, 0, 10, "Unexpected packet checksum."},
	    {"wrong command byte", 0x98, 0, 99,
	     [](bytes &p) {
		     // Index 2 is the command byte, after the start and length bytes. The packet is framed
		     // again so that its CRC is valid; otherwise the checksum test would reject it before
		     // the command is compared.
		     p[2] ^= 0x01;
		     p = frame(bytes(p.begin() + 2, p.end() - 2));
	     },
	     DC_STATUS_PROTOCOL, 0, 10, "Unexpected packet header."},
	    {"neither ACK nor NAK", 0x98, 0, 99,
	     [](bytes &p) {
		     // The ACK or NAK byte is the last of the payload, just ahead of the two CRC bytes.
		     p[p.size() - 3] = 0x07;
		     p = frame(bytes(p.begin() + 2, p.end() - 2));
	     },
	     DC_STATUS_PROTOCOL, 0, 10, "Unexpected ACK/NAK byte."},
	    {"answer one byte short", 0x98, 0, 99,
	     [](bytes &p) {
		     bytes payload(p.begin() + 2, p.end() - 2);
		     // Removes the first data byte but keeps the command in front and the ACK at the end.
		     // The new frame has a matching length byte and CRC, so only the size expected for
		     // this command is wrong.
		     payload.erase(payload.begin() + 1);
		     p = frame(payload);
	     },
	     DC_STATUS_PROTOCOL, 0, 10, "Unexpected packet length."},
	    {"length below 2", 0x98, 0, 99, [](bytes &p) { p = frame(hex("98")); }, DC_STATUS_PROTOCOL, 0, 10,
	     "Invalid packet length."},
	    {"silent", 0x98, 0, 99, [](bytes &p) { p.clear(); }, DC_STATUS_TIMEOUT, 0, 10,
	     "Failed to receive the packet start byte."},
	    {"noise before the answer", 0x98, 0, 99, [](bytes &p) { p.insert(p.begin(), 3, 0x00); },
	     DC_STATUS_SUCCESS, 2, 1, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Session s;
		s.computer.dives[1] = make_dive(50, 42, profile(2), 1000);
		s.computer.dives[2] = make_dive(50, 42, profile(3), 2000);
		if (c.code) {
			s.computer.nak = [&c](const bytes &r, unsigned int attempt) {
				// For the unreadable dive the limit is 1 and the header of dive 1 must be
				// accepted, so the attempt number has to go on counting from one dive to the next.
				return r[0] == c.command && attempt <= c.failures ? c.code : 0u;
			};
		} else {
			// The counter is shared because std::function may copy the lambda, and each copy must
			// see the same count.
			auto count = std::make_shared<unsigned int>(0);
			s.computer.spoil = [&c, count](bytes &p, const bytes &r) {
				// The command is tested first, so answers to other commands do not use up the
				// failures.
				if (r[0] == c.command && (*count)++ < c.failures)
					c.damage(p);
			};
		}
		ASSERT_EQ(s.open("DiveSystem", "iDive Pro"), DC_STATUS_SUCCESS);
		dcsim::Download d;
		d.attach(s.device);
		EXPECT_EQ(d.run(s.device), c.status);
		EXPECT_EQ(d.dives.size(), c.dives);
		EXPECT_EQ(s.requests(c.command).size(), c.attempts);
		if (c.error) {
			EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
		// Retries wait 100 ms each; nothing else sleeps after opening.
		const std::vector<unsigned int> sleeps(s.ctx.sleeps().begin() + 1, s.ctx.sleeps().end());
		for (unsigned int ms : sleeps)
			EXPECT_EQ(ms, 100u);
		if (c.code == 0x5F) {
			EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, "The computer could not read dive 2."));
			// The refused dive keeps its place as an empty entry, so the older dive still comes
			// second.
			EXPECT_EQ(d.dives, (std::vector<bytes>{{}, s.computer.dives[1]}));
		}
	}
}

TEST(DivesystemIdive, StopsAtTheFingerprintAndChecksTheRange)
{
	{
		Session s;
		s.computer.dives[1] = make_dive(50, 42, profile(2), 1000);
		s.computer.dives[2] = make_dive(50, 42, profile(3), 2000);
		s.computer.dives[3] = make_dive(50, 42, profile(1), 3000);
		ASSERT_EQ(s.open("DiveSystem", "iDive Pro"), DC_STATUS_SUCCESS);
		// D0 07 00 00 is the start time 2000 of dive 2, so only dive 3 is new. The three-byte
		// fingerprint that follows is refused and must leave this one in force, or the download
		// would not stop at dive 2. Dive 3 has a single sample, hence the single A8 request below.
		EXPECT_EQ(dc_device_set_fingerprint(s.device, hex("D0 07 00 00").data(), 4),
			  DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_device_set_fingerprint(s.device, hex("D0 07 00").data(), 3),
			  DC_STATUS_INVALIDARGS);
		dcsim::Download d;
		EXPECT_EQ(d.run(s.device), DC_STATUS_SUCCESS);
		EXPECT_EQ(d.dives, std::vector<bytes>{s.computer.dives[3]});
		// The stored dive's samples are not fetched.
		EXPECT_EQ(s.requests(0xA8).size(), 1u);
	}
	{
		Session s;
		s.computer.first = 3; // and no dives: the last number is 2
		ASSERT_EQ(s.open("DiveSystem", "iDive Pro"), DC_STATUS_SUCCESS);
		dcsim::Download d;
		EXPECT_EQ(d.run(s.device), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, "Invalid dive numbers."));
	}
	{
		// A cancel request is honoured before the next request.
		Session s;
		s.computer.dives[1] = make_dive(50, 42, profile(2), 1000);
		ASSERT_EQ(s.open("DiveSystem", "iDive Pro"), DC_STATUS_SUCCESS);
		dcsim::Download d;
		// The three requests are identify, range and the header of dive 1. The cancel then takes
		// effect before the first sample request is written.
		d.cancel = [&s] { return s.computer.requests.size() >= 3; };
		d.attach(s.device);
		EXPECT_EQ(d.run(s.device), DC_STATUS_CANCELLED);
		EXPECT_EQ(s.computer.requests.size(), 3u);
	}
}

// ---- Parser ----------------------------------------------------------------------------------------

std::string parse(unsigned int model, const bytes &data, dcsim::Context &ctx)
{
	dc_parser_t *parser = nullptr;
	// The checks here are EXPECT because ASSERT needs a function that returns void.
	EXPECT_EQ(divesystem_idive_parser_create(&parser, ctx, model), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	std::string out = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return out;
}

// Depth and temperature are in tenths: 305 is 30.50 m and -12 is -1.20 degrees. The first sample
// has 0xFFFF as its time and yields no deco line, the second a no-stop time of 12, the third a
// stop at 6.00 m. The oxygen share changes from 32 to 50 only in the third, which creates the
// second mix.
std::vector<Sample> idive_samples()
{
	std::vector<Sample> s(3);
	s[0] = Sample{10, 52, 215, 32, 0, 0, 0, 0, 0xFFFF, 0x7FFF, 150};
	s[1] = Sample{20, 305, -12, 32, 0, 0, 0, 0, 12, 0x7FFF, 225};
	s[2] = Sample{30, 123, 180, 50, 0, 0, 0, 60, 3, 0x7FFF, 300};
	return s;
}

// Here the no-stop time comes from the tenth value, where 0x7FFF means none and 45 is reported.
// Once there is a stop depth (90, or 9.00 m), the ninth value gives the time, 14. The last value
// is the tank pressure: the 0 in the first sample is no reading, so the tank begins at 200 and
// ends at 180. A setpoint of 1300 is 1.30 bar.
std::vector<Sample> ix3m_samples()
{
	std::vector<Sample> s(3);
	s[0] = Sample{4, 20, 250, 18, 45, 1, 1300, 0, 0, 0x7FFF, 0, 0};
	s[1] = Sample{8, 400, 240, 18, 45, 1, 1300, 0, 0, 45, 10, 200};
	s[2] = Sample{12, 300, 230, 18, 45, 1, 700, 90, 14, 0, 20, 180};
	return s;
}

TEST(DivesystemIdiveParser, ReadsDives)
{
	struct Case {
		const char *name;
		unsigned int model;
		bytes data;
		std::string expected;
	};
	// A gas mix line appears in the dump only at the first sample and where the mix changes. The
	// tank's mix 4294967295 is DC_GASMIX_UNKNOWN, as the dive does not tie the tank to a mix. The
	// last case reuses the iDive samples in the 54-byte layout and must give the same sample
	// lines.
	const Case cases[] = {
	    {"iDive: open circuit, two gases, no-stop, deco stop and no deco value", 3,
	     make_dive(50, 42, idive_samples(), 2682000 + 3600, 0, 1013, 1),
	     "datetime 2008-02-01 02:00:00 tz 0\n"
	     "divetime 30\n"
	     "maxdepth 30.50\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "salinity fresh 0.0\n"
	     "atmospheric 1.0130\n"
	     "divemode oc\n"
	     "samples\n"
	     "time 10\n  depth 5.20\n  temperature 21.50\n  gasmix 0\n  cns 1.500\n"
	     "time 20\n  depth 30.50\n  temperature -1.20\n  deco 0 time 12 depth 0.00\n  cns 2.250\n"
	     "time 30\n  depth 12.30\n  temperature 18.00\n  gasmix 1\n  deco 2 time 3 depth 6.00\n  cns "
	     "3.000\n"},
	    {"iX3M with 64-byte samples: closed circuit, tank pressure, no-stop at 25", 34,
	     make_dive(54, 64, ix3m_samples(), 0, 40000001, 10132),
	     "datetime 2008-01-01 00:00:00 tz 0\n"
	     "divetime 12\n"
	     "maxdepth 40.00\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.180 he 0.450 n2 0.370\n"
	     "salinity salt 0.0\n"
	     "atmospheric 1.0132\n"
	     "tank_count 1\n"
	     "tank 0 gasmix 4294967295 type 0 volume 0.00 work 0.00 begin 200.00 end 180.00\n"
	     "divemode cc\n"
	     "samples\n"
	     "time 4\n  depth 2.00\n  temperature 25.00\n  setpoint 1.30\n  gasmix 0\n  cns 0.000\n"
	     "time 8\n  depth 40.00\n  temperature 24.00\n  setpoint 1.30\n  deco 0 time 45 depth 0.00\n"
	     "  cns 0.100\n  pressure 0 200.00\n"
	     "time 12\n  depth 30.00\n  temperature 23.00\n  setpoint 0.70\n  deco 2 time 14 depth 9.00\n"
	     "  cns 0.200\n  pressure 0 180.00\n"},
	    {"iX3M with 54-byte samples", 34, make_dive(54, 54, idive_samples(), 0, 1, 10000),
	     "datetime 2008-01-01 00:00:00 tz 0\n"
	     "divetime 30\n"
	     "maxdepth 30.50\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "salinity salt 0.0\n"
	     "atmospheric 1.0000\n"
	     "divemode oc\n"
	     "samples\n"
	     "time 10\n  depth 5.20\n  temperature 21.50\n  gasmix 0\n  cns 1.500\n"
	     "time 20\n  depth 30.50\n  temperature -1.20\n  deco 0 time 12 depth 0.00\n  cns 2.250\n"
	     "time 30\n  depth 12.30\n  temperature 18.00\n  gasmix 1\n  deco 2 time 3 depth 6.00\n  cns "
	     "3.000\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		const std::string actual = parse(c.model, c.data, ctx);
		EXPECT_EQ(actual, c.expected) << dcsim::first_difference(c.expected, actual);
	}

	// Old firmware in the header, but the size says 64-byte samples.
	dcsim::Context ctx;
	const std::string byfirmware = parse(34, make_dive(54, 64, ix3m_samples(), 0, 40000001, 10132), ctx);
	// The samples take 3 * 64 = 192 bytes, which is not a multiple of 54, so the length
	// contradicts the firmware number 0. Both dumps must match in full.
	const std::string bysize = parse(34, make_dive(54, 64, ix3m_samples(), 0, 0, 10132), ctx);
	EXPECT_EQ(bysize, byfirmware);
}

TEST(DivesystemIdiveParser, RefusesMalformedDives)
{
	std::vector<Sample> backwards = profile(2);
	// Time must be above 0 at the first sample and then rise strictly; the third list below shows
	// that an equal time is refused too.
	backwards[0].time = 0;
	// The oxygen shares run from 21 to 29, so no two samples share a mix and the ninth finds no
	// room.
	std::vector<Sample> nine_gases = profile(9);
	for (unsigned int i = 0; i < 9; ++i)
		nine_gases[i].o2 = 21 + i;
	std::vector<Sample> later_earlier = profile(3);
	later_earlier[2].time = later_earlier[1].time;
	struct Case {
		const char *name;
		bytes data;
		const char *error;
	};
	const Case cases[] = {
	    {"first sample at time 0", make_dive(50, 42, backwards), "Timestamp moved backwards."},
	    {"a sample not later than the one before", make_dive(50, 42, later_earlier),
	     "Timestamp moved backwards."},
	    {"nine gas pairs", make_dive(50, 42, nine_gases), "Maximum number of gas mixes reached."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(divesystem_idive_parser_create(&parser, ctx, 3), DC_STATUS_SUCCESS);
		dc_parser_set_data(parser, c.data.data(), (unsigned int)c.data.size());
		// A null callback still walks all samples. The field query after it must fail as well, so
		// a failed pass may not leave its partial totals behind as valid.
		EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		unsigned int u = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &u), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		dc_parser_destroy(parser);
	}

	dcsim::Context ctx;
	// One parser serves all the dives below, so each dc_parser_set_data must also discard what was
	// worked out from the dive before.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(divesystem_idive_parser_create(&parser, ctx, 3), DC_STATUS_SUCCESS);

	// An unknown dive mode, and a change of mode during the dive.
	std::vector<Sample> modes = profile(2);
	modes[0].mode = 7;
	modes[1].mode = 3;
	bytes data = make_dive(50, 42, modes);
	dc_parser_set_data(parser, data.data(), (unsigned int)data.size());
	dc_divemode_t mode;
	// The mode comes from the first sample, so 7 is what fails here. The later change to 3 is only
	// a warning.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unknown dive mode 07."));
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_WARNING, "Dive mode changed from 07 to 03."));

	// Indexes at the count; no tank without pressures; no mode without samples.
	data = make_dive(50, 42, profile(2));
	dc_parser_set_data(parser, data.data(), (unsigned int)data.size());
	dc_gasmix_t mix;
	dc_tank_t tank;
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 1, &mix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TANK_COUNT, 0, &count), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_INVALIDARGS);
	// A null value pointer is accepted: the dive is parsed and nothing is stored.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, nullptr), DC_STATUS_SUCCESS);
	// A dive without samples is just its 50-byte header. It is valid, but has no mode and no
	// mixes, so even mix 0 is now out of range.
	data = make_dive(50, 42, {});
	dc_parser_set_data(parser, data.data(), (unsigned int)data.size());
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_INVALIDARGS);

	// Shorter than the header.
	data.resize(49);
	dc_parser_set_data(parser, data.data(), (unsigned int)data.size());
	dc_datetime_t dt;
	EXPECT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &count), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	dc_parser_destroy(parser);
	EXPECT_EQ(divesystem_idive_parser_create(nullptr, ctx, 3), DC_STATUS_INVALIDARGS);
}

// Writes the seeds of the parser's fuzz corpus (first byte: the model, see the fuzz target):
//   test_dc_divesystem_idive --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_divesystem_idive_parser.
TEST(DivesystemIdiveParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// An ASSERT inside the lambda leaves only the lambda, so the other seeds are still tried. The
	// directory must exist already, as fopen does not create it.
	auto write = [&](const std::string &name, unsigned char model, const bytes &data) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(model, f);
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
	};
	// Between them the seeds cover the three sample layouts: 42, 64 and 54 bytes.
	write("seed-idive", 3, make_dive(50, 42, idive_samples(), 2682000, 0, 1013, 1));
	write("seed-ix3m-apos4", 34, make_dive(54, 64, ix3m_samples(), 0, 40000001, 10132));
	write("seed-ix3m", 34, make_dive(54, 54, idive_samples(), 0, 1, 10000));
}

} // namespace
