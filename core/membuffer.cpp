#include "core/membuffer.h"

#include "core/platform.h"

#include <limits.h>
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

membufferpp::membufferpp() : membuffer{0, 0, nullptr} {}

membufferpp::~membufferpp()
{
	free_buffer(this);
}

[[noreturn]] static void oom(void)
{
	fputs("Out of memory\n", stderr);
	exit(1);
}

void free_buffer(struct membuffer *b)
{
	free(b->buffer);
	b->buffer = nullptr;
	b->len = 0;
	b->alloc = 0;
}

char *detach_buffer(struct membuffer *b)
{
	char *result = b->buffer;
	b->buffer = nullptr;
	b->len = 0;
	b->alloc = 0;
	return result;
}

void flush_buffer(struct membuffer *b, FILE *f)
{
	if (b->len) {
		fwrite(b->buffer, 1, b->len, f);
		free_buffer(b);
	}
}

static bool is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void strip_mb(struct membuffer *b)
{
	while (b->len && is_blank(b->buffer[b->len - 1]))
		b->len--;
}

// Growth in size_t: a size that does not fit the 32-bit fields counts as out of memory
// rather than wrapping into a block too small for the text.
[[gnu::noinline]] static void grow(struct membuffer *b, size_t size)
{
	size_t needed = (size_t)b->len + size;
	size_t newsize = needed * 9 / 8 + 1024;
	if (needed < size || newsize > UINT_MAX)
		oom();
	char *n = (char *)realloc(b->buffer, newsize);
	if (!n)
		oom();
	// A whole log written as one text. Blocks this large always get a mapping of their own from
	// the C library, so the advice stays with the buffer and never reaches the shared heap.
	if (newsize >= 32 << 20)
		advise_large_block(n, malloc_usable_size(n));
	b->buffer = n;
	b->alloc = (unsigned int)newsize;
}

static inline void make_room(struct membuffer *b, size_t size)
{
	if ((size_t)b->len + size > b->alloc)
		grow(b, size);
}

char *mb_reserve(struct membuffer *b, size_t n)
{
	make_room(b, n);
	return b->buffer + b->len;
}

const char mb_digit_pairs[200] = {
    '0', '0', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5', '0', '6', '0', '7', '0', '8', '0', '9',
    '1', '0', '1', '1', '1', '2', '1', '3', '1', '4', '1', '5', '1', '6', '1', '7', '1', '8', '1', '9',
    '2', '0', '2', '1', '2', '2', '2', '3', '2', '4', '2', '5', '2', '6', '2', '7', '2', '8', '2', '9',
    '3', '0', '3', '1', '3', '2', '3', '3', '3', '4', '3', '5', '3', '6', '3', '7', '3', '8', '3', '9',
    '4', '0', '4', '1', '4', '2', '4', '3', '4', '4', '4', '5', '4', '6', '4', '7', '4', '8', '4', '9',
    '5', '0', '5', '1', '5', '2', '5', '3', '5', '4', '5', '5', '5', '6', '5', '7', '5', '8', '5', '9',
    '6', '0', '6', '1', '6', '2', '6', '3', '6', '4', '6', '5', '6', '6', '6', '7', '6', '8', '6', '9',
    '7', '0', '7', '1', '7', '2', '7', '3', '7', '4', '7', '5', '7', '6', '7', '7', '7', '8', '7', '9',
    '8', '0', '8', '1', '8', '2', '8', '3', '8', '4', '8', '5', '8', '6', '8', '7', '8', '8', '8', '9',
    '9', '0', '9', '1', '9', '2', '9', '3', '9', '4', '9', '5', '9', '6', '9', '7', '9', '8', '9', '9'};

const char *mb_cstring(struct membuffer *b)
{
	make_room(b, 1);
	b->buffer[b->len] = 0;
	return b->buffer;
}

void put_bytes(struct membuffer *b, const char *data, int len)
{
	if (len <= 0)
		return;
	make_room(b, (size_t)len);
	memcpy(b->buffer + b->len, data, (size_t)len);
	b->len += (unsigned int)len;
}

void put_string(struct membuffer *b, const char *str)
{
	size_t len = strlen(str);
	if (len > INT_MAX)
		oom();
	put_bytes(b, str, (int)len);
}

// Writes straight into the buffer, making room per piece rather than for every byte.
struct direct_out {
	struct membuffer *b;
	char *p, *end;

	explicit direct_out(struct membuffer *mb) : b(mb)
	{
		make_room(b, 64);
		p = b->buffer + b->len;
		end = b->buffer + b->alloc;
	}
	void room(size_t n)
	{
		if ((size_t)(end - p) > n)
			return;
		b->len = (unsigned int)(p - b->buffer);
		make_room(b, n + 64);
		p = b->buffer + b->len;
		end = b->buffer + b->alloc;
	}
	void put(char c)
	{
		room(1);
		*p++ = c;
	}
	void bytes(const char *s, size_t n)
	{
		room(n);
		memcpy(p, s, n);
		p += n;
	}
	void pad(char c, unsigned int n)
	{
		room(n);
		memset(p, c, n);
		p += n;
	}
	void finish()
	{
		room(1);
		// The text ends in a NUL as vsnprintf leaves it; callers take the buffer as is.
		*p = 0;
		b->len = (unsigned int)(p - b->buffer);
	}
};

