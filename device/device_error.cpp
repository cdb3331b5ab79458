/*
 * Turns a failure into a QuillDeviceStatus. fail stores the code and a printf-formatted sentence,
 * and succeed resets to OK with an empty message. failOpen sorts an errno from opening a device
 * into not found, permission, busy or a general I/O code, each with advice naming the device kind,
 * path and group. Every failing helper returns false.
 */
#include "device/device_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace quill::device {

bool fail(QuillDeviceStatus *status, QuillDeviceCode code, const char *format, ...)
{
    if (!status)
        return false;
    status->code = code;
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message to fit the 320-byte buffer and keeps the terminating zero.
    std::vsnprintf(status->message, sizeof status->message, format, args);
    va_end(args);
    return false;
}

void succeed(QuillDeviceStatus *status)
{
    if (status) {
        status->code = QUILL_DEVICE_OK;
        status->message[0] = '\0';
    }
}

bool failOpen(QuillDeviceStatus *status, int error, const std::string &path, const char *kind, const char *group)
{
    const char *p = path.c_str();
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return fail(status, QUILL_DEVICE_NOT_FOUND,
                    "no %s at %s: check that the printer is on and connected (for Bluetooth: paired and bound, "
                    "e.g. `rfcomm bind 0 MAC`)",
                    kind, p);
    case EACCES:
    case EPERM:
        return fail(status, QUILL_DEVICE_PERMISSION,
                    "permission denied opening %s: add yourself to the `%s` group (sudo usermod -aG %s $USER) "
                    "and log in again",
                    p, group, group);
    case EBUSY:
    case EWOULDBLOCK:
        return fail(status, QUILL_DEVICE_BUSY, "%s is in use by another program: close it and try again", p);
    // Any other errno keeps the system's own wording from strerror.
    default:
        return fail(status, QUILL_DEVICE_IO, "cannot open %s %s: %s", kind, p, std::strerror(error));
    }
}

}  // namespace quill::device
