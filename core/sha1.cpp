#include "core/sha1.h"

#include <string.h>

static inline uint32_t rol(uint32_t x, int n)
{
	return (x << n) | (x >> (32 - n));
}

static inline uint32_t get_be32(const unsigned char *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline void put_be32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)(v >> 24);
	p[1] = (unsigned char)(v >> 16);
	p[2] = (unsigned char)(v >> 8);
	p[3] = (unsigned char)v;
}

static void compress(uint32_t H[5], const unsigned char *block)
{
	uint32_t W[80];
	for (int t = 0; t < 16; t++)
		W[t] = get_be32(block + 4 * t);
	for (int t = 16; t < 80; t++)
		W[t] = rol(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

	uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
	for (int t = 0; t < 80; t++) {
		uint32_t f, k;
		if (t < 20) {
			f = (b & c) | (~b & d);
			k = 0x5a827999;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1;
		} else if (t < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8f1bbcdc;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6;
		}
		uint32_t temp = rol(a, 5) + f + e + k + W[t];
		e = d;
		d = c;
		c = rol(b, 30);
		b = a;
		a = temp;
	}
	H[0] += a;
	H[1] += b;
	H[2] += c;
	H[3] += d;
	H[4] += e;
}

void blk_SHA1_Init(blk_SHA_CTX *ctx)
{
	ctx->size = 0;
	ctx->H[0] = 0x67452301;
	ctx->H[1] = 0xefcdab89;
	ctx->H[2] = 0x98badcfe;
	ctx->H[3] = 0x10325476;
	ctx->H[4] = 0xc3d2e1f0;
	memset(ctx->W, 0, sizeof(ctx->W));
}

void blk_SHA1_Update(blk_SHA_CTX *ctx, const void *data, uint64_t len)
{
	const unsigned char *p = (const unsigned char *)data;
	unsigned int used = (unsigned int)(ctx->size & 63);
	unsigned char *partial = (unsigned char *)ctx->W;

	ctx->size += len;
	if (used) {
		uint64_t take = 64 - used;
		if (take > len)
			take = len;
		memcpy(partial + used, p, (size_t)take);
		p += take;
		len -= take;
		used += (unsigned int)take;
		if (used < 64)
			return;
		compress(ctx->H, partial);
	}
	// Whole blocks straight from the caller's bytes.
	while (len >= 64) {
		compress(ctx->H, p);
		p += 64;
		len -= 64;
	}
	if (len)
		memcpy(partial, p, (size_t)len);
}

void blk_SHA1_Final(unsigned char hashout[20], blk_SHA_CTX *ctx)
{
	static const unsigned char pad[64] = {0x80};
	unsigned char length[8];
	uint64_t bits = ctx->size << 3;
	for (int i = 0; i < 8; i++)
		length[i] = (unsigned char)(bits >> (56 - 8 * i));
	unsigned int used = (unsigned int)(ctx->size & 63);
	blk_SHA1_Update(ctx, pad, 1 + (63 & (55 - used)));
	blk_SHA1_Update(ctx, length, 8);
	for (int i = 0; i < 5; i++)
		put_be32(hashout + 4 * i, ctx->H[i]);
}

void SHA1(const void *data, size_t len, unsigned char hash[20])
{
	blk_SHA_CTX ctx;
	blk_SHA1_Init(&ctx);
	blk_SHA1_Update(&ctx, data, len);
	blk_SHA1_Final(hash, &ctx);
}
