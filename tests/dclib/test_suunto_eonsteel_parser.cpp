// The EON Steel parser on dives laid out here: an SBEM builder writes descriptor entries, groups
// and data records as the stream format describes them. Whole dives as text dumps, tables of single
// records (no-value markers, gas states, tanks, text fields, descriptors and groups) and one fixture
// per fault.
#include "suunto_eonsteel.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using dcsim::ascii;
using dcsim::bytes;
using dcsim::ByteWriter;

namespace
{

const unsigned int START = 1600000000; // 2020-09-13 12:26:40 UTC

// The paths of the sample kinds, and the texts of descriptors.
std::string sample(const std::string &suffix)
{
	// Joins with a dot before and after Sample, so it suits values that belong to the current
	// sample point. The kind that opens a new point has a plus sign in its path and is written out
	// in TIME.
	return "sml.DeviceLog.Samples.Sample." + suffix;
}
// The plus sign stands where sample() has a dot and marks the record that begins a new element;
// the gas state, cylinder number and notify type paths use it the same way. The values are steps
// in milliseconds and not clock readings: two records of 20000 give the points 20 and 40.
const char TIME[] = "sml.DeviceLog.Samples+Sample.Time";

std::string text(const std::string &path, const std::string &format = "", const std::string &mod = "")
{
	// Lines are joined by a newline with none after the last, because an empty last line would be
	// a descriptor line of its own. With format and mod left empty the text is just the path,
	// which is how groups are written: text("1,2") gives "<PTH>1,2".
	std::string t = "<PTH>" + path;
	if (!format.empty())
		t += "\n<FRM>" + format;
	if (!mod.empty())
		t += "\n<MOD>" + mod;
	return t;
}

// Lays out a dive as the download hands it out: start time, "SBEM", 4 unread bytes, entries.
class Sbem
{
      public:
	// The head is 12 bytes long, so the mark lies at offsets 4 to 7 and the first entry at 12.
	// without_mark and FirstEntryWithoutItsLeadByte poke bytes at these offsets and must follow
	// any change here.
	explicit Sbem(unsigned int start = START) { w_.u32le(start).raw(ascii("SBEM")).u32le(0); }
	// An entry head: 0x00, the length (one byte, or FF and 32 bits), the type number, the text, NUL.
	Sbem &descriptor(unsigned int type, const std::string &desc, bool long_length = false)
	{
		// The length covers the two bytes of the type number and the closing NUL besides the text,
		// but not the lead byte or the length itself. For "<PTH>1,2", 8 characters, it is 11.
		size_t length = desc.size() + 3;
		w_.u8(0);
		// A length of 255 has to take the long form even though it fits a byte, since FF in that
		// place announces the 32-bit length. long_length forces that form for a short text as
		// well.
		if (long_length || length >= 0xFF)
			w_.u8(0xFF).u32le((unsigned int)length);
		else
			w_.u8((unsigned int)length);
		w_.u16le(type).raw(ascii(desc)).u8(0);
		return *this;
	}
	// A data record: the id (one byte, or FF and 16 bits), the length (one byte, or FF and 32 bits).
	Sbem &record(unsigned int id, const bytes &value)
	{
		// The same escape applies to ids: 254 is the last one written as a single byte. Id 0 must
		// not be used here, because a zero byte at this place reads as the lead byte of a
		// descriptor.
		if (id >= 0xFF)
			w_.u8(0xFF).u16le(id);
		else
			w_.u8(id);
		if (value.size() >= 0xFF)
			w_.u8(0xFF).u32le((unsigned int)value.size());
		else
			w_.u8((unsigned int)value.size());
		w_.raw(value);
		return *this;
	}
	Sbem &raw(const bytes &b)
	{
		w_.raw(b);
		return *this;
	}
	const bytes &data() const { return w_.data(); }

