// AES-128 (FIPS-197) in CBC mode with zero padding: the cipher of enciphered
// frame bodies, in both directions.
#ifndef QUILL_PROTOCOL_CIPHER_H
#define QUILL_PROTOCOL_CIPHER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The packet key and IV built into the printer. Every frame is enciphered on
// its own, its CBC chain starting from this IV.
extern const uint8_t AES128_Key[16];
extern const uint8_t AES128_IVKey[16];

// The key schedule of the last AES_Init: 11 round keys of 16 bytes.
extern uint8_t g_roundKeyTable[176];

void AES_Init(const uint8_t key[16]);

// Copies len bytes of in to out (when they differ), then encrypts the first
// len / 16 whole blocks of out in place; trailing bytes are copied as they are.
void AES_Encrypt(const uint8_t *in, uint8_t *out, uint32_t len, const uint8_t iv[16]);

// Note the argument order: output first, unlike AES_Encrypt. Copies in to out
// (when they differ), then decrypts the last len / 16 whole blocks of out in
// place, so a leading remainder of len % 16 bytes is left untouched.
void AES_Decrypt(uint8_t *out, const uint8_t *in, uint32_t len, const uint8_t iv[16]);

// Pads buf from len up to the next multiple of 16 with zeros, adding a whole
// zero block when len already is one. buf needs 16 spare bytes after len.
// Returns the padded length.
uint32_t AES_add_zeros(uint8_t *buf, uint32_t len);

// Returns len - count when buf holds whole blocks and its last count bytes all
// equal its final byte; otherwise 0. Changes nothing.
uint32_t AES_delete_zeros(const uint8_t *buf, uint32_t len, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
