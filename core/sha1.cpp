#include "core/sha1.h"

#include <new>

// libcrypto's plain digest calls: they use the processor's SHA instructions, and the generic
// interface looks the algorithm up on first use, which costs more than hashing a small text.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

static_assert(sizeof(SHA_CTX) <= sizeof(sha1_ctx::state) && alignof(SHA_CTX) <= 8,
	      "sha1_ctx holds libcrypto's state");

// The plain SHA-1 calls cannot fail: they only compute.
void sha1_init(struct sha1_ctx *ctx)
{
	SHA1_Init(new (ctx->state) SHA_CTX);
}

void sha1_update(struct sha1_ctx *ctx, const void *data, size_t len)
{
	SHA1_Update(std::launder(reinterpret_cast<SHA_CTX *>(ctx->state)), data, len);
}

void sha1_final(unsigned char hash[20], struct sha1_ctx *ctx)
{
	SHA1_Final(hash, std::launder(reinterpret_cast<SHA_CTX *>(ctx->state)));
}

void sha1(const void *data, size_t len, unsigned char hash[20])
{
	SHA1((const unsigned char *)data, len, hash);
}
