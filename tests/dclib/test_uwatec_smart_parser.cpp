// The Uwatec Smart parser on dives laid out here: a header from the model's field offsets, then a
// sample stream written record by record from the type codes of the model's sample table.
#include "uwatec_smart_parser.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using dcsim::bytes;
using dcsim::ByteWriter;

// 2024-03-15 10:20:30 UTC in half seconds since 2000-01-01 (the odd half second is dropped).
constexpr unsigned int kStart = 1527626461;

// Field offsets of a header layout; 0 where the layout has no such field.
struct Layout {
	unsigned int size, maxdepth, divetime, gasmix, ngases, tmin, tmax, tsurf, tank, timezone, settings;
};

const Layout kPro = {92, 18, 20, 24, 1, 22, 0, 0, 0, 0, 0};
const Layout kGalileo = {152, 22, 26, 44, 3, 30, 28, 32, 50, 16, 92};
const Layout kTrimix = {84, 22, 26, 0, 0, 30, 28, 32, 0, 16, 68};
const Layout kAladinTec = {108, 22, 24, 30, 1, 26, 28, 32, 0, 16, 52};
const Layout kAladinTec2g = {116, 22, 26, 34, 3, 30, 28, 32, 0, 16, 60};
const Layout kCom = {100, 18, 20, 24, 1, 22, 0, 0, 30, 0, 0};
const Layout kTec = {132, 18, 20, 28, 3, 22, 0, 0, 34, 0, 0};

// One record of the stream from its row's type bits: '0' and '1' as written, 'd' the value's high
// bits, 'x' ignored bits (written as ones, so that ignoring them shows); then `extra` bytes with the
// value's low bits, most significant first. Spaces are for reading only.
bytes code(const std::string &pattern, unsigned int value = 0, unsigned int extra = 0)
{
	unsigned int ndata = 0;
	for (char c : pattern)
		ndata += c == 'd';
	bytes out;
	unsigned int bit = 0, byte = 0, data_bit = ndata;
	for (char c : pattern) {
		if (c == ' ')
			continue;
		unsigned int b = 0;
		if (c == '1' || c == 'x')
			b = 1;
		else if (c == 'd')
			b = (value >> (8 * extra + --data_bit)) & 1;
		byte = (byte << 1) | b;
		if (++bit % 8 == 0) {
			out.push_back((unsigned char)byte);
			byte = 0;
		}
	}
	EXPECT_EQ(bit % 8, 0u) << pattern;
	for (unsigned int i = extra; i-- > 0;)
		out.push_back((unsigned char)(value >> (8 * i)));
	return out;
}

// Galileo extension record of a gas mix and tank (subtype 32 + id), 16 bytes long with its padding.
bytes gas_record(unsigned int id, unsigned int o2, unsigned int he, unsigned int begin_bar,
		 unsigned int end_bar)
{
	ByteWriter w;
	w.u8(0xFB)
	    .u8(16)
	    .u8(32 + id)
	    .u16le(o2)
	    .u16le(he)
	    .u16le(begin_bar * 128)
	    .u16le(end_bar * 128)
	    .fill(6, 0);
	return w.data();
}

// A dive of one layout: header fields are set through the layout's offsets, records are appended.
class Dive
{
      public:
	explicit Dive(const Layout &layout) : layout_(layout), head_(layout.size)
	{
		head_.seek(8).u32le(kStart);
	}

	Dive &at(unsigned int offset, unsigned int width, unsigned int value)
	{
		head_.seek(offset);
		if (width == 1)
			head_.u8(value);
		else if (width == 2)
			head_.u16le(value);
		else
			head_.u32le(value);
		return *this;
	}
	Dive &maxdepth_cm(unsigned int v) { return at(layout_.maxdepth, 2, v); }
	Dive &divetime_min(unsigned int v) { return at(layout_.divetime, 2, v); }
	Dive &temperatures(int tmin, int tmax, int tsurf)
	{
		at(layout_.tmin, 2, (unsigned int)tmin & 0xFFFF);
		if (layout_.tmax)
			at(layout_.tmax, 2, (unsigned int)tmax & 0xFFFF);
		if (layout_.tsurf)
			at(layout_.tsurf, 2, (unsigned int)tsurf & 0xFFFF);
		return *this;
	}
	// Oxygen of gas i, `width` bytes per gas (1 for the Aladin Tec 2G).
	Dive &oxygen(unsigned int i, unsigned int percent, unsigned int width = 2)
	{
		return at(layout_.gasmix + width * i, width, percent);
	}
	// Begin and end pressure (raw 1/128 bar) of gas i: Galileo layout (ends first, then begins) or the
	// begin/end pairs of the Smart Com and Tec.
	Dive &tank(unsigned int i, unsigned int begin, unsigned int end)
	{
		if (layout_.size == kGalileo.size)
			return at(layout_.tank + 2 * i, 2, end)
			    .at(layout_.tank + 2 * i + 2 * layout_.ngases, 2, begin);
		return at(layout_.tank + 4 * i, 2, begin).at(layout_.tank + 4 * i + 2, 2, end);
	}
	Dive &timezone(int quarters) { return at(layout_.timezone, 1, (unsigned int)quarters & 0xFF); }
	Dive &settings(unsigned int v) { return at(layout_.settings, 4, v); }
	Dive &add(const bytes &record)
	{
		stream_.insert(stream_.end(), record.begin(), record.end());
		return *this;
	}
	Dive &add(const std::string &pattern, unsigned int value = 0, unsigned int extra = 0)
	{
		return add(code(pattern, value, extra));
	}
	bytes data() const { return dcsim::concat({head_.data(), stream_}); }

