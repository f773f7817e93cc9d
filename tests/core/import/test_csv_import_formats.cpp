// Text logs: Sensus CSV, our own dive list, manual dives, AV1, the sheets alone, one-line CSV
// profiles and Poseidon MkVI logs. The files are written by the tests; the dives are checked on
// the records read.
#include "csv_import_helpers.h"

namespace
{

// ---- Sensus CSV ----

TEST_F(CsvImportTest, SensusSamples)
{
	// Columns 0 number, 3 to 5 the date, 6 and 7 the time, 9 time, 10 depth, 11 and 12 the
	// temperature in kelvin and its decimals.
	std::string text = "no,a,b,y,m,d,h,min,c,time,depth,kelvin,decimals\n"
			   "5,x,x,2017,06,24,09,05,x,0,1000,298,15\n"
			   "5,x,x,2017,06,24,09,05,x,10,1100,298,15\n"
			   "5,x,x,2017,06,24,09,05,x,10,1523,297,65\n"
			   "5,x,x,2017,06,24,09,05,x,20,bad,,\n"
			   "5,x,x,2017,06,24,09,05,x,-1,1523,297,65\n"
			   "5,x,x,2017,06,24,09,05,x,30,1200,298\n";
	// Depth is written in hundredths of a metre above 1000, so 1523 gives 5230 mm. Of the two
	// lines at 10 s the later counts; the lines with depth bad and time -1 give no sample.
	// Temperature joins kelvin and decimals, 297 and 65 making 297650 mK, and a line without the
	// decimals is still read as 298000.
	ASSERT_EQ(import(text, "sensuscsv", {}), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 5);
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_STREQ(d->dc.model, "SensusCSV");
	EXPECT_EQ(d->dc.deviceid, 0xffffffffu);
	EXPECT_EQ(samples_of(d),
		  std::vector<SampleSeen>({{0, 0, 298150, 0}, {10, 5230, 297650, 0}, {30, 2000, 298000, 0}}));

	// Only a title: nothing.
	EXPECT_EQ(import("no,a,b\n", "sensuscsv", {}), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + dir.file("in.csv") + "'");
}

// ---- Our own dive list ----

// A line of our dive list from its 23 columns.
std::string list_line(const std::vector<std::string> &cells)
{
	std::string line;
	// Missing cells are filled up as empty ones, so that a short list still gives a line of 23
	// columns with 22 commas.
	for (size_t i = 0; i < 23; i++) {
		if (i)
			line += ',';
		line += i < cells.size() ? cells[i] : "";
	}
	return line + "\n";
}

TEST_F(CsvImportTest, OwnDiveListColumns)
{
	// The notes cell holds a line break and a comma inside quotes, so this dive spans two lines of
	// the file. The last two entries, numbered -1 and x, give no dive, which leaves 2 of the 4.
	std::string text = "dive number,date,time,duration,maxdepth,...\n" +
			   list_line({"12",
				      "2017-06-24",
				      "09:05",
				      "45:30 min",
				      "20.5",
				      "\"10,2\"",
				      "30",
				      "24",
				      "AL80",
				      "200",
				      "50",
				      "32",
				      "5",
				      "\"Reef, Egypt\"",
				      "27.5 34.25",
				      "Cy",
				      "Ann",
				      "5mm",
				      "4",
				      "3",
				      "\"first line\nsecond, line\"",
				      "8",
				      "\"boat,night\""}) +
			   list_line({"13", "2017-06-25", "10:00", "40:00 min", "", "", "", "", "12"}) +
			   list_line({"-1", "2017-06-26"}) + list_line({"x", "2017-06-27"});
	ASSERT_EQ(import(text, "TolvenmarkCSV", {}), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 2);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->number, 12);
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_EQ(d->dc.duration.seconds, 45 * 60 + 30);
	EXPECT_EQ(d->dc.maxdepth.mm, 20500);
	EXPECT_EQ(d->dc.meandepth.mm, 10200);
	EXPECT_EQ(d->airtemp.mkelvin, 303150u);
	EXPECT_EQ(d->watertemp.mkelvin, 297150u);
	// 80 cubic feet at 3000 psi: 80 * 14.7 / 3000 / 0.035315 is 11.1 litres of water volume. The
	// 12 of the second dive is a plain number and is taken as litres, with no description.
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 11100);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->cylinder[0].gasmix.he.permille, 50);
	EXPECT_STREQ(get_dive_location(d), "Reef, Egypt");
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_NE(ds, nullptr);
	EXPECT_EQ(ds->latitude.udeg, 27500000);
	EXPECT_EQ(ds->longitude.udeg, 34250000);
	EXPECT_STREQ(d->divemaster, "Cy");
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->suit, "5mm");
	EXPECT_EQ(d->rating, 4);
	EXPECT_EQ(d->visibility, 3);
	EXPECT_STREQ(d->notes, "first line\nsecond, line");
	EXPECT_EQ(d->weightsystem[0].weight.grams, 8000);
	EXPECT_STREQ(d->weightsystem[0].description, "unknown");
	char tags[64];
	taglist_get_tagstring(d->tag_list, tags, sizeof(tags));
	EXPECT_STREQ(tags, "boat, night");
	EXPECT_STREQ(d->dc.model, "csv");
	EXPECT_EQ(d->dc.deviceid, 0xffffffffu);

	EXPECT_EQ(dive(1)->number, 13);
	EXPECT_EQ(dive(1)->cylinder[0].type.size.mliter, 12000);
	EXPECT_EQ(dive(1)->cylinder[0].type.description, nullptr);
}

