#include "printer-app/device_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

namespace quill::app {

namespace {

using Clock = std::chrono::steady_clock;

struct DeviceLink {
    pappl_device_t *device;
    DeviceKind kind;
};

void fail(QuillDeviceStatus *status, int32_t code, const char *message)
{
    if (!status)
        return;
    status->code = code;
    std::snprintf(status->message, sizeof status->message, "%s", message);
}

void succeed(QuillDeviceStatus *status)
{
    if (status) {
        status->code = QUILL_DEVICE_OK;
        status->message[0] = '\0';
    }
}

int socketDescriptor(pappl_device_t *device);

// PAPPL 1.3's socket writes block while the printer takes nothing: write
// what fits, in pieces, waiting at most timeoutMs each time it takes
// nothing.
size_t writeSocket(DeviceLink &link, const uint8_t *data, size_t length, int32_t timeoutMs, QuillDeviceStatus *status)
{
    constexpr size_t kPiece = 4096;
    size_t done = 0;
    while (done < length) {
        pollfd p{socketDescriptor(link.device), POLLOUT, 0};
        const int ready = p.fd < 0 ? -1 : poll(&p, 1, timeoutMs > 0 ? timeoutMs : 0);
        if (ready == 0) {
            fail(status, QUILL_DEVICE_TIMEOUT, "the printer took no data in time: check that it is on and connected");
            return done;
        }
        if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            fail(status, QUILL_DEVICE_GONE, "lost the printer (the connection closed)");
            return done;
        }
        const size_t piece = std::min(kPiece, length - done);
        const ssize_t n = papplDeviceWrite(link.device, data + done, piece);
        papplDeviceFlush(link.device);
        if (n != static_cast<ssize_t>(piece)) {
            fail(status, QUILL_DEVICE_GONE, "the printer took no more data: check that it is on and connected");
            return done + (n > 0 ? static_cast<size_t>(n) : 0);
        }
        done += piece;
    }
    succeed(status);
    return length;
}

size_t writeDevice(void *context, const uint8_t *data, size_t length, int32_t timeoutMs, QuillDeviceStatus *status)
{
    auto *link = static_cast<DeviceLink *>(context);
    if (length == 0) {
        succeed(status);
        return 0;
    }
    if (link->kind == DeviceKind::socket)
        return writeSocket(*link, data, length, timeoutMs, status);
    // PAPPL buffers writes; a frame must reach the printer before its reply
    // is awaited.
    const ssize_t n = papplDeviceWrite(link->device, data, length);
    papplDeviceFlush(link->device);
    if (n != static_cast<ssize_t>(length)) {
        fail(status, QUILL_DEVICE_GONE, "the printer took no more data: check that it is on and connected");
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    succeed(status);
    return length;
}

// PAPPL 1.3's socket device waits up to 10 s in every read: wait for data on
// its descriptor first (the first member of PAPPL's socket record) so that a
// short look stays short.
int socketDescriptor(pappl_device_t *device)
{
    const int *record = static_cast<const int *>(papplDeviceGetData(device));
    return record ? *record : -1;
}

int64_t readDevice(void *context, uint8_t *buffer, size_t size, int32_t timeoutMs, QuillDeviceStatus *status)
{
    auto *link = static_cast<DeviceLink *>(context);
    papplDeviceFlush(link->device);
    // The serial: scheme is ours: its device is a library link, read with
    // the caller's own timeout (PAPPL's reads pass no timeout).
    if (link->kind == DeviceKind::serial) {
        auto *serial = static_cast<QuillLink *>(papplDeviceGetData(link->device));
        if (!serial) {
            fail(status, QUILL_DEVICE_GONE, "the printer's serial line is closed");
            return -1;
        }
        return quillLinkRead(serial, buffer, size, timeoutMs, status);
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (link->kind == DeviceKind::socket) {
            const int fd = socketDescriptor(link->device);
            pollfd p{fd, POLLIN, 0};
            const int ready = fd < 0 ? -1 : poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (ready == 0) {
                fail(status, QUILL_DEVICE_TIMEOUT, "no answer from the printer in time");
                return 0;
            }
            if (ready < 0 || !(p.revents & POLLIN)) {
                fail(status, QUILL_DEVICE_GONE, "lost the printer (the connection closed)");
                return -1;
            }
        }
        const Clock::time_point before = Clock::now();
        const ssize_t n = papplDeviceRead(link->device, buffer, size);
        if (n > 0) {
            succeed(status);
            return n;
        }
        if (link->kind == DeviceKind::socket) {
            fail(status, QUILL_DEVICE_GONE, "lost the printer (it hung up)");
            return -1;
        }
        if (Clock::now() >= deadline) {
            fail(status, QUILL_DEVICE_TIMEOUT, "no answer from the printer in time");
            return 0;
        }
        // A device that says "nothing" at once is not waited on by PAPPL.
        if (Clock::now() - before < std::chrono::milliseconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void closeLink(void *context)
{
    delete static_cast<DeviceLink *>(context);
}

constexpr QuillLinkCallbacks kCallbacks = {writeDevice, readDevice, closeLink};
// Devices that are never read.
constexpr QuillLinkCallbacks kWriteOnly = {writeDevice, nullptr, closeLink};

// PAPPL's USB reads wait without a limit for data that a printer may never
// send: only the serial and socket schemes are read.
bool readable(DeviceKind kind)
{
    return kind == DeviceKind::serial || kind == DeviceKind::socket;
}

}  // namespace

void hangUpDevice(pappl_device_t *device, DeviceKind kind)
{
    const int fd = kind == DeviceKind::socket ? socketDescriptor(device) : -1;
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

DeviceKind deviceKindOf(const char *deviceUri)
{
    if (!deviceUri)
        return DeviceKind::other;
    if (!std::strncmp(deviceUri, "serial:", 7))
        return DeviceKind::serial;
    if (!std::strncmp(deviceUri, "socket:", 7))
        return DeviceKind::socket;
    if (!std::strncmp(deviceUri, "usb:", 4))
        return DeviceKind::usb;
    if (!std::strncmp(deviceUri, "file:", 5))
        return DeviceKind::capture;
    return DeviceKind::other;
}

QuillLink *openDeviceLink(pappl_device_t *device, DeviceKind kind, const char *deviceUri)
{
    // A small send buffer keeps a page's bytes with us rather than in the
    // system, so that waiting for an answer need not allow for megabytes on
    // their way.
    if (kind == DeviceKind::socket) {
        const int fd = socketDescriptor(device);
        const int size = 16384;
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    auto *context = new (std::nothrow) DeviceLink{device, kind};
    if (!context)
        return nullptr;
    QuillLink *link = quillLinkOpenCallbacks(readable(kind) ? &kCallbacks : &kWriteOnly, context, deviceUri);
    if (!link)
        delete context;
    return link;
}

}  // namespace quill::app
