// The import builder: start/end operations, sample and event rules, text helpers.
#include "core/parse.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "xml_helpers.h"

namespace
{

// Drives the builder as a reader does, through its start and end calls and the shared cur_
// pointers. A start call sets the pointer, the test fills in fields, and the end call files or
// drops the record.
class BuilderTest : public LogTest
{
      protected:
	// A dive opened the way a reader opens one, dated so that it counts as a dive.
	struct dive *open_dive()
	{
		// Has to be set before the dive ends, because that is the table which receives it.
		target_table = &dive_table;
		dive_start();
		cur_dive->when = 1498295100;
		return cur_dive;
	}
	// The event under construction lives in one shared record, not in the dive. It can still be
	// read after event_end, which is how tests see its deleted flag.
	struct event *pending() { return &event_allocation.event; }
	// The cylinder is passed as index plus one, so that 0 can mean that none was given: 1 ends up
	// as cylinder 0, and 0 as index -1.
	void add_pending_event(int time, int type, int value, const char *name, int cylinder_plus_one = 0)
	{
		event_start();
		pending()->time.seconds = time;
		pending()->type = type;
		pending()->value = value;
		strcpy(pending()->name, name);
		pending()->gas.index = cylinder_plus_one;
		event_end();
	}
};

// The text is changed in place, which is why the inputs are writable arrays. Blank text returns 0
// but leaves the buffer as it was, so a caller must go by the length and not by the contents.
TEST(ParseText, TrimspaceMovesTextAndGivesLength)
{
	char a[] = "  a b \n";
	EXPECT_EQ(trimspace(a), 3);
	EXPECT_STREQ(a, "a b");
	char blanks[] = "   ";
	EXPECT_EQ(trimspace(blanks), 0);
	EXPECT_STREQ(blanks, "   ");
	char empty[] = "";
	EXPECT_EQ(trimspace(empty), 0);
}

// A count of ten gives 0 rather than the first nine digits. Leading blanks and a sign are
// accepted, and reading stops at the first character that is not a digit.
TEST(ParseText, AtoiNReadsAtMostNineCharacters)
{
	EXPECT_EQ(atoi_n("123456", 3), 123);
	EXPECT_EQ(atoi_n("1234567890", 10), 0);
	EXPECT_EQ(atoi_n(" -42x", 5), -42);
	EXPECT_EQ(atoi_n("abc", 3), 0);
}

// Shared with the callback, so it has to be set back to 0 before each case.
static int calls;
static void count_call(char *, void *)
{
	calls++;
}

// After the pattern, the name must either end or go on with a dot. So "depth.sample" fits
// "depth.sample.divecomputer" but not "depth.samples".
TEST(ParseText, MatchComparesWholeDotSeparatedParts)
{
	struct Case {
		const char *pattern;
		const char *name;
		int expected;
	} cases[] = {
	    {"time", "time.sample", 1},
	    {"time", "timezone.sample", 0},
	    {"time", "time", 1},
	    {"depth.sample", "depth.sample.divecomputer", 1},
	    {"depth.sample", "depth.samples", 0},
	    {"o2", "o2percent.cylinder", 0},
	};
	for (const auto &c : cases) {
		calls = 0;
		char buf[] = "x";
		EXPECT_EQ(match(c.pattern, (int)strlen(c.pattern), c.name, count_call, buf, nullptr),
			  c.expected)
		    << c.pattern << " vs " << c.name;
		// The handler runs exactly once on a match and not at all otherwise.
		EXPECT_EQ(calls, c.expected);
	}
}

// Results are in millionths of a degree, and a seventh decimal of 5 rounds away from zero:
// 47.1234565 gives 47123457 and -0.0000005 gives -1. The end pointer stops right behind the
// number. Of 123456789012.5 only the whole degrees 1234 are kept, and with the fraction that makes
// 1234500000, which still fits an int.
TEST(ParseText, ParseDegreesRoundsTheSeventhDecimal)
{
	struct Case {
		const char *text;
		int udeg;
		const char *rest;
	} cases[] = {
	    {"47.1234565", 47123457, ""},	{"-8.5", -8500000, ""},	    {" +1.0000004", 1000000, ""},
	    {"-0.0000005 12", -1, " 12"},	{"12 34", 12000000, " 34"}, {"0", 0, ""},
	    {"123456789012.5", 1234500000, ""}, // absurd whole degrees are cut, never overflow
	};
	for (const auto &c : cases) {
		std::string text = c.text;
		char *end = nullptr;
		EXPECT_EQ(parse_degrees(&text[0], &end).udeg, c.udeg) << c.text;
		EXPECT_STREQ(end, c.rest) << c.text;
	}
}

TEST_F(BuilderTest, DiveWithoutTimeSiteSamplesOrRecordsIsDiscarded)
{
	target_table = &dive_table;
	dive_start();
	dive_end();
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(cur_dive, nullptr);

	// Notes are a record: an undated dive that holds them is kept.
	dive_start();
	cur_dive->notes = strdup("only notes");
	dive_end();
	EXPECT_EQ(dive_table.nr, 1);
	clear_table(&dive_table);

	// The date alone is enough to keep a dive that holds nothing else.
	open_dive();
	dive_end();
	EXPECT_EQ(dive_table.nr, 1);
}

// The empty dive is started inside the trip, so dropping it must also take it out of the trip's
// count. Otherwise nrdives would be 2 with one dive in the table.
TEST_F(BuilderTest, EmptyDiveInsideTripLeavesTheTripConsistent)
{
	trip_start();
	cur_trip->when = 1498262400;
	dive_start();
	dive_end(); // nothing in it: dropped from the open trip
	open_dive();
	dive_end();
	trip_end();
	ASSERT_NE(dive_trip_list, nullptr);
	EXPECT_EQ(dive_trip_list->nrdives, 1);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->divetrip, dive_trip_list);
}

