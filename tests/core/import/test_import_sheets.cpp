// The import stylesheets for foreign XML logs: the shared templates on their own (through
// xsltproc), and each sheet in process through the XML reader on small documents the tests
// write from the sheets' element names.
#include "import_sheets_helpers.h"

#include <algorithm>
#include <iomanip>
#include <random>

#include "core/import/csv-split.h"
#include "core/import/uddf-samples.h"

namespace
{

// ---- commonTemplates.xsl ----

struct TemplateCase {
	// Pasted unchanged into the body of the sheet's one template. The struct only points at the
	// text, so built strings must outlive the cases that use them.
	const char *call; // the body of one xsl:call-template, or a whole expression block
	const char *expected;
};

// Runs every case in one sheet that includes the shared templates; one output line per case.
std::vector<std::string> run_templates(const std::vector<TemplateCase> &cases, const std::string &input)
{
	TempDir dir;
	// The exsl namespace gives the cases node-set(), which turns a variable holding a result tree
	// into nodes that can be walked. The global variable fs is the comma that the getFieldByIndex
	// cases split at without passing a separator.
	std::string sheet = "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'"
			    " xmlns:exsl='http://exslt.org/common'>\n"
			    "<xsl:include href='" XSLT_DIR "/commonTemplates.xsl'/>\n"
			    "<xsl:variable name='fs' select=\"','\"/>\n"
			    "<xsl:output method='text'/>\n<xsl:template match='/'>\n";
	// A line feed after each case ties output line i to case i. A case whose own result holds a
	// line break would shift every line after it, which is why such cases translate breaks to "/".
	for (const auto &c : cases)
		sheet += std::string(c.call) + "<xsl:text>&#10;</xsl:text>\n";
	sheet += "</xsl:template></xsl:stylesheet>\n";
	write_file(dir.file("t.xsl"), sheet);
	write_file(dir.file("in.xml"), input);
	int status = -1;
	// Error output is merged into the result so that a failing sheet shows its message in the test
	// report.
	std::string out =
	    run_command("xsltproc '" + dir.file("t.xsl") + "' '" + dir.file("in.xml") + "' 2>&1", &status);
	EXPECT_EQ(status, 0) << out;
	std::vector<std::string> lines;
	std::istringstream stream(out);
	std::string line;
	// An empty result still yields an empty line, so the number of lines can be compared with the
	// number of cases. The final line feed adds none.
	while (std::getline(stream, line))
		lines.push_back(line);
	return lines;
}

// Built by joining adjacent string literals, so name and params must be literals too.
#define CALL(name, params) "<xsl:call-template name='" name "'>" params "</xsl:call-template>"
// The value is an XPath expression between double quotes. Plain text therefore needs single quotes
// of its own, and a double quote within it has to be written as &quot;.
#define PARAM(name, value) "<xsl:with-param name='" name "' select=\"" value "\"/>"

TEST(CommonTemplates, EveryTemplateOnItsCases)
{
	// Some of the sums: "45:30 min" is 45 * 60 + 30 = 2730 s; 2.0E7 Pa is 200 bar, but a value
	// without an exponent, such as 12, passes unchanged; a depth of 7.123 m is cut to centimetres,
	// 7120 mm. In csvSeconds 1.5 is 90 s if the fraction counts as minutes, and otherwise a number
	// of seconds, rounded to 2.
	std::vector<TemplateCase> cases = {
	    {CALL("time2sec", PARAM("time", "'45:30 min'")), "2730"},
	    {CALL("time2sec", PARAM("time", "'1:05'")), "65"},
	    {CALL("sec2time", PARAM("timeSec", "2730")), "45:30"},
	    {CALL("sec2time", PARAM("timeSec", "5")), "0:05"},
	    {CALL("convertPascal", PARAM("value", "'2.0E7'")), "200"},
	    {CALL("convertPascal", PARAM("value", "'1.3e5'")), "1.3"},
	    {CALL("convertPascal", PARAM("value", "'12'")), "12"},
	    {CALL("convertPascal", PARAM("value", "'E5'")), "0"},
	    // An exponent that is not whole is no value, not a recursion without end.
	    {CALL("convertPascal", PARAM("value", "'1.3e0.5'")), "0"},
	    {CALL("convertPascal", PARAM("value", "'1.3e-0.5'")), "0"},
	    {CALL("depth2mm", PARAM("depth", "'12.5 m'")), "12500"},
	    {CALL("depth2mm", PARAM("depth", "'7.123'")), "7120"},
	    {CALL("mm2depth", PARAM("depth", "12345")), "12.345"},
	    {CALL("mm2depth", PARAM("depth", "12005")), "12.005"},
	    {CALL("convertDate", PARAM("dateTime", "'Sat Jun 24 09:05:00 2017 '")), "2017-6-24 09:05:00"},
	    {CALL("convertDate", PARAM("dateTime", "'Mon Dec 1 23:59:59 2025 '")), "2025-12-1 23:59:59"},
	    // datetime writes attributes: read them back from a small tree.
	    {"<xsl:variable name='d1'><e>" CALL(
		 "datetime",
		 PARAM("value",
		       "'20170624T090500'")) "</e></xsl:variable>"
					     "<xsl:value-of select=\"concat(exsl:node-set($d1)/e/@date, '|', "
					     "exsl:node-set($d1)/e/@time)\"/>",
	     "2017-06-24|09:05:00"},
	    {"<xsl:variable name='d2'><e>" CALL(
		 "datetime",
		 PARAM("value",
		       "'2017-06-24 09:05'")) "</e></xsl:variable>"
					      "<xsl:value-of select=\"concat(exsl:node-set($d2)/e/@date, "
					      "'|', exsl:node-set($d2)/e/@time)\"/>",
	     "2017-06-24|09:05"},
	    {"<xsl:variable name='d3'><e>" CALL(
		 "datetime",
		 PARAM("value", "'20170624'")) "</e></xsl:variable>"
					       "<xsl:value-of select=\"concat(exsl:node-set($d3)/e/@date, "
					       "'|', count(exsl:node-set($d3)/e/@time))\"/>",
	     "2017-06-24|0"},
	    {CALL("getFieldByIndex", PARAM("index", "1") PARAM("line", "'a,&quot;b,c&quot;,d'")), "b,c"},
	    {CALL("getFieldByIndex", PARAM("index", "0") PARAM("line", "'a,&quot;b,c&quot;,d'")), "a"},
	    {CALL("getFieldByIndex", PARAM("index", "2") PARAM("line", "'a,&quot;b,c&quot;,d'")), "d"},
	    {CALL("getFieldByIndex", PARAM("index", "3") PARAM("line", "'a,&quot;b,c&quot;,d'")), ""},
	    {CALL("getFieldByIndex", PARAM("index", "0") PARAM("line", "','")), ""},
	    // The quoted field runs on into the next line up to its closing quote.
	    {"<xsl:value-of select=\"translate(concat('[', $open, ']'), '&#10;', '/')\"/>", "[b,c/more]"},
	    // The text-log helpers.
	    {CALL("csvNumber", PARAM("value", "'12,5 m'")), "12.5"},
	    {CALL("csvNumber", PARAM("value", "'-'")), ""},
	    {CALL("csvNumber", PARAM("value", "'n/a'")), ""},
	    {CALL("csvDate", PARAM("value", "'24.06.2017'") PARAM("format", "0")), "2017-06-24"},
	    {CALL("csvDate", PARAM("value", "'06/24/2017'") PARAM("format", "1")), "2017-06-24"},
	    {CALL("csvDate", PARAM("value", "'2017-06-24 09:05'") PARAM("format", "2")), "2017-06-24"},
	    {CALL("csvDate", PARAM("value", "'2017-06-24'") PARAM("format", "5")), "1900-1-1"},
	    {CALL("csvDate", PARAM("value", "'2017-06-24'")), "2017-06-24"},
	    {CALL("csvDate", PARAM("value", "'24.06.2017'")), "2017-06-24"},
	    {CALL("csvDate", PARAM("value", "'date'") PARAM("format", "0")), ""},
	    {CALL("csvSeconds", PARAM("value", "'1.5'") PARAM("fractionIsMinutes", "true()")), "90"},
	    {CALL("csvSeconds", PARAM("value", "'1,5'")), "2"},
	    {CALL("csvSeconds", PARAM("value", "'2:05'")), "125"},
	    {CALL("csvSeconds", PARAM("value", "'1:00:10'")), "3610"},
	    {CALL("csvSeconds", PARAM("value", "'time'")), ""},
	    {CALL("csvSeconds", PARAM("value", "':'")), ""},
	    {CALL("fieldSeparator", PARAM("index", "2")), ";"},
	    {CALL("fieldSeparator", PARAM("index", "3")), ","},
	    {CALL("fieldSeparator", PARAM("index", "3") PARAM("bar", "true()")), "|"},
	    // A quoted cell runs on into the next line; a quote that never closes keeps its line
	    // alone and the lines after it are records again.
	    {"<xsl:variable name='rec'>" CALL(
		 "csvRecords", PARAM("text", "'a,&quot;b&#10;c&quot;,d&#10;x&#10;&quot;open&#10;"
					     "y'")) "</xsl:variable>"
						    "<xsl:for-each "
						    "select=\"exsl:node-set($rec)/r\">"
						    "<xsl:value-of select=\"concat(@n, ':', "
						    "translate(., '&#10;&quot;', '/Q'), '|')\"/>"
						    "</xsl:for-each>",
	     "1:a,Qb/cQ,d|3:x|4:Qopen|5:y|"},
	    {"<xsl:variable name='cells'>" CALL(
		 "csvFields",
		 PARAM("line", "'a,&quot;b,c&quot;,,d,'")) "</xsl:variable>"
							   "<xsl:for-each select=\"exsl:node-set($cells)/f\">"
							   "<xsl:value-of select=\"concat('[', ., ']')\"/>"
							   "</xsl:for-each>",
	     "[a][b,c][][d][]"},
	    {CALL("sum", PARAM("values", "//w")), "3.5"},
	    {"<xsl:for-each select=\"//g[@u='Imperial']\">" CALL(
		 "temperatureSamples", PARAM("units", "'Imperial'")) "</xsl:for-each>",
	     "1"},
	    {"<xsl:for-each select=\"//g[@u='Kelvin']\">" CALL("temperatureSamples",
							       PARAM("units", "'Kelvin'")) "</xsl:for-each>",
	     "2"},
	    {"<xsl:for-each select=\"//g[@u='Metric']\">" CALL("temperatureSamples",
							       PARAM("units", "'Metric'")) "</xsl:for-each>",
	     "1"},
	};
	// The multi-line case needs its variable in front of the template body.
	cases.insert(cases.begin(),
		     {"<xsl:variable name='open'>" CALL(
			  "getFieldByIndex", PARAM("index", "1") PARAM("line", "'a,&quot;b,c'")
						 PARAM("remaining", "'more&quot;,x'")) "</xsl:variable>",
		      ""});
	// Each group holds a reading equal to the freezing point in its unit (32, 273.15 or 0), which
	// does not count as a reading. That leaves one in the imperial and metric groups and two in
	// the Kelvin group, where one element carries a UDDF namespace. The weights add up to 1.5 + 2
	// = 3.5 in spite of the unit text.
	std::string input = "<r><w>1.5 kg</w><w>2 kg</w>"
			    "<g u='Imperial'><temperature>32</temperature><temperature>50</temperature></g>"
			    "<g u='Kelvin'><temperature>273.15</temperature><temperature>280</temperature>"
			    "<u:temperature xmlns:u='http://www.streit.cc/uddf/3.1/'>290</u:temperature></g>"
			    "<g u='Metric'><temperature>0</temperature><temperature>12</temperature></g></r>";
	std::vector<std::string> lines = run_templates(cases, input);
	// Must stop the test on a mismatch, because the loop below indexes lines by case. The case put
	// in front only declares a variable and accounts for one empty line.
	ASSERT_EQ(lines.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++)
		EXPECT_EQ(lines[i], cases[i].expected) << cases[i].call;
}

// The program splits text logs in one pass; the templates' own forms (which xsltproc runs) are
// the reference it must match, record by record and cell by cell.
TEST(CommonTemplates, ProgramSplitsTextLogsAsTheTemplatesDo)
{
	// The texts cover blank lines, quoted cells over several lines, quotes that never close,
	// quotes within a cell, empty cells, CRLF line ends and bytes outside ASCII.
	const char *texts[] = {
	    "a,b\nc,d\n",
	    "\n\na,\"b\nc\",d\nx\n\"open\ny",
	    "1,\"x\n2\n3\",4\n5,\"y\n6,\"z\"\n7",
	    "\"a\"b,c\n\"\",,\"d,e\",\n,,\n\"only",
	    "q\"\n\"\n\"\n\"\nlast",
	    "caf\xc3\xa9,\"na\xc3\xafve\"\r\nend\r\n",
	};
	std::vector<TemplateCase> cases;
	std::vector<std::string> storage, expected;
	for (const char *text : texts) {
		// The text goes into the sheet as XML. A bare carriage return would be lost there, since
		// an XML parser turns CRLF into a line feed, so it is written as a character reference. A
		// new text with "&" or "<" would need escaping as well.
		std::string literal;
		for (const char *p = text; *p; p++) {
			if (*p == '"')
				literal += "&quot;";
			else if (*p == '\n')
				literal += "&#10;";
			else if (*p == '\r')
				literal += "&#13;";
			else
				literal += *p;
		}
		// One output line: each record's number and its cells in brackets, line breaks as "/".
		std::string rec = "rec" + std::to_string(storage.size());
		// All cases land in the same template, so each needs a record variable of its own name:
		// rec0, rec1 and so on. The cells variable can keep one name because it lives only within
		// one round of the for-each.
		storage.push_back(
		    "<xsl:variable name='" + rec +
		    "'>" CALL("csvRecords",
			      "<xsl:with-param name='text'>" + literal +
				  "</xsl:with-param>") "</xsl:variable>"
						       "<xsl:for-each select=\"exsl:node-set($" +
		    rec +
		    ")/r\"><xsl:value-of select='@n'/>"
		    "<xsl:variable name='cells'>" CALL(
			"csvFields",
			PARAM("line", "string(.)")) "</xsl:variable>"
						    "<xsl:for-each select=\"exsl:node-set($cells)/f\">"
						    "<xsl:value-of select=\"concat('[', translate(., "
						    "'&#10;&#13;', '/~'), ']')\"/>"
						    "</xsl:for-each>|</xsl:for-each>");
		// Builds from the program's functions the same line the sheet prints: a record numbered 1
		// with the cells a and b adds "1[a][b]|".
		std::string line;
		std::vector<std::string> cells;
		for (const csv_record &r : csv_records(text)) {
			line += std::to_string(r.n);
			ASSERT_TRUE(csv_fields(r.text.c_str(), ",", cells, 100));
			for (std::string cell : cells) {
				// The same replacements as the translate() in the sheet, so that a break inside a
				// cell cannot split the output line.
				std::replace(cell.begin(), cell.end(), '\n', '/');
				std::replace(cell.begin(), cell.end(), '\r', '~');
				line += "[" + cell + "]";
			}
			line += "|";
		}
		expected.push_back(line);
	}
	// The pointers are taken only now that both vectors are complete. Adding another string could
	// move the earlier ones in memory and leave the cases pointing at freed text.
	for (size_t i = 0; i < storage.size(); i++)
		cases.push_back({storage[i].c_str(), expected[i].c_str()});
	std::vector<std::string> lines = run_templates(cases, "<r/>");
	ASSERT_EQ(lines.size(), cases.size());
	for (size_t i = 0; i < cases.size(); i++)
		EXPECT_EQ(lines[i], cases[i].expected) << texts[i];

	std::vector<std::string> cells;
	// The last argument is the highest number of cells allowed: with 3, four cells are refused and
	// exactly three are accepted. An empty separator splits nothing, so the whole line becomes one
	// cell.
	EXPECT_FALSE(csv_fields("a,b,c,d", ",", cells, 3));
	EXPECT_TRUE(csv_fields("a,b,c", ",", cells, 3));
	EXPECT_TRUE(csv_fields("a|b", "", cells, 3));
	EXPECT_EQ(cells, std::vector<std::string>{"a|b"});
}

// ---- the sheets in process ----

// A UDDF document with the given namespace declaration and element prefix.
std::string uddf_document(const std::string &xmlns, const std::string &p, const std::string &after = "")
{
	// Writes one element with the prefix on both of its tags. The attribute text must bring its
	// own leading space.
	auto e = [&](const std::string &name, const std::string &body, const std::string &attrs = "") {
		return "<" + p + name + attrs + ">" + body + "</" + p + name + ">";
	};
	// Every kind of link is present once or more: the dive links to its site and buddy, and the
	// tanks and switches link to the mixes. Pressures are in pascal and temperatures in kelvin, so
	// the tests can see the conversion to the program's units.
	return "<" + p + "uddf version='3.2.0'" + xmlns + ">" +
	       e("generator",
		 e("name", "Logger") + e("manufacturer", e("name", "Acme")) + e("version", "1.2")) +
	       e("gasdefinitions", e("mix", e("name", "EAN32") + e("o2", "0.32") + e("he", "0"), " id='m1'") +
				       e("mix", e("o2", "0.18") + e("he", "0.45"), " id='m2'")) +
	       e("diver",
		 e("owner",
		   e("equipment", e("divecomputer", e("name", "Mine") + e("model", "Box"), " id='7a'")),
		   " id='o1'") +
		     e("buddy", e("personal", e("firstname", "Ann") + e("lastname", "Lee")), " id='b1'")) +
	       e("divesite",
		 e("site",
		   e("name", "Reef") + e("geography", e("location", "Egypt") + e("latitude", "27.5") +
							  e("longitude", "34.25")),
		   " id='s1'")) +
	       e("profiledata",
		 e("repetitiongroup",
		   e("dive",
		     e("informationbeforedive", "<" + p + "link ref='s1'/><" + p + "link ref='b1'/>" +
						    e("datetime", "2017-06-24T09:05:00") +
						    e("divenumber", "12")) +
			 e("tankdata", "<" + p + "link ref='m1'/>" + e("tankvolume", "12") +
					   e("tankpressurebegin", "20000000") +
					   e("tankpressureend", "5000000")) +
			 e("tankdata", "<" + p + "link ref='m2'/>" + e("tankvolume", "7")) +
			 e("samples",
			   e("waypoint", e("divetime", "0") + e("depth", "0") + "<" + p +
					     "switchmix ref='m1'/>" + e("temperature", "300.15")) +
			       e("waypoint", e("divetime", "60") + e("depth", "10.5") +
						 e("tankpressure", "19000000") + e("setpo2", "1.3E5") + "<" +
						 p +
						 "decostop kind='mandatory' decodepth='3' duration='120'/>") +
			       e("waypoint", e("divetime", "120") + e("depth", "20") + "<" + p +
						 "switchmix ref='m2'/>")) +
			 e("informationafterdive",
			   e("greatestdepth", "20") + e("diveduration", "2730") +
			       e("lowesttemperature", "300.15") + e("visibility", "4") +
			       e("rating", e("ratingvalue", "7")) + e("notes", e("para", "calm")) +
			       e("equipmentused", e("leadquantity", "5")) + after),
		     " id='d1'"))) +
	       "</" + p + "uddf>";
}

TEST_F(ImportSheetTest, UddfDiveInEveryNamespaceForm)
{
	// Each pair is a namespace declaration and the element prefix that goes with it: no namespace,
	// three versions as the default namespace, and one bound to a prefix.
	const char *forms[][2] = {
	    {"", ""},
	    {" xmlns='http://www.streit.cc/uddf/3.1/'", ""},
	    {" xmlns='http://www.streit.cc/uddf/3.2/'", ""},
	    {" xmlns:u='http://www.streit.cc/uddf/3.2/'", "u:"},
	    {" xmlns='http://www.streit.cc/uddf/3.3/'", ""},
	};
	for (const auto &form : forms) {
		clear_whole_log();
		struct dive *d = only_dive(uddf_document(form[0], form[1]));
		ASSERT_NE(d, nullptr) << form[0];
		EXPECT_EQ(d->number, 12) << form[0];
		// 2017-06-24 09:05:00 read as UTC; midnight of that day is 1498262400, and 9 h 5 min adds
		// 32700 s.
		EXPECT_EQ(d->when, 1498295100) << form[0];
		// Visibility is given in metres and rating on a scale of ten. Both become stars: 4 m gives
		// 3 and a rating of 7 gives 4.
		EXPECT_EQ(d->visibility, 3) << form[0];
		EXPECT_EQ(d->rating, 4) << form[0];
		EXPECT_EQ(d->dc.maxdepth.mm, 20000) << form[0];
		EXPECT_EQ(d->dc.watertemp.mkelvin, 300150u) << form[0];
		EXPECT_STREQ(get_dive_location(d), "Egypt / Reef") << form[0];
		EXPECT_STREQ(d->buddy, "Ann Lee") << form[0];
		EXPECT_STREQ(d->notes, "calm") << form[0];
		EXPECT_EQ(d->weightsystem[0].weight.grams, 5000) << form[0];
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000) << form[0];
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320) << form[0];
		// 20000000 Pa is 200 bar, or 200000 mbar.
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000) << form[0];
		EXPECT_EQ(d->cylinder[0].end.mbar, 50000) << form[0];
		EXPECT_STREQ(d->dc.model, "Box") << form[0];
		// The id '7a' of the owner's computer is read as a hexadecimal number.
		EXPECT_EQ(d->dc.deviceid, 0x7au) << form[0];
		ASSERT_EQ(d->dc.samples, 3) << form[0];
		EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, 300150u) << form[0];
		EXPECT_EQ(d->dc.sample[1].time.seconds, 60) << form[0];
		EXPECT_EQ(d->dc.sample[1].depth.mm, 10500) << form[0];
		EXPECT_EQ(d->dc.sample[1].pressure[0].mbar, 190000) << form[0];
		EXPECT_EQ(d->dc.sample[1].stopdepth.mm, 3000) << form[0];
		EXPECT_EQ(d->dc.sample[1].stoptime.seconds, 120) << form[0];
		EXPECT_TRUE(d->dc.sample[1].in_deco) << form[0];
		// The setpoint was written as 1.3E5 Pa, which is 1.3 bar.
		EXPECT_EQ(d->dc.sample[1].setpoint.mbar, 1300) << form[0];
		const struct event *nitrox = find_event(&d->dc, "gaschange", 0);
		const struct event *trimix = find_event(&d->dc, "gaschange", 1);
		ASSERT_NE(nitrox, nullptr) << form[0];
		ASSERT_NE(trimix, nullptr) << form[0];
		// The change to a mix without helium has type 11 and the one to a mix with helium type 25.
		// The low sixteen bits of the value hold the oxygen percentage.
		EXPECT_EQ(nitrox->type, 11) << form[0];
		EXPECT_EQ(nitrox->value & 0xffff, 32) << form[0];
		EXPECT_EQ(trimix->type, 25) << form[0];
		EXPECT_EQ(trimix->time.seconds, 120) << form[0];
		EXPECT_EQ(trimix->gas.mix.he.permille, 450) << form[0];
		// The second tank data links to the same mix as this switch, so the event points at
		// cylinder 1.
		EXPECT_EQ(trimix->gas.index, 1) << form[0];
	}
}

