#include "dclib/version.h"
#include <gtest/gtest.h>
#include <cstring>

TEST(DcVersion, FillsRecordAndReturnsText)
{
	dc_version_t v = {99, 99, 99};
	const char *text = dc_version(&v);
	ASSERT_NE(text, nullptr);
	char expect[32];
	snprintf(expect, sizeof expect, "%u.%u.%u", v.major, v.minor, v.micro);
	EXPECT_STREQ(text, expect);
	EXPECT_STREQ(dc_version(nullptr), text);
}
