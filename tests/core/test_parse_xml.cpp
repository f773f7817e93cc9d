// The XML reader: element walk, keyword tables, value parsers, dialects and input safety.
#include "core/parse-xml.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include "core/qthelper-xslt.h"
#include "core/tag.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// Feeds small XML documents to the reader and checks what ends up in the shared global log: dives,
// trips, sites, known dive computers and preferences. A read returns 0 or -1, and its messages are
// fetched separately through get_error_string. Because the log is global, tests that try several
// documents in a row call clear_whole_log between them; where that call is missing, the second
// document is meant to meet the state left by the first. The last tests leave single values aside
// and compare whole walks: a document is streamed, loaded whole and read from a file, and the
// recorded steps must agree.
class XmlReadTest : public LogTest
{
};

TEST_F(XmlReadTest, TwoDivesWithoutTripFillThePreopenedDiveFirst)
{
	ASSERT_EQ(read("<divelog program='tolvenmark' version='3'><dives>"
		       "<dive number='1' date='2017-06-24' time='09:05:00'/>"
		       "<dive number='2' date='2017-06-25'/>"
		       "</dives></divelog>"),
		  0);
	// Exactly two dives may result: a dive opened in advance and then left empty would show up
	// here as a third entry.
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_table.dives[0]->number, 1);
	// 2017-06-24 00:00 UTC is 1498262400, and 09:05 adds 32700 seconds. The second dive has no
	// time attribute and so lands on midnight of the next day, 1498348800.
	EXPECT_EQ(dive_table.dives[0]->when, 1498295100);
	EXPECT_EQ(dive_table.dives[1]->when, 1498348800);
	EXPECT_EQ(last_xml_version, 3);
}

// Text that is not well-formed must give -1 together with a message naming the file, and must
// leave the dive table empty.
TEST_F(XmlReadTest, NotXmlIsReportedAndAddsNothing)
{
	EXPECT_EQ(read("this is <not xml"), -1);
	EXPECT_EQ(get_error_string(), "Failed to parse 'test.xml'");
	EXPECT_EQ(dive_table.nr, 0);
}

// A notes element belongs to whatever encloses it: directly inside the trip it becomes the trip's
// text, not that of a dive. The dives must point back to the trip and carry IN_TRIP, and the
// trip's own count must match.
TEST_F(XmlReadTest, TripHoldsItsDivesAndNotes)
{
	ASSERT_EQ(
	    read("<divelog version='3'><dives><trip date='2017-06-20' time='10:00:00' location='Red Sea'>"
		 "<notes>boat</notes>"
		 "<dive date='2017-06-24'/><dive date='2017-06-21'/></trip></dives></divelog>"),
	    0);
	ASSERT_NE(dive_trip_list, nullptr);
	EXPECT_STREQ(dive_trip_list->location, "Red Sea");
	EXPECT_STREQ(dive_trip_list->notes, "boat");
	EXPECT_EQ(dive_trip_list->nrdives, 2);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_table.dives[0]->divetrip, dive_trip_list);
	EXPECT_EQ(dive_table.dives[0]->tripflag, IN_TRIP);
}

