/*
 * Tests the growing byte buffer and, beside it, the array and checksum helpers. The buffer tests
 * change one dc_buffer_t step by step, so each expectation depends on the calls before it. After a
 * step they compare the content in hex and, through a view of the record, its capacity and offset,
 * which shows whether bytes were moved or newly allocated. The helper tests share no state and
 * work on fixed inputs.
 */
#include "dclib/buffer.h"

#include "array.h"
#include "checksum.h"
#include "sim/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using dcsim::bytes;

namespace
{
// The capacity is not part of the interface; the growth rule is, so peek at the record.
struct buffer_view {
	// The fields must match those of dc_buffer_t in order and type, because the cast in view()
	// checks nothing.
	unsigned char *data;
	size_t capacity;
	size_t offset;
	size_t size;
};
// Returns a reference to the live record, so a call made after an operation shows its effect.
const buffer_view &view(dc_buffer_t *b)
{
	return *reinterpret_cast<const buffer_view *>(b);
}
// Shows only the bytes in use; spare room before and after them is left out.
std::string content(dc_buffer_t *b)
{
	return dcsim::to_hex(dc_buffer_get_data(b), dc_buffer_get_size(b));
}
} // namespace

TEST(DcBuffer, AppendGrowsByDoubling)
{
	dc_buffer_t *b = dc_buffer_new(0);
	ASSERT_NE(b, nullptr);
	// A capacity of zero allocates nothing.
	EXPECT_EQ(view(b).data, nullptr);
	bytes ten(10, 0xAB);
	ASSERT_TRUE(dc_buffer_append(b, ten.data(), ten.size()));
	// Starting from zero there is nothing to double, so the capacity becomes just the size asked
	// for.
	EXPECT_EQ(view(b).capacity, 10u);
	const unsigned char one = 0xCD;
	ASSERT_TRUE(dc_buffer_append(b, &one, 1));
	// 11 bytes do not fit in 10, so the capacity doubles once.
	EXPECT_EQ(view(b).capacity, 20u);
	EXPECT_EQ(content(b), "ABABABABABABABABABABCD");
	bytes many(100, 1);
	ASSERT_TRUE(dc_buffer_append(b, many.data(), many.size()));
	// 111 bytes are needed, so doubling goes on past 40 and 80 to 160.
	EXPECT_EQ(view(b).capacity, 160u);
	EXPECT_EQ(dc_buffer_get_size(b), 111u);
	dc_buffer_free(b);
}

TEST(DcBuffer, PrependMovesContentToTheEndOfTheAllocation)
{
	dc_buffer_t *b = dc_buffer_new(16);
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0102030405060708").data(), 8));
	ASSERT_TRUE(dc_buffer_prepend(b, dcsim::hex("AABBCCDD").data(), 4));
	// The 12 bytes are placed at the end of the 16, which leaves the 4 free ones in front for
	// further prepends.
	EXPECT_EQ(view(b).offset, 4u);
	EXPECT_EQ(view(b).capacity, 16u);
	EXPECT_EQ(content(b), "AABBCCDD0102030405060708");
	// Room before the content is used without moving.
	ASSERT_TRUE(dc_buffer_prepend(b, dcsim::hex("EE").data(), 1));
	EXPECT_EQ(view(b).offset, 3u);
	// Not enough room anywhere: a new allocation with the content at its end.
	bytes big(10, 0x11);
	// 13 bytes are held and 10 are added: 23 exceed the capacity of 16, which doubles to 32. The
	// content then starts at 32 - 23 = 9.
	ASSERT_TRUE(dc_buffer_prepend(b, big.data(), big.size()));
	EXPECT_EQ(view(b).capacity, 32u);
	EXPECT_EQ(view(b).offset, 32u - 23u);
	EXPECT_EQ(content(b), "11111111111111111111EEAABBCCDD0102030405060708");
	dc_buffer_free(b);
}

TEST(DcBuffer, AppendAfterSliceReusesTheAllocation)
{
	dc_buffer_t *b = dc_buffer_new(8);
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0001020304050607").data(), 8));
	// Slicing only narrows the view to the last two bytes, so no free room is left behind them.
	ASSERT_TRUE(dc_buffer_slice(b, 6, 2));
	EXPECT_EQ(content(b), "0607");
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0809").data(), 2));
	// Two bytes kept and two added make 4, which fit in 8 once the content is moved to the front.
	EXPECT_EQ(view(b).capacity, 8u) << "content moved to the front instead of growing";
	EXPECT_EQ(view(b).offset, 0u);
	EXPECT_EQ(content(b), "06070809");
	dc_buffer_free(b);
}

