/*
 * Checks frame building and its helpers: the seeded CRC-32 against zlib, the exact bytes of plain
 * frames, enciphered frames, size limits, the download counters that building a frame updates,
 * xorWithByte and the rate-line pattern. As decipherFrame reads it, a frame is a four-byte prefix
 * whose last byte carries the cipher mode, then a two-byte little-endian body length, the body,
 * and a little-endian CRC-32 of the body. Several checks depend on library globals and on the key
 * AES_Init sets, so each test sets what it reads.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>

#include "protocol/cipher.h"
#include "tests/support/bytes.h"

namespace {

using namespace quill::test;

ProtocolHead command(uint8_t group, uint8_t id, uint16_t dataLen, uint8_t encryptMode = 0)
{
    // The fourth and fifth fields are fixed at 1 here. The last field is the payload length, which
    // the builder reads from the head, not from the buffer.
    return ProtocolHead{group, id, encryptMode, 1, 1, dataLen};
}

uint32_t le32(const Bytes &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(FrameCrc, SeededCrc32)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // An empty run returns the seed unchanged, and table entries 1 and 255 match the reflected
    // CRC-32 table that zlib uses.
    EXPECT_EQ(HAL_RT_crc32(RT_CRC32_FRAME_SEED, abc, 3), 0x2EFFC81Eu);
    EXPECT_EQ(HAL_RT_crc32(RT_CRC32_FRAME_SEED, abc, 0), RT_CRC32_FRAME_SEED);
    EXPECT_EQ(RT_crc32tab[1], 0x77073096u);
    EXPECT_EQ(RT_crc32tab[255], 0x2D02EF8Du);
}

TEST(FrameCrc, AgreesWithZlibOnRandomBuffers)
{
    std::mt19937 rng(7);
    Bytes buf(70000);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    for (int round = 0; round < 3000; round++) {
        uint32_t offset = rng() % 64;  // unaligned starts
        uint32_t length = rng() % (round < 2000 ? 64 : 65536);
        uint32_t seed = round % 2 ? RT_CRC32_FRAME_SEED : rng();
        // zlib's crc32 treats its first argument as the CRC so far, so equal results mean the seed
        // continues a running CRC.
        uint32_t expected = static_cast<uint32_t>(crc32(seed, buf.data() + offset, length));
        ASSERT_EQ(HAL_RT_crc32(seed, buf.data() + offset, length), expected) << length;
        // The two-buffer form must equal a single pass over the joined buffers wherever the split
        // falls, including an empty first part.
        uint32_t split = length ? rng() % length : 0;
        ASSERT_EQ(HAL_RT_crc32_twoBuff(seed, buf.data() + offset, split, buf.data() + offset + split, length - split),
                  expected);
    }
}

// Long runs take a folding route where the processor has carry-less
// multiplication, short ones and the last few bytes the tables: every length
// around where they meet, each block count's tail, and every start within a
// block, split in two anywhere for the two-buffer form.
TEST(FrameCrc, LongAndShortRoutesAgreeWithZlibAtEveryLengthAndAlignment)
{
    std::mt19937 rng(11);
    Bytes buf(1200);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    for (uint32_t length = 0; length <= 1100; length++) {
        // Offsets cycle through 0 to 15, and lengths not divisible by 3 use the frame seed while
        // every third one uses a random seed.
        const uint32_t offset = length % 16, seed = length % 3 ? RT_CRC32_FRAME_SEED : rng();
        const uint32_t expected = static_cast<uint32_t>(crc32(seed, buf.data() + offset, length));
        ASSERT_EQ(HAL_RT_crc32(seed, buf.data() + offset, length), expected) << length;
        const uint32_t split = length ? rng() % length : 0;
        ASSERT_EQ(HAL_RT_crc32_twoBuff(seed, buf.data() + offset, split, buf.data() + offset + split, length - split),
                  expected)
            << length << " split at " << split;
    }
}

struct FrameCase {
    const char *name;
    ProtocolHead head;
    const char *payload;
    const char *frame;
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlainFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PlainFrameTest, BytesAreExact)
{
    const FrameCase &c = GetParam();
    Bytes payload = hex(c.payload);
    EXPECT_EQ(toHex(take(rtGetProtocolPack(c.head, payload.empty() ? nullptr : payload.data()))), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PlainFrameTest,
    ::testing::Values(FrameCase{"NoPayload", command(1, 3, 0), "", "A3 1E 1C 00 05 00 11 01 03 00 00 5F 3A B1 98"},
                      FrameCase{"OneByte", command(5, 7, 1), "05", "A3 1E 1C 00 06 00 11 05 07 01 00 05 FD BD 04 22"},
                      // Image data packets carry packet kind 0x10; the cipher byte keeps only the low nibble.
                      FrameCase{"KindAndCipherNibbles", ProtocolHead{5, 13, 0x13, 1, 0, 0}, "",
                                "A3 1E 1C 30 05 00 10 05 0D 00 00 B2 A9 2D 20"}),
    [](const auto &info) { return std::string(info.param.name); });

// Reads an enciphered frame back: checks its prefix and CRC, deciphers the body.
Bytes decipherFrame(const Bytes &frame)
{
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hex("A3 1E 1C 20"));
    // The length counts the body only, so the frame is that plus 10: four prefix bytes, two length
    // bytes and four CRC bytes.
    uint32_t length = frame[4] | frame[5] << 8;
    EXPECT_EQ(frame.size(), length + 10u);
    EXPECT_EQ(le32(frame, 6 + length), HAL_RT_crc32(RT_CRC32_FRAME_SEED, frame.data() + 6, length));
    Bytes body(frame.begin() + 6, frame.begin() + 6 + length);
    AES_Init(AES128_Key);
    AES_Decrypt(body.data(), body.data(), length, AES128_IVKey);
    return body;
}

TEST(EncipheredFrame, LengthsFollowThePadding)
{
    struct Case {
        uint16_t dataLen;
        size_t frameLength;
    };
    // The plain body is 5 bytes plus the payload, zero-padded the way AES_add_zeros pads, so a
    // full block still gains one more. So 11 gives 16, then 32 and a 42-byte frame; 0 and 10 give
    // 16 and 26; 27 gives 32, then 48 and 58.
    for (Case c : {Case{11, 42}, Case{0, 26}, Case{10, 26}, Case{26, 42}, Case{27, 58}}) {
        Bytes payload(c.dataLen, 0x5A);
        Bytes frame = take(rtGetProtocolPack(command(1, 2, c.dataLen, 2), payload.data()));
        EXPECT_EQ(frame.size(), c.frameLength) << c.dataLen;
    }
}

TEST(EncipheredFrame, BodyIsThePlainBodyZeroPaddedUnderTheCipher)
{
    std::mt19937 rng(3);
    for (uint16_t dataLen : {0, 1, 11, 12, 100, 8167}) {
        Bytes payload(dataLen);
        for (auto &b : payload)
            b = static_cast<uint8_t>(rng());
        Bytes plain = take(rtGetProtocolPack(command(5, 13, dataLen), payload.data()));
        Bytes frame = take(rtGetProtocolPack(command(5, 13, dataLen, 2), payload.data()));
        ASSERT_FALSE(frame.empty());
        Bytes body = decipherFrame(frame);
        // The plain frame's body sits between its six leading bytes and four CRC bytes; padding it
        // with zeros to the deciphered length gives what the cipher must have seen.
        Bytes expected(plain.begin() + 6, plain.end() - 4);
        expected.resize(body.size(), 0);
        EXPECT_EQ(body, expected) << dataLen;

        // The same ciphertext from OpenSSL.
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, AES128_Key, AES128_IVKey);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Bytes oracle(expected.size());
        int written = 0;
        // OpenSSL with padding off, run over the zero-padded body with the library's key and IV,
        // must give the same bytes; whole blocks need no final call.
        EVP_EncryptUpdate(ctx, oracle.data(), &written, expected.data(), static_cast<int>(expected.size()));
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(Bytes(frame.begin() + 6, frame.end() - 4), oracle) << dataLen;
    }
}

TEST(FrameLimits, BodiesTooLongForTheLengthFieldAreRefused)
{
    Bytes payload(65535, 1);
    struct Case {
        uint16_t dataLen;
        uint8_t encryptMode;
        bool built;
    };
    // The 16-bit length field caps the body at 65535: plain, 65530 plus 5 fits and 65531 does not.
    // Enciphered, 65514 pads from 65519 to 65520, while 65515 pads from 65520 to 65536.
    for (Case c : {Case{65530, 0, true}, Case{65531, 0, false}, Case{65535, 0, false}, Case{65514, 2, true},
                   Case{65515, 2, false}}) {
        SendPack pack = rtGetProtocolPack(command(5, 13, c.dataLen, c.encryptMode), payload.data());
        EXPECT_EQ(pack.data != nullptr, c.built) << c.dataLen << " mode " << int(c.encryptMode);
        if (pack.data) {
            Bytes frame = take(pack);
            uint32_t field = frame[4] | frame[5] << 8;
            EXPECT_EQ(frame.size(), field + 10u);
        }
    }
    // A payload length with no payload is refused too.
    SendPack missing = rtGetProtocolPack(command(5, 7, 1), nullptr);
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.length, 0u);
}

TEST(FrameLimits, Values)
{
    EXPECT_EQ(getMaxDataLengthOnePackage(), 8192u);
    EXPECT_EQ(getPrintImageOnePackage(), 3240u);
    EXPECT_EQ(getMaxWidthDot(), 2592u);
    // The package size follows pDownFileBuffLength when it is set directly. It is put back to 0 so
    // later tests start without a buffer size.
    pDownFileBuffLength = 768;
    EXPECT_EQ(getDownFileOnePackage(), 768u);
    pDownFileBuffLength = 0;
}

TEST(DownloadProgress, RecordedFromStartAndDataPackets)
{
    // Building a start frame (group 2, command 1) takes the total from payload bytes 8 to 11,
    // little-endian 0x1000 = 4096, and clears the current count. A data frame (command 3) takes
    // bytes 4 to 7, 0x400 = 1024.
    fileCurrentLength = 99;
    Bytes start = hex("01 02 03 04 05 06 07 08 00 10 00 00");
    freeSendPack(rtGetProtocolPack(command(2, 1, 12), start.data()));
    EXPECT_EQ(fileAllLength, 4096u);
    EXPECT_EQ(fileCurrentLength, 0u);

    Bytes data = hex("00 00 00 00 00 04 00 00 AA");
    freeSendPack(rtGetProtocolPack(command(2, 3, 9), data.data()));
    EXPECT_EQ(fileCurrentLength, 1024u);

    // Payloads too short to hold the field are not read past.
    Bytes shortStart = hex("01 02 03 04");
    freeSendPack(rtGetProtocolPack(command(2, 1, 4), shortStart.data()));
    freeSendPack(rtGetProtocolPack(command(2, 3, 4), shortStart.data()));
    EXPECT_EQ(fileAllLength, 4096u);
    EXPECT_EQ(fileCurrentLength, 1024u);

    // Other commands leave it alone.
    freeSendPack(rtGetProtocolPack(command(5, 3, 12), start.data()));
    freeSendPack(rtGetProtocolPack(command(2, 2, 9), hex("FF FF FF FF FF FF FF FF FF").data()));
    EXPECT_EQ(fileAllLength, 4096u);
    EXPECT_EQ(fileCurrentLength, 1024u);
}

TEST(XorWithByte, CopiesWithKey)
{
    Bytes input = hex("00 0F F0 FF");
    uint8_t *out = xorWithByte(input.data(), 4, 0x5A);
    ASSERT_NE(out, input.data());
    EXPECT_EQ(Bytes(out, out + 4), hex("5A 55 AA A5"));
    std::free(out);
    // A zero length returns the input pointer itself, not a copy, so only nonzero-length results
    // are freed.
    EXPECT_EQ(xorWithByte(input.data(), 0, 0x5A), input.data());
}

TEST(RateLine, Patterns)
{
    struct Case {
        uint32_t width, lines;
        double rate;
        const char *bytes;
    };
    const Case cases[] = {
        {10, 1, 1.0, "FF FF"},
        {8, 2, 0.5, "F8 7C"},
        {8, 8, 0.125, "80 40 20 10 08 04 02 01"},
        {16, 1, 0.05, "00 00"},
        {16, 1, -1.0, "00 00"},
        // Diagonal stripes wrapping round within each run of ten: line 9 sets
        // columns 9, 0, 1 of the first run and 10, 11 of the second.
        {16, 10, 0.3, "E0 38 70 1C 38 0E 1C 07 0E 03 07 01 03 80 01 C0 80 E0 C0 70"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toHex(take(rtGetRateLinePack(c.width, c.lines, c.rate))), c.bytes) << c.width << "x" << c.lines << " @ " << c.rate;

    SendPack empty = rtGetRateLinePack(0, 5, 1.0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(rtGetRateLinePack(UINT32_MAX, UINT32_MAX, 1.0).data, nullptr);  // too big to describe
}

}  // namespace