// The program converts each document as xsltproc does with the sheet alone, which has none of
// our functions and runs the sheet's own templates instead.
void expect_program_gives_what_the_sheet_alone_gives(const std::vector<std::string> &documents)
{
	TempDir dir;
	for (const std::string &doc : documents) {
		// Both sides get the same bytes: xsltproc from this file, the program from memory.
		write_file(dir.file("in.uddf"), doc);
		int status = -1;
		std::string alone = run_command(
		    "xsltproc '" XSLT_DIR "/uddf.xslt' '" + dir.file("in.uddf") + "' 2>&1", &status);
		EXPECT_EQ(status, 0) << alone;

		// XML_PARSE_NOENT replaces entity references by their text, which the document with its
		// own DTD depends on for the site name.
		xmlDocPtr input =
		    xmlReadMemory(doc.data(), (int)doc.size(), "in.uddf", nullptr, XML_PARSE_NOENT);
		ASSERT_NE(input, nullptr) << doc;
		// The sheet is shared and stays with its owner, so it is not freed at the end, unlike the
		// input, the result and the text.
		xsltStylesheetPtr sheet = shared_stylesheet("uddf.xslt");
		xmlDocPtr out = apply_stylesheet(sheet, input, nullptr);
		xmlFreeDoc(input);
		ASSERT_NE(out, nullptr) << doc;
		xmlChar *text = nullptr;
		int len = 0;
		// Saving through the sheet applies its own output settings, as xsltproc does. Writing the
		// tree with plain libxml2 calls could differ in declaration or indentation even if the
		// content were equal.
		ASSERT_EQ(xsltSaveResultToString(&text, &len, out, sheet), 0);
		std::string ours((const char *)text, len);
		xmlFree(text);
		xmlFreeDoc(out);
		EXPECT_EQ(ours, alone) << doc;
		// Two equal results without a dive in them would pass the comparison, so at least one
		// sample has to be there.
		EXPECT_NE(ours.find("<sample"), std::string::npos) << ours;
	}
}

