/*
 * Reads a PWG/Apple raster stream page by page and prints it through the driver's raster
 * callbacks. readRasterPages checks each header, passes every line to a RasterPages set of
 * callbacks and turns short or broken pages into an error text. printRasterFile opens the job's
 * file and wires those callbacks to the raster job functions. It replays the stream once per copy
 * with the page numbers carried on, and ends the job only if a page started it.
 */
#include "printer-app/raster_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "printer-app/raster_header_tap.h"
#include "printer-app/raster_job.h"
#include "printer-app/raster_line.h"

namespace quill::app {

namespace {

bool soundHeader(const cups_page_header2_t &h)
{
    // Bytes per line must be the width's bits rounded up to bytes, computed in 64 bits so a huge
    // width cannot wrap. For example, 384 dots at 1 bit per pixel give 48 bytes, and at 8 bits
    // give 384.
    return h.cupsWidth > 0 && h.cupsHeight > 0 && (h.cupsBitsPerColor == 1 || h.cupsBitsPerColor == 8) &&
           (h.cupsBitsPerPixel == 1 || h.cupsBitsPerPixel == 8) && storedValue(h.cupsColorOrder) == CUPS_ORDER_CHUNKED &&
           h.cupsBytesPerLine == (static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8 &&
           h.cupsBytesPerLine <= RasterReader::kMaxLineBytes;
}

}  // namespace

bool readRasterPages(RasterReader &reader, const RasterPages &pages, std::string &error)
{
    cups_page_header2_t header;
    unsigned page = 0;
    for (;;) {
        const RasterReader::Header read = reader.readHeader(header);
        if (read == RasterReader::Header::end)
            break;
        // Cancellation is checked before the page is counted and returns true with no error, so
        // the caller reports no document fault.
        if (pages.cancelled())
            return true;
        page++;
        if (read == RasterReader::Header::cut) {
            error = "page " + std::to_string(page) + "'s header is cut short";
            return false;
        }
        if (read == RasterReader::Header::damaged || !soundHeader(header)) {
            error = "page " + std::to_string(page) + " has a damaged header (" + std::to_string(header.cupsWidth) +
                    " x " + std::to_string(header.cupsHeight) + " dots, " +
                    std::to_string(header.cupsBitsPerPixel) + " bits per pixel, " +
                    std::to_string(header.cupsBytesPerLine) + " bytes per line)";
            return false;
        }
        // A refused start stops with error left empty, leaving any message to the callback.
        if (!pages.start(header, page))
            return false;
        unsigned y = 0;
        RasterReader::Line line = RasterReader::Line::read;
        for (; y < header.cupsHeight; y++) {
            line = reader.readLine();
            if (line != RasterReader::Line::read)
                break;
            pages.line(reader.line());
            if ((y & 255) == 0 && pages.cancelled())
                return true;
        }
        // The page is ended before a short or damaged page is reported, so the lines already read
        // are still printed.
        if (!pages.end(page))
            return false;
        if (line == RasterReader::Line::damaged) {
            // y + 1 is the one-based number of the line that failed.
            error = "page " + std::to_string(page) + "'s line " + std::to_string(y + 1) +
                    " is damaged (a run goes past the line's end)";
            return false;
        }
        if (y < header.cupsHeight) {
            error = "page " + std::to_string(page) + " ends after " + std::to_string(y) + " of " +
                    std::to_string(header.cupsHeight) + " lines";
            return false;
        }
    }
    // A stream that ends before any header is an error, unlike one ended by cancellation.
    if (page == 0) {
        error = "the document holds no page";
        return false;
    }
    return true;
}

bool printRasterFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    const int fd = open(papplJobGetFilename(job), O_RDONLY);
    std::optional<RasterReader> reader;
    if (fd >= 0)
        reader.emplace(fd);
    // Either the open or the raster signature failed; the descriptor is closed if it was opened.
    if (!reader || !reader->open()) {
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
    // Each header is copied into options for the raster callbacks, and pages are numbered on from
    // earlier copies. For a 3-page document, copy 2 runs with before = 3, so its pages are 4 to 6.
    pages.start = [&](const cups_page_header2_t &header, unsigned page) {
        options->header = header;
        // The page's own header is this one: drop any a streamed job left
        // on this thread.
        cups_page_header2_t stale;
        takeRasterHeader(stale);
        last = before + page;
        // The job starts on its first page only, and the document's total page count, when given,
        // sets the job's impressions.
        if (!started) {
            if (header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] > 0)
                papplJobSetImpressions(job, static_cast<int>(header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount]));
            if (!rasterStartJob(job, options, device))
                return false;
            started = true;
        }
        return rasterStartPage(job, options, device, before + page);
    };
    // rasterWriteLine ignores the line number, so 0 is passed for every line.
    pages.line = [&](const unsigned char *line) { rasterWriteLine(job, options, device, 0, line); };
    pages.end = [&](unsigned page) { return rasterEndPage(job, options, device, before + page); };
    pages.cancelled = [&] { return papplJobIsCanceled(job); };

    std::string error;
    bool printed = readRasterPages(*reader, pages, error);
    // Another copy is read only while the last one printed with no error and the job is not
    // canceled. A cancelled pass returns true with an empty error, and the loop's own cancel check
    // stops it.
    for (int copy = 2; copy <= options->copies && printed && error.empty() && !papplJobIsCanceled(job); copy++) {
        before = last;
        // A fresh reader replaces the old one on the same descriptor, which is rewound before the
        // stream is opened again.
        reader.emplace(fd);
        if (lseek(fd, 0, SEEK_SET) != 0 || !reader->open()) {
            error = "cannot read it again for copy " + std::to_string(copy);
            printed = false;
            break;
        }
        printed = readRasterPages(*reader, pages, error);
    }
    if (!error.empty()) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Raster document: %s.", error.c_str());
        papplJobSetMessage(job, "Raster document: %s.", error.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
    // rasterEndJob runs once, after all copies; its failure makes the whole job fail.
    if (started && !rasterEndJob(job, options, device))
        printed = false;
    close(fd);
    // The raster callbacks kept the count of pages printed; PAPPL adds one
    // for the file when this returns true.
    if (printed)
        papplJobSetImpressionsCompleted(job, -1);
    return printed;
}

}  // namespace quill::app
