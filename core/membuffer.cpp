#include "core/membuffer.h"

#include "core/platform.h"

#include <limits.h>
#include <malloc.h>
#include <math.h>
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

// A number's text right-justified in width as printf pads it: zeros go between the sign and the
// digits, spaces before both.
static void put_padded(direct_out &out, char sign, const char *digits, size_t len, unsigned int width,
		       bool zero)
{
	size_t whole = len + (sign ? 1 : 0);
	unsigned int fill = width > whole ? width - (unsigned int)whole : 0;
	if (!zero)
		out.pad(' ', fill);
	if (sign)
		out.put(sign);
	if (zero)
		out.pad('0', fill);
	out.bytes(digits, len);
}

// The conversions the writers and the plan notes use for nearly every value, written without
// vsnprintf and with the same text: %%, %c, %s, %d, %i, %u and %x ('l' and 'll' for the
// numbers), %f with a precision; the '0' and '+' flags, widths below 1000, and widths and
// precisions given by '*'. Returns false, having consumed some arguments, on anything else
// (other flags and conversions, positions, a flag or precision printf reads differently); the
// caller then starts over with vsnprintf.
static bool put_simple_vformat(struct membuffer *b, const char *fmt, va_list args)
{
	direct_out out(b);
	char digits[48];
	char *end = digits + sizeof(digits);
	for (const char *f = fmt;;) {
		const char *percent = strchrnul(f, '%');
		out.bytes(f, (size_t)(percent - f));
		f = percent;
		if (!*f) {
			out.finish();
			return true;
		}
		f++;
		bool zero = false, plus = false;
		for (;; f++) {
			if (*f == '0')
				zero = true;
			else if (*f == '+')
				plus = true;
			else if (*f == '-' || *f == ' ' || *f == '#')
				return false;
			else
				break;
		}
		int width = 0;
		if (*f == '*') {
			width = va_arg(args, int);
			f++;
		} else {
			while (*f >= '0' && *f <= '9' && width < 1000)
				width = width * 10 + (*f++ - '0');
		}
		// a negative width from '*' is a '-' flag
		if (width < 0 || width >= 1000)
			return false;
		int precision = -1;
		if (*f == '.') {
			f++;
			if (*f == '*') {
				precision = va_arg(args, int);
				f++;
				if (precision < 0)
					return false;
			} else {
				precision = 0;
				while (*f >= '0' && *f <= '9' && precision < 100000)
					precision = precision * 10 + (*f++ - '0');
			}
		}
		int length = 0;
		while (*f == 'l' && length < 2) {
			length++;
			f++;
		}
		char conv = *f++;
		// Only %f reads a precision here: printf's precision of a whole number drops the '0'.
		if (precision >= 0 && conv != 'f')
			return false;
		switch (conv) {
		case '%':
			if (zero || plus || width || length)
				return false;
			out.put('%');
			continue;
		case 'c':
			if (zero || plus || length)
				return false;
			out.pad(' ', width > 1 ? (unsigned int)width - 1 : 0);
			out.put((char)va_arg(args, int));
			continue;
		case 's': {
			if (zero || plus || length)
				return false;
			const char *s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			size_t len = strlen(s);
			if ((size_t)width > len)
				out.pad(' ', (unsigned int)(width - len));
			out.bytes(s, len);
			continue;
		}
		case 'd':
		case 'i': {
			long long v = length == 2 ? va_arg(args, long long)
				      : length	  ? va_arg(args, long)
						  : va_arg(args, int);
			// negated as unsigned so that the smallest number prints as well
			unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
			char *q = std::to_chars(digits, end, m).ptr;
			put_padded(out,
				   v < 0  ? '-'
				   : plus ? '+'
					  : 0,
				   digits, (size_t)(q - digits), width, zero);
			continue;
		}
		case 'u':
		case 'x': {
			if (plus)
				return false;
			unsigned long long m = length == 2 ? va_arg(args, unsigned long long)
					       : length	   ? va_arg(args, unsigned long)
							   : va_arg(args, unsigned int);
			char *q = std::to_chars(digits, end, m, conv == 'x' ? 16 : 10).ptr;
			put_padded(out, 0, digits, (size_t)(q - digits), width, zero);
			continue;
		}
		case 'f': {
			if (length)
				return false;
			double v = va_arg(args, double);
			int decimals = precision < 0 ? 6 : precision;
			char sign = plus ? '+' : 0;
			if (decimals == 0 && isfinite(v) && !signbit(v) && v < 1e15) {
				// lrint rounds as printf does (to nearest, ties to even)
				char *q = std::to_chars(digits, end, lrint(v)).ptr;
				put_padded(out, sign, digits, (size_t)(q - digits), width, zero);
			} else if (decimals <= 20 && isfinite(v) && !signbit(v) && v < 1e15 &&
				   v == trunc(v)) {
				// a whole value has nothing to round: its digits, then zeros
				char *q = std::to_chars(digits, end, (long long)v).ptr;
				*q++ = '.';
				memset(q, '0', (size_t)decimals);
				q += decimals;
				put_padded(out, sign, digits, (size_t)(q - digits), width, zero);
			} else {
				// the one conversion alone gives the same bytes
				char text[400];
				int n =
				    plus ? zero ? snprintf(text, sizeof(text), "%+0*.*f", width, decimals, v)
						: snprintf(text, sizeof(text), "%+*.*f", width, decimals, v)
				    : zero ? snprintf(text, sizeof(text), "%0*.*f", width, decimals, v)
					   : snprintf(text, sizeof(text), "%*.*f", width, decimals, v);
				if (n < 0 || n >= (int)sizeof(text))
					return false;
				out.bytes(text, (size_t)n);
			}
			continue;
		}
		default:
			return false;
		}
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
