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
