// The record merge of log files changed on both sides: fields against the merge base, lists
// (cylinders, events, samples) whole, never line by line.
#include "core/git/git-merge.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Three single fields and a list of one cylinder, so a case can change a field, a list or both.
const std::string dive_base = "duration 45:00 min\n"
			      "rating 3\n"
			      "notes \"Reef\"\n"
			      "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n";

const std::string dc_base = "model \"Perdix\"\n"
			    "event 1:00 type=25 name=\"gaschange\"\n"
			    "  0:00 0.0m\n"
			    "  1:00 10.0m\n"
			    "  2:00 12.0m\n";

// Changes the first match in a copy, leaving the base intact. The expectation matters: a pattern
// that no longer matches would leave a side equal to the base, and the case would test nothing.
// The guard avoids the exception text.replace throws for a position past the end.
std::string replace(std::string text, const std::string &from, const std::string &to)
{
	size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

} // namespace

TEST(GitMerge, RecordFieldsMergeAndListsNeverDouble)
{
	// A field changed on one side only takes that side's value; changed differently on both, it is
	// a conflict and ours stays, so rating 4 against 1 gives 4 and false. A list counts as one
	// unit, which is why an event here and a sample there still merge. Quoted text over several
	// lines is one field.
	struct Case {
		const char *what;
		std::string base, ours, theirs;
		bool clean;
		std::string merged; // empty: not checked
	} cases[] = {
	    {"notes here, cylinder there", dive_base, replace(dive_base, "\"Reef\"", "\"Reef, turtle\""),
	     replace(dive_base, "vol=12.0l", "vol=15.0l"), true,
	     "duration 45:00 min\nrating 3\nnotes \"Reef, turtle\"\n"
	     "cylinder vol=15.0l workpressure=232.0bar description=\"12l\"\n"},
	    {"a second cylinder there, rating here", dive_base, replace(dive_base, "rating 3", "rating 5"),
	     dive_base + "cylinder vol=7.0l workpressure=200.0bar\n", true,
	     "duration 45:00 min\nrating 5\nnotes \"Reef\"\n"
	     "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n"
	     "cylinder vol=7.0l workpressure=200.0bar\n"},
	    {"the same change on both sides", dive_base, replace(dive_base, "rating 3", "rating 4"),
	     replace(dive_base, "rating 3", "rating 4"), true, replace(dive_base, "rating 3", "rating 4")},
	    {"one field both ways", dive_base, replace(dive_base, "rating 3", "rating 4"),
	     replace(dive_base, "rating 3", "rating 1"), false, replace(dive_base, "rating 3", "rating 4")},
	    {"a cylinder changed both ways", dive_base, replace(dive_base, "vol=12.0l", "vol=10.0l"),
	     replace(dive_base, "vol=12.0l", "vol=15.0l"), false, ""},
	    {"a field dropped there, another changed here", dive_base,
	     replace(dive_base, "duration 45:00", "duration 46:00"), replace(dive_base, "rating 3\n", ""),
	     true,
	     "duration 46:00 min\nnotes \"Reef\"\n"
	     "cylinder vol=12.0l workpressure=232.0bar description=\"12l\"\n"},
	    {"a field added on one side", dive_base, dive_base + "visibility 3\n", dive_base, true,
	     dive_base + "visibility 3\n"},
	    {"one sample both ways", dc_base, replace(dc_base, "1:00 10.0m", "1:00 11.0m"),
	     replace(dc_base, "1:00 10.0m", "1:00 9.0m"), false, ""},
	    {"an event here, a sample there", dc_base, replace(dc_base, "event 1:00", "event 1:30"),
	     replace(dc_base, "2:00 12.0m", "2:00 13.0m"), true,
	     "model \"Perdix\"\nevent 1:30 type=25 name=\"gaschange\"\n  0:00 0.0m\n  1:00 10.0m\n"
	     "  2:00 13.0m\n"},
	    {"a quoted text over lines", "notes \"a\nb\"\nrating 1\n", "notes \"a\nb\nc\"\nrating 1\n",
	     "notes \"a\nb\"\nrating 2\n", true, "notes \"a\nb\nc\"\nrating 2\n"},
	    {"both sides added the file alike", "", dive_base, dive_base, true, dive_base},
	    {"both sides added the file differently", "", dive_base,
	     replace(dive_base, "rating 3", "rating 2"), false, ""},
	};
	for (const Case &c : cases) {
		std::string merged;
		// The result is filled in on a conflict too, since its text is examined below for those
		// cases as well.
		EXPECT_EQ(merge_log_record(c.base, c.ours, c.theirs, &merged), c.clean) << c.what;
		if (!c.merged.empty()) {
			EXPECT_EQ(merged, c.merged) << c.what;
		}
		// The merged list of samples never holds two lines of one time.
		size_t a = merged.find("  1:00"),
		       b = a == std::string::npos ? a : merged.find("  1:00", a + 1);
		// Merging line by line would keep both "1:00 11.0m" and "1:00 9.0m". The two leading
		// spaces keep the event line from matching, and records without samples pass because both
		// positions are npos.
		EXPECT_EQ(b, std::string::npos) << c.what << "\n" << merged;
	}
}
