#include "protocol/reply_decoder.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

#include "protocol/trace.h"
#include "protocol/cipher.h"
#include "protocol/frame.h"

extern "C" {
RTCmdDecodeInfo gstRTCmdDecodeInfo;
RTCmdDecodeJsonInfo gstRTCmdDecodeJsonInfo;
}

namespace {

enum State : uint8_t { kHunt, kMagic1, kMagic2, kCipher, kLength, kBody, kCrc };

constexpr uint8_t kReplyWaiting = 0x01;
constexpr int32_t kEnciphered = 2;
constexpr uint16_t kInnerHeader = 5;
constexpr uint32_t kCipherBlock = 16;

// The last delivered reply had no data that fits its body.
bool g_malformed = false;
// The low byte of a body length being read.
uint8_t g_lengthLow = 0;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

void startCrc(RTCmdDecodeInfo &d)
{
    d.state = kCrc;
    d.byteCounter = 0;
    d.receivedCrc = 0;
}

}  // namespace

extern "C" {

void HAL_RTDecodeReset(void)
{
    gstRTCmdDecodeInfo.state = kHunt;
    gstRTCmdDecodeInfo.byteCounter = 0;
}

void HAL_RT_Packet_Decode(uint8_t byte)
{
    RTCmdDecodeInfo &d = gstRTCmdDecodeInfo;
    rtPrintf("%d-%x\r\n", d.state, byte);
    switch (d.state) {
    case kHunt:
        if (byte == 0xA3)
            d.state = kMagic1;
        break;
    case kMagic1:
        d.state = byte == 0x1E ? kMagic2 : kHunt;
        break;
    case kMagic2:
        d.state = byte == 0x1C ? kCipher : kHunt;
        break;
    case kCipher:
        d.cipherFlag = byte >> 4;
        d.byteCounter = 0;
        d.state = kLength;
        break;
    case kLength: {
        if (d.byteCounter == 0) {
            g_lengthLow = byte;
            d.byteCounter = 1;
            break;
        }
        // The length is taken only once it is known to fit: a reply still
        // waiting keeps its own until a frame that can be read replaces it.
        const auto length = static_cast<uint16_t>(g_lengthLow | byte << 8);
        if (length > RT_DECODE_MAX_BODY) {
            d.errorCode = RT_DECODE_ERROR_LENGTH;
            HAL_RTDecodeReset();
            break;
        }
        d.bodyLength = length;
        // Cleared for an empty body too, so that no earlier reply's bytes
        // can pass for this one's. A reply still waiting loses its data
        // here, so it is no longer waiting: what the buffer holds from now
        // on has passed no CRC check until this frame's own CRC matches.
        std::memset(d.data, 0, sizeof d.data);
        d.flags &= static_cast<uint8_t>(~kReplyWaiting);
        if (d.bodyLength == 0) {
            d.crcStart = RT_CRC32_FRAME_SEED;
            d.computedCrc = d.crcStart;
            startCrc(d);
        } else {
            d.byteCounter = 0;
            d.state = kBody;
        }
        break;
    }
    case kBody:
        d.data[d.byteCounter++] = byte;
        if (d.byteCounter == d.bodyLength) {
            d.crcStart = RT_CRC32_FRAME_SEED;
            d.computedCrc = HAL_RT_crc32(d.crcStart, d.data, d.bodyLength);
            startCrc(d);
        }
        break;
    case kCrc:
        d.receivedCrc |= static_cast<uint32_t>(byte) << (8 * d.byteCounter);
        if (++d.byteCounter == 4) {
            if (d.receivedCrc == d.computedCrc)
                d.flags |= kReplyWaiting;
            else
                d.errorCode = RT_DECODE_ERROR_CRC;
            HAL_RTDecodeReset();
        }
        break;
    default:
        HAL_RTDecodeReset();
        break;
    }
}

uint8_t HAL_RT_AckToAPP_Process(void)
{
    RTCmdDecodeInfo &d = gstRTCmdDecodeInfo;
    if (!(d.flags & kReplyWaiting))
        return 0;
    const uint16_t p = d.bodyLength;
    const bool enciphered = d.cipherFlag == kEnciphered;
    // An enciphered body is whole cipher blocks; anything else cannot be
    // deciphered into a reply.
    const bool wholeBlocks = p % kCipherBlock == 0;
    if (enciphered && wholeBlocks) {
        AES_Init(AES128_Key);
        AES_Decrypt(d.data, d.data, p, AES128_IVKey);
        rtPrintf("decode-> ");
        for (uint16_t i = 0; i < p; i++)
            rtPrintf("%02x ", d.data[i]);
        rtPrintf("\r\n");
    }
    d.kind = d.data[0];
    d.group = d.data[1];
    d.code = d.data[2];
    d.dataLength = static_cast<uint16_t>(d.data[3] | d.data[4] << 8);
    // A body shorter than the inner header, or data running past the body,
    // leaves nothing that can be read as the reply's data.
    g_malformed = p < kInnerHeader || d.dataLength + kInnerHeader > p || (enciphered && !wholeBlocks);
    if (!g_malformed) {
        // A reply of the inner header alone has no data: its header bytes
        // must not read as data either.
        std::memmove(d.data, d.data + kInnerHeader, d.dataLength);
        std::memset(d.data + d.dataLength, 0, kInnerHeader);
    }
    d.flags &= static_cast<uint8_t>(~kReplyWaiting);
    return 1;
}

int32_t RT_ReplyIsMalformed(void)
{
    return g_malformed ? 1 : 0;
}

void HAL_RTDecodeJsonReset(void)
{
    gstRTCmdDecodeJsonInfo.state = 0;
    gstRTCmdDecodeJsonInfo.length = 0;
    std::memset(gstRTCmdDecodeJsonInfo.text, 0, sizeof gstRTCmdDecodeJsonInfo.text);
}

void HAL_RT_Packet_Decode_Json(uint8_t character)
{
    RTCmdDecodeJsonInfo &j = gstRTCmdDecodeJsonInfo;
    if (j.state == 0) {
        if (character == '{') {
            HAL_RTDecodeJsonReset();
            j.state = 1;
            j.text[0] = '{';
            j.length = 1;
        }
        return;
    }
    if (j.state != 1) {
        HAL_RTDecodeJsonReset();
        return;
    }
    // The text must stay NUL-terminated: an envelope that does not close
    // within the buffer is dropped.
    if (j.length >= sizeof j.text - 1) {
        rtPrintf("envelope too long, dropped\n");
        HAL_RTDecodeJsonReset();
        return;
    }
    j.text[j.length++] = static_cast<char>(character);
    if (character != '}')
        return;

    cJSON *json = cJSON_Parse(j.text);
    if (!json) {
        rtPrintf("不符合json格式，%s\n", j.text);
    } else {
        rtPrintf("符合json格式\n");
        const char *cmd = cJSON_GetStringValue(cJSON_GetObjectItem(json, "Cmd"));
        if (!cmd) {
            rtPrintf("找不到Cmd key\n");
        } else {
            uint64_t count = 0;
            uint8_t *bytes = base64_decode(cmd, &count);
            if (!bytes) {
                rtPrintf("base64解码失败\n");
            } else {
                rtPrintf("base64解码完成，-->0x");
                for (uint64_t i = 0; i < count; i++)
                    rtPrintf("%x", bytes[i]);
                rtPrintf("<<---解码完成\n");
                HAL_RTDecodeReset();
                for (uint64_t i = 0; i < count; i++)
                    HAL_RT_Packet_Decode(bytes[i]);
                std::free(bytes);
            }
        }
    }
    HAL_RTDecodeJsonReset();
    cJSON_Delete(json);
}

char *base64_encode(const uint8_t *bytes, uint64_t count)
{
    if (!bytes && count)
        return nullptr;
    if (count > (UINT64_MAX - 4) / 8 || count * 8 / 6 + 4 > SIZE_MAX)
        return nullptr;
    const size_t size = static_cast<size_t>(count * 8 / 6 + 4);
    auto *text = static_cast<char *>(std::calloc(size, 1));
    if (!text)
        return nullptr;
    size_t out = 0;
    for (uint64_t i = 0; i < count; i += 3) {
        const uint64_t left = count - i;
        const uint32_t group = static_cast<uint32_t>(bytes[i]) << 16 | (left > 1 ? bytes[i + 1] << 8 : 0) |
                               (left > 2 ? bytes[i + 2] : 0);
        text[out++] = kAlphabet[group >> 18 & 63];
        text[out++] = kAlphabet[group >> 12 & 63];
        text[out++] = left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text[out++] = left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

uint8_t *base64_decode(const char *text, uint64_t *count)
{
    if (count)
        *count = 0;
    if (!text || !count)
        return nullptr;
    const size_t length = std::strlen(text);
    if (length == 0 || length % 4 != 0)
        return nullptr;
    size_t padding = 0;
    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < length - padding; i++)
        if (base64Value(text[i]) < 0)
            return nullptr;
    const size_t size = length / 4 * 3 - padding;
    auto *bytes = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (!bytes)
        return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; k++)
            group = group << 6 | (text[i + k] == '=' ? 0u : static_cast<uint32_t>(base64Value(text[i + k])));
        bytes[out++] = static_cast<uint8_t>(group >> 16);
        if (out < size)
            bytes[out++] = static_cast<uint8_t>(group >> 8);
        if (out < size)
            bytes[out++] = static_cast<uint8_t>(group);
    }
    *count = size;
    return bytes;
}

}  // extern "C"
