// The Heinrichs Weikamp parser: dives of every layout version laid out byte by byte, compared as
// text dumps, plus the header, text fields and damaged dives (sample records have a file of their own).
#include "hw-ostc-fixture.h"

using namespace ostc_fixture;

// --- whole dives, one per layout ------------------------------------------------------------

TEST(HwOstcParser, DivesOfEveryLayout)
{
	struct Case {
		const char *name;
		Dive dive;
		// Model number handed to Parsed along with the dive. The three dives here pass 0; the text
		// field test passes 0x3B to get the OSTC 4's firmware format.
		unsigned int model;
		std::string expected;
	};
	std::vector<Case> cases;

	{
		// OSTC, second format: the header holds the end of the dive.
		Dive d(0x21);
		// Type 0, two bytes, in every second sample: sample 2 carries DC 00, little-endian 220,
		// dumped as 22.00, while samples 1 and 3 must not carry it. Payload bytes have to match
		// the descriptors, since nothing in a sample names its fields.
		d.descriptor(0, 2, 2); // temperature every second sample
		// In the event byte 21, the low nibble 1 is the alarm, dumped as event type 3, and bit
		// 0x20 announces a gas change whose number follows. Gases count from 1 in the dive and
		// from 0 in the dump, so 03 becomes gasmix 2.
		d.sample(150, {}).sample(300, hex("DC 00")).event_sample(310, hex("21 03"));
		cases.push_back({"0x21", d, 0, R"(datetime 2024-06-15 10:00:00
divetime 2730
maxdepth 25.00
avgdepth 12.00
gasmix_count 5
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.220 he 0.010 n2 0.770
gasmix 2 o2 0.230 he 0.020 n2 0.750
gasmix 3 o2 0.240 he 0.030 n2 0.730
gasmix 4 o2 0.250 he 0.040 n2 0.710
salinity salt 1020.0
atmospheric 1.0130
temperature_minimum 12.50
divemode oc
string 0 Serial: 4321
string 1 Battery at end: 3.46V
string 2 Desat time: 2:05
string 3 FW Version: 1.93
string 4 Deco model: ZH-L16
string 5 Deco model info: Saturation 30, Desaturation 90
samples
time 10
  gasmix 0
  depth 1.50
time 20
  depth 3.00
  temperature 22.00
time 30
  depth 3.10
  event type 3 time 0 flags 0 value 0
  gasmix 2
)"});
	}
	{
		// Frog: three oxygen-only mixes; mode byte 1 is open circuit, with a user mark.
		Dive d(0x22);
		// Low nibble 6 alone is the mark, dumped as event type 8, with no bytes after it. Raw
		// depths are pressures here: 100 mbar in fresh water is 100 × 100 / (1000 × 9.80665) =
		// 1.02 m.
		d.sample(100, {}).event_sample(200, hex("06"));
		cases.push_back({"0x22", d, 0, R"(datetime 2024-06-15 10:00:00
divetime 2730
maxdepth 25.00
avgdepth 12.00
gasmix_count 3
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.310 he 0.000 n2 0.690
gasmix 2 o2 0.410 he 0.000 n2 0.590
salinity fresh 1000.0
atmospheric 1.0130
temperature_minimum 12.50
divemode oc
string 0 Serial: 4321
string 1 Battery at end: 3.46V
string 2 Desat time: 2:05
string 3 FW Version: 2.05
string 4 Deco model: ZH-L16-GF
string 5 Deco model info: GF 35/75
samples
time 10
  gasmix 1
  depth 1.02
time 20
  depth 2.04
  event type 8 time 0 flags 0 value 0
)"});
	}
	{
		// OSTC3 family, start time recorded; CC with an initial setpoint; extra fields.
		Dive d(0x24);
		// Byte 82 selects closed circuit, byte 60 gives the initial setpoint (120 becomes 1.20)
		// and byte 59 the battery percentage. The 150 is out of range on purpose: the text must
		// stop at 100%.
		d.head.seek(82).u8(1).seek(60).u8(120).seek(59).u8(150);
		// Fields follow each other in a sample in this order, each only when its divisor comes
		// round. Sample 1 holds 9 + 2 + 1 = 12 bytes, sample 2 adds two for the stop (14), and
		// sample 3 has the temperature instead of the stop, after five event bytes (19). Type 7 is
		// stepped over: its AA shows up nowhere in the dump.
		d.descriptor(0, 2, 3).descriptor(3, 9, 1).descriptor(1, 2, 2).descriptor(5, 2, 1).descriptor(
		    7, 1, 1);
		// Each sensor has three of the nine bytes, the first being its ppO2. All zero gives no
		// ppo2 lines, but one reading is enough for all three: 62 in sample 2 dumps 0.00, 0.98,
		// 0.00. Its stop 03 05 is 3 m for 5 minutes, dumped as 300 s. In sample 3, C2 is alarm 2
		// plus bits 0x40 (setpoint, 8C = 1.40) and 0x80 (a second flag byte follows); that byte,
		// 01, brings the mix 14 00, 20% oxygen and no helium.
		d.sample(1000, hex("00 00 00 00 00 00 00 00 00 0A 00 AA")) // ppo2 all zero, cns 0.10
		    .sample(1100, hex("00 00 00 62 00 00 00 00 00 03 05 0B 00 AA"))
		    .event_sample(1200, hex("C2 01 8C 14 00 78 00 78 00 00 00 00 00 00 00 00 0C 00 AA"));
		// The mix met in sample 3 is not among the header's five, so it is appended as gasmix 5
		// and the count printed at the top is already 6: the count depends on the samples too. The
		// first sample has two cns lines, the header's starting value and then its own.
		cases.push_back({"0x24", d, 0, R"(datetime 2024-06-15 10:45:00
divetime 2730
maxdepth 25.00
avgdepth 12.00
gasmix_count 6
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.310 he 0.050 n2 0.640
gasmix 2 o2 0.410 he 0.100 n2 0.490
gasmix 3 o2 0.510 he 0.150 n2 0.340
gasmix 4 o2 0.610 he 0.200 n2 0.190
gasmix 5 o2 0.200 he 0.000 n2 0.800
salinity salt 1030.0
atmospheric 1.0130
temperature_minimum 12.50
divemode cc
string 0 Serial: 4321
string 1 Battery at end: 3.90V, 100% remaining
string 2 Desat time: 2:05
string 3 FW Version: 3.10
string 4 Deco model: ZH-L16-GF
string 5 Deco model info: GF 30/85
samples
time 10
  gasmix 1
  setpoint 1.20
  cns 0.120
  depth 9.90
  cns 0.100
time 20
  depth 10.89
  ppo2 0.00
  ppo2 0.98
  ppo2 0.00
  deco 2 time 300 depth 3.00
  cns 0.110
time 30
  depth 11.88
  event type 4 time 0 flags 0 value 0
  setpoint 1.40
  gasmix 5
  temperature 12.00
  ppo2 1.20
  ppo2 0.00
  ppo2 0.00
  cns 0.120
)"});
	}

	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.dive, c.model);
		std::string dump = p.dump();
		// An empty string means the dumps agree; otherwise the message names the first difference
		// and the whole dump is printed after it.
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		// A correct dump is not enough: a parser that logs an error on a good dive fails as well.
		EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

// Goes through the public constructor instead of the fixture's Parsed, so it also checks that each
// descriptor leads to a parser that looks for the version byte in the right place.
TEST(HwOstcParser, CreatedThroughTheDescriptorTable)
{
	Dive d(0x23);
	d.sample(100, {});
	bytes data = d.data();
	for (const char *product : {"OSTC 3", "OSTC 4", "Frog"}) {
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(
		    dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Heinrichs Weikamp", product), 0, 0),
		    DC_STATUS_SUCCESS);
		ASSERT_EQ(dc_parser_set_data(parser, data.data(), data.size()), DC_STATUS_SUCCESS);
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
		EXPECT_EQ(divetime, 2730u);
		dc_parser_destroy(parser);
	}
	// The OSTC family reads its version at byte 2 of a dive that starts FA FA.
	Dive ostc(0x20);
	ostc.sample(100, {});
	bytes odata = ostc.data();
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Heinrichs Weikamp", "OSTC"), 0, 0),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(parser, odata.data(), odata.size()), DC_STATUS_SUCCESS);
	dc_datetime_t dt;
	ASSERT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_SUCCESS);
	// Version 0x20 takes its duration from the dive time: 45:30 before 10:45.
	EXPECT_EQ(dt.hour, 9);
	EXPECT_EQ(dt.minute, 59);
	EXPECT_EQ(dt.second, 30);
	EXPECT_EQ(dt.timezone, DC_TIMEZONE_NONE);
	dc_divemode_t mode;
	// The first format has no mode byte, so the answer is "unsupported", as opposed to the "data
	// format" status for a mode byte with an unknown value.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_UNSUPPORTED);
	dc_parser_destroy(parser);
}

// --- header ----------------------------------------------------------------------------------

TEST(HwOstcParser, HeaderFaults)
{
	struct Case {
		const char *name;
		bytes data;
		// Chooses where the version is looked for: 1 reads byte 8, 0 reads byte 2. With 1, a dive
		// of eight bytes ends just before its version byte.
		unsigned int hwos;
		const char *error;
	};
	Dive good(0x23);
	bytes short_header = good.data();
	// The version byte is intact and known here, so the refusal has to come from comparing the
	// size with that version's header length.
	short_header.resize(255);
	bytes unknown = good.data();
	unknown[8] = 0x25;
	const std::vector<Case> cases = {
	    {"eight bytes", bytes(8, 0), 1, "Header too small."},
	    {"shorter than its header", short_header, 1, "Header too small."},
	    {"unknown version", unknown, 1, "Unknown data format version."},
	    {"version at 2 for the OSTC", hex("FA FA 19 00 00 00 00 00 00 00"), 0,
	     "Unknown data format version."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.data, c.hwos);
		dc_datetime_t dt;
		// The three calls share one parser and each must fail: a header that was refused once may
		// not pass for parsed on the next call.
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_DATAFORMAT);
		unsigned int u;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &u), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error(c.error));
	}
}

