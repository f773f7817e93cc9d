/*
 * Checksums over byte ranges: plain sums, an xor and a table-driven CRC. The sums and the xor take
 * a start value, so a range can be processed in pieces by passing the previous result back in; the
 * CRC starts afresh on each call.
 */
#include "checksum.h"

namespace
{

struct crc_table_t {
	unsigned short entry[256];
};

constexpr crc_table_t make_crc_ccitt_table()
{
	crc_table_t table{};
	for (unsigned int i = 0; i < 256; ++i) {
		unsigned int crc = i << 8;
		// Bits above 15 may pile up here, since only bit 15 is tested and the mask below drops the
		// rest. For i = 1, seven shifts reach 0x8000 and the eighth step leaves 0x1021.
		for (int bit = 0; bit < 8; ++bit)
			crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
		table.entry[i] = (unsigned short)(crc & 0xFFFF);
	}
	return table;
}

constexpr auto crc_ccitt_table = make_crc_ccitt_table();

} // namespace

extern "C" unsigned char checksum_add_uint4(const unsigned char data[], unsigned int size, unsigned char init)
{
	unsigned int crc = init;
	// Each byte adds its two halves: 0x3A adds 3 + 10 = 13.
	for (unsigned int i = 0; i < size; ++i)
		crc += ((data[i] & 0xF0u) >> 4) + (data[i] & 0x0Fu);
	return (unsigned char)(crc & 0xFF);
}

extern "C" unsigned char checksum_add_uint8(const unsigned char data[], unsigned int size, unsigned char init)
{
	unsigned int crc = init;
	for (unsigned int i = 0; i < size; ++i)
		crc += data[i];
	return (unsigned char)(crc & 0xFF);
}

extern "C" unsigned short checksum_add_uint16(const unsigned char data[], unsigned int size,
					      unsigned short init)
{
	unsigned int crc = init;
	for (unsigned int i = 0; i < size; ++i)
		crc += data[i];
	return (unsigned short)(crc & 0xFFFF);
}

extern "C" unsigned char checksum_xor_uint8(const unsigned char data[], unsigned int size, unsigned char init)
{
	unsigned int crc = init;
	for (unsigned int i = 0; i < size; ++i)
		crc ^= data[i];
	return (unsigned char)(crc & 0xFF);
}

extern "C" unsigned short checksum_crc_ccitt_uint16(const unsigned char data[], unsigned int size)
{
	unsigned int crc = 0xFFFF;
	for (unsigned int i = 0; i < size; ++i)
		crc = ((crc << 8) ^ crc_ccitt_table.entry[((crc >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
	return (unsigned short)crc;
}
