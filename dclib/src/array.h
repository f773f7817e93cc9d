#ifndef DCLIB_ARRAY_H
#define DCLIB_ARRAY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Byte order: callers check the length before reading.
unsigned int array_uint16_be(const unsigned char data[]);
unsigned int array_uint16_le(const unsigned char data[]);
unsigned int array_uint24_be(const unsigned char data[]);
unsigned int array_uint24_le(const unsigned char data[]);
unsigned int array_uint32_be(const unsigned char data[]);
unsigned int array_uint32_le(const unsigned char data[]);
// Two big-endian 16-bit words, low word first.
unsigned int array_uint32_word_be(const unsigned char data[]);
// n from 0 to 4 bytes.
unsigned int array_uint_be(const unsigned char data[], unsigned int n);
unsigned int array_uint_le(const unsigned char data[], unsigned int n);
void array_uint24_be_set(unsigned char data[], unsigned int value);
void array_uint32_le_set(unsigned char data[], unsigned int value);

unsigned char bcd2dec(unsigned char value);

int array_isequal(const unsigned char data[], unsigned int size, unsigned char value);
void array_reverse_bytes(unsigned char data[], unsigned int size);
void array_reverse_bits(unsigned char data[], unsigned int size);
// The first match, or null.
const unsigned char *array_search_forward(const unsigned char *data, unsigned int size,
					  const unsigned char *marker, unsigned int msize);
// Just past the last match, or null.
const unsigned char *array_search_backward(const unsigned char *data, unsigned int size,
					   const unsigned char *marker, unsigned int msize);
// 0 on success, -1 on a size mismatch (or a bad digit for hex2bin).
int array_convert_bin2hex(const unsigned char input[], unsigned int isize, unsigned char output[],
			  unsigned int osize);
int array_convert_hex2bin(const unsigned char input[], unsigned int isize, unsigned char output[],
			  unsigned int osize);
unsigned int array_convert_str2num(const unsigned char data[], unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
