// Liquivision LVD files: header versions, dive records, texts and sites, the merge of tank
// pressures into the profile, the Lynx trailer, and damaged files. The files are laid out byte by
// byte here from the format's tables.
#include "core/import/import-lvd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/pref.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Appends a 16-bit value low byte first and drops higher bits. put32() and the record writer build
// on it, so the whole file gets this byte order.
void put16(Bytes &b, unsigned v)
{
	b.push_back(v & 0xFF);
	b.push_back((v >> 8) & 0xFF);
}

void put32(Bytes &b, uint32_t v)
{
	put16(b, v & 0xFFFF);
	put16(b, v >> 16);
}

// A text is stored as its length in bytes, 32 bits wide, followed by the bytes without a
// terminator.
void put_text(Bytes &b, const std::string &text)
{
	put32(b, (uint32_t)text.size());
	b.insert(b.end(), text.begin(), text.end());
}

// One dive as it is to stand in the file. The defaults make a complete dive, so a test sets just
// the fields it is about. Depths are in centimetres and temperatures in tenths of a degree.
// event(), pressure() and transmitters() append events and can be chained, and bytes() writes the
// result in file order.
struct Record {
	int model = 0;
	std::string site, detail, comment;
	uint32_t id = 0;
	unsigned number = 4; // counted from 0
	uint32_t duration = 1800;
	unsigned maxdepth_cm = 2500, meandepth_cm = 1200;
	uint32_t when = 1500000000;
	unsigned surface = 1013, mintemp = 185, maxtemp = 240;
	int salinity = 30;
	// This is a code and not a number of seconds: 3 gives a sample every 10 s.
	int interval_code = 3;
	// Both lists need the same length, because bytes() takes the sample count from depths and
	// writes none for temps.
	std::vector<unsigned> depths = {0, 200, 305, 400}, temps = {240, 230, 220, 210};
	bool extension = false;
	float cns = 0, otu = 0;
	Bytes events; // code and payload of each event
	// Kept in step by event(); bytes put directly into events would not be counted.
	uint32_t event_count = 0;
	Bytes trailer; // after the events

	Record &event(unsigned code, const Bytes &payload)
	{
		put16(events, code);
		events.insert(events.end(), payload.begin(), payload.end());
		event_count++;
		return *this;
	}
	// Version 3 tank pressure at t seconds from transmitter id.
	Record &pressure(uint32_t t, unsigned id, unsigned centibar)
	{
		// Event 15 has ten bytes of payload: time, id, pressure and two zero bytes. A value of 200
		// is read as 2000 mbar.
		Bytes p;
		put32(p, t);
		put16(p, id);
		put16(p, centibar);
		put16(p, 0);
		return event(15, p);
	}
	// Version 3 transmitter ids: own, buddy, then the group.
	Record &transmitters(unsigned own, unsigned buddy, std::vector<unsigned> group = {})
	{
		Bytes p;
		put32(p, 0);
		put16(p, own);
		put16(p, buddy);
		// The list has nine places for the group. A shorter group is filled up with 0 and a longer
		// one is cut, so the payload keeps its 26 bytes.
		group.resize(9, 0);
		for (unsigned g : group)
			put16(p, g);
		return event(16, p);
	}
	// The order and width of these writes are the record layout, so a field that is moved or
	// resized shifts whatever stands behind it.
	Bytes bytes() const
	{
		Bytes b;
		b.push_back((unsigned char)model);
		put_text(b, site);
		put_text(b, detail);
		put_text(b, comment);
		put32(b, id);
		put16(b, number);
		put32(b, duration);
		put16(b, maxdepth_cm);
		put16(b, meandepth_cm);
		put32(b, when);
		b.insert(b.end(), 8, 0);
		put16(b, surface);
		put16(b, 0);
		put16(b, mintemp);
		put16(b, maxtemp);
		b.push_back((unsigned char)salinity);
		put32(b, (uint32_t)depths.size());
		b.push_back((unsigned char)interval_code);
		// Without the extension the sample count follows at once. With it, 0xFFFFFFFF stands in
		// that place, then come two floats and two zero bytes, and the count after them.
		if (extension) {
			put32(b, 0xFFFFFFFF); // starting CNS, not the sample count
			uint32_t bits;
			// Copies the bit pattern of the float, so that NaN and negative values reach the file
			// unchanged.
			memcpy(&bits, &cns, 4);
			put32(b, bits);
			memcpy(&bits, &otu, 4);
			put32(b, bits);
			b.push_back(0);
			b.push_back(0);
		}
		put32(b, (uint32_t)depths.size());
		for (unsigned d : depths)
			put16(b, d);
		put32(b, 0);
		for (unsigned t : temps)
			put16(b, t);
		put32(b, event_count);
		b.insert(b.end(), events.begin(), events.end());
		b.insert(b.end(), trailer.begin(), trailer.end());
		return b;
	}
};

