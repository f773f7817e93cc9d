// The Heinrichs Weikamp parser's sample records: tables of records, extra fields by their divisors,
// the values handed out and the end marker.
#include "hw-ostc-fixture.h"

using namespace ostc_fixture;

// --- samples ---------------------------------------------------------------------------------

TEST(HwOstcParser, SampleRecords)
{
	struct Case {
		const char *name;
		unsigned int version;
		bytes record; // after the depth
		dc_status_t status;
		std::string expected; // samples of the record
	};
	const std::vector<Case> cases = {
	    {"ceiling and a manual gas", 0x21, hex("83 12 32 00"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n  event type 4 time 0 flags 0 value 0\n  gasmix 5\n"},
	    {"same record one byte short", 0x21, hex("82 12 32 00"), DC_STATUS_DATAFORMAT, ""},
	    {"event byte missing", 0x21, hex("80"), DC_STATUS_DATAFORMAT, ""},
	    {"length past the dive", 0x21, hex("7F"), DC_STATUS_DATAFORMAT, ""},
	    {"fixed gas 0", 0x21, hex("82 20 00"), DC_STATUS_DATAFORMAT, ""},
	    {"fixed gas 6", 0x21, hex("82 20 06"), DC_STATUS_DATAFORMAT, ""},
	    {"old versions: bit 7 is a manual gas", 0x21, hex("83 80 0F 2D"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n  gasmix 5\n"},
	    {"bail-out gas in a second event byte", 0x23, hex("83 80 01 20 00 00"), DC_STATUS_DATAFORMAT, ""},
	    {"bail-out gas", 0x23, hex("84 80 01 20 00"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 1\n  setpoint 0.00\n  cns 0.120\n  depth 0.99\n  gasmix 5\n"},
	    {"bytes left over", 0x21, hex("02 AA BB"), DC_STATUS_SUCCESS,
	     "time 10\n  gasmix 0\n  depth 1.00\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(c.version);
		d.samples = dcsim::concat({hex("64 00"), c.record});
		if (c.version == 0x23)
			d.head.seek(82).u8(1).seek(60).u8(0);
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), c.status);
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_TRUE(p.error("Buffer overflow detected!") || p.error("Invalid gas mix."));
			continue;
		}
		std::string dump = p.dump();
		std::string tail = dump.substr(dump.find("samples\n") + 8);
		EXPECT_EQ(tail, c.expected);
	}

	// An event right after a deco stop carries nothing of it: no name, no flags, no value.
	{
		Dive d(0x23);
		d.descriptor(1, 2, 1);
		d.sample(300, hex("03 02")).event_sample(300, hex("01 03 02"));
		Parsed p(d);
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_SUCCESS);
		std::string dump = p.dump();
		EXPECT_NE(dump.find("time 20\n  depth 2.97\n  event type 3 time 0 flags 0 value 0\n  deco"),
			  std::string::npos)
		    << dump;
	}

	// The manual gas of the first case, as a field: appended after the five fixed mixes.
	Dive d(0x21);
	d.samples = hex("64 00 83 12 32 00 64 00 83 10 15 00");
	Parsed p(d);
	unsigned int count = 0;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_SUCCESS);
	EXPECT_EQ(count, 7u); // 50/0, and 21/0 although it equals fixed mix 0
	dc_gasmix_t mix;
	ASSERT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 5, &mix), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(mix.oxygen, 0.5);
	EXPECT_DOUBLE_EQ(mix.helium, 0.0);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 7, &mix), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX, 99, &mix), DC_STATUS_INVALIDARGS);
}

TEST(HwOstcParser, SixteenthGasMixIsRefused)
{
	Dive d(0x21);
	for (unsigned int i = 0; i < 11; ++i)
		d.event_sample(100, {0x10, (unsigned char)(40 + i), 0});
	Parsed p(d);
	std::vector<Sample> samples;
	EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_NOMEMORY);
	EXPECT_TRUE(p.error("Maximum number of gas mixes reached."));
	// Samples before the fault were delivered: ten manual mixes made 15.
	EXPECT_EQ(of_type(samples, DC_SAMPLE_GASMIX).back().value.gasmix, 14u);
	unsigned int count = 0;
	EXPECT_EQ(dc_parser_get_field(p.parser, DC_FIELD_GASMIX_COUNT, 0, &count), DC_STATUS_NOMEMORY);
}

