// The import driver against the in-memory device of the simulated dive computers and a small
// scripted parser on the library's parser base: fields, samples and events come from a table.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/download/dclib-import.h"
#include "core/download/qtserialbluetooth.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/units.h"
#include "core/version.h"
#include "dclib/iterator.h"
#include "dclib/version.h"
#include "core/utf8.h"
#include "dive_helpers.h"
#include "ostc_records.h"
#include "parser-private.h"
#include "sim/memdevice.h"
#include "support/tempdir.h"

namespace
{

// ---- the scripted parser -------------------------------------------------------------------

struct DiveScript {
	// Whatever a test leaves alone describes a readable half-hour dive to 20 m, so each test sets
	// just the fields it is about. An unset optional is answered as unsupported, which is
	// different from a failure.
	dc_status_t datetime_status = DC_STATUS_SUCCESS;
	dc_datetime_t datetime = {2020, 5, 1, 10, 0, 0, DC_TIMEZONE_NONE};
	unsigned int divetime = 1800;
	double maxdepth = 20.0;
	std::optional<double> temp_surface, temp_max, temp_min;
	std::vector<dc_gasmix_t> gasmixes;
	std::optional<unsigned int> tank_count; // none: the tank count is unsupported
	std::vector<dc_tank_t> tanks;
	std::vector<std::pair<std::string, std::string>> strings;
	std::optional<dc_divemode_t> divemode;
	// Compared as an int before the field is looked up, so it overrides a scripted value; -1
	// matches no field type and switches the failure off.
	int failing_field = -1; // this field answers failing_status
	dc_status_t failing_status = DC_STATUS_DATAFORMAT;
	std::vector<std::pair<dc_sample_type_t, dc_sample_value_t>> samples;
	// Returned only after all the samples have been handed over, so a failing dive can still
	// deliver data first.
	dc_status_t samples_status = DC_STATUS_SUCCESS;
};

// The base has to stay the first member: the library hands back a dc_parser_t pointer, and
// script_of() casts it to this type. The script is borrowed and is not set by the allocation.
struct script_parser_t {
	dc_parser_t base;
	const DiveScript *script;
};

// Points at the script list of the live Download and is null outside one; script_set_data()
// refuses every dive while it is null.
std::vector<DiveScript> *g_scripts;

// Valid only once the script pointer has been set, either by script_set_data() from the dive bytes
// or by hand in HeaderParse::run().
const DiveScript &script_of(dc_parser_t *parser)
{
	return *reinterpret_cast<script_parser_t *>(parser)->script;
}

dc_status_t script_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size)
{
	// Dive bytes: four bytes of fingerprint, then the index of the dive's script.
	if (size < 5 || !g_scripts || data[4] >= g_scripts->size())
		return DC_STATUS_DATAFORMAT;
	// The address of a vector element: the script list must not grow while a parser is still using
	// it.
	reinterpret_cast<script_parser_t *>(parser)->script = &(*g_scripts)[data[4]];
	return DC_STATUS_SUCCESS;
}

// On a scripted failure the output is left untouched, so a caller that ignores the status would
// read its own old value.
dc_status_t script_datetime(dc_parser_t *parser, dc_datetime_t *datetime)
{
	const DiveScript &s = script_of(parser);
	if (s.datetime_status == DC_STATUS_SUCCESS)
		*datetime = s.datetime;
	return s.datetime_status;
}

// The output is untyped, so T decides how many bytes are written and must be the exact type the
// library expects for the field. That is why script_field() wraps plain values in an explicitly
// typed optional.
template <typename T> dc_status_t put(void *out, const std::optional<T> &value)
{
	if (!value)
		return DC_STATUS_UNSUPPORTED;
	*static_cast<T *>(out) = *value;
	return DC_STATUS_SUCCESS;
}

