/*
 * Builds the printer's outgoing frames and computes the CRC-32 they carry. rtGetProtocolPack first
 * records file-download progress in the shared globals, then HAL_RT_Protocol_PacketBuid lays out
 * the header and payload, enciphers the body when asked and appends the CRC. The CRC runs eight
 * bytes at a time through tables derived at compile time from RT_crc32tab. On x86-64 GCC-style
 * builds, long runs instead go through carry-less multiplication when the processor supports it.
 * The remaining functions report fixed protocol limits and the download package size.
 */
#include "protocol/frame.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "protocol/cipher.h"
#include "protocol/little_endian.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Only x86-64 builds with a GCC-compatible compiler get the folded path; every other build uses
// the tables alone, with the same results.
#define QUILL_FOLDED_CRC 1
#endif

extern "C" {
// Total file size, taken from bytes 8 to 11 of a group 2 command 1 payload; that same payload
// resets fileCurrentLength to 0.
uint32_t fileAllLength = 0;
// Bytes sent so far, taken from bytes 4 to 7 of a group 2 command 3 payload.
uint32_t fileCurrentLength = 0;
// Starts at 0, so getDownFileOnePackage reports 0 until something stores the printer's buffer size
// here.
uint32_t pDownFileBuffLength = 0;
}

// extern "C" and constexpr together: the table has C linkage for callers and
// is a constant expression for the slice tables below.
extern "C" constexpr uint32_t RT_crc32tab[256] = {
    0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F,
    0xE963A535, 0x9E6495A3, 0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988,
    0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
    0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
    0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9,
    0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
    0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C,
    0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
    0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
    0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924,
    0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D, 0x76DC4190, 0x01DB7106,
    0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
    0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D,
    0x91646C97, 0xE6635C01, 0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E,
    0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
    0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
    0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7,
    0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
    0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA,
    0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
    0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
    0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A,
    0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683, 0xE3630B12, 0x94643B84,
    0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
    0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB,
    0x196C3671, 0x6E6B06E7, 0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC,
    0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
    0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
    0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55,
    0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
    0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28,
    0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
    0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
    0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38,
    0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242,
    0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
    0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69,
    0x616BFFD3, 0x166CCF45, 0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2,
    0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
    0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
    0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693,
    0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
    0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};

