#include "printer-app/printer_status.h"

#include "printer-app/device_link.h"
#include "printer-app/job_queue.h"
#include "printer-app/printer_profile.h"
#include "printer-app/printer_session.h"
#include "printer-app/printer_state.h"
#include "printer-app/web_page.h"

namespace quill::app {

namespace {

constexpr int kBatteryUnknown = -1;

void findPending(pappl_job_t *job, void *data)
{
    if (papplJobGetState(job) == IPP_JSTATE_PENDING)
        *static_cast<bool *>(data) = true;
}

// The model, firmware and serial number the printer last told, on its page.
void showIdentity(pappl_printer_t *printer)
{
    const PrinterProfile profile = profileOf(printer);
    showIdentityOnPage(printer, profile.name, profile.firmware, profile.serial);
}

}  // namespace

bool updatePrinterStatus(pappl_printer_t *printer)
{
    PrinterState *state = printerState(printer);
    if (!state || state->printing() || !state->mayQuery(PrinterState::Clock::now()))
        return true;  // a job tells the status while it prints
    // PAPPL asks while it loads its state: closing the device then starts a
    // queued job before the system runs, and PAPPL ends that job unprinted.
    if (!papplSystemIsRunning(papplPrinterGetSystem(printer)))
        return true;
    // A pending job is about to start: PAPPL's close of this device would
    // start it a second time before the first run has marked it printing.
    bool pending = false;
    papplPrinterIterateActiveJobs(printer, findPending, &pending, 1, 0);
    if (pending)
        return true;
    const char *uri = papplPrinterGetDeviceURI(printer);
    const DeviceKind kind = deviceKindOf(uri);
    if (kind != DeviceKind::serial && kind != DeviceKind::socket)
        return true;  // nothing can be asked of a write-only device

    pappl_device_t *device = papplPrinterOpenDevice(printer);
    if (!device) {
        showOffline(printer, "the device cannot be opened");
        return true;
    }
    QuillDeviceStatus error{};
    {
        std::unique_ptr<PrinterSession> session = PrinterSession::open(device, uri, error);
        uint32_t status = 0;
        int percent = 0;
        if (!session || !session->queryStatus(status, error)) {
            showOffline(printer, error.message);
        } else {
            showOnline(printer);
            profileOnConnect(printer, *session);
            showIdentity(printer);
            showStatus(printer, status, false);
            if (session->queryBattery(percent, error))
                showBattery(printer, percent);
        }
    }
    papplPrinterCloseDevice(printer);
    return true;
}

void printerCreated(pappl_printer_t *printer, void *)
{
    showBattery(printer, kBatteryUnknown);
    papplPrinterSetMaxActiveJobs(printer, kMaxQueuedJobs);
    profileOnCreate(printer);
    showIdentity(printer);
    // One added while the server runs is asked for its head at once.
    if (papplSystemIsRunning(papplPrinterGetSystem(printer)))
        updatePrinterStatus(printer);
}

}  // namespace quill::app
