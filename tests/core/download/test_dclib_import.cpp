// The import driver against a small scripted parser: identifiers, statuses and log lines,
// samples, header fields, gases and tanks, the buffer parsers and the descriptor lookup.
#include "dclib_import_helpers.h"

namespace
{

// ---- identifiers, statuses, log lines --------------------------------------------------------

TEST(DclibImport, HashesAreTheFirstFourBytesOfSha1LittleEndian)
{
	// The last text contains multi-byte characters, so bytes above 0x7F are hashed as well and its
	// length is counted in bytes, not characters.
	const char *texts[] = {"a", "Dive ID 17", "0123456789abcdef0123456789abcdef0123", "Ω ünïcode"};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		QByteArray bytes(text);
		// The string and the buffer variant must agree on equal bytes. Other tests rely on this
		// hash when they compare dive and device ids with calculate_string_hash.
		EXPECT_EQ(calculate_string_hash(text), reference_hash(bytes));
		EXPECT_EQ(calculate_diveid((const unsigned char *)text, (unsigned int)bytes.size()),
			  reference_hash(bytes));
	}
	struct {
		unsigned int model, firmware, serial;
	} devices[] = {{0, 0, 0}, {0x12, 0x010203, 12345678}, {0xFFFFFFFF, 1, 0x80000000}};
	for (const auto &d : devices) {
		// The expected input is twelve bytes: model, firmware and serial, each lowest byte first
		// whatever the host's byte order. Firmware 0x010203 contributes 03 02 01 00.
		QByteArray bytes;
		for (unsigned int v : {d.model, d.firmware, d.serial})
			for (int b = 0; b < 4; b++)
				bytes.append((char)((v >> (8 * b)) & 0xff));
		EXPECT_EQ(calculate_sha1(d.model, d.firmware, d.serial), reference_hash(bytes));
	}
	// Missing or empty input gives 0, not the SHA-1 of an empty message, so 0 can be read as "no
	// id".
	const unsigned char fp[] = {1, 2, 3};
	EXPECT_EQ(calculate_diveid(nullptr, 3), 0u);
	EXPECT_EQ(calculate_diveid(fp, 0), 0u);
	EXPECT_EQ(calculate_string_hash(""), 0u);
	EXPECT_EQ(calculate_string_hash(nullptr), 0u);
}

TEST(DclibImport, StatusTextsAndLogLines)
{
	// Codes from 0 down to -10 have their own text. Values outside that range, positive ones
	// included, must fall back to "Unknown error".
	const std::pair<int, const char *> table[] = {
	    {0, "Success"},
	    {-1, "Unsupported operation"},
	    {-2, "Invalid arguments"},
	    {-3, "Out of memory"},
	    {-4, "No device found"},
	    {-5, "Access denied"},
	    {-6, "Input/output error"},
	    {-7, "Timeout"},
	    {-8, "Protocol error"},
	    {-9, "Data format error"},
	    {-10, "Cancelled"},
	    {-11, "Unknown error"},
	    {1, "Unknown error"},
	    {42, "Unknown error"},
	};
	for (const auto &row : table)
		EXPECT_STREQ(errmsg((dc_status_t)row.first), row.second) << row.first;

	TempDir dir;
	std::string path = dir.file("log.txt");
	FILE *fp = fopen(path.c_str(), "w");
	ASSERT_NE(fp, nullptr);
	// The last argument is the stream to write to. Errors and warnings carry the source position,
	// while info and debug lines end after the message.
	logfunc(nullptr, DC_LOGLEVEL_ERROR, "f.c", 12, "fn", "m", fp);
	logfunc(nullptr, DC_LOGLEVEL_WARNING, "g.c", 3, "gn", "w %s %n", fp); // a device text, never a format
	logfunc(nullptr, DC_LOGLEVEL_INFO, "f.c", 12, "fn", "m", fp);
	logfunc(nullptr, DC_LOGLEVEL_DEBUG, "f.c", 12, "fn", "d", fp);
	// Closing flushes the buffered lines; reading the file earlier could find it empty.
	fclose(fp);
	EXPECT_EQ(read_file(path),
		  "ERROR: m [in f.c:12 (fn)]\nWARNING: w %s %n [in g.c:3 (gn)]\nINFO: m\nDEBUG: d\n");

	// "Suunto " plus 2000 characters would be 2007 long. The result is cut to 1023 characters and
	// a terminator, and it is heap memory that the caller frees.
	char *s = str_printf("%s %s", "Suunto", std::string(2000, 'x').c_str());
	EXPECT_EQ(strlen(s), 1023u);
	free(s);
}

TEST(DclibImport, SuuntoSerialPacking)
{
	// The decimal digits are split into pairs and each pair becomes one byte: 12 34 56 78 turns
	// into 0C 22 38 4E. The second row feeds that result back in, so converting a serial twice
	// does no harm.
	const std::pair<uint32_t, uint32_t> table[] = {
	    {12345678, 0x0C22384E},   // bytes 78, 56, 34, 12, lowest first
	    {0x0C22384E, 0x0C22384E}, // every byte at most 99: already packed
	    {100000000, 100000000},   // above eight digits: unchanged
	    {0, 0},
	    {99999999, 0x63636363},
	};
	for (const auto &row : table)
		EXPECT_EQ(suunto_convert_serial(row.first), row.second) << row.first;
}

