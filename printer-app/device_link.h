// A library link over a PAPPL device, so the device layer's session (its
// replies, reports and decoder lock) runs on the device PAPPL opened for a
// job or a status query.
#ifndef QUILL_PRINTER_APP_DEVICE_LINK_H
#define QUILL_PRINTER_APP_DEVICE_LINK_H

#include <pappl/pappl.h>

#include "device/link.h"

namespace quill::app {

// How to read from a device: replies come back on the serial: and socket:
// schemes; usb: (whose PAPPL reads wait without a limit) and file: are
// written only.
enum class DeviceKind { serial, socket, usb, capture, other };

DeviceKind deviceKindOf(const char *deviceUri);

// A link on device (borrowed: it must outlive the link, which never closes
// it). Null without memory. Close with quillLinkClose.
QuillLink *openDeviceLink(pappl_device_t *device, DeviceKind kind, const char *deviceUri);

// Hangs up a socket device's connection without closing the device (PAPPL
// closes it): a job that lost its printer on it goes on over a connection
// of its own, and the printer sees the old one end.
void hangUpDevice(pappl_device_t *device, DeviceKind kind);

}  // namespace quill::app

#endif