// Version 3 has 0xFFFFFFFF where the other layout has the number of records, then two zero bytes
// and then the number. With the 4 + 15 bytes of the text, the header takes 29 bytes in version 3
// and 23 otherwise; DamagedFilesKeepWhatCameBefore works out its offsets from this.
Bytes lvd_file(int version, const std::vector<Record> &records)
{
	Bytes b;
	put_text(b, "Liquivision log");
	if (version == 3) {
		put32(b, 0xFFFFFFFF);
		put16(b, 0);
		put32(b, (uint32_t)records.size());
	} else {
		put32(b, (uint32_t)records.size());
	}
	for (const Record &r : records) {
		Bytes rb = r.bytes();
		b.insert(b.end(), rb.begin(), rb.end());
	}
	return b;
}

class LvdTest : public LogTest
{
      protected:
	TempDir dir;

	// Reads the bytes as a file named a.lvd through the file opener.
	int open(const Bytes &bytes, const std::string &name = "a.lvd")
	{
		std::string path = dir.file(name);
		write_file(path, std::string(bytes.begin(), bytes.end()));
		return parse_file(path.c_str());
	}
	static struct dive *dive(int i = 0) { return i < dive_table.nr ? dive_table.dives[i] : nullptr; }
	static std::vector<int> times(const struct dive *d)
	{
		std::vector<int> t;
		for (int i = 0; i < d->dc.samples; i++)
			t.push_back(d->dc.sample[i].time.seconds);
		return t;
	}
};

