/*
 * Answers Identify-Printer by feeding paper. It gives up while a job prints or the device cannot
 * be opened; otherwise it opens a printer session on the device and sends the page-end frames,
 * then logs the outcome.
 */
#include "printer-app/identify.h"

#include <vector>

#include "printer-app/printer_session.h"
#include "printer-app/printer_state.h"
#include "transfer/page_frames.h"

namespace quill::app {

void identifyPrinter(pappl_printer_t *printer, pappl_identify_actions_t, const char *)
{
    PrinterState *state = printerState(printer);
    if (state && state->printing()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: the printer is printing a job.");
        return;
    }
    pappl_device_t *device = papplPrinterOpenDevice(printer);
    if (!device) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: the printer is busy or cannot be opened.");
        return;
    }
    {
        // The inner block ends the session before papplPrinterCloseDevice runs, so the session
        // never outlives the device it uses.
        QuillDeviceStatus status{};
        std::unique_ptr<PrinterSession> session =
            PrinterSession::open(device, papplPrinterGetDeviceURI(printer), status);
        const std::vector<uint8_t> feed = pageEndFrames();
        size_t offset = 0;
        // A failed session open and a failed send are both logged with status.message, filled by
        // whichever call failed.
        if (!session ||
            quillSessionSend(session->get(), feed.data(), feed.size(), &offset, feed.size(), &status) != 0)
            papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Identify: %s", status.message);
        else
            papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: the printer fed its paper.");
    }
    papplPrinterCloseDevice(printer);
}

}  // namespace quill::app
