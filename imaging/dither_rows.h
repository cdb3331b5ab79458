// The dither sink's one-core kernels, for the sinks that dither a few lines
// at a time themselves (not part of the C interface).
#ifndef QUILL_IMAGING_DITHER_ROWS_H
#define QUILL_IMAGING_DITHER_ROWS_H

#include <stddef.h>
#include <stdint.h>

namespace quill::dither {

// The most rows ditherRows takes at once.
constexpr size_t kMaxRows = 8;

// Floyd-Steinberg over rows rows of width pixels, exactly as the dither
// sink runs it: grey[r] are row r's print-path greys, turn[r] receives its
// values at their turns (black below 128), above holds the values of the row
// above the first (zeros above the page). Every turn row and above are read
// one byte either side, which must be 0. Does nothing unless rows is 1 to
// kMaxRows.
void ditherRows(size_t rows, const uint8_t *const *grey, uint8_t *const *turn, const uint8_t *above, size_t width);

// A row of values at their turns as printed dots, most significant bit first.
void packTurns(const uint8_t *turn, size_t width, uint8_t *line);

// A grey table applied to lines. Where it only lowers some levels by one
// (the print path's grey does) and the processor has SSSE3, greys go sixteen
// or thirty-two at a time; otherwise one by one.
class GreyLines {
public:
    explicit GreyLines(const uint8_t *table);
    void operator()(const uint8_t *line, uint8_t *grey, size_t width) const;

private:
    const uint8_t *table_;
    bool lowered_ = false;  // the table only lowers levels, and the processor has SSSE3
    bool wide_ = false;     // and AVX2
    uint8_t loweredBits_[32] = {};
};

}  // namespace quill::dither

#endif
