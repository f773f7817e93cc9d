// Divesoft DLF files: header, samples, events, positions, and damaged files. The files are laid
// out byte by byte here from the format's tables.
#include "core/import/import-dlf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

// Builds a DLF file in memory: a 32-byte header from the constructor, then 16-byte records
// appended by record(), sample() and event(). These three return the object, so a file can be
// written as one chain that ends in parse(). Numbers are stored low byte first. The bytes are
// public, which the tests use to damage a finished file.
struct Dlf {
	std::vector<unsigned char> bytes;

	// Header: serial, start (seconds since 2000), duration bytes 12..14, mode byte, depth in cm,
	// surface pressure as stored (millibar × 10).
	explicit Dlf(int mode = 0x00, unsigned serial = 1234, uint32_t start = 600000000,
		     std::vector<unsigned char> duration = {0x10, 0x0E, 0x01}, unsigned maxdepth_cm = 2345,
		     unsigned surface = 10130)
	{
		bytes.assign(32, 0);
		memcpy(bytes.data(), "DivE", 4);
		put16(6, serial);
		put32(8, start);
		// Three bytes are read here, so the duration passed in must not be shorter.
		for (size_t i = 0; i < 3; i++)
			bytes[12 + i] = duration[i];
		bytes[15] = (unsigned char)mode;
		put16(20, maxdepth_cm);
		put16(24, surface);
	}
	// Overwrites two bytes that must already exist, as it does not grow the buffer. Bits above the
	// sixteenth are dropped.
	void put16(size_t at, unsigned v)
	{
		bytes[at] = v & 0xFF;
		bytes[at + 1] = (v >> 8) & 0xFF;
	}
	void put32(size_t at, uint32_t v)
	{
		put16(at, v & 0xFFFF);
		put16(at + 2, v >> 16);
	}
	// A record of kind at time (17 bits) with sub-kind; b[3..15] as given from b[3] on.
	Dlf &record(int kind, unsigned time, int subkind, std::vector<unsigned char> rest = {})
	{
		size_t at = bytes.size();
		// The added bytes are zero, so whatever rest does not cover reads as 0.
		bytes.resize(at + 16, 0);
		// The time is spread over three bytes: its low 4 bits sit above the kind, the next 8 fill
		// the second byte, and the top 5 share the third with the sub-kind. Time 20 (0x14) with
		// kind 0 and sub-kind 0 gives 0x40, 0x01, 0x00.
		bytes[at] = (unsigned char)(kind | (time & 0x0F) << 4);
		bytes[at + 1] = (time >> 4) & 0xFF;
		bytes[at + 2] = (unsigned char)(((time >> 12) & 0x1F) | subkind << 5);
		// Behind the three bytes of the record head there is room for 13 more; further ones are
		// ignored, so the write stays inside the record.
		for (size_t i = 0; i < rest.size() && i < 13; i++)
			bytes[at + 3 + i] = rest[i];
		return *this;
	}
	// Kind 0 with the depth in b[4] and b[5], low byte first: 500 cm is stored as F4 01.
	Dlf &sample(unsigned time, unsigned depth_cm, int subkind = 0)
	{
		return record(0, time, subkind,
			      {0, (unsigned char)(depth_cm & 0xFF), (unsigned char)(depth_cm >> 8)});
	}
	// Kind 1 with the code in b[4]. The parameters are named after their place, b[6] to b[8]; b[3]
	// and b[5] stay 0.
	Dlf &event(unsigned time, int code, int p6 = 0, int p7 = 0, int p8 = 0)
	{
		return record(
		    1, time, 0,
		    {0, (unsigned char)code, 0, (unsigned char)p6, (unsigned char)p7, (unsigned char)p8});
	}
	int parse() const { return parse_dlf_buffer(bytes.data(), bytes.size()); }
};

