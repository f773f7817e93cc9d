/*
 * Checks that the program reports a version text that is not empty.
 */
#include "core/version.h"
#include <gtest/gtest.h>
#include <cstring>

TEST(Version, ProgramVersionIsSet)
{
	EXPECT_GT(strlen(tolvenmark_version()), 0u);
}
