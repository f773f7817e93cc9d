// The Shearwater parser on dives laid out here from the header, record and footer tables: text
// dumps of whole dives, a table of single records, and one fixture per fault.
#include "shearwater.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;

namespace
{

// Raw header values in the units the dive stores, with defaults for a metric, open-circuit dive in
// log version 7. Tests change only the fields they need, so altering a default here alters the
// expected text of many cases, such as "GF 30/85" and "1.0130".
struct Header {
	unsigned int gf_low = 30, gf_high = 85;
	unsigned int units = 0; // 1 imperial
	// Tenths of a volt: 38 is expected back as "3.8 V".
	unsigned int battery = 38;
	unsigned int stamp = 1600000000; // 2020-09-13 12:26:40
	// Hundredths of a bar. They matter to Predator records, which are too short to hold a setpoint
	// of their own: status bit 0x04 picks the high value, otherwise the low one applies.
	unsigned int setpoint_low = 70, setpoint_high = 130;
	// Shown in hexadecimal, so 0x45 gives the version string "45", not "69".
	unsigned int firmware = 0x45;
	unsigned int surface = 1013;
	unsigned int deco_model = 0, conservatism = 0, gfs = 0;
	unsigned int density = 1025;
	// A bit mask, bit 0 for the first sensor: 0x05 enables sensors 1 and 3. Readings of a sensor
	// whose bit is clear produce no ppo2 sample.
	unsigned int sensors = 0;
	unsigned int calibration[3] = {0, 0, 0};
	// Reported only from log version 7 on; dives of version 5 or 6 have no battery type string,
	// which moves the later strings down one index.
	unsigned int battery_type = 5;
	unsigned int logversion = 7;
};

bytes header(const Header &h)
{
	// All 128 bytes start as zero and each seek jumps to an absolute offset, so whatever isn't
	// written stays zero.
	ByteWriter w(128, 0);
	w.seek(4).u8(h.gf_low).u8(h.gf_high);
	w.seek(8).u8(h.units).u8(h.battery);
	w.seek(12).u32be(h.stamp);
	w.seek(17).u8(h.setpoint_low).u8(h.setpoint_high).u8(h.firmware);
	w.seek(47).u16be(h.surface);
	w.seek(67).u8(h.deco_model).u8(h.conservatism);
	// The writes run on from offset 83: density takes 83 and 84, gfs 85, sensors 86, and the three
	// calibrations on the next line fill 87 to 92. Inserting a field here would shift all those
	// after it.
	w.seek(83).u16be(h.density).u8(h.gfs).u8(h.sensors);
	w.u16be(h.calibration[0]).u16be(h.calibration[1]).u16be(h.calibration[2]);
	w.seek(120).u8(h.battery_type);
	w.seek(127).u8(h.logversion);
	return w.data();
}

// One sample's raw values. The defaults give a quiet record: open circuit on air at 20 degrees,
// with no pressure and no remaining bottom time, so a test sees only the samples its own changes
// cause.
struct Record {
	// Depth is in tenths of a metre or foot while stop is in whole ones: depth 305 is 30.5 m, stop
	// 6 is 6 m. Time is in minutes and is the stop time when stop is nonzero, otherwise the
	// no-stop time. Status 0x10 marks open circuit; without it the record is closed circuit.
	unsigned int depth = 0, stop = 0, o2 = 21, he = 0, time = 0, status = 0x10;
	unsigned int sensor1 = 0, temperature = 20, sensor2 = 0, sensor3 = 0, setpoint = 0;
	// 0xFFFF means no transmitter reading, and 255 no remaining bottom time. Otherwise the low 12
	// bits of t1 and t2 hold the pressure in units of 2 psi and the top four bits the battery
	// state.
	unsigned int t2 = 0xFFFF, rbt = 255, cns = 0, t1 = 0xFFFF;
};

// 32 bytes; a Predator keeps the first 16 and the transmitter fields land in the following bytes.
bytes record(const Record &r)
{
	ByteWriter w(32, 0);
	w.seek(0).u16be(r.depth).u16be(r.stop);
	w.seek(7).u8(r.o2).u8(r.he).u8(r.time);
	w.seek(11).u8(r.status).u8(r.sensor1).u8(r.temperature).u8(r.sensor2).u8(r.sensor3);
	// Everything from offset 16 on is lost when a Predator record is cut, which is why the
	// setpoint, cns, remaining bottom time and transmitter values never appear in Predator
	// samples.
	w.seek(18).u8(r.setpoint).u16be(r.t2).u8(r.rbt).u8(r.cns);
	w.seek(27).u16be(r.t1);
	return w.data();
}

// Cuts the 32-byte layout instead of writing a second one, so both record kinds share their first
// 16 offsets.
bytes predator_record(const Record &r)
{
	bytes b = record(r);
	b.resize(16);
	return b;
}

// A footer of 128 bytes, or of 256 whose second half begins FF FD.
bytes footer(unsigned int maxdepth, unsigned int minutes, bool long_footer)
{
	// The length has to suit the product: the tests give Petrel-type dives the 256-byte form,
	// while a Predator dive can end in either.
	ByteWriter w(long_footer ? 256 : 128, 0);
	w.seek(0).u16be(0xFFFE);
	// Maximum depth is in whole metres or feet, unlike the tenths of a record, and the dive time
	// is in minutes: 42 is expected back as 2520 seconds.
	w.seek(4).u16be(maxdepth).u16be(minutes);
	if (long_footer)
		w.seek(128).u16be(0xFFFD);
	return w.data();
}

// Joins the parts without checking any length, so a caller can pass a record of the wrong size on
// purpose, as the cut-short test does.
bytes dive(const bytes &head, const std::vector<bytes> &records, const bytes &foot)
{
	bytes out = head;
	for (const auto &r : records)
		out.insert(out.end(), r.begin(), r.end());
	out.insert(out.end(), foot.begin(), foot.end());
	return out;
}

const dc_descriptor_t *descriptor(const std::string &product)
{
	return dcsim::find_descriptor("Shearwater", product);
}

// A parser of the product's family and model, as a download would create it.
dc_parser_t *parser_for(dcsim::Context &ctx, const std::string &product)
{
	dc_parser_t *parser = nullptr;
	// EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. The
	// caller therefore has to check for null itself, and it also owns the parser and must destroy
	// it.
	EXPECT_EQ(dc_parser_new2(&parser, ctx, descriptor(product), 0, 0), DC_STATUS_SUCCESS);
	return parser;
}

// Runs one dive through a fresh parser and returns the full text dump. The text is built before
// the parser is destroyed, and a failed creation returns a text that no expected dump matches.
std::string dump(dcsim::Context &ctx, const std::string &product, const bytes &data)
{
	dc_parser_t *parser = parser_for(ctx, product);
	if (parser == nullptr)
		return "no parser";
	EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	std::string text = dcsim::dump_parser(parser);
	dc_parser_destroy(parser);
	return text;
}

// Collects samples as one line of text so that a whole sequence, order included, can be compared
// with a single string. The object itself travels through userdata, which is why the callback is
// static.
struct Sample {
	std::string text;
	static void cb(dc_sample_type_t type, dc_sample_value_t v, void *userdata)
	{
		auto *self = static_cast<Sample *>(userdata);
		char buf[128];
		switch (type) {
		case DC_SAMPLE_TIME:
			// Has no leading space, unlike the other types, because a time sample opens each new
			// group: two records read "...;time 20; depth...".
			snprintf(buf, sizeof buf, "time %u;", v.time);
			break;
		case DC_SAMPLE_DEPTH:
			snprintf(buf, sizeof buf, " depth %.2f;", v.depth);
			break;
		case DC_SAMPLE_TEMPERATURE:
			snprintf(buf, sizeof buf, " temp %.2f;", v.temperature);
			break;
		case DC_SAMPLE_PRESSURE:
			snprintf(buf, sizeof buf, " pressure %u %.2f;", v.pressure.tank, v.pressure.value);
			break;
		case DC_SAMPLE_RBT:
			snprintf(buf, sizeof buf, " rbt %u;", v.rbt);
			break;
		case DC_SAMPLE_PPO2:
			snprintf(buf, sizeof buf, " ppo2 %.3f;", v.ppo2);
			break;
		case DC_SAMPLE_SETPOINT:
			snprintf(buf, sizeof buf, " setpoint %.2f;", v.setpoint);
			break;
		case DC_SAMPLE_CNS:
			snprintf(buf, sizeof buf, " cns %.2f;", v.cns);
			break;
		case DC_SAMPLE_DECO:
			snprintf(buf, sizeof buf, " deco %u %u %.2f;", v.deco.type, v.deco.time,
				 v.deco.depth);
			break;
		case DC_SAMPLE_GASMIX:
			snprintf(buf, sizeof buf, " gasmix %u;", v.gasmix);
			break;
		default:
			// An unexpected sample type still leaves its number in the text, so the comparison
			// fails instead of passing over it.
			snprintf(buf, sizeof buf, " other %d;", (int)type);
			break;
		}
		self->text += buf;
	}
};

} // namespace