// No expected values are written out: the sheet run by xsltproc is the reference. The last
// document puts nodes where a copy could easily go astray, for example a divetime of 6<?pi?>0,
// whose text is 60 because an instruction does not belong to the string value of its element.
TEST(UddfPlainCopy, ProgramGivesWhatTheSheetAloneGives)
{
	// The program copies the document under plain names natively.
	expect_program_gives_what_the_sheet_alone_gives({
	    uddf_document("", ""),
	    uddf_document(" xmlns='http://www.streit.cc/uddf/3.2/'", ""),
	    uddf_document(" xmlns:u='http://www.streit.cc/uddf/3.1/'", "u:"),
	    // Foreign elements, comments, instructions, CDATA, an entity, attributes of other
	    // namespaces and two of one local name.
	    "<!DOCTYPE uddf [<!ENTITY where 'Red &amp; Sea'>]>"
	    "<uddf xmlns='http://www.streit.cc/uddf/3.2/' xmlns:x='urn:other' xmlns:y='urn:more'>"
	    "<!-- a comment --><?pi data?><x:extra><divesite/></x:extra>"
	    "<diver><owner id='o1'><equipment><divecomputer x:id='zz' id='7a' y:id='8b'>"
	    "<name>Mi<!-- in between -->ne</name><model><![CDATA[Box <1>]]></model></divecomputer>"
	    "</equipment></owner></diver>"
	    "<divesite><site id='s1'><name>&where;</name><geography><location>Egypt</location>"
	    "</geography></site></divesite>"
	    "<profiledata><repetitiongroup><dive><informationbeforedive><link ref='s1'/>"
	    "<datetime>2017-06-24T09:05:00</datetime></informationbeforedive><samples>"
	    "<waypoint><divetime>0</divetime><depth>0</depth></waypoint>"
	    "<waypoint><x:note>n</x:note><divetime>6<?pi?>0</divetime><depth>10.5</depth>"
	    "<alarm>ascent</alarm></waypoint>"
	    // Our own mark of a waypoint that is only an event, not a sample.
	    "<waypoint><?tolvenmark event?><alarm>deco</alarm><depth>11</depth><divetime>90</divetime>"
	    "</waypoint>"
	    "</samples></dive></repetitiongroup></profiledata></uddf>",
	});
}

