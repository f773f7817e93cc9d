/*
 * Compares, copies and searches C strings that may be null. copy_string turns null and empty text
 * alike into null, and otherwise returns a strdup copy that the caller has to free.
 */
#include "core/textutils.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

bool same_string(const char *a, const char *b)
{
	return !strcmp(a ? a : "", b ? b : "");
}

bool same_string_caseinsensitive(const char *a, const char *b)
{
	return !strcasecmp(a ? a : "", b ? b : "");
}

char *copy_string(const char *s)
{
	return (s && *s) ? strdup(s) : nullptr;
}

bool includes_string_caseinsensitive(const char *haystack, const char *needle)
{
	if (!needle)
		return true;
	if (!haystack)
		return false;
	size_t len = strlen(needle);
	for (; *haystack; haystack++) {
		if (!strncasecmp(haystack, needle, len))
			return true;
	}
	return false;
}
