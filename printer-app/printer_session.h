// A session with a printer over the PAPPL device open for it (a job's or a
// status query's), and what its answers mean for the printer's IPP state.
#ifndef QUILL_PRINTER_APP_PRINTER_SESSION_H
#define QUILL_PRINTER_APP_PRINTER_SESSION_H

#include <pappl/pappl.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "device/session.h"

namespace quill::app {

// How long the printer has to answer one query.
constexpr int32_t kReplyTimeoutMs = 2000;

class PrinterSession {
public:
    // Connects over device (borrowed; it must outlive the session). Null with
    // status filled when the printer does not answer.
    static std::unique_ptr<PrinterSession> open(pappl_device_t *device, const char *deviceUri,
                                                QuillDeviceStatus &status);
    ~PrinterSession();
    PrinterSession(const PrinterSession &) = delete;
    PrinterSession &operator=(const PrinterSession &) = delete;

    QuillSession *get() const { return session_; }
    // False on write-only devices (file:, usb:): nothing can be asked.
    bool canRead() const;

    // Asks for the status word (1/19).
    bool queryStatus(uint32_t &printerStatus, QuillDeviceStatus &status);
    // Asks for the battery (1/14): its percentage, rounded.
    bool queryBattery(int &percent, QuillDeviceStatus &status);
    // Reads the reports that have arrived, waiting at most timeoutMs for the
    // first: the last status word and battery they told (left as they were
    // when none did). False when the link failed.
    bool takeReports(int32_t timeoutMs, uint32_t &printerStatus, bool &statusTold, int &percent, bool &batteryTold,
                     QuillDeviceStatus &status);

private:
    explicit PrinterSession(QuillSession *session) : session_(session) {}
    QuillSession *session_;
};

// The battery percentage of a battery reply or report's JSON; false without
// one.
bool batteryPercentOf(const char *json, int &percent);

// The status word as the printer's state reasons (see status_reasons.h), a
// change logged in the printer's words. duringJob adds media-needed to
// media-empty.
void showStatus(pappl_printer_t *printer, uint32_t printerStatus, bool duringJob);

// The battery as the printer's one supply ("Battery", percent; -1 unknown).
void showBattery(pappl_printer_t *printer, int percent);

// The printer answered, or did not (why for the log; later queries back off).
void showOnline(pappl_printer_t *printer);
void showOffline(pappl_printer_t *printer, const char *why);

}  // namespace quill::app

#endif
