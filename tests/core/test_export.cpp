// Export through the stylesheets: the errors of export_dives_xslt, each sheet on a small log,
// texts that could break the output, and UDDF read back through our own UDDF import.
#include "core/save-xml.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// Two sites, a trip with one dive and a dive of its own, written as our writer writes them.
// The first dive has two cylinders, a gas change and an event between two samples; the second
// was entered by hand.
const char *small_log =
    "<divelog program='tolvenmark' version='3'>\n<settings>\n"
    "<divecomputerid model='Perdix' deviceid='0012abcd' serial='77' nickname='Blue'/>\n"
    "</settings>\n<divesites>\n"
    "<site uuid='    1a2b' name='Egypt/Red Sea/Ras Mohammed' gps='27.734100 34.254300'>\n"
    "  <notes>reef </notes>\n</site>\n"
    "<site uuid='    2b3c' name='Quarry' gps='47.100000 8.200000'>\n"
    "  <geo cat='2' origin='0' value='Switzerland'/>\n  <geo cat='3' origin='0' value='Zug'/>\n</site>\n"
    "</divesites>\n<dives>\n"
    "<trip date='2017-06-20' time='08:00:00' location='Red Sea'>\n<notes>liveaboard</notes>\n"
    "<dive number='1' rating='3' visibility='4' tags='boat' divesiteid='    1a2b' date='2017-06-24' "
    "time='09:05:00' duration='3:00 min'>\n"
    "  <buddy>Jane Doe, Bob</buddy>\n  <notes>first\tline\nsecond</notes>\n"
    "  <cylinder size='24.0 l' workpressure='232.0 bar' description='D12 steel' o2='32.0%' start='200.0 bar' "
    "end='60.0 bar' />\n"
    "  <cylinder size='7.0 l' description='stage' o2='50.0%' start='200.0 bar' end='150.0 bar' />\n"
    "  <cylinder size='3.0 l' description='bailout' o2='21.0%' he='35.0%' />\n"
    "  <weightsystem weight='4.5 kg' description='belt' />\n"
    "  <weightsystem weight='1.5 kg' description='trim' />\n"
    "  <divecomputer model='Perdix' deviceid='0012abcd' diveid='0000abcd'>\n"
    "  <depth max='20.0 m' mean='10.0 m' />\n"
    "  <temperature air='25.0 C' water='20.0 C' />\n"
    "  <event time='1:30 min' type='11' value='50' name='gaschange' cylinder='1' o2='50.0%' />\n"
    "  <event time='1:45 min' name='violation' />\n"
    "  <sample time='0:00 min' depth='0.0 m' temp='20.0 C' pressure='200.0 bar' />\n"
    "  <sample time='1:00 min' depth='10.0 m' />\n"
    "  <sample time='2:00 min' depth='20.0 m' pressure='150.0 bar' />\n"
    "  <sample time='3:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n</dive>\n</trip>\n"
    "<dive number='2' visibility='2' divesiteid='    2b3c' date='2017-06-25' time='10:00:00' "
    "duration='4:00 min'>\n"
    "  <divemaster>Max</divemaster>\n  <buddy>Jane Doe</buddy>\n  <notes>quarry</notes>\n"
    "  <cylinder size='24.0 l' description='D12' start='210.0 bar' end='50.0 bar' />\n"
    "  <divecomputer model='manually added dive'>\n"
    "  <depth max='15.0 m' mean='10.0 m' />\n"
    "  <sample time='0:00 min' depth='0.0 m' />\n"
    "  <sample time='1:30 min' depth='15.0 m' />\n"
    "  <sample time='3:00 min' depth='15.0 m' />\n"
    "  <sample time='4:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n"
    "  <picture filename='/photos/fish.jpg' offset='+1:00 min' hash=''/>\n"
    "</dive>\n"
    "</dives>\n</divelog>\n";