TEST(HwOstcParser, InitialGas)
{
	struct Case {
		const char *name;
		unsigned int version;
		// Versions 0x21 and 0x22 keep the number of the first gas in byte 31. In 0x23 a mix is
		// marked as first instead, and clearing byte 35 removes that mark.
		unsigned int offset, value; // patched header byte
		dc_status_t status;
		int initial; // first sample's gas mix, -1 none
	};
	// The number counts from 1 and is checked against the version's own list: 3 gives mix 2, 6 is
	// past the five mixes of 0x21, and 4 is already past the three of 0x22. 0 is an error, while
	// 0xFF means that no gas is known and only costs a warning.
	const std::vector<Case> cases = {
	    {"0x21 gas 3", 0x21, 31, 3, DC_STATUS_SUCCESS, 2},
	    {"0x21 gas 0", 0x21, 31, 0, DC_STATUS_DATAFORMAT, -1},
	    {"0x21 gas 6", 0x21, 31, 6, DC_STATUS_DATAFORMAT, -1},
	    {"0x22 gas 4", 0x22, 31, 4, DC_STATUS_DATAFORMAT, -1},
	    {"0x21 none", 0x21, 31, 0xFF, DC_STATUS_SUCCESS, -1},
	    {"0x23 none marked first", 0x23, 35, 0, DC_STATUS_SUCCESS, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.version);
		d.head.seek(c.offset).u8(c.value);
		d.sample(100, {});
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), c.status);
		auto gases = of_type(samples, DC_SAMPLE_GASMIX);
		if (c.initial >= 0) {
			// Must stop the test when it fails, because the next line indexes the first element.
			ASSERT_EQ(gases.size(), 1u);
			EXPECT_EQ(gases[0].value.gasmix, (unsigned int)c.initial);
		} else {
			EXPECT_TRUE(gases.empty());
		}
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_TRUE(p.error("Invalid initial gas mix."));
		} else if (c.initial < 0) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING, "No initial gas mix available."));
		}
	}
}