      private:
	ByteWriter w_;
};

bytes u8(unsigned int v)
{
	// Keeps the low 8 bits, so signed values are passed as their two's complement: 0xFE is -2 in
	// an int8 record.
	return bytes{(unsigned char)v};
}
bytes u16(unsigned int v)
{
	return ByteWriter().u16le(v).data();
}
bytes u32(unsigned int v)
{
	return ByteWriter().u32le(v).data();
}
bytes f32(float f)
{
	// memcpy takes over the bit pattern of the float without breaking the aliasing rules, and u32
	// then lays it out low byte first, whatever the order of the host.
	unsigned int bits;
	memcpy(&bits, &f, sizeof bits);
	return u32(bits);
}
bytes cstr(const std::string &s)
{
	bytes b = ascii(s);
	// The NUL is part of the value and counts in the record length: cstr("Air") makes a record of
	// 4 bytes. Use ascii() where a text has to end without one.
	b.push_back(0);
	return b;
}
bytes cat(std::initializer_list<bytes> parts)
{
	return dcsim::concat(parts);
}

// Pairs of number and name. The parser finds the meaning of a state by its name and quotes this
// whole text when a number is not in it, so the messages expected in GasStatesGiveTankInformation
// have to change with it.
const char GAS_ENUM[] = "enum:0=None,1=Primary,2=Diluent,3=Oxygen";

// A dive of an open-circuit diver with two gases, the header texts, a sample group and events.
bytes full_dive()
{
	const std::string gases = "sml.DeviceLog.Header.Diving.Gases";
	Sbem d;
	// A descriptor has to come before the first record of its type, as records without one are
	// skipped. Each record of type 11 opens a gas and the records of types 12 to 16 after it fill
	// that gas, so their order matters. The second gas has a transmitter charge of 0, for which
	// the expected dump has no battery text.
	d.descriptor(1, text("sml.DeviceLog.Device.SerialNumber", "utf8"))
	    .record(1, cstr("1712345678"))
	    .descriptor(2, text("sml.DeviceLog.Device.Info.SW", "utf8"))
	    .record(2, cstr("2.1.4"))
	    .descriptor(3, text("sml.DeviceLog.Device.Info.BatteryAtStart", "utf8"))
	    .record(3, cstr("3.9 V"))
	    .descriptor(4, text("sml.DeviceLog.Header.DateTime", "utf8"))
	    .record(4, cstr("2020-09-13T12:26:40"))
	    .descriptor(5, text("sml.DeviceLog.Header.Depth.Max", "float32"))
	    .record(5, f32(18.75f))
	    .descriptor(6, text("sml.DeviceLog.Header.Diving.SurfacePressure", "uint32"))
	    .record(6, u32(101300))
	    .descriptor(7, text("sml.DeviceLog.Header.Diving.Algorithm", "utf8"))
	    .record(7, cstr("Suunto Fused RGBM 2"))
	    .descriptor(8, text("sml.DeviceLog.Header.Diving.DiveMode", "utf8"))
	    .record(8, cstr("Air"))
	    .descriptor(9, text("sml.DeviceLog.Header.Diving.Conservatism", "int8"))
	    .record(9, u8(0xFE))
	    .descriptor(10, text("sml.DeviceLog.Header.Diving.DesaturationTime", "uint32"))
	    .record(10, u32(3725))
	    .descriptor(11, text(gases + "+Gas.State", GAS_ENUM))
	    .descriptor(12, text(gases + ".Gas.Oxygen", "uint8"))
	    .descriptor(13, text(gases + ".Gas.Helium", "uint8"))
	    .descriptor(14, text(gases + ".Gas.TankSize", "float32"))
	    .descriptor(15, text(gases + ".Gas.TankFillPressure", "float32"))
	    .descriptor(16, text(gases + ".Gas.TransmitterStartBatteryCharge", "uint8"))
	    .record(11, u8(1))
	    .record(12, u8(32))
	    .record(13, u8(0))
	    .record(14, f32(12.0f))
	    .record(15, f32(232.0f))
	    .record(16, u8(87))
	    .record(11, u8(1))
	    .record(12, u8(21))
	    .record(13, u8(35))
	    .record(14, f32(11.1f))
	    .record(15, f32(207.0f))
	    .record(16, u8(0));
	// The sample group: time, depth, temperature, no-deco time, cylinder number and its pressure.
	d.descriptor(20, text(TIME, "uint16", "ms"))
	    .descriptor(21, text(sample("Depth"), "uint16"))
	    .descriptor(22, text(sample("Temperature"), "int16"))
	    .descriptor(23, text(sample("NoDecTime"), "int16"))
	    .descriptor(24, text(sample("Cylinders+Cylinder.GasNumber"), "uint8"))
	    .descriptor(25, text(sample("Cylinders.Cylinder.Pressure"), "uint16"))
	    .descriptor(26, text("20,21,22,23,24,25"))
	    .record(26, cat({u16(1000), u16(300), u16(215), u16(3600), u8(1), u16(20000)}))
	    .record(26, cat({u16(59000), u16(1850), u16(190), u16(1200), u8(1), u16(18050)}))
	    .descriptor(27, text(sample("Events.GasSwitch.GasNumber"), "uint16"))
	    .record(27, u16(2))
	    .descriptor(28, text(sample("Events+Notify.Type"), "enum:0=Depth,1=Ascent speed"))
	    .record(28, u8(1))
	    .descriptor(29, text(sample("Events.Notify.Active"), "bool"))
	    .record(29, u8(1))
	    .descriptor(30, text(sample("Events.Bookmark.Name"), "uint16"))
	    .record(30, u16(4))
	    .descriptor(31, text(sample("Heading"), "uint16"))
	    .record(31, u16(270))
	    .record(26, cat({u16(60000), u16(0xFFFF), u16(0x8000), u16(0xFFFF), u8(2), u16(0xFFFF)}))
	    .record(29, u8(0));
	// The time steps add up to 1000 + 59000 + 60000 ms, hence the dive time of 120 s. The single
	// event records follow the second group record and so belong to the point at 60 s. The last
	// group record holds no-value markers beside its time and cylinder number and adds a bare
	// point; the Active record after it ends the event under the name remembered from the earlier
	// type record.
	return d.data();
}

// A closed-circuit diver: the setpoints from the header, switched by the setpoint events.
bytes ccr_dive()
{
	const std::string diving = "sml.DeviceLog.Header.Diving.";
	Sbem d;
	// Set points are in pascal: 70000 prints as 0.70 and 130000 as 1.30. Types 0 and 1 pick the
	// header's low and high values, type 2 picks the last PO2 record, here 120000 or 1.20. Type 3
	// has a name the parser has no use for and type 9 has none at all, so both leave the samples
	// alone and just log.
	d.descriptor(1, text(diving + "DiveMode", "utf8"))
	    .record(1, cstr("CCR (fixed setpoint)"))
	    .descriptor(2, text(diving + "LowSetPoint", "uint32"))
	    .record(2, u32(70000))
	    .descriptor(3, text(diving + "HighSetPoint", "uint32"))
	    .record(3, u32(130000))
	    .descriptor(4, text(diving + "Gases+Gas.State", GAS_ENUM))
	    .record(4, u8(2))
	    .record(4, u8(3))
	    .descriptor(5, text(TIME, "uint16"))
	    .descriptor(6, text(sample("Events.SetPoint.Type"), "enum:0=Low,1=High,2=Custom,3=Other"))
	    .descriptor(7, text(sample("Events.SetPoint.Automatic"), "bool"))
	    .descriptor(8, text(sample("Events.Events.SetPoint.PO2"), "uint32"))
	    .record(5, u16(20000))
	    .record(6, u8(0))
	    .record(5, u16(20000))
	    .record(6, u8(1))
	    .record(7, u8(1))
	    .record(8, u32(120000))
	    .record(6, u8(2))
	    .record(6, u8(3))
	    .record(6, u8(9));
	return d.data();
}

// The open-circuit dive with its mark spoiled.
bytes without_mark()
{
	bytes d = full_dive();
	// Offset 7 is the last letter of the mark, after the 4 bytes of start time. The start time
	// itself stays whole, which is why the date is still expected while the entries count for
	// nothing.
	d[7] = 'X';
	return d;
}

dc_parser_t *new_parser(dcsim::Context &ctx)
{
	// Stays null if no parser is made, which dump() checks for. The checks here are EXPECT because
	// googletest's ASSERT macros need a function returning void. The caller owns the parser and
	// has to destroy it.
	dc_parser_t *parser = nullptr;
	const dc_descriptor_t *descriptor = dcsim::find_descriptor("Suunto", "EON Steel");
	EXPECT_NE(descriptor, nullptr);
	EXPECT_EQ(dc_parser_new2(&parser, ctx, descriptor, 0, 0), DC_STATUS_SUCCESS);
	return parser;
}

std::string dump(dcsim::Context &ctx, const bytes &data)
{
	// The caller's bytes outlive the parser, which is destroyed before returning. This way nothing
	// depends on whether the parser holds on to the buffer it was given.
	dc_parser_t *parser = new_parser(ctx);
	if (parser == nullptr)
		return "no parser";
	EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	std::string out = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return out;
}

// The sample part of a dump: the lines after "samples".
std::string samples_of(const std::string &dump)
{
	size_t at = dump.find("samples\n");
	return at == std::string::npos ? "<none>" : dump.substr(at + 8);
}

// A parser holding one dive, destroyed with the fixture.
struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	// Takes a copy because the tests pass data() of a temporary builder, which is gone after the
	// declaration. The member is initialised before the body runs, so the parser is given the copy
	// and not the argument.
	explicit Parsed(const bytes &dive) : data(dive)
	{
		parser = new_parser(ctx);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	// The body runs before the members are destroyed, so the parser goes first, while its buffer
	// and its context still exist.
	~Parsed() { dc_parser_destroy(parser); }
	bytes data;
};

// Looks for a part of a message, for errors that go on with figures the tables do not spell out,
// such as "Bad descriptor length (2,". Where the complete text is known the tests ask the context
// for it with logged().
bool logged_containing(const dcsim::Context &ctx, dc_loglevel_t level, const std::string &part)
{
	for (const auto &m : ctx.messages(level))
		if (m.find(part) != std::string::npos)
			return true;
	return false;
}

} // namespace