TEST_F(LvdTest, VersionTwoRecordGivesTheDive)
{
	Record r;
	r.depths = {0, 150, 300};
	r.temps = {240, 230, 220};
	// In version 3, code 15 carries a tank pressure. Here it must leave neither a pressure nor an
	// event.
	r.event(15, {1, 2, 3, 4}).event(7, {0, 0, 0, 0}); // version 2 events are skipped
	r.comment = "Reef";
	const char *saved_cylinder = prefs.default_cylinder;
	// The preferences are global. The old value is put back right after the import and before the
	// first ASSERT, because a failing ASSERT leaves the function and later tests would then see
	// the changed cylinder.
	prefs.default_cylinder = "AL80";
	int ret = open(lvd_file(2, {r}));
	prefs.default_cylinder = saved_cylinder;
	ASSERT_EQ(ret, 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive();
	EXPECT_STREQ(d->dc.model, "Xen");
	EXPECT_EQ(times(d), (std::vector<int>{0, 10, 20}));
	EXPECT_EQ(d->dc.sample[1].depth.mm, 1500);
	EXPECT_EQ(d->dc.sample[1].temperature.mkelvin, 273150u + 23000);
	EXPECT_EQ(d->dc.sample[1].pressure[0].mbar, 0);
	EXPECT_EQ(d->dc.events, nullptr);
	// The stored number is 4, counted from 0, so this is dive 5.
	EXPECT_EQ(d->number, 5);
	EXPECT_EQ(d->when, 1500000000);
	EXPECT_EQ(d->surface_pressure.mbar, 1013);
	EXPECT_EQ(d->dc.salinity, 10030); // the fixup reads a small value as 10000 + value
	EXPECT_EQ(d->mintemp.mkelvin, 273150u + 18500);
	EXPECT_STREQ(d->notes, "Reef");
	EXPECT_TRUE(d->downloaded);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80"); // the default cylinder

	struct Model {
		int byte;
		const char *name;
	} models[] = {{1, "Xeo"}, {2, "Xeo"}, {4, "Lynx"}, {3, "Liquivision"}, {200, "Liquivision"}};
	for (const Model &m : models) {
		clear_whole_log();
		Record mr;
		mr.model = m.byte;
		ASSERT_EQ(open(lvd_file(2, {mr})), 0);
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_STREQ(dive()->dc.model, m.name);
	}
}

TEST_F(LvdTest, ExtensionGivesCnsAndSampleInterval)
{
	// CNS is rounded to a whole number with halves going to the even one: 0.5 gives 0 and 99.5
	// gives 100. The interval codes 0, 4 and 5 stand for 1, 30 and 60 s, and 9 ends up at 1 s. The
	// OTU value, NaN in the last case, is not compared but must not disturb the reading.
	struct Case {
		float cns, otu;
		int interval_code;
		int cns_out, step;
	} cases[] = {{12.6f, 30.4f, 0, 13, 1},
		     {0.5f, 2.5f, 4, 0, 30},
		     {99.5f, 7.5f, 5, 100, 60},
		     {-1.0f, __builtin_nanf(""), 9, -1, 1}};
	for (const Case &c : cases) {
		clear_whole_log();
		Record r;
		r.extension = true;
		r.cns = c.cns;
		r.otu = c.otu;
		r.interval_code = c.interval_code;
		ASSERT_EQ(open(lvd_file(3, {r})), 0);
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_EQ(dive()->cns, c.cns_out) << c.cns;
		// The first sample lies at 0 s, so the time of the second one is the step.
		EXPECT_EQ(times(dive())[1], c.step) << c.interval_code;
		EXPECT_EQ(dive()->dc.samples, 4);
	}
}

TEST_F(LvdTest, TextsGiveNotesAndSites)
{
	// Site and detail are joined with a comma, and one of them alone becomes the name without it.
	// A comment that begins with "Comment ..." leaves no notes, even with more text behind it.
	// Text that is valid UTF-8 stays as it is, and the Latin-1 bytes are converted.
	struct Case {
		std::string site, detail, comment;
		const char *site_name; // none: no site
		const char *notes;
	} cases[] = {
	    {"Blue Hole", "Dahab", "Comment ...", "Blue Hole, Dahab", nullptr},
	    {"", "Dahab", "", "Dahab", nullptr},
	    {"Blue Hole", "", "Comment ... later text", "Blue Hole", nullptr},
	    {"", "", "Nice dive", nullptr, "Nice dive"},
	    {"Caf\xe9", "", "Gr\xfcn", "Caf\xc3\xa9", "Gr\xc3\xbcn"},		// Latin-1
	    {"Caf\xc3\xa9", "", "\xe2\x82\xac", "Caf\xc3\xa9", "\xe2\x82\xac"}, // already UTF-8
	};
	for (const Case &c : cases) {
		clear_whole_log();
		Record r;
		r.site = c.site;
		r.detail = c.detail;
		r.comment = c.comment;
		ASSERT_EQ(open(lvd_file(2, {r})), 0);
		ASSERT_EQ(dive_table.nr, 1);
		const struct dive_site *ds = get_dive_site_by_uuid(dive()->dive_site_uuid);
		if (c.site_name) {
			ASSERT_NE(ds, nullptr) << c.site_name;
			EXPECT_STREQ(ds->name, c.site_name);
		} else {
			EXPECT_EQ(ds, nullptr);
		}
		EXPECT_STREQ(dive()->notes, c.notes);
	}

	// Two dives at one place share the site.
	clear_whole_log();
	Record a, b;
	a.site = b.site = "Wreck";
	b.when += 86400;
	ASSERT_EQ(open(lvd_file(2, {a, b})), 0);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_site_table.nr, 1);
	EXPECT_EQ(dive(0)->dive_site_uuid, dive(1)->dive_site_uuid);
}

