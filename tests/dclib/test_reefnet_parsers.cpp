// The Reefnet parsers: pressure readings turned into depths with the calibration, dive times from
// the recorder clock, and dives too short for their header.
#include "reefnet_common.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "fuzz/seeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

// The device clock and the host time of the same moment. A dive's start counts in device ticks, so
// its date is SYSTIME - (DEVTIME - start): a start of DEVTIME gives 22:13:20 and DEVTIME - 3600
// gives 21:13:20. Stored little-endian, DEVTIME is the 40 42 0F 00 seen in the handwritten dives
// below.
const unsigned int DEVTIME = 1000000;
const dc_ticks_t SYSTIME = 1700000000; // 2023-11-14 22:13:20 UTC

// Builds a parser with a fixed clock pair and gives it the dive. The checks are EXPECT because
// gtest's ASSERT macros need a function returning void, so a failed creation comes back as nullptr
// and callers assert on that. The caller destroys the parser.
dc_parser_t *make(dcsim::Context &ctx, dc_family_t family, const bytes &dive)
{
	dc_parser_t *parser = nullptr;
	EXPECT_EQ(dc_parser_new2(&parser, ctx, dcsim::first_of_family(family), DEVTIME, SYSTIME),
		  DC_STATUS_SUCCESS);
	if (parser) {
		EXPECT_EQ(dc_parser_set_data(parser, dive.data(), dive.size()), DC_STATUS_SUCCESS);
	}
	return parser;
}

// Collects what a sample walk reports, one list per kind of value. The lists are not aligned by
// index: the Sensus dive yields 20 times and 20 depths but only 4 temperatures. Other sample types
// are dropped.
struct Samples {
	std::vector<unsigned int> times;
	std::vector<double> depths;
	std::vector<double> temperatures;
	// Static because the C callback carries no object; the target Samples arrives through
	// userdata.
	static void cb(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
	{
		auto *self = static_cast<Samples *>(userdata);
		if (type == DC_SAMPLE_TIME)
			self->times.push_back(value.time);
		else if (type == DC_SAMPLE_DEPTH)
			self->depths.push_back(value.depth);
		else if (type == DC_SAMPLE_TEMPERATURE)
			self->temperatures.push_back(value.temperature);
	}
};

// For dives whose walk must succeed. The test of short dives calls the walk itself, since it
// expects errors there.
Samples samples_of(dc_parser_t *parser)
{
	Samples s;
	EXPECT_EQ(dc_parser_samples_foreach(parser, Samples::cb, &s), DC_STATUS_SUCCESS);
	return s;
}

bytes sensus_dive(unsigned int start)
{
	// Interval 10 s; samples 13 (surface), 53, 73, then 17 readings of 13 end the dive. Temperatures
	// (in °F) follow samples 0, 6, 12 and 18.
	dcsim::ByteWriter w;
	// Seven header bytes: marker FF, interval, four bytes of start time, then FE. Samples follow
	// directly.
	w.u8(0xFF).u8(10).u32le(start).u8(0xFE);
	std::vector<unsigned int> depths = {13, 53, 73};
	depths.insert(depths.end(), 17, 13);
	for (size_t i = 0; i < depths.size(); ++i) {
		w.u8(depths[i]);
		// With i at 0, 6, 12 and 18 this writes 50, 56, 62 and 68 °F, which the dump shows as
		// 10.00, 13.33, 16.67 and 20.00 °C.
		if (i % 6 == 0)
			w.u8(50 + i);
	}
	return w;
}

// Each sample is one 16-bit word, with the temperature in the upper 7 bits and the depth in the
// lower 9. From 33 to 66 the raw value rises by 33 feet of sea water, about one atmosphere, hence
// 10.08 m.
bytes pro_dive(unsigned int start)
{
	// Interval 20 s; raw 33 (surface) at 68 °F, 66 at 50 °F; footer.
	return dcsim::ByteWriter()
	    .u32le(0)
	    .u16le(20)
	    .u32le(start)
	    .u16le((68u << 9) | 33)
	    .u16le((50u << 9) | 66)
	    .u16le(0xFFFF);
}

// Each sample is a pair of 16-bit values, temperature before pressure. Temperatures are in
// hundredths of a kelvin, so 29315 is 293.15 K or 20.00 °C. Pressures are in mbar: 2013 is 201300
// Pa, and (201300 - 101325) / 10051.81625 gives 9.95 m.
bytes ultra_dive(unsigned int start)
{
	// Interval 10 s, threshold 1100 mbar: 1013 (below, not counted), 2013, 3013; 20.00 °C, 15.00 °C.
	return dcsim::ByteWriter()
	    .u32le(0)
	    .u32le(start)
	    .u16le(10)
	    .u16le(1100)
	    .u32le(0x01010101)
	    .u16le(29315)
	    .u16le(1013)
	    .u16le(29315)
	    .u16le(2013)
	    .u16le(28815)
	    .u16le(3013)
	    .u32le(0xFFFFFFFF);
}

TEST(ReefnetParsers, DivesDumpAsExpected)
{
	struct Case {
		dc_family_t family;
		bytes dive;
		// Compared as text, so the order inside a sample counts: the Sensus reports depth before
		// temperature, the other two temperature first. The Ultra dive runs to time 30 yet has a
		// divetime of 20, because 1013 lies under the 1100 threshold and only two intervals of 10
		// s count. The Sensus divetime includes the closing surface readings: 20 samples of 10 s
		// make 200.
		std::string expected;
	} cases[] = {
	    {DC_FAMILY_REEFNET_SENSUS, sensus_dive(DEVTIME), R"(datetime 2023-11-14 22:13:20 tz 0
divetime 200
maxdepth 18.33
gasmix_count 0
divemode gauge
samples
time 10
  depth 0.00
  temperature 10.00
time 20
  depth 12.22
time 30
  depth 18.33
time 40
  depth 0.00
time 50
  depth 0.00
time 60
  depth 0.00
time 70
  depth 0.00
  temperature 13.33
time 80
  depth 0.00
time 90
  depth 0.00
time 100
  depth 0.00
time 110
  depth 0.00
time 120
  depth 0.00
time 130
  depth 0.00
  temperature 16.67
time 140
  depth 0.00
time 150
  depth 0.00
time 160
  depth 0.00
time 170
  depth 0.00
time 180
  depth 0.00
time 190
  depth 0.00
  temperature 20.00
time 200
  depth 0.00
)"},
	    {DC_FAMILY_REEFNET_SENSUSPRO, pro_dive(DEVTIME - 3600), R"(datetime 2023-11-14 21:13:20 tz 0
divetime 40
maxdepth 10.08
gasmix_count 0
divemode gauge
samples
time 20
  temperature 20.00
  depth 0.00
time 40
  temperature 10.00
  depth 10.08
)"},
	    {DC_FAMILY_REEFNET_SENSUSULTRA, ultra_dive(DEVTIME), R"(datetime 2023-11-14 22:13:20 tz 0
divetime 20
maxdepth 19.89
gasmix_count 0
divemode gauge
samples
time 10
  temperature 20.00
  depth -0.00
time 20
  temperature 20.00
  depth 9.95
time 30
  temperature 15.00
  depth 19.89
)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.family);
		dcsim::Context ctx;
		dc_parser_t *parser = make(ctx, c.family, c.dive);
		ASSERT_NE(parser, nullptr);
		std::string dump = dcsim::dump_parser(parser);
		// An empty string means that the texts agree; otherwise the whole dump is printed with the
		// failure.
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		dc_parser_destroy(parser);
	}
}

