/*
 * C-callable checksum routines over a byte range, where an empty range returns init, or 0xFFFF for
 * the CRC.
 */
#ifndef DCLIB_CHECKSUM_H
#define DCLIB_CHECKSUM_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char checksum_add_uint4(const unsigned char data[], unsigned int size, unsigned char init);
unsigned char checksum_add_uint8(const unsigned char data[], unsigned int size, unsigned char init);
// Sums single bytes, not 16-bit words; only the result is 16 bits wide.
unsigned short checksum_add_uint16(const unsigned char data[], unsigned int size, unsigned short init);
unsigned char checksum_xor_uint8(const unsigned char data[], unsigned int size, unsigned char init);
// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection, no final xor.
unsigned short checksum_crc_ccitt_uint16(const unsigned char data[], unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
