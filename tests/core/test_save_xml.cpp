// The XML writer: document layout, value forms, delta-coded samples, site pruning, backups,
// safe saving, and the round trip through the reader.
#include "core/save-xml.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/fixup.h"
#include "core/membuffer.h"
#include "core/pref.h"
#include "support/testdive.h"
#include "support/tempdir.h"
#include "xml_helpers.h"

namespace
{

// Fills the global log (dive_table, dive_site_table, prefs, dcList) by hand or through the reader,
// has it written as XML, and compares the text, the files left in a folder and the records read
// back. Formatting is checked in memory through document() and dive_text(), saving through
// save_dives() in a TempDir. Because the log is global, a test that reads its own output first
// empties it with clear_whole_log(), and one that needs indices to follow dates calls
// sort_table(). Writing also changes the log: document() prunes sites from it. The backup a save
// makes depends on last_xml_version, which the backup tests set by hand before they save.
const char *empty_log = "<divelog program='tolvenmark' version='3'>\n<settings>\n</settings>\n<divesites>\n"
			"</divesites>\n<dives>\n</dives>\n</divelog>\n";

// Where two long texts part, with some context; empty when they are equal.
std::string first_difference(const std::string &a, const std::string &b)
{
	// Equal texts give an empty string, so callers compare the result with std::string() and a
	// mismatch prints two short excerpts instead of megabytes of log.
	if (a == b)
		return std::string();
	size_t i = 0;
	// Stops at the end of the shorter text, so when one text is the start of the other, the
	// reported byte is the shorter one's length.
	while (i < a.size() && i < b.size() && a[i] == b[i])
		i++;
	// Starts up to 80 bytes before the difference. For i = 200 the excerpts cover bytes 120 to
	// 279, for i = 30 they start at 0. The start is never past i, so substr() cannot throw for the
	// shorter text.
	size_t from = i > 80 ? i - 80 : 0;
	return "at byte " + std::to_string(i) + ":\n" + a.substr(from, 160) + "\n---\n" + b.substr(from, 160);
}

// Helpers on top of LogTest: they append dives to the global table, format the log or one dive
// into a string, and check what a failed save leaves in a folder.
class XmlWriteTest : public LogTest
{
      protected:
	std::string document(bool select_only = false)
	{
		struct membufferpp b;
		save_dives_buffer(&b, select_only);
		// A buffer nothing was written to may have no memory, and a std::string must not be built
		// from a null pointer. The explicit length also keeps any zero byte in the output.
		return std::string(b.buffer ? b.buffer : "", b.len);
	}
	std::string dive_text(struct dive *d)
	{
		struct membufferpp b;
		save_one_dive_to_mb(&b, d);
		// The same null guard as in document(), but for one dive alone, without the head, settings
		// and sites around it.
		return std::string(b.buffer ? b.buffer : "", b.len);
	}
	// A dive of the log.
	struct dive *new_dive(timestamp_t when)
	{
		// The leading :: is needed: this method hides the global function of the same name and
		// would otherwise call itself without end.
		struct dive *d = ::new_dive(when);
		// Room is made before the pointer is stored. The dive goes to the end of the table
		// whatever its date, so the table is in date order only if the caller adds dives that way
		// or sorts afterwards.
		grow_dive_table(&dive_table);
		dive_table.dives[dive_table.nr++] = d;
		return d;
	}
	struct sample *add(struct divecomputer *dc, int time, int depth)
	{
		// Time is in seconds and depth in millimetres: add(dc, 20, 5000) comes out as time='0:20
		// min' depth='5.0 m'.
		return add_depth_sample(dc, time, depth);
	}
	static bool contains(const std::string &text, const std::string &part)
	{
		return text.find(part) != std::string::npos;
	}
	// A save under a file size limit, which stands in for a full disk: it fails, saying so, and
	// the log keeps its bytes.
	static void expect_full_disk_fails(const std::string &path, rlim_t limit)
	{
		std::string before = read_file(path);
		// Going over the size limit raises SIGXFSZ, whose default action ends the process.
		// Ignored, the write fails with EFBIG instead, which is the "File too large" expected
		// below.
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit old_limit;
		getrlimit(RLIMIT_FSIZE, &old_limit);
		struct rlimit small = old_limit;
		// Only the soft limit is lowered. The hard limit stays as it was, so an ordinary user can
		// raise the soft one again afterwards.
		small.rlim_cur = limit;
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
		int ret = save_dives(path.c_str());
		// The limit holds for every file this process writes, so it is lifted before the
		// expectations, whose failure messages may themselves go to a file.
		setrlimit(RLIMIT_FSIZE, &old_limit);
		signal(SIGXFSZ, SIG_DFL);
		EXPECT_NE(ret, 0);
		EXPECT_EQ(get_error_string(), "Save failed (File too large)");
		EXPECT_EQ(read_file(path), before);
	}
	// The names in a folder.
	static std::vector<std::string> names_in(const std::string &dir)
	{
		std::vector<std::string> names;
		// The iterator gives hidden names too, which matters because temporary files start with a
		// dot. It does not go down into subfolders.
		for (const auto &entry : std::filesystem::directory_iterator(dir))
			names.push_back(entry.path().filename().string());
		return names;
	}
	static bool no_temporary_file(const std::vector<std::string> &names)
	{
		return std::none_of(names.begin(), names.end(), [](const std::string &n) {
			// Matches the part every temporary name has in common, whichever log it belongs to, as
			// in ".log.xml.tvmk-save-a1B2c3".
			return n.find("tvmk-save") != std::string::npos;
		});
	}
};

TEST_F(XmlWriteTest, EmptyLogIsHeadSettingsSitesDivesAndTail)
{
	EXPECT_EQ(document(), empty_log);
}

TEST_F(XmlWriteTest, SettingsLinesForUserIdDevicesAndGrouping)
{
	prefs.save_userid_local = true;
	// The blanks at both ends must survive, unlike those around a dive's notes. In element text
	// the < is escaped but the apostrophe is not.
	set_userid("  a<b'c  ");
	// The id is written as eight hex digits with leading zeros. A last argument equal to the model
	// and an empty string leave no attribute behind.
	create_device_node("Perdix", 0x12abcd, "77", "", "Perdix");
	// A device with nothing to tell beyond model and id gets no line at all, so the expected text
	// names only the Perdix.
	create_device_node("Petrel", 0x5, "", "", "");
	autogroup = 1;
	EXPECT_EQ(document(), "<divelog program='tolvenmark' version='3'>\n<settings>\n"
			      "  <userid>  a&lt;b'c  </userid>\n"
			      "<divecomputerid model='Perdix' deviceid='0012abcd' serial='77'/>\n"
			      "  <autogroup state='1' />\n"
			      "</settings>\n<divesites>\n</divesites>\n<dives>\n</dives>\n</divelog>\n");
}

TEST_F(XmlWriteTest, ValueFormsOfADive)
{
	// 1498295100 is 2017-06-24 09:05:00 UTC, and the duration of 3725 s below is 62 * 60 + 5,
	// written as 62:05 min.
	struct dive *d = new_dive(1498295100);
	d->number = 12;
	d->rating = 4;
	d->visibility = 2;
	d->tripflag = NO_TRIP;
	d->dc.duration.seconds = 3725;
	// Blanks at both ends of the notes are dropped on writing; < and & are escaped, while the
	// apostrophe stays as it is in element text.
	d->notes = strdup(" a < b & 'c' ");
	// Cylinder 0 is left empty on purpose. It must still appear as a bare <cylinder />, because
	// events and samples refer to cylinders by index, and leaving it out would move cylinder 1 to
	// index 0.
	d->cylinder[1].type.size.mliter = 12000;
	d->cylinder[1].type.workingpressure.mbar = 232000;
	d->cylinder[1].gasmix.o2.permille = 320;
	d->cylinder[1].start.mbar = 200500;
	d->cylinder[1].end.mbar = 50000;
	d->cylinder[1].cylinder_use = DILUENT;
	d->cylinder[1].depth.mm = 33500;
	d->cylinder[2].gasmix.he.permille = 350; // oxygen unset (air), helium kept
	d->cylinder[2].type.size.mliter = 3000;
	// A value outside the named uses: the writer must leave the attribute out, so the expected
	// line of this cylinder ends after he='35.0%'.
	d->cylinder[2].cylinder_use = (enum cylinderuse)7;
	// A description alone is enough for the weight system to be kept, with its unset weight
	// written as 0.0 kg.
	d->weightsystem[0].description = strdup("belt");
	// Salinity is held in tenths of a gram per litre: 10250 is written as 1025 g/l.
	d->dc.salinity = 10250;
	d->dc.surface_pressure.mbar = 1013;
	d->dc.maxdepth.mm = 12500;
	d->dc.surfacetime.seconds = 59;
	std::string text = dive_text(d);
	EXPECT_TRUE(
	    contains(text, "<dive number='12' tripflag='NOTRIP' rating='4' visibility='2' date='2017-06-24' "
			   "time='09:05:00' duration='62:05 min'>\n"))
	    << text;
	EXPECT_TRUE(contains(text, "  <notes>a &lt; b &amp; 'c'</notes>\n")) << text;
	EXPECT_TRUE(contains(text,
			     "  <cylinder />\n  <cylinder size='12.0 l' workpressure='232.0 bar' o2='32.0%' "
			     "start='200.5 bar' end='50.0 bar' use='diluent' depth='33.5 m' />\n"
			     "  <cylinder size='3.0 l' he='35.0%' />\n"))
	    << text;
	EXPECT_TRUE(contains(text, "  <weightsystem weight='0.0 kg' description='belt' />\n")) << text;
	EXPECT_TRUE(contains(text,
			     "  <depth max='12.5 m' />\n  <surface pressure='1.013 bar' />\n"
			     "  <water salinity='1025 g/l' />\n  <surfacetime>0:59 min</surfacetime>\n"))
	    << text;
}

TEST_F(XmlWriteTest, DiveAtTimeZeroAndSeawaterSalinity)
{
	struct dive *d = new_dive(0);
	// 10300, that is 1030 g/l, is the seawater value the writer leaves out, where 10250 in the
	// test before is written.
	d->dc.salinity = 10300;
	std::string text = dive_text(d);
	// Undated: no date at all, which reads back undated.
	EXPECT_TRUE(contains(text, "<dive>\n")) << text;
	EXPECT_FALSE(contains(text, "salinity")) << text;
}

TEST_F(XmlWriteTest, SecondDiveComputerWritesItsOwnDuration)
{
	struct dive *d = new_dive(1498295100);
	d->dc.duration.seconds = 3000;
	d->dc.model = strdup("A");
	// calloc gives zeros and null pointers, so just the fields set below can show up as
	// attributes. The first computer is part of the dive itself; further ones hang on its next
	// pointer.
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(*second));
	second->model = strdup("B");
	second->duration.seconds = 3100;
	// One minute after the dive, so the second computer has to write its own date and time,
	// 09:06:00. The first has none of its own and writes neither.
	second->when = d->when + 60;
	second->divemode = CCR;
	second->no_o2sensors = 3;
	d->dc.next = second;
	std::string text = dive_text(d);
	// The first computer's 3000 s stand on the dive element and are not repeated on its
	// divecomputer line. The second's 3100 s are 51:40 min on its own line.
	EXPECT_TRUE(contains(text, "duration='50:00 min'>\n  <divecomputer model='A'>\n")) << text;
	EXPECT_TRUE(
	    contains(text, "  <divecomputer model='B' date='2017-06-24' time='09:06:00' duration='51:40 min' "
			   "dctype='CCR' no_o2sensors='3'>\n"))
	    << text;
}