TEST(HwOstcParser, SalinityAndDepth)
{
	struct Case {
		unsigned int byte;
		dc_status_t status;
		double density;
		double depth; // of a raw 1000
	};
	// The byte is added to 100 to give the density: 3 makes 1030 kg/m³, and a raw 1000 mbar is
	// then 100000 Pa / (1030 × 9.80665) = 9.90 m. With an unknown byte such as 7 the field is
	// refused, yet the samples still parse, at 100 mbar to the metre.
	for (const Case &c :
	     {Case{3, DC_STATUS_SUCCESS, 1030, 1000 * 100.0 / (103 * 9.80665 * 10)},
	      Case{0, DC_STATUS_SUCCESS, 1000, 10.197}, Case{7, DC_STATUS_UNSUPPORTED, 0, 10.0}}) {
		SCOPED_TRACE(c.byte);
		Dive d(0x23);
		d.head.seek(70).u8(c.byte);
		d.sample(1000, {});
		Parsed p(d);
		dc_salinity_t s = {DC_WATER_FRESH, 0};
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_SALINITY, 0, &s), c.status);
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(s.type, c.byte ? DC_WATER_SALT : DC_WATER_FRESH);
			EXPECT_DOUBLE_EQ(s.density, c.density);
		}
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		auto depths = of_type(samples, DC_SAMPLE_DEPTH);
		ASSERT_EQ(depths.size(), 1u);
		// The tolerance covers the rounded 10.197 in the table; the exact value is 10.19716.
		EXPECT_NEAR(depths[0].value.depth, c.depth, 0.0005);
	}
}

