// Text logs: CSV wrapped for the import sheets (caller's columns, DAN DL7, Seabear, manual
// dives), one-line CSV profiles and Poseidon MkVI logs. The sheet csv2xml.xslt of this test
// lists every parameter it was given in the dive's notes, followed by "|" and the text it saw.
#include "core/import-csv.h"

#include <gtest/gtest.h>

#include <libxslt/xslt.h>

#include <QCoreApplication>
#include <QTranslator>

#include <string>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/timeconv.h"
#include "core/translation.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// Feeds small logs to the importers and checks the dives that land in the global dive_table, or
// the error text and the table left behind when an import is refused. A text log goes from a
// temporary file through wrapping or header parsing and a stylesheet into the table, and the notes
// of the resulting dive show what the stylesheet received. For one-line and MkVI logs the tests
// look at samples, events and cylinders instead. The table and verbose are shared by the whole
// process, so tests that import several logs clear the table in between.
class CsvImportTest : public LogTest
{
      protected:
	TempDir dir;

	std::string make(const std::string &name, const std::string &content)
	{
		std::string path = dir.file(name);
		write_file(path, content);
		return path;
	}
	static std::string notes(int i)
	{
		// A missing dive and a dive without notes both give an empty string, so a failed import
		// shows up as a text mismatch and not as a crash on a null pointer.
		return i < dive_table.nr && dive_table.dives[i]->notes ? dive_table.dives[i]->notes : "";
	}
	// Today's date (YYYYMMDD) or the current time (1HHMM) as the imports write them.
	static std::string today(bool date)
	{
		time_t now = time(nullptr);
		struct tm tm;
		localtime_r(&now, &tm);
		char buf[16];
		if (date)
			strftime(buf, sizeof(buf), "%Y%m%d", &tm);
		else
			strftime(buf, sizeof(buf), "1%H%M", &tm);
		return buf;
	}
	// "date=...;time=...;" of today as the notes list them.
	static std::string stamp() { return "date=" + today(true) + ";time=" + today(false) + ";"; }
	// Notes that start with today's date and time, taken before or after the import, then rest.
	static bool stamped(const std::string &notes, const std::string &before, const std::string &rest)
	{
		// The minute may change while an import runs. With a stamp of 09:05 taken before and an
		// import that finishes at 09:06, the notes may hold either time, so both are accepted.
		return notes == before + rest || notes == stamp() + rest;
	}
	void TearDown() override
	{
		// Reset here and not in the test that raises it, because a failed ASSERT leaves the test
		// body early.
		verbose = 0;
		LogTest::TearDown();
	}
};

// The year is passed in full, not less 1900 as the C library's mktime expects, while the month is
// turned into the zero-based form: June, 6, is stored as 5.
timestamp_t at(int year, int month, int day, int hour = 0, int min = 0, int sec = 0)
{
	struct tm tm = {};
	tm.tm_year = year;
	tm.tm_mon = month - 1;
	tm.tm_mday = day;
	tm.tm_hour = hour;
	tm.tm_min = min;
	tm.tm_sec = sec;
	return utc_mktime(&tm);
}

// ---- Wrapping ----