TEST_F(XmlWriteTest, SamplesAreDeltaCoded)
{
	struct dive *d = new_dive(1498295100);
	struct sample *s = add(&d->dc, 10, 0);
	s->heartbeat = 10;
	// 290150 mK less 273150 is 17000, written as 17.0 C.
	s->temperature.mkelvin = 290150;
	s->ndl.seconds = 600;
	s->cns = 5;
	// Everything but the bearing repeats the first sample, so the line must hold only time, depth
	// and bearing. A bearing of 0 counts as a value; a sample without one holds -1.
	s = add(&d->dc, 20, 5000);
	s->heartbeat = 10;
	s->temperature.mkelvin = 290150;
	s->ndl.seconds = 600;
	s->cns = 5;
	s->bearing.degrees = 0;
	// Values that go back to zero or to "none" need care: a reader carries the last value on, so
	// heartbeat 0, cns 0% and bearing -1 must be written out. A missing temperature is different
	// and is simply left out.
	s = add(&d->dc, 30, 10000);
	s->heartbeat = 0;
	s->ndl.seconds = -1;
	s->stopdepth.mm = 3000;
	s->stoptime.seconds = 60;
	s->in_deco = true;
	s->rbt.seconds = 300;
	s->setpoint.mbar = 1300;
	std::string text = dive_text(d);
	EXPECT_TRUE(contains(text,
			     "  <sample time='0:10 min' depth='0.0 m' temp='17.0 C' ndl='10:00 min' cns='5%' "
			     "heartbeat='10' />\n"))
	    << text;
	EXPECT_TRUE(contains(text, "  <sample time='0:20 min' depth='5.0 m' bearing='0' />\n")) << text;
	EXPECT_TRUE(contains(
	    text,
	    "  <sample time='0:30 min' depth='10.0 m' ndl='-0:01 min' rbt='5:00 min' in_deco='1' "
	    "stoptime='1:00 min' stopdepth='3.0 m' cns='0%' po2='1.3 bar' heartbeat='0' bearing='-1' />\n"))
	    << text;
}

