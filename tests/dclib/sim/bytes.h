#ifndef TESTS_DCLIB_SIM_BYTES_H
#define TESTS_DCLIB_SIM_BYTES_H

// Byte helpers for laying out dives, memory images and wire frames in tests.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace dcsim
{

using bytes = std::vector<unsigned char>;

// "01 ab FF" or "01abff" -> bytes; spaces are ignored. Aborts the test binary on a bad digit.
bytes hex(const std::string &text);
// bytes -> "01ABFF".
std::string to_hex(const unsigned char *data, size_t size);
inline std::string to_hex(const bytes &data)
{
	return to_hex(data.data(), data.size());
}
// The ASCII bytes of a text, without terminator.
bytes ascii(const std::string &text);
bytes concat(std::initializer_list<bytes> parts);

// Lays out bytes front to back, or patches them at an offset.
class ByteWriter
{
      public:
	ByteWriter() = default;
	explicit ByteWriter(size_t size, unsigned char fill = 0) : data_(size, fill) {}

	ByteWriter &u8(unsigned int value);
	ByteWriter &u16le(unsigned int value);
	ByteWriter &u16be(unsigned int value);
	ByteWriter &u24le(unsigned int value);
	ByteWriter &u24be(unsigned int value);
	ByteWriter &u32le(unsigned int value);
	ByteWriter &u32be(unsigned int value);
	ByteWriter &bcd(unsigned int value); // one byte, 0..99
	ByteWriter &raw(const bytes &value);
	ByteWriter &text(const std::string &value, size_t width, unsigned char pad = 0);
	ByteWriter &fill(size_t count, unsigned char value);
	// Moves the write position (the buffer grows with zeros when needed).
	ByteWriter &seek(size_t offset);
	// Appends a checksum of bytes [from, current position).
	ByteWriter &add8(size_t from = 0, unsigned char init = 0);
	ByteWriter &xor8(size_t from = 0, unsigned char init = 0);
	ByteWriter &crc_ccitt_be(size_t from = 0);

	size_t pos() const { return pos_; }
	size_t size() const { return data_.size(); }
	const bytes &data() const { return data_; }
	operator const bytes &() const { return data_; }

      private:
	void put(unsigned char b);
	bytes data_;
	size_t pos_ = 0;
};

} // namespace dcsim

#endif