// --- whole dives -----------------------------------------------------------------------------

TEST(SuuntoEonSteelParser, DivesDumpAsExpected)
{
	struct Case {
		const char *name;
		bytes data;
		std::string expected;
	};
	// Stored numbers are scaled on the way: depth 300 is 3.00, temperature 215 is 21.50, pressure
	// 20000 is 200.00 and surface pressure 101300 is 1.0130. Gas and cylinder numbers count from 1
	// in the data and from 0 in the dump. The maximum depth of 18.75 is the header's; the deepest
	// sample is 18.50. Flags 9 and 10 come from the Active values 1 and 0 of the same
	// notification.
	const Case cases[] = {
	    {"open circuit, two gases, a sample group and events", full_dive(),
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 120\n"
	     "maxdepth 18.75\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.000\n"
	     "gasmix 1 o2 0.210 he 0.350 n2 0.000\n"
	     "atmospheric 1.0130\n"
	     "tank_count 2\n"
	     "tank 0 gasmix 0 type 1 volume 12.00 work 232.00 begin 0.00 end 0.00\n"
	     "tank 1 gasmix 1 type 2 volume 11.10 work 207.00 begin 0.00 end 0.00\n"
	     "string 0 Serial: 1712345678\n"
	     "string 1 FW Version: 2.1.4\n"
	     "string 2 Battery at start: 3.9 V\n"
	     "string 3 Dive ID: 2020-09-13T12:26:40\n"
	     "string 4 Deco algorithm: Suunto Fused RGBM 2\n"
	     "string 5 Dive Mode: Air\n"
	     "string 6 Personal Adjustment: P-2\n"
	     "string 7 Desaturation Time: 1:02\n"
	     "string 8 Transmitter Battery at start: 87 %\n"
	     "samples\n"
	     "time 1\n"
	     "  depth 3.00\n"
	     "  temperature 21.50\n"
	     "  deco 0 time 3600 depth 0.00\n"
	     "  pressure 0 200.00\n"
	     "time 60\n"
	     "  depth 18.50\n"
	     "  temperature 19.00\n"
	     "  deco 0 time 1200 depth 0.00\n"
	     "  pressure 0 180.50\n"
	     "  gasmix 1\n"
	     "  event type 26 time 0 flags 9 value 0 name Ascent speed\n"
	     "  event type 8 time 0 flags 0 value 4\n"
	     "  event type 23 time 0 flags 0 value 270\n"
	     "time 120\n"
	     "  event type 26 time 0 flags 10 value 0 name Ascent speed\n"},
	    {"closed circuit, setpoints and gas types", ccr_dive(),
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 40\n"
	     "gasmix_count 2\n"
	     "tank_count 2\n"
	     "divemode cc\n"
	     "string 0 Dive Mode: CCR (fixed setpoint)\n"
	     "samples\n"
	     "time 20\n"
	     "  setpoint 0.70\n"
	     "time 40\n"
	     "  setpoint 1.30\n"
	     "  setpoint 1.20\n"},
	    {"no SBEM mark", without_mark(),
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 0\n"
	     "samples\n"},
	    {"start time only", u32(0),
	     "datetime 1970-01-01 00:00:00\n"
	     "divetime 0\n"
	     "samples\n"},
	    {"nothing at all", bytes(),
	     "divetime 0\n"
	     "samples\n"},
	};
	for (const auto &c : cases) {
		// A context for each dive keeps the log messages of one case from mixing with those of the
		// next.
		dcsim::Context ctx;
		std::string got = dump(ctx, c.data);
		EXPECT_EQ(dcsim::first_difference(c.expected, got), "") << c.name << "\n" << got;
	}
}

TEST(SuuntoEonSteelParser, SetpointAndGasTypeTextsAreLoggedForDebugging)
{
	Parsed p(ccr_dive());
	// A null callback is accepted, so the samples can be walked just for the messages the walk
	// logs.
	ASSERT_EQ(dc_parser_samples_foreach(p.parser, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, "sample_setpoint_automatic(1)"));
	// Two different failures: 3 is listed in the enum but its name is unknown to the parser, while
	// 9 is not listed at all. Each has its own message, and the check at the end makes sure that
	// neither is logged as an error.
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, "sample_setpoint_type(3) unknown type 'Other'"));
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, "sample_setpoint_type(9) did not match anything in "
						    "enum:0=Low,1=High,2=Custom,3=Other"));
	// Every descriptor is shown once data is set.
	EXPECT_TRUE(
	    p.ctx.logged(DC_LOGLEVEL_DEBUG, "Descriptor 5: '" + std::string(TIME) + "', size 2 bytes"));
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, "    0: 1 (+Time)"));
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, "    format 'uint16'"));
	EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_ERROR).empty());
}

// --- single records --------------------------------------------------------------------------

// A dive with one group: time first, then the members; one record of the group with 1 s of time.
std::string group_samples(const std::vector<std::pair<std::string, std::string>> &members,
			  const bytes &values, const Sbem &head = Sbem())
{
	// Works on a copy, so the head passed in stays as it was. Types 100, 101 and up, and 200 are
	// taken here; a head has to stay clear of them, as gas_header does with 1 to 3.
	Sbem d = head;
	d.descriptor(100, text(TIME, "uint16"));
	std::string group = "100";
	unsigned int type = 101;
	for (const auto &m : members) {
		d.descriptor(type, text(m.first.empty() ? "" : sample(m.first), m.second));
		// The order of the numbers in the group text is the order of the values in its record, so
		// values must hold the members' bytes in the order of members, each in the size its format
		// names.
		group += "," + std::to_string(type++);
	}
	d.descriptor(200, text(group)).record(200, cat({u16(1000), values}));
	dcsim::Context ctx;
	std::string samples = samples_of(dump(ctx, d.data()));
	const std::string time = "time 1\n";
	// Strips the time line so that the tables list just what the members produce. If the point
	// does not begin as planned, the brackets keep the result from matching: a dive without
	// samples gives "<>", which differs from the empty text expected of a no-value marker.
	return samples.compare(0, time.size(), time) == 0 ? samples.substr(time.size()) : "<" + samples + ">";
}

