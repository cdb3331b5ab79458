// The device schemes the application offers: PAPPL's own network and USB
// schemes (socket, usb, snmp, dnssd), serial: for ttys and a file: kept
// inside one folder (file_device.h). A printer is added only with a device it
// can print on (checkDeviceUri): PAPPL 1.3 keeps a job "printing" for as
// long as its device will not open.
#ifndef QUILL_PRINTER_APP_DEVICE_SCHEMES_H
#define QUILL_PRINTER_APP_DEVICE_SCHEMES_H

#include <string>

namespace quill::app {

// Registers every scheme; call once, before papplMainloop. Where PAPPL's
// DNS-SD device listing would abort the process (PAPPL 1.3 without a
// reachable D-Bus system bus), dnssd: is an inert scheme that lists nothing.
void registerDeviceSchemes();

// Whether a new printer may have the device uri: false, with the device
// link's own message in error, for a file: outside the allowed folder, and
// for a serial: or usb: path that is no device of its kind (a file, folder,
// FIFO or /dev/null), has a bad baud rate, or is missing or closed to the
// server. A device that is only off or busy now passes. usb:PATH is refused:
// PAPPL's usb: scheme takes usb:// URIs.
bool checkDeviceUri(const char *uri, std::string &error);

// Whether the D-Bus system bus (through which Avahi is reached) accepts a
// connection.
bool systemBusReachable();

}  // namespace quill::app

#endif
