// Cochran CAN files: files laid out here from the format's tables, stored with a chosen key and read
// back through the opener.
#include "core/import/import-can.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/file.h"
#include "core/sha1.h"
#include "core/timeconv.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

// Builds Cochran CAN files in memory and checks the dives the reader makes of them. A test sets
// fields in a plain dive, CanFile::add stores it with the key, and build() puts the offset table,
// header and stored dives together. The bytes then go straight to try_to_open_cochran or through a
// temporary file to parse_file. Results land in the global dive_table, and a second read appends
// to it, so tests that read several files clear the log in between.
typedef std::vector<uint8_t> bytes;

// The offset table fills the start of the file, with the header right behind it. logbook_at counts
// from the start of a dive, and the samples follow the logbook.
const unsigned int table_size = 0x40000, logbook_at = 0x4914;

void put16(bytes &b, size_t at, unsigned int v)
{
	// Low byte first. The shift binds tighter than the mask, so 0x1234 is stored as 0x34, 0x12.
	// Nothing checks the range: at + 1 must lie inside b.
	b[at] = v & 0xFF;
	b[at + 1] = v >> 8 & 0xFF;
}

void put32(bytes &b, size_t at, uint32_t v)
{
	put16(b, at, v & 0xFFFF);
	put16(b, at + 2, v >> 16);
}

// A plain dive: pre-dive area, logbook and sample stream. Logbook offsets are those of the model.
struct Dive {
	bool emc;
	bytes plain;

	// emc has to be set before the body runs, since lb_size() depends on it. The two layouts also
	// swap neighbouring date bytes: seconds come first for EMC, minutes first for the others.
	Dive(bool emc_model, const bytes &samples) : emc(emc_model)
	{
		// Everything starts at zero, so a field that a test leaves alone reads as zero.
		plain.assign(logbook_at + lb_size() + samples.size(), 0);
		std::copy(samples.begin(), samples.end(), plain.begin() + logbook_at + lb_size());
		// 2017-06-24 09:05:30, dive 42, 30 minutes, 60 ft deep, 45 ft mean, water 68 F.
		if (emc) {
			set(1, 5), set(0, 30), set(2, 9), set(3, 24), set(4, 6), set(5, 17);
			// The number is stored one lower than it is shown: 41 becomes dive 42. Depths are in
			// quarter feet, so 240 is 60 ft and 180 is 45 ft.
			set16(0x56, 41), set16(0x130, 30), set16(0x132, 240), set16(0x136, 180),
			    set(0x125, 68);
			put32(plain, logbook_at + 0x100, 0xFFFFFFFF);
			set(0x37, 68), set(0x1B3, 10);
		} else {
			set(0, 5), set(1, 30), set(3, 9), set(2, 24), set(5, 6), set(4, 17);
			set16(0x46, 41), set16(0xA6, 30), set16(0xA8, 240), set16(0xAA, 180), set(0x99, 68);
			// End offset of the samples; the start offset is at 0x1E. With all bits set here, the
			// tests get the samples of the whole stream.
			put32(plain, logbook_at + 0x80, 0xFFFFFFFF);
			set(0x2D, 68), set(0xED, 10), set16(0x3E, 3000);
		}
	}
	unsigned int lb_size() const { return emc ? 512 : 256; }
	void set(unsigned int log_offset, uint8_t v) { plain[logbook_at + log_offset] = v; }
	void set16(unsigned int log_offset, unsigned int v) { put16(plain, logbook_at + log_offset, v); }
};

// Stores plain[start, end) with the key from key position p.
void encode(const bytes &key, const bytes &plain, bytes &out, size_t start, size_t end, size_t p)
{
	// Subtraction wraps modulo 256 and the reader adds the key back: plain 0 under key byte 0x13
	// is stored as 0xED. Stopping at plain.size() lets callers pass region bounds beyond short
	// data, and a region whose start is past its end stores nothing.
	for (size_t i = start; i < end && i < plain.size(); i++, p = (p + 1) % key.size())
		out[i] = (uint8_t)(plain[i] - key[p]);
}

