// What a printer says about itself when it connects: its resolution and
// head width (the product answer), name, firmware and serial number. The
// head decides the media offered and the widest line sent; the answer is
// kept with the printer in a small private file beside the server's state,
// so a printer that is off when the server starts keeps its sizes.
#ifndef QUILL_PRINTER_APP_PRINTER_PROFILE_H
#define QUILL_PRINTER_APP_PRINTER_PROFILE_H

#include <pappl/pappl.h>

#include <string>

#include "printer-app/printer_session.h"

namespace quill::app {

struct PrinterProfile {
    int dpi = 0;         // "dpi"
    int widthDots = 0;   // "widthMaxDot"
    std::string name;      // "devName"
    std::string firmware;  // "firmware"
    std::string serial;    // "sn"
    // The default medium chosen for this head: a default still equal to it
    // was not chosen by the user.
    std::string chosenDefault;

    bool known() const { return dpi > 0 && widthDots > 0; }
};

// The dpi and head width of a product answer's JSON (1/4). False when either
// is missing or out of what this driver prints: 150 to 600 dpi, a head of
// at least 11 mm and at most 2592 dots.
bool productOf(const char *json, int &dpi, int &widthDots);

// Asks the printer for its product answer, name, firmware and serial number.
// False, with status filled, when it does not answer or its product answer
// is not one this driver can use (the name, firmware and serial may be
// missing).
bool askProfile(PrinterSession &session, PrinterProfile &profile, QuillDeviceStatus &status);

// Where the answers are kept (the state file's name with ".profiles"), set
// once before printers are made; none when never set.
void setProfileFile(const std::string &path);

// Reads and writes the kept answers: a JSON object by printer id, each with
// the printer's device URI. An answer kept for another URI is not the
// printer's.
bool readProfile(int printerId, const std::string &uri, PrinterProfile &profile);
bool writeProfile(int printerId, const std::string &uri, const PrinterProfile &profile, std::string &error);

// Gives printer the media, default and resolution of profile's head, and its
// name, firmware and serial number as printer attributes. The default and
// ready media change only when chooseDefault is set or the current default
// does not fit the head.
bool applyProfile(pappl_printer_t *printer, const PrinterProfile &profile, bool chooseDefault);

// When printer is made: the kept answer, if any, is applied; a printer added
// while the server runs is asked at once.
void profileOnCreate(pappl_printer_t *printer);

// The printer answered on session: asks it again when this is the first
// answer since the server started or since it went offline, applies and
// keeps what it says. A printer whose head is new gets that head's default
// medium; one whose default the user chose keeps it while it fits.
void profileOnConnect(pappl_printer_t *printer, PrinterSession &session);
// The printer went offline: the next answer asks again.
void profileOnOffline(pappl_printer_t *printer);

// The widest line the printer takes: its head's dots, or 2592 when it has
// never been asked.
int headDotsOf(pappl_printer_t *printer);
// The printer's answer as last known (known() false when none).
PrinterProfile profileOf(pappl_printer_t *printer);

}  // namespace quill::app

#endif
