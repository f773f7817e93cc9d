// The Cochran Commander and EMC parser: dives of each model laid out byte by byte and compared as
// text dumps, tables of dates and samples, the cut of an unclosed dive's trailing records, and a
// dive delivered by the simulated download.
#include "cochran_commander.h"

#include "sim/bytes.h"
#include "sim/cochran.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace
{

// Both tables are indexed by the model number, 0 to 5. A HEADER entry is also the offset where the
// tests put the sample stream.
const char *const PRODUCTS[] = {"Commander TM", "Commander I", "Commander II", "EMC-14", "EMC-16", "EMC-20H"};
const unsigned int HEADER[] = {90, 256, 256, 512, 512, 512};

// A header of the model's size with every summary field marked absent; tests set what they use.
ByteWriter header(unsigned int model)
{
	// Fields that are not marked below stay zero, which is why the dumps show a second mix with no
	// oxygen and pure nitrogen unless a test sets one.
	ByteWriter h(HEADER[model], 0);
	if (model == 0) {
		h.seek(0x31).u16le(0xFFFF).u16le(0xFFFF); // maximum and mean depth
		h.seek(0x39).u16le(0xFFFF);		  // dive time
		h.seek(0x52).u8(0xFF);			  // minimum temperature
	} else {
		bool emc = model >= 3;
		// Tests turn a closed dive into an unclosed one by overwriting these four bytes with
		// 0xFFFFFFFF.
		h.seek(emc ? 0x100 : 0x80).u32le(0x00031000); // closed
		// Dive time, maximum depth and mean depth; 0xFFFF drops the line from the dump. The
		// Commander II example sets the first two and so shows no avgdepth.
		h.seek(emc ? 0x130 : 0xA6).u16le(0xFFFF);
		h.seek(emc ? 0x132 : 0xA8).u16le(0xFFFF);
		h.seek(emc ? 0x136 : 0xAA).u16le(0xFFFF);
		h.seek(emc ? 0x193 : 0xE8).u8(0xFF);
		h.seek(emc ? 0x197 : 0xE9).u8(0xFF);
	}
	return h;
}

// The parser gets a pointer into data, so this copy of the dive lives as long as the parser. The
// destructor body destroys the parser before the members ctx and data go.
struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	bytes data;

	Parsed(unsigned int model, const bytes &dive) : data(dive)
	{
		const dc_descriptor_t *descriptor = dcsim::find_descriptor("Cochran", PRODUCTS[model]);
		EXPECT_NE(descriptor, nullptr);
		EXPECT_EQ(dc_parser_new2(&parser, ctx, descriptor, 0, 0), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	~Parsed() { dc_parser_destroy(parser); }
	std::string dump() { return dcsim::dump_parser(parser); }
};

// Ends the last line with a newline too, as the dump does; an empty list stands for no output.
std::string lines(std::initializer_list<const char *> text)
{
	std::string out;
	for (const char *line : text)
		out += std::string(line) + "\n";
	return out;
}

// One dive of each sample format: the Commander TM, a closed Commander II and an unclosed EMC-14.
struct Example {
	bytes tm, cmdr, emc;
};

Example example_dives()
{
	// Commander TM: seconds since 1992, 20 s interval, one byte per sample.
	ByteWriter tm = header(0);
	// The count starts at 05:00 on 1 January 1992, so 3600 gives 06:00. The start temperature of
	// 68 °F becomes 20.00 °C.
	tm.seek(0x0F).u32le(3600).seek(0x48).u8(20).seek(0x53).u8(68);
	// Summary depths count quarter feet: 40 / 4 = 10 ft = 3.05 m. The dive time is in minutes and
	// oxygen is a percentage times 256.
	tm.seek(0x33).u16le(40).seek(0x39).u16le(10).seek(0x4A).u16le(21 * 256);
	// The first two bytes are temperature and depth in half units: 0x8C = 140 is 70 °F, 0x14 = 20
	// is 10 ft. Then 93 takes off 3 half degrees (68.5 °F = 20.28 °C), 45 rises 5 half feet to 7.5
	// ft and 05 sinks back to 10 ft. A depth byte ends its sample; the other bytes add to the
	// sample still open.
	tm.seek(90).raw(hex("8C 14  93 45 05 AB C4 AD 99"));

	// Commander II, closed: both gases, salt water, 1000 ft, events and a gas switch.
	ByteWriter cmdr = header(2);
	// Minute, second, day, hour, year, month: 30, 15, 14, 10, 91 and 6 give 2091-06-14 10:30:15.
	cmdr.seek(0).raw(hex("1E 0F 0E 0A 5B 06"));
	cmdr.seek(0x18).u8(2).seek(0x2D).u8(77).seek(0x38).u16le(8).seek(0x49).u8(4);
	cmdr.seek(0xA6).u16le(45).u16le(120).seek(0xD2).u16le(32 * 256).u16le(50 * 256);
	// This byte counts half degrees above 20 °F: 100 / 2 + 20 = 70 °F = 21.11 °C.
	cmdr.seek(0xE8).u8(100);
	// A sample is a depth change in quarter feet, with 0x40 set for a rise, and a second byte that
	// gives a temperature on odd samples only: 04 goes from 2 to 3 ft, 44 6E back to 2 ft at 75
	// °F. AB takes four more bytes, and its stop time counts from zero, so 2 means 3 minutes or
	// 180 s.
	cmdr.seek(256).raw(hex("04 00  C5  44 6E  CD C1  AB 00 00 02 00  99  02 00  F3 A9"));

	// EMC-14, never closed: 24 samples (no-decompression time at 21), then an inter-dive record.
	ByteWriter emc = header(3);
	// Second, minute, hour, day, month, year, unlike the Commander.
	emc.seek(0).raw(hex("05 04 03 02 01 14"));
	// This start depth counts 1/256 ft: 512 is 2 ft, or 0.61 m.
	emc.seek(0x100).u32le(0xFFFFFFFF).seek(0x2A).u16le(512).seek(0x37).u8(50);
	emc.seek(0x90).u16le(21 * 256).seek(0xA4).u16le(35 * 256);
	emc.seek(512);
	// The depth swings by 0x12 = 18 quarter feet between 6.5 ft (1.98 m) and 2 ft (0.61 m). The
	// third bytes of samples 20 and 21 are the high and low byte of the no-decompression time: 256
	// × 0 + 32 + 1 = 33 minutes = 1980 s.
	for (unsigned int i = 0; i < 24; ++i)
		emc.u8(i % 2 ? 0x52 : 0x12).u8(0x64).u8(i == 20 ? 0x00 : 0x20);
	emc.u8(0x00).fill(18, 0x33);

	return {tm, cmdr, emc};
}

TEST(CochranParser, DivesAsDumps)
{
	Example ex = example_dives();
	// The trailing record is cut off: the walk ends after sample 23.
	std::string emc_expected =
	    lines({"datetime 2020-01-02 03:04:05", "gasmix_count 2", "gasmix 0 o2 0.210 he 0.350 n2 0.440",
		   "gasmix 1 o2 0.000 he 0.000 n2 1.000", "salinity fresh 1000.0", "atmospheric 1.0132",
		   "temperature_surface 10.00", "samples", "time 0", "  depth 0.61", "  temperature 10.00",
		   "  gasmix 0"});
	for (unsigned int i = 0; i < 24; ++i) {
		if (i)
			emc_expected += "time " + std::to_string(i) + "\n";
		emc_expected += i % 2 ? "  depth 0.61\n  temperature 21.11\n" : "  depth 1.98\n";
		if (i == 21)
			emc_expected += "  deco 0 time 1980 depth 0.00\n";
	}

	struct Case {
		const char *name;
		unsigned int model;
		bytes dive;
		std::string expected;
	} cases[] = {
	    {"commander tm", 0, ex.tm,
	     lines({"datetime 1992-01-01 06:00:00 tz 0",
		    "divetime 600",
		    "avgdepth 3.05",
		    "gasmix_count 2",
		    "gasmix 0 o2 0.210 he 0.000 n2 0.790",
		    "gasmix 1 o2 0.000 he 0.000 n2 1.000",
		    "temperature_surface 20.00",
		    "samples",
		    "time 0",
		    "  depth 3.05",
		    "  temperature 21.11",
		    "  gasmix 0",
		    "  temperature 20.28",
		    "  depth 2.29",
		    "time 20",
		    "  depth 3.05",
		    "time 40",
		    "  deco 2 time 60 depth 3.05",
		    "  event type 18 time 0 flags 0 value 0",
		    "  deco 2 time 60 depth 0.00",
		    "  temperature 17.78"})},
	    {"commander ii", 2, ex.cmdr,
	     lines({"datetime 2091-06-14 10:30:15",
		    "divetime 2700",
		    "maxdepth 9.14",
		    "gasmix_count 2",
		    "gasmix 0 o2 0.320 he 0.000 n2 0.680",
		    "gasmix 1 o2 0.500 he 0.000 n2 0.500",
		    "salinity salt 1025.0",
		    "atmospheric 0.9772",
		    "temperature_surface 25.00",
		    "temperature_minimum 21.11",
		    "samples",
		    "time 0",
		    "  depth 0.61",
		    "  temperature 25.00",
		    "  gasmix 0",
		    "  depth 0.91",
		    "time 1",
		    "  depth 0.61",
		    "  temperature 23.89",
		    "time 2",
		    "  gasmix 1",
		    "  event type 3 time 0 flags 1 value 0",
		    "  deco 2 time 180 depth 3.05",
		    "  depth 0.76",
		    "time 3",
		    "  gasmix 0",
		    "  event type 9 time 0 flags 2 value 0"})},
	    {"emc unclosed", 3, ex.emc, emc_expected},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.model, c.dive);
		std::string actual = p.dump();
		EXPECT_EQ(dcsim::first_difference(c.expected, actual), "") << actual;
		// Model 3 is the one unclosed dive of the table, so it alone has to leave this warning.
		if (c.model == 3) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING,
						 "Incomplete dive on 2020/01/02 at 03:04:05, "
						 "trying to parse samples"));
		}
	}
}