// The size of a bare pressure decides its unit: 200000 is taken as millibar, while 3 is taken as
// bar and becomes 3000. Depths accept a decimal comma as well as a point, and a second separator
// ends the number, so '12.5,3' is 12.5 m. Zero, tiny and negative pressures all end as 0, which is
// also what a sample without a pressure would show.
TEST_F(XmlReadTest, SampleValuesInMetricDocument)
{
	struct Case {
		const char *attributes;
		int depth_mm;
		int pressure_mbar;
	} cases[] = {
	    {"depth='12.5 m' pressure='200 bar'", 12500, 200000},
	    {"depth='12,5' pressure='200000'", 12500, 200000},
	    {"depth='12.5,3' pressure='3'", 12500, 3000},
	    {"depth='7' pressure='0.004'", 7000, 0},
	    {"depth='7' pressure='0'", 7000, 0},
	    {"depth='7' pressure='-5000000'", 7000, 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		struct sample *s = samples(std::string("<sample time='1:00 min' ") + c.attributes + "/>");
		ASSERT_NE(s, nullptr) << c.attributes;
		EXPECT_EQ(s->depth.mm, c.depth_mm) << c.attributes;
		EXPECT_EQ(s->pressure[0].mbar, c.pressure_mbar) << c.attributes;
	}
}

// Covers the two forms of a time, minutes:seconds and a bare number of seconds, and the sign. In
// '-0:01 min' the minutes are zero, so the minus has to be kept apart from them or the result
// would be +1 instead of -1.
TEST_F(XmlReadTest, SampleTimesAndDurations)
{
	int count = 0;
	struct sample *s = samples("<sample time='1:30 min' depth='1'/><sample time='75' depth='1'/>"
				   "<sample time='-0:01 min' depth='1' ndl='-0:01 min'/>",
				   &count);
	ASSERT_EQ(count, 3);
	EXPECT_EQ(s[0].time.seconds, 90);
	EXPECT_EQ(s[1].time.seconds, 75);
	EXPECT_EQ(s[2].ndl.seconds, -1);

	clear_whole_log();
	struct dive *d = one_dive("duration='40.30 min'");
	ASSERT_NE(d, nullptr);
	// A point separates minutes from seconds just as a colon does: '40.30 min' is 40 minutes and
	// 30 seconds, 2430 s, and not 40.3 minutes.
	EXPECT_EQ(d->dc.duration.seconds, 40 * 60 + 30);

	clear_whole_log();
	s = samples("<sample time='99999999999:00 min' depth='1'/>", &count);
	ASSERT_EQ(count, 1);
	EXPECT_EQ(s[0].time.seconds, 0) << "a time that does not fit is rejected, not wrapped";
}

// Day-first dates with points and year-first dates with dashes must give the same day. A two-digit
// year 17 means 2017, seconds may be left out, and a missing time means midnight. A single
// datetime attribute works like the separate pair.
TEST_F(XmlReadTest, DatesInBothOrdersAndTimeOfDay)
{
	struct Case {
		const char *attributes;
		timestamp_t when;
	} cases[] = {
	    {"date='24.06.2017'", 1498262400},
	    {"date='2017-06-24'", 1498262400},
	    {"date='2017-06-24' time='09:05'", 1498295100},
	    {"date='17-06-24' time='09:05:07'", 1498295107},
	    {"datetime='2017-06-24 09:05:00'", 1498295100},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		std::string xml =
		    std::string("<divelog><dives><dive ") + c.attributes + "/></dives></divelog>";
		ASSERT_EQ(read(xml), 0);
		ASSERT_EQ(dive_table.nr, 1) << c.attributes;
		EXPECT_EQ(dive_table.dives[0]->when, c.when) << c.attributes;
	}
}

// One blank straight after a comma is dropped, but a blank at the very start or before a comma
// stays part of the tag. So ' wreck, deep , night' gives ' wreck', 'deep ' and 'night', in the
// order of the text.
TEST_F(XmlReadTest, TagsAreCutAtCommas)
{
	struct dive *d = one_dive("tags=' wreck, deep , night'");
	ASSERT_NE(d, nullptr);
	std::vector<std::string> names;
	for (struct tag_entry *t = d->tag_list; t; t = t->next)
		names.push_back(t->tag->name);
	EXPECT_EQ(names, (std::vector<std::string>{" wreck", "deep ", "night"}));
}

// The native format gives Celsius and UDDF gives kelvin, so 27 and 300.15 both become 300150 mK. A
// value outside the accepted range leaves 0, meaning no reading, while the sample itself is kept.
// The value 1e300 also checks that the range is tested before the number is squeezed into an
// integer.
TEST_F(XmlReadTest, TemperaturesOutsideTheRangeAreDropped)
{
	struct Case {
		const char *doc;
		unsigned int mkelvin;
	} cases[] = {
	    {"<divelog><dives><dive date='2017-06-24'><divecomputer><sample time='1' "
	     "temp='27'/></divecomputer></dive></dives></divelog>",
	     300150},
	    {"<divelog><dives><dive date='2017-06-24'><divecomputer><sample time='1' "
	     "temp='-45'/></divecomputer></dive></dives></divelog>",
	     0},
	    {"<divelog><dives><dive date='2017-06-24'><divecomputer><sample time='1' "
	     "temp='1e300'/></divecomputer></dive></dives></divelog>",
	     0},
	    {"<uddf><generator name='tolvenmark'/>"
	     "<profiledata><dive><datetime>2017-06-24T09:05</datetime><samples><waypoint><divetime>60</"
	     "divetime>"
	     "<depth>10</depth><temperature>300.15</temperature></waypoint></samples></dive></profiledata></"
	     "uddf>",
	     300150},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		ASSERT_EQ(read(c.doc), 0);
		get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.doc;
		ASSERT_GE(dive_table.dives[0]->dc.samples, 1) << c.doc;
		EXPECT_EQ(dive_table.dives[0]->dc.sample[0].temperature.mkelvin, c.mkelvin) << c.doc;
	}
}

// 20000000 Pa is 200 bar, stored as 200000 mbar. The dive stands directly below the root here,
// without profiledata, and its date uses the compact form without dashes or colons; both must be
// understood without any message.
TEST_F(XmlReadTest, UddfPressureIsInPascal)
{
	ASSERT_EQ(
	    read("<uddf><generator name='tolvenmark'/>"
		 "<dive><datetime>20170624T0905</datetime><samples><waypoint><divetime>60</divetime>"
		 "<depth>10</depth><tankpressure>20000000</tankpressure></waypoint></samples></dive></uddf>"),
	    0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, 1498295100);
	EXPECT_EQ(dive_table.dives[0]->dc.sample[0].pressure[0].mbar, 200000);
	EXPECT_EQ(get_error_string(), "");
}

// Dashed and compact forms are accepted, with or without seconds. A text that does not fit leaves
// the time at 0 instead of a half-read date: '2017-06-24T09' has no minutes and so does not even
// give the day. The dive is added all the same.
TEST_F(XmlReadTest, UddfDateTimeForms)
{
	struct Case {
		const char *text;
		timestamp_t when;
	} cases[] = {
	    {"2017-06-24T09:05:30", 1498295130},
	    {"2017-06-24 09:05", 1498295100},
	    {"20170624T090530", 1498295130},
	    {"20170624 090530", 1498295130},
	    {"2017-06-24/09:05", 0}, // only T or a blank between date and time
	    {"2017-06-24T09", 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		ASSERT_EQ(read(std::string("<uddf><generator name='tolvenmark'/>"
					   "<dive><informationbeforedive><datetime>") +
			       c.text +
			       "</datetime></informationbeforedive><samples><waypoint><divetime>60</divetime>"
			       "<depth>10</depth></waypoint></samples></dive></uddf>"),
			  0);
		get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.text;
		EXPECT_EQ(dive_table.dives[0]->when, c.when) << c.text;
	}
}

// Date and time arrive as five separate elements and must be put together to the same 1498295100
// that a single datetime gives. The switch inside a waypoint carries no time of its own and takes
// the 60 seconds of that waypoint's divetime.
TEST_F(XmlReadTest, UddfDiveFieldsAndMixSwitch)
{
	ASSERT_EQ(read("<uddf><generator name='tolvenmark'/>"
		       "<dive><date><year>2017</year><month>6</month><day>24</day></date>"
		       "<time><hour>9</hour><minute>5</minute></time>"
		       "<informationafterdive><greatestdepth>30.5</greatestdepth>"
		       "<diveduration>2400</diveduration></informationafterdive><samples>"
		       // shallow samples, so the fix-up keeps the stored duration
		       "<waypoint><divetime>0</divetime><depth>0.5</depth></waypoint>"
		       "<waypoint><divetime>60</divetime><depth>0.5</depth><switchmix ref='1'/></waypoint>"
		       "</samples></dive></uddf>"),
		  0);
	get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.maxdepth.mm, 30500);
	EXPECT_EQ(d->dc.duration.seconds, 2400);
	ASSERT_EQ(d->dc.samples, 2);
	const struct event *ev = d->dc.events;
	ASSERT_NE(ev, nullptr);
	EXPECT_STREQ(ev->name, "gaschange");
	EXPECT_EQ(ev->time.seconds, 60);
	// The ref of the switch ends up as the cylinder index of the event, although the document
	// describes no cylinder at all.
	EXPECT_EQ(ev->gas.index, 1);
	EXPECT_EQ(ev->type, 11);
	EXPECT_EQ(ev->value, 21); // no mix given: air
	EXPECT_EQ(ev->next, nullptr);
}

// A percent sign settles the meaning: '1%' is 10 permille. Without it, values up to 1 are
// fractions, so '0.32' is 320 and '1' is pure oxygen at 1000, while larger ones such as '32' are
// percentages. Results above 100 percent or below zero leave 0.
TEST_F(XmlReadTest, GasPercentagesOfCylinders)
{
	struct Case {
		const char *o2;
		int permille;
	} cases[] = {
	    {"32.0%", 320}, {"32", 320}, {"0.32", 320}, {"1", 1000}, {"1%", 10}, {"101", 0}, {"-5", 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		struct dive *d = one_dive("", std::string("<cylinder size='12 l' o2='") + c.o2 + "'/>");
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->cylinder[0].gasmix.o2.permille, c.permille) << c.o2;
	}
}

// A use text missing from the table leaves the cylinder at OC_GAS, and it must not disturb the
// cylinders before and after it.
TEST_F(XmlReadTest, UnknownCylinderUseLeavesTheUse)
{
	struct dive *d =
	    one_dive("", "<cylinder size='3 l' use='diluent'/><cylinder size='3 l' use='mystery'/>"
			 "<cylinder size='3 l' use='oxygen'/>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->cylinder[0].cylinder_use, DILUENT);
	EXPECT_EQ(d->cylinder[1].cylinder_use, OC_GAS);
	EXPECT_EQ(d->cylinder[2].cylinder_use, OXYGEN);
}

// The sizes count up with the position, so slot 19 must hold 20 l, or 20000 ml. If the 21st or
// 22nd cylinder were written over the last slot, this would show 21000 or 22000.
TEST_F(XmlReadTest, CylindersBeyondTheTwentiethAreDropped)
{
	std::string cylinders;
	for (int i = 0; i < 22; i++)
		cylinders += "<cylinder size='" + std::to_string(i + 1) + " l'/>";
	struct dive *d = one_dive("", cylinders);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->cylinder[19].type.size.mliter, 20000);
}

// A gas change is recorded only where the index differs from the cylinder in use. Index 0 in the
// first sample adds nothing, since that is where a dive begins; index 1 adds one event at 20 s;
// and its repetition at 30 s adds none.
TEST_F(XmlReadTest, CylinderIndexInSamplesAddsOneGasSwitch)
{
	struct dive *d = one_dive("", "<cylinder size='12 l' o2='32%'/><cylinder size='12 l' o2='50%'/>"
				      "<divecomputer><sample time='0:10 min' depth='5' cylinderindex='0'/>"
				      "<sample time='0:20 min' depth='5' cylinderindex='1'/>"
				      "<sample time='0:30 min' depth='5' cylinderindex='1'/></divecomputer>");
	ASSERT_NE(d, nullptr);
	int switches = 0;
	for (struct event *ev = d->dc.events; ev; ev = ev->next) {
		if (!strcmp(ev->name, "gaschange")) {
			switches++;
			EXPECT_EQ(ev->time.seconds, 20);
			EXPECT_EQ(ev->gas.index, 1);
		}
	}
	EXPECT_EQ(switches, 1);
}

// The third sensor serves two checks. Its '1,3' is read only up to the comma and gives 1000, and
// the fourth value must not replace it, which would show as 1400.
TEST_F(XmlReadTest, AtMostThreeOxygenSensorsPerSample)
{
	struct sample *s =
	    samples("<sample time='1' depth='1'><ppo2>1.1</ppo2><ppo2>1.2</ppo2><ppo2>1,3</ppo2>"
		    "<ppo2>1.4</ppo2></sample>");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->o2sensor[0].mbar, 1100);
	EXPECT_EQ(s->o2sensor[1].mbar, 1200);
	EXPECT_EQ(s->o2sensor[2].mbar, 1000) << "a decimal comma is refused here";
}

