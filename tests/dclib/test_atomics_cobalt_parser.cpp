// The Cobalt parser on dives laid out byte by byte.
#include "atomics_cobalt.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/parser.h"
#include "fuzz/seeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using dcsim::bytes;
using dcsim::ByteWriter;

// One gas record, 18 bytes when written. Pressures are in psi and a metric volume in tenths of a
// litre. Samples refer to a gas by its id, not by its place in the list.
struct Gas {
	unsigned int id;
	unsigned int type; // 1 or 2 imperial, 3 metric
	unsigned int o2, he;
	unsigned int begin, volume, workpressure, primary, end;
};

// One sample, 16 bytes when written. The mbar value is absolute, so depth comes from what exceeds
// the surface pressure; ndl is in minutes.
struct Sample {
	unsigned int mbar, psi, gas, ndl, fahrenheit, flags;
};

// A dive: the 228-byte header, its gas records, `extra` 6-byte records and the samples.
bytes cobalt_dive(const std::vector<Gas> &gases, const std::vector<Sample> &samples, unsigned int extra = 0,
		  int sample_count = -1)
{
	ByteWriter w(228);
	w.seek(4).text("AB123456", 8);
	w.seek(20).u16le(2025).u8(7).u8(14).u8(9).u8(41);
	w.u8(10); // interval
	w.u8(77); // surface 77 °F = 25 °C
	// Program and boot version in hundredths: 312 reads as 3.12 and 105 as 1.05.
	w.seek(30).u16le(312).u16le(105);
	// Dive mode: 0 is open circuit; tests overwrite it with 1 for closed circuit and 3 for an
	// unknown mode.
	w.seek(36).u8(0);
	// Surface pressure in mbar, subtracted from the absolute pressures unless a calibration
	// replaces it.
	w.seek(38).u16le(1013);
	// These two counts fix where the samples start: 228 + 18 * gases + 6 * extra.
	w.seek(42).u8((unsigned int)gases.size()).u8(extra);
	// A sample_count of 0 or more is written as given, which lets a test announce samples the dive
	// does not hold.
	w.seek(80).u16le(sample_count < 0 ? (unsigned int)samples.size() : (unsigned int)sample_count);
	w.u8(4).u8(5);		       // no-fly 4:05
	w.seek(86).u16le(1013 + 3084); // 30.65 m in salt water
	// Dive time in minutes: 42 gives the 2520 seconds expected below.
	w.u16le(42);
	w.seek(228);
	for (const Gas &g : gases)
		w.u16le(g.id)
		    .u16le(g.type)
		    .u8(g.o2)
		    .u8(g.he)
		    .u16le(g.begin)
		    .u16le(g.volume)
		    .u16le(g.workpressure)
		    .u16le(g.primary)
		    .u16le(g.end)
		    .u16le(0);
	// Filler that is not zero, so that taking one of these records for a sample would change the
	// dump.
	w.fill(6 * extra, 0xEE);
	for (const Sample &s : samples)
		w.u16le(s.mbar)
		    .u16le(s.psi)
		    .u8(s.gas)
		    .u8(s.ndl)
		    .u16le(0)
		    .u8(s.fahrenheit)
		    .u16le(0)
		    .u8(s.flags)
		    .u32le(0);
	return w.data();
}

// The ids 1 and 7 differ from the positions 0 and 1, so a parser that mixes them up fails. Only
// the air tank is marked as primary, and its pressure is the one samples report.
const Gas kAir = {1, 3, 21, 0, 3000, 120, 0, 1, 500};
const Gas kNitrox = {7, 3, 50, 0, 2000, 70, 0, 0, 1800};

// A parser together with its input. The dive is kept as a member because tests pass temporaries,
// and the bytes must last as long as the parser that reads them.
struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	bytes data;

	explicit Parsed(const bytes &dive) : data(dive)
	{
		EXPECT_EQ(atomics_cobalt_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	// Runs before the members go, so the parser ends while its context and data still exist.
	~Parsed() { dc_parser_destroy(parser); }
	std::string dump() { return dcsim::dump_parser(parser); }
	bool error(const std::string &message) const { return ctx.logged(DC_LOGLEVEL_ERROR, message); }
};

dc_status_t field(dc_parser_t *parser, dc_field_type_t type, unsigned int flags, void *value)
{
	return dc_parser_get_field(parser, type, flags, value);
}

} // namespace