// The sample lines after the four that every walk starts with (time 0, depth, temperature, gas).
std::string later_samples(const std::string &dump)
{
	size_t at = dump.find("samples\n");
	if (at == std::string::npos)
		return "<no samples>";
	// Steps over the 8 characters of the heading, then over four line ends. Exactly four sample
	// lines give an empty string and fewer give <short>, so a missing line is not taken for an
	// empty walk.
	at += 8;
	for (int i = 0; i < 4 && at != std::string::npos; ++i) {
		at = dump.find('\n', at);
		if (at != std::string::npos)
			at++;
	}
	return at == std::string::npos ? "<short>" : dump.substr(at);
}

TEST(CochranParser, Dates)
{
	// The two-digit year turns over at 92: 0x5B = 91 is 2091, 0x5C = 92 is 1992. Models 0 and 1
	// store a count of seconds instead, and only their dates carry a time zone: 80 51 01 00 is
	// 86400, one day.
	struct Case {
		unsigned int model;
		const char *bytes;
		const char *expected;
	} cases[] = {
	    {2, "1E 0F 0E 0A 5B 06", "2091-06-14 10:30:15"}, {2, "1E 0F 0E 0A 5C 06", "1992-06-14 10:30:15"},
	    {3, "05 04 03 02 01 5C", "1992-01-02 03:04:05"}, {4, "05 04 03 02 0C 00", "2000-12-02 03:04:05"},
	    {1, "00 00 00 00", "1992-01-01 05:00:00 tz 0"},  {0, "80 51 01 00", "1992-01-02 05:00:00 tz 0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.expected);
		ByteWriter h = header(c.model);
		h.seek(c.model == 0 ? 0x0F : c.model == 1 ? 0x08 : 0).raw(hex(c.bytes));
		Parsed p(c.model, h);
		std::string dump = p.dump();
		EXPECT_EQ(dump.substr(0, dump.find('\n')), std::string("datetime ") + c.expected);
	}
}

TEST(CochranParser, SampleStreams)
{
	// Each stream tests one rule of the walk. A record or sample cut off by the end of the data
	// gives no values, though the time line of its sample is already out. An unknown event is
	// skipped as a single byte. In unclosed dives FF and A8 end the walk at time 1, while E3 ends
	// it at time 2 but is passed over at time 1. A gas line appears only on a change, so EF F3 F3
	// gives one.
	struct Case {
		unsigned int model;
		bool closed;
		const char *stream;
		std::string expected;
		const char *log; // a warning or debug line the walk writes, or null
	} cases[] = {
	    {0, true, "8C 14 93", lines({"  temperature 20.28"}), nullptr},
	    {0, true, "8C 14 45 05", lines({"  depth 2.29", "time 20", "  depth 3.05"}), nullptr},
	    {0, true, "8C 14 C5 D8 CD A8", lines({"  event type 9 time 0 flags 1 value 0"}), nullptr},
	    {2, true, "04 00 44 6E", lines({"  depth 0.30", "time 1", "  depth 0.00", "  temperature 23.89"}),
	     nullptr},
	    {2, true, "99 04 00", lines({"  depth 0.30"}), "Unknown event 0x99"},
	    {2, true, "AB 00 00 04 00 04 00", lines({"  deco 2 time 300 depth 3.05", "  depth 0.30"}),
	     nullptr},
	    {2, true, "04 00 AB 00 00", lines({"  depth 0.30", "time 1"}), nullptr},
	    {3, true, "04 00 00 05 00", lines({"  depth 0.30", "time 1"}), nullptr},
	    {2, false, "04 00 FF 04 00", lines({"  depth 0.30", "time 1"}),
	     "Used corrupt dive breakout 1 on event ff"},
	    {2, false, "04 00 A8 04 00", lines({"  depth 0.30", "time 1"}),
	     "Used corrupt dive breakout 1 on event a8"},
	    {2, false, "04 00 04 00 E3 04 00",
	     lines({"  depth 0.30", "time 1", "  depth 0.61", "  temperature -6.67", "time 2"}),
	     "Used corrupt dive breakout 2 on event e3"},
	    {2, false, "04 00 E3 04 00",
	     lines({"  depth 0.30", "time 1", "  depth 0.61", "  temperature -6.67"}), nullptr},
	    {2, true, "CD 04 00 EF F3 F3", lines({"  gasmix 1", "  depth 0.30", "time 1", "  gasmix 0"}),
	     nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stream);
		ByteWriter h = header(c.model);
		if (c.model == 0)
			h.seek(0x48).u8(20).seek(0x53).u8(68);
		if (!c.closed)
			h.seek(c.model >= 3 ? 0x100 : 0x80).u32le(0xFFFFFFFF);
		// Writing past the header makes the dive grow, so it ends with the last byte of the
		// stream, as the cut-off cases need.
		h.seek(HEADER[c.model]).raw(hex(c.stream));
		Parsed p(c.model, h);
		EXPECT_EQ(later_samples(p.dump()), c.expected);
		if (c.log) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING, c.log) ||
				    p.ctx.logged(DC_LOGLEVEL_DEBUG, c.log));
		}
	}
}