TEST_F(LvdTest, TankPressuresAreMergedInTime)
{
	struct Expected {
		// The sensor is the expected cylinder index: 0 for the own transmitter, 1 for the buddy's,
		// and from 2 on for the group, so its third member gets 4.
		int time, depth_mm, mbar, sensor;
	};
	// Samples lie 10 s apart. A reading between two of them adds a sample whose depth is
	// interpolated in whole centimetres: at 15 s, 105 * 5 / 10 is cut to 52 and gives 252 cm. On
	// the way from 400 up to 305 cm, -95 * 5 / 10 is cut to -47 and gives 353 cm, where rounding
	// down would give 352. After the last sample the last depth is kept.
	struct Case {
		const char *what;
		uint32_t at;
		unsigned transmitter;
		std::vector<Expected> samples; // only those that differ from the plain profile
		int count;
	} cases[] = {
	    {"between samples", 15, 1001, {{15, 2520, 2000, 0}, {20, 3050, 0, 0}}, 5},
	    {"on a sample", 20, 1001, {{20, 3050, 2000, 0}, {30, 4000, 0, 0}}, 4},
	    {"buddy", 20, 2002, {{20, 3050, 2000, 1}}, 4},
	    {"third of the group", 20, 3003, {{20, 3050, 2000, 4}}, 4},
	    {"falling depth truncates toward zero", 25, 1001, {{25, 3530, 2000, 0}}, 5},
	    {"after the last sample", 45, 1001, {{45, 4000, 2000, 0}}, 5},
	    {"unknown transmitter", 15, 4242, {{20, 3050, 0, 0}}, 4},
	    {"unset id", 15, 0, {{20, 3050, 0, 0}}, 4},
	};
	for (const Case &c : cases) {
		clear_whole_log();
		Record r;
		r.depths = {100, 200, 305, 400};
		// The case is recognised by its text, so this string and the one in the table must stay
		// the same.
		if (!strcmp(c.what, "falling depth truncates toward zero"))
			r.depths = {100, 200, 400, 305};
		// The free places of the group hold id 0. The case "unset id" checks that a reading with
		// id 0 does not match them.
		r.transmitters(1001, 2002, {5005, 6006, 3003});
		r.transmitters(7007, 8008); // only the first list counts
		r.pressure(c.at, c.transmitter, 200);
		ASSERT_EQ(open(lvd_file(3, {r})), 0) << c.what;
		ASSERT_EQ(dive_table.nr, 1);
		const struct dive *d = dive();
		EXPECT_EQ(d->dc.samples, c.count) << c.what;
		for (const Expected &e : c.samples) {
			const struct sample *s = nullptr;
			for (int i = 0; i < d->dc.samples; i++)
				if (d->dc.sample[i].time.seconds == e.time)
					s = &d->dc.sample[i];
			ASSERT_NE(s, nullptr) << c.what << " at " << e.time;
			EXPECT_EQ(s->depth.mm, e.depth_mm) << c.what;
			EXPECT_EQ(s->pressure[0].mbar, e.mbar) << c.what;
			if (e.mbar) {
				EXPECT_EQ(s->sensor[0], e.sensor) << c.what;
			}
		}
		// Times must rise strictly: a reading at the time of a sample goes into that sample and
		// adds no second one.
		for (int i = 1; i < d->dc.samples; i++)
			EXPECT_LT(d->dc.sample[i - 1].time.seconds, d->dc.sample[i].time.seconds) << c.what;
	}

	// A reading out of order is left out rather than sending the profile back in time.
	clear_whole_log();
	Record r;
	r.transmitters(1001, 0);
	r.pressure(25, 1001, 200).pressure(5, 1001, 190);
	ASSERT_EQ(open(lvd_file(3, {r})), 0);
	EXPECT_EQ(times(dive()), (std::vector<int>{0, 10, 20, 25, 30}));
}

TEST_F(LvdTest, LynxTrailerIsSkipped)
{
	// The first two bytes of a trailer, low byte first, give its kind, and each kind here has its
	// own length. In the last case the length is 0, so its kind is not written and the parser
	// meets the bytes 9 9 9 directly after the events.
	struct Case {
		unsigned kind;
		size_t length;
	} cases[] = {{0x0000, 5}, {0x0100, 7}, {0x0200, 9}, {0x0300, 11}, {0x0B0B, 27}, {0x7777, 0}};
	for (const Case &c : cases) {
		clear_whole_log();
		Record a, b;
		// Model 4 is the Lynx. The same value is the first byte of the next record, which is why a
		// 4 inside the trailer could be mistaken for one.
		a.model = b.model = 4;
		b.when += 3600;
		a.trailer.assign(c.length, 4); // value 4 inside the trailer is no record start
		if (c.length) {
			a.trailer[0] = c.kind & 0xFF;
			a.trailer[1] = c.kind >> 8;
		}
		a.trailer.insert(a.trailer.end(), {9, 9, 9}); // skipped up to the next byte 4
		ASSERT_EQ(open(lvd_file(3, {a, b})), 0) << c.kind;
		EXPECT_EQ(dive_table.nr, 2) << c.kind;
	}
}

