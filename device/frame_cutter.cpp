/*
 * Mirrors the reply decoder's framing so callers know where frames end. push walks a small state
 * machine one byte at a time. frameLengthAt measures a whole frame already in a buffer from its
 * header.
 */
#include "device/frame_cutter.h"

#include "protocol/reply_decoder.h"

namespace quill::device {

namespace {

// States are listed in stream order; kHunt must stay 0, since between() compares state_ with 0.
enum : uint8_t { kHunt, kMagic1, kMagic2, kCipher, kLength, kBody, kCrc };

}  // namespace

FrameCutter::Step FrameCutter::push(uint8_t byte)
{
    switch (state_) {
    case kHunt:
        state_ = byte == 0xA3 ? kMagic1 : kHunt;
        break;
    case kMagic1:
        state_ = byte == 0x1E ? kMagic2 : kHunt;
        break;
    case kMagic2:
        state_ = byte == 0x1C ? kCipher : kHunt;
        break;
    // The byte after the three header bytes is skipped unexamined; the next two give the body
    // length, low byte first.
    case kCipher:
        lengthBytes_ = 0;
        state_ = kLength;
        break;
    case kLength:
        if (lengthBytes_++ == 0) {
            lengthLow_ = byte;
            break;
        }
        // Example: 0x03 then 0x00 gives three body bytes and then four CRC bytes, while 0x00 0x00
        // goes straight to the CRC.
        left_ = static_cast<uint32_t>(lengthLow_ | byte << 8);
        if (left_ > RT_DECODE_MAX_BODY) {
            state_ = kHunt;
        } else if (left_ == 0) {
            state_ = kCrc;
            left_ = 4;
        } else {
            state_ = kBody;
        }
        break;
    case kBody:
        if (--left_ == 0) {
            state_ = kCrc;
            left_ = 4;
        }
        break;
    default:
        if (--left_ == 0) {
            state_ = kHunt;
            return Step::frameEnd;
        }
        break;
    }
    return state_ == kHunt ? Step::between : Step::inside;
}

size_t frameLengthAt(const uint8_t *data, size_t length)
{
    if (length < 10 || data[0] != 0xA3 || data[1] != 0x1E || data[2] != 0x1C)
        return 0;
    const size_t frame = 10 + (data[4] | size_t{data[5]} << 8);
    return frame <= length ? frame : 0;
}

}  // namespace quill::device