TEST(DcBuffer, SliceResizeClearAndEmptyData)
{
	dc_buffer_t *b = dc_buffer_new(4);
	EXPECT_EQ(dc_buffer_get_data(b), nullptr) << "empty content with a capacity";
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0102030405").data(), 5));
	EXPECT_TRUE(dc_buffer_slice(b, 1, 4)) << "offset + size equal to the content size";
	EXPECT_EQ(content(b), "02030405");
	// The content is now 4 bytes, and 1 + 4 goes beyond it. A refused slice leaves the content as
	// it was.
	EXPECT_FALSE(dc_buffer_slice(b, 1, 4)) << "one more byte";
	// Even an empty slice may not start past the end.
	EXPECT_FALSE(dc_buffer_slice(b, 5, 0));
	ASSERT_TRUE(dc_buffer_resize(b, 6));
	// Bytes gained by growing are set to zero.
	EXPECT_EQ(content(b), "020304050000");
	ASSERT_TRUE(dc_buffer_resize(b, 2));
	EXPECT_EQ(content(b), "0203");
	ASSERT_TRUE(dc_buffer_reserve(b, 100));
	// Reserve takes the amount asked for, where doubling from 4 would have reached 128.
	EXPECT_EQ(view(b).capacity, 100u);
	EXPECT_EQ(content(b), "0203");
	ASSERT_TRUE(dc_buffer_reserve(b, 10));
	EXPECT_EQ(view(b).capacity, 100u) << "reserve never shrinks";
	ASSERT_TRUE(dc_buffer_clear(b));
	EXPECT_EQ(dc_buffer_get_size(b), 0u);
	// Clearing drops the content but keeps the allocation for reuse.
	EXPECT_EQ(view(b).capacity, 100u);
	dc_buffer_free(b);
}

TEST(DcBuffer, NullBufferIsRefused)
{
	// A valid byte to pass in, so that the null buffer is the only reason to refuse.
	const unsigned char x = 0;
	EXPECT_FALSE(dc_buffer_clear(nullptr));
	EXPECT_FALSE(dc_buffer_reserve(nullptr, 1));
	EXPECT_FALSE(dc_buffer_resize(nullptr, 1));
	EXPECT_FALSE(dc_buffer_append(nullptr, &x, 1));
	EXPECT_FALSE(dc_buffer_prepend(nullptr, &x, 1));
	EXPECT_FALSE(dc_buffer_slice(nullptr, 0, 0));
	EXPECT_EQ(dc_buffer_get_size(nullptr), 0u);
	EXPECT_EQ(dc_buffer_get_data(nullptr), nullptr);
	// Freeing null must do nothing, like free().
	dc_buffer_free(nullptr);
}

TEST(DcArray, ByteOrderReadersAndWriters)
{
	const bytes d = dcsim::hex("12345678");
	EXPECT_EQ(array_uint16_be(d.data()), 0x1234u);
	EXPECT_EQ(array_uint16_le(d.data()), 0x3412u);
	EXPECT_EQ(array_uint24_be(d.data()), 0x123456u);
	EXPECT_EQ(array_uint24_le(d.data()), 0x563412u);
	EXPECT_EQ(array_uint32_be(d.data()), 0x12345678u);
	EXPECT_EQ(array_uint32_le(d.data()), 0x78563412u);
	// The halves are swapped as words, not as bytes: 0x5678 becomes the upper one.
	EXPECT_EQ(array_uint32_word_be(d.data()), 0x56781234u);
	EXPECT_EQ(array_uint32_be(dcsim::hex("FFFFFFFE").data()), 0xFFFFFFFEu);
	for (unsigned int n = 0; n <= 4; ++n) {
		// Two bytes give 0x12345678 >> 16 = 0x1234; with none the answer is 0 and no shift is
		// made.
		EXPECT_EQ(array_uint_be(d.data(), n), n ? 0x12345678u >> (8 * (4 - n)) : 0u) << n;
		unsigned int le = 0;
		for (unsigned int i = 0; i < n; ++i)
			le |= (unsigned int)d[i] << (8 * i);
		EXPECT_EQ(array_uint_le(d.data(), n), le) << n;
	}
	unsigned char out[4] = {};
	array_uint24_be_set(out, 0xAB123456);
	// Only three bytes are written: the fourth stays zero, and AB is cut off.
	EXPECT_EQ(dcsim::to_hex(out, 4), "12345600");
	array_uint32_le_set(out, 0xA1B2C3D4);
	EXPECT_EQ(dcsim::to_hex(out, 4), "D4C3B2A1");
}

TEST(DcArray, BcdEqualityAndReversal)
{
	EXPECT_EQ(bcd2dec(0x59), 59);
	EXPECT_EQ(bcd2dec(0x00), 0);
	// 0x1A counts as one ten and ten units.
	EXPECT_EQ(bcd2dec(0x1A), 20) << "nibbles are not checked";
	const bytes ff = dcsim::hex("FFFFFF");
	EXPECT_TRUE(array_isequal(ff.data(), 3, 0xFF));
	EXPECT_FALSE(array_isequal(ff.data(), 3, 0x00));
	EXPECT_TRUE(array_isequal(nullptr, 0, 0x00));
	bytes r = dcsim::hex("0102030405");
	array_reverse_bytes(r.data(), 5);
	EXPECT_EQ(dcsim::to_hex(r), "0504030201");
	bytes bits = dcsim::hex("01800F");
	// Each byte is mirrored on its own: 0F becomes F0 and stays last.
	array_reverse_bits(bits.data(), 3);
	EXPECT_EQ(dcsim::to_hex(bits), "8001F0");
}

