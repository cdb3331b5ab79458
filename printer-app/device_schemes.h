// The device schemes the application offers: PAPPL's own (file, socket, usb,
// snmp, dnssd) and serial: for ttys.
#ifndef QUILL_PRINTER_APP_DEVICE_SCHEMES_H
#define QUILL_PRINTER_APP_DEVICE_SCHEMES_H

namespace quill::app {

// Registers every scheme; call once, before papplMainloop. Where PAPPL's
// DNS-SD device listing would abort the process (PAPPL 1.3 without a
// reachable D-Bus system bus), dnssd: is an inert scheme that lists nothing.
void registerDeviceSchemes();

// Whether the D-Bus system bus (through which Avahi is reached) accepts a
// connection.
bool systemBusReachable();

}  // namespace quill::app

#endif