TEST(DcAtomicsCobaltParser, WholeDive)
{
	// Made through the family table, as the download does.
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Atomic Aquatics", "Cobalt"), 0, 0),
		  DC_STATUS_SUCCESS);
	// Two unknown 6-byte records between the gases and the samples; deco from the second sample
	// until the no-decompression time returns; a gas switch to the second record.
	const bytes dive = cobalt_dive({kAir, kNitrox},
				       {{1013 + 1005, 2900, 1, 99, 70, 0},
					{1013 + 2010, 2800, 1, 0, 68, 0x02},
					{1013 + 2010, 2700, 7, 0, 68, 0x0D},
					{1013 + 1005, 2600, 7, 3, 72, 0}},
				       2);
	ASSERT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()), DC_STATUS_SUCCESS);
	// Times advance by the 10 s interval and ndl becomes seconds: 99 * 60 = 5940. A gasmix line
	// appears only when the gas changes, and the pressure stays with tank 0 even after the switch.
	// The third sample has flag 0x02 clear but ndl still 0, so deco goes on; the fourth has ndl 3
	// and ends it.
	const std::string expected = R"(datetime 2025-07-14 09:41:00
divetime 2520
maxdepth 30.68
gasmix_count 2
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.500 he 0.000 n2 0.500
temperature_surface 25.00
tank_count 2
tank 0 gasmix 0 type 1 volume 12.00 work 0.00 begin 206.84 end 34.47
tank 1 gasmix 1 type 1 volume 7.00 work 0.00 begin 137.90 end 124.11
divemode oc
string 0 Serial: AB12-3456
string 1 Program Version: 3.12
string 2 Boot Version: 1.05
string 3 NoFly Time: 4:05
samples
time 10
  depth 10.00
  pressure 0 199.95
  gasmix 0
  temperature 21.11
  deco 0 time 5940 depth 0.00
time 20
  depth 20.00
  pressure 0 193.05
  temperature 20.00
  deco 2 time 0 depth 0.00
time 30
  depth 20.00
  pressure 0 186.16
  gasmix 1
  temperature 20.00
  event type 3 time 0 flags 0 value 0
  event type 4 time 0 flags 0 value 0
  event type 20 time 0 flags 0 value 0
  deco 2 time 0 depth 0.00
time 40
  depth 10.00
  pressure 0 179.26
  temperature 22.22
  deco 0 time 180 depth 0.00
)";
	EXPECT_EQ(dcsim::first_difference(expected, dcsim::dump_parser(parser)), "");
	dc_parser_destroy(parser);
}