TEST_F(XmlWriteTest, PressureAttributesFollowTheCylinders)
{
	// One dive per case with two samples of 5 m each. The expected pieces must follow the depth
	// directly, and where a piece ends in " />" it also proves that no further attribute comes
	// after it.
	struct Case {
		const char *name;
		int divemode;
		int oxygen_cylinder; // -1: none
		int sensors[2][2];   // per sample: sensor of slot 0 and slot 1
		bool two_pressures;
		const char *expected[2];
	} cases[] = {
	    {"CCR diluent 0 oxygen 1",
	     CCR,
	     1,
	     {{0, 1}, {0, 1}},
	     true,
	     {" pressure='200.0 bar' o2pressure='150.0 bar'",
	      " pressure='190.0 bar' o2pressure='140.0 bar'"}},
	    {"CCR oxygen 0 diluent 1",
	     CCR,
	     0,
	     {{1, 0}, {1, 0}},
	     true,
	     {" pressure='200.0 bar' o2pressure='150.0 bar'",
	      " pressure='190.0 bar' o2pressure='140.0 bar'"}},
	    {"open circuit on cylinder 2",
	     OC,
	     -1,
	     {{2, 0}, {2, 0}},
	     false,
	     {" pressure='200.0 bar' sensor='2'", " pressure='190.0 bar' />"}},
	    {"two open-circuit cylinders",
	     OC,
	     -1,
	     {{0, 1}, {0, 1}},
	     true,
	     {" pressure0='200.0 bar' pressure1='150.0 bar'",
	      " pressure0='190.0 bar' pressure1='140.0 bar'"}},
	    // one attribute twice would make the whole file unreadable: the first value stays
	    {"both values on one open-circuit cylinder",
	     OC,
	     -1,
	     {{0, 0}, {0, 0}},
	     true,
	     {" pressure0='200.0 bar' />", " pressure0='190.0 bar' />"}},
	    {"both values on the oxygen cylinder",
	     CCR,
	     1,
	     {{1, 1}, {1, 1}},
	     true,
	     {" o2pressure='200.0 bar' />", " o2pressure='190.0 bar' />"}},
	};
	for (const auto &c : cases) {
		// Each case starts from an empty log, so the document formatted at the end of the loop
		// holds this one dive only.
		clear_whole_log();
		struct dive *d = new_dive(1498295100);
		d->dc.divemode = (enum dive_comp_type)c.divemode;
		for (int i = 0; i < 3; i++)
			d->cylinder[i].type.size.mliter = 3000;
		if (c.oxygen_cylinder >= 0) {
			d->cylinder[c.oxygen_cylinder].cylinder_use = OXYGEN;
			// The two special cylinders are always 0 and 1, so 1 minus the oxygen index is the
			// diluent's. An index of -1 must not get here, as it would give cylinder 2.
			d->cylinder[1 - c.oxygen_cylinder].cylinder_use = DILUENT;
		}
		for (int i = 0; i < 2; i++) {
			struct sample *s = add(&d->dc, 10 * (i + 1), 5000);
			s->sensor[0] = c.sensors[i][0];
			s->sensor[1] = c.sensors[i][1];
			// Slot 0 goes from 200.0 to 190.0 bar and slot 1 from 150.0 to 140.0 bar. The values
			// change between the samples because a repeated pressure could be left out by the
			// delta coding.
			s->pressure[0].mbar = 200000 - 10000 * i;
			if (c.two_pressures)
				s->pressure[1].mbar = 150000 - 10000 * i;
		}
		std::string text = dive_text(d);
		EXPECT_TRUE(contains(text, std::string("depth='5.0 m'") + c.expected[0])) << c.name << "\n"
											  << text;
		EXPECT_TRUE(contains(text, std::string("depth='5.0 m'") + c.expected[1])) << c.name << "\n"
											  << text;
		std::string doc = document();
		clear_whole_log();
		// Reading the document back catches what the searches above would miss, such as one
		// attribute written twice, which XML forbids and a parser refuses.
		EXPECT_EQ(read(doc), 0) << c.name << "\n" << doc;
	}
}

TEST_F(XmlWriteTest, EventsAndPictures)
{
	struct dive *d = new_dive(1498295100);
	d->cylinder[1].gasmix.o2.permille = 210;
	d->cylinder[1].gasmix.he.permille = 350;
	// The event's value packs both gas parts in percent, helium in the upper 16 bits: 35 * 65536 +
	// 21 = 2293781. The time of 65 s becomes 1:05 min.
	add_gas_switch_event(d, &d->dc, 65, 1);
	// The three zeros must leave no attributes: the expected line has only a time and a name.
	add_event(&d->dc, 120, 0, 0, 0, "bookmark");
	struct picture *pic = alloc_picture();
	// In an attribute the apostrophe must become &apos;, as the writer puts attribute values
	// between apostrophes.
	pic->filename = strdup("a'b.jpg");
	pic->hash = strdup("00ff");
	pic->offset.seconds = -10;
	// Degrees are held in millionths, so -8500000 is -8.500000. The longitude is never set and is
	// still written, as 0.000000, because a position needs both numbers.
	pic->latitude.udeg = -8500000;
	dive_add_picture(d, pic);
	std::string text = dive_text(d);
	EXPECT_TRUE(
	    contains(text, "  <event time='1:05 min' type='25' value='2293781' name='gaschange' cylinder='1' "
			   "o2='21.0%' he='35.0%' />\n"))
	    << text;
	EXPECT_TRUE(contains(text, "  <event time='2:00 min' name='bookmark' />\n")) << text;
	EXPECT_TRUE(contains(text,
			     "  <picture filename='a&apos;b.jpg' offset='-0:10 min' gps='-8.500000 0.000000' "
			     "hash='00ff'/>\n"))
	    << text;
}

TEST_F(XmlWriteTest, UnusedAndEmptySitesArePrunedAndDanglingIdsLeftOut)
{
	// The id is written in hex, padded with blanks to eight places: '    1a2b'.
	struct dive_site *used = alloc_or_get_dive_site(0x1a2b);
	used->name = strdup("Reef");
	used->latitude.udeg = 47123456;
	used->longitude.udeg = -8500000;
	used->notes = strdup("nice");
	used->taxonomy.category = alloc_taxonomy();
	used->taxonomy.nr = 2;
	used->taxonomy.category[0].category = TC_COUNTRY;
	used->taxonomy.category[0].origin = GEOPARSED;
	used->taxonomy.category[0].value = strdup("Egypt");
	// An entry of category TC_NONE is skipped, so only one geo line is expected although nr is 2.
	used->taxonomy.category[1].category = TC_NONE;
	used->taxonomy.category[1].value = strdup("skip");
	// Has a name but no dive: being named does not save a site that nothing refers to.
	struct dive_site *unused = alloc_or_get_dive_site(0x99);
	unused->name = strdup("Nobody goes here");
	alloc_or_get_dive_site(0x55); // empty

	struct dive *a = new_dive(1498295100);
	a->dive_site_uuid = 0x1a2b;
	struct dive *b = new_dive(1498395100);
	// This dive refers to a site that exists but holds nothing. Writing drops that site, so the
	// dive's reference has to go as well.
	b->dive_site_uuid = 0x55;
	struct dive *c = new_dive(1498495100);
	c->dive_site_uuid = 0x77; // names no site

	std::string text = document();
	EXPECT_TRUE(contains(text,
			     "<divesites>\n<site uuid='    1a2b' name='Reef' gps='47.123456 -8.500000'>\n"
			     "  <notes>nice </notes>\n  <geo cat='2' origin='1' value='Egypt'/>\n</site>\n"
			     "</divesites>\n"))
	    << text;
	// Pruning takes place in the log in memory and not just in the text: of three sites one is
	// left, and the dive that named the empty site now has id 0.
	EXPECT_EQ(dive_site_table.nr, 1);
	EXPECT_EQ(b->dive_site_uuid, 0u);
	EXPECT_TRUE(contains(text, "<dive divesiteid='    1a2b' date=")) << text;
	EXPECT_FALSE(contains(text, "divesiteid='      77'")) << text;
}

