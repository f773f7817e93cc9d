// Small text helpers of the record operations.
#ifndef CORE_TEXTUTILS_H
#define CORE_TEXTUTILS_H

#include <stdbool.h>

// Texts: a null text equals "".
bool same_string(const char *a, const char *b);
bool same_string_caseinsensitive(const char *a, const char *b);
char *copy_string(const char *s); // null for a null or empty text
// A null wanted part is found everywhere; a null text contains nothing.
bool includes_string_caseinsensitive(const char *haystack, const char *needle);

#endif
