// The CNS a load derives for each dive from the dives read before it: the values must not depend
// on how the reader finds those earlier dives. A multi-trip log with repetitive, overlapping and
// out-of-order dives is read from XML and from git; each dive's CNS is compared with a plain
// walk over the table as it stood when the dive was read, and with the values the log has
// always given.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <git2.h>
#include <gtest/gtest.h>

#include "core/derived.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/git/save-git.h"
#include "support/tempdir.h"

namespace
{

struct LogDive {
	int day, minute; // start: day of June 2017 and minute of the day
	int length;	 // minutes
	int depth;	 // m
	int o2;		 // percent
};

std::string dive_xml(int number, const LogDive &d)
{
	char head[200];
	snprintf(head, sizeof(head), "<dive number='%d' date='2017-06-%02d' time='%02d:%02d:00'>", number,
		 d.day, d.minute / 60, d.minute % 60);
	std::string xml = head;
	xml += "<cylinder size='12.0 l' workpressure='232.0 bar' o2='" + std::to_string(d.o2) + ".0%'/>";
	xml += "<divecomputer model='Test'>";
	for (int m = 0; m <= d.length; m++) {
		int depth = m == 0 || m == d.length ? 0 : m > d.length - 4 ? 5 : d.depth - m % 3;
		xml += "<sample time='" + std::to_string(m) + ":00 min' depth='" + std::to_string(depth) +
		       ".0 m'/>";
	}
	return xml + "</divecomputer></dive>";
}

// Three trips and dives between them, written partly out of time order.
std::string make_log()
{
	const LogDive first_trip[] = {
	    {3, 540, 50, 30, 36}, {3, 720, 45, 28, 36}, {3, 900, 40, 25, 32}, {4, 540, 50, 32, 36},
	    {4, 700, 50, 30, 36}, {5, 560, 45, 20, 50}, {5, 650, 30, 12, 80},
	};
	// Overlapping: the second starts before the first ends; the third is written first.
	const LogDive second_trip[] = {
	    {10, 600, 60, 30, 32},
	    {10, 640, 50, 28, 36},
	    {10, 480, 40, 26, 36},
	    {11, 500, 55, 33, 32},
	};
	const LogDive no_trip[] = {
	    {5, 800, 40, 20, 36},
	    {6, 300, 40, 30, 40},
	    {9, 1300, 60, 30, 36},
	    {10, 620, 30, 30, 36},
	};
	// Written in reverse, and starting within 12 hours of dives of other trips.
	const LogDive third_trip[] = {
	    {11, 1000, 40, 28, 36},
	    {11, 800, 40, 30, 36},
	    {11, 700, 45, 31, 36},
	};
	int number = 1;
	std::string xml = "<divelog program='test' version='3'><dives>";
	xml += "<trip date='2017-06-03' time='08:00:00' location='North'>";
	for (const LogDive &d : first_trip)
		xml += dive_xml(number++, d);
	xml += "</trip>";
	for (int i = 0; i < 3; i++)
		xml += dive_xml(number++, no_trip[i]);
	xml += "<trip date='2017-06-10' time='07:00:00' location='South'>";
	for (const LogDive &d : second_trip)
		xml += dive_xml(number++, d);
	xml += "</trip>";
	xml += dive_xml(number++, no_trip[3]);
	xml += "<trip date='2017-06-11' time='06:00:00' location='East'>";
	for (const LogDive &d : third_trip)
		xml += dive_xml(number++, d);
	xml += "</trip>";
	return xml + "</dives></divelog>";
}

// What each dive's CNS is when the dives before it in the table are walked one by one, as any
// caller outside a load finds them.
std::vector<int> cns_by_plain_walk()
{
	std::vector<struct dive *> dives(dive_table.dives, dive_table.dives + dive_table.nr);
	std::vector<int> result;
	int nr = dive_table.nr;
	for (int k = 0; k < nr; k++) {
		dive_table.nr = k;
		struct dive *d = dives[k];
		int kept = d->cns;
		d->cns = 0;
		result.push_back(calculate_cns(d));
		d->cns = kept;
	}
	dive_table.nr = nr;
	return result;
}

std::vector<int> cns_in_table_order()
{
	std::vector<int> result;
	for (int i = 0; i < dive_table.nr; i++)
		result.push_back(dive_table.dives[i]->cns);
	return result;
}

std::vector<int> cns_by_number()
{
	std::vector<int> result(dive_table.nr);
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (d->number >= 1 && d->number <= dive_table.nr)
			result[d->number - 1] = d->cns;
	}
	return result;
}

