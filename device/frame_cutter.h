// Where frames begin and end in a byte stream (internal).
//
// The reply decoder is one process-wide record; sessions on several printers
// must never hand it the bytes of two frames interleaved. FrameCutter follows
// the decoder's own framing rules byte by byte (hunt A3 1E 1C, a mismatching
// byte dropped and not re-examined, bodies above 2050 bytes refused, four CRC
// bytes), so a session knows when the decoder is back between frames and can
// feed it whole frames under the lock.
#ifndef QUILL_DEVICE_FRAME_CUTTER_H
#define QUILL_DEVICE_FRAME_CUTTER_H

#include <stddef.h>
#include <stdint.h>

namespace quill::device {

class FrameCutter {
public:
    enum class Step {
        between,   // the byte leaves the decoder hunting for a frame
        inside,    // the byte belongs to a frame still incomplete
        frameEnd,  // the byte is the frame's last CRC byte
    };
    Step push(uint8_t byte);
    bool between() const { return state_ == 0; }

private:
    uint8_t state_ = 0;
    uint8_t lengthBytes_ = 0;
    uint8_t lengthLow_ = 0;
    uint32_t left_ = 0;  // body or CRC bytes still to come
};

// The length of the frame that starts at data (15 + payload for plain
// frames), or 0 unless data starts with a frame header whose frame lies
// wholly within length bytes.
size_t frameLengthAt(const uint8_t *data, size_t length);

}  // namespace quill::device

#endif