dc_status_t script_field(dc_parser_t *parser, dc_field_type_t type, unsigned int index, void *value)
{
	const DiveScript &s = script_of(parser);
	// Checked before the switch so that any field can be made to fail, even one whose value is
	// scripted.
	if ((int)type == s.failing_field)
		return s.failing_status;
	switch (type) {
	case DC_FIELD_DIVETIME:
		return put(value, std::optional<unsigned int>(s.divetime));
	case DC_FIELD_MAXDEPTH:
		return put(value, std::optional<double>(s.maxdepth));
	case DC_FIELD_TEMPERATURE_SURFACE:
		return put(value, s.temp_surface);
	case DC_FIELD_TEMPERATURE_MAXIMUM:
		return put(value, s.temp_max);
	case DC_FIELD_TEMPERATURE_MINIMUM:
		return put(value, s.temp_min);
	case DC_FIELD_GASMIX_COUNT:
		// The count must be written as an unsigned int; passing the size_t of size() through would
		// write too many bytes on 64-bit platforms.
		return put(value, std::optional<unsigned int>((unsigned int)s.gasmixes.size()));
	case DC_FIELD_GASMIX:
		// An index past the list is an error here, unlike an absent optional field. A test gets a
		// failing tank read by giving a tank_count larger than its tank list.
		return index < s.gasmixes.size() ? put(value, std::optional<dc_gasmix_t>(s.gasmixes[index]))
						 : DC_STATUS_INVALIDARGS;
	case DC_FIELD_TANK_COUNT:
		return put(value, s.tank_count);
	case DC_FIELD_TANK:
		return index < s.tanks.size() ? put(value, std::optional<dc_tank_t>(s.tanks[index]))
					      : DC_STATUS_INVALIDARGS;
	case DC_FIELD_DIVEMODE:
		return put(value, s.divemode);
	case DC_FIELD_STRING:
		// Past the last string the answer is unsupported rather than invalid arguments, which
		// marks the end of the list and not a broken dive.
		if (index >= s.strings.size())
			return DC_STATUS_UNSUPPORTED;
		return dc_parser_string_field(parser, static_cast<dc_field_string_t *>(value),
					      s.strings[index].first.c_str(),
					      s.strings[index].second.c_str());
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Samples go out strictly in table order. The order carries meaning: a time sample opens a point
// and the values after it belong to that point.
dc_status_t script_samples(dc_parser_t *parser, dc_sample_callback_t callback, void *userdata)
{
	const DiveScript &s = script_of(parser);
	for (const auto &sample : s.samples)
		callback(sample.first, sample.second, userdata);
	return s.samples_status;
}

// The first entry is the size the library allocates, so it must be that of the derived struct, or
// the script pointer would lie outside the memory. The closing null means there is no destroy
// hook; none is needed, as the script is only borrowed.
const dc_parser_vtable_t script_parser_vtable = {
    sizeof(script_parser_t), DC_FAMILY_NULL, script_set_data, script_datetime, script_field,
    script_samples,	     nullptr,
};

// Stands in for the library's parser factory and has its signature, which is why the unused device
// argument is there. The new parser has no script yet, so set_data has to come before any other
// call.
dc_status_t script_parser_new(dc_parser_t **out, dc_device_t *)
{
	dc_parser_t *parser = dc_parser_allocate(nullptr, &script_parser_vtable);
	if (!parser)
		return DC_STATUS_NOMEMORY;
	*out = parser;
	return DC_STATUS_SUCCESS;
}

dc_sample_value_t sv_time(unsigned int t)
{
	dc_sample_value_t v{};
	v.time = t;
	return v;
}

// One helper is enough for depth, temperature, setpoint, CNS and ppO2 samples; the sample type
// passed beside the value tells the importer how to read it.
dc_sample_value_t sv_double(double d)
{
	dc_sample_value_t v{};
	v.depth = d; // every double member shares the first bytes of the union
	return v;
}

// ---- the simulated device ------------------------------------------------------------------

dcsim::MemModel *g_model;

// Descriptor and device name are ignored, so any descriptor can be combined with the simulated
// memory. g_model is dereferenced and must have been set by a live Download.
dc_status_t mem_open(dc_device_t **out, dc_context_t *context, const dc_descriptor_t *, const char *)
{
	*out = dcsim::mem_device_open(context, *g_model);
	return *out ? DC_STATUS_SUCCESS : DC_STATUS_NOMEMORY;
}

// Collects the progress texts in the order they were reported. Download empties it on
// construction, so a test sees only the texts of its own import.
std::vector<std::string> g_texts;
void collect_text(const char *text)
{
	g_texts.push_back(text);
}

// Compares the start only, because many texts go on with a date or other details that the test
// does not want to repeat.
bool has_text_starting(const std::string &prefix)
{
	for (const std::string &t : g_texts)
		if (t.compare(0, prefix.size(), prefix) == 0)
			return true;
	return false;
}

// Offers the library's descriptor rows to the predicate in table order and stops at the first one
// accepted; null if none is, or if the iterator cannot be created. The predicate may keep state
// between rows, as the DeviceEvents test does.
const dc_descriptor_t *find_descriptor(const std::function<bool(const dc_descriptor_t *)> &want)
{
	dc_iterator_t *it = nullptr;
	if (dc_descriptor_iterator(&it) != DC_STATUS_SUCCESS)
		return nullptr;
	dc_descriptor_t *d = nullptr, *found = nullptr;
	// The test on found comes first, so no further row is fetched once there is a match.
	while (!found && dc_iterator_next(it, &d) == DC_STATUS_SUCCESS)
		if (want(d))
			found = d;
	dc_iterator_free(it);
	return found;
}

const dc_descriptor_t *descriptor_of(const char *vendor, const char *product)
{
	return find_descriptor([&](const dc_descriptor_t *d) {
		return same_string(dc_descriptor_get_vendor(d), vendor) &&
		       same_string(dc_descriptor_get_product(d), product);
	});
}

// Byte 4 is the script index that script_set_data() reads, and the four bytes before it are the
// fingerprint. Dive 2 gives A2 02 55 01 02: the fingerprint differs from dive to dive and the last
// byte selects script 2.
dcsim::bytes dive_bytes(unsigned int i)
{
	return {(unsigned char)(0xA0 + i), (unsigned char)i, 0x55, 0x01, (unsigned char)i};
}

// One download against an in-memory device with n dives, newest first (dive i on 2020-05-(20 - i)).
struct Download {
	// The globals g_model and g_scripts point at these members, so only one Download may be alive
	// at a time and it must not be copied or moved. A test that needs several gives each its own
	// scope.
	dcsim::MemModel model;
	std::vector<DiveScript> scripts;
	device_data_t data{};

	// Dive 0 is the newest. The day is 20 minus the index, so n must not go above 20, or the date
	// would no longer exist.
	explicit Download(unsigned int n, const dc_descriptor_t *descriptor = nullptr)
	{
		if (!descriptor)
			descriptor = descriptor_of("Suunto", "Vyper");
		for (unsigned int i = 0; i < n; i++) {
			DiveScript s;
			s.datetime.day = 20 - (int)i;
			// A minimal profile of three points: surface at 0 s, 10 m at 60 s, surface again at
			// 120 s. Each time sample comes before the depth that belongs to it.
			s.samples = {{DC_SAMPLE_TIME, sv_time(0)},   {DC_SAMPLE_DEPTH, sv_double(0.0)},
				     {DC_SAMPLE_TIME, sv_time(60)},  {DC_SAMPLE_DEPTH, sv_double(10.0)},
				     {DC_SAMPLE_TIME, sv_time(120)}, {DC_SAMPLE_DEPTH, sv_double(0.0)}};
			scripts.push_back(s);
			model.dives.push_back(dive_bytes(i));
		}
		// The pointers go to the containers and not to their elements, so a test can still damage
		// a dive or change a script between construction and import.
		g_model = &model;
		g_scripts = &scripts;
		// The importer calls the library through these replaceable function pointers. The
		// destructor puts the real functions back, so a test may also overwrite them after
		// construction.
		dclib_device_open = mem_open;
		dclib_parser_new = script_parser_new;
		progress_callback = collect_text;
		g_texts.clear();
		import_thread_cancelled = 0;
		progress_bar_fraction = 0;
		// Reading the error text also clears it; this throws away whatever an earlier test left
		// behind.
		get_error_string();
		data.descriptor = descriptor;
		// Heap copies, because the import can replace vendor and product when the device reports
		// another model, and the destructor frees whatever is there at the end.
		data.vendor = strdup(dc_descriptor_get_vendor(descriptor));
		data.product = strdup(dc_descriptor_get_product(descriptor));
		data.devname = "sim";
		data.download_table = &downloadTable;
	}
	~Download()
	{
		// Every hook a test may have replaced goes back to its default here, including the custom
		// I/O one that the constructor does not touch. Otherwise the next test would run with a
		// stale function.
		dclib_device_open = dc_device_open;
		dclib_parser_new = dc_parser_new;
		dclib_custom_io_for = dclib_default_custom_io;
		progress_callback = nullptr;
		g_model = nullptr;
		g_scripts = nullptr;
		// The table is global and outlives this object; without the clearing, the next test would
		// count these dives as its own.
		clear_table(&downloadTable);
		free((void *)data.vendor);
		free((void *)data.product);
		// Still null if the import never filled it in, which free() accepts.
		free((void *)data.model);
	}
	// Built anew on each call, so after a model correction it gives the new names.
	std::string model_text() const { return std::string(data.vendor) + " " + data.product; }
	// A dive of the log that the device's dive i is already: same model, device id and dive id.
	struct dive *log_dive(unsigned int i) const
	{
		struct dive *d = new_dive(1000); // a start time no downloaded dive has
		d->dc.model = strdup(model_text().c_str());
		d->dc.deviceid = data.deviceid;
		dcsim::bytes b = dive_bytes(i);
		// Only the four fingerprint bytes are hashed. The script index in byte 4 is not part of
		// the identity, and including it would give an id that no downloaded dive has.
		d->dc.diveid = calculate_diveid(b.data(), 4);
		return d;
	}
};

// Puts dives into the global log for the length of a test and owns them. It is declared after the
// Download whose log_dive() makes its entries, and so is destroyed before it.
struct LogDives {
	std::vector<struct dive *> dives;
	ScopedDiveTable table;
	explicit LogDives(std::vector<struct dive *> d) : dives(d), table(d)
	{
		// Every dive placed in the table is counted as one that was there before the download.
		dive_table.preexisting = (int)d.size();
	}
	~LogDives()
	{
		for (struct dive *d : dives)
			free_test_dive(d);
	}
};

// Computes the expected value with Qt's SHA-1, independently of the code under test. The digest of
// "a" begins 86 F7 E4 37, which gives 0x37E4F786. The casts to unsigned char matter: a plain char
// may be signed, and a byte such as 0x86 would then set all the higher bits.
uint32_t reference_hash(const QByteArray &data)
{
	QByteArray h = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
	return (uint32_t)(unsigned char)h[0] | (uint32_t)(unsigned char)h[1] << 8 |
	       (uint32_t)(unsigned char)h[2] << 16 | (uint32_t)(unsigned char)h[3] << 24;
}

// ---- identifiers, statuses, log lines --------------------------------------------------------

TEST(DclibImport, HashesAreTheFirstFourBytesOfSha1LittleEndian)
{
	// One short text, one of 36 characters and one with multi-byte characters, for which the
	// length has to be the number of bytes and not of characters.
	const char *texts[] = {"a", "Dive ID 17", "0123456789abcdef0123456789abcdef0123", "Ω ünïcode"};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		QByteArray bytes(text);
		EXPECT_EQ(calculate_string_hash(text), reference_hash(bytes));
		EXPECT_EQ(calculate_diveid((const unsigned char *)text, (unsigned int)bytes.size()),
			  reference_hash(bytes));
	}
	struct {
		unsigned int model, firmware, serial;
	} devices[] = {{0, 0, 0}, {0x12, 0x010203, 12345678}, {0xFFFFFFFF, 1, 0x80000000}};
	for (const auto &d : devices) {
		// The three numbers are hashed as twelve bytes, each number lowest byte first: firmware
		// 0x010203 becomes 03 02 01 00. Shifting instead of copying memory makes the expectation
		// the same on every host.
		QByteArray bytes;
		for (unsigned int v : {d.model, d.firmware, d.serial})
			for (int b = 0; b < 4; b++)
				bytes.append((char)((v >> (8 * b)) & 0xff));
		EXPECT_EQ(calculate_sha1(d.model, d.firmware, d.serial), reference_hash(bytes));
	}
	const unsigned char fp[] = {1, 2, 3};
	// Missing input gives 0 and not the hash of nothing, which would be a number like any other
	// since the SHA-1 of empty input begins DA 39 A3 EE.
	EXPECT_EQ(calculate_diveid(nullptr, 3), 0u);
	EXPECT_EQ(calculate_diveid(fp, 0), 0u);
	EXPECT_EQ(calculate_string_hash(""), 0u);
	EXPECT_EQ(calculate_string_hash(nullptr), 0u);
}

TEST(DclibImport, StatusTextsAndLogLines)
{
	// Covers each status from 0 down to -10 and then values just outside on both sides, which must
	// get the fallback text instead of reading past a table.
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
	// Errors and warnings carry file, line and function, while info and debug lines hold the
	// message alone. The open file travels as the callback's user data.
	logfunc(nullptr, DC_LOGLEVEL_ERROR, "f.c", 12, "fn", "m", fp);
	logfunc(nullptr, DC_LOGLEVEL_WARNING, "g.c", 3, "gn", "w %s %n", fp); // a device text, never a format
	logfunc(nullptr, DC_LOGLEVEL_INFO, "f.c", 12, "fn", "m", fp);
	logfunc(nullptr, DC_LOGLEVEL_DEBUG, "f.c", 12, "fn", "d", fp);
	// Closing flushes the buffered lines; reading the file before this could find it empty.
	fclose(fp);
	EXPECT_EQ(read_file(path),
		  "ERROR: m [in f.c:12 (fn)]\nWARNING: w %s %n [in g.c:3 (gn)]\nINFO: m\nDEBUG: d\n");

	// The full text would be 2007 characters; it is cut to 1023 plus the terminator. The caller
	// owns the result and frees it.
	char *s = str_printf("%s %s", "Suunto", std::string(2000, 'x').c_str());
	EXPECT_EQ(strlen(s), 1023u);
	free(s);
}

TEST(DclibImport, SuuntoSerialPacking)
{
	// Each pair of decimal digits becomes one byte: 12, 34, 56 and 78 are 0C, 22, 38 and 4E. The
	// second row feeds the first result back in, showing that converting twice does no harm.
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
	// Feeds samples straight into the importer's callback, without device or parser. The call
	// operator returns the object itself, so a point can be written as a chain that starts with
	// its time.
	struct divecomputer dc {
	};
	explicit SampleFeed(const char *model = "Vendor Product")
	{
		dc.model = strdup(model);
		// The values carried from sample to sample live outside the dive computer struct, so
		// without this a feed would begin with those of the feed before it.
		reset_sample_state();
		get_error_string();
	}
	~SampleFeed() { free_dc_contents(&dc); }
	SampleFeed &operator()(dc_sample_type_t type, dc_sample_value_t value)
	{
		sample_cb(type, value, &dc);
		return *this;
	}
	// Needs at least one time sample to have been fed; with none the index would be -1.
	const struct sample &last() const { return dc.sample[dc.samples - 1]; }
};

TEST(DclibImport, SampleConversions)
{
	// The reader picks the one field under test and returns it as a long, so a single loop can
	// compare fields of different types and units.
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
	// Just below 200 bar: 199999.6 mbar has to round up to 200000 and not be cut to 199999. The
	// reader multiplies by ten and adds the sensor index, so 2000001 checks the pressure and tank
	// 1 in one number.
	pressure.pressure.value = 199.9996;
	dc_sample_value_t rbt{};
	rbt.rbt = 7;
	dc_sample_value_t heartbeat{};
	heartbeat.heartbeat = 87;
	dc_sample_value_t bearing{};
	bearing.bearing = 270;
	// The remaining bottom time depends on the model text. With the matching vendor prefix, in
	// either case, 7 stays 7 seconds; otherwise it is taken as minutes and becomes 420. A model
	// shorter than the prefix counts as another vendor. Among the rest, 12.3456 m rounds to 12346
	// mm, 21.5 °C is 294650 mK and a CNS of 0.256 rounds to 26 percent.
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
		feed(DC_SAMPLE_TIME, sv_time(30))(c.type, c.value);
		// Only the time sample adds an entry; the value that follows fills in that entry.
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

	// The first point sets every value that is expected to carry over to later points.
	feed(DC_SAMPLE_TIME, sv_time(10))(DC_SAMPLE_HEARTBEAT, heartbeat)(DC_SAMPLE_SETPOINT, sv_double(1.2))(
	    DC_SAMPLE_CNS, sv_double(0.1))(DC_SAMPLE_DECO, ndl);
	// A point with nothing but a time. Heart rate, setpoint, CNS and no-deco time are taken over
	// from the point before, while depth is not and reads -1 for unknown. Bearing was never fed
	// and still has its default of -1.
	feed(DC_SAMPLE_TIME, sv_time(20));
	EXPECT_EQ(feed.last().depth.mm, -1);
	EXPECT_EQ(feed.last().heartbeat, 90);
	EXPECT_EQ(feed.last().setpoint.mbar, 1200);
	EXPECT_EQ(feed.last().cns, 10);
	EXPECT_EQ(feed.last().ndl.seconds, 600);
	EXPECT_EQ(feed.last().bearing.degrees, -1);
	EXPECT_FALSE(feed.last().in_deco);

	// Changes the point already open at 20 s as well as the values carried on to the next one.
	feed(DC_SAMPLE_DECO, stop);
	EXPECT_TRUE(feed.last().in_deco);
	EXPECT_EQ(feed.last().stopdepth.mm, 6000);
	EXPECT_EQ(feed.last().stoptime.seconds, 120);
	EXPECT_EQ(feed.last().ndl.seconds, 600); // the sample keeps its own
	feed(DC_SAMPLE_TIME, sv_time(30));
	EXPECT_TRUE(feed.last().in_deco);
	EXPECT_EQ(feed.last().ndl.seconds, 0); // the sticky value was cleared
	EXPECT_EQ(feed.last().stopdepth.mm, 6000);

	// A safety stop fills in stop depth and time just as a deco stop does, but it must end the
	// deco state.
	feed(DC_SAMPLE_DECO, safety)(DC_SAMPLE_TIME, sv_time(40));
	EXPECT_FALSE(feed.last().in_deco);
	EXPECT_EQ(feed.last().stopdepth.mm, 5000);
	EXPECT_EQ(feed.last().stoptime.seconds, 180);

	reset_sample_state(); // a new dive starts from the defaults
	feed(DC_SAMPLE_TIME, sv_time(50));
	// The defaults differ: heart rate starts at 0, but no-deco time at -1, because 0 is a real
	// value meaning that no time is left.
	EXPECT_EQ(feed.last().heartbeat, 0);
	EXPECT_EQ(feed.last().ndl.seconds, -1);
	EXPECT_FALSE(feed.last().in_deco);
}

TEST(DclibImport, OxygenSensorsAreCappedAtThree)
{
	SampleFeed feed;
	feed(DC_SAMPLE_TIME, sv_time(10));
	// One reading more than the sample has slots. The fourth must be dropped with a report instead
	// of overwriting the third or running past the array.
	for (double v : {1.1, 1.2, 1.3, 1.4})
		feed(DC_SAMPLE_PPO2, sv_double(v));
	EXPECT_EQ(feed.last().o2sensor[0].mbar, 1100);
	EXPECT_EQ(feed.last().o2sensor[1].mbar, 1200);
	EXPECT_EQ(feed.last().o2sensor[2].mbar, 1300);
	EXPECT_EQ(feed.dc.no_o2sensors, 3);
	EXPECT_EQ(get_error_string(), "3 is more o2 sensors than we can handle");
	// The next sample point counts its sensors afresh.
	feed(DC_SAMPLE_TIME, sv_time(20))(DC_SAMPLE_PPO2, sv_double(0.9));
	// The new reading lands in slot 0, while the sensor count of the dive computer keeps its
	// highest value, 3. The empty error text shows that no further report was made.
	EXPECT_EQ(feed.last().o2sensor[0].mbar, 900);
	EXPECT_EQ(feed.dc.no_o2sensors, 3);
	EXPECT_EQ(get_error_string(), "");
}

TEST(DclibImport, EventsAndGasChanges)
{
	SampleFeed feed;
	// Event times are relative to the open sample, so an offset of 2 at 100 s is expected at 102
	// s.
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
	feed(DC_SAMPLE_EVENT, event((unsigned int)-1, 6));
	// A gas change is stored with the mix index plus one in its flags: 0 becomes 1 and 19 becomes
	// 20. Index 20 lies past the last of the 20 cylinder slots, so it must leave no event.
	mix.gasmix = 0;
	feed(DC_SAMPLE_GASMIX, mix);
	mix.gasmix = 19;
	feed(DC_SAMPLE_GASMIX, mix);
	mix.gasmix = 20;
	feed(DC_SAMPLE_GASMIX, mix);

	std::vector<std::tuple<int, int, int, std::string>> got;
	for (const struct event *ev = feed.dc.events; ev; ev = ev->next)
		got.emplace_back(ev->time.seconds, ev->type, ev->flags, ev->name);
	// The list is sorted by time: the gas changes at 100 s come first although they were fed last,
	// and the two with equal times keep their order. Types outside the name table keep their
	// number and get a fixed name, and a name sent by the device is stored as it is, format
	// characters included.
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
	// With no sample open there is nowhere to store these values, so they are dropped. They are
	// not carried over either: the first point gets its own depth of 1 m and not the earlier 3 m.
	feed(DC_SAMPLE_DEPTH, sv_double(3.0))(DC_SAMPLE_PPO2, sv_double(1.0));
	EXPECT_EQ(feed.dc.samples, 0);
	feed(DC_SAMPLE_TIME, sv_time(0))(DC_SAMPLE_DEPTH, sv_double(1.0));
	EXPECT_EQ(feed.dc.samples, 1);
	EXPECT_EQ(feed.last().depth.mm, 1000);
}

// ---- header, gases, tanks ----------------------------------------------------------------------

struct HeaderParse {
	// Runs the header parser on one script alone. No dive bytes are involved, so the script is
	// attached directly and script_set_data() is never called.
	DiveScript script;
	device_data_t data{};
	TestDive dive;
	HeaderParse(const char *vendor = "Vendor", const char *product = "Product")
	{
		data.vendor = vendor;
		data.product = product;
		data.model = str_printf("%s %s", vendor, product);
		// A separate copy from data.model, which the destructor frees on its own.
		dive->dc.model = strdup(data.model);
		get_error_string();
	}
	~HeaderParse() { free((void *)data.model); }
	dc_status_t run()
	{
		dc_parser_t *parser = nullptr;
		script_parser_new(&parser, nullptr);
		reinterpret_cast<script_parser_t *>(parser)->script = &script;
		dc_status_t rc = dclib_header_parser(parser, &data, dive);
		// The parser has to go before the return, but the script belongs to this object, so a test
		// can read the dive or run again afterwards.
		dc_parser_destroy(parser);
		return rc;
	}
};

// The struct is ordered helium, oxygen, nitrogen, while the arguments give oxygen first. Nitrogen
// is the remainder: 0.21 and 0.35 leave 0.44.
dc_gasmix_t mix_of(double o2, double he = 0.0)
{
	return {he, o2, 1.0 - o2 - he};
}

// Volume is in litres and pressures are in bar; the dive stores 12 litres as 12000 ml and 232 bar
// as 232000 mbar. Begin and end default to 0 for a computer that reports no pressures.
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
	// Three kinds of text: the dive id is turned into a number, the battery text is kept only as
	// extra data, and the firmware text also fills a field of its own. The format characters check
	// that device text is never used as a format.
	h.script.strings = {{"Dive ID", "77"}, {"Battery", "3.1 %s %n V"}, {"FW Version", "4.2"}};
	ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
	const struct divecomputer &dc = h.dive->dc;
	EXPECT_EQ(dc.deviceid, 0x1234u);
	EXPECT_EQ(dc.when, 1577836798); // 2019-12-31 23:59:58 as wall-clock UTC
	EXPECT_EQ(h.dive->when, dc.when);
	EXPECT_EQ(dc.duration.seconds, 3125);
	EXPECT_EQ(dc.maxdepth.mm, 31416);
	EXPECT_EQ(dc.airtemp.mkelvin, 298150u);
	EXPECT_EQ(dc.watertemp.mkelvin, 291650u); // the minimum wins
	EXPECT_EQ(dc.divemode, CCR);
	EXPECT_EQ(dc.diveid, calculate_string_hash("77"));
	ASSERT_NE(dc.extra_data, nullptr);
	// The list keeps the order in which the strings were read. Two entries remain, so the firmware
	// text is in the list as well as in fw_version.
	EXPECT_STREQ(dc.extra_data->key, "Battery");
	EXPECT_STREQ(dc.extra_data->value, "3.1 %s %n V");
	EXPECT_EQ(dc.extra_data->next->next, nullptr); // "Dive ID" is not kept as extra data
	EXPECT_STREQ(dc.fw_version, "4.2");

	HeaderParse failing;
	// Unlike an unsupported field, which other tests leave out and still succeed, a data format
	// error in a field ends the parse, and its status is passed on.
	failing.script.failing_field = DC_FIELD_MAXDEPTH;
	g_texts.clear();
	// There is no Download here to install the collector, so it is set by hand and taken out again
	// after the run.
	progress_callback = collect_text;
	EXPECT_EQ(failing.run(), DC_STATUS_DATAFORMAT);
	progress_callback = nullptr;
	EXPECT_EQ(g_texts.back(), "Error parsing the maxdepth");
}

