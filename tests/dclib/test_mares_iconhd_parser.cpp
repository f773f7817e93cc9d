// The Mares Icon HD family parser: the five header layouts with their fields and samples, and
// damaged dives (sizes that disagree, lengths too short for their header, bad gas mix indexes,
// apnea depth counts beyond the dive).
#include "mares_iconhd.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/mares.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::IconHdHeader;
using dcsim::IconHdKind;

namespace
{

// Owns one context and one parser for a test. The destructor body frees the parser before the
// members go, and ctx, declared first, is destroyed last. The constructor uses EXPECT because
// gtest's fatal checks cannot stand in a constructor, so a test that depends on the parser has to
// look at the pointer itself.
struct Parser {
	Parser(const char *product, const bytes &dive) : data(dive)
	{
		EXPECT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Mares", product), 0, 0),
			  DC_STATUS_SUCCESS);
		if (parser) {
			// This has to succeed for the damaged dives as well: setting the data reports no
			// fault, and the damage shows in the calls that read the dive.
			EXPECT_EQ(dc_parser_set_data(parser, data.data(), data.size()), DC_STATUS_SUCCESS);
		}
	}
	~Parser() { dc_parser_destroy(parser); }

	dcsim::Context ctx;
	bytes data; // a copy of exactly the dive's size, so a read past it is caught
	dc_parser_t *parser = nullptr;
};

// A scuba sample: depth in 1/10 m, temperature in 1/10 °C, gas mix index.
void scuba(ByteWriter &w, unsigned int depth, unsigned int temperature, unsigned int gasmix, size_t size = 8)
{
	// Several samples go into one writer, so the padding is measured from this sample's own start
	// and not from the whole buffer.
	size_t start = w.pos();
	// The second word packs two values: the low 12 bits hold the temperature and the bits above
	// them the mix index. Mix 1 at 4.0 °C is 1 << 12 | 40 = 0x1028. A temperature of 4096 or more
	// would spill into the index.
	w.u16le(depth).u16le(gasmix << 12 | temperature);
	// Four bytes are written by now, so the default size adds 4 zeros and a size of 12 adds 8. The
	// size must be at least 4, as the subtraction is unsigned.
	w.fill(size - (w.pos() - start), 0);
}

// Three samples 5 s apart give sample times 5, 10 and 15 and a dive time of 15. No gas mix is set,
// and the parser is expected to report a single mix of air.
bytes air_dive()
{
	IconHdHeader h;
	h.nsamples = 3;
	// The fields run hour, minute, day, month, year. The month counts from 0 and the year from
	// 1900, so 6 and 123 stand for July 2023.
	h.date[0] = 9;
	h.date[1] = 5;
	h.date[2] = 20;
	h.date[3] = 6;
	h.date[4] = 123;
	h.settings = 1 << 10 | 0x10; // 5 s, fresh water
	h.maxdepth = 123;
	// The unit here is 1/8 mbar: 8104 / 8000 = 1.013 bar. The two freedive builders below store
	// whole millibars instead.
	h.atmospheric = 8104;
	h.tmin = 185;
	h.tmax = 240;
	ByteWriter w;
	scuba(w, 50, 200, 0);
	scuba(w, 123, 190, 0);
	scuba(w, 30, 185, 0);
	return dcsim::iconhd_dive(IconHdKind::Ordinary, h, w);
}

// The third mix is flagged true and is not counted, so the valid indexes are 0 and 1. Passing 1
// gives a gas change in the last sample; passing 3 gives a dive with a correct header and size
// whose last sample names a mix that does not exist.
bytes nitrox_dive(unsigned int last_gasmix)
{
	IconHdHeader h;
	h.type = 2;
	h.nsamples = 3;
	h.settings = 3 << 10; // 20 s, salt water
	h.maxdepth = 305;
	h.atmospheric = 7920;
	// Below zero, so that the field has to be read as signed: -15 must come out as -1.50.
	h.tmin = -15;
	h.tmax = 95;
	h.gasmixes = {{32, false}, {50, false}, {21, true}};
	ByteWriter w;
	scuba(w, 100, 90, 0);
	scuba(w, 305, 50, 0);
	scuba(w, 60, 40, last_gasmix);
	return dcsim::iconhd_dive(IconHdKind::Ordinary, h, w);
}