      private:
	Layout layout_;
	ByteWriter head_;
	bytes stream_;
};

// A parser made through the family table, as the download and the file imports make it.
struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	bytes data;

	Parsed(const std::string &vendor, const std::string &product, const bytes &dive) : data(dive)
	{
		const dc_descriptor_t *descriptor = dcsim::find_descriptor(vendor, product);
		EXPECT_NE(descriptor, nullptr) << vendor << " " << product;
		EXPECT_EQ(dc_parser_new2(&parser, ctx, descriptor, 0, 0), DC_STATUS_SUCCESS);
		load();
	}
	Parsed(unsigned int model, const bytes &dive) : data(dive)
	{
		EXPECT_EQ(uwatec_smart_parser_create(&parser, ctx, model, 0, 0), DC_STATUS_SUCCESS);
		load();
	}
	void load()
	{
		ASSERT_NE(parser, nullptr);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
	}
	~Parsed() { dc_parser_destroy(parser); }
	std::string dump() { return dcsim::dump_parser(parser); }
	bool error(const std::string &message) const { return ctx.logged(DC_LOGLEVEL_ERROR, message); }
};

struct Samples {
	std::string text;
	dc_status_t rc;
};

void collect(dc_sample_type_t type, dc_sample_value_t v, void *userdata)
{
	auto &out = *static_cast<std::string *>(userdata);
	char line[96];
	switch (type) {
	case DC_SAMPLE_TIME:
		snprintf(line, sizeof line, "%st%u", out.empty() ? "" : " ", v.time);
		break;
	case DC_SAMPLE_DEPTH:
		snprintf(line, sizeof line, " d%.2f", v.depth);
		break;
	case DC_SAMPLE_GASMIX:
		snprintf(line, sizeof line, " gas%u", v.gasmix);
		break;
	case DC_SAMPLE_EVENT:
		snprintf(line, sizeof line, " ev%u", v.event.type);
		break;
	case DC_SAMPLE_PRESSURE:
		snprintf(line, sizeof line, " p%u:%.2f", v.pressure.tank, v.pressure.value);
		break;
	case DC_SAMPLE_TEMPERATURE:
		snprintf(line, sizeof line, " T%.2f", v.temperature);
		break;
	case DC_SAMPLE_RBT:
		snprintf(line, sizeof line, " rbt%u", v.rbt);
		break;
	default:
		snprintf(line, sizeof line, " k%d", (int)type);
		break;
	}
	out += line;
}

// The samples on one line ("t0 gas0 d0.00 t4 ..."), for the tables.
Samples samples_of(dc_parser_t *parser)
{
	Samples s;
	s.rc = dc_parser_samples_foreach(parser, collect, &s.text);
	return s;
}

} // namespace

// ---- whole dives ---------------------------------------------------------------------------------