// A dive of the given samples, after the given tank data.
std::string uddf_samples_document(const std::vector<std::string> &samples, const char *xmlns = "",
				  const std::string &tanks = "")
{
	// The samples are pasted in without a wrapper, so an entry can hold waypoints, the older t and
	// d elements, or even close the list and open a second one. The namespace text needs its
	// leading space, and the tank data comes before the samples.
	std::string doc = std::string("<uddf") + xmlns +
			  "><profiledata><repetitiongroup><dive><informationbeforedive>"
			  "<datetime>2017-06-24T09:05</datetime></informationbeforedive>" +
			  tanks + "<samples>";
	for (const std::string &s : samples)
		doc += s;
	return doc + "</samples></dive></repetitiongroup></profiledata></uddf>";
}

// Each waypoint aims at one conversion: halves and negative values for rounding, numbers beyond
// the range of a double, exponents in and out of form, missing or repeated elements, and readings
// that count as none. As only agreement with the sheet is checked, a change to the sheet's
// arithmetic must be made in the native code too.
TEST(UddfSamples, ProgramGivesWhatTheTemplateGives)
{
	// The program builds the samples natively; every value must come out as the template's
	// XPath makes it: rounding, text to number and back, unreadable and missing values.
	const char *waypoints[] = {
	    "<divetime>0</divetime><depth>0</depth>",
	    "<divetime>59.5</divetime><depth>10.005</depth>",
	    "<divetime>89.5</divetime><depth>0.125</depth><depth>7</depth>",
	    "<divetime>-0.4</divetime><depth>-0.001</depth>",
	    "<divetime>-0</divetime><depth>-0.0</depth>",
	    "<divetime>-90.5</divetime><depth>-12.345</depth>",
	    "<divetime>1e3</divetime><depth>1E1</depth>",
	    "<divetime>1e400</divetime><depth>5</depth>",
	    "<divetime> 61\n</divetime><depth>\n3.333 </depth>",
	    "<divetime>12345678901234567890</divetime><depth>123456789.125</depth>",
	    "<divetime>0.30000000000000004</divetime><depth>1.0000000000000002</depth>",
	    "<divetime>x</divetime><depth>5</depth>",
	    "<divetime>60</divetime><depth/>",
	    "<depth>5</depth>",
	    "<divetime>70</divetime><depth>5</depth><temperature>273.15</temperature>",
	    "<divetime>80</divetime><depth>5</depth><temperature>abc</temperature>",
	    "<divetime>90</divetime><depth>5</depth><temperature>300.149</temperature>",
	    "<divetime>100</divetime><depth>5</depth><temperature>-3</temperature><temperature>290</"
	    "temperature>",
	    "<divetime>110</divetime><depth>5</depth><tankpressure>0</tankpressure>",
	    "<divetime>120</divetime><depth>5</depth><tankpressure>-5</tankpressure>",
	    "<divetime>130</divetime><depth>5</depth><tankpressure>12345678</tankpressure>",
	    "<divetime>140</divetime><depth>5</depth><tankpressure>1.5e7</tankpressure>",
	    "<divetime>150</divetime><depth>5</depth><tankpressure>4999</tankpressure>",
	    "<divetime>160</divetime><depth>5</depth><otu>3.5</otu><cns>0</cns>",
	    "<divetime>170</divetime><depth>5</depth><cns>12</cns><otu>1e21</otu>",
	    "<divetime>180</divetime><depth>5</depth><otu>0.1</otu><cns>-1</cns>",
	    "<divetime>190</divetime><depth>5</depth><setpo2>1.3E5</setpo2>",
	    "<divetime>200</divetime><depth>5</depth><setpo2>1.3e+5</setpo2>",
	    "<divetime>210</divetime><depth>5</depth><setpo2>130000</setpo2>",
	    "<divetime>220</divetime><depth>5</depth><setpo2> 1.3 </setpo2>",
	    "<divetime>230</divetime><depth>5</depth><setpo2>0.7e5</setpo2>",
	    "<divetime>240</divetime><depth>5</depth><setpo2>1.3e0.5</setpo2>",
	    "<divetime>250</divetime><depth>5</depth><setpo2>e5</setpo2>",
	    "<divetime>260</divetime><depth>5</depth><setpo2>1.3e</setpo2>",
	    "<divetime>270</divetime><depth>5</depth><setpo2> 1.3  E 5 </setpo2>",
	    "<divetime>280</divetime><depth>5</depth><setpo2>130e-2</setpo2>",
	    "<divetime>290</divetime><depth>5</depth><setpo2>1E5e2</setpo2>",
	    "<divetime>300</divetime><depth>5</depth><setpo2>5e400</setpo2>",
	    "<divetime>310</divetime><depth>5</depth><setpo2>1e-400</setpo2>",
	    "<divetime>320</divetime><depth>5</depth><setpo2>120</setpo2>",
	    "<divetime>330</divetime><depth>5</depth><setpo2>99</setpo2>",
	    "<divetime>340</divetime><depth>5</depth><setpo2>1.234567e5</setpo2>",
	    "<divetime>350</divetime><depth>5</depth><setpo2>0.33333333333333333e6</setpo2>",
	    "<divetime>360</divetime><depth>5</depth><setpo2>12e-400</setpo2>",
	    "<divetime>370</divetime><depth>5</depth><setpo2/><nodecotime>0</nodecotime>",
	    "<divetime>380</divetime><depth>5</depth><nodecotime>599.5</nodecotime>",
	    "<divetime>390</divetime><depth>5</depth><nodecotime>x</nodecotime>",
	    "<divetime>400</divetime><depth>5</depth><nodecotime>-30</nodecotime>",
	    "<divetime>410</divetime><depth>5</depth><decostop kind='mandatory' decodepth='3.005' "
	    "duration='90.5'/>",
	    "<divetime>420</divetime><depth>5</depth><decostop kind='safety' decodepth='x'/>",
	    "<divetime>430</divetime><depth>5</depth><decostop/><decostop kind='mandatory' duration='60'/>",
	    "<divetime>440</divetime><depth>5</depth><decostop duration='' decodepth='-1'/>",
	    "<decostop kind='mandatory' duration='60'/><depth>6</depth><divetime>450</divetime>"
	    "<switchmix ref='m'/><alarm> ascent </alarm><heading>90.5</heading>",
	};
	// All waypoints go into one dive, so a value that depends on the dive as a whole, such as
	// whether it has temperature readings, is decided over the full list.
	std::vector<std::string> samples;
	for (const char *w : waypoints)
		samples.push_back(std::string("<waypoint>") + w + "</waypoint>");
	// The older form has no element around a sample: t and d are siblings, and their order alone
	// pairs them. The list includes a d without a new t, unreadable values and an empty d. These
	// entries are not wrapped in waypoints, and the last one splits the samples over two lists.
	std::vector<std::string> older = {
	    "<d>5</d>", "<t>0</t>", "<d>0</d>", "<t>60.5</t>", "<d>18</d>", "<d>19.5</d>", "<t>x</t>",
	    "<d>1</d>", "<t>120</t>", "<d>y</d>", "<d></d>", "<t>1e2</t><d>1e1</d>",
	    // A waypoint between two d, and a d in another list without t.
	    "<waypoint><divetime>110</divetime><depth>2</depth></waypoint><d>3</d>",
	    "</samples><samples><d>6</d><t>130</t><d>7</d>"};
	// The first two documents hold the same samples without and with a namespace, so documents
	// that need plain names first and those that already have them are both covered.
	expect_program_gives_what_the_sheet_alone_gives({
	    uddf_samples_document(samples),
	    uddf_samples_document(samples, " xmlns='http://www.streit.cc/uddf/3.2/'"),
	    uddf_samples_document(older),
	    // No temperature readings in the dive: the samples' 273.15 is none either.
	    uddf_samples_document({"<waypoint><divetime>0</divetime><depth>1</depth>"
				   "<temperature>273.15</temperature></waypoint>"}),
	    // Pressures of tanks: by ref, the first of a ref, a ref of no tank, of a tank past the
	    // fifth, of two tanks of one id, and without one before and after those with one.
	    uddf_samples_document(
		{"<waypoint><divetime>0</divetime><depth>1</depth><tankpressure ref='t2'>15000000"
		 "</tankpressure><tankpressure>20000000</tankpressure><tankpressure ref='t1'>"
		 "19950000</tankpressure><tankpressure>1</tankpressure></waypoint>",
		 "<waypoint><divetime>10</divetime><depth>2</depth><tankpressure ref='t2'>0</tankpressure>"
		 "<tankpressure ref='t2'>14000000</tankpressure><tankpressure ref='none'>1e7"
		 "</tankpressure><tankpressure ref='t6'>3e6</tankpressure><tankpressure ref='t5'>"
		 "4e6</tankpressure></waypoint>",
		 "<waypoint><divetime>20</divetime><depth>3</depth><tankpressure ref='t3'>9e6"
		 "</tankpressure><tankpressure ref='t1'>x</tankpressure><tankpressure ref='t4'>"
		 "-1</tankpressure><tankpressure>0</tankpressure><tankpressure>8e6</tankpressure>"
		 "</waypoint>"},
		" xmlns='http://www.streit.cc/uddf/3.2/'",
		"<tankdata id='t1'/><tankdata id='t2'/><tankdata id='t3'/><tankdata/>"
		"<tankdata id='t3'/><tankdata id='t5'/><tankdata id='t6'/>"),
	    // Pressures of the tanks that the tank data link to (beside a mix), a tank two tank data
	    // link to, a mix, and the tank data's own id of our older exports.
	    uddf_samples_document(
		{"<waypoint><divetime>0</divetime><depth>1</depth><tankpressure ref='k2'>15000000"
		 "</tankpressure><tankpressure ref='k1'>20000000</tankpressure><tankpressure ref='k3'>"
		 "18000000</tankpressure></waypoint>",
		 "<waypoint><divetime>10</divetime><depth>2</depth><tankpressure ref='m1'>1e7"
		 "</tankpressure><tankpressure ref='old'>9e6</tankpressure><tankpressure ref='k4'>8e6"
		 "</tankpressure></waypoint>"},
		" xmlns='http://www.streit.cc/uddf/3.2/'",
		"<tankdata><link ref='k1'/><link ref='m1'/><tankpressurebegin>0</tankpressurebegin>"
		"</tankdata><tankdata><link ref='k2'/></tankdata><tankdata id='old'><link ref='k3'/>"
		"</tankdata><tankdata><link ref='k3'/><link ref='k4'/></tankdata>"),
	    // Samples in two lists, the older form and waypoints mixed.
	    uddf_samples_document({"<waypoint><divetime>5</divetime><depth>1</depth></waypoint>"
				   "<t>10</t><d>2</d></samples><samples><t>20</t><d>3</d>"
				   "<waypoint><divetime>30</divetime><depth>4</depth></waypoint>"}),
	});
}

