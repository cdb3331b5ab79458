// Jobs whose document is a PWG or Apple raster file (the test page, a raster
// sent without its format and typed by PAPPL, queued raster jobs): every page read with its own
// header and printed through the driver's raster callbacks. PAPPL gives such
// a job to the driver's print-file callback, since the driver's format is
// PWG raster.
#ifndef QUILL_PRINTER_APP_RASTER_FILE_H
#define QUILL_PRINTER_APP_RASTER_FILE_H

#include <cups/raster.h>
#include <pappl/pappl.h>

#include "printer-app/raster_reader.h"

#include <functional>
#include <string>

namespace quill::app {

// What reading a raster stream calls, page by page: start(header, page)
// (false stops), line(bytes) for each line, end(page) (false stops), and
// cancelled() between lines.
struct RasterPages {
    std::function<bool(const cups_page_header2_t &, unsigned)> start;
    std::function<void(const unsigned char *)> line;
    std::function<bool(unsigned)> end;
    std::function<bool()> cancelled;
};

// Reads every page of a raster stream opened by reader. A page whose header
// is not sound (1 or 8 bits, chunky, its bytes per line its width's) or is
// cut short stops with error set; a page cut short or broken in its lines is
// still ended (its missing lines white), then stops with error set. True
// when the stream ended after a whole page, or was cancelled.
bool readRasterPages(RasterReader &reader, const RasterPages &pages, std::string &error);

// PAPPL's print-file callback.
bool printRasterFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

}  // namespace quill::app

#endif
