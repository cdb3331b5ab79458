// Pixel helpers shared by the imaging code (not part of the C interface).
#ifndef QUILL_IMAGING_PIXELS_H
#define QUILL_IMAGING_PIXELS_H

#include <stdint.h>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

namespace quill {

// The print path's grey of a colour: the sum of the first two products is
// taken before the third, in double precision, then truncated. A grey input
// can come out one level lower (128 reads as 127).
inline uint8_t greyOf(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<uint8_t>((0.3 * red + 0.59 * green) + 0.11 * blue);
}

// greyOf(g, g, g) for every grey level.
inline const std::array<uint8_t, 256> &greyOfGrey()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int g = 0; g < 256; g++)
            t[g] = greyOf(static_cast<uint8_t>(g), static_cast<uint8_t>(g), static_cast<uint8_t>(g));
        return t;
    }();
    return table;
}

// a * b * c without wrapping, or nothing.
inline std::optional<size_t> checkedProduct(size_t a, size_t b, size_t c = 1)
{
    size_t ab = 0, abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc))
        return std::nullopt;
    return abc;
}

}  // namespace quill

#endif
