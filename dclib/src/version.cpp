#include "dclib/version.h"

extern "C" const char *dc_version(dc_version_t *version)
{
	if (version) {
		version->major = DC_VERSION_MAJOR;
		version->minor = DC_VERSION_MINOR;
		version->micro = DC_VERSION_MICRO;
	}
	return DC_VERSION;
}
