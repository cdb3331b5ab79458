// The plain print path over rows that arrive one at a time, for callers that
// never hold the whole page (the filter reads its pages line by line).
#ifndef QUILL_IMAGING_ROW_SOURCE_H
#define QUILL_IMAGING_ROW_SOURCE_H

#include <stddef.h>
#include <stdint.h>

namespace quill {

// Rows of a page, asked for once each in order 0, 1, 2, ...: row(y, scratch)
// returns row y's bytes, either its own or written into scratch (width bytes).
// grey maps each byte to the grey that the print path's colour conversion
// reads from it.
struct RowSource {
    virtual ~RowSource() = default;
    virtual const uint8_t *row(size_t y, uint8_t *scratch) const = 0;
    const uint8_t *grey = nullptr;
};

// The grey of a grey byte as the print path reads it (128 reads as 127).
const uint8_t *printGreyOfGrey();

// Floyd-Steinberg dithers the rows into out, rows of (width + 7) / 8 bytes
// cleared by the caller, 1 = black: what driveGetDataFromGrayImage returns
// for the same page. False when its few rows of work memory cannot be had.
bool ditherRowsInto(const RowSource &source, size_t width, size_t height, uint8_t *out);

}  // namespace quill

#endif
