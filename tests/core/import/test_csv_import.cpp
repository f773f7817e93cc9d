// Text logs: CSV wrapped for the import sheets (caller's columns, DAN DL7, Seabear). The files are
// written by the tests; the dives are checked on the records read.
#include "csv_import_helpers.h"

#include "core/qthelper-xslt.h"

namespace
{

// ---- Wrapping ----

TEST_F(CsvImportTest, WrappingEscapesTheTextAndCountsItsSize)
{
	// The third text is built with an explicit length of 7, because a plain literal would end at
	// its zero byte; the zero and the control character 1 are dropped in the wrapping, while the
	// tab stays.
	struct Case {
		std::string text, tag, wrapped;
	} cases[] = {
	    {"a,b\n1,2\n", "csv", "<csv>a,b\n1,2\n\n</csv>"},
	    {"B&B <tag>", "manualCSV", "<manualCSV>B&amp;B &lt;tag&gt;\n</manualCSV>"},
	    {std::string("x\0y\x01z\tw", 7), "csv", "<csv>xyz\tw\n</csv>"},
	};
	for (const auto &c : cases) {
		// The buffer comes from malloc because the call puts the wrapped text into mem in its
		// place, and the test frees that result with free. The extra byte is not set, so the text
		// ends where mem.size says and not at a terminator.
		struct memblock mem = {malloc(c.text.size() + 1), c.text.size()};
		memcpy(mem.buffer, c.text.data(), c.text.size());
		ASSERT_EQ(try_to_xslt_open_csv("x.csv", &mem, c.tag.c_str()), 0) << c.wrapped;
		EXPECT_EQ(std::string((const char *)mem.buffer), c.wrapped);
		EXPECT_EQ(mem.size, c.wrapped.size());
		free(mem.buffer);
	}

	// No buffer yet: the file is read first.
	struct memblock mem = {nullptr, 0};
	ASSERT_EQ(try_to_xslt_open_csv(make("a.csv", "1;2").c_str(), &mem, "csv"), 0);
	EXPECT_STREQ((const char *)mem.buffer, "<csv>1;2\n</csv>");
	// 3 bytes of text, the tag name csv twice, and 6 for the two pairs of angle brackets, the
	// slash and the added line feed: 15 in all.
	EXPECT_EQ(mem.size, 3u + 2 * 3 + 6);
	free(mem.buffer);

	// The tag becomes markup: only a plain name is taken.
	mem = {strdup("1;2"), 3};
	EXPECT_EQ(try_to_xslt_open_csv("x.csv", &mem, "csv x='1'"), -1);
	EXPECT_EQ(get_error_string(), "Invalid CSV template 'csv x='1''");
	EXPECT_EQ(mem.buffer, nullptr);

	mem = {nullptr, 0};
	std::string missing = dir.file("missing.csv");
	EXPECT_EQ(try_to_xslt_open_csv(missing.c_str(), &mem, "csv"), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(mem.buffer, nullptr);
	EXPECT_EQ(mem.size, 0u);
}

// ---- CSV with the caller's columns ----

const Params semicolon_columns = {{"timeField", "0"}, {"depthField", "1"}, {"separatorIndex", "2"}};

// base with the values of changes put in (a name already in base keeps its place).
Params merged(Params base, const Params &changes)
{
	// base is a copy, so the shared column lists stay as they are. Replacing in place matters
	// where two entries of one name would compete: merging separatorIndex 0 into semicolon_columns
	// changes its third pair and still gives three pairs.
	for (const auto &p : changes) {
		auto same =
		    std::find_if(base.begin(), base.end(), [&](const auto &q) { return q.first == p.first; });
		if (same != base.end())
			same->second = p.second;
		else
			base.push_back(p);
	}
	return base;
}

TEST_F(CsvImportTest, CallersDateIsKeptOtherwiseTodayIsUsed)
{
	std::string path = make("log.csv", "t;d\n0;1\n");
	// Names are literals and values are heap copies, since the import frees the values and leaves
	// the names. The ten entries fill the front of a larger array whose rest is null. The time is
	// a 1 followed by hours and minutes, so 10905 stands for 09:05.
	const char *params[16] = {"date",	    strdup("20170624"), "time",	      strdup("10905"),
				  "timeField",	    strdup("0"),	"depthField", strdup("1"),
				  "separatorIndex", strdup("2")};
	ASSERT_EQ(parse_csv_file(path.c_str(), params, 10, "csv"), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive(0)->when, utc_time(2017, 6, 24, 9, 5));
	// The values were released and cleared.
	EXPECT_EQ(params[1], nullptr);
	EXPECT_EQ(params[9], nullptr);

	clear_whole_log();
	// The clock is read before and after the import, as the minute may turn in between; the dive
	// may carry either one.
	timestamp_t before = now_to_the_minute();
	ASSERT_EQ(import("t;d\n0;1\n", "csv", semicolon_columns), 0) << get_error_string();
	timestamp_t after = now_to_the_minute();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_TRUE(dive(0)->when == before || dive(0)->when == after) << dive(0)->when;
}

TEST_F(CsvImportTest, MissingAndUnreadableFilesAreReported)
{
	// The import's own limits of the sheets end with it.
	int depth = xsltMaxDepth, vars = xsltMaxVars;
	// The null file name makes both calls fail early, and the limits must still read 5 afterwards.
	// They are globals of libxslt, so the old values are put back before other tests run sheets.
	xsltMaxDepth = 5;
	xsltMaxVars = 5;
	const char *params[8] = {};
	EXPECT_EQ(parse_csv_file(nullptr, params, 0, "csv"), -1);
	EXPECT_EQ(get_error_string(), "No CSV filename");
	EXPECT_EQ(parse_seabear_csv_file(nullptr, params, 0, "csv"), -1);
	EXPECT_EQ(get_error_string(), "No CSV filename");
	EXPECT_EQ(xsltMaxDepth, 5);
	EXPECT_EQ(xsltMaxVars, 5);
	xsltMaxDepth = depth;
	xsltMaxVars = vars;

	EXPECT_EQ(parse_manual_file(nullptr, params, 0), -1);
	EXPECT_EQ(get_error_string(), "No manual CSV filename");

	std::string missing = dir.file("missing.csv");
	EXPECT_EQ(parse_csv_file(missing.c_str(), params, 0, "csv"), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(parse_dan_format(missing.c_str(), params, 0), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(parse_seabear_log(missing.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(parse_manual_file(missing.c_str(), params, 0), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(CsvImportTest, MarkupInTheFileReachesTheSheetAsText)
{
	// Notes are column 20 of our own dive list.
	std::string notes = "B&B <tag>x</tag> & </TolvenmarkCSV>";
	// The number and the date are columns 0 and 1. The loop adds 18 commas, which leaves the line
	// in an empty column 19; the next comma opens column 20 for the notes, and the last two commas
	// bring the line to its 23 columns.
	std::string line = "1,2017-06-24";
	for (int i = 2; i < 20; i++)
		line += ",";
	line += ",\"" + notes + "\",,";
	// Unescaped, the closing tag inside the notes would end the wrapper early and the rest would
	// no longer parse.
	ASSERT_EQ(import("title\n" + line + "\n", "TolvenmarkCSV", {}), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive(0)->notes, notes);
}

TEST_F(CsvImportTest, ValuesBecomeLiteralStringsOrAreRefused)
{
	// Only a number or a text in matching quotes is let through. The outer quotes go and the rest
	// stays literal: "x") or (" gives the model x") or (. An empty text falls back to the default
	// model name, and an expression such as 1 + 1 is refused, not computed.
	struct Case {
		const char *value;
		const char *model; // none: refused
	} cases[] = {
	    {"\"x\") or (\"", "x\") or ("},
	    {"'single'", "single"},
	    {"\"\"", "Imported from CSV"},
	    {"42", "42"},
	    {"2.5", "2.5"},
	    {"1 + 1", nullptr},
	    {"12a", nullptr},
	    {"\"open", nullptr},
	    {"count(//*)", nullptr},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		keep_one_dive();
		Params params = semicolon_columns;
		params.push_back({"hw", c.value});
		int ret = import("0;1\n", "csv", params);
		if (!c.model) {
			EXPECT_EQ(ret, -1) << c.value;
			EXPECT_EQ(get_error_string(), "Cannot import '" + dir.file("in.csv") +
							  "': the value '" + c.value +
							  "' of hw is neither a number nor a quoted text");
			EXPECT_EQ(dive_table.nr, 1) << c.value;
		} else {
			EXPECT_EQ(ret, 0) << c.value << get_error_string();
			ASSERT_EQ(dive_table.nr, 2) << c.value;
			// The kept dive carries the number 7, which tells it from the imported one in
			// whichever order the table holds them.
			const struct dive *d = dive(0)->number == 7 ? dive(1) : dive(0);
			EXPECT_STREQ(d->dc.model, c.model) << c.value;
		}
		expect_kept_dive();
	}
}

TEST_F(CsvImportTest, TextSheetsReadNothingButTheirSharedTemplates)
{
	// Nothing of the text reaches a file name: the sheets neither call document() nor include
	// anything but the shared templates.
	for (const char *sheet :
	     {"csv2xml.xslt", "sensuscsv.xslt", "tolvenmarkcsv.xslt", "manualcsv2xml.xslt", "av1.xslt"}) {
		std::string text = read_file(std::string(XSLT_DIR) + "/" + sheet);
		ASSERT_FALSE(text.empty()) << sheet;
		EXPECT_EQ(text.find("document("), std::string::npos) << sheet;
		EXPECT_EQ(text.find("xsl:import"), std::string::npos) << sheet;
		size_t include = text.find("xsl:include");
		ASSERT_NE(include, std::string::npos) << sheet;
		const std::string include_line = "xsl:include href=\"commonTemplates.xsl\"/>";
		EXPECT_EQ(text.compare(include, include_line.size(), include_line), 0) << sheet;
		EXPECT_EQ(text.find("xsl:include", include + 1), std::string::npos) << sheet;
	}
}

TEST_F(CsvImportTest, ManualDivesGetTodayAndReleaseTheWholeList)
{
	// Here the name is a heap copy as well, because this import frees names and values alike,
	// while parse_csv_file only frees the values. A literal name would be handed to free.
	const char *params[8] = {strdup("locationField"), strdup("0")};
	timestamp_t before = now_to_the_minute();
	ASSERT_EQ(parse_manual_file(make("manual.csv", "Reef\n").c_str(), params, 2), 0)
	    << get_error_string();
	timestamp_t after = now_to_the_minute();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_TRUE(dive(0)->when == before || dive(0)->when == after) << dive(0)->when;
	EXPECT_STREQ(get_dive_location(dive(0)), "Reef");
	EXPECT_EQ(params[0], nullptr);
	EXPECT_EQ(params[1], nullptr);
}

// A sheet's cost must grow with the file, not with its square: thousands of lines whose quotes
// open and close cells across lines, and one line of many cells, within an XPath step budget
// that a split of every line against every other line would exceed many times over.
TEST_F(CsvImportTest, LargeTextLogsCostStepsInProportion)
{
	std::string text;
	// Each even line opens a quote that the odd line after it closes, so two lines make one dive:
	// 3000 lines give 1500 dives whose notes hold a line break. Comparing each line with each
	// other would take 9 million steps, against the 2 million allowed.
	for (int i = 0; i < 3000; i++)
		text += i % 2 ? "more\"\n" : "Reef " + std::to_string(i) + ";\"note\n";
	set_stylesheet_operation_limit(2000000);
	int ret = import_manual(text, {{"locationField", "0"}, {"notesField", "1"}, {"separatorIndex", "2"}});
	// The limit goes back to 0 before the result is checked, as a failed ASSERT leaves the test at
	// once and would hand the limit on to later tests.
	set_stylesheet_operation_limit(0);
	ASSERT_EQ(ret, 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1500);
	EXPECT_STREQ(dive(0)->notes, "note\nmore");

	clear_whole_log();
	std::string wide = "Reef";
	for (int i = 0; i < 5000; i++)
		wide += ";x";
	set_stylesheet_operation_limit(2000000);
	ret = import_manual(wide + "\n", {{"locationField", "0"}, {"separatorIndex", "2"}});
	set_stylesheet_operation_limit(0);
	ASSERT_EQ(ret, 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_STREQ(get_dive_location(dive(0)), "Reef");
}

// A line of more cells than any log has is refused whole, with the log left alone.
TEST_F(CsvImportTest, LineOfTooManyCellsIsRefused)
{
	keep_one_dive();
	std::string wide = "Reef";
	for (int i = 0; i < 20000; i++)
		wide += ";x";
	EXPECT_EQ(import_manual(wide + "\n", {{"locationField", "0"}, {"separatorIndex", "2"}}), -1);
	EXPECT_NE(
	    get_error_string().find("A line of the file has more than 10000 columns: the file is not read"),
	    std::string::npos);
	ASSERT_EQ(dive_table.nr, 1);
	expect_kept_dive();
}

// ---- The profile sheet (csv2xml) ----

TEST_F(CsvImportTest, ProfileSamples)
{
	struct Case {
		const char *what;
		// A time of 1.5 is one and a half minutes, so 90 s, unless the hw value names an APD
		// device, where 90.0 is already seconds; a whole number without a colon is taken as
		// seconds. A decimal comma is read like a point: 10,5 gives 10500 mm.
		std::string text;
		Params params;
		// The four numbers are seconds, depth in mm, temperature in mK and pressure in mbar, 0
		// where the column is missing. 21.5 °C becomes 294650. In imperial units 33 ft becomes
		// 10058, 68 °F becomes 293150, and 3000 psi, about 206.8 bar, comes out as whole bars,
		// 207000.
		std::vector<SampleSeen> samples;
	} cases[] = {
	    {"delta counts lines from 1 and skips a time equal to the next",
	     "0;1.0\n1;2.0\n1;3.0\n2;4.0\n",
	     {{"delta", "2"}},
	     {{2, 1000, 0, 0}, {6, 3000, 0, 0}, {8, 4000, 0, 0}}},
	    {"a fraction is minutes, a colon minutes and seconds, two colons hours",
	     "1.5;5\n2:05;10,5\n1:00:10;3\n",
	     {},
	     {{90, 5000, 0, 0}, {125, 10500, 0, 0}, {3610, 3000, 0, 0}}},
	    {"APD logs keep a fraction as seconds",
	     "90.0;5\n",
	     {{"hw", "\"APD Inspiration\""}},
	     {{90, 5000, 0, 0}}},
	    {"a repeated line and lines without time or values give no sample",
	     "Time;Depth\n0;1\n0;1\n10;abc\nx;5\n;5\n20;7 m\n",
	     {},
	     {{0, 1000, 0, 0}, {20, 7000, 0, 0}}},
	    {"tab", "0\t4\n", {{"separatorIndex", "0"}}, {{0, 4000, 0, 0}}},
	    {"bar", "0|4\n", {{"separatorIndex", "3"}}, {{0, 4000, 0, 0}}},
	    {"comma for any other index", "0,4\n", {{"separatorIndex", "1"}}, {{0, 4000, 0, 0}}},
	    {"temperature and pressure",
	     "0;4;21.5;200\n",
	     {{"tempField", "2"}, {"pressureField", "3"}},
	     {{0, 4000, 294650, 200000}}},
	    {"imperial units",
	     "0;33 ft;68;3000\n",
	     {{"units", "1"}, {"tempField", "2"}, {"pressureField", "3"}},
	     {{0, 10058, 293150, 207000}}},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		Params params = merged(semicolon_columns, c.params);
		ASSERT_EQ(import(c.text, "csv", params), 0) << c.what << ": " << get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.what;
		EXPECT_EQ(samples_of(dive(0)), c.samples) << c.what;
	}
}

TEST_F(CsvImportTest, ProfileSampleValues)
{
	Params params = semicolon_columns;
	params.insert(params.end(), {{"setpointField", "2"},
				     {"po2Field", "3"},
				     {"o2sensor1Field", "4"},
				     {"o2sensor2Field", "5"},
				     {"cnsField", "6"},
				     {"ndlField", "7"},
				     {"ttsField", "8"},
				     {"stopdepthField", "9"}});
	ASSERT_EQ(
	    import("0;10;1.3;1.1;1.21;1.19;12;0;15;3\n60;5;1.2;1.0;1.1;1.12;13;45;0;0\n", "csv", params), 0)
	    << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	ASSERT_EQ(d->dc.samples, 2);
	const struct sample *s = d->dc.sample;
	EXPECT_EQ(s[0].setpoint.mbar, 1300) << "the setpoint column wins over the po2 column";
	EXPECT_EQ(s[0].o2sensor[0].mbar, 1210);
	EXPECT_EQ(s[0].o2sensor[1].mbar, 1190);
	EXPECT_EQ(s[0].cns, 12);
	// Time to surface and no-stop limit are written in minutes and kept in seconds: 15 gives 900
	// and, in the second line, 45 gives 2700.
	EXPECT_EQ(s[0].tts.seconds, 15 * 60);
	EXPECT_EQ(s[0].stopdepth.mm, 3000);
	EXPECT_TRUE(s[0].in_deco);
	EXPECT_EQ(s[1].ndl.seconds, 45 * 60);
	EXPECT_FALSE(s[1].in_deco);
	EXPECT_EQ(s[1].stopdepth.mm, 0);
}

// The caller's date and time come first in the list, so that they are the ones used.
const Params dated_columns = merged({{"date", "20170624"}, {"time", "10000"}}, semicolon_columns);

TEST_F(CsvImportTest, ProfileDateTimeAndNumber)
{
	const Params date_columns = {{"dateField", "0"}, {"timeField", "1"}, {"depthField", "2"}};
	// Rows with a date or start time column put their data on the third line, as the two before it
	// are taken for titles; the last row has neither column and is read from its first line. An
	// unknown datefmt such as 7 does not fail but gives 1900-01-01.
	struct Case {
		const char *what, *text;
		Params params;
		// The time parameter 10000 of dated_columns means 00:00. A start time column beats it,
		// giving 10:30, and the last row, without such a column, replaces it by 10905 and gets
		// 09:05.
		timestamp_t when;
		int number;
	} cases[] = {
	    {"day-month-year from the third line", "Date;Time;Depth\nunits\n24.06.2017;0;5\n",
	     merged(date_columns, {{"datefmt", "0"}}), utc_time(2017, 6, 24), 0},
	    {"month-day-year", "x\nx\n06/24/2017;0;5\n", merged(date_columns, {{"datefmt", "1"}}),
	     utc_time(2017, 6, 24), 0},
	    {"year-month-day with blanks", "x\nx\n2017 - 06 - 24;0;5\n",
	     merged(date_columns, {{"datefmt", "2"}}), utc_time(2017, 6, 24), 0},
	    {"another format", "x\nx\n2017-06-24;0;5\n", merged(date_columns, {{"datefmt", "7"}}),
	     utc_time(1900, 1, 1), 0},
	    {"no format: a four-digit year first", "x\nx\n2017-06-24;0;5\n", date_columns,
	     utc_time(2017, 6, 24), 0},
	    {"no format: the day first", "x\nx\n24.06.2017;0;5\n", date_columns, utc_time(2017, 6, 24), 0},
	    {"start time and number columns",
	     "x\nx\n0;5;10:30;12\n",
	     {{"starttimeField", "2"}, {"numberField", "3"}},
	     utc_time(2017, 6, 24, 10, 30),
	     12},
	    {"diveNro wins, the time parameter gives the time",
	     "0;5;10:30;12\n",
	     {{"numberField", "3"}, {"diveNro", "44"}, {"time", "10905"}},
	     utc_time(2017, 6, 24, 9, 5),
	     44},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		ASSERT_EQ(import(c.text, "csv", merged(dated_columns, c.params)), 0)
		    << c.what << ": " << get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.what;
		EXPECT_EQ(dive(0)->when, c.when) << c.what;
		EXPECT_EQ(dive(0)->number, c.number) << c.what;
	}
}

TEST_F(CsvImportTest, ProfileDiveComputerAndRebreather)
{
	// A diveMode alone sets the mode and adds no cylinders. A sensor or po2 column does both: it
	// makes the dive CCR and brings an oxygen and a diluent cylinder.
	struct Case {
		Params params;
		const char *text, *model;
		enum dive_comp_type mode;
		// Counts the sensor columns that are named, not the highest number among them: sensors 1
		// and 3 give 2. A po2 column is no sensor and gives 0.
		int sensors;
		bool rebreather;
	} cases[] = {
	    {{{"hw", "\"Box\""}, {"diveMode", "\"APNEA\""}}, "0;5\n", "Box", FREEDIVE, 0, false},
	    {{{"diveMode", "\"CCR\""}}, "0;5\n", "Imported from CSV", CCR, 0, false},
	    {{{"diveMode", "\"CCR SENSORBOARD\""}}, "0;5\n", "Imported from CSV", CCR, 0, false},
	    {{{"diveMode", "\"OC\""}}, "0;5\n", "Imported from CSV", OC, 0, false},
	    {{{"o2sensor1Field", "2"}, {"o2sensor3Field", "3"}},
	     "0;5;1.2;1.1\n",
	     "Imported from CSV",
	     CCR,
	     2,
	     true},
	    {{{"po2Field", "2"}}, "0;5;1.2\n", "Imported from CSV", CCR, 0, true},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		std::string what = c.params[0].first + "=" + c.params[0].second;
		ASSERT_EQ(import(c.text, "csv", merged(dated_columns, c.params)), 0)
		    << what << ": " << get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << what;
		const struct dive *d = dive(0);
		EXPECT_STREQ(d->dc.model, c.model) << what;
		EXPECT_EQ(d->dc.deviceid, 0xffffffffu) << what;
		EXPECT_EQ(d->dc.divemode, c.mode) << what;
		EXPECT_EQ(d->dc.no_o2sensors, c.sensors) << what;
		if (c.rebreather) {
			EXPECT_STREQ(d->cylinder[0].type.description, "oxygen") << what;
			EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 1000) << what;
			EXPECT_EQ(d->cylinder[0].cylinder_use, OXYGEN) << what;
			EXPECT_STREQ(d->cylinder[1].type.description, "diluent") << what;
			EXPECT_NEAR(get_o2(&d->cylinder[1].gasmix), 210, 1) << what;
			EXPECT_EQ(d->cylinder[1].cylinder_use, DILUENT) << what;
		} else {
			EXPECT_EQ(d->cylinder[0].type.description, nullptr) << what;
		}
	}
}

TEST_F(CsvImportTest, ProfileWithoutUsableLinesImportsNothingAndSaysSo)
{
	keep_one_dive();
	const std::string none = "No dives in the input file '" + dir.file("in.csv") + "'";
	// The last row is made of cells that look like numbers but hold none: a lone minus or point,
	// and NaN. They must not turn into samples at 0. An empty file has a message of its own, apart
	// from a file whose lines give no dive.
	const std::pair<std::string, std::string> cases[] = {
	    {"", "Empty file '" + dir.file("in.csv") + "'"},
	    {"Time;Depth\n", none},
	    {"a;b\nc;d\n", none},
	    {"0;NaN\n1;-\n2;.\n-;1\n", none},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(import(c.first, "csv", semicolon_columns), -1) << c.first;
		EXPECT_EQ(get_error_string(), c.second) << c.first;
		ASSERT_EQ(dive_table.nr, 1) << c.first;
		expect_kept_dive();
	}
	// No column named at all: nothing to read either.
	EXPECT_EQ(import("0;1\n", "csv", {}), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + dir.file("in.csv") + "'");
	EXPECT_EQ(dive_table.nr, 1);
}

// ---- DAN DL7 ----

const char dan_two_dives[] = "FSH|^~\\&|x\r\n"
			     "ZDH|1234567890123|a|b|c|20170624090500|x\r\n"
			     "ZDP{\r\n"
			     "|1|2.0|\r\n"
			     "ZDP}\r\n"
			     "ZDH|42|a|b|c|20170625101112|x\r\n"
			     "ZDP{\r\n"
			     "|3|4.0|\r\n"
			     "ZDP}\r\n";

// The columns of a DL7 profile line.
const char *const dan_columns[] = {"timeField", "1", "depthField", "2", "separatorIndex", "3"};

TEST_F(CsvImportTest, DanFileWithTwoDivesImportsBoth)
{
	const char *params[16] = {};
	// Odd entries are values and are copied to the heap, since the import frees them. A profile
	// line starts with a bar, so its cell 0 is empty and |1|2.0| has its time in column 1 and its
	// depth in column 2.
	for (int i = 0; i < 6; i++)
		params[i] = i % 2 ? strdup(dan_columns[i]) : dan_columns[i];
	ASSERT_EQ(parse_csv_file(make("two.zxu", dan_two_dives).c_str(), params, 6, "DL7"), 0)
	    << get_error_string();
	ASSERT_EQ(dive_table.nr, 2);
	// Only the first nine digits of 1234567890123 are kept; all thirteen would not fit into a
	// 32-bit int.
	EXPECT_EQ(dive(0)->number, 123456789);
	EXPECT_EQ(dive(0)->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_EQ(samples_of(dive(0)), std::vector<SampleSeen>({{1, 2000, 0, 0}}));
	EXPECT_EQ(dive(1)->number, 42);
	// The header says 10:11:12; the seconds are dropped.
	EXPECT_EQ(dive(1)->when, utc_time(2017, 6, 25, 10, 11));
	EXPECT_EQ(samples_of(dive(1)), std::vector<SampleSeen>({{3, 4000, 0, 0}}));
}

TEST_F(CsvImportTest, DanFailuresKeepWhatWasRead)
{
	struct Case {
		std::string text;
		// Dives of the file that were read before the failure stay in the log: the two good ones
		// of dan_two_dives are kept although the third has an empty profile, and so is the one
		// before the header with the number 12a. The result is -1 all the same.
		int dives_added;
		const char *message, *debug;
	} cases[] = {
	    {"ZDH|1|a|b|c|20170624090500|x\nZDP{}\n", 0, "No dive profile found from '%s'", ""},
	    {"ZDH|1|a|b|c|20170624090500|x\nno profile\n", 0, "No dive profile found from '%s'", ""},
	    {"ZDH|1|a|b|c|20170624090500|xZDP{|1|ZDP}", 0, "Failed to parse '%s'",
	     "DEBUG: failed to detect NL\n"},
	    {"ZDH|1|a|b|c|20170624090500|x\nZDP{\n|1|\n", 0, "No dive profile found from '%s'",
	     "DEBUG: failed to find end ZDP\n"},
	    {"ZDH|1|a\nZDP{\n|1|\nZDP}\n", 0, "Failed to parse '%s'", ""},
	    {std::string(dan_two_dives) + "ZDH|3|a|b|c|20170626090500|x\nZDP{}\n", 2,
	     "No dive profile found from '%s'", ""},
	    {"ZDH|1|a|b|c|20170624090500|x\nZDP{\n|1|2|\nZDP}\nZDH|12a|a|b|c|20170625090500|x\nZDP{\n|1|2|"
	     "\nZDP}\n",
	     1, "Cannot import '%s': the value '12a' of diveNro is neither a number nor a quoted text", ""},
	    {"ZDH|1|a|b|c|20170624090500|x\nZDP{\n|x|y|\nZDP}\n", 0, "No dives in the input file '%s'", ""},
	    {"no headers at all\n", 0, "No dives in the input file '%s'", ""},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		keep_one_dive();
		std::string path = make("f.zxu", c.text);
		const char *params[16] = {};
		for (int i = 0; i < 6; i++)
			params[i] = i % 2 ? strdup(dan_columns[i]) : dan_columns[i];
		testing::internal::CaptureStderr();
		EXPECT_EQ(parse_dan_format(path.c_str(), params, 6), -1) << c.text;
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.debug), std::string::npos) << c.text << err;
		std::string message = c.message;
		message.replace(message.find("%s"), 2, path);
		EXPECT_EQ(get_error_string(), message) << c.text;
		ASSERT_EQ(dive_table.nr, 1 + c.dives_added) << c.text;
		expect_kept_dive();
	}
}

// ---- Seabear ----

const char seabear_log[] = "Seabear log\n"
			   "//DIVE NR: 7\n"
			   "//Hardware Version: H3\n"
			   "//Log interval: 10 s\n"
			   "//Mode: APNEA\n"
			   "//Firmware Version: 1.2\n"
			   "//Serial number: 12345\n"
			   "//2017-06-24 09:05\n"
			   "//GF: 30/70\n"
			   "\n"
			   "Time;Depth;Battery;Temperature\n"
			   "0;0.0;3.1;20\n"
			   "10;5.0;3.1;19\n";

TEST_F(CsvImportTest, SeabearHeaderDescribesTheColumns)
{
	const char *params[SEABEAR_MAX_PARAMS];
	int count = parse_seabear_header(make("s.csv", seabear_log).c_str(), params, 0);
	std::vector<std::pair<std::string, std::string>> pairs;
	// Names and values come in turn, so the loop takes two entries at a time. Both are heap copies
	// here and belong to the caller, hence the two frees.
	for (int i = 0; i < count; i += 2) {
		pairs.emplace_back(params[i], params[i + 1]);
		free((void *)params[i]);
		free((void *)params[i + 1]);
	}
	// The list is closed by a null entry at index count, so the array needs one place more than
	// the entries.
	EXPECT_EQ(params[count], nullptr);
	// Texts are put in quotes, while numbers such as 7 and 10 stay bare, in line with the check on
	// parameter values. The Battery column in place 2 is left out, so Temperature is column 3. The
	// date line gives no pair here; parse_seabear_log adds date and time itself.
	std::vector<std::pair<std::string, std::string>> expected = {
	    {"diveNro", "7"},	       {"hw", "\"Seabear H3\""}, {"delta", "10"},
	    {"diveMode", "\"APNEA\""}, {"Firmware", "\"1.2\""},	 {"Serial", "\"12345\""},
	    {"GF", "\"30/70\""},       {"timeField", "0"},	 {"depthField", "1"},
	    {"tempField", "3"},	       {"separatorIndex", "2"},	 {"units", "0"}};
	EXPECT_EQ(pairs, expected);
}

TEST_F(CsvImportTest, SeabearLogIsImportedWithItsHeader)
{
	std::string path = make("s.csv", seabear_log);
	verbose = 2;
	testing::internal::CaptureStderr();
	ASSERT_EQ(parse_seabear_log(path.c_str()), 0) << get_error_string();
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_NE(err.find("xsltproc "), std::string::npos) << err;
	// The piece runs from xsltproc up to and including the sheet's name; the 18 is the length of
	// xslt/csv2xml.xslt with its line feed.
	EXPECT_EQ(
	    err.substr(err.find("xsltproc "), err.find("xslt/csv2xml.xslt\n") + 18 - err.find("xsltproc ")),
	    "xsltproc --stringparam diveNro 7 --stringparam hw \"Seabear H3\" --stringparam delta 10 "
	    "--stringparam diveMode \"APNEA\" --stringparam Firmware \"1.2\" --stringparam Serial "
	    "\"12345\" --stringparam GF \"30/70\" --stringparam timeField 0 --stringparam depthField 1 "
	    "--stringparam tempField 3 --stringparam separatorIndex 2 --stringparam units 0 --stringparam "
	    "date 20170624 --stringparam time 10905 xslt/csv2xml.xslt\n");
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_EQ(d->number, 7);
	EXPECT_STREQ(d->dc.model, "Seabear H3");
	EXPECT_EQ(d->dc.divemode, FREEDIVE);
	EXPECT_EQ(extra(&d->dc, "Firmware version"), "1.2");
	EXPECT_EQ(extra(&d->dc, "Serial number"), "12345");
	EXPECT_EQ(extra(&d->dc, "Gradient factors"), "30/70");
	// The title line is line 1: the data lines are the second and third intervals.
	EXPECT_EQ(samples_of(d), std::vector<SampleSeen>({{20, 0, 293150, 0}, {30, 5000, 292150, 0}}));
}

TEST_F(CsvImportTest, SeabearEdgeCases)
{
	// No blank line: no Seabear log, and it says so.
	std::string plain = make("a.csv", "//DIVE NR: 1\nTime;Depth\n0;0\n");
	EXPECT_EQ(parse_seabear_log(plain.c_str()), -1);
	EXPECT_EQ(get_error_string(),
		  "'" + plain +
		      "' is not a dive log this program knows: a Seabear log has a header, a "
		      "blank line and then its samples");
	EXPECT_EQ(dive_table.nr, 0);

	// A dive number that is no number is refused.
	std::string bad = make("b.csv", "x\n//DIVE NR: 1 or 1\n\nTime\n0\n");
	// As an XPath expression 1 or 1 would be true; it has to be refused as a value instead of
	// being computed.
	EXPECT_EQ(parse_seabear_log(bad.c_str()), -1);
	EXPECT_EQ(get_error_string(),
		  "Cannot import '" + bad +
		      "': the value '1 or 1' of diveNro is neither a number nor a quoted text");

	// Endless header lines never overrun the list; the columns, separator and units still
	// arrive, and of a repeated name the first value counts.
	std::string many = "x\n";
	// Sixty lines would make 120 entries of names and values. Only the first says APNEA, so a
	// freedive in the result shows that the first value won.
	for (int i = 0; i < 60; i++)
		many += "//Mode: " + std::string(i ? "OC" : "APNEA") + "\n";
	many += "\nTime;Depth\n0;0\n7;4,5\n";
	ASSERT_EQ(parse_seabear_log(make("c.csv", many).c_str()), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive(0)->dc.divemode, FREEDIVE);
	EXPECT_EQ(samples_of(dive(0)), std::vector<SampleSeen>({{0, 0, 0, 0}, {7, 4500, 0, 0}}));
}

} // namespace
