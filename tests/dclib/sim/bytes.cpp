/*
 * Turns hex text into bytes and back, joins byte blocks, and implements the chained writer that
 * tests use to compose or patch binary images. The fixed-width, BCD, text and fill writers all go
 * through put, which works at one shared write position and grows the buffer on demand. The
 * checksum writers read back what lies before that position, so they must be called after the
 * bytes they cover.
 */
#include "sim/bytes.h"

#include "checksum.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace dcsim
{

bytes hex(const std::string &text)
{
	bytes out;
	int high = -1;
	for (char c : text) {
		if (isspace((unsigned char)c))
			continue;
		int v;
		if (c >= '0' && c <= '9')
			v = c - '0';
		else if (c >= 'a' && c <= 'f')
			v = c - 'a' + 10;
		else if (c >= 'A' && c <= 'F')
			v = c - 'A' + 10;
		else {
			fprintf(stderr, "dcsim::hex: bad digit '%c' in \"%s\"\n", c, text.c_str());
			abort();
		}
		// high holds the first digit of a pair, or -1 between pairs. For "A5", 'A' stores 10, then
		// '5' pushes 10 << 4 | 5 = 0xA5. Spaces are skipped earlier, so they may even split a
		// pair.
		if (high < 0) {
			high = v;
		} else {
			out.push_back((unsigned char)(high << 4 | v));
			high = -1;
		}
	}
	if (high >= 0) {
		fprintf(stderr, "dcsim::hex: odd number of digits in \"%s\"\n", text.c_str());
		abort();
	}
	return out;
}

std::string to_hex(const unsigned char *data, size_t size)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(size * 2);
	for (size_t i = 0; i < size; ++i) {
		out += digits[data[i] >> 4];
		out += digits[data[i] & 0x0F];
	}
	return out;
}

bytes ascii(const std::string &text)
{
	return bytes(text.begin(), text.end());
}

bytes concat(std::initializer_list<bytes> parts)
{
	bytes out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Overwrites inside the existing buffer and extends it by one byte at the end, so patching after a
// seek leaves the size unchanged.
void ByteWriter::put(unsigned char b)
{
	if (pos_ >= data_.size())
		data_.resize(pos_ + 1, 0);
	data_[pos_++] = b;
}

ByteWriter &ByteWriter::u8(unsigned int value)
{
	put(value & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u16le(unsigned int value)
{
	put(value & 0xFF);
	put((value >> 8) & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u16be(unsigned int value)
{
	put((value >> 8) & 0xFF);
	put(value & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u24le(unsigned int value)
{
	for (int i = 0; i < 3; ++i)
		put((value >> (8 * i)) & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u24be(unsigned int value)
{
	for (int i = 2; i >= 0; --i)
		put((value >> (8 * i)) & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u32le(unsigned int value)
{
	for (int i = 0; i < 4; ++i)
		put((value >> (8 * i)) & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::u32be(unsigned int value)
{
	for (int i = 3; i >= 0; --i)
		put((value >> (8 * i)) & 0xFF);
	return *this;
}

ByteWriter &ByteWriter::bcd(unsigned int value)
{
	// Only the last two decimal digits survive: 59 gives 0x59, 123 gives 0x23.
	put((unsigned char)(((value / 10) % 10) << 4 | (value % 10)));
	return *this;
}

ByteWriter &ByteWriter::raw(const bytes &value)
{
	for (unsigned char b : value)
		put(b);
	return *this;
}

// Writes exactly width bytes: a longer value is cut without a terminator, a shorter one is padded.
ByteWriter &ByteWriter::text(const std::string &value, size_t width, unsigned char pad)
{
	for (size_t i = 0; i < width; ++i)
		put(i < value.size() ? (unsigned char)value[i] : pad);
	return *this;
}

ByteWriter &ByteWriter::fill(size_t count, unsigned char value)
{
	for (size_t i = 0; i < count; ++i)
		put(value);
	return *this;
}

ByteWriter &ByteWriter::seek(size_t offset)
{
	if (offset > data_.size())
		data_.resize(offset, 0);
	pos_ = offset;
	return *this;
}

ByteWriter &ByteWriter::add8(size_t from, unsigned char init)
{
	// The range stops at pos_, not at the buffer's end, so after a seek back later bytes stay out
	// of the sum. from must not exceed pos_, as the length is an unsigned difference.
	return u8(checksum_add_uint8(data_.data() + from, (unsigned int)(pos_ - from), init));
}

ByteWriter &ByteWriter::xor8(size_t from, unsigned char init)
{
	return u8(checksum_xor_uint8(data_.data() + from, (unsigned int)(pos_ - from), init));
}

ByteWriter &ByteWriter::crc_ccitt_be(size_t from)
{
	return u16be(checksum_crc_ccitt_uint16(data_.data() + from, (unsigned int)(pos_ - from)));
}

} // namespace dcsim
