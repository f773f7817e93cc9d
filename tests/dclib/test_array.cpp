/*
 * Checks the array helpers on short byte strings whose results can be worked out by hand. Inputs
 * often come from dcsim::hex() and results go back through dcsim::to_hex(), so an expectation
 * reads as the bytes in memory order. Each test builds its own data and shares no state with the
 * others. Calls that must fail stand beside the working ones.
 */
#include "array.h"
#include "sim/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using dcsim::bytes;

TEST(DcArray, ByteOrderReadersAndWriters)
{
	const bytes d = dcsim::hex("12345678");
	EXPECT_EQ(array_uint16_be(d.data()), 0x1234u);
	EXPECT_EQ(array_uint16_le(d.data()), 0x3412u);
	EXPECT_EQ(array_uint24_be(d.data()), 0x123456u);
	EXPECT_EQ(array_uint24_le(d.data()), 0x563412u);
	EXPECT_EQ(array_uint32_be(d.data()), 0x12345678u);
	EXPECT_EQ(array_uint32_le(d.data()), 0x78563412u);
	// Each 16-bit word is big-endian, but the low word comes first: 12 34 then 56 78 gives
	// 0x56781234.
	EXPECT_EQ(array_uint32_word_be(d.data()), 0x56781234u);
	EXPECT_EQ(array_uint32_be(dcsim::hex("FFFFFFFE").data()), 0xFFFFFFFEu);
	for (unsigned int n = 0; n <= 4; ++n) {
		// Three bytes give 0x12345678 >> 8 = 0x123456. Zero bytes need their own case, as a shift
		// by 32 is undefined.
		EXPECT_EQ(array_uint_be(d.data(), n), n ? 0x12345678u >> (8 * (4 - n)) : 0u) << n;
		unsigned int le = 0;
		for (unsigned int i = 0; i < n; ++i)
			le |= (unsigned int)d[i] << (8 * i);
		EXPECT_EQ(array_uint_le(d.data(), n), le) << n;
	}
	unsigned char out[4] = {};
	// The top byte AB does not fit in 24 bits and is dropped; the fourth output byte keeps its
	// zero.
	array_uint24_be_set(out, 0xAB123456);
	EXPECT_EQ(dcsim::to_hex(out, 4), "12345600");
	array_uint32_le_set(out, 0xA1B2C3D4);
	EXPECT_EQ(dcsim::to_hex(out, 4), "D4C3B2A1");
}

TEST(DcArray, BcdEqualityAndReversal)
{
	EXPECT_EQ(bcd2dec(0x59), 59);
	EXPECT_EQ(bcd2dec(0x00), 0);
	// The high nibble counts tens and the low one units: 1 * 10 + 10 = 20.
	EXPECT_EQ(bcd2dec(0x1A), 20) << "nibbles are not checked";
	const bytes ff = dcsim::hex("FFFFFF");
	EXPECT_TRUE(array_isequal(ff.data(), 3, 0xFF));
	EXPECT_FALSE(array_isequal(ff.data(), 3, 0x00));
	EXPECT_TRUE(array_isequal(nullptr, 0, 0x00));
	bytes r = dcsim::hex("0102030405");
	array_reverse_bytes(r.data(), 5);
	EXPECT_EQ(dcsim::to_hex(r), "0504030201");
	bytes bits = dcsim::hex("01800F");
	// Bits are mirrored within each byte while the bytes keep their places, so 01 becomes 80.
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
	// The backward search returns the place just after the match: it starts at 10 and is two bytes
	// long, hence 12.
	EXPECT_EQ(array_search_backward(data.data(), 20, marker, 2), data.data() + 12);
	const unsigned char absent[] = {0x77};
	EXPECT_EQ(array_search_forward(data.data(), 20, absent, 1), nullptr);
	EXPECT_EQ(array_search_backward(data.data(), 20, absent, 1), nullptr);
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
	// Three bytes need six digits, so room for five is refused.
	EXPECT_EQ(array_convert_bin2hex(bin.data(), 3, hex, 5), -1);

	unsigned char out[3] = {};
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"01abFF", 6, out, 3), 0);
	EXPECT_EQ(dcsim::to_hex(out, 3), "01ABFF");
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"01abFF", 6, out, 2), -1);
	// Cleared first, so that the 7F found below can only come from the failing call.
	memset(out, 0, 3);
	EXPECT_EQ(array_convert_hex2bin((const unsigned char *)"7Fx0FF", 6, out, 3), -1);
	EXPECT_EQ(out[0], 0x7F) << "bytes before the bad digit are written";

	// Reading stops at the first character that is not a digit, or at the given length.
	EXPECT_EQ(array_convert_str2num((const unsigned char *)"0123x9", 6), 123u);
	EXPECT_EQ(array_convert_str2num((const unsigned char *)"98765", 3), 987u);
	EXPECT_EQ(array_convert_str2num((const unsigned char *)"x1", 2), 0u);
}