TEST(SuuntoEonSteelParser, NoValueMarkersAndDecoRecords)
{
	struct Case {
		const char *name;
		std::vector<std::pair<std::string, std::string>> members;
		bytes values;
		std::string expected;
	};
	// The temperature limit is inclusive: 0x10000 - 3000 is -3000 as an int16, or -300.0 degrees,
	// and is kept, while -3001 is dropped. For decompression, a no-deco time that is present wins
	// over a ceiling even when it is 0. 0xFFFF reads as -1 there and means none, so a ceiling of
	// 450 then gives a stop at 4.50 with time 0.
	const Case cases[] = {
	    {"time and depth", {{"Depth", "uint16"}}, u16(300), "  depth 3.00\n"},
	    {"no depth", {{"Depth", "uint16"}}, u16(0xFFFF), ""},
	    {"temperature -300.0",
	     {{"Temperature", "int16"}},
	     u16(0x10000 - 3000),
	     "  temperature -300.00\n"},
	    {"temperature below -300.0", {{"Temperature", "int16"}}, u16(0x10000 - 3001), ""},
	    {"no ceiling", {{"Ceiling", "uint16"}}, u16(0xFFFF), ""},
	    {"no time to surface", {{"TimeToSurface", "uint16"}}, u16(0xFFFF), ""},
	    {"no heading", {{"Heading", "uint16"}}, u16(0xFFFF), ""},
	    {"no pressure",
	     {{"Cylinders+Cylinder.GasNumber", "uint8"}, {"Cylinders.Cylinder.Pressure", "uint16"}},
	     cat({u8(2), u16(0xFFFF)}),
	     ""},
	    {"pressure of the second cylinder",
	     {{"Cylinders+Cylinder.GasNumber", "uint8"}, {"Cylinders.Cylinder.Pressure", "uint16"}},
	     cat({u8(2), u16(12345)}),
	     "  pressure 1 123.45\n"},
	    // A pressure before any cylinder number belongs to no tank.
	    {"pressure without cylinder", {{"Cylinders.Cylinder.Pressure", "uint16"}}, u16(12345), ""},
	    {"deco stop",
	     {{"TimeToSurface", "uint16"}, {"Ceiling", "uint16"}},
	     cat({u16(5), u16(300)}),
	     "  deco 2 time 5 depth 3.00\n"},
	    {"deco stop with no-deco time 0",
	     {{"TimeToSurface", "uint16"}, {"Ceiling", "uint16"}, {"NoDecTime", "int16"}},
	     cat({u16(5), u16(300), u16(0)}),
	     "  deco 0 time 0 depth 0.00\n"},
	    {"no-deco time none, ceiling only",
	     {{"NoDecTime", "int16"}, {"Ceiling", "uint16"}},
	     cat({u16(0xFFFF), u16(450)}),
	     "  deco 2 time 0 depth 4.50\n"},
	    {"values read and ignored",
	     {{"DeviceInternalAbsPressure", "uint16"}, {"GasTime", "uint16"}, {"Ventilation", "uint16"}},
	     cat({u16(1), u16(2), u16(3)}),
	     ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(group_samples(c.members, c.values), c.expected) << c.name;
}

// The header of a dive with `count` gases of the given state bytes, each of the given tank size and
// fill pressure (none when 0).
Sbem gas_header(const std::vector<unsigned int> &states, float size = 0, float fill = 0,
		const std::string &format = GAS_ENUM)
{
	// Every state record opens a gas, so the size and pressure have to follow their own state. A
	// size or pressure of 0 writes no record at all, which is a different input from a record
	// holding 0. Types 1 to 3 are in use, so callers that add descriptors start at 4.
	const std::string gases = "sml.DeviceLog.Header.Diving.Gases";
	Sbem d;
	d.descriptor(1, text(gases + "+Gas.State", format))
	    .descriptor(2, text(gases + ".Gas.TankSize", "float32"))
	    .descriptor(3, text(gases + ".Gas.TankFillPressure", "float32"));
	for (unsigned int state : states) {
		d.record(1, u8(state));
		if (size != 0)
			d.record(2, f32(size));
		if (fill != 0)
			d.record(3, f32(fill));
	}
	return d;
}

TEST(SuuntoEonSteelParser, GasSwitchesNameDefinedGasesOnly)
{
	const struct {
		unsigned int gas;
		std::string expected;
	} cases[] = {{0, ""}, {1, "  gasmix 0\n"}, {2, "  gasmix 1\n"}, {3, ""}};
	// With two gases defined, the numbers 1 and 2 select mixes 0 and 1. 0 would come before the
	// first gas and 3 after the last; both must leave no gas change in the samples rather than an
	// index that no mix answers to.
	for (const auto &c : cases)
		EXPECT_EQ(
		    group_samples({{"Events.GasSwitch.GasNumber", "uint16"}}, u16(c.gas), gas_header({1, 1})),
		    c.expected)
		    << c.gas;
}

TEST(SuuntoEonSteelParser, GasStatesGiveTankInformation)
{
	// The type is a sum: 1 for a tank with a metric size, plus 4 for diluent or 8 for oxygen, so 5
	// and 9. A state named None gives 0 in spite of its size. Names match in any mix of upper and
	// lower case. A state that is not listed, has an unfamiliar name or has no list to look in
	// falls back to 1 and leaves a debug message.
	const struct {
		std::string format;
		unsigned int state;
		unsigned int type;
		const char *debug; // the message logged, or null
	} cases[] = {
	    {GAS_ENUM, 0, 0, nullptr},
	    {GAS_ENUM, 1, 1, nullptr},
	    {GAS_ENUM, 2, 5, nullptr},
	    {GAS_ENUM, 3, 9, nullptr},
	    {GAS_ENUM, 7, 1, "Unable to look up gas type 7 in enum:0=None,1=Primary,2=Diluent,3=Oxygen"},
	    {"enum:0=none,1=PRIMARY,2=dILUENT,3=oxygen", 2, 5, nullptr},
	    {"enum:0=None,4=Bailout", 4, 1, "Unknown gas type 4 (Bailout)"},
	    {"enum:0=None,12=Oxygen", 12, 9, nullptr},
	    {"uint8", 2, 1, "Unable to look up gas type 2 in uint8"},
	};
	for (const auto &c : cases) {
		Parsed p(gas_header({c.state}, 12.0f, 0, c.format).data());
		unsigned int count = 0;
		ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK_COUNT, 0, &count), DC_STATUS_SUCCESS);
		// A gas counts as a tank whatever its state, so this holds for the state None too.
		EXPECT_EQ(count, 1u);
		dc_tank_t tank = {};
		ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_SUCCESS);
		EXPECT_EQ(tank.type, c.type) << c.format << " " << c.state;
		if (c.debug) {
			EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_DEBUG, c.debug)) << c.debug;
		}
	}
}

