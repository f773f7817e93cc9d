// Datatrak / WLog log files. The files are laid out field by field by the generator below; the
// profiles of Aladin models are dive memories as the Aladin parser reads them.
#include "core/import/import-datatrak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/tag.h"
#include "core/timeconv.h"
#include "core/units.h"
#include "core/utf8.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

using bytes = std::vector<unsigned char>;
// Stands for "not recorded" in the 16-bit measurements. The one-byte codes use 0 for that instead.
const unsigned int unset = 0x7FFF;

// Writes the low byte first, so 0x7FFF becomes FF 7F. Bits above the sixteenth are dropped.
void put16(bytes &b, unsigned int v)
{
	b.push_back(v & 0xFF);
	b.push_back(v >> 8 & 0xFF);
}

// The text has a single length byte in front and no terminator. It must not exceed 255 bytes, or
// the length would wrap while all the bytes were still written.
void put_text(bytes &b, const std::string &text)
{
	b.push_back((unsigned char)text.size());
	b.insert(b.end(), text.begin(), text.end());
}

// One dive record; every field defaults to "not recorded" or nothing.
struct DtRecord {
	uint32_t days = 135140; // 1 January 1970
	unsigned int minutes = 0;
	std::string locality, point;
	unsigned int altitude = 1, surface_interval = unset, weather = 0, airtemp = unset, suit = 0;
	unsigned int tank_size = unset, maxdepth = unset, divetime = unset, watertemp = unset;
	unsigned int pressure_used = unset, dive_kind = 0, gas = 0, activity = 0, more_activity = 0;
	std::string other, buddy, notes;
	unsigned int number = 1, model = 0;
	bytes profile;

	// Writes the fields in the order in which the reader takes them. Nothing but the text lengths
	// and the profile length marks where a field ends, so moving or resizing one shifts everything
	// behind it.
	bytes data() const
	{
		bytes b = {0xA0, 0x00};
		// Four bytes, lowest first: 135140 is 0x00020FE4 and becomes E4 0F 02 00.
		for (int i = 0; i < 4; i++)
			b.push_back(days >> (8 * i) & 0xFF);
		put16(b, minutes);
		put_text(b, locality);
		put_text(b, point);
		b.push_back((unsigned char)altitude);
		put16(b, surface_interval);
		b.push_back((unsigned char)weather);
		put16(b, airtemp);
		b.push_back((unsigned char)suit);
		for (unsigned int v : {tank_size, maxdepth, divetime, watertemp, pressure_used})
			put16(b, v);
		for (unsigned int v : {dive_kind, gas, activity, more_activity})
			b.push_back((unsigned char)v);
		put_text(b, other);
		put_text(b, buddy);
		put_text(b, notes);
		put16(b, 0xBEEF);
		put16(b, number);
		b.insert(b.end(), {1, 2, 3, 4});
		b.push_back((unsigned char)model);
		b.insert(b.end(), 7, 0x55);
		// The length sits directly before the profile, which is the last field. The test with an
		// overlong profile finds these two bytes by counting back from the end of the file.
		put16(b, (unsigned int)profile.size());
		b.insert(b.end(), profile.begin(), profile.end());
		return b;
	}
};

// The count is passed apart from the records so that a header can promise more or fewer than
// follow. The header takes 12 bytes, with the count at offset 6.
bytes datatrak_file(unsigned int count, const std::vector<DtRecord> &records)
{
	bytes b = {0xA1, 0x00, 9, 9, 9, 9};
	put16(b, count);
	b.insert(b.end(), {7, 7, 7, 7});
	for (const auto &r : records) {
		bytes rec = r.data();
		b.insert(b.end(), rec.begin(), rec.end());
	}
	return b;
}

