// The Citizen Hyper Aqualand driver against a simulated computer (wake-up, 32-byte blocks each
// acknowledged with 0xFF), and the parser of its dive (decimal digits, one per nibble).
#include "citizen_aqualand.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/download.h"
#include "sim/parserdump.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyUSB2";

// The 32-byte header: units byte, start date, maximum depth and dive time as digits.
bytes header(bool imperial, const std::string &maxdepth, const std::string &minutes)
{
	// Maximum depth: byte 18 and the high nibble of byte 19; dive time: the low nibble of byte 22
	// and byte 23.
	bytes h = hex("00000000" + std::string(imperial ? "A6" : "00") + "2023071400103045" + "0000000000" +
		      maxdepth + "000000" + minutes + "0000000000000000");
	// Three digits each for depth and time give 64 digits in all, which is 32 bytes already.
	// Another digit count would shift the fields behind it, so callers pad with zeros: 6.0 m is
	// "060", one minute "001".
	h.resize(32, 0x00);
	return h;
}

// A dive: the header, then the digits of the two sections as hexadecimal text.
bytes dive(const bytes &head, const std::string &nibbles)
{
	// The sections start at byte 32, right behind the header. Two digits share a byte, so callers
	// pass an even number of them.
	return dcsim::concat({head, hex(nibbles)});
}

// Answers as the computer: after the wake-up byte 0x7F each 0xFF brings the next block.
void serve(dcsim::SimSerial &line, const bytes &data)
{
	// The responder outlives this call, so the position and the wake-up flag live on the heap and
	// are shared with it, while the data is captured as a copy.
	auto next = std::make_shared<size_t>(0);
	auto awake = std::make_shared<bool>(false);
	line.respond([data, next, awake](const bytes &written) {
		bytes reply;
		for (unsigned char b : written) {
			// A 0xFF before the wake-up or after the last block gets no answer; the driver's
			// closing acknowledgement is such a case.
			if (b == 0x7F)
				*awake = true;
			else if (b == 0xFF && *awake && *next < data.size()) {
				// Takes 32 bytes without looking at how many are left, so the data must be empty
				// or a whole number of blocks.
				reply.insert(reply.end(), data.begin() + *next, data.begin() + *next + 32);
				*next += 32;
			}
		}
		return reply;
	});
}

// A stored dive of three blocks, the last ending with 0xFF.
bytes stored_dive()
{
	// 32 header bytes and 10 bytes of digits make 42, which the resize fills up to three blocks.
	// The digits are depths of 1, 2, 3 and 4 m, the marker EF, the temperature 250 with a padding
	// zero, and the marker FF. That FF lands at byte 41, inside the second block, so it does not
	// end the transfer; the one at byte 95 does.
	bytes d = dive(header(false, "040", "001"), "010020030040EF2500FF");
	d.resize(96, 0x00);
	d[95] = 0xFF;
	return d;
}

// One connection to the simulated computer. The destructor's body runs before the members are
// destroyed, so the line and the context still exist while the driver closes the device.
struct Session {
	dcsim::Context ctx;
	dcsim::SimSerial line;
	dc_device_t *device = nullptr;

	dc_status_t open(const bytes &data)
	{
		// The answers and the line must be in place first, because opening the device already
		// configures and purges the port.
		serve(line, data);
		line.install(ctx);
		return dc_device_open(&device, ctx, dcsim::find_descriptor("Citizen", "Hyper Aqualand"),
				      PORT);
	}
	~Session()
	{
		if (device)
			dc_device_close(device);
	}
};