TEST(SuuntoEonSteelParser, TankSizesInCubicFeetAreImperial)
{
	// Cubic feet replace the 1 in the type by 2, so diluent becomes 2 + 4 = 6 and oxygen 2 + 8 =
	// 10, while a None gas stays at 0. The size of 11.1 turns imperial once a fill pressure is
	// there; the whole 12.0 stays metric at the same 207 bar.
	const struct {
		unsigned int state;
		float size, fill;
		unsigned int type;
	} cases[] = {
	    {1, 11.1f, 207.0f, 2},		     // a size in cubic feet
	    {1, 12.0f, 207.0f, 1}, {1, 11.1f, 0, 1}, // without a fill pressure nothing says so
	    {2, 11.1f, 207.0f, 6}, {3, 11.1f, 207.0f, 10}, {0, 11.1f, 207.0f, 0},
	};
	for (const auto &c : cases) {
		Parsed p(gas_header({c.state}, c.size, c.fill).data());
		dc_tank_t tank = {};
		tank.beginpressure = 150; // not the parser's to change
		ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK, 0, &tank), DC_STATUS_SUCCESS);
		EXPECT_EQ(tank.type, c.type) << c.size << " " << c.fill;
		EXPECT_EQ(tank.gasmix, 0u);
		// The size is expected back unconverted, even for an imperial tank. The table holds
		// floats, as the records do, so both sides widen the same float to double and the
		// comparison is fair; a double 11.1 in the table would not match.
		EXPECT_DOUBLE_EQ(tank.volume, c.size);
		EXPECT_DOUBLE_EQ(tank.workpressure, c.fill);
		EXPECT_EQ(tank.beginpressure, 150);
	}
}

TEST(SuuntoEonSteelParser, TextFields)
{
	const std::string diving = "sml.DeviceLog.Header.Diving.";
	// Times are given in seconds and shown as hours and minutes, with the rest of the seconds
	// dropped: 3725 is 1 h 2 min 5 s and gives 1:02. Hours run on past a day, so 90061, which is
	// 25 h 1 min 1 s, gives 25:01.
	const struct {
		std::string path, format;
		bytes value;
		const char *desc, *text;
	} cases[] = {
	    {diving + "Conservatism", "int8", u8(0xFE), "Personal Adjustment", "P-2"},
	    {diving + "Conservatism", "int8", u8(3), "Personal Adjustment", "P3"},
	    {diving + "DesaturationTime", "uint32", u32(3725), "Desaturation Time", "1:02"},
	    {diving + "SurfaceTime", "uint32", u32(90061), "Surface Time", "25:01"},
	    {diving + "Algorithm", "utf8", cstr("Buhlmann 16 GF"), "Deco algorithm", "Buhlmann 16 GF"},
	    {diving + "DiveMode", "utf8", cstr("Nitrox"), "Dive Mode", "Nitrox"},
	    {diving + "Gases.Gas.TransmitterID", "utf8", cstr("123456"), "Transmitter ID", "123456"},
	    {diving + "Gases.Gas.TransmitterEndBatteryCharge", "uint8", u8(45), "Transmitter Battery at end",
	     "45 %"},
	    {"sml.DeviceLog.Device.SerialNumber", "utf8", cstr("1705551234"), "Serial", "1705551234"},
	    {"sml.DeviceLog.Device.Info.HW", "utf8", cstr("E1.2"), "HW Version", "E1.2"},
	    {"sml.DeviceLog.Device.Info.SW", "utf8", cstr("2.3.1"), "FW Version", "2.3.1"},
	    {"sml.DeviceLog.Device.Info.BatteryAtStart", "utf8", cstr("4.0 V"), "Battery at start", "4.0 V"},
	    {"sml.DeviceLog.Device.Info.BatteryAtEnd", "utf8", cstr("3.8 V"), "Battery at end", "3.8 V"},
	    // A text without its NUL ends with its record.
	    {"sml.DeviceLog.Header.DateTime", "utf8", ascii("2021-01-02T03:04"), "Dive ID",
	     "2021-01-02T03:04"},
	};
	for (const auto &c : cases) {
		Sbem d;
		// The second record of the same type has a length of 0, so each kind of field is also
		// tried without a value.
		d.descriptor(9, text(c.path, c.format)).record(9, c.value).record(9, bytes());
		Parsed p(d.data());
		dc_field_string_t field = {};
		ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 0, &field), DC_STATUS_SUCCESS)
		    << c.path;
		EXPECT_STREQ(field.desc, c.desc);
		EXPECT_STREQ(field.value, c.text);
		// A number record without its bytes gives nothing; an empty text record an empty text.
		dc_field_string_t second = {};
		dc_status_t rc = dc_parser_get_field(p.parser, DC_FIELD_STRING, 1, &second);
		if (c.format == "utf8") {
			ASSERT_EQ(rc, DC_STATUS_SUCCESS) << c.path;
			EXPECT_STREQ(second.value, "");
		} else {
			EXPECT_EQ(rc, DC_STATUS_UNSUPPORTED) << c.path;
		}
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 2, &second), DC_STATUS_UNSUPPORTED);
		// 32 is the first index past the texts the parser keeps, so this asks beyond its table and
		// not just beyond the texts of this dive.
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 32, &second), DC_STATUS_UNSUPPORTED);
	}
}

TEST(SuuntoEonSteelParser, ThirtyTwoTextsAreKept)
{
	Sbem d;
	d.descriptor(9, text("sml.DeviceLog.Header.Diving.Algorithm", "utf8"));
	// The first 32 of the 40 texts stay and the later ones are dropped, none overwriting an
	// earlier one. That is why index 31 still reads A31.
	for (int i = 0; i < 40; ++i)
		d.record(9, cstr("A" + std::to_string(i)));
	Parsed p(d.data());
	dc_field_string_t field = {};
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 31, &field), DC_STATUS_SUCCESS);
	EXPECT_STREQ(field.value, "A31");
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 32, &field), DC_STATUS_UNSUPPORTED);
}

