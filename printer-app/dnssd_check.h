// Whether printers can be advertised on the network (DNS-SD). Without the
// Avahi daemon PAPPL still serves IPP and the web interface, but clients must
// be given the printer's URI.
#ifndef QUILL_PRINTER_APP_DNSSD_CHECK_H
#define QUILL_PRINTER_APP_DNSSD_CHECK_H

namespace quill::app {

// True when a DNS-SD responder is reachable: on Linux the Avahi daemon's
// socket accepts a connection; elsewhere the system's responder is assumed.
bool dnssdResponderRunning();

}  // namespace quill::app

#endif