// The decimal digits of m, ending at end; returns where they start.
static char *decimal_digits(char *end, unsigned int m)
{
	do
		*--end = (char)('0' + m % 10);
	while (m /= 10);
	return end;
}

// The conversions the writers use for nearly every value (%d, %u, %x, %s, %c, %% with an
// optional '0' flag and a width of up to two digits), written without vsnprintf and with the
// same text. Returns false, having consumed some arguments, on anything else; the caller then
// starts over with vsnprintf.
static bool put_simple_vformat(struct membuffer *b, const char *fmt, va_list args)
{
	direct_out out(b);
	char digits[16];
	for (const char *f = fmt;;) {
		const char *percent = strchrnul(f, '%');
		out.bytes(f, (size_t)(percent - f));
		f = percent;
		if (!*f) {
			out.finish();
			return true;
		}
		f++;
		bool zero = *f == '0';
		if (zero)
			f++;
		unsigned int width = 0;
		if (*f >= '1' && *f <= '9') {
			width = (unsigned int)(*f++ - '0');
			if (*f >= '0' && *f <= '9')
				width = width * 10 + (unsigned int)(*f++ - '0');
			if (*f >= '0' && *f <= '9')
				return false;
		}
		char conv = *f++;
		bool negative = false;
		char *end = digits + sizeof(digits), *q = end;
		switch (conv) {
		case '%':
			if (zero || width)
				return false;
			out.put('%');
			continue;
		case 'c':
			if (zero)
				return false;
			out.pad(' ', width > 1 ? width - 1 : 0);
			out.put((char)va_arg(args, int));
			continue;
		case 's': {
			if (zero)
				return false;
			const char *s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			size_t len = strlen(s);
			if (width)
				out.pad(' ', width > len ? width - (unsigned int)len : 0);
			out.bytes(s, len);
			continue;
		}
		case 'd': {
			int v = va_arg(args, int);
			negative = v < 0;
			q = decimal_digits(end, negative ? 0u - (unsigned int)v : (unsigned int)v);
			break;
		}
		case 'u':
			q = decimal_digits(end, va_arg(args, unsigned int));
			break;
		case 'x': {
			unsigned int m = va_arg(args, unsigned int);
			do
				*--q = "0123456789abcdef"[m % 16];
			while (m /= 16);
			break;
		}
		default:
			return false;
		}
		// Right-justified, with the sign ahead of any zero padding.
		unsigned int len = (unsigned int)(end - q) + (negative ? 1 : 0);
		unsigned int fill = width > len ? width - len : 0;
		if (!zero)
			out.pad(' ', fill);
		if (negative)
			out.put('-');
		if (zero)
			out.pad('0', fill);
		out.bytes(q, (size_t)(end - q));
	}
}

void put_vformat(struct membuffer *b, const char *fmt, va_list args)
{
	unsigned int start = b->len;
	va_list simple;
	va_copy(simple, args);
	bool done = put_simple_vformat(b, fmt, simple);
	va_end(simple);
	if (done)
		return;
	b->len = start;
	size_t room = 128;
	for (;;) {
		make_room(b, room);
		room = b->alloc - b->len;
		va_list copy;
		va_copy(copy, args);
		int n = vsnprintf(b->buffer + b->len, room, fmt, copy);
		va_end(copy);
		// A formatting error leaves the text as it was.
		if (n < 0)
			return;
		if ((size_t)n < room) {
			b->len += (unsigned int)n;
			return;
		}
		room = (size_t)n + 1;
	}
}

void put_format(struct membuffer *b, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	put_vformat(b, fmt, args);
	va_end(args);
}

char *vformat_string(const char *fmt, va_list args)
{
	struct membuffer b = {};
	put_vformat(&b, fmt, args);
	mb_cstring(&b);
	return detach_buffer(&b);
}

char *format_string(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *result = vformat_string(fmt, args);
	va_end(args);
	return result;
}

char *add_to_string_va(char *old, const char *fmt, va_list args)
{
	membufferpp formatted, joined;
	put_vformat(&formatted, fmt, args);
	put_format(&joined, "%s\n%s", old ? old : "", mb_cstring(&formatted));
	char *result = strdup(mb_cstring(&joined));
	free(old);
	return result;
}

char *add_to_string(char *old, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *result = add_to_string_va(old, fmt, args);
	va_end(args);
	return result;
}

// A value between a prefix and a suffix, written in place. The texts are short: copied a byte at
// a time, with room for the longest value kept ahead, rather than measured and copied by calls.
// The text ends in a NUL as a formatted append leaves it.
struct unit_out {
	// A sign, two numbers of at most ten digits, separators and the NUL.
	static const size_t value_room = 32;
	struct membuffer *b;
	char *p, *end;
	const char *post;