TEST(DclibImport, SerialFieldTakesTheKnownDeviceId)
{
	// Registered under the same model text that HeaderParse builds. The serial numbers are
	// compared without regard to case, so "SN-1" is found for "sn-1", while the dive keeps the
	// spelling the device sent.
	create_device_node("Vendor Product", 0xBEEF, "SN-1", "", "");
	HeaderParse known;
	known.script.strings = {{"Serial", "sn-1"}};
	ASSERT_EQ(known.run(), DC_STATUS_SUCCESS);
	EXPECT_STREQ(known.dive->dc.serial, "sn-1");
	EXPECT_EQ(known.dive->dc.deviceid, 0xBEEFu);

	HeaderParse unknown;
	unknown.script.strings = {{"Serial", "other"}};
	ASSERT_EQ(unknown.run(), DC_STATUS_SUCCESS);
	// With no registered device to take an id from, the hash of the serial number serves as the
	// device id.
	EXPECT_EQ(unknown.dive->dc.deviceid, calculate_string_hash("other"));
}

TEST(DclibImport, GasAndTankRules)
{
	// The flag lasts for the whole process; clearing it makes the first block independent of which
	// tests ran earlier.
	shown_warning = false;
	{
		HeaderParse h;
		h.script.gasmixes = {mix_of(0.209)};
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		// Air is stored as 0 for both gases, so 209 permille oxygen ends up as 0 and not as 209.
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
		h.script.gasmixes = {mix_of(0.32), mix_of(0.21, 0.35), mix_of(1.0)};
		h.script.tank_count = 5;
		// Each tank names the mix with its own index, so no mismatch is reported and the only
		// message is the one about the missing mixes 3 and 4.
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
		// The imperial figures are approximate and are recognised as a standard cylinder, which
		// then brings its exact rated pressure of 206843 mbar, or 3000 psi. The size follows from
		// 80 cubic feet at that pressure: about 2265 litres divided by 204.1 atm is roughly 11.1
		// litres.
		h.script.tanks = {tank_of(0, 11.1, 206.7, 0, 0, DC_TANKINFO_IMPERIAL)};
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		const cylinder_t &cyl = h.dive->cylinder[0];
		EXPECT_STREQ(cyl.type.description, "AL80");
		EXPECT_EQ(cyl.type.workingpressure.mbar, 206843);
		EXPECT_EQ(cyl.type.size.mliter, lrint(cuft_to_l(80) * 1000 / mbar_to_atm(206843)));
	}
	{
		// Uwatec reports only the start pressure; the tank read failing still counts its index.
		HeaderParse h("Uwatec", "Smart");
		h.script.gasmixes = {mix_of(0.21), mix_of(0.5)};
		h.script.tank_count = 2;
		// Two tanks are announced but one is scripted, so reading tank 1 fails while the header as
		// a whole still succeeds. The lone 180 bar becomes a start of 210 and an end of 30, which
		// keeps the difference at 180. Tank 0 naming mix 1 produces the reported mismatch.
		h.script.tanks = {tank_of(1, 10.0, 200.0, 180.0, 0)}; // tank 1 is missing
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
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
		// Mix 19 holds 0.30 + 19 × 0.01 = 0.49 and belongs in the last slot. Mixes 20 and 21 must
		// be left out without changing it.
		for (int i = 0; i < 22; i++)
			h.script.gasmixes.push_back(mix_of(0.30 + i * 0.01));
		ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
		EXPECT_EQ(h.dive->cylinder[19].gasmix.o2.permille, 490);
	}
}