TEST(CitizenAqualand, DownloadsTheDiveBlockByBlock)
{
	Session s;
	const bytes data = stored_dive();
	ASSERT_EQ(s.open(data), DC_STATUS_SUCCESS);
	// Opening writes nothing: the wake-up waits for the download.
	EXPECT_EQ(s.line.trace(), (std::vector<std::string>{"open /dev/ttyUSB2", "configure 4800 8 0 0 0",
							    "timeout 1000", "sleep 300", "purge 3"}));
	s.line.clear_trace();
	dcsim::Download d;
	d.attach(s.device);
	ASSERT_EQ(d.run(s.device), DC_STATUS_SUCCESS);
	// The first 0xFF asks for a block, the second and third acknowledge one and bring the next,
	// and the fourth acknowledges the last. Three blocks thus take four writes, and no read
	// follows the final one. DTR is raised only for the transfer.
	EXPECT_EQ(s.line.trace(), (std::vector<std::string>{"dtr 1", "write 7F", "sleep 1200", "write FF",
							    "read 32", "write FF", "read 32", "write FF",
							    "read 32", "write FF", "dtr 0"}));
	// The whole dump is one dive, header and padding included; its fingerprint is the start date
	// in bytes 5 to 12.
	EXPECT_EQ(d.dives, std::vector<bytes>{data});
	EXPECT_EQ(d.fingerprints, std::vector<bytes>{bytes(data.begin() + 5, data.begin() + 13)});
	EXPECT_TRUE(s.line.errors().empty());

	// The same dive again is not handed out.
	Session again;
	ASSERT_EQ(again.open(data), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_set_fingerprint(again.device, data.data() + 5, 8), DC_STATUS_SUCCESS);
	dcsim::Download none;
	EXPECT_EQ(none.run(again.device), DC_STATUS_SUCCESS);
	EXPECT_TRUE(none.dives.empty());
	EXPECT_EQ(dc_device_set_fingerprint(again.device, data.data(), 6), DC_STATUS_INVALIDARGS);
}

