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

// What a printer can be behind: a character device other than the system's
// data devices (/dev/null, /dev/zero, /dev/full, /dev/random, /dev/urandom).
// fd < 0 looks at path before opening it (a missing path passes: opening it
// says what is wrong); otherwise at what fd, opened from path, turned out to
// be. On refusal fills status (QUILL_DEVICE_BAD_URI) naming kind ("serial
// port") and an example of one; returns false.
bool isPrinterDevice(int fd, const std::string &path, const char *kind, const char *example,
                     QuillDeviceStatus *status);

// A capture file, created or truncated; write-only.
int openCapture(const std::string &path, QuillDeviceStatus *status);

}  // namespace quill::device

#endif