TEST_F(XmlWriteTest, TripsHoldTheirDivesAndSelectionWritesBareDives)
{
	ASSERT_EQ(read("<divelog><dives><trip date='2017-06-20' location='Red Sea'><notes>boat</notes>"
		       "<dive number='1' date='2017-06-21'/><dive number='2' date='2017-06-22'/></trip>"
		       "<dive number='3' date='2017-07-01'/></dives></divelog>"),
		  0);
	// Puts the dives in date order, so that index 1 used below is dive number 2.
	sort_table(&dive_table);
	std::string text = document();
	EXPECT_TRUE(contains(text,
			     "<dives>\n<trip date='2017-06-20' location='Red Sea'>\n<notes>boat</notes>\n"
			     "<dive number='1' date='2017-06-21'>\n"))
	    << text;
	EXPECT_TRUE(contains(text, "</dive>\n</trip>\n<dive number='3'")) << text;

	dive_table.dives[1]->selected = true;
	// With select_only the chosen dive is written without the trip around it, although it still
	// belongs to one in memory.
	text = document(true);
	EXPECT_TRUE(contains(text, "<dives>\n<dive number='2' date='2017-06-22'>\n  <divecomputer>\n  "
				   "</divecomputer>\n</dive>\n</dives>\n"))
	    << text;
}

TEST_F(XmlWriteTest, InvalidUtf8IsRepairedSoTheLogReadsBackWithoutLatin1Retry)
{
	struct dive *d = new_dive(1498295100);
	// The valid two-byte \xc3\xa9 must stay, while \xff and \xfe, which cannot occur in UTF-8,
	// each become one replacement character, \xef\xbf\xbd.
	d->notes = strdup("caf\xc3\xa9 \xff\xfe end");
	// The literal is split because a hex escape takes every hex digit that follows: in one piece,
	// \x01 would swallow the c of "ctrl". XML 1.0 does not allow this control character, so a ?
	// takes its place.
	d->buddy = strdup("\x01"
			  "ctrl");
	std::string text = document();
	clear_whole_log();
	ASSERT_EQ(read(text), 0);
	ASSERT_EQ(dive_table.nr, 1);
	// An intact \xc3\xa9 shows that the text was taken as UTF-8. Read as Latin-1, its two bytes
	// would have become two characters.
	EXPECT_STREQ(dive_table.dives[0]->notes, "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end");
	EXPECT_STREQ(dive_table.dives[0]->buddy, "?ctrl");
}

TEST_F(XmlWriteTest, SaveToStandardOutput)
{
	testing::internal::CaptureStdout();
	int ret = save_dives("-");
	// Ends the capture before the expectations run, so a failure message reaches the real output
	// and does not end up in the text compared.
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(out, empty_log);
}

TEST_F(XmlWriteTest, GitNamesGoToTheGitStorage)
{
	TempDir dir;
	// A name ending in a branch in square brackets means git storage. The error must name the
	// branch, and no plain file called "nothing[main]" may appear.
	std::string name = dir.file("nothing") + "[main]";
	EXPECT_NE(save_dives(name.c_str()), 0);
	EXPECT_EQ(get_error_string(), "Unable to open git repository 'main'");
	EXPECT_FALSE(std::filesystem::exists(name));
}

TEST_F(XmlWriteTest, BackupNamesFollowTheVersionRead)
{
	TempDir dir;
	struct Case {
		const char *name;
		int version;
		const char *backup;
	} cases[] = {
	    {"Log.XML", 3, "Log.bak"},	{"dives.tvmk", 2, "dives.tvmk.v2"},
	    {"x.xml", -1, "x.xml.v-1"}, {"plain", 3, nullptr},
	    {".xml", 3, nullptr},
	};
	for (const auto &c : cases) {
		std::string path = dir.file(c.name);
		write_file(path, "old content");
		// The backup name comes from this global, which tells the version of the log last read. It
		// is set by hand since nothing is read here.
		last_xml_version = c.version;
		ASSERT_EQ(save_dives(path.c_str()), 0) << c.name;
		EXPECT_EQ(read_file(path), empty_log) << c.name;
		if (c.backup) {
			EXPECT_EQ(read_file(dir.file(c.backup)), "old content") << c.name;
		}
	}
	std::string names;
	for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
		names += entry.path().filename().string() + " ";
	// Each name adds one blank and none contains one, so the blanks count the files: 5 + 3 = 8.
	// All cases share the folder, which works because no log or backup name is used twice.
	EXPECT_EQ(std::count(names.begin(), names.end(), ' '), 8)
	    << "five logs and three backups, no temporary files: " << names;
}