TEST(DcUwatecSmartParser, WholeDives)
{
	struct Case {
		const char *name, *vendor, *product;
		bytes dive;
		const char *expected;
	};

	// Smart Com: leading-ones codes, no time zone, begin/end tank pairs, combined pressure and
	// depth deltas.
	const bytes com = Dive(kCom)
			      .maxdepth_cm(2345)
			      .divetime_min(42)
			      .oxygen(0, 32)
			      .temperatures(183, 0, 0)
			      .tank(0, 200 * 128, 50 * 128)
			      .add("11111111 0xxxxxxx", 50, 2)	     // absolute depth 1 m: the zero
			      .add("11111111 110xxxxx", 50, 2)	     // temperature 20 °C
			      .add("11111111 10xxxxxx", 800, 2)	     // tank 0 at 200 bar
			      .add("11111111 1110xxxx", 45, 1)	     // 45 min bottom time left
			      .add("0ddddddd", (0x7C << 8) | 100, 1) // pressure -1 bar, depth +2 m
			      .add("10dddddd", 0x3E)		     // bottom time -2
			      .add("110ddddd", 0x1F)		     // temperature -0.4
			      .add("1110dddd", 0xFF8, 1)	     // pressure -2 bar
			      .add("11110ddd", 25, 1)		     // depth +0.5 m
			      .add("1111110x", 0xFF, 1)		     // alarms: no bookmark in this table
			      .add("11111110", 2, 1)		     // two samples more
			      .add("111110dd", 5, 1)		     // temperature +2
			      .add("0ddddddd", 0, 1)
			      .data();

	// Galileo Sol: one-byte codes, salt water, three header gases (the third unused) with Galileo tank
	// layout, a trimix gas from an extension record, every kind of record.
	bytes galileo_tanks;
	const bytes galileo = Dive(kGalileo)
				  .timezone(4)
				  .maxdepth_cm(3075)
				  .divetime_min(55)
				  .oxygen(0, 21)
				  .oxygen(1, 50)
				  .temperatures(125, 240, 215)
				  .tank(0, 210 * 128, 60 * 128)
				  .tank(1, 150 * 128, 0xFFFF) // not read: a pressure of 0xFFFF
				  .tank(2, 100 * 128, 80 * 128)
				  .settings(0x100000)
				  .add(gas_record(3, 18, 45, 200, 100))
				  .add("11111011", 1, 1)	  // extension record without subtype
				  .add(dcsim::hex("FB 03 07 AA")) // an unknown subtype
				  .add("11110001", 100, 2)	  // absolute depth 2 m: the zero
				  .add("11110011", 55, 2)	  // temperature 22 °C
				  .add("11110100", 800, 2)	  // tank 0 at 200 bar
				  .add("11110010", 30, 1)	  // bottom time 30
				  .add("11110111", 80, 1)	  // heart rate 80
				  .add("11111000", 270, 2)	  // bearing 270
				  .add("1110dddd", 0x8)		  // bookmark on
				  .add("0ddddddd", 41)		  // depth +0.82 m
				  .add("1010dddd", 0xC)		  // pressure -1 bar
				  .add("1011dddd", 0xE)		  // temperature -0.8
				  .add("100ddddd", 0x1F)	  // bottom time -1
				  .add("1101dddd", 3)		  // heart rate +3
				  .add("1110dddd", 0)		  // bookmark off
				  .add(dcsim::hex("FA 01 02 03 04 05 06 07 08")) // 8-byte block
				  .add("1100dddd", 2)				 // two samples
				  .add("11110000", 0x20, 1)			 // gas id 1
				  .add("11110001", 305, 2)			 // absolute depth 6.1 m
				  .add("11111001", 0xFF, 1)			 // alarm byte 2: no effect
				  .add("11110000", 0x60, 1) // gas id 3, from the extension
				  .add("0ddddddd", 0)
				  .data();

	// Galileo Trimix with the trimix bit of byte 43: the 84-byte header, gases only from
	// extension records, tank numbers in the pressure values, a freezing lake.
	Dive trimix_dive(kTrimix);
	trimix_dive.at(43, 1, 0x80).timezone(-8).maxdepth_cm(4500).divetime_min(38).temperatures(-15, 30, 0);
	trimix_dive.add(gas_record(0, 21, 35, 220, 70))
	    .add(gas_record(1, 50, 0, 0, 0))
	    .add("11110001", 25, 2)		 // absolute depth 0.5 m: the zero
	    .add("11110100", 880, 2)		 // tank 0 at 220 bar
	    .add("11110011", 0xFFFC, 2)		 // temperature -1.6 °C
	    .add("11110001", 1525, 2)		 // 30 m
	    .add("11111001", 0x10, 1)		 // gas id 1
	    .add("0ddddddd", 0)			 //
	    .add("11110101", (1 << 12) | 400, 2) // tank 1 (none defined): no pressure sample
	    .add("0ddddddd", 0x4E);		 // depth -1 m
	const bytes trimix = trimix_dive.data();

	// Aladin Tec 2G: one oxygen byte per gas, gauge mode (the freedive bit means nothing here),
	// the second alarm byte switches gas.
	const bytes aladin = Dive(kAladinTec2g)
				 .timezone(0)
				 .maxdepth_cm(1810)
				 .divetime_min(33)
				 .oxygen(0, 21, 1)
				 .oxygen(1, 32, 1)
				 .temperatures(190, 260, 280)
				 .settings(0x1080)
				 .add("1111110x", 150, 2)	 // absolute depth 3 m: the zero
				 .add("11111110", 60, 2)	 // temperature 24 °C
				 .add("1110dddd", 0x4)		 // bookmark on
				 .add("0ddddddd", 50)		 // +1 m
				 .add("10dddddd", 0x3F)		 // temperature -0.4
				 .add("11110ddd", 500, 1)	 // +10 m
				 .add("111110dd", 0x3FB, 1)	 // temperature -2
				 .add("11111111 0ddddddd", 0x08) // gas id 1 (bookmark stays)
				 .add("110ddddd", 2)		 // two samples
				 .data();

	const Case cases[] = {
	    {"Smart Com", "Uwatec", "Smart Com", com, R"(datetime 2024-03-15 10:20:30 tz 0
divetime 2520
maxdepth 23.45
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
temperature_minimum 18.30
tank_count 1
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 200.00 end 50.00
samples
time 0
  gasmix 0
  depth 0.00
time 4
  temperature 20.00
  rbt 45
  pressure 0 199.00
  depth 2.00
time 8
  temperature 19.60
  rbt 43
  pressure 0 197.00
  depth 2.50
time 12
  temperature 19.60
  rbt 43
  pressure 0 197.00
  depth 2.50
time 16
  temperature 19.60
  rbt 43
  pressure 0 197.00
  depth 2.50
time 20
  temperature 21.60
  rbt 43
  pressure 0 197.00
  depth 2.50
)"},
	    {"Galileo", "Uwatec", "Galileo Sol", galileo, R"(datetime 2024-03-15 11:20:30 tz 3600
divetime 3300
maxdepth 30.00
gasmix_count 3
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.500 he 0.000 n2 0.500
gasmix 2 o2 0.180 he 0.450 n2 0.370
salinity salt 1025.0
temperature_surface 21.50
temperature_minimum 12.50
temperature_maximum 24.00
tank_count 3
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 210.00 end 60.00
tank 1 gasmix 4294967295 type 0 volume 0.00 work 0.00 begin 100.00 end 80.00
tank 2 gasmix 2 type 0 volume 0.00 work 0.00 begin 200.00 end 100.00
divemode oc
samples
time 0
  gasmix 0
  depth 0.00
time 4
  temperature 22.00
  event type 8 time 0 flags 0 value 0
  rbt 30
  pressure 0 200.00
  heartbeat 80
  bearing 270
  depth 0.80
time 8
  temperature 21.20
  rbt 29
  pressure 0 199.00
  heartbeat 83
  depth 0.80
time 12
  temperature 21.20
  rbt 29
  pressure 0 199.00
  heartbeat 83
  depth 0.80
time 16
  gasmix 1
  temperature 21.20
  rbt 29
  pressure 0 199.00
  heartbeat 83
  depth 4.00
time 20
  gasmix 2
  temperature 21.20
  rbt 29
  pressure 0 199.00
  heartbeat 83
  depth 4.00
)"},
	    {"Galileo trimix header", "Uwatec", "Galileo Trimix", trimix,
	     R"(datetime 2024-03-15 08:20:30 tz -7200
divetime 2280
maxdepth 45.00
gasmix_count 2
gasmix 0 o2 0.210 he 0.350 n2 0.440
gasmix 1 o2 0.500 he 0.000 n2 0.500
salinity fresh 1000.0
temperature_surface 0.00
temperature_minimum -1.50
temperature_maximum 3.00
tank_count 1
tank 0 gasmix 0 type 0 volume 0.00 work 0.00 begin 220.00 end 70.00
divemode oc
samples
time 0
  gasmix 0
  depth 0.00
time 4
  temperature -1.60
  rbt 99
  pressure 0 220.00
  depth 30.00
time 8
  gasmix 1
  temperature -1.60
  rbt 99
  pressure 0 220.00
  depth 30.00
time 12
  temperature -1.60
  rbt 99
  depth 29.00
)"},
	    {"Aladin Tec 2G", "Uwatec", "Aladin Tec 2G", aladin, R"(datetime 2024-03-15 10:20:30 tz 0
divetime 1980
maxdepth 18.10
gasmix_count 2
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.320 he 0.000 n2 0.680
salinity fresh 1000.0
temperature_surface 28.00
temperature_minimum 19.00
temperature_maximum 26.00
tank_count 0
divemode gauge
samples
time 0
  gasmix 0
  depth 0.00
time 4
  temperature 24.00
  event type 8 time 0 flags 0 value 0
  depth 1.00
time 8
  temperature 23.60
  event type 8 time 0 flags 0 value 0
  depth 11.00
time 12
  gasmix 1
  temperature 21.60
  event type 8 time 0 flags 0 value 0
  depth 11.00
time 16
  temperature 21.60
  event type 8 time 0 flags 0 value 0
  depth 11.00
)"},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Parsed p(c.vendor, c.product, c.dive);
		ASSERT_NE(p.parser, nullptr);
		EXPECT_EQ(dc_parser_get_type(p.parser), DC_FAMILY_UWATEC_SMART);
		const std::string dump = p.dump();
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		EXPECT_TRUE(p.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

// ---- models and sizes ------------------------------------------------------------------------------

TEST(DcUwatecSmartParser, ModelsSelectTheirHeaderAndTypeCodes)
{
	// A dive of exactly the header size parses; one byte less is no dive. The stream F0 00 is one
	// Galileo record (alarm byte 1, no sample) or a leading-ones relative depth (one sample).
	struct Case {
		unsigned int model;
		unsigned int header;
		bool galileo_coded;
	};
	const Case cases[] = {
	    {0x10, 92, false}, {0x11, 152, true}, {0x12, 108, false}, {0x13, 116, false}, {0x14, 100, false},
	    {0x15, 152, true}, {0x17, 84, true},  {0x18, 132, false}, {0x19, 152, true},  {0x1C, 132, false},
	    {0x20, 152, true}, {0x22, 152, true}, {0x24, 152, true},  {0x26, 152, true},  {0x32, 84, true},
	};
	static const dc_field_type_t fields[] = {DC_FIELD_DIVETIME,
						 DC_FIELD_MAXDEPTH,
						 DC_FIELD_GASMIX_COUNT,
						 DC_FIELD_GASMIX,
						 DC_FIELD_SALINITY,
						 DC_FIELD_TEMPERATURE_SURFACE,
						 DC_FIELD_TEMPERATURE_MINIMUM,
						 DC_FIELD_TEMPERATURE_MAXIMUM,
						 DC_FIELD_TANK_COUNT,
						 DC_FIELD_TANK,
						 DC_FIELD_DIVEMODE,
						 DC_FIELD_AVGDEPTH};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "model 0x" << std::hex << c.model);
		bytes dive(c.header, 0);
		dive[8] = 2; // one second past 2000-01-01
		bytes with_stream = dcsim::concat({dive, dcsim::hex("F0 00")});
		{
			Parsed p(c.model, with_stream);
			const Samples s = samples_of(p.parser);
			EXPECT_EQ(s.rc, DC_STATUS_SUCCESS);
			EXPECT_EQ(s.text, c.galileo_coded ? "" : "t0");
			dc_datetime_t dt = {};
			EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_SUCCESS);
			EXPECT_EQ(dt.year, 2000);
			EXPECT_EQ(dt.second, 1);
		}
		dive.pop_back();
		Parsed p(c.model, dive);
		dc_datetime_t dt = {};
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), DC_STATUS_DATAFORMAT);
		unsigned char value[64] = {};
		for (dc_field_type_t field : fields)
			EXPECT_EQ(dc_parser_get_field(p.parser, field, 0, value), DC_STATUS_DATAFORMAT)
			    << field;
		EXPECT_EQ(samples_of(p.parser).rc, DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error("Unexpected size of the dive."));
	}
}

