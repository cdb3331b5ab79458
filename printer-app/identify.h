// Identify-Printer: the printer has no light or speaker, so it feeds a
// little paper (the motor is heard, the paper seen).
#ifndef QUILL_PRINTER_APP_IDENTIFY_H
#define QUILL_PRINTER_APP_IDENTIFY_H

#include <pappl/pappl.h>

namespace quill::app {

// PAPPL's identify callback. Does nothing while a job holds the printer.
void identifyPrinter(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message);

}  // namespace quill::app

#endif