TEST(SuuntoEonSteelParser, FieldsTheDiveDoesNotHold)
{
	// Only the header's maximum depth: no sampled depth, so no maximum depth field.
	Sbem d;
	d.descriptor(5, text("sml.DeviceLog.Header.Depth.Max", "float32")).record(5, f32(30.5f));
	Parsed p(d.data());
	double depth = 0;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_MAXDEPTH, 0, &depth), DC_STATUS_UNSUPPORTED);
	const dc_field_type_t unsupported[] = {DC_FIELD_AVGDEPTH,
					       DC_FIELD_GASMIX_COUNT,
					       DC_FIELD_GASMIX,
					       DC_FIELD_SALINITY,
					       DC_FIELD_ATMOSPHERIC,
					       DC_FIELD_TEMPERATURE_SURFACE,
					       DC_FIELD_TEMPERATURE_MINIMUM,
					       DC_FIELD_TEMPERATURE_MAXIMUM,
					       DC_FIELD_TANK_COUNT,
					       DC_FIELD_TANK,
					       DC_FIELD_DIVEMODE,
					       DC_FIELD_STRING,
					       (dc_field_type_t)15};
	// One plain buffer serves for fields whose results have different types. Its content does not
	// matter, since each of these calls has to be refused.
	unsigned char value[64];
	for (auto type : unsupported)
		EXPECT_EQ(dc_parser_get_field(p.parser, type, 0, value), DC_STATUS_UNSUPPORTED) << type;
	// The dive time is answered even without a time record. Starting from 99 shows that the parser
	// really writes the 0.
	unsigned int divetime = 99;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 0u);
}

TEST(SuuntoEonSteelParser, GasAndTankIndexesAtOrAboveTheCountAreRefused)
{
	Sbem d = gas_header({1, 1}, 10.0f, 200.0f);
	// Oxygen given before a gas state belongs to no gas; the later one to the second gas.
	d.descriptor(4, text("sml.DeviceLog.Header.Diving.Gases.Gas.Oxygen", "uint8")).record(4, u8(50));
	Parsed p(d.data());
	dc_gasmix_t mix = {};
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 1, &mix), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(mix.oxygen, 0.5);
	dc_tank_t tank = {};
	// 2 is the first index past the two gases and 15 the last slot of a table of 16, unused here.
	// 16 is the first index outside that table, and 1000 is far beyond it. The limit is the number
	// of gases, not the size of the table.
	for (unsigned int index : {2u, 15u, 16u, 1000u}) {
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, index, &mix), DC_STATUS_INVALIDARGS);
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK, index, &tank), DC_STATUS_INVALIDARGS);
	}

	Sbem early;
	early.descriptor(4, text("sml.DeviceLog.Header.Diving.Gases.Gas.Oxygen", "uint8")).record(4, u8(50));
	Parsed q(early.data());
	// The oxygen record makes the mix field known although no gas was opened, so index 0 is
	// refused as a bad argument. In FieldsTheDiveDoesNotHold, where no gas record exists at all,
	// the same request is unsupported.
	EXPECT_EQ(dc_parser_get_field(q.parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_INVALIDARGS);
}

TEST(SuuntoEonSteelParser, SixteenGasesAtMost)
{
	Parsed p(gas_header(std::vector<unsigned int>(20, 1), 12.0f).data());
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 16u);
}

// --- descriptors -----------------------------------------------------------------------------

TEST(SuuntoEonSteelParser, TypeNumbersFrom512AreRefused)
{
	// 0x1FF, or 511, is the highest type number accepted. The record of the refused type 0x200 is
	// skipped by its length, and the depth after it must still be read. There is no time record in
	// this dive, so the depths print without a time line.
	Sbem d;
	d.descriptor(0x1FF, text(sample("Depth"), "uint16"))
	    .descriptor(0x200, text(sample("Temperature"), "int16", "x10"))
	    .record(0x1FF, u16(1000))
	    .record(0x200, u16(100))
	    .record(0x1FF, u16(1100));
	dcsim::Context ctx;
	EXPECT_EQ(samples_of(dump(ctx, d.data())), "  depth 10.00\n  depth 11.00\n");
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR,
			       "Type out of range (0200: "
			       "'sml.DeviceLog.Samples.Sample.Temperature' 'int16' 'x10')"));
}

TEST(SuuntoEonSteelParser, BadDescriptorTextsAreSkipped)
{
	// Each line of a text has to be a three-letter tag in angle brackets followed by its value.
	// The path line is good in all these cases, yet one bad line drops the whole descriptor, so
	// the depth record after it yields no sample. The empty line between two newlines is an error
	// too, with nothing to quote after the colon.
	const struct {
		std::string text, error;
	} cases[] = {
	    {"<PTH>" + sample("Depth") + "\n<FRM", "Unexpected type description: <FRM"},
	    {"<PTH>" + sample("Depth") + "\n\n<FRM>uint16", "Unexpected type description: "},
	    {"<PTH>" + sample("Depth") + "\n<FRM)uint16", "Unexpected type description: <FRM)uint16"},
	    {"<PTH>" + sample("Depth") + "\n<XRM>uint16", "Unknown type descriptor: <XRM>uint16"},
	};
	for (const auto &c : cases) {
		Sbem d;
		d.descriptor(7, c.text).record(7, u16(1000));
		dcsim::Context ctx;
		EXPECT_EQ(samples_of(dump(ctx, d.data())), "") << c.text;
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error)) << c.error;
	}
}