TEST_F(CsvImportTest, WrappingEscapesTheTextAndCountsItsSize)
{
	// The wrapper adds a line end even where the text already has one, as the first case shows.
	// Markup characters are escaped, and control characters that XML does not allow are dropped:
	// the third text has 7 bytes, loses the NUL and the \x01, and keeps its tab.
	struct Case {
		std::string text, tag, wrapped;
	} cases[] = {
	    {"a,b\n1,2\n", "csv", "<csv>a,b\n1,2\n\n</csv>"},
	    {"B&B <tag>", "manualCSV", "<manualCSV>B&amp;B &lt;tag&gt;\n</manualCSV>"},
	    {std::string("x\0y\x01z\tw", 7), "csv", "<csv>xyz\tw\n</csv>"},
	};
	for (const auto &c : cases) {
		// The spare byte is left unset, so the size and not a terminator marks the end of the
		// text. The call puts the wrapped text in mem.buffer, and the caller frees it.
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
	// Three bytes of text, the three-letter tag twice, and six for the angle brackets, the slash
	// and the added line end: 15 in all.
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

TEST_F(CsvImportTest, CallersDateIsKeptOtherwiseTodayIsUsed)
{
	std::string path = make("log.csv", "t;d\n0;1\n");
	// Names and values alternate, and the count passed below is of entries, so three pairs make 6.
	// The values are heap copies because the import releases them; the names may be literals. The
	// leading 1 of the time keeps the zero of the hour: 10905 is read as 09:05.
	const char *params[12] = {"date",	   strdup("20170624"), "time",
				  strdup("10905"), "timeField",	       strdup("0")};
	ASSERT_EQ(parse_csv_file(path.c_str(), params, 6, "csv"), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, at(2017, 6, 24, 9, 5));
	EXPECT_EQ(notes(0), "date=20170624;time=10905;timeField=0;|t;d\n0;1");
	// The values were released and cleared.
	EXPECT_EQ(params[1], nullptr);
	EXPECT_EQ(params[5], nullptr);

	clear_whole_log();
	const char *own[8] = {"depthField", strdup("1")};
	// Taken before the import, so that stamped can accept a minute that changes on the way.
	std::string before = stamp();
	ASSERT_EQ(parse_csv_file(path.c_str(), own, 2, "csv"), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_PRED3(stamped, notes(0), before, "depthField=1;|t;d\n0;1");
}

TEST_F(CsvImportTest, MissingAndUnreadableFilesAreReported)
{
	// Set far below what the importer needs, so that the checks further down can tell that it
	// raised both libxslt limits itself. It does so even when the call then fails for want of a
	// file name.
	xsltMaxDepth = 5;
	xsltMaxVars = 5;
	const char *params[8] = {};
	EXPECT_EQ(parse_csv_file(nullptr, params, 0, "csv"), -1);
	EXPECT_EQ(get_error_string(), "No CSV filename");
	EXPECT_EQ(xsltMaxDepth, 30000);
	EXPECT_EQ(xsltMaxVars, 150000);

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
	std::string text = "notes;B&B\nstray;<tag>x</tag> & </csv>\n";
	const char *params[8] = {};
	ASSERT_EQ(parse_csv_file(make("m.csv", text).c_str(), params, 0, "csv"), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::string n = notes(0);
	// The reader trims the notes' trailing line end.
	EXPECT_EQ(n.substr(n.find('|') + 1) + "\n", text);
}

TEST_F(CsvImportTest, ValuesBecomeLiteralStringsOrAreRefused)
{
	std::string path = make("v.csv", "1\n");
	// A value has to be a number or a text in matching quotes. Only the outer quotes are taken
	// off, so the first value arrives as x") or (" without its last quote, and cannot end the
	// string early and turn into an expression. Sums, function calls and unclosed quotes are
	// refused.
	struct Case {
		const char *value;
		const char *seen; // none: refused
	} cases[] = {
	    {"\"x\") or (\"", "x\") or ("},
	    {"'single'", "single"},
	    {"\"\"", nullptr},
	    {"42", "42"},
	    {"2.5", "2.5"},
	    {"1 + 1", nullptr},
	    {"12a", nullptr},
	    {"\"open", nullptr},
	    {"count(//*)", nullptr},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		const char *params[8] = {"label", strdup(c.value)};
		int ret = parse_csv_file(path.c_str(), params, 2, "csv");
		// The quoted text with nothing in it has no seen text either, but it is accepted, so it
		// has to be told apart from the refused values here.
		if (!c.seen && strcmp(c.value, "\"\"")) {
			EXPECT_EQ(ret, -1) << c.value;
			EXPECT_EQ(get_error_string(), "Cannot import '" + path + "': the value '" + c.value +
							  "' of label is neither a number nor a quoted text");
			EXPECT_EQ(dive_table.nr, 0) << c.value;
		} else {
			EXPECT_EQ(ret, 0) << c.value;
			ASSERT_EQ(dive_table.nr, 1) << c.value;
			// The label is expected as the last entry before the bar, as in ;label=42;| for the
			// value 42. For the quoted text with nothing in it the search is for ;| alone, meaning
			// that the label is not listed.
			std::string expected = c.seen ? std::string("label=") + c.seen + ";" : "";
			EXPECT_NE(notes(0).find(";" + expected + "|"), std::string::npos) << notes(0);
		}
	}
}

TEST_F(CsvImportTest, SheetsReadNoFiles)
{
	const char *params[8] = {};
	ASSERT_EQ(parse_csv_file(make("p.csv", "PEEK\n").c_str(), params, 0, "csv"), 0);
	ASSERT_EQ(dive_table.nr, 1);
	// Everything from the first bar on is compared, so any text the sheet added to its input would
	// fail the test.
	EXPECT_EQ(notes(0).substr(notes(0).find('|')), "|PEEK");
}

TEST_F(CsvImportTest, ManualDivesGetTodayAndReleaseTheWholeList)
{
	// Here the name is a heap copy as well, because parse_manual_file releases names and values
	// alike. A literal name, as parse_csv_file is given, would not do.
	const char *params[8] = {strdup("label"), strdup("\"boat\"")};
	std::string before = stamp();
	ASSERT_EQ(parse_manual_file(make("manual.csv", "a|b\n").c_str(), params, 2), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_PRED3(stamped, notes(0), before, "label=boat;|a|b");
	EXPECT_EQ(params[0], nullptr);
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

TEST_F(CsvImportTest, DanFileWithTwoDivesImportsBoth)
{
	const char *params[8] = {};
	// The DL7 tag sends the file on to the DAN reader, which splits it into one import for each
	// dive.
	ASSERT_EQ(parse_csv_file(make("two.zxu", dan_two_dives).c_str(), params, 0, "DL7"), 0);
	ASSERT_EQ(dive_table.nr, 2);
	// The header has 13 digits, of which the first nine are kept: 1234567890123 becomes 123456789,
	// which fits an int.
	EXPECT_EQ(dive_table.dives[0]->number, 123456789);
	EXPECT_EQ(dive_table.dives[0]->when, at(2017, 6, 24, 9, 5));
	// The time is a 1 followed by the six digits of the header, 090500. Of the two bars in a row
	// the first is the sheet's separator and the second starts the profile line.
	EXPECT_EQ(notes(0), "date=20170624;time=1090500;diveNro=123456789;||1|2.0|");
	EXPECT_EQ(dive_table.dives[1]->number, 42);
	// The header says 10:11:12, but the seconds do not reach the dive.
	EXPECT_EQ(dive_table.dives[1]->when, at(2017, 6, 25, 10, 11));
	EXPECT_NE(notes(1).find("diveNro=42;"), std::string::npos);
	EXPECT_NE(notes(1).find("|3|4.0|"), std::string::npos);
}

TEST_F(CsvImportTest, DanFailuresKeepWhatWasRead)
{
	ASSERT_EQ(read("<divelog program='tolvenmark' version='3'><dives><dive number='7' date='2010-01-01'>"
		       "<notes>mine</notes></dive></dives></divelog>"),
		  0);
	// A return of -1 does not mean that nothing was imported: dives completed before the failing
	// record stay in the table. The case built on dan_two_dives adds two dives and then fails on
	// the empty profile of the third. In message, %s stands for the path, which is known only once
	// the file has been made.
	struct Case {
		std::string text;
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
	    {"ZDH|1|a|b|c|20170624090500|x\nZDP{\n|1|\nZDP}\nZDH|12a|a|b|c|20170625090500|x\nZDP{\n|1|\nZDP}"
	     "\n",
	     1, "Cannot import '%s': the value '12a' of diveNro is neither a number nor a quoted text", ""},
	    {"no headers at all\n", 0, "No dives in the input file '%s'", ""},
	};
	for (const auto &c : cases) {
		// Each case starts from the same single dive, so the expected count is 1 plus the dives it
		// added. That dive is from 2010, earlier than the imported ones, and so is found at index
		// 0.
		clear_table(&dive_table);
		ASSERT_EQ(read("<divelog program='tolvenmark' version='3'><dives><dive number='7' "
			       "date='2010-01-01'><notes>mine</notes></dive></dives></divelog>"),
			  0);
		std::string path = make("f.zxu", c.text);
		const char *params[8] = {};
		testing::internal::CaptureStderr();
		EXPECT_EQ(parse_dan_format(path.c_str(), params, 0), -1) << c.text;
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_NE(err.find(c.debug), std::string::npos) << c.text << err;
		std::string message = c.message;
		message.replace(message.find("%s"), 2, path);
		EXPECT_EQ(get_error_string(), message) << c.text;
		ASSERT_EQ(dive_table.nr, 1 + c.dives_added) << c.text;
		EXPECT_STREQ(dive_table.dives[0]->notes, "mine");
		EXPECT_EQ(dive_table.dives[0]->number, 7);
	}
}

// ---- Seabear ----

const char seabear_log[] = "Seabear log\n"
			   "//DIVE NR: 7\n"
			   "//Hardware Version: H3\n"
			   "//Log interval: 10 s\n"
			   "//Mode: x\") or (\"\n"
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
	// The array needs no initial values: the header parser writes from index 0, returns the number
	// of entries it used and puts a null after them.
	const char *params[SEABEAR_MAX_PARAMS];
	int count = parse_seabear_header(make("s.csv", seabear_log).c_str(), params, 0);
	std::vector<std::pair<std::string, std::string>> pairs;
	for (int i = 0; i < count; i += 2) {
		// The pair is copied before the two strings are freed; here the names belong to the caller
		// as well as the values.
		pairs.emplace_back(params[i], params[i + 1]);
		free((void *)params[i]);
		free((void *)params[i + 1]);
	}
	EXPECT_EQ(params[count], nullptr);
	// Numbers are passed bare and texts in quotes, even when the text has quotes of its own, as
	// the mode has. The field numbers are zero-based positions in the column line, so Temperature
	// is 3, and Battery gets no entry. The date line is not among these pairs; it is added at
	// import, as the next test shows.
	std::vector<std::pair<std::string, std::string>> expected = {
	    {"diveNro", "7"},	     {"hw", "\"Seabear H3\""},
	    {"delta", "10"},	     {"diveMode", "\"x\") or (\"\""},
	    {"Firmware", "\"1.2\""}, {"Serial", "\"12345\""},
	    {"GF", "\"30/70\""},     {"timeField", "0"},
	    {"depthField", "1"},     {"tempField", "3"},
	    {"separatorIndex", "2"}, {"units", "0"}};
	EXPECT_EQ(pairs, expected);
}

TEST_F(CsvImportTest, SeabearLogIsImportedWithItsHeader)
{
	std::string path = make("s.csv", seabear_log);
	// At this level the importer prints the equivalent xsltproc command, which lists the
	// parameters in the order they were passed.
	verbose = 2;
	testing::internal::CaptureStderr();
	ASSERT_EQ(parse_seabear_log(path.c_str()), 0) << get_error_string();
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_NE(err.find("xsltproc "), std::string::npos) << err;
	// Cuts out that one command from whatever else was printed. The 18 is the length of the
	// sheet's path with its line end.
	EXPECT_EQ(
	    err.substr(err.find("xsltproc "), err.find("xslt/csv2xml.xslt\n") + 18 - err.find("xsltproc ")),
	    "xsltproc --stringparam diveNro 7 --stringparam hw \"Seabear H3\" --stringparam delta 10 "
	    "--stringparam diveMode \"x\") or (\"\" --stringparam Firmware \"1.2\" --stringparam Serial "
	    "\"12345\" --stringparam GF \"30/70\" --stringparam timeField 0 --stringparam depthField 1 "
	    "--stringparam tempField 3 --stringparam separatorIndex 2 --stringparam units 0 --stringparam "
	    "date 20170624 --stringparam time 10905 xslt/csv2xml.xslt\n");
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, at(2017, 6, 24, 9, 5));
	EXPECT_EQ(dive_table.dives[0]->number, 7);
	// The order is the sheet's own, with date and time first, while the command above has them
	// last. Texts have lost their outer quotes by now.
	EXPECT_EQ(notes(0),
		  "date=20170624;time=10905;diveNro=7;hw=Seabear H3;delta=10;diveMode=x\") or (\";"
		  "Firmware=1.2;Serial=12345;GF=30/70;timeField=0;depthField=1;tempField=3;"
		  "separatorIndex=2;units=0;|Time;Depth;Battery;Temperature\n0;0.0;3.1;20\n10;5.0;3.1;19");
}

TEST_F(CsvImportTest, SeabearEdgeCases)
{
	// No blank line: nothing, not even a message.
	EXPECT_EQ(parse_seabear_log(make("a.csv", "//DIVE NR: 1\nTime;Depth\n0;0\n").c_str()), -1);
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(dive_table.nr, 0);

	// A dive number that is no number is refused.
	std::string bad = make("b.csv", "x\n//DIVE NR: 1 or 1\n\nTime\n0\n");
	// The dive number is put in the list without quotes, so it goes through the check for numbers,
	// where 1 or 1 does not pass.
	EXPECT_EQ(parse_seabear_log(bad.c_str()), -1);
	EXPECT_EQ(get_error_string(),
		  "Cannot import '" + bad +
		      "': the value '1 or 1' of diveNro is neither a number nor a quoted text");

	// Endless header lines never overrun the list; the fixed pairs are still there.
	std::string many = "x\n";
	for (int i = 0; i < 60; i++)
		many += "//Mode: m" + std::to_string(i) + "\n";
	many += "\nTime;Depth\n0;0\n";
	ASSERT_EQ(parse_seabear_log(make("c.csv", many).c_str()), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	// The mode lines fill the list before the column line is reached, so timeField and depthField,
	// which otherwise stand between these two names, are missing. Of the sixty modes the sheet
	// sees the first.
	EXPECT_NE(notes(0).find("diveMode=m0;separator"), std::string::npos) << notes(0);
	EXPECT_NE(notes(0).find("separatorIndex=2;units=0;|"), std::string::npos) << notes(0);
}

// ---- One-line profiles ----

TEST_F(CsvImportTest, OneLineProfilesThroughTheOpener)
{
	// The second field is the dive number and the third the date; values start at the ninth field
	// and become samples one second apart. The file extension tells what they measure: depth in
	// feet here, then temperature in Fahrenheit and pressure in the cases below.
	ASSERT_EQ(parse_file(make("a.dpt", "a,1,24Jun2017 09:05:00,x,x,x,x,x,0,5.5,10").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->number, 1);
	EXPECT_EQ(d->when, at(2017, 6, 24, 9, 5));
	// The fixup measures the duration at depth from the samples again.
	EXPECT_EQ(d->dc.duration.seconds, 2);
	ASSERT_EQ(d->dc.samples, 3);
	const double feet[] = {0, 5.5, 10};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(d->dc.sample[i].time.seconds, i);
		EXPECT_EQ(d->dc.sample[i].depth.mm, (int)feet_to_mm(feet[i]));
	}

	// Empties the table so that the next dive is at index 0 again; d must not be used from here
	// on.
	clear_whole_log();
	// The extension is recognised in capitals too.
	ASSERT_EQ(parse_file(make("b.TMP", "a,2,1Jan15 10:00:00,x,x,x,x,x,68,70\n").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	ASSERT_EQ(dive_table.dives[0]->dc.samples, 2);
	EXPECT_EQ(dive_table.dives[0]->dc.sample[1].temperature.mkelvin, F_to_mkelvin(70));
	EXPECT_EQ(dive_table.dives[0]->dc.duration.seconds, 2);

	clear_whole_log();
	ASSERT_EQ(parse_file(make("c.hp1", "a,3,1Jan15 10:00:00,x,x,x,x,x,50").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	ASSERT_EQ(dive_table.dives[0]->dc.samples, 1);
	// The pressure in the file is multiplied by four: 50 stands for 200 psi.
	EXPECT_EQ(dive_table.dives[0]->dc.sample[0].pressure[0].mbar, psi_to_mbar(200));

	// Not such a profile: the XML reader gets it and says it cannot parse it.
	for (const char *text : {"a,1,24Jun2017 09:05:00,x,x,x,x", "a,1,0Jun2017 09:05:00,x,x,x,x,x,1",
				 "a,1,32Jun2017 09:05:00,x,x,x,x,x,1"}) {
		// The first text ends before any value; the other two have a day outside 1 to 31.
		clear_whole_log();
		std::string path = make("d.dpt", text);
		EXPECT_EQ(parse_file(path.c_str()), -1) << text;
		EXPECT_EQ(get_error_string(), "Failed to parse '" + path + "'") << text;
		EXPECT_EQ(dive_table.nr, 0);
	}
}

TEST_F(CsvImportTest, ProfileDates)
{
	// A date that is refused gives 0. Two-digit years below 70 belong to this century and the rest
	// to the last one, so 69 is 2069 and 70 is 1970. A blank is accepted before the year but not
	// before the month, the time needs its seconds, and 29 February passes only in a leap year.
	struct Case {
		const char *text;
		timestamp_t when;
	} cases[] = {
	    {"24Jun2017 09:05:00", at(2017, 6, 24, 9, 5)},
	    {"1Jan15 00:00:01", at(2015, 1, 1, 0, 0, 1)},
	    {"1Jan85 00:00:00", at(1985, 1, 1)},
	    {"1Jan69 00:00:00", at(2069, 1, 1)},
	    {"1Jan70 00:00:00", at(1970, 1, 1)},
	    {"31Dec 2015 23:59:59", at(2015, 12, 31, 23, 59, 59)},
	    {"29Feb2016 12:00:00", at(2016, 2, 29, 12)},
	    {"29Feb2017 12:00:00", 0},
	    {"0Jun2017 09:05:00", 0},
	    {"32Jun2017 09:05:00", 0},
	    {"24 Jun2017 09:05:00", 0},
	    {"24Jux2017 09:05:00", 0},
	    {"24Jun2017 09:05", 0},
	    {"24Jun2017 24:00:00", 0},
	    {"24Jun1850 10:00:00", 0},
	    {"24Jun", 0},
	    {"", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(parse_date(c.text), c.when) << c.text;
}

class German : public QTranslator
{
      public:
	// A translator without a loaded file counts as empty, and installTranslator returns false for
	// an empty one.
	bool isEmpty() const override { return false; }
	QString translate(const char *context, const char *source, const char *, int) const override
	{
		static const std::pair<const char *, const char *> months[] = {
		    {"Mar", "Mär"}, {"May", "Mai"}, {"Oct", "Okt"}, {"Dec", "Dez"}};
		if (strcmp(context, "gettextFromC"))
			return QString();
		for (const auto &m : months) {
			if (!strcmp(source, m.first))
				return QString::fromUtf8(m.second);
		}
		// A null string tells Qt that there is no translation here, so the English name is used
		// for the other months.
		return QString();
	}
};

TEST_F(CsvImportTest, MonthNamesAreEnglishWhateverTheLanguage)
{
	// Static because the application object keeps references to the count and the array for its
	// whole life, and it is not deleted.
	static int argc = 1;
	static char name[] = "test_csv_import";
	static char *argv[] = {name, nullptr};
	if (!QCoreApplication::instance())
		new QCoreApplication(argc, argv);
	German german;
	ASSERT_TRUE(QCoreApplication::installTranslator(&german));
	gettextFromC::instance()->reset();
	// Months count from zero, so 2 is March. Without this check the test could pass with the
	// translation never in effect.
	ASSERT_STREQ(monthname(2), "Mär");

	EXPECT_EQ(parse_date("24Mar2017 09:05:00"), at(2017, 3, 24, 9, 5));
	// The translated name is accepted next to the English one. In UTF-8 it has four bytes, so a
	// month name cannot be taken as three bytes.
	EXPECT_EQ(parse_date("24Mär2017 09:05:00"), at(2017, 3, 24, 9, 5));
	EXPECT_EQ(parse_date("1Okt2017 09:05:00"), at(2017, 10, 1, 9, 5));
	EXPECT_EQ(parse_date("1Oct2017 09:05:00"), at(2017, 10, 1, 9, 5));
	EXPECT_EQ(parse_date("1May17 00:00:00"), at(2017, 5, 1));
	ASSERT_EQ(parse_file(make("g.dpt", "a,5,3Dec2017 10:00:00,x,x,x,x,x,1").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, at(2017, 12, 3, 10));

	// Undone for the tests that follow, with the same reset as after installing.
	QCoreApplication::removeTranslator(&german);
	gettextFromC::instance()->reset();
}

// ---- Poseidon MkVI ----

const char mkvi_config[] = "MkVI_Config\r\n"
			   "Dive started at: 2017-06-24 09:05:00\r\n"
			   "Dive ended at: 2017-06-24 10:00:00\r\n"
			   "Rig Serial number: 4242\r\n"
			   "Helium percentage: 35\r\n"
			   "Nitrogen percentage: 44\r\n"
			   "end of pairs\r\n"
			   "After: not read\r\n";

// A line holds a time in seconds, a record type and a value, and lines with the same time make up
// one sample. Units differ by type: at 0 s the 20 becomes a depth of 10 m, the 5 becomes 300 s and
// the 110 becomes 22 °C.
const char mkvi_csv[] = "0,8,20\n"
			"0,37,5\n"
			"0,39,110\n"
			"0,0,1\n"
			"10,20,130\n"
			"10,6,95\n"
			"10,7,96\n"
			"20,85,35\n"
			"20,86,21\n"
			"20,13,150\n"
			"garbage line\n"
			"20,25,3\n"
			"30,22,2\n"
			"30,11,0\n"
			"49151,3,0\n";

// A plain copy of an event, so that whole lists can be compared in one expectation, order
// included.
struct EventSeen {
	int time, type, flags, value;
	std::string name;
	bool operator==(const EventSeen &o) const
	{
		return time == o.time && type == o.type && flags == o.flags && value == o.value &&
		       name == o.name;
	}
};

// Lets GoogleTest print the events readably when the lists differ; it is found because it shares
// the namespace of the type.
std::ostream &operator<<(std::ostream &os, const EventSeen &e)
{
	return os << "{" << e.time << " " << e.type << " " << e.flags << " " << e.value << " " << e.name
		  << "}";
}

TEST_F(CsvImportTest, MkviDiveWithItsRecords)
{
	std::string config = make("dive.txt", mkvi_config), csv = make("dive.csv", mkvi_csv);
	testing::internal::CaptureStdout();
	// Returns 1 for an imported dive, 0 for a file that is not an MkVI configuration and -1 for a
	// failure. The garbage line is reported and skipped without ending the import.
	ASSERT_EQ(parse_txt_file(config.c_str(), csv.c_str()), 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to parse input: garbage line\n");
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	struct divecomputer *dc = &d->dc;
	EXPECT_EQ(d->when, at(2017, 6, 24, 9, 5));
	EXPECT_STREQ(dc->model, "Poseidon MkVI Discovery");
	EXPECT_EQ(dc->deviceid, 4242u);
	EXPECT_EQ(dc->divemode, CCR);
	EXPECT_EQ(dc->no_o2sensors, 2);

	EXPECT_EQ(d->cylinder[0].cylinder_use, OXYGEN);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 1000);
	EXPECT_EQ(d->cylinder[1].cylinder_use, DILUENT);
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 350);
	// Oxygen is what the configuration leaves over: 100 - 35 helium - 44 nitrogen = 21 percent.
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 210);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(d->cylinder[i].type.size.mliter, 3000);
		EXPECT_EQ(d->cylinder[i].type.workingpressure.mbar, 200000);
		EXPECT_STREQ(d->cylinder[i].type.description, "3l Mk6");
	}

	std::vector<std::pair<std::string, std::string>> extra;
	// The pairs keep their order in the file. The start and end times are not among them, and
	// reading stops at the line without a separator, so After is missing.
	for (const struct extra_data *e = dc->extra_data; e; e = e->next)
		extra.emplace_back(e->key, e->value);
	std::vector<std::pair<std::string, std::string>> expected_extra = {
	    {"Rig Serial number", "4242"}, {"Helium percentage", "35"}, {"Nitrogen percentage", "44"}};
	EXPECT_EQ(extra, expected_extra);

	ASSERT_EQ(dc->samples, 5);
	const struct sample *s = dc->sample;
	EXPECT_EQ(s[0].time.seconds, 0);
	EXPECT_EQ(s[0].depth.mm, 10000);
	EXPECT_EQ(s[0].ndl.seconds, 300);
	EXPECT_EQ(s[0].temperature.mkelvin, C_to_mkelvin(22));
	EXPECT_EQ(s[1].time.seconds, 10);
	// There is no depth record at 10 s, nor one for the ndl, so both carry over from the sample
	// before. The setpoint does the same at 20 s.
	EXPECT_EQ(s[1].depth.mm, 10000);
	EXPECT_EQ(s[1].ndl.seconds, 300);
	EXPECT_EQ(s[1].setpoint.mbar, 1300);
	EXPECT_EQ(s[1].o2sensor[0].mbar, 950);
	EXPECT_EQ(s[1].o2sensor[1].mbar, 960);
	EXPECT_EQ(s[2].setpoint.mbar, 1300);
	EXPECT_EQ(s[2].pressure[0].mbar, 150000);
	EXPECT_EQ(s[2].stopdepth.mm, 3000);
	EXPECT_EQ(s[3].time.seconds, 30);
	// Past 49150 s the line takes the previous sample's time.
	EXPECT_EQ(s[4].time.seconds, 30);
	EXPECT_EQ(s[4].depth.mm, 10000);

	std::vector<EventSeen> events;
	for (const struct event *ev = dc->events; ev; ev = ev->next)
		events.push_back({ev->time.seconds, ev->type, ev->flags, ev->value, ev->name});
	// The value of the gas change packs helium in the upper 16 bits and oxygen in the lower: 35 *
	// 65536 + 21 = 2293781. The last event takes the corrected time of its sample, 30 s, not
	// 49151.
	std::vector<EventSeen> expected_events = {
	    {0, 0, 0, 0, "Mouth piece position CC"},
	    {20, 25, 0, 35 * 65536 + 21, "gaschange"},
	    {30, 0, 2, 0, "O\u2082 calibration failed"},
	    {30, 0, 2, 0, "O\u2082 calibration"},
	    {30, 3, 0, 0, "ascent"},
	    {30, 0, 0, 0, "Power off"},
	};
	EXPECT_EQ(events, expected_events);
}

TEST_F(CsvImportTest, MkviFailures)
{
	std::string csv = make("dive.csv", mkvi_csv);
	// Not an error: the caller can go on to treat the file as something else, so no message is
	// left.
	EXPECT_EQ(parse_txt_file(make("other.txt", "Other_Config\n").c_str(), csv.c_str()), 0);
	EXPECT_EQ(get_error_string(), "");

	std::string config = make("dive.txt", mkvi_config);
	std::string missing = dir.file("missing.csv");
	EXPECT_EQ(parse_txt_file(config.c_str(), missing.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Poseidon import failed: unable to read '" + missing + "'");

	EXPECT_EQ(parse_txt_file(missing.c_str(), csv.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");

	for (const char *start :
	     {"Dive started at: 2017-06-24\n", "Dive started at: 2017-13-24 09:05:00\n", "x\n"}) {
		// The start must have both a date and a time and be a real date, so a bare day, month 13
		// and a missing line fail alike.
		std::string bad = make("bad.txt", std::string("MkVI_Config\n") + start);
		EXPECT_EQ(parse_txt_file(bad.c_str(), csv.c_str()), -1) << start;
		EXPECT_EQ(get_error_string(), "Poseidon import failed: no dive start in '" + bad + "'");
	}
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(CsvImportTest, MkviConfigurationLines)
{
	// A value runs from the first colon and blank after the key to the end of the line, without
	// the carriage return. It must not be empty and the line must be ended. The first line with
	// the key decides: in the last case the blank is missing there, and the later line is not
	// tried.
	struct Case {
		const char *text, *key, *value;
	} values[] = {
	    {"x\nkey: value\r\nnext: 2\n", "key", "value"},
	    {"key: a: b\n", "key", "a: b"},
	    {"key: value", "key", nullptr},
	    {"key: \n", "key", nullptr},
	    {"other: 1\n", "key", nullptr},
	    {"key:1\nkey: 2\n", "key", nullptr},
	};
	for (const auto &c : values) {
		// The result is a heap copy that the caller frees, or null, which free accepts.
		char *v = parse_mkvi_value(c.text, c.key);
		EXPECT_EQ(v ? std::string(v) : "(none)", c.value ? c.value : "(none)") << c.text;
		free(v);
	}
	// Only the line right after the current one is looked at. If it has no separator the result is
	// null, even with a good pair on the third line, and this is how the list of pairs ends.
	struct KeyCase {
		const char *text, *key;
	} keys[] = {
	    {"first\nsecond: 2\n", "second"},
	    {"first\r\nsecond key: 2\r\n", "second key"},
	    {"only line", nullptr},
	    {"first\nno separator\nthird: 3\n", nullptr},
	};
	for (const auto &c : keys) {
		char *k = next_mkvi_key(c.text);
		EXPECT_EQ(k ? std::string(k) : "(none)", c.key ? c.key : "(none)") << c.text;
		free(k);
	}

	// The stylesheet-free path of the XML reader: a dive with the start, nothing else.
	parse_mkvi_buffer(nullptr, nullptr, "2017-06-24 09:05:00");
	// Without a start time the call just has to return; no expectation follows it.
	parse_mkvi_buffer(nullptr, nullptr, nullptr);
}

} // namespace