TEST(UddfSamples, DecimalsAsLibxsltWritesThem)
{
	// The samples' numbers are written without libxslt where that gives the same text: halves
	// at every place, negative values and zeros, long fractions and the whole range kept.
	const uddf_number_pattern *patterns[] = {
	    &uddf_number_pattern::two_digits, &uddf_number_pattern::tenths, &uddf_number_pattern::hundredths,
	    &uddf_number_pattern::thousandths};
	// Chosen by hand: both zeros, halves at different places, decimals that a double cannot hold
	// exactly, such as 1.005, a number close to the smallest possible, and both edges of the
	// accepted range. 1e9 - 0.0001 is still within it but rounds up to ten digits.
	std::vector<double> values = {0.0,	     -0.0,
				      0.5,	     -0.5,
				      1.5,	     2.5,
				      0.05,	     0.005,
				      0.0005,	     -0.001,
				      -0.04,	     -0.05,
				      0.95,	     0.995,
				      9.995,	     59.5,
				      1.005,	     2.675,
				      1.0005,	     0.125,
				      1e-320,	     999999999,
				      1e9 - 0.0001,  -1e9 + 0.0001,
				      123456789.125, 0.30000000000000004};
	// Walks from -30 to 30 in steps of a thousandth. The second value adds half a thousandth, a
	// tie at the third place. The third lies one step of a double nearer to zero than a multiple
	// of 0.005, so it falls just short of a tie at the second place.
	for (int k = -30000; k <= 30000; k++) {
		values.push_back(k / 1000.0);
		values.push_back(k / 1000.0 + 0.0005);
		values.push_back(std::nextafter(k / 200.0, 0.0));
	}
	// A fixed seed, so a failure comes back on the next run.
	std::mt19937_64 random(99);
	// Drawing the exponent and not the value spreads the numbers evenly over the magnitudes from
	// 1e-12 to 1e9; drawn directly, nearly all would be large.
	std::uniform_real_distribution<double> exponent(-12, 9);
	for (int i = 0; i < 20000; i++) {
		double v = std::pow(10.0, exponent(random));
		values.push_back(i % 2 ? v : -v);
	}
	// An empty sheet, needed only for the default decimal format that libxslt asks for.
	xsltStylesheetPtr plain = xsltNewStylesheet();
	ASSERT_NE(plain, nullptr);
	int differ = 0;
	for (double v : values) {
		for (const uddf_number_pattern *pattern : patterns) {
			xmlChar *theirs = nullptr;
			ASSERT_EQ(xsltFormatNumberConversion(plain->decimalFormat, (xmlChar *)pattern->text,
							     v, &theirs),
				  XPATH_EXPRESSION_OK);
			std::string ours;
			ASSERT_TRUE(uddf_format_decimal(v, *pattern, &ours)) << v;
			// Every difference is counted but only the first ten are printed, since a systematic
			// error would otherwise report several hundred thousand lines. The count is checked
			// after the loop.
			if (ours != (const char *)theirs && ++differ <= 10)
				ADD_FAILURE() << pattern->text << " of " << std::setprecision(17) << v
					      << ": libxslt " << theirs << ", ours " << ours;
			// libxslt allocates a new string for each conversion, and the caller has to free it.
			xmlFree(theirs);
		}
	}
	EXPECT_EQ(differ, 0);
	xsltFreeStylesheet(plain);

	// What is left to libxslt.
	std::string out = "untouched";
	// Values that are not finite, or whose size is 1e9 or more, are refused with false, and the
	// caller's string must stay as it was so that libxslt can take over. The largest accepted
	// values, just below 1e9, are in the list above.
	for (double v : std::vector<double>{NAN, INFINITY, -INFINITY, 1e9, -1e9, 1e300})
		EXPECT_FALSE(uddf_format_decimal(v, uddf_number_pattern::hundredths, &out)) << v;
	EXPECT_EQ(out, "untouched");
}

TEST(UddfSamples, NumbersReadAgainAsXPathReadsThem)
{
	// Times and depths skip writing their number out and reading it again where that changes
	// nothing: every kind of text must give what XPath's own functions give.
	std::vector<std::string> texts = {"0",
					  "-0",
					  "0.0",
					  "-0.000",
					  " 12.5\n",
					  "123456.1234",
					  "999999.9999",
					  "-999999.9999",
					  "0.0001",
					  "1e5",
					  "12.",
					  ".5",
					  "1234567.1",
					  "1.12345",
					  "+1",
					  "",
					  "-",
					  "0.30000000000000004",
					  "9007199254740993",
					  "1e400",
					  "-1e400",
					  "00012.50",
					  "1.5.2"};
	std::mt19937_64 random(7);
	// Builds plain decimals with an optional minus, one to seven whole digits and up to five
	// decimals. Leading zeros and negative zeros turn up by chance. The seed is fixed, so the
	// texts are the same on each run.
	for (int i = 0; i < 100000; i++) {
		int whole = 1 + (int)(random() % 7), fraction = (int)(random() % 6);
		std::string t = random() % 2 ? "-" : "";
		for (int d = 0; d < whole; d++)
			t += (char)('0' + random() % 10);
		if (fraction)
			t += '.';
		for (int d = 0; d < fraction; d++)
			t += (char)('0' + random() % 10);
		texts.push_back(t);
	}
	int differ = 0;
	for (const std::string &t : texts) {
		// The reference is the full round: text to number, number to text, and that text to a
		// number again. It is not always the first number, because libxml2 writes only a limited
		// count of digits, so 0.30000000000000004 may return as 0.3.
		double first = xmlXPathCastStringToNumber((const xmlChar *)t.c_str());
		xmlChar *written = xmlXPathCastNumberToString(first);
		double theirs = xmlXPathCastStringToNumber(written);
		xmlFree(written);
		double ours = uddf_reread(first, t.c_str());
		// Comparing the bytes tells -0 from 0, which == would call equal. NaN is handled apart,
		// because it can have more than one bit pattern.
		bool same =
		    (std::isnan(theirs) && std::isnan(ours)) || memcmp(&theirs, &ours, sizeof(ours)) == 0;
		if (!same && ++differ <= 10)
			ADD_FAILURE() << "'" << t << "': XPath " << std::setprecision(17) << theirs
				      << ", ours " << ours;
	}
	EXPECT_EQ(differ, 0);
}

