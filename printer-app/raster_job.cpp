#include "printer-app/raster_job.h"

#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "printer-app/job_queue.h"
#include "printer-app/job_recovery.h"
#include "printer-app/job_settings.h"
#include "printer-app/page_builder.h"
#include "printer-app/page_sender.h"
#include "printer-app/printer_profile.h"
#include "printer-app/printer_state.h"
#include "printer-app/raster_header_tap.h"

namespace quill::app {

namespace {

// How long a job that PAPPL started beside another waits for that one to end
// (one held for paper may wait long).
constexpr std::chrono::minutes kOtherJobWait{60};

// One job's state between PAPPL's callbacks (the job's data pointer). Holds
// the printer from its construction to its end.
struct RasterJob {
    RasterJob(pappl_job_t *job, PrinterState *printer) : job(job), printer(printer) {}
    ~RasterJob()
    {
        sender.reset();
        forgetPrinted(job);
        if (printer)
            printer->release(job);
    }
    RasterJob(const RasterJob &) = delete;
    RasterJob &operator=(const RasterJob &) = delete;

    pappl_job_t *job;
    PrinterState *printer;
    PageSettings settings;
    PageBuilder page;
    std::unique_ptr<PageSender> sender;
    // Pages printed before the server last stopped, skipped now.
    int before = 0;
    bool skipping = false;
};

RasterJob *rasterJob(pappl_job_t *job)
{
    return static_cast<RasterJob *>(papplJobGetData(job));
}

// job-impressions-completed is the pages the printer printed. PAPPL 1.3
// counts a streamed page when it starts it (and a file when it is done):
// the count is set back to the printer's.
void showPrinted(RasterJob &state)
{
    if (state.sender)
        papplJobSetImpressionsCompleted(state.job, state.before + state.sender->printed() -
                                                       papplJobGetImpressionsCompleted(state.job));
}

}  // namespace

bool rasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device)
{
    PrinterState *printer = printerState(papplJobGetPrinter(job));
    const PrinterState::Claim claim = printer ? printer->claim(job, kOtherJobWait) : PrinterState::Claim::granted;
    if (claim == PrinterState::Claim::again) {
        // The job's other run has its state: leave it alone.
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Started a second time; it has been printed once and is not again.");
        return false;
    }
    if (claim == PrinterState::Claim::busy) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                    "Another job of this printer has printed for %d minutes; stopped before sending anything: "
                    "print it again.",
                    static_cast<int>(kOtherJobWait.count()));
        papplJobSetMessage(job, "Stopped: another job was printing. Print it again.");
        return false;
    }
    if (claim == PrinterState::Claim::canceled)
        return false;
    auto *state = new (std::nothrow) RasterJob(job, printer);
    if (!state) {
        if (printer)
            printer->release(job);
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Out of memory starting the job.");
        return false;
    }
    state->settings = pageSettings(*options);
    state->before = printedBefore(job);
    if (state->before > 0)
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Goes on after page %d, printed before the server stopped.",
                    state->before);
    papplJobSetData(job, state);
    state->sender = PageSender::open(job, device);
    if (!state->sender) {
        // PAPPL ends a job whose start failed without the end-job callback.
        delete state;
        papplJobSetData(job, nullptr);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printing with darkness %d of %d, speed %d of %d, print mode %s.",
                state->settings.darkness, kDarknessLevels, state->settings.speed, kSpeedLevels,
                printModeKeyword(state->settings.mode));
    return true;
}

bool rasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *, unsigned page)
{
    RasterJob *state = rasterJob(job);
    if (!state)
        return false;
    showPrinted(*state);
    state->skipping = static_cast<int>(page) <= state->before;
    if (state->skipping)
        return true;
    // A streamed PWG raster page comes with its own header; PAPPL's may be the
    // media's (see raster_header_tap.h).
    cups_page_header2_t header = options->header;
    cups_page_header2_t streamed;
    if (takeRasterHeader(streamed))
        header = streamed;
    std::string error, warning;
    const size_t head = static_cast<size_t>(headDotsOf(papplJobGetPrinter(job)));
    if (!state->page.start(header, state->settings.mode, error, warning, head)) {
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
    if (!state || (!state->skipping && !state->page.started()))
        return false;
    if (!state->skipping)
        state->page.line(line);
    return true;
}

bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *, unsigned page)
{
    RasterJob *state = rasterJob(job);
    if (state && state->skipping) {
        state->skipping = false;
        return true;
    }
    if (!state || !state->page.started() || !state->sender)
        return false;
    // The packed page is kept and its image coded as it is sent, again for
    // a page sent again: the coded page is never held whole.
    const size_t bytes = state->page.planImage();
    if (bytes == 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Out of memory coding page %u.", page);
        state->page.release();
        return false;
    }
    const PageImage image{bytes, [state](const PacketWriter &write) { return state->page.writeImage(write); }};
    const bool sent = state->sender->send(state->settings, image, page);
    state->page.release();
    showPrinted(*state);
    if (sent)
        notePrinted(job, static_cast<int>(page));
    return sent;
}

bool rasterEndJob(pappl_job_t *job, pappl_pr_options_t *, pappl_device_t *)
{
    RasterJob *state = rasterJob(job);
    papplJobSetData(job, nullptr);
    delete state;
    // PAPPL starts the next job as this one ends.
    releaseNextJob(papplJobGetPrinter(job), job);
    return true;
}

void rasterJobEvent(pappl_system_t *, pappl_printer_t *, pappl_job_t *job, pappl_event_t event, void *)
{
    if (!job || !(event & (PAPPL_EVENT_JOB_COMPLETED | PAPPL_EVENT_JOB_STATE_CHANGED)))
        return;
    const ipp_jstate_t state = papplJobGetState(job);
    if (state != IPP_JSTATE_COMPLETED && state != IPP_JSTATE_ABORTED && state != IPP_JSTATE_CANCELED)
        return;
    if (RasterJob *left = rasterJob(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ended without the end-job callback: its state is freed.");
        papplJobSetData(job, nullptr);
        delete left;
    }
}

}  // namespace quill::app