// --- text fields -----------------------------------------------------------------------------

TEST(HwOstcParser, TextFields)
{
	struct Case {
		const char *name;
		unsigned int version;
		unsigned int model;
		// Applied over the fixture's default header, so a row lists only the bytes it depends on;
		// an empty list tests the defaults.
		std::vector<std::pair<unsigned int, unsigned int>> patch; // offset, byte
		unsigned int index;
		dc_status_t status;
		const char *desc;
		const char *value;
	};
	// The same mode number differs between versions: 2 is refused by 0x23 but is VPM in 0x24,
	// which in turn has no info text for it. The mode is byte 51 in 0x21 and byte 79 in 0x23 and
	// 0x24. In the OSTC 4 firmware word the lowest bit marks a beta, hence 0x0887 against 0x0886.
	// Index 6 is one past the last string, and its "unsupported" tells a caller counting upwards
	// to stop.
	const std::vector<Case> cases = {
	    {"battery with percentage",
	     0x23,
	     0,
	     {{59, 87}},
	     1,
	     DC_STATUS_SUCCESS,
	     "Battery at end",
	     "3.90V, 87% remaining"},
	    {"battery without percentage", 0x23, 0, {}, 1, DC_STATUS_SUCCESS, "Battery at end", "3.90V"},
	    {"desat", 0x23, 0, {{26, 5}, {27, 0}}, 2, DC_STATUS_SUCCESS, "Desat time", "0:05"},
	    // OSTC 4: 1.2.3 is 00001 00010 00011 0 = 0x0886, little-endian.
	    {"OSTC 4 firmware",
	     0x23,
	     0x3B,
	     {{48, 0x86}, {49, 0x08}},
	     3,
	     DC_STATUS_SUCCESS,
	     "FW Version",
	     "1.2.3"},
	    {"OSTC 4 beta",
	     0x23,
	     0x3B,
	     {{48, 0x87}, {49, 0x08}},
	     3,
	     DC_STATUS_SUCCESS,
	     "FW Version",
	     "1.2.3beta"},
	    {"firmware", 0x23, 0, {{48, 3}, {49, 4}}, 3, DC_STATUS_SUCCESS, "FW Version", "3.04"},
	    {"0x23 mode 0", 0x23, 0, {{79, 0}}, 4, DC_STATUS_SUCCESS, "Deco model", "ZH-L16"},
	    {"0x23 mode 0 info",
	     0x23,
	     0,
	     {{79, 0}},
	     5,
	     DC_STATUS_SUCCESS,
	     "Deco model info",
	     "Saturation 30, Desaturation 85"},
	    {"0x23 mode 2", 0x23, 0, {{79, 2}}, 4, DC_STATUS_DATAFORMAT, "", ""},
	    {"0x24 mode 2", 0x24, 0, {{79, 2}}, 4, DC_STATUS_SUCCESS, "Deco model", "VPM"},
	    {"0x24 mode 2 info", 0x24, 0, {{79, 2}}, 5, DC_STATUS_DATAFORMAT, "", ""},
	    {"0x21 mode 2", 0x21, 0, {{51, 2}}, 4, DC_STATUS_SUCCESS, "Deco model", "ZH-L16"},
	    {"0x21 mode 5", 0x21, 0, {{51, 5}}, 5, DC_STATUS_SUCCESS, "Deco model info", "GF 30/90"},
	    {"0x21 mode 1", 0x21, 0, {{51, 1}}, 4, DC_STATUS_DATAFORMAT, "", ""},
	    {"0x20", 0x20, 0, {}, 4, DC_STATUS_DATAFORMAT, "", ""},
	    {"past the list", 0x23, 0, {}, 6, DC_STATUS_UNSUPPORTED, "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.version);
		for (const auto &[offset, byte] : c.patch)
			d.head.seek(offset).u8(byte);
		d.sample(100, {});
		Parsed p(d, c.model);
		dc_field_string_t s = {nullptr, nullptr};
		// The strings are compared only after success; a refused field leaves nothing to compare.
		ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, c.index, &s), c.status);
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_STREQ(s.desc, c.desc);
			EXPECT_STREQ(s.value, c.value);
		}
	}
}

