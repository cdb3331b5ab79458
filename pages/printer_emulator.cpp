/*
 * Plays the printer's part of the command stream. parseFrames cuts raw bytes into frames, checking
 * each one's magic, lengths and CRC and deciphering enciphered bodies. replay walks those frames
 * and rebuilds the printed pages. replayFrames carries one job's state across frames: the last
 * speed and darkness, the page being received, its Huffman tree and the next expected data part.
 * It rejects image commands that arrive out of order, and replay removes a page left half
 * received. describe turns a single frame into a line of text.
 */
#include "pages/printer_emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/cipher.h"
#include "protocol/frame.h"
#include "protocol/little_endian.h"
#include "transfer/huffman.h"

namespace quill::emulator {

namespace {

uint32_t le16(const uint8_t *p)
{
    return quill::loadLe16(p);
}

uint32_t le32(const uint8_t *p)
{
    return quill::loadLe32(p);
}

// Owns memory that is released with std::free: here the Huffman tree and each decoded block.
template <typename T>
using Malloced = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

bool parseFrames(const uint8_t *data, size_t length, std::vector<Frame> &frames, std::string &error)
{
    // Frame layout as read below: three magic bytes, a byte whose high nibble 2 marks an
    // enciphered body, a little-endian 16-bit body length, the body, then a little-endian 32-bit
    // CRC, so a frame takes 10 + bodyLength bytes.
    size_t at = 0;
    while (at < length) {
        const uint8_t *p = data + at;
        const std::string where = "frame at byte " + std::to_string(at) + ": ";
        // A stream that ends inside a frame is cut short, not unframed.
        static const uint8_t kMagic[3] = {0xA3, 0x1E, 0x1C};
        // Compares only the bytes that are left. Two remaining bytes that match the first two
        // magic bytes are reported below as cut short, not as having no frame header.
        if (std::memcmp(p, kMagic, std::min<size_t>(length - at, 3)) != 0) {
            error = where + "no frame header";
            return false;
        }
        if (length - at < 10) {
            error = where + "cut short";
            return false;
        }
        const uint32_t bodyLength = le16(p + 4);
        // Example: bodyLength 32 needs 42 bytes from at, so a frame with only 41 bytes left is cut
        // short.
        if (length - at < 10 + size_t{bodyLength}) {
            error = where + "cut short";
            return false;
        }
        // The CRC covers the body as sent, before any deciphering.
        if (le32(p + 6 + bodyLength) != HAL_RT_crc32(RT_CRC32_FRAME_SEED, p + 6, bodyLength)) {
            error = where + "bad CRC";
            return false;
        }
        std::vector<uint8_t> body(p + 6, p + 6 + bodyLength);
        Frame frame;
        frame.offset = at;
        // Only a high nibble of 2 counts as enciphered; the low nibble is not looked at.
        frame.enciphered = (p[3] >> 4) == 2;
        // The cipher leaves a partial block as it is: such a body would be
        // read as plain text although the frame says it is enciphered.
        if (frame.enciphered && (bodyLength == 0 || bodyLength % 16 != 0)) {
            error = where + "enciphered body is not whole cipher blocks";
            return false;
        }
        if (frame.enciphered) {
            // The key is set before each enciphered body, which is then deciphered in place over
            // its whole length.
            AES_Init(AES128_Key);
            AES_Decrypt(body.data(), body.data(), bodyLength, AES128_IVKey);
        }
        // Inside the body: kind, group and command bytes, a little-endian 16-bit payload length,
        // then the payload. Any bytes after the payload are ignored.
        if (body.size() < 5 || body.size() < 5 + size_t{le16(&body[3])}) {
            error = where + "payload length beyond the body";
            return false;
        }
        frame.kind = body[0];
        frame.group = body[1];
        frame.command = body[2];
        frame.payload.assign(body.begin() + 5, body.begin() + 5 + le16(&body[3]));
        frames.push_back(std::move(frame));
        at += 10 + bodyLength;
    }
    return true;
}

namespace {

// The replay proper; receiving tells whether pages.back() is still being
// received when it returns.
bool replayFrames(const std::vector<Frame> &frames, std::vector<Page> &pages, std::string &error, bool &receiving)
{
    // Settings carried forward: each new page takes the speed and darkness sent last, or -1 and
    // empty when none were sent.
    int speed = -1;
    std::vector<uint8_t> darkness;
    // Points into pages. It stays valid because pages only grows at an image start, and an image
    // start is refused while a page is open.
    Page *page = nullptr;  // the page being received
    size_t imageStart = 0;  // byte offset of its image start frame
    Malloced<HfmDecodeNode> tree(nullptr, &std::free);
    uint32_t nextPart = 0;

    for (size_t i = 0; i < frames.size(); i++) {
        const Frame &f = frames[i];
        const std::string where = "frame " + std::to_string(i) + " at byte " + std::to_string(f.offset) + ": ";
        // Only group 5 commands change pages; every other frame is passed over.
        if (f.group != 5)
            continue;
        switch (f.command) {
        case 0x07:
            if (f.payload.size() == 1)
                speed = f.payload[0];
            break;
        case 0x04:
            darkness = f.payload;
            break;
        case 0x08:
            // A feed attaches to the latest page, finished or not; before any page exists, feeds
            // are dropped.
            if (!pages.empty())
                pages.back().feeds.push_back(f.payload);
            break;
        case 0x0B:  // image start
            if (page || f.payload.size() != 7) {
                error = where + "unexpected image start";
                return false;
            }
            pages.emplace_back();
            page = &pages.back();
            receiving = true;
            imageStart = f.offset;
            // Example: a payload starting with bytes 0xB0 0x09 0xB4 0x0D gives width 2480 and
            // height 3508.
            page->width = le16(&f.payload[0]);
            page->height = le16(&f.payload[2]);
            page->speed = speed;
            page->darkness = darkness;
            nextPart = 0;
            tree.reset();
            break;
        case 0x0E: {  // image tree
            // One tree per page, and it must come before any data packet; a second tree for the
            // same page is refused.
            if (!page || tree || f.payload.size() % 4 != 0 || f.payload.empty()) {
                error = where + "unexpected or malformed image tree";
                return false;
            }
            // The payload is two runs of n little-endian 16-bit values, the first passed as pre
            // and the second as in. Example: 8 bytes give n = 2, with pre from bytes 0 to 3 and in
            // from bytes 4 to 7.
            const size_t n = f.payload.size() / 4;
            std::vector<int16_t> pre(n), in(n);
            for (size_t k = 0; k < n; k++) {
                pre[k] = static_cast<int16_t>(le16(&f.payload[2 * k]));
                in[k] = static_cast<int16_t>(le16(&f.payload[2 * (n + k)]));
            }
            tree.reset(RTMakeHfmTree(pre.data(), static_cast<int32_t>(n), in.data(), static_cast<int32_t>(n)));
            break;
        }
        case 0x0D: {  // image data
            // At least 12 bytes: the 11-byte header checked below plus at least one byte of code.
            if (!page || !tree || f.kind != 0x10 || f.payload.size() < 12) {
                error = where + "unexpected image data";
                return false;
            }
            const uint8_t *h = f.payload.data();
            // Checked in order: a part number equal to nextPart (so 0, 1, 2 with no gap or
            // repeat), a length equal to the payload size less 4, the byte 0x11, a line length
            // equal to rowBytes(), and a zero 32-bit field. For width 2480 the line length must be
            // 310.
            if (le16(h) != nextPart++ || le16(h + 2) != f.payload.size() - 4 || h[4] != 0x11 ||
                le16(h + 5) != page->rowBytes() || le32(h + 7) != 0) {
                error = where + "bad image data header";
                return false;
            }
            int32_t decoded = 0;
            // Decodes everything after the 11-byte header with the page's tree; decoded receives
            // the number of bytes produced.
            Malloced<uint8_t> bytes(RTHFMdecoding(tree.get(), h + 11, static_cast<int32_t>(f.payload.size() - 11),
                                                  &decoded),
                                    &std::free);
            if (!bytes) {
                error = where + "undecodable block";
                return false;
            }
            // Never more than the page holds, however many packets arrive.
            if (size_t(decoded) > page->rowBytes() * page->height - page->packed.size()) {
                error = where + "more image data than the page holds";
                return false;
            }
            page->packed.insert(page->packed.end(), bytes.get(), bytes.get() + decoded);
            page->dataPackets++;
            break;
        }
        case 0x0C:  // image end
            // The page must be exactly full. Example: 310 bytes a row and 3508 lines need 1087480
            // bytes before the end packet.
            if (!page || !tree || page->packed.size() != page->rowBytes() * page->height) {
                error = where + "image end before the whole page arrived";
                return false;
            }
            page = nullptr;
            receiving = false;
            tree.reset();
            break;
        default:
            break;
        }
    }
    // A page still open when the frames run out is an error, and replay then removes it.
    if (page) {
        error = "stream ends inside page " + std::to_string(pages.size()) + ", whose image starts at byte " +
                std::to_string(imageStart);
        return false;
    }
    return true;
}

}  // namespace

bool replay(const std::vector<Frame> &frames, std::vector<Page> &pages, std::string &error)
{
    // Stays false if the replay fails before any image start, so nothing is popped.
    bool receiving = false;
    const bool ok = replayFrames(frames, pages, error, receiving);
    // Only whole pages are kept: the one being received when the replay
    // stopped is dropped.
    if (receiving)
        pages.pop_back();
    return ok;
}

std::string describe(const Frame &f)
{
    char text[96];
    const size_t n = f.payload.size();
    const uint8_t *p = f.payload.data();
    // A frame whose payload is too short for its branch falls through to the generic text.
    // Example: an image start with 3 payload bytes reads "group 5 command 11,".
    if (f.group == 5 && f.command == 0x0B && n >= 4)
        std::snprintf(text, sizeof text, "image start %u x %u", le16(p), le16(p + 2));
    else if (f.group == 5 && f.command == 0x0E)
        std::snprintf(text, sizeof text, "image tree, %zu nodes", n / 4);
    else if (f.group == 5 && f.command == 0x0D && n >= 2)
        std::snprintf(text, sizeof text, "image data part %u, %zu bytes", le16(p), n);
    else if (f.group == 5 && f.command == 0x0C)
        std::snprintf(text, sizeof text, "image end");
    else if (f.group == 5 && f.command == 0x07)
        std::snprintf(text, sizeof text, "speed");
    else if (f.group == 5 && f.command == 0x04)
        std::snprintf(text, sizeof text, "darkness");
    else if (f.group == 5 && f.command == 0x08)
        std::snprintf(text, sizeof text, "feed");
    else
        std::snprintf(text, sizeof text, "group %u command %u,", f.group, f.command);
    std::string line = text;
    // Settings and unknown commands show their payload bytes.
    const bool image = f.group == 5 && f.command >= 0x0B && f.command <= 0x0E;
    if (!image)
        for (uint8_t b : f.payload) {
            std::snprintf(text, sizeof text, " %u", b);
            line += text;
        }
    return line;
}

}  // namespace quill::emulator
