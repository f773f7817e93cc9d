// Shared main of the unit tests (see support/testenv.h).
#include <gtest/gtest.h>

#include "support/testenv.h"

int main(int argc, char **argv)
{
	enter_test_environment();
	testing::InitGoogleTest(&argc, argv);
	int rc = RUN_ALL_TESTS();
	leave_test_environment();
	return rc;
}
