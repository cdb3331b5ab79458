/*
 * Turns raster lines into the 8-bit grey the page encoder reads, where 255 is white. lineFormatOf
 * picks one of four formats from a page header's colour space and depth, lineBytes sizes a raw
 * line of that format, and greyLine converts one line.
 */
#include "printer-app/raster_line.h"

namespace quill::app {

bool lineFormatOf(const cups_page_header2_t &header, LineFormat &format)
{
    const unsigned space = fieldValue(header.cupsColorSpace);
    const bool white = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
    const bool black = space == CUPS_CSPACE_K;
    if (!white && !black)
        return false;
    if (header.cupsBitsPerPixel == 8)
        format = white ? LineFormat::grey8 : LineFormat::black8;
    else if (header.cupsBitsPerPixel == 1)
        format = white ? LineFormat::white1 : LineFormat::black1;
    else
        return false;
    return true;
}

size_t lineBytes(LineFormat format, size_t dots)
{
    // One-bit lines round up to whole bytes: 100 dots take (100 + 7) / 8 = 13 bytes; 8-bit lines
    // take one byte per dot.
    return format == LineFormat::white1 || format == LineFormat::black1 ? (dots + 7) / 8 : dots;
}

const uint8_t *greyLine(LineFormat format, const uint8_t *raw, size_t dots, uint8_t *grey)
{
    switch (format) {
    case LineFormat::grey8:
        // Already grey, so the raw line is returned as it is and grey is left untouched.
        return raw;
    case LineFormat::black8:
        for (size_t x = 0; x < dots; x++)
            grey[x] = static_cast<uint8_t>(255 - raw[x]);
        break;
    case LineFormat::white1:
    case LineFormat::black1: {
        const uint8_t set = format == LineFormat::white1 ? 255 : 0;
        const uint8_t clear = static_cast<uint8_t>(255 - set);
        for (size_t x = 0; x < dots; x++)
            grey[x] = raw[x / 8] & (0x80 >> (x % 8)) ? set : clear;
        break;
    }
    }
    return grey;
}

}  // namespace quill::app