// ---- whole downloads ---------------------------------------------------------------------------

TEST(DclibImportWalk, StopsAtTheFirstDiveAlreadyInTheLog)
{
	Download dl(5);
	// The walk runs from newest to oldest: dives 0 and 1 are new, dive 2 is known and ends it, and
	// dives 3 and 4 are never taken.
	LogDives log({dl.log_dive(2)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	ASSERT_EQ(downloadTable.nr, 2);
	EXPECT_EQ(downloadTable.dives[0]->dc.diveid, calculate_diveid(dive_bytes(0).data(), 4));
	EXPECT_TRUE(downloadTable.dives[0]->downloaded);
	EXPECT_STREQ(downloadTable.dives[1]->dc.model, "Suunto Vyper");
	EXPECT_TRUE(has_text_starting("Already downloaded dive at "));
	EXPECT_FALSE(has_text_starting("No new dives"));
	// The device is closed exactly once and both handles are cleared, so nothing is left pointing
	// at freed library objects.
	EXPECT_EQ(dl.model.closes, 1);
	EXPECT_EQ(dl.data.device, nullptr);
	EXPECT_EQ(dl.data.context, nullptr);
}

TEST(DclibImportWalk, ForcedDownloadTakesEveryDive)
{
	Download dl(5);
	LogDives log({dl.log_dive(2)});
	// Forcing switches off the check against the log, so dive 2 is downloaded a second time and
	// the walk goes on to the oldest dive.
	dl.data.force_download = true;
	dl.data.create_new_trip = true;
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	ASSERT_EQ(downloadTable.nr, 5);
	ASSERT_NE(dl.data.trip, nullptr);
	EXPECT_EQ(dl.data.trip->nrdives, 5);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(downloadTable.dives[i]->divetrip, dl.data.trip) << i;
	EXPECT_FALSE(has_text_starting("Already downloaded"));
	EXPECT_DOUBLE_EQ(progress_bar_fraction, 1.0);
}

TEST(DclibImportWalk, NothingNewWhenTheNewestDiveIsPresent)
{
	Download dl(3);
	LogDives log({dl.log_dive(0)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 0);
	// Guards the index below, which reads the last text but one.
	ASSERT_GE(g_texts.size(), 2u);
	EXPECT_EQ(g_texts[g_texts.size() - 2].rfind("Already downloaded dive at ", 0), 0u);
	EXPECT_EQ(g_texts.back(), "No new dives downloaded from dive computer");
}

TEST(DclibImportWalk, SameStartTimeCountsWhenIdentifiersCannotTell)
{
	Download dl(3);
	struct dive *old = alloc_dive();
	old->dc.model = strdup("Suunto Vyper");
	// With no dive id on the log side, only model and start time are left to compare. Dive 1
	// therefore counts as known, and just dive 0 is downloaded.
	old->when = old->dc.when = 1589882400; // dive 1's start, 2020-05-19 10:00; no dive id
	LogDives log({old});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
}

// A dive that cannot be read is named, skipped and counted; the older dives still come, and the
// download does not end as a success.
TEST(DclibImportWalk, UnreadableDivesAreReportedAndTheWalkGoesOn)
{
	// Each case damages a healthy four-dive download in its own way. Results are compared by their
	// start, because a dive whose date was read is named with details the table does not repeat.
	struct Case {
		const char *name;
		std::function<void(Download &)> damage;
		int recorded;
		const char *report; // the first unreadable dive's report
		const char *result;
	};
	const Case cases[] = {
	    {"samples refused, date known",
	     [](Download &dl) { dl.scripts[2].samples_status = DC_STATUS_DATAFORMAT; }, 3, "Dive 3 (",
	     "One dive could not be read and was left out: Dive 3 ("},
	    {"too short for the parser", [](Download &dl) { dl.model.dives[1].resize(3); }, 3,
	     "Dive 2 could not be read: Error registering the data",
	     "One dive could not be read and was left out: Dive 2 could not be read: Error registering the "
	     "data"},
	    {"handed over empty by the driver",
	     [](Download &dl) {
		     // Two bad dives out of four: two are recorded, the result gives the number, and only
		     // the first one is described.
		     dl.model.dives[0].clear();
		     dl.model.dives[3].clear();
	     },
	     2, "Dive 1 could not be read: the dive computer did not deliver it",
	     "2 dives could not be read and were left out; the first: Dive 1 could not be read: the dive "
	     "computer did not deliver it"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Download dl(4);
		c.damage(dl);
		g_texts.clear();
		const char *result = do_dclib_import(&dl.data);
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(std::string(result).rfind(c.result, 0), 0u) << result;
		EXPECT_EQ(downloadTable.nr, c.recorded);
		EXPECT_TRUE(has_text_starting(c.report));
		EXPECT_FALSE(has_text_starting("No new dives"));
		EXPECT_EQ(dl.model.closes, 1);
	}

	// A skipped dive does not count as present: the next download stops at the dive before it.
	Download dl(4);
	// Dive 0 is taken, dive 1 is skipped as unreadable and dive 2 is known, so the walk ends there
	// with one dive. The result is still an error text because of the skipped dive.
	dl.scripts[1].samples_status = DC_STATUS_DATAFORMAT;
	LogDives log({dl.log_dive(2)});
	ASSERT_NE(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
	EXPECT_TRUE(has_text_starting("Already downloaded dive at "));
}

TEST(DclibImportWalk, DeviceEvents)
{
	// Two rows of one family with different models: the reported model picks the better row.
	const dc_descriptor_t *first = nullptr, *second = nullptr;
	// The predicate carries state from row to row: first holds the opening row of the current
	// family, and a later row of that family with another model becomes second. One vendor is left
	// out because its serial numbers are repacked before hashing, while the device id expected
	// below hashes 4242 unchanged. The return value is not needed.
	find_descriptor([&](const dc_descriptor_t *d) {
		if (first && dc_descriptor_get_type(d) == dc_descriptor_get_type(first) &&
		    dc_descriptor_get_model(d) != dc_descriptor_get_model(first) &&
		    !same_string(dc_descriptor_get_vendor(d), "Suunto")) {
			second = d;
			return true;
		}
		if (!first || dc_descriptor_get_type(d) != dc_descriptor_get_type(first))
			first = same_string(dc_descriptor_get_vendor(d), "Suunto") ? nullptr : d;
		return false;
	});
	ASSERT_NE(second, nullptr);
	{
		Download dl(1, first);
		dl.model.emit_devinfo = true;
		// Model, firmware and serial number as the device would announce them; the model is that
		// of the second row although the download was started with the first.
		dl.model.devinfo = {dc_descriptor_get_model(second), 7, 4242};
		dl.model.emit_clock = true;
		dl.model.clock = {1234, 1600000000};
		testing::internal::CaptureStderr();
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		std::string err = testing::internal::GetCapturedStderr();
		char expected[200];
		snprintf(expected, sizeof(expected),
			 "EVENT_DEVINFO gave us the correct detected product (model %d instead of %d)\n",
			 (int)dc_descriptor_get_model(second), (int)dc_descriptor_get_model(first));
		EXPECT_NE(err.find(expected), std::string::npos) << err;
		// The correction must replace the descriptor and all the texts taken from it together, or
		// the dives would carry the name of one model and the id of another.
		EXPECT_EQ(dl.data.descriptor, second);
		EXPECT_STREQ(dl.data.product, dc_descriptor_get_product(second));
		EXPECT_STREQ(dl.data.vendor, dc_descriptor_get_vendor(second));
		EXPECT_EQ(std::string(dl.data.model), dl.model_text());
		EXPECT_EQ(dl.data.deviceid, calculate_sha1(dc_descriptor_get_model(second), 7, 4242));
		EXPECT_EQ(dl.data.dclib_serial, 4242u);
		ASSERT_EQ(downloadTable.nr, 1);
		EXPECT_EQ(downloadTable.dives[0]->dc.deviceid, dl.data.deviceid);
		EXPECT_TRUE(has_text_starting(std::string("model=") + dc_descriptor_get_product(second) +
					      " firmware=7 serial=4242"));
		EXPECT_TRUE(has_text_starting("Event: systime=1600000000, devtime=1234\n"));
		EXPECT_DOUBLE_EQ(progress_bar_fraction, 1.0);
	}
	{
		Download dl(1, first);
		dl.model.emit_devinfo = true;
		// A model number without a row must not lose the chosen descriptor. Standard error is
		// captured here only to keep the test output quiet.
		dl.model.devinfo = {0xFFFFF, 1, 2}; // no such row
		testing::internal::CaptureStderr();
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(dl.data.descriptor, first);
		EXPECT_STREQ(dl.data.product, dc_descriptor_get_product(first));
	}
}

TEST(DclibImportWalk, SuuntoSerialRegistersTheDeviceOnTheFirstDownload)
{
	Download dl(1, descriptor_of("Suunto", "Vyper"));
	unsigned int model = dc_descriptor_get_model(dl.data.descriptor);
	dl.model.emit_devinfo = true;
	dl.model.devinfo = {model, 0x010203, 12345678};
	// Placed right after the first time sample, so the temperature belongs to the point at 0 s.
	dl.scripts[0].samples.insert(dl.scripts[0].samples.begin() + 1,
				     {DC_SAMPLE_TEMPERATURE, sv_double(24.0)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	// The device id hashes the packed serial number, while data and the registered node keep the
	// plain decimal one. Firmware 0x010203 is shown as 1.2.3, one number per byte.
	uint32_t id = calculate_sha1(model, 0x010203, 0x0C22384E);
	EXPECT_EQ(dl.data.deviceid, id);
	EXPECT_EQ(dl.data.dclib_serial, 12345678u);
	std::optional<DiveComputerNode> node = dcList.getExact("Suunto Vyper", id);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->serialNumber, "12345678");
	EXPECT_EQ(node->firmware, "1.2.3");
	ASSERT_EQ(downloadTable.nr, 1);
	// Suunto's first temperature is the air temperature.
	EXPECT_EQ(downloadTable.dives[0]->dc.airtemp.mkelvin, C_to_mkelvin(24.0));
	// The value is moved and not copied: the sample it came with is left without a temperature.
	EXPECT_EQ(downloadTable.dives[0]->dc.sample[0].temperature.mkelvin, 0u);
}

TEST(DclibImportWalk, CancelFromTheUserInterfaceThread)
{
	Download dl(4);
	// Static because the progress callback is a plain function pointer, so the lambda assigned to
	// it cannot capture anything.
	static std::mutex m;
	static std::condition_variable cv;
	static int stage; // 1: first dive parsed, 2: cancel set
	stage = 0;
	progress_callback = [](const char *text) {
		g_texts.push_back(text);
		if (strncmp(text, "Dive 1:", 7))
			return;
		// Runs on the download thread and holds it there until the main thread has set the cancel
		// flag. The cancel therefore always falls after the first dive has been parsed and before
		// the second is recorded, with no sleeping. Waiting releases the mutex, which lets the
		// other side in.
		std::unique_lock<std::mutex> lock(m);
		stage = 1;
		cv.notify_all();
		cv.wait(lock, [] { return stage == 2; });
	};
	const char *result = nullptr;
	std::thread download([&] { result = do_dclib_import(&dl.data); });
	{
		std::unique_lock<std::mutex> lock(m);
		// The condition is tested before sleeping, so it does not matter if the callback signalled
		// before this thread got here.
		cv.wait(lock, [] { return stage == 1; });
		import_thread_cancelled = 1;
		stage = 2;
		cv.notify_all();
	}
	// The result is written by the other thread and may be read only after the join.
	download.join();
	ASSERT_NE(result, nullptr);
	EXPECT_STREQ(result, "Download cancelled; the dive received is kept");
	EXPECT_EQ(downloadTable.nr, 1);
	EXPECT_EQ(dl.model.closes, 1);
	EXPECT_EQ(progress_bar_fraction, 0.0);
}

TEST(DclibImportWalk, DumpModeWritesTheMemoryImage)
{
	TempDir dir;
	std::string path = dir.file("dump.bin");
	dumpfile_name = strdup(path.c_str());
	{
		Download dl(2);
		dl.data.dclib_dump = true;
		// Seventeen bytes in blocks of eight: two full blocks and a last one of a single byte,
		// which must be neither dropped nor padded.
		dl.model.memory = dcsim::hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01");
		dl.model.blocksize = 8;
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		EXPECT_EQ(downloadTable.nr, 0); // no dives are parsed in dump mode
	}
	std::string dump = read_file(path);
	EXPECT_EQ(dcsim::to_hex((const unsigned char *)dump.data(), dump.size()),
		  "00112233445566778899AABBCCDDEEFF01");
	{
		Download dl(1);
		dl.data.dclib_dump = true; // an empty memory cannot be dumped
		// Set to a value other than zero so that the check below proves the failed import reset
		// it.
		progress_bar_fraction = 0.5;
		EXPECT_STREQ(do_dclib_import(&dl.data), "Dive data import error");
		EXPECT_EQ(progress_bar_fraction, 0.0);
	}
	free(dumpfile_name);
	dumpfile_name = nullptr;
}

TEST(DclibImportWalk, DeviceTextsAreArgumentsAndBounded)
{
	Download dl(1);
	// The destructor frees this field, so the old copy has to go and the new one has to be on the
	// heap too.
	free((void *)dl.data.vendor);
	dl.data.vendor = strdup((std::string("%s%n%x") + std::string(2000, 'v')).c_str());
	// Without a parser no dive can be read at all, so the result names that cause instead of
	// counting skipped dives.
	dclib_parser_new = [](dc_parser_t **, dc_device_t *) { return DC_STATUS_UNSUPPORTED; };
	EXPECT_STREQ(do_dclib_import(&dl.data),
		     "No dive could be read: there is no parser for this dive computer");
	ASSERT_TRUE(has_text_starting("Unable to create parser for %s%n%xvvv"));
	// The vendor alone is longer than 2000 characters, so this shows that each text was cut to the
	// 1023 characters of the message buffer.
	for (const std::string &t : g_texts)
		EXPECT_LE(t.size(), 1023u);
	EXPECT_EQ(downloadTable.nr, 0);
}

TEST(DclibImportWalk, OpenFailures)
{
	// The expected texts contain the placeholders themselves: on an open failure the import
	// returns a template with %s still in it, not a finished message.
	const char *long_text =
	    "Error opening the device %s %s (%s).\nIn most cases, in order to debug this issue, "
	    "a dclib logfile will be useful.";
	TempDir dir;
	std::string port = dir.file("ttyFake");
	// An ordinary empty file is enough to exist and be accessible without being a device. That
	// selects the short text, while a missing path gets the one that suggests a log file.
	write_file(port, "");
	struct Case {
		const char *name;
		std::string devname;
		bool bluetooth;
		const char *result_start;
		const char *stderr_part;
		const char *error;
	} cases[] = {
	    // The driver of this family may or may not be built: either way the open fails.
	    {"missing device", "/dev/does-not-exist", false, long_text,
	     "INFO: dc_deveice_open error value of -", ""},
	    {"accessible device", port, false, "Unable to open %s %s (%s)",
	     "INFO: dc_deveice_open error value of ", ""},
	    // The Bluetooth table routes the open; its socket fails here (the real adapter's paths,
	    // which start Qt's Bluetooth threads, are tested without ThreadSanitizer).
	    {"bluetooth", "00:11:22:33:44:55", true, long_text, "INFO: FTDI disabled\n", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Download dl(1);
		// Must come after the constructor, which has just installed the simulated device.
		dclib_device_open = dc_device_open; // the library as it is
		dl.data.devname = c.devname.c_str();
		dl.data.bluetooth_mode = c.bluetooth;
		// A factory that delivers no socket makes the Bluetooth open fail at once without touching
		// an adapter; the real factory is put back at the end of each round.
		bt_socket_factory = []() -> BtSocket * { return nullptr; };
		testing::internal::CaptureStderr();
		const char *result = do_dclib_import(&dl.data);
		std::string err = testing::internal::GetCapturedStderr();
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(std::string(result).rfind(c.result_start, 0), 0u) << result;
		EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
		EXPECT_EQ(get_error_string(), c.error);
		EXPECT_EQ(downloadTable.nr, 0);
		EXPECT_EQ(dl.data.context, nullptr);
		bt_socket_factory = qt_bt_socket;
	}
}

TEST(DclibImportWalk, CustomIoTableReachesTheDriver)
{
	Download dl(1);
	// Static so that the two lambdas below can reach them while remaining plain function pointers.
	static dc_custom_io_t io;
	static dc_context_t *seen_context;
	io = dc_custom_io_t{};
	dclib_custom_io_for = [](device_data_t *) { return &io; };
	dclib_device_open = [](dc_device_t **out, dc_context_t *context, const dc_descriptor_t *d,
			       const char *n) {
		seen_context = context;
		// Checked inside the open call, because the table must already be attached to the context
		// when the driver starts; attaching it later would be too late for the open.
		EXPECT_EQ(_dc_context_custom_io(context), &io);
		return mem_open(out, context, d, n);
	};
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(io.user_device, &dl.data);
	// Shows that the replacement really ran, as otherwise the check inside it would have been
	// skipped unnoticed.
	EXPECT_NE(seen_context, nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
}

TEST(DclibImportWalk, LibraryLogFile)
{
	TempDir dir;
	std::string path = dir.file("dclib.log");
	logfile_name = strdup(path.c_str());
	{
		Download dl(1);
		// The real library is used with a path that does not exist, so that a genuine error line
		// passes through the log function.
		dclib_device_open = dc_device_open;
		dl.data.dclib_log = true;
		dl.data.devname = "/dev/does-not-exist";
		testing::internal::CaptureStderr();
		do_dclib_import(&dl.data);
		testing::internal::GetCapturedStderr();
		// Cleared at the end of the import, so the closed file cannot be written to again.
		EXPECT_EQ(dl.data.dclib_logfile, nullptr);
	}
	std::string log = read_file(path);
	std::string head = std::string("Tolvenmark: v") + tolvenmark_version() + ", built with dclib v" +
			   dc_version(nullptr) + "\n";
	EXPECT_EQ(log.rfind(head, 0), 0u) << log;
	// The library's own failure line, in the log function's form (the driver may or may not exist).
	EXPECT_NE(log.find("\nERROR: "), std::string::npos) << log;
	EXPECT_NE(log.find(" [in "), std::string::npos) << log;

	{
		Download dl(1);
		dl.data.dclib_log = true;
		dl.model.emit_devinfo = true;
		// Firmware 0x10 and serial 0x20 are small enough to recognise in both notations of the log
		// line, as 16 and 32.
		dl.model.devinfo = {dc_descriptor_get_model(dl.data.descriptor), 0x10, 0x20};
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	}
	log = read_file(path);
	EXPECT_NE(log.find("Event: model="), std::string::npos) << log;
	EXPECT_NE(log.find("firmware=16 (0x00000010), serial=32 (0x00000020)\n"), std::string::npos) << log;

	// A log file that cannot be created is silently not written.
	free(logfile_name);
	logfile_name = strdup(dir.file("no/such/folder/dclib.log").c_str());
	{
		Download dl(1);
		dl.data.dclib_log = true;
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		EXPECT_EQ(downloadTable.nr, 1);
	}
	free(logfile_name);
	logfile_name = nullptr;
}

TEST(DclibImport, BufferParserFamilies)
{
	device_data_t data{};
	TestDive dive;
	unsigned char buffer[16] = {};
	get_error_string();
	data.descriptor = descriptor_of("Suunto", "Vyper");
	// A family this function does not handle gives -1 and a message of its own, before any byte is
	// parsed.
	EXPECT_EQ(dclib_buffer_parser(dive, &data, buffer, sizeof(buffer)), -1);
	EXPECT_EQ(get_error_string(), "Device type not handled!");
	// A stored Aladin dive: only its samples are read (a 22-byte profile header, then 12.5 m and 15 m).
	data.descriptor = find_descriptor(
	    [](const dc_descriptor_t *d) { return dc_descriptor_get_type(d) == DC_FAMILY_UWATEC_ALADIN; });
	ASSERT_NE(data.descriptor, nullptr);
	unsigned char aladin[18 + 22 + 4] = {0x0A, 0x0B, 0x0C, 0x3F};
	// The length counts the profile header and the four sample bytes. The samples start at 18 + 22
	// = 40 and are two bytes apart; 0x14 is 20 and 0x18 is 24, at 0.625 m per unit 12.5 m and 15
	// m.
	aladin[16] = 22 + 4;
	aladin[40] = 0x14;
	aladin[42] = 0x18;
	TestDive aladin_dive;
	EXPECT_EQ(dclib_buffer_parser(aladin_dive, &data, aladin, sizeof(aladin)), DC_STATUS_SUCCESS);
	ASSERT_EQ(aladin_dive->dc.samples, 2);
	EXPECT_EQ(aladin_dive->dc.sample[0].depth.mm, 12500);
	EXPECT_EQ(aladin_dive->dc.sample[1].depth.mm, 15000);
	// Sixteen zero bytes are too short for a dive of this family, so the sample parser has to
	// refuse them.
	EXPECT_EQ(dclib_buffer_parser(dive, &data, buffer, sizeof(buffer)), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(get_error_string().substr(0, 32), "Error parsing the sample data. D");
	// A stored Galileo dive (152-byte header: 12.34 m at byte 22, no samples) through the Smart parser.
	data.descriptor = descriptor_of("Uwatec", "Galileo Sol");
	ASSERT_NE(data.descriptor, nullptr);
	unsigned char galileo[152] = {};
	// Stored in centimetres with the low byte first: 1234 is 0x04D2, so D2 comes before 04.
	galileo[22] = 1234 & 0xFF;
	galileo[23] = 1234 >> 8;
	EXPECT_EQ(dclib_buffer_parser(dive, &data, galileo, sizeof(galileo)), DC_STATUS_SUCCESS);
	EXPECT_EQ(dive->dc.maxdepth.mm, 12340);
}

TEST(DclibImport, BufferParserReadsHeinrichsWeikampRecords)
{
	device_data_t data{};
	// This lookup returns a descriptor that the caller has to free, which the last line of the
	// test does.
	data.descriptor = get_descriptor(DC_FAMILY_HW_OSTC3, 10);
	ASSERT_NE(data.descriptor, nullptr);
	get_error_string();

	// A closed-circuit dive at setpoint 1.3 that goes into deco (3 m for 2 minutes).
	ostc::Record ccr(0x23);
	ccr.put(82, {1}).put(60, {130});
	// Each pair is a stop depth and minutes. Depth 0 with 10 means 10 minutes of no-deco time,
	// hence 600 s; the last pair, 3 and 1, is a stop at 3 m for 60 s and puts the sample into
	// deco.
	ccr.descriptor(1, 2, 1).sample(800, {0, 10}).sample(1200, {3, 2}).sample(900, {3, 1});
	ostc::bytes bytes = ccr.data();
	struct dive *first = alloc_dive();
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
	// An open-circuit dive with plain depths, parsed right after one that ended in deco. Any value
	// still carried over would show up in the loop below.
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
	bytes = oc.data();
	struct dive *third = alloc_dive();
	third->number = 3;
	EXPECT_EQ(dclib_buffer_parser(third, &data, bytes.data(), (int)bytes.size()), DC_STATUS_DATAFORMAT);
	EXPECT_EQ(get_error_string(),
		  "Error parsing the dive header data. Dive # 3\nStatus = Data format error\n"
		  "Error parsing the sample data. Dive # 3\nStatus = Data format error");
	EXPECT_EQ(third->dc.samples, 2); // what was read stays

	for (struct dive *d : {first, second, third})
		free_test_dive(d);
	dc_descriptor_free((dc_descriptor_t *)data.descriptor);
}

TEST(DclibImport, TextFieldsAreStoredAsValidUtf8)
{
	HeaderParse h;
	// Three kinds of damage: a single Latin-1 byte, a byte that never occurs in UTF-8, and a
	// sequence cut off at the end. The valid two-byte é must survive, and each bad byte becomes
	// U+FFFD, written EF BF BD.
	h.script.strings = {{"Not\xe9s", "caf\xc3\xa9 \xff end"}, {"Serial", "SN\xc3"}};
	ASSERT_EQ(h.run(), DC_STATUS_SUCCESS);
	int n = 0;
	for (const struct extra_data *ed = h.dive->dc.extra_data; ed; ed = ed->next, n++) {
		EXPECT_TRUE(utf8_is_valid(ed->key, strlen(ed->key))) << ed->key;
		EXPECT_TRUE(utf8_is_valid(ed->value, strlen(ed->value))) << ed->value;
	}
	// The serial number is kept as extra data in addition to filling its own field.
	EXPECT_EQ(n, 2);
	EXPECT_STREQ(h.dive->dc.extra_data->value, "caf\xc3\xa9 \xef\xbf\xbd end");
	EXPECT_STREQ(h.dive->dc.serial, "SN\xef\xbf\xbd");
	// The id is computed from the repaired text; hashing the raw bytes would give an id that does
	// not match the stored serial number.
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
	// Looking a row up by its own family and model must lead back to the same pair.
	dc_descriptor_t *found =
	    get_descriptor(dc_descriptor_get_type(vyper), dc_descriptor_get_model(vyper));
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(dc_descriptor_get_type(found), dc_descriptor_get_type(vyper));
	EXPECT_EQ(dc_descriptor_get_model(found), dc_descriptor_get_model(vyper));
	dc_descriptor_free(found);
	// A combination that no row has gives null rather than a nearest match.
	EXPECT_EQ(get_descriptor(DC_FAMILY_NULL, 12345), nullptr);
}

} // namespace
