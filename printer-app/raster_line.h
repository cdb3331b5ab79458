// Raster lines as PAPPL hands them over, read as grey dots through the
// library's raster-line formats, the form the page encoder takes.
#ifndef QUILL_PRINTER_APP_RASTER_LINE_H
#define QUILL_PRINTER_APP_RASTER_LINE_H

#include <cups/raster.h>
#include <stddef.h>
#include <stdint.h>

#include "imaging/raster_line.h"

namespace quill::app {

using LineFormat = RasterLineFormat;

// The format of a page header; false for anything but 1- or 8-bit grey.
inline bool lineFormatOf(const cups_page_header2_t &header, LineFormat &format)
{
    return rasterLineFormat(header.cupsBitsPerPixel, storedValue(header.cupsColorSpace), format);
}

}  // namespace quill::app

#endif