TEST(HwOstcParser, FirstFormatHasNoDecoModeByte)
{
	// A 0x20 dive that ends right after its 47-byte header: nothing past it may be read.
	Dive d(0x20);
	Parsed p(d);
	dc_field_string_t s = {nullptr, nullptr};
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 3, &s), DC_STATUS_SUCCESS);
	// The 0x21 format has its deco mode in byte 51, beyond this 47-byte header, so the version
	// must be checked before the byte is fetched. The firmware string at index 3 lies inside the
	// header and still works.
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 4, &s), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 5, &s), DC_STATUS_DATAFORMAT);
}

TEST(HwOstcParser, DiveModes)
{
	struct Case {
		unsigned int version;
		unsigned int offset, byte;
		dc_status_t status;
		dc_divemode_t mode;
	};
	// Numbers are read per version: 2 is freedive in 0x22 but gauge in 0x23, and 3 is freedive in
	// 0x21 but refused in 0x22. Rows with a "data format" status test values outside their
	// version's list; their mode is a filler that is not compared.
	const std::vector<Case> cases = {
	    {0x21, 51, 1, DC_STATUS_SUCCESS, DC_DIVEMODE_GAUGE},
	    {0x21, 51, 3, DC_STATUS_SUCCESS, DC_DIVEMODE_FREEDIVE},
	    {0x21, 51, 6, DC_STATUS_SUCCESS, DC_DIVEMODE_CC},
	    {0x21, 51, 7, DC_STATUS_DATAFORMAT, DC_DIVEMODE_OC},
	    {0x22, 51, 2, DC_STATUS_SUCCESS, DC_DIVEMODE_FREEDIVE},
	    {0x22, 51, 3, DC_STATUS_DATAFORMAT, DC_DIVEMODE_OC},
	    {0x23, 82, 2, DC_STATUS_SUCCESS, DC_DIVEMODE_GAUGE},
	    {0x24, 82, 4, DC_STATUS_DATAFORMAT, DC_DIVEMODE_OC},
	};
	for (const auto &c : cases) {
		// Prints version and byte as one decimal number: 0x21 with byte 6 appears as 33006.
		SCOPED_TRACE(c.version * 1000 + c.byte);
		Dive d(c.version);
		d.head.seek(c.offset).u8(c.byte);
		d.sample(100, {});
		Parsed p(d);
		dc_divemode_t mode = DC_DIVEMODE_OC;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVEMODE, 0, &mode), c.status);
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(mode, c.mode);
		}
	}
}

