// The printer's status word as IPP printer-state-reasons, in one place.
#ifndef QUILL_PRINTER_APP_STATUS_REASONS_H
#define QUILL_PRINTER_APP_STATUS_REASONS_H

#include <pappl/pappl.h>
#include <stdint.h>

#include <string>

namespace quill::app {

// Every reason mapStatus may set: a new status replaces all of them.
constexpr pappl_preason_t kStatusReasons = PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_EMPTY |
                                           PAPPL_PREASON_MEDIA_NEEDED | PAPPL_PREASON_MEDIA_JAM |
                                           PAPPL_PREASON_OTHER;

struct StatusReasons {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    // The printer's English texts of the conditions reported as "other"
    // ("Over Heated;Low Voltage;"), empty when there are none.
    std::string other;
    // The printer cannot print until the user acts (lid, paper, jam, errors).
    bool stopped = false;
};

// Lid opened -> cover-open; lack paper -> media-empty, with media-needed while
// a job waits for it; paper jammed -> media-jam; over heated, no print head,
// high or low voltage, cutter, font memory and PSRAM errors and shutting down
// -> other. "Printing", "will shut down" and "no lack-paper learning" are no
// reasons.
StatusReasons mapStatus(uint32_t status, bool duringJob);

}  // namespace quill::app

#endif
