/*
 * Wraps a QuillSession opened on a PAPPL device in an owning PrinterSession, and turns the
 * printer's answers into the printer's PAPPL state. open builds the device link and the session,
 * the query methods and takeReports read status words and battery percentages through it, and the
 * destructor closes the session. The free show functions carry those values to the printer as
 * state reasons, a single battery supply, log lines and the offline reason. They consult the
 * per-printer PrinterState so that a status change is logged once and a printer that does not
 * answer is asked again only after a pause.
 */
#include "printer-app/printer_session.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "printer-app/device_link.h"
#include "printer-app/printer_profile.h"
#include "printer-app/printer_state.h"
#include "printer-app/status_reasons.h"
#include "printer-app/web_page.h"
#include "device/printer_condition.h"
#include "protocol/device_commands.h"

namespace quill::app {

std::unique_ptr<PrinterSession> PrinterSession::open(pappl_device_t *device, const char *deviceUri,
                                                     QuillDeviceStatus &status)
{
    // The link's kind comes from the device URI. A null link is reported as out of memory.
    QuillLink *link = openDeviceLink(device, deviceKindOf(deviceUri), deviceUri);
    if (!link) {
        status.code = QUILL_DEVICE_NO_MEMORY;
        std::snprintf(status.message, sizeof status.message, "out of memory");
        return nullptr;
    }
    // On failure the status was passed to the session call for it to fill, and is returned as it
    // stands.
    QuillSession *session = quillSessionOpenLink(link, kReplyTimeoutMs, &status);
    if (!session)
        return nullptr;
    return std::unique_ptr<PrinterSession>(new PrinterSession(session));
}

PrinterSession::~PrinterSession()
{
    quillSessionClose(session_);
}

bool PrinterSession::canRead() const
{
    return quillSessionCanRead(session_) != 0;
}

bool PrinterSession::queryStatus(uint32_t &printerStatus, QuillDeviceStatus &status)
{
    return quillSessionQueryStatus(session_, &printerStatus, &status) == 0;
}

bool PrinterSession::queryBattery(int &percent, QuillDeviceStatus &status)
{
    SendPack pack = getPrinterInfoBatteryData();
    QuillReply reply{};
    // The request buffer is freed whether or not the printer answered. The reply is read and freed
    // only after an answer.
    const bool answered = quillSessionRequest(session_, pack.data, pack.length, &reply, &status) == 0;
    freeSendPack(pack);
    if (!answered)
        return false;
    const bool found = batteryPercentOf(reply.json, percent);
    quillFreeReply(reply);
    return found;
}

bool PrinterSession::takeReports(int32_t timeoutMs, uint32_t &printerStatus, bool &statusTold, int &percent,
                                 bool &batteryTold, QuillDeviceStatus &status)
{
    // Only the first call waits up to timeoutMs; later rounds pass 0 and so only drain reports
    // already arrived. With 500 ms, the first report may take up to 500 ms and the rest are
    // polled. A negative result means the link failed (status set), and zero means no report is
    // left.
    for (int32_t wait = timeoutMs;; wait = 0) {
        QuillReply event{};
        const int32_t got = quillSessionNextEvent(session_, wait, &event, &status);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // Each battery report overwrites percent, so the last one read wins.
        if (event.group == 1 && (event.command == 14 || event.command == 15) && batteryPercentOf(event.json, percent))
            batteryTold = true;
        quillFreeReply(event);
    }
    // The session keeps the last status word any reply or report told.
    uint32_t known = 0;
    // The status word is taken from the session rather than from the events. When the session
    // knows none, printerStatus and statusTold keep their values.
    if (quillSessionPrinterStatus(session_, &known)) {
        printerStatus = known;
        statusTold = true;
    }
    return true;
}

bool batteryPercentOf(const char *json, int &percent)
{
    // Null JSON is parsed as an empty string. An unparsable text gives a null root, for which the
    // lookups below return null and the delete does nothing.
    cJSON *root = cJSON_Parse(json ? json : "");
    // batteryPercent must be a JSON string: a numeric value yields no string, so it counts as not
    // found.
    const char *text = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "batteryPercent"));
    bool found = false;
    if (text) {
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        // The text must begin with a number (trailing text is allowed), and infinities and NaN are
        // refused.
        if (end != text && std::isfinite(value)) {
            // Clamped to 0..100, then rounded half away from zero: "-3" gives 0, "57.5" gives 58,
            // "140" gives 100.
            percent = static_cast<int>(std::lround(value < 0 ? 0 : value > 100 ? 100 : value));
            found = true;
        }
    }
    cJSON_Delete(root);
    return found;
}

void showStatus(pappl_printer_t *printer, uint32_t printerStatus, bool duringJob)
{
    const StatusReasons mapped = mapStatus(printerStatus, duringJob);
    // Sets the mapped reasons and clears the rest of kStatusReasons, so a condition that ended
    // disappears. Reasons outside that set are left alone.
    papplPrinterSetReasons(printer, mapped.reasons, kStatusReasons & ~mapped.reasons);
    PrinterState *state = printerState(printer);
    // Logs only when the word differs from the last one noted, so repeated polls of an unchanged
    // printer stay quiet.
    if (state && state->noteStatus(printerStatus)) {
        char advice[320];
        quillStatusAdvice(printerStatus, advice, sizeof advice);
        // Empty advice means nothing to warn about, and the word is logged as ready.
        if (advice[0])
            papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "The printer reports: %s", advice);
        else
            papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "The printer is ready (status 0x%04x).",
                            static_cast<unsigned>(printerStatus));
        if (!mapped.other.empty())
            papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Other conditions: %s", mapped.other.c_str());
    }
}

void showBattery(pappl_printer_t *printer, int percent)
{
    pappl_supply_t supply{};
    supply.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
    std::snprintf(supply.description, sizeof supply.description, "Battery");
    supply.is_consumed = false;
    supply.level = percent;
    supply.type = PAPPL_SUPPLY_TYPE_OTHER;
    // Replaces all supplies with this one entry; the level is passed as given.
    papplPrinterSetSupplies(printer, 1, &supply);
    showBatteryOnPage(printer, percent);
}

void showOnline(pappl_printer_t *printer)
{
    PrinterState *state = printerState(printer);
    // answered() clears the failure count and is true only if the printer had been failing, so the
    // line is logged once per recovery.
    if (state && state->answered())
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "The printer answers again.");
    papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
}

void showOffline(pappl_printer_t *printer, const char *why)
{
    PrinterState *state = printerState(printer);
    // failed() counts the failure and returns the pause: 2 s after the first, then 4, 8, 16, 32,
    // and 60 from the sixth on (2^6 = 64 is capped). Without a state the wait shown is 0.
    const int wait = state ? state->failed(PrinterState::Clock::now()) : 0;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "The printer does not answer (%s); asking again in %d s.", why,
                    wait);
    papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
    profileOnOffline(printer);
}

}  // namespace quill::app
