// The Heinrichs Weikamp parser: dives of every layout version laid out byte by byte, compared as
// text dumps, plus tables of sample records, text fields and damaged dives.
#include "hw_ostc_parser.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace
{

// A dive header of one layout version with plain defaults; tests patch what they look at.
struct Dive {
	unsigned int version;
	ByteWriter head;
	bytes samples;	   // records after the header (and, for 0x23/0x24, after the descriptors)
	bytes descriptors; // 0x23/0x24: 3 bytes each
	bytes tail = hex("FD FD");

	explicit Dive(unsigned int v) : version(v), head(v >= 0x22 ? 256 : (v == 0x20 ? 47 : 57), 0)
	{
		if (v <= 0x21) {
			head.seek(0).u8(0xFA).u8(0xFA).u8(v);
			head.seek(3).u8(6).u8(15).u8(24).u8(10).u8(45); // end 2024-06-15 10:45
			head.seek(8).u16le(2500);			// 25 m
			head.seek(10).u16le(45).u8(30);			// 45:30
			head.seek(13).u16le(125);			// 12.5 °C
			head.seek(15).u16le(1013);
			head.seek(17).u16le(125); // desat 2:05
			for (unsigned int i = 0; i < 5; ++i)
				head.seek(19 + 2 * i).u8(21 + i).u8(i);
			head.seek(31).u8(1);
			head.seek(32).u8(1).u8(93);
			head.seek(34).u16le(3456);
			head.seek(36).u8(10); // interval
			head.seek(43).u8(102);
			head.seek(45).u16le(1200);
			if (v == 0x21) {
				head.seek(47).u16le(2730);
				head.seek(49).u8(30).u8(90).u8(0);
			}
		} else if (v == 0x22) {
			head.seek(8).u8(v);
			head.seek(9).u8(6).u8(15).u8(24).u8(10).u8(45);
			head.seek(14).u16le(2500);
			head.seek(16).u16le(45).u8(30);
			head.seek(19).u16le(125);
			head.seek(21).u16le(1013);
			head.seek(23).u16le(125);
			for (unsigned int i = 0; i < 3; ++i)
				head.seek(25 + 2 * i).u8(21 + i * 10);
			head.seek(31).u8(2);
			head.seek(32).u8(2).u8(5);
			head.seek(34).u16le(3456);
			head.seek(36).u8(10);
			head.seek(43).u8(100);
			head.seek(45).u16le(1200);
			head.seek(47).u16le(2730);
			head.seek(49).u8(35).u8(75).u8(1);
		} else {
			head.seek(8).u8(v);
			head.seek(12).u8(24).u8(6).u8(15).u8(10).u8(45);
			head.seek(17).u16le(2500);
			head.seek(19).u16le(45).u8(30);
			head.seek(22).u16le(125);
			head.seek(24).u16le(1013);
			head.seek(26).u16le(125);
			for (unsigned int i = 0; i < 5; ++i)
				head.seek(28 + 4 * i).u8(21 + i * 10).u8(i * 5).u8(0).u8(i == 1 ? 1 : 0);
			head.seek(48).u8(3).u8(10);
			head.seek(50).u16le(3900);
			head.seek(53).u16le(12); // CNS 12 %
			head.seek(59).u8(0xFF);	 // no battery percentage
			head.seek(70).u8(3);	 // salt water
			head.seek(73).u16le(1200);
			head.seek(75).u16le(2730);
			head.seek(77).u8(30).u8(85).u8(1);
		}
	}

	Dive &sample(unsigned int depth, const bytes &rest)
	{
		ByteWriter w;
		w.u16le(depth).u8(rest.size()).raw(rest);
		samples.insert(samples.end(), w.data().begin(), w.data().end());
		return *this;
	}
	// A record with event bytes: the length byte has bit 7 set.
	Dive &event_sample(unsigned int depth, const bytes &rest)
	{
		ByteWriter w;
		w.u16le(depth).u8(0x80 | rest.size()).raw(rest);
		samples.insert(samples.end(), w.data().begin(), w.data().end());
		return *this;
	}
	Dive &descriptor(unsigned int type, unsigned int size, unsigned int divisor)
	{
		if (version >= 0x23)
			descriptors.insert(descriptors.end(), {(unsigned char)type, (unsigned char)size,
							       (unsigned char)divisor});
		else
			head.seek(37 + type).u8((size << 4) | divisor);
		return *this;
	}

	bytes data() const
	{
		bytes out = head.data();
		if (version >= 0x23) {
			bytes extra = {0, 0, 0, 10, (unsigned char)(descriptors.size() / 3)};
			out.insert(out.end(), extra.begin(), extra.end());
			out.insert(out.end(), descriptors.begin(), descriptors.end());
		}
		out.insert(out.end(), samples.begin(), samples.end());
		out.insert(out.end(), tail.begin(), tail.end());
		return out;
	}
};

struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	bytes data;

	Parsed(const bytes &dive, unsigned int hwos, unsigned int model = 0, unsigned int serial = 4321)
	    : data(dive)
	{
		dc_status_t rc = hwos ? hw_ostc3_parser_create(&parser, ctx, serial, model)
				      : hw_ostc_parser_create(&parser, ctx, serial, 0);
		EXPECT_EQ(rc, DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), data.size()), DC_STATUS_SUCCESS);
	}
	explicit Parsed(const Dive &dive, unsigned int model = 0)
	    : Parsed(dive.data(), dive.version >= 0x22, model)
	{
	}
	~Parsed() { dc_parser_destroy(parser); }

	std::string dump() { return dcsim::dump_parser(parser); }
	bool error(const std::string &message) const { return ctx.logged(DC_LOGLEVEL_ERROR, message); }
};