TEST(DcUwatecSmartParser, GalileoLayoutChosenByTheDive)
{
	// Models 0x11 and 0x19 read byte 43 first: shorter dives are no dives at all; with its bit 7 the
	// 84-byte trimix header applies, whatever was asked first.
	struct Case {
		unsigned int model;
		size_t size;
		unsigned char byte43;
		dc_status_t expected;
	};
	const Case cases[] = {
	    {0x11, 43, 0x80, DC_STATUS_DATAFORMAT}, {0x19, 43, 0x00, DC_STATUS_DATAFORMAT},
	    {0x11, 44, 0x00, DC_STATUS_DATAFORMAT}, {0x19, 151, 0x00, DC_STATUS_DATAFORMAT},
	    {0x11, 84, 0x80, DC_STATUS_SUCCESS},    {0x19, 83, 0x80, DC_STATUS_DATAFORMAT},
	    {0x19, 100, 0x80, DC_STATUS_SUCCESS},   {0x11, 152, 0x7F, DC_STATUS_SUCCESS},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "model " << c.model << " size " << c.size);
		bytes dive(c.size, 0);
		if (c.size > 43)
			dive[43] = c.byte43;
		// Datetime first, on a fresh parser, then the same after the fields.
		Parsed p(c.model, dive);
		dc_datetime_t dt = {};
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), c.expected);
		unsigned int count = 0;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), c.expected);
		EXPECT_EQ(dc_parser_get_datetime(p.parser, &dt), c.expected);
	}
	// The trimix layout has no gas list: a dive with the bit reads its gas from byte 44 no more.
	Dive d(kGalileo);
	d.oxygen(0, 32);
	bytes dive = d.data();
	dive[43] = 0x80;
	Parsed p(0x11, dive);
	unsigned int count = 99;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 0u);
}

