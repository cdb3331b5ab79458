#include "printer-app/page_sender.h"

#include <thread>
#include <vector>

#include "device/printer_condition.h"
#include "printer-app/app_stop.h"
#include "transfer/page_frames.h"

namespace quill::app {

namespace {

using Clock = std::chrono::steady_clock;

// Frames are sent in runs of about this many bytes, so a cancel is seen
// within a run.
constexpr size_t kSendBudget = 16384;
// While a job is held, the status word is asked for this often (reports may
// tell sooner).
constexpr std::chrono::seconds kHoldQueryInterval{2};
// Connecting is tried this often before the job gives up.
constexpr int kConnectTries = 3;

}  // namespace

std::unique_ptr<PageSender> PageSender::open(pappl_job_t *job, pappl_device_t *device)
{
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const char *uri = papplPrinterGetDeviceURI(printer);
    QuillDeviceStatus status{};
    for (int attempt = 1; attempt <= kConnectTries && !papplJobIsCanceled(job); attempt++) {
        std::unique_ptr<PrinterSession> session = PrinterSession::open(device, uri, status);
        if (session) {
            if (session->canRead())
                showOnline(printer);
            return std::unique_ptr<PageSender>(new PageSender(job, std::move(session)));
        }
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The printer does not answer (try %d of %d): %s", attempt,
                    kConnectTries, status.message);
    }
    showOffline(printer, status.message);
    papplJobSetMessage(job, "The printer does not answer: %s", status.message);
    return nullptr;
}

PageSender::PageSender(pappl_job_t *job, std::unique_ptr<PrinterSession> session)
    : job_(job), printer_(papplJobGetPrinter(job)), session_(std::move(session))
{
}

PageSender::~PageSender()
{
    // media-needed belongs to the job: what the printer last told stays.
    uint32_t status = 0;
    if (quillSessionPrinterStatus(session_->get(), &status))
        showStatus(printer_, status, false);
}

bool PageSender::ready()
{
    if (!session_->canRead())
        return true;
    uint32_t status = 0;
    QuillDeviceStatus error{};
    if (!session_->queryStatus(status, error)) {
        papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "No status from the printer: %s", error.message);
        return true;  // sending will tell
    }
    showStatus(printer_, status, true);
    int percent = 0;
    if (session_->queryBattery(percent, error))
        showBattery(printer_, percent);
    return !quillStatusBlocking(status) || hold(status);
}

void PageSender::hearReports()
{
    uint32_t status = 0;
    bool statusTold = false, batteryTold = false;
    int percent = 0;
    QuillDeviceStatus error{};
    if (!session_->canRead() || !session_->takeReports(0, status, statusTold, percent, batteryTold, error))
        return;
    if (batteryTold)
        showBattery(printer_, percent);
    if (statusTold)
        showStatus(printer_, status, true);
}

bool PageSender::hold(uint32_t status)
{
    char advice[320];
    quillStatusAdvice(status, advice, sizeof advice);
    papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "Held: %s", advice);
    papplJobSetMessage(job_, "Waiting for the printer: %s", advice);
    papplJobSetReasons(job_, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    showStatus(printer_, status, true);

    const Clock::time_point start = Clock::now();
    Clock::time_point lastQuery = start;
    bool released = false;
    while (!released) {
        if (papplJobIsCanceled(job_))
            break;
        if (Clock::now() - start > kMaxHold) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Gave up after waiting %d minutes: %s",
                        static_cast<int>(kMaxHold.count()), advice);
            papplJobSetMessage(job_, "Gave up waiting for the printer: %s", advice);
            break;
        }
        uint32_t told = status;
        bool statusTold = false, batteryTold = false;
        int percent = 0;
        QuillDeviceStatus error{};
        if (!session_->takeReports(1000, told, statusTold, percent, batteryTold, error)) {
            showOffline(printer_, error.message);
            papplJobSetMessage(job_, "Lost the printer while waiting: %s", error.message);
            break;
        }
        if (batteryTold)
            showBattery(printer_, percent);
        if (Clock::now() - lastQuery >= kHoldQueryInterval) {
            lastQuery = Clock::now();
            if (session_->queryStatus(told, error)) {
                statusTold = true;
                showOnline(printer_);
            } else if (error.code == QUILL_DEVICE_TIMEOUT) {
                showOffline(printer_, error.message);
            } else {
                showOffline(printer_, error.message);
                papplJobSetMessage(job_, "Lost the printer while waiting: %s", error.message);
                break;
            }
        }
        if (!statusTold)
            continue;
        status = told;
        showStatus(printer_, status, true);
        released = !quillStatusBlocking(status);
    }
    papplJobSetReasons(job_, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
    if (released) {
        papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "The printer can print again.");
        papplJobSetMessage(job_, "Printing.");
    }
    return released;
}

bool PageSender::send(const PageSettings &settings, const SendPack &image, unsigned page)
{
    if (!ready())
        return false;
    std::vector<uint8_t> frames = pageStartFrames(settings.speed, settings.darkness);
    frames.insert(frames.end(), image.data, image.data + image.length);
    const std::vector<uint8_t> end = pageEndFrames();
    frames.insert(frames.end(), end.begin(), end.end());

    size_t offset = 0;
    while (offset < frames.size()) {
        if (papplJobIsCanceled(job_))
            return false;
        QuillDeviceStatus error{};
        // A stopping server holds the job here, between two frames.
        if (sendFrameRun(job_, session_->get(), frames.data(), frames.size(), &offset, kSendBudget, &error) == 0) {
            hearReports();
            continue;
        }
        if (error.code != QUILL_DEVICE_STOPPED) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Page %u did not reach the printer: %s", page, error.message);
            papplJobSetMessage(job_, "Page %u did not reach the printer: %s", page, error.message);
            if (error.code == QUILL_DEVICE_GONE || error.code == QUILL_DEVICE_TIMEOUT)
                showOffline(printer_, error.message);
            return false;
        }
        // The printer stopped: what it had of this page is lost, so the page
        // goes again from its first frame once the printer can print.
        uint32_t status = 0;
        quillSessionPrinterStatus(session_->get(), &status);
        papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "The printer stopped in page %u (%zu of %zu bytes sent).", page,
                    offset, frames.size());
        if (!hold(status))
            return false;
        offset = 0;
    }
    return true;
}

}  // namespace quill::app