struct Sample {
	dc_sample_type_t type;
	dc_sample_value_t value;
};

void collect(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	if (userdata)
		static_cast<std::vector<Sample> *>(userdata)->push_back({type, value});
}

std::vector<Sample> of_type(const std::vector<Sample> &all, dc_sample_type_t type)
{
	std::vector<Sample> out;
	for (const auto &s : all)
		if (s.type == type)
			out.push_back(s);
	return out;
}

} // namespace

// --- whole dives, one per layout ------------------------------------------------------------

TEST(HwOstcParser, DivesOfEveryLayout)
{
	struct Case {
		const char *name;
		Dive dive;
		unsigned int model;
		std::string expected;
	};
	std::vector<Case> cases;

	{
		// OSTC, second format: the header holds the end of the dive.
		Dive d(0x21);
		d.descriptor(0, 2, 2); // temperature every second sample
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
		d.head.seek(82).u8(1).seek(60).u8(120).seek(59).u8(150);
		d.descriptor(0, 2, 3).descriptor(3, 9, 1).descriptor(1, 2, 2).descriptor(5, 2, 1).descriptor(
		    7, 1, 1);
		d.sample(1000, hex("00 00 00 00 00 00 00 00 00 0A 00 AA")) // ppo2 all zero, cns 0.10
		    .sample(1100, hex("00 00 00 62 00 00 00 00 00 03 05 0B 00 AA"))
		    .event_sample(1200, hex("C2 01 8C 14 00 78 00 78 00 00 00 00 00 00 00 00 0C 00 AA"));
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
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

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
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_UNSUPPORTED);
	dc_parser_destroy(parser);
}

// --- header ----------------------------------------------------------------------------------

TEST(HwOstcParser, HeaderFaults)
{
	struct Case {
		const char *name;
		bytes data;
		unsigned int hwos;
		const char *error;
	};
	Dive good(0x23);
	bytes short_header = good.data();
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
		unsigned int offset, value; // patched header byte
		dc_status_t status;
		int initial; // first sample's gas mix, -1 none
	};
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
		EXPECT_NEAR(depths[0].value.depth, c.depth, 0.0005);
	}
}

// --- samples ---------------------------------------------------------------------------------