using calibrate_fn = dc_status_t (*)(dc_parser_t *, double, double);

// Ties a dive to the calibration function of its own family, since each parser accepts only its
// own.
struct Kind {
	dc_family_t family;
	bytes dive;
	calibrate_fn calibrate;
};

std::vector<Kind> kinds()
{
	return {
	    {DC_FAMILY_REEFNET_SENSUS, sensus_dive(DEVTIME), reefnet_sensus_parser_set_calibration},
	    {DC_FAMILY_REEFNET_SENSUSPRO, pro_dive(DEVTIME), reefnet_sensuspro_parser_set_calibration},
	    {DC_FAMILY_REEFNET_SENSUSULTRA, ultra_dive(DEVTIME), reefnet_sensusultra_parser_set_calibration},
	};
}

TEST(ReefnetParsers, TheSurfaceReadingIsZeroDepthWithTheDefaultCalibration)
{
	for (const auto &k : kinds()) {
		SCOPED_TRACE(k.family);
		dcsim::Context ctx;
		dc_parser_t *parser = make(ctx, k.family, k.dive);
		ASSERT_NE(parser, nullptr);
		Samples s = samples_of(parser);
		ASSERT_FALSE(s.depths.empty());
		// Sensus 13, Sensus Pro 33 are the surface; the Sensus Ultra reads 1013 mbar there.
		const double surface = k.family == DC_FAMILY_REEFNET_SENSUSULTRA ? -25.0 / 10051.81625 : 0.0;
		// The Ultra's 1013 mbar is 101300 Pa, 25 Pa under the default 101325 Pa, so its first
		// depth is slightly negative, about -0.0025 m. The other two count from a raw surface
		// value and land on zero.
		EXPECT_NEAR(s.depths[0], surface, 1e-9);
		dc_parser_destroy(parser);
	}
}

