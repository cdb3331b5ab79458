/*
 * Writes pages into a CUPS raster stream with libcups's writer and reads them back with its
 * reader. Each function opens the file itself and closes the raster stream before the descriptor,
 * on success and on failure. writeGreyRaster turns grey pages into general pages and hands them to
 * writeRaster, which builds one header per page. readGreyRaster returns every page as plain line
 * bytes, whatever the page's colour space.
 */
#include "tests/support/raster_writer.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quill::test {

void writeGreyRaster(const std::string &path, const std::vector<GreyPage> &pages)
{
    // Each grey byte is one pixel, so the width in pixels equals bytesPerLine, at 8 bits per pixel
    // in the W colour space.
    std::vector<RasterPage> raster;
    for (const GreyPage &page : pages)
        raster.push_back({page.bytesPerLine, page.height, page.bytesPerLine, 8, CUPS_CSPACE_W, page.copies,
                          page.pixels});
    writeRaster(path, raster);
}

void writeRaster(const std::string &path, const std::vector<RasterPage> &pages)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    if (!raster) {
        close(fd);
        throw std::runtime_error("cupsRasterOpen failed");
    }
    bool ok = true;
    for (const RasterPage &page : pages) {
        const auto space = static_cast<cups_cspace_t>(page.colorSpace);
        // Components per pixel: 3 for RGB and sRGB, 4 for CMYK, 1 for any other space.
        const unsigned colours = space == CUPS_CSPACE_RGB || space == CUPS_CSPACE_SRGB ? 3
                                 : space == CUPS_CSPACE_CMYK                          ? 4
                                                                                      : 1;
        cups_page_header2_t header;
        std::memset(&header, 0, sizeof header);
        std::strcpy(header.MediaClass, "PwgRaster");
        header.HWResolution[0] = header.HWResolution[1] = 300;
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBytesPerLine = page.bytesPerLine;
        // Bits per colour split the pixel among its components: 24-bit RGB and 32-bit CMYK both
        // give 8. A pixel narrower than its component count, such as 1-bit RGB, keeps its whole
        // width.
        header.cupsBitsPerColor = page.bitsPerPixel >= colours ? page.bitsPerPixel / colours : page.bitsPerPixel;
        header.cupsBitsPerPixel = page.bitsPerPixel;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = space;
        header.cupsNumColors = colours;
        header.NumCopies = page.copies;
        // Once a write fails, ok stays false and short-circuiting skips every later header and
        // pixel write, though the loop still runs to its end.
        ok = ok && cupsRasterWriteHeader2(raster, &header);
        // cupsRasterWritePixels takes a non-const buffer, so the bytes are copied. data may hold
        // less than a full page; only what it holds is written.
        std::vector<uint8_t> pixels = page.data;
        if (ok && !pixels.empty())
            ok = cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size())) ==
                 pixels.size();
    }
    cupsRasterClose(raster);
    close(fd);
    if (!ok)
        throw std::runtime_error("writing the raster failed");
}

std::vector<GreyPage> readGreyRaster(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!raster) {
        close(fd);
        throw std::runtime_error("cupsRasterOpen failed");
    }
    std::vector<GreyPage> pages;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster, &header)) {
        GreyPage page{header.cupsBytesPerLine, header.cupsHeight, header.NumCopies, {}};
        // A line that cannot be read stays zero, which is black.
        page.pixels.resize(size_t{page.bytesPerLine} * page.height);
        for (unsigned y = 0; y < page.height; y++)
            if (cupsRasterReadPixels(raster, &page.pixels[size_t{y} * page.bytesPerLine], page.bytesPerLine) == 0)
                break;
        pages.push_back(std::move(page));
    }
    cupsRasterClose(raster);
    close(fd);
    return pages;
}

}  // namespace quill::test