TEST(HwOstcParser, SampleRecords)
{
	struct Case {
		const char *name;
		unsigned int version;
		bytes record; // after the depth
		dc_status_t status;
		std::string expected; // samples of the record
	};
	const std::vector<Case> cases = {
	    {"ceiling and a manual gas", 0x21, hex("83 12 32 00"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n  event type 4 time 0 flags 0 value 0\n  gasmix 5\n"},
	    {"same record one byte short", 0x21, hex("82 12 32 00"), DC_STATUS_DATAFORMAT, ""},
	    {"event byte missing", 0x21, hex("80"), DC_STATUS_DATAFORMAT, ""},
	    {"length past the dive", 0x21, hex("7F"), DC_STATUS_DATAFORMAT, ""},
	    {"fixed gas 0", 0x21, hex("82 20 00"), DC_STATUS_DATAFORMAT, ""},
	    {"fixed gas 6", 0x21, hex("82 20 06"), DC_STATUS_DATAFORMAT, ""},
	    {"old versions: bit 7 is a manual gas", 0x21, hex("83 80 0F 2D"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n  gasmix 5\n"},
	    {"bail-out gas in a second event byte", 0x23, hex("83 80 01 20 00 00"), DC_STATUS_DATAFORMAT, ""},
	    {"bail-out gas", 0x23, hex("84 80 01 20 00"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 1\n  setpoint 0.00\n  cns 0.120\n  depth 0.99\n  gasmix 5\n"},
	    {"bytes left over", 0x21, hex("02 AA BB"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.version);
		d.samples = dcsim::concat({hex("64 00"), c.record});
		if (c.version == 0x23)
			d.head.seek(82).u8(1).seek(60).u8(0);
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), c.status);
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_TRUE(p.error("Buffer overflow detected!") || p.error("Invalid gas mix."));
			continue;
		}
		std::string dump = p.dump();
		std::string tail = dump.substr(dump.find("samples\n") + 8);
		EXPECT_EQ(tail, c.expected);
	}

	// An event right after a deco stop carries nothing of it: no name, no flags, no value.
	{
		Dive d(0x23);
		d.descriptor(1, 2, 1);
		d.sample(300, hex("03 02")).event_sample(300, hex("01 03 02"));
		Parsed p(d);
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_SUCCESS);
		std::string dump = p.dump();
		EXPECT_NE(dump.find("time 20\n  depth 2.97\n  event type 3 time 0 flags 0 value 0\n  deco"),
			  std::string::npos)
		    << dump;
	}

	// The manual gas of the first case, as a field: appended after the five fixed mixes.
	Dive d(0x21);
	d.samples = hex("64 00 83 12 32 00 64 00 83 10 15 00");
	Parsed p(d);
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 7u); // 50/0, and 21/0 although it equals fixed mix 0
	dc_gasmix_t mix;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 5, &mix), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(mix.oxygen, 0.5);
	EXPECT_DOUBLE_EQ(mix.helium, 0.0);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 7, &mix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 99, &mix), DC_STATUS_INVALIDARGS);
}

TEST(HwOstcParser, SixteenthGasMixIsRefused)
{
	Dive d(0x21);
	for (unsigned int i = 0; i < 11; ++i)
		d.event_sample(100, {0x10, (unsigned char)(40 + i), 0});
	Parsed p(d);
	std::vector<Sample> samples;
	EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_NOMEMORY);
	EXPECT_TRUE(p.error("Maximum number of gas mixes reached."));
	// Samples before the fault were delivered: ten manual mixes made 15.
	EXPECT_EQ(of_type(samples, DC_SAMPLE_GASMIX).back().value.gasmix, 14u);
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_NOMEMORY);
}

TEST(HwOstcParser, ExtraFields)
{
	// Temperature every third sample.
	{
		Dive d(0x23);
		d.descriptor(0, 2, 3);
		for (unsigned int i = 1; i <= 9; ++i)
			d.sample(100, i % 3 == 0 ? hex("C8 00") : bytes{});
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		std::vector<unsigned int> at;
		unsigned int time = 0;
		for (const auto &s : samples) {
			if (s.type == DC_SAMPLE_TIME)
				time = s.value.time;
			if (s.type == DC_SAMPLE_TEMPERATURE)
				at.push_back(time);
		}
		EXPECT_EQ(at, (std::vector<unsigned int>{30, 60, 90}));
	}
	// Oxygen sensors: all zero reports nothing.
	{
		Dive d(0x23);
		d.descriptor(3, 3, 1);
		d.sample(100, hex("00 00 00")).sample(100, hex("00 62 00"));
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		auto ppo2 = of_type(samples, DC_SAMPLE_PPO2);
		ASSERT_EQ(ppo2.size(), 3u);
		EXPECT_DOUBLE_EQ(ppo2[1].value.ppo2, 0.98);
	}
	// An old OSTC 4 firmware reports no deco samples.
	for (unsigned int firmware : {0x080Fu, 0x0810u}) {
		Dive d(0x23);
		d.head.seek(48).u16le(firmware);
		d.descriptor(1, 2, 1);
		d.sample(100, hex("03 02"));
		Parsed p(d, 0x3B);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		EXPECT_EQ(of_type(samples, DC_SAMPLE_DECO).size(), firmware > 0x080F ? 1u : 0u);
	}

	struct Fault {
		const char *name;
		std::vector<bytes> descriptors;
		const char *error;
	};
	const std::vector<Fault> faults = {
	    {"eight descriptors", std::vector<bytes>(8, hex("07 01 01")), "Too many sample descriptors."},
	    {"temperature of 1 byte", {hex("00 01 01")}, "Unexpected sample size."},
	    {"oxygen of 6 bytes", {hex("03 06 01")}, "Unexpected sample size."},
	    {"cns of 3 bytes", {hex("05 03 01")}, "Unexpected sample size."},
	    {"field past its record", {hex("00 02 01")}, "Buffer overflow detected!"},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.name);
		Dive d(0x23);
		for (const auto &desc : f.descriptors)
			d.descriptors.insert(d.descriptors.end(), desc.begin(), desc.end());
		d.sample(100, hex("01"));
		Parsed p(d);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error(f.error));
	}
	// Descriptors cut off by the end of the dive.
	Dive d(0x23);
	bytes data = d.data();
	data.resize(256 + 5);
	data[256 + 4] = 2;
	Parsed p(data, 1);
	EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(p.error("Buffer overflow detected!"));
}

