// The real header of a PWG raster page that PAPPL prints as it arrives.
//
// PAPPL 1.3 hands a streamed 1-bit (black_1) page to the driver with the
// 8-bit header of the job's media instead of the page's own, so neither the
// page's width nor its depth can be told from what the driver is given. This
// file's cupsRasterReadHeader2 stands in for libcups's (the program's own
// definition comes first when libpappl's call is bound) and keeps the last
// header read on each thread; the driver's start-page callback, which PAPPL
// runs on the thread that read the header, takes it from there.
#ifndef QUILL_PRINTER_APP_RASTER_HEADER_TAP_H
#define QUILL_PRINTER_APP_RASTER_HEADER_TAP_H

#include <cups/raster.h>

namespace quill::app {

// The last page header read on this thread since the last call, and forgets
// it. False when none was read (PAPPL's image filters read none), or where
// the stand-in is not bound (platforms without symbol interposition).
bool takeRasterHeader(cups_page_header2_t &header);

}  // namespace quill::app

#endif