TEST(DcArray, SearchesFindFirstAndLastMatch)
{
	bytes data(20, 0);
	data[3] = 0xA5;
	data[4] = 0x5A;
	data[10] = 0xA5;
	data[11] = 0x5A;
	const unsigned char marker[] = {0xA5, 0x5A};
	EXPECT_EQ(array_search_forward(data.data(), 20, marker, 2), data.data() + 3);
	// Points just behind the last match, 10 + 2, where the forward search points at its start.
	EXPECT_EQ(array_search_backward(data.data(), 20, marker, 2), data.data() + 12);
	const unsigned char absent[] = {0x77};
	EXPECT_EQ(array_search_forward(data.data(), 20, absent, 1), nullptr);
	EXPECT_EQ(array_search_backward(data.data(), 20, absent, 1), nullptr);
	// Data shorter than the marker cannot match and gives null.
	EXPECT_EQ(array_search_forward(data.data(), 1, marker, 2), nullptr);
	EXPECT_EQ(array_search_backward(data.data(), 1, marker, 2), nullptr);
	// A match at the very start and at the very end.
	EXPECT_EQ(array_search_backward(data.data() + 3, 2, marker, 2), data.data() + 5);
	EXPECT_EQ(array_search_forward(data.data() + 10, 2, marker, 2), data.data() + 10);
	// An empty marker, which may come as no pointer at all, matches at the first and last place.
	EXPECT_EQ(array_search_forward(data.data(), 20, nullptr, 0), data.data());
	EXPECT_EQ(array_search_backward(data.data(), 20, nullptr, 0), data.data() + 20);
}

TEST(DcArray, HexConversions)
{
	unsigned char hex[6];
	const bytes bin = dcsim::hex("01ABFF");
	EXPECT_EQ(array_convert_bin2hex(bin.data(), 3, hex, 6), 0);
	EXPECT_EQ(std::string((char *)hex, 6), "01ABFF");
	// Output room must be twice the input, so 5 is refused for 3 bytes.
	EXPECT_EQ(array_convert_bin2hex(bin.data(), 3, hex, 5), -1);

	unsigned char out[3] = {};
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"01abFF", 6, out, 3), 0);
	EXPECT_EQ(dcsim::to_hex(out, 3), "01ABFF");
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"01abFF", 6, out, 2), -1);
	// Removes the result of the earlier call, which would hide whether this one wrote anything.
	memset(out, 0, 3);
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"7Fx0FF", 6, out, 3), -1);
	EXPECT_EQ(out[0], 0x7F) << "bytes before the bad digit are written";

	EXPECT_EQ(array_convert_str2num((const unsigned char *)"0123x9", 6), 123u);
	EXPECT_EQ(array_convert_str2num((const unsigned char *)"98765", 3), 987u);
	// No leading digit at all gives 0, with no sign of an error.
	EXPECT_EQ(array_convert_str2num((const unsigned char *)"x1", 2), 0u);
}

TEST(DcChecksum, KnownValues)
{
	const bytes digits = dcsim::ascii("123456789");
	// The usual check value for this CRC with a start of 0xFFFF.
	EXPECT_EQ(checksum_crc_ccitt_uint16(digits.data(), 9), 0x29B1);
	// With no input the start value comes back unchanged, and the null pointer is not read.
	EXPECT_EQ(checksum_crc_ccitt_uint16(nullptr, 0), 0xFFFF);
	EXPECT_EQ(checksum_crc_ccitt_uint16(dcsim::hex("00").data(), 1), 0xE1F0);

	const unsigned char ff = 0xFF;
	// Adds the two halves of each byte: F + F = 0x1E.
	EXPECT_EQ(checksum_add_uint4(&ff, 1, 0), 0x1E);
	// The last argument is the start value: 0xF0 + 1 + 2 + 3 + 4 = 0xFA.
	EXPECT_EQ(checksum_add_uint4(dcsim::hex("12 34").data(), 2, 0xF0), 0xFA);
	EXPECT_EQ(checksum_add_uint8(digits.data(), 9, 0), (unsigned char)(0x1DD & 0xFF));
	// 0x10 + 0xFF + 0x02 = 0x111, of which the low 8 bits stay.
	EXPECT_EQ(checksum_add_uint8(dcsim::hex("FF 02").data(), 2, 0x10), 0x11);
	// Wraps at 16 bits: 65535 + 765 leaves 764.
	EXPECT_EQ(checksum_add_uint16(dcsim::hex("FF FF FF").data(), 3, 0xFFFF),
		  (0xFFFF + 3 * 0xFF) & 0xFFFF);
	// 0F and F0 give FF, and AA turns that into 55.
	EXPECT_EQ(checksum_xor_uint8(dcsim::hex("0F F0 AA").data(), 3, 0x00), 0x55);
	EXPECT_EQ(checksum_xor_uint8(dcsim::hex("0F").data(), 1, 0xFF), 0xF0);
}
