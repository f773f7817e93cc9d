// The Solution, Eon, Vyper and D9 parsers on dives laid out from their formats: summaries,
// profiles, gas lists, events and the faults of damaged dives.
#include "suunto_parsers.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::concat;
using dcsim::hex;

namespace
{

// A parser for one descriptor row, with the dive's bytes kept alive beside it.
struct Parsed {
	// Takes over the parser, which the destructor destroys, and moves the dive in before handing
	// out a pointer to it, so the bytes live as long as this object. A test that wants to keep the
	// parser sets the member to null before the scope ends.
	Parsed(dc_parser_t *p, bytes dive) : parser(p), data(std::move(dive))
	{
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	~Parsed() { dc_parser_destroy(parser); }
	std::string dump() const { return dcsim::dump_parser(parser); }
	// The value travels on as an untyped pointer, so the compiler can't match T to the field: a
	// gas count needs an unsigned int, a gas mix a dc_gasmix_t.
	template <typename T> dc_status_t field(dc_field_type_t type, unsigned int index, T *value) const
	{
		return dc_parser_get_field(parser, type, index, value);
	}

	dc_parser_t *parser = nullptr;
	bytes data;
};

const dc_descriptor_t *product(const char *name)
{
	// ASSERT_NE can't be used in a function that returns a value, so a missing row marks the test
	// as failed and still returns null.
	const dc_descriptor_t *d = dcsim::find_descriptor("Suunto", name);
	EXPECT_NE(d, nullptr) << name;
	return d;
}

// Eon dive: interval 20 s, start pressure 200 bar, 15 June 1985 10:30 (BCD), profile as given.
bytes eon_dive(unsigned char mode, unsigned char byte5, const bytes &profile)
{
	// The interval lands at offset 3, the mode at 4, byte5 at 5, the date at 6 to 10 and the
	// profile at 11. With mode 0x00 byte5 is the start pressure in steps of 2 bar, 100 giving 200
	// bar; with 0x80 the Eon reads it as the oxygen percentage, 32 giving 0.320.
	ByteWriter w;
	w.fill(3, 0).u8(20).u8(mode).u8(byte5).raw(hex("85 06 15 10 30")).raw(profile);
	return w.data();
}

// Vyper dive: interval 30 s, start pressure 200 bar, first mix `oxygen`, surface 20 °C, 4 May 1990 12:00.
bytes vyper_dive(unsigned char mode, unsigned char oxygen, const bytes &profile)
{
	// The pressure byte is at offset 5, the oxygen at 6, the temperature at 8, the date at 9 to 13
	// and the profile from 14. Unlike the Eon's BCD the date is plain binary: 0x5A is 90 for 1990,
	// 0x0C is 12 o'clock.
	ByteWriter w;
	w.fill(3, 0).u8(30).u8(mode).u8(100).u8(oxygen).u8(0).u8(20).raw(hex("5A 05 04 0C 00")).raw(profile);
	return w.data();
}

const bytes VYPER_TRAILER = hex("80 0F 00 32 00"); // minimum 15 °C, end pressure 100 bar

// D9 (classic header): date 8 July 2010 10:20:30, dive time in minutes, maximum depth 30 m, interval 10 s,
// gas bytes at 0x21, then the description table (one depth parameter, divisor 100), the profile
// block announcing the event block after sample m, and the samples.
bytes d9_classic(unsigned char mode, const bytes &gases, unsigned int m, const bytes &samples,
		 unsigned int divetime = 45)
{
	ByteWriter w(0x3A);
	w.seek(1).u32le(0x01020304);
	// The depth is in centimetres, 3000 for 30.00 m. The unit of the dive time depends on the
	// model: D9DiveTimeAndModes reads the same field as minutes and as seconds.
	w.seek(9).u16le(3000).u16le(divetime);
	w.seek(0x11).raw(hex("0A 14 1E")).u16le(2010).u8(7).u8(8);
	w.seek(0x18).u8(10).u8(mode);
	w.seek(0x21).raw(gases);
	// The table opens with the number of parameters at 0x3A; the one parameter fills 0x3C to 0x3E
	// with its type, its own interval and its divisor. The damaged dives below overwrite 0x3A and
	// 0x3D.
	w.seek(0x3A).u8(1).u8(0).raw(hex("64 01 18"));
	// m counts samples, not seconds: with m = 2 the event bytes must stand right after the second
	// sample. With m = 0 the samples run on without a block.
	w.raw(hex("00 00 00")).u16le(m).raw(samples);
	return w.data();
}

dc_parser_t *new_solution()
{
	dc_parser_t *p = nullptr;
	suunto_solution_parser_create(&p, nullptr);
	return p;
}

dc_parser_t *new_eon()
{
	dc_parser_t *p = nullptr;
	suunto_eon_parser_create(&p, nullptr, 0);
	return p;
}

dc_parser_t *new_vyper()
{
	dc_parser_t *p = nullptr;
	suunto_vyper_parser_create(&p, nullptr);
	return p;
}

dc_parser_t *new_d9()
{
	dc_parser_t *p = nullptr;
	suunto_d9_parser_create(&p, nullptr, 14, 0);
	return p;
}

} // namespace

// One walk over (dive, product, expected dump) triples.
TEST(SuuntoParsers, DivesDumpAsTheComputerShowedThem)
{
	// Solution depths are in feet and samples 180 s apart. 05 05 FB goes to 5, 10 and back to 5
	// feet, so the maximum is 3.05 m, and the byte after 0x80 adds minutes: 3 * 180 + 2 * 60 = 660
	// s. In the second row 0x7D takes the next byte along: 125 + 5 = 130 feet, 39.62 m.
	struct Case {
		const char *name;
		// The product decides how the same bytes are read. The Spyder takes the date as binary, so
		// 85 06 15 10 30 becomes 1900 + 133 = 2033, month 6, day 21, 16:48. It also reads byte5 =
		// 32 as 64 bar whatever the mode bit says, and 0x0F as 15 °C, where the Eon takes 40 off
		// 0x32 to reach 10 °C.
		const char *product;
		// Marker bytes sit between the depth changes: 0x7E and 0x7C raise events, 0x87 changes to
		// the oxygen percentage in the next byte. In the Vyper row 87 20 finds the first mix of 32
		// % again, while 87 32 adds 50 % as gasmix 1.
		bytes dive;
		// Eon and Vyper dives get a sample at time 0 and a closing one at depth 0, one interval
		// after the last change. The dive time leaves that interval out: three changes at 20 s
		// give 60 s, yet the last sample is at 80 s. A gauge dive has no mix for its tank, hence
		// gasmix 4294967295, the largest unsigned int.
		const char *expected;
	} cases[] = {
	    {"solution, one-byte changes and a deco stop", "Solution", hex("00 00 00 05 05 7E FB 80 02"),
	     "divetime 660\n"
	     "maxdepth 3.05\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.210 he 0.000 n2 0.790\n"
	     "samples\n"
	     "time 180\n  depth 1.52\n  gasmix 0\n"
	     "time 360\n  depth 3.05\n"
	     "  event type 1 time 0 flags 0 value 0\n"
	     "time 540\n  depth 1.52\n"},
	    {"solution, two-byte change", "Solution", hex("00 00 00 7D 05 80 01"),
	     "divetime 240\n"
	     "maxdepth 39.62\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.210 he 0.000 n2 0.790\n"
	     "samples\n"
	     "time 180\n  depth 39.62\n  gasmix 0\n"},
	    {"eon, air with tank pressures", "Eon", eon_dive(0x00, 100, hex("0A 0A 7E F6 80 32 32")),
	     "datetime 1985-06-15 10:30:00\n"
	     "divetime 60\n"
	     "maxdepth 6.10\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.210 he 0.000 n2 0.790\n"
	     "temperature_minimum 10.00\n"
	     "tank_count 1\n"
	     "tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 200.00 end 100.00\n"
	     "samples\n"
	     "time 0\n  depth 0.00\n  gasmix 0\n"
	     "time 20\n  depth 3.05\n"
	     "time 40\n  depth 6.10\n"
	     "time 60\n  event type 1 time 0 flags 0 value 0\n  depth 3.05\n"
	     "time 80\n  depth 0.00\n"},
	    {"eon, nitrox", "Eon", eon_dive(0x80, 32, hex("0A F6 80 32 32")),
	     "datetime 1985-06-15 10:30:00\n"
	     "divetime 40\n"
	     "maxdepth 3.05\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "temperature_minimum 10.00\n"
	     "tank_count 0\n"
	     "samples\n"
	     "time 0\n  depth 0.00\n  gasmix 0\n"
	     "time 20\n  depth 3.05\n"
	     "time 40\n  depth 0.00\n"
	     "time 60\n  depth 0.00\n"},
	    {"spyder reads the nitrox bit as nothing", "Spyder", eon_dive(0x80, 32, hex("0A F6 80 0F 32")),
	     "datetime 2033-06-21 16:48:00\n"
	     "divetime 40\n"
	     "maxdepth 3.05\n"
	     "gasmix_count 1\n"
	     "gasmix 0 o2 0.210 he 0.000 n2 0.790\n"
	     "temperature_minimum 15.00\n"
	     "tank_count 1\n"
	     "tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 64.00 end 100.00\n"
	     "samples\n"
	     "time 0\n  depth 0.00\n  gasmix 0\n"
	     "time 20\n  depth 3.05\n"
	     "time 40\n  depth 0.00\n"
	     "time 60\n  depth 0.00\n"},
	    {"vyper, gas changes", "Vyper",
	     vyper_dive(0x00, 32, concat({hex("0A 87 20 0A 87 32 F6"), VYPER_TRAILER})),
	     "datetime 1990-05-04 12:00:00\n"
	     "divetime 90\n"
	     "maxdepth 6.10\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "temperature_surface 20.00\n"
	     "temperature_minimum 15.00\n"
	     "tank_count 1\n"
	     "tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 200.00 end 100.00\n"
	     "divemode oc\n"
	     "samples\n"
	     "time 0\n  depth 0.00\n  gasmix 0\n"
	     "time 30\n  depth 3.05\n"
	     "time 60\n  gasmix 0\n  depth 6.10\n"
	     "time 90\n  gasmix 1\n  depth 3.05\n"
	     "time 120\n  depth 0.00\n"},
	    {"vyper, gauge mode", "Vytec", vyper_dive(0x40, 0, concat({hex("0A 7C F6"), VYPER_TRAILER})),
	     "datetime 1990-05-04 12:00:00\n"
	     "divetime 60\n"
	     "maxdepth 3.05\n"
	     "gasmix_count 0\n"
	     "temperature_surface 20.00\n"
	     "temperature_minimum 15.00\n"
	     "tank_count 1\n"
	     "tank 0 gasmix 4294967295 type 0 volume 0.00 work 0.00 begin 200.00 end 100.00\n"
	     "divemode gauge\n"
	     "samples\n"
	     "time 0\n  depth 0.00\n"
	     "time 30\n  depth 3.05\n"
	     "time 60\n  event type 8 time 0 flags 0 value 0\n  depth 0.00\n"
	     "time 90\n  depth 0.00\n"},
	    {"d9 classic, two mixes and an event block", "D9",
	     d9_classic(1, hex("20 32 00"), 2,
			hex("0A 00 2C 01 03 82 05 03 8B 06 04 00 07 B4 00 01 02 00 05 00 64 00")),
	     "datetime 2010-07-08 10:20:30\n"
	     "divetime 2700\n"
	     "maxdepth 30.00\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "divemode oc\n"
	     "string 0 Serial: 00001234\n"
	     "samples\n"
	     "time 0\n  depth 0.10\n  gasmix 0\n  deco 0 time 0 depth 0.00\n"
	     "time 10\n  depth 3.00\n"
	     "  event type 19 time 6 flags 2 value 100\n"
	     "  event type 23 time 7 flags 0 value 90\n"
	     "  deco 0 time 0 depth 0.00\n"
	     "time 20\n  depth 1.00\n  deco 0 time 0 depth 0.00\n"},
	};
	// In the D9 row the event block follows the second sample, so its events appear under time 10.
	// 8B is type 0x0B with the top bit set, shown as flags 2; B4 00 is 180 and comes out halved as
	// 90. The closing 01 02 00 05 00 repeats the count 2 that announced the block.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		const dc_descriptor_t *descriptor = product(c.product);
		dc_parser_t *parser = nullptr;
		// Calling the D9 constructor directly lets the row pass a serial number, 1234, which the
		// dump shows as a string field.
		if (dc_descriptor_get_type(descriptor) == DC_FAMILY_SUUNTO_D9)
			ASSERT_EQ(suunto_d9_parser_create(&parser, ctx, 14, 1234), DC_STATUS_SUCCESS);
		else
			ASSERT_EQ(dc_parser_new2(&parser, ctx, descriptor, 0, 0), DC_STATUS_SUCCESS);
		Parsed p(parser, c.dive);
		std::string actual = p.dump();
		EXPECT_EQ(dcsim::first_difference(c.expected, actual), "") << actual;
		EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

// The two formats turn to the 2000s at different years: the Eon counts 85 to 99 as 19xx, the Vyper
// 90 to 99. The rows stand on both sides of each limit, 0x85 giving 1985 and 0x84 giving 2084.
TEST(SuuntoParsers, TwoDigitYears)
{
	struct Case {
		bool vyper;
		unsigned char year;
		int expected;
	} cases[] = {{false, 0x85, 1985}, {false, 0x84, 2084}, {false, 0x99, 1999}, {false, 0x00, 2000},
		     {true, 90, 1990},	  {true, 89, 2089},    {true, 99, 1999},    {true, 0, 2000}};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.year));
		dc_parser_t *parser = nullptr;
		bytes dive;
		if (c.vyper) {
			ASSERT_EQ(suunto_vyper_parser_create(&parser, nullptr), DC_STATUS_SUCCESS);
			dive = vyper_dive(0, 0, concat({hex("0A"), VYPER_TRAILER}));
			// The year byte has to be replaced before Parsed takes its copy of the dive.
			dive[9] = c.year;
		} else {
			ASSERT_EQ(suunto_eon_parser_create(&parser, nullptr, 0), DC_STATUS_SUCCESS);
			dive = eon_dive(0, 0, hex("0A 80 00 00"));
			dive[6] = c.year;
		}
		Parsed p(parser, dive);
		dc_datetime_t dt = {};
		ASSERT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_SUCCESS);
		EXPECT_EQ(dt.year, c.expected);
		EXPECT_EQ(dt.timezone, DC_TIMEZONE_NONE);
	}
}

