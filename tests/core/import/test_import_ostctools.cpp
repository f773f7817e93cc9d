// OSTC Tools files: a header with dive number and serial, then a Heinrichs Weikamp dive record
// that the library's parser reads. The records are laid out by ostc_records.h.
#include "core/import/import-ostctools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/units.h"
#include "tests/core/ostc_records.h"
#include "support/tempdir.h"
#include "tests/core/xml_helpers.h"

namespace
{

using ostc::bytes;
using ostc::Record;

class OstcToolsTest : public LogTest
{
      protected:
	TempDir dir;

	std::string write(const bytes &content, const std::string &name = "dive.dive")
	{
		std::string path = dir.file(name);
		write_file(path, std::string(content.begin(), content.end()));
		return path;
	}
	int import(const bytes &file)
	{
		get_error_string();
		return ostctools_import(write(file).c_str(), &dive_table);
	}
	struct divecomputer &dc() const { return dive_table.dives[dive_table.nr - 1]->dc; }
	std::vector<std::pair<std::string, std::string>> extra_data() const
	{
		std::vector<std::pair<std::string, std::string>> out;
		for (const struct extra_data *ed = dc().extra_data; ed; ed = ed->next)
			out.emplace_back(ed->key, ed->value);
		return out;
	}
};

// A small dive of the version: down to about 10 m and back.
Record small_dive(unsigned int version)
{
	Record r(version);
	r.sample(500).sample(1000).sample(1010).sample(300);
	return r;
}

TEST_F(OstcToolsTest, FamilyFromTheRecordAndModelFromTheSerial)
{
	struct Case {
		unsigned int version;
		unsigned int serial;
		const char *product; // none: no dive
	} cases[] = {
	    {0x21, 7001, "OSTC 2C"},  {0x21, 7000, "OSTC 2N"},	   {0x21, 2049, "OSTC 2N"},
	    {0x20, 2048, "OSTC Mk2"}, {0x21, 301, "OSTC Mk2"},	   {0x21, 300, "OSTC"},
	    {0x20, 0, "OSTC"},	      {0x22, 65535, "Frog"},	   {0x24, 10001, "OSTC Sport"},
	    {0x24, 10000, "OSTC 3"},  {0x23, 12345, "OSTC Sport"}, {0x25, 12345, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.version << std::dec << " " << c.serial);
		clear_whole_log();
		int ret = import(ostc::tools_file(small_dive(c.version).data(), 42, c.serial));
		if (!c.product) {
			EXPECT_EQ(ret, -1);
			EXPECT_EQ(get_error_string(), "Unknown DC in dive 42");
			EXPECT_EQ(dive_table.nr, 0);
			continue;
		}
		ASSERT_EQ(ret, 0);
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_EQ(get_error_string(), "");
		EXPECT_EQ(dc().model,
			  "Heinrichs Weikamp " + std::string(c.product) + " (Imported from OSTCTools)");
		EXPECT_EQ(dc().serial, std::to_string(c.serial));
		EXPECT_EQ(dive_table.dives[0]->number, 42);
		EXPECT_EQ(dc().samples, 4);
		// Every version but 0x24 stores the end of the dive; 0x20 knows the duration to the
		// second, the others to the minute.
		long start = c.version == 0x24 ? 1718448300 : c.version == 0x20 ? 1718445870 : 1718445900;
		EXPECT_EQ(dc().when, start);
	}
}

TEST_F(OstcToolsTest, ReadsTheDiveTheComputerRecorded)
{
	Record r(0x23);
	r.descriptor(0, 2, 1); // a temperature with every sample
	r.sample(500, {0xAF, 0x00}).sample(1500, {0xAA, 0x00}).sample(800, {0xB4, 0x00});
	bytes file = ostc::tools_file(r.data(), 77, 0);
	file[265] = 0x39;
	file[266] = 0x30;
	ASSERT_EQ(import(file), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *dive = dive_table.dives[0];
	EXPECT_EQ(dive->number, 77);
	EXPECT_EQ(dive->when, 1718445900);
	EXPECT_STREQ(dc().serial, "12345");
	EXPECT_STREQ(dc().fw_version, "3.10");
	EXPECT_EQ(dc().deviceid, calculate_string_hash("12345"));
	EXPECT_EQ(dc().maxdepth.mm, 18500);
	EXPECT_EQ(dc().watertemp.mkelvin, C_to_mkelvin(17.5));
	EXPECT_EQ(dc().salinity, 10300);
	EXPECT_EQ(dc().surface_pressure.mbar, 1013);
	EXPECT_EQ(dc().divemode, OC);
	const int o2[] = {210, 320, 500, 1000, 180}, he[] = {0, 0, 0, 0, 350};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(dive->cylinder[i].gasmix.o2.permille, i == 0 ? 0 : o2[i]) << i; // 21 % is air
		EXPECT_EQ(dive->cylinder[i].gasmix.he.permille, he[i]) << i;
	}
	ASSERT_EQ(dc().samples, 3);
	const unsigned int depths[] = {500, 1500, 800};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(dc().sample[i].time.seconds, 10 * (i + 1));
		EXPECT_EQ(dc().sample[i].depth.mm, ostc::depth_mm(depths[i])) << i;
		EXPECT_EQ(dc().sample[i].cns, 12);
	}
	EXPECT_EQ(dc().sample[1].temperature.mkelvin, C_to_mkelvin(17.0));
	// The parser's serial placeholder "0" made way for the file's serial, at the end.
	auto extra = extra_data();
	ASSERT_FALSE(extra.empty());
	EXPECT_EQ(extra.back(), std::make_pair(std::string("Serial"), std::string("12345")));
	int serials = 0;
	for (const auto &e : extra)
		serials += e.first == "Serial";
	EXPECT_EQ(serials, 1);
	EXPECT_EQ(extra.front().first, "Battery at end");
}