// An Aladin dive memory without its 18-byte header: the profile header (22 bytes, 24 for nitrox
// models, 25 for oxygen models, with the oxygen setting at byte 23), then one sample every 20 s
// (depth in units of 10/64 m in bits 15-6) with 1 vendor byte every minute (2 for oxygen models).
bytes aladin_profile(unsigned int model, const std::vector<unsigned int> &depths, unsigned char oxygen = 0)
{
	// The high four bits of the model code select the layout: 164 is 0xA4 and has the oxygen form,
	// 244 and 255 are 0xF4 and 0xFF and have the nitrox form.
	const bool o2 = (model & 0xF0) == 0xA0;
	const bool nitrox = (model & 0xF0) == 0xF0;
	bytes b(22 + (nitrox ? 2 : 0) + (o2 ? 3 : 0), 0);
	// A plain 22-byte header has no byte 23, so the oxygen argument has no effect for those
	// models.
	if (b.size() > 23)
		b[23] = oxygen;
	unsigned int time = 20;
	for (unsigned int units : depths) {
		// Depth 64 is 10 m and becomes 0x1000. Unlike the numbers of the log file itself, samples
		// have their high byte first.
		unsigned int v = units << 6;
		b.push_back(v >> 8 & 0xFF);
		b.push_back(v & 0xFF);
		// True for every third sample, as the first one is at 20 s. The parser counts on these
		// bytes, so leaving one out breaks the profile.
		if (time % 60 == 0)
			b.insert(b.end(), o2 ? 2 : 1, 0x11);
		time += 20;
	}
	return b;
}

class DatatrakTest : public LogTest
{
      protected:
	TempDir dir;

	// Calls the reader directly and returns its own result, which is 1 for a damaged file where
	// the file opener gives -1. The block points into the caller's vector without a copy. Fetching
	// the error string first discards old messages, so that a later fetch shows those of this
	// import.
	int import(const bytes &file)
	{
		get_error_string();
		struct memblock mem = {(void *)file.data(), file.size()};
		return datatrak_import(&mem, &dive_table);
	}
	// The only dive of a file holding this record.
	struct dive *one(const DtRecord &r)
	{
		EXPECT_EQ(import(datatrak_file(1, {r})), 0) << get_error_string();
		// This counts the whole log, so a test that calls one() again has to clear the log in
		// between.
		EXPECT_EQ(dive_table.nr, 1);
		// The checks above do not end the test, so the caller can get a null pointer here.
		return dive_table.nr ? dive_table.dives[0] : nullptr;
	}
	// Goes through a real file and the file opener, so results and messages are those a user of
	// the program would get.
	int open(const bytes &file)
	{
		std::string path = dir.file("dives.LOG");
		write_file(path, std::string(file.begin(), file.end()));
		get_error_string();
		return parse_file(path.c_str());
	}
};

TEST_F(DatatrakTest, RecordCountAndRecordBoundaries)
{
	DtRecord a, b;
	a.number = 1;
	b.number = 2;
	b.days += 1;
	bytes two = datatrak_file(2, {a, b});
	// The header promises three records but only two follow. Ending exactly at a record boundary
	// is accepted, whereas any stray bytes after it are not.
	bytes three = datatrak_file(3, {a, b});
	bytes garbage = three;
	garbage.insert(garbage.end(), {0x12, 0x34, 0x56});
	struct Case {
		const char *name;
		const bytes &file;
		int result;
		const char *message;
	} cases[] = {
	    {"count 2", two, 0, ""},
	    {"count 3, file ends after two", three, 0, ""},
	    {"count 3, garbage after two", garbage, -1, "Error: no dive"},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		EXPECT_EQ(open(c.file), c.result) << c.name;
		std::string err = get_error_string();
		// An empty expected message is found in any text, so for the first two cases it is the
		// result that tells success.
		EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
		ASSERT_EQ(dive_table.nr, 2) << c.name;
		EXPECT_EQ(dive_table.dives[0]->number, 1) << c.name;
		EXPECT_EQ(dive_table.dives[1]->number, 2) << c.name;
	}
	// The reader's own answer for the damaged file.
	clear_whole_log();
	EXPECT_EQ(import(garbage), 1);
	EXPECT_EQ(dive_table.nr, 2);
}

