// The Mares Nemo/Puck and Darwin parsers: dives laid out byte by byte, read back through the
// library's parser interface and compared as text dumps.
#include "mares_common.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/mares.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace
{

// Builds a parser for one named Mares product and gives it one dive. If creation fails, parser
// stays null while status keeps its default of success, so a good status alone does not prove that
// a parser exists.
struct Parser {
	Parser(const char *product, const bytes &dive) : data(dive)
	{
		// GoogleTest's ASSERT macros return from the function and cannot be used in a constructor,
		// so a failure is recorded here and the null check below keeps set_data from running
		// without a parser.
		EXPECT_EQ(dc_parser_new2(&parser, ctx, dcsim::find_descriptor("Mares", product), 0, 0),
			  DC_STATUS_SUCCESS);
		if (parser) {
			// The result is stored and not checked, because some tests expect a refusal. An empty
			// dive goes in as a null pointer with size 0.
			status = dc_parser_set_data(parser, data.empty() ? nullptr : data.data(),
						    (unsigned int)data.size());
		}
	}
	// The destructor body runs before the members are destroyed, so the parser is released while
	// ctx and data still exist.
	~Parser() { dc_parser_destroy(parser); }
	std::string dump() const { return dcsim::dump_parser(parser); }

	dcsim::Context ctx;
	bytes data; // a copy of exactly the dive's size, so a read past it is caught
	dc_parser_t *parser = nullptr;
	dc_status_t status = DC_STATUS_SUCCESS;
};

// The header fields of a Nemo or Puck dive.
struct NemoHeader {
	unsigned int mode = 0;
	// Percent: 32 is dumped as o2 0.320. The air dives leave it at 0 and still expect 0.210.
	unsigned int o2 = 0;
	unsigned int maxdepth = 0; // 1/10 m
	// Whole degrees, stored as one signed byte, so -2 is written as 0xFE.
	int tmin = 0;
	// Written to the dive as five raw bytes in this order, so tests that replace it must keep five
	// elements.
	bytes date = {24, 5, 17, 9, 45}; // year - 2000, month, day, hour, minute
};

// An ordinary dive (53-byte header) or, with freedive set, a freedive one (28 bytes) whose records
// are the sessions; the tank block follows the header.
bytes nemo_dive(const NemoHeader &h, const std::vector<bytes> &records, const bytes &tank = {},
		bool freedive = false)
{
	// The dive runs from a length word through the records to the header, so the header's position
	// depends on how many bytes the records take.
	const unsigned int header = freedive ? 28 : 53;
	unsigned int samples = 0;
	for (const auto &r : records)
		samples += (unsigned int)r.size();
	ByteWriter w;
	// The length counts its own two bytes as well. Ten 2-byte samples without a tank give 2 + 20 +
	// 53 = 75.
	w.u16le(2 + samples + header + (unsigned int)tank.size());
	for (const auto &r : records)
		w.raw(r);
	// Remembers where the header starts, since the field offsets below are relative to it and seek
	// takes a position in the whole dive.
	const size_t at = w.pos();
	w.fill(header, 0);
	// The two header kinds keep temperature and depth at different offsets, but both branches stop
	// 8 bytes before the header's end: 17 + 3 = 20 of 28, and 42 + 3 = 45 of 53.
	if (freedive)
		w.seek(at + 17).u8(h.tmin & 0xFF).u16le(h.maxdepth);
	else
		w.seek(at + 10).u8(h.o2).seek(at + 42).u8(h.tmin & 0xFF).u16le(h.maxdepth);
	// Date (5), record count (2) and mode (1) fill the last 8 header bytes, which leaves the
	// writer exactly where the tank block belongs. The count is of samples, or of sessions for a
	// freedive.
	w.raw(h.date).u16le((unsigned int)records.size()).u8(h.mode);
	w.raw(tank);
	return w.data();
}

// One profile sample: a little-endian word, then optionally a third byte used for tank pressure,
// then zeros up to size. Dives with the 12-byte tank block use 5-byte samples, the Puck Air and
// Darwin Air 3-byte ones.
bytes word(unsigned int value, unsigned int byte2 = 0, unsigned int size = 2)
{
	ByteWriter w;
	w.u16le(value);
	if (size > 2)
		w.u8(byte2);
	if (size > 3)
		w.fill(size - 3, 0);
	return w.data();
}

// A freedive session: maximum depth (1/10 m), dive time and surface time before it (seconds).
bytes session(unsigned int maxdepth, unsigned int divetime, unsigned int surface)
{
	// Six bytes, with each duration split into seconds first and minutes second: a dive time of 70
	// s is stored as 10, 1.
	ByteWriter w;
	w.u16le(maxdepth).u8(divetime % 60).u8(divetime / 60).u8(surface % 60).u8(surface / 60);
	return w.data();
}

bytes tank12(unsigned int volume, unsigned int work, unsigned int begin, unsigned int end)
{
	// Four words, a zero byte and three filler bytes make 12. Volume is in 1/10 l for a metric
	// tank and in cubic feet for an imperial one, and a working pressure of 0xFFFF marks the
	// metric kind. Begin and end are in 1/100 bar, so 20000 reads as 200.00.
	ByteWriter w;
	w.u16le(volume).u16le(work).u16le(begin).u16le(end).u8(0).raw(hex("AA BB CC"));
	return w.data();
}

// Takes the first argument by value and extends that copy. The length word at the front of a dive
// is not updated, so bytes added this way, such as a freedive profile, lie beyond the stated
// length.
bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A Darwin logbook entry (60 bytes for the Darwin Air) followed by its samples.
bytes darwin_dive(unsigned int entrysize, unsigned int mode, unsigned int o2,
		  const std::vector<bytes> &samples, unsigned int begin = 0, unsigned int end = 0,
		  unsigned int volume = 0)
{
	// The entry starts out as all zeros, so fields that are not written below read as 0.
	ByteWriter w(entrysize, 0);
	// Darwin entries are big-endian, unlike the Nemo ones. The fixed values give 2010-06-03 14:05,
	// a maximum depth of 25.00 m and 18 degrees for every dive built here.
	w.u16be(2010).u8(6).u8(3).u8(14).u8(5).u16be((unsigned int)samples.size()).u16be(250).u8(18);
	w.seek(12).u8(mode).seek(14).u8(o2).seek(19).u8(volume).seek(23).u16be(begin).u16be(end);
	// Moves past the rest of the entry, so the samples begin at entrysize wherever the last field
	// ended.
	w.seek(entrysize);
	for (const auto &s : samples)
		w.raw(s);
	return w.data();
}

// Ends each line with a newline, including the last, to match the form of the parser dump.
std::string lines(const std::vector<std::string> &in)
{
	std::string out;
	for (const auto &l : in)
		out += l + "\n";
	return out;
}

} // namespace

