/*
 * Parses decimal numbers without consulting the locale. Digits gather in one mantissa, while
 * decimals and the exponent only change a divisor: "-12.5e1" gives mantissa 125, divisor 10 and
 * then 1, so -125.
 */
#include "core/strtod.h"

#include <stdbool.h>

static bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

double strtod_flags(const char *str, const char **ptr, unsigned int flags)
{
	const char *p = str;
	bool negative = false, separator = false;
	int digits = 0;
	double mantissa = 0.0, divisor = 1.0;

	while (is_space(*p))
		p++;
	if (!(flags & STRTOD_NO_SIGN)) {
		if (*p == '+') {
			p++;
		} else if (*p == '-') {
			negative = true;
			p++;
		}
	}
	for (;; p++) {
		char c = *p;
		if (c >= '0' && c <= '9') {
			mantissa = mantissa * 10 + (c - '0');
			digits++;
			if (separator)
				divisor *= 10;
			continue;
		}
		if ((c == '.' && !(flags & STRTOD_NO_DOT)) || (c == ',' && !(flags & STRTOD_NO_COMMA))) {
			// A second separator ends the number: "1.2.3" gives 1.2 and leaves ".3".
			if (separator)
				break;
			separator = true;
			continue;
		}
		if (c == 'e' || c == 'E') {
			if ((flags & STRTOD_NO_EXPONENT) || !digits)
				break;
			const char *e = p + 1;
			bool negexp = false;
			if (*e == '+') {
				e++;
			} else if (*e == '-') {
				negexp = true;
				e++;
			}
			if (*e < '0' || *e > '9')
				break; // the 'e' is not part of the number
			int k = 0;
			while (*e >= '0' && *e <= '9') {
				// Growth stops above 308, so a long exponent cannot overflow k, yet its digits are
				// still consumed.
				if (k <= 308)
					k = k * 10 + (*e - '0');
				e++;
			}
			if (k > 308)
				k = 308;
			while (k--) {
				if (negexp)
					divisor *= 10;
				else
					divisor /= 10;
			}
			p = e;
		}
		break;
	}
	if (!digits) {
		if (ptr)
			*ptr = str;
		return 0.0;
	}
	if (ptr)
		*ptr = p;
	return (negative ? -mantissa : mantissa) / divisor;
}
