// Growable byte buffer, printf-style appends and the fixed-point writers of the unit records.
#ifndef CORE_MEMBUFFER_H
#define CORE_MEMBUFFER_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <charconv>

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
// printf's text. The program's one formatter: the conversions logs and plan notes are full of are
// written directly, anything else by vsnprintf.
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

// Makes room for at least n more bytes; returns where the next byte goes.
char *mb_reserve(struct membuffer *b, size_t n);

// "00" to "99", for writing two digits at a time.
extern const char mb_digit_pairs[200];

// Writers of the values every log is full of, into room the caller made; each returns the end.
inline char *mb_write_number(char *p, unsigned int v)
{
	return std::to_chars(p, p + 10, v).ptr;
}
// Thousandths: one decimal always, the second and third up to the last that is not zero.
inline char *mb_write_milli(char *p, int v)
{
	// negated as unsigned so that INT_MIN prints as well
	unsigned int m = v < 0 ? 0u - (unsigned int)v : (unsigned int)v;
	if (v < 0)
		*p++ = '-';
	p = mb_write_number(p, m / 1000);
	unsigned int frac = m % 1000, rest = frac % 100;
	p[0] = '.';
	p[1] = (char)('0' + frac / 100);
	p += 2;
	if (rest) {
		memcpy(p, mb_digit_pairs + 2 * rest, 2);
		p += rest % 10 ? 2 : 1;
	}
	return p;
}
// m:ss
inline char *mb_write_minutes(char *p, int seconds)
{
	unsigned int s = seconds < 0 ? 0u - (unsigned int)seconds : (unsigned int)seconds;
	if (seconds < 0)
		*p++ = '-';
	p = mb_write_number(p, s / 60);
	*p++ = ':';
	memcpy(p, mb_digit_pairs + 2 * (s % 60), 2);
	return p + 2;
}

// Appends a record of bounded size straight into the buffer: room for all of it is made once,
// then the pieces go in without a check each. The same text as put_milli, put_minutes and
// put_format's %d/%u; the record must stay within the room asked for.
struct mb_record {
	struct membuffer *b;
	char *p;

	mb_record(struct membuffer *mb, size_t room) : b(mb), p(mb_reserve(mb, room + 1)) {}
	// Ends the text in a NUL, as the other appends leave it.
	~mb_record()
	{
		*p = 0;
		b->len = (unsigned int)(p - b->buffer);
	}
	mb_record(const mb_record &) = delete;
	mb_record &operator=(const mb_record &) = delete;

	template <size_t N> void text(const char (&s)[N])
	{
		memcpy(p, s, N - 1);
		p += N - 1;
	}
	void number(unsigned int v) { p = mb_write_number(p, v); }
	void signed_number(int v)
	{
		if (v < 0)
			*p++ = '-';
		number(v < 0 ? 0u - (unsigned int)v : (unsigned int)v);
	}
	void milli(int v) { p = mb_write_milli(p, v); }
	void minutes(int seconds) { p = mb_write_minutes(p, seconds); }
};

#endif
