// Faults of the log readers and writers that fuzzing found: each case is also an input of the
// fuzz targets' corpora (tests/data/fuzz), this is the plain statement of what must hold.
#include <gtest/gtest.h>

#include <string>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/git/git-access.h"
#include "core/git/load-git.h"
#include "core/taxonomy.h"
#include "fuzz/fuzz.h"
#include "fuzz/git_archive.h"

#include <git2.h>

namespace
{

class ReaderFaults : public ::testing::Test
{
      protected:
	void SetUp() override { fuzz::reset_log(); }
	void TearDown() override { fuzz::reset_log(); }

	// The log as the writer gives it after reading text and opening it as a file does.
	static std::string saved_after(const std::string &text)
	{
		fuzz::read_xml(text);
		return fuzz::save_xml();
	}
};

const std::string head = "<divelog program='tolvenmark' version='3'><dives>";
const std::string tail = "</dives></divelog>";
const std::string samples = "<divecomputer><sample time='0:00 min' depth='0.0 m' /><sample time='10:00 min' "
			    "depth='5.0 m' /><sample time='20:00 min' depth='0.0 m' /></divecomputer>";

TEST_F(ReaderFaults, UndatedDiveAndTripStayUndated)
{
	std::string first =
	    saved_after(head + "<trip location='Nowhere'><dive>" + samples + "</dive></trip>" + tail);
	EXPECT_EQ(first.find("date="), std::string::npos) << first;
	EXPECT_EQ(saved_after(first), first);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, 0);
	ASSERT_TRUE(dive_table.dives[0]->divetrip);
	EXPECT_EQ(dive_table.dives[0]->divetrip->when, 0);

	// Files of older writers hold the date 0000-01-00 for "none".
	fuzz::read_xml(head + "<trip date='0000-01-00' location='Nowhere'><dive date='0000-01-00'>" +
		       samples + "</dive></trip>" + tail);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(dive_table.dives[0]->when, 0);
	EXPECT_EQ(dive_table.dives[0]->divetrip->when, 0);
}

TEST_F(ReaderFaults, UndatedDiveWithoutSamplesIsKept)
{
	// Its only anchor, a site that does not exist, is not written: what the diver wrote stays.
	std::string first =
	    saved_after(head +
			"<dive number='41' divesiteid='2a2b'><notes>line</notes><suit>7mm</suit>"
			"<cylinder size='24.0 l' workpressure='264.0 bar' /></dive>" +
			tail);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_EQ(saved_after(first), first);
	ASSERT_EQ(dive_table.nr, 1);
	EXPECT_STREQ(dive_table.dives[0]->notes, "line");
	EXPECT_EQ(dive_table.dives[0]->when, 0);

	// A dive element that records nothing at all is still no dive.
	fuzz::read_xml(head + "<dive><divecomputer></divecomputer></dive>" + tail);
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(ReaderFaults, KnownComputerNicknamesDoNotDriftOverLoadsAndSaves)
{
	// Two computers of one model and no known list: the second gets a nickname, and what the
	// log then keeps names the same one on every later load.
	for (const char *order : {"ab", "ba"}) {
		std::string dives;
		for (int i = 0; i < 2; i++) {
			char id = order[i] == 'a' ? 'a' : 'b';
			dives += "<dive date='2020-01-0" + std::to_string(i + 1) +
				 "' time='09:00:00' duration='30:00 min'><divecomputer model='Perdix' "
				 "deviceid='0000000" +
				 id + "'><depth max='10.0 m' /></divecomputer></dive>";
		}
		std::string first = saved_after(head + dives + tail);
		std::string second = saved_after(first);
		EXPECT_EQ(second, first) << order;
		EXPECT_EQ(saved_after(second), second) << order;
		EXPECT_EQ(dcList.dcMap.size(), 2) << order;
	}
}

TEST_F(ReaderFaults, OverlongSampleTimeIsRefusedAndTheRestKept)
{
	fuzz::read_xml(head +
		       "<dive date='2017-06-24' time='09:05:00'><divecomputer>"
		       "<sample time='0:00 min' depth='1.0 m' />"
		       "<sample time='40:99999999999999999999' depth='10.0 m' />"
		       "<sample time='20:00 min' depth='2.0 m' /></divecomputer></dive>" +
		       tail);
	ASSERT_EQ(dive_table.nr, 1);
	const struct divecomputer &dc = dive_table.dives[0]->dc;
	ASSERT_EQ(dc.samples, 3);
	EXPECT_EQ(dc.sample[2].time.seconds, 20 * 60);
	EXPECT_EQ(dc.sample[2].depth.mm, 2000);
	for (int i = 0; i < dc.samples; i++)
		EXPECT_GE(dc.sample[i].time.seconds, 0) << i;
}

// A site whose second entry has an origin this program does not know, in both formats.
void expect_origin_refused(const char *format)
{
	ASSERT_EQ(dive_site_table.nr, 1) << format;
	const struct taxonomy_data &t = get_dive_site(0)->taxonomy;
	ASSERT_EQ(t.nr, 2) << format;
	EXPECT_EQ(t.category[0].origin, GEOMANUAL) << format;
	EXPECT_EQ(t.category[1].origin, GEOCODED) << format;
	EXPECT_STREQ(t.category[1].value, "Egypt") << format;
	EXPECT_EQ(t.category[1].category, 2) << format;
}

TEST_F(ReaderFaults, UnknownSiteOriginIsReadAsTheDefault)
{
	std::string first = saved_after(
	    "<divelog program='tolvenmark' version='3'><divesites><site uuid='1a2b' "
	    "name='Reef'><geo cat='5' origin='2' value='Dahab'/><geo cat='2' origin='5' "
	    "value='Egypt'/></site></divesites><dives><dive divesiteid='1a2b' date='2017-06-24'>" +
	    samples + "</dive></dives></divelog>");
	expect_origin_refused("xml");
	EXPECT_NE(first.find("origin='0' value='Egypt'"), std::string::npos) << first;

	fuzz::reset_log();
	git_libgit2_init();
	git_oid commit;
	git_repository *repo =
	    fuzz::memory_repository({{"00-Tolvenmark", "version 3\n"},
				     {"01-Divesites/Site-00001a2b", "name \"Reef\"\n"
								    "geo cat 5 origin 2 \"Dahab\"\n"
								    "geo cat 2 origin 5 \"Egypt\"\n"}},
				    &commit);
	ASSERT_TRUE(repo);
	char sha[GIT_OID_HEXSZ + 1];
	git_oid_tostr(sha, sizeof(sha), &commit);
	EXPECT_EQ(git_load_dives(repo, strdup(sha)), 0);
	expect_origin_refused("git");
	git_libgit2_shutdown();
}

} // namespace
