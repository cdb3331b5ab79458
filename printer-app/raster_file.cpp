#include "printer-app/raster_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "printer-app/raster_job.h"
#include "printer-app/raster_line.h"

namespace quill::app {

namespace {

// A line longer than this is no page for a 2592-dot head.
constexpr unsigned kMaxLineBytes = 1u << 20;

bool soundHeader(const cups_page_header2_t &h)
{
    return h.cupsWidth > 0 && h.cupsHeight > 0 && (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8) &&
           (h.cupsBitsPerPixel == 1 || h.cupsBitsPerPixel == 8) && storedValue(h.cupsColorOrder) == CUPS_ORDER_CHUNKED &&
           h.cupsBytesPerLine == (static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8 &&
           h.cupsBytesPerLine <= kMaxLineBytes;
}

}  // namespace

bool readRasterPages(cups_raster_t *raster, const RasterPages &pages, std::string &error)
{
    cups_page_header2_t header;
    unsigned page = 0;
    std::vector<unsigned char> line;
    while (cupsRasterReadHeader2(raster, &header)) {
        if (pages.cancelled())
            return true;
        page++;
        if (!soundHeader(header)) {
            error = "page " + std::to_string(page) + " has a damaged header (" + std::to_string(header.cupsWidth) +
                    " x " + std::to_string(header.cupsHeight) + " dots, " +
                    std::to_string(header.cupsBitsPerPixel) + " bits per pixel, " +
                    std::to_string(header.cupsBytesPerLine) + " bytes per line)";
            return false;
        }
        try {
            line.resize(header.cupsBytesPerLine);
        } catch (const std::bad_alloc &) {
            error = "out of memory for page " + std::to_string(page);
            return false;
        }
        if (!pages.start(header, page))
            return false;
        unsigned y = 0;
        for (; y < header.cupsHeight; y++) {
            if (!cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine))
                break;
            pages.line(line.data());
            if ((y & 255) == 0 && pages.cancelled())
                return true;
        }
        if (!pages.end(page))
            return false;
        if (y < header.cupsHeight) {
            error = "page " + std::to_string(page) + " ends after " + std::to_string(y) + " of " +
                    std::to_string(header.cupsHeight) + " lines";
            return false;
        }
    }
    if (page == 0) {
        error = "the document holds no page";
        return false;
    }
    return true;
}

bool printRasterFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    const int fd = open(papplJobGetFilename(job), O_RDONLY);
    cups_raster_t *raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (!raster) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's document is no raster file.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool started = false;
    // Copies: the document read again from its start, its pages numbered on
    // from the last copy's (a restart goes on after the last page printed).
    unsigned before = 0, last = 0;
    RasterPages pages;
    pages.start = [&](const cups_page_header2_t &header, unsigned page) {
        options->header = header;
        last = before + page;
        if (!started) {
            if (header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] > 0)
                papplJobSetImpressions(job, static_cast<int>(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]));
            if (!rasterStartJob(job, options, device))
                return false;
            started = true;
        }
        return rasterStartPage(job, options, device, before + page);
    };
    pages.line = [&](const unsigned char *line) { rasterWriteLine(job, options, device, 0, line); };
    pages.end = [&](unsigned page) { return rasterEndPage(job, options, device, before + page); };
    pages.cancelled = [&] { return papplJobIsCanceled(job); };

    std::string error;
    bool printed = readRasterPages(raster, pages, error);
    for (int copy = 2; copy <= options->copies && printed && error.empty() && !papplJobIsCanceled(job); copy++) {
        before = last;
        cupsRasterClose(raster);
        raster = lseek(fd, 0, SEEK_SET) == 0 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
        if (!raster) {
            error = "cannot read it again for copy " + std::to_string(copy);
            printed = false;
            break;
        }
        printed = readRasterPages(raster, pages, error);
    }
    if (!error.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Raster document: %s.", error.c_str());
        papplJobSetMessage(job, "Raster document: %s.", error.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
    if (started && !rasterEndJob(job, options, device))
        printed = false;
    if (raster)
        cupsRasterClose(raster);
    close(fd);
    // The raster callbacks kept the count of pages printed; PAPPL adds one
    // for the file when this returns true.
    if (printed)
        papplJobSetImpressionsCompleted(job, -1);
    return printed;
}

}  // namespace quill::app
