// What went wrong on the way to a printer, as a code and a sentence for the
// user: every call of the device layer that can fail fills one of these.
#ifndef QUILL_DEVICE_DEVICE_STATUS_H
#define QUILL_DEVICE_DEVICE_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QuillDeviceCode {
    QUILL_DEVICE_OK = 0,
    QUILL_DEVICE_BAD_URI = 1,       // the URI names no link this library knows
    QUILL_DEVICE_NOT_FOUND = 2,     // no such device, host or port
    QUILL_DEVICE_PERMISSION = 3,    // the device exists but may not be opened
    QUILL_DEVICE_BUSY = 4,          // another program holds the device
    QUILL_DEVICE_IO = 5,            // the system refused a read or write
    QUILL_DEVICE_GONE = 6,          // the printer went away (hang-up, closed connection)
    QUILL_DEVICE_TIMEOUT = 7,       // nothing moved within the time allowed
    QUILL_DEVICE_WRITE_ONLY = 8,    // the link cannot carry replies (file:)
    QUILL_DEVICE_REFUSED = 9,       // the printer answered, but not as asked
    QUILL_DEVICE_STOPPED = 10,      // the printer reports that it cannot print
    QUILL_DEVICE_INTERRUPTED = 11,  // the caller asked to stop
    QUILL_DEVICE_NO_MEMORY = 12
} QuillDeviceCode;

// code and, unless it is QUILL_DEVICE_OK, one line saying what went wrong
// and what to do (no trailing newline).
typedef struct QuillDeviceStatus {
    int32_t code;
    char message[320];
} QuillDeviceStatus;

#ifdef __cplusplus
}
#endif

#endif