TEST_F(ImportSheetTest, UddfValueMappings)
{
	// Visibility climbs in steps: 1 and 3 m share two stars, 4 m gives three, 10 m four and 20 m
	// five, while an empty value stays 0. The rating is no plain halving with one rounding rule,
	// as 1 gives 0 but 7 gives 4.
	struct Case {
		const char *visibility, *rating;
		int expect_visibility, expect_rating;
	} cases[] = {
	    {"0.5", "1", 1, 0}, {"1", "2", 2, 1},  {"3", "4", 2, 2}, {"4", "6", 3, 3},
	    {"10", "7", 4, 4},	{"20", "8", 5, 4}, {"", "10", 0, 5},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		std::string doc =
		    std::string("<uddf><profiledata><repetitiongroup><dive><informationbeforedive>"
				"<datetime>2017-06-24T09:05</datetime></informationbeforedive>"
				"<informationafterdive><visibility>") +
		    c.visibility + "</visibility><rating><ratingvalue>" + c.rating +
		    "</ratingvalue></rating></informationafterdive></dive></repetitiongroup>"
		    "</profiledata></uddf>";
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->visibility, c.expect_visibility) << c.visibility;
		EXPECT_EQ(d->rating, c.expect_rating) << c.rating;
	}
}

TEST_F(ImportSheetTest, UddfOlderNamesAndMissingValues)
{
	// The older form splits date and time into separate elements without leading zeros and names
	// the number and duration with an underscore. Month 6, hour 9 and minute 5 must come to the
	// same time as 2017-06-24T09:05.
	struct dive *d =
	    only_dive("<UDDF><profiledata><repetitiongroup><dive><date><year>2017</year><month>6</"
		      "month><day>24</day></date>"
		      "<time><hour>9</hour><minute>5</minute></time><dive_number>7</dive_number>"
		      "<greatestdepth>18</greatestdepth><dive_duration>1800</dive_duration>"
		      "<samples><t>0</t><d>0</d><t>60</t><d>18</d><t>1740</t><d>1</d></samples></dive>"
		      "</repetitiongroup></profiledata></UDDF>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 7);
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 18000);
	ASSERT_EQ(d->dc.samples, 3);
	EXPECT_EQ(d->dc.sample[1].time.seconds, 60);
	EXPECT_EQ(d->dc.sample[1].depth.mm, 18000);

	// Empty or unreadable values leave the fields unset rather than filled with garbage.
	clear_whole_log();
	// Of the three waypoints the first has no readable time and the second no depth; neither can
	// be placed in the profile.
	d = only_dive(
	    "<uddf><gasdefinitions><mix id='m'><o2>x</o2></mix></gasdefinitions><profiledata>"
	    "<repetitiongroup><dive><informationbeforedive><datetime>2017-06-24T09:05</datetime>"
	    "</informationbeforedive><tankdata><link ref='m'/><tankvolume/><tankpressurebegin>abc"
	    "</tankpressurebegin></tankdata><samples><waypoint><divetime>x</divetime><depth>5</depth>"
	    "</waypoint><waypoint><divetime>30</divetime><depth></depth></waypoint>"
	    "<waypoint><divetime>40</divetime><depth>3</depth><setpo2>9e400</setpo2></waypoint></samples>"
	    "<informationafterdive><visibility/><greatestdepth/><lowesttemperature>273.15"
	    "</lowesttemperature><rating><ratingvalue/></rating></informationafterdive></dive>"
	    "</repetitiongroup></profiledata></uddf>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->visibility, 0);
	EXPECT_EQ(d->rating, 0);
	ASSERT_EQ(d->dc.samples, 1);
	// Index 0 is the document's third waypoint, the only one that is left.
	EXPECT_EQ(d->dc.sample[0].time.seconds, 40);
	EXPECT_EQ(d->dc.sample[0].setpoint.mbar, 0) << "an endless setpoint is no setpoint";
	EXPECT_EQ(d->dc.watertemp.mkelvin, 0u) << "273.15 K without sample temperatures is no reading";
	EXPECT_EQ(d->cylinder[0].start.mbar, 0);
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 0);
}

TEST_F(ImportSheetTest, UddfLinksFindTheirKindOfElement)
{
	// One id for a mix, a site, a buddy and the dive: each link takes the element of its kind.
	struct dive *d = only_dive(
	    "<uddf xmlns='http://www.streit.cc/uddf/3.2/'><gasdefinitions><mix id='x'><o2>0.32</o2>"
	    "<he>0.1</he></mix></gasdefinitions><diver><buddy id='x'><personal><firstname>Ann</firstname>"
	    "</personal></buddy></diver><divesite><site id='x'><name>Reef</name></site></divesite>"
	    "<profiledata><repetitiongroup><dive id='x'><informationbeforedive><link ref='x'/>"
	    "<link ref='missing'/><datetime>2017-06-24T09:05</datetime></informationbeforedive>"
	    "<tankdata><link ref='x'/><tankvolume>12</tankvolume></tankdata><samples><waypoint>"
	    "<divetime>0</divetime><depth>0</depth><switchmix ref='x'/></waypoint></samples></dive>"
	    "</repetitiongroup></profiledata></uddf>");
	ASSERT_NE(d, nullptr);
	EXPECT_STREQ(get_dive_location(d), "Reef");
	EXPECT_STREQ(d->buddy, "Ann");
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
	EXPECT_EQ(d->cylinder[0].gasmix.he.permille, 100);
	const struct event *change = find_event(&d->dc, "gaschange");
	ASSERT_NE(change, nullptr);
	// Type 25 again because the mix has helium; had the link found another element of the same id,
	// there would be no gas to switch to.
	EXPECT_EQ(change->type, 25);
}

// Without tank data a dive has a cylinder for each gas it switches to, not one for each gas of
// the whole log.
TEST_F(ImportSheetTest, UddfWithoutTankDataGetsTheMixesItSwitchesTo)
{
	// Two mixes are defined for the whole log, but the first dive switches only to b.
	const std::string gases = "<gasdefinitions><mix id='a'><o2>0.21</o2></mix><mix "
				  "id='b'><o2>0.5</o2></mix></gasdefinitions>";
	struct dive *d = only_dive(
	    "<uddf>" + gases +
	    "<profiledata><repetitiongroup><dive><informationbeforedive><datetime>2017-06-24T09:05</datetime>"
	    "</informationbeforedive><samples><waypoint><depth>3</depth><divetime>60</divetime>"
	    "<switchmix ref='b'/></waypoint></samples></dive></repetitiongroup></profiledata></uddf>");
	ASSERT_NE(d, nullptr);
	// One cylinder, not two: mix a is never breathed in this dive. No tank describes the cylinder,
	// hence the name "unknown".
	ASSERT_EQ(nr_cylinders(d), 1);
	EXPECT_STREQ(d->cylinder[0].type.description, "unknown");
	EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 500);
	clear_whole_log();
	// With neither tank data nor samples nothing shows which gas was used, so the dive gets no
	// cylinder and does not inherit the defined mixes.
	d = only_dive("<uddf>" + gases +
		      "<profiledata><repetitiongroup><dive><informationbeforedive><datetime>2017-06-24T09:05"
		      "</datetime></informationbeforedive></dive></repetitiongroup></profiledata></uddf>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(nr_cylinders(d), 0);
}