// Compares complete dumps, so an extra, lost or reordered line fails as surely as a wrong value.
TEST(MaresParsers, DivesReadAsTheComputerShowedThem)
{
	NemoHeader air;
	air.maxdepth = 300;
	air.tmin = -2;
	NemoHeader nitrox;
	nitrox.mode = 1;
	nitrox.o2 = 32;
	nitrox.maxdepth = 100;
	nitrox.tmin = 20;
	NemoHeader freedive;
	freedive.mode = 2;
	freedive.maxdepth = 200;
	freedive.tmin = 25;
	// Drops in bar at samples 3 and 6 only: 200 - 10 gives 190.00, then 190 - 20 gives 170.00.
	std::vector<bytes> tanked;
	for (unsigned int i = 1; i <= 6; ++i)
		tanked.push_back(word(100, i == 3 ? 10 : i == 6 ? 20 : 0, 5));
	// The drops 5, 7 and 9 take the pressure from 200 through 195 and 188 to 179. The other
	// samples carry 99, which would spoil the result if the parser used a pressure byte outside
	// samples 1, 4 and 7.
	std::vector<bytes> air_samples;
	for (unsigned int i = 1; i <= 7; ++i)
		air_samples.push_back(word(50, i == 1 ? 5 : i == 4 ? 7 : i == 7 ? 9 : 99, 3));

	struct Case {
		const char *name;
		const char *product;
		bytes dive;
		std::string expected;
	};
	// Samples are 20 s apart, so three of them give a dive time of 60. Flag bits sit above the
	// depth in a sample word: the one holding 300 still reads as 30.00 m, and its flags become two
	// events and a deco line. Sessions run on one clock, each surface time coming before its dive:
	// 0 to 30, then 30 + 90 = 120 to 190, then 190 + 120 = 310 to 355. With a profile, the third 4
	// s step from 5 would land on 17 and is held at the session's end, 5 + 10 = 15.
	const Case cases[] = {
	    {"air dive with warnings", "Nemo",
	     nemo_dive(air, {word(200), word(0x4000 | 0x2000 | 0x1000 | 300), word(100)}),
	     lines({"datetime 2024-05-17 09:45:00",
		    "divetime 60",
		    "maxdepth 30.00",
		    "gasmix_count 1",
		    "gasmix 0 o2 0.210 he 0.000 n2 0.790",
		    "temperature_minimum -2.00",
		    "tank_count 0",
		    "divemode oc",
		    "samples",
		    "time 20",
		    "  depth 20.00",
		    "  gasmix 0",
		    "  deco 0 time 0 depth 0.00",
		    "time 40",
		    "  depth 30.00",
		    "  event type 3 time 0 flags 0 value 1",
		    "  event type 4 time 0 flags 0 value 0",
		    "  deco 2 time 0 depth 0.00",
		    "time 60",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00"})},
	    {"nitrox with a metric tank, drops every third sample", "Nemo Excel",
	     nemo_dive(nitrox, tanked, tank12(150, 0xFFFF, 20000, 5000)),
	     lines({"datetime 2024-05-17 09:45:00",
		    "divetime 120",
		    "maxdepth 10.00",
		    "gasmix_count 1",
		    "gasmix 0 o2 0.320 he 0.000 n2 0.680",
		    "temperature_minimum 20.00",
		    "tank_count 1",
		    "tank 0 gasmix 0 type 1 volume 15.00 work 0.00 begin 200.00 end 50.00",
		    "divemode oc",
		    "samples",
		    "time 20",
		    "  depth 10.00",
		    "  gasmix 0",
		    "  deco 0 time 0 depth 0.00",
		    "time 40",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 60",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00",
		    "  pressure 0 190.00",
		    "time 80",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 100",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 120",
		    "  depth 10.00",
		    "  deco 0 time 0 depth 0.00",
		    "  pressure 0 170.00"})},
	    {"Puck Air: 7-byte block, a pressure every sample", "Puck Air",
	     nemo_dive(air, {word(80, 200, 3), word(90, 198, 3)}, hex("C8 00 32 00 AA BB CC")),
	     lines({"datetime 2024-05-17 09:45:00", "divetime 40", "maxdepth 30.00", "gasmix_count 1",
		    "gasmix 0 o2 0.210 he 0.000 n2 0.790", "temperature_minimum -2.00", "tank_count 1",
		    "tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 200.00 end 50.00", "divemode oc",
		    "samples", "time 20", "  depth 8.00", "  gasmix 0", "  deco 0 time 0 depth 0.00",
		    "  pressure 0 200.00", "time 40", "  depth 9.00", "  deco 0 time 0 depth 0.00",
		    "  pressure 0 198.00"})},
	    {"freedive of 3 sessions without profiles", "Nemo",
	     nemo_dive(freedive, {session(150, 30, 0), session(200, 70, 90), session(100, 45, 120)}, {},
		       true),
	     lines({"datetime 2024-05-17 09:45:00", "divetime 145", "maxdepth 20.00", "gasmix_count 0",
		    "temperature_minimum 25.00", "divemode freedive", "samples", "time 0", "  depth 0.00",
		    "time 30", "  depth 15.00", "time 120", "  depth 0.00", "time 190", "  depth 20.00",
		    "time 310", "  depth 0.00", "time 355", "  depth 10.00"})},
	    {"Nemo session of 10 s with profile: 4 s steps, last clamped", "Nemo",
	     cat(nemo_dive(freedive, {session(90, 10, 5)}, {}, true), hex("1E 00 3C 00 5A 00 00 00")),
	     lines({"datetime 2024-05-17 09:45:00", "divetime 10", "maxdepth 20.00", "gasmix_count 0",
		    "temperature_minimum 25.00", "divemode freedive", "samples", "time 5", "  depth 0.00",
		    "time 9", "  depth 3.00", "time 13", "  depth 6.00", "time 15", "  depth 9.00"})},
	    {"Darwin nitrox dive", "Darwin",
	     darwin_dive(52, 2, 36, {word(250), word(0x2000 | 0x1000 | 0x0800 | 100), word(50)}),
	     lines({"datetime 2010-06-03 14:05:00",
		    "divetime 60",
		    "maxdepth 25.00",
		    "gasmix_count 1",
		    "gasmix 0 o2 0.360 he 0.000 n2 0.640",
		    "temperature_minimum 18.00",
		    "tank_count 0",
		    "divemode oc",
		    "samples",
		    "time 20",
		    "  depth 25.00",
		    "  gasmix 0",
		    "  deco 0 time 0 depth 0.00",
		    "time 40",
		    "  depth 10.00",
		    "  event type 3 time 0 flags 0 value 1",
		    "  event type 4 time 0 flags 0 value 0",
		    "  deco 2 time 0 depth 0.00",
		    "time 60",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00"})},
	    {"Darwin Air: pressure at the 1st, 4th and 7th sample", "Darwin Air",
	     cat(darwin_dive(60, 0, 0, air_samples, 200, 179, 120), hex("FF")),
	     lines({"datetime 2010-06-03 14:05:00",
		    "divetime 140",
		    "maxdepth 25.00",
		    "gasmix_count 1",
		    "gasmix 0 o2 0.210 he 0.000 n2 0.790",
		    "temperature_minimum 18.00",
		    "tank_count 1",
		    "tank 0 gasmix 0 type 1 volume 12.00 work 0.00 begin 200.00 end 179.00",
		    "divemode oc",
		    "samples",
		    "time 20",
		    "  depth 5.00",
		    "  gasmix 0",
		    "  deco 0 time 0 depth 0.00",
		    "  pressure 0 195.00",
		    "time 40",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 60",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 80",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "  pressure 0 188.00",
		    "time 100",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 120",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "time 140",
		    "  depth 5.00",
		    "  deco 0 time 0 depth 0.00",
		    "  pressure 0 179.00"})},
	    {"Darwin mode 3", "Darwin", darwin_dive(52, 3, 0, {}),
	     lines({"datetime 2010-06-03 14:05:00", "divetime 0", "maxdepth 25.00", "gasmix_count 1",
		    "gasmix 0 o2 0.210 he 0.000 n2 0.790", "temperature_minimum 18.00", "tank_count 0",
		    "divemode error -9", "samples"})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Parser p(c.product, c.dive);
		// Stops the test here, since every later step needs a parser.
		ASSERT_NE(p.parser, nullptr);
		EXPECT_EQ(p.status, DC_STATUS_SUCCESS);
		const std::string actual = p.dump();
		// An empty string means no difference, so a failure shows where the dumps part, followed
		// by the whole actual dump.
		EXPECT_EQ(dcsim::first_difference(c.expected, actual), "") << actual;
	}
}

// Checks the dive builder's own sizes first, because the other Nemo tests rely on them, then how
// the mode byte is read for different models.
TEST(MaresParsers, NemoSizesAndModes)
{
	NemoHeader h;
	std::vector<bytes> ten(10, word(100));
	std::vector<bytes> ten5(10, word(100, 0, 5));
	// 2 + 10 * 2 + 53 = 75, and with 5-byte samples and a tank block 2 + 10 * 5 + 53 + 12 = 117.
	EXPECT_EQ(nemo_dive(h, ten).size(), 75u);
	EXPECT_EQ(nemo_dive(h, ten5, tank12(100, 0xFFFF, 0, 0)).size(), 117u);

	// The mode byte against the model's freedive code (3 for the Puck family, 2 otherwise).
	struct Mode {
		const char *product;
		unsigned int mode;
		bool freedive;
		const char *divemode;
		unsigned int ngasmixes;
	};
	// The same mode byte changes meaning with the model: 2 is a freedive on the Nemo but gauge on
	// the Puck, and 3 is the reverse. The dive must be built with the header that fits, hence the
	// freedive column. Mode 4 has no meaning here, yet it fails only the dive mode field.
	const Mode modes[] = {
	    {"Puck", 2, false, "divemode gauge", 0},   {"Nemo", 2, true, "divemode freedive", 0},
	    {"Puck", 3, true, "divemode freedive", 0}, {"Nemo", 3, false, "divemode gauge", 0},
	    {"Nemo Wide", 1, false, "divemode oc", 1}, {"Nemo", 4, false, "divemode error -9", 0},
	};
	for (const auto &m : modes) {
		SCOPED_TRACE(std::string(m.product) + " mode " + std::to_string(m.mode));
		NemoHeader mh;
		mh.mode = m.mode;
		Parser p(m.product,
			 m.freedive ? nemo_dive(mh, {session(10, 10, 0)}, {}, true) : nemo_dive(mh, ten));
		ASSERT_EQ(p.status, DC_STATUS_SUCCESS);
		const std::string dump = p.dump();
		EXPECT_NE(dump.find(std::string(m.divemode) + "\n"), std::string::npos) << dump;
		// Starts at a value no case expects, so a call that reports success without storing a
		// count is noticed.
		unsigned int n = 99;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &n), DC_STATUS_SUCCESS);
		EXPECT_EQ(n, m.ngasmixes);
		dc_gasmix_t mix;
		// The count itself is the first index out of range, and with no gas mixes that is index 0.
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, m.ngasmixes, &mix),
			  DC_STATUS_INVALIDARGS);
		EXPECT_EQ(dc_parser_get_type(p.parser), DC_FAMILY_MARES_NEMO);
	}
}

// Separates damage found when the data is set from damage found by a later call. A bad freedive
// profile spoils the samples alone, so the date and dive time still read.
TEST(MaresParsers, DamagedDivesAreRefused)
{
	NemoHeader h;
	NemoHeader fd;
	fd.mode = 2;
	const bytes good = nemo_dive(h, std::vector<bytes>(10, word(100)));
	// The good dive is 75 bytes long, so 77 claims two bytes more than there are. Changing the low
	// byte is enough because the high byte of the length is 0.
	bytes long_l = good;
	long_l[0] = 77;
	// 74 fits within the data, but it disagrees with the 75 worked out from the header and sample
	// count.
	bytes short_l = good;
	short_l[0] = 74;
	struct Case {
		const char *name;
		const char *product;
		bytes dive;
		dc_status_t set;  // status of set_data
		dc_status_t rest; // status of every later call
		const char *error;
	};
	// A 10 s session needs 3 words on the Nemo at 4 s a step, but 10 on the Apneist at 1 s. These
	// cases supply 2 and 9 words, each followed by the closing zero word.
	const Case cases[] = {
	    {"empty", "Nemo", {}, DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT, ""},
	    {"shorter than 5 bytes", "Nemo", hex("05 00 00 00"), DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT,
	     ""},
	    {"length beyond the data", "Nemo", long_l, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, ""},
	    {"length not the computed one", "Nemo", short_l, DC_STATUS_DATAFORMAT, DC_STATUS_DATAFORMAT, ""},
	    {"too few profile words", "Nemo",
	     cat(nemo_dive(fd, {session(90, 10, 5)}, {}, true), hex("1E 00 3C 00 00 00")), DC_STATUS_SUCCESS,
	     DC_STATUS_SUCCESS, "Unexpected number of samples."},
	    {"Apneist: 10 s want 10 words", "Nemo Apneist",
	     cat(nemo_dive(fd, {session(90, 10, 5)}, {}, true),
		 hex("01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 00 00")),
	     DC_STATUS_SUCCESS, DC_STATUS_SUCCESS, "Unexpected number of samples."},
	    {"Darwin shorter than its entry", "Darwin", bytes(51, 0), DC_STATUS_SUCCESS, DC_STATUS_DATAFORMAT,
	     ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Parser p(c.product, c.dive);
		ASSERT_NE(p.parser, nullptr);
		EXPECT_EQ(p.status, c.set);
		dc_datetime_t dt;
		unsigned int u = 0;
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), c.rest);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &u), c.rest);
		// No callback is needed: the walk through the samples still reports its status.
		const dc_status_t samples = dc_parser_samples_foreach(p.parser, nullptr, nullptr);
		// A non-empty error text marks the cases in which only the samples fail, and the logged
		// message tells that failure from other format errors.
		if (*c.error) {
			EXPECT_EQ(samples, DC_STATUS_DATAFORMAT);
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		} else {
			EXPECT_EQ(samples, c.rest);
		}
	}
}

