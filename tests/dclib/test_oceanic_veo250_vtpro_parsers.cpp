// The Veo 250 and VT Pro parsers on dives laid out byte by byte: whole dives against their dumps,
// the year offsets per model, the grouping of samples that share a minute stamp, and short or
// damaged dives.
#include "oceanic_veo250.h"
#include "oceanic_vtpro.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/datetime.h"
#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace
{

enum class Family { Veo250, Vtpro };

// A parser of one family and model, holding its dive.
struct Parsed {
	// The dive is copied into the member first and the parser gets a pointer into that copy, so
	// the bytes last as long as the parser does. The checks are EXPECT because an ASSERT returns
	// from its function, which gtest does not allow in a constructor.
	Parsed(Family family, unsigned int model, const bytes &dive) : data(dive)
	{
		dc_status_t status = family == Family::Veo250
					 ? oceanic_veo250_parser_create(&parser, ctx, model)
					 : oceanic_vtpro_parser_create(&parser, ctx, model);
		EXPECT_EQ(status, DC_STATUS_SUCCESS);
		// An empty dive goes in as a null pointer with size 0; the size 0 row of the short dives
		// takes this path.
		EXPECT_EQ(dc_parser_set_data(parser, data.empty() ? nullptr : data.data(),
					     (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	// The body runs before the members are destroyed, so the parser goes while its context and its
	// bytes still exist. A copied Parsed would destroy the same parser twice, hence the deleted
	// copies.
	~Parsed() { dc_parser_destroy(parser); }
	Parsed(const Parsed &) = delete;
	Parsed &operator=(const Parsed &) = delete;

	std::string dump() { return dcsim::dump_parser(parser); }
	// The sample times, and the walk's status.
	dc_status_t times(std::vector<unsigned int> *out)
	{
		// The lambda captures nothing, as a C callback needs, so the vector travels through the
		// userdata pointer. Times delivered before a failing walk stops stay in the vector, so a
		// test can check both the status and how far the walk got.
		return dc_parser_samples_foreach(
		    parser,
		    [](dc_sample_type_t type, dc_sample_value_t value, void *userdata) {
			    if (type == DC_SAMPLE_TIME)
				    static_cast<std::vector<unsigned int> *>(userdata)->push_back(value.time);
		    },
		    out);
	}

	dcsim::Context ctx;
	bytes data;
	dc_parser_t *parser = nullptr;
};

// Veo 250 frame: 14:35 on the 15th of June, year bits 4; the interval code at 0x27.
bytes veo250_dive(unsigned char interval, const std::vector<bytes> &samples, const bytes &footer)
{
	ByteWriter w(40, 0);
	// 0x0F is 15, 0x23 is 35 and 0x0E is 14: the day, minute and hour of the dumps' 2007-06-15
	// 14:35:00.
	w.seek(0).raw(hex("00 0F 23 0E 00 40 00 60"));
	w.seek(0x27).u8(interval);
	w.seek(40);
	for (const bytes &s : samples)
		w.raw(s);
	// Callers give just the footer bytes they need. The padding to 16 matters: without samples the
	// dive is 40 + 16 = 56 bytes, the smallest size in the short dive table that parses fully.
	bytes f = footer;
	f.resize(16, 0);
	w.raw(f);
	return w.data();
}

// VT Pro frame: 2:45 PM on the 21st of September 2012; interval code and start pressure share
// bytes 0x26-0x27.
bytes vtpro_dive(unsigned char b26, unsigned char b27, const std::vector<bytes> &samples, const bytes &footer)
{
	ByteWriter w(40, 0);
	// The digits are packed decimal: 0x45 is minute 45 and 0x21 is day 21. 0x82 is 2 o'clock with
	// the PM bit 0x80, so 14 h, and 0x92 holds month 9 and the last digit of the year.
	w.seek(0).raw(hex("45 82 00 21 92"));
	w.seek(0x22).raw(hex("20 40"));
	// The high nibble of b27 is the interval code, its low nibble the top of the pressure in b26.
	// 0xFA and 0x17 give code 1, which is 15 s, and 0x7FA = 2042; in steps of 2 psi that is 4084
	// psi, the 281.58 bar of the dump.
	w.seek(0x26).u8(b26).u8(b27);
	w.seek(40);
	for (const bytes &s : samples)
		w.raw(s);
	bytes f = footer;
	f.resize(16, 0);
	w.raw(f);
	return w.data();
}

// A VT Pro sample stamped with a minute, at a depth in feet.
bytes stamped(unsigned int minute, unsigned int feet = 30)
{
	// Minutes and hours are separate packed decimal bytes, so minute 75 would be 0x15, 0x01. The
	// depth and the 70 keep a sample of minute 0 from being all zero, which the parser would skip
	// as a gap.
	ByteWriter w(8, 0);
	w.bcd(minute % 60).bcd(minute / 60).u8(0).u8(feet).u8(0).u8(0).u8(70);
	return w.data();
}

// Samples of all 0x00 or all 0xFF are gaps: the parser passes over them without advancing the time
// or ending a minute group.
const bytes EMPTY(8, 0x00);
const bytes BLANK(8, 0xFF);

// Aeris 500 AI: 11:05 PM on the 19th of July 2008, 15 s interval, no tank pressures.
bytes aeris_dive()
{
	ByteWriter w(40, 0);
	w.seek(0).raw(hex("05 01 39 7B"));
	w.seek(0x27).u8(0x60);
	// Depth and temperature are two bytes each, low byte first, in sixteenths: 0x0210 is 528, so
	// 33 ft or 10.06 m, and 0x04D0 is 1232, so 77 °F or 25.00 °C.
	w.seek(40).raw(hex("00 00 10 02 00 00 D0 04"));
	w.raw(hex("00 21 00 02 00 00 00 00 00 00 00 00 00 00 00 00"));
	return w.data();
}

} // namespace

TEST(OceanicVeo250VtproParsers, WholeDives)
{
	struct Case {
		const char *name;
		Family family;
		unsigned int model;
		// In the first dive 0x21 is 33 ft or 10.06 m, 0x4D is 77 °F or 25.00 °C, and 0x45 is 69
		// minutes or 4140 s of no-stop time. The footer's 0x19 is 25 minutes or 1500 s and its
		// 0x20 is 32 % oxygen. The zero sample takes no time, so the next reading is at 30 and not
		// at 45.
		bytes dive;
		// In the second dive code 0x02 gives 60 s samples. The stop time has its high bits at the
		// top of b3: 0x40 adds 256 to the 5 in b4, and 261 minutes are 15660 s. The footer's two
		// ones are a minute and an hour, 3660 s, and an oxygen byte of 0 means air.
		std::string dump;
	} cases[] = {
	    {"Veo 250: a gap in the profile takes no time, no-stop time and a stop", Family::Veo250, 0x424C,
	     veo250_dive(0x01, {hex("00 00 21 00 45 00 00 4D"), EMPTY, hex("00 00 42 00 03 20 00 4B")},
			 hex("00 00 00 19 00 00 20")),
	     R"(datetime 2007-06-15 14:35:00
divetime 1500
maxdepth 20.12
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
samples
time 15
  vendor 4 8 000021004500004D
  depth 10.06
  temperature 25.00
  deco 0 time 4140 depth 0.00
time 30
  vendor 4 8 000042000320004B
  depth 20.12
  temperature 23.89
  deco 2 time 180 depth 6.10
)"},
	    {"Genesis React Pro: shifted interval code, temperature in b6, stop in b7", Family::Veo250,
	     0x4247, veo250_dive(0x02, {hex("00 00 30 40 05 00 4A 10")}, hex("00 00 00 01 01")),
	     R"(datetime 2006-06-15 14:35:00
divetime 3660
maxdepth 14.63
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
samples
time 60
  vendor 4 8 0000304005004A10
  depth 14.63
  temperature 23.33
  deco 2 time 15660 depth 3.05
)"},
	    {"VT Pro: two samples in one minute, tank pressures", Family::Vtpro, 0x4245,
	     vtpro_dive(0xFA, 0x17,
			{hex("00 00 00 14 00 00 50 00"), hex("00 00 00 28 00 00 4F 00"), BLANK,
			 hex("01 00 00 3C 00 00 4E 00")},
			hex("3C 00 00 00 00 E8 03")),
	     R"(datetime 2012-09-21 14:45:00
divetime 75
maxdepth 18.29
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
tank_count 1
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 281.58 end 137.90
samples
time 15
  vendor 3 8 0000001400005000
  depth 6.10
  temperature 26.67
time 30
  vendor 3 8 0000002800004F00
  depth 12.19
  temperature 26.11
time 75
  vendor 3 8 0100003C00004E00
  depth 18.29
  temperature 25.56
)"},
	    {"Aeris 500 AI: packed depth, temperature and oxygen, no tank", Family::Vtpro, 0x4151,
	     aeris_dive(),
	     R"(datetime 2008-07-19 23:05:00
divetime 15
maxdepth 10.06
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
tank_count 0
samples
time 15
  vendor 3 8 000010020000D004
  depth 10.06
  temperature 25.00
)"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.family, c.model, c.dive);
		std::string dump = p.dump();
		// Equal texts give an empty string, so a failure prints the first differing line and then
		// the full dump.
		EXPECT_EQ(dcsim::first_difference(c.dump, dump), "") << dump;
	}
}

// The year bits count from 2000, from 2002 or from 2003 by model; the React Pro White, an Atom 2
// family model, comes to the Veo 250 parser and counts from 2000.
TEST(OceanicVeo250VtproParsers, Veo250YearByModel)
{
	struct Case {
		const char *vendor, *product;
		int year;
	} cases[] = {
	    {"Oceanic", "Veo 200", 2007},	  {"Oceanic", "Veo 250", 2007},
	    {"Genesis", "React Pro", 2006},	  {"Seemann", "XP5", 2004},
	    {"Sherwood", "Insight", 2004},	  {"Hollis", "DG02", 2004},
	    {"Genesis", "React Pro White", 2004},
	};
	// One dive with year bits 4 serves all the models, so the model alone moves the year: 4 + 2003
	// = 2007, 4 + 2002 = 2006 and 4 + 2000 = 2004.
	const bytes dive = veo250_dive(0x01, {}, {});
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		dcsim::Context ctx;
		const dc_descriptor_t *descriptor = dcsim::find_descriptor(c.vendor, c.product);
		ASSERT_NE(descriptor, nullptr);
		dc_parser_t *parser = nullptr;
		// Going through the descriptor, not the family's create call, also tests which parser a
		// model is given.
		ASSERT_EQ(dc_parser_new2(&parser, ctx, descriptor, 0, 0), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_OCEANIC_VEO250);
		ASSERT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()),
			  DC_STATUS_SUCCESS);
		dc_datetime_t dt = {};
		ASSERT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_SUCCESS);
		EXPECT_EQ(dt.year, c.year);
		EXPECT_EQ(dt.timezone, DC_TIMEZONE_NONE);
		dc_parser_destroy(parser);
	}

	// The VT Pro family gets its own parser.
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Oceanic", "Versa Pro"), 0, 0),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_OCEANIC_VTPRO);
	dc_parser_destroy(parser);
}