// ---- samples ---------------------------------------------------------------------------------

struct SampleFeed {
	// The empty initialiser zeroes the counters and pointers, so the sample count starts at 0 and
	// the event list empty. Each test feeds this one computer through sample_cb, as a parser
	// would.
	struct divecomputer dc {
	};
	explicit SampleFeed(const char *model = "Vendor Product")
	{
		// The model is a heap copy belonging to dc, whose contents the destructor releases. It
		// matters to the tests because the meaning of some sample values depends on the vendor at
		// its start.
		dc.model = strdup(model);
		// Values carried from sample to sample live outside dc. Without this reset, a heartbeat or
		// deco stop from an earlier test would show up in this one.
		reset_sample_state();
		// Reading the error text also clears it, so this drops whatever an earlier test left
		// behind.
		get_error_string();
	}
	~SampleFeed() { free_dc_contents(&dc); }
	// Returns the feed itself so that calls can be chained; feed(a, x)(b, y) delivers a before b,
	// and the order matters because values go into the sample opened by the latest time entry.
	SampleFeed &operator()(dc_sample_type_t type, dc_sample_value_t value)
	{
		sample_cb(type, value, &dc);
		return *this;
	}
	// Needs at least one time sample to have been fed, otherwise the index is -1.
	const struct sample &last() const { return dc.sample[dc.samples - 1]; }
};

TEST(DclibImport, SampleConversions)
{
	// The reader turns whichever field a row is about into a long, which lets one table cover
	// fields of different types.
	struct Case {
		const char *name;
		const char *model;
		dc_sample_type_t type;
		dc_sample_value_t value;
		std::function<long(const struct sample &)> read;
		long expected;
	};
	dc_sample_value_t pressure{};
	pressure.pressure.tank = 1;
	// 199.9996 bar is 199999.6 mbar and must round to 200000, where truncation would give 199999.
	// The reader multiplies by ten and adds the tank number 1, hence 2000001.
	pressure.pressure.value = 199.9996;
	// The same 7 is taken as seconds for Suunto and as minutes, 420 s, for others. The vendor is
	// matched without regard to case, and "Suun" is too short to count.
	dc_sample_value_t rbt{};
	rbt.rbt = 7;
	dc_sample_value_t heartbeat{};
	heartbeat.heartbeat = 87;
	dc_sample_value_t bearing{};
	bearing.bearing = 270;
	// Results are rounded to the stored unit: 12.3456 m is 12345.6 mm and becomes 12346, 21.5 °C
	// plus 273.15 is 294650 mK, and a CNS fraction of 0.256 becomes 26 percent.
	const std::vector<Case> cases = {
	    {"depth", "X", DC_SAMPLE_DEPTH, sv_double(12.3456),
	     [](const sample &s) { return (long)s.depth.mm; }, 12346},
	    {"pressure", "X", DC_SAMPLE_PRESSURE, pressure,
	     [](const sample &s) { return (long)s.pressure[0].mbar * 10 + s.sensor[0]; }, 2000001},
	    {"temperature", "X", DC_SAMPLE_TEMPERATURE, sv_double(21.5),
	     [](const sample &s) { return (long)s.temperature.mkelvin; }, 294650},
	    {"rbt suunto", "SUUNTO Vyper", DC_SAMPLE_RBT, rbt,
	     [](const sample &s) { return (long)s.rbt.seconds; }, 7},
	    {"rbt suunto lower", "suunto d9", DC_SAMPLE_RBT, rbt,
	     [](const sample &s) { return (long)s.rbt.seconds; }, 7},
	    {"rbt other", "Uwatec Smart", DC_SAMPLE_RBT, rbt,
	     [](const sample &s) { return (long)s.rbt.seconds; }, 420},
	    {"rbt short model", "Suun", DC_SAMPLE_RBT, rbt,
	     [](const sample &s) { return (long)s.rbt.seconds; }, 420},
	    {"heartbeat", "X", DC_SAMPLE_HEARTBEAT, heartbeat,
	     [](const sample &s) { return (long)s.heartbeat; }, 87},
	    {"bearing", "X", DC_SAMPLE_BEARING, bearing,
	     [](const sample &s) { return (long)s.bearing.degrees; }, 270},
	    {"setpoint", "X", DC_SAMPLE_SETPOINT, sv_double(1.3),
	     [](const sample &s) { return (long)s.setpoint.mbar; }, 1300},
	    {"cns", "X", DC_SAMPLE_CNS, sv_double(0.256), [](const sample &s) { return (long)s.cns; }, 26},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SampleFeed feed(c.model);
		// The time entry opens the sample that the second call then fills; without it there would
		// be nothing to write to.
		feed(DC_SAMPLE_TIME, sv_time(30))(c.type, c.value);
		ASSERT_EQ(feed.dc.samples, 1);
		EXPECT_EQ(feed.last().time.seconds, 30);
		EXPECT_EQ(c.read(feed.last()), c.expected);
	}
}

