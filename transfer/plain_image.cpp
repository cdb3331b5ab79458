/*
 * Builds the printer's plain image byte sequence: an image start packet, the page cut into
 * raw-line data packets, then an image end packet. Callers use the two-pass protocol. A call with
 * *size 0 only measures. A second call with that exact count gets the bytes. getSendImageData
 * works out its byte count from its chunk layout before it writes any packet. getAllImageData runs
 * that measurement first, and asks for the data bytes only on a fill pass. It then joins the three
 * packs through quill::twoPass.
 */
#include "transfer/plain_image.h"

#include <cstring>
#include <vector>

#include "protocol/trace.h"
#include "protocol/little_endian.h"
#include "transfer/compressed_image.h"
#include "transfer/two_pass.h"

namespace {

using quill::putLe16;
using quill::putLe32;

constexpr uint8_t kImageGroup = 0x05;
constexpr uint8_t kImageData = 0x0D;
constexpr uint8_t kRawLines = 0x01;
constexpr uint32_t kDataHeader = 11;
constexpr uint32_t kFrameOverhead = 15;
constexpr uint32_t kHeaderAfterLength = 7;  // payload bytes after the length field, besides the chunk
constexpr uint32_t kMaxField = 0xFFFF;        // chunk indexes and first lines are 16-bit

// Chunks of whole lines: the most lines whose bytes, plus 7, fit the largest
// payload.
uint32_t chunkLength(uint32_t lineLength, int32_t largestPayload)
{
    // A zero line length or a payload too small for the 7 header bytes gives 0, which callers
    // treat as nothing to send.
    if (lineLength == 0 || largestPayload < static_cast<int32_t>(kHeaderAfterLength))
        return 0;
    // For example, lineLength 48 and largestPayload 500 give (500 - 7) / 48 = 10 lines, so a chunk
    // of 480 bytes.
    return (static_cast<uint32_t>(largestPayload) - kHeaderAfterLength) / lineLength * lineLength;
}

}  // namespace

extern "C" {

SendPack getSendImageStartData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                               uint8_t startFlag)
{
    return getCompressSendImageStartData(width, height, startMode, startOption, startFlag);
}

SendPack getSendImageData(const uint8_t *page, uint32_t lineLength, int32_t pageLength, int32_t largestPayload,
                          int32_t *size)
{
    if (!size)
        return rtGetEmptyProtocolPack();
    const uint32_t chunk = chunkLength(lineLength, largestPayload);
    // A chunk of 0 means not even one line fits a packet. The check on 65535 keeps the payload
    // length that goes into the 16-bit frame head from wrapping.
    if (!page || chunk == 0 || pageLength <= 0 || chunk + kDataHeader > UINT16_MAX) {
        *size = 0;
        return rtGetEmptyProtocolPack();
    }
    const auto total = static_cast<uint32_t>(pageLength);
    // Rounds up. With a 480-byte chunk, a 1000-byte page needs 3 chunks.
    const uint32_t chunks = (total + chunk - 1) / chunk;
    // Each packet costs 15 frame bytes plus the 11-byte data header. The example page gives 3 * 26
    // + 1000 = 1078.
    const uint64_t needed = uint64_t{chunks} * (kFrameOverhead + kDataHeader) + total;
    // The last chunk's index and first line must not wrap their fields.
    const uint64_t lastFirstLine = uint64_t{chunks - 1} * (chunk / lineLength);
    if (needed > INT32_MAX || chunks - 1 > kMaxField || lastFirstLine > kMaxField) {
        *size = 0;
        return rtGetEmptyProtocolPack();
    }
    auto write = [&](uint8_t *out) {
        uint32_t at = 0, firstLine = 0;
        std::vector<uint8_t> payload(kDataHeader + chunk);
        for (uint32_t i = 0; i < chunks; i++) {
            // Every chunk except the last is full. The last one takes the remainder, which is 40
            // bytes in the example.
            const uint32_t length = i + 1 < chunks ? chunk : total - i * chunk;
            putLe16(&payload[0], i);
            // The length field counts the chunk plus the 7 header bytes that follow the field.
            putLe16(&payload[2], length + kHeaderAfterLength);
            payload[4] = kRawLines;
            putLe16(&payload[5], lineLength);
            putLe16(&payload[7], firstLine);
            putLe16(&payload[9], 0);
            std::memcpy(&payload[kDataHeader], page + uint64_t{i} * chunk, length);
            const ProtocolHead head{kImageGroup, kImageData, 0, 1, 0, static_cast<uint16_t>(kDataHeader + length)};
            SendPack packet = rtGetProtocolPack(head, payload.data());
            if (!packet.data)
                return false;
            // at advances by each frame's real length, while the buffer was sized from needed.
            std::memcpy(out + at, packet.data, packet.length);
            at += packet.length;
            freeSendPack(packet);
            // The next chunk's first line moves on by the number of lines this chunk held.
            firstLine += length / lineLength;
        }
        return true;
    };
    return quill::twoPass(static_cast<uint32_t>(needed), size, write);
}