TEST(CitizenAqualand, BrokenTransfers)
{
	bytes endless(32, 0x00); // a computer that never sends the last block
	// The setup runs once the device is open, so the fault hits the download and not the opening.
	// A null error means that no log message is checked.
	struct Case {
		const char *name;
		std::function<void(Session &, dcsim::Download &)> setup;
		dc_status_t status;
		const char *error;
	};
	const Case cases[] = {
	    {"block cut off",
	     [](Session &s, dcsim::Download &) { s.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT, 1, 10); },
	     DC_STATUS_TIMEOUT, "Failed to receive the answer."},
	    {"acknowledgement not sent",
	     [](Session &s, dcsim::Download &) { s.line.fail(dcsim::Op::Write, DC_STATUS_IO, 3); },
	     DC_STATUS_IO, "Failed to send the command."},
	    {"cancelled between blocks",
	     [](Session &s, dcsim::Download &d) {
		     // Asks for the stop once two of the three blocks have been read, so the driver is in
		     // the middle of the dive.
		     d.cancel = [&s] { return s.line.calls(dcsim::Op::Read) >= 2; };
	     },
	     DC_STATUS_CANCELLED, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Session s;
		ASSERT_EQ(s.open(stored_dive()), DC_STATUS_SUCCESS);
		dcsim::Download d;
		c.setup(s, d);
		d.attach(s.device);
		EXPECT_EQ(d.run(s.device), c.status);
		// Blocks received before the failure must not go out as a dive.
		EXPECT_TRUE(d.dives.empty());
		if (c.error) {
			EXPECT_TRUE(s.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
	}

	// A line that keeps sending blocks without the last one ends the download.
	Session s;
	ASSERT_EQ(s.open(bytes()), DC_STATUS_SUCCESS);
	// Replaces the responder that open() set: each lone 0xFF now brings 32 zero bytes, so no block
	// ends with the 0xFF that marks the last one.
	s.line.respond(
	    [](const bytes &written) { return written == bytes{0xFF} ? bytes(32, 0x00) : bytes(); });
	dcsim::Download d;
	EXPECT_EQ(d.run(s.device), DC_STATUS_DATAFORMAT);
	// The size limit ends the loop, after one read for each 32 bytes that fit into it.
	EXPECT_EQ(s.line.trace("read").size(), (size_t)CITIZEN_AQUALAND_MAX_DUMP / 32);
	EXPECT_TRUE(d.dives.empty());
}

// ---- Parser ----------------------------------------------------------------------------------------

std::string parse(const bytes &data, dcsim::Context &ctx)
{
	dc_parser_t *parser = nullptr;
	// EXPECT and not ASSERT, which would return without a value from a function that returns a
	// string.
	EXPECT_EQ(citizen_aqualand_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	std::string out = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return out;
}

TEST(CitizenAqualandParser, ReadsDives)
{
	struct Case {
		const char *name;
		bytes data;
		std::string expected;
	};
	// Three digits make one depth, in tenths of a metre or in whole feet, with one reading every 5
	// seconds. In the first case 999 stands for a missing reading: the leading one becomes 3.00,
	// halfway between the surface and 6.00, and the later one 5.00, between 4.00 and 6.00. The
	// single 0 before EF fills the byte. In the second case 456 starts in the low nibble of a
	// byte, 123 and 789 in a high one. In the third, 100 feet are 30.48 m.
	const Case cases[] = {
	    {"missing readings take the mean of their neighbours",
	     dive(header(false, "060", "001"), "9990600409990600EF2500FF"),
	     "datetime 2023-07-14 10:30:45\n"
	     "divetime 60\n"
	     "maxdepth 6.00\n"
	     "gasmix_count 0\n"
	     "divemode gauge\n"
	     "samples\n"
	     "time 5\n  depth 3.00\n"
	     "time 10\n  depth 6.00\n"
	     "time 15\n  depth 4.00\n"
	     "time 20\n  depth 5.00\n"
	     "time 25\n  depth 6.00\n"},
	    {"values starting at even and odd nibbles", dive(header(false, "789", "123"), "1234567890EFFF"),
	     "datetime 2023-07-14 10:30:45\n"
	     "divetime 7380\n"
	     "maxdepth 78.90\n"
	     "gasmix_count 0\n"
	     "divemode gauge\n"
	     "samples\n"
	     "time 5\n  depth 12.30\n"
	     "time 10\n  depth 45.60\n"
	     "time 15\n  depth 78.90\n"},
	    {"imperial", dive(header(true, "100", "000"), "100050EF0770FF"),
	     "datetime 2023-07-14 10:30:45\n"
	     "divetime 0\n"
	     "maxdepth 30.48\n"
	     "gasmix_count 0\n"
	     "divemode gauge\n"
	     "samples\n"
	     "time 5\n  depth 30.48\n"
	     "time 10\n  depth 15.24\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		const std::string actual = parse(c.data, ctx);
		EXPECT_EQ(actual, c.expected) << dcsim::first_difference(c.expected, actual);
	}
}

void collect(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	// A time opens a new entry with -1000.0 as "no temperature", and a temperature fills the
	// latest entry. This relies on the time coming first in each sample, since back() needs an
	// entry to exist.
	auto *out = static_cast<std::vector<std::pair<unsigned int, double>> *>(userdata);
	if (type == DC_SAMPLE_TIME)
		out->push_back({value.time, -1000.0});
	else if (type == DC_SAMPLE_TEMPERATURE)
		out->back().second = value.temperature;
}

TEST(CitizenAqualandParser, TemperaturesEveryFiveMinutes)
{
	struct Case {
		const char *name;
		bool imperial;
		std::string temperatures; // digits of the second section
		std::vector<std::pair<unsigned int, double>> expected;
	};
	// The first value of the section is not reported: 250 is skipped, 245 comes at 300 seconds as
	// 24.5 and 240 at 600 as 24.0. Imperial values are whole degrees Fahrenheit, so 077 gives (77
	// - 32) * 5 / 9 = 25.0.
	const Case cases[] = {
	    {"metric", false, "250245240", {{300, 24.5}, {600, 24.0}}},
	    {"imperial", true, "080077068", {{300, 25.0}, {600, 20.0}}},
	    {"only one value after the first", false, "250245", {{300, 24.5}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string digits;
		// 120 readings of 5 seconds last 600 seconds, just long enough for the second temperature.
		// Their 360 digits fill whole bytes, so EF needs no padding.
		for (unsigned int i = 0; i < 120; ++i)
			digits += "050";
		std::string temperatures = c.temperatures;
		// FF must start on a byte: nine digits get a zero, six stay as they are.
		if (temperatures.size() % 2)
			temperatures += "0";
		temperatures += "FF";
		const bytes data = dive(header(c.imperial, "050", "010"), digits + "EF" + temperatures);

		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(citizen_aqualand_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
		dc_parser_set_data(parser, data.data(), (unsigned int)data.size());
		std::vector<std::pair<unsigned int, double>> samples;
		ASSERT_EQ(dc_parser_samples_foreach(parser, collect, &samples), DC_STATUS_SUCCESS);
		dc_parser_destroy(parser);
		ASSERT_EQ(samples.size(), 120u);
		std::vector<std::pair<unsigned int, double>> temps;
		// Keeps the samples that carried a temperature.
		for (const auto &s : samples) {
			if (s.second != -1000.0)
				temps.push_back(s);
		}
		ASSERT_EQ(temps.size(), c.expected.size());
		for (size_t i = 0; i < temps.size(); ++i) {
			EXPECT_EQ(temps[i].first, c.expected[i].first);
			// The Fahrenheit conversion may leave a rounding error, so the values are not compared
			// exactly.
			EXPECT_NEAR(temps[i].second, c.expected[i].second, 1e-9);
		}
	}
}

TEST(CitizenAqualandParser, RefusesMalformedDives)
{
	struct Case {
		const char *name;
		bytes data;
	};
	// Both sections need their end marker. Digits without an EF fail, and so do an EF with no FF
	// after the temperatures and a header with nothing behind it.
	const Case cases[] = {
	    {"no depth end marker", dive(header(false, "010", "001"), "010020")},
	    {"no temperature end marker", dive(header(false, "010", "001"), "010020EF2500")},
	    {"marker not on a byte", dive(header(false, "010", "001"), "0100200EEF25")},
	    {"header only", header(false, "010", "001")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(citizen_aqualand_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
		dc_parser_set_data(parser, c.data.data(), (unsigned int)c.data.size());
		// No callback is passed, as only the status and the message matter here.
		EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "No end marker found."));
		dc_parser_destroy(parser);
	}

	// Shorter than the header: no date, field or samples.
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(citizen_aqualand_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
	// One byte less than the header.
	const bytes shorter(31, 0x00);
	dc_parser_set_data(parser, shorter.data(), 31);
	dc_datetime_t dt;
	unsigned int u = 0;
	EXPECT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &u), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	dc_parser_destroy(parser);
	EXPECT_EQ(citizen_aqualand_parser_create(nullptr, ctx), DC_STATUS_INVALIDARGS);

	// The family's parser is the one a descriptor gives.
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Citizen", "Hyper Aqualand"), 0, 0),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_CITIZEN_AQUALAND);
	dc_parser_destroy(parser);
}

// Writes the seeds of the parser's fuzz corpus (first byte not used, see the fuzz target):
//   test_dc_citizen_aqualand --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_citizen_aqualand_parser.
TEST(CitizenAqualandParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// The lambda returns nothing, as ASSERT_NE requires. A file that can't be opened ends that
	// call only, and the other seeds are still written. The directory must exist, and a seed of
	// the same name is overwritten.
	auto write = [&](const std::string &name, const bytes &data) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(0, f); // not used by the target
		fwrite(data.data(), 1, data.size(), f);
		fclose(f);
	};
	write("seed-stored", stored_dive());
	write("seed-missing", dive(header(false, "060", "001"), "9990600409990600EF2500FF"));
	write("seed-imperial", dive(header(true, "100", "000"), "100050EF0770FF"));
	std::string digits;
	for (unsigned int i = 0; i < 120; ++i)
		digits += "050";
	// The same dive as the metric temperature case: 600 seconds at 5.0 m with three temperatures,
	// the zero filling the last byte before FF.
	write("seed-ten-minutes", dive(header(false, "050", "010"), digits + "EF2502452400FF"));
}

} // namespace
