/*
 * Checks the library's AES-128 CBC routines and its zero-padding helpers against published test
 * vectors and against OpenSSL with padding turned off. AES_Init sets the key that later
 * AES_Encrypt and AES_Decrypt calls use, so every test calls it before ciphering. The argument
 * order differs between the two calls: AES_Encrypt takes source then destination, while
 * AES_Decrypt takes destination then source. Both take the byte count before the IV. The same IV
 * buffer is passed to encryption and then to decryption, so the tests rely on neither call
 * changing it.
 */
#include "protocol/cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "tests/support/bytes.h"

namespace {

using quill::test::Bytes;
using quill::test::hex;

// Independent oracle: OpenSSL's AES-128-CBC without padding.
Bytes opensslCbc(bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &input)
{
    // The output holds one block more than the input because EVP may write up to a block beyond
    // it. With padding off, inputs must be whole blocks and the final call adds nothing, so the
    // result is trimmed to the bytes actually written.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(input.size() + 16);
    int length = 0, tail = 0;
    EVP_CipherUpdate(ctx, out.data(), &length, input.data(), static_cast<int>(input.size()));
    EVP_CipherFinal_ex(ctx, out.data() + length, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(length + tail);
    return out;
}

TEST(Cipher, Fips197Example)
{
    AES_Init(hex("000102030405060708090A0B0C0D0E0F").data());
    Bytes zeroIv(16, 0);
    Bytes block = hex("00112233445566778899AABBCCDDEEFF");
    AES_Encrypt(block.data(), block.data(), 16, zeroIv.data());
    EXPECT_EQ(block, hex("69C4E0D86A7B0430D8CDB78070B4C55A"));
    AES_Decrypt(block.data(), block.data(), 16, zeroIv.data());
    EXPECT_EQ(block, hex("00112233445566778899AABBCCDDEEFF"));
}

TEST(Cipher, Sp800_38aCbcExample)
{
    const Bytes plain = hex("6BC1BEE22E409F96E93D7E117393172A AE2D8A571E03AC9C9EB76FAC45AF8E51"
                            "30C81C46A35CE411E5FBC1191A0A52EF F69F2445DF4F9B17AD2B417BE66C3710");
    const Bytes cipher = hex("7649ABAC8119B246CEE98E9B12E9197D 5086CB9B507219EE95DB113A917678B2"
                             "73BED6B8E3C1743B7116E69E22229516 3FF1CAA1681FAC09120ECA307586E1A7");
    const Bytes iv = hex("000102030405060708090A0B0C0D0E0F");
    AES_Init(hex("2B7E151628AED2A6ABF7158809CF4F3C").data());
    Bytes out(plain.size());
    AES_Encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size()), iv.data());
    EXPECT_EQ(out, cipher);
    Bytes back(cipher.size());
    AES_Decrypt(back.data(), out.data(), static_cast<uint32_t>(out.size()), iv.data());
    EXPECT_EQ(back, plain);
}

TEST(Cipher, AgreesWithOpensslOnRandomKeysIvsAndLengths)
{
    std::mt19937 rng(20261212);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto &x : b)
            x = static_cast<uint8_t>(rng());
        return b;
    };
    // Plaintexts run from 0 to 39 blocks, so an empty input is covered too.
    for (int round = 0; round < 2000; round++) {
        Bytes key = randomBytes(16), iv = randomBytes(16);
        Bytes plain = randomBytes(16 * (rng() % 40));
        AES_Init(key.data());
        Bytes out(plain.size());
        AES_Encrypt(plain.data(), out.data(), static_cast<uint32_t>(plain.size()), iv.data());
        ASSERT_EQ(out, opensslCbc(true, key, iv, plain)) << "round " << round;
        // In place, output first.
        AES_Decrypt(out.data(), out.data(), static_cast<uint32_t>(out.size()), iv.data());
        ASSERT_EQ(out, plain) << "round " << round;
    }
}

TEST(Cipher, PartialBlocksAreLeftAsTheyAre)
{
    AES_Init(AES128_Key);
    Bytes plain(20);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i);
    Bytes iv(AES128_IVKey, AES128_IVKey + 16);

    // Encrypting works from the front: the 4 trailing bytes are copied.
    Bytes encrypted(20);
    AES_Encrypt(plain.data(), encrypted.data(), 20, AES128_IVKey);
    Bytes firstBlock(plain.begin(), plain.begin() + 16);
    EXPECT_EQ(Bytes(encrypted.begin(), encrypted.begin() + 16), opensslCbc(true, Bytes(AES128_Key, AES128_Key + 16), iv, firstBlock));
    EXPECT_EQ(Bytes(encrypted.begin() + 16, encrypted.end()), Bytes(plain.begin() + 16, plain.end()));

    // Decrypting counts blocks from the back: the 4 leading bytes are copied.
    Bytes decrypted(20);
    // The input here is the plaintext itself, treated as ciphertext. Only its last 16 bytes go
    // through the cipher, with the given IV as the chaining value.
    AES_Decrypt(decrypted.data(), plain.data(), 20, AES128_IVKey);
    Bytes lastBlock(plain.begin() + 4, plain.end());
    EXPECT_EQ(Bytes(decrypted.begin() + 4, decrypted.end()), opensslCbc(false, Bytes(AES128_Key, AES128_Key + 16), iv, lastBlock));
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + 4), Bytes(plain.begin(), plain.begin() + 4));
}

TEST(Cipher, ZeroPadding)
{
    struct Case {
        uint32_t length, padded;
    };
    // AES_add_zeros rounds up to the next multiple of 16 and always adds at least one byte: 5
    // gives 16 and 31 gives 32, while 16 gives 32 and 0 gives 16, each of those a whole block of
    // zeros.
    for (Case c : {Case{5, 16}, Case{16, 32}, Case{0, 16}, Case{31, 32}}) {
        Bytes buf(c.length + 16, 0xAA);
        EXPECT_EQ(AES_add_zeros(buf.data(), c.length), c.padded) << c.length;
        EXPECT_EQ(Bytes(buf.begin() + c.length, buf.begin() + c.padded), Bytes(c.padded - c.length, 0));
        if (c.length) {
            EXPECT_EQ(buf[c.length - 1], 0xAA) << "data before the padding is kept";
        }
    }
}

TEST(Cipher, DeleteZerosOnlyChecks)
{
    Bytes buf(32, 0);
    buf[10] = 7;
    // With the last 16 of 32 bytes zero, the check passes and returns 16. Every other case returns
    // 0, and the final check confirms that nothing is written.
    EXPECT_EQ(AES_delete_zeros(buf.data(), 32, 16), 16u);
    EXPECT_EQ(AES_delete_zeros(buf.data(), 32, 22), 0u);  // byte 10 differs
    EXPECT_EQ(AES_delete_zeros(buf.data(), 20, 4), 0u);   // not whole blocks
    EXPECT_EQ(AES_delete_zeros(nullptr, 32, 4), 0u);
    EXPECT_EQ(AES_delete_zeros(buf.data(), 16, 17), 0u);  // more than there is
    EXPECT_EQ(buf[10], 7);
}

}  // namespace