void clear_log()
{
	clear_dive_file_data();
	while (dive_trip_list) {
		struct dive_trip *trip = dive_trip_list;
		dive_trip_list = trip->next;
		free(trip->location);
		free(trip->notes);
		free(trip);
	}
}

class LoadDerived : public ::testing::Test
{
      protected:
	// Once: a git save fills texts of the settings, which a copy over them would leak.
	static void SetUpTestSuite()
	{
		git_libgit2_init();
		prefs = default_prefs;
	}
	void SetUp() override { clear_log(); }
	void TearDown() override { clear_log(); }
};

// The CNS of dives 1..18 as this log has always loaded them. The git storage hands the dives
// over in its own order, so each dive sees other earlier dives than from XML.
const std::vector<int> expected_xml_cns = {36, 40, 30, 60, 62, 33, 83, 48, 80,
					   44, 31, 61, 20, 34, 30, 23, 28, 35};
const std::vector<int> expected_git_cns = {36, 40, 30, 60, 62, 33, 83, 48, 80,
					   44, 42, 72, 20, 34, 21, 38, 51, 35};

TEST_F(LoadDerived, CnsOfAMultiTripLogIsTheSameFromXmlAndGit)
{
	std::string xml = make_log();
	ASSERT_EQ(parse_xml_buffer("log.xml", xml.c_str(), (int)xml.size(), &dive_table, nullptr), 0);
	ASSERT_EQ(dive_table.nr, 18);
	EXPECT_EQ(cns_in_table_order(), cns_by_plain_walk());
	EXPECT_EQ(cns_by_number(), expected_xml_cns);

	// The same dives through the git storage: the dives arrive in the storage's order.
	TempDir tmp;
	std::string repo = tmp.file("log");
	int status = -1;
	run_command("git init -q -b main '" + repo + "'", &status);
	ASSERT_EQ(status, 0);
	std::string storage = repo + "[main]";
	const char *branch = nullptr;
	git_repository *git = is_git_repository(storage.c_str(), &branch, nullptr, false);
	ASSERT_NE(git, nullptr);
	ASSERT_EQ(git_save_dives(git, branch, nullptr, false), 0);
	clear_log();
	git = is_git_repository(storage.c_str(), &branch, nullptr, false);
	ASSERT_NE(git, nullptr);
	ASSERT_EQ(git_load_dives(git, branch), 0);
	ASSERT_EQ(dive_table.nr, 18);
	EXPECT_EQ(cns_in_table_order(), cns_by_plain_walk());
	EXPECT_EQ(cns_by_number(), expected_git_cns);
}

// Dives without a trip written out of time order, some starting at the same second, and some dated
// beyond the years a date holds (read as undated): a load finds for each the earlier dives that
// a plain walk finds.
TEST_F(LoadDerived, CnsOfDivesOutOfTimeOrderIsThatOfAPlainWalk)
{
	// Days newest first, each day's dives in order.
	const LogDive dives[] = {
	    {13, 500, 40, 30, 36}, {13, 600, 40, 30, 36}, {13, 700, 30, 25, 50}, {12, 480, 40, 30, 36},
	    {12, 560, 40, 28, 36}, {12, 560, 50, 30, 32}, {12, 640, 40, 30, 36}, {11, 500, 40, 20, 80},
	    {11, 580, 30, 30, 40}, {11, 660, 40, 30, 36},
	};
	std::string xml = "<divelog program='test' version='3'><dives>";
	int number = 1;
	for (const LogDive &d : dives) {
		std::string dive = dive_xml(number++, d);
		if (number % 4 == 0)
			dive.replace(dive.find("2017-"), 5, "2117-");
		xml += dive;
	}
	xml += "</dives></divelog>";
	ASSERT_EQ(parse_xml_buffer("log.xml", xml.c_str(), (int)xml.size(), &dive_table, nullptr), 0);
	ASSERT_EQ(dive_table.nr, 10);
	EXPECT_EQ(dive_table.dives[2]->when, 0);
	std::vector<int> loaded = cns_in_table_order();
	EXPECT_EQ(loaded, cns_by_plain_walk());
	int with_earlier = 0;
	for (int i = 0; i < dive_table.nr; i++)
		with_earlier += loaded[i] > lrint(calculate_cns_dive(dive_table.dives[i]));
	EXPECT_GE(with_earlier, 3) << "earlier dives count";
}

} // namespace