// Samples that share a minute stamp are spread over that minute: by the interval when the dive
// names one, else evenly.
TEST(OceanicVeo250VtproParsers, VtproMinuteStamps)
{
	struct Case {
		const char *name;
		// 0x10 means 15 s, 0x30 means 60 s and 0x40 names no interval.
		unsigned char interval; // byte 0x27
		std::vector<bytes> samples;
		// A time is the start of the minute plus the sample's place in it. At 15 s the minute has
		// 60 / 15 = 4 places, and a fifth sample would fall on the first place of the next minute.
		// Without an interval the count divides the minute: three samples in minute 5 give 300 +
		// 20, + 40 and + 60; eight give steps of 7.5, so 7.5 becomes 8 and 22.5 becomes 23.
		std::vector<unsigned int> times;
		// When the walk fails, the times above are those delivered before it stopped: at 15 s the
		// sample that jumps from minute 0 to minute 2 is not delivered. The same jump passes when
		// there is no interval to check it against.
		dc_status_t status;
		const char *message; // logged, if any
		dc_loglevel_t level;
	} cases[] = {
	    {"15 s, four in a minute",
	     0x10,
	     {stamped(0), stamped(0), stamped(0), stamped(0)},
	     {15, 30, 45, 60},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"15 s, a fifth is ignored",
	     0x10,
	     {stamped(0), stamped(0), stamped(0), stamped(0), stamped(0), stamped(1)},
	     {15, 30, 45, 60, 75},
	     DC_STATUS_SUCCESS,
	     "Unexpected sample with the same timestamp ignored.",
	     DC_LOGLEVEL_WARNING},
	    {"60 s, one a minute",
	     0x30,
	     {stamped(0), stamped(1), stamped(2)},
	     {60, 120, 180},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"no interval, three in a minute",
	     0x40,
	     {stamped(5), stamped(5), stamped(5)},
	     {320, 340, 360},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"no interval, eight in a minute, halves rounded up",
	     0x40,
	     std::vector<bytes>(8, stamped(0)),
	     {8, 15, 23, 30, 38, 45, 53, 60},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"no interval, empty samples inside a group",
	     0x40,
	     {stamped(1), EMPTY, stamped(1), BLANK, stamped(1), stamped(2)},
	     {80, 100, 120, 180},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"no interval, a jump is accepted",
	     0x40,
	     {stamped(0), stamped(0), stamped(2)},
	     {30, 60, 180},
	     DC_STATUS_SUCCESS,
	     nullptr,
	     DC_LOGLEVEL_NONE},
	    {"15 s, a jump of two minutes",
	     0x10,
	     {stamped(0), stamped(2)},
	     {15},
	     DC_STATUS_DATAFORMAT,
	     "Unexpected timestamp jump.",
	     DC_LOGLEVEL_ERROR},
	    {"15 s, backwards",
	     0x10,
	     {stamped(1), stamped(1), stamped(0)},
	     {75, 90},
	     DC_STATUS_DATAFORMAT,
	     "Timestamp moved backwards.",
	     DC_LOGLEVEL_ERROR},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(Family::Vtpro, 0x4245, vtpro_dive(0, c.interval, c.samples, {}));
		std::vector<unsigned int> times;
		EXPECT_EQ(p.times(&times), c.status);
		EXPECT_EQ(times, c.times);
		if (c.message) {
			EXPECT_TRUE(p.ctx.logged(c.level, c.message));
		}
		// The fields rest on the same walk.
		unsigned int divetime = 0;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &divetime), c.status);
		if (c.status == DC_STATUS_SUCCESS) {
			// The dive time is the time of the last sample delivered.
			EXPECT_EQ(divetime, c.times.back());
		}
	}

	// The Aeris 500 AI codes its interval in the high nibble from 3 on.
	struct Code {
		unsigned char byte;
		// The dive has two samples, so the list shows the interval and its double. High nibbles 3,
		// 4 and 9 give 2, 5 and 30 s; 2 and 10 lie outside the codes and fall back to 30 s.
		std::vector<unsigned int> times;
	} codes[] = {{0x30, {2, 4}}, {0x40, {5, 10}}, {0x90, {30, 60}}, {0x20, {30, 60}}, {0xA0, {30, 60}}};
	for (const Code &c : codes) {
		SCOPED_TRACE(c.byte);
		bytes dive = aeris_dive();
		dive.insert(dive.begin() + 40, dive.begin() + 40, dive.begin() + 48);
		dive[0x27] = c.byte;
		Parsed p(Family::Vtpro, 0x4151, dive);
		std::vector<unsigned int> times;
		EXPECT_EQ(p.times(&times), DC_STATUS_SUCCESS);
		EXPECT_EQ(times, c.times);
	}
}