TEST(HwOstcParser, NewDataStartsOver)
{
	Dive a(0x21);
	// A raw sample: depth 0x0064, then 83, where bit 7 says that events follow and the rest gives
	// 3 bytes. Event byte 12 is alarm 2 plus bit 0x10, a mix entered by hand, here 32 00 for 50%
	// oxygen. That adds a sixth mix to the header's five.
	a.samples = hex("64 00 83 12 32 00");
	Dive b(0x24);
	b.sample(100, {});
	bytes da = a.data(), db = b.data();
	Parsed p(da, 0);
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 6u);
	dc_parser_t *parser3 = nullptr;
	// Made by hand, not by Parsed, so the test has to destroy it itself; it borrows the context of
	// p, which outlives it.
	ASSERT_EQ(hw_ostc3_parser_create(&parser3, p.ctx, 1, 0), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(parser3, db.data(), db.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_field(parser3, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 5u);
	// The same parser on a second dive: nothing of the first remains.
	ASSERT_EQ(dc_parser_set_data(parser3, db.data(), db.size()), DC_STATUS_SUCCESS);
	dc_datetime_t dt;
	ASSERT_EQ(dc_parser_get_datetime(parser3, &dt), DC_STATUS_SUCCESS);
	// Version 0x24 records the start, so 10:45 stands as written, with no duration taken off.
	EXPECT_EQ(dt.minute, 45);
	dc_parser_destroy(parser3);
	EXPECT_EQ(hw_ostc_parser_create_internal(nullptr, p.ctx, 0, 0, 0), DC_STATUS_INVALIDARGS);
}

// Writes the seeds of the parser's fuzz corpus (first byte: the parser kind, see the fuzz target):
//   test_dc_hw_ostc_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_hw_ostc_parser.
TEST(HwOstcParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// The lambda returns void because ASSERT_NE needs that. A failed assertion leaves only the
	// lambda: that seed is skipped, the test is marked as failed and the remaining seeds are still
	// written.
	auto write = [&](const std::string &name, unsigned char kind, const bytes &dive) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(kind, f);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	Dive ostc(0x21);
	ostc.descriptor(0, 2, 2).descriptor(5, 1, 1);
	ostc.sample(150, hex("05"))
	    .sample(300, hex("DC 00 06"))
	    .event_sample(310, hex("F1 03 04 00 1E 20 00"));
	write("seed-0x21", 0, ostc.data());
	Dive old(0x20);
	old.sample(150, {}).event_sample(200, hex("12 32 00"));
	write("seed-0x20", 0, old.data());
	Dive frog(0x22);
	frog.sample(100, {}).event_sample(200, hex("26 02"));
	write("seed-0x22", 1, frog.data());
	Dive ostc3(0x24);
	ostc3.head.seek(82).u8(1).seek(60).u8(120).seek(59).u8(150);
	ostc3.descriptor(0, 2, 3).descriptor(3, 9, 1).descriptor(1, 2, 2).descriptor(5, 2, 1).descriptor(7, 1,
													 1);
	ostc3.sample(1000, hex("00 00 00 00 00 00 00 00 00 0A 00 AA"))
	    .sample(1100, hex("00 00 00 62 00 00 00 00 00 03 05 0B 00 AA"))
	    .event_sample(1200, hex("C2 01 8C 14 00 78 00 78 00 00 00 00 00 00 00 00 0C 00 AA"));
	write("seed-0x24", 1, ostc3.data());
	// The same dive under another kind byte, so the two seeds differ in nothing but the parser
	// they select.
	write("seed-0x24-ostc4", 3, ostc3.data());
	Dive cc(0x23);
	// Here the ppO2 field has three bytes instead of the nine in the 0x24 dive. The last sample's
	// 11 bytes are therefore 8 of event data, 50 50 50 being the field.
	cc.descriptor(3, 3, 1)
	    .sample(500, hex("00 62 00"))
	    .event_sample(600, hex("F0 01 15 00 05 64 1E 00 50 50 50"));
	write("seed-0x23", 1, cc.data());
}

// Dives as some firmware really wrote them: a date with month or day 0 is read with 1 for 0 (the
// diver can correct it) instead of refusing the dive; a depth reading that cannot be true is
// dropped with a warning instead of becoming the dive's maximum.
TEST(HwOstcParserDamage, DatesAndDepthsAComputerGotWrong)
{
	struct Case {
		const char *name;
		unsigned int version;
		unsigned int month, day;
		std::vector<unsigned int> depths; // raw readings, 0.01 m at salinity byte 0
		const char *start;		  // "YYYY-MM-DD hh:mm"
		std::vector<double> reported;
		// An empty text means that no warning at all may be logged.
		const char *warning;
	};
	// A reading is dropped alone, and its neighbours stay: 379.80 m goes against a header maximum
	// of 25.00 m, while 26 m is kept, so the maximum is not a hard limit. Without a maximum an
	// absolute bound still catches 250 m. Samples are 10 s apart, which puts the second reading at
	// the 20 s of the messages.
	const Case cases[] = {
	    {"month 0",
	     0x21,
	     0,
	     15,
	     {1000},
	     "2024-01-15 10:00",
	     {10.0},
	     "The dive's date has month 0 and day 15; 1 is taken for 0."},
	    {"day 0",
	     0x21,
	     6,
	     0,
	     {1000},
	     "2024-06-01 10:00",
	     {10.0},
	     "The dive's date has month 6 and day 0; 1 is taken for 0."},
	    {"month 0 on an OSTC3",
	     0x23,
	     0,
	     15,
	     {1000},
	     "2024-01-15 10:00",
	     {10.0},
	     "The dive's date has month 0 and day 15; 1 is taken for 0."},
	    {"a stray byte's depth far below the header's 25 m",
	     0x21,
	     6,
	     15,
	     {2000, 37980, 2500},
	     "2024-06-15 10:00",
	     {20.0, 25.0},
	     "A depth of 379.80 m at 20 s cannot be true (maximum 25.00 m); dropped."},
	    {"a depth beyond any sensor, no maximum in the header",
	     0x21,
	     6,
	     15,
	     {2000, 25000, 2500},
	     "2024-06-15 10:00",
	     {20.0, 25.0},
	     "A depth of 250.00 m at 20 s cannot be true (maximum 0.00 m); dropped."},
	    {"a little deeper than the header is kept",
	     0x21,
	     6,
	     15,
	     {2500, 2600},
	     "2024-06-15 10:00",
	     {25.0, 26.0},
	     ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.version);
		// Month and day are bytes 3 and 4 in the older layout, 13 and 14 in the newer. The
		// salinity byte is set as well, so that a raw 1000 reads as exactly 10.0 m; a real density
		// would break the exact comparison of depths below.
		if (c.version <= 0x21)
			d.head.seek(3).u8(c.month).u8(c.day).seek(43).u8(0);
		else
			d.head.seek(13).u8(c.month).u8(c.day).seek(70).u8(0xFF);
		for (unsigned int depth : c.depths)
			d.sample(depth, {});
		// Recognises the "no maximum" row by its reading of 25000 and clears the header's maximum
		// depth. Such a row must stay in the older layout: in the newer one byte 8 holds the
		// version, and this would overwrite it.
		if (c.depths.size() > 1 && c.depths[1] == 25000)
			d.head.seek(8).u16le(0);
		Parsed p(d);
		dc_datetime_t dt;
		ASSERT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
		char start[32];
		snprintf(start, sizeof(start), "%04d-%02d-%02d %02d:%02d", dt.year, dt.month, dt.day, dt.hour,
			 dt.minute);
		EXPECT_STREQ(start, c.start);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		std::vector<double> reported;
		for (const Sample &s : of_type(samples, DC_SAMPLE_DEPTH))
			reported.push_back(s.value.depth);
		// Compares doubles exactly, which works because the expected depths are whole metres.
		EXPECT_EQ(reported, c.reported);
		if (*c.warning)
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING, c.warning))
			    << ::testing::PrintToString(p.ctx.messages(DC_LOGLEVEL_WARNING));
		else
			EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_WARNING).empty());
	}
}
