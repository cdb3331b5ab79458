#include "printer-app/raster_job.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "printer-app/job_settings.h"
#include "printer-app/media.h"
#include "printer-app/page_sender.h"
#include "printer-app/raster_header_tap.h"
#include "printer-app/raster_line.h"
#include "transfer/page_frames.h"

namespace quill::app {

namespace {

// One job's state between PAPPL's callbacks (the job's data pointer).
struct RasterJob {
    PageSettings settings;
    LineFormat format = LineFormat::grey8;
    size_t lineDots = 0;  // dots in each raster line
    size_t dots = 0;      // of which the head prints
    std::unique_ptr<PageEncoder> page;
    std::vector<uint8_t> grey;
    std::unique_ptr<PageSender> sender;
};

RasterJob *rasterJob(pappl_job_t *job)
{
    return static_cast<RasterJob *>(papplJobGetData(job));
}

}  // namespace

bool rasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    auto *state = new (std::nothrow) RasterJob;
    if (!state) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Out of memory starting the job.");
        return false;
    }
    state->settings = pageSettings(*options);
    papplJobSetData(job, state);
    state->sender = PageSender::open(job, device);
    if (!state->sender || !state->sender->ready()) {
        // PAPPL ends a job whose start failed without the end-job callback.
        delete state;
        papplJobSetData(job, nullptr);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with darkness %d of %d, speed %d of %d, print mode %d.",
                state->settings.darkness, kDarknessLevels, state->settings.speed, kSpeedLevels,
                static_cast<int>(state->settings.mode));
    return true;
}

bool rasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
    RasterJob *state = rasterJob(job);
    if (!state)
        return false;
    // A streamed PWG raster page comes with its own header; PAPPL's may be the
    // media's (see raster_header_tap.h).
    cups_page_header2_t header = options->header;
    cups_page_header2_t streamed;
    if (takeRasterHeader(streamed))
        header = streamed;
    if (!lineFormatOf(header, state->format)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "Page %u has %u bits per pixel in colour space %u; the printer takes 1- or 8-bit grey.", page,
                    header.cupsBitsPerPixel, header.cupsColorSpace);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    state->lineDots = header.cupsWidth;
    if (state->lineDots == 0 || header.cupsHeight == 0 || header.cupsHeight > kMaxPageLines) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "Page %u is %u x %u dots; the printer takes pages of 1 to %zu lines: print it on shorter "
                    "pages.",
                    page, header.cupsWidth, header.cupsHeight, kMaxPageLines);
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    state->dots = std::min<size_t>(state->lineDots, kHeadDots);
    if (state->dots < state->lineDots)
        papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                    "Page %u is %zu dots wide; the print head has %d, so the %zu dots on the right are not printed.",
                    page, state->lineDots, kHeadDots, state->lineDots - state->dots);

    state->page = PageEncoder::create(state->settings.mode, state->dots, header.cupsHeight);
    try {
        state->grey.resize(state->dots);
    } catch (const std::bad_alloc &) {
        state->page.reset();
    }
    if (!state->page) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Out of memory for page %u (%zu x %u dots).", page, state->dots,
                    header.cupsHeight);
        return false;
    }
    return true;
}

bool rasterWriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned, const unsigned char *line)
{
    RasterJob *state = rasterJob(job);
    if (!state || !state->page)
        return false;
    state->page->pushLine(greyLine(state->format, line, state->dots, state->grey.data()), state->dots);
    return true;
}

bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    RasterJob *state = rasterJob(job);
    if (!state || !state->page || !state->sender)
        return false;
    SendPack image = state->page->finish();
    state->page.reset();
    if (!image.data) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Out of memory coding page %u.", page);
        return false;
    }
    const bool sent = state->sender->send(state->settings, image, page);
    freeSendPack(image);
    return sent;
}

bool rasterEndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *)
{
    delete rasterJob(job);
    papplJobSetData(job, nullptr);
    return true;
}

}  // namespace quill::app