TEST(HwOstcParser, FieldsComeByTheirDivisors)
{
	// Each field comes with every divisor-th sample, however the divisors combine: a short
	// common cycle, one longer than the parser lays out ahead, and fields it does not read
	// between the others; the fields in the order computers write them (temperature, deco, ppO2,
	// CNS) and in others, a kind twice. A record that ends inside its fields gives the fields
	// before the missing one, then the error. Each value is its sample's number, so that a field
	// read from the wrong place or in the wrong sample shows; the bytes the parser skips between
	// the sensors of a spread ppO2 field hold 0xEE.
	struct Field {
		unsigned int type, size, divisor; // as in the descriptor
	};
	struct Case {
		const char *name;
		std::vector<Field> fields;
		unsigned int cut; // the sample whose record ends one byte early, 0 for none
	};
	// Descriptor types: 0 temperature, 1 deco, 2 (not read), 3 ppO2, 4 (not read), 5 CNS.
	const Case cases[] = {
	    {"cycle of 12", {{0, 2, 1}, {2, 1, 4}, {5, 1, 6}, {1, 2, 3}}, 0},
	    {"cycle of 1001", {{0, 2, 7}, {2, 1, 11}, {5, 1, 13}, {1, 2, 1}}, 0},
	    {"cycle of 60", {{0, 2, 4}, {2, 1, 3}, {5, 1, 5}, {1, 2, 2}}, 0},
	    {"cycle of 120", {{0, 2, 8}, {2, 1, 15}, {5, 1, 3}, {1, 2, 5}}, 0},
	    {"cut in a short cycle", {{0, 2, 2}, {2, 1, 3}, {5, 1, 1}, {1, 2, 4}}, 24},
	    {"cut in a long cycle", {{0, 2, 7}, {2, 1, 2}, {5, 1, 11}, {1, 2, 13}}, 154},
	    {"usual order, cycle of 6",
	     {{0, 2, 1}, {1, 2, 1}, {2, 1, 1}, {3, 9, 1}, {4, 15, 6}, {5, 2, 6}},
	     0},
	    {"usual order, cycle of 12", {{0, 2, 2}, {1, 2, 3}, {3, 3, 4}, {5, 1, 1}}, 0},
	    {"usual order, cycle of 390", {{0, 2, 1}, {1, 2, 13}, {2, 1, 5}, {3, 9, 6}}, 0},
	    {"usual order, some kinds", {{1, 2, 2}, {4, 3, 5}, {5, 2, 3}}, 0},
	    {"usual order, cut in the ppO2", {{0, 2, 1}, {1, 2, 2}, {3, 9, 3}, {5, 1, 4}}, 33},
	    {"usual order, cut in the CNS", {{0, 2, 1}, {3, 3, 2}, {5, 2, 5}}, 40},
	    {"ppO2 before the temperature", {{3, 3, 1}, {0, 2, 2}, {5, 1, 3}}, 0},
	    {"the temperature twice", {{0, 2, 1}, {1, 2, 2}, {0, 2, 3}}, 0},
	};
	typedef std::vector<std::pair<dc_sample_type_t, unsigned int>> Values;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(0x23);
		for (const Field &f : c.fields)
			d.descriptor(f.type, f.size, f.divisor);
		Values expected = {{DC_SAMPLE_TIME, 1}, {DC_SAMPLE_CNS, 12}}; // the header's CNS first
		for (unsigned int n = 1; n <= (c.cut ? c.cut : 250); ++n) {
			if (n > 1)
				expected.push_back({DC_SAMPLE_TIME, n});
			expected.push_back({DC_SAMPLE_DEPTH, n});
			ByteWriter w;
			std::vector<Values> due; // the values of each field in the record
			for (const Field &f : c.fields) {
				if (n % f.divisor != 0)
					continue;
				Values values;
				if (f.type == 3) {
					for (unsigned int sensor = 0; sensor < 3; ++sensor) {
						w.u8(n);
						for (unsigned int skipped = 1; skipped < f.size / 3;
						     ++skipped)
							w.u8(0xEE);
						values.push_back({DC_SAMPLE_PPO2, n});
					}
				} else {
					w.u8(n % 256);
					for (unsigned int i = 1; i < f.size; ++i)
						w.u8(i == 1 ? n / 256 : 0xEE);
					if (f.type == 0)
						values.push_back({DC_SAMPLE_TEMPERATURE, n});
					else if (f.type == 1)
						values.push_back({DC_SAMPLE_DECO, n});
					else if (f.type == 5)
						values.push_back({DC_SAMPLE_CNS, f.size == 1 ? n % 256 : n});
				}
				due.push_back(values);
			}
			bytes rest = w.data();
			if (n == c.cut) {
				rest.pop_back();
				due.pop_back();
			}
			for (const Values &values : due)
				expected.insert(expected.end(), values.begin(), values.end());
			d.sample(n, rest);
		}
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples),
			  c.cut ? DC_STATUS_DATAFORMAT : DC_STATUS_SUCCESS);
		EXPECT_EQ(p.error("Buffer overflow detected!"), c.cut != 0);
		Values got;
		for (const Sample &s : samples) {
			if (s.type == DC_SAMPLE_TIME)
				got.push_back({s.type, s.value.time / 10});
			else if (s.type == DC_SAMPLE_DEPTH) // millibar of salt water
				got.push_back(
				    {s.type, (unsigned int)lrint(s.value.depth * 1030 * 9.80665 / 100)});
			else if (s.type == DC_SAMPLE_TEMPERATURE)
				got.push_back({s.type, (unsigned int)lrint(s.value.temperature * 10)});
			else if (s.type == DC_SAMPLE_CNS)
				got.push_back({s.type, (unsigned int)lrint(s.value.cns * 100)});
			else if (s.type == DC_SAMPLE_PPO2)
				got.push_back({s.type, (unsigned int)lrint(s.value.ppo2 * 100)});
			else if (s.type == DC_SAMPLE_DECO)
				got.push_back({s.type, (unsigned int)lrint(s.value.deco.depth) +
							   s.value.deco.time / 60 * 256});
		}
		EXPECT_EQ(got, expected);
	}
}