TEST(DcUwatecSmartParser, Creation)
{
	dcsim::Context ctx;
	dc_parser_t *parser = reinterpret_cast<dc_parser_t *>(0x1);
	EXPECT_EQ(uwatec_smart_parser_create(&parser, ctx, 0x99, 0, 0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(parser, reinterpret_cast<dc_parser_t *>(0x1));
	EXPECT_EQ(uwatec_smart_parser_create(nullptr, ctx, 0x10, 0, 0), DC_STATUS_INVALIDARGS);

	// Every descriptor of the three families makes this parser.
	for (dc_family_t family : {DC_FAMILY_UWATEC_SMART, DC_FAMILY_UWATEC_MERIDIAN, DC_FAMILY_UWATEC_G2}) {
		const dc_descriptor_t *d = dcsim::first_of_family(family);
		ASSERT_NE(d, nullptr);
		dc_parser_t *p = nullptr;
		EXPECT_EQ(dc_parser_new2(&p, ctx, d, 1234, 5678), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_type(p), DC_FAMILY_UWATEC_SMART);
		dc_parser_destroy(p);
	}

	// The file imports make parsers without a context; a damaged dive is then reported by status.
	ASSERT_EQ(uwatec_smart_parser_create(&parser, nullptr, 0x11, 0, 0), DC_STATUS_SUCCESS);
	const bytes dive = Dive(kGalileo).add(dcsim::hex("F1 00")).data();
	ASSERT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(samples_of(parser).rc, DC_STATUS_DATAFORMAT);
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_DATAFORMAT);
	dc_parser_destroy(parser);
}

// ---- header fields -----------------------------------------------------------------------------------

TEST(DcUwatecSmartParser, DiveModeAndWater)
{
	// Freedives carry the gauge bit too; the Aladin Tec and Tec 2G have no freedive mode. Freedives
	// read no tank pressures and step one second per sample.
	struct Case {
		unsigned int model;
		Layout layout;
		unsigned int settings;
		dc_divemode_t mode;
		dc_water_t water;
		unsigned int tanks;
		const char *samples;
	};
	const Case cases[] = {
	    {0x11, kGalileo, 0x000000, DC_DIVEMODE_OC, DC_WATER_FRESH, 1, "t0 gas0 d0.00 t4 gas0 d1.00"},
	    {0x11, kGalileo, 0x001000, DC_DIVEMODE_GAUGE, DC_WATER_FRESH, 1, "t0 gas0 d0.00 t4 gas0 d1.00"},
	    {0x11, kGalileo, 0x001080, DC_DIVEMODE_FREEDIVE, DC_WATER_FRESH, 0,
	     "t0 gas0 d0.00 t1 gas0 d1.00"},
	    {0x11, kGalileo, 0x100080, DC_DIVEMODE_FREEDIVE, DC_WATER_SALT, 0, "t0 gas0 d0.00 t1 gas0 d0.98"},
	    {0x20, kGalileo, 0x100000, DC_DIVEMODE_OC, DC_WATER_SALT, 1, "t0 gas0 d0.00 t4 gas0 d0.98"},
	    {0x12, kAladinTec, 0x000080, DC_DIVEMODE_OC, DC_WATER_FRESH, 0, "t0 gas0 d0.00 t4 gas0 d1.00"},
	    {0x13, kAladinTec2g, 0x101080, DC_DIVEMODE_GAUGE, DC_WATER_SALT, 0,
	     "t0 gas0 d0.00 t4 gas0 d0.98"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "model " << c.model << " settings " << c.settings);
		Dive d(c.layout);
		d.settings(c.settings).oxygen(0, 21, c.model == 0x13 ? 1 : 2);
		if (c.layout.tank)
			d.tank(0, 200 * 128, 100 * 128);
		// An absolute depth, then a time repeat of two at 1 m below it.
		const bool galileo = c.layout.size == kGalileo.size;
		if (galileo)
			d.add("11110001", 50, 2).add("0ddddddd", 50).add("1100dddd", 0);
		else
			d.add("1111110x", 50, 2).add("0ddddddd", 50);
		Parsed p(c.model, d.data());
		dc_divemode_t mode = DC_DIVEMODE_CC;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_SUCCESS);
		EXPECT_EQ(mode, c.mode);
		dc_salinity_t water = {};
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_SALINITY, 0, &water), DC_STATUS_SUCCESS);
		EXPECT_EQ(water.type, c.water);
		EXPECT_DOUBLE_EQ(water.density, c.water == DC_WATER_SALT ? 1025.0 : 1000.0);
		unsigned int tanks = 99;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK_COUNT, 0, &tanks), DC_STATUS_SUCCESS);
		EXPECT_EQ(tanks, c.tanks);
		// The gas mix is only repeated when it changes, so the second "gas0" shows the time step.
		const Samples s = samples_of(p.parser);
		EXPECT_EQ(s.rc, DC_STATUS_SUCCESS);
		std::string expected = c.samples;
		expected.replace(expected.rfind(" gas0"), 5, "");
		EXPECT_EQ(s.text, expected);
	}
}

