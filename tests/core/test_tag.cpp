// Tags: the shared tag records, sorted dive tag lists, their texts and the dive counts of the
// filter lists.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "tests/core/dive_helpers.h"

namespace
{

// Copies the names out in list order, so whole lists can be compared at once. A null name becomes
// an empty string, and the list stays with the caller.
std::vector<std::string> names(const struct tag_entry *list)
{
	std::vector<std::string> ret;
	for (; list; list = list->next)
		ret.push_back(list->tag->name ? list->tag->name : "");
	return ret;
}

int global_count()
{
	return (int)names(g_tag_list).size();
}

class TagTest : public testing::Test
{
      protected:
	// The global list lives as long as the process and is filled only if that has not happened
	// yet. Tags added by one test remain for the next, so tests compare global_count() with an
	// earlier value and not with a fixed number.
	static void SetUpTestSuite()
	{
		if (!g_tag_list)
			taglist_init_global();
	}
};

} // namespace

TEST_F(TagTest, DefaultTagsAreSortedAndShared)
{
	std::vector<std::string> global = names(g_tag_list);
	ASSERT_GE(global.size(), 19u);
	EXPECT_EQ(global.front(), "altitude");
	EXPECT_TRUE(std::is_sorted(global.begin(), global.end()));
	for (const char *t : default_tags)
		EXPECT_TRUE(taglist_contains(g_tag_list, t)) << t;

	int before = global_count();
	struct tag_entry *list = NULL;
	// A default tag is not created again: the list entry points to the shared record, and the
	// global count stays the same.
	struct divetag *wreck = taglist_add_tag(&list, "wreck");
	ASSERT_NE(wreck, nullptr);
	EXPECT_STREQ(wreck->source, "wreck");
	EXPECT_EQ(global_count(), before);
	EXPECT_EQ(list->tag, wreck);

	// Names are case-sensitive, so this makes a new shared record. Unlike a default tag, it has no
	// source.
	struct divetag *capital = taglist_add_tag(&list, "Wreck");
	EXPECT_NE(capital, wreck);
	EXPECT_EQ(capital->source, nullptr);
	EXPECT_EQ(global_count(), before + 1);

	// Adding a name twice returns the record already there and leaves the list as it was. Capitals
	// sort before small letters, hence "Wreck" first.
	EXPECT_EQ(taglist_add_tag(&list, "wreck"), wreck);
	EXPECT_EQ(names(list), (std::vector<std::string>{"Wreck", "wreck"}));
	taglist_free(list);
}

TEST_F(TagTest, ListsStaySortedWithoutDuplicates)
{
	struct tag_entry *list = NULL;
	for (const char *t : {"night", "boat", "zebra crossing", "deep", "boat"})
		taglist_add_tag(&list, t);
	EXPECT_EQ(names(list), (std::vector<std::string>{"boat", "deep", "night", "zebra crossing"}));

	struct tag_entry *other = NULL, *merged = NULL;
	taglist_add_tag(&other, "cave");
	taglist_add_tag(&other, "night");
	taglist_merge(&merged, list, other);
	EXPECT_EQ(names(merged),
		  (std::vector<std::string>{"boat", "cave", "deep", "night", "zebra crossing"}));
	// The first list is the one that has to be contained in the second: list lacks "cave", so only
	// this direction holds.
	EXPECT_TRUE(taglist_contains_all(list, merged));
	EXPECT_FALSE(taglist_contains_all(merged, list));
	EXPECT_FALSE(taglist_equal(merged, list));

	// Gives the names in the second list that the first lacks, as a new list that must be freed
	// separately.
	struct tag_entry *added = taglist_added(list, merged);
	EXPECT_EQ(names(added), (std::vector<std::string>{"cave"}));
	EXPECT_TRUE(taglist_equal(added, added));

	testing::internal::CaptureStderr();
	dump_taglist("tags:", other);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "tags: cave, night\n");
	taglist_free(list);
	taglist_free(other);
	taglist_free(merged);
	taglist_free(added);
}