TEST(HwOstcParser, SampleValuesAreTheExactQuotients)
{
	// Every raw value a byte or a depth field can hold in a few places, as the plain division
	// of the raw number gives it, to the last bit; fields of several divisors at once.
	for (unsigned int salinity : {0u, 3u, 4u, 0xFFu}) {
		SCOPED_TRACE(salinity);
		Dive d(0x23);
		d.head.seek(70).u8(salinity);
		d.descriptor(3, 3, 1).descriptor(0, 2, 2).descriptor(5, 1, 3).descriptor(1, 2, 5);
		const unsigned int raw_depths[] = {0, 1, 7, 99, 1013, 3001, 12345, 40000, 65535};
		const unsigned int count = 256;
		for (unsigned int n = 1; n <= count; ++n) {
			ByteWriter w;
			w.u8(n - 1).u8(255 - (n - 1)).u8(n * 7 % 256); // ppo2
			if (n % 2 == 0)
				w.u16le(n * 251 % 65536); // temperature
			if (n % 3 == 0)
				w.u8(n - 1); // cns
			if (n % 5 == 0)
				w.u8(n % 2 ? 3 : 0).u8(n % 50); // deco
			bytes rest = hex("40 64");		// a setpoint of 1.00 after the event byte
			rest.insert(rest.end(), w.data().begin(), w.data().end());
			d.event_sample(raw_depths[n % 9], rest);
		}
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);

		const unsigned int density = salinity + 100;
		std::vector<double> depths, ppo2, temperatures, setpoints, decos;
		std::vector<double> cns = {12 / 100.0}; // the header's, with the first sample
		for (unsigned int n = 1; n <= count; ++n) {
			unsigned int raw = raw_depths[n % 9];
			double depth = density > 104 ? raw / 100.0
						     : raw * 100000.0 / 1000.0 / (density * 9.80665 * 10.0);
			if (depth <= 25 * 1.25 + 3) // deeper ones are dropped as damaged
				depths.push_back(depth);
			setpoints.push_back(100 / 100.0);
			for (unsigned int v : {n - 1, 255 - (n - 1), n * 7 % 256})
				ppo2.push_back(v / 100.0);
			if (n % 2 == 0)
				temperatures.push_back(n * 251 % 65536 / 10.0);
			if (n % 3 == 0)
				cns.push_back((n - 1) / 100.0);
			if (n % 5 == 0)
				decos.push_back(n % 2 ? 3 : 0);
		}
		auto values = [&samples](dc_sample_type_t type) {
			std::vector<double> out;
			for (const auto &s : of_type(samples, type))
				out.push_back(type == DC_SAMPLE_DECO ? s.value.deco.depth : s.value.depth);
			return out;
		};
		// Compared as numbers with ==, not to a tolerance.
		EXPECT_EQ(values(DC_SAMPLE_DEPTH), depths);
		EXPECT_EQ(values(DC_SAMPLE_PPO2), ppo2);
		EXPECT_EQ(values(DC_SAMPLE_SETPOINT), setpoints);
		EXPECT_EQ(values(DC_SAMPLE_TEMPERATURE), temperatures);
		EXPECT_EQ(values(DC_SAMPLE_CNS), cns);
		EXPECT_EQ(values(DC_SAMPLE_DECO), decos);
	}
}

