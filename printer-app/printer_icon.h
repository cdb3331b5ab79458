// The printer's own icon, a thermal label printer with a label coming out,
// at PAPPL's three sizes (48, 128 and 512 pixels) as PNG. The icons are
// drawn when the program is built (quill-printer-icons writes them into
// the program's read-only data): drawing and coding them at every start
// took a tenth of a second and kept libpng's coder and zlib's deflate
// memory in a server that never needed them again.
#ifndef QUILL_PRINTER_APP_PRINTER_ICON_H
#define QUILL_PRINTER_APP_PRINTER_ICON_H

#include <pappl/pappl.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace quill::app {

// The icon size x size as an RGBA PNG; empty without memory. Drawn a row at
// a time (printer_icon_draw.cpp); for the build and the tests, not linked
// into the server.
std::vector<uint8_t> drawPrinterIcon(unsigned size);

struct IconPng {
    unsigned pixels;  // width and height
    const uint8_t *data;
    size_t size;
};

// The drawn icons, smallest first (generated at build time).
constexpr size_t kPrinterIconCount = 3;
extern const IconPng kPrinterIcons[kPrinterIconCount];

// Points the driver data's three icons at the built-in PNGs (PAPPL serves
// them from memory).
void setPrinterIcons(pappl_pr_driver_data_t &data);

}  // namespace quill::app

#endif
