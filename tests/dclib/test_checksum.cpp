/*
 * Checks the CRC, additive and XOR checksum functions against fixed values, covering empty input,
 * start values and sums that overflow their width.
 */
#include "checksum.h"
#include "sim/bytes.h"

#include <gtest/gtest.h>

using dcsim::bytes;

TEST(DcChecksum, KnownValues)
{
	const bytes digits = dcsim::ascii("123456789");
	EXPECT_EQ(checksum_crc_ccitt_uint16(digits.data(), 9), 0x29B1);
	EXPECT_EQ(checksum_crc_ccitt_uint16(nullptr, 0), 0xFFFF);
	EXPECT_EQ(checksum_crc_ccitt_uint16(dcsim::hex("00").data(), 1), 0xE1F0);

	const unsigned char ff = 0xFF;
	// The byte counts as two nibbles: 15 + 15 = 30, or 0x1E.
	EXPECT_EQ(checksum_add_uint4(&ff, 1, 0), 0x1E);
	EXPECT_EQ(checksum_add_uint4(dcsim::hex("12 34").data(), 2, 0xF0), 0xFA);
	EXPECT_EQ(checksum_add_uint8(digits.data(), 9, 0), (unsigned char)(0x1DD & 0xFF));
	EXPECT_EQ(checksum_add_uint8(dcsim::hex("FF 02").data(), 2, 0x10), 0x11);
	// The sum 0x102FC loses its carry and leaves 0x02FC.
	EXPECT_EQ(checksum_add_uint16(dcsim::hex("FF FF FF").data(), 3, 0xFFFF),
		  (0xFFFF + 3 * 0xFF) & 0xFFFF);
	EXPECT_EQ(checksum_xor_uint8(dcsim::hex("0F F0 AA").data(), 3, 0x00), 0x55);
	EXPECT_EQ(checksum_xor_uint8(dcsim::hex("0F").data(), 1, 0xFF), 0xF0);
}