TEST_F(LvdTest, DamagedFilesKeepWhatCameBefore)
{
	Record first, second;
	second.when += 7200;
	second.transmitters(1001, 0).pressure(15, 1001, 200);
	Bytes whole = lvd_file(3, {first, second});
	// The header has a fixed length, so the size of a file with the first record alone is also the
	// place where that record ends in the whole file.
	size_t first_end = lvd_file(3, {first}).size();

	// Cut at every length: never a read outside the data; the first dive stays once it is whole.
	for (size_t len = 0; len < whole.size(); len++) {
		clear_whole_log();
		testing::internal::CaptureStderr();
		// A separate vector of just len bytes, so that the end of the data is also the end of its
		// contents.
		Bytes cut(whole.begin(), whole.begin() + len);
		struct memblock mem = {cut.data(), cut.size()};
		int ret = try_to_open_liquivision("cut.lvd", &mem);
		std::string err = testing::internal::GetCapturedStderr();
		int expected = len >= first_end ? 1 : 0;
		EXPECT_EQ(dive_table.nr, expected) << len;
		EXPECT_EQ(ret, expected ? 1 : -1) << len;
		// The report is fetched in each round, also where it is not compared, so that it does not
		// carry over into the next one.
		std::string report = get_error_string();
		if (len > first_end) {
			EXPECT_NE(err.find("DEBUG: BOF - terminating parser\n"), std::string::npos) << len;
			EXPECT_EQ(report, "'cut.lvd' is damaged: only its first 1 dives could be read")
			    << len;
		} else if (len == first_end) {
			// A cut exactly between the records leaves no half record behind, and no damage is
			// reported although the header announces two dives.
			EXPECT_EQ(report, "") << len;
		}
	}

	// Through the opener, a file without dives is an error that leaves the log as it was.
	clear_whole_log();
	ASSERT_EQ(open(lvd_file(2, {first}), "log.lvd"), 0);
	get_error_string();
	Bytes broken(whole.begin(), whole.begin() + first_end - 1);
	// Removes the ten bytes behind the text, which are the marker, two zero bytes and the number
	// of records. Data of the first dive then stand where the number is expected.
	broken.erase(broken.begin() + 4 + 15, broken.begin() + 4 + 15 + 10); // the version 3 marker too
	EXPECT_EQ(open(broken, "broken.LVD"), -1);
	EXPECT_NE(get_error_string().find("No dives in the input file"), std::string::npos);
	EXPECT_EQ(dive_table.nr, 1);

	// Lengths that point far past the end.
	for (size_t at : {(size_t)0, (size_t)4 + 15 + 10 + 1}) {
		clear_whole_log();
		Bytes huge = whole;
		// Offset 0 is the length of the header text. Offset 4 + 15 + 10 + 1 = 30 is the length of
		// the first record's site, right behind its model byte.
		huge[at] = huge[at + 1] = huge[at + 2] = huge[at + 3] = 0xFF;
		struct memblock mem = {huge.data(), huge.size()};
		testing::internal::CaptureStderr();
		EXPECT_EQ(try_to_open_liquivision("huge.lvd", &mem), -1) << at;
		testing::internal::GetCapturedStderr();
	}
}

TEST_F(LvdTest, SampleCountZeroStopsAfterTheDivesBefore)
{
	// The third record is complete, but it stands behind the one without samples and is not read.
	// The import still succeeds, as one dive came before.
	Record good, empty, later;
	empty.depths.clear();
	empty.temps.clear();
	empty.when += 3600;
	later.when += 7200;
	testing::internal::CaptureStderr();
	ASSERT_EQ(open(lvd_file(2, {good, empty, later})), 0);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("DEBUG: sample count 0 - terminating parser\n"),
		  std::string::npos);
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(LvdTest, DiveIdsStayUnique)
{
	Record a, b;
	// Both records ask for the same id. The first dive keeps it and the second must get another
	// one that is not 0, so that a search for the id leads to the first dive.
	a.id = b.id = 777000;
	b.when += 3600;
	testing::internal::CaptureStderr();
	ASSERT_EQ(open(lvd_file(2, {a, b})), 0);
	testing::internal::GetCapturedStderr();
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive(0)->id, 777000);
	EXPECT_NE(dive(1)->id, 777000);
	EXPECT_NE(dive(1)->id, 0);
	EXPECT_EQ(get_dive_by_uniq_id(777000), dive(0));
}

} // namespace