TEST(ReefnetParsers, ACalibrationChangesEveryDepthAndNothingElse)
{
	for (const auto &k : kinds()) {
		SCOPED_TRACE(k.family);
		dcsim::Context ctx;
		dc_parser_t *parser = make(ctx, k.family, k.dive);
		ASSERT_NE(parser, nullptr);
		Samples before = samples_of(parser);
		double maxdepth_before = 0;
		unsigned int divetime_before = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &maxdepth_before),
			  DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime_before),
			  DC_STATUS_SUCCESS);

		// Fresh water at altitude.
		EXPECT_EQ(k.calibrate(parser, 90000.0, 1000.0 * 9.80665), DC_STATUS_SUCCESS);
		// The fields were already read once with the old calibration. Setting the data again makes
		// the parser start afresh, so the second round does not rest on results kept from the
		// first.
		EXPECT_EQ(dc_parser_set_data(parser, k.dive.data(), k.dive.size()), DC_STATUS_SUCCESS);
		Samples after = samples_of(parser);
		double maxdepth_after = 0;
		unsigned int divetime_after = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &maxdepth_after),
			  DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime_after),
			  DC_STATUS_SUCCESS);

		// Must hold before the loop, which indexes both lists with one counter.
		ASSERT_EQ(before.depths.size(), after.depths.size());
		// The margin of 1 m fits the smallest shift, at the surface: (101325 - 90000) / 9806.65 is
		// about 1.15 m. Deeper samples move further, as fresh water also gives more metres per
		// pascal. A calibration closer to the default would need a smaller margin.
		for (size_t i = 0; i < before.depths.size(); ++i)
			EXPECT_GT(after.depths[i], before.depths[i] + 1.0) << i;
		EXPECT_GT(maxdepth_after, maxdepth_before + 1.0);
		EXPECT_EQ(divetime_after, divetime_before);
		// Exact equality of doubles is intended: pressure calibration has no part in the
		// temperatures.
		EXPECT_EQ(after.temperatures, before.temperatures);
		EXPECT_EQ(after.times, before.times);
		dc_parser_destroy(parser);
	}
}

TEST(ReefnetParsers, CalibrationBelongsToItsOwnParser)
{
	dcsim::Context ctx;
	// The dive is a temporary that ends with this statement, so the calls below check arguments
	// only and ask for no samples or fields.
	dc_parser_t *parser = make(ctx, DC_FAMILY_REEFNET_SENSUS, sensus_dive(DEVTIME));
	ASSERT_NE(parser, nullptr);
	EXPECT_EQ(reefnet_sensuspro_parser_set_calibration(parser, 1, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensusultra_parser_set_calibration(parser, 1, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensus_parser_set_calibration(nullptr, 1, 1), DC_STATUS_INVALIDARGS);
	dc_parser_destroy(parser);
	EXPECT_EQ(reefnet_sensus_parser_create(nullptr, ctx, 0, 0), DC_STATUS_INVALIDARGS);
}

TEST(ReefnetParsers, ShortOrUnmarkedDivesNeverReadOutside)
{
	struct Case {
		const char *name;
		dc_family_t family;
		bytes dive;
		// The start time needs fewer bytes than the rest. The 5, 9 and 7 byte dives each stop one
		// byte before its end, while the 19 byte Ultra dive has a date but a first sample cut
		// short by one byte.
		dc_status_t datetime;
		// Expected for both the dive time and the maximum depth.
		dc_status_t field;
		// A missing marker is no error: the walk succeeds with nothing to report. The late Pro
		// marker does fail, because its four zero bytes are the last of the dive and leave no room
		// for a header.
		dc_status_t samples;
		// Depths delivered before the walk ended, even in failure: "sensus no temperature" reports
		// its one depth, then fails on the absent temperature byte.
		size_t nsamples;
	} cases[] = {
	    {"sensus 5 bytes", DC_FAMILY_REEFNET_SENSUS, hex("FF 0A 40 42 0F"), DC_STATUS_DATAFORMAT,
	     DC_STATUS_DATAFORMAT, DC_STATUS_SUCCESS, 0},
	    {"sensus header only", DC_FAMILY_REEFNET_SENSUS, hex("FF 0A 40 42 0F 00 FE"), DC_STATUS_SUCCESS,
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, 0},
	    {"sensus no temperature", DC_FAMILY_REEFNET_SENSUS, hex("FF 0A 40 42 0F 00 FE 30"),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT, 1},
	    {"sensus no marker", DC_FAMILY_REEFNET_SENSUS, hex("00 0A 40 42 0F 00 FE 30 40"),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, 0},
	    {"pro 9 bytes", DC_FAMILY_REEFNET_SENSUSPRO, hex("00 00 00 00 14 00 40 42 0F"),
	     DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, 0},
	    {"pro marker late", DC_FAMILY_REEFNET_SENSUSPRO, hex("01 14 00 40 42 0F 00 21 00 00 00 00"),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT, 0},
	    {"pro no marker", DC_FAMILY_REEFNET_SENSUSPRO, hex("01 01 01 01 14 00 40 42 0F 00 21 88 FF FF"),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, 0},
	    {"ultra 7 bytes", DC_FAMILY_REEFNET_SENSUSULTRA, hex("00 00 00 00 40 42 0F"),
	     DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, 0},
	    {"ultra 19 bytes", DC_FAMILY_REEFNET_SENSUSULTRA,
	     hex("00 00 00 00 40 42 0F 00 0A 00 4C 04 01 01 01 01 83 72 F5"), DC_STATUS_SUCCESS,
	     DC_STATUS_DATAFORMAT, DC_STATUS_SUCCESS, 0},
	    {"ultra no marker", DC_FAMILY_REEFNET_SENSUSULTRA,
	     hex("01 00 00 01 40 42 0F 00 0A 00 4C 04 01 01 01 01 83 72 F5 03 FF FF FF FF"),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		// An exact-size copy, so that AddressSanitizer sees any read past the dive.
		std::vector<unsigned char> *dive = new std::vector<unsigned char>(c.dive);
		dc_parser_t *parser = make(ctx, c.family, *dive);
		ASSERT_NE(parser, nullptr);
		dc_datetime_t dt;
		EXPECT_EQ(dc_parser_get_datetime(parser, &dt), c.datetime);
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), c.field);
		double maxdepth = 0;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &maxdepth), c.field);
		// A null destination is tried only where the field can be read, and must then be accepted.
		if (c.field == DC_STATUS_SUCCESS) {
			EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, nullptr),
				  DC_STATUS_SUCCESS);
		}
		Samples s;
		EXPECT_EQ(dc_parser_samples_foreach(parser, Samples::cb, &s), c.samples);
		EXPECT_EQ(s.depths.size(), c.nsamples);
		// The parser goes before the buffer, so the dive outlives every use of it.
		dc_parser_destroy(parser);
		delete dive;
	}
}