TEST_F(DatatrakTest, NotADatatrakFileRecordsNothing)
{
	DtRecord r;
	bytes wrong_magic = datatrak_file(1, {r});
	wrong_magic[0] = 0xA2;
	bytes no_records = datatrak_file(0, {r});
	// The first file has the right start but ends after one of the two count bytes. The last one
	// holds a valid record that the count of 0 denies.
	for (const bytes &file : {bytes{0xA1, 0x00, 0, 0, 0, 0, 1}, wrong_magic, no_records}) {
		EXPECT_EQ(open(file), -1);
		EXPECT_EQ(get_error_string(), "[Error] File is not a DataTrak file. Aborted");
		EXPECT_EQ(dive_table.nr, 0);
	}
	// A header cut short after the count is no dive either, but the log keeps what it has.
	EXPECT_EQ(import(datatrak_file(1, {r})), 0);
	EXPECT_EQ(open(bytes{0xA1, 0x00, 0, 0, 0, 0, 1, 0, 0}), -1);
	EXPECT_EQ(get_error_string(), "Error: no dive");
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(DatatrakTest, DateAndTime)
{
	DtRecord r;
	r.minutes = 90;
	// The default date is the first day of 1970, so only the 90 minutes remain: 90 * 60 = 5400
	// seconds.
	EXPECT_EQ(one(r)->when, 5400);

	clear_whole_log();
	// 147754 - 135140 = 12614 days after the start of 1970.
	r.days = 147754; // 15 July 2004
	r.minutes = 13 * 60 + 20;
	struct tm tm = {};
	// struct tm counts years from 1900 and months from 0, so these stand for 2004 and July.
	tm.tm_year = 104;
	tm.tm_mon = 6;
	tm.tm_mday = 15;
	tm.tm_hour = 13;
	tm.tm_min = 20;
	struct dive *d = one(r);
	EXPECT_EQ(d->when, utc_mktime(&tm));
	EXPECT_EQ(d->dc.when, utc_mktime(&tm));
}

TEST_F(DatatrakTest, HeaderFields)
{
	DtRecord r;
	r.surface_interval = 95;
	// Temperatures are in hundredths of a degree and lose their fraction instead of being rounded:
	// 2399 gives 23 °C, and 1850 below gives 18 °C.
	r.airtemp = 2399;
	r.suit = 6;
	// Depth is in centimetres, so 2345 becomes 23450 mm.
	r.maxdepth = 2345;
	r.divetime = 41;
	r.watertemp = 1850;
	r.number = 417;
	r.buddy = "Ann";
	struct dive *d = one(r);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->dc.surfacetime.seconds, 95 * 60);
	EXPECT_EQ(d->dc.airtemp.mkelvin, (int)C_to_mkelvin(23));
	EXPECT_STREQ(d->suit, "Dry suit");
	EXPECT_EQ(d->maxdepth.mm, 23450);
	EXPECT_EQ(d->dc.maxdepth.mm, 23450);
	EXPECT_EQ(d->duration.seconds, 41 * 60);
	EXPECT_EQ(d->dc.duration.seconds, 41 * 60);
	EXPECT_EQ(d->dc.watertemp.mkelvin, (int)C_to_mkelvin(18));
	EXPECT_EQ(d->watertemp.mkelvin, (int)C_to_mkelvin(18));
	EXPECT_EQ(d->number, 417);
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_EQ(d->tag_list, nullptr);

	// Values not recorded leave depths and water temperature at 0.
	clear_whole_log();
	d = one(DtRecord());
	EXPECT_EQ(d->maxdepth.mm, 0);
	EXPECT_EQ(d->dc.maxdepth.mm, 0);
	EXPECT_EQ(d->watertemp.mkelvin, 0);
	EXPECT_EQ(d->dc.airtemp.mkelvin, 0);
	EXPECT_EQ(d->suit, nullptr);
	EXPECT_EQ(d->buddy, nullptr);
	EXPECT_TRUE(cylinder_none(&d->cylinder[0]));

	// Pairs of altitude class and expected pressure in mbar. Only classes 2 to 4 lower it; 0 and
	// the values above 4 fall back to sea level like class 1.
	const int altitude_mbar[][2] = {{0, 1013}, {1, 1013}, {2, 932},	  {3, 828},
					{4, 735},  {5, 1013}, {255, 1013}};
	for (const auto &c : altitude_mbar) {
		clear_whole_log();
		DtRecord a;
		a.altitude = (unsigned int)c[0];
		EXPECT_EQ(one(a)->dc.surface_pressure.mbar, c[1]) << "class " << c[0];
	}
}