TEST(DclibImport, StickyValuesAndDeco)
{
	SampleFeed feed;
	dc_sample_value_t heartbeat{};
	heartbeat.heartbeat = 90;
	// A no-decompression limit, a mandatory stop and a safety stop arrive through the same sample
	// type, and each must leave a different mix of ndl, in_deco and stop fields.
	dc_sample_value_t ndl{};
	ndl.deco.type = DC_DECO_NDL;
	ndl.deco.time = 600;
	ndl.deco.depth = 0;
	dc_sample_value_t stop{};
	stop.deco.type = DC_DECO_DECOSTOP;
	stop.deco.time = 120;
	stop.deco.depth = 6.0;
	dc_sample_value_t safety{};
	safety.deco.type = DC_DECO_SAFETYSTOP;
	safety.deco.time = 180;
	safety.deco.depth = 5.0;

	feed(DC_SAMPLE_TIME, sv_time(10))(DC_SAMPLE_HEARTBEAT, heartbeat)(DC_SAMPLE_SETPOINT, sv_double(1.2))(
	    DC_SAMPLE_CNS, sv_double(0.1))(DC_SAMPLE_DECO, ndl);
	// Nothing but a time is fed, so whatever this sample contains beyond it was carried over from
	// the one at 10 s.
	feed(DC_SAMPLE_TIME, sv_time(20));
	// Depth is not carried over, and neither is bearing: -1 marks them as not reported, where a
	// copied value would pass for a measurement.
	EXPECT_EQ(feed.last().depth.mm, -1);
	EXPECT_EQ(feed.last().heartbeat, 90);
	EXPECT_EQ(feed.last().setpoint.mbar, 1200);
	EXPECT_EQ(feed.last().cns, 10);
	EXPECT_EQ(feed.last().ndl.seconds, 600);
	EXPECT_EQ(feed.last().bearing.degrees, -1);
	EXPECT_FALSE(feed.last().in_deco);

	// Arrives after the sample at 20 s was opened, so it changes that sample as well as the values
	// handed to later ones.
	feed(DC_SAMPLE_DECO, stop);
	EXPECT_TRUE(feed.last().in_deco);
	EXPECT_EQ(feed.last().stopdepth.mm, 6000);
	EXPECT_EQ(feed.last().stoptime.seconds, 120);
	EXPECT_EQ(feed.last().ndl.seconds, 600); // the sample keeps its own
	feed(DC_SAMPLE_TIME, sv_time(30));
	EXPECT_TRUE(feed.last().in_deco);
	EXPECT_EQ(feed.last().ndl.seconds, 0); // the sticky value was cleared
	EXPECT_EQ(feed.last().stopdepth.mm, 6000);

	// The safety stop is written to the sample at 30 s and inherited by the one at 40 s. It sets a
	// stop depth and time but ends in_deco, which of these three types only a deco stop turns on.
	feed(DC_SAMPLE_DECO, safety)(DC_SAMPLE_TIME, sv_time(40));
	EXPECT_FALSE(feed.last().in_deco);
	EXPECT_EQ(feed.last().stopdepth.mm, 5000);
	EXPECT_EQ(feed.last().stoptime.seconds, 180);

	reset_sample_state(); // a new dive starts from the defaults
	feed(DC_SAMPLE_TIME, sv_time(50));
	EXPECT_EQ(feed.last().heartbeat, 0);
	// The default is -1, not 0: after a deco stop 0 means that no limit remains, while -1 means
	// that none was reported.
	EXPECT_EQ(feed.last().ndl.seconds, -1);
	EXPECT_FALSE(feed.last().in_deco);
}

TEST(DclibImport, OxygenSensorsAreCappedAtThree)
{
	SampleFeed feed;
	feed(DC_SAMPLE_TIME, sv_time(10));
	// The fourth value has no slot. It must be dropped with a message and leave the first three
	// untouched.
	for (double v : {1.1, 1.2, 1.3, 1.4})
		feed(DC_SAMPLE_PPO2, sv_double(v));
	EXPECT_EQ(feed.last().o2sensor[0].mbar, 1100);
	EXPECT_EQ(feed.last().o2sensor[1].mbar, 1200);
	EXPECT_EQ(feed.last().o2sensor[2].mbar, 1300);
	EXPECT_EQ(feed.dc.no_o2sensors, 3);
	EXPECT_EQ(get_error_string(), "3 is more o2 sensors than we can handle");
	// The next sample point counts its sensors afresh.
	feed(DC_SAMPLE_TIME, sv_time(20))(DC_SAMPLE_PPO2, sv_double(0.9));
	EXPECT_EQ(feed.last().o2sensor[0].mbar, 900);
	// The second sample holds a single reading, but the dive computer keeps the highest sensor
	// count seen so far.
	EXPECT_EQ(feed.dc.no_o2sensors, 3);
	EXPECT_EQ(get_error_string(), "");
}