TEST(SuuntoEonSteelParser, BadGroupsKeepWhatWasGathered)
{
	// Types 1 (time), 2 (depth), 3 (an unsized depth), 4 (not a sample), 5 (a group of 1 and 2).
	Sbem head;
	head.descriptor(1, text(TIME, "uint16"))
	    .descriptor(2, text(sample("Depth"), "uint16"))
	    .descriptor(3, text(sample("Temperature"), "utf8"))
	    .descriptor(4, text("sml.DeviceLog.Header.Depth.Max", "float32"))
	    .descriptor(5, text("1,2"));
	std::string sixteen = "1";
	// The group lists 16 entries, the time and 15 depths, but 15 entries are the most a group
	// takes. So the expected samples have the time and 14 depths, and the error is logged at the
	// entry after those.
	for (int i = 0; i < 15; ++i)
		sixteen += ",2";
	const struct {
		std::string group, error;
		std::string samples; // of a record 10 00 C8 00 (and more depths for the long group)
	} cases[] = {
	    {"1,5", "Group type descriptor '1,5' has a recursive group sub-entry '1,2'", "time 0\n"},
	    {"1,3", "Group type descriptor '1,3' uses unsized sub-entry '" + sample("Temperature") + "'",
	     "time 0\n"},
	    {"1,4",
	     "Group type descriptor '1,4' has non-enumerated sub-entry 'sml.DeviceLog.Header.Depth.Max'",
	     "time 0\n"},
	    {"1,99", "Group type descriptor '1,99' has undescribed index 99", "time 0\n"},
	    {"1,x", "Group type descriptor '1,x' does not parse", "time 0\n"},
	    {"1,512", "Group type descriptor '1,512' does not parse", "time 0\n"},
	    {"1,-2", "Group type descriptor '1,-2' does not parse", "time 0\n"},
	    {"1;2", "Group type descriptor '1;2' has unparseable index 1", "time 0\n"},
	    {"1,2", "", "time 0\n  depth 2.00\n"},
	    {sixteen, "Group type descriptor '" + sixteen + "' has too many sub-entries",
	     "time 0\n" +
		 [] {
			 std::string s;
			 for (int i = 0; i < 14; ++i)
				 s += "  depth 2.00\n";
			 return s;
		 }()},
	};
	for (const auto &c : cases) {
		Sbem d = head;
		// The time step of 0x10 is 16 ms, which prints as time 0. With the 13 depths added below,
		// the record has 2 + 14 * 2 = 30 bytes, just what the 15 kept entries of the long group
		// use. The shorter groups leave the rest unread.
		bytes values = cat({u16(0x10), u16(200)});
		for (int i = 0; i < 13; ++i)
			values = cat({values, u16(200)});
		d.descriptor(9, text(c.group)).record(9, values);
		dcsim::Context ctx;
		EXPECT_EQ(samples_of(dump(ctx, d.data())), c.samples) << c.group;
		if (!c.error.empty()) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error)) << c.error;
		}
	}
}

TEST(SuuntoEonSteelParser, RecordsWithoutDescriptorAreSkipped)
{
	Sbem d;
	// Both unknown ids, the short 77 and the long 600, have to be stepped over by their own length
	// for the depth of 4.00 to be found. Unlike a bad descriptor, a record nobody described is not
	// an error.
	d.descriptor(2, text(sample("Depth"), "uint16"))
	    .record(2, u16(100))
	    .record(77, u16(200))
	    .record(600, u16(300))
	    .record(2, u16(400));
	dcsim::Context ctx;
	EXPECT_EQ(samples_of(dump(ctx, d.data())), "  depth 1.00\n  depth 4.00\n");
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
}

TEST(SuuntoEonSteelParser, RecordSizesThatDoNotMatchTheirDescriptor)
{
	Sbem d;
	// The group wants 4 bytes. The first record has 3, so its time of 2000 ms counts and the
	// single byte left is not taken as a depth. The second has 5: time, depth and a spare byte
	// that is ignored. The times add up to 3 s.
	d.descriptor(1, text(TIME, "uint16"))
	    .descriptor(2, text(sample("Depth"), "uint16"))
	    .descriptor(3, text("1,2"))
	    .record(3, cat({u16(2000), u8(7)}))
	    .record(3, cat({u16(1000), u16(500), u8(9)}));
	dcsim::Context ctx;
	EXPECT_EQ(samples_of(dump(ctx, d.data())), "time 2\ntime 3\n  depth 5.00\n");
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Got 3 bytes of data for '1,2' that wants 4 bytes"));
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Wanted 2 bytes of data, only had 1 bytes ('1,2' idx 1)"));
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Entry for '1,2' had 5 bytes, only used 4"));
	// The divetime counts the time values; a short depth adds nothing.
	Parsed p(d.data());
	unsigned int divetime = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 3u);
}

TEST(SuuntoEonSteelParser, LongLengthsAndIds)
{
	// A descriptor length and a record length written as FF and 32 bits, an id as FF and 16 bits.
	Sbem d;
	// The descriptor is short enough for a one-byte length, so the flag is what brings out the
	// long form. The id needs its long form because 300 is above 254, and so does the length of
	// the 301 bytes of text and NUL.
	d.descriptor(300, text("sml.DeviceLog.Header.Diving.Algorithm", "utf8"), true)
	    .record(300, cstr(std::string(300, 'x')));
	Parsed p(d.data());
	dc_field_string_t field = {};
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_STRING, 0, &field), DC_STATUS_SUCCESS);
	EXPECT_EQ(std::string(field.value), std::string(300, 'x'));
}

// --- bad data --------------------------------------------------------------------------------

TEST(SuuntoEonSteelParser, BrokenEntriesEndTheWalkKeepingWhatCameBefore)
{
	Sbem good;
	good.descriptor(1, text(TIME, "uint16"))
	    .descriptor(2, text(sample("Depth"), "uint16"))
	    .descriptor(3, text("1,2"))
	    .record(3, cat({u16(1000), u16(500)}));
	const std::string before = "time 1\n  depth 5.00\n";
	// The 32-bit lengths are close to the top of their range on purpose: added to a 32-bit
	// position they would wrap round to a small number and pass a careless check against the end.
	// A tail that is cut short is marked at_end, since bytes put after it would complete the field
	// it lacks.
	const struct {
		const char *name;
		bytes tail;
		const char *error;
		bool at_end = false; // else a record follows
	} cases[] = {
	    {"descriptor length below 3", cat({u8(0), u8(2), u16(4), ascii("<P")}),
	     "Bad descriptor length (2,"},
	    {"descriptor length past the data", cat({u8(0), u8(40), u16(4), ascii("<PTH>x"), u8(0)}),
	     "Bad descriptor length (40,"},
	    {"32-bit descriptor length past the data",
	     cat({u8(0), u8(0xFF), u32(0xFFFFFFFF), u16(4), ascii("<PTH>x"), u8(0)}),
	     "Bad descriptor length (4294967295,"},
	    {"32-bit descriptor length cut short", cat({u8(0), u8(0xFF), u16(9), u8(0)}),
	     "Dive entry ends inside its descriptor length", true},
	    {"32-bit record length past the data", cat({u8(3), u8(0xFF), u32(0xFFFFFFF0), u32(0)}),
	     "Dive record runs past the end of the data"},
	    {"record length past the data", cat({u8(3), u8(9), u32(0)}),
	     "Dive record runs past the end of the data"},
	    {"16-bit id cut short", cat({u8(0xFF), u8(1)}), "Dive record runs past the end of the data",
	     true},
	    {"length cut short", cat({u8(3)}), "Dive record runs past the end of the data", true},
	    {"32-bit length cut short", cat({u8(3), u8(0xFF), u16(0)}),
	     "Dive record runs past the end of the data", true},
	    {"terminator inside the text", cat({u8(0), u8(5), u16(4), ascii("<PTH"), u8(0)}), nullptr},
	    {"text not beginning with <", cat({u8(0), u8(9), u16(4), ascii("PTH>xx"), u8(0), u8(3), u8(4)}),
	     nullptr},
	};
	for (const auto &c : cases) {
		bytes data = cat({good.data(), c.tail});
		if (!c.at_end)
			data = cat({data, Sbem(0).record(3, cat({u16(1000), u16(700)})).data()});
		dcsim::Context ctx;
		std::string samples = samples_of(dump(ctx, data));
		// Just the beginning is compared, because the bytes of a broken tail may still decode to
		// further points before the walk stops. What came before the damage has to be there
		// unchanged.
		EXPECT_EQ(samples.compare(0, before.size(), before), 0) << c.name << "\n" << samples;
		EXPECT_EQ(samples.find("depth 7.00"), std::string::npos) << c.name;
		if (c.error) {
			EXPECT_TRUE(logged_containing(ctx, DC_LOGLEVEL_ERROR, c.error)) << c.name;
		}
	}
}

