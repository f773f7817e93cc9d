// The Atom 2 family parser on dives laid out from the per-model tables: dumps of whole dives for
// models with different layouts, the year rule, timestamps, gas mixes, and damaged dives.
#include "oceanic_atom2_parser.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/datetime.h"
#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace
{

// 2026-06-01 12:00 UTC: "today" for the year rule.
const dc_ticks_t TODAY = 1780315200;

struct FixedToday {
	FixedToday() { oceanic_atom2_parser_set_now(TODAY); }
	~FixedToday() { oceanic_atom2_parser_set_now(DC_TICKS_INVALID); }
};

// A parser for one model, holding its dive.
struct Parsed {
	Parsed(unsigned int model, const bytes &dive, unsigned int serial = 0) : data(dive)
	{
		EXPECT_EQ(oceanic_atom2_parser_create(&parser, ctx, model, serial), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	~Parsed() { dc_parser_destroy(parser); }
	std::string dump() { return dcsim::dump_parser(parser); }
	dc_status_t samples(std::vector<std::string> *lines = nullptr)
	{
		return dc_parser_samples_foreach(parser, lines ? collect : nullptr, lines);
	}
	static void collect(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
	{
		auto *lines = static_cast<std::vector<std::string> *>(userdata);
		char buf[96];
		switch (type) {
		case DC_SAMPLE_TIME:
			snprintf(buf, sizeof(buf), "time %u", value.time);
			break;
		case DC_SAMPLE_DEPTH:
			snprintf(buf, sizeof(buf), "depth %.2f", value.depth);
			break;
		case DC_SAMPLE_PRESSURE:
			snprintf(buf, sizeof(buf), "pressure %u %.1f", value.pressure.tank,
				 value.pressure.value);
			break;
		case DC_SAMPLE_GASMIX:
			snprintf(buf, sizeof(buf), "gasmix %u", value.gasmix);
			break;
		case DC_SAMPLE_VENDOR:
			snprintf(buf, sizeof(buf), "vendor %u", value.vendor.size);
			break;
		default:
			snprintf(buf, sizeof(buf), "type %d", (int)type);
			break;
		}
		lines->push_back(buf);
	}

	dcsim::Context ctx;
	bytes data;
	dc_parser_t *parser = nullptr;
};

// Atom 2.0 (0x4342): 72-byte header, 8-byte samples, 16-byte footer, header block at 64.
bytes atom2_dive(const std::vector<bytes> &samples, unsigned int start_pressure = 3000)
{
	ByteWriter w(72, 0);
	w.seek(0).raw(hex("45 81 00 55 64")); // 13:45, 2014-06-15
	w.seek(0x17).u8(0x00);		      // 2 s interval
	w.seek(64 + 2).u16le(start_pressure);
	w.seek(64 + 4).raw(hex("20 00 32")); // O2 32 %, (21 %), 50 %
	w.seek(64 + 7).u8(77);		     // 77 °F
	w.seek(72);
	for (const bytes &s : samples)
		w.raw(s);
	size_t footer = w.pos();
	w.fill(16, 0);
	w.seek(footer + 4).u16le(0xF0A0); // max depth 160/16 ft, high nibble ignored
	return w.data();
}

// i450T (0x4641): 80-byte header, 16-byte samples carrying their own time, 16-byte footer.
bytes i450t_dive(const std::vector<bytes> &samples)
{
	ByteWriter w(80, 0);
	w.seek(0).raw(hex("30 09"));	// 09:30
	w.seek(8).raw(hex("0C 1F 17")); // 2023-12-31
	w.seek(0x1F).u8(0x01);		// 15 s interval (not used: the samples carry the time)
	w.seek(0x30).raw(hex("15 24 00"));
	w.seek(72 + 2).u16le(3000);
	w.seek(72 + 7).u8(50);
	w.seek(80);
	for (const bytes &s : samples)
		w.raw(s);
	w.fill(16, 0);
	return w.data();
}

// An i450T sample at h:mm:ss with depth in 1/16 ft.
bytes i450t_sample(unsigned int h, unsigned int m, unsigned int s, unsigned int depth)
{
	ByteWriter w(16, 0);
	w.seek(0).bcd(m).bcd(h).bcd(s).u8(70); // minutes, hours, seconds, 70 °F
	w.seek(4).u16le(depth);
	w.seek(6).u16le(0x0005);  // 5 min no-deco
	w.seek(8).u16le(0x0021);  // 33 min bottom time left
	w.seek(10).u16le(0x0BB8); // 3000 psi
	w.seek(15).u8(0x00);
	return w.data();
}

// The same sample with a stop at 10 ft.
bytes i450t_deco(bytes sample)
{
	sample[15] = 0x10;
	return sample;
}

// Hollis TX1 (0x4542): 104-byte header, 16-byte samples, 6 mixes with helium.
bytes tx1_dive(const std::vector<bytes> &samples)
{
	ByteWriter w(104, 0);
	w.seek(10).raw(hex("1E 0A"));	 // 10:30
	w.seek(13).raw(hex("19 03 07")); // 2019-03-07
	w.seek(0x17).u8(0x00);
	w.seek(0x3E).raw(hex("15 20 12 00 00 00"));
	w.seek(0x48).raw(hex("00 00 2D 00 00 00"));
	w.seek(96 + 2).u16le(10000); // no pressure samples
	w.seek(96 + 7).u8(68);
	w.seek(104);
	for (const bytes &s : samples)
		w.raw(s);
	w.fill(16, 0);
	return w.data();
}

bytes tx1_sample(unsigned int gasmix, unsigned int depth)
{
	ByteWriter w(16, 0);
	w.seek(0).u8(gasmix).u8(66).u16le(depth);
	w.seek(6).u16le(4);  // 4 min
	w.seek(10).u8(0x01); // stop at 10 ft
	return w.data();
}

// F11 (0x4549) freedive: 80-byte header, 2-byte samples, no footer.
bytes f11_dive(unsigned int rate_code, unsigned int nsamples)
{
	ByteWriter w(80, 0);
	w.seek(2).raw(hex("35 01"));	// 1:35
	w.seek(4).u16le(0x0140);	// 20 ft
	w.seek(6).raw(hex("22 04 30")); // 2022-04-30
	w.seek(12).raw(hex("05 88"));	// 08:05 PM
	w.seek(0x29).u8(rate_code);
	w.seek(80);
	for (unsigned int i = 0; i < nsamples; ++i)
		w.u16le(16 * (i + 1));
	return w.data();
}

} // namespace

TEST(OceanicAtom2Parser, WholeDives)
{
	FixedToday today;
	struct Case {
		const char *name;
		unsigned int model;
		bytes dive;
		std::string dump;
	} cases[] = {
	    {"Atom 2.0: running temperature and pressure, tank switch, surface interval", 0x4342,
	     atom2_dive({hex("00 0A 50 00 00 00 00 04"), hex("AA 02 00 05 DC 00 00 00"),
			 hex("80 14 A0 00 00 00 00 08"), hex("FF FF FF FF FF FF FF FF"),
			 hex("BB 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00"),
			 hex("01 00 00 00 00 00 00 00")}),
	     R"(datetime 2014-06-15 13:45:00
divetime 66
maxdepth 3.05
gasmix_count 3
gasmix 0 o2 0.320 he 0.000 n2 0.680
gasmix 1 o2 0.210 he 0.000 n2 0.790
gasmix 2 o2 0.500 he 0.000 n2 0.500
divemode oc
string 0 Serial: 001234
samples
time 2
  vendor 5 8 000A500000000004
  temperature 25.56
  pressure 0 206.15
  depth 1.52
time 4
  vendor 5 8 AA020005DC000000
  vendor 5 8 8014A00000000008
  temperature 24.44
  pressure 1 205.46
  depth 3.05
time 6
  vendor 5 16 BB010100000000000000000000000000
  depth 0.00
time 8
  depth 0.00
time 10
  depth 0.00
time 12
  depth 0.00
time 14
  depth 0.00
time 16
  depth 0.00
time 18
  depth 0.00
time 20
  depth 0.00
time 22
  depth 0.00
time 24
  depth 0.00
time 26
  depth 0.00
time 28
  depth 0.00
time 30
  depth 0.00
time 32
  depth 0.00
time 34
  depth 0.00
time 36
  depth 0.00
time 38
  depth 0.00
time 40
  depth 0.00
time 42
  depth 0.00
time 44
  depth 0.00
time 46
  depth 0.00
time 48
  depth 0.00
time 50
  depth 0.00
time 52
  depth 0.00
time 54
  depth 0.00
time 56
  depth 0.00
time 58
  depth 0.00
time 60
  depth 0.00
time 62
  depth 0.00
time 64
  depth 0.00
time 66
  vendor 5 8 0100000000000000
  temperature 24.44
  pressure 1 205.46
  depth 0.00
)"},
	    {"i450T: own timestamps, deco and bottom time", 0x4641,
	     i450t_dive({i450t_sample(0, 1, 0, 0x50), i450t_deco(i450t_sample(0, 1, 30, 0xA0))}),
	     R"(datetime 2023-12-31 09:30:00
divetime 90
maxdepth 0.00
gasmix_count 3
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.360 he 0.000 n2 0.640
gasmix 2 o2 0.210 he 0.000 n2 0.790
divemode oc
string 0 Serial: 001234
samples
time 60
  vendor 5 16 01000046500005002100B80B00000000
  temperature 21.11
  pressure 0 206.84
  depth 1.52
  deco 0 time 300 depth 0.00
  rbt 33
time 90
  vendor 5 16 01003046A00005002100B80B00000010
  temperature 21.11
  pressure 0 206.84
  depth 3.05
  deco 2 time 300 depth 3.05
  rbt 33
)"},
	    {"TX1: gas switches with helium, no pressure", 0x4542,
	     tx1_dive({tx1_sample(1, 0x40), tx1_sample(3, 0x80), tx1_sample(3, 0x40)}),
	     R"(datetime 2019-03-07 10:30:00
divetime 6
maxdepth 0.00
gasmix_count 6
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.320 he 0.000 n2 0.680
gasmix 2 o2 0.180 he 0.450 n2 0.370
gasmix 3 o2 0.210 he 0.000 n2 0.790
gasmix 4 o2 0.210 he 0.000 n2 0.790
gasmix 5 o2 0.210 he 0.000 n2 0.790
divemode oc
string 0 Serial: 001234
samples
time 2
  vendor 5 16 01424000000004000000010000000000
  temperature 18.89
  depth 1.22
  gasmix 0
  deco 2 time 240 depth 3.05
time 4
  vendor 5 16 03428000000004000000010000000000
  temperature 18.89
  depth 2.44
  gasmix 2
  deco 2 time 240 depth 3.05
time 6
  vendor 5 16 03424000000004000000010000000000
  temperature 18.89
  depth 1.22
  deco 2 time 240 depth 3.05
)"},
	    {"F11: four samples a second, one in four kept", 0x4549, f11_dive(0, 9),
	     R"(datetime 2022-04-30 20:05:00
divetime 95
maxdepth 6.10
gasmix_count 0
divemode freedive
string 0 Serial: 001234
samples
time 1
  vendor 5 2 1000
  depth 0.30
time 2
  vendor 5 2 2000
  vendor 5 2 3000
  vendor 5 2 4000
  vendor 5 2 5000
  depth 1.52
time 3
  vendor 5 2 6000
  vendor 5 2 7000
  vendor 5 2 8000
  vendor 5 2 9000
  depth 2.74
)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.model, c.dive, 1234);
		std::string dump = p.dump();
		EXPECT_EQ(dcsim::first_difference(c.dump, dump), "");
	}
}

TEST(OceanicAtom2Parser, YearRule)
{
	FixedToday today; // 2026
	struct Case {
		unsigned int model;
		bytes head; // bytes 0 to 7
		int year;
	} cases[] = {
	    // Default format: year = bcd(((b3 & 0xC0) >> 2) + (b4 & 0x0F)).
	    {0x4342, hex("00 00 00 01 17 00 00 00"), 2017}, // digit 7 read in 2026
	    {0x4342, hex("00 00 00 01 19 00 00 00"), 2019}, // digit 9
	    {0x4342, hex("00 00 00 01 15 00 00 00"), 2025}, // digit 5: this decade
	    {0x4342, hex("00 00 00 01 16 00 00 00"), 2026},
	    {0x4342, hex("00 00 00 41 12 00 00 00"), 2012}, // after 2009: left alone
	    // Format of the VT3 and its kin: 2000 + ((b3 & 0xE0) >> 1) + (b4 & 0x0F).
	    {0x4258, hex("00 00 00 01 17 00 00 00"), 2017},
	    {0x4258, hex("00 00 00 21 12 00 00 00"), 2018}, // 16 + 2
	};
	for (const Case &c : cases) {
		bytes dive = c.head;
		dive.resize(72 + 16, 0);
		Parsed p(c.model, dive);
		dc_datetime_t dt = {};
		ASSERT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
		EXPECT_EQ(dt.year, c.year) << std::hex << c.model << " " << dcsim::to_hex(c.head);
		EXPECT_EQ(dt.timezone, DC_TIMEZONE_NONE);
	}
}

TEST(OceanicAtom2Parser, DateFormats)
{
	struct Case {
		unsigned int model;
		bytes head; // bytes 0 to 7
		const char *expected;
	} cases[] = {
	    // Day bit 4 in b0 bit 7, decade bits in b7: the OC1 and its kin.
	    {0x434E, hex("C1 88 00 7B 00 A0 00 40"), "2021-11-23 20:41"},
	    // Day bit 4 in b3 bit 7, month in b7: the Zen Air and its kin.
	    {0x4442, hex("05 11 00 93 00 C0 00 70"), "2019-07-28 11:05"},
	    // Twelve o'clock: hour 12 is taken modulo 12, the PM flag adds 12.
	    {0x4342, hex("30 12 00 41 32 00 00 00"), "2012-03-01 00:30"},
	    {0x4342, hex("30 92 00 41 32 00 00 00"), "2012-03-01 12:30"},
	};
	for (const Case &c : cases) {
		bytes dive = c.head;
		dive.resize(72 + 16, 0);
		Parsed p(c.model, dive);
		dc_datetime_t dt = {};
		ASSERT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
		char text[32];
		snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d", dt.year, dt.month, dt.day, dt.hour,
			 dt.minute);
		EXPECT_STREQ(text, c.expected) << std::hex << c.model;
		EXPECT_EQ(dt.second, 0);
	}
}

TEST(OceanicAtom2Parser, OwnTimestamps)
{
	struct Case {
		const char *name;
		std::vector<bytes> samples;
		dc_status_t status;
		std::vector<std::string> times;
		const char *warning;
		const char *error;
	} cases[] = {
	    {"increasing",
	     {i450t_sample(0, 1, 0, 16), i450t_sample(1, 0, 0, 16)},
	     DC_STATUS_SUCCESS,
	     {"time 60", "time 3600"},
	     nullptr,
	     nullptr},
	    {"same time ignored",
	     {i450t_sample(0, 1, 0, 16), i450t_sample(0, 1, 0, 32), i450t_sample(0, 1, 5, 16)},
	     DC_STATUS_SUCCESS,
	     {"time 60", "time 65"},
	     "Unexpected sample with the same timestamp ignored.",
	     nullptr},
	    {"backwards",
	     {i450t_sample(0, 2, 0, 16), i450t_sample(0, 1, 59, 16), i450t_sample(0, 3, 0, 16)},
	     DC_STATUS_DATAFORMAT,
	     {"time 120"},
	     nullptr,
	     "Timestamp moved backwards."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(0x4641, i450t_dive(c.samples));
		std::vector<std::string> lines;
		EXPECT_EQ(p.samples(&lines), c.status);
		std::vector<std::string> times;
		for (const std::string &l : lines)
			if (l.rfind("time ", 0) == 0)
				times.push_back(l);
		EXPECT_EQ(times, c.times);
		if (c.warning) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_WARNING, c.warning));
		}
		if (c.error) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
	}
}