TEST(MaresParsers, TankBlocks)
{
	NemoHeader h;
	struct Case {
		const char *name;
		bytes tank;
		const char *expected; // the tank line, or the error line
	};
	// The imperial size is the gas volume at working pressure: 3000 psi is 206.84 bar, and 80
	// cubic feet, about 2265 l, compressed to that pressure fills 11.10 l. With a working pressure
	// of 0 this cannot be worked out, so the tank field reports an error.
	const Case cases[] = {
	    {"metric", tank12(100, 0xFFFF, 20000, 5000),
	     "tank 0 gasmix 0 type 1 volume 10.00 work 0.00 begin 200.00 end 50.00"},
	    {"imperial: 80 cuft at 3000 psi", tank12(80, 3000, 20000, 5000),
	     "tank 0 gasmix 0 type 2 volume 11.10 work 206.84 begin 200.00 end 50.00"},
	    {"working pressure 0", tank12(80, 0, 20000, 5000), "tank error -9"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A dive with this tank block has 5-byte samples; a 2-byte one would not match the length
		// that the parser computes.
		Parser p("Nemo", nemo_dive(h, {word(100, 0, 5)}, c.tank));
		ASSERT_EQ(p.status, DC_STATUS_SUCCESS);
		const std::string dump = p.dump();
		EXPECT_NE(dump.find(std::string(c.expected) + "\n"), std::string::npos) << dump;
		dc_tank_t tank;
		// There is one tank, so index 1 is refused, even in the case where tank 0 itself cannot be
		// read.
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK, 1, &tank), DC_STATUS_INVALIDARGS);
	}
}