// Loads the small log through the normal import before each test and exports into a temporary
// directory of its own. The tests may change the loaded dives freely.
class ExportTest : public LogTest
{
      protected:
	void SetUp() override
	{
		// The base class prepares the log first; the reading below depends on it.
		LogTest::SetUp();
		// A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can index
		// both dives without checking.
		ASSERT_EQ(read(small_log), 0) << get_error_string();
		ASSERT_EQ(dive_table.nr, 2);
		// Fetching the text also empties it, so messages from loading cannot mix with those a test
		// expects from the export.
		get_error_string();
	}
	// The exported text, or "" after a failure (which the test then sees in the report).
	std::string exported(const char *sheet, int units = 0, bool selected = false)
	{
		// The file is named after the sheet, so a second export with the same sheet replaces the
		// first.
		std::string name = dir.file(std::string("out-") + sheet);
		int ret = export_dives_xslt(name.c_str(), selected, units, sheet);
		EXPECT_EQ(ret, 0) << get_error_string();
		return ret == 0 ? read_file(name) : std::string();
	}
	// Splits at line feeds. A final line feed does not produce an empty last entry, so the size is
	// the number of written lines.
	static std::vector<std::string> lines(const std::string &text)
	{
		std::vector<std::string> result;
		std::istringstream stream(text);
		std::string line;
		while (std::getline(stream, line))
			result.push_back(line);
		return result;
	}
	TempDir dir;
};

// An XPath expression and the string it should give; counts and truth values are compared as text,
// too.
struct Lookup {
	std::string expr;
	std::string expected;
};

// The fatal check leaves this helper only, and the calling test goes on. Each mismatch names its
// expression, so one run shows all wrong values.
void expect_values(const Xml &xml, const std::vector<Lookup> &table)
{
	ASSERT_TRUE(xml.ok());
	for (const auto &c : table)
		EXPECT_EQ(xml[c.expr], c.expected) << c.expr;
}