TEST(DclibImport, EventsAndGasChanges)
{
	SampleFeed feed;
	// Builds an event whose time is an offset in seconds from the current sample: with the sample
	// at 100, an offset of 2 is stored as 102. The name is needed by the string event alone.
	auto event = [](unsigned int type, unsigned int time, const char *name = nullptr) {
		dc_sample_value_t v{};
		v.event.type = type;
		v.event.time = time;
		v.event.name = name;
		v.event.flags = 1;
		v.event.value = 5;
		return v;
	};
	dc_sample_value_t mix{};
	feed(DC_SAMPLE_TIME, sv_time(100));
	feed(DC_SAMPLE_EVENT, event(SAMPLE_EVENT_BOOKMARK, 2));
	feed(DC_SAMPLE_EVENT, event(SAMPLE_EVENT_PO2, 3));
	feed(DC_SAMPLE_EVENT, event(SAMPLE_EVENT_STRING, 4, "Battery low %s%n"));
	feed(DC_SAMPLE_EVENT, event(27, 5));
	// As an unsigned number this is the largest possible type, so it must be caught by a range
	// check before it could index a table of names. The stored type still reads -1.
	feed(DC_SAMPLE_EVENT, event((unsigned int)-1, 6));
	// Mix 0 is stored with flags 1 and mix 19 with flags 20, the index plus one. Mix 20 lies past
	// the last of the twenty cylinder slots and must leave no event.
	mix.gasmix = 0;
	feed(DC_SAMPLE_GASMIX, mix);
	mix.gasmix = 19;
	feed(DC_SAMPLE_GASMIX, mix);
	mix.gasmix = 20;
	feed(DC_SAMPLE_GASMIX, mix);

	std::vector<std::tuple<int, int, int, std::string>> got;
	for (const struct event *ev = feed.dc.events; ev; ev = ev->next)
		got.emplace_back(ev->time.seconds, ev->type, ev->flags, ev->name);
	// Sorted by time, not by arrival: the gas changes were fed last but belong to second 100, so
	// they come first and keep their own order. Eight entries were fed and seven remain.
	const std::vector<std::tuple<int, int, int, std::string>> expected = {
	    {100, 25, 1, "gaschange"},
	    {100, 25, 20, "gaschange"},
	    {102, 8, 1, "bookmark"},
	    {103, 20, 1, "pO₂"},
	    {104, 26, 1, "Battery low %s%n"},
	    {105, 27, 1, "invalid event number"},
	    {106, -1, 1, "invalid event number"},
	};
	EXPECT_EQ(got, expected);
}

TEST(DclibImport, ValuesBeforeTheFirstTimeSampleDoNotCrash)
{
	SampleFeed feed;
	// No sample is open yet, so both values have to be discarded without touching the sample
	// array.
	feed(DC_SAMPLE_DEPTH, sv_double(3.0))(DC_SAMPLE_PPO2, sv_double(1.0));
	EXPECT_EQ(feed.dc.samples, 0);
	// Time 0 is a valid first sample. The depth must be the 1 m fed after it, not the 3 m from
	// before.
	feed(DC_SAMPLE_TIME, sv_time(0))(DC_SAMPLE_DEPTH, sv_double(1.0));
	EXPECT_EQ(feed.dc.samples, 1);
	EXPECT_EQ(feed.last().depth.mm, 1000);
}

// ---- header, gases, tanks ----------------------------------------------------------------------

struct HeaderParse {
	// The script is what the fake parser will answer, data describes the device and dive receives
	// the result. A test fills in the first two, calls run() and then inspects the dive.
	DiveScript script;
	device_data_t data{};
	TestDive dive;
	HeaderParse(const char *vendor = "Vendor", const char *product = "Product")
	{
		data.vendor = vendor;
		data.product = product;
		// Allocated by str_printf and therefore released with free in the destructor; vendor and
		// product are borrowed string literals.
		data.model = str_printf("%s %s", vendor, product);
		// The dive gets a copy of its own, because data.model is freed separately.
		dive->dc.model = strdup(data.model);
		get_error_string();
	}
	~HeaderParse() { free((void *)data.model); }
	dc_status_t run()
	{
		dc_parser_t *parser = nullptr;
		script_parser_new(&parser, nullptr);
		// The generic handle points at a script_parser_t, made by script_parser_new just above.
		// The script has to be attached before the header is parsed, since the answers come from
		// it.
		reinterpret_cast<script_parser_t *>(parser)->script = &script;
		// The status is kept while the parser is destroyed, so a failing parse releases it too.
		dc_status_t rc = dclib_header_parser(parser, &data, dive);
		dc_parser_destroy(parser);
		return rc;
	}
};