TEST_F(DatatrakTest, BitFieldsAndCodesBecomeTags)
{
	struct Case {
		// A pointer to the member lets one table set a different field of the record in each case.
		unsigned int DtRecord::*field;
		unsigned int value;
		const char *tag; // none: no tag
	} cases[] = {
	    {&DtRecord::weather, 1, "clear"},
	    {&DtRecord::weather, 6, "snow"},
	    {&DtRecord::weather, 7, nullptr},
	    {&DtRecord::dive_kind, 1 << 0, nullptr},
	    {&DtRecord::dive_kind, 1 << 1, nullptr},
	    {&DtRecord::dive_kind, 1 << 2, "no stop"},
	    {&DtRecord::dive_kind, 1 << 3, "deco"},
	    {&DtRecord::dive_kind, 1 << 7, "salt water"},
	    {&DtRecord::gas, 1 << 0, "nitrox"},
	    {&DtRecord::gas, 1 << 1, "rebreather"},
	    {&DtRecord::activity, 1 << 0, "sight seeing"},
	    {&DtRecord::activity, 1 << 4, "night"},
	    {&DtRecord::activity, 1 << 7, "search"},
	    {&DtRecord::more_activity, 1 << 0, "wreck"},
	    {&DtRecord::more_activity, 1 << 4, "other"},
	    {&DtRecord::more_activity, 1 << 5, nullptr},
	};
	// Weather is a code with one meaning per value, while the other fields are sets of bits, each
	// giving its own tag. A value without a meaning must leave the tag list empty.
	for (const auto &c : cases) {
		clear_whole_log();
		DtRecord r;
		r.*c.field = c.value;
		struct dive *d = one(r);
		ASSERT_NE(d, nullptr);
		if (!c.tag) {
			EXPECT_EQ(d->tag_list, nullptr) << c.value;
			continue;
		}
		ASSERT_NE(d->tag_list, nullptr) << c.tag;
		EXPECT_STREQ(d->tag_list->tag->name, c.tag);
		// Exactly one tag, so the defaults of the other fields add none.
		EXPECT_EQ(d->tag_list->next, nullptr) << c.tag;
	}

	clear_whole_log();
	DtRecord all;
	all.activity = 0xFF;
	all.dive_kind = 0xFF;
	int n = 0;
	for (const struct tag_entry *e = one(all)->tag_list; e; e = e->next)
		n++;
	// All eight activity bits have a tag, but the two lowest bits of the dive kind have none,
	// which leaves six.
	EXPECT_EQ(n, 8 + 6);
}