TEST_F(CsvImportTest, OwnDiveListSizesAndUnits)
{
	// The gas volume at 14.7 psi, divided by the working pressure, is the inner volume in cubic
	// feet; 0.035315 of them make a litre. Rounding to tenths of a litre comes before the step to
	// millilitres: LP95 gives 16.48, then 16.5, so 16500.
	auto litres = [](double cuft, double psi) {
		return (int)lrint(round(cuft * 14.7 / psi / 0.035315 * 10) * 100);
	};
	// The letters pick the working pressure: AL 3000 psi, LP 2400 and HP 3440. They count in
	// metric units too, while a bare number is litres with units 0 and cubic feet at 3000 psi with
	// units 1. Only a named size leaves a description.
	struct Case {
		const char *units, *size;
		int mliter;
		const char *description;
	} cases[] = {
	    {"0", "AL80", litres(80, 3000), "AL80"},	{"0", "LP95", litres(95, 2400), "LP95"},
	    {"0", "HP100", litres(100, 3440), "HP100"}, {"0", "15", 15000, nullptr},
	    {"1", "80", litres(80, 3000), nullptr},	{"1", "HP100", litres(100, 3440), "HP100"},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		ASSERT_EQ(
		    import("title\n" + list_line({"1", "2017-06-24", "09:05", "", "", "", "", "", c.size}),
			   "TolvenmarkCSV", {{"units", c.units}}),
		    0)
		    << c.size << get_error_string();
		ASSERT_EQ(dive_table.nr, 1);
		EXPECT_EQ(dive(0)->cylinder[0].type.size.mliter, c.mliter) << c.size;
		EXPECT_STREQ(dive(0)->cylinder[0].type.description, c.description) << c.size;
	}

	// Imperial depths, temperatures, pressures and weights.
	clear_whole_log();
	ASSERT_EQ(import("title\n" + list_line({"1", "2017-06-24", "09:05", "", "66 ft", "33", "86", "68",
						"",  "3000",	   "500",   "", "",	 "",   "",   "",
						"",  "",	   "",	    "", "",	 "20"}),
			 "TolvenmarkCSV", {{"units", "1"}}),
		  0)
	    << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	// Depths keep their millimetres: 66 ft is 20116.8, so 20117. Pressures are rounded to whole
	// bars, 3000 psi giving 207 and 500 psi giving 34, and 20 lb becomes 9.07 kg.
	EXPECT_EQ(d->dc.maxdepth.mm, 20117);
	EXPECT_EQ(d->dc.meandepth.mm, 10058);
	EXPECT_EQ(d->airtemp.mkelvin, 303150u);
	EXPECT_EQ(d->watertemp.mkelvin, 293150u);
	EXPECT_EQ(d->cylinder[0].start.mbar, 207000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 34000);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 9070);

	// A title alone, or lines without a dive number, import nothing.
	EXPECT_EQ(import("title\n" + list_line({"x"}), "TolvenmarkCSV", {}), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + dir.file("in.csv") + "'");
}