TEST(DcAtomicsCobaltParser, CalibrationTanksAndModes)
{
	// An imperial tank that is also the primary one: 80 cubic feet at a working pressure of 3000
	// psi.
	bytes dive =
	    cobalt_dive({{3, 1, 32, 0, 3000, 80, 3000, 1, 700}}, {{1013 + 1005, 2900, 3, 10, 70, 0}});
	dive[36] = 1;
	Parsed p(dive);

	// Fresh water at a fixed 1000 mbar surface.
	EXPECT_EQ(atomics_cobalt_parser_set_calibration(p.parser, 100000.0, 1000 * 9.80665),
		  DC_STATUS_SUCCESS);
	double maxdepth = 0;
	ASSERT_EQ(field(p.parser, DC_FIELD_MAXDEPTH, 0, &maxdepth), DC_STATUS_SUCCESS);
	// The calibration replaces the header's 1013 mbar and the salt water default: (409700 -
	// 100000) / 9806.65 is about 31.58 m.
	EXPECT_NEAR(maxdepth, (4097 * 100.0 - 100000.0) / 9806.65, 1e-9);
	// Depth is divided by this value, so zero is refused.
	EXPECT_EQ(atomics_cobalt_parser_set_calibration(p.parser, 100000.0, 0.0), DC_STATUS_INVALIDARGS);

	dc_tank_t tank{};
	ASSERT_EQ(field(p.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_SUCCESS);
	EXPECT_EQ(tank.type, (unsigned int)DC_TANKINFO_IMPERIAL);
	// Imperial volume is the gas held at working pressure, so it is turned into water volume: 80
	// cubic feet are about 2265 l, and 2265.35 * 1.01325 / 206.84 gives 11.097 l.
	EXPECT_NEAR(tank.volume, 11.09714472, 1e-6);
	EXPECT_NEAR(tank.workpressure, 206.842718795, 1e-6);
	EXPECT_NEAR(tank.endpressure, 700 * 6894.757293168361 / 100000, 1e-9);

	dc_divemode_t mode = DC_DIVEMODE_OC;
	ASSERT_EQ(field(p.parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_SUCCESS);
	EXPECT_EQ(mode, DC_DIVEMODE_CC);

	// Bad tank types, a missing working pressure and an unknown mode are data errors.
	for (unsigned int type : {0u, 4u}) {
		bytes bad = dive;
		// Offset 2 of the first gas record is the low byte of its type.
		bad[228 + 2] = (unsigned char)type;
		Parsed q(bad);
		EXPECT_EQ(field(q.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_DATAFORMAT) << type;
	}
	bytes no_wp = dive;
	// The working pressure, at offset 10 of the record. An imperial volume cannot be converted
	// without it, while metric tanks may leave it at zero.
	no_wp[228 + 10] = no_wp[228 + 11] = 0;
	Parsed q(no_wp);
	EXPECT_EQ(field(q.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_DATAFORMAT);
	dive[36] = 3;
	Parsed r(dive);
	EXPECT_EQ(field(r.parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_DATAFORMAT);
}

TEST(DcAtomicsCobaltParser, BadDivesGiveErrorsNotReads)
{
	dc_gasmix_t gasmix{};
	dc_tank_t tank{};
	{
		// Indexes at or above the count, and a record the dive does not hold.
		bytes dive = cobalt_dive({kAir}, {});
		Parsed p(dive);
		EXPECT_EQ(field(p.parser, DC_FIELD_GASMIX, 1, &gasmix), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(field(p.parser, DC_FIELD_TANK, 1, &tank), DC_STATUS_INVALIDARGS);
		// The header now claims three gases, but the data ends after one: 228 + 18 = 246 bytes. An
		// index below the count must therefore still be checked against the length.
		dive[42] = 3;
		Parsed q(dive);
		EXPECT_EQ(field(q.parser, DC_FIELD_GASMIX, 1, &gasmix), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(field(q.parser, DC_FIELD_TANK, 2, &tank), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(dc_parser_samples_foreach(q.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	}
	{
		// Too short for the header: every operation refuses.
		bytes dive = cobalt_dive({kAir}, {});
		// One byte short of the 228-byte header.
		dive.resize(227);
		Parsed p(dive);
		dc_datetime_t dt{};
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(field(p.parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	}
	{
		// More samples counted than the dive holds.
		Parsed p(cobalt_dive({kAir}, {{2018, 2900, 1, 9, 70, 0}}, 0, 2));
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
	}
	{
		// The only gas is not marked as primary, so the sample pressures belong to no tank.
		Parsed p(cobalt_dive({kNitrox}, {{2018, 2900, 7, 9, 70, 0}}));
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error("Invalid primary tank index."));
	}
	{
		// The second sample names gas 5, while the records have ids 1 and 7.
		Parsed p(
		    cobalt_dive({kAir, kNitrox}, {{2018, 2900, 1, 9, 70, 0}, {2018, 2900, 5, 9, 70, 0}}));
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error("Invalid gas mix index."));
	}
	{
		// Another family's parser is not calibrated.
		dcsim::Context ctx;
		// A valid parser of the wrong kind must be turned down before its fields are treated as
		// Cobalt ones.
		dc_parser_t *other = nullptr;
		ASSERT_EQ(
		    dc_parser_new2(&other, ctx, dcsim::find_descriptor("Heinrichs Weikamp", "OSTC"), 0, 0),
		    DC_STATUS_SUCCESS);
		EXPECT_EQ(atomics_cobalt_parser_set_calibration(other, 101325.0, 10000.0),
			  DC_STATUS_INVALIDARGS);
		dc_parser_destroy(other);
	}
}

// Writes the seeds of the parser's fuzz corpus (first byte not used, see the fuzz target):
//   test_dc_atomics_cobalt_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_atomics_cobalt_parser.
TEST(DcAtomicsCobaltParser, DISABLED_WriteFuzzSeeds)
{
	// The same dive as in the WholeDive test, so the corpus starts from input known to reach
	// gases, extra records, events and deco.
	EXPECT_TRUE(fuzz::write_seed("seed-two-gases", 0,
				     cobalt_dive({kAir, kNitrox},
						 {{1013 + 1005, 2900, 1, 99, 70, 0},
						  {1013 + 2010, 2800, 1, 0, 68, 0x02},
						  {1013 + 2010, 2700, 7, 0, 68, 0x0D},
						  {1013 + 1005, 2600, 7, 3, 72, 0}},
						 2)));
	bytes rebreather =
	    cobalt_dive({{3, 1, 32, 0, 3000, 80, 3000, 1, 700}}, {{1013 + 1005, 2900, 3, 10, 70, 0}});
	// Closed circuit, as in the calibration test.
	rebreather[36] = 1;
	EXPECT_TRUE(fuzz::write_seed("seed-rebreather-imperial", 0, rebreather));
	// The shortest dive with a complete header and one gas.
	EXPECT_TRUE(fuzz::write_seed("seed-no-samples", 0, cobalt_dive({kAir}, {})));
	EXPECT_TRUE(fuzz::write_seed("seed-counts-more-samples", 0,
				     cobalt_dive({kAir}, {{2018, 2900, 1, 9, 70, 0}}, 0, 2)));
}