SendPack getAllImageData(const uint8_t *page, int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                         uint8_t startFlag, uint16_t reserved, uint8_t reservedByte, int32_t *size)
{
    if (!size)
        return rtGetEmptyProtocolPack();
    // A nonzero *size marks the fill pass. It is kept so it can be checked against the total
    // length later.
    const bool fillPass = *size != 0;
    const int32_t given = *size;
    // Sizes as the printer's fields take them, without signed overflow.
    const uint64_t pageLength = width > 0 && height > 0 ? uint64_t(width) * uint64_t(height) / 8 : 0;
    const uint32_t lineLength = width > 0 ? static_cast<uint32_t>(width) / 8 : 0;
    // 25 is subtracted from the largest package length to leave room for the rest of the packet.
    const int32_t largestPayload = static_cast<int32_t>(getMaxDataLengthOnePackage()) - 25;
    // The start packet's sizes are 16-bit: a larger page is refused, not wrapped.
    if (pageLength > INT32_MAX || width > static_cast<int32_t>(kMaxField) || height > static_cast<int32_t>(kMaxField)) {
        *size = 0;
        return rtGetEmptyProtocolPack();
    }

    int32_t dataSize = 0;
    // This size pass fixes the data part's length. A result of 0 makes the whole sequence refused.
    getSendImageData(page, lineLength, static_cast<int32_t>(pageLength), largestPayload, &dataSize);
    if (dataSize == 0) {
        *size = 0;
        return rtGetEmptyProtocolPack();
    }
    SendPack parts[3] = {getSendImageStartData(width, height, startMode, startOption, startFlag), {},
                         getSendImageEndData(reserved, reservedByte)};
    if (fillPass) {
        int32_t fill = dataSize;
        parts[1] = getSendImageData(page, lineLength, static_cast<int32_t>(pageLength), largestPayload, &fill);
    } else {
        // On a size pass only the length is known and data stays null. twoPass with a request of 0
        // never calls write, so the null is never copied.
        parts[1].length = static_cast<uint32_t>(dataSize);
    }
    uint32_t total = 0;
    for (int i = 0; i < 3; i++) {
        rtPrintf("-->>%d.%d\n", i + 1, static_cast<int>(parts[i].length));
        total += parts[i].length;
    }
    auto write = [&](uint8_t *out) {
        uint32_t at = 0;
        for (const SendPack &part : parts) {
            if (!part.data)
                return false;
            std::memcpy(out + at, part.data, part.length);
            at += part.length;
        }
        return true;
    };
    int32_t request = fillPass ? given : 0;
    // If given differs from the three parts' total, the fill pass is refused. The count is
    // corrected into *size.
    SendPack result = quill::twoPass(total, &request, write);
    *size = request;
    // Each part is freed after copying, whether or not the result was filled.
    for (SendPack &part : parts)
        if (part.data)
            freeSendPack(part);
    return result;
}

}  // extern "C"