// --- whole dives -----------------------------------------------------------------------------

TEST(ShearwaterParser, DivesDumpAsExpected)
{
	// Petrel, metric, log version 7, open circuit: a gas switch and back, a deco stop, a skipped
	// empty record, transmitters and remaining bottom time.
	Header petrel;
	Record p1, p3, p4;
	// Depth 123 gives 12.30 m. With no stop, time 45 becomes a no-stop time of 2700 s.
	p1.depth = 123, p1.o2 = 32, p1.time = 45, p1.temperature = 0x14, p1.rbt = 30, p1.cns = 5;
	// 0x1123 has battery state 1 and pressure 0x123 = 291; 291 × 2 = 582 psi, or 40.13 bar. T2 at
	// 0xFFF0 is a code without a reading, so this record has no pressure for tank 1.
	p1.t1 = 0x1123, p1.t2 = 0xFFF0;
	// Stop 6 turns time 3 into a deco stop of 180 s at 6 m. Temperature 0xFF is expected as 0, and
	// a remaining bottom time of 250 gives no sample although 30 and 20 do.
	p3.depth = 305, p3.stop = 6, p3.o2 = 21, p3.he = 35, p3.time = 3, p3.temperature = 0xFF, p3.rbt = 250;
	// T1's battery state is 0 here, after the 1 of the first record, yet its battery string stays
	// "critical". T2's 0x2100 has state 2, reported as "warning", and 0x100 × 2 = 512 psi, or
	// 35.30 bar.
	p3.cns = 12, p3.t1 = 0x05DC, p3.t2 = 0x2100;
	// Going back to the 32 percent mix reuses index 0, so three breathing records make two mixes.
	// This record's time is 30, not 40: the empty record before p3 doesn't advance the clock.
	p4.depth = 100, p4.o2 = 32, p4.time = 99, p4.temperature = 0x90, p4.rbt = 20, p4.cns = 15;
	p4.t1 = 0xFFFF, p4.t2 = 0xFFF5;
	bytes petrel_dive =
	    dive(header(petrel), {record(p1), bytes(32, 0), record(p3), record(p4)}, footer(31, 42, true));

	// Predator, imperial, log version 5 (read as 6), closed circuit with sensors 1 and 3, the
	// setpoint from the header, a bail-out to open circuit, a footer of 256 bytes (FF FD).
	Header predator;
	predator.units = 1, predator.battery = 41, predator.firmware = 0x20, predator.surface = 1010;
	predator.deco_model = 2, predator.conservatism = 3, predator.gfs = 90, predator.density = 1000;
	// A Predator reading becomes reading × calibration / 100000 × 2.2: 20 × 3000 / 100000 = 0.6,
	// times 2.2 is 1.32. The second calibration is set although its bit is clear, to show that it
	// isn't used.
	predator.sensors = 0x05, predator.calibration[0] = 3000, predator.calibration[1] = 2000;
	predator.calibration[2] = 4000, predator.logversion = 5;
	Record d1, d2, d3, d4;
	// Depth 330 is 33.0 ft, or 10.06 m. Sensor 2 reads 99 but is disabled, so only two ppo2
	// samples follow. Status 0x00 picks the low setpoint, 0.70.
	d1.depth = 330, d1.time = 10, d1.status = 0x00, d1.sensor1 = 20, d1.sensor2 = 99, d1.sensor3 = 15;
	d1.temperature = 0x14;
	// Status bit 0x04 moves the setpoint to the high value, 1.30. The mix hasn't changed, so no
	// gasmix sample comes with this record.
	d2.depth = 660, d2.stop = 20, d2.time = 2, d2.status = 0x04, d2.sensor1 = 25, d2.sensor3 = 10;
	d2.temperature = 0x50;
	// Bit 0x02 hides the sensor readings, so sensor1 gives no ppo2, while the setpoint is still
	// reported. Temperature 0x90 stands for -10 F, or -23.33 C.
	d3.depth = 100, d3.status = 0x06, d3.sensor1 = 30, d3.temperature = 0x90;
	// Status 0x10 puts this record on open circuit: no ppo2 and no setpoint, just the new mix. The
	// dive mode as a whole stays "cc".
	d4.depth = 50, d4.o2 = 50, d4.status = 0x10, d4.temperature = 0x46;
	bytes predator_dive =
	    dive(header(predator),
		 {predator_record(d1), predator_record(d2), predator_record(d3), predator_record(d4)},
		 footer(66, 30, true));

	// Exactly 256 bytes from a Predator: no samples, the footer is the last 128 bytes.
	Header small;
	small.deco_model = 1, small.conservatism = 2, small.logversion = 6;
	bytes small_dive = dive(header(small), {}, footer(12, 5, false));

	struct Case {
		const char *name;
		std::string product;
		bytes data;
		std::string expected;
	};
	const Case cases[] = {
	    {"Petrel, open circuit", "Petrel", petrel_dive,
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 2520\n"
	     "maxdepth 31.00\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.320 he 0.000 n2 0.680\n"
	     "gasmix 1 o2 0.210 he 0.350 n2 0.440\n"
	     "salinity salt 1025.0\n"
	     "atmospheric 1.0130\n"
	     "divemode oc\n"
	     "string 0 Serial: 00000000\n"
	     "string 1 FW Version: 45\n"
	     "string 2 Deco model: GF 30/85\n"
	     "string 3 Battery type: 3.7V Li-Ion\n"
	     "string 4 Battery at end: 3.8 V\n"
	     "string 5 T1 battery: critical\n"
	     "string 6 T2 battery: warning\n"
	     "samples\n"
	     "time 10\n"
	     "  depth 12.30\n"
	     "  temperature 20.00\n"
	     "  cns 0.050\n"
	     "  gasmix 0\n"
	     "  deco 0 time 2700 depth 0.00\n"
	     "  pressure 0 40.13\n"
	     "  rbt 30\n"
	     "time 20\n"
	     "  depth 30.50\n"
	     "  temperature 0.00\n"
	     "  cns 0.120\n"
	     "  gasmix 1\n"
	     "  deco 2 time 180 depth 6.00\n"
	     "  pressure 0 206.84\n"
	     "  pressure 1 35.30\n"
	     "time 30\n"
	     "  depth 10.00\n"
	     "  temperature -10.00\n"
	     "  cns 0.150\n"
	     "  gasmix 0\n"
	     "  deco 0 time 5940 depth 0.00\n"
	     "  rbt 20\n"},
	    {"Predator, closed circuit, imperial", "Predator", predator_dive,
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 1800\n"
	     "maxdepth 20.12\n"
	     "gasmix_count 2\n"
	     "gasmix 0 o2 0.210 he 0.000 n2 0.790\n"
	     "gasmix 1 o2 0.500 he 0.000 n2 0.500\n"
	     "salinity fresh 1000.0\n"
	     "atmospheric 1.0100\n"
	     "divemode cc\n"
	     "string 0 Serial: 00000000\n"
	     "string 1 FW Version: 20\n"
	     "string 2 Deco model: VPM-B/GFS +3 90%\n"
	     "string 3 Battery at end: 4.1 V\n"
	     "samples\n"
	     "time 10\n"
	     "  depth 10.06\n"
	     "  temperature -6.67\n"
	     "  ppo2 1.32\n"
	     "  ppo2 1.32\n"
	     "  setpoint 0.70\n"
	     "  gasmix 0\n"
	     "  deco 0 time 600 depth 0.00\n"
	     "time 20\n"
	     "  depth 20.12\n"
	     "  temperature 26.67\n"
	     "  ppo2 1.65\n"
	     "  ppo2 0.88\n"
	     "  setpoint 1.30\n"
	     "  deco 2 time 120 depth 6.10\n"
	     "time 30\n"
	     "  depth 3.05\n"
	     "  temperature -23.33\n"
	     "  setpoint 1.30\n"
	     "  deco 0 time 0 depth 0.00\n"
	     "time 40\n"
	     "  depth 1.52\n"
	     "  temperature 21.11\n"
	     "  gasmix 1\n"
	     "  deco 0 time 0 depth 0.00\n"},
	    {"Predator, 256 bytes", "Predator", small_dive,
	     "datetime 2020-09-13 12:26:40\n"
	     "divetime 300\n"
	     "maxdepth 12.00\n"
	     "gasmix_count 0\n"
	     "salinity salt 1025.0\n"
	     "atmospheric 1.0130\n"
	     "divemode oc\n"
	     "string 0 Serial: 00000000\n"
	     "string 1 FW Version: 45\n"
	     "string 2 Deco model: VPM-B +2\n"
	     "string 3 Battery at end: 3.8 V\n"
	     "samples\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A new context for each case keeps the messages logged by one from counting in the next.
		dcsim::Context ctx;
		std::string actual = dump(ctx, c.product, c.data);
		// Streams the whole dump on a mismatch, since the first difference alone may not show
		// which record went wrong.
		EXPECT_EQ(dcsim::first_difference(c.expected, actual), "") << actual;
		EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

// Checks that a dive too small for its layout fails for each field and for the samples, while the
// date has a lower bar of its own.
TEST(ShearwaterParser, TooShortDives)
{
	Header h;
	bytes ffd = dive(header(h), {}, footer(12, 5, false));
	// Turns the footer's first two bytes into the marker of a long footer's second half. The
	// footer then counts as 256 bytes, which with the 128 of the header no longer fits in the 256
	// present.
	ffd[128] = 0xFF;
	ffd[129] = 0xFD;
	bytes plain = dive(header(h), {}, footer(12, 5, false));
	struct Case {
		const char *name;
		std::string product;
		bytes data;
		bool datetime; // a date needs only 256 bytes
	};
	const Case cases[] = {
	    {"Predator with FF FD", "Predator", ffd, true},
	    {"Petrel of 256 bytes", "Petrel 2", plain, true},
	    {"255 bytes", "Predator", bytes(plain.begin(), plain.end() - 1), false},
	    {"empty", "Perdix", bytes(), false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = parser_for(ctx, c.product);
		ASSERT_NE(parser, nullptr);
		ASSERT_EQ(dc_parser_set_data(parser, c.data.data(), (unsigned int)c.data.size()),
			  DC_STATUS_SUCCESS);
		dc_datetime_t dt;
		EXPECT_EQ(dc_parser_get_datetime(parser, &dt),
			  c.datetime ? DC_STATUS_SUCCESS : DC_STATUS_DATAFORMAT);
		unsigned int value = 0;
		dc_field_string_t text = {};
		for (dc_field_type_t field : {DC_FIELD_DIVETIME, DC_FIELD_MAXDEPTH, DC_FIELD_GASMIX_COUNT,
					      DC_FIELD_SALINITY, DC_FIELD_DIVEMODE})
			EXPECT_EQ(dc_parser_get_field(parser, field, 0, &value), DC_STATUS_DATAFORMAT)
			    << field;
		// Strings are asked for apart from the loop because they are written to a
		// dc_field_string_t, not to an unsigned int.
		EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, &text), DC_STATUS_DATAFORMAT);
		Sample samples;
		EXPECT_EQ(dc_parser_samples_foreach(parser, Sample::cb, &samples), DC_STATUS_DATAFORMAT);
		// The length is refused before the first sample, so the callback must not have run at all.
		EXPECT_EQ(samples.text, "");
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid data length."));
		dc_parser_destroy(parser);
	}
}

// --- single records --------------------------------------------------------------------------

TEST(ShearwaterParser, RecordsTable)
{
	struct Case {
		const char *name;
		std::string product;
		Header header;
		Record record;
		std::string expected;
	};
	// Builds a default record and applies one change, so each table row shows only what it is
	// about.
	auto with = [](auto change) {
		Record r;
		change(r);
		return r;
	};
	Header metric, imperial, v6, cc3;
	imperial.units = 1;
	v6.logversion = 6;
	// Outside the Predator there is no 2.2 factor: 100 × 1000, 50 × 2000 and 10 × 3000, each
	// divided by 100000, give 1.000, 1.000 and 0.300.
	cc3.sensors = 0x07, cc3.calibration[0] = 1000, cc3.calibration[1] = 2000, cc3.calibration[2] = 3000;
	// The rows sit on either side of a limit where they can: t1 at 0xFFF0 gives no pressure while
	// a remaining bottom time of 239 is still reported. Temperature 0x90 is -112 as a signed byte,
	// and 102 above that is the expected -10; 0xFF would come out above zero and reads 0.
	const Case cases[] = {
	    {"temperature 0xFF reads 0", "Perdix", metric, with([](Record &r) { r.temperature = 0xFF; }),
	     "time 10; depth 0.00; temp 0.00; cns 0.00; gasmix 0; deco 0 0 0.00;"},
	    {"temperature 0x90 reads -10", "Perdix", metric, with([](Record &r) { r.temperature = 0x90; }),
	     "time 10; depth 0.00; temp -10.00; cns 0.00; gasmix 0; deco 0 0 0.00;"},
	    {"20 F", "Perdix", imperial,
	     with([](Record &r) { r.temperature = 0x14, r.depth = 100, r.stop = 10; }),
	     "time 10; depth 3.05; temp -6.67; cns 0.00; gasmix 0; deco 2 0 3.05;"},
	    {"transmitter 0x1123", "Perdix AI", metric, with([](Record &r) { r.t1 = 0x1123, r.t2 = 0x0001; }),
	     "time 10; depth 0.00; temp 20.00; cns 0.00; gasmix 0; deco 0 0 0.00; pressure 0 40.13; pressure "
	     "1 "
	     "0.14;"},
	    {"no transmitter values at 0xFFF0", "Perdix AI", metric,
	     with([](Record &r) { r.t1 = 0xFFF0, r.t2 = 0xFFFE, r.rbt = 239; }),
	     "time 10; depth 0.00; temp 20.00; cns 0.00; gasmix 0; deco 0 0 0.00; rbt 239;"},
	    {"log version 6 ignores transmitters", "Perdix AI", v6,
	     with([](Record &r) { r.t1 = 0x1123, r.rbt = 5; }),
	     "time 10; depth 0.00; temp 20.00; cns 0.00; gasmix 0; deco 0 0 0.00;"},
	    {"closed circuit, three sensors, setpoint from the record", "Nerd", cc3, with([](Record &r) {
		     r.status = 0x00, r.sensor1 = 100, r.sensor2 = 50, r.sensor3 = 10, r.setpoint = 130,
		     r.cns = 40;
	     }),
	     "time 10; depth 0.00; temp 20.00; ppo2 1.000; ppo2 1.000; ppo2 0.300; setpoint 1.30; cns 0.40; "
	     "gasmix 0; deco 0 0 0.00;"},
	    {"closed circuit, readings hidden", "Nerd", cc3,
	     with([](Record &r) { r.status = 0x02, r.sensor1 = 100, r.setpoint = 70; }),
	     "time 10; depth 0.00; temp 20.00; setpoint 0.70; cns 0.00; gasmix 0; deco 0 0 0.00;"},
	    {"breathing (0, 0) first: no mix, no change", "Petrel", metric,
	     with([](Record &r) { r.o2 = 0, r.he = 0, r.depth = 10; }),
	     "time 10; depth 1.00; temp 20.00; cns 0.00; deco 0 0 0.00;"},
	    {"Predator setpoint, status 0x04", "Predator", v6, with([](Record &r) { r.status = 0x06; }),
	     "time 10; depth 0.00; temp 20.00; setpoint 1.30; gasmix 0; deco 0 0 0.00;"},
	    {"Predator setpoint, status 0x00", "Predator", v6, with([](Record &r) { r.status = 0x02; }),
	     "time 10; depth 0.00; temp 20.00; setpoint 0.70; gasmix 0; deco 0 0 0.00;"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		// The product decides the layout: a Predator gets 16-byte records and the short footer,
		// the others 32-byte records and the long one. A new row for another 16-byte model would
		// need this test widened.
		bool predator = c.product == "Predator";
		bytes data = dive(header(c.header), {predator ? predator_record(c.record) : record(c.record)},
				  footer(1, 1, !predator));
		dc_parser_t *parser = parser_for(ctx, c.product);
		ASSERT_NE(parser, nullptr);
		ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
		Sample samples;
		EXPECT_EQ(dc_parser_samples_foreach(parser, Sample::cb, &samples), DC_STATUS_SUCCESS);
		EXPECT_EQ(samples.text, c.expected);
		dc_parser_destroy(parser);
	}
}

// --- faults ----------------------------------------------------------------------------------

TEST(ShearwaterParser, EleventhGasMixIsRefused)
{
	std::vector<bytes> records;
	for (unsigned int i = 0; i < 11; ++i) {
		Record r;
		// Oxygen runs from 20 to 30 percent, so each record brings a mix not seen before and the
		// eleventh finds no slot.
		r.o2 = 20 + i;
		records.push_back(record(r));
	}
	bytes data = dive(header(Header()), records, footer(1, 1, true));
	dcsim::Context ctx;
	dc_parser_t *parser = parser_for(ctx, "Perdix");
	ASSERT_NE(parser, nullptr);
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_NOMEMORY);
	// Asking for samples after the failed field call must fail as well, even with no callback to
	// receive them.
	EXPECT_EQ(dc_parser_samples_foreach(parser, nullptr, nullptr), DC_STATUS_NOMEMORY);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Maximum number of gas mixes reached."));

	// Ten are fine, and an index at or above the count is refused.
	records.pop_back();
	data = dive(header(Header()), records, footer(1, 1, true));
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 10u);
	dc_gasmix_t mix = {};
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 9, &mix), DC_STATUS_SUCCESS);
	// Mixes are numbered in order of first use, so index 9 is the tenth record's 20 + 9 = 29
	// percent.
	EXPECT_DOUBLE_EQ(mix.oxygen, 0.29);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 10, &mix), DC_STATUS_INVALIDARGS);
	// The largest unsigned index guards against a bounds check that wraps or turns it negative.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 0xFFFFFFFF, &mix), DC_STATUS_INVALIDARGS);

	// A dive with fewer mixes after it: its old slots are not handed out.
	data = dive(header(Header()), {records[0]}, footer(1, 1, true));
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	// Index 1 was valid for the previous dive on this same parser. Setting new data has to reset
	// the count to the one mix found now.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, 1, &mix), DC_STATUS_INVALIDARGS);
	dc_parser_destroy(parser);
}

