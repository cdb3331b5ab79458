// The one lock of the device layer.
//
// The library's reply decoder (getJsonString and the records under it) and
// its file-download state (getStartDownFileData, getDownFileNextPackData,
// getDownFileEnd, getProtocolData, the download package size) are
// process-wide and unlocked. Sessions take this lock around every use of
// them, so several sessions (one per printer, on different threads) can run
// at once. An application that calls those functions itself while sessions
// run takes the lock around its calls too.
//
// The lock is recursive, and a session holds it for the whole of a file
// download (the download state lives between packets); other sessions wait
// for it at most their timeout.
#ifndef QUILL_DEVICE_DECODER_LOCK_H
#define QUILL_DEVICE_DECODER_LOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Takes the lock, waiting at most timeoutMs. 1 when taken, 0 on timeout.
int32_t quillDecoderLock(int32_t timeoutMs);
// Releases one quillDecoderLock of this thread.
void quillDecoderUnlock(void);

#ifdef __cplusplus
}

namespace quill::device {

// Holds the lock for a scope when it could be had within timeoutMs.
class DecoderLock {
public:
    explicit DecoderLock(int32_t timeoutMs) : held_(quillDecoderLock(timeoutMs) == 1) {}
    ~DecoderLock()
    {
        if (held_)
            quillDecoderUnlock();
    }
    DecoderLock(const DecoderLock &) = delete;
    DecoderLock &operator=(const DecoderLock &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

}  // namespace quill::device
#endif

#endif