TEST(ReefnetParsers, GaugeDivesWithoutGases)
{
	for (const auto &k : kinds()) {
		SCOPED_TRACE(k.family);
		dcsim::Context ctx;
		dc_parser_t *parser = make(ctx, k.family, k.dive);
		ASSERT_NE(parser, nullptr);
		// Both start values differ from the expected ones, so a call that reports success without
		// writing is caught.
		dc_divemode_t mode = DC_DIVEMODE_OC;
		unsigned int ngases = 9;
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_SUCCESS);
		EXPECT_EQ(mode, DC_DIVEMODE_GAUGE);
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &ngases), DC_STATUS_SUCCESS);
		EXPECT_EQ(ngases, 0u);
		double salinity = 0;
		// The dives carry temperature samples, but these parsers offer no minimum as a field.
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TEMPERATURE_MINIMUM, 0, &salinity),
			  DC_STATUS_UNSUPPORTED);
		dc_parser_destroy(parser);
	}
}

// Writes the seeds of the three parsers' fuzz corpus (first byte: 0 Sensus, 1 Sensus Pro, 2 Sensus
// Ultra, see the fuzz target):
//   test_dc_reefnet_parsers --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_reefnet_parsers.
TEST(ReefnetParsers, DISABLED_WriteFuzzSeeds)
{
	EXPECT_TRUE(fuzz::write_seed("seed-sensus", 0, sensus_dive(DEVTIME - 3600)));
	// The malformed seeds repeat rows of the short dive test byte for byte, so a changed row
	// should be changed here too.
	EXPECT_TRUE(fuzz::write_seed("seed-sensus-no-temperature", 0, hex("FF 0A 40 42 0F 00 FE 30")));
	EXPECT_TRUE(fuzz::write_seed("seed-sensuspro", 1, pro_dive(DEVTIME - 3600)));
	EXPECT_TRUE(
	    fuzz::write_seed("seed-sensuspro-marker-late", 1, hex("01 14 00 40 42 0F 00 21 00 00 00 00")));
	EXPECT_TRUE(fuzz::write_seed("seed-sensusultra", 2, ultra_dive(DEVTIME - 3600)));
	EXPECT_TRUE(
	    fuzz::write_seed("seed-sensusultra-no-marker", 2,
			     hex("01 00 00 01 40 42 0F 00 0A 00 4C 04 01 01 01 01 83 72 F5 03 FF FF FF FF")));
}

} // namespace
