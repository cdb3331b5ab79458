// Eight pixels' worth of 16-bit lanes for the error arithmetic that the
// dither's portable path and the automatic mode's sink share (not part of the
// C interface). The compiler's generic vectors map onto whatever SIMD the
// target has, or onto plain integers where it has none.
#ifndef QUILL_IMAGING_LANES_H
#define QUILL_IMAGING_LANES_H

#include <stdint.h>

#include <cstring>

namespace quill::lanes {

typedef int16_t Lanes __attribute__((vector_size(16)));
typedef uint8_t LaneBytes __attribute__((vector_size(8)));

inline Lanes load(const uint8_t *p)
{
    LaneBytes bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return __builtin_convertvector(bytes, Lanes);
}

inline void store(uint8_t *p, Lanes value)
{
    const LaneBytes bytes = __builtin_convertvector(value, LaneBytes);
    std::memcpy(p, &bytes, sizeof bytes);
}

// k/16 of each lane's error (the value itself below 128, value - 255 from
// 128), truncated toward zero: a comparison is -1 in a lane where it holds,
// and x >> 15 is -1 where x is negative.
inline Lanes share(Lanes value, int16_t k)
{
    const Lanes error = (value - ((value > 127) & 255)) * k;
    return (error + ((error >> 15) & 15)) >> 4;
}

inline Lanes clamp(Lanes x)
{
    x &= ~(x >> 15);
    const Lanes over = x > 255;
    return (x & ~over) | (over & 255);
}

// Greys plus the shares of the row above at x - 1, x and x + 1 (1, 5 and 3
// sixteenths), clamped after each as the one-by-one tables add them.
inline Lanes withAboveShares(Lanes value, const uint8_t *above)
{
    value = clamp(value + share(load(above - 1), 1));
    value = clamp(value + share(load(above), 5));
    return clamp(value + share(load(above + 1), 3));
}

}  // namespace quill::lanes

#endif