// The file at the backup's name is written over to become the new log only when it is a plain
// file with no other name; whatever else sits there, and every other name, keeps its bytes.
TEST_F(XmlWriteTest, OldBackupIsWrittenOverOnlyWhenNothingElseNamesIt)
{
	auto set_notes = [](struct dive *d, const char *text) {
		// The dive owns its notes as malloc memory, so the old text is freed and a copy put in its
		// place. free() accepts the null of a new dive.
		free(d->notes);
		d->notes = strdup(text);
	};
	for (int i = 0; i < 20; i++)
		set_notes(new_dive(1498295100 + i * 86400), "notes");
	// Formatted once and compared in each round, which holds only because the first dive's notes
	// are put back at the end of the loop.
	std::string doc = document();
	// A read-only backup is taken only where we may write it (not as another user than root).
	// One with another group or an extended attribute would give the log what a new file does
	// not have.
	enum what {
		LONGER_FILE,
		READ_ONLY,
		OTHER_GROUP,
		ATTRIBUTE,
		SECOND_NAME,
		THE_LOG_ITSELF,
		SYMLINK,
		FOLDER
	};
	for (what w :
	     {LONGER_FILE, READ_ONLY, OTHER_GROUP, ATTRIBUTE, SECOND_NAME, THE_LOG_ITSELF, SYMLINK, FOLDER}) {
		// A failure shows the kind as its number in the enum, 0 for LONGER_FILE up to 7 for
		// FOLDER.
		SCOPED_TRACE(w);
		TempDir dir;
		std::string log = dir.file("log.xml"), backup = dir.file("log.bak"),
			    other = dir.file("other");
		write_file(log, "previous log");
		// One MiB is far more than the twenty short dives take, so a file written over but not cut
		// to its new length would show a tail of x.
		std::string other_text = std::string(1 << 20, 'x');
		switch (w) {
		case LONGER_FILE:
			write_file(backup, other_text);
			break;
		case READ_ONLY:
			write_file(backup, other_text);
			ASSERT_EQ(chmod(backup.c_str(), 0444), 0);
			break;
		case OTHER_GROUP:
			write_file(backup, other_text);
			// An owner of -1 leaves the owner alone and changes the group only. The continue
			// belongs to the loop, not the switch, so the whole kind is skipped where this is
			// refused.
			if (chown(backup.c_str(), (uid_t)-1, getegid() + 1) != 0)
				continue; // only root may give a file away
			break;
		case ATTRIBUTE:
			write_file(backup, other_text);
			if (setxattr(backup.c_str(), "user.note", "kept", 4, 0) != 0)
				continue; // a file system without them
			break;
		case SECOND_NAME:
			write_file(other, other_text);
			// A hard link: both names stand for one file, so writing into the backup would change
			// "other" as well.
			ASSERT_EQ(link(other.c_str(), backup.c_str()), 0);
			break;
		case THE_LOG_ITSELF:
			// Log and backup are one file here. Writing the new log into the backup would destroy
			// the old log before the new one is complete.
			ASSERT_EQ(link(log.c_str(), backup.c_str()), 0);
			break;
		case SYMLINK:
			write_file(other, other_text);
			// The target is relative and so is found beside the link. Following the link while
			// writing would overwrite "other".
			ASSERT_EQ(symlink("other", backup.c_str()), 0);
			break;
		case FOLDER:
			// A folder cannot give way to a backup, yet the save itself must still succeed; the
			// previous log is then kept nowhere.
			std::filesystem::create_directory(backup);
			break;
		}
		last_xml_version = 3;
		ASSERT_EQ(save_dives(log.c_str()), 0) << get_error_string();
		EXPECT_EQ(first_difference(read_file(log), doc), std::string());
		if (w == FOLDER) {
			EXPECT_TRUE(std::filesystem::is_directory(backup));
		} else {
			EXPECT_EQ(read_file(backup), "previous log");
		}
		if (w == SECOND_NAME || w == SYMLINK) {
			// Compared with == inside EXPECT_TRUE, so that a failure does not print a megabyte of
			// x.
			EXPECT_TRUE(read_file(other) == other_text);
		}
		struct stat st;
		ASSERT_EQ(stat(log.c_str(), &st), 0);
		EXPECT_EQ(st.st_gid, getegid());
		// With a null buffer of size 0 getxattr() returns the attribute's size, or a negative
		// number if there is none; the latter is wanted, as the log must not inherit it from the
		// old backup.
		EXPECT_LT(getxattr(log.c_str(), "user.note", nullptr, 0), 0);

		// And the save after it, which finds the backup just made.
		set_notes(dive_table.dives[0], "changed");
		// Unless a folder is in the way, log.bak is now a plain file made by the first save, so
		// this save may write over it. The backup must then hold the first document, and the log
		// the changed one.
		ASSERT_EQ(save_dives(log.c_str()), 0) << get_error_string();
		EXPECT_EQ(first_difference(read_file(log), document()), std::string());
		if (w != FOLDER) {
			EXPECT_EQ(first_difference(read_file(backup), doc), std::string());
		}
		if (w == SECOND_NAME || w == SYMLINK) {
			EXPECT_TRUE(read_file(other) == other_text);
		}
		EXPECT_TRUE(no_temporary_file(names_in(dir.path())));
		ASSERT_EQ(stat(log.c_str(), &st), 0);
		EXPECT_EQ(st.st_gid, getegid());
		EXPECT_LT(getxattr(log.c_str(), "user.note", nullptr, 0), 0);
		// Puts the text back, so that doc is again what the log gives for the next kind.
		set_notes(dive_table.dives[0], "notes");
	}
}