// Five samples: the fourth is followed by the tank pressure block.
bytes netready_dive(unsigned int settings, unsigned int type,
		    std::vector<std::pair<unsigned int, bool>> gasmixes, std::vector<dcsim::IconHdTank> tanks,
		    std::vector<unsigned int> gas)
{
	// The gas vector needs at least five entries, one per sample. The settings decide the units of
	// the tanks' volumes and working pressures: 0x100 for metric, 0 for imperial.
	IconHdHeader h;
	h.type = type;
	h.nsamples = 5;
	h.settings = settings;
	h.maxdepth = 180;
	h.atmospheric = 8000;
	h.tmin = 210;
	h.tmax = 220;
	h.gasmixes = gasmixes;
	h.tanks = tanks;
	ByteWriter w;
	for (unsigned int i = 0; i < 5; ++i) {
		scuba(w, 100 + 20 * i, 215, gas[i], 12);
		// The block is 8 bytes: a pressure in 1/100 bar, here 150 bar, and 6 zeros. The fifth
		// sample therefore starts 4 × 12 + 8 = 56 bytes into the samples, and a walk that missed
		// the block would read it as a sample.
		if (i == 3)
			w.u16le(15000).fill(6, 0);
	}
	return dcsim::iconhd_dive(IconHdKind::NetReady, h, w);
}

// Type 1 is a gauge dive and reports no gas mix. Date fields left unset keep the header's default
// of 2024-06-15 10:30, so this dive is at 10:45; NewDataForgetsThePreviousDive tells it from the
// freedive by that minute.
bytes smart_gauge_dive()
{
	IconHdHeader h;
	h.type = 1;
	h.nsamples = 2;
	h.date[1] = 45;
	h.maxdepth = 77;
	h.atmospheric = 8040;
	h.tmin = 150;
	h.tmax = 160;
	ByteWriter w;
	scuba(w, 40, 160, 0);
	scuba(w, 77, 150, 0);
	return dcsim::iconhd_dive(IconHdKind::Smart, h, w);
}

// A record here is a whole dive, not a point in time. Each one gives two samples, the end of the
// surface time at depth 0 and the end of the dive at its maximum depth: 10, 10 + 40 = 50, 50 + 70
// = 120, 120 + 55 = 175. The dive time is the sum under water, 40 + 55 = 95.
bytes smart_freedive()
{
	IconHdHeader h;
	h.type = 3;
	h.nsamples = 2;
	h.date[0] = 14;
	h.date[1] = 2;
	h.maxdepth = 200;
	h.atmospheric = 1013;
	h.tmin = 230;
	h.tmax = 250;
	ByteWriter w;
	w.u16le(105).u16le(40).u16le(10); // maximum depth, dive time, surface time before
	w.u16le(200).u16le(55).u16le(70);
	return dcsim::iconhd_dive(IconHdKind::SmartFreedive, h, w);
}

// Four depth samples per second (8 bytes), of which the first counts.
bytes apnea_dive(unsigned int first_count = 2, unsigned int divetime = 3, unsigned int settings = 2 << 9 | 25)
{
	IconHdHeader h;
	h.type = 3;
	h.nsamples = 2;
	h.date[0] = 8;
	h.date[1] = 0;
	// From bit 9 up the settings give the sample rate, 2 for four per second and 3 for eight. The
	// low part, 25, becomes the water density 1025.
	h.settings = settings;
	// Seconds under water in both dives, 2 + 1 by default. The expected size comes from this field
	// and not from the counts in the records: 2 × 14 bytes of records and 3 × 8 bytes of depths
	// make 52. A false first_count thus passes the size check and fails in the walk.
	h.divetime = divetime;
	h.atmospheric = 1020;
	h.maxdepth = 150;
	h.tmin = 260;
	h.tmax = 270;
	ByteWriter w;
	// A record is 14 bytes, followed by its depths. The clock runs on through both: surface until
	// 5, depths at 6 and 7, surface until 7 + 7 = 14, last depth at 15.
	w.u16le(0).u16le(first_count).u16le(5).fill(8, 0);
	w.u16le(120).u16le(121).u16le(122).u16le(123);
	w.u16le(150).u16le(151).u16le(152).u16le(153);
	w.u16le(0).u16le(1).u16le(7).fill(8, 0);
	w.u16le(90).u16le(91).u16le(92).u16le(93);
	return dcsim::iconhd_dive(IconHdKind::Apnea, h, w);
}

