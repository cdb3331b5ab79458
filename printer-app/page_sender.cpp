#include "printer-app/page_sender.h"

#include <cstdio>
#include <thread>
#include <vector>

#include "device/printer_condition.h"
#include "printer-app/app_stop.h"
#include "printer-app/device_link.h"
#include "printer-app/device_tty.h"
#include "printer-app/printer_profile.h"
#include "printer-app/printer_state.h"
#include "transfer/page_frames.h"

namespace quill::app {

namespace {

using Clock = std::chrono::steady_clock;

// Frames are sent in runs of about this many bytes, so a cancel is seen
// within a run (under a second at 115,200 baud); the run's buffer is held
// beside the page being sent.
constexpr size_t kSendBudget = 8192;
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
    std::unique_ptr<PageSender> sender(new PageSender(job, device, nullptr));
    for (int attempt = 1; attempt <= kConnectTries && !papplJobIsCanceled(job); attempt++) {
        // PAPPL keeps a printer's device open from job to job: one that an
        // earlier job lost the printer on is opened afresh.
        if (attempt == 1) {
            sender->session_ = PrinterSession::open(device, uri, status);
        } else if (sender->reconnectable()) {
            // A printer that serves one connection at a time may take PAPPL's
            // only once it has given up on ours: hung up, it goes on to the next.
            if (attempt == 2)
                hangUpDevice(device, deviceKindOf(uri));
            sender->openFresh(status);
        }
        if (sender->session_) {
            if (sender->session_->canRead()) {
                showOnline(printer);
                profileOnConnect(printer, *sender->session_);
            }
            return sender;
        }
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "The printer does not answer (try %d of %d): %s", attempt,
                    kConnectTries, status.message);
    }
    // A printer switched off, or a line down for a while, when the job
    // starts: the job waits for it as it would had it gone mid-page.
    if (!papplJobIsCanceled(job) && sender->reconnectable() &&
        sender->waitForPrinter(status.message[0] ? status.message : "the printer does not answer"))
        return sender;
    showOffline(printer, status.message);
    papplJobSetMessage(job, "The printer does not answer: %s", status.message);
    return nullptr;
}

PageSender::PageSender(pappl_job_t *job, pappl_device_t *device, std::unique_ptr<PrinterSession> session)
    : job_(job), printer_(papplJobGetPrinter(job)), device_(device), session_(std::move(session))
{
    const char *uri = papplPrinterGetDeviceURI(printer_);
    uri_ = uri ? uri : "";
}

PageSender::~PageSender()
{
    // media-needed belongs to the job: what the printer last told stays.
    uint32_t status = 0;
    if (session_ && quillSessionPrinterStatus(session_->get(), &status))
        showStatus(printer_, status, false);
    dropSession();
}

void PageSender::dropSession()
{
    session_.reset();
    if (own_)
        papplDeviceClose(own_);
    own_ = nullptr;
}

namespace {

void deviceError(const char *message, void *data)
{
    papplLogJob(static_cast<pappl_job_t *>(data), PAPPL_LOGLEVEL_WARN, "%s", message);
}

bool lostLine(const QuillDeviceStatus &error)
{
    return error.code == QUILL_DEVICE_GONE || error.code == QUILL_DEVICE_TIMEOUT;
}

}  // namespace

bool PageSender::reconnectable() const
{
    const DeviceKind kind = deviceKindOf(uri_.c_str());
    return kind == DeviceKind::serial || kind == DeviceKind::socket;
}

bool PageSender::openFresh(QuillDeviceStatus &status)
{
    dropSession();
    if (deviceKindOf(uri_.c_str()) == DeviceKind::serial) {
        std::string error;
        if (reopenTty(device_, uri_.c_str(), error))
            session_ = PrinterSession::open(device_, uri_.c_str(), status);
        else
            std::snprintf(status.message, sizeof status.message, "%s", error.c_str());
    } else {
        own_ = papplDeviceOpen(uri_.c_str(), "printer", deviceError, job_);
        if (own_)
            session_ = PrinterSession::open(own_, uri_.c_str(), status);
        else
            std::snprintf(status.message, sizeof status.message, "the device %s cannot be opened", uri_.c_str());
    }
    if (!session_)
        dropSession();
    return session_ != nullptr;
}

