// A job's pages on their way to the printer, through a session on the job's
// device: each page's frames go out whole, the printer's reports are heard
// between frames, and a printer that cannot print (no paper, lid open, ...)
// holds the job until it can, or until the job is cancelled. A page counts
// as printed only when the printer answered its image end without a fault;
// when the line is lost or that answer does not come, the sender connects
// again (backing off) and sends the page again whole.
#ifndef QUILL_PRINTER_APP_PAGE_SENDER_H
#define QUILL_PRINTER_APP_PAGE_SENDER_H

#include <pappl/pappl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printer-app/job_settings.h"
#include "printer-app/printer_session.h"
#include "protocol/frame.h"
#include "transfer/image_sequence.h"

namespace quill::app {

// How long a job waits for the user to load paper, close the lid, ... or
// for a printer that went away to answer again.
constexpr std::chrono::minutes kMaxHold{30};

// A page's compressed image sequence: its length in bytes, and what hands
// it over frame by frame as it is coded (once for every try at the page, so
// that the coded page is never held whole).
struct PageImage {
    size_t length;
    std::function<bool(const PacketWriter &)> write;
};

class PageSender {
public:
    // Connects to the printer on device. Null, with the reason in the job's
    // log and message, when it does not answer.
    static std::unique_ptr<PageSender> open(pappl_job_t *job, pappl_device_t *device);
    ~PageSender();

    // Asks the printer for its status and battery, waits while it cannot
    // print, then sends the page's speed and darkness frames, its image
    // sequence (written as it is coded) and the feed frame, as the filter writes
    // them. A page the printer stopped in is sent again, whole, once it can
    // print; so is a page whose line was lost or whose image end was not
    // answered, once the printer answers again. False, with the reason in
    // the job's log, when the page could not be printed (also when the job
    // was cancelled or gave up waiting).
    bool send(const PageSettings &settings, const PageImage &image, unsigned page);

    // Pages the printer has printed so far.
    int printed() const { return printed_; }

private:
    // printedLineLost: the page printed, the line was lost after its image
    // end.
    enum class Outcome { printed, printedLineLost, stopped, lost, failed };
    // How a wait for the printer ended: it can print, the line was lost, or
    // the job stops (cancelled, gave up).
    enum class Wait { released, lost, stop };

    PageSender(pappl_job_t *job, pappl_device_t *device, std::unique_ptr<PrinterSession> session);
    // Whole frames of a page, kept or just coded.
    struct FrameSpan {
        const uint8_t *data;
        size_t length;
    };
    // One try at the page: speed and darkness, the image, the feed; error
    // says why it was not printed.
    Outcome sendOnce(const FrameSpan &start, const PageImage &image, const FrameSpan &end, unsigned page,
                     QuillDeviceStatus &error);
    // The image's frames as they are coded, in runs of about kSendBudget
    // bytes; done of total bytes of the page sent before it.
    Outcome sendImage(const PageImage &image, unsigned page, size_t done, size_t total, QuillDeviceStatus &error);
    // Frames of the page, done of total bytes sent before them.
    Outcome sendPart(const FrameSpan &part, unsigned page, size_t done, size_t total, QuillDeviceStatus &error);
    // The line is lost: connects again on a device of our own, backing off
    // between tries, while the job waits. False when the job was cancelled
    // or gave up.
    bool reconnect(unsigned page, const char *why);
    // Waits, with the job's message and printer-stopped saying why, until
    // the printer answers on a line opened afresh (the printer's back-off
    // between tries, at most kMaxHold). False when the job was cancelled or
    // gave up.
    bool waitForPrinter(const std::string &reason);
    // Whether the line can be opened again: serial: and socket: (a capture
    // file or a USB printer is not).
    bool reconnectable() const;
    // A new session on a line opened afresh; false, with status, when the
    // printer does not answer.
    bool openFresh(QuillDeviceStatus &status);
    void dropSession();
    // Holds the job while the printer reports status as stopping it; lost
    // says why when the line was lost.
    Wait hold(uint32_t status, QuillDeviceStatus &lost);
    // Before a page: the printer's status and battery, held while it cannot
    // print.
    Wait ready(QuillDeviceStatus &error);
    void hearReports();

    pappl_job_t *job_;
    pappl_printer_t *printer_;
    pappl_device_t *device_;
    std::string uri_;
    // PAPPL's device for the job stays PAPPL's; after a lost line the
    // sender opens (and closes) devices of its own, except for a serial
    // line, which is held exclusively: PAPPL's device opens it again.
    pappl_device_t *own_ = nullptr;
    std::unique_ptr<PrinterSession> session_;
    int printed_ = 0;
};

}  // namespace quill::app

#endif
