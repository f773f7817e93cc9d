#include "core/version.h"

#ifndef TOLVENMARK_VERSION_STRING
#define TOLVENMARK_VERSION_STRING "0.1.0"
#endif
#ifndef TOLVENMARK_BUILD_NUMBER
#define TOLVENMARK_BUILD_NUMBER "0"
#endif

extern "C" const char *tolvenmark_version(void)
{
	return TOLVENMARK_VERSION_STRING;
}

extern "C" const char *tolvenmark_git_version(void)
{
	return TOLVENMARK_VERSION_STRING;
}

extern "C" const char *tolvenmark_canonical_version(void)
{
	// Adjacent literals join at compile time, so both macros must be string literals.
	return TOLVENMARK_VERSION_STRING "." TOLVENMARK_BUILD_NUMBER;
}

extern "C" const char *tolvenmark_mobile_version(void)
{
	return TOLVENMARK_VERSION_STRING;
}