bool PageSender::reconnect(unsigned page, const char *why)
{
    const std::string reason = why && why[0] ? why : "the printer does not answer";
    dropSession();
    hangUpDevice(device_, deviceKindOf(uri_.c_str()));
    papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "Lost the printer in page %u (%s): connecting again; the page is sent again whole.",
                page, reason.c_str());
    return waitForPrinter(reason);
}

bool PageSender::waitForPrinter(const std::string &reason)
{
    papplJobSetMessage(job_, "Waiting for the printer to answer again: %s", reason.c_str());
    papplJobSetReasons(job_, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    PrinterState *state = printerState(printer_);
    const Clock::time_point start = Clock::now();
    QuillDeviceStatus status{};
    bool first = true;
    while (!papplJobIsCanceled(job_)) {
        if (Clock::now() - start > kMaxHold) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Gave up after waiting %d minutes for the printer: %s",
                        static_cast<int>(kMaxHold.count()), reason.c_str());
            papplJobSetMessage(job_, "Gave up waiting for the printer: %s", reason.c_str());
            break;
        }
        // The first try at once (a line that dropped for a moment), then
        // with the printer's back-off.
        if (!first && state && !state->mayQuery(Clock::now())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        first = false;
        if (openFresh(status)) {
            showOnline(printer_);
            profileOnConnect(printer_, *session_);
            papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "The printer answers again.");
            papplJobSetMessage(job_, "Printing.");
            papplJobSetReasons(job_, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
            return true;
        }
        showOffline(printer_, status.message);
    }
    papplJobSetReasons(job_, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
    return false;
}

PageSender::Wait PageSender::ready(QuillDeviceStatus &error)
{
    if (!session_->canRead())
        return Wait::released;
    uint32_t status = 0;
    if (!session_->queryStatus(status, error))
        return lostLine(error) ? Wait::lost : Wait::released;  // sending will tell
    showStatus(printer_, status, true);
    int percent = 0;
    QuillDeviceStatus ignored{};
    if (session_->queryBattery(percent, ignored))
        showBattery(printer_, percent);
    return quillStatusBlocking(status) ? hold(status, error) : Wait::released;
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

PageSender::Wait PageSender::hold(uint32_t status, QuillDeviceStatus &lost)
{
    char advice[320];
    quillStatusAdvice(status, advice, sizeof advice);
    papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "Held: %s", advice);
    papplJobSetMessage(job_, "Waiting for the printer: %s", advice);
    papplJobSetReasons(job_, PAPPL_JREASON_PRINTER_STOPPED, PAPPL_JREASON_NONE);
    showStatus(printer_, status, true);

    const Clock::time_point start = Clock::now();
    Clock::time_point lastQuery = start;
    Wait outcome = Wait::stop;
    while (outcome == Wait::stop) {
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
            lost = error;
            outcome = Wait::lost;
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
                lost = error;
                outcome = Wait::lost;
                break;
            }
        }
        if (!statusTold)
            continue;
        status = told;
        showStatus(printer_, status, true);
        if (!quillStatusBlocking(status))
            outcome = Wait::released;
    }
    papplJobSetReasons(job_, PAPPL_JREASON_NONE, PAPPL_JREASON_PRINTER_STOPPED);
    if (outcome == Wait::released) {
        papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "The printer can print again.");
        papplJobSetMessage(job_, "Printing.");
    }
    return outcome;
}

PageSender::Outcome PageSender::sendOnce(const FrameSpan &start, const PageImage &image, const FrameSpan &end,
                                         unsigned page, QuillDeviceStatus &error)
{
    const Wait before = ready(error);
    if (before != Wait::released)
        return before == Wait::lost ? Outcome::lost : Outcome::failed;
    const size_t total = start.length + image.length + end.length;
    Outcome outcome = sendPart(start, page, 0, total, error);
    if (outcome == Outcome::printed)
        outcome = sendImage(image, page, start.length, total, error);
    if (outcome != Outcome::printed)
        return outcome;
    // Once its image end is answered the page is printed: a fault in the
    // feed after it must not send the page again.
    if (sendPart(end, page, start.length + image.length, total, error) == Outcome::lost) {
        papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "Page %u printed; the line was lost after it (%s).", page,
                    error.message);
        return Outcome::printedLineLost;
    }
    return Outcome::printed;
}