// The list is gathered by walking the profile: the header's mix comes first, and each 0x87 adds
// its percentage unless it is already there. 87 32 0A 87 50 87 20 after a first mix of 32 gives
// 32, 50 and 80, the last change finding 32 again.
TEST(SuuntoParsers, VyperGasLists)
{
	struct Case {
		const char *name;
		unsigned char first;
		bytes profile;
		std::vector<unsigned int> oxygen; // empty: the summary fails
	} cases[] = {
	    {"air as 0", 0, hex("0A F6"), {21}},
	    {"change to the first mix", 32, hex("87 20 0A"), {32}},
	    {"three mixes", 32, hex("87 32 0A 87 50 87 20"), {32, 50, 80}},
	    {"a fourth mix", 32, hex("87 32 87 50 87 15"), {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(suunto_vyper_parser_create(&parser, ctx), DC_STATUS_SUCCESS);
		Parsed p(parser, vyper_dive(0, c.first, concat({c.profile, VYPER_TRAILER})));
		unsigned int count = 0;
		// Three mixes are the limit. A fourth fails the summary as a whole, so even the count is
		// refused.
		if (c.oxygen.empty()) {
			EXPECT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_DATAFORMAT);
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Maximum number of gas mixes reached."));
			continue;
		}
		ASSERT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
		ASSERT_EQ(count, c.oxygen.size());
		for (unsigned int i = 0; i < count; ++i) {
			dc_gasmix_t mix = {};
			ASSERT_EQ(p.field(DC_FIELD_GASMIX, i, &mix), DC_STATUS_SUCCESS);
			EXPECT_DOUBLE_EQ(mix.oxygen, c.oxygen[i] / 100.0);
		}
		dc_gasmix_t mix = {};
		EXPECT_EQ(p.field(DC_FIELD_GASMIX, count, &mix), DC_STATUS_INVALIDARGS);
	}
}

// Model and firmware decide where the gas list starts, how many entries it has and where the
// initial mix is noted; the header's size follows from that.
TEST(SuuntoParsers, D9GasMixesByModelAndFirmware)
{
	struct Case {
		const char *name;
		unsigned int model;
		unsigned int firmware;
		std::function<void(ByteWriter &)> lay_out;
		unsigned int header; // size of the header: the description table follows
		std::vector<unsigned int> oxygen;
		unsigned int initial;
	} cases[] = {
	    {"classic, list ends at 0",
	     14,
	     0,
	     [](ByteWriter &w) { w.seek(0x21).raw(hex("20 32 00")); },
	     0x3A,
	     {32, 50},
	     0},
	    {"classic, list ends at FF",
	     14,
	     0,
	     [](ByteWriter &w) { w.seek(0x21).raw(hex("20 FF 32")); },
	     0x3A,
	     {32},
	     0},
	    {"D4i, newer firmware",
	     0x19,
	     0x18724062,
	     [](ByteWriter &w) {
		     // This layout has its list at 0x67, six bytes a mix with the oxygen second: 0x24 is
		     // 36 %. The 0x1C at 0x5F and the 7 at 0x28 are bait, since a parser using the other
		     // firmware's offsets would report 28 % and gasmix 7.
		     w.seek(0x67).raw(hex("00 24 00 00 00 00"));
		     w.seek(0x5F).raw(hex("00 1C 00 00 00 00"));
		     w.seek(0x2D).u8(0);
		     w.seek(0x28).u8(7);
	     },
	     0x67 + 6,
	     {36},
	     0},
	    {"D4i, other firmware",
	     0x19,
	     0x01020304,
	     [](ByteWriter &w) {
		     // Here the list is read at 0x5F, giving 28 %. The header ends at 0x65, so the
		     // description table, written later, covers the bytes placed at 0x67.
		     w.seek(0x67).raw(hex("00 24 00 00 00 00"));
		     w.seek(0x5F).raw(hex("00 1C 00 00 00 00"));
		     w.seek(0x28).u8(0);
	     },
	     0x5F + 6,
	     {28},
	     0},
	    {"D6i, three mixes",
	     0x1A,
	     0x1871C063,
	     [](ByteWriter &w) {
		     // Three entries of six bytes hold 0x15, 0x20 and 0x32, that is 21, 32 and 50 %. The 2
		     // at 0x28 makes the last one the initial mix.
		     w.seek(0x5F).raw(hex("00 15 00 00 00 00 00 20 0A 00 00 00 00 32 00 00 00 00"));
		     w.seek(0x28).u8(2);
	     },
	     0x5F + 18,
	     {21, 32, 50},
	     2},
	    {"D6i, two mixes",
	     0x1A,
	     0x01000000,
	     [](ByteWriter &w) { w.seek(0x5F).raw(hex("00 15 00 00 00 00 00 20 0A 00 00 00")); },
	     0x5F + 12,
	     {21, 32},
	     0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		ByteWriter w(c.header);
		w.seek(1).u32le(c.firmware);
		// The classic header has the mode at 0x19 and the interval at 0x18, the D4i and D6i at
		// 0x1D and 0x1E. Mode 1 is open circuit, so the gas list counts.
		unsigned int mode_at = (c.model == 14) ? 0x19 : 0x1D;
		w.seek(mode_at).u8(1);
		w.seek(c.model == 14 ? 0x18 : 0x1E).u8(10); // sample interval
		c.lay_out(w);
		// One depth parameter, one sample.
		w.seek(c.header).raw(hex("01 00 64 01 18 00 00 00 00 00 0A 00"));
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(suunto_d9_parser_create(&parser, nullptr, c.model, 0), DC_STATUS_SUCCESS);
		Parsed p(parser, w.data());
		unsigned int count = 0;
		ASSERT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
		ASSERT_EQ(count, c.oxygen.size());
		for (unsigned int i = 0; i < count; ++i) {
			dc_gasmix_t mix = {};
			ASSERT_EQ(p.field(DC_FIELD_GASMIX, i, &mix), DC_STATUS_SUCCESS);
			EXPECT_DOUBLE_EQ(mix.oxygen, c.oxygen[i] / 100.0);
		}
		dc_gasmix_t mix = {};
		EXPECT_EQ(p.field(DC_FIELD_GASMIX, count, &mix), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(p.field(DC_FIELD_GASMIX, 11, &mix), DC_STATUS_INVALIDARGS);
		// The initial gas mix comes from the model's and firmware's offset.
		const std::string dump = p.dump();
		EXPECT_NE(
		    dump.find("samples\ntime 0\n  depth 0.10\n  gasmix " + std::to_string(c.initial) + "\n"),
		    std::string::npos)
		    << dump;
	}

	// The header size of the D6i follows its mix count: one byte more than the header is needed.
	for (auto [firmware, header] :
	     {std::pair<unsigned int, unsigned int>{0x1871C063, 0x5F + 18}, {0x01000000, 0x5F + 12}}) {
		// The writer holds the header and nothing more. With three mixes that is 95 + 18 = 113
		// bytes, which must fail, while 114 must pass.
		ByteWriter w(header);
		w.seek(1).u32le(firmware);
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(suunto_d9_parser_create(&parser, nullptr, 0x1A, 0), DC_STATUS_SUCCESS);
		unsigned int count = 0;
		{
			Parsed p(parser, w.data());
			EXPECT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_DATAFORMAT);
			// Keeps the parser alive past this scope: the second Parsed takes it over with the
			// longer dive, which also shows that the failure doesn't stick.
			p.parser = nullptr;
		}
		bytes longer = w.data();
		longer.push_back(0);
		Parsed p(parser, longer);
		EXPECT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	}
}

TEST(SuuntoParsers, D9DiveTimeAndModes)
{
	// Model 14 stores minutes, 45 * 60 = 2700 s, while model 0x12 stores the seconds themselves.
	struct Case {
		unsigned int model;
		unsigned int divetime_field;
		unsigned int expected;
	} times[] = {{14, 45, 2700}, {0x12, 2700, 2700}};
	for (const Case &c : times) {
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(suunto_d9_parser_create(&parser, nullptr, c.model, 0), DC_STATUS_SUCCESS);
		Parsed p(parser, d9_classic(1, hex("20"), 0, hex("0A 00"), c.divetime_field));
		unsigned int divetime = 0;
		ASSERT_EQ(p.field(DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
		EXPECT_EQ(divetime, c.expected);
	}

	// Gauge (2) and free dives (3) report no mixes although the bytes list 32 %. The unknown mode
	// 6 fails when the mode is asked for, yet the gas count still succeeds.
	struct Mode {
		unsigned char byte;
		dc_status_t status;
		dc_divemode_t mode;
		unsigned int gases;
	} modes[] = {
	    {0, DC_STATUS_SUCCESS, DC_DIVEMODE_OC, 1},	  {1, DC_STATUS_SUCCESS, DC_DIVEMODE_OC, 1},
	    {2, DC_STATUS_SUCCESS, DC_DIVEMODE_GAUGE, 0}, {3, DC_STATUS_SUCCESS, DC_DIVEMODE_FREEDIVE, 0},
	    {4, DC_STATUS_SUCCESS, DC_DIVEMODE_OC, 1},	  {5, DC_STATUS_SUCCESS, DC_DIVEMODE_CC, 1},
	    {6, DC_STATUS_DATAFORMAT, DC_DIVEMODE_OC, 1}};
	for (const Mode &m : modes) {
		SCOPED_TRACE(std::to_string(m.byte));
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(suunto_d9_parser_create(&parser, nullptr, 14, 0), DC_STATUS_SUCCESS);
		Parsed p(parser, d9_classic(m.byte, hex("20"), 0, hex("0A 00")));
		dc_divemode_t mode = DC_DIVEMODE_OC;
		EXPECT_EQ(p.field(DC_FIELD_DIVEMODE, 0, &mode), m.status);
		if (m.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(mode, m.mode);
		}
		// No row expects 99, so a count of 0 has to come from the call.
		unsigned int gases = 99;
		ASSERT_EQ(p.field(DC_FIELD_GASMIX_COUNT, 0, &gases), DC_STATUS_SUCCESS);
		EXPECT_EQ(gases, m.gases);
	}
}

TEST(SuuntoParsers, D9SampleParametersAndEvents)
{
	// Depth every tick, pressure every second tick (0xFFFF: no value, still two bytes).
	ByteWriter w(0x3A);
	w.seek(0x18).u8(10).u8(2); // gauge: no gas mixes
	// Each parameter takes three bytes: type, interval in ticks, divisor. 68 02 04 is the pressure
	// on every second tick, where C8 00, 200, comes out as 100 bar.
	w.seek(0x3A).u8(2).u8(0).raw(hex("64 01 18 68 02 04"));
	w.raw(hex("00 00 00")).u16le(2);
	w.raw(hex("0A 00 C8 00"));			   // tick 0: depth, pressure 100 bar
	w.raw(hex("14 00"));				   // tick 1: depth only
	// 0x99 is passed over as one byte and 03 15 01 as three, each with a warning, and the reader
	// stays in step. 03 01 09 sets the deco state to 2, which holds for the later ticks too. The
	// closing 01 must repeat the announced count, here 2.
	w.raw(hex("99 03 15 01 03 01 09 01 02 00 03 00")); // events of tick 1
	w.raw(hex("1E 00 FF FF"));			   // tick 2: depth, no pressure
	w.raw(hex("28 00"));				   // tick 3
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(suunto_d9_parser_create(&parser, ctx, 14, 0), DC_STATUS_SUCCESS);
	Parsed p(parser, w.data());
	std::string samples;
	const std::string dump = p.dump();
	EXPECT_EQ(dump.substr(dump.find("samples")),
		  "samples\n"
		  "time 0\n  depth 0.10\n  pressure 0 100.00\n  deco 0 time 0 depth 0.00\n"
		  "time 10\n  depth 0.20\n  deco 2 time 0 depth 0.00\n"
		  "time 20\n  depth 0.30\n  deco 2 time 0 depth 0.00\n"
		  "time 30\n  depth 0.40\n  deco 2 time 0 depth 0.00\n");
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_WARNING),
		  (std::vector<std::string>{"Unknown event 0x99.", "Unknown event type 0x15."}));
}

TEST(SuuntoParsers, DamagedDivesFailWithAClearStatus)
{
	struct Case {
		const char *name;
		dc_parser_t *(*create)();
		bytes dive;
		const char *message;   // error line, or null
		// A first sample makes three callbacks, time, depth and gas mix, and the D9 adds the deco
		// state once the events are read. So a cut in the second D9 sample comes after 4, a fault
		// in the first sample's event block after 3.
		size_t samples_before; // sample callbacks expected before the failure (at least)
	} cases[] = {
	    {"solution two-byte change cut", new_solution, hex("00 00 00 05 7D"), nullptr, 3},
	    {"eon without end marker", new_eon, eon_dive(0, 0, hex("0A 0A 0A 80 00")),
	     "No valid end marker found!", 0},
	    {"vyper gas change cut", new_vyper, vyper_dive(0, 0, hex("0A 0A 0A 0A 87")),
	     "Buffer overflow detected!", 0},
	    {"d9 wrong event marker", new_d9, d9_classic(1, hex("20"), 1, hex("0A 00 01 05 00 01 00 0A 00")),
	     "Unexpected event marker!", 3},
	    {"d9 no parameters", new_d9,
	     [] {
		     bytes d = d9_classic(1, hex("20"), 0, hex("0A 00"));
		     d[0x3A] = 0;
		     return d;
	     }(),
	     "Invalid number of parameters.", 0},
	    {"d9 interval 0", new_d9,
	     [] {
		     bytes d = d9_classic(1, hex("20"), 0, hex("0A 00"));
		     d[0x18] = 0;
		     return d;
	     }(),
	     "Invalid sample interval.", 0},
	    {"d9 no parameter ever sampled", new_d9,
	     [] {
		     bytes d = d9_classic(1, hex("20"), 0, hex("0A 00"));
		     // This is the depth parameter's own interval in ticks, the 01 of 64 01 18. With 0 in
		     // the sole parameter no tick would hold any data.
		     d[0x3D] = 0;
		     return d;
	     }(),
	     "Invalid sample interval.", 0},
	    {"d9 sample cut", new_d9, d9_classic(1, hex("20"), 0, hex("0A 00 2C")),
	     "Buffer overflow detected!", 4},
	    {"d9 event cut", new_d9, d9_classic(1, hex("20"), 1, hex("0A 00 04 00 07")),
	     "Buffer overflow detected!", 3},
	    {"d9 gas change to a mix not listed", new_d9, d9_classic(1, hex("20"), 1, hex("0A 00 05 32 01")),
	     "Invalid gas mix.", 3},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = c.create();
		ASSERT_NE(parser, nullptr);
		parser->context = ctx;
		Parsed p(parser, c.dive);
		unsigned int count = 0;
		// Without captures the lambda converts to the plain function pointer the library takes, so
		// the count travels through the user pointer.
		auto counter = [](dc_sample_type_t, dc_sample_value_t, void *u) {
			++*static_cast<unsigned int *>(u);
		};
		EXPECT_EQ(dc_parser_samples_foreach(parser, counter, &count), DC_STATUS_DATAFORMAT);
		EXPECT_GE(count, c.samples_before);
		if (c.message) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message))
			    << testing::PrintToString(ctx.messages(DC_LOGLEVEL_ERROR));
		}
	}
}

