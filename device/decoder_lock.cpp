/*
 * Backs the C lock calls with one recursive timed mutex for the process, made on first use.
 */
#include "device/decoder_lock.h"

#include <chrono>
#include <mutex>

namespace {

std::recursive_timed_mutex &decoderMutex()
{
    static std::recursive_timed_mutex mutex;
    return mutex;
}

}  // namespace

extern "C" {

int32_t quillDecoderLock(int32_t timeoutMs)
{
    // A timeout of zero or less becomes a single try.
    return decoderMutex().try_lock_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0)) ? 1 : 0;
}

void quillDecoderUnlock(void)
{
    decoderMutex().unlock();
}

}  // extern "C"