// Takes oxygen first, although the library's structure starts with helium; nitrogen is the
// remainder. mix_of(0.21, 0.35) gives helium 0.35, oxygen 0.21 and nitrogen 0.44.
dc_gasmix_t mix_of(double o2, double he = 0.0)
{
	return {he, o2, 1.0 - o2 - he};
}

// Volume is in litres and pressures are in bar. The type says whether the tank is metric or
// imperial, which changes how its size is interpreted.
dc_tank_t tank_of(unsigned int gasmix, double volume, double workpressure, double begin = 0, double end = 0,
		  unsigned int type = DC_TANKINFO_METRIC)
{
	dc_tank_t t{};
	t.gasmix = gasmix;
	t.type = type;
	t.volume = volume;
	t.workpressure = workpressure;
	t.beginpressure = begin;
	t.endpressure = end;
	return t;
}

TEST(DclibImport, HeaderFields)
{
	HeaderParse h;
	h.data.deviceid = 0x1234;
	h.script.datetime = {2019, 12, 31, 23, 59, 58, DC_TIMEZONE_NONE};
	h.script.divetime = 3125;
	h.script.maxdepth = 31.4159;
	h.script.temp_surface = 25.0;
	h.script.temp_max = 20.0;
	h.script.temp_min = 18.5;
	h.script.divemode = DC_DIVEMODE_CC;
	// Each string takes a different path: the dive id is hashed, the battery text is stored as it
	// is with its percent signs, and the firmware version is stored and also copied to its own
	// field.
	h.script.strings = {{"Dive ID", "77"}, {"Battery", "3.1 %s %n V"}, {"FW Version", "4.2"}};
	ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
	const struct divecomputer &dc = h.dive->dc;
	EXPECT_EQ(dc.deviceid, 0x1234u);
	EXPECT_EQ(dc.when, 1577836798); // 2019-12-31 23:59:58 as wall-clock UTC
	EXPECT_EQ(h.dive->when, dc.when);
	EXPECT_EQ(dc.duration.seconds, 3125);
	// 31.4159 m is 31415.9 mm and is rounded up.
	EXPECT_EQ(dc.maxdepth.mm, 31416);
	EXPECT_EQ(dc.airtemp.mkelvin, 298150u);
	EXPECT_EQ(dc.watertemp.mkelvin, 291650u); // the minimum wins
	EXPECT_EQ(dc.divemode, CCR);
	EXPECT_EQ(dc.diveid, calculate_string_hash("77"));
	ASSERT_NE(dc.extra_data, nullptr);
	EXPECT_STREQ(dc.extra_data->key, "Battery");
	EXPECT_STREQ(dc.extra_data->value, "3.1 %s %n V");
	// Two entries remain, "Battery" and then "FW Version", so the second one ends the list.
	EXPECT_EQ(dc.extra_data->next->next, nullptr); // "Dive ID" is not kept as extra data
	EXPECT_STREQ(dc.fw_version, "4.2");

	HeaderParse failing;
	// The script refuses this one field. The header parser must pass the status on and name the
	// field in its message.
	failing.script.failing_field = DC_FIELD_MAXDEPTH;
	g_texts.clear();
	// A global hook that receives the message. It is cleared again right after the run so that
	// later tests do not write to g_texts.
	progress_callback = collect_text;
	EXPECT_EQ(failing.run(), DC_STATUS_DATAFORMAT);
	progress_callback = nullptr;
	EXPECT_EQ(g_texts.back(), "Error parsing the maxdepth");
}

TEST(DclibImport, SerialFieldTakesTheKnownDeviceId)
{
	// Registers a device in the global table. Its model has to equal the "Vendor Product" that
	// HeaderParse builds by default, or the lookup could not find it.
	create_device_node("Vendor Product", 0xBEEF, "SN-1", "", "");
	HeaderParse known;
	// Differs from the registered serial in case only and must still find the device, while the
	// dive keeps the spelling the parser delivered.
	known.script.strings = {{"Serial", "sn-1"}};
	ASSERT_EQ(known.run(), DC_STATUS_SUCCESS);
	EXPECT_STREQ(known.dive->dc.serial, "sn-1");
	EXPECT_EQ(known.dive->dc.deviceid, 0xBEEFu);

	HeaderParse unknown;
	unknown.script.strings = {{"Serial", "other"}};
	ASSERT_EQ(unknown.run(), DC_STATUS_SUCCESS);
	// With no registered device to supply an id, the hash of the serial text serves as one.
	EXPECT_EQ(unknown.dive->dc.deviceid, calculate_string_hash("other"));
}