TEST_F(XmlWriteTest, NewFileKeepsTheModeOfTheOldOne)
{
	TempDir dir;
	std::string path = dir.file("log.xml");
	write_file(path, "old");
	// 0640 differs from the 0644 a new file gets under the common umask of 022, so the mode has to
	// be carried over from the old file.
	chmod(path.c_str(), 0640);
	ASSERT_EQ(save_dives(path.c_str()), 0);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(XmlWriteTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
	TempDir dir;
	std::string path = dir.file("log.xml");
	write_file(path, "precious");
	for (int i = 0; i < 50; i++) {
		struct dive *d = new_dive(1498295100 + i * 86400);
		d->notes = strdup("some notes that make the document long enough");
	}
	// 200 bytes are less than the notes of five dives, so the document cannot fit and the write
	// fails early.
	expect_full_disk_fails(path, 200);
	// One name, the log's own: neither a temporary file nor a backup may remain after the failure.
	EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST_F(XmlWriteTest, FailedRenameLeavesTheTargetAndRemovesTheTemporaryFile)
{
	TempDir dir;
	std::string target = dir.file("logdir");
	// A file cannot be renamed onto a folder, so the document is written in full and only the last
	// step fails.
	std::filesystem::create_directories(target + "/inside");
	EXPECT_NE(save_dives(target.c_str()), 0);
	std::string err = get_error_string();
	// Only the start is checked: rfind() with position 0 looks for the text at the very beginning.
	// The system's reason in the brackets is left open.
	EXPECT_EQ(err.rfind("Save failed (", 0), 0u) << err;
	EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
	int files = 0;
	for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
		(void)entry;
		files++;
	}
	EXPECT_EQ(files, 1);

	// Here the failure comes earlier: with the folder missing, no file can be created beside the
	// log.
	EXPECT_NE(save_dives(dir.file("missing/folder/log.xml").c_str()), 0);
	EXPECT_EQ(get_error_string(), "Save failed (No such file or directory)");
}

// The log behind a chain of symbolic links is replaced beside its target, with its backup there;
// the links keep naming it.
TEST_F(XmlWriteTest, SaveThroughSymbolicLinksKeepsTheLinks)
{
	TempDir dir;
	std::filesystem::create_directories(dir.file("real"));
	write_file(dir.file("real/log.xml"), "old content");
	// One link is relative, to be resolved from its own folder, and the next is absolute, so both
	// ways of following a chain are used.
	ASSERT_EQ(symlink("real/log.xml", dir.file("link.xml").c_str()), 0);
	ASSERT_EQ(symlink(dir.file("link.xml").c_str(), dir.file("second.xml").c_str()), 0);
	last_xml_version = 3;
	ASSERT_EQ(save_dives(dir.file("second.xml").c_str()), 0) << get_error_string();
	for (const char *link : {"link.xml", "second.xml"})
		EXPECT_TRUE(std::filesystem::is_symlink(dir.file(link))) << link;
	EXPECT_EQ(read_file(dir.file("real/log.xml")), empty_log);
	EXPECT_EQ(read_file(dir.file("second.xml")), empty_log);
	EXPECT_EQ(read_file(dir.file("real/log.bak")), "old content");
	// The backup belongs beside the real file and takes its name; a backup beside a link would
	// mean the chain was not followed to its end.
	EXPECT_FALSE(std::filesystem::exists(dir.file("link.bak")));
	EXPECT_FALSE(std::filesystem::exists(dir.file("second.bak")));
}

// What a killed save left goes with the next save of the same log, and nothing else does.
TEST_F(XmlWriteTest, StaleTemporaryFilesOfThisLogAreRemoved)
{
	TempDir dir;
	struct Case {
		const char *name;
		bool removed;
	} cases[] = {
	    {".log.xml.tvmk-save-a1B2c3", true},   {".other.xml.tvmk-save-a1B2c3", false},
	    {"log.xml.tvmk-save-a1B2c3", false},   {".log.xml.tvmk-save-a1B", false},
	    {".log.xml.tvmk-save-a1B2c3d", false},
	};
	for (const Case &c : cases)
		write_file(dir.file(c.name), "left over");
	ASSERT_EQ(save_dives(dir.file("log.xml").c_str()), 0);
	// A file must exist exactly when it is not marked as removed, so the two flags have to differ.
	for (const Case &c : cases)
		EXPECT_NE(std::filesystem::exists(dir.file(c.name)), c.removed) << c.name;
}

// A default log whose file is gone while its backup is there never opens as an empty log.
TEST_F(XmlWriteTest, MissingDefaultLogBesideItsBackupIsReported)
{
	TempDir dir;
	std::string log = dir.file("diver.xml");
	const char *old_default = prefs.default_filename;
	// The pointer goes into a local string, so the old one is put back at the end, before that
	// string is gone.
	prefs.default_filename = log.c_str();
	EXPECT_EQ(parse_file(log.c_str()), 0) << "no log yet: nothing to say";
	EXPECT_EQ(get_error_string(), "");
	// The same call on the same missing file now has to fail; the backup beside it is all that has
	// changed.
	write_file(dir.file("diver.bak"), empty_log);
	EXPECT_NE(parse_file(log.c_str()), 0);
	std::string err = get_error_string();
	EXPECT_NE(err.find("The dive log '" + log + "' is missing, but its backup '" + dir.file("diver.bak") +
			   "' exists"),
		  std::string::npos)
	    << err;
	prefs.default_filename = old_default;
}

// A log with every kind of record, as text of our own format.
const char *rich_log =
    "<divelog program='tolvenmark' version='3'>\n<settings>\n"
    "  <userid>U123</userid>\n"
    "<divecomputerid model='Perdix' deviceid='0012abcd' serial='77' firmware='5.1' nickname='Mine'/>\n"
    "</settings>\n<divesites>\n"
    "<site uuid='    1a2b' name='Reef &amp; Wall' gps='47.123456 -8.500000' description='deep'>\n"
    "  <notes>nice </notes>\n  <geo cat='2' origin='1' value='Egypt'/>\n  <geo cat='5' origin='2' "
    "value='Dahab'/>\n"
    "</site>\n</divesites>\n<dives>\n"
    "<trip date='2017-06-20' time='08:00:00' location='Red Sea'>\n<notes>liveaboard</notes>\n"
    "<dive number='41' rating='4' visibility='3' tags='boat, night' divesiteid='    1a2b' date='2017-06-24' "
    "time='09:05:00' duration='40:00 min'>\n"
    "  <divemaster>Ann</divemaster>\n  <buddy>Bob, Cid</buddy>\n  <notes>line1\nline2 &lt;ok&gt;</notes>\n"
    "  <suit>7mm</suit>\n"
    "  <cylinder size='12.0 l' workpressure='232.0 bar' description='D12' o2='32.0%' start='210.0 bar' "
    "end='60.0 bar' depth='33.0 m' />\n"
    "  <cylinder size='7.0 l' workpressure='200.0 bar' o2='50.0%' he='20.0%' use='diluent' />\n"
    "  <weightsystem weight='6.5 kg' description='belt' />\n"
    "  <divetemperature air='25.0 C'/>\n"
    "  <divecomputer model='Perdix' deviceid='0012abcd' diveid='00000042'>\n"
    "  <depth max='20.0 m' mean='12.0 m' />\n"
    "  <temperature water='22.0 C' />\n"
    "  <surface pressure='1.012 bar' />\n"
    "  <water salinity='1025 g/l' />\n"
    "  <surfacetime>95:00 min</surfacetime>\n"
    "  <extradata key='Battery' value='3.9V' />\n"
    "  <event time='20:00 min' type='25' value='1310770' name='gaschange' cylinder='1' o2='50.0%' he='20.0%' "
    "/>\n"
    "  <event time='25:00 min' name='bookmark' />\n"
    "  <sample time='0:00 min' depth='0.0 m' temp='24.0 C' pressure='210.0 bar' ndl='99:00 min' cns='1%' "
    "heartbeat='80' bearing='90' />\n"
    "  <sample time='10:00 min' depth='20.0 m' temp='22.0 C' pressure='150.0 bar' ndl='20:00 min' tts='2:00 "
    "min' "
    "heartbeat='90' />\n"
    "  <sample time='20:00 min' depth='15.0 m' pressure='110.0 bar' in_deco='1' stoptime='3:00 min' "
    "stopdepth='3.0 m' cns='5%' heartbeat='0' bearing='-1' />\n"
    "  <sample time='40:00 min' depth='0.0 m' pressure='60.0 bar' in_deco='0' stoptime='0:00 min' "
    "stopdepth='0.0 m' />\n"
    "  </divecomputer>\n"
    "  <divecomputer model='Teric' diveid='00000007' duration='41:00 min' dctype='CCR' no_o2sensors='2'>\n"
    "  <depth max='20.1 m' />\n"
    "  <sample time='0:00 min' depth='0.0 m' ndl='0:00 min' sensor1='1.2 bar' sensor2='1.21 bar' po2='1.3 "
    "bar' />\n"
    "  <sample time='41:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n"
    "  <picture filename='/photos/a.jpg' offset='+5:00 min' gps='47.100000 8.200000' hash='abcdef'/>\n"
    "</dive>\n</trip>\n"
    "<dive number='42' tripflag='NOTRIP' date='2017-07-01' time='14:00:00' duration='30:00 min'>\n"
    "  <divecomputer model='Perdix' deviceid='0012abcd'>\n"
    "  <depth max='10.0 m' mean='6.0 m' />\n"
    "  <sample time='0:00 min' depth='0.0 m' />\n"
    "  <sample time='15:00 min' depth='10.0 m' />\n"
    "  <sample time='30:00 min' depth='0.0 m' />\n"
    "  </divecomputer>\n"
    "</dive>\n"
    "</dives>\n</divelog>\n";

TEST_F(XmlWriteTest, RoundTripGivesTheSameRecords)
{
	ASSERT_EQ(read(rich_log), 0);
	ASSERT_EQ(get_error_string(), "");
	sort_table(&dive_table);
	std::string first = document();
	clear_whole_log();
	ASSERT_EQ(read(first), 0);
	sort_table(&dive_table);
	std::string second = document();
	// Two written documents are compared, not the document with rich_log, so what the reader fills
	// in or orders differently on the first load does not count as a difference.
	EXPECT_EQ(first, second);

	// The field checks from here on are needed as well: a value lost on the very first read would
	// be missing from both documents, and they would still be equal.
	ASSERT_EQ(dive_table.nr, 2);
	struct dive *d = dive_table.dives[0];
	EXPECT_EQ(d->number, 41);
	EXPECT_STREQ(d->buddy, "Bob, Cid");
	EXPECT_STREQ(d->notes, "line1\nline2 <ok>");
	EXPECT_EQ(d->cylinder[0].start.mbar, 210000);
	EXPECT_EQ(d->cylinder[1].gasmix.he.permille, 200);
	EXPECT_EQ(d->cylinder[1].cylinder_use, DILUENT);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 6500);
	// 25.0 C is 25000 + 273150 = 298150 mK.
	EXPECT_EQ(d->airtemp.mkelvin, 298150u);
	// The id is hex in the text: '00000042' is 0x42, not 42.
	EXPECT_EQ(d->dc.diveid, 0x42u);
	EXPECT_EQ(d->dc.salinity, 10250);
	EXPECT_EQ(d->dc.surfacetime.seconds, 5700);
	ASSERT_EQ(d->dc.samples, 4);
	EXPECT_EQ(d->dc.sample[2].heartbeat, 0) << "a heart rate back to 0 survives";
	EXPECT_EQ(d->dc.sample[2].bearing.degrees, -1);
	EXPECT_EQ(d->dc.sample[2].stopdepth.mm, 3000);
	EXPECT_EQ(d->dc.sample[3].in_deco, false);
	ASSERT_NE(d->dc.next, nullptr);
	EXPECT_EQ(d->dc.next->divemode, CCR);
	// Sensors count from 1 in the text and from 0 in the array, so sensor2='1.21 bar' is
	// o2sensor[1] with 1210 mbar.
	EXPECT_EQ(d->dc.next->sample[0].o2sensor[1].mbar, 1210);
	EXPECT_EQ(d->dc.next->sample[0].setpoint.mbar, 1300);
	ASSERT_NE(d->picture_list, nullptr);
	EXPECT_STREQ(d->picture_list->hash, "abcdef");
	EXPECT_EQ(d->picture_list->offset.seconds, 300);
	ASSERT_NE(d->divetrip, nullptr);
	EXPECT_STREQ(d->divetrip->notes, "liveaboard");
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	ASSERT_NE(ds, nullptr);
	EXPECT_STREQ(ds->name, "Reef & Wall");
	EXPECT_EQ(ds->taxonomy.nr, 2);
	EXPECT_EQ(dive_table.dives[1]->tripflag, NO_TRIP);
	EXPECT_STREQ(prefs.userid, "U123");
	auto node = dcList.getExact("Perdix", 0x12abcd);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->firmware, "5.1");
}