TEST(DcUwatecSmartParser, FieldsWithoutTheirHeaderEntry)
{
	// The Smart Pro has no time zone, settings, surface or maximum temperature and no tanks.
	Parsed p(0x10, Dive(kPro).oxygen(0, 21).temperatures(-5, 0, 0).data());
	double d = 0;
	dc_salinity_t water;
	dc_divemode_t mode;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_SALINITY, 0, &water), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_DIVEMODE, 0, &mode), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TEMPERATURE_SURFACE, 0, &d), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TEMPERATURE_MAXIMUM, 0, &d), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_ATMOSPHERIC, 0, &d), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TEMPERATURE_MINIMUM, 0, &d), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(d, -0.5);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TEMPERATURE_MINIMUM, 0, nullptr), DC_STATUS_SUCCESS);

	// Indexes at or past the count are refused, also below the room the lists have.
	dc_gasmix_t mix;
	dc_tank_t tank;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_SUCCESS);
	for (unsigned int i : {1u, 9u, 10u, 0xFFFFFFFFu}) {
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, i, &mix), DC_STATUS_INVALIDARGS)
		    << i;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_TANK, i - 1, &tank), DC_STATUS_INVALIDARGS)
		    << i;
	}
}

TEST(DcUwatecSmartParser, ExtensionGasKnownBeforeTheSamples)
{
	// A G2 dive whose only gas comes from an extension record (id 1), switched to by the third
	// alarm byte: the fields list it although the samples were never asked for.
	const bytes dive = Dive(kTrimix)
			       .add(gas_record(1, 40, 0, 0, 0))
			       .add("11111001", 0x10, 1)
			       .add("11110001", 0, 2)
			       .data();
	Parsed p("Scubapro", "G2", dive);
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 1u);
	dc_gasmix_t mix = {};
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 0, &mix), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(mix.oxygen, 0.40);
	EXPECT_DOUBLE_EQ(mix.nitrogen, 0.60);
	const Samples s = samples_of(p.parser);
	EXPECT_EQ(s.rc, DC_STATUS_SUCCESS);
	EXPECT_EQ(s.text, "t0 gas0 d0.00");
	// Walked twice: the gas is still listed once.
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 1u);

	// A new dive on the same parser starts from empty lists.
	const bytes plain = Dive(kTrimix).add("11110001", 0, 2).data();
	ASSERT_EQ(dc_parser_set_data(p.parser, plain.data(), (unsigned int)plain.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 0u);
	EXPECT_EQ(samples_of(p.parser).text, "t0 d0.00");
}

// ---- events ------------------------------------------------------------------------------------------