TEST(HwOstcParser, ExtraFields)
{
	// Temperature every third sample.
	{
		Dive d(0x23);
		d.descriptor(0, 2, 3);
		for (unsigned int i = 1; i <= 9; ++i)
			d.sample(100, i % 3 == 0 ? hex("C8 00") : bytes{});
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		std::vector<unsigned int> at;
		unsigned int time = 0;
		for (const auto &s : samples) {
			if (s.type == DC_SAMPLE_TIME)
				time = s.value.time;
			if (s.type == DC_SAMPLE_TEMPERATURE)
				at.push_back(time);
		}
		EXPECT_EQ(at, (std::vector<unsigned int>{30, 60, 90}));
	}
	// Oxygen sensors: all zero reports nothing.
	{
		Dive d(0x23);
		d.descriptor(3, 3, 1);
		d.sample(100, hex("00 00 00")).sample(100, hex("00 62 00"));
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		auto ppo2 = of_type(samples, DC_SAMPLE_PPO2);
		ASSERT_EQ(ppo2.size(), 3u);
		EXPECT_DOUBLE_EQ(ppo2[1].value.ppo2, 0.98);
	}
	// An old OSTC 4 firmware reports no deco samples.
	for (unsigned int firmware : {0x080Fu, 0x0810u}) {
		Dive d(0x23);
		d.head.seek(48).u16le(firmware);
		d.descriptor(1, 2, 1);
		d.sample(100, hex("03 02"));
		Parsed p(d, 0x3B);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);
		EXPECT_EQ(of_type(samples, DC_SAMPLE_DECO).size(), firmware > 0x080F ? 1u : 0u);
	}

	struct Fault {
		const char *name;
		std::vector<bytes> descriptors;
		const char *error;
	};
	const std::vector<Fault> faults = {
	    {"eight descriptors", std::vector<bytes>(8, hex("07 01 01")), "Too many sample descriptors."},
	    {"temperature of 1 byte", {hex("00 01 01")}, "Unexpected sample size."},
	    {"oxygen of 6 bytes", {hex("03 06 01")}, "Unexpected sample size."},
	    {"cns of 3 bytes", {hex("05 03 01")}, "Unexpected sample size."},
	    {"field past its record", {hex("00 02 01")}, "Buffer overflow detected!"},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.name);
		Dive d(0x23);
		for (const auto &desc : f.descriptors)
			d.descriptors.insert(d.descriptors.end(), desc.begin(), desc.end());
		d.sample(100, hex("01"));
		Parsed p(d);
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_DATAFORMAT);
		EXPECT_TRUE(p.error(f.error));
	}
	// Descriptors cut off by the end of the dive.
	Dive d(0x23);
	bytes data = d.data();
	data.resize(256 + 5);
	data[256 + 4] = 2;
	Parsed p(data, 1);
	EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, nullptr), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(p.error("Buffer overflow detected!"));
}