TEST(SuuntoEonSteelParser, FirstEntryWithoutItsLeadByte)
{
	bytes data = full_dive();
	// Byte 12 is the first after the head and should be the 0 of a descriptor. With 7 there, no
	// entry of the dive is read and just the start time is left.
	data[12] = 7;
	dcsim::Context ctx;
	EXPECT_EQ(dump(ctx, data), "datetime 2020-09-13 12:26:40\n"
				   "divetime 0\n"
				   "samples\n");
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Bad dive entry (07)"));
}

TEST(SuuntoEonSteelParser, EveryCutOfADiveParsesToAPrefixOfItsSamples)
{
	const bytes whole = full_dive();
	dcsim::Context ctx;
	const std::string all = samples_of(dump(ctx, whole));
	for (size_t n = 0; n <= whole.size(); ++n) {
		// A buffer of exactly n bytes, so that a read past it is caught.
		std::vector<unsigned char> cut(whole.begin(), whole.begin() + (long)n);
		dcsim::Context c;
		std::string samples = samples_of(dump(c, cut));
		if (samples == "<none>")
			continue;
		// A record cut in two is not delivered, so whole sample points of the full dive remain,
		// except the last one, which may lack its cut-off values.
		size_t last = samples.rfind("time ");
		// Everything from the last "time " on is left out of the comparison. Those letters also
		// occur in deco and event lines, so the head may stop in the middle of a line; it is still
		// a prefix of the full text, which is all that is compared.
		std::string head = last == std::string::npos ? samples : samples.substr(0, last);
		EXPECT_EQ(all.compare(0, head.size(), head), 0) << n;
	}
}

TEST(SuuntoEonSteelParser, NewDataReplacesTheLastDive)
{
	dcsim::Context ctx;
	dc_parser_t *parser = new_parser(ctx);
	ASSERT_NE(parser, nullptr);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_SUUNTO_EONSTEEL);
	const bytes first = full_dive();
	ASSERT_EQ(dc_parser_set_data(parser, first.data(), (unsigned int)first.size()), DC_STATUS_SUCCESS);
	// The same walk twice gives the same samples.
	std::string once = dcsim::dump_parser(parser);
	EXPECT_EQ(dcsim::dump_parser(parser), once);

	// Records of types the first dive described mean nothing in the second.
	Sbem second(START + 3600);
	// Type 26 was a sample group in the first dive and is not described here, so its record has to
	// be skipped. The expected dump also has no gases, tanks or texts, and its maximum depth of
	// 2.50 comes from this dive's sample and not from the earlier header.
	second.descriptor(2, text(sample("Depth"), "uint16")).record(26, u16(1)).record(2, u16(250));
	const bytes data = second.data();
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::dump_parser(parser), "datetime 2020-09-13 13:26:40\n"
					      "divetime 0\n"
					      "maxdepth 2.50\n"
					      "samples\n"
					      "  depth 2.50\n");
	dc_parser_destroy(parser);

	// The model does not matter, an EON Core dive reads the same.
	dc_parser_t *core = nullptr;
	ASSERT_EQ(dc_parser_new2(&core, ctx, dcsim::find_descriptor("Suunto", "EON Core"), 0, 0),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(core, first.data(), (unsigned int)first.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::dump_parser(core), once);
	dc_parser_destroy(core);
	EXPECT_EQ(suunto_eonsteel_parser_create(nullptr, ctx, 0), DC_STATUS_INVALIDARGS);
}

// Writes the seeds of the parser's fuzz corpus:
//   test_dc_suunto_eonsteel_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_eonsteel_parser.
TEST(SuuntoEonSteelParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// A failed ASSERT in a lambda returns from the lambda alone, so one file that cannot be opened
	// fails the test but the other seeds are still written.
	auto write = [&](const std::string &name, const bytes &dive) {
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	write("seed-open-circuit", full_dive());
	write("seed-closed-circuit", ccr_dive());
	// The three states with this size and pressure give the tank types 2, 6 and 10, so one seed
	// covers the imperial form of each gas kind. Types 1 to 3 belong to gas_header, so the
	// descriptors added below begin at 4.
	Sbem gases = gas_header({1, 2, 3}, 11.1f, 207.0f);
	gases.descriptor(4, text(TIME, "uint16"))
	    .descriptor(5, text(sample("TimeToSurface"), "uint16"))
	    .descriptor(6, text(sample("Ceiling"), "uint16"))
	    .descriptor(7, text(sample("Events+Alarm.Type"), "enum:0=Ceiling broken,1=Fast ascent"))
	    .descriptor(8, text(sample("Events.Alarm.Active"), "bool"))
	    .descriptor(9, text("4,5,6"))
	    .record(9, cat({u16(1000), u16(5), u16(300)}))
	    .record(7, u8(1))
	    .record(8, u8(1));
	write("seed-deco-alarm", gases.data());
	Sbem long_lengths;
	long_lengths.descriptor(300, text("sml.DeviceLog.Header.Diving.Algorithm", "utf8"), true)
	    .record(300, cstr(std::string(300, 'x')));
	write("seed-long-lengths", long_lengths.data());
}
