// The printer's own icon, a thermal label printer with a label coming out,
// drawn here at PAPPL's three sizes (48, 128 and 512 pixels) as PNG.
#ifndef QUILL_PRINTER_APP_PRINTER_ICON_H
#define QUILL_PRINTER_APP_PRINTER_ICON_H

#include <pappl/pappl.h>
#include <stdint.h>

#include <vector>

namespace quill::app {

// The icon size x size as an RGBA PNG; empty without memory.
std::vector<uint8_t> drawPrinterIcon(unsigned size);

// Points the driver data's three icons at the PNGs, drawn once per process
// and kept for its life (PAPPL serves them from memory).
void setPrinterIcons(pappl_pr_driver_data_t &data);

}  // namespace quill::app

#endif