TEST_F(TagTest, TagTextIsCutBeforeItFillsTheBuffer)
{
	struct tag_entry *list = NULL;
	taglist_add_tag(&list, "boat");
	taglist_add_tag(&list, "night");
	char buf[32];
	// The filler shows afterwards which bytes were written.
	memset(buf, 'x', sizeof(buf));
	// "boat, night" has 11 characters and needs 12 bytes with its terminator. One byte less drops
	// the whole second tag with its separator, and at size 4 not even "boat" fits.
	EXPECT_EQ(taglist_get_tagstring(list, buf, 12), 11);
	EXPECT_STREQ(buf, "boat, night");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(taglist_get_tagstring(list, buf, 11), 4);
	EXPECT_STREQ(buf, "boat");
	for (int i = 4; i < 11; i++)
		EXPECT_EQ(buf[i], 0) << i; // the whole buffer is cleared
	EXPECT_EQ(buf[11], 'x');
	EXPECT_EQ(taglist_get_tagstring(list, buf, 4), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(taglist_get_tagstring(NULL, buf, 8), 0);
	EXPECT_EQ(taglist_get_tagstring(list, buf, 0), 0);
	taglist_free(list);
}

TEST_F(TagTest, CleanupDropsEmptyAndRepeatedNames)
{
	// Lists built by hand, as a reader might: A, "", B, A.
	struct divetag a = {(char *)"A", NULL}, empty = {(char *)"", NULL}, b = {(char *)"B", NULL};
	struct divetag none = {NULL, NULL};
	struct tag_entry *list = NULL;
	// A record with a null name sits before the second A as well, and must be dropped like the
	// empty one.
	struct divetag *order[] = {&a, &empty, &b, &none, &a};
	// Each entry is put in front, so going backwards gives the list the order of the array.
	// Entries are on the heap but the tag records are on the stack, so cleanup and freeing may
	// release only the entries.
	for (int i = 4; i >= 0; i--) {
		struct tag_entry *e = (struct tag_entry *)malloc(sizeof(*e));
		e->tag = order[i];
		e->next = list;
		list = e;
	}
	taglist_cleanup(&list);
	EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B"}));
	taglist_free(list);
}

TEST_F(TagTest, CopiesGetPrivateTagRecords)
{
	struct dive *s = alloc_dive();
	taglist_add_tag(&s->tag_list, "deep");
	taglist_add_tag(&s->tag_list, "my own tag");
	struct dive *d = create_new_copy(s);
	ASSERT_EQ(names(d->tag_list), names(s->tag_list));
	// The copy has equal names but records of its own, and source is carried over with them.
	EXPECT_NE(d->tag_list->tag, s->tag_list->tag);
	EXPECT_STREQ(d->tag_list->tag->source, "deep");
	int before = global_count();
	free_test_dive(d); // the private records go with the copy (LeakSanitizer checks)
	free_test_dive(s); // the shared ones stay
	EXPECT_EQ(global_count(), before);
	EXPECT_TRUE(taglist_contains(g_tag_list, "my own tag"));
}

TEST_F(TagTest, MergingACopyLinksOnlySharedRecords)
{
	TestDive s;
	taglist_add_tag(&s->tag_list, "wreck");
	taglist_add_tag(&s->tag_list, "merge only");
	struct dive *copy = create_new_copy(s);
	struct tag_entry *merged = NULL;
	// The input holds the copy's private records, but the result must point to the shared ones,
	// since the private ones are freed with the copy.
	taglist_merge(&merged, copy->tag_list, NULL);
	for (struct tag_entry *e = merged; e; e = e->next)
		EXPECT_TRUE(taglist_contains(g_tag_list, e->tag->name));
	// "merge only" sorts before "wreck", so the second entry is the one to compare in both lists.
	EXPECT_EQ(merged->next->tag, s->tag_list->next->tag); // the shared "wreck"
	free_test_dive(copy);
	// the merged list outlives the copy (AddressSanitizer checks the reads)
	EXPECT_EQ(names(merged), (std::vector<std::string>{"merge only", "wreck"}));
	EXPECT_STREQ(merged->next->tag->source, "wreck");
	taglist_free(merged);
}

TEST_F(TagTest, FilterCounts)
{
	TestDive a, b, c;
	taglist_add_tag(&a->tag_list, "boat");
	taglist_add_tag(&b->tag_list, "boat");
	taglist_add_tag(&b->tag_list, "night");
	// The blank before the comma and the empty part after it are deliberate: names are compared
	// trimmed and without regard to case, and the empty part does not count as a person.
	a->buddy = strdup("Anna, Bob ,");
	b->divemaster = strdup("bob");
	a->suit = strdup("drysuit");
	{
		// The inner block ends the table while the three dives still exist.
		ScopedDiveTable table({a, b, c});
		EXPECT_EQ(count_dives_with_tag("boat"), 2);
		EXPECT_EQ(count_dives_with_tag("night"), 1);
		// An empty name counts the dives that have no entry at all: only c for tags and people, b
		// and c for suits, and all three for locations.
		EXPECT_EQ(count_dives_with_tag(""), 1);
		// Matches the buddy of a and the divemaster of b, so both fields are searched.
		EXPECT_EQ(count_dives_with_person(" BOB"), 2);
		EXPECT_EQ(count_dives_with_person("Anna"), 1);
		EXPECT_EQ(count_dives_with_person(""), 1);
		EXPECT_EQ(count_dives_with_suit("drysuit"), 1);
		EXPECT_EQ(count_dives_with_suit(""), 2);
		EXPECT_EQ(count_dives_with_location(""), 3);
	}
}