class DlfTest : public LogTest
{
      protected:
	struct dive *dive() const { return dive_table.nr ? dive_table.dives[dive_table.nr - 1] : nullptr; }
	// Walks the linked list, so the names come in list order. The log must hold a dive, as the
	// result of dive() is used without a check for null.
	std::vector<std::string> event_names() const
	{
		std::vector<std::string> names;
		for (const struct event *ev = dive()->dc.events; ev; ev = ev->next)
			names.push_back(ev->name);
		return names;
	}
};

TEST_F(DlfTest, HeaderGivesTheDiveAndItsComputer)
{
	// Without samples, so that the duration is the header's.
	ASSERT_EQ(Dlf().parse(), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive()->dc;
	EXPECT_STREQ(dc.model, "DLF import");
	EXPECT_STREQ(dc.serial, "1234");
	// The header counts seconds from the start of 2000 and dive times count from 1970; 946684800 s
	// lie between the two.
	EXPECT_EQ(dive()->when, 600000000 + 946684800);
	EXPECT_EQ(dc.when, dive()->when);
	EXPECT_EQ(parse_dlf_timestamp(Dlf().bytes.data() + 8), 600000000 + 946684800);
	// Bytes 12 and 13 give 0x0E10 = 3600. With the 1 in byte 14 taken as bit 16, the result would
	// be 69136.
	EXPECT_EQ(dc.duration.seconds, 3600); // the lowest bit of byte 14 does not count
	EXPECT_EQ(dc.maxdepth.mm, 23450);
	EXPECT_EQ(dc.surface_pressure.mbar, 1013);
	EXPECT_EQ(dc.divemode, OC);
	EXPECT_EQ(dc.no_o2sensors, 0);

	// Bits 4 and 5 of the mode byte choose the mode. 0xCF has every bit set except these two and
	// still gives OC, so the other bits must not matter. CCR and PSCR get one oxygen sensor, the
	// other modes none.
	struct Mode {
		int bits;
		enum dive_comp_type mode;
		int sensors;
	} modes[] = {{0x10, CCR, 1}, {0x20, FREEDIVE, 0}, {0x30, PSCR, 1}, {0xCF, OC, 0}};
	for (const Mode &m : modes) {
		// Without this, dives of earlier rounds would still be in the log and the count of 1 below
		// would not hold.
		clear_whole_log();
		ASSERT_EQ(Dlf(m.bits).sample(10, 500).parse(), 0);
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_EQ(dive()->dc.divemode, m.mode) << m.bits;
		EXPECT_EQ(dive()->dc.no_o2sensors, m.sensors) << m.bits;
	}
}

TEST_F(DlfTest, SamplesCarryTheirFields)
{
	// Mode 0x10 is CCR, which the check of the oxygen sensor below needs.
	Dlf f(0x10);
	// depth 12.34 m, sensor 1200 mbar, NDL 5 min, TTS 65 min, −2.1 °C, stop at 3 m
	f.record(0, 20, 0, {0, 0xD2, 0x04, 0xE0, 0x2E, 0x05, 0x04, 0x51, 0x21, 0x2C, 0x01});
	f.record(0, 30, 1, {0, 0x10, 0x04, 0xE0, 0x2E, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});
	ASSERT_EQ(f.parse(), 0);
	ASSERT_EQ(dive()->dc.samples, 2);
	const struct sample &a = dive()->dc.sample[0];
	EXPECT_EQ(a.time.seconds, 20);
	EXPECT_EQ(a.depth.mm, 12340);
	// The bytes E0 2E are 0x2EE0 = 12000, in tenths of a millibar.
	EXPECT_EQ(a.o2sensor[0].mbar, 1200);
	// The bytes 05 04 51 21, low byte first, make 0x21510405. The lowest ten bits are 5, the NDL
	// in minutes, and the next ten are 65, the TTS in minutes.
	EXPECT_EQ(a.ndl.seconds, 5 * 60);
	EXPECT_EQ(a.tts.seconds, 65 * 60);
	// Above those twenty bits stands 0x215: 0x200 marks a negative value, and 0x15 = 21 is its
	// size in tenths of a degree.
	EXPECT_EQ(a.temperature.mkelvin, 273150u - 2100);
	EXPECT_EQ(a.stopdepth.mm, 3000);
	EXPECT_TRUE(a.in_deco);
	// Sub-kind 1 keeps the previous NDL, TTS and temperature.
	const struct sample &b = dive()->dc.sample[1];
	EXPECT_EQ(b.time.seconds, 30);
	EXPECT_EQ(b.depth.mm, 10400);
	EXPECT_EQ(b.ndl.seconds, a.ndl.seconds);
	EXPECT_EQ(b.tts.seconds, a.tts.seconds);
	// The fixup blanks a repeated temperature; the record's own bits are not taken.
	EXPECT_NE(b.temperature.mkelvin, 222050u);
	// Unlike NDL and TTS, the stop is not carried over from the sample before, which had one at 3
	// m.
	EXPECT_EQ(b.stopdepth.mm, 0);
	EXPECT_FALSE(b.in_deco);

	// Open circuit: the oxygen sensor reading is not taken.
	clear_whole_log();
	Dlf oc;
	oc.record(0, 20, 0, {0, 0xD2, 0x04, 0xE0, 0x2E});
	ASSERT_EQ(oc.parse(), 0);
	EXPECT_EQ(dive()->dc.sample[0].o2sensor[0].mbar, 0);
}

TEST_F(DlfTest, EventCodesGiveTheirNames)
{
	// The parameters change their meaning with the code: p6 is the setpoint for 1 and 2, p6 and p7
	// are oxygen and helium for 23 and 24, and p7 and p8 are the pair printed by 27. Code 18
	// leaves no event at all, while 0 and 200 leave one with an empty name.
	struct Case {
		int code, p6, p7, p8;
		std::vector<std::string> names;
	} cases[] = {
	    {1, 130, 0, 0, {"Setpoint Manual"}},
	    {2, 120, 1, 0, {"Setpoint Auto Auto Start"}},
	    {2, 120, 6, 0, {"Setpoint Auto Auto SP Low"}},
	    {2, 120, 9, 0, {"Setpoint Auto"}},
	    {3, 0, 0, 0, {"OC"}},
	    {6, 0, 0, 0, {"Start"}},
	    {17, 0, 0, 0, {"Inconsistent"}},
	    {18, 0, 0, 0, {}},
	    {19, 0, 0, 0, {"SCR"}},
	    {22, 0, 0, 0, {"Fatal"}},
	    {23, 21, 35, 0, {"gaschange"}},
	    {24, 21, 35, 3, {"gaschange", "Change Mode: mCCR"}},
	    {24, 21, 35, 9, {"gaschange", "Change Mode"}},
	    {25, 0, 0, 0, {"CCR O2 solenoid opened/closed"}},
	    {26, 0, 0, 0, {"User mark"}},
	    {27, 0, 30, 85, {"GF Switch (30/85)"}},
	    {27, 1, 40, 70, {"Bailout, GF Switch (40/70)"}},
	    {29, 0, 0, 0, {"HS Up"}},
	    {30, 45, 0, 0, {"CNS 45%"}},
	    {0, 0, 0, 0, {""}},
	    {200, 0, 0, 0, {""}},
	};
	// A first gas change gives the dive a 21/35 cylinder: the fixup drops gas changes that no
	// cylinder fits, and gives those without a cylinder the nearest one.
	for (const Case &c : cases) {
		clear_whole_log();
		ASSERT_EQ(
		    Dlf().sample(10, 500).event(11, 5, 21, 35).event(12, c.code, c.p6, c.p7, c.p8).parse(),
		    0);
		ASSERT_EQ(dive_table.nr, 1);
		std::vector<std::string> names = event_names();
		// The first event is the gas change at 11 s. It is removed so that just the events of the
		// tested code remain, and erasing from an empty vector would be undefined, hence the
		// ASSERT.
		ASSERT_FALSE(names.empty());
		names.erase(names.begin());
		EXPECT_EQ(names, c.names) << "code " << c.code;
		for (const struct event *ev = dive()->dc.events->next; ev; ev = ev->next) {
			EXPECT_EQ(ev->time.seconds, 12);
			// A gas change carries its packed mix and codes 1 and 2 carry the setpoint. For the
			// rest 0 is expected, even where parameters went into the name, as with 27 and 30.
			int value = !strcmp(ev->name, "gaschange") ? c.p6 + c.p7 * 65536
				    : c.code <= 2		   ? c.p6
								   : 0;
			EXPECT_EQ(ev->value, value) << c.code;
			if (!strcmp(ev->name, "gaschange")) {
				EXPECT_EQ(ev->type, 25) << c.code;
				EXPECT_EQ(ev->gas.index, 0) << c.code;
			}
		}
	}
}

TEST_F(DlfTest, SetpointRepeatsThePreviousSample)
{
	// The setpoint event brings no depth of its own, so it becomes a third sample that repeats the
	// one at 20 s, including that time instead of 25 s. The 130 counts hundredths of a bar, which
	// gives 1300 mbar. The sample it repeats must stay without a setpoint.
	ASSERT_EQ(Dlf(0x10).sample(10, 500).sample(20, 800).event(25, 1, 130).parse(), 0);
	ASSERT_EQ(dive()->dc.samples, 3);
	const struct sample &s = dive()->dc.sample[2];
	EXPECT_EQ(s.time.seconds, 20);
	EXPECT_EQ(s.depth.mm, 8000);
	EXPECT_EQ(s.setpoint.mbar, 1300);
	EXPECT_EQ(dive()->dc.sample[1].setpoint.mbar, 0);
}

TEST_F(DlfTest, GasChangesShareCylindersAndNeverAddATwentyFirst)
{
	Dlf f;
	// The third change goes back to 32 % and must find cylinder 0 again instead of taking a new
	// one.
	f.sample(10, 500).event(20, 5, 32, 0).event(30, 5, 50, 0).event(40, 5, 32, 0);
	ASSERT_EQ(f.parse(), 0);
	std::vector<int> indexes;
	for (const struct event *ev = dive()->dc.events; ev; ev = ev->next)
		indexes.push_back(ev->gas.index);
	EXPECT_EQ(indexes, (std::vector<int>{0, 1, 0}));
	EXPECT_EQ(dive()->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(dive()->cylinder[1].gasmix.o2.permille, 500);

	// Twenty-one mixes: the last change has no cylinder.
	clear_whole_log();
	Dlf many;
	many.sample(10, 500);
	// Helium stays at 10 % while oxygen runs from 21 to 41 %, so no two mixes are alike. Cylinder
	// 19 gets 21 + 19 = 40 %, and the mix with 41 % comes too late for a slot.
	for (int i = 0; i < 21; i++)
		many.event(20 + i, 5, 21 + i, 10);
	ASSERT_EQ(many.parse(), 0);
	indexes.clear();
	for (const struct event *ev = dive()->dc.events; ev; ev = ev->next)
		indexes.push_back(ev->gas.index);
	ASSERT_EQ(indexes.size(), 21u);
	EXPECT_EQ(indexes[19], 19);
	EXPECT_EQ(nr_cylinders(dive()), 20);
	EXPECT_EQ(dive()->cylinder[19].gasmix.o2.permille, 400);
	// Left without a cylinder, the fixup gives it the nearest mix.
	EXPECT_EQ(indexes[20], 19);
}

TEST_F(DlfTest, IgnoredKindsChangeNothing)
{
	Dlf plain;
	plain.sample(10, 500).sample(20, 700);
	Dlf noisy;
	noisy.sample(10, 500);
	// Kind 7 is tried with sub-kind 3, because with 4 it would be a position and give the dive a
	// site, as the next test shows.
	for (int kind : {6, 7, 8, 9, 12, 15})
		noisy.record(kind, 15, kind == 7 ? 3 : 4, {0, 1, 2, 3, 4, 5, 6, 7, 8});
	noisy.sample(20, 700);
	ASSERT_EQ(plain.parse(), 0);
	ASSERT_EQ(noisy.parse(), 0);
	ASSERT_EQ(dive_table.nr, 2);
	for (int i = 0; i < 2; i++) {
		const struct dive *d = dive_table.dives[i];
		EXPECT_EQ(d->dc.samples, 2);
		EXPECT_EQ(d->dc.events, nullptr);
		EXPECT_EQ(d->dive_site_uuid, 0u);
	}
	EXPECT_EQ(dive_site_table.nr, 0);
}

TEST_F(DlfTest, PositionRecordGivesTheSite)
{
	Dlf f;
	int32_t lat = -33867000, lon = 151207000;
	std::vector<unsigned char> rest(13, 0);
	for (int i = 0; i < 4; i++) {
		// The cast to unsigned makes the shift of the negative latitude well defined. Since rest
		// begins at b[3], the latitude goes to b[4] to b[7] and the longitude to b[8] to b[11],
		// both in millionths of a degree.
		rest[1 + i] = (uint32_t)lat >> (8 * i) & 0xFF;
		rest[5 + i] = (uint32_t)lon >> (8 * i) & 0xFF;
	}
	f.sample(10, 500).record(7, 12, 4, rest);
	testing::internal::CaptureStdout();
	ASSERT_EQ(f.parse(), 0);
	std::string out = testing::internal::GetCapturedStdout();
	// With a start position of 0, rfind can match at the very beginning of the output and nowhere
	// else.
	EXPECT_EQ(out.rfind("gps: ", 0), 0u) << out;
	const struct dive_site *ds = get_dive_site_by_uuid(dive()->dive_site_uuid);
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->latitude.udeg, lat);
	EXPECT_EQ(ds->longitude.udeg, lon);
	EXPECT_EQ(ds->name, nullptr);
}

TEST_F(DlfTest, DamagedFilesAreRefusedWithoutCostingTheLog)
{
	TempDir dir;
	ASSERT_EQ(Dlf().sample(10, 500).parse(), 0);
	ASSERT_EQ(dive_table.nr, 1);
	// Takes away any report still pending, so that the checks below see just their own.
	get_error_string();

	Dlf wrong;
	// The four letters at the start are compared with case, so "Dive" is refused.
	wrong.bytes[3] = 'e';
	std::vector<unsigned char> short_header = Dlf().bytes;
	short_header.resize(31);
	std::vector<std::vector<unsigned char>> bad = {wrong.bytes, short_header, {'D', 'i', 'v', 'E'}};
	for (const auto &bytes : bad) {
		std::string path = dir.file("bad.DLF");
		write_file(path, std::string(bytes.begin(), bytes.end()));
		EXPECT_EQ(parse_file(path.c_str()), -1) << bytes.size();
		std::string err = get_error_string();
		EXPECT_NE(err.find("is no Divesoft DLF dive file"), std::string::npos) << err;
		EXPECT_NE(err.find(path), std::string::npos) << err;
		EXPECT_EQ(dive_table.nr, 1);
		// The parser itself refuses the same bytes, not just the file opener.
		EXPECT_EQ(parse_dlf_buffer(bytes.data(), bytes.size()), -1);
	}

	// A partial record at the end is left out; the whole ones before it are read.
	Dlf cut(0, 1234, 700000000);
	cut.sample(10, 500).sample(20, 600);
	// Two records make 32 bytes after the header; this leaves 13 of the 16 bytes of the second.
	cut.bytes.resize(cut.bytes.size() - 3);
	std::string path = dir.file("cut.dlf");
	write_file(path, std::string(cut.bytes.begin(), cut.bytes.end()));
	EXPECT_EQ(parse_file(path.c_str()), 0);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(get_error_string(), "");
	// Adding up both dives keeps the check independent of their order in the table: one sample
	// from the first dive, one from the cut file.
	int samples = dive_table.dives[0]->dc.samples + dive_table.dives[1]->dc.samples;
	EXPECT_EQ(samples, 1 + 1);
}

} // namespace
