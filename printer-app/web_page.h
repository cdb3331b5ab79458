// What the printer's web page shows beyond PAPPL's own: the print mode
// option and its choices in words (English strings for PAPPL's
// localisation), the battery as a percentage and the printer's model,
// firmware and serial number as lines of its status.
#ifndef QUILL_PRINTER_APP_WEB_PAGE_H
#define QUILL_PRINTER_APP_WEB_PAGE_H

#include <pappl/pappl.h>

#include <string>

namespace quill::app {

// The English strings ("quill-print-mode" = "Print mode", ...) in .strings
// form.
const char *englishStrings();

// Adds the strings to system's localisations, English and (until they are
// translated) every other language PAPPL has, before it runs.
void addWebStrings(pappl_system_t *system);

// The battery line of the printer's status, "Battery: 85%", or
// "Battery: unknown" for a negative percent; it replaces the one before.
void showBatteryOnPage(pappl_printer_t *printer, int percent);

// The printer's description line, "Model NAME, firmware F, serial S" (parts
// the printer did not tell are left out; nothing when it told none); it
// replaces the one before. The printer's texts are shown only as letters,
// digits and plain punctuation.
void showIdentityOnPage(pappl_printer_t *printer, const std::string &model, const std::string &firmware,
                        const std::string &serial);

// text with every character but letters, digits, space and . , - _ : / ( ) +
// replaced by '?', at most 64 characters: safe inside the page's HTML.
std::string plainText(const std::string &text);

}  // namespace quill::app

#endif