TEST_F(DatatrakTest, CylinderAndRebreather)
{
	DtRecord r;
	// Tank size is in hundredths of a litre and the pressure used in hundredths of a bar: 10 l
	// times 150 bar is 1500 l of gas, and 200 - 150 leaves 50 bar.
	r.tank_size = 1000;
	r.pressure_used = 15000;
	struct dive *d = one(r);
	const cylinder_t *cyl = &d->cylinder[0];
	EXPECT_EQ(cyl->type.size.mliter, 10000);
	EXPECT_EQ(cyl->gas_used.mliter, 1500000);
	EXPECT_EQ(cyl->start.mbar, 200000);
	EXPECT_EQ(cyl->end.mbar, 50000);
	EXPECT_EQ(cyl->gasmix.o2.permille, 0); // air, as the log stores it
	EXPECT_TRUE(cyl->manually_added);
	EXPECT_EQ(d->dc.divemode, OC);

	clear_whole_log();
	// Bit 1 marks a rebreather. The gas used is still worked out, but no end pressure is derived
	// from it.
	r.gas = 2;
	d = one(r);
	EXPECT_EQ(d->dc.divemode, PSCR);
	EXPECT_EQ(d->cylinder[0].gas_used.mliter, 1500000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 0);

	// More used than the assumed 200 bar fill gives an empty tank, not a negative pressure.
	clear_whole_log();
	r.gas = 0;
	r.pressure_used = 25000;
	EXPECT_EQ(one(r)->cylinder[0].end.mbar, 0);
}

TEST_F(DatatrakTest, ModelsAndGases)
{
	// Several log codes share one parser model, for example 27 and 179 both use 63, and an unknown
	// code such as 100 falls back to 68. For model 164 byte 23 is the oxygen percentage, and 101
	// is out of range and gives air. For the nitrox models the expected values rise by 2 % per
	// step from 20 %: 6 gives 32 % and 10 gives 40 %, while 0x30, with its low four bits at 0,
	// gives air.
	struct Case {
		unsigned int code;
		unsigned char oxygen; // profile byte 23
		const char *model;
		int dclib_model;
		int o2_permille;
	} cases[] = {
	    {27, 0, "Uwatec Aladin Pro", 63, 210},
	    {28, 0, "Uwatec Aladin Air", 28, 210},
	    {72, 0, "Spiro Monitor 3 Air", 28, 210},
	    {100, 0, "Uwatec Unknown model", 68, 210},
	    {164, 32, "Uwatec Aladin Air X/Z O2", 164, 320},
	    {164, 101, "Uwatec Aladin Air X/Z O2", 164, 210},
	    {179, 0, "Mares Guardian", 63, 210},
	    {244, 0x06, "Uwatec Aladin Air X/Z Nitrox", 244, 320},
	    {244, 0x30, "Uwatec Aladin Air X/Z Nitrox", 244, 210},
	    {255, 0x0A, "Uwatec Aladin Pro Nitrox", 255, 400},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		// Zeroed heap memory that dtrak_prepare_data fills in; free_import_device_data releases it
		// at the end.
		device_data_t *data = (device_data_t *)calloc(1, sizeof(device_data_t));
		EXPECT_EQ(dtrak_prepare_data((int)c.code, data), c.dclib_model) << c.code;
		EXPECT_STREQ(data->model, c.model);
		// The full model name must split into vendor and product at a blank, as the parts are used
		// separately.
		EXPECT_EQ(std::string(data->vendor) + " " + data->product, c.model);
		free_import_device_data(data);

		DtRecord r;
		r.model = c.code;
		r.tank_size = 1200;
		r.gas = 1; // the nitrox bit
		r.profile = aladin_profile(c.code, {32, 64, 96, 64, 32, 0}, c.oxygen);
		struct dive *d = one(r);
		ASSERT_NE(d, nullptr);
		EXPECT_STREQ(d->dc.model, c.model);
		// Every dive with a computer model gets this id, whereas a manually entered one gets 0.
		EXPECT_EQ(d->dc.deviceid, 0xFFFFFFFFu) << c.code;
		// The log stores air as 0.
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, c.o2_permille == 210 ? 0 : c.o2_permille)
		    << c.code << " " << (int)c.oxygen;
		EXPECT_TRUE(taglist_contains(d->tag_list, "nitrox")) << c.code;
		// The parser read the profile: 40 s at 10 m, 60 s at 15 m.
		ASSERT_GE(d->dc.samples, 6) << c.code;
		// Samples are looked up by time, not by index, because only their least number is fixed.
		// Counting the hits makes sure that both times were there at all.
		int found = 0;
		for (int i = 0; i < d->dc.samples; i++) {
			const struct sample *s = &d->dc.sample[i];
			if (s->time.seconds == 40) {
				EXPECT_EQ(s->depth.mm, 10000) << c.code;
				found++;
			}
			if (s->time.seconds == 60) {
				EXPECT_EQ(s->depth.mm, 15000) << c.code;
				found++;
			}
		}
		EXPECT_EQ(found, 2) << c.code;
	}
}