// Compares the full text dump of each layout, so an extra, missing or reordered line fails too. A
// gas mix line appears at the first sample and then only when the mix changes.
TEST(MaresIconHdParser, DivesDumpAsExpected)
{
	// The imperial tank is converted: 3000 psi is 206.84 bar, and 80 cubic feet, about 2265
	// litres, divided by the 204.1 atmospheres of that pressure give 11.10 litres. A tank without
	// a matching gas mix shows 4294967295, the largest 32-bit value, as its mix.
	struct Case {
		const char *what;
		const char *product;
		bytes dive;
		// The raw strings begin right after the opening parenthesis, because a line break there
		// would count as a difference.
		std::string expected;
	} cases[] = {
	    {"Icon HD air", "Icon HD", air_dive(), R"(datetime 2023-07-20 09:05:00
divetime 15
maxdepth 12.30
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
salinity fresh 0.0
atmospheric 1.0130
temperature_minimum 18.50
temperature_maximum 24.00
tank_count 0
divemode oc
samples
time 5
  depth 5.00
  temperature 20.00
  gasmix 0
time 10
  depth 12.30
  temperature 19.00
time 15
  depth 3.00
  temperature 18.50
)"},
	    {"Puck 2 nitrox", "Puck 2", nitrox_dive(1), R"(datetime 2024-06-15 10:30:00
divetime 60
maxdepth 30.50
gasmix_count 2
gasmix 0 o2 0.320 he 0.000 n2 0.680
gasmix 1 o2 0.500 he 0.000 n2 0.500
salinity salt 0.0
atmospheric 0.9900
temperature_minimum -1.50
temperature_maximum 9.50
tank_count 0
divemode oc
samples
time 20
  depth 10.00
  temperature 9.00
  gasmix 0
time 40
  depth 30.50
  temperature 5.00
time 60
  depth 6.00
  temperature 4.00
  gasmix 1
)"},
	    {"Net Ready metric tanks", "Icon HD Net Ready",
	     netready_dive(0x100, 0, {}, {{20000, 5000, 12, 232}, {18000, 0, 10, 200}, {0, 36000, 0, 0}},
			   {0, 0, 0, 0, 0}),
	     R"(datetime 2024-06-15 10:30:00
divetime 5
maxdepth 18.00
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
salinity salt 0.0
atmospheric 1.0000
temperature_minimum 21.00
temperature_maximum 22.00
tank_count 2
tank 0 gasmix 0 type 1 volume 12.00 work 232.00 begin 200.00 end 50.00
tank 1 gasmix 4294967295 type 1 volume 10.00 work 200.00 begin 180.00 end 0.00
divemode oc
samples
time 1
  depth 10.00
  temperature 21.50
  gasmix 0
time 2
  depth 12.00
  temperature 21.50
time 3
  depth 14.00
  temperature 21.50
time 4
  depth 16.00
  temperature 21.50
  pressure 0 150.00
time 5
  depth 18.00
  temperature 21.50
)"},
	    {"Net Ready imperial tank, second mix without tank", "Icon HD Net Ready",
	     netready_dive(0, 2, {{21, false}, {32, false}, {0, true}}, {{20700, 5000, 80, 3000}},
			   {0, 0, 1, 1, 1}),
	     R"(datetime 2024-06-15 10:30:00
divetime 5
maxdepth 18.00
gasmix_count 2
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.320 he 0.000 n2 0.680
salinity salt 0.0
atmospheric 1.0000
temperature_minimum 21.00
temperature_maximum 22.00
tank_count 1
tank 0 gasmix 0 type 2 volume 11.10 work 206.84 begin 207.00 end 50.00
divemode oc
samples
time 1
  depth 10.00
  temperature 21.50
  gasmix 0
time 2
  depth 12.00
  temperature 21.50
time 3
  depth 14.00
  temperature 21.50
  gasmix 1
time 4
  depth 16.00
  temperature 21.50
time 5
  depth 18.00
  temperature 21.50
)"},
	    {"Smart gauge", "Smart", smart_gauge_dive(), R"(datetime 2024-06-15 10:45:00
divetime 2
maxdepth 7.70
gasmix_count 0
salinity salt 0.0
atmospheric 1.0050
temperature_minimum 15.00
temperature_maximum 16.00
tank_count 0
divemode gauge
samples
time 1
  depth 4.00
  temperature 16.00
time 2
  depth 7.70
  temperature 15.00
)"},
	    {"Smart freedive", "Smart", smart_freedive(), R"(datetime 2024-06-15 14:02:00
divetime 95
maxdepth 20.00
gasmix_count 0
salinity salt 0.0
atmospheric 1.0130
temperature_minimum 23.00
temperature_maximum 25.00
tank_count 0
divemode freedive
samples
time 10
  depth 0.00
time 50
  depth 10.50
time 120
  depth 0.00
time 175
  depth 20.00
)"},
	    {"Smart Apnea, four samples per second", "Smart Apnea", apnea_dive(),
	     R"(datetime 2024-06-15 08:00:00
divetime 3
maxdepth 15.00
gasmix_count 0
salinity salt 1025.0
atmospheric 1.0200
temperature_minimum 26.00
temperature_maximum 27.00
tank_count 0
divemode freedive
samples
time 5
  depth 0.00
time 6
  depth 12.00
time 7
  depth 15.00
time 14
  depth 0.00
time 15
  depth 9.00
)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Parser p(c.product, c.dive);
		ASSERT_NE(p.parser, nullptr);
		std::string dump = dcsim::dump_parser(p.parser);
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		// Two of these dives log warnings, which the next test checks; a readable dive must still
		// log no error.
		EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

TEST(MaresIconHdParser, WarningsForWhatCannotBeShown)
{
	// Without a callback the samples are still walked, and that is what raises the warnings. Three
	// seconds with four depths each must give one warning, not three.
	Parser apnea("Smart Apnea", apnea_dive());
	ASSERT_EQ(dc_parser_samples_foreach(apnea.parser, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(apnea.ctx.messages(DC_LOGLEVEL_WARNING),
		  std::vector<std::string>{"Multiple samples per second are not supported!"});

	// The pressure block follows the fourth sample, where mix 1 is in use, but the dive has one
	// tank, for mix 0. The 150 bar cannot be assigned, so it is left out of the samples and
	// reported here.
	Parser net("Icon HD Net Ready", netready_dive(0, 2, {{21, false}, {32, false}, {0, true}},
						      {{20700, 5000, 80, 3000}}, {0, 0, 1, 1, 1}));
	ASSERT_EQ(dc_parser_samples_foreach(net.parser, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(net.ctx.messages(DC_LOGLEVEL_WARNING),
		  std::vector<std::string>{"Invalid tank with non-zero pressure."});
}

TEST(MaresIconHdParser, NetReadySizeCountsTheTankBlocks)
{
	IconHdHeader h;
	h.nsamples = 10;
	// A tank block follows each full group of four samples, so ten samples have 10 / 4 = 2 blocks
	// and the last two samples have none. Rounding up would expect a third block and reject the
	// dive.
	bytes dive = dcsim::iconhd_dive(IconHdKind::NetReady, h, bytes(10 * 12 + 2 * 8, 0));
	// Pins the builder's size first: 136 bytes of samples and blocks, and 132 around them.
	ASSERT_EQ(dive.size(), 268u);
	Parser p("Icon HD Net Ready", dive);
	dc_datetime_t dt;
	EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_SUCCESS);
}

// Overwrites the little-endian length in the first four bytes. The dive is taken by value and
// keeps its real size, so the stored length and the data can be made to disagree while the
// caller's copy stays intact.
bytes with_length(bytes dive, unsigned int length)
{
	for (unsigned int i = 0; i < 4; ++i)
		dive[i] = (length >> (8 * i)) & 0xFF;
	return dive;
}

TEST(MaresIconHdParser, DamagedDivesGiveDataFormatErrors)
{
	const std::string overflow = "Buffer overflow detected!";
	const std::string unequal = "Calculated and stored size are not equal.";
	const bytes air = air_dive();
	bytes grown = air;
	// The low byte of the sample count lies 90 bytes before the end. It goes from 3 to 4, so the
	// calculated size is 8 bytes above the stored one.
	grown[grown.size() - 90] += 1; // one sample more than stored
	// A stored length shorter than the header: the Smart's last four bytes still read as a header.
	bytes short_smart = with_length(smart_gauge_dive(), 40);
	// 2 × dive time × 8 samples per second is 2^32: in 32 bits the size would match exactly.
	IconHdHeader wrap;
	// Rate 3 is eight samples per second. With 2^28 seconds the product 2 × 2^28 × 8 leaves zero
	// in its low 32 bits, which is just what the empty sample data below would satisfy.
	wrap.settings = 3 << 9;
	wrap.divetime = 0x10000000;
	const bytes apnea_wrap = dcsim::iconhd_dive(IconHdKind::Apnea, wrap, {});
	// With a length of 40 these are the last four bytes. The type sits two bytes before the end,
	// here at 38, so the zeros make it type 0.
	short_smart[36] = 2;
	short_smart[37] = short_smart[38] = short_smart[39] = 0;
	struct Case {
		const char *what;
		const char *product;
		bytes dive;
		std::string message;
	} cases[] = {
	    {"shorter than the trailer", "Icon HD", bytes(air.begin(), air.begin() + 95), overflow},
	    {"stored length beyond the data", "Icon HD", with_length(air, (unsigned int)air.size() + 1),
	     overflow},
	    {"stored length below the trailer", "Icon HD", with_length(air, 20), overflow},
	    {"stored length below the header", "Smart", short_smart, overflow},
	    {"sample count disagrees", "Icon HD", grown, unequal},
	    {"apnea size that wraps in 32 bits", "Smart Apnea", apnea_wrap, unequal},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Parser p(c.product, c.dive);
		dc_datetime_t dt;
		unsigned int u = 0;
		// The three calls are separate ways into the same check. A failure in the first must not
		// leave state behind that lets a later one succeed.
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &u), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
	}
}

TEST(MaresIconHdParser, BadSampleContentEndsTheWalk)
{
	struct Case {
		const char *what;
		const char *product;
		bytes dive;
		std::string message;
		size_t times; // samples delivered before the fault
	} cases[] = {
	    {"gas mix index 3 of two mixes", "Puck 2", nitrox_dive(3), "Invalid gas mix index.", 3},
	    // The counts claim 50 depth samples where the dive holds room for 3.
	    {"apnea counts beyond the dive", "Smart Apnea", apnea_dive(50), "Buffer overflow detected!", 0},
	};
	// In both dives the stored size agrees with the header, so the error comes out of the walk
	// itself. The callback counts the time samples, which shows how far the walk got: the bad mix
	// is found after the third time was delivered, the bad apnea count before the first.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Parser p(c.product, c.dive);
		size_t times = 0;
		EXPECT_EQ(dc_parser_samples_foreach(
			      p.parser,
			      [](dc_sample_type_t type, dc_sample_value_t, void *n) {
				      if (type == DC_SAMPLE_TIME)
					      ++*static_cast<size_t *>(n);
			      },
			      &times),
			  DC_STATUS_DATAFORMAT);
		EXPECT_EQ(times, c.times);
		EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
	}
}

TEST(MaresIconHdParser, FieldIndexesAndTankPressuresAreChecked)
{
	// With imperial units the volume is worked out from the working pressure, so tank 0, whose
	// working pressure is 0, is a data error. Tank 1 has 3000 and converts, and index 2 is past
	// the end, which is the caller's error.
	Parser imperial("Icon HD Net Ready",
			netready_dive(0, 0, {}, {{20000, 0, 80, 0}, {10000, 0, 80, 3000}}, {0, 0, 0, 0, 0}));
	dc_tank_t tank;
	dc_gasmix_t mix;
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_TANK, 1, &tank), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_TANK, 2, &tank), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_GASMIX, 1, &mix), DC_STATUS_INVALIDARGS);
	// The average depth is not offered by this parser; mix merely gives the call somewhere to
	// point.
	EXPECT_EQ(dc_parser_get_field(imperial.parser, DC_FIELD_AVGDEPTH, 0, &mix), DC_STATUS_UNSUPPORTED);
}