struct CanFile {
	bytes key = {0x13, 0x9A, 0x01, 0xFE, 0x77};
	char version = '2';
	uint8_t model = 0x10;
	// Tests shrink this to cut the header before the version byte at 307.
	size_t header_size = 512;
	std::vector<bytes> dives; // each already stored with the key

	// Works on a copy of the dive as it is now, so fields must be set before the call.
	void add(const Dive &d)
	{
		bytes out(d.plain.size());
		size_t lb_end = logbook_at + d.lb_size();
		// The key starts afresh in each region, so a byte's key position depends on its region,
		// not just on its offset. The last region is the sample stream, which begins right after
		// the logbook.
		const size_t bounds[] = {0, 0xFFF, 0x1FFF, 0x2FFF, 0x48FF, lb_end, d.plain.size()};
		for (int i = 0; i < 6; i++)
			encode(key, d.plain, out, bounds[i], bounds[i + 1], i == 0 ? 1 : 0);
		dives.push_back(out);
	}
	bytes build() const
	{
		bytes header(header_size, 0);
		for (size_t i = 0; i < key.size() && 1 + i < header_size; i++)
			header[1 + i] = key[i];
		// The length is stored less one so that a 256-byte key fits: its bytes fill 1 to 256 and
		// this byte holds 255.
		if (header_size > 257)
			header[257] = (uint8_t)(key.size() - 1);
		// Copied after the key and its length are in place. Only bytes from 258 on are encoded
		// below, so those two stay readable without the key.
		bytes plain = header;
		if (header_size > 307) {
			plain[306] = model;
			plain[307] = (uint8_t)version;
		}
		// As in a dive, the key restarts in each region. With 512 bytes only 258-269 and 270-511
		// hold anything; the later regions start past the end and store nothing.
		const size_t bounds[] = {258, 270, 2836, 6932, 11028, 15124, 21524, header_size};
		for (int i = 0; i < 7; i++)
			encode(key, plain, header, bounds[i], bounds[i + 1], 0);

		// Entries left unused stay 0xFFFFFFFF, which cannot be an offset inside the file and so
		// closes the list.
		bytes file(table_size, 0xFF);
		file.insert(file.end(), header.begin(), header.end());
		// Entry 0 is where the first dive starts, 0x40200 with a 512-byte header. Entry i + 1 is
		// the end of dive i and also the start of the next one, so each is written after the
		// insert.
		put32(file, 0, (uint32_t)file.size());
		for (size_t i = 0; i < dives.size(); i++) {
			file.insert(file.end(), dives[i].begin(), dives[i].end());
			put32(file, 4 * (i + 1), (uint32_t)file.size());
		}
		return file;
	}
};

class CanTest : public LogTest
{
      protected:
	TempDir dir;

	// Reads the bytes as a whole file of exactly that size.
	int open(const bytes &file)
	{
		struct memblock mem;
		mem.size = file.size();
		// An empty file still gets one byte, because malloc(0) may return null.
		mem.buffer = malloc(file.size() ? file.size() : 1);
		memcpy(mem.buffer, file.data(), file.size());
		// In these tests 1 means the file was read, 0 that it is not a CAN file and -1 that it
		// failed. The buffer stays with the caller.
		int ret = try_to_open_cochran("test.can", &mem);
		free(mem.buffer);
		return ret;
	}
	std::string store(const bytes &file, const std::string &name = "log.can")
	{
		std::string path = dir.file(name);
		write_file(path, std::string(file.begin(), file.end()));
		return path;
	}
	struct dive *first() { return dive_table.nr ? dive_table.dives[0] : nullptr; }
};

