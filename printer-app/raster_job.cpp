#include "printer-app/raster_job.h"

#include <memory>
#include <new>
#include <string>

#include "printer-app/job_settings.h"
#include "printer-app/page_builder.h"
#include "printer-app/page_sender.h"
#include "printer-app/raster_header_tap.h"

namespace quill::app {

namespace {

// One job's state between PAPPL's callbacks (the job's data pointer).
struct RasterJob {
    PageSettings settings;
    PageBuilder page;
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
    if (!state->sender) {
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
    std::string error, warning;
    if (!state->page.start(header, state->settings.mode, error, warning)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page %u: %s.", page, error.c_str());
        papplJobSetMessage(job, "Page %u: %s.", page, error.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (!warning.empty())
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Page %u is %s.", page, warning.c_str());
    return true;
}

bool rasterWriteLine(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned, const unsigned char *line)
{
    RasterJob *state = rasterJob(job);
    if (!state || !state->page.started())
        return false;
    state->page.line(line);
    return true;
}

bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    RasterJob *state = rasterJob(job);
    if (!state || !state->page.started() || !state->sender)
        return false;
    SendPack image = state->page.finish();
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