TEST_F(ImportSheetTest, UdcfSampleTimes)
{
	// With TIMEDEPTHMODE, a T of 1 means one minute under si units and one second under imperial
	// ones. With DELTA the samples carry no time and are spaced by that many seconds. A switch
	// stands between two samples and takes the time of the one after it, so in the first row it
	// falls at 60 s, not at 0. The last row repeats the form in lower case.
	struct Case {
		const char *units;
		const char *samples;
		int second_time;
		int switch_time; // -1: no gas switch
	} cases[] = {
	    {"si", "<TIMEDEPTHMODE/><SAMPLES><T>0</T><D>0</D><SWITCH>nx</SWITCH><T>1</T><D>10</D></SAMPLES>",
	     60, 60},
	    {"imperial", "<TIMEDEPTHMODE/><SAMPLES><T>0</T><D>0</D><T>1</T><D>10</D></SAMPLES>", 1, -1},
	    {"si", "<SAMPLES><DELTA>20</DELTA><D>0</D><D>10</D></SAMPLES>", 20, -1},
	    {"si", "<samples><delta>5</delta><d>0</d><switch>nx</switch><d>10</d></samples>", 5, 5},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		std::string doc =
		    std::string("<PROFILE><UNITS>") + c.units +
		    "</UNITS><DEVICE><MODEL>Comp</MODEL><VERSION>2.1</VERSION></DEVICE><REPGROUP><DIVE>"
		    "<DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>24</DAY></DATE>"
		    "<TIME><HOUR>9</HOUR><MINUTE>5</MINUTE></TIME><PLACE>Reef</PLACE>"
		    "<TEMPERATURE>24</TEMPERATURE><GASES><MIX><MIXNAME>nx</MIXNAME><O2>0.32</O2>"
		    "<TANK><TANKVOLUME>12</TANKVOLUME></TANK><PSTART>200</PSTART><PEND>50</PEND></MIX>"
		    "</GASES>" +
		    c.samples + "</DIVE></REPGROUP></PROFILE>";
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr) << c.samples;
		EXPECT_EQ(d->when, 1498295100) << c.samples;
		EXPECT_STREQ(get_dive_location(d), "Reef");
		EXPECT_EQ(d->dc.watertemp.mkelvin, 297150u);
		EXPECT_STREQ(d->dc.model, "Comp");
		EXPECT_STREQ(d->cylinder[0].type.description, "nx");
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000);
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
		ASSERT_EQ(d->dc.samples, 2) << c.samples;
		EXPECT_EQ(d->dc.sample[1].time.seconds, c.second_time) << c.samples;
		// The units choose only how time is read: the imperial row's depth of 10 is still 10 m,
		// and its temperature of 24 is still Celsius.
		EXPECT_EQ(d->dc.sample[1].depth.mm, 10000) << c.samples;
		const struct event *ev = find_event(&d->dc, "gaschange");
		// The pointer is checked for null in both directions, as a document without a SWITCH must
		// not gain a gas change.
		if (c.switch_time < 0) {
			EXPECT_EQ(ev, nullptr) << c.samples;
		} else {
			ASSERT_NE(ev, nullptr) << c.samples;
			EXPECT_EQ(ev->time.seconds, c.switch_time) << c.samples;
			EXPECT_EQ(ev->gas.mix.o2.permille, 320) << c.samples;
		}
	}
}

// Forms real exports take: the dive group spelled "regroup", and pressures in pascal under
// metric units; a note kept in an internal entity.
TEST_F(ImportSheetTest, UdcfAsRealProgramsWriteIt)
{
	// The size of the number tells the unit: 19600000 is taken as pascal and gives 196 bar, while
	// 3000 is taken as bar and gives 3000000 mbar although no tank holds that much.
	struct Case {
		const char *group, *pstart, *pend;
		int start_mbar, end_mbar;
	} cases[] = {
	    {"REPGROUP", "200", "50", 200000, 50000},
	    {"REGROUP", "200", "50", 200000, 50000},
	    {"regroup", "19600000.0", "6600000.0", 196000, 66000},
	    {"REPGROUP", "3000", "700", 3000000, 700000}, // no pascal value is this small
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.group) + " " + c.pstart);
		clear_whole_log();
		// The DTD inside the document defines the place name, so the location reads "Blue Hole"
		// only if the reader puts in the entity's text.
		std::string doc =
		    std::string("<?xml version='1.0'?><!DOCTYPE PROFILE [<!ENTITY reef 'Blue "
				"Hole'>]><PROFILE><UNITS>Metric</UNITS><") +
		    c.group +
		    "><DIVE><DATE><YEAR>2017</YEAR><MONTH>6</MONTH><DAY>24</DAY></DATE>"
		    "<PLACE>&reef;</PLACE><GASES><MIX><MIXNAME>air</MIXNAME><O2>0.21</O2><PSTART>" +
		    c.pstart + "</PSTART><PEND>" + c.pend + "</PEND></MIX></GASES></DIVE></" + c.group +
		    "></PROFILE>";
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->cylinder[0].start.mbar, c.start_mbar);
		EXPECT_EQ(d->cylinder[0].end.mbar, c.end_mbar);
		EXPECT_STREQ(get_dive_location(d), "Blue Hole");
	}
}

// A foreign file that gives nothing says so and leaves the log alone; our own empty log is no
// error.
TEST_F(ImportSheetTest, ForeignFileWithoutDivesSaysSo)
{
	// A dive that is already in the log, so that the count of 1 below shows nothing was added and
	// nothing was lost.
	ASSERT_NE(only_dive("<divelog><dives><dive date='2017-06-20' number='1'/></dives></divelog>"),
		  nullptr);
	// One document for each foreign format, with a root that is recognised but nothing that can
	// become a dive.
	const char *empty[] = {
	    "<PROFILE><UNITS>Metric</UNITS><GROUP><DIVE/></GROUP></PROFILE>",
	    "<DIVELOGSDATA></DIVELOGSDATA>",
	    "<uddf><profiledata/></uddf>",
	    "<Divinglog><Logbook/></Divinglog>",
	    "<SUUNTO/>",
	};
	for (const char *doc : empty) {
		EXPECT_EQ(read(doc), -1) << doc;
		EXPECT_EQ(get_error_string(), "No dives in the input file 'test.xml'") << doc;
		ASSERT_EQ(dive_table.nr, 1) << doc;
	}
	// The program's own format is the exception: an empty log is a valid file, returns 0 and sets
	// no error.
	EXPECT_EQ(read("<divelog program='tolvenmark' version='3'><dives/></divelog>"), 0);
	EXPECT_EQ(get_error_string(), "");
	EXPECT_EQ(dive_table.nr, 1);
}

TEST_F(ImportSheetTest, WebServiceDives)
{
	// The values are chosen so that a mix-up shows: the main tank is marked as a double while the
	// additional one is not, and the location itself contains a slash.
	std::string dive =
	    "<DIVELOGSDIVENUMBER>5</DIVELOGSDIVENUMBER><DATE>2017-06-24</DATE><TIME>09:05:00</TIME>"
	    "<DIVETIMESEC>2730</DIVETIMESEC><MAXDEPTH>20.5</MAXDEPTH><MEANDEPTH>11</MEANDEPTH>"
	    "<LOCATION>Egypt/Red Sea</LOCATION><SITE>Ras Mohammed</SITE><LAT>27.7</LAT><LNG>34.2</LNG>"
	    "<AIRTEMP>30</AIRTEMP><WATERTEMPMAXDEPTH>24</WATERTEMPMAXDEPTH><PARTNER>Ann</PARTNER>"
	    "<CYLINDERSIZE>12</CYLINDERSIZE><DBLTANK>1</DBLTANK><O2PCT>32</O2PCT>"
	    "<CYLINDERSTARTPRESSURE>200</CYLINDERSTARTPRESSURE><CYLINDERENDPRESSURE>60</CYLINDERENDPRESSURE>"
	    "<WORKINGPRESSURE>0</WORKINGPRESSURE><WEIGHT>6</WEIGHT><LOGNOTES>nice</LOGNOTES>"
	    "<SAMPLEINTERVAL>20</SAMPLEINTERVAL><SAMPLE><DEPTH>0</DEPTH><DEPTH>5</DEPTH><DEPTH>10</DEPTH>"
	    "</SAMPLE><ADDITIONALTANKS><TANK><CYLINDERSIZE>7</CYLINDERSIZE><DBLTANK>0</DBLTANK>"
	    "<O2PCT>50</O2PCT></TANK></ADDITIONALTANKS>"
	    "<PICTURES><PICTURE path='u1/'>a.jpg</PICTURE></PICTURES>";
	// Plain, and escaped inside the service's answer as the service sends it.
	std::string escaped = "<DIVE>" + dive + "</DIVE>";
	// Turns the markup into text, so the dive arrives as a string in the answer and has to be
	// unescaped before it can be read as XML. The dive contains no ampersand, which this loop
	// would not escape.
	std::string text;
	for (char ch : escaped) {
		if (ch == '<')
			text += "&lt;";
		else if (ch == '>')
			text += "&gt;";
		else if (ch == '\'')
			text += "&apos;";
		else
			text += ch;
	}
	// Plain, escaped, and as a single-dive export whose fields sit right under the root.
	const std::string docs[] = {"<DIVELOGSDATA><DIVE>" + dive + "</DIVE></DIVELOGSDATA>",
				    "<answer><DIVELOGSDATA>" + text + "</DIVELOGSDATA>",
				    "<DIVELOGSDATA>" + dive + "</DIVELOGSDATA>"};
	for (const auto &doc : docs) {
		clear_whole_log();
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr) << doc;
		EXPECT_EQ(d->number, 5);
		EXPECT_EQ(d->when, 1498295100);
		EXPECT_EQ(d->dc.maxdepth.mm, 20500);
		EXPECT_STREQ(get_dive_location(d), "Egypt/Red Sea / Ras Mohammed");
		struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
		ASSERT_NE(ds, nullptr);
		EXPECT_EQ(ds->latitude.udeg, 27700000);
		EXPECT_STREQ(d->buddy, "Ann");
		EXPECT_STREQ(d->notes, "nice");
		EXPECT_EQ(d->weightsystem[0].weight.grams, 6000);
		EXPECT_EQ(d->dc.airtemp.mkelvin, 303150u);
		// DBLTANK is 1, so the size of 12 litres is doubled to 24000 ml. The additional tank has 0
		// and keeps its 7 litres.
		EXPECT_EQ(d->cylinder[0].type.size.mliter, 24000);
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, 320);
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
		EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 0);
		EXPECT_EQ(d->cylinder[1].type.size.mliter, 7000);
		EXPECT_EQ(d->cylinder[1].gasmix.o2.permille, 500);
		ASSERT_EQ(d->dc.samples, 3);
		// The samples have depths only; the third lies two intervals of 20 s after the start.
		EXPECT_EQ(d->dc.sample[2].time.seconds, 40);
		EXPECT_EQ(d->dc.sample[2].depth.mm, 10000);
		ASSERT_NE(d->picture_list, nullptr);
		// The address is put together from the service's picture folder, the path attribute and
		// the file name.
		EXPECT_STREQ(d->picture_list->filename, "https://www.divelogs.de/userdata/pics/u1/a.jpg");
	}
}

