// Filling a QuillDeviceStatus (internal): the code and a printf-style message,
// and the user's view of an errno from opening a device.
#ifndef QUILL_DEVICE_DEVICE_ERROR_H
#define QUILL_DEVICE_DEVICE_ERROR_H

#include <string>

#include "device/device_status.h"

namespace quill::device {

// Sets code and message; accepts a null status. Always returns false, so a
// failing path can end with `return fail(...)`.
bool fail(QuillDeviceStatus *status, QuillDeviceCode code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Clears status to QUILL_DEVICE_OK with an empty message.
void succeed(QuillDeviceStatus *status);

// Opening `path` failed with error: the code and a message that says what to
// do (pair and bind the port, join the group `group`, close the other
// program). kind names the device for the user ("serial port").
bool failOpen(QuillDeviceStatus *status, int error, const std::string &path, const char *kind, const char *group);

}  // namespace quill::device

#endif