// A partial record fails the sample walk only when it is reached: the samples before it are still
// delivered, and the dive's fields can still be read.
TEST(ShearwaterParser, RecordCutShortEndsTheSamplesAfterThoseBefore)
{
	Record a, b;
	a.depth = 50;
	b.depth = 60;
	// Two whole records and half a third before the footer.
	bytes data = dive(header(Header()), {record(a), record(b), bytes(16, 0x11)}, footer(3, 4, true));
	dcsim::Context ctx;
	dc_parser_t *parser = parser_for(ctx, "Petrel");
	ASSERT_NE(parser, nullptr);
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	Sample samples;
	// The 80 bytes between header and footer hold two records of 32 and 16 left over, and those 16
	// end the walk with an error.
	EXPECT_EQ(dc_parser_samples_foreach(parser, Sample::cb, &samples), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(samples.text, "time 10; depth 5.00; temp 20.00; cns 0.00; gasmix 0; deco 0 0 0.00;"
				"time 20; depth 6.00; temp 20.00; cns 0.00; deco 0 0 0.00;");
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid data length."));
	// The fields of the whole records are still there.
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 240u);
	dc_parser_destroy(parser);
}

// Reads two dives in turn through one parser, to show that strings, their indexes and the battery
// state of the first don't leak into the second.
TEST(ShearwaterParser, StringsBelongToTheCurrentDive)
{
	Header first, second;
	first.logversion = 7, first.battery_type = 9;
	// Version 6 drops the battery type and the transmitter strings, so this dive has four strings
	// where the first has six.
	second.logversion = 6, second.deco_model = 7, second.battery = 40;
	Record r;
	r.t2 = 0x0100;
	bytes one = dive(header(first), {record(r)}, footer(1, 1, true));
	bytes two = dive(header(second), {record(Record())}, footer(1, 1, true));

	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	// Created directly rather than through a descriptor, so that a serial number can be given; it
	// is expected as eight hex digits, 00c0ffee. Model 3 gives the Petrel family and model 2,
	// further down, the Predator one.
	ASSERT_EQ(shearwater_common_parser_create(&parser, ctx, 3, 0xC0FFEE), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_SHEARWATER_PETREL);
	// Walks the indexes from 0 and stops at the first failure, so it depends on the strings being
	// numbered without gaps. Each one is copied into the result before f is filled again.
	auto strings = [&]() {
		std::string out;
		dc_field_string_t f;
		for (unsigned int i = 0;
		     dc_parser_get_field(parser, DC_FIELD_STRING, i, &f) == DC_STATUS_SUCCESS; ++i)
			out += std::string(f.desc) + "=" + f.value + ";";
		return out;
	};
	ASSERT_EQ(dc_parser_set_data(parser, one.data(), (unsigned int)one.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(strings(), "Serial=00c0ffee;FW Version=45;Deco model=GF 30/85;Battery type=unknown type 9;"
			     "Battery at end=3.8 V;T2 battery=normal;");
	ASSERT_EQ(dc_parser_set_data(parser, two.data(), (unsigned int)two.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(strings(),
		  "Serial=00c0ffee;FW Version=45;Deco model=Unknown model 7;Battery at end=4.0 V;");

	dc_field_string_t f;
	// Index 4 held the battery voltage in the first dive and must be gone now that only 0 to 3
	// exist.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 4, &f), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 32, &f), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_TEMPERATURE_MINIMUM, 0, &f), DC_STATUS_UNSUPPORTED);
	// A null value is fine for every field the dive holds.
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, nullptr), DC_STATUS_SUCCESS);
	dc_parser_destroy(parser);

	EXPECT_EQ(shearwater_common_parser_create(nullptr, ctx, 3, 0), DC_STATUS_INVALIDARGS);
	ASSERT_EQ(shearwater_common_parser_create(&parser, ctx, 2, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_SHEARWATER_PREDATOR);
	dc_parser_destroy(parser);
}

TEST(ShearwaterParser, DateCarriesNoTimeZone)
{
	// The largest stamp is far inside the calendar; the date carries no time zone.
	Header h;
	// Read as a signed 32-bit number this would be -1, a moment before 1970; as the unsigned
	// seconds it is, it falls in 2106.
	h.stamp = 0xFFFFFFFF;
	bytes data = dive(header(h), {}, footer(1, 1, true));
	dcsim::Context ctx;
	dc_parser_t *parser = parser_for(ctx, "Perdix");
	ASSERT_NE(parser, nullptr);
	ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()), DC_STATUS_SUCCESS);
	dc_datetime_t dt = {};
	ASSERT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_SUCCESS);
	EXPECT_EQ(dt.year, 2106);
	// The stamp has no offset with it, so the parser must say that the zone is unknown instead of
	// claiming UTC.
	EXPECT_EQ(dt.timezone, DC_TIMEZONE_NONE);
	dc_parser_destroy(parser);
}
