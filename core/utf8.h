#ifndef CORE_UTF8_H
#define CORE_UTF8_H

// Texts of the dive log are UTF-8. Readers of foreign data and the writers pass texts through
// these so that one broken byte cannot make a whole stored log unreadable.

#include <stdbool.h>
#include <stddef.h>

// True when the len bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) without the two non-characters U+FFFE and U+FFFF, which XML does not allow.
bool utf8_is_valid(const char *text, size_t len);
// A heap copy of the len bytes in which every byte that does not start a well-formed sequence
// becomes U+FFFD. Never none (running out of memory ends the program).
char *utf8_valid_copy(const char *text, size_t len);

#endif
