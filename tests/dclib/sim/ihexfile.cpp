/*
 * Builds Intel HEX records as text; line_with does the layout and checksum for the public
 * functions, which choose the address, type and bit flip.
 */
#include "sim/ihexfile.h"

namespace dcsim
{

namespace
{

std::string line_with(unsigned int address, unsigned int type, const bytes &data, unsigned int flip,
		      unsigned int *stored, unsigned int *expected)
{
	bytes raw = {(unsigned char)data.size(), (unsigned char)(address >> 8), (unsigned char)address,
		     (unsigned char)type};
	raw.insert(raw.end(), data.begin(), data.end());
	unsigned char sum = 0;
	for (unsigned char b : raw)
		sum = (unsigned char)(sum + b);
	// Brings the sum of the whole record to 0 modulo 256: a sum of 0x01 gives 0xFF, and 0 stays 0
	// through the cast.
	unsigned char checksum = (unsigned char)(0x100 - sum);
	if (expected)
		*expected = checksum;
	checksum ^= flip;
	if (stored)
		*stored = checksum;
	raw.push_back(checksum);
	return ":" + to_hex(raw) + "\r\n";
}

} // namespace

std::string ihex_line(unsigned int address, unsigned int type, const bytes &data)
{
	return line_with(address, type, data, 0, nullptr, nullptr);
}

std::string ihex_data(unsigned int address, const bytes &data)
{
	// Address 0x00012000 becomes an upper half of 00 01 and a data record at 2000.
	return ihex_line(0, 4, {(unsigned char)(address >> 24), (unsigned char)(address >> 16)}) +
	       ihex_line(address & 0xFFFF, 0, data);
}

std::string ihex_bad_checksum(unsigned int address, const bytes &data, unsigned int *stored,
			      unsigned int *expected)
{
	return line_with(address, 0, data, 0x01, stored, expected);
}

} // namespace dcsim