// The uuid is hexadecimal, and coordinates are kept in millionths of a degree. Of eight entries,
// v0 to v6 are stored and v7 is dropped. The categories run from 1 to 6 and then start again, so
// v6 repeats the category of v0 and still takes a slot of its own.
TEST_F(XmlReadTest, SiteKeepsSevenTaxonomyEntries)
{
	std::string geo;
	for (int i = 0; i < 8; i++)
		geo += "<geo cat='" + std::to_string(i % 6 + 1) + "' origin='1' value='v" +
		       std::to_string(i) + "'/>";
	ASSERT_EQ(read("<divelog><divesites><site uuid='1a2b' name='Reef' gps='47.123456 -8.500000'>" + geo +
		       "</site></divesites></divelog>"),
		  0);
	struct dive_site *ds = get_dive_site_by_uuid(0x1a2b);
	ASSERT_NE(ds, nullptr);
	EXPECT_STREQ(ds->name, "Reef");
	EXPECT_EQ(ds->latitude.udeg, 47123456);
	EXPECT_EQ(ds->longitude.udeg, -8500000);
	EXPECT_EQ(ds->taxonomy.nr, 7);
	EXPECT_STREQ(ds->taxonomy.category[6].value, "v6");
}

// A rating of 7 is treated as if it were not given and leaves 0, without affecting the visibility
// read from the same element.
TEST_F(XmlReadTest, RatingOutsideRangeIsIgnored)
{
	struct dive *d = one_dive("rating='7' visibility='3'");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->rating, 0);
	EXPECT_EQ(d->visibility, 3);
}

// The mode texts are matched with regard to case: 'CCR' and 'cc' are known but 'ccr' is not. An
// unknown text leaves the dive at open circuit, OC.
TEST_F(XmlReadTest, DiveModeTexts)
{
	struct Case {
		const char *text;
		int mode;
	} cases[] = {{"CCR", CCR},	     {"cc", CCR},  {"ccr", OC}, {"PSCR", PSCR},
		     {"freedive", FREEDIVE}, {"gauge", OC}};
	for (const auto &c : cases) {
		clear_whole_log();
		struct dive *d =
		    one_dive("", std::string("<divecomputer model='X' dctype='") + c.text + "'/>");
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->dc.divemode, c.mode) << c.text;
	}
}

// Blanks around the id are cut off and the entity is decoded. Finding a userid also turns on
// save_userid_local; a settings element without one must leave that flag off.
TEST_F(XmlReadTest, UserIdIsTrimmed)
{
	ASSERT_EQ(read("<divelog><settings><userid>   ABC&amp;1   </userid></settings></divelog>"), 0);
	EXPECT_TRUE(prefs.save_userid_local);
	EXPECT_STREQ(prefs.userid, "ABC&1");

	clear_whole_log();
	ASSERT_EQ(read("<divelog><settings></settings></divelog>"), 0);
	EXPECT_FALSE(prefs.save_userid_local);
}

// The device id is hexadecimal, and leading zeros do not count: '0012abcd' is found as 0x12abcd.
// Both the model and the id are needed to look up the entry.
TEST_F(XmlReadTest, KnownDiveComputersAndAutogroupFromSettings)
{
	ASSERT_EQ(read("<divelog><settings><divecomputerid model='Perdix' deviceid='0012abcd' serial='77' "
		       "firmware='5' nickname='Mine'/><autogroup state='1' /></settings></divelog>"),
		  0);
	auto node = dcList.getExact("Perdix", 0x12abcd);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->serialNumber, "77");
	EXPECT_EQ(node->nickName, "Mine");
	EXPECT_EQ(autogroup, 1);
}

