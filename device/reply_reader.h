// Received bytes into replies (internal): the session's side of the reply
// decoder.
#ifndef QUILL_DEVICE_REPLY_READER_H
#define QUILL_DEVICE_REPLY_READER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "device/frame_cutter.h"

namespace quill::device {

// One reply or report as getJsonString delivered it.
struct Reply {
    uint8_t kind = 0;
    uint8_t group = 0;
    uint8_t command = 0;
    uint32_t result = 0;  // getJsonString's result code
    std::string json;     // its text, "{}" when it had nothing to say
};

class ReplyReader {
public:
    // Takes received bytes. Whole frames, and the noise between them, go to
    // getJsonString under the decoder lock (waiting at most lockTimeoutMs for
    // it); the bytes of a frame not yet complete wait for the rest. Appends
    // every reply the decoder delivers, answers to image packets included
    // (their result is 0). Returns false, keeping the bytes for the next
    // call, when the lock could not be had in time.
    bool push(const uint8_t *bytes, size_t count, int32_t lockTimeoutMs, std::vector<Reply> &out);

    // Bytes held back: a frame waiting for its rest, or whole frames waiting
    // for the lock.
    size_t pending() const { return pending_.size(); }

private:
    FrameCutter cutter_;
    std::vector<uint8_t> pending_;
    std::vector<size_t> frameEnds_;  // positions in pending_ of frames' last bytes
    size_t scanned_ = 0;             // bytes of pending_ the cutter has seen
    size_t lastBoundary_ = 0;        // bytes of pending_ that end between frames
};

}  // namespace quill::device

#endif
