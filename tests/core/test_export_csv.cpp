// Our CSV exports read back through our CSV imports: the dive list of a log without dive
// numbers, and the samples of several dives in one file.
#include "core/save-xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divesite.h"
#include "core/import/import-csv.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// Two dives without numbers, as a diver who never numbered them keeps them.
const char *unnumbered_log =
    "<divelog program='tolvenmark' version='3'>\n<divesites>\n"
    "<site uuid='    1a2b' name='Quarry' gps='47.100000 8.200000'/>\n</divesites>\n<dives>\n"
    "<dive rating='3' visibility='4' divesiteid='    1a2b' date='2017-06-24' time='09:05:00' "
    "duration='40:00 min'>\n"
    "  <buddy>Jane Doe</buddy>\n  <notes>first</notes>\n"
    "  <cylinder size='12.0 l' o2='32.0%' start='200.0 bar' end='60.0 bar' />\n"
    "  <divecomputer model='Perdix'>\n  <depth max='20.5 m' mean='10.25 m' />\n"
    "  <sample time='0:00 min' depth='0.0 m' temp='20.0 C' pressure='200.0 bar' />\n"
    "  <sample time='1:00 min' depth='10.0 m' />\n"
    "  <sample time='20:00 min' depth='20.5 m' pressure='150.0 bar' />\n"
    "  <sample time='40:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n</dive>\n"
    "<dive date='2017-06-24' time='14:30:00' duration='30:00 min'>\n"
    "  <notes>second</notes>\n"
    "  <divecomputer model='Perdix'>\n  <depth max='12.0 m' mean='6.0 m' />\n"
    "  <sample time='0:00 min' depth='0.0 m' />\n"
    "  <sample time='15:00 min' depth='12.0 m' />\n"
    "  <sample time='30:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n</dive>\n"
    "</dives>\n</divelog>\n";

struct DiveSeen {
	int number;
	timestamp_t when;
	int duration, maxdepth;
	std::string notes;
	std::vector<std::pair<int, int>> samples; // time, depth
	bool operator==(const DiveSeen &o) const
	{
		return number == o.number && when == o.when && duration == o.duration &&
		       maxdepth == o.maxdepth && notes == o.notes && samples == o.samples;
	}
};

std::ostream &operator<<(std::ostream &os, const DiveSeen &d)
{
	os << "{#" << d.number << " at " << d.when << ", " << d.duration << " s, " << d.maxdepth << " mm, '"
	   << d.notes << "', samples";
	for (const auto &s : d.samples)
		os << " " << s.first << ":" << s.second;
	return os << "}";
}

std::vector<DiveSeen> seen(bool with_samples)
{
	std::vector<DiveSeen> dives;
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		DiveSeen s{d->number, d->when, d->duration.seconds, d->maxdepth.mm, d->notes ? d->notes : "",
			   {}};
		for (int n = 0; with_samples && n < d->dc.samples; n++)
			s.samples.emplace_back(d->dc.sample[n].time.seconds, d->dc.sample[n].depth.mm);
		dives.push_back(s);
	}
	return dives;
}

class CsvRoundTrip : public LogTest
{
      protected:
	TempDir dir;

	void SetUp() override
	{
		LogTest::SetUp();
		ASSERT_EQ(read(unnumbered_log), 0);
		ASSERT_EQ(dive_table.nr, 2);
	}
	std::string exported(const char *sheet)
	{
		std::string name = dir.file(std::string("out-") + sheet);
		EXPECT_EQ(export_dives_xslt(name.c_str(), false, 0, sheet), 0) << get_error_string();
		return name;
	}
	// Imports the file with the template and parameters (values as a caller hands them in).
	static int import(const std::string &path, const char *csvtemplate,
			  const std::vector<std::pair<const char *, const char *>> &params)
	{
		std::vector<const char *> list(2 * params.size() + 8, nullptr);
		for (size_t i = 0; i < params.size(); i++) {
			list[2 * i] = params[i].first;
			list[2 * i + 1] = strdup(params[i].second);
		}
		return parse_csv_file(path.c_str(), list.data(), (int)(2 * params.size()), csvtemplate);
	}
};

