/*
 * Writes test pages as PWG raster through libcups and fills them with the shared grey patterns. It
 * also runs the rastertoquill filter and decodes command streams back into pages. A test writes
 * one document with writePwg, prints it through the application, and compares the result with
 * filterStream and decodePages on that same file.
 */
#include "tests/printer-app/pwg_pages.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/printer-app/app_process.h"
#include "tests/support/grey_pages.h"
#include "tests/support/temp_dir.h"

namespace quill::test {

void writePwg(const std::string &path, const std::vector<PwgPage> &pages)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t *raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    if (!raster) {
        if (fd >= 0)
            close(fd);
        throw std::runtime_error("cannot write " + path);
    }
    for (const PwgPage &page : pages) {
        cups_page_header2_t header;
        // Media is looked up in hundredths of a millimetre: 1200 dots at 300 dpi give
        // 1200·2540/300 = 10160, which is 4 inches.
        pwg_media_t *size = pwgMediaForSize(page.width * 2540 / 300, page.height * 2540 / 300);
        cupsRasterInitPWGHeader(&header, size, page.type == PwgType::black1 ? "black_1" : "sgray_8", 300, 300,
                                "one-sided", "normal");
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        // black_1 packs eight dots into a byte, rounded up: 1001 dots take (1001+7)/8 = 126 bytes.
        header.cupsBytesPerLine = page.type == PwgType::black1 ? (page.width + 7) / 8 : page.width;
        // PageSize is in points: 1200 dots at 300 dpi make 1200·72/300 = 288.
        header.PageSize[0] = page.width * 72 / 300;
        header.PageSize[1] = page.height * 72 / 300;
        // Every header carries the document's total page count, not the page's own index.
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
        if (!cupsRasterWriteHeader2(raster, &header))
            throw std::runtime_error("cannot write a page header");
        std::vector<uint8_t> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < page.height; y++) {
            const uint8_t *grey = page.grey.data() + static_cast<size_t>(y) * page.width;
            if (page.type == PwgType::black1) {
                // The line is cleared first, because only black dots are OR-ed in below.
                std::memset(line.data(), 0, line.size());
                for (unsigned x = 0; x < page.width; x++)
                    if (grey[x] < 128)
                        line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
                // sgray_8 lines are the grey bytes as they are, one per dot.
                std::memcpy(line.data(), grey, page.width);
            }
            cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(raster);
    close(fd);
}

PwgPage pwgPage(PwgType type, unsigned width, unsigned height, const std::string &kind)
{
    PwgPage page;
    page.type = type;
    page.width = width;
    page.height = height;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    page.grey = kind == "photo" ? greyPhoto(w, h) : kind == "text" ? greyText(w, h) : greyRamp(w, h);
    return page;
}

std::vector<uint8_t> filterStream(const std::string &documentPath, const std::string &options)
{
    RunOptions run;
    run.timeoutSeconds = 120;
    // Uses the CUPS filter argument order (job id, user, title, copies, options, file) with a
    // 120-second limit. The filter's stdout is the command stream.
    const RunResult result = runFor(RASTERTOQUILL_TEST, {"rastertoquill", "1", "test", "page", "1", options, documentPath}, run);
    if (result.status != 0)
        throw std::runtime_error("the filter failed: " + result.err);
    return std::vector<uint8_t>(result.out.begin(), result.out.end());
}

std::vector<emulator::Page> decodePages(const std::vector<uint8_t> &stream)
{
    std::vector<emulator::Frame> frames;
    std::vector<emulator::Page> pages;
    std::string error;
    // The stream must both split into frames and replay into pages. A failure at either step
    // throws with the decoder's message.
    if (!emulator::parseFrames(stream.data(), stream.size(), frames, error) ||
        !emulator::replay(frames, pages, error))
        throw std::runtime_error("the stream does not decode: " + error);
    return pages;
}

}  // namespace quill::test