// Version '3' gives EMC. Under version '2' model 0x10 gives Gemini, and the two other values tried
// give Commander.
TEST_F(CanTest, HeaderChoosesTheModelAndItsCylinders)
{
	struct Case {
		char version;
		uint8_t model;
		const char *name;
		int cylinders;
	} cases[] = {{'2', 0x10, "Gemini", 1},
		     {'2', 0x00, "Commander", 2},
		     {'2', 0x11, "Commander", 2},
		     {'3', 0, "EMC", 4}};
	for (const auto &c : cases) {
		clear_whole_log();
		Dive d(c.version == '3', {});
		// All four gas slots are filled for every model, so a reader that takes too many cylinders
		// shows up. The whole percent sits in the upper byte of a two-byte slot: 22 + k is read as
		// 220 + 10k permille.
		for (int k = 0; k < 4; k++) {
			d.set(c.version == '3' ? 0x91 + 2 * k : 0xD3 + 2 * k, 22 + k);
			if (c.version == '3')
				d.set(0xA5 + 2 * k, 10 + k);
		}
		CanFile f;
		f.version = c.version;
		f.model = c.model;
		f.add(d);
		EXPECT_EQ(parse_file(store(f.build()).c_str()), 0) << c.name;
		ASSERT_EQ(dive_table.nr, 1) << c.name;
		struct dive *dv = first();
		EXPECT_STREQ(dv->dc.model, c.name);
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(dv->cylinder[k].gasmix.o2.permille, k < c.cylinders ? 220 + 10 * k : 0)
			    << c.name << k;
			EXPECT_EQ(dv->cylinder[k].gasmix.he.permille, c.version == '3' ? 100 + 10 * k : 0)
			    << c.name << k;
		}
		EXPECT_EQ(dv->number, 42);
		EXPECT_EQ(dv->dc.duration.seconds, 30 * 60);
		// 60 ft is 18288 mm, 45 ft is 13716 mm, and 68 F is 20 C or 293150 mK.
		EXPECT_EQ(dv->dc.maxdepth.mm, 18288);
		EXPECT_EQ(dv->dc.meandepth.mm, 13716);
		EXPECT_EQ(dv->dc.watertemp.mkelvin, 293150u);
		EXPECT_EQ(dv->dc.salinity, 10000);
		EXPECT_TRUE(dv->downloaded);
		struct tm tm = {};
		utc_mkdate(dv->when, &tm);
		// utc_mkdate gives the full year, but the month counts from zero, so June is 5.
		EXPECT_EQ(tm.tm_year, 2017);
		EXPECT_EQ(tm.tm_mon, 5);
		EXPECT_EQ(tm.tm_mday, 24);
		EXPECT_EQ(tm.tm_hour, 9);
		EXPECT_EQ(tm.tm_min, 5);
		EXPECT_EQ(tm.tm_sec, 30);
	}
}