// The lone byte e9 is not valid UTF-8, so a first attempt at reading the document as such fails.
// Read as Latin-1, the byte is an e with acute accent, and the notes hold it as the two UTF-8
// bytes c3 a9.
TEST_F(XmlReadTest, Latin1DocumentIsReadOnSecondTry)
{
	ASSERT_EQ(
	    read("<divelog><dives><dive date='2017-06-24'><notes>caf\xe9</notes></dive></dives></divelog>"),
	    0);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_STREQ(dive_table.dives[0]->notes, "caf\xc3\xa9");
}

// The answer wraps a whole escaped document in one element, so one level of escaping is removed
// before parsing. '&amp;amp;' first becomes '&amp;' and then, as XML, a plain '&'. Text before the
// wrapper is skipped, and the upper-case element names still match.
TEST_F(XmlReadTest, EscapedDivelogsAnswerIsDecoded)
{
	ASSERT_EQ(read("junk<DIVELOGSDATA>&lt;DIVE&gt;&lt;DATE&gt;2017-06-24&lt;/DATE&gt;"
		       "&lt;LOGNOTES&gt;A&amp;amp;B "
		       "&#x263A;&lt;/LOGNOTES&gt;"
		       "&lt;/DIVE&gt;</DIVELOGSDATA>"),
		  0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_STREQ(dive_table.dives[0]->notes, "A&B \xe2\x98\xba");

	clear_whole_log();
	// Left undecoded, the escaped dive is only text inside an element, so the document is
	// well-formed but holds no dive. That is why the message differs from the one for a parse
	// failure.
	EXPECT_EQ(read("<DIVELOGSDATA>&lt;dive date='2017-06-24'/&gt; \xc3\xa9</DIVELOGSDATA>"), -1);
	EXPECT_EQ(get_error_string(), "No dives in the input file 'test.xml'");
	EXPECT_EQ(dive_table.nr, 0) << "text with 8-bit bytes is read as it is";
}

// The DTD named here does not exist and the entity points at a real file. The read must succeed
// without the former and must not copy the latter into the notes.
TEST_F(XmlReadTest, ExternalEntitiesAndDtdsAreNeverLoaded)
{
	TempDir dir;
	write_file(dir.file("secret.txt"), "TOPSECRET");
	std::string doc =
	    "<?xml version='1.0'?>\n<!DOCTYPE divelog SYSTEM 'file://" + dir.file("missing.dtd") +
	    "' [ <!ENTITY xxe SYSTEM 'file://" + dir.file("secret.txt") +
	    "'> <!ENTITY inner 'in'> ]>\n"
	    "<divelog><dives><dive date='2017-06-24'><notes>a&xxe;b&inner;c</notes></dive></dives></divelog>";
	ASSERT_EQ(read(doc), 0);
	ASSERT_EQ(dive_table.nr, 1);
	std::string notes = dive_table.dives[0]->notes ? dive_table.dives[0]->notes : "";
	EXPECT_EQ(notes.find("TOPSECRET"), std::string::npos);
	// This libxml2 setting is shared by the whole process. It has to be off after a read, or
	// entities would also be expanded in documents parsed later by other code.
	EXPECT_EQ(xmlSubstituteEntitiesDefaultValue, 0);
}

// Entity a holds ten characters, and each following one refers ten times to the one before it: b
// stands for 100, c for 1000, and so on until k, the eleventh, stands for 10 to the power of 11.
// The return value is left open, because refusing the document and reading it without expansion
// are both acceptable.
TEST_F(XmlReadTest, NestedEntitiesDoNotExplode)
{
	std::string doc = "<?xml version='1.0'?><!DOCTYPE divelog [<!ENTITY a 'aaaaaaaaaa'>";
	char prev = 'a';
	for (char c = 'b'; c <= 'k'; c++) {
		std::string refs;
		for (int i = 0; i < 10; i++)
			refs += std::string("&") + prev + ";";
		doc += std::string("<!ENTITY ") + c + " '" + refs + "'>";
		prev = c;
	}
	doc += "]><divelog><dives><dive date='2017-06-24'><notes>&k;</notes></dive></dives></divelog>";
	struct rusage before, after;
	getrusage(RUSAGE_SELF, &before);
	auto start = std::chrono::steady_clock::now();
	read(doc);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	getrusage(RUSAGE_SELF, &after);
	get_error_string();
	// Ten billion characters if expanded: the notes must hold none of them, and the read must stay
	// far from the memory and time that expanding would take.
	for (int i = 0; i < dive_table.nr; i++) {
		std::string notes = dive_table.dives[i]->notes ? dive_table.dives[i]->notes : "";
		EXPECT_LT(notes.size(), 1000u);
		EXPECT_EQ(notes.find("aaaaaaaaaaa"), std::string::npos) << "entities were expanded";
	}
	// On Linux ru_maxrss is the highest memory use of the process so far, in kilobytes, so the
	// difference shows only how far this read raised the peak. The limit is 256 MB.
	EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024) << "kilobytes grown while reading";
	EXPECT_LT(seconds, 60.0);
}

// When the conversion is not possible, the reader reports the sheet and walks the document as it
// stands. The dive element here happens to be in a form it understands, so the result is still 0
// with one dive.
TEST_F(XmlReadTest, MissingStylesheetWalksTheDocumentUnconverted)
{
	// Every root of the table has its sheet; a conversion that cannot even start (no template
	// depth at all) stands in for a missing one.
	int depth = xsltMaxDepth;
	xsltMaxDepth = 0;
	testing::internal::CaptureStderr();
	int ret = read("<JDiveLog><dive date='2017-06-24'/></JDiveLog>");
	testing::internal::GetCapturedStderr();
	// xsltMaxDepth is a global of libxslt. It is put back before the first check, so that later
	// tests get the normal depth whatever the outcome here.
	xsltMaxDepth = depth;
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(get_error_string(), "Can't open stylesheet jdivelog2tolvenmark.xslt");
	EXPECT_EQ(dive_table.nr, 1);

	clear_whole_log();
	// The generator name is compared without regard to case: 'Tolvenmark' here works just like the
	// 'tolvenmark' of the other tests.
	EXPECT_EQ(read("<uddf><generator name='Tolvenmark'/><dive><datetime>2017-06-24 "
		       "09:05</datetime></dive></uddf>"),
		  0);
	EXPECT_EQ(get_error_string(), "") << "a document that names us as its generator is not converted";
	EXPECT_EQ(dive_table.nr, 1);
}