// The first computer is part of the dive itself, so the first start returns it instead of
// allocating one. Once it holds a model, the next start appends a new record to the list.
TEST_F(BuilderTest, FirstDiveComputerIsFilledBeforeAnotherIsAdded)
{
	struct dive *d = open_dive();
	divecomputer_start();
	EXPECT_EQ(cur_dc, &d->dc);
	d->dc.model = strdup("A");
	divecomputer_end();
	EXPECT_EQ(d->dc.when, d->when) << "a computer without time takes the dive's";
	divecomputer_start();
	ASSERT_NE(d->dc.next, nullptr);
	EXPECT_EQ(cur_dc, d->dc.next);
	divecomputer_end();
	EXPECT_EQ(cur_dc, nullptr);
	dive_end();
}

// A reader may name only what changed, so depth and temperature carry over from the sample before.
// Pressures start again at 0, or one reading would be repeated as if measured each time.
TEST_F(BuilderTest, NextSampleCopiesThePreviousOneWithoutPressures)
{
	struct dive *d = open_dive();
	sample_start();
	ASSERT_NE(cur_sample, nullptr);
	EXPECT_EQ(cur_sample->sensor[0], 0);
	EXPECT_EQ(cur_sample->sensor[1], 1);
	cur_sample->depth.mm = 5000;
	cur_sample->temperature.mkelvin = 290000;
	cur_sample->pressure[0].mbar = 200000;
	cur_sample->pressure[1].mbar = 150000;
	sample_end();
	sample_start();
	EXPECT_EQ(cur_sample->depth.mm, 5000);
	EXPECT_EQ(cur_sample->temperature.mkelvin, 290000u);
	EXPECT_EQ(cur_sample->pressure[0].mbar, 0);
	EXPECT_EQ(cur_sample->pressure[1].mbar, 0);
	sample_end();
	EXPECT_EQ(d->dc.samples, 2);
	dive_end();
}