TEST_F(DatatrakTest, ManuallyEnteredDive)
{
	DtRecord r;
	r.model = 0;
	r.number = 12;
	// The record has profile bytes, but model 0 means a manual entry, so they must be skipped
	// without giving samples. The warning does not make the import fail.
	r.profile = aladin_profile(0, {64, 64});
	EXPECT_EQ(import(datatrak_file(1, {r})), 0);
	EXPECT_EQ(get_error_string(), "[Warning] Manual dive # 12\n");
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_STREQ(d->dc.model, "Manually entered dive");
	EXPECT_EQ(d->dc.deviceid, 0u);
	EXPECT_EQ(d->number, 12);
	EXPECT_EQ(d->dc.samples, 0);
}

TEST_F(DatatrakTest, ImageForTheAladinParser)
{
	bytes profile = aladin_profile(68, {64});
	// The filler 0xEE reveals any header byte that the function does not write; it must set all
	// 18, with the model in byte 3 and zeros elsewhere.
	std::vector<unsigned char> image(profile.size() + 18, 0xEE);
	EXPECT_EQ(dt_dclib_buffer(profile.data(), profile.size(), 68, image.data()), DC_STATUS_SUCCESS);
	for (size_t i = 0; i < 18; i++)
		EXPECT_EQ(image[i], i == 3 ? 68 : 0) << i;
	EXPECT_TRUE(std::equal(profile.begin(), profile.end(), image.begin() + 18));
	// Without an output buffer the function must report the lack of memory instead of writing.
	EXPECT_EQ(dt_dclib_buffer(profile.data(), profile.size(), 68, nullptr), DC_STATUS_NOMEMORY);
}

TEST_F(DatatrakTest, ParserErrorsDoNotStopTheImport)
{
	DtRecord broken, next;
	broken.model = 68;
	broken.number = 1;
	// The third sample (at 60 s) lacks its vendor byte.
	broken.profile = aladin_profile(68, {64, 64, 64});
	// The record's length field is computed from the shortened profile, so the record stays well
	// formed and the reader finds the next one. Only the profile parser runs out of data.
	broken.profile.pop_back();
	next.number = 2;
	next.days += 1;
	EXPECT_EQ(import(datatrak_file(2, {broken, next})), 0);
	std::string err = get_error_string();
	EXPECT_NE(err.find("Error parsing the sample data. Dive # 1"), std::string::npos) << err;
	EXPECT_EQ(dive_table.nr, 2);
}

TEST_F(DatatrakTest, SitesByName)
{
	struct Case {
		const char *locality, *point, *name; // name none: no site
	} cases[] = {
	    {"Reef", "North", "Reef, North"},
	    {"Reef", "", "Reef"},
	    {"", "North", "North"},
	    {"", "", nullptr},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		DtRecord a, b;
		a.locality = b.locality = c.locality;
		a.point = b.point = c.point;
		b.days += 1;
		EXPECT_EQ(import(datatrak_file(2, {a, b})), 0);
		ASSERT_EQ(dive_table.nr, 2);
		uint32_t uuid = dive_table.dives[0]->dive_site_uuid;
		// The second dive must reuse the site that the first one created under the same name.
		EXPECT_EQ(dive_table.dives[1]->dive_site_uuid, uuid) << c.locality << "/" << c.point;
		if (!c.name) {
			EXPECT_EQ(uuid, 0u);
			continue;
		}
		struct dive_site *ds = get_dive_site_by_uuid(uuid);
		ASSERT_NE(ds, nullptr);
		EXPECT_STREQ(ds->name, c.name);
	}
}

