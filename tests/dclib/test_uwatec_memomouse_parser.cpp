// The parser of the Aladin and Memomouse dive records: header fields, the gas mix of air, nitrox and
// oxygen models, the samples with their deco bits, events and vendor bytes, and damaged records.
#include "uwatec_memomouse.h"

#include "sim/bytes.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <string>

using dcsim::bytes;
using dcsim::hex;

namespace
{

// A record: serial, model, flags, BCD minutes, depth (units of 10/64 m in bits 15-6), two bytes,
// tank pressure, start, temperature (1/4 °C), profile length, then a profile header of `header`
// bytes with the oxygen setting at its byte 23, then the samples.
bytes record(unsigned char model, unsigned char flags, unsigned char minutes, unsigned char tank,
	     unsigned int header, unsigned char oxygen, const bytes &samples)
{
	// The profile header starts as `header` zero bytes, so a case that passes no oxygen setting
	// gets a defined 0 there.
	dcsim::ByteWriter profile(header, 0x00);
	// Only headers longer than 23 bytes have room for the setting. The 22-byte and 10-byte headers
	// drop the argument, and the "short profile" case uses this to check that a 0xA4 model without
	// the byte falls back to air (0.210).
	if (header > 23)
		profile.seek(23).u8(oxygen);
	// The seek matters for the 25-byte header: after the oxygen byte the writer stands at 24, and
	// without it the samples would start one byte early.
	profile.seek(header).raw(samples);
	// The fixed part takes 18 bytes up to and including the length, which counts the profile
	// header as well as the samples. The "shorter than a header" case is the same layout cut to 17
	// bytes.
	return dcsim::ByteWriter()
	    .u24be(0x0A0B0C)
	    .u8(model)
	    .u8(flags)
	    .u8(minutes)
	    .u16be(128 << 6) // 20 m
	    .u16be(0)
	    .u8(tank)
	    .u32le(1000)
	    .u8(0xF8) // -2 °C
	    .u16le(profile.size())
	    .raw(profile);
}

// Parses one record with fixed clocks, so that the expected dates do not depend on when the test
// runs. The record starts at device time 1000 and the device clock reads 7200 ticks more. Ticks
// are half seconds, so the dive began 3600 s before 1700000000 (22:13:20 UTC), which gives the
// 21:13:20 in each dump.
std::string parse(const bytes &data)
{
	dc_parser_t *parser = nullptr;
	EXPECT_EQ(uwatec_memomouse_parser_create(&parser, nullptr, 1000 + 7200, 1700000000),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_set_data(parser, data.data(), data.size()), DC_STATUS_SUCCESS);
	std::string out = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return out;
}

// Compares full dumps, so an extra or a lost field fails as well as a wrong value. In the first
// case BCD 0x45 is 45 minutes, the flag adds 100, and 145 * 60 gives 8700 s. A sample is two
// bytes, high byte first, with the depth above the low six bits: 14 05 is 12.5 m with bits 0 and 2
// set, which must give deco 2 and event 3.
TEST(UwatecMemomouseParser, Records)
{
	// Depth 12.5 m (80 << 6) with the deco and ascent bits, then 15 m (96 << 6) with all event bits.
	const bytes samples1 = hex("14 05  18 3E  18 00 AB  14 00");
	struct Case {
		const char *name;
		bytes data;
		std::string expected;
	};
	// Samples are 20 s apart, so vendor bytes follow each third sample: one for model 0x3F, two
	// for 0xA4. A fourth sample starts a new minute and has none after it. In the "missing vendor
	// byte" case the stream ends right after the third sample, so that sample is still delivered
	// before the error -9 (DC_STATUS_DATAFORMAT).
	const Case cases[] = {
	    {"Pro: 100-minute flag, tank, one vendor byte a minute",
	     record(0x3F, 0x04, 0x45, 200, 22, 0, samples1), R"(datetime 2023-11-14 21:13:20 tz 0
divetime 8700
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum -2.00
tank_count 1
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 200.00 end 0.00
samples
time 20
  depth 12.50
  gasmix 0
  deco 2 time 0 depth 0.00
  event type 3 time 0 flags 0 value 0
time 40
  depth 15.00
  deco 0 time 0 depth 0.00
  event type 2 time 0 flags 0 value 0
  event type 3 time 0 flags 0 value 0
  event type 4 time 0 flags 0 value 0
  event type 5 time 0 flags 0 value 0
  event type 6 time 0 flags 0 value 0
time 60
  depth 15.00
  deco 0 time 0 depth 0.00
  vendor 1 1 AB
time 80
  depth 12.50
  deco 0 time 0 depth 0.00
)"},
	    {"Air Z O2: 25-byte header, oxygen setting, two vendor bytes",
	     record(0xA4, 0x00, 0x12, 0, 25, 40, hex("14 00 14 00 14 00 AB CD")),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime 720
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.400 he 0.000 n2 0.600
temperature_minimum -2.00
tank_count 0
samples
time 20
  depth 12.50
  gasmix 0
  deco 0 time 0 depth 0.00
time 40
  depth 12.50
  deco 0 time 0 depth 0.00
time 60
  depth 12.50
  deco 0 time 0 depth 0.00
  vendor 1 2 ABCD
)"},
	    {"Air Z Nitrox: nitrox steps", record(0xF4, 0x00, 0x30, 0, 24, 0x06, hex("14 00")),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime 1800
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
temperature_minimum -2.00
tank_count 0
samples
time 20
  depth 12.50
  gasmix 0
  deco 0 time 0 depth 0.00
)"},
	    {"Air Twin: tank in 20 psi steps", record(0x1C, 0x00, 0x05, 10, 22, 0, {}),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime 300
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum -2.00
tank_count 1
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 13.79 end 0.00
samples
)"},
	    {"missing vendor byte", record(0x3F, 0x00, 0x01, 0, 22, 0, hex("14 00 14 00 14 00")),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime 60
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum -2.00
tank_count 0
samples
time 20
  depth 12.50
  gasmix 0
  deco 0 time 0 depth 0.00
time 40
  depth 12.50
  deco 0 time 0 depth 0.00
time 60
  depth 12.50
  deco 0 time 0 depth 0.00
samples error -9
)"},
	    {"short profile: air", record(0xA4, 0x00, 0x01, 0, 10, 0, {}),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime 60
maxdepth 20.00
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum -2.00
tank_count 0
samples
)"},
	    {"shorter than a header", hex("0A 0B 0C 3F 00 01 20 00 00 00 00 E8 03 00 00 F8 00"),
	     R"(datetime 2023-11-14 21:13:20 tz 0
divetime error -9
maxdepth error -9
avgdepth error -9
gasmix_count error -9
salinity error -9
atmospheric error -9
temperature_surface error -9
temperature_minimum error -9
temperature_maximum error -9
tank_count error -9
divemode error -9
samples error -9
)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string out = parse(c.data);
		// An empty result means that the texts are equal; otherwise the failure message shows
		// where they part.
		EXPECT_EQ(dcsim::first_difference(c.expected, out), "");
	}
}

// Checks that an index equal to the count is refused for gases and tanks, and that the counts
// belong to the record now loaded.
TEST(UwatecMemomouseParser, IndicesPastTheCounts)
{
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(uwatec_memomouse_parser_create(&parser, nullptr, 0, 0), DC_STATUS_SUCCESS);
	// The two records differ only in the tank pressure byte. A pressure of 0 means no tank, so the
	// tank count is 1 for the first and 0 for the second.
	const bytes with_tank = record(0x3F, 0, 0x10, 200, 22, 0, {});
	const bytes no_tank = record(0x3F, 0, 0x10, 0, 22, 0, {});
	dc_gasmix_t gasmix = {};
	dc_tank_t tank = {};
	ASSERT_EQ(dc_parser_set_data(parser, with_tank.data(), with_tank.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 0, &gasmix), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 1, &gasmix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TANK, 1, &tank), DC_STATUS_INVALIDARGS);
	// The same parser takes the second record. If it kept the tank count of the first, index 0
	// would still succeed below.
	ASSERT_EQ(dc_parser_set_data(parser, no_tank.data(), no_tank.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_INVALIDARGS);
	dc_parser_destroy(parser);
}

} // namespace
