// Growable byte buffer, printf-style appends and the fixed-point writers of the unit records.
#ifndef CORE_MEMBUFFER_H
#define CORE_MEMBUFFER_H

#include <stdarg.h>
#include <stdio.h>

#include "core/units.h"

// All zero is a valid empty buffer. The text is NUL-terminated only right after mb_cstring.
struct membuffer {
	unsigned int len, alloc;
	char *buffer;
};

// A membuffer that frees itself when it goes out of scope.
struct membufferpp : public membuffer {
	membufferpp();
	~membufferpp();
	membufferpp(const membufferpp &) = delete;
	membufferpp &operator=(const membufferpp &) = delete;
};

#define MB_PRINTF(f, a) __attribute__((format(printf, f, a)))

void free_buffer(struct membuffer *b);
char *detach_buffer(struct membuffer *b);
void flush_buffer(struct membuffer *b, FILE *f);
void strip_mb(struct membuffer *b);
const char *mb_cstring(struct membuffer *b);

// A negative count is refused (nothing is appended).
void put_bytes(struct membuffer *b, const char *data, int len);
void put_string(struct membuffer *b, const char *str);
void put_vformat(struct membuffer *b, const char *fmt, va_list args) MB_PRINTF(2, 0);
void put_format(struct membuffer *b, const char *fmt, ...) MB_PRINTF(2, 3);
char *vformat_string(const char *fmt, va_list args) MB_PRINTF(1, 0);
char *format_string(const char *fmt, ...) MB_PRINTF(1, 2);
char *add_to_string_va(char *old, const char *fmt, va_list args) MB_PRINTF(2, 0);
char *add_to_string(char *old, const char *fmt, ...) MB_PRINTF(2, 3);

// Fixed-point output of the unit records; prefix and suffix must be present (may be "").
void put_milli(struct membuffer *b, const char *pre, int value, const char *post);
void put_depth(struct membuffer *b, depth_t depth, const char *pre, const char *post);
void put_pressure(struct membuffer *b, pressure_t pressure, const char *pre, const char *post);
void put_temperature(struct membuffer *b, temperature_t temp, const char *pre, const char *post);
void put_duration(struct membuffer *b, duration_t duration, const char *pre, const char *post);
// m:ss of any number of seconds, also 0; a negative one keeps its sign.
void put_minutes(struct membuffer *b, const char *pre, int seconds, const char *post);
void put_salinity(struct membuffer *b, int salinity, const char *pre, const char *post);
void put_degrees(struct membuffer *b, degrees_t value, const char *pre, const char *post);

// XML/HTML escaping; a null text appends nothing.
void put_quoted(struct membuffer *b, const char *text, int is_attribute, int is_html);

#endif