TEST(DclibImport, GasAndTankRules)
{
	// This flag makes the message below a one-time affair. Clearing it lets the first block see
	// the message whichever tests ran earlier.
	shown_warning = false;
	{
		HeaderParse h;
		h.script.gasmixes = {mix_of(0.209)};
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		// 20.9 % oxygen counts as air, which is stored as 0 and not as 209 permille.
		EXPECT_EQ(h.dive->cylinder[0].gasmix.o2.permille, 0);
		EXPECT_EQ(h.dive->cylinder[0].gasmix.he.permille, 0);
		EXPECT_EQ(get_error_string(), "unlikely dive gas data from dclib: o2 = 209 he = 0");
	}
	{
		HeaderParse again; // reported once per process
		again.script.gasmixes = {mix_of(0.209)};
		ASSERT_EQ(again.run(), DC_STATUS_SUCCESS);
		EXPECT_EQ(get_error_string(), "");
	}
	{
		HeaderParse h;
		// Three mixes for five tanks: tanks 0 to 2 refer to mixes that exist, 3 and 4 to ones that
		// do not, and these fall back to air, stored as 0.
		h.script.gasmixes = {mix_of(0.32), mix_of(0.21, 0.35), mix_of(1.0)};
		h.script.tank_count = 5;
		for (unsigned int i = 0; i < 5; i++)
			h.script.tanks.push_back(tank_of(i, 12.0, 232.0, 200.0, 50.0));
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		EXPECT_EQ(get_error_string(),
			  "Warning: smaller number of gases (3) than cylinders (5). Assuming air.");
		EXPECT_EQ(h.dive->cylinder[0].gasmix.o2.permille, 320);
		EXPECT_EQ(h.dive->cylinder[1].gasmix.he.permille, 350);
		EXPECT_EQ(h.dive->cylinder[2].gasmix.o2.permille, 1000);
		for (int i : {3, 4}) {
			EXPECT_EQ(h.dive->cylinder[i].gasmix.o2.permille, 0) << i;
			EXPECT_EQ(h.dive->cylinder[i].gasmix.he.permille, 0) << i;
		}
		// A tank without a matching mix still keeps its size and pressures, converted from litres
		// and bar to millilitres and millibar.
		EXPECT_EQ(h.dive->cylinder[4].type.size.mliter, 12000);
		EXPECT_EQ(h.dive->cylinder[4].type.workingpressure.mbar, 232000);
		EXPECT_EQ(h.dive->cylinder[4].start.mbar, 200000);
		EXPECT_EQ(h.dive->cylinder[4].end.mbar, 50000);
		EXPECT_STREQ(h.dive->cylinder[4].type.description, "unknown");
	}
	{
		HeaderParse h("Suunto", "EON Steel");
		h.script.gasmixes = {mix_of(0.32)};
		h.script.tank_count = 1;
		// The rounded metric figures, 11.1 l at 206.7 bar, have to be recognised as an 80 cubic
		// foot tank at 3000 psi.
		h.script.tanks = {tank_of(0, 11.1, 206.7, 0, 0, DC_TANKINFO_IMPERIAL)};
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		const cylinder_t &cyl = h.dive->cylinder[0];
		EXPECT_STREQ(cyl.type.description, "AL80");
		EXPECT_EQ(cyl.type.workingpressure.mbar, 206843);
		// The size is derived from the nominal gas volume, not from the reported 11.1 l: about
		// 2265 l divided by 204.1 atm gives roughly 11.1 l, here to the millilitre.
		EXPECT_EQ(cyl.type.size.mliter, lrint(cuft_to_l(80) * 1000 / mbar_to_atm(206843)));
	}
	{
		// Uwatec reports only the start pressure; the tank read failing still counts its index.
		HeaderParse h("Uwatec", "Smart");
		h.script.gasmixes = {mix_of(0.21), mix_of(0.5)};
		h.script.tank_count = 2;
		// Tank 0 names mix 1, which is what the mismatch message reports. The script announces two
		// tanks but supplies one.
		h.script.tanks = {tank_of(1, 10.0, 200.0, 180.0, 0)}; // tank 1 is missing
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		// For this vendor 30 bar is added at both ends, 180 to 210 and 0 to 30, so the amount of
		// gas used stays 180 bar.
		EXPECT_EQ(h.dive->cylinder[0].start.mbar, 210000);
		EXPECT_EQ(h.dive->cylinder[0].end.mbar, 30000);
		EXPECT_EQ(get_error_string(), "gasmix 1 for tank 0 doesn't match");
	}
	{
		// No tank with a volume: the preferred default cylinder.
		const char *saved = prefs.default_cylinder;
		prefs.default_cylinder = "AL80";
		HeaderParse h;
		h.script.gasmixes = {mix_of(0.32)};
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		prefs.default_cylinder = saved;
		EXPECT_STREQ(h.dive->cylinder[0].type.description, "AL80");
		EXPECT_GT(h.dive->cylinder[0].type.size.mliter, 0);
	}
	{
		// More mixes than the dive has cylinder slots: the extra ones are read and dropped.
		HeaderParse h;
		// Oxygen rises by one percent per mix, which makes the slot visible in the value: index 19
		// is 0.30 + 0.19, or 490 permille. Mixes 20 and 21 have no slot.
		for (int i = 0; i < 22; i++)
			h.script.gasmixes.push_back(mix_of(0.30 + i * 0.01));
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		EXPECT_EQ(h.dive->cylinder[19].gasmix.o2.permille, 490);
	}
}