	unit_out(struct membuffer *mb, const char *pre, bool negative, const char *suffix)
	    : b(mb), post(suffix)
	{
		make_room(b, 2 * value_room);
		p = b->buffer + b->len;
		end = b->buffer + b->alloc;
		text(pre);
		if (negative)
			*p++ = '-';
	}
	void text(const char *s)
	{
		for (; *s; s++) {
			if ((size_t)(end - p) <= value_room) {
				b->len = (unsigned int)(p - b->buffer);
				make_room(b, 2 * value_room);
				p = b->buffer + b->len;
				end = b->buffer + b->alloc;
			}
			*p++ = *s;
		}
	}
	// m in decimal, with at least min_digits digits.
	void number(unsigned int m, unsigned int min_digits = 1)
	{
		unsigned int n = 1;
		for (unsigned int v = m; v >= 10; v /= 10)
			n++;
		if (n < min_digits)
			n = min_digits;
		char *q = p + n;
		p = q;
		while (n--) {
			*--q = (char)('0' + m % 10);
			m /= 10;
		}
	}
	~unit_out()
	{
		text(post);
		*p = 0;
		b->len = (unsigned int)(p - b->buffer);
	}
};

void put_milli(struct membuffer *b, const char *pre, int value, const char *post)
{
	unit_out out(b, pre, false, post);
	out.p = mb_write_milli(out.p, value);
}

void put_depth(struct membuffer *b, depth_t depth, const char *pre, const char *post)
{
	if (depth.mm)
		put_milli(b, pre, depth.mm, post);
}

void put_pressure(struct membuffer *b, pressure_t pressure, const char *pre, const char *post)
{
	if (pressure.mbar)
		put_milli(b, pre, pressure.mbar, post);
}

void put_temperature(struct membuffer *b, temperature_t temp, const char *pre, const char *post)
{
	if (temp.mkelvin)
		put_milli(b, pre, (int)(temp.mkelvin - ZERO_C_IN_MKELVIN), post);
}

void put_minutes(struct membuffer *b, const char *pre, int seconds, const char *post)
{
	unit_out out(b, pre, false, post);
	out.p = mb_write_minutes(out.p, seconds);
}

void put_duration(struct membuffer *b, duration_t duration, const char *pre, const char *post)
{
	if (duration.seconds)
		put_minutes(b, pre, duration.seconds, post);
}

void put_salinity(struct membuffer *b, int salinity, const char *pre, const char *post)
{
	if (salinity) {
		int v = salinity / 10;
		unit_out out(b, pre, v < 0, post);
		out.number(v < 0 ? 0u - (unsigned int)v : (unsigned int)v);
	}
}

void put_degrees(struct membuffer *b, degrees_t value, const char *pre, const char *post)
{
	int udeg = value.udeg;
	unsigned int m = udeg < 0 ? 0u - (unsigned int)udeg : (unsigned int)udeg;
	unit_out out(b, pre, udeg < 0, post);
	out.number(m / 1000000);
	*out.p++ = '.';
	out.number(m % 1000000, 6);
}

// What each byte needs in put_quoted: nothing, a change always, one in attributes only, one in
// HTML only; and the end of the text. Bytes of 0x80 and above pass unchanged.
enum quote_class { QUOTE_NONE, QUOTE_ALWAYS, QUOTE_ATTRIBUTE, QUOTE_HTML, QUOTE_END };

static const struct quote_table {
	unsigned char of[256];
	quote_table() : of{}
	{
		for (int c = 1; c < 0x20; c++)
			of[c] = c == '\t' || c == '\r' ? QUOTE_NONE : QUOTE_ALWAYS;
		of[(unsigned char)'\n'] = QUOTE_HTML;
		of[(unsigned char)'&'] = of[(unsigned char)'<'] = of[(unsigned char)'>'] = QUOTE_ALWAYS;
		of[(unsigned char)'\''] = of[(unsigned char)'"'] = QUOTE_ATTRIBUTE;
		of[0] = QUOTE_END;
	}
} quote_classes;

void put_quoted(struct membuffer *b, const char *text, int is_attribute, int is_html)
{
	if (!text)
		return;
	unsigned int stop = 1u << QUOTE_ALWAYS | 1u << QUOTE_END |
			    (is_attribute ? 1u << QUOTE_ATTRIBUTE : 0) | (is_html ? 1u << QUOTE_HTML : 0);
	for (;;) {
		const char *p = text;
		// Runs of bytes that need nothing go in whole.
		while (!(stop >> quote_classes.of[(unsigned char)*p] & 1))
			p++;
		put_bytes(b, text, (int)(p - text));
		const char *escape;
		switch (*p) {
		case 0:
			return;
		case '&':
			escape = "&amp;";
			break;
		case '<':
			escape = "&lt;";
			break;
		case '>':
			escape = "&gt;";
			break;
		case '\'':
			escape = "&apos;";
			break;
		case '"':
			escape = "&quot;";
			break;
		case '\n':
			escape = "<br>";
			break;
		default:
			escape = "?";
		}
		put_string(b, escape);
		text = p + 1;
	}
}
