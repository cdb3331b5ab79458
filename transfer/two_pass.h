// The two-pass size protocol shared by the image sequences (internal).
#ifndef QUILL_TRANSFER_TWO_PASS_H
#define QUILL_TRANSFER_TWO_PASS_H

#include <cstdint>
#include <cstdlib>

#include "protocol/frame.h"

namespace quill {

// A pack of `needed` bytes filled by `write`; empty when that fails.
template <typename Write>
inline SendPack filledPack(uint32_t needed, Write write)
{
    auto *buffer = needed ? static_cast<uint8_t *>(std::malloc(needed)) : nullptr;
    if (!buffer)
        return rtGetEmptyProtocolPack();
    if (!write(buffer)) {
        std::free(buffer);
        return rtGetEmptyProtocolPack();
    }
    return SendPack{buffer, needed};
}

// Carries out the two-pass size protocol over a measured byte count and a
// writer that fills exactly that many bytes.
template <typename Write>
inline SendPack twoPass(uint32_t needed, int32_t *size, Write write)
{
    // A fill pass with a count other than the size pass's would overrun the
    // buffer or leave garbage in it: it is refused, and the count corrected.
    const bool fill = *size != 0 && static_cast<uint32_t>(*size) == needed;
    *size = static_cast<int32_t>(needed);
    return fill ? filledPack(needed, write) : rtGetEmptyProtocolPack();
}

}  // namespace quill

#endif