TEST_F(DatatrakTest, NotesFromOtherActivitiesAndNotes)
{
	struct Case {
		const char *other, *notes, *expected; // expected none: no notes
	} cases[] = {
	    {"Kelp", "", "Other activities: Kelp\n"},
	    {"Kelp", "Seals", "Other activities: Kelp\nDatatrak/Wlog notes:\nSeals"},
	    {"", "Seals", "Datatrak/Wlog notes:\nSeals"},
	    {"", "", nullptr},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		DtRecord r;
		// The line for other activities brings its own line break, and the heading for the notes
		// appears only if there are notes.
		r.other = c.other;
		r.notes = c.notes;
		struct dive *d = one(r);
		if (c.expected)
			EXPECT_STREQ(d->notes, c.expected);
		else
			EXPECT_EQ(d->notes, nullptr);
	}
}

TEST_F(DatatrakTest, NotesAreCutBetweenCharacters)
{
	// Box drawing characters take three bytes each: the other activities line and the heading
	// take 805 bytes, which leaves 218 for the notes, and byte 1023 falls inside a character.
	DtRecord r;
	// 255 bytes is the longest text a length byte can announce; in UTF-8 it grows to 765.
	r.other = std::string(255, '\xB0');
	r.notes = std::string(255, '\xB1');
	struct dive *d = one(r);
	ASSERT_NE(d->notes, nullptr);
	size_t len = strlen(d->notes);
	// 218 bytes hold 72 whole characters of three bytes, and the two bytes left over stay unused:
	// 805 + 216 = 1021.
	EXPECT_EQ(len, 805u + 3 * 72);
	EXPECT_TRUE(utf8_is_valid(d->notes, len));
	// The last three bytes are the complete character for 0xB1.
	EXPECT_EQ(std::string(d->notes).substr(len - 3), "\xE2\x96\x92");
}

TEST_F(DatatrakTest, CodePage850)
{
	struct Case {
		unsigned char in;
		const char *utf8;
	} cases[] = {
	    {0x41, "A"},	{0x7F, "\x7F"},	    {0x81, "\xC3\xBC"},
	    {0x84, "\xC3\xA4"}, {0x9B, "\xC3\xB8"}, {0x9F, "\xC6\x92"},
	    {0xA5, "\xC3\x91"}, {0xAE, "\xC2\xAB"}, {0xB0, "\xE2\x96\x91"},
	    {0xE1, "\xC3\x9F"}, {0xF8, "\xC2\xB0"}, {0xFF, "\xC2\xA0"},
	};
	for (const auto &c : cases) {
		// The result is a new string that the caller has to free.
		char *s = to_utf8(&c.in, 1);
		EXPECT_STREQ(s, c.utf8) << std::hex << (int)c.in;
		free(s);
	}
	DtRecord r;
	// A hex escape runs on over all hex digits that follow, so the next letter here must not be
	// one of a to f.
	r.locality = "M\x81nchen";
	r.buddy = "J\x94rg";
	struct dive *d = one(r);
	EXPECT_STREQ(get_dive_site_by_uuid(d->dive_site_uuid)->name, "M\xC3\xBCnchen");
	EXPECT_STREQ(d->buddy, "J\xC3\xB6rg");
}