// A log of many value forms, generated from a fixed seed on top of the rich log: its document
// must stay byte for byte what the writer gave when the file under tests/data/xml was recorded
// (TOLVENMARK_WRITE_GOLDEN=1 records it anew).
TEST_F(XmlWriteTest, VariedLogIsWrittenByteForByteAsRecorded)
{
	ASSERT_EQ(read(rich_log), 0);
	// The standard fixes the numbers mt19937 gives for a seed, which a recorded file relies on.
	// Every draw shifts those after it, so adding, removing or moving a pick() changes the
	// document and calls for recording it anew.
	std::mt19937 rng(4711);
	// Both ends are included: pick(0, 1) gives 0 or 1. It takes a plain remainder because the
	// results of the library's distributions are not fixed by the standard.
	auto pick = [&rng](int lo, int hi) { return lo + (int)(rng() % (unsigned)(hi - lo + 1)); };
	for (int i = 0; i < 12; i++) {
		struct dive_site *ds = alloc_or_get_dive_site(0x700 + (uint32_t)i);
		// Holds all five characters that XML gives a meaning to: <, >, &, ' and ".
		std::string name = "Site <" + std::to_string(i) + "> 'q' & \"dq\"";
		ds->name = strdup(name.c_str());
		ds->latitude.udeg = pick(-90000000, 90000000);
		ds->longitude.udeg = pick(-180000000, 180000000);

		// The dives start on 2017-07-14, after both dives of the rich log, and lie 7919 minutes,
		// about five and a half days, apart.
		struct dive *d = new_dive(1500000000 + (timestamp_t)i * 7919 * 60);
		// Dives 0, 5 and 10 get no number, the others 101 to 111.
		d->number = i % 5 ? i + 100 : 0;
		d->rating = pick(0, 5);
		d->visibility = pick(0, 5);
		d->dive_site_uuid = ds->uuid;
		d->airtemp.mkelvin = (uint32_t)pick(250000, 310000);
		d->watertemp.mkelvin = (uint32_t)pick(271000, 305000);
		d->notes = strdup(i % 2 ? "Night dive\nwith <lights> & 'friends'" : "x");
		d->cylinder[0].type.size.mliter = pick(1, 24000);
		d->cylinder[0].type.workingpressure.mbar = pick(0, 300000);
		d->cylinder[0].gasmix.o2.permille = pick(0, 1000);
		d->cylinder[0].gasmix.he.permille = pick(0, 500);
		d->cylinder[0].start.mbar = pick(100000, 300000);
		d->cylinder[0].end.mbar = pick(1, 100000);
		// Drawn past what a real dive has: depths down to -5 mm here and weights down to -1000 g
		// below, to fix how the writer treats such values.
		d->cylinder[0].depth.mm = pick(-5, 60000);
		d->weightsystem[0].weight.grams = pick(-1000, 20000);
		struct divecomputer *dc = &d->dc;
		dc->model = strdup(i % 3 ? "Perdix" : "Teric");
		dc->deviceid = rng();
		dc->diveid = rng();
		dc->maxdepth.mm = pick(0, 120000);
		dc->meandepth.mm = pick(0, 60000);
		dc->duration.seconds = pick(0, 20000);
		dc->surfacetime.seconds = pick(0, 90000);
		dc->surface_pressure.mbar = pick(0, 1100);
		dc->salinity = pick(0, 10300);
		dc->airtemp.mkelvin = pick(0, 1) ? (uint32_t)pick(250000, 310000) : 0;
		dc->watertemp.mkelvin = (uint32_t)pick(271000, 305000);
		// Steps of 1 to 400 s over an hour give at least ten samples, at uneven times.
		for (int t = 0; t <= 3600; t += pick(1, 400)) {
			struct sample *sm = add(dc, t, pick(0, 130000));
			sm->temperature.mkelvin = pick(0, 1) ? (uint32_t)pick(260000, 310000) : 0;
			sm->pressure[0].mbar = pick(0, 2) ? pick(1, 300000) : 0;
			// About one sample in three gets a second pressure, and slot 0 is empty in about one
			// in three, so samples with both, one or neither occur.
			sm->pressure[1].mbar = pick(0, 2) == 0 ? pick(0, 200000) : 0;
			sm->sensor[0] = (uint8_t)pick(0, 1);
			// The two slots always name different cylinders, 0 and 1 in either order, so the two
			// pressures never compete for one attribute.
			sm->sensor[1] = (uint8_t)(1 - sm->sensor[0]);
			sm->ndl.seconds = pick(-1, 6000);
			sm->tts.seconds = pick(0, 3) ? 0 : pick(0, 9000);
			sm->rbt.seconds = pick(0, 3) ? 0 : pick(0, 9000);
			sm->in_deco = pick(0, 1);
			sm->stoptime.seconds = pick(0, 600);
			sm->stopdepth.mm = pick(0, 21000);
			sm->cns = (uint16_t)pick(0, 300);
			sm->o2sensor[0].mbar = (uint16_t)pick(0, 1600);
			sm->setpoint.mbar = (uint16_t)pick(0, 1400);
			sm->heartbeat = (uint8_t)pick(0, 200);
			sm->bearing.degrees = (int16_t)pick(-1, 359);
		}
		add_event(dc, (unsigned)pick(0, 3600), pick(0, 30), pick(0, 3), pick(0, 100000), "bookmark");
		add_extra_data(dc, "Serial", i % 2 ? "A&B<1>" : "0x7f");
		struct picture *pic = alloc_picture();
		pic->filename = strdup("/photos/a'b.jpg");
		pic->offset.seconds = pick(-600, 3600);
		pic->latitude.udeg = pick(-90000000, 90000000);
		pic->longitude.udeg = pick(-180000000, 180000000);
		dive_add_picture(d, pic);
		fixup_dive(d);
	}
	sort_table(&dive_table);
	std::string doc = document();
	std::string path = std::string(TEST_DATA_DIR) + "/xml/varied-log.xml";
	// Only the presence of the variable counts, so setting it to 0 records as well. The comparison
	// below then reads back what was just written.
	if (getenv("TOLVENMARK_WRITE_GOLDEN")) {
		FILE *f = fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		fwrite(doc.data(), 1, doc.size(), f);
		fclose(f);
	}
	EXPECT_EQ(first_difference(doc, read_file(path)), std::string());
}

} // namespace