TEST_F(OstcToolsTest, TheRecordEndsAtTheMarker)
{
	// A stored depth of 0x01FD holds a lone FD that must not end the record.
	Record lone = small_dive(0x21);
	lone.sample(0x01FD);
	bytes trailing = small_dive(0x22).data();
	trailing.insert(trailing.end(), {0x11, 0xFD, 0x22, 0x33});
	Record unmarked = small_dive(0x24);
	unmarked.marker = false;
	struct Case {
		const char *name;
		bytes record;
		int samples;
		const char *error;
	} cases[] = {
	    {"lone FD", lone.data(), 5, ""},
	    {"bytes after the marker", trailing, 4, ""},
	    {"no marker", unmarked.data(), 4, "Error - Data format error - parsing dive 7"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_whole_log();
		ASSERT_EQ(import(ostc::tools_file(c.record, 7, 4000)), 0);
		std::string error = get_error_string();
		EXPECT_NE(error.find(c.error), std::string::npos) << error;
		if (!*c.error) {
			EXPECT_EQ(error, "");
		}
		ASSERT_EQ(dive_table.nr, 1); // a dive the parser stumbled over is still added
		EXPECT_EQ(dc().samples, c.samples);
		EXPECT_STREQ(dc().serial, "4000");
	}
	EXPECT_EQ(dc().sample[3].depth.mm, ostc::depth_mm(300));
	EXPECT_EQ(extra_data().back(), std::make_pair(std::string("Serial"), std::string("4000")));
}

TEST_F(OstcToolsTest, AnImpossibleDateIsAHeaderError)
{
	// Month 25 in a header that holds the end of the dive: no start time can be made of it, the
	// header is given up and the samples are still read.
	for (unsigned int version : {0x21u, 0x23u}) {
		SCOPED_TRACE(version);
		clear_whole_log();
		Record r = small_dive(version);
		r.put(version == 0x21 ? 3 : 13, {25});
		ASSERT_EQ(import(ostc::tools_file(r.data(), 4, 700)), 0);
		EXPECT_EQ(get_error_string(),
			  "Error parsing the dive header data. Dive # 4\nStatus = Data format error");
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_EQ(dc().when, 0);
		EXPECT_EQ(dc().samples, 4);
	}
}

// An OSTC3 record of exactly total bytes: plain samples, one of them with skipped payload bytes to
// reach the size.
bytes record_of_size(size_t total, bool marker)
{
	Record r(0x23);
	r.marker = marker;
	size_t fill = total - 261 - (marker ? 2 : 0);
	size_t payload = fill % 3;
	r.sample(0x0100, bytes(payload, 0));
	for (size_t i = 0; i < (fill - 3 - payload) / 3; i++)
		r.sample(0x0100);
	bytes out = r.data();
	EXPECT_EQ(out.size(), total);
	return out;
}

TEST_F(OstcToolsTest, RecordsLongerThanTheBufferAreRejected)
{
	struct Case {
		size_t size;
		bool marker;
		bool accepted;
	} cases[] = {
	    {OSTCTOOLS_RECORD_MAX, true, true},	      {OSTCTOOLS_RECORD_MAX + 1, true, false},
	    {OSTCTOOLS_RECORD_MAX - 2, false, true}, // two zeros fit after it
	    {OSTCTOOLS_RECORD_MAX - 1, false, false}, {3 * OSTCTOOLS_RECORD_MAX, false, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.size << (c.marker ? " with marker" : " without"));
		clear_whole_log();
		int ret = import(ostc::tools_file(record_of_size(c.size, c.marker), 9, 500));
		std::string error = get_error_string();
		if (c.accepted) {
			EXPECT_EQ(ret, 0);
			EXPECT_EQ(dive_table.nr, 1);
			EXPECT_EQ(error.find("longer"), std::string::npos) << error;
		} else {
			EXPECT_EQ(ret, -1);
			EXPECT_EQ(dive_table.nr, 0);
			EXPECT_EQ(error, "Error - the record of dive 9 is longer than 65536 bytes; the dive "
					 "is not imported");
		}
	}
}

TEST_F(OstcToolsTest, FilesThatCannotBeReadOrHoldNoDive)
{
	std::string missing = dir.file("missing.dive");
	EXPECT_EQ(ostctools_import(missing.c_str(), &dive_table), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(ostctools_import(dir.path().c_str(), &dive_table), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + dir.path() + "'");

	// Files that end before the record, or whose record has no end marker and no known
	// computer, are no OSTC Tools dives at all.
	bytes header(259, 0);
	header[258] = 5;
	bytes junk(600, 0x41);
	for (const bytes &file : {header, bytes(), junk}) {
		std::string path = write(file);
		EXPECT_EQ(ostctools_import(path.c_str(), &dive_table), -1);
		std::string err = get_error_string();
		EXPECT_EQ(err.find("'" + path + "' is not a dive log this program knows: "), 0u) << err;
	}
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(OstcToolsTest, OpenedAsAFileTheDivesJoinTheLogInOrder)
{
	Record later = small_dive(0x24);
	later.put(13, {7}); // a month later
	std::string first = write(ostc::tools_file(later.data(), 2, 12000), "b.DIVE");
	std::string second = write(ostc::tools_file(small_dive(0x24).data(), 1, 12000), "a.Dive");
	std::string unknown = write(ostc::tools_file(small_dive(0x25).data(), 3, 12000), "c.dive");
	EXPECT_EQ(parse_file(first.c_str()), 0);
	EXPECT_EQ(parse_file(second.c_str()), 0);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_table.dives[0]->number, 1);
	EXPECT_EQ(dive_table.dives[1]->number, 2);
	EXPECT_TRUE(unsaved_changes());
	// A file without a dive leaves the log as it was.
	EXPECT_EQ(parse_file(unknown.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Unknown DC in dive 3");
	EXPECT_EQ(dive_table.nr, 2);
}

// Writes the seed corpus of the fuzz target when FUZZ_SEED_DIR names its folder
// (tests/data/fuzz/fuzz_ostctools).
TEST_F(OstcToolsTest, WriteFuzzSeeds)
{
	const char *seeds = getenv("FUZZ_SEED_DIR");
	if (!seeds)
		GTEST_SKIP() << "FUZZ_SEED_DIR not set";
	auto seed = [&](const std::string &name, const bytes &record, unsigned int serial) {
		bytes file = ostc::tools_file(record, 12, serial);
		EXPECT_EQ(import(file), 0) << name; // each seed is a dive
		write_file(std::string(seeds) + "/seed-" + name, std::string(file.begin(), file.end()));
	};
	Record ostc(0x21);
	ostc.descriptor(0, 2, 1).sample(600, {0xC8, 0x00}).sample(900, {0xBE, 0x00}, false);
	seed("ostc-0x21", ostc.data(), 7001);
	seed("ostc-0x20", small_dive(0x20).data(), 250);
	seed("frog-0x22", small_dive(0x22).data(), 100);
	Record ostc3(0x23);
	ostc3.descriptor(1, 2, 1).descriptor(3, 3, 2).sample(800, {3, 2}).sample(900, {6, 4, 120, 121, 119});
	seed("ostc3-0x23", ostc3.data(), 9000);
	Record unmarked = small_dive(0x24);
	unmarked.marker = false;
	seed("ostc3-0x24-no-marker", unmarked.data(), 10001);
}

} // namespace