TEST(MaresIconHdParser, NewDataForgetsThePreviousDive)
{
	Parser p("Smart", smart_freedive());
	// Starts at a value the parser would not give, so the 0 below proves that the field was
	// written.
	unsigned int ngases = 9;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &ngases), DC_STATUS_SUCCESS);
	EXPECT_EQ(ngases, 0u);
	bytes smart_air = smart_gauge_dive();
	smart_air[smart_air.size() - 2] = 0; // type 0: air
	// The same parser now gets a different dive. The gas count must go from 0 to 1 and the minute
	// from 2 to 45; a header kept from the first dive would fail both.
	ASSERT_EQ(dc_parser_set_data(p.parser, smart_air.data(), smart_air.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &ngases), DC_STATUS_SUCCESS);
	EXPECT_EQ(ngases, 1u);
	dc_datetime_t dt;
	ASSERT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
	EXPECT_EQ(dt.minute, 45);

	// A name the driver did not know parses as an Icon HD.
	dc_parser_t *unknown = nullptr;
	// This parser borrows the context of p, so it is destroyed before p leaves scope.
	ASSERT_EQ(mares_iconhd_parser_create(&unknown, p.ctx, 0), DC_STATUS_SUCCESS);
	bytes air = air_dive();
	ASSERT_EQ(dc_parser_set_data(unknown, air.data(), air.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_datetime(unknown, &dt), DC_STATUS_SUCCESS);
	EXPECT_EQ(dt.hour, 9);
	dc_parser_destroy(unknown);
	EXPECT_EQ(mares_iconhd_parser_create(nullptr, p.ctx, 0), DC_STATUS_INVALIDARGS);
}

// Writes the seeds of the parser's fuzz corpus (first byte: the model, see the fuzz target):
//   test_dc_mares_iconhd_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_mares_iconhd_parser.
TEST(MaresIconHdParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// The ASSERT inside leaves just the lambda: a file that cannot be opened fails the test, and
	// the remaining seeds are still written.
	auto write = [&](const std::string &name, unsigned char kind, const bytes &dive) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(kind, f);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	write("seed-ordinary", 0, air_dive());
	write("seed-nitrox", 0, nitrox_dive(1));
	// The same dive as the seed before, under another model byte.
	write("seed-puck2", 4, nitrox_dive(1));
	write("seed-netready", 1,
	      netready_dive(0, 2, {{21, false}, {32, false}, {0, true}}, {{20700, 5000, 80, 3000}},
			    {0, 0, 1, 1, 1}));
	write("seed-smart", 2, smart_gauge_dive());
	write("seed-smart-freedive", 2, smart_freedive());
	write("seed-apnea", 3, apnea_dive());
}

} // namespace
