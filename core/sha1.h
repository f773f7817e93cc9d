// SHA-1 (FIPS 180-4), in pieces or in one call: the one digest of the program, for git's object
// ids and index checksum as for the ids made from a hash.
#ifndef CORE_SHA1_H
#define CORE_SHA1_H

#include <stddef.h>

// libcrypto's state, kept opaque so that its names stay out of the includers.
struct sha1_ctx {
	alignas(8) unsigned char state[96];
};

void sha1_init(struct sha1_ctx *ctx);
void sha1_update(struct sha1_ctx *ctx, const void *data, size_t len);
void sha1_final(unsigned char hash[20], struct sha1_ctx *ctx);

void sha1(const void *data, size_t len, unsigned char hash[20]);

#endif
