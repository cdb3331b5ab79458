// The serial: device scheme: Bluetooth serial ports and USB-serial adapters
// (any tty) as PAPPL devices, through the library's serial link, with a read
// side so the printer's replies come back.
//
//   serial:/dev/rfcomm0?baud=115200
//
// The data of each device it opens is the library's QuillLink, which
// device_link.cpp reads directly.
#ifndef QUILL_PRINTER_APP_DEVICE_TTY_H
#define QUILL_PRINTER_APP_DEVICE_TTY_H

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace quill::app {

extern const char kTtyScheme[];

// Registers the scheme with PAPPL; call once before papplMainloop.
void registerTtyScheme();

// Closes a serial: device's line and opens it again (pending bytes
// discarded, as on a new connection), keeping PAPPL's device record: a job
// connects again to a printer that was lost. False, with the reason in
// error, when it cannot be opened; the device then has no line and its
// reads and writes fail.
bool reopenTty(pappl_device_t *device, const char *uri, std::string &error);

struct TtyDevice {
    std::string info;  // "Bluetooth serial port rfcomm0"
    std::string uri;   // "serial:/dev/rfcomm0?baud=115200"
};

// The ttys under directory (normally /dev) that can be printers: rfcomm*
// (Bluetooth), ttyUSB* and ttyACM* (USB), cu.* (macOS), sorted by name.
std::vector<TtyDevice> listTtys(const char *directory);

}  // namespace quill::app

#endif