TEST(HwOstcParser, FieldsComeByTheirDivisors)
{
	// Each field comes with every divisor-th sample, however the divisors combine: a short
	// common cycle, one longer than the parser lays out ahead, and fields it does not read
	// between the others; the fields in the order computers write them (temperature, deco, ppO2,
	// CNS) and in others, a kind twice. A record that ends inside its fields gives the fields
	// before the missing one, then the error. Each value is its sample's number, so that a field
	// read from the wrong place or in the wrong sample shows; the bytes the parser skips between
	// the sensors of a spread ppO2 field hold 0xEE.
	struct Field {
		unsigned int type, size, divisor; // as in the descriptor
	};
	struct Case {
		const char *name;
		std::vector<Field> fields;
		unsigned int cut; // the sample whose record ends one byte early, 0 for none
	};
	// Descriptor types: 0 temperature, 1 deco, 2 (not read), 3 ppO2, 4 (not read), 5 CNS.
	const Case cases[] = {
	    {"cycle of 12", {{0, 2, 1}, {2, 1, 4}, {5, 1, 6}, {1, 2, 3}}, 0},
	    {"cycle of 1001", {{0, 2, 7}, {2, 1, 11}, {5, 1, 13}, {1, 2, 1}}, 0},
	    {"cycle of 60", {{0, 2, 4}, {2, 1, 3}, {5, 1, 5}, {1, 2, 2}}, 0},
	    {"cycle of 120", {{0, 2, 8}, {2, 1, 15}, {5, 1, 3}, {1, 2, 5}}, 0},
	    {"cut in a short cycle", {{0, 2, 2}, {2, 1, 3}, {5, 1, 1}, {1, 2, 4}}, 24},
	    {"cut in a long cycle", {{0, 2, 7}, {2, 1, 2}, {5, 1, 11}, {1, 2, 13}}, 154},
	    {"usual order, cycle of 6",
	     {{0, 2, 1}, {1, 2, 1}, {2, 1, 1}, {3, 9, 1}, {4, 15, 6}, {5, 2, 6}},
	     0},
	    {"usual order, cycle of 12", {{0, 2, 2}, {1, 2, 3}, {3, 3, 4}, {5, 1, 1}}, 0},
	    {"usual order, cycle of 390", {{0, 2, 1}, {1, 2, 13}, {2, 1, 5}, {3, 9, 6}}, 0},
	    {"usual order, some kinds", {{1, 2, 2}, {4, 3, 5}, {5, 2, 3}}, 0},
	    {"usual order, cut in the ppO2", {{0, 2, 1}, {1, 2, 2}, {3, 9, 3}, {5, 1, 4}}, 33},
	    {"usual order, cut in the CNS", {{0, 2, 1}, {3, 3, 2}, {5, 2, 5}}, 40},
	    {"ppO2 before the temperature", {{3, 3, 1}, {0, 2, 2}, {5, 1, 3}}, 0},
	    {"the temperature twice", {{0, 2, 1}, {1, 2, 2}, {0, 2, 3}}, 0},
	};
	typedef std::vector<std::pair<dc_sample_type_t, unsigned int>> Values;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(0x23);
		for (const Field &f : c.fields)
			d.descriptor(f.type, f.size, f.divisor);
		Values expected = {{DC_SAMPLE_TIME, 1}, {DC_SAMPLE_CNS, 12}}; // the header's CNS first
		for (unsigned int n = 1; n <= (c.cut ? c.cut : 250); ++n) {
			if (n > 1)
				expected.push_back({DC_SAMPLE_TIME, n});
			expected.push_back({DC_SAMPLE_DEPTH, n});
			ByteWriter w;
			std::vector<Values> due; // the values of each field in the record
			for (const Field &f : c.fields) {
				if (n % f.divisor != 0)
					continue;
				Values values;
				if (f.type == 3) {
					for (unsigned int sensor = 0; sensor < 3; ++sensor) {
						w.u8(n);
						for (unsigned int skipped = 1; skipped < f.size / 3;
						     ++skipped)
							w.u8(0xEE);
						values.push_back({DC_SAMPLE_PPO2, n});
					}
				} else {
					w.u8(n % 256);
					for (unsigned int i = 1; i < f.size; ++i)
						w.u8(i == 1 ? n / 256 : 0xEE);
					if (f.type == 0)
						values.push_back({DC_SAMPLE_TEMPERATURE, n});
					else if (f.type == 1)
						values.push_back({DC_SAMPLE_DECO, n});
					else if (f.type == 5)
						values.push_back({DC_SAMPLE_CNS, f.size == 1 ? n % 256 : n});
				}
				due.push_back(values);
			}
			bytes rest = w.data();
			if (n == c.cut) {
				rest.pop_back();
				due.pop_back();
			}
			for (const Values &values : due)
				expected.insert(expected.end(), values.begin(), values.end());
			d.sample(n, rest);
		}
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples),
			  c.cut ? DC_STATUS_DATAFORMAT : DC_STATUS_SUCCESS);
		EXPECT_EQ(p.error("Buffer overflow detected!"), c.cut != 0);
		Values got;
		for (const Sample &s : samples) {
			if (s.type == DC_SAMPLE_TIME)
				got.push_back({s.type, s.value.time / 10});
			else if (s.type == DC_SAMPLE_DEPTH) // millibar of salt water
				got.push_back(
				    {s.type, (unsigned int)lrint(s.value.depth * 1030 * 9.80665 / 100)});
			else if (s.type == DC_SAMPLE_TEMPERATURE)
				got.push_back({s.type, (unsigned int)lrint(s.value.temperature * 10)});
			else if (s.type == DC_SAMPLE_CNS)
				got.push_back({s.type, (unsigned int)lrint(s.value.cns * 100)});
			else if (s.type == DC_SAMPLE_PPO2)
				got.push_back({s.type, (unsigned int)lrint(s.value.ppo2 * 100)});
			else if (s.type == DC_SAMPLE_DECO)
				got.push_back({s.type, (unsigned int)lrint(s.value.deco.depth) +
							   s.value.deco.time / 60 * 256});
		}
		EXPECT_EQ(got, expected);
	}
}

