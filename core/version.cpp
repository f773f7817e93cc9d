#include "version.h"

#ifndef TOLVENMARK_VERSION_STRING
#define TOLVENMARK_VERSION_STRING "0.1.0"
#endif

extern "C" const char *tolvenmark_version(void)
{
	return TOLVENMARK_VERSION_STRING;
}