TEST(DcUwatecSmartParser, AlarmBytes)
{
	// Each model's event tables: which alarm bits are the bookmark (event 8 while on) and which the
	// gas mix id. Every dive has gases 0 and 1 where its header has room for two.
	struct Case {
		const char *name;
		unsigned int model;
		Layout layout;
		bytes depth; // an absolute depth record
		bytes alarm;
		bytes clear; // the same alarm byte, zero
		const char *expected;
	};
	const bytes galileo_depth = code("11110001", 0, 2);
	const bytes smart_depth = code("1111110x", 0, 2);
	const bytes tec_depth = code("11111111 0xxxxxxx", 0, 2);
	const Case cases[] = {
	    {"Smart Pro, no bookmark", 0x10, kPro, smart_depth, code("1110dddd", 0xF), code("1110dddd", 0),
	     "t0 gas0 d0.00 t4 d0.00 t8 d0.00"},
	    {"Smart Tec, no bookmark", 0x18, kTec, tec_depth, code("1111110x", 0xFF, 1),
	     code("1111110x", 0, 1), "t0 gas0 d0.00 t4 d0.00 t8 d0.00"},
	    {"Aladin Tec bookmark", 0x12, kAladinTec, smart_depth, code("1110dddd", 0x4),
	     code("1110dddd", 0x0B), "t0 gas0 d0.00 t4 ev8 d0.00 t8 d0.00"},
	    {"Aladin Tec 2G bookmark", 0x13, kAladinTec2g, smart_depth, code("1110dddd", 0x4),
	     code("1110dddd", 0), "t0 gas0 d0.00 t4 ev8 d0.00 t8 d0.00"},
	    {"Aladin Tec 2G gas", 0x13, kAladinTec2g, smart_depth, code("11111111 0ddddddd", 0x0F),
	     code("11111111 0ddddddd", 0x07), "t0 gas0 d0.00 t4 gas1 d0.00 t8 gas0 d0.00"},
	    {"Galileo bookmark", 0x15, kGalileo, galileo_depth, code("1110dddd", 0x8), code("1110dddd", 0x7),
	     "t0 gas0 d0.00 t4 ev8 d0.00 t8 d0.00"},
	    {"Galileo gas", 0x24, kGalileo, galileo_depth, code("11110000", 0xBF, 1),
	     code("11110000", 0x9F, 1), "t0 gas0 d0.00 t4 gas1 d0.00 t8 gas0 d0.00"},
	    {"Galileo third byte", 0x26, kGalileo, galileo_depth, code("11111001", 0xFF, 1),
	     code("11111001", 0, 1), "t0 gas0 d0.00 t4 d0.00 t8 d0.00"},
	    {"Aladin Sport Matrix gas", 0x17, kTrimix, galileo_depth, code("11111001", 0x1F, 1),
	     code("11111001", 0x0F, 1), "t0 gas0 d0.00 t4 gas1 d0.00 t8 gas0 d0.00"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.layout);
		const unsigned int width = c.model == 0x13 ? 1 : 2;
		if (c.layout.gasmix) {
			d.oxygen(0, 21, width);
			if (c.layout.ngases > 1)
				d.oxygen(1, 32, width);
		} else {
			d.add(gas_record(0, 21, 0, 0, 0)).add(gas_record(1, 32, 0, 0, 0));
		}
		// A relative depth of zero makes one sample on every model.
		const bytes step = c.layout.size == kGalileo.size || c.layout.size == kTrimix.size
				       ? code("0ddddddd", 0)
				       : code("11110ddd", 0, 1);
		d.add(c.depth).add(c.alarm).add(step).add(c.clear).add(step);
		Parsed p(c.model, d.data());
		const Samples s = samples_of(p.parser);
		EXPECT_EQ(s.rc, DC_STATUS_SUCCESS);
		EXPECT_EQ(s.text, c.expected);
	}
}

// ---- damaged streams ---------------------------------------------------------------------------------