// ---- Manual dives ----

TEST_F(CsvImportTest, ManualDives)
{
	const Params columns = {{"numberField", "0"},
				{"dateField", "1"},
				{"timeField", "2"},
				{"durationField", "3"},
				{"weightField", "4"},
				{"notesField", "5"},
				{"maxDepthField", "6"},
				{"meanDepthField", "7"},
				{"airtempField", "8"},
				{"watertempField", "9"},
				{"cylindersizeField", "10"},
				{"startpressureField", "11"},
				{"endpressureField", "12"},
				{"o2Field", "13"},
				{"heField", "14"},
				{"locationField", "15"},
				{"gpsField", "16"},
				{"buddyField", "17"},
				{"divemasterField", "18"},
				{"suitField", "19"},
				{"tagsField", "20"},
				{"separatorIndex", "2"},
				{"datefmt", "0"}};
	// Empty cells and cells missing at the end of a line count as no value, so their fields stay
	// 0. In the first row 45 with durationfmt 1 is 45 minutes, 2700 s, and 9:30 PM is 21:30; in
	// the second 12:15 AM is 00:15 and 1:02:03 is 3723 s.
	struct Case {
		const char *line;
		Params extra;
		int number;
		timestamp_t when;
		// The imperial row rounds differently from our own dive list: 66 ft gives 20120 mm here
		// and 20117 there, and 3000 psi gives 206800 mbar here and 207000 there. The 22 lb become
		// 9.98 kg.
		int duration, weight_g, maxdepth_mm, water_mk, size_ml, start_mbar;
	} cases[] = {
	    {"3;24.06.2017;9:30 PM;45;4;;20;10;;24;12;200;50;32;;Reef;;Ann;Cy;5mm;boat",
	     {{"durationfmt", "1"}},
	     3,
	     utc_time(2017, 6, 24, 21, 30),
	     2700,
	     4000,
	     20000,
	     297150,
	     12000,
	     200000},
	    {"4;25.06.2017;12:15 AM;1:02:03;0", {}, 4, utc_time(2017, 6, 25, 0, 15), 3723, 0, 0, 0, 0, 0},
	    {"5;25.06.2017;09:05;45:30", {}, 5, utc_time(2017, 6, 25, 9, 5), 2730, 0, 0, 0, 0, 0},
	    {"6;25.06.2017;09:05;;22;;66;;;68;80;3000",
	     {{"units", "1"}},
	     6,
	     utc_time(2017, 6, 25, 9, 5),
	     0,
	     9980,
	     20120,
	     293150,
	     11100,
	     206800},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		Params params = columns;
		params.insert(params.end(), c.extra.begin(), c.extra.end());
		ASSERT_EQ(import_manual(std::string("Nr;Date;Time\n") + c.line + "\n", params), 0)
		    << c.line << get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.line;
		const struct dive *d = dive(0);
		EXPECT_EQ(d->number, c.number) << c.line;
		EXPECT_EQ(d->when, c.when) << c.line;
		EXPECT_EQ(d->dc.duration.seconds, c.duration) << c.line;
		EXPECT_EQ(d->weightsystem[0].weight.grams, c.weight_g) << c.line;
		EXPECT_STREQ(d->weightsystem[0].description, c.weight_g ? "imported" : nullptr) << c.line;
		EXPECT_EQ(d->dc.maxdepth.mm, c.maxdepth_mm) << c.line;
		EXPECT_EQ(d->watertemp.mkelvin, (uint32_t)c.water_mk) << c.line;
		EXPECT_EQ(d->cylinder[0].type.size.mliter, c.size_ml) << c.line;
		EXPECT_EQ(d->cylinder[0].start.mbar, c.start_mbar) << c.line;
		EXPECT_STREQ(d->dc.model, "csv") << c.line;
	}
	// The first line's other columns.
	clear_whole_log();
	// This time the dive is the first line of the file, without titles in front: the sheet goes by
	// the number cell and not by the position of the line.
	ASSERT_EQ(import_manual(std::string(cases[0].line) + "\n", columns), 0);
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->dc.meandepth.mm, 10000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_STREQ(get_dive_location(d), "Reef");
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_STREQ(d->divemaster, "Cy");
	EXPECT_STREQ(d->suit, "5mm");
	ASSERT_NE(d->tag_list, nullptr);
	EXPECT_STREQ(d->tag_list->tag->name, "boat");
}