// An AV1 log wrapped as the text imports hand it over, with the parameters it needs.
const char av1_log[] = "<AV1>0:00 0\n0:10 5\n</AV1>";

// The parameters are name and value pairs ended by a null pointer. The hw value holds both kinds
// of quotes, which no XPath 1.0 string literal can, so it arrives intact only if it is passed as a
// string and not as an expression to evaluate. The two lines of the log become two samples, and
// the date becomes midnight of 2017-06-24.
TEST_F(XmlReadTest, StylesheetConvertsWithStringParameters)
{
	// The parameters reach the sheet as plain strings, quotes and all.
	const char *params[] = {"timeField", "0",  "depthField",      "1",    "date",
				"20170624",  "hw", "it's \"quoted\"", nullptr};
	ASSERT_EQ(read(av1_log, params), 0);
	EXPECT_EQ(get_error_string(), "");
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, 1498262400);
	EXPECT_STREQ(dive_table.dives[0]->dc.model, "it's \"quoted\"");
	EXPECT_EQ(dive_table.dives[0]->dc.samples, 2);
}

// A dive read beforehand stays in the log, so the test shows both that the failed conversion adds
// nothing and that it removes nothing.
TEST_F(XmlReadTest, FailingStylesheetReportsAndAddsNothing)
{
	ASSERT_EQ(read("<divelog><dives><dive date='2017-06-20' number='1'/></dives></divelog>"), 0);
	// A conversion that runs out of template depth fails as a whole.
	const char *params[] = {"timeField", "0", "depthField", "1", "date", "20170624", nullptr};
	int depth = xsltMaxDepth;
	// A depth of 2 lets the conversion begin and then stop inside a nested template, whereas the
	// depth of 0 used above prevents it from starting.
	xsltMaxDepth = 2;
	testing::internal::CaptureStderr();
	int ret = read(av1_log, params);
	testing::internal::GetCapturedStderr();
	// Restored before the ASSERT that follows, because a failing ASSERT leaves the test at once
	// and would skip the reset.
	xsltMaxDepth = depth;
	ASSERT_EQ(ret, -1);
	EXPECT_EQ(get_error_string(),
		  "Can't open stylesheet av1.xslt\nNo dives in the input file 'test.xml'");
	ASSERT_EQ(dive_table.nr, 1) << "the unconverted document holds no dive";
	EXPECT_EQ(dive_table.dives[0]->number, 1);
}

// The sheet gets the file once as a bare path and once as a file URL, since either form could make
// document() open it. The text of that file must not appear in the result.
TEST_F(XmlReadTest, StylesheetCannotReachFiles)
{
	TempDir dir;
	write_file(dir.file("other.xml"), "<x>TOPSECRET</x>");
	std::string path = dir.file("other.xml");
	// The test binary carries a sheet that hands its parameter to document().
	xsltStylesheetPtr sheet = get_stylesheet("test-peek.xslt");
	ASSERT_NE(sheet, nullptr);
	xmlDocPtr input = xmlReadMemory("<x/>", 4, "in.xml", nullptr, 0);
	ASSERT_NE(input, nullptr);
	for (std::string name : {path, "file://" + path}) {
		// The array holds only a pointer into name, so name has to live until the sheet has been
		// applied; it does, being a copy that lasts for the whole pass of the loop.
		const char *params[] = {"label", name.c_str(), nullptr};
		xmlDocPtr out = apply_stylesheet(sheet, input, params);
		std::string text = result_text(out);
		EXPECT_EQ(text.find("TOPSECRET"), std::string::npos) << name;
	}
	// Applying the sheet leaves both the input and the sheet with the caller. They serve both
	// passes and are freed once, after the loop.
	xmlFreeDoc(input);
	xsltFreeStylesheet(sheet);
}

// The second document is read into the same log, where a site named Wreck already exists. That
// site keeps its name, and both new dives get sites of their own called 'Wreck ' plus eight
// characters.
TEST_F(XmlReadTest, WebServiceDuplicateSiteNamesAreNumbered)
{
	ASSERT_EQ(read("<divelog><dives><dive date='2017-06-24' location='Wreck'/></dives></divelog>"), 0);
	ASSERT_EQ(read("<output><dive date='2017-06-25' location='Wreck'/><dive date='2017-06-26' "
		       "location='Wreck'/></output>"),
		  0);
	ASSERT_EQ(dive_table.nr, 3);
	std::string a = get_dive_location(dive_table.dives[1]);
	std::string b = get_dive_location(dive_table.dives[2]);
	EXPECT_STREQ(get_dive_location(dive_table.dives[0]), "Wreck");
	ASSERT_EQ(a.size(), strlen("Wreck ") + 8) << a;
	EXPECT_EQ(a.substr(0, 6), "Wreck ");
	EXPECT_NE(a, b);
	// The number starts after the six characters of 'Wreck ', and it goes up by one for each
	// further clash within the same document.
	EXPECT_EQ(atoi(b.c_str() + 6), atoi(a.c_str() + 6) + 1);
}

// The name is built from the smallest unit to the largest, place, city, country, although the
// document gives them the other way round. The profile values are in imperial units: 77 F is 25 C
// or 298150 mK, and 3000 psi is 206843 mbar.
TEST_F(XmlReadTest, DivingLogPlaceJoinsCityAndCountry)
{
	ASSERT_EQ(
	    read("<Divinglog><generator name='tolvenmark'/>"
		 "<Logbook><Dive><divedate>2017-06-24</divedate><entrytime>09:05</entrytime>"
		 "<country><name>X</name></country><city><name>Y</name></city><place><name>Z</name></place>"
		 "<divetime>40</divetime><depth>18.2</depth><comments>fine</comments>"
		 "<Profile><P><time>0:30</time><depth>5</depth><temp>77</temp><press1>3000</press1></P></"
		 "Profile>"
		 "</Dive></Logbook></Divinglog>"),
	    0);
	get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_STREQ(get_dive_location(d), "Z, Y, X");
	EXPECT_STREQ(d->notes, "fine");
	ASSERT_EQ(d->dc.samples, 1);
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, 298150u);
	EXPECT_EQ(d->dc.sample[0].pressure[0].mbar, 206843);
}

