/*
 * Walks a run of bytes one UTF-8 sequence at a time, either to accept or reject it whole or to
 * copy it with the bad bytes replaced. Both walks use one decoder, whose 0 means that no sequence
 * starts here, so the check and the copy agree on what is well formed.
 */
#include "core/utf8.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Length of the well-formed sequence at p (at most len bytes), 0 when there is none.
static size_t sequence_length(const unsigned char *p, size_t len)
{
	unsigned char c = p[0];
	if (c < 0x80)
		return 1;
	size_t n;
	unsigned int cp;
	if (c >= 0xc2 && c <= 0xdf) {
		n = 2;
		cp = c & 0x1f;
	} else if (c >= 0xe0 && c <= 0xef) {
		n = 3;
		cp = c & 0x0f;
	} else if (c >= 0xf0 && c <= 0xf4) {
		n = 4;
		cp = c & 0x07;
	} else {
		return 0;
	}
	// Checked before the loop, so that a sequence cut off by the end reads nothing past it.
	if (len < n)
		return 0;
	for (size_t i = 1; i < n; i++) {
		if ((p[i] & 0xc0) != 0x80)
			return 0;
		cp = (cp << 6) | (p[i] & 0x3f);
	}
	// Overlong forms: e0 80 80 decodes to 0, below 0x800.
	if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff)
		return 0;
	if ((cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff)
		return 0;
	return n;
}

bool utf8_is_valid(const char *text, size_t len)
{
	const unsigned char *p = (const unsigned char *)text;
	size_t i = 0;
	while (i < len) {
		size_t n = sequence_length(p + i, len - i);
		if (!n)
			return false;
		i += n;
	}
	return true;
}

char *utf8_valid_copy(const char *text, size_t len)
{
	// Each bad byte grows to three.
	char *out = (char *)malloc(len * 3 + 1);
	if (!out) {
		fputs("Out of memory\n", stderr);
		exit(1);
	}
	const unsigned char *p = (const unsigned char *)text;
	size_t i = 0, o = 0;
	while (i < len) {
		size_t n = sequence_length(p + i, len - i);
		if (n) {
			memcpy(out + o, p + i, n);
			o += n;
			i += n;
		} else {
			memcpy(out + o, "\xef\xbf\xbd", 3);
			o += 3;
			// One byte only, so that a valid character right after a broken one is kept.
			i++;
		}
	}
	out[o] = '\0';
	return out;
}
