// The link record and the openers of each URI scheme (internal). Every
// opener returns an open file descriptor in non-blocking mode, or -1 with
// status filled.
#ifndef QUILL_DEVICE_LINK_PRIVATE_H
#define QUILL_DEVICE_LINK_PRIVATE_H

#include <stdint.h>

#include <string>

#include "device/device_status.h"
#include "device/link.h"
#include "device/link_uri.h"

struct QuillLink {
    int fd = -1;
    bool readable = true;
    bool socket = false;   // writes use send() so a closed peer is an error, not SIGPIPE
    bool terminal = false;  // exclusive-mode tty: released on close
    std::string uri;
    std::string name;      // how messages name the device
    const QuillLinkCallbacks *callbacks = nullptr;  // a caller's transport instead of fd
    void *context = nullptr;
};

namespace quill::device {

// A tty in raw mode at baud, exclusively held, pending bytes discarded.
int openSerial(const std::string &path, uint32_t baud, QuillDeviceStatus *status);

// A TCP connection, waiting at most timeoutMs to connect.
int openSocket(const std::string &host, const std::string &port, int32_t timeoutMs, QuillDeviceStatus *status);

// A USB printer-class character device, read and write.
int openUsb(const std::string &path, QuillDeviceStatus *status);

// A capture file, created or truncated; write-only.
int openCapture(const std::string &path, QuillDeviceStatus *status);

}  // namespace quill::device

#endif