// Here divetime is read as seconds, so 40 gives 40 and not 2400. The three cylinder pressures are
// in bar: presw is the working pressure, press the start and prese the end. The date is in the
// day-first form.
TEST_F(XmlReadTest, DivingLogDiveFields)
{
	ASSERT_EQ(read("<Divinglog><generator name='tolvenmark'/>"
		       "<Logbook><Dive><divedate>24.06.2017</divedate><entrytime>09:05</entrytime>"
		       "<divetime>40</divetime><depth>18.2</depth><depthavg>9.6</depthavg>"
		       "<tanktype>steel 12</tanktype><tanksize>12</tanksize><presw>232</presw>"
		       "<press>200</press><prese>50</prese><names><buddy>Ann</buddy></names>"
		       "</Dive></Logbook></Divinglog>"),
		  0);
	get_error_string();
	ASSERT_EQ(dive_table.nr, 1);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->when, 1498295100);
	EXPECT_EQ(d->dc.duration.seconds, 40);
	EXPECT_EQ(d->dc.maxdepth.mm, 18200);
	EXPECT_EQ(d->dc.meandepth.mm, 9600);
	EXPECT_STREQ(d->cylinder[0].type.description, "steel 12");
	EXPECT_EQ(d->cylinder[0].type.size.mliter, 12000);
	EXPECT_EQ(d->cylinder[0].type.workingpressure.mbar, 232000);
	EXPECT_EQ(d->cylinder[0].start.mbar, 200000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	EXPECT_STREQ(d->buddy, "Ann");
}

// The format names no units, so the number itself decides. Below 32 a temperature is Celsius, and
// above it Fahrenheit, so 77 gives 25 C. Pressures up to 400 are bar and larger ones psi, so 400
// gives 400000 mbar but 401 only about 27648. Text that is not a number leaves 0.
TEST_F(XmlReadTest, DivingLogTemperatureAndPressureGuessTheUnit)
{
	struct Case {
		const char *temp, *press;
		unsigned int mkelvin;
		int mbar;
	} cases[] = {
	    {"20", "200", 293150, 200000}, // below 32 is Celsius, up to 400 is bar
	    {"32", "400", 0, 400000},	   // 32 is no reading
	    {"77", "401", 298150, (int)psi_to_mbar(401)},
	    {"warm", "high", 0, 0},
	};
	for (const auto &c : cases) {
		clear_whole_log();
		ASSERT_EQ(read(std::string("<Divinglog><generator name='tolvenmark'/>"
					   "<Logbook><Dive><divedate>2017-06-24</divedate>"
					   "<Profile><P><time>0:30</time><depth>5</depth><temp>") +
			       c.temp + "</temp><press1>" + c.press +
			       "</press1></P></Profile></Dive></Logbook></Divinglog>"),
			  0);
		get_error_string();
		ASSERT_EQ(dive_table.nr, 1) << c.temp;
		ASSERT_EQ(dive_table.dives[0]->dc.samples, 1) << c.temp;
		EXPECT_EQ(dive_table.dives[0]->dc.sample[0].temperature.mkelvin, c.mkelvin) << c.temp;
		EXPECT_EQ(dive_table.dives[0]->dc.sample[0].pressure[0].mbar, c.mbar) << c.press;
	}
}

// The second position differs by 0.00001 degrees each way, which at this latitude is between one
// and two metres, well within the reach for reusing a site. The log is not cleared in between,
// because the first site has to be there to be found.
TEST_F(XmlReadTest, PositionOfADiveMakesOrFindsASite)
{
	struct dive *d = one_dive("gps='47.000000 8.000000'");
	ASSERT_NE(d, nullptr);
	uint32_t uuid = d->dive_site_uuid;
	ASSERT_NE(uuid, 0u);
	EXPECT_EQ(get_dive_site_by_uuid(uuid)->latitude.udeg, 47000000);

	ASSERT_EQ(
	    read("<divelog><dives><dive date='2017-06-25' gps='47.000010 8.000010'/></dives></divelog>"), 0);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_table.dives[1]->dive_site_uuid, uuid) << "a site within 20 m is reused";
}

// Events must keep the order of the document in their list. The cylinder attribute gives the gas
// index of the switch directly, here 0, and extradata goes to a list of its own on the dive
// computer.
TEST_F(XmlReadTest, EventsInsideDiveComputer)
{
	struct dive *d = one_dive("", "<cylinder size='12 l' o2='32%'/>"
				      "<divecomputer><event time='1:00 min' type='25' value='32' "
				      "name='gaschange' cylinder='0' o2='32.0%'/>"
				      "<event time='2:00 min' name='bookmark'/><extradata key='k' value='v'/>"
				      "<sample time='0:10 min' depth='5'/></divecomputer>");
	ASSERT_NE(d, nullptr);
	ASSERT_NE(d->dc.events, nullptr);
	EXPECT_EQ(d->dc.events->time.seconds, 60);
	EXPECT_EQ(d->dc.events->gas.index, 0);
	ASSERT_NE(d->dc.events->next, nullptr);
	EXPECT_STREQ(d->dc.events->next->name, "bookmark");
	ASSERT_NE(d->dc.extra_data, nullptr);
	EXPECT_STREQ(d->dc.extra_data->key, "k");
	EXPECT_STREQ(d->dc.extra_data->value, "v");
}

// The name begins with 'notes' but is far longer than any key. It must neither match by its
// beginning nor be cut down to something that matches.
TEST_F(XmlReadTest, LongElementNamesMatchNothing)
{
	struct dive *d =
	    one_dive("", "<notesnotesnotesnotesnotesnotesnotes>x</notesnotesnotesnotesnotesnotesnotes>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->notes, nullptr);
}

// Every number here is too large, negative or malformed for its field. Only the dive number is
// compared, and it stops at the largest 32-bit int, 2147483647; for the others it is enough that
// the document is read and the dive arrives.
TEST_F(XmlReadTest, ExtremeNumbersAreRefusedWithoutOverflow)
{
	struct dive *d =
	    one_dive("number='99999999999999999999' divesiteid='ffffffffffffffff'",
		     "<divecomputer deviceid='zz'><sample time='1' depth='1e308' cns='-1' heartbeat='300' "
		     "stopdepth='-1e400' po2='1e30'/></divecomputer>");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->number, 2147483647);
}

