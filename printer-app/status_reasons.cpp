/*
 * Translates the printer's status bit word into PAPPL printer-state reasons, the English text of
 * any other errors, and whether printing is blocked. Bits outside the four masks add no reason.
 */
#include "printer-app/status_reasons.h"

#include "device/printer_condition.h"
#include "protocol/status_text.h"

namespace quill::app {

namespace {

constexpr uint32_t kLidOpened = 0x0001;
constexpr uint32_t kLackPaper = 0x0002;
constexpr uint32_t kPaperJammed = 0x0004;
// Over heated, no print head, high voltage, low voltage, cutter, font memory,
// PSRAM, shutting down.
constexpr uint32_t kOtherErrors = 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0100 | 0x0200 | 0x0400 | 0x2000;

}  // namespace

StatusReasons mapStatus(uint32_t status, bool duringJob)
{
    StatusReasons mapped;
    if (status & kLidOpened)
        mapped.reasons |= PAPPL_PREASON_COVER_OPEN;
    if (status & kLackPaper) {
        mapped.reasons |= PAPPL_PREASON_MEDIA_EMPTY;
        if (duringJob)
            mapped.reasons |= PAPPL_PREASON_MEDIA_NEEDED;
    }
    if (status & kPaperJammed)
        mapped.reasons |= PAPPL_PREASON_MEDIA_JAM;
    if (status & kOtherErrors) {
        mapped.reasons |= PAPPL_PREASON_OTHER;
        // The text function fills both languages; only the English text is kept for other.
        char chinese[192] = {}, english[192] = {};
        PrinterStatusFill(status & kOtherErrors, chinese, english);
        mapped.other = english;
    }
    // stopped depends only on quillStatusBlocking being nonzero, not on which reasons were set
    // above.
    mapped.stopped = quillStatusBlocking(status) != 0;
    return mapped;
}

}  // namespace quill::app