// Gemini samples are two bytes; a trailing byte lets the last entry be read (an entry needs one
// byte beyond itself).
TEST_F(CanTest, SampleAndEventBytes)
{
	// Depth and stop values are those expected in the last sample. Bit 0x40 of a depth byte means
	// shallower and the low bits are quarter feet: from 10 ft, 0x05 gives 11.25 ft (3429 mm) and
	// 0x45 gives 8.75 ft (2667 mm). Stop events 0xAB and 0xAD take five bytes; the first moves the
	// stop 10 ft deeper, the second 10 ft shallower. Their time is stored less one minute, so 2 is
	// 180 s. In flags, 1 is a start and 2 an end.
	struct Case {
		const char *what;
		size_t samples;
		bytes stream;
		int depth_mm, stopdepth_mm, stoptime;
		const char *event;
		int type, flags;
	} cases[] = {
	    {"deeper", 2, {0x40, 0x00, 0x05, 0x00}, 3429, 0, 0, nullptr, 0, 0},
	    {"shallower", 2, {0x40, 0x00, 0x45, 0x00}, 2667, 0, 0, nullptr, 0, 0},
	    {"stop deeper", 1, {0xAB, 0x00, 0x00, 0x02, 0x00, 0x40, 0x00}, 3048, 3048, 180, nullptr, 0, 0},
	    {"stop shallower",
	     1,
	     {0xAB, 0, 0, 0, 1, 0xAD, 0, 0, 4, 0, 0x40, 0x00},
	     3048,
	     0,
	     300,
	     nullptr,
	     0,
	     0},
	    {"ascent", 1, {0xC1, 0x00, 0x00}, 3048, 0, 0, "ascent", 3, 1},
	    {"ascent end", 1, {0xE1, 0x00, 0x00}, 3048, 0, 0, "ascent", 3, 2},
	    {"olf", 1, {0xC3, 0x00, 0x00}, 3048, 0, 0, "OLF", 19, 1},
	    {"maxdepth", 1, {0xC4, 0x00, 0x00}, 3048, 0, 0, "maxdepth", 18, 1},
	    {"deco", 1, {0xC5, 0x00, 0x00}, 3048, 0, 0, "deco stop", 1, 1},
	    {"deco end", 1, {0xDB, 0x00, 0x00}, 3048, 0, 0, "deco stop", 1, 2},
	    {"po2", 1, {0xE8, 0x00, 0x00}, 3048, 0, 0, "pO\xe2\x82\x82", 20, 1},
	    {"gas", 1, {0xF3, 0x00, 0x00}, 3048, 0, 0, "gaschange", 11, 0},
	    {"rbt", 1, {0xCE, 0x00, 0x00}, 3048, 0, 0, "rbt", 2, 1},
	    {"rbt end", 1, {0xEE, 0x00, 0x00}, 3048, 0, 0, "rbt", 2, 2},
	    {"ceiling", 1, {0xD6, 0x00, 0x00}, 3048, 0, 0, "ceiling", 4, 1},
	    {"ceiling end", 1, {0xF6, 0x00, 0x00}, 3048, 0, 0, "ceiling", 4, 2},
	    {"transmitter", 1, {0xE2, 0x00, 0x00}, 3048, 0, 0, "transmitter", 6, 1},
	    {"unknown code", 1, {0x99, 0x00, 0x00}, 3048, 0, 0, nullptr, 0, 0},
	    {"pre-dive event",
	     1,
	     {0x01, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
	      0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x00},
	     3048,
	     0,
	     0,
	     nullptr,
	     0,
	     0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		bytes stream = c.stream;
		// For "ascent" the stream becomes one event byte, a two-byte sample and this spare byte,
		// hence exactly one sample.
		stream.push_back(0);
		Dive d(false, stream);
		// 40 quarter feet, or 3048 mm.
		d.set16(0x38, 40); // starts at 10 ft
		d.set(0xD3, 32);   // a gas change finds its cylinder
		CanFile f;
		f.add(d);
		EXPECT_EQ(open(f.build()), 1) << c.what;
		ASSERT_EQ(dive_table.nr, 1) << c.what;
		struct divecomputer *dc = &first()->dc;
		// Has to stop the test on failure, as the count is used as an index next.
		ASSERT_EQ((size_t)dc->samples, c.samples) << c.what;
		const struct sample *last = &dc->sample[c.samples - 1];
		EXPECT_EQ(last->time.seconds, 10 * (int)(c.samples - 1)) << c.what;
		EXPECT_EQ(last->depth.mm, c.depth_mm) << c.what;
		EXPECT_EQ(last->stopdepth.mm, c.stopdepth_mm) << c.what;
		EXPECT_EQ(last->stoptime.seconds, c.stoptime) << c.what;
		if (!c.event) {
			EXPECT_EQ(dc->events, nullptr) << c.what;
			continue;
		}
		ASSERT_NE(dc->events, nullptr) << c.what;
		EXPECT_STREQ(dc->events->name, c.event) << c.what;
		EXPECT_EQ(dc->events->type, c.type) << c.what;
		EXPECT_EQ(dc->events->flags, c.flags) << c.what;
		// An event takes the time of the sample that follows it, here the first.
		EXPECT_EQ(dc->events->time.seconds, 0) << c.what;
		EXPECT_EQ(dc->events->next, nullptr) << c.what;
	}
}

TEST_F(CanTest, SecondSampleByteByModel)
{
	// Gemini: tank pressure falls on c mod 4 = 2, temperature on c mod 4 = 3.
	Dive g(false, {0x40, 0, 0, 0, 0, 0x88, 0, 100, 0});
	CanFile gf;
	gf.add(g);
	ASSERT_EQ(open(gf.build()), 1);
	ASSERT_EQ(first()->dc.samples, 4);
	const struct sample *s = first()->dc.sample;
	EXPECT_EQ(s[0].pressure[0].mbar, 206843);
	// The byte 0x88 on the third sample takes 2 psi off the starting 3000 psi set at 0x3E.
	EXPECT_EQ(s[2].pressure[0].mbar, 206705);     // 2998 psi
	EXPECT_EQ(s[3].temperature.mkelvin, 294261u); // 70 F
	EXPECT_EQ(s[3].time.seconds, 30);
	// Comes from the logbook; the four samples span only 30 seconds.
	EXPECT_EQ(first()->dc.duration.seconds, 30 * 60);

	// Commander: temperature on odd samples, no tank pressure.
	clear_whole_log();
	Dive cm(false, {0x40, 0, 0, 100, 0});
	CanFile cf;
	cf.model = 0;
	cf.add(cm);
	ASSERT_EQ(open(cf.build()), 1);
	ASSERT_EQ(first()->dc.samples, 2);
	EXPECT_EQ(first()->dc.sample[1].temperature.mkelvin, 294261u);
	EXPECT_EQ(first()->dc.sample[1].pressure[0].mbar, 0);
}

// EMC samples are three bytes. The third byte carries the no-deco limit or the stop time in
// minutes less one, low byte in one sample and high byte in the next.
TEST_F(CanTest, EmcNoDecoLimitAndStopTime)
{
	bytes stream;
	stream.insert(stream.end(), {0x40, 0, 0});
	// Filler that brings the sample counter to 20, each one half a foot deeper.
	for (int c = 1; c < 20; c++)
		stream.insert(stream.end(), {0x02, 0, 0});
	stream.insert(stream.end(), {0x00, 0, 4});    // c = 20: limit (4 + 1) minutes
	stream.insert(stream.end(), {0x00, 0, 0});    // c = 21
	// A one-byte event that adds no sample. After it the same third byte is read as stop time
	// instead of no-deco limit.
	stream.insert(stream.end(), {0xC5});	      // in decompression
	stream.insert(stream.end(), {0x00, 0, 9});    // c = 22: stop (9 + 256 + 1) minutes
	stream.insert(stream.end(), {0x00, 0, 1, 0}); // c = 23, its third byte is the high byte above
	Dive d(true, stream);
	// Whole feet in 0x2B and 256ths in 0x2A: 3 + 128 / 256 = 3.5 ft.
	d.set(0x2B, 3), d.set(0x2A, 128); // 3.5 ft
	CanFile f;
	f.version = '3';
	f.add(d);
	ASSERT_EQ(open(f.build()), 1);
	const struct divecomputer *dc = &first()->dc;
	ASSERT_EQ(dc->samples, 24);
	EXPECT_EQ(dc->sample[0].depth.mm, 1067); // 3.5 ft
	EXPECT_EQ(dc->sample[1].depth.mm, 1219);
	EXPECT_EQ(dc->sample[20].ndl.seconds, 300);
	EXPECT_EQ(dc->sample[20].stoptime.seconds, 0);
	EXPECT_FALSE(dc->sample[20].in_deco);
	EXPECT_EQ(dc->sample[22].ndl.seconds, 0);
	EXPECT_EQ(dc->sample[22].stoptime.seconds, (9 + 256 + 1) * 60);
	EXPECT_TRUE(dc->sample[22].in_deco);
	EXPECT_EQ(dc->sample[22].time.seconds, 220);
}

TEST_F(CanTest, DamagedMaximumDepthComesFromTheSamples)
{
	// The start depth is zero, and the steps 0, +10, +2 and -3 ft reach 12 ft at the third sample.
	Dive d(false, {0x40, 0, 0x28, 0, 0x08, 0, 0x4C, 0, 0});
	// With all bits set in the logged maximum depth, the duration also comes from the samples: 30
	// s at the last one, not the logged 30 minutes.
	d.set16(0xA8, 0xFFFF);
	CanFile f;
	f.add(d);
	ASSERT_EQ(open(f.build()), 1);
	const struct divecomputer *dc = &first()->dc;
	ASSERT_EQ(dc->samples, 4);
	EXPECT_EQ(dc->maxdepth.mm, 3658); // 12 ft
	EXPECT_EQ(dc->duration.seconds, 30);
}

TEST_F(CanTest, SurfacePressureFollowsAltitude)
{
	// The value 4 must give 977 mbar, the standard atmosphere at about 1000 ft; zero gives sea
	// level.
	for (auto c : {std::make_pair(0, 1013), std::make_pair(4, 977)}) {
		clear_whole_log();
		Dive d(true, {});
		d.set(0x59, c.first);
		CanFile f;
		f.version = '3';
		f.add(d);
		ASSERT_EQ(open(f.build()), 1);
		EXPECT_EQ(first()->dc.surface_pressure.mbar, c.second) << c.first;
	}
}

TEST_F(CanTest, DiveIdsComeFromTheDiveNumberAndRepeat)
{
	CanFile f;
	Dive a(false, {}), b(false, {});
	b.set16(0x46, 42);
	// Byte 2 is the day in this layout, so the first dive falls on 23 June and the second on 24
	// June.
	a.set(2, 23);
	f.add(a);
	f.add(b);
	std::string path = store(f.build());
	ASSERT_EQ(parse_file(path.c_str()), 0);
	ASSERT_EQ(dive_table.nr, 2);
	uint32_t first_ids[2] = {dive_table.dives[0]->dc.diveid, dive_table.dives[1]->dc.diveid};
	unsigned char hash[20];
	// The id hashes the number as stored, 41 and not 42, low byte first. The first four hash bytes
	// then form the id, lowest first.
	const unsigned char number[2] = {41, 0};
	sha1(number, 2, hash);
	EXPECT_EQ(first_ids[0], (uint32_t)(hash[0] | hash[1] << 8 | hash[2] << 16 | (uint32_t)hash[3] << 24));
	EXPECT_NE(first_ids[0], first_ids[1]);
	// The log is not cleared, so the same dives are appended as entries 2 and 3 and must get the
	// same ids.
	ASSERT_EQ(parse_file(path.c_str()), 0);
	ASSERT_EQ(dive_table.nr, 4);
	EXPECT_EQ(dive_table.dives[2]->dc.diveid, first_ids[0]);
	EXPECT_EQ(dive_table.dives[3]->dc.diveid, first_ids[1]);
}

TEST_F(CanTest, KeysOfEveryLength)
{
	for (size_t len : {1, 2, 5, 256}) {
		clear_whole_log();
		CanFile f;
		f.key.clear();
		// The cast wraps at 256. As 7 is odd, all bytes of the 256-byte key differ, so a wrong key
		// position changes the result.
		for (size_t i = 0; i < len; i++)
			f.key.push_back((uint8_t)(0x35 + 7 * i));
		// An ascent event, then a sample 1.25 ft (381 mm) below a start depth of zero.
		Dive d(false, {0xC1, 0x05, 0x00, 0});
		f.add(d);
		ASSERT_EQ(open(f.build()), 1) << len;
		ASSERT_EQ(dive_table.nr, 1) << len;
		EXPECT_EQ(first()->number, 42) << len;
		EXPECT_EQ(first()->dc.maxdepth.mm, 18288) << len;
		ASSERT_EQ(first()->dc.samples, 1) << len;
		EXPECT_EQ(first()->dc.sample[0].depth.mm, 381) << len;
	}
}

// Declining means returning 0 with no dive added and no error reported, so that another reader can
// try the file.
TEST_F(CanTest, NotACanFileIsLeftToTheNextReader)
{
	CanFile f;
	f.add(Dive(false, {}));
	bytes good = f.build();
	// One byte short of a full offset table.
	bytes small(good.begin(), good.begin() + 0x3FFFF);
	EXPECT_EQ(open(small), 0);
	bytes low = good;
	// The first dive would begin inside the table.
	put32(low, 0, 0x3FFFF);
	EXPECT_EQ(open(low), 0);
	bytes past = good;
	// The first dive would end one byte past the file. A bad end of a later dive is handled
	// differently: the dives before it are kept.
	put32(past, 4, (uint32_t)good.size() + 1);
	EXPECT_EQ(open(past), 0);
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(get_error_string(), "");

	// The opener then reads the file as XML.
	std::string xml = "<divelog program='tolvenmark' version='3'><dives><dive date='2017-06-24' "
			  "time='09:05:00'/></dives></divelog>";
	std::string path = dir.file("dives.CAN");
	write_file(path, xml);
	EXPECT_EQ(parse_file(path.c_str()), 0);
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(CanTest, BadHeadersFailWithoutTouchingTheLog)
{
	struct Case {
		char version;
		size_t header_size;
		const char *message;
	} cases[] = {
	    {'7', 512, "Unknown log format v7"},
	    {'\xC3', 512, "Unknown log format v?"},
	    {'2', 307, "Cochran CAN header is cut short"},
	    {'2', 20, "Cochran CAN header is cut short"},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		// A dive already in the log must survive the failed read.
		ASSERT_NE(one_dive("number='7'"), nullptr);
		CanFile f;
		f.version = c.version;
		f.header_size = c.header_size;
		f.add(Dive(false, {}));
		EXPECT_EQ(parse_file(store(f.build()).c_str()), -1) << c.message;
		EXPECT_EQ(get_error_string().find(c.message) != std::string::npos, true) << c.message;
		ASSERT_EQ(dive_table.nr, 1) << c.message;
		EXPECT_EQ(dive_table.dives[0]->number, 7);
	}
}

// Each damaged file keeps the dives before the damage and reads nothing outside the buffer.
TEST_F(CanTest, DamagedDivesKeepTheOnesBefore)
{
	CanFile f;
	f.add(Dive(false, {0x05, 0, 0}));
	Dive second(false, {0x05, 0, 0});
	second.set16(0x46, 99);
	f.add(second);
	bytes good = f.build();
	// End of the first dive, which is also the start of the second.
	uint32_t start2 = 0x40000 + 512 + (uint32_t)f.dives[0].size();

	// Cut short inside the second dive: the first stays and the cut is said.
	bytes cut(good.begin(), good.end() - 100);
	EXPECT_EQ(open(cut), 1);
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_NE(get_error_string().find("ends inside a dive"), std::string::npos);

	// A range running backwards ends the list.
	clear_whole_log();
	bytes back = good;
	// Byte 8 is entry 2, the end of the second dive, now one below its start.
	put32(back, 8, start2 - 1);
	EXPECT_EQ(open(back), 1);
	EXPECT_EQ(dive_table.nr, 1);

	// A dive too short for its logbook is skipped; the next one is read.
	clear_whole_log();
	CanFile g;
	// Pushed directly, bypassing add(), because these 100 bytes do not even reach the logbook.
	g.dives.push_back(bytes(100, 0));
	g.add(second);
	EXPECT_EQ(open(g.build()), 1);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(first()->number, 100);

	// Sample offsets beyond the dive are held to the dive.
	clear_whole_log();
	CanFile h;
	Dive far(false, {0x40, 0, 0x05, 0, 0});
	put32(far.plain, logbook_at + 0x1E, 10);
	// Set on the plain dive before it is stored. The range from 10 to 0xFFFFFF00 is far larger
	// than the five stream bytes, which hold two samples and the spare byte.
	put32(far.plain, logbook_at + 0x80, 0xFFFFFF00);
	h.add(far);
	EXPECT_EQ(open(h.build()), 1);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(first()->dc.samples, 2);

	// A stop event in the last bytes of the stream keeps its stop time.
	for (size_t tail = 3; tail <= 4; tail++) {
		clear_whole_log();
		CanFile k;
		bytes stream = {0x40, 0x00, 0xAB};
		// tail counts the event byte too, so the five-byte stop event has only three or four bytes
		// here. The sample before it must still be the only one.
		stream.resize(stream.size() + tail - 1, 0x7F);
		k.add(Dive(false, stream));
		EXPECT_EQ(open(k.build()), 1) << tail;
		ASSERT_EQ(dive_table.nr, 1) << tail;
		EXPECT_EQ(first()->dc.samples, 1) << tail;
	}

	// Cut at every length past the header: never a crash, never a dive from beyond the cut.
	for (size_t len = 0x40000 + 300; len < good.size(); len += 211) {
		clear_whole_log();
		bytes part(good.begin(), good.begin() + len);
		int ret = open(part);
		EXPECT_TRUE(ret == 0 || ret == 1 || ret == -1) << len;
		// From start2 on the first dive is whole. The second never is, because len stays below the
		// full size.
		EXPECT_LE(dive_table.nr, len >= start2 ? 1 : 0) << len;
	}
}

} // namespace
