// Raster lines as PAPPL hands them over, read as grey dots (0 black, 255
// white), the form the page encoder takes.
#ifndef QUILL_PRINTER_APP_RASTER_LINE_H
#define QUILL_PRINTER_APP_RASTER_LINE_H

#include <cups/raster.h>
#include <stddef.h>
#include <stdint.h>

#include <cstring>

namespace quill::app {

// sgray_8 and W are grey as they are; black_8 is inverted; black_1 has a set
// bit for a black dot (leftmost dot in the most significant bit), and 1-bit
// W the opposite.
enum class LineFormat { grey8, black8, white1, black1 };

// A header's enumerated field as the number it holds: a stream may hold any
// value there, not only the enumeration's.
template <class Enum>
unsigned fieldValue(const Enum &field)
{
    static_assert(sizeof(Enum) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// The format of a page header; false for anything but 1- or 8-bit grey.
bool lineFormatOf(const cups_page_header2_t &header, LineFormat &format);

// Bytes a raster line of dots dots holds in format.
size_t lineBytes(LineFormat format, size_t dots);

// The grey of the first dots dots of raw. grey8 lines are returned as they
// are; otherwise grey (dots bytes, the caller's) is filled and returned.
const uint8_t *greyLine(LineFormat format, const uint8_t *raw, size_t dots, uint8_t *grey);

}  // namespace quill::app

#endif