TEST(OceanicAtom2Parser, GasMixesAndPressure)
{
	// TX1 whose first sample names gas 0.
	Parsed tx1(0x4542, tx1_dive({tx1_sample(0, 0x40)}));
	std::vector<std::string> lines;
	EXPECT_EQ(tx1.samples(&lines), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(tx1.ctx.logged(DC_LOGLEVEL_ERROR, "Invalid gas mix index (0)."));
	EXPECT_EQ(lines, (std::vector<std::string>{"time 2", "vendor 16", "type 3", "depth 1.22"}));
	// Field queries run the walk first and give its failure.
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(tx1.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_DATAFORMAT);

	// A gas mix index at or above the count is refused.
	Parsed atom(0x4342, atom2_dive({hex("00 0A 50 00 00 00 00 04")}));
	dc_gasmix_t mix = {};
	EXPECT_EQ(dc_parser_get_field(atom.parser, DC_FIELD_GASMIX, 2, &mix), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(atom.parser, DC_FIELD_GASMIX, 3, &mix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(atom.parser, DC_FIELD_GASMIX, 5, &mix), DC_STATUS_INVALIDARGS);

	// A starting pressure of 10000 switches pressure samples off, even after a tank switch.
	Parsed nopressure(
	    0x4342, atom2_dive({hex("AA 02 00 05 DC 00 00 00"), hex("00 0A 50 00 00 00 00 04")}, 10000));
	lines.clear();
	EXPECT_EQ(nopressure.samples(&lines), DC_STATUS_SUCCESS);
	for (const std::string &l : lines)
		EXPECT_EQ(l.rfind("pressure", 0), std::string::npos) << l;

	// A switch to tank "0" names no tank: the pressure stays on the tank before it.
	Parsed notank(0x4342, atom2_dive({hex("AA 00 00 05 DC 00 00 00"), hex("00 0A 50 00 00 00 00 04")}));
	lines.clear();
	EXPECT_EQ(notank.samples(&lines), DC_STATUS_SUCCESS);
	EXPECT_NE(std::find(lines.begin(), lines.end(), "pressure 0 206.2"), lines.end());
}

TEST(OceanicAtom2Parser, FreediveRateWarning)
{
	struct Case {
		unsigned int rate_code;
		std::vector<std::string> times;
		bool warning;
	} cases[] = {
	    {0, {"time 1", "time 2"}, true},				     // 4 a second: samples 0 and 4
	    {1, {"time 1", "time 2", "time 3"}, true},			     // 2 a second: 0, 2, 4
	    {2, {"time 1", "time 2", "time 3", "time 4", "time 5"}, false},  // 1 a second
	    {3, {"time 2", "time 4", "time 6", "time 8", "time 10"}, false}, // one every 2 s
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.rate_code);
		Parsed p(0x4549, f11_dive(c.rate_code, 5));
		std::vector<std::string> lines, times;
		EXPECT_EQ(p.samples(&lines), DC_STATUS_SUCCESS);
		for (const std::string &l : lines)
			if (l.rfind("time ", 0) == 0)
				times.push_back(l);
		EXPECT_EQ(times, c.times);
		EXPECT_EQ(p.ctx.logged(DC_LOGLEVEL_WARNING, "Multiple samples per second are not supported!"),
			  c.warning);
	}
}

// Short and damaged dives: a clear status from every operation, never a read past the dive.
TEST(OceanicAtom2Parser, ShortAndDamagedDives)
{
	struct Case {
		const char *name;
		unsigned int model;
		bytes dive;
		dc_status_t datetime, fields, samples;
	} cases[] = {
	    {"empty", 0x4342, {}, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {"date only", 0x4342, bytes(8, 0), DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {"one byte short of header and footer", 0x4342, bytes(87, 0), DC_STATUS_SUCCESS,
	     DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {"TX1 date needs 16 bytes", 0x4542, bytes(15, 0), DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT,
	     DC_STATUS_DATAFORMAT},
	    {"i450T date needs 11 bytes", 0x4641, bytes(10, 0), DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT,
	     DC_STATUS_DATAFORMAT},
	    {"freedive date needs 32 bytes", 0x4549, bytes(31, 0), DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT,
	     DC_STATUS_DATAFORMAT},
	    {"surface record cut by the footer", 0x4342, atom2_dive({hex("BB 01 01 00 00 00 00 00")}),
	     DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The parser holds a copy of exactly the dive's size: AddressSanitizer sees any read past it.
		Parsed p(c.model, c.dive);
		dc_datetime_t dt = {};
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), c.datetime);
		double depth = 0;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_MAXDEPTH, 0, &depth), c.fields);
		EXPECT_EQ(p.samples(), c.samples);
	}
	Parsed cut(0x4342, atom2_dive({hex("BB 01 01 00 00 00 00 00")}));
	EXPECT_EQ(cut.samples(), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(cut.ctx.logged(DC_LOGLEVEL_ERROR, "Buffer overflow detected!"));

	// Exactly header and footer: no samples, no dive time.
	Parsed bare(0x4342, atom2_dive({}));
	std::vector<std::string> lines;
	EXPECT_EQ(bare.samples(&lines), DC_STATUS_SUCCESS);
	EXPECT_TRUE(lines.empty());
	unsigned int divetime = 1;
	EXPECT_EQ(dc_parser_get_field(bare.parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 0u);
	EXPECT_EQ(dc_parser_get_field(bare.parser, DC_FIELD_SALINITY, 0, nullptr), DC_STATUS_SUCCESS);
	dc_salinity_t salinity;
	EXPECT_EQ(dc_parser_get_field(bare.parser, DC_FIELD_SALINITY, 0, &salinity), DC_STATUS_UNSUPPORTED);
	dc_field_string_t text;
	EXPECT_EQ(dc_parser_get_field(bare.parser, DC_FIELD_STRING, 1, &text), DC_STATUS_UNSUPPORTED);
}

TEST(OceanicAtom2Parser, CreatedForTheFamily)
{
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Oceanic", "Atom 2.0"), 0, 0),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_OCEANIC_ATOM2);
	dc_parser_destroy(parser);
	parser = nullptr;
	// The React Pro White stores its dives as the Veo 250 family does.
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Genesis", "React Pro White"), 0, 0),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_OCEANIC_VEO250);
	dc_parser_destroy(parser);
	EXPECT_EQ(oceanic_atom2_parser_create(nullptr, ctx, 0x4342, 0), DC_STATUS_INVALIDARGS);
}