// Documents whose nodes are laid out in every way that decides what a walk sees: texts split by
// comments, entity references and CDATA, mixed content, nested and scattered samples, DTD
// defaults, namespaces, a sample as the root, and stylesheet roots.
const char *const walk_documents[] = {
    "<divelog program='tolvenmark' version='3'><settings><divecomputerid model='M' deviceid='12' "
    "nickname='N'/><autogroup state='1'/></settings><divesites><site uuid='1' name='A' gps='1.5 2.5'>"
    "<geo cat='2' origin='1' value='Land'/><notes>n</notes></site></divesites><dives>"
    "<trip date='2017-06-20' time='10:00:00' location='Red Sea'><notes>boat</notes>"
    "<dive number='1' date='2017-06-24' time='09:05:00' duration='30:00 min'><cylinder size='12.0 l' "
    "o2='32.0%'/><divecomputer model='X'><event time='1:00 min' type='25' value='32' name='gaschange' "
    "cylinder='1'/><sample time='0:10 min' depth='3.0 m'/><sample time='0:20 min' depth='6.0 m' "
    "temp='20.0 C'/><event time='0:30 min' name='bookmark'/><sample time='0:30 min' depth='5.0 m'>"
    "<event time='0:01 min' name='inner'/></sample></divecomputer></dive></trip><dive date='2017-06-25'/>"
    "</dives></divelog>",
    "<?xml version='1.0'?><!DOCTYPE divelog [<!ENTITY e 'ent'><!ENTITY x '<b>in</b>'>"
    "<!ATTLIST sample depth CDATA '5 m' time CDATA #IMPLIED>]><divelog><dives><dive date='2017-06-24' "
    "buddy='a&e;b&amp;c&#65;'><notes>a&e;b<!-- c -->c&amp;d&#x263A;<![CDATA[e]]><![CDATA[f]]>g&x;h"
    "<?pi x?>i</notes><divecomputer><sample time='1'/><sample time='2' depth='1 m'/>"
    "</divecomputer></dive></dives></divelog>",
    "<divelog xmlns='urn:a' xmlns:p='urn:p'><p:dives><dive p:date='2017-06-24' xml:id='i1'><p:notes>n"
    "</p:notes><notes xml:space='preserve'>  </notes></dive><dive xml:id='i1'/></p:dives></divelog>",
    "<sample time='1:00' depth='2 m'><sample time='2:00'/>t</sample>",
    "<output><dives><dive date='2017-06-24' location='X'/><dive date='2017-06-25' location='X'/>"
    "</dives></output>",
    "<divelog><dives><dive date='2017-06-24'>\n  <notes>one</notes>\n  text between\n  "
    "<divecomputer>\n<P><time>1</time><depth>2</depth></P>\n<reading/><waypoint/>\n<SAMPLE>x</SAMPLE>"
    "</divecomputer><notesnotesnotesnotesnotesnotesnotes a='b'>long</notesnotesnotesnotesnotesnotesnotes>"
    "</dive></dives></divelog>",
    "\xef\xbb\xbf<?xml version='1.0' encoding='ISO-8859-1'?><divelog><dives><dive date='2017-06-24'>"
    "<notes>caf\xe9</notes></dive></dives></divelog>",
    "<divelog><dives><dive date='2017-06-24'><notes>caf\xe9</notes></dive></dives></divelog>",
    "<uddf><dive><datetime>2017-06-24 09:05</datetime></dive></uddf>",
    "<dives><dive/></dives>",
    "<divelog><dives><dive/></dives></divelog><!-- after --><?pi after?>",
    "<divelog><dives><dive/></dives></divelog><divelog/>",
    "<divelog><dives><dive date='2017-06-24' date='2017-06-25'/></dives></divelog>",
    "<divelog><dives><dive>&undeclared;</dive></dives></divelog>",
    "<!DOCTYPE divelog [<!ENTITY % p 'x'> %p;]><divelog><dives><dive>&undeclared;</dive></dives></divelog>",
};

// A file that cannot be opened gives the same empty string as an empty one, so callers have to
// check for that. Binary mode and the explicit length in append keep NUL bytes and line ends
// unchanged.
std::string read_file(const std::filesystem::path &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	std::string text;
	if (!f)
		return text;
	char buf[4096];
	size_t got;
	while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
		text.append(buf, got);
	fclose(f);
	return text;
}

// The bytes of a document as a file (all of them, also past a NUL byte), reached by a path.
class document_file
{
      public:
	// The document lives in an anonymous memory file, so nothing is left on disk. The path below
	// /proc/self/fd lets code that wants a file name open it for as long as the descriptor stays
	// open.
	document_file() : fd(memfd_create("doc", MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd)) {}
	~document_file() { close(fd); }
	const char *write(const std::string &doc)
	{
		// Emptying the file first matters when a shorter document follows a longer one, whose tail
		// would otherwise remain behind the new text. The returned path stays the same from call
		// to call, and so does its storage.
		EXPECT_EQ(ftruncate(fd, 0), 0);
		EXPECT_EQ(pwrite(fd, doc.data(), doc.size(), 0), (ssize_t)doc.size());
		return path.c_str();
	}

      private:
	// Must be declared before path: members are initialised in the order of declaration, and path
	// is built from the number of this descriptor.
	int fd;
	std::string path;
};

// The streamed walk of a document takes exactly the steps of the walk of the whole document,
// and reads exactly the documents that it reads; so does the walk of the document's file read
// in pieces. Returns the streamed walk's verdict.
int expect_same_walk(const std::string &doc, const std::string &what, const char *encoding = nullptr)
{
	// One file serves all calls and each call overwrites it, so the walk from the file has to
	// finish before the next document is written.
	static document_file file;
	std::string whole, streamed, from_file;
	int read_whole = xml_reader_steps(doc.c_str(), false, encoding, &whole);
	int read_streamed = xml_reader_steps(doc.c_str(), true, encoding, &streamed);
	int read_file = xml_file_steps(file.write(doc), encoding, &from_file);
	EXPECT_EQ(read_file, read_streamed) << what;
	// A verdict of 1 means the document was read and its steps can be compared; 0 means it was
	// rejected. With -1 the streamed walk declines the document, so nothing is demanded of the
	// whole walk, which may read it or not. The file walk must give the same verdict in all three
	// cases.
	if (read_file == 1 && read_streamed == 1) {
		EXPECT_EQ(from_file, streamed) << what;
	}
	if (read_streamed == 1) {
		EXPECT_EQ(read_whole, 1) << what;
		EXPECT_EQ(streamed, whole) << what;
	} else if (read_streamed == 0) {
		EXPECT_EQ(read_whole, 0) << what;
	}
	return read_streamed;
}

