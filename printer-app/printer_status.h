// The printer's status for IPP clients and the web interface: asked of the
// printer when PAPPL wants it (never while a job holds the device; the job
// tells the status itself then).
#ifndef QUILL_PRINTER_APP_PRINTER_STATUS_H
#define QUILL_PRINTER_APP_PRINTER_STATUS_H

#include <pappl/pappl.h>

namespace quill::app {

// PAPPL's status callback: status word (1/19) and battery (1/14) through a
// session on the printer's device, mapped onto printer-state-reasons and the
// battery supply. A printer that does not answer is offline, and is asked
// again only after a growing pause. Always true.
bool updatePrinterStatus(pappl_printer_t *printer);

// PAPPL's printer-creation callback: the battery supply, unknown until the
// printer tells it, and the number of jobs queued (they print one at a
// time: see PrinterState::claim).
void printerCreated(pappl_printer_t *printer, void *data);

}  // namespace quill::app

#endif
