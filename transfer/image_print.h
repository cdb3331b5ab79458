// Print entry points for applications: an image or the rate-line test
// pattern as the printer's compressed image sequence, and an image's blank
// margins as it would print.
#ifndef QUILL_TRANSFER_IMAGE_PRINT_H
#define QUILL_TRANSFER_IMAGE_PRINT_H

#include <stdint.h>

#include "protocol/frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// Margins in dots: rows above the first inked row, rows below the last,
// columns left of the first inked column, columns right of the last.
typedef struct ImageGap {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
} ImageGap;

// Four-byte pixels (alpha, red, green, blue) converted as getImageData does,
// then the compressed image sequence with start flag 1. A width that is not a
// multiple of 8 is sent rounded up, padded with white. Empty pack when the
// image cannot be converted or sent, and before any work when the rounded
// width or the height passes 65535 (the packets' 16-bit sizes). The last two
// arguments are not used.
SendPack getPrintImageData(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                           uint8_t ditherMode, uint8_t invert, uint8_t enhanced, uint8_t startMode,
                           uint8_t startOption, uint16_t unused, uint8_t unusedByte);

// The rate-line pattern, width rounded up to a multiple of 8, as a compressed
// image sequence; empty past 65535 dots or lines.
SendPack getPrintRateLineImageData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption,
                                   uint16_t unused, uint8_t unusedByte, double rate);

// The blank margins of the image as getImageData packs it; all zero when it
// cannot be converted.
ImageGap getImageGap(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                     uint8_t ditherMode, uint8_t invert, uint8_t enhanced);

#ifdef __cplusplus
}
#endif

#endif
