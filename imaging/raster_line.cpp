/*
 * Maps a raster header's bits per pixel and colour space to one of four line formats. It then
 * turns a raw line of that format into grey bytes (0 black, 255 white) for the sinks.
 */
#include "imaging/raster_line.h"

namespace quill {

// Only the white-based spaces W and SW and the black-based space K, at 1 or 8 bits, are accepted.
// On false, format is left unchanged.
bool rasterLineFormat(unsigned bitsPerPixel, unsigned colourSpace, RasterLineFormat &format)
{
    const bool white = colourSpace == kRasterSpaceW || colourSpace == kRasterSpaceSW;
    const bool black = colourSpace == kRasterSpaceK;
    if ((!white && !black) || (bitsPerPixel != 1 && bitsPerPixel != 8))
        return false;
    if (bitsPerPixel == 8)
        format = white ? RasterLineFormat::grey8 : RasterLineFormat::black8;
    else
        format = white ? RasterLineFormat::white1 : RasterLineFormat::black1;
    return true;
}

size_t rasterLineBytes(RasterLineFormat format, size_t dots)
{
    // For example, ten one-bit dots take 2 bytes.
    return format == RasterLineFormat::white1 || format == RasterLineFormat::black1 ? (dots + 7) / 8 : dots;
}

uint8_t rasterLineWhite(RasterLineFormat format)
{
    return format == RasterLineFormat::grey8 || format == RasterLineFormat::white1 ? 0xFF : 0x00;
}

// grey8 returns raw itself and leaves grey unwritten, so callers must use the returned pointer.
const uint8_t *rasterLineGrey(RasterLineFormat format, const uint8_t *raw, size_t dots, uint8_t *grey)
{
    switch (format) {
    case RasterLineFormat::grey8:
        return raw;
    case RasterLineFormat::black8:
        for (size_t x = 0; x < dots; x++)
            grey[x] = static_cast<uint8_t>(255 - raw[x]);
        break;
    case RasterLineFormat::white1:
    case RasterLineFormat::black1: {
        const uint8_t set = format == RasterLineFormat::white1 ? 255 : 0;
        const uint8_t clear = static_cast<uint8_t>(255 - set);
        for (size_t x = 0; x < dots; x++)
            grey[x] = raw[x / 8] & (0x80 >> (x % 8)) ? set : clear;
        break;
    }
    }
    return grey;
}

}  // namespace quill