TEST(HwOstcParser, SampleValuesAreTheExactQuotients)
{
	// Every raw value a byte or a depth field can hold in a few places, as the plain division
	// of the raw number gives it, to the last bit; fields of several divisors at once.
	for (unsigned int salinity : {0u, 3u, 4u, 0xFFu}) {
		SCOPED_TRACE(salinity);
		Dive d(0x23);
		d.head.seek(70).u8(salinity);
		d.descriptor(3, 3, 1).descriptor(0, 2, 2).descriptor(5, 1, 3).descriptor(1, 2, 5);
		const unsigned int raw_depths[] = {0, 1, 7, 99, 1013, 3001, 12345, 40000, 65535};
		const unsigned int count = 256;
		for (unsigned int n = 1; n <= count; ++n) {
			ByteWriter w;
			w.u8(n - 1).u8(255 - (n - 1)).u8(n * 7 % 256); // ppo2
			if (n % 2 == 0)
				w.u16le(n * 251 % 65536); // temperature
			if (n % 3 == 0)
				w.u8(n - 1); // cns
			if (n % 5 == 0)
				w.u8(n % 2 ? 3 : 0).u8(n % 50); // deco
			bytes rest = hex("40 64");		// a setpoint of 1.00 after the event byte
			rest.insert(rest.end(), w.data().begin(), w.data().end());
			d.event_sample(raw_depths[n % 9], rest);
		}
		Parsed p(d);
		std::vector<Sample> samples;
		ASSERT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), DC_STATUS_SUCCESS);

		const unsigned int density = salinity + 100;
		std::vector<double> depths, ppo2, temperatures, setpoints, decos;
		std::vector<double> cns = {12 / 100.0}; // the header's, with the first sample
		for (unsigned int n = 1; n <= count; ++n) {
			unsigned int raw = raw_depths[n % 9];
			double depth = density > 104 ? raw / 100.0
						     : raw * 100000.0 / 1000.0 / (density * 9.80665 * 10.0);
			if (depth <= 25 * 1.25 + 3) // deeper ones are dropped as damaged
				depths.push_back(depth);
			setpoints.push_back(100 / 100.0);
			for (unsigned int v : {n - 1, 255 - (n - 1), n * 7 % 256})
				ppo2.push_back(v / 100.0);
			if (n % 2 == 0)
				temperatures.push_back(n * 251 % 65536 / 10.0);
			if (n % 3 == 0)
				cns.push_back((n - 1) / 100.0);
			if (n % 5 == 0)
				decos.push_back(n % 2 ? 3 : 0);
		}
		auto values = [&samples](dc_sample_type_t type) {
			std::vector<double> out;
			for (const auto &s : of_type(samples, type))
				out.push_back(type == DC_SAMPLE_DECO ? s.value.deco.depth : s.value.depth);
			return out;
		};
		// Compared as numbers with ==, not to a tolerance.
		EXPECT_EQ(values(DC_SAMPLE_DEPTH), depths);
		EXPECT_EQ(values(DC_SAMPLE_PPO2), ppo2);
		EXPECT_EQ(values(DC_SAMPLE_SETPOINT), setpoints);
		EXPECT_EQ(values(DC_SAMPLE_TEMPERATURE), temperatures);
		EXPECT_EQ(values(DC_SAMPLE_CNS), cns);
		EXPECT_EQ(values(DC_SAMPLE_DECO), decos);
	}
}

TEST(HwOstcParser, EndMarker)
{
	struct Case {
		const char *name;
		bytes tail;
		dc_status_t status;
		const char *error;
	};
	const std::vector<Case> cases = {
	    {"FD FD", hex("FD FD"), DC_STATUS_SUCCESS, ""},
	    {"missing", {}, DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"one byte", hex("FD"), DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"wrong", hex("FD FE"), DC_STATUS_DATAFORMAT, "Invalid end marker found!"},
	    {"three bytes", hex("FD FD FD"), DC_STATUS_DATAFORMAT, "Buffer overflow detected!"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Dive d(0x24);
		d.sample(100, {}).sample(200, {});
		d.tail = c.tail;
		Parsed p(d);
		std::vector<Sample> samples;
		EXPECT_EQ(dc_parser_samples_foreach(p.parser, collect, &samples), c.status);
		// The two good samples were delivered whatever the end.
		EXPECT_GE(of_type(samples, DC_SAMPLE_DEPTH).size(), 2u);
		if (*c.error) {
			EXPECT_TRUE(p.error(c.error));
		}
	}
}