TEST_F(CsvImportTest, ManualDivesWithoutNumberColumn)
{
	// Every line is a dive numbered 0; with a date column a line without a date (the titles)
	// is none.
	const Params columns = {{"dateField", "0"}, {"locationField", "1"}, {"separatorIndex", "2"}};
	ASSERT_EQ(import_manual("Date;Site\n24.06.2017;Reef\n2017-06-25;Wreck\n", columns), 0)
	    << get_error_string();
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive(0)->number, 0);
	EXPECT_EQ(dive(1)->number, 0);
	EXPECT_STREQ(get_dive_location(dive(0)), "Reef");

	clear_whole_log();
	keep_one_dive();
	// Once a number column is named, a line needs a number in it to be a dive. Neither Nr nor x is
	// one, so nothing is imported and the dive already in the log stays.
	EXPECT_EQ(import_manual("Nr;Date\nx;y\n", {{"numberField", "0"}, {"separatorIndex", "2"}}), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + dir.file("manual.csv") + "'");
	ASSERT_EQ(dive_table.nr, 1);
	expect_kept_dive();
}

// ---- AV1 ----

TEST_F(CsvImportTest, Av1Log)
{
	// A line with a time and a depth starts a sample, and Temp, NDL and DecoSel lines belong to
	// the sample above them. An Alert goes to the sample below it: Fast stands between 0:00 and
	// 0:10 and becomes an event at 10 s. The line x:yz has no time and is dropped.
	std::string text = "AV1 log\n"
			   "DiveMode= CCR\n"
			   "0:00 0,0\n"
			   "Temp= 24\n"
			   "NDL= 300\n"
			   "Alert=Fast\n"
			   "0:10 5,5\n"
			   "Temp= 23.5\n"
			   "NDL= -1\n"
			   "DecoSel= 1\n"
			   "0:20 10\n"
			   "DecoSel= 0\n"
			   "x:yz 1\n";
	Params params = {{"timeField", "0"},
			 {"depthField", "1"},
			 {"hw", "\"AV1 box\""},
			 {"date", "20170624"},
			 {"time", "10905"}};
	ASSERT_EQ(import(text, "AV1", params), 0) << get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	const struct dive *d = dive(0);
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_STREQ(d->dc.model, "AV1 box");
	EXPECT_EQ(d->dc.divemode, CCR);
	ASSERT_EQ(d->dc.samples, 3);
	const struct sample *s = d->dc.sample;
	EXPECT_EQ(samples_of(d),
		  std::vector<SampleSeen>({{0, 0, 297150, 0}, {10, 5500, 296650, 0}, {20, 10000, 0, 0}}));
	EXPECT_EQ(s[0].ndl.seconds, 300);
	EXPECT_EQ(s[1].ndl.seconds, 300) << "a negative limit is none, the sample keeps the one before";
	EXPECT_FALSE(s[0].in_deco);
	EXPECT_TRUE(s[1].in_deco);
	EXPECT_FALSE(s[2].in_deco);
	const struct event *ev = d->dc.events;
	while (ev && strcmp(ev->name, "Fast"))
		ev = ev->next;
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(ev->time.seconds, 10);

	EXPECT_EQ(import("no samples\n", "AV1", params), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file '" + dir.file("in.csv") + "'");
}

// ---- The sheets alone ----

TEST(TextSheets, DeclaredDefaultsAndNoNaN)
{
	// Every sheet on a wrapped text through xsltproc, with only some of its parameters: the
	// others have their declared defaults, and no value turns into "NaN".
	struct Case {
		// The first rows leave out separatorIndex, so the text splits at commas by default. The x
		// cells stand where a number belongs and would turn into NaN when converted. Without time
		// and depth columns csv2xml and av1 write an empty list of dives, while manualcsv2xml
		// still writes a dive, numbered 0.
		const char *sheet, *wrapped, *params, *expected;
	} cases[] = {
	    {"csv2xml.xslt", "<csv>0,5\n10,x\n</csv>", "--stringparam timeField 0 --stringparam depthField 1",
	     "<sample time=\"0:00 min\" depth=\"5 m\"/>"},
	    {"csv2xml.xslt", "<csv>0,5\n</csv>", "", "<dives/>"},
	    {"csv2xml.xslt", "<csv>a;b\n0;5\n</csv>",
	     "--stringparam separatorIndex 2 --stringparam timeField 0 --stringparam depthField 1 "
	     "--stringparam "
	     "date 20170624",
	     "<dive date=\"2017-06-24\">"},
	    {"sensuscsv.xslt", "<sensuscsv>t\n1,,,2017,6,24,9,5,,0,1100,y,z\n</sensuscsv>", "",
	     "<sample time=\"0\" depth=\"1.00 m\"/>"},
	    {"tolvenmarkcsv.xslt", "<TolvenmarkCSV>t\n1,2017-06-24,,,deep\n</TolvenmarkCSV>", "",
	     "<dive number=\"1\" date=\"2017-06-24\">"},
	    {"manualcsv2xml.xslt", "<manualCSV>1\n</manualCSV>", "", "<dive number=\"0\">"},
	    {"manualcsv2xml.xslt", "<manualCSV>1;x\n</manualCSV>",
	     "--stringparam numberField 0 --stringparam durationField 1 --stringparam separatorIndex 2",
	     "<dive number=\"1\">"},
	    {"av1.xslt", "<AV1>0:10 x\n0:20 5\n</AV1>",
	     "--stringparam timeField 0 --stringparam depthField 1",
	     "<sample time=\"0:20 min\" depth=\"5 m\"/>"},
	    {"av1.xslt", "<AV1>0:10 5\n</AV1>", "", "<dives/>"},
	};
	TempDir dir;
	for (const auto &c : cases) {
		write_file(dir.file("in.xml"), c.wrapped);
		int status = -1;
		std::string out = run_command(std::string("xsltproc ") + c.params + " '" + XSLT_DIR + "/" +
						  c.sheet + "' '" + dir.file("in.xml") + "' 2>&1",
					      &status);
		EXPECT_EQ(status, 0) << c.sheet << out;
		EXPECT_NE(out.find(c.expected), std::string::npos) << c.sheet << " " << c.params << "\n"
								   << out;
		EXPECT_EQ(out.find("NaN"), std::string::npos) << c.sheet << out;
		EXPECT_NE(out.find("<divelog program=\"tolvenmark-import\" version=\"2\">"),
			  std::string::npos)
		    << c.sheet << out;
	}
}

// ---- One-line profiles ----

TEST_F(CsvImportTest, OneLineProfilesThroughTheOpener)
{
	// The values start at the ninth field and lie one second apart, so 0, 5.5 and 10 are the
	// samples at 0, 1 and 2 s. The extension decides what they are: dpt holds depths in feet, TMP
	// temperatures in °F and hp1 pressures.
	ASSERT_EQ(parse_file(make("a.dpt", "a,1,24Jun2017 09:05:00,x,x,x,x,x,0,5.5,10").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->number, 1);
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	// The fixup measures the duration at depth from the samples again.
	EXPECT_EQ(d->dc.duration.seconds, 2);
	ASSERT_EQ(d->dc.samples, 3);
	const double feet[] = {0, 5.5, 10};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(d->dc.sample[i].time.seconds, i);
		EXPECT_EQ(d->dc.sample[i].depth.mm, (int)feet_to_mm(feet[i]));
	}

	clear_whole_log();
	ASSERT_EQ(parse_file(make("b.TMP", "a,2,1Jan15 10:00:00,x,x,x,x,x,68,70\n").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	ASSERT_EQ(dive_table.dives[0]->dc.samples, 2);
	EXPECT_EQ(dive_table.dives[0]->dc.sample[1].temperature.mkelvin, F_to_mkelvin(70));
	EXPECT_EQ(dive_table.dives[0]->dc.duration.seconds, 2);

	clear_whole_log();
	ASSERT_EQ(parse_file(make("c.hp1", "a,3,1Jan15 10:00:00,x,x,x,x,x,50").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	ASSERT_EQ(dive_table.dives[0]->dc.samples, 1);
	// The 50 in the file is in units of 4 psi, which makes 200 psi.
	EXPECT_EQ(dive_table.dives[0]->dc.sample[0].pressure[0].mbar, psi_to_mbar(200));

	// Not such a profile: the XML reader gets it and says it cannot parse it.
	for (const char *text : {"a,1,24Jun2017 09:05:00,x,x,x,x", "a,1,0Jun2017 09:05:00,x,x,x,x,x,1",
				 "a,1,32Jun2017 09:05:00,x,x,x,x,x,1"}) {
		clear_whole_log();
		std::string path = make("d.dpt", text);
		EXPECT_EQ(parse_file(path.c_str()), -1) << text;
		EXPECT_EQ(get_error_string(), "Failed to parse '" + path + "'") << text;
		EXPECT_EQ(dive_table.nr, 0);
	}
}

TEST_F(CsvImportTest, ProfileDates)
{
	// parse_date gives 0 for a text it refuses. Two-digit years from 70 on fall into the 1900s and
	// those below into the 2000s: 85 is 1985, 70 is 1970 and 69 is 2069. A blank may stand before
	// the year but not between day and month, and the seconds are required.
	struct Case {
		const char *text;
		timestamp_t when;
	} cases[] = {
	    {"24Jun2017 09:05:00", utc_time(2017, 6, 24, 9, 5)},
	    {"1Jan15 00:00:01", utc_time(2015, 1, 1, 0, 0, 1)},
	    {"1Jan85 00:00:00", utc_time(1985, 1, 1)},
	    {"1Jan69 00:00:00", utc_time(2069, 1, 1)},
	    {"1Jan70 00:00:00", utc_time(1970, 1, 1)},
	    {"31Dec 2015 23:59:59", utc_time(2015, 12, 31, 23, 59, 59)},
	    {"29Feb2016 12:00:00", utc_time(2016, 2, 29, 12)},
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

// Stands in for a German language file, with just the four month names that differ from English in
// their first three letters. It answers in the context gettextFromC alone; a null QString
// elsewhere tells Qt that there is no translation, and the source text is used.
class German : public QTranslator
{
      public:
	// A QTranslator with nothing loaded calls itself empty, and Qt may refuse to install such a
	// one.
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
		return QString();
	}
};

TEST_F(CsvImportTest, MonthNamesAreEnglishWhateverTheLanguage)
{
	// QCoreApplication keeps a reference to argc and uses argv for as long as it lives. It is
	// created once and outlives this test, so these are static.
	static int argc = 1;
	static char name[] = "test_csv_import";
	static char *argv[] = {name, nullptr};
	if (!QCoreApplication::instance())
		new QCoreApplication(argc, argv);
	German german;
	ASSERT_TRUE(QCoreApplication::installTranslator(&german));
	// The names must be fetched anew after the language changes, here and again at the end;
	// otherwise texts asked for under the other language could still be handed out.
	gettextFromC::instance()->reset();
	// Index 2 is March, counted from 0. If this failed, the dates below would be read with English
	// names and prove nothing about the language.
	ASSERT_STREQ(monthname(2), "Mär");

	EXPECT_EQ(parse_date("24Mar2017 09:05:00"), utc_time(2017, 3, 24, 9, 5));
	EXPECT_EQ(parse_date("24Mär2017 09:05:00"), utc_time(2017, 3, 24, 9, 5));
	EXPECT_EQ(parse_date("1Okt2017 09:05:00"), utc_time(2017, 10, 1, 9, 5));
	EXPECT_EQ(parse_date("1Oct2017 09:05:00"), utc_time(2017, 10, 1, 9, 5));
	EXPECT_EQ(parse_date("1May17 00:00:00"), utc_time(2017, 5, 1));
	ASSERT_EQ(parse_file(make("g.dpt", "a,5,3Dec2017 10:00:00,x,x,x,x,x,1").c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, utc_time(2017, 12, 3, 10));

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

struct EventSeen {
	int time, type, flags, value;
	std::string name;
	bool operator==(const EventSeen &o) const
	{
		return time == o.time && type == o.type && flags == o.flags && value == o.value &&
		       name == o.name;
	}
};

std::ostream &operator<<(std::ostream &os, const EventSeen &e)
{
	return os << "{" << e.time << " " << e.type << " " << e.flags << " " << e.value << " " << e.name
		  << "}";
}

TEST_F(CsvImportTest, MkviDiveWithItsRecords)
{
	// Each CSV line is a time in seconds, a record type and a value. Type 8 is depth in half
	// metres, 20 giving 10000 mm; 37 the no-stop limit in minutes, 5 giving 300 s; 39 the
	// temperature in fifths of a degree, 110 giving 22 °C; 20 the setpoint in hundredths of a bar,
	// 130 giving 1300 mbar.
	std::string config = make("dive.txt", mkvi_config), csv = make("dive.csv", mkvi_csv);
	testing::internal::CaptureStdout();
	// 1 is success here, unlike the 0 of the text imports above. The garbage line is named on
	// standard output and skipped; it does not stop the import.
	ASSERT_EQ(parse_txt_file(config.c_str(), csv.c_str()), 1);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to parse input: garbage line\n");
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	struct divecomputer *dc = &d->dc;
	EXPECT_EQ(d->when, utc_time(2017, 6, 24, 9, 5));
	EXPECT_STREQ(dc->model, "Poseidon MkVI Discovery");
	EXPECT_EQ(dc->deviceid, 4242u);
	EXPECT_EQ(dc->divemode, CCR);
	EXPECT_EQ(dc->no_o2sensors, 2);

	EXPECT_EQ(d->cylinder[0].cylinder_use, OXYGEN);
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 1000);
	EXPECT_EQ(d->cylinder[1].cylinder_use, DILUENT);
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 350);
	// The configuration names no oxygen share; 100 - 35 - 44 leaves the 21 percent expected here.
	EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 210);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(d->cylinder[i].type.size.mliter, 3000);
		EXPECT_EQ(d->cylinder[i].type.workingpressure.mbar, 200000);
		EXPECT_STREQ(d->cylinder[i].type.description, "3l Mk6");
	}

	std::vector<std::pair<std::string, std::string>> extra;
	for (const struct extra_data *e = dc->extra_data; e; e = e->next)
		extra.emplace_back(e->key, e->value);
	// The start and end times are not kept as pairs, and the line end of pairs, which has no
	// colon, ends the reading, so After is missing.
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
	// A sample without a record of its own keeps the value before it: nothing but setpoint and
	// sensors was written at 10 s, so depth and no-stop limit are those of 0 s.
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
	// The gas change packs both shares into one value, helium in the upper 16 bits and oxygen in
	// the lower: 35 * 65536 + 21 is 2293781.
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

// A depth missing between two samples at one time takes the mean of their depths, summed wide:
// at a damaged log's huge depths a sum in an int wrapped to a negative depth. Unsorted times put
// the missing depth outside its neighbours' span; it stays between their depths.
TEST_F(CsvImportTest, MkviMissingDepthBetweenHugeDepths)
{
	// This is 1671669500 and fits in an int, but two of them make 3343339000, above the largest
	// int of 2147483647.
	const int huge = 3343339 * 500; // 1,671 km in half metres, as the finding held
	// A depth of -1 marks the missing one. Between 40 and 20 half metres, all at 2 s, it becomes
	// the mean of 20000 and 10000, 15000 mm. At 40000 s, past the next sample at 4 s, it takes the
	// depth of that next sample; at the smallest int, before the previous sample, it takes the
	// previous one's.
	const struct {
		const char *what, *csv;
		int time, depth; // of the third sample, whose depth was missing
	} cases[] = {
	    // past 49150 s the middle line takes the previous time: three samples at 2 s
	    {"same time", "0,8,0\n2,8,3343339\n60000,8,-1\n2,8,3343339\n10,8,0\n", 2, huge},
	    {"same time, shallow", "0,8,0\n2,8,40\n60000,8,-1\n2,8,20\n10,8,0\n", 2, 15000},
	    {"time after the next", "0,8,0\n2,8,0\n40000,8,-1\n4,8,3343339\n10,8,0\n", 40000, huge},
	    {"time before the last", "0,8,0\n20,8,3343339\n-2147483648,8,-1\n30,8,1\n", INT_MIN, huge},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_dive_file_data();
		std::string config = make("dive.txt", mkvi_config), csv = make("dive.csv", c.csv);
		ASSERT_EQ(parse_txt_file(config.c_str(), csv.c_str()), 1);
		ASSERT_EQ(dive_table.nr, 1);
		const struct divecomputer *dc = &dive_table.dives[0]->dc;
		ASSERT_GE(dc->samples, 4);
		EXPECT_EQ(dc->sample[2].time.seconds, c.time);
		EXPECT_EQ(dc->sample[2].depth.mm, c.depth);
		for (int i = 0; i < dc->samples; i++)
			EXPECT_GE(dc->sample[i].depth.mm, 0) << i;
	}
}

TEST_F(CsvImportTest, MkviFailures)
{
	std::string csv = make("dive.csv", mkvi_csv);
	std::string other = make("other.txt", "Other_Config\n");
	EXPECT_EQ(parse_txt_file(other.c_str(), csv.c_str()), -1);
	EXPECT_EQ(get_error_string(),
		  "'" + other +
		      "' is not a dive log this program knows: a Poseidon MkVI configuration "
		      "begins with MkVI_Config");

	std::string config = make("dive.txt", mkvi_config);
	std::string missing = dir.file("missing.csv");
	EXPECT_EQ(parse_txt_file(config.c_str(), missing.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Poseidon import failed: unable to read '" + missing + "'");

	EXPECT_EQ(parse_txt_file(missing.c_str(), csv.c_str()), -1);
	EXPECT_EQ(get_error_string(), "Failed to read '" + missing + "'");

	// A start without a time, a start in month 13 and a file with no start line at all end in the
	// same message.
	for (const char *start :
	     {"Dive started at: 2017-06-24\n", "Dive started at: 2017-13-24 09:05:00\n", "x\n"}) {
		std::string bad = make("bad.txt", std::string("MkVI_Config\n") + start);
		EXPECT_EQ(parse_txt_file(bad.c_str(), csv.c_str()), -1) << start;
		EXPECT_EQ(get_error_string(), "Poseidon import failed: no dive start in '" + bad + "'");
	}
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(CsvImportTest, MkviConfigurationLines)
{
	// A value needs its key, a colon and a blank, something behind them and a line end: key: value
	// without a line feed gives null, as does an empty value. A second colon belongs to the value,
	// a carriage return does not. In key:1 the blank is missing, and the search does not go on to
	// the next line.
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
		char *v = parse_mkvi_value(c.text, c.key);
		EXPECT_EQ(v ? std::string(v) : "(none)", c.value ? c.value : "(none)") << c.text;
		free(v);
	}
	// The key is looked for on the line after the first line feed and nowhere further: a line
	// without a separator gives null even if a later one has it. This is how end of pairs stops
	// the reading above.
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
	// The call has to cope with null in all three places; neither call has a result to check, so
	// they pass by returning.
	parse_mkvi_buffer(nullptr, nullptr, nullptr);
}

} // namespace