namespace
{

// A log of several megabytes: one long trip, then dives outside any trip.
std::string long_log()
{
	// 40 dives of 3000 samples each make 120000 lines of some 40 bytes, about 5 MB of text.
	std::string text = "<divelog><dives><trip date='2017-06-01' location='Long trip'>\n";
	auto dive = [&text](int number, const char *date) {
		char head[128];
		snprintf(head, sizeof(head), "<dive number='%d' date='%s' time='09:00:00'><divecomputer>\n",
			 number, date);
		text += head;
		for (int t = 0; t < 3000; t++) {
			char line[96];
			// One sample per second with depths that keep jumping: t = 11 gives 0:11 min and 77 %
			// 40 = 37, so 37.1 m. The last, t = 2999, is at 49:59 min.
			snprintf(line, sizeof(line), "<sample time='%d:%02d min' depth='%d.%d m' />\n",
				 t / 60, t % 60, (t * 7) % 40, t % 10);
			text += line;
		}
		text += "</divecomputer></dive>\n";
	};
	char date[16];
	for (int i = 1; i <= 28; i++) {
		snprintf(date, sizeof(date), "2017-06-%02d", i);
		dive(i, date);
	}
	text += "</trip>\n";
	for (int i = 1; i <= 12; i++) {
		snprintf(date, sizeof(date), "2017-08-%02d", i);
		// Numbers 101 to 112, apart from the 1 to 28 of the trip, and dated in August, so they
		// follow the trip once sorted.
		dive(100 + i, date);
	}
	return text + "</dives></divelog>\n";
}

} // namespace

// A save goes out in pieces as it is formatted; the file and standard output must still be
// exactly the document formatted in one piece.
TEST_F(XmlWriteTest, LongLogIsSavedAsTheSameBytes)
{
	ASSERT_EQ(read(long_log()), 0);
	ASSERT_EQ(dive_table.nr, 40);
	std::string doc = document();
	// Guards the test itself: were the document to fit in one piece, the comparisons below would
	// pass without testing how pieces are joined.
	ASSERT_GT(doc.size(), 3u << 20) << "the log must span several pieces";

	TempDir dir;
	std::string path = dir.file("log.xml");
	ASSERT_EQ(save_dives(path.c_str()), 0);
	EXPECT_EQ(first_difference(read_file(path), doc), std::string());

	testing::internal::CaptureStdout();
	int ret = save_dives("-");
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(first_difference(out, doc), std::string());
}

// A full disk met before, between or after pieces already written leaves the old log and no
// temporary file; also beside a backup, whose file the save writes over: the backup is then the
// log as it stays.
TEST_F(XmlWriteTest, LongLogFailingMidwayLeavesTheOldFile)
{
	ASSERT_EQ(read(long_log()), 0);
	size_t size = document().size();
	// 100 bytes stop the first write, 1536 << 10 is 1.5 MiB and falls in the middle, and ten bytes
	// less than the document lets only its end fail.
	const rlim_t limits[] = {100, 1536 << 10, (rlim_t)size - 10};
	for (bool backup : {false, true}) {
		for (rlim_t limit : limits) {
			SCOPED_TRACE(std::to_string(limit) + (backup ? " beside a backup" : ""));
			TempDir dir;
			std::string path = dir.file("log.xml");
			write_file(path, "precious");
			if (backup)
				write_file(dir.file("log.bak"), std::string(size + 100, 'b'));
			last_xml_version = 3;
			expect_full_disk_fails(path, limit);
			std::vector<std::string> names = names_in(dir.path());
			EXPECT_TRUE(no_temporary_file(names));
			if (backup) {
				// The backup's file was the one being written; the log is its own backup now.
				EXPECT_EQ(read_file(dir.file("log.bak")), "precious");
			} else {
				// With no backup there before, the failed save must not have made one either: the
				// old log is the only file.
				EXPECT_EQ(names.size(), 1u);
			}
		}
	}
}