TEST(CochranParser, EmcStopTimeUnderObligation)
{
	ByteWriter h = header(4);
	h.seek(512).raw(hex("C5 AB 00 00 00 00"));
	// Each sample adds a quarter foot, so sample 23 lies at 24 / 4 = 6 ft = 1.83 m. The third
	// bytes of samples 22 and 23 are the high and low byte of the stop time.
	for (unsigned int i = 0; i < 24; ++i)
		h.u8(0x01).u8(0x64).u8(i == 22 ? 0x00 : 0x0A);
	Parsed p(4, h);
	std::string dump = p.dump();
	// Stop time at sample 23: 10 + 256 × 0 + 1 minutes, at the ceiling of 10 ft; no NDL while obliged.
	EXPECT_NE(dump.find("time 23\n  depth 1.83\n  temperature 21.11\n  deco 2 time 660 depth 3.05\n"),
		  std::string::npos)
	    << dump;
	EXPECT_EQ(dump.find("deco 0"), std::string::npos);
}

TEST(CochranParser, Faults)
{
	// A short dive: nothing is read past its end.
	for (unsigned int model = 0; model < 6; ++model) {
		// One missing byte tests the exact limit: the date and the dive time are refused although
		// their own bytes are still there.
		bytes dive = header(model);
		dive.pop_back();
		Parsed p(model, dive);
		dc_datetime_t dt;
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &divetime),
			  DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	}

	// Two gas mixes only: a larger index would read other header bytes.
	{
		Parsed p(3, header(3));
		dc_gasmix_t gas;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 1, &gas), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 2, &gas), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 1000000, &gas),
			  DC_STATUS_INVALIDARGS);
	}

	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	EXPECT_EQ(cochran_commander_parser_create(&parser, ctx, 6), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(parser, nullptr);
	EXPECT_EQ(cochran_commander_parser_create(nullptr, ctx, 0), DC_STATUS_INVALIDARGS);
}