// The dive list writes an empty number for a dive without one; its lines are dives all the same.
TEST_F(CsvRoundTrip, DiveListWithoutNumbers)
{
	std::vector<DiveSeen> before = seen(false);
	const struct dive *first = dive_table.dives[0];
	const int size = first->cylinder[0].type.size.mliter, start = first->cylinder[0].start.mbar,
		  end = first->cylinder[0].end.mbar, o2 = first->cylinder[0].gasmix.o2.permille,
		  mean = first->dc.meandepth.mm;
	std::string path = exported("xml2manualcsv.xslt");

	clear_whole_log();
	ASSERT_EQ(import(path, "TolvenmarkCSV", {{"separatorIndex", "0"}}), 0) << get_error_string();
	ASSERT_EQ(seen(false), before);
	const struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->dc.meandepth.mm, mean);
	EXPECT_EQ(d->rating, 3);
	EXPECT_EQ(d->visibility, 4);
	EXPECT_STREQ(d->buddy, "Jane Doe");
	EXPECT_STREQ(get_dive_location(d), "Quarry");
	EXPECT_EQ(d->cylinder[0].type.size.mliter, size);
	EXPECT_EQ(d->cylinder[0].start.mbar, start);
	EXPECT_EQ(d->cylinder[0].end.mbar, end);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, o2);
}

// The samples of several dives in one file are as many dives: told apart by their number, date
// and start columns where the import is given them, else by a time that runs back. A dive the
// file gives no start of begins a minute after the one before it ends.
TEST_F(CsvRoundTrip, ProfileOfTwoDives)
{
	std::vector<DiveSeen> before = seen(true);
	for (DiveSeen &d : before)
		d.notes.clear();
	std::string path = exported("xml2csv.xslt");
	const std::vector<std::pair<const char *, const char *>> columns = {{"timeField", "3"},
									    {"depthField", "4"},
									    {"tempField", "5"},
									    {"pressureField", "6"},
									    {"separatorIndex", "1"}};
	struct Case {
		const char *name;
		std::vector<std::pair<const char *, const char *>> identity;
		timestamp_t second_start;
	} cases[] = {
	    {"number, date and start",
	     {{"numberField", "0"}, {"dateField", "1"}, {"datefmt", "2"}, {"starttimeField", "2"}},
	     before[1].when},
	    {"time alone",
	     {{"date", "20170624"}, {"time", "10905"}},
	     before[0].when + before[0].samples.back().first + 60},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_whole_log();
		auto params = c.identity;
		params.insert(params.end(), columns.begin(), columns.end());
		ASSERT_EQ(import(path, "csv", params), 0) << get_error_string();
		std::vector<DiveSeen> after = seen(true);
		ASSERT_EQ(after.size(), 2u);
		std::vector<DiveSeen> expected = before;
		expected[1].when = c.second_start;
		EXPECT_EQ(after, expected);
		EXPECT_EQ(dive_table.dives[0]->dc.sample[0].temperature.mkelvin, 293150u);
		EXPECT_EQ(dive_table.dives[0]->dc.sample[2].pressure[0].mbar, 150000);
	}
}

// One clock for the whole file: the samples leap over the pause between two dives, and the
// second dive keeps its place on that clock with its own time starting at its first sample.
TEST_F(CsvRoundTrip, ProfileWhoseTimeLeaps)
{
	clear_whole_log();
	std::string path = dir.file("clock.csv");
	write_file(path, "time,depth\n0:00:00,0\n0:01:00,10\n0:35:00,0\n5:25:00,0\n5:26:00,8\n5:55:00,0\n");
	ASSERT_EQ(import(path, "csv",
			 {{"date", "20170624"}, {"time", "10905"}, {"timeField", "0"}, {"depthField", "1"}}),
		  0)
	    << get_error_string();
	ASSERT_EQ(dive_table.nr, 2);
	const timestamp_t nine_oh_five = 1498295100;
	std::vector<DiveSeen> after = seen(true);
	EXPECT_EQ(after[0].when, nine_oh_five);
	EXPECT_EQ(after[1].when, nine_oh_five + 5 * 3600 + 25 * 60);
	using Samples = std::vector<std::pair<int, int>>;
	EXPECT_EQ(after[1].samples, Samples({{0, 0}, {60, 8000}, {1800, 0}}));
}

} // namespace
