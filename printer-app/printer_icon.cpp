/*
 * Copies each built-in PNG's pointer and length into the driver data's icons, with an empty
 * filename.
 */
#include "printer-app/printer_icon.h"

namespace quill::app {

void setPrinterIcons(pappl_pr_driver_data_t &data)
{
    for (size_t i = 0; i < kPrinterIconCount; i++) {
        data.icons[i].filename[0] = '\0';
        data.icons[i].data = kPrinterIcons[i].data;
        data.icons[i].datalen = kPrinterIcons[i].size;
    }
}

}  // namespace quill::app