// Runs the comparison over four kinds of documents: the list above, files from the test data, a
// large generated log, and damaged variants of all of these. The fixed verdicts for the list make
// sure that the streamed walk really takes place and does not simply decline everything.
TEST_F(XmlReadTest, StreamedWalkTakesTheStepsOfTheWholeDocument)
{
	std::vector<std::string> docs(std::begin(walk_documents), std::end(walk_documents));
	std::vector<int> verdicts, latin1;
	testing::internal::CaptureStderr();
	for (const std::string &doc : docs) {
		verdicts.push_back(expect_same_walk(doc, doc));
		latin1.push_back(expect_same_walk(doc, doc, "latin1"));
	}
	testing::internal::GetCapturedStderr();
	// A document whose entities hold markup is walked whole.
	EXPECT_EQ(verdicts, (std::vector<int>{1, -1, 1, 1, 1, 1, 1, 0, -1, -1, 1, 0, 0, 0, 0}));
	// Forcing Latin-1 changes two verdicts. The document that starts with a UTF-8 byte order mark
	// goes from 1 to 0, as those three bytes now count as text before the XML declaration. The one
	// with the bare e9 goes from 0 to 1, as that byte is now a valid character.
	EXPECT_EQ(latin1, (std::vector<int>{1, -1, 1, 1, 1, 1, 0, 1, -1, -1, 1, 0, 0, 0, 0}));

	std::string steps;
	ASSERT_EQ(xml_reader_steps(docs[0].c_str(), true, nullptr, &steps), 1);
	// The number announced counts the samples still to come among the siblings, also across an
	// event in between: 3 at the sample of 0:10, and 1 at the sample of 0:30 that follows the
	// bookmark.
	EXPECT_NE(steps.find("samples 3\nstart sample\ntime.sample.=0:10 min\n"), std::string::npos) << steps;
	EXPECT_NE(steps.find("samples 1\nstart sample\ntime.sample.=0:30 min\n"), std::string::npos) << steps;
	// This document is walked whole, as its streamed verdict above is -1.
	ASSERT_EQ(xml_reader_steps(docs[1].c_str(), false, nullptr, &steps), 1);
	EXPECT_NE(steps.find("notes.dive.=aentb\nnotes.dive.=c&d\xe2\x98\xba\n"), std::string::npos)
	    << "internal entities are read: " << steps;
	EXPECT_NE(steps.find("notes.dive.=ef\nnotes.dive.=g\n"), std::string::npos)
	    << "adjacent CDATA is one text: " << steps;

	// The fuzz corpus and a varied log as the program writes it.
	std::vector<std::filesystem::path> files = {std::filesystem::path(TEST_DATA_DIR) / "xml" /
						    "varied-log.xml"};
	for (const auto &entry :
	     std::filesystem::directory_iterator(std::filesystem::path(TEST_DATA_DIR) / "fuzz" / "fuzz_xml"))
		files.push_back(entry.path());
	// A directory is listed in no particular order. Sorting keeps the sequence of documents fixed,
	// and with it the random changes each one gets further down. The varied log stays in front.
	std::sort(files.begin() + 1, files.end());
	for (const auto &file : files) {
		docs.push_back(read_file(file));
		ASSERT_FALSE(docs.back().empty()) << file;
		expect_same_walk(docs.back(), file);
		expect_same_walk(docs.back(), file, "latin1");
	}
	// Many of libxml2's reads from a file (4000 bytes each), with characters of two, three and
	// four bytes cut by their ends at every place (11 bytes do not divide 4000).
	std::string large = "<divelog><dives>";
	for (int i = 0; large.size() < 50000; i++) {
		large += "<dive number='" + std::to_string(i) + "' date='2017-06-24'><notes>";
		// One group is 1 + 2 + 3 + 4 = 10 bytes, so thirty groups make 300 of the roughly 425
		// bytes of a dive. The loop stops after the dive that passes 50000 bytes, which takes
		// about a dozen reads.
		for (int k = 0; k < 30; k++)
			large += "a\xc3\xa9\xe2\x98\xba\xf0\x9f\x90\xa0";
		large +=
		    "</notes><divecomputer><sample time='0:10 min' depth='1.5 m'/></divecomputer></dive>";
	}
	large += "</dives></divelog>";
	EXPECT_EQ(expect_same_walk(large, "large"), 1);
	docs.push_back(large);

	// Cut anywhere, or with one byte changed: the verdict and the steps still agree.
	uint32_t seed = 12345;
	// The seed is fixed, so each run makes the same changes and a failure can be repeated. The
	// multiplication wraps at 32 bits, and the low eight bits are shifted away because in a
	// generator of this kind they repeat after very few steps.
	auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
	const char changes[] = "<>&;'\"/=!?-[] a\n\xe9";
	testing::internal::CaptureStderr();
	for (const std::string &doc : docs) {
		bool large = doc.size() > 4096;
		// Gives about 300 cuts for a small document and 30 for a large one, whose walks take
		// longer. Documents shorter than 300 bytes are cut at every byte, which the lower limit of
		// 1 ensures; a step of 0 would never end. The first cut leaves an empty document.
		size_t step = std::max<size_t>(1, doc.size() / (large ? 30 : 300));
		for (size_t cut = 0; cut < doc.size(); cut += step)
			expect_same_walk(doc.substr(0, cut),
					 "cut at " + std::to_string(cut) + ": " + doc.substr(0, 80));
		for (int i = 0; i < (large ? 20 : 150); i++) {
			std::string changed = doc;
			// The size of the array counts its closing NUL, which the -1 leaves out of the choice.
			// The new byte may equal the old one, in which case the document is simply compared
			// once more.
			changed[next() % doc.size()] = changes[next() % (sizeof(changes) - 1)];
			expect_same_walk(changed, changed);
		}
	}
	testing::internal::GetCapturedStderr();
}

// A log that breaks off, or goes wrong only at its very end, adds nothing at all: the reader
// takes no step before it has read the whole document.
TEST_F(XmlReadTest, LogBrokenAtItsEndAddsNothing)
{
	std::string log = walk_documents[0];
	// Four ways to fail late: the last '>' is missing, the text ends before the second dive, a
	// second root follows, and an undeclared entity stands just before the end. In each case the
	// settings, the site, the trip and the first dive come earlier and are intact.
	const std::string broken[] = {
	    log.substr(0, log.size() - 1),
	    log.substr(0, log.find("<dive date='2017-06-25'")),
	    log + "<divelog/>",
	    log.substr(0, log.size() - strlen("</divelog>")) + "<dive>&undeclared;</dive></divelog>",
	};
	// The log is not cleared between the documents: each must leave it empty, so anything added by
	// one would also fail the checks of the next.
	for (const std::string &doc : broken) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(read(doc), -1) << doc;
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(get_error_string(), "Failed to parse 'test.xml'");
		EXPECT_EQ(dive_table.nr, 0);
		EXPECT_EQ(dive_trip_list, nullptr);
		EXPECT_EQ(dive_site_table.nr, 0);
		EXPECT_TRUE(dcList.dcMap.empty());
		EXPECT_EQ(autogroup, 0);
	}
	// The unbroken log fills the same tables, which shows that the empty results above come from
	// the damage and not from a document with nothing in it.
	ASSERT_EQ(read(log), 0);
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_site_table.nr, 1);
	EXPECT_FALSE(dcList.dcMap.empty());
}

} // namespace