TEST(HwOstcParser, EndMarker)
{
	struct Case {
		const char *name;
		bytes tail;
		dc_status_t status;
		const char *error;
	};
	const std::vector<Case> cases = {
	    {"FD FD", hex("FD FD"), DC_STATUS_SUCCESS, ""},
	    {"missing", {}, DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"one byte", hex("FD"), DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"wrong", hex("FD FE"), DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"three bytes", hex("FD FD FD"), DC_STATUS_DATAFORMAT, "Buffer overflow detected!"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(0x24);
		d.sample(100, {}).sample(200, {});
		d.tail = c.tail;
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), c.status);
		// The two good samples were delivered whatever the end.
		EXPECT_GE(of_type(samples, DC_SAMPLE_DEPTH).size(), 2u);
		if (*c.error) {
			EXPECT_TRUE(p.error(c.error));
		}
	}
}

// --- text fields -----------------------------------------------------------------------------

TEST(HwOstcParser, TextFields)
{
	struct Case {
		const char *name;
		unsigned int version;
		unsigned int model;
		std::vector<std::pair<unsigned int, unsigned int>> patch; // offset, byte
		unsigned int index;
		dc_status_t status;
		const char *desc;
		const char *value;
	};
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
	a.samples = hex("64 00 83 12 32 00");
	Dive b(0x24);
	b.sample(100, {});
	bytes da = a.data(), db = b.data();
	Parsed p(da, 0);
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 6u);
	dc_parser_t *parser3 = nullptr;
	ASSERT_EQ(hw_ostc3_parser_create(&parser3, p.ctx, 1, 0), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(parser3, db.data(), db.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_field(parser3, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 5u);
	// The same parser on a second dive: nothing of the first remains.
	ASSERT_EQ(dc_parser_set_data(parser3, db.data(), db.size()), DC_STATUS_SUCCESS);
	dc_datetime_t dt;
	ASSERT_EQ(dc_parser_get_datetime(parser3, &dt), DC_STATUS_SUCCESS);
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
	write("seed-0x24-ostc4", 3, ostc3.data());
	Dive cc(0x23);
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
		const char *warning;
	};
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
		if (c.version <= 0x21)
			d.head.seek(3).u8(c.month).u8(c.day).seek(43).u8(0);
		else
			d.head.seek(13).u8(c.month).u8(c.day).seek(70).u8(0xFF);
		for (unsigned int depth : c.depths)
			d.sample(depth, {});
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
		EXPECT_EQ(reported, c.reported);
		if (*c.warning)
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING, c.warning))
			    << ::testing::PrintToString(p.ctx.messages(DC_LOGLEVEL_WARNING));
		else
			EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_WARNING).empty());
	}
}