TEST(SuuntoParsers, FamiliesAndCreation)
{
	// The product name doesn't give away the format: the Solution Nitrox uses the Eon parser, the
	// Vyper 2 the D9 one.
	struct Case {
		const char *product;
		dc_family_t type;
	} cases[] = {{"Solution", DC_FAMILY_SUUNTO_SOLUTION}, {"Solution Nitrox", DC_FAMILY_SUUNTO_EON},
		     {"Spyder", DC_FAMILY_SUUNTO_EON},	      {"Gekko", DC_FAMILY_SUUNTO_VYPER},
		     {"Vyper 2", DC_FAMILY_SUUNTO_D9},	      {"D6i", DC_FAMILY_SUUNTO_D9}};
	dcsim::Context ctx;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(dc_parser_new2(&parser, ctx, product(c.product), 0, 0), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_type(parser), c.type);
		dc_parser_destroy(parser);
	}
	EXPECT_EQ(suunto_solution_parser_create(nullptr, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(suunto_eon_parser_create(nullptr, nullptr, 0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(suunto_vyper_parser_create(nullptr, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(suunto_d9_parser_create(nullptr, nullptr, 14, 0), DC_STATUS_INVALIDARGS);

	// Short and marker-only dives: every field and sample is read within the bytes (AddressSanitizer
	// watches), and an empty dive has no fields.
	dc_parser_t *parsers[4] = {};
	suunto_solution_parser_create(&parsers[0], nullptr);
	suunto_eon_parser_create(&parsers[1], nullptr, 1);
	suunto_vyper_parser_create(&parsers[2], nullptr);
	suunto_d9_parser_create(&parsers[3], nullptr, 0x1C, 0);
	// Each parser gets the nine dives one after another, so it must also drop what it worked out
	// for the dive before.
	for (dc_parser_t *parser : parsers) {
		for (unsigned int size : {0u, 3u, 4u, 12u, 13u, 17u, 18u, 0x40u, 0x100u}) {
			// 0x80 ends the profile in the Solution, Eon and Vyper formats, so here a marker
			// stands even on the last byte, with nothing behind it.
			bytes dive(size, 0x80);
			Parsed p(parser, dive);
			(void)p.dump();
			if (size == 0) {
				unsigned int divetime = 0;
				EXPECT_EQ(p.field(DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_DATAFORMAT);
			}
			// The parser is only lent to this object: the next size uses it again, and it is
			// destroyed once after the loop.
			p.parser = nullptr;
		}
		dc_parser_destroy(parser);
	}
}
