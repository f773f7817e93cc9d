/*
 * Reports the library's version and tells whether it is at least a wanted one.
 */
#include "dclib/version.h"

#define DC_VERSION_TEXT "0.6.0-devel-Tolvenmark-branch (3f6c1d2a9b8e47c05d19e2a6b7f40c83e5d92a17)"

extern "C" const char *dc_version(dc_version_t *version)
{
	if (version) {
		version->major = DC_VERSION_MAJOR;
		version->minor = DC_VERSION_MINOR;
		version->micro = DC_VERSION_MICRO;
	}
	return DC_VERSION_TEXT;
}

extern "C" int dc_version_check(unsigned int major, unsigned int minor, unsigned int micro)
{
	const unsigned int have[] = {DC_VERSION_MAJOR, DC_VERSION_MINOR, DC_VERSION_MICRO};
	const unsigned int want[] = {major, minor, micro};
	// The first differing part decides: with 1.2.0 built in, a wanted 1.1.9 stops at 1 < 2 and
	// gives 1.
	for (int i = 0; i < 3; ++i)
		if (want[i] != have[i])
			return want[i] < have[i];
	return 1;
}