// Each failure must return -1, leave exactly one message and keep an older file at the target
// unchanged.
TEST_F(ExportTest, FailuresSayWhyAndWriteNothing)
{
	std::string old_export = dir.file("old.csv");
	write_file(old_export, "older export\n");
	std::string missing_dir = dir.file("missing/out.csv");
	// No dive refers to this site. It serves as a witness: if it is still there after a failure,
	// no document has been built.
	uint32_t unused = create_dive_site("Unused", 0);
	// The rows are a missing file name, two sheet names that cannot be opened and a target folder
	// that does not exist. The path in the third row exists on the system, so it shows that sheets
	// are not looked up as ordinary files.
	struct Case {
		const char *name;
		const char *filename;
		const char *sheet;
		std::string message;
	} cases[] = {
	    {"no file name", nullptr, "xml2csv.xslt", "No filename for export"},
	    {"no such sheet", old_export.c_str(), "nosuch.xslt",
	     "Failed to open export conversion stylesheet"},
	    {"a file outside the resources", old_export.c_str(), "/etc/passwd",
	     "Failed to open export conversion stylesheet"},
	    {"folder missing", missing_dir.c_str(), "xml2csv.xslt",
	     "Failed to open " + missing_dir + " for writing (No such file or directory)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(export_dives_xslt(c.filename, false, 0, c.sheet), -1);
		EXPECT_EQ(get_error_string(), c.message);
		EXPECT_EQ(read_file(old_export), "older export\n");
		// Nothing beside the target either: no temporary file is left behind.
		EXPECT_EQ(run_command("ls -A '" + dir.path() + "'"), "old.csv\n");
		// Without a name no document is built, so the site no dive uses is still there.
		if (!c.filename) {
			EXPECT_NE(get_dive_site_by_uuid(unused), nullptr);
		}
	}
	// The same target that survived the failures is replaced by a successful export: one heading
	// and four samples for each of the two dives make nine lines.
	ASSERT_EQ(export_dives_xslt(old_export.c_str(), false, 0, "xml2csv.xslt"), 0);
	EXPECT_EQ(lines(read_file(old_export)).size(), 9u);
	EXPECT_EQ(dive_table.nr, 2) << "export never changes the log's dives";
}

TEST_F(ExportTest, VerboseNamesTheSheet)
{
	// The level is global, so it is put back before the check. The capture starts before the
	// export and ends right after it, leaving only its messages in the text.
	int old_verbose = verbose;
	verbose = 1;
	testing::internal::CaptureStderr();
	exported("xml2csv.xslt");
	std::string err = testing::internal::GetCapturedStderr();
	verbose = old_verbose;
	EXPECT_NE(err.find("export_dives_xslt with stylesheet xml2csv.xslt\n"), std::string::npos) << err;
}

// Writes one line per sample, with the number, date and time of its dive repeated on each. A
// sample without temperature or pressure leaves an empty cell without quotes.
TEST_F(ExportTest, SamplesAsCsv)
{
	struct Case {
		// 1 stands for imperial units: 20 °C becomes 68 °F, 10 m become 32.808 ft and 200 bar
		// become 2901 psi. The headings change with them.
		int units;
		bool selected;
		std::vector<std::string> expected;
	} cases[] = {
	    {0,
	     false,
	     {"\"dive number\",\"date\",\"time\",\"sample time\",\"sample depth (m)\",\"sample temperature "
	      "(C)\","
	      "\"sample pressure (bar)\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"0:00\",\"0\",\"20.0\",\"200.0\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"1:00\",\"10\",,",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"2:00\",\"20\",,\"150.0\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"3:00\",\"0\",,",
	      "\"2\",\"2017-06-25\",\"10:00:00\",\"0:00\",\"0\",,",
	      "\"2\",\"2017-06-25\",\"10:00:00\",\"1:30\",\"15\",,",
	      "\"2\",\"2017-06-25\",\"10:00:00\",\"3:00\",\"15\",,",
	      "\"2\",\"2017-06-25\",\"10:00:00\",\"4:00\",\"0\",,"}},
	    {1,
	     true,
	     {"\"dive number\",\"date\",\"time\",\"sample time\",\"sample depth (ft)\",\"sample temperature "
	      "(F)\","
	      "\"sample pressure (psi)\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"0:00\",\"0\",\"68\",\"2901\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"1:00\",\"32.808\",,",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"2:00\",\"65.617\",,\"2176\"",
	      "\"1\",\"2017-06-24\",\"09:05:00\",\"3:00\",\"0\",,"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.units);
		// Just the first dive is ever selected, so an export of selected dives must leave out the
		// four lines of the second.
		dive_table.dives[0]->selected = c.selected;
		EXPECT_EQ(lines(exported("xml2csv.xslt", c.units, c.selected)), c.expected);
	}
}

// A line of quoted cells separated by tabs.
std::string tab_line(const std::vector<std::string> &cells)
{
	// The line is empty only before the first cell, since even an empty cell adds its quotes. So
	// every later cell gets a tab before it and the line ends without one.
	std::string line;
	for (const auto &cell : cells)
		line += (line.empty() ? "\"" : "\t\"") + cell + "\"";
	return line;
}

TEST_F(ExportTest, DivesAsTabSeparatedCsv)
{
	// clang-format off
	std::vector<std::vector<std::string>> metric = {
	    {"dive number", "date", "time", "duration", "maxdepth (m)", "avgdepth (m)", "airtemp (C)",
	     "watertemp (C)", "cylinder size (l)", "startpressure (bar)", "endpressure (bar)", "o2", "he",
	     "location", "gps", "divemaster", "buddy", "suit", "rating", "visibility", "notes", "weight (kg)",
	     "tags"},
	    {"1", "2017-06-24", "09:05:00", "3:00 min", "20.0", "10.0", "25.0", "20.0", "24.0", "200.0", "60.0",
	     "32.0%", "", "Egypt/Red Sea/Ras Mohammed", "27.734100 34.254300", "", "Jane Doe, Bob", "", "3", "4",
	     "first line second", "6", "boat"},
	    {"2", "2017-06-25", "10:00:00", "4:00 min", "15.0", "10.313", "", "", "24.0", "210.0", "50.0", "", "",
	     "Quarry", "47.100000 8.200000", "Max", "Jane Doe", "", "", "2", "quarry", "", ""},
	};
	// Imperial differs in these cells (line, column from 0, text). 24 l is 173 cuft at the
	// 3000 psi of a cylinder labelled in cubic feet.
	struct Cell { size_t line, column; const char *text; } imperial[] = {
	    {0, 4, "maxdepth (ft)"}, {0, 5, "avgdepth (ft)"}, {0, 6, "airtemp (F)"}, {0, 7, "watertemp (F)"},
	    {0, 8, "cylinder size (cuft)"}, {0, 9, "startpressure (psi)"}, {0, 10, "endpressure (psi)"},
	    {0, 21, "weight (lbs)"},
	    {1, 4, "65.62"}, {1, 5, "32.81"}, {1, 6, "77.0"}, {1, 7, "68.0"}, {1, 8, "173"}, {1, 9, "2901"},
	    {1, 10, "870"}, {1, 21, "13.23"},
	    {2, 4, "49.21"}, {2, 5, "33.84"}, {2, 8, "173"}, {2, 9, "3046"}, {2, 10, "725"},
	};
	// clang-format on
	auto expected = [](const std::vector<std::vector<std::string>> &rows) {
		// Turns rows of bare cell texts into the lines of the file, so the tables above can be
		// written without quotes and tabs.
		std::vector<std::string> text;
		for (const auto &row : rows)
			text.push_back(tab_line(row));
		return text;
	};
	// Some cells are not plain copies of the log. The average depth of dive 2 comes from its
	// samples: (7.5 × 90 + 15 × 90 + 7.5 × 60) / 240 = 10.313 m, where the log says 10.0. Weights
	// are added up, 4.5 + 1.5 = 6, and the tab and line feed in the notes become spaces.
	EXPECT_EQ(lines(exported("xml2manualcsv.xslt", 0)), expected(metric));
	// Overwrites the metric table in place, so cells not listed must be the same in both units.
	// The metric comparison has to come before this.
	for (const auto &c : imperial)
		metric[c.line][c.column] = c.text;
	EXPECT_EQ(lines(exported("xml2manualcsv.xslt", 1)), expected(metric));
}

TEST_F(ExportTest, UploadFormatOfTheWebService)
{
	// The dive of the trip stays at home; take it out of the trip to see its cylinders.
	std::string with_trip = exported("divelogs-export.xslt");
	// Both dives are in the log, but one belongs to a trip, so a single entry with number 2 is
	// written.
	Xml trip_doc(with_trip);
	expect_values(trip_doc, {{"count(//DIVELOGSDATA)", "1"}, {"//DIVELOGSDATA/DIVELOGSNUMBER", "2"}});

	Xml xml(with_trip);
	// Dive 2 has points at 0:00, 1:30, 3:00 and 4:00. Read once a minute this gives 0 m, then 15 ×
	// 60 / 90 = 10 m, then 15 m twice. The location is put together from the country and the
	// region of the site's geo entries. Oxygen is written as 21 although the cylinder names no
	// gas.
	expect_values(xml, {
			       {"//DATE", "25.06.2017"},
			       {"//TIME", "10:00:00"},
			       {"//DIVETIMESEC", "240"},
			       {"//SITE", "Quarry"},
			       {"//LOCATION", "Switzerland / Zug"},
			       {"//WATERVIZIBILITY", "2"},
			       {"//PARTNER", "Jane Doe"},
			       {"//CYLINDERDESCRIPTION", "D12"},
			       {"//DBLTANK", "0"},
			       {"//CYLINDERSIZE", "24.0"},
			       {"//CYLINDERSTARTPRESSURE", "210.0"},
			       {"//CYLINDERENDPRESSURE", "50.0"},
			       {"//WORKINGPRESSURE", "198"},
			       {"//O2PCT", "21"},
			       {"//LAT", "47.100000"},
			       {"//LNG", "8.200000"},
			       {"//MAXDEPTH", "15.0"},
			       {"//SAMPLEINTERVAL", "60"},
			       // Entered by hand: one depth a minute, linear between the points, and
			       // the surfacing at 4:00 left out.
			       {"count(//SAMPLE)", "4"},
			       {"//SAMPLE[1]/DEPTH", "0"},
			       {"//SAMPLE[2]/DEPTH", "10"},
			       {"//SAMPLE[3]/DEPTH", "15"},
			       {"//SAMPLE[4]/DEPTH", "15"},
			   });
	// Searched in the raw text, because a parsed document no longer tells a CDATA section from
	// escaped characters.
	EXPECT_NE(with_trip.find("<SITE><![CDATA[Quarry]]></SITE>"), std::string::npos) << with_trip;
	EXPECT_NE(with_trip.find("<PARTNER><![CDATA[Jane Doe]]></PARTNER>"), std::string::npos);

	struct dive *first = dive_table.dives[0];
	// Outside its trip the first dive is exported too, and the next export has two entries.
	remove_dive_from_trip(first, false);
	Xml both(exported("divelogs-export.xslt"));
	// The site name is split at its last slash: "Egypt/Red Sea/Ras Mohammed" gives the site "Ras
	// Mohammed" and the location "Egypt/Red Sea". The 24 l of the "D12 steel" are written as a
	// double tank of 12 l each. The stage is an additional tank; the bailout, which has no
	// pressures, is not listed.
	expect_values(both, {
				{"count(//DIVELOGSDATA)", "2"},
				{"//DIVELOGSDATA[1]/SITE", "Ras Mohammed"},
				{"//DIVELOGSDATA[1]/LOCATION", "Egypt/Red Sea"},
				// The gas change at 1:30 comes too late to choose the stage.
				{"//DIVELOGSDATA[1]/CYLINDERDESCRIPTION", "D12 steel"},
				{"//DIVELOGSDATA[1]/DBLTANK", "1"},
				{"//DIVELOGSDATA[1]/CYLINDERSIZE", "12"},
				{"//DIVELOGSDATA[1]/WORKINGPRESSURE", "232.0"},
				{"//DIVELOGSDATA[1]/CYLINDERSTARTPRESSURE", "200.0"},
				{"//DIVELOGSDATA[1]/CYLINDERENDPRESSURE", "150.0"},
				{"//DIVELOGSDATA[1]/O2PCT", "32"},
				{"count(//DIVELOGSDATA[1]/ADDITIONALTANKS/TANK)", "1"},
				{"//DIVELOGSDATA[1]/ADDITIONALTANKS/TANK/CYLINDERDESCRIPTION", "stage"},
				{"//DIVELOGSDATA[1]/ADDITIONALTANKS/TANK/O2PCT", "50"},
				{"//DIVELOGSDATA[1]/ADDITIONALTANKS/TANK/WORKINGPRESSURE", "198"},
				{"//DIVELOGSDATA[1]/WEIGHT", "6"},
				{"//DIVELOGSDATA[1]/AIRTEMP", "25.0"},
				{"//DIVELOGSDATA[1]/WATERTEMPMAXDEPTH", "20.0"},
				{"//DIVELOGSDATA[1]/SAMPLEINTERVAL", "60"},
				{"count(//DIVELOGSDATA[1]/SAMPLE)", "4"},
				{"//DIVELOGSDATA[1]/LOGNOTES", "first\tline\nsecond"},
			    });

	// This computer samples every two seconds: the upload keeps the first three samples and
	// then one at least ten seconds after the one before.
	ASSERT_EQ(read("<divelog program='tolvenmark' version='3'><dives><dive number='3' date='2017-06-26' "
		       "time='08:00:00'><divecomputer model='Suunto EON Steel'>"
		       "<sample time='0:00 min' depth='0.0 m' /><sample time='0:02 min' depth='1.0 m' />"
		       "<sample time='0:04 min' depth='2.0 m' /><sample time='0:06 min' depth='3.0 m' />"
		       "<sample time='0:16 min' depth='4.0 m' /><sample time='0:18 min' depth='5.0 m' />"
		       "<sample time='0:40 min' depth='0.0 m' /></divecomputer></dive></dives></divelog>"),
		  0);
	// Of seven samples five remain: 0:00, 0:02 and 0:04 as the first three, then 0:16, which is 12
	// s after 0:04, and 0:40, which is 24 s after 0:16. The samples at 0:06 and 0:18 come only 2 s
	// after the one kept before them. The two earlier dives are still in the log, so this one is
	// the third entry.
	Xml thinned(exported("divelogs-export.xslt"));
	expect_values(thinned, {
				   {"//DIVELOGSDATA[3]/DIVETIMESEC", "40"},
				   {"//DIVELOGSDATA[3]/SAMPLEINTERVAL", "6"},
				   {"count(//DIVELOGSDATA[3]/SAMPLE)", "5"},
				   {"//DIVELOGSDATA[3]/SAMPLE[3]/DEPTH", "2.0"},
				   {"//DIVELOGSDATA[3]/SAMPLE[4]/DEPTH", "4.0"},
			       });
}

// Checks the values first and then, in both unit settings, that ids and references fit together.
TEST_F(ExportTest, Uddf)
{
	std::string text = exported("uddf-export.xslt");
	Xml xml(text);
	// The dives sit in different repetition groups, so they are found by their number and not by
	// their place in the document.
	const std::string dive1 = "//u:dive[u:informationbeforedive/u:divenumber = 1]";
	const std::string dive2 = "//u:dive[u:informationbeforedive/u:divenumber = 2]";
	// UDDF uses SI units: 200 bar are 20000000 Pa, 25 °C are 298.15 K, and gas shares are
	// fractions of 1. The buddies are counted once each although Jane Doe is on both dives, and
	// the divemaster is not among them. The first dive has six waypoints, four samples and two
	// events; at 1:30, halfway between 10 m and 20 m, the depth is 15 m, and at 1:45 it is 17.5 m.
	expect_values(
	    xml,
	    {
		{"name(/*)", "uddf"},
		{"/u:uddf/@version", "3.2.3"},
		{"/u:uddf/u:generator/u:name", "Tolvenmark Divelog"},
		{"/u:uddf/u:generator/u:manufacturer/@id", "tolvenmark"},
		{"count(/u:uddf/u:diver/u:buddy)", "2"},
		// A name of one word is a last name, which every person has.
		{"/u:uddf/u:diver/u:buddy[1]/u:personal/u:lastname", "Bob"},
		{"/u:uddf/u:diver/u:buddy[2]/u:personal/u:lastname", "Doe"},
		{"/u:uddf/u:diver/u:owner/u:equipment/u:divecomputer/u:name", "Blue"},
		{"count(//u:site)", "2"},
		// Trimix with the oxygen of air keeps an id of its own.
		{"count(//u:mix)", "4"},
		{"//u:mix[@id = 'mix21-35']/u:he", "0.35"},
		{"//u:mix[@id = 'mix32']/u:o2", "0.32"},
		{"//u:mix[@id = 'mix21']/u:o2", "0.21"},
		{"count(//u:repetitiongroup)", "2"},
		{"count(//u:divetrip/u:trip/u:trippart/u:relateddives/u:link)", "1"},
		{dive1 + "/u:informationafterdive/u:rating/u:ratingvalue", "6"},
		{dive2 + "/u:informationafterdive/u:rating/u:ratingvalue", "1"},
		{dive1 + "/u:informationafterdive/u:visibility", "10"},
		{dive2 + "/u:informationafterdive/u:visibility", "3"},
		{dive1 + "/u:tankdata[1]/u:link[@ref = //u:mix/@id]/@ref", "mix32"},
		{dive1 + "/u:tankdata[1]/u:tankpressurebegin", "20000000"},
		{dive1 + "/u:tankdata[1]/u:tankpressureend", "6000000"},
		{dive2 + "/u:tankdata[1]/u:link[@ref = //u:mix/@id]/@ref", "mix21"},
		{"count(//u:mediadata/u:image)", "1"},
		{"starts-with(//u:mediadata/u:image/@id, 'image')", "true"},
		{"//u:mediadata/u:image/u:objectname", "/photos/fish.jpg"},
		{dive2 + "/u:informationafterdive/u:notes/u:para", "quarry"},
		{dive2 + "/u:informationafterdive/u:notes/u:link/@ref = //u:mediadata/u:image/@id", "true"},
		{dive1 + "/u:informationbeforedive/u:airtemperature", "298.15"},
		{dive1 + "/u:informationafterdive/u:lowesttemperature", "293.15"},
		{dive1 + "/u:informationbeforedive/u:equipmentused/u:leadquantity", "6"},
		{dive1 + "//u:waypoint[1]/u:temperature", "293.15"},
		{dive1 + "//u:waypoint[1]/u:tankpressure", "20000000"},
		// Events between samples: their own waypoints, the depth by time between
		// the samples at 1:00 (10 m) and 2:00 (20 m).
		{"count(" + dive1 + "//u:waypoint)", "6"},
		{dive1 + "//u:waypoint[3]/u:divetime", "90"},
		{dive1 + "//u:waypoint[3]/u:depth", "15"},
		{dive1 + "//u:waypoint[3]/u:switchmix/@ref", "mix50"},
		{dive1 + "//u:waypoint[4]/u:divetime", "105"},
		{dive1 + "//u:waypoint[4]/u:depth", "17.5"},
		{dive1 + "//u:waypoint[4]/u:alarm", "deco"},
	    });
	// Every reference names an element of the document, and no id is used twice, whatever the
	// units.
	for (int units : {0, 1}) {
		Xml ids(exported("uddf-export.xslt", units));
		// Counts references for which no id exists, so 0 means that all of them resolve.
		EXPECT_EQ(ids["count(//@ref[not(. = //@id)])"], "0") << units;
		// The preceding axis leaves out ancestors, so both axes are needed to compare an id with
		// all elements that start before its own.
		EXPECT_EQ(ids["count(//@id[. = ../preceding::*/@id or . = ../ancestor::*/@id])"], "0")
		    << units;
		// A document without any ids would pass both checks above; this makes sure that the dives
		// are there.
		EXPECT_EQ(ids["count(//u:dive)"], "2");
	}
}

// Changes one field of a loaded dive and exports again for each value. Ratings are doubled, and 0
// becomes 1, the lowest value written.
TEST_F(ExportTest, UddfMapsRatingAndVisibility)
{
	// rating → ratingvalue, visibility → metres.
	const int ratings[][2] = {{0, 1}, {1, 2}, {3, 6}, {5, 10}};
	const int visibilities[][2] = {{1, 1}, {2, 3}, {3, 5}, {4, 10}, {5, 15}};
	// Index 1 is the dive numbered 2, the one the expressions below look for.
	struct dive *d = dive_table.dives[1];
	for (auto r : ratings) {
		d->rating = r[0];
		Xml xml(exported("uddf-export.xslt"));
		EXPECT_EQ(xml["//u:dive[u:informationbeforedive/u:divenumber = 2]//u:ratingvalue"],
			  std::to_string(r[1]));
	}
	for (auto v : visibilities) {
		d->visibility = v[0];
		// Exported with imperial units on purpose: the visibility must still be in metres.
		Xml xml(exported("uddf-export.xslt", 1));
		EXPECT_EQ(xml["//u:dive[u:informationbeforedive/u:divenumber = 2]//u:visibility"],
			  std::to_string(v[1]));
	}
}

// One string holds what could end a text early in either format: markup characters, the "]]>" that
// closes a CDATA section, and both kinds of quotes.
TEST_F(ExportTest, TextsThatLookLikeMarkupStayText)
{
	const char *hostile = "a < b & c ]]> d \"e\" 'f'";
	struct dive *d = dive_table.dives[1];
	// The dive owns its texts, so the old one is freed and the new one must come from the heap.
	free(d->notes);
	d->notes = strdup(hostile);
	free(d->buddy);
	d->buddy = strdup(hostile);
	Xml uddf(exported("uddf-export.xslt"));
	// The parser undoes the escaping, so the value has to equal the original string character by
	// character.
	EXPECT_EQ(uddf["//u:dive[u:informationbeforedive/u:divenumber = 2]//u:notes/u:para"], hostile);
	Xml upload(exported("divelogs-export.xslt"));
	EXPECT_EQ(upload["//LOGNOTES"], hostile);
	EXPECT_EQ(upload["//PARTNER"], hostile);
	// In the CSV a double quote is doubled, so the cell still ends where it should.
	std::string csv = exported("xml2manualcsv.xslt");
	// The tabs on both sides are part of the search: they show that the cell begins and ends at
	// the right places and the quotes inside did not split it.
	EXPECT_NE(csv.find("\t\"a < b & c ]]> d \"\"e\"\" 'f'\"\t"), std::string::npos) << csv;
}

// Reads the exported UDDF back through our own import and compares what both logs hold.
TEST_F(ExportTest, UddfReadsBackAsTheSameDives)
{
	// Holds copies of plain values and no pointers into the log, so a snapshot stays valid after
	// the log is cleared.
	struct Dive {
		timestamp_t when;
		int duration, maxdepth;
		std::string buddy, site;
		int latitude, longitude;
		std::vector<std::vector<int>> cylinders; // size, o2, he, start, end
		std::vector<std::pair<int, int>> samples;
	};
	// Run once before the export and once after the import, so both sides are collected by the
	// same code.
	auto snapshot = [] {
		std::vector<Dive> dives;
		for (int i = 0; i < dive_table.nr; i++) {
			struct dive *d = dive_table.dives[i];
			// The site fields start empty and are filled below only if the dive's site is found; a
			// dive without a site thus compares as "" at 0/0.
			Dive s{d->when,
			       d->duration.seconds,
			       d->maxdepth.mm,
			       d->buddy ? d->buddy : "",
			       "",
			       0,
			       0,
			       {},
			       {}};
			if (struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid)) {
				s.site = ds->name ? ds->name : "";
				s.latitude = ds->latitude.udeg;
				s.longitude = ds->longitude.udeg;
			}
			// Takes every cylinder of the dive, not just those breathed, so the unused bailout has
			// to survive the trip through UDDF as well.
			for (int c = 0; c < nr_cylinders(d); c++) {
				const cylinder_t &cyl = d->cylinder[c];
				s.cylinders.push_back({cyl.type.size.mliter, cyl.gasmix.o2.permille,
						       cyl.gasmix.he.permille, cyl.start.mbar, cyl.end.mbar});
			}
			// Compares the samples of the first dive computer, the only one these dives have.
			for (int n = 0; n < d->dc.samples; n++)
				s.samples.push_back({d->dc.sample[n].time.seconds, d->dc.sample[n].depth.mm});
			dives.push_back(s);
		}
		return dives;
	};
	// Buddies in alphabetical order: the import lists them in the order of the diver section.
	free(dive_table.dives[0]->buddy);
	dive_table.dives[0]->buddy = strdup("Bob, Jane Doe");
	// Taken after the buddies were reordered, and before the log is cleared.
	std::vector<Dive> before = snapshot();
	std::string name = dir.file("log.uddf");
	ASSERT_EQ(export_dives_xslt(name.c_str(), false, 0, "uddf-export.xslt"), 0) << get_error_string();

	// Without this the imported dives would join the originals, and the comparison could pass on
	// the old data.
	clear_whole_log();
	ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
	std::vector<Dive> after = snapshot();
	// Fatal, because the loop below indexes both lists by the size of the first.
	ASSERT_EQ(after.size(), before.size());
	for (size_t i = 0; i < before.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(after[i].when, before[i].when);
		EXPECT_EQ(after[i].duration, before[i].duration);
		EXPECT_EQ(after[i].maxdepth, before[i].maxdepth);
		EXPECT_EQ(after[i].buddy, before[i].buddy);
		EXPECT_EQ(after[i].latitude, before[i].latitude);
		EXPECT_EQ(after[i].longitude, before[i].longitude);
		// Includes the full path with its slashes; unlike the upload format, UDDF has to bring the
		// name back in one piece.
		EXPECT_EQ(after[i].site, before[i].site);
		EXPECT_EQ(after[i].cylinders, before[i].cylinders);
		// An event between two samples is no sample.
		EXPECT_EQ(after[i].samples, before[i].samples);
	}
}

} // namespace