TEST(DclibImport, BufferParserFamilies)
{
	device_data_t data{};
	TestDive dive;
	unsigned char buffer[16] = {};
	get_error_string();
	// Stored buffers can be parsed for some device families only. This one is refused with -1 and
	// a message.
	data.descriptor = descriptor_of("Suunto", "Vyper");
	EXPECT_EQ(dclib_buffer_parser(dive, &data, buffer, sizeof(buffer)), -1);
	EXPECT_EQ(get_error_string(), "Device type not handled!");
	// A stored Aladin dive: only its samples are read (a 22-byte profile header, then 12.5 m and 15 m).
	data.descriptor = find_descriptor(
	    [](const dc_descriptor_t *d) { return dc_descriptor_get_type(d) == DC_FAMILY_UWATEC_ALADIN; });
	ASSERT_NE(data.descriptor, nullptr);
	unsigned char aladin[18 + 22 + 4] = {0x0A, 0x0B, 0x0C, 0x3F};
	// The profile length, 22 header bytes plus 4 sample bytes. The samples start at 18 + 22 = 40
	// and take two bytes each, so the depths stand at 40 and 42: 20 units are 12.5 m and 24 units
	// are 15 m, 0.625 m per unit.
	aladin[16] = 22 + 4;
	aladin[40] = 0x14;
	aladin[42] = 0x18;
	TestDive aladin_dive;
	EXPECT_EQ(dclib_buffer_parser(aladin_dive, &data, aladin, sizeof(aladin)), DC_STATUS_SUCCESS);
	ASSERT_EQ(aladin_dive->dc.samples, 2);
	EXPECT_EQ(aladin_dive->dc.sample[0].depth.mm, 12500);
	EXPECT_EQ(aladin_dive->dc.sample[1].depth.mm, 15000);
	// The same device with 16 zero bytes must be reported as a format error.
	EXPECT_EQ(dclib_buffer_parser(dive, &data, buffer, sizeof(buffer)), DC_STATUS_DATAFORMAT);
	// Compares just the first 32 characters, up to the start of the dive number.
	EXPECT_EQ(get_error_string().substr(0, 32), "Error parsing the sample data. D");
	// A stored Galileo dive (152-byte header: 12.34 m at byte 22, no samples) through the Smart parser.
	data.descriptor = descriptor_of("Uwatec", "Galileo Sol");
	ASSERT_NE(data.descriptor, nullptr);
	unsigned char galileo[152] = {};
	// The depth is stored in centimetres, low byte first: 1234 is 0x04D2, so D2 and then 04, which
	// becomes 12340 mm.
	galileo[22] = 1234 & 0xFF;
	galileo[23] = 1234 >> 8;
	EXPECT_EQ(dclib_buffer_parser(dive, &data, galileo, sizeof(galileo)), DC_STATUS_SUCCESS);
	EXPECT_EQ(dive->dc.maxdepth.mm, 12340);
}

