#ifndef CORE_LE_BYTES_H
#define CORE_LE_BYTES_H

// Little-endian numbers of foreign binary logs. The caller has checked that the bytes are there.

#include <stdint.h>

static inline uint16_t le16(const unsigned char *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#endif
