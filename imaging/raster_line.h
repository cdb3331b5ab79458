// Raster lines of a grey page as CUPS and PWG rasters carry them, read as the
// grey dots (0 black, 255 white) the page encoder takes. The filter and the
// printer application read their pages through here.
#ifndef QUILL_IMAGING_RASTER_LINE_H
#define QUILL_IMAGING_RASTER_LINE_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>

namespace quill {

// W and sW 8-bit lines are grey as they are; K 8-bit lines are inverted; a
// 1-bit K line has a set bit for a black dot (leftmost dot in the most
// significant bit), a 1-bit W or sW line a set bit for a white one.
enum class RasterLineFormat { grey8, black8, white1, black1 };

// The raster colour spaces a grey page comes in (cups_cspace_t's values).
constexpr unsigned kRasterSpaceW = 0, kRasterSpaceK = 3, kRasterSpaceSW = 18;

// The format of a page of bitsPerPixel bits in colourSpace; false for
// anything but 1- or 8-bit grey.
bool rasterLineFormat(unsigned bitsPerPixel, unsigned colourSpace, RasterLineFormat &format);

// Bytes that dots dots take in format.
size_t rasterLineBytes(RasterLineFormat format, size_t dots);

// A white raw byte in format: what a line's missing bytes read as.
uint8_t rasterLineWhite(RasterLineFormat format);

// The grey of the first dots dots of raw. grey8 lines are returned as they
// are; otherwise grey (dots bytes, the caller's) is filled and returned.
const uint8_t *rasterLineGrey(RasterLineFormat format, const uint8_t *raw, size_t dots, uint8_t *grey);

// A header's enumerated field as the number it holds: a stream may hold any
// value there, and loading one outside the enumeration as the enum type is
// undefined.
template <class Enum>
unsigned storedValue(const Enum &field)
{
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

}  // namespace quill

#endif