TEST(DclibImport, BufferParserReadsHeinrichsWeikampRecords)
{
	device_data_t data{};
	// This lookup returns a descriptor that the caller owns, and the end of the test frees it.
	data.descriptor = get_descriptor(DC_FAMILY_HW_OSTC3, 10);
	ASSERT_NE(data.descriptor, nullptr);
	get_error_string();

	// A closed-circuit dive at setpoint 1.3 that goes into deco (3 m for 2 minutes).
	ostc::Record ccr(0x23);
	ccr.put(82, {1}).put(60, {130});
	// The pair attached to a sample is a stop depth and minutes. A depth of 0 makes the minutes a
	// no-stop limit, so {0, 10} becomes an ndl of 600 s, while {3, 1} becomes a stop at 3000 mm
	// for 60 s.
	ccr.descriptor(1, 2, 1).sample(800, {0, 10}).sample(1200, {3, 2}).sample(900, {3, 1});
	ostc::bytes bytes = ccr.data();
	struct dive *first = alloc_dive();
	// The number appears in error messages, where the third dive below is reported as "Dive # 3".
	first->number = 1;
	ASSERT_EQ(dclib_buffer_parser(first, &data, bytes.data(), (int)bytes.size()), DC_STATUS_SUCCESS);
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(first->dc.when, 1718445900);
	EXPECT_EQ(first->dc.duration.seconds, 40 * 60 + 30);
	EXPECT_EQ(first->dc.maxdepth.mm, 18500);
	EXPECT_EQ(first->dc.divemode, CCR);
	EXPECT_EQ(first->cylinder[4].gasmix.he.permille, 350);
	ASSERT_NE(first->dc.extra_data, nullptr);
	EXPECT_STREQ(first->dc.extra_data->key, "Serial");
	EXPECT_STREQ(first->dc.fw_version, "3.10");
	ASSERT_EQ(first->dc.samples, 3);
	EXPECT_EQ(first->dc.sample[0].depth.mm, ostc::depth_mm(800));
	EXPECT_EQ(first->dc.sample[0].ndl.seconds, 600);
	EXPECT_EQ(first->dc.sample[2].setpoint.mbar, 1300);
	EXPECT_TRUE(first->dc.sample[2].in_deco);
	EXPECT_EQ(first->dc.sample[2].stopdepth.mm, 3000);
	EXPECT_EQ(first->dc.sample[2].stoptime.seconds, 60);

	// The next dive of a file starts afresh: nothing of the first one's deco or setpoint.
	ostc::Record oc(0x23);
	// These samples carry no deco information and no setpoint, so a value found in those fields
	// could come only from the dive parsed before.
	oc.sample(500).sample(700);
	bytes = oc.data();
	struct dive *second = alloc_dive();
	second->number = 2;
	ASSERT_EQ(dclib_buffer_parser(second, &data, bytes.data(), (int)bytes.size()), DC_STATUS_SUCCESS);
	ASSERT_EQ(second->dc.samples, 2);
	for (int i = 0; i < 2; i++) {
		const struct sample &s = second->dc.sample[i];
		EXPECT_EQ(s.setpoint.mbar, 0) << i;
		EXPECT_FALSE(s.in_deco) << i;
		EXPECT_EQ(s.stopdepth.mm, 0) << i;
		EXPECT_EQ(s.stoptime.seconds, 0) << i;
		EXPECT_EQ(s.ndl.seconds, -1) << i;
	}

	// Without its end marker the header fails (the parse goes on) and then the samples.
	oc.marker = false;
	// The record has to be serialised again for the missing marker to take effect; the bytes made
	// earlier still contain it.
	bytes = oc.data();
	struct dive *third = alloc_dive();
	third->number = 3;
	EXPECT_EQ(dclib_buffer_parser(third, &data, bytes.data(), (int)bytes.size()), DC_STATUS_DATAFORMAT);
	// Both failures are reported, joined by a line break, which shows that the sample stage ran
	// after the header stage had failed.
	EXPECT_EQ(get_error_string(),
		  "Error parsing the dive header data. Dive # 3\nStatus = Data format error\n"
		  "Error parsing the sample data. Dive # 3\nStatus = Data format error");
	EXPECT_EQ(third->dc.samples, 2); // what was read stays

	// These dives come straight from alloc_dive, without the TestDive wrapper, and must be
	// released by hand.
	for (struct dive *d : {first, second, third})
		free_test_dive(d);
	dc_descriptor_free((dc_descriptor_t *)data.descriptor);
}

TEST(DclibImport, TextFieldsAreStoredAsValidUtf8)
{
	HeaderParse h;
	// Three kinds of broken text: a lone Latin-1 byte in a key, a byte that cannot occur in UTF-8,
	// and a two-byte sequence cut off after its first byte.
	h.script.strings = {{"Not\xe9s", "caf\xc3\xa9 \xff end"}, {"Serial", "SN\xc3"}};
	ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
	int n = 0;
	for (const struct extra_data *ed = h.dive->dc.extra_data; ed; ed = ed->next, n++) {
		EXPECT_TRUE(utf8_is_valid(ed->key, strlen(ed->key))) << ed->key;
		EXPECT_TRUE(utf8_is_valid(ed->value, strlen(ed->value))) << ed->value;
	}
	// Both strings are kept as extra data; the serial is there in addition to its own field.
	EXPECT_EQ(n, 2);
	// The valid two-byte character survives and only the stray byte is replaced, by the three
	// bytes of U+FFFD.
	EXPECT_STREQ(h.dive->dc.extra_data->value, "caf\xc3\xa9 \xef\xbf\xbd end");
	EXPECT_STREQ(h.dive->dc.serial, "SN\xef\xbf\xbd");
	// The id is the hash of the repaired text, so it matches the serial as stored and can be
	// recomputed from it.
	EXPECT_EQ(h.dive->dc.deviceid, calculate_string_hash("SN\xef\xbf\xbd"));
}

TEST(DclibImport, DescriptorLookup)
{
	dc_descriptor_t *sport = get_descriptor(DC_FAMILY_HW_OSTC3, 18);
	ASSERT_NE(sport, nullptr);
	EXPECT_STREQ(dc_descriptor_get_product(sport), "OSTC Sport"); // the first of the rows for model 18
	dc_descriptor_free(sport);

	const dc_descriptor_t *vyper = descriptor_of("Suunto", "Vyper");
	ASSERT_NE(vyper, nullptr);
	// Looking a known descriptor up again by family and model must lead to an equivalent one.
	// Product names are not compared, because several products can share a model number.
	dc_descriptor_t *found =
	    get_descriptor(dc_descriptor_get_type(vyper), dc_descriptor_get_model(vyper));
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(dc_descriptor_get_type(found), dc_descriptor_get_type(vyper));
	EXPECT_EQ(dc_descriptor_get_model(found), dc_descriptor_get_model(vyper));
	dc_descriptor_free(found);
	// A pair that matches no row gives a null pointer, which callers have to check before using
	// the result.
	EXPECT_EQ(get_descriptor(DC_FAMILY_NULL, 12345), nullptr);
}

} // namespace
