/*
 * Reads and writes integers in either byte order, and searches, reverses and converts byte arrays.
 * The functions keep no state and allocate nothing; results go to the return value or to the
 * caller's array. The fixed-width readers and writers take no length, so the caller must know that
 * enough bytes are there. The two hex converters demand exactly matching sizes before they touch
 * the output.
 */
#include "array.h"

#include <cstring>

extern "C" unsigned int array_uint16_be(const unsigned char data[])
{
	return (data[0] << 8) | data[1];
}

extern "C" unsigned int array_uint16_le(const unsigned char data[])
{
	return data[0] | (data[1] << 8);
}

extern "C" unsigned int array_uint24_be(const unsigned char data[])
{
	return (data[0] << 16) | (data[1] << 8) | data[2];
}

extern "C" unsigned int array_uint24_le(const unsigned char data[])
{
	return data[0] | (data[1] << 8) | (data[2] << 16);
}

extern "C" unsigned int array_uint32_be(const unsigned char data[])
{
	// The top byte is widened to unsigned before the shift, as 0x80 or more shifted by 24 would
	// not fit a signed int.
	return ((unsigned int)data[0] << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
}

extern "C" unsigned int array_uint32_le(const unsigned char data[])
{
	return data[0] | (data[1] << 8) | (data[2] << 16) | ((unsigned int)data[3] << 24);
}

extern "C" unsigned int array_uint32_word_be(const unsigned char data[])
{
	// Bytes 12 34 56 78 (hex) are the words 0x1234 (low) and 0x5678 (high), giving 0x56781234.
	return data[1] | (data[0] << 8) | (data[3] << 16) | ((unsigned int)data[2] << 24);
}

extern "C" unsigned int array_uint_be(const unsigned char data[], unsigned int n)
{
	unsigned int value = 0;
	// Bytes past the fourth are ignored, so with n = 6 the result comes from the first four; n = 0
	// gives 0.
	for (unsigned int i = 0; i < n && i < 4; ++i)
		value = (value << 8) | data[i];
	return value;
}

extern "C" unsigned int array_uint_le(const unsigned char data[], unsigned int n)
{
	unsigned int value = 0;
	for (unsigned int i = 0; i < n && i < 4; ++i)
		value |= (unsigned int)data[i] << (8 * i);
	return value;
}

extern "C" void array_uint24_be_set(unsigned char data[], unsigned int value)
{
	data[0] = (value >> 16) & 0xFF;
	data[1] = (value >> 8) & 0xFF;
	data[2] = value & 0xFF;
}

extern "C" void array_uint32_le_set(unsigned char data[], unsigned int value)
{
	data[0] = value & 0xFF;
	data[1] = (value >> 8) & 0xFF;
	data[2] = (value >> 16) & 0xFF;
	data[3] = (value >> 24) & 0xFF;
}

extern "C" unsigned char bcd2dec(unsigned char value)
{
	// 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not rejected: 0x1A gives 20.
	return (unsigned char)(((value >> 4) & 0x0F) * 10 + (value & 0x0F));
}

extern "C" int array_isequal(const unsigned char data[], unsigned int size, unsigned char value)
{
	for (unsigned int i = 0; i < size; ++i)
		if (data[i] != value)
			return 0;
	// Also reached with size 0: an empty array counts as equal.
	return 1;
}

extern "C" void array_reverse_bytes(unsigned char data[], unsigned int size)
{
	// With an odd size the middle byte stays where it is.
	for (unsigned int i = 0; i < size / 2; ++i) {
		unsigned char tmp = data[i];
		data[i] = data[size - 1 - i];
		data[size - 1 - i] = tmp;
	}
}

// Mirrors the bits inside each byte, while the bytes keep their places: 0x16 becomes 0x68.
extern "C" void array_reverse_bits(unsigned char data[], unsigned int size)
{
	for (unsigned int i = 0; i < size; ++i) {
		unsigned char in = data[i], out = 0;
		for (int bit = 0; bit < 8; ++bit)
			if (in & (1u << bit))
				out |= (unsigned char)(0x80u >> bit);
		data[i] = out;
	}
}

extern "C" const unsigned char *array_search_forward(const unsigned char *data, unsigned int size,
						     const unsigned char *marker, unsigned int msize)
{
	if (msize > size)
		return nullptr;
	// An empty marker matches at once; it may come without bytes (memcmp takes no null).
	if (msize == 0)
		return data;
	for (unsigned int p = 0; p + msize <= size; ++p)
		if (memcmp(data + p, marker, msize) == 0)
			return data + p;
	return nullptr;
}

extern "C" const unsigned char *array_search_backward(const unsigned char *data, unsigned int size,
						      const unsigned char *marker, unsigned int msize)
{
	if (msize > size)
		return nullptr;
	if (msize == 0)
		return data + size;
	for (unsigned int end = size; end >= msize; --end) {
		if (memcmp(data + end - msize, marker, msize) == 0)
			return data + end;
		if (end == 0)
			break;
	}
	return nullptr;
}

extern "C" int array_convert_bin2hex(const unsigned char input[], unsigned int isize, unsigned char output[],
				     unsigned int osize)
{
	static const char hex[] = "0123456789ABCDEF";
	// Computed in 64 bits, so a large isize can't wrap round to a matching osize. No terminating
	// zero is written.
	if ((unsigned long long)osize != 2ull * isize)
		return -1;
	for (unsigned int i = 0; i < isize; ++i) {
		output[2 * i] = (unsigned char)hex[(input[i] >> 4) & 0x0F];
		output[2 * i + 1] = (unsigned char)hex[input[i] & 0x0F];
	}
	return 0;
}

namespace
{
int hexdigit(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}
} // namespace

extern "C" int array_convert_hex2bin(const unsigned char input[], unsigned int isize, unsigned char output[],
				     unsigned int osize)
{
	if ((unsigned long long)isize != 2ull * osize)
		return -1;
	for (unsigned int i = 0; i < osize; ++i) {
		int hi = hexdigit(input[2 * i]);
		int lo = hexdigit(input[2 * i + 1]);
		// Bytes converted before a bad digit stay in output.
		if (hi < 0 || lo < 0)
			return -1;
		output[i] = (unsigned char)((hi << 4) | lo);
	}
	return 0;
}

extern "C" unsigned int array_convert_str2num(const unsigned char data[], unsigned int size)
{
	unsigned int value = 0;
	for (unsigned int i = 0; i < size; ++i) {
		// Stops at the first other character: "12a4" gives 12, and text without leading digits
		// gives 0.
		if (data[i] < '0' || data[i] > '9')
			break;
		value = value * 10 + (data[i] - '0');
	}
	return value;
}