TEST(DcUwatecSmartParser, DamagedStreams)
{
	// Each stream fails with its message; the samples before the damage are handed out.
	struct Case {
		const char *name;
		unsigned int model;
		Layout layout;
		bytes stream;
		const char *message;
		dc_status_t status;
		const char *delivered;
	};
	const bytes g0 = code("11110001", 0, 2);	  // a Galileo sample
	const bytes s0 = code("1111110x", 0, 2);	  // a Smart Pro or Aladin sample
	const bytes c0 = code("11111111 0xxxxxxx", 0, 2); // a Smart Com or Tec sample
	const char *one = "t0 d0.00";
	const Case cases[] = {
	    {"Galileo type FC", 0x11, kGalileo, dcsim::concat({g0, dcsim::hex("FC 00 00")}),
	     "Invalid type bits.", DC_STATUS_DATAFORMAT, one},
	    {"Galileo type FD", 0x20, kGalileo, dcsim::concat({g0, dcsim::hex("FD")}), "Invalid type bits.",
	     DC_STATUS_DATAFORMAT, one},
	    {"Galileo type FE", 0x22, kGalileo, dcsim::concat({g0, dcsim::hex("FE 01")}),
	     "Invalid type bits.", DC_STATUS_DATAFORMAT, one},
	    {"G2 type FF", 0x32, kTrimix, dcsim::concat({g0, dcsim::hex("FF FF")}), "Invalid type bits.",
	     DC_STATUS_DATAFORMAT, one},
	    {"ones to the end", 0x10, kPro, dcsim::concat({s0, dcsim::hex("FF FF")}), "Invalid type bits.",
	     DC_STATUS_DATAFORMAT, one},
	    {"Smart Pro has no ninth row", 0x10, kPro, dcsim::concat({s0, dcsim::hex("FF 00 00 00")}),
	     "Invalid type bits.", DC_STATUS_DATAFORMAT, one},
	    {"Smart Com has no thirteenth row", 0x14, kCom, dcsim::concat({c0, dcsim::hex("FF F0 00 00")}),
	     "Invalid type bits.", DC_STATUS_DATAFORMAT, one},
	    {"Galileo value cut", 0x11, kGalileo, dcsim::concat({g0, dcsim::hex("F1 00")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"Smart Tec value cut", 0x18, kTec, dcsim::concat({c0, dcsim::hex("FF 7F 00")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"Aladin value cut", 0x13, kAladinTec2g, dcsim::concat({s0, dcsim::hex("FD 00")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"8-byte block cut", 0x15, kGalileo, dcsim::concat({g0, dcsim::hex("FA 01 02 03 04 05 06 07")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"extension of length 0", 0x11, kGalileo, dcsim::concat({g0, dcsim::hex("FB 00 00 00")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"extension past the end", 0x11, kGalileo, dcsim::concat({g0, dcsim::hex("FB 05 01 02 03")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"gas extension too short", 0x11, kGalileo,
	     dcsim::concat({g0, dcsim::hex("FB 0F 20 15 00 00 00 00 00 00 00 00 00 00 00 00")}),
	     "Incomplete sample data.", DC_STATUS_DATAFORMAT, one},
	    {"Aladin Tec has no second alarm byte", 0x12, kAladinTec,
	     dcsim::concat({s0, dcsim::hex("FF 00")}), "Unexpected event index.", DC_STATUS_DATAFORMAT, one},
	    {"Smart Pro alarm without a gas", 0x10, kPro, dcsim::concat({s0, dcsim::hex("FF")}),
	     "Invalid type bits.", DC_STATUS_DATAFORMAT, one},
	    {"gas id without a gas mix", 0x11, kGalileo, dcsim::concat({g0}), "Invalid gas mix index.",
	     DC_STATUS_DATAFORMAT, "t0"},
	    {"switch to an unknown gas", 0x13, kAladinTec2g,
	     dcsim::concat({s0, code("11111111 0ddddddd", 0x10), code("11110ddd", 0, 1)}),
	     "Invalid gas mix index.", DC_STATUS_DATAFORMAT, "t0 gas0 d0.00 t4"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.layout);
		// The gas-mix faults have gas 1 only (or gases 0 and 1 switched to an unknown 2); the
		// others have no gas at all.
		if (std::string(c.message) == "Invalid gas mix index.") {
			const unsigned int width = c.model == 0x13 ? 1 : 2;
			if (c.model == 0x13)
				d.oxygen(0, 21, width);
			d.oxygen(1, 32, width);
		}
		d.add(c.stream);
		Parsed p(c.model, d.data());
		// The fields need the whole stream and fail too.
		unsigned int count = 0;
		EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), c.status);
		p.ctx.clear_log();
		const Samples s = samples_of(p.parser);
		EXPECT_EQ(s.rc, c.status);
		EXPECT_EQ(s.text, c.delivered);
		EXPECT_EQ(p.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.message});
	}
}

// Writes the seeds of the parser's fuzz corpus (first byte: the row of the fuzz target's model
// list):
//   test_dc_uwatec_smart_parser --gtest_also_run_disabled_tests --gtest_filter=*Seeds
// with FUZZ_SEED_DIR set to tests/data/fuzz/fuzz_uwatec_smart_parser.
TEST(DcUwatecSmartParser, DISABLED_WriteFuzzSeeds)
{
	const char *dir = getenv("FUZZ_SEED_DIR");
	ASSERT_NE(dir, nullptr);
	// The fuzz target's list of models.
	const std::vector<unsigned int> models = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18,
						  0x19, 0x1C, 0x20, 0x22, 0x24, 0x26, 0x32};
	auto write = [&](const std::string &name, unsigned int model, const bytes &dive) {
		size_t row = 0;
		while (row < models.size() && models[row] != model)
			++row;
		ASSERT_LT(row, models.size());
		FILE *f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fputc((int)row, f);
		fwrite(dive.data(), 1, dive.size(), f);
		fclose(f);
	};
	write("seed-galileo", 0x11,
	      Dive(kGalileo)
		  .oxygen(0, 21)
		  .oxygen(1, 50)
		  .tank(0, 200 * 128, 50 * 128)
		  .settings(0x100000)
		  .add(gas_record(3, 18, 45, 200, 100))
		  .add("11110001", 100, 2)
		  .add("11110100", 800, 2)
		  .add("1110dddd", 0x8)
		  .add("0ddddddd", 41)
		  .add("1100dddd", 3)
		  .add("11110000", 0x20, 1)
		  .add(dcsim::hex("FA 01 02 03 04 05 06 07 08"))
		  .add("11111000", 270, 2)
		  .data());
	Dive trimix(kTrimix);
	trimix.at(43, 1, 0x80)
	    .add(gas_record(0, 21, 35, 220, 70))
	    .add(gas_record(1, 50, 0, 0, 0))
	    .add("11110001", 25, 2)
	    .add("11110100", 880, 2)
	    .add("11111001", 0x10, 1)
	    .add("0ddddddd", 3);
	write("seed-trimix", 0x19, trimix.data());
	write("seed-g2", 0x32, trimix.data());
	write("seed-com", 0x14,
	      Dive(kCom)
		  .oxygen(0, 32)
		  .tank(0, 200 * 128, 50 * 128)
		  .add("11111111 0xxxxxxx", 50, 2)
		  .add("11111111 10xxxxxx", 800, 2)
		  .add("0ddddddd", (0x7C << 8) | 100, 1)
		  .add("1111110x", 0xFF, 1)
		  .add("11111110", 2, 1)
		  .data());
	write("seed-tec", 0x18,
	      Dive(kTec)
		  .oxygen(0, 21)
		  .oxygen(2, 40)
		  .tank(2, 150 * 128, 90 * 128)
		  .add("11111111 0xxxxxxx", 50, 2)
		  .add("11111111 11110xxx", 600, 2)
		  .add("11111111 111110xx", 20, 1)
		  .add("0ddddddd", 5, 1)
		  .data());
	write("seed-aladin2g", 0x13,
	      Dive(kAladinTec2g)
		  .oxygen(0, 21, 1)
		  .oxygen(1, 32, 1)
		  .add("1111110x", 150, 2)
		  .add("11111110", 60, 2)
		  .add("1110dddd", 0x4)
		  .add("11111111 0ddddddd", 0x08)
		  .add("110ddddd", 2)
		  .data());
	write(
	    "seed-pro", 0x10,
	    Dive(kPro).oxygen(0, 21).add("1111110x", 50, 2).add("10dddddd", 3).add("11110ddd", 9, 1).data());
}
