// A job's pages on their way to the printer, through a session on the job's
// device: each page's frames go out whole, the printer's reports are heard
// between frames, and a printer that cannot print (no paper, lid open, ...)
// holds the job until it can, or until the job is cancelled.
#ifndef QUILL_PRINTER_APP_PAGE_SENDER_H
#define QUILL_PRINTER_APP_PAGE_SENDER_H

#include <pappl/pappl.h>

#include <chrono>
#include <memory>

#include "printer-app/job_settings.h"
#include "printer-app/printer_session.h"
#include "protocol/frame.h"

namespace quill::app {

// How long a job waits for the user to load paper, close the lid, ...
constexpr std::chrono::minutes kMaxHold{30};

class PageSender {
public:
    // Connects to the printer on device. Null, with the reason in the job's
    // log and message, when it does not answer.
    static std::unique_ptr<PageSender> open(pappl_job_t *job, pappl_device_t *device);
    ~PageSender();

    // Asks the printer for its status and battery, waits while it cannot
    // print, then sends the page's speed and darkness frames, its image
    // sequence (image, borrowed) and the feed frame, as the filter writes
    // them. A page the printer stopped in is sent again, whole, once it can
    // print. False, with the reason in the job's log, when the page could not
    // be printed (also when the job was cancelled or gave up waiting).
    bool send(const PageSettings &settings, const SendPack &image, unsigned page);

private:
    PageSender(pappl_job_t *job, std::unique_ptr<PrinterSession> session);
    // Holds the job while the printer reports status as stopping it.
    bool hold(uint32_t status);
    // Before a page: the printer's status and battery; false when it could
    // not print and the job stopped waiting.
    bool ready();
    void hearReports();

    pappl_job_t *job_;
    pappl_printer_t *printer_;
    std::unique_ptr<PrinterSession> session_;
};

}  // namespace quill::app

#endif
