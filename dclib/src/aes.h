#ifndef DCLIB_AES_H
#define DCLIB_AES_H

// AES-128 (FIPS-197): single blocks and cipher block chaining over buffers. Each call keeps its
// key schedule in its own working record, so calls may run on several threads at once.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 16-byte key and blocks; the input block is copied to output and transformed there.
void AES128_ECB_encrypt(const uint8_t *input, const uint8_t *key, uint8_t *output);
void AES128_ECB_decrypt(const uint8_t *input, const uint8_t *key, uint8_t *output);

// Whole 16-byte blocks of length (a shorter tail is left alone); key and iv are 16 bytes, and a
// call without them does nothing. Encryption combines each input block with the chaining value in
// place, so the caller's input is changed.
void AES128_CBC_encrypt_buffer(uint8_t *output, uint8_t *input, uint32_t length, const uint8_t *key,
			       const uint8_t *iv);
void AES128_CBC_decrypt_buffer(uint8_t *output, const uint8_t *input, uint32_t length, const uint8_t *key,
			       const uint8_t *iv);

#ifdef __cplusplus
}
#endif

#endif
