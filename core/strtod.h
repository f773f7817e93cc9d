// Locale-free number parsing for stored and foreign data.
#ifndef CORE_STRTOD_H
#define CORE_STRTOD_H

#define STRTOD_NO_SIGN 0x01
#define STRTOD_NO_DOT 0x02
#define STRTOD_NO_COMMA 0x04
#define STRTOD_NO_EXPONENT 0x08
// Stored data: only '.' separates decimals.
#define STRTOD_ASCII (STRTOD_NO_COMMA)

// Never fails: without digits the result is 0 and *ptr is str itself.
double strtod_flags(const char *str, const char **ptr, unsigned int flags);

static inline double ascii_strtod(const char *str, const char **ptr)
{
	return strtod_flags(str, ptr, STRTOD_ASCII);
}

#endif
