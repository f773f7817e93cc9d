/*
 * Checks that dc_version fills the caller's record and returns the matching text, and that
 * dc_version_check accepts a version only when it is not newer than 0.6.0.
 */
#include "dclib/version.h"
#include <gtest/gtest.h>
#include <regex>

TEST(DcVersion, FillsRecordAndReturnsText)
{
	// Starting from 99 shows that each field is written, as two of the expected values are 0.
	dc_version_t v = {99, 99, 99};
	const char *text = dc_version(&v);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(v.major, 0u);
	EXPECT_EQ(v.minor, 6u);
	EXPECT_EQ(v.micro, 0u);
	EXPECT_TRUE(std::regex_match(text, std::regex(R"(0\.6\.0-devel-Tolvenmark-branch \([0-9a-f]{40}\))")))
	    << text;
	EXPECT_STREQ(dc_version(nullptr), text);
}

TEST(DcVersion, CheckAcceptsOnlyVersionsUpToOurs)
{
	struct {
		unsigned int major, minor, micro;
		bool ok;
	} cases[] = {
	    {0, 6, 0, true},  {0, 5, 9, true},	{0, 0, 0, true},  {0, 6, 1, false},
	    {0, 7, 0, false}, {1, 0, 0, false}, {0, 5, 99, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dc_version_check(c.major, c.minor, c.micro) != 0, c.ok)
		    << c.major << "." << c.minor << "." << c.micro;
}