PageSender::Outcome PageSender::sendImage(const PageImage &image, unsigned page, size_t done, size_t total,
                                          QuillDeviceStatus &error)
{
    // Frames are gathered into runs of at most kSendBudget bytes, in one
    // buffer of that size; a frame that alone is larger goes out as it is.
    std::vector<uint8_t> run;
    run.reserve(kSendBudget);
    size_t sent = 0;
    Outcome outcome = Outcome::printed;
    auto send = [&](const uint8_t *frames, size_t length) {
        outcome = sendPart({frames, length}, page, done + sent, total, error);
        sent += length;
        return outcome == Outcome::printed;
    };
    auto flush = [&] {
        const bool ok = run.empty() || send(run.data(), run.size());
        run.clear();
        return ok;
    };
    const bool written = image.write([&](const uint8_t *frames, size_t length) {
        if (run.size() + length > kSendBudget && !flush())
            return false;
        if (length >= kSendBudget)
            return send(frames, length);
        run.insert(run.end(), frames, frames + length);
        return true;
    });
    if (written)
        flush();
    if (outcome != Outcome::printed)
        return outcome;
    if (!written || sent != image.length) {
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Out of memory coding page %u.", page);
        papplJobSetMessage(job_, "Page %u could not be coded: out of memory.", page);
        return Outcome::failed;
    }
    return Outcome::printed;
}

PageSender::Outcome PageSender::sendPart(const FrameSpan &part, unsigned page, size_t done, size_t total,
                                         QuillDeviceStatus &error)
{
    size_t offset = 0;
    while (offset < part.length) {
        if (papplJobIsCanceled(job_))
            return Outcome::failed;
        // A stopping server holds the job here, between two frames.
        if (sendFrameRun(job_, session_->get(), part.data, part.length, &offset, kSendBudget, &error) == 0) {
            hearReports();
            continue;
        }
        if (lostLine(error))
            return Outcome::lost;
        if (error.code != QUILL_DEVICE_STOPPED) {
            papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Page %u did not reach the printer: %s", page, error.message);
            papplJobSetMessage(job_, "Page %u did not reach the printer: %s", page, error.message);
            return Outcome::failed;
        }
        // The printer stopped: what it had of this page is lost, so the page
        // goes again from its first frame once the printer can print.
        uint32_t status = 0;
        quillSessionPrinterStatus(session_->get(), &status);
        papplLogJob(job_, PAPPL_LOGLEVEL_WARN, "The printer stopped in page %u (%u of %u bytes sent).", page,
                    static_cast<unsigned>(done + offset), static_cast<unsigned>(total));
        const Wait held = hold(status, error);
        if (held != Wait::released)
            return held == Wait::lost ? Outcome::lost : Outcome::failed;
        return Outcome::stopped;
    }
    return Outcome::printed;
}

bool PageSender::send(const PageSettings &settings, const PageImage &image, unsigned page)
{
    // The page's first and last frames are kept until the printer has
    // printed it; its image is coded again for each try.
    const std::vector<uint8_t> start = pageStartFrames(settings.speed, settings.darkness), end = pageEndFrames();
    const FrameSpan first{start.data(), start.size()}, last{end.data(), end.size()};

    for (;;) {
        if (papplJobIsCanceled(job_))
            return false;
        QuillDeviceStatus error{};
        const Outcome outcome = session_ ? sendOnce(first, image, last, page, error) : Outcome::lost;
        switch (outcome) {
        case Outcome::printed:
            printed_++;
            return true;
        case Outcome::printedLineLost:
            // The next page connects again first.
            printed_++;
            showOffline(printer_, error.message);
            dropSession();
            return true;
        case Outcome::failed:
            return false;
        case Outcome::stopped:
            break;  // held until the printer could print: the page again
        case Outcome::lost:
            showOffline(printer_, error.message);
            if (!reconnectable()) {
                papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "Page %u did not reach the printer: %s", page, error.message);
                papplJobSetMessage(job_, "Page %u did not reach the printer: %s", page, error.message);
                return false;
            }
            if (!reconnect(page, error.message))
                return false;
            break;
        }
    }
}

}  // namespace quill::app