// A record cut anywhere (a text, the profile or any other field running past the end) is no dive:
// the dive before it stays and nothing of the cut one is kept, not even its site.
TEST_F(DatatrakTest, TruncatedRecordsKeepTheDivesBefore)
{
	DtRecord first, second;
	first.locality = "First";
	second.days += 1;
	second.locality = "Second";
	second.point = "Point";
	second.other = "Kelp";
	second.buddy = "Ann";
	second.notes = "Seals";
	second.model = 68;
	second.profile = aladin_profile(68, {64, 64, 64, 32});
	bytes whole = datatrak_file(2, {first, second});
	const size_t second_start = whole.size() - second.data().size();
	// Starts one byte into the second record, because a cut exactly at its start leaves a file
	// that ends at a record boundary and is read without an error.
	for (size_t len = second_start + 1; len < whole.size(); len++) {
		clear_whole_log();
		bytes cut(whole.begin(), whole.begin() + (long)len);
		EXPECT_EQ(import(cut), 1) << len;
		std::string err = get_error_string();
		// The first record has model 0, so its warning about a manual dive comes first and is cut
		// off here. Should "Error" be missing, substr throws and the test fails.
		EXPECT_EQ(err.substr(err.find("Error")), "Error: no dive") << len << ": " << err;
		ASSERT_EQ(dive_table.nr, 1) << len;
		// A uuid of 0 means that no site has this name, so the reader must not create the site
		// before the record is complete.
		EXPECT_EQ(get_dive_site_uuid_by_name("Second, Point", nullptr), 0u) << len;
	}
	// A profile length beyond the file, with nothing after it.
	clear_whole_log();
	bytes overlong = whole;
	// These are the two length bytes in front of the profile. Together they claim 65535 bytes
	// where only the real profile follows.
	overlong[overlong.size() - second.profile.size() - 2] = 0xFF;
	overlong[overlong.size() - second.profile.size() - 1] = 0xFF;
	EXPECT_EQ(import(overlong), 1);
	EXPECT_EQ(dive_table.nr, 1);
}

// Writes the seed corpus of the fuzz target when FUZZ_SEED_DIR names its folder
// (tests/data/fuzz/fuzz_datatrak).
TEST_F(DatatrakTest, WriteFuzzSeeds)
{
	// Writing the seeds is optional, so an ordinary test run skips this and leaves the source tree
	// alone.
	const char *seeds = getenv("FUZZ_SEED_DIR");
	if (!seeds)
		GTEST_SKIP() << "FUZZ_SEED_DIR not set";
	// Runs each file through the reader before saving it, then empties the log so that the seeds
	// do not affect one another.
	auto seed = [&](const std::string &name, const bytes &file) {
		import(file);
		write_file(std::string(seeds) + "/seed-" + name, std::string(file.begin(), file.end()));
		clear_whole_log();
	};
	DtRecord manual;
	manual.locality = "Reef";
	manual.point = "N\x81rd";
	manual.tank_size = 1000;
	manual.pressure_used = 12000;
	manual.other = "Kelp";
	manual.notes = "Seals";
	// Sets bits 0 and 4, the tags for sight seeing and night.
	manual.activity = 0x11;
	seed("manual", datatrak_file(1, {manual}));
	DtRecord air;
	air.model = 68;
	air.profile = aladin_profile(68, {32, 64, 96, 64, 32, 0});
	DtRecord o2 = air;
	o2.model = 164;
	o2.profile = aladin_profile(164, {32, 64, 96, 64}, 32);
	DtRecord nitrox = air;
	nitrox.model = 244;
	// Sets both the nitrox and the rebreather bit.
	nitrox.gas = 3;
	nitrox.profile = aladin_profile(244, {32, 64, 96, 64}, 6);
	seed("aladin-air", datatrak_file(1, {air}));
	seed("three-models", datatrak_file(3, {air, o2, nitrox}));
	// The count of 5 with two records covers the path where the file ends before the count is
	// reached.
	seed("count-beyond-records", datatrak_file(5, {manual, nitrox}));
}

} // namespace
