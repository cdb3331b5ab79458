// A byte link to a printer, opened from a URI:
//
//   serial:/dev/rfcomm0?baud=115200   any tty in raw mode (Bluetooth serial,
//                                     USB-serial adapters, pseudo-terminals);
//                                     baud defaults to 115200
//   socket://HOST:PORT                TCP (network bridges, quill-printer-sim)
//   usb:/dev/usb/lp0                  a USB printer-class character device
//   file:PATH                         write-only capture of what is sent
//
// Every wait has a timeout and every failure fills a QuillDeviceStatus with a
// code and a message for the user. A link is used from one thread at a time.
#ifndef QUILL_DEVICE_LINK_H
#define QUILL_DEVICE_LINK_H

#include <stddef.h>
#include <stdint.h>

#include "device/device_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuillLink QuillLink;

// Opens the link; waits at most timeoutMs for a TCP connection. Returns null
// and fills status on failure. Close with quillLinkClose.
QuillLink *quillLinkOpen(const char *uri, int32_t timeoutMs, QuillDeviceStatus *status);

// Writes all length bytes, waiting at most timeoutMs each time the device
// takes nothing (so a slow link is not an error, a stuck one is). Returns the
// number of bytes written: length on success, fewer with status filled.
size_t quillLinkWrite(QuillLink *link, const uint8_t *data, size_t length, int32_t timeoutMs,
                      QuillDeviceStatus *status);

// Reads what has arrived, up to size bytes, waiting at most timeoutMs (0:
// only look) for the first byte. Returns the count (above 0), 0 when nothing
// came in time (status QUILL_DEVICE_TIMEOUT), or -1 with status filled when
// the link failed or cannot read (file:).
int64_t quillLinkRead(QuillLink *link, uint8_t *buffer, size_t size, int32_t timeoutMs, QuillDeviceStatus *status);

// 1 when replies can be read from the link, 0 for write-only links.
int32_t quillLinkCanRead(const QuillLink *link);

// The URI the link was opened from (owned by the link).
const char *quillLinkUri(const QuillLink *link);

// Closes the device and releases the link; accepts null.
void quillLinkClose(QuillLink *link);

// A link over a transport the caller already holds (a printer application's
// own device, say), so that a session can run on it. Each function behaves
// as its quillLink counterpart (same results, same status); close may be
// null, and read too for a write-only transport.
typedef struct QuillLinkCallbacks {
    size_t (*write)(void *context, const uint8_t *data, size_t length, int32_t timeoutMs, QuillDeviceStatus *status);
    int64_t (*read)(void *context, uint8_t *buffer, size_t size, int32_t timeoutMs, QuillDeviceStatus *status);
    void (*close)(void *context);
} QuillLinkCallbacks;

// A link calling callbacks (borrowed: must outlive the link) with context;
// name is what quillLinkUri returns. Null only without memory.
QuillLink *quillLinkOpenCallbacks(const QuillLinkCallbacks *callbacks, void *context, const char *name);

#ifdef __cplusplus
}
#endif

#endif