TEST_F(BuilderTest, OxygenCylinderZeroSwapsTheFirstSampleSensors)
{
	open_dive();
	// Must be set before the first sample starts, since the sensors are assigned there. The second
	// slot then refers to the oxygen cylinder 0, and the first slot moves to 1.
	o2pressure_sensor = 0;
	sample_start();
	EXPECT_EQ(cur_sample->sensor[0], 1);
	EXPECT_EQ(cur_sample->sensor[1], 0);
	sample_end();
	dive_end();
}

// Helium sits in the upper 16 bits of the value. With 35 there the type becomes 25, and with plain
// 32 it becomes 11.
TEST_F(BuilderTest, GaschangeEventsGetTheirTypeFromTheValue)
{
	struct dive *d = open_dive();
	add_pending_event(60, 0, (35 << 16) | 32, "gaschange", 1);
	add_pending_event(120, 0, 32, "gaschange");
	struct event *ev = d->dc.events;
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(ev->type, 25);
	EXPECT_EQ(ev->gas.index, 0) << "cylinder 0 arrives as 1";
	ASSERT_NE(ev->next, nullptr);
	EXPECT_EQ(ev->next->type, 11);
	EXPECT_EQ(ev->next->gas.index, -1);
	EXPECT_TRUE(pending()->deleted);
	dive_end();
}

// The value 21 alone would describe air, but the mix of 18 % oxygen and 45 % helium set on the
// pending event takes precedence.
TEST_F(BuilderTest, PendingMixReplacesTheEventsOwn)
{
	struct dive *d = open_dive();
	event_start();
	pending()->time.seconds = 30;
	pending()->type = 25;
	pending()->value = 21;
	pending()->gas.index = 3;
	pending()->gas.mix.o2.permille = 180;
	pending()->gas.mix.he.permille = 450;
	strcpy(pending()->name, "gaschange");
	event_end();
	ASSERT_NE(d->dc.events, nullptr);
	EXPECT_EQ(d->dc.events->gas.index, 2);
	EXPECT_EQ(d->dc.events->gas.mix.o2.permille, 180);
	EXPECT_EQ(d->dc.events->gas.mix.he.permille, 450);
	dive_end();
}

// Only a setpoint at time 0 changes the dive mode. The same event at 5 s leaves it open circuit.
TEST_F(BuilderTest, SetpointAtStartMakesTheComputerClosedCircuit)
{
	struct dive *d = open_dive();
	add_pending_event(5, 20, 1300, "SP change");
	EXPECT_EQ(d->dc.divemode, OC);
	add_pending_event(0, 20, 1300, "SP change");
	EXPECT_EQ(d->dc.divemode, CCR);
	dive_end();
}

// For type 123 the name is taken as the file name and the time as the offset into the dive, and no
// event is added.
TEST_F(BuilderTest, PictureEventBecomesAPicture)
{
	struct dive *d = open_dive();
	add_pending_event(600, 123, 0, "IMG_0001.JPG");
	EXPECT_EQ(d->dc.events, nullptr);
	ASSERT_NE(d->picture_list, nullptr);
	EXPECT_STREQ(d->picture_list->filename, "IMG_0001.JPG");
	EXPECT_EQ(d->picture_list->offset.seconds, 600);
	dive_end();
}

TEST_F(BuilderTest, EventWithoutDiveDoesNothing)
{
	add_pending_event(10, 5, 0, "ascent");
	EXPECT_TRUE(pending()->deleted);
	EXPECT_EQ(dive_table.nr, 0);
}