TEST(OceanicVeo250VtproParsers, ShortDivesAndIndexes)
{
	struct Case {
		Family family;
		unsigned int model;
		size_t size;
		// The date and the rest have separate limits: the date needs 8 bytes, while the fields and
		// samples need the 40-byte header and the 16-byte footer, so 55 bytes still fail.
		dc_status_t date, fields;
	} cases[] = {
	    {Family::Veo250, 0x424C, 0, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {Family::Veo250, 0x424C, 7, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {Family::Veo250, 0x424C, 8, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT},
	    {Family::Veo250, 0x4354, 55, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT},
	    {Family::Veo250, 0x424C, 56, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS},
	    {Family::Vtpro, 0x4245, 7, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT},
	    {Family::Vtpro, 0x4245, 8, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT},
	    {Family::Vtpro, 0x4151, 39, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT},
	    {Family::Vtpro, 0x4245, 55, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT},
	    {Family::Vtpro, 0x4245, 56, DC_STATUS_SUCCESS, DC_STATUS_SUCCESS},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.model) + " size " + std::to_string(c.size));
		bytes whole =
		    c.family == Family::Veo250 ? veo250_dive(0x01, {}, {}) : vtpro_dive(0, 0x10, {}, {});
		// No size in the table may pass 56, the length of the whole dive, or this range would run
		// past its end.
		Parsed p(c.family, c.model, bytes(whole.begin(), whole.begin() + c.size));
		dc_datetime_t dt = {};
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), c.date);
		// A null output is allowed and still gives the status the data deserves.
		EXPECT_EQ(dc_parser_get_datetime(p.parser, nullptr), c.date);
		unsigned int count = 0;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), c.fields);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, nullptr), c.fields);
		std::vector<unsigned int> times;
		EXPECT_EQ(p.times(&times), c.fields);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), c.fields);
		// This holds at 56 bytes too: a header and footer with nothing between them walk
		// successfully without a sample.
		EXPECT_TRUE(times.empty());
	}

	// A VT Pro dive cut before its year bytes takes the year digit of the logbook entry.
	bytes entry = vtpro_dive(0, 0x10, {}, {});
	// This is one byte less than the header. The digit 2 of 0x92 is then added to 2000, so the
	// decade is lost and 2012 reads as 2002.
	entry.resize(39);
	Parsed cut(Family::Vtpro, 0x4245, entry);
	dc_datetime_t dt = {};
	ASSERT_EQ(dc_parser_get_datetime(cut.parser, &dt), DC_STATUS_SUCCESS);
	EXPECT_EQ(dt.year, 2002);

	// Indexes past the one gas mix and the one tank.
	Parsed veo(Family::Veo250, 0x424C, veo250_dive(0x01, {}, {}));
	// A start pressure other than 0 gives the dive its tank. The dry dive differs in that byte
	// alone: pressure 0 means no tank.
	Parsed vt(Family::Vtpro, 0x4245, vtpro_dive(0x10, 0x10, {stamped(0)}, {}));
	Parsed dry(Family::Vtpro, 0x4245, vtpro_dive(0x00, 0x10, {stamped(0)}, {}));
	dc_gasmix_t gasmix;
	dc_tank_t tank;
	// The 9 makes sure that the 0 checked below was written by the parser.
	unsigned int ntanks = 9;
	EXPECT_EQ(dc_parser_get_field(veo.parser, DC_FIELD_GASMIX, 1, &gasmix), DC_STATUS_INVALIDARGS);
	// The Veo 250 parser has no tank fields at all, so it answers unsupported; the VT Pro parser
	// has them, so there a bad index is an invalid argument.
	EXPECT_EQ(dc_parser_get_field(veo.parser, DC_FIELD_TANK_COUNT, 0, &ntanks), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(veo.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(vt.parser, DC_FIELD_GASMIX, 1, &gasmix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(vt.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(vt.parser, DC_FIELD_TANK, 1, &tank), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(dry.parser, DC_FIELD_TANK_COUNT, 0, &ntanks), DC_STATUS_SUCCESS);
	EXPECT_EQ(ntanks, 0u);
	EXPECT_EQ(dc_parser_get_field(dry.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_INVALIDARGS);
	double value;
	EXPECT_EQ(dc_parser_get_field(vt.parser, DC_FIELD_AVGDEPTH, 0, &value), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(oceanic_veo250_parser_create(nullptr, nullptr, 0x424C), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(oceanic_vtpro_parser_create(nullptr, nullptr, 0x4245), DC_STATUS_INVALIDARGS);
}

// Writes the seeds of the two parsers' fuzz corpora (first byte: the model):
//   test_dc_oceanic_veo250_vtpro_parsers --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz.
TEST(OceanicVeo250VtproParsers, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	auto write = [&](const std::string &target, const std::string &name, unsigned char model,
			 const bytes &dive) {
		// fopen creates no folders, so one named after each target must exist under dir. The
		// ASSERT below leaves just the lambda, and the later seeds are still tried.
		FILE *f = fopen((std::string(dir) + "/" + target + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc(model, f);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	// Model indexes of the fuzz targets: Veo 250 0 = 0x424C, 1 = 0x4247; VT Pro 0 = 0x4245, 1 = 0x4151.
	write("fuzz_oceanic_veo250_parser", "seed-veo250", 0,
	      veo250_dive(0x01, {hex("00 00 21 00 45 00 00 4D"), EMPTY, hex("00 00 42 00 03 20 00 4B")},
			  hex("00 00 00 19 00 00 20")));
	write("fuzz_oceanic_veo250_parser", "seed-react", 1,
	      veo250_dive(0x02, {hex("00 00 30 40 05 00 4A 10")}, hex("00 00 00 01 01")));
	write("fuzz_oceanic_vtpro_parser", "seed-vtpro", 0,
	      vtpro_dive(0xFA, 0x17, {stamped(0), stamped(0), BLANK, stamped(1), stamped(1)},
			 hex("3C 00 00 00 00 E8 03")));
	// This seed covers minute groups without an interval: an empty sample inside the group of
	// minute 0, then a jump to minute 2.
	write("fuzz_oceanic_vtpro_parser", "seed-spread", 0,
	      vtpro_dive(0, 0x40, {stamped(0), stamped(0), EMPTY, stamped(0), stamped(2)}, {}));
	write("fuzz_oceanic_vtpro_parser", "seed-aeris500ai", 1, aeris_dive());
}