// Ties the extractor to the parser: a dive cut out of a memory image must dump the same as the
// dive that was laid into it.
TEST(MaresParsers, DivesCutFromAnImageParseAsLaidOut)
{
	NemoHeader h;
	h.maxdepth = 123;
	NemoHeader fd;
	fd.mode = 2;
	fd.date = {24, 6, 1, 8, 0};
	const bytes scuba = nemo_dive(h, {word(100), word(123), word(50)});
	const bytes apnea = nemo_dive(fd, {session(60, 20, 0)}, {}, true);
	// Five depths and a closing zero word, as a 20 s session needs at 4 s a step. The last depth,
	// 60, falls at 20 s and reads as 6.00 m.
	const bytes profile = hex("0A 00 14 00 1E 00 28 00 3C 00 00 00");
	bytes memory(0x4000, 0xFF);
	memory[1] = 0x00; // Nemo: freedive code 2, session area from 0x3400
	dcsim::nemo_lay_out(memory, 0x70, 0x3400, 0x3300, {scuba, apnea});
	std::copy(profile.begin(), profile.end(), memory.begin() + 0x3400);

	std::vector<bytes> dives;
	const auto collect = [](const unsigned char *data, unsigned int size, const unsigned char *,
				unsigned int, void *userdata) {
		// Copies the bytes out, so the collected dives do not depend on the extractor's buffer
		// after the callback. Returning 1 asks for the next dive.
		static_cast<std::vector<bytes> *>(userdata)->emplace_back(data, data + size);
		return 1;
	};
	ASSERT_EQ(
	    mares_common_extract_dives(nullptr, &mares_nemo_layout, nullptr, memory.data(), collect, &dives),
	    DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	// Dives come back newest first, so the freedive, laid out last, is element 0. Its profile
	// lives in a separate area and is expected directly behind the dive.
	Parser cut_apnea("Nemo", dives[0]), laid_apnea("Nemo", cat(apnea, profile));
	Parser cut_scuba("Nemo", dives[1]), laid_scuba("Nemo", scuba);
	EXPECT_EQ(cut_apnea.dump(), laid_apnea.dump());
	EXPECT_EQ(cut_scuba.dump(), laid_scuba.dump());
	// These checks guard against two dumps that agree because both are wrong in the same way.
	EXPECT_NE(cut_apnea.dump().find("time 20\n  depth 6.00\n"), std::string::npos) << cut_apnea.dump();
	EXPECT_NE(cut_apnea.dump().find("divemode freedive"), std::string::npos);
	EXPECT_NE(cut_scuba.dump().find("maxdepth 12.30"), std::string::npos);
}
