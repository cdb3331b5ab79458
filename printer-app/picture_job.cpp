#include "printer-app/picture_job.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/raster_line.h"
#include "pictures/picture_page.h"
#include "pictures/picture_rows.h"
#include "printer-app/media.h"
#include "printer-app/pdf_job.h"
#include "printer-app/printer_profile.h"
#include "printer-app/raster_file.h"
#include "printer-app/raster_job.h"

namespace quill::app {

const char kDriverFormat[] = "application/octet-stream";

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

void refuseDocument(pappl_job_t *job, const std::string &why)
{
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot print the %s document: %s.", papplJobGetFormat(job), why.c_str());
    papplJobSetMessage(job, "Cannot print the document: %s.", why.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

// The page a picture is printed on: the job's media at the printer's
// resolution, no wider than its head, in 8-bit grey.
cups_page_header2_t picturePageHeader(const cups_page_header2_t &media, unsigned headDots)
{
    cups_page_header2_t header = media;
    header.cupsWidth = std::min(media.cupsWidth, headDots);
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = header.cupsWidth;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = static_cast<cups_cspace_t>(kRasterSpaceSW);
    header.cupsNumColors = 1;
    return header;
}

namespace {

// Pictures up to this many pixels are read through once before the printer
// is asked for (a few tenths of a second at most), so that a damaged one is
// refused at once, not after waiting for the printer or for paper.
constexpr size_t kCheckedPixels = size_t{16} << 20;

// The rows of a readable picture in file, from its first.
std::unique_ptr<pictures::PictureRows> readablePicture(std::FILE *file, std::string &error)
{
    std::unique_ptr<pictures::PictureRows> rows = pictures::openPictureRows(file, error);
    if (!rows || rows->width() * rows->height() > kCheckedPixels)
        return rows;
    std::vector<uint8_t> row(rows->width());
    for (size_t y = 0; y < rows->height(); y++)
        if (!rows->next(row.data(), error))
            return nullptr;
    rows.reset();
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        error = "cannot read the picture again from its start";
        return nullptr;
    }
    return pictures::openPictureRows(file, error);
}

// print-scaling: auto and auto-fit shrink a picture larger than the page
// and print a smaller one as it is, fit and fill scale either way; none
// prints it a pixel a dot.
pictures::Scaling pictureScaling(pappl_scaling_t scaling)
{
    switch (scaling) {
    case PAPPL_SCALING_FIT:
        return pictures::Scaling::fit;
    case PAPPL_SCALING_FILL:
        return pictures::Scaling::fill;
    case PAPPL_SCALING_NONE:
        return pictures::Scaling::none;
    default:
        return pictures::Scaling::automatic;
    }
}

bool printPicture(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, std::FILE *file)
{
    std::string error;
    std::unique_ptr<pictures::PictureRows> rows = readablePicture(file, error);
    if (!rows) {
        refuseDocument(job, error);
        return false;
    }
    options->header = picturePageHeader(options->header, static_cast<unsigned>(headDotsOf(papplJobGetPrinter(job))));
    const size_t pageWidth = options->header.cupsWidth, pageHeight = options->header.cupsHeight;
    if (pageWidth == 0 || pageHeight == 0) {
        refuseDocument(job, "the job's media has no size");
        return false;
    }
    const pictures::Scaling scaling = pictureScaling(options->print_scaling);
    const pictures::PageFit fit =
        pictures::picturePlacement(rows->width(), rows->height(), pageWidth, pageHeight, scaling).fit;
    // PAPPL's log takes no %zu.
    const std::string size = std::to_string(rows->width()) + " x " + std::to_string(rows->height()) +
                              " pixels printed " + std::to_string(fit.width) + " x " + std::to_string(fit.height) +
                              (fit.rotated ? ", turned a quarter," : "") + " on a page of " +
                              std::to_string(pageWidth) + " x " + std::to_string(pageHeight) + " dots";
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Picture of %s.", size.c_str());
    if (!rasterStartJob(job, options, device))
        return false;
    const int copies = std::max(1, options->copies);
    bool printed = true;
    for (int copy = 1; copy <= copies && printed && !papplJobIsCanceled(job); copy++) {
        // Each copy reads the picture again from its start.
        if (copy > 1 && (std::fseek(file, 0, SEEK_SET) != 0 || !(rows = pictures::openPictureRows(file, error)))) {
            refuseDocument(job, error.empty() ? "cannot read the picture again from its start" : error);
            printed = false;
            break;
        }
        printed = rasterStartPage(job, options, device, static_cast<unsigned>(copy));
        if (!printed)
            break;
        unsigned y = 0;
        pictures::PageLines lines;
        lines.line = [&](const uint8_t *line) { rasterWriteLine(job, options, device, y++, line); };
        lines.stop = [&] { return papplJobIsCanceled(job); };
        if (!pictures::picturePage(*rows, pageWidth, pageHeight, lines, error, pictures::kMaxTurnedBytes, scaling)) {
            refuseDocument(job, error);
            printed = false;
        } else if (!papplJobIsCanceled(job)) {
            printed = rasterEndPage(job, options, device, static_cast<unsigned>(copy));
        }
    }
    rasterEndJob(job, options, device);
    // A page a copy, printed: PAPPL adds the file's one impression when this
    // returns true, whatever the raster callbacks counted.
    if (printed)
        papplJobSetImpressionsCompleted(job, copies - 1 - papplJobGetImpressionsCompleted(job));
    return printed;
}

bool filterDocument(pappl_job_t *job, pappl_device_t *device, void *)
{
    // As PAPPL prints a document of the driver's own format.
    papplJobSetImpressions(job, 1);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, false);
    if (!options)
        return false;
    const bool printed = printDocumentFile(job, options, device);
    papplJobDeletePrintOptions(options);
    if (printed)
        papplJobSetImpressionsCompleted(job, 1);
    return printed;
}

}  // namespace

void addDocumentFilters(pappl_system_t *system)
{
    for (const char *format : {"image/png", "image/jpeg", "image/pwg-raster"})
        papplSystemAddMIMEFilter(system, format, kDriverFormat, filterDocument, nullptr);
    // Listed (document-format-supported) only when they can be printed.
    if (ghostscriptFound())
        for (const char *format : {"application/pdf", "application/postscript"})
            papplSystemAddMIMEFilter(system, format, kDriverFormat, filterDocument, nullptr);
}

bool printDocumentFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    const char *name = papplJobGetFilename(job);
    File file(name ? std::fopen(name, "rb") : nullptr);
    char head[4] = {};
    if (!file || std::fread(head, 1, sizeof head, file.get()) != sizeof head || std::fseek(file.get(), 0, SEEK_SET)) {
        refuseDocument(job, file ? "it holds too few bytes for a PWG raster, PNG or JPEG file" : "its spool file cannot be read");
        return false;
    }
    if (!std::memcmp(head, "RaS2", 4) || !std::memcmp(head, "2SaR", 4)) {
        file.reset();
        return printRasterFile(job, options, device);
    }
    if (!std::memcmp(head, "%PDF", 4) || !std::memcmp(head, "%!", 2)) {
        file.reset();
        return printPageDescription(job, options, device, name);
    }
    return printPicture(job, options, device, file.get());
}

}  // namespace quill::app
