#include "core/platform.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

// The full name must survive later password lookups, which reuse the C library's buffer.
TEST(UserInfo, NameOutlivesTheNextPasswordLookup)
{
	struct passwd *pwd = getpwuid(getuid());
	ASSERT_NE(pwd, nullptr);
	if (!pwd->pw_gecos || !*pwd->pw_gecos)
		GTEST_SKIP() << "the test user has no full name";
	std::string gecos = pwd->pw_gecos;

	setenv("USER", "diver", 1);
	user_info info = {"preset name", "preset@mail"};
	tolvenmark_user_info(&info);
	free((void *)info.email);
	ASSERT_EQ(std::string(info.name), gecos);
	EXPECT_NE(info.name, pwd->pw_gecos);

	// other entries overwrite the library's buffer
	for (const char *other : {"nobody", "daemon", "bin"})
		getpwnam(other);
	EXPECT_EQ(std::string(info.name), gecos);
}