namespace {

using quill::loadLe32;
using quill::putLe16;
using quill::putLe32;

// Eight tables let one loop step consume two 32-bit little-endian words.
constexpr int kSlices = 8;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

// tables[0] is the classic byte-at-a-time table (IEEE 802.3, reflected
// 0xEDB88320); tables[k][b] is the register after byte b followed by k zero
// bytes, so eight bytes fold into the register with eight independent look-ups.
constexpr CrcTables makeCrcTables()
{
    // Value-initialised, so every entry is zero before it is filled in.
    CrcTables tables{};
    for (uint32_t byte = 0; byte < 256; byte++)
        tables[0][byte] = RT_crc32tab[byte];
    for (int k = 1; k < kSlices; k++) {
        for (uint32_t byte = 0; byte < 256; byte++) {
            uint32_t prev = tables[k - 1][byte];
            // Advancing the register by one zero byte: the low byte indexes the base table and the
            // rest shifts down, so each tables[k] extends tables[k - 1] by one more zero byte.
            tables[k][byte] = (prev >> 8) ^ tables[0][prev & 0xFF];
        }
    }
    return tables;
}

// Computed at compile time, so no start-up work or lazy initialisation is needed.
constexpr CrcTables kCrcTables = makeCrcTables();

#if QUILL_FOLDED_CRC
// The register over a whole number of 16-byte blocks, at least four, by
// carry-less multiplication (PCLMULQDQ, chosen at run time): four blocks are
// folded forward 64 bytes at a time, then into one, then reduced to 32 bits
// (Barrett). The constants are powers of x modulo the bit-reflected
// polynomial, shifted left by one: x^(512+32) and x^(512-32) fold 64 bytes,
// x^(128+32) and x^(128-32) one block, x^64 halves it; then the polynomial
// and its Barrett quotient x^64 / P.
#define QUILL_CLMUL __attribute__((target("pclmul,sse4.1")))

// Unaligned load, so the data pointer needs no 16-byte alignment.
QUILL_CLMUL inline __m128i load(const uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// a's two halves times the constants' matching halves, plus the next data.
QUILL_CLMUL inline __m128i fold(__m128i a, __m128i k, __m128i next)
{
    // Selector 0x00 multiplies the low 64-bit halves and 0x11 the high halves; their XOR is the
    // old block moved 64 or 16 bytes forward.
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

// Requires count to be a multiple of 16 and at least 64; crcUpdate guarantees both by passing
// count & ~15 only when count is at least 256.
QUILL_CLMUL uint32_t crcFolded(uint32_t reg, const uint8_t *p, size_t count)
{
    const __m128i fold4 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i fold1 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i half = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    // The incoming register enters by XOR into the first four data bytes, as the table loop does
    // with lo.
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    // Four independent accumulators keep four multiplications in flight per 64-byte step.
    count -= 64;
    for (; count >= 64; p += 64, count -= 64) {
        x1 = fold(x1, fold4, load(p));
        x2 = fold(x2, fold4, load(p + 16));
        x3 = fold(x3, fold4, load(p + 32));
        x4 = fold(x4, fold4, load(p + 48));
    }
    // The four accumulators collapse into x1 in data order, each one block apart.
    x1 = fold(x1, fold1, x2);
    x1 = fold(x1, fold1, x3);
    x1 = fold(x1, fold1, x4);
    // Blocks left over after the last whole 64 bytes are folded one at a time, e.g. 288 bytes take
    // four 64-byte steps and then 2 single blocks.
    for (; count >= 16; p += 16, count -= 16)
        x1 = fold(x1, fold1, load(p));

    // 128 bits to 64, then to 32 plus the 32 that wait for the reduction.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, fold1, 0x10));
    // Multiplying the low 32 bits by x^64 leaves a 64-bit value, half of which goes on to the
    // reduction below.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), half, 0x00));
    // Barrett reduction: the quotient estimate and its product with the polynomial cancel the high
    // part, leaving the 32-bit remainder in lane 1.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

// Checked once during static initialisation; both features are needed because crcFolded is
// compiled for pclmul and sse4.1.
const bool kFoldedCrc = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

// Runs the raw (uncomplemented) register over the bytes.
uint32_t crcUpdate(uint32_t reg, const uint8_t *p, uint32_t count)
{
#if QUILL_FOLDED_CRC
    // Below a few blocks the set-up costs more than the tables.
    if (count >= 256 && kFoldedCrc) {
        // Whole 16-byte blocks only, e.g. 300 bytes fold 288 and leave 12 for the tables: one
        // 8-byte step and 4 single bytes.
        const uint32_t blocks = count & ~15u;
        reg = crcFolded(reg, p, blocks);
        p += blocks;
        count -= blocks;
    }
#endif
    const auto &t = kCrcTables;
    while (count >= 8) {
        // The register is XORed into the first four bytes; the byte at offset 0 still has seven
        // bytes after it, hence t[7], while the last byte uses t[0].
        uint32_t lo = loadLe32(p) ^ reg;
        uint32_t hi = loadLe32(p + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        count -= 8;
    }
    // Fewer than eight bytes remain here, handled with the classic byte-at-a-time step.
    while (count--)
        reg = t[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

// 3 magic bytes, the cipher byte, the 2-byte length and the 5-byte inner header.
constexpr uint32_t kHeaderSize = 11;     // magic, cipher byte, body length, inner header
constexpr uint32_t kInnerHeaderSize = 5;  // kind, group, command, payload length
constexpr uint32_t kCrcSize = 4;
// The body length is stored in 16 bits, so a plain payload can hold at most 65530 bytes.
constexpr uint32_t kMaxLengthField = 0xFFFF;

// Progress is recorded from the outgoing payload, before the frame is built, so it changes even
// when building then fails.
void recordDownloadProgress(const ProtocolHead &head, const uint8_t *data)
{
    if (head.cmdGroup != 2)
        return;
    // Payloads too short to hold the field are ignored and leave the counters as they were.
    if (head.cmdId == 1 && head.dataLen >= 12) {
        fileAllLength = loadLe32(data + 8);
        fileCurrentLength = 0;
    } else if (head.cmdId == 3 && head.dataLen >= 8) {
        fileCurrentLength = loadLe32(data + 4);
    }
}

}  // namespace

extern "C" {


// Complementing on entry and exit gives zlib's chaining: passing one call's result as the next
// seed equals a single call over both buffers.
uint32_t HAL_RT_crc32(uint32_t seed, const uint8_t *buf, uint32_t count)
{
    if (count == 0 || !buf)
        return seed;
    // The checks above run before any read of buf, so a null buffer with count 0 also just returns
    // the seed.
    return ~crcUpdate(~seed, buf, count);
}

uint32_t HAL_RT_crc32_twoBuff(uint32_t seed, const uint8_t *first, uint32_t firstCount, const uint8_t *second,
                              uint32_t secondCount)
{
    // A missing buffer with a zero count is accepted and simply skipped.
    if ((firstCount && !first) || (secondCount && !second))
        return seed;
    uint32_t reg = ~seed;
    if (firstCount)
        reg = crcUpdate(reg, first, firstCount);
    if (secondCount)
        reg = crcUpdate(reg, second, secondCount);
    return ~reg;
}

// Header bytes are fixed: A3 1E 1C, then the cipher mode in the high nibble (0x20 when
// enciphered).
uint8_t *HAL_RT_Protocol_PacketBuid(ProtocolHead head, const uint8_t *data, int32_t *length)
{
    if (!length)
        return nullptr;
    *length = 0;
    // For example, a 3-byte payload gives a length field of 8 and a plain frame of 11 + 3 + 4 = 18
    // bytes.
    const uint32_t bodyLength = kInnerHeaderSize + head.dataLen;
    const bool encrypted = head.encryptMode == 2;
    // Enciphered bodies always gain 1 to 16 bytes of padding.
    const uint32_t fieldLength = encrypted ? (bodyLength / 16 + 1) * 16 : bodyLength;
    // Enciphered, a body of 15 pads to 16 and a body of 16 pads to 32; the largest accepted body
    // is 65519, which pads to 65520.
    if (fieldLength > kMaxLengthField || (head.dataLen > 0 && !data))
        return nullptr;

    uint8_t header[kHeaderSize] = {0xA3, 0x1E, 0x1C, static_cast<uint8_t>((head.encryptMode & 0x0F) << 4)};
    // Written as the plain body length; the enciphered path overwrites it below with the padded
    // length.
    putLe16(header + 4, bodyLength);
    header[6] = static_cast<uint8_t>(head.typeHigh * 16 + head.typeLow);
    header[7] = head.cmdGroup;
    header[8] = head.cmdId;
    putLe16(header + 9, head.dataLen);

    if (!encrypted) {
        uint32_t frameLength = kHeaderSize + head.dataLen + kCrcSize;
        auto *frame = static_cast<uint8_t *>(std::malloc(frameLength));
        if (!frame)
            return nullptr;
        // The plain CRC covers only the inner header and payload, not the magic, cipher or length
        // bytes.
        uint32_t crc = HAL_RT_crc32_twoBuff(RT_CRC32_FRAME_SEED, header + 6, kInnerHeaderSize, data, head.dataLen);
        std::memcpy(frame, header, kHeaderSize);
        if (head.dataLen)
            std::memcpy(frame + kHeaderSize, data, head.dataLen);
        putLe32(frame + kHeaderSize + head.dataLen, crc);
        *length = static_cast<int32_t>(frameLength);
        return frame;
    }

    // Enciphered: A3 1E 1C 20, L, the zero-padded body enciphered, CRC over
    // the ciphertext. The frame buffer doubles as the cipher's work area.
    const uint32_t prefix = kHeaderSize - kInnerHeaderSize;
    // The enciphered frame omits the plain inner header from its prefix: 6 bytes, then the padded
    // body, then the CRC.
    const uint32_t frameLength = prefix + fieldLength + kCrcSize;
    auto *frame = static_cast<uint8_t *>(std::malloc(frameLength));
    if (!frame)
        return nullptr;
    uint8_t *body = frame + prefix;
    std::memcpy(body, header + prefix, kInnerHeaderSize);
    if (head.dataLen)
        std::memcpy(body + kInnerHeaderSize, data, head.dataLen);
    AES_Init(AES128_Key);
    const uint32_t padded = AES_add_zeros(body, bodyLength);
    AES_Encrypt(body, body, padded, AES128_IVKey);
    // The length field is set from the count returned by the padding step before the prefix is
    // copied into the frame.
    putLe16(header + 4, padded);
    std::memcpy(frame, header, prefix);
    // Enciphered, the CRC covers the ciphertext, so a receiver can check it before deciphering.
    putLe32(body + padded, HAL_RT_crc32(RT_CRC32_FRAME_SEED, body, padded));
    *length = static_cast<int32_t>(frameLength);
    return frame;
}

SendPack rtGetProtocolPack(ProtocolHead head, const uint8_t *data)
{
    if (data)
        recordDownloadProgress(head, data);
    SendPack pack = rtGetEmptyProtocolPack();
    int32_t length = 0;
    pack.data = HAL_RT_Protocol_PacketBuid(head, data, &length);
    // A failed build leaves data null and length 0, which is the empty pack.
    pack.length = pack.data ? static_cast<uint32_t>(length) : 0;
    return pack;
}

SendPack rtGetEmptyProtocolPack(void)
{
    return SendPack{nullptr, 0};
}

void freeSendPack(SendPack pack)
{
    // std::free accepts null, so the empty pack is released without a check.
    std::free(pack.data);
}

uint32_t getMaxDataLengthOnePackage(void)
{
    return 8192;
}

uint32_t getPrintImageOnePackage(void)
{
    // 3240 bytes is exactly ten full-width lines: 2592 dots / 8 = 324 bytes per line.
    return 3240;
}

uint32_t getMaxWidthDot_l(void)
{
    return 2592;
}

uint32_t getMaxWidthDot(void)
{
    return getMaxWidthDot_l();
}

uint32_t getDownFileOnePackage(void)
{
    // The download package size in bytes, read straight from the shared global.
    return pDownFileBuffLength;
}

uint8_t *xorWithByte(uint8_t *buf, uint32_t count, uint8_t key)
{
    if (count == 0)
        return buf;
    if (!buf)
        return nullptr;
    // For a non-zero count the input is left untouched and the caller owns and frees the copy; for
    // a count of 0 the same pointer comes back, so it must not be freed as a copy.
    auto *out = static_cast<uint8_t *>(std::malloc(count));
    if (!out)
        return nullptr;
    for (uint32_t i = 0; i < count; i++)
        out[i] = buf[i] ^ key;
    return out;
}

}  // extern "C"
