// How often each byte value occurs in a page (internal), counted in four
// interleaved tables so that repeated bytes do not serialise on one counter.
#ifndef QUILL_TRANSFER_BYTE_COUNTS_H
#define QUILL_TRANSFER_BYTE_COUNTS_H

#include <stddef.h>
#include <stdint.h>

namespace quill {

struct ByteCounts {
    int32_t partial[4][256] = {};

    void add(const uint8_t *bytes, size_t count)
    {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            partial[0][bytes[i]]++;
            partial[1][bytes[i + 1]]++;
            partial[2][bytes[i + 2]]++;
            partial[3][bytes[i + 3]]++;
        }
        for (; i < count; i++)
            partial[0][bytes[i]]++;
    }
    // count copies of value.
    void add(uint8_t value, size_t count) { partial[1][value] += static_cast<int32_t>(count); }

    void total(int32_t counts[256]) const
    {
        for (int v = 0; v < 256; v++)
            counts[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
    }
};

}  // namespace quill

#endif
