#include "printer-app/test_page.h"

#include <cups/raster.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "printer-app/media.h"

namespace quill::app {

namespace {

// The grey of dot x of line y.
uint8_t pattern(unsigned x, unsigned y, unsigned width, unsigned height)
{
    const unsigned margin = 24, frame = 6;
    if (x < margin || y < margin || x >= width - margin || y >= height - margin)
        return 255;
    if (x < margin + frame || y < margin + frame || x >= width - margin - frame || y >= height - margin - frame)
        return 0;
    const unsigned band = (height - 2 * margin) / 4;
    const unsigned row = (y - margin) / std::max(band, 1u);
    switch (row) {
    case 0:  // grey ramp, black to white
        return static_cast<uint8_t>((x - margin) * 255 / std::max(width - 2 * margin - 1, 1u));
    case 1:  // vertical lines 1, 2, 3 and 4 dots wide
        return (x / 12) % 2 == 0 && x % 12 < 1 + (x / 48) % 4 ? 0 : 255;
    case 2:  // checkerboard of 16-dot squares
        return ((x / 16) + (y / 16)) % 2 ? 0 : 255;
    default:  // diagonals
        return (x + y) % 32 < 3 || (x + (height - y)) % 32 < 3 ? 0 : 255;
    }
}

}  // namespace

bool writeTestPage(int fd, int widthHmm, int lengthHmm, std::string &error)
{
    const unsigned width = static_cast<unsigned>(std::min(widthHmm * kResolutionDpi / 2540, kHeadDots));
    const unsigned height = static_cast<unsigned>(lengthHmm * kResolutionDpi / 2540);
    if (width < 64 || height < 64 || height > 65535) {
        error = "the medium is too small or too long for a test page";
        return false;
    }
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    if (!raster) {
        error = "cannot write the test page";
        return false;
    }
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForSize(widthHmm, lengthHmm), "sgray_8", kResolutionDpi,
                            kResolutionDpi, "one-sided", "normal");
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = width;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    bool ok = cupsRasterWriteHeader2(raster, &header) != 0;
    std::vector<uint8_t> line(width);
    for (unsigned y = 0; ok && y < height; y++) {
        for (unsigned x = 0; x < width; x++)
            line[x] = pattern(x, y, width, height);
        ok = cupsRasterWritePixels(raster, line.data(), width) == width;
    }
    cupsRasterClose(raster);
    if (!ok)
        error = "cannot write the test page";
    return ok;
}

const char *makeTestPage(pappl_printer_t *printer, char *buffer, size_t size)
{
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data))
        return nullptr;
    const pappl_media_col_t &media = data.media_ready[0].size_width > 0 ? data.media_ready[0] : data.media_default;
    const int fd = papplPrinterOpenFile(printer, buffer, size, nullptr, "testpage", "pwg", "w");
    if (fd < 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Cannot create the test page file.");
        return nullptr;
    }
    std::string error;
    const bool written = writeTestPage(fd, media.size_width, media.size_length, error);
    close(fd);
    if (!written) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s.", error.c_str());
        unlink(buffer);
        return nullptr;
    }
    return buffer;
}

}  // namespace quill::app