TEST_F(ImportSheetTest, DivingLogDives)
{
	// In the first row 65 against a dive depth of 20 is taken as feet, 65 * 0.3048 = 19.8 m, and
	// its 3000 psi give 206.84 bar; 41 in the last row is still read as metres. Without a DblTank
	// element the 12 litres are doubled, with "False" they are not. The O2 element wins over the
	// Gas text, which is used only when O2 is absent.
	struct Case {
		const char *fields;
		const char *profile;
		int size_ml, o2_permille, depth1_mm, mbar1;
	} cases[] = {
	    // Profile deeper than twice the dive's depth: feet and psi.
	    {"<Divetime>45.50</Divetime><Tanksize>12</Tanksize><Gas>O2=32%</Gas>",
	     "<P Time='0'><Depth>0</Depth></P><P Time='60'><Depth>65</Depth><Press1>3000</Press1></P>", 24000,
	     320, 19800, 206840},
	    {"<Divetime>40</Divetime><Tanksize>12</Tanksize><DblTank>False</DblTank><O2>36</O2><Gas>O2=32</"
	     "Gas>",
	     "<P Time='0'><Depth>0</Depth></P><P Time='60'><Depth>20</Depth><Press1>180</Press1></P>", 12000,
	     360, 20000, 180000},
	    {"<Divetime>45.5</Divetime>",
	     "<P Time='0'><Depth>0</Depth></P><P Time='60'><Depth>41</Depth></P>", 0, 0, 41000, 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		std::string doc =
		    std::string("<Divinglog><Logbook><Dive><Number>3</Number><Rating>4</Rating>"
				"<Divedate>2017-06-24</Divedate><Entrytime>09:05</Entrytime>"
				"<Depth>20</Depth><DepthAvg>11</DepthAvg>"
				"<Country Name='Egypt'/><City Name='Sharm'/><Place><Name>Reef</Name>"
				"<Lat>27.5</Lat><Lon>34.1</Lon></Place><Buddy Names='Ann, Bob'/>"
				"<Divemaster>Cy</Divemaster><Airtemp>30</Airtemp><Watertemp>24</Watertemp>"
				"<Divesuit>5mm</Divesuit><Weight>4</Weight><Comments>good</Comments>"
				"<PresS>200</PresS><PresE>50</PresE>") +
		    c.fields + "<Profile>" + c.profile + "</Profile></Dive></Logbook></Divinglog>";
		struct dive *d = only_dive(doc);
		ASSERT_NE(d, nullptr) << c.fields;
		EXPECT_EQ(d->number, 3);
		EXPECT_EQ(d->rating, 4);
		EXPECT_EQ(d->when, 1498295100);
		EXPECT_STREQ(get_dive_location(d), "Egypt / Sharm / Reef");
		EXPECT_STREQ(d->buddy, "Ann, Bob");
		EXPECT_STREQ(d->divemaster, "Cy");
		EXPECT_STREQ(d->suit, "5mm");
		EXPECT_STREQ(d->notes, "good");
		EXPECT_EQ(d->weightsystem[0].weight.grams, 4000);
		EXPECT_EQ(d->dc.watertemp.mkelvin, 297150u);
		// The dive's own start pressure is in bar in every row, even in the first, where the
		// profile is in psi.
		EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
		EXPECT_EQ(d->cylinder[0].type.size.mliter, c.size_ml) << c.fields;
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, c.o2_permille) << c.fields;
		ASSERT_EQ(d->dc.samples, 2) << c.fields;
		EXPECT_EQ(d->dc.sample[1].depth.mm, c.depth1_mm) << c.fields;
		EXPECT_EQ(d->dc.sample[1].pressure[0].mbar, c.mbar1) << c.fields;
	}
}

TEST_F(ImportSheetTest, OutputIsOurFormatVersionTwo)
{
	// The sheets' output carries our program name and format version 2. Without samples the
	// dive keeps the duration and mean depth the document gives.
	struct Case {
		// The Divinglog rows show that Divetime is in decimal minutes: 45.5 and 45.50 both give
		// 45.5 * 60 = 2730 s, where minutes and seconds would have made the second one 2750 s.
		const char *doc;
		int duration, meandepth_mm;
	} cases[] = {
	    {"<uddf><profiledata><repetitiongroup><dive><informationbeforedive><datetime>2017-06-24T00:00"
	     "</datetime></informationbeforedive><informationafterdive><diveduration>2730</diveduration>"
	     "<averagedepth>11.5</averagedepth></informationafterdive></dive></repetitiongroup></"
	     "profiledata></uddf>",
	     2730, 11500},
	    {"<uddf><profiledata><repetitiongroup><dive><date><year>2017</year><month>6</month><day>24</"
	     "day></date>"
	     "<dive_duration>1800</dive_duration></dive></repetitiongroup></profiledata></uddf>",
	     1800, 0},
	    {"<profile><repgroup><dive><date><year>2017</year><month>6</month><day>24</day></date></dive></"
	     "repgroup>"
	     "</profile>",
	     0, 0},
	    {"<DIVELOGSDATA><DIVE><DATE>2017-06-24</DATE><DIVETIMESEC>2730</DIVETIMESEC><MEANDEPTH>9</"
	     "MEANDEPTH>"
	     "</DIVE></DIVELOGSDATA>",
	     2730, 9000},
	    {"<Divinglog><Logbook><Dive><Divedate>2017-06-24</Divedate><Divetime>45.50</Divetime>"
	     "<DepthAvg>11</DepthAvg></Dive></Logbook></Divinglog>",
	     2730, 11000},
	    {"<Divinglog><Logbook><Dive><Divedate>2017-06-24</Divedate><Divetime>45.5</Divetime></Dive></"
	     "Logbook>"
	     "</Divinglog>",
	     2730, 0},
	    {"<Divinglog><Logbook><Dive><Divedate>2017-06-24</Divedate><Divetime>40</Divetime></Dive></"
	     "Logbook>"
	     "</Divinglog>",
	     2400, 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		struct dive *d = only_dive(c.doc);
		ASSERT_NE(d, nullptr) << c.doc;
		// None of the documents has this version number itself, so the 2 can only come from what
		// the sheet wrote.
		EXPECT_EQ(last_xml_version, 2) << c.doc;
		// Midnight of 2017-06-24: a document with a date but no time must not lose the date.
		EXPECT_EQ(d->when, 1498262400) << c.doc;
		EXPECT_EQ(d->dc.duration.seconds, c.duration) << c.doc;
		EXPECT_EQ(d->dc.meandepth.mm, c.meandepth_mm) << c.doc;
	}
}

TEST_F(ImportSheetTest, DamagedFileLeavesTheLogAlone)
{
	// The dive that must survive each failed read.
	ASSERT_NE(only_dive("<divelog><dives><dive date='2017-06-20' number='1'/></dives></divelog>"),
		  nullptr);
	// Each text breaks off before its root is closed. The second already holds a complete Dive
	// element, yet nothing of it may reach the log.
	const char *damaged[] = {
	    "<uddf><profiledata><repetitiongroup><dive><informationbeforedive><datetime>2017-06-24T09:05",
	    "<Divinglog><Logbook><Dive><Divedate>2017-06-24</Divedate></Dive>",
	    "<DIVELOGSDATA><DIVE><DATE>2017-06-24</DATE>",
	};
	for (const char *doc : damaged) {
		EXPECT_EQ(read(doc), -1) << doc;
		EXPECT_EQ(get_error_string(), "Failed to parse 'test.xml'") << doc;
		ASSERT_EQ(dive_table.nr, 1) << doc;
		// Checks that the one remaining dive is the original, not a replacement that happens to
		// keep the count at 1.
		EXPECT_EQ(dive_table.dives[0]->number, 1);
	}
}

} // namespace