TEST(CochranParser, LongUnclosedStreamIsCutQuickly)
{
	// 1 MB of inter-dive records after two samples: a search that recurses once per record runs out
	// of stack long before it reaches the samples.
	ByteWriter h = header(3);
	h.seek(0x100).u32le(0xFFFFFFFF);
	h.seek(512).raw(hex("04 64 00 44 64 00"));
	// Each pass adds two records of 19 bytes, so about 27,600 passes and 55,000 records fill the
	// megabyte.
	while (h.size() < 512 + (1u << 20)) {
		h.u8(0x00).fill(18, 0x33);
		h.u8(0x03).fill(18, 0x33);
	}
	Parsed p(3, h);
	auto start = std::chrono::steady_clock::now();
	std::string samples = later_samples(p.dump());
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_EQ(samples, lines({"  depth 0.30", "time 1", "  depth 0.00", "  temperature 21.11"}));
	// The limit catches a cut whose work grows with the square of the record count.
	EXPECT_LT(seconds, 1.0);
}

TEST(CochranParser, DiveFromTheDownload)
{
	dcsim::Context ctx;
	dcsim::CochranDevice sim(2);
	dcsim::CochranDive dive;
	dive.pre = hex("C0 C0");
	// From the start depth of 36 / 4 = 9 ft, 08 goes to 11 ft = 3.35 m and 48 back to 2.74 m, with
	// 6E = 75 °F. CD switches the gas at time 2, after the last whole sample.
	dive.samples = hex("08 00 48 6E CD");
	sim.lay_out({dive}, sim.facts().profile_begin + 32);
	// The entry is the dive's header: start 2091-06-14 10:30:15, 9 ft start depth.
	unsigned char *entry = sim.entry(0);
	const unsigned char date[] = {0x1E, 0x0F, 0x0E, 0x0A, 0x5B, 0x06};
	std::copy(date, date + 6, entry);
	entry[0x38] = 36;
	sim.install(ctx);
	dc_device_t *device = nullptr;
	ASSERT_EQ(
	    dc_device_open(&device, ctx, dcsim::find_descriptor("Cochran", "Commander II"), "/dev/ttyS0"),
	    DC_STATUS_SUCCESS);
	struct Got {
		dc_device_t *device;
		std::string dump;
	} got = {device, ""};
	auto on_dive = [](const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
			  void *userdata) {
		auto *g = static_cast<Got *>(userdata);
		dc_parser_t *parser = nullptr;
		// The parser is made from the open device, not from a descriptor, so the model has to come
		// through the driver.
		if (dc_parser_new(&parser, g->device) == DC_STATUS_SUCCESS &&
		    dc_parser_set_data(parser, data, size) == DC_STATUS_SUCCESS)
			g->dump = dcsim::dump_parser(parser);
		dc_parser_destroy(parser);
		return 1;
	};
	ASSERT_EQ(dc_device_foreach(device, on_dive, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got.dump.substr(0, got.dump.find('\n')), "datetime 2091-06-14 10:30:15");
	EXPECT_NE(got.dump.find("samples\ntime 0\n  depth 2.74\n"), std::string::npos) << got.dump;
	EXPECT_EQ(later_samples(got.dump), lines({"  depth 3.35", "time 1", "  depth 2.74",
						  "  temperature 23.89", "time 2", "  gasmix 1"}));
	dc_device_close(device);
}

// Writes the seeds of the parser's fuzz corpus (first byte: the model):
//   test_dc_cochran_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_cochran_parser.
TEST(CochranParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	auto write = [&](const std::string &name, unsigned char model, const bytes &dive) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		// A failed assertion leaves only the lambda, so the remaining seeds are still written.
		ASSERT_NE(f, nullptr);
		fputc(model, f);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	Example ex = example_dives();
	write("seed-tm", 0, ex.tm);
	write("seed-commander-ii", 2, ex.cmdr);
	write("seed-emc-unclosed", 3, ex.emc);
	bytes cmdr1 = ex.cmdr;
	// Models 1 and 2 keep the end mark at the same offset, so filling it with FF makes the
	// Commander II dive an unclosed one for model 1.
	for (size_t i = 0x80; i < 0x84; ++i)
		cmdr1[i] = 0xFF;
	write("seed-commander-i-unclosed", 1,
	      dcsim::concat({cmdr1, hex("00 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 E3 04 00")}));
}

} // namespace