// The value holds whole percents, rounded: 215 permille gives 22 and 354 gives 35, while the
// event's own mix keeps the exact 354. An oxygen share of 0 stands for air and is written as 21.
TEST_F(BuilderTest, GasSwitchEventCarriesCylinderAndMix)
{
	struct dive *d = open_dive();
	d->cylinder[1].gasmix.o2.permille = 215;
	d->cylinder[1].gasmix.he.permille = 354;
	d->cylinder[2].gasmix.o2.permille = 0; // air
	add_gas_switch_event(d, &d->dc, 90, 1);
	add_gas_switch_event(d, &d->dc, 120, 2);
	// Neither 20 nor -1 is a usable cylinder index, so both calls add nothing and the list ends
	// after two events.
	add_gas_switch_event(d, &d->dc, 150, 20);
	add_gas_switch_event(d, &d->dc, 150, -1);
	struct event *ev = d->dc.events;
	ASSERT_NE(ev, nullptr);
	EXPECT_STREQ(ev->name, "gaschange");
	EXPECT_EQ(ev->type, 25);
	EXPECT_EQ(ev->value, 22 + 35 * 65536);
	EXPECT_EQ(ev->gas.index, 1);
	EXPECT_EQ(ev->gas.mix.he.permille, 354);
	ASSERT_NE(ev->next, nullptr);
	EXPECT_EQ(ev->next->type, 11);
	EXPECT_EQ(ev->next->value, 21);
	EXPECT_EQ(ev->next->next, nullptr);
	dive_end();
}

TEST_F(BuilderTest, Utf8StringKeepsTheOldValueForBlankTextAndRepairsBadBytes)
{
	char *field = strdup("old");
	char blank[] = "  \t";
	utf8_string(blank, &field);
	EXPECT_STREQ(field, "old");
	// A lone 0xE9 byte is not valid UTF-8 and is replaced by U+FFFD, the three bytes expected
	// below. The blanks around the text are trimmed.
	char latin1[] = " caf\xe9 ";
	utf8_string(latin1, &field);
	EXPECT_STREQ(field, "caf\xef\xbf\xbd");
	free(field);
}

// A uuid of 0 gives nothing to file the site under, so the name alone does not save it. With a
// known uuid, the record only fills in what it has: the latitude is added and the existing name
// stays.
TEST_F(BuilderTest, SiteRecordWithoutUuidIsDroppedAndOneWithUuidIsMerged)
{
	dive_site_start();
	cur_dive_site->name = strdup("nowhere");
	dive_site_end();
	EXPECT_EQ(dive_site_table.nr, 0);

	struct dive_site *existing = alloc_or_get_dive_site(0x1234);
	existing->name = strdup("Reef");
	dive_site_start();
	cur_dive_site->uuid = 0x1234;
	cur_dive_site->latitude.udeg = 1000000;
	dive_site_end();
	ASSERT_EQ(dive_site_table.nr, 1);
	EXPECT_STREQ(get_dive_site(0)->name, "Reef");
	EXPECT_EQ(get_dive_site(0)->latitude.udeg, 1000000);
	EXPECT_EQ(cur_dive_site, nullptr);
}

TEST_F(BuilderTest, SiteByNameReusesRenamesOrAddsSites)
{
	struct dive *d = open_dive();
	char name[] = "  Blue Hole ";
	add_dive_site(name, d);
	uint32_t first = d->dive_site_uuid;
	ASSERT_NE(first, 0u);
	EXPECT_STREQ(get_dive_site_by_uuid(first)->name, "Blue Hole");

	char same[] = "Blue Hole";
	add_dive_site(same, d);
	EXPECT_EQ(d->dive_site_uuid, first);

	char other[] = "Canyon";
	// The old site has a position by now, so the different name leads to a second site. It copies
	// the position and records the former name in its notes.
	get_dive_site_by_uuid(first)->latitude.udeg = 2000000;
	add_dive_site(other, d);
	ASSERT_NE(d->dive_site_uuid, first);
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	EXPECT_STREQ(ds->name, "Canyon");
	EXPECT_EQ(ds->latitude.udeg, 2000000) << "the old site's position is taken over";
	EXPECT_NE(std::string(ds->notes ? ds->notes : "").find("additional name for site: Blue Hole"),
		  std::string::npos);
	dive_end();
}

// Two dives are used because a loop that counts up while removing entries would leave one behind.
TEST_F(BuilderTest, ClearTableDiscardsEveryDive)
{
	open_dive();
	dive_end();
	open_dive();
	dive_end();
	ASSERT_EQ(dive_table.nr, 2);
	clear_table(&dive_table);
	EXPECT_EQ(dive_table.nr, 0);
}

} // namespace
