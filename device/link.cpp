// Opening a link by its URI, and reading and writing any of them: all are
// non-blocking file descriptors waited on with poll.
#include "device/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "device/device_error.h"
#include "device/link_private.h"

using quill::device::fail;

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds until deadline for poll, never negative: a passed deadline gives 0, so
// poll only checks the descriptor without waiting.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on the link until deadline, through interruptions.
// Returns the revents, 0 on timeout, -1 with errno on failure.
int waitFor(const QuillLink &link, short events, Clock::time_point deadline)
{
    // Each pass recomputes the time left, so an interrupted poll resumes with what remains of the
    // same deadline rather than a fresh timeout.
    for (;;) {
        pollfd p{link.fd, events, 0};
        const int ready = poll(&p, 1, msLeft(deadline));
        if (ready > 0)
            return p.revents;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// The printer's side went away: hang-up on a tty, reset or closed socket,
// unplugged device.
bool isGone(int error)
{
    // These errno values mean the far end is lost rather than a local fault, and they map to
    // QUILL_DEVICE_GONE.
    return error == EIO || error == EPIPE || error == ECONNRESET || error == ENXIO || error == ENODEV ||
           error == ENOTCONN || error == ESHUTDOWN;
}

bool failGone(QuillDeviceStatus *status, const QuillLink &link, const char *when)
{
    return fail(status, QUILL_DEVICE_GONE,
                "lost the printer at %s %s: check that it is on, charged and in range, then try again",
                link.name.c_str(), when);
}

}  // namespace

extern "C" {

// Parses the URI, allocates the record, and hands the parsed parts to the opener for the scheme.
// Each opener fills status itself on failure, so only parse and allocation failures are reported
// here.
QuillLink *quillLinkOpen(const char *uri, int32_t timeoutMs, QuillDeviceStatus *status)
{
    using namespace quill::device;
    LinkUri parsed;
    std::string error;
    if (!parseLinkUri(uri, parsed, error)) {
        fail(status, QUILL_DEVICE_BAD_URI, "%s", error.c_str());
        return nullptr;
    }
    auto *link = new (std::nothrow) QuillLink;
    if (!link) {
        fail(status, QUILL_DEVICE_NO_MEMORY, "out of memory opening %s", uri);
        return nullptr;
    }
    link->uri = uri;
    link->name = parsed.path;
    switch (parsed.scheme) {
    case Scheme::serial:
        link->fd = openSerial(parsed.path, parsed.baud, status);
        link->terminal = true;
        break;
    case Scheme::socket:
        link->fd = openSocket(parsed.host, parsed.port, timeoutMs, status);
        link->socket = true;
        link->name = parsed.host + " port " + parsed.port;
        break;
    case Scheme::usb:
        link->fd = openUsb(parsed.path, status);
        break;
    case Scheme::file:
        link->fd = openCapture(parsed.path, status);
        link->readable = false;
        break;
    }
    // The opener's status stays as the caller's report, and the half-built record is freed.
    if (link->fd < 0) {
        delete link;
        return nullptr;
    }
    succeed(status);
    return link;
}

// Loops until every byte is accepted, counting partial writes in done; any failure returns the
// count so far with status filled.
size_t quillLinkWrite(QuillLink *link, const uint8_t *data, size_t length, int32_t timeoutMs,
                      QuillDeviceStatus *status)
{
    // Callback links skip the descriptor path entirely; the transport's own result and status are
    // returned as they are.
    if (link->callbacks)
        return link->callbacks->write(link->context, data, length, timeoutMs, status);
    size_t done = 0;
    while (done < length) {
        ssize_t n;
#ifdef MSG_NOSIGNAL
        n = link->socket ? send(link->fd, data + done, length - done, MSG_NOSIGNAL)
                         : write(link->fd, data + done, length - done);
#else
        n = write(link->fd, data + done, length - done);
#endif
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write or EAGAIN means the device's buffer is full. The deadline is rebuilt
        // from timeoutMs on every stall, so with timeoutMs 2000 a printer taking a few bytes each
        // second never times out, while one taking nothing for 2000 ms does.
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // Full: wait for room, as long as the device takes something
            // within the timeout.
            const int events = waitFor(*link, POLLOUT, Clock::now() + std::chrono::milliseconds(timeoutMs));
            if (events == 0) {
                fail(status, QUILL_DEVICE_TIMEOUT,
                     "the printer at %s took no data for %d ms (%zu of %zu bytes sent): check that it is on and "
                     "not stuck",
                     link->name.c_str(), timeoutMs, done, length);
                return done;
            }
            if (events < 0) {
                fail(status, QUILL_DEVICE_IO, "waiting to write to %s: %s", link->name.c_str(), std::strerror(errno));
                return done;
            }
            // A hang-up or error without room to write means the device is gone. If POLLOUT is
            // also set, the next write attempt reports the real errno.
            if ((events & (POLLHUP | POLLERR | POLLNVAL)) && !(events & POLLOUT)) {
                failGone(status, *link, "while sending");
                return done;
            }
            continue;
        }
        // errno here still comes from the failed write or send.
        if (isGone(errno))
            failGone(status, *link, "while sending");
        else
            fail(status, QUILL_DEVICE_IO, "cannot write to %s: %s", link->name.c_str(), std::strerror(errno));
        return done;
    }
    quill::device::succeed(status);
    return done;
}

int64_t quillLinkRead(QuillLink *link, uint8_t *buffer, size_t size, int32_t timeoutMs, QuillDeviceStatus *status)
{
    // A callback link without a read function falls through to the write-only refusal below.
    if (link->callbacks && link->readable)
        return link->callbacks->read(link->context, buffer, size, timeoutMs, status);
    if (!link->readable) {
        fail(status, QUILL_DEVICE_WRITE_ONLY, "%s is a capture file: it cannot answer; use a printer's URI",
             link->uri.c_str());
        return -1;
    }
    // A negative timeout is treated as 0, meaning one look without waiting. The deadline covers
    // the whole call, including retries after EINTR or a spurious wakeup.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        const int events = waitFor(*link, POLLIN, deadline);
        if (events == 0) {
            fail(status, QUILL_DEVICE_TIMEOUT, "no answer from the printer at %s within %d ms", link->name.c_str(),
                 timeoutMs);
            return 0;
        }
        if (events < 0) {
            fail(status, QUILL_DEVICE_IO, "waiting to read from %s: %s", link->name.c_str(), std::strerror(errno));
            return -1;
        }
        // Waking without POLLIN means only POLLHUP, POLLERR or POLLNVAL was reported, so nothing
        // is left to read.
        if (!(events & POLLIN)) {
            failGone(status, *link, "(it hung up)");
            return -1;
        }
        // Returns whatever has arrived, which may be fewer than size bytes.
        const ssize_t n = read(link->fd, buffer, size);
        if (n > 0) {
            quill::device::succeed(status);
            return n;
        }
        if (n == 0) {
            failGone(status, *link, "(it closed the connection)");
            return -1;
        }
        // The read was interrupted or the descriptor was not actually ready, so wait again until
        // the same deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        if (isGone(errno))
            failGone(status, *link, "(it hung up)");
        else
            fail(status, QUILL_DEVICE_IO, "cannot read from %s: %s", link->name.c_str(), std::strerror(errno));
        return -1;
    }
}

int32_t quillLinkCanRead(const QuillLink *link)
{
    return link && link->readable ? 1 : 0;
}

const char *quillLinkUri(const QuillLink *link)
{
    return link ? link->uri.c_str() : "";
}

void quillLinkClose(QuillLink *link)
{
    if (!link)
        return;
    // The caller's close runs first; a callback link's fd stays -1, so no descriptor is closed for
    // it.
    if (link->callbacks && link->callbacks->close)
        link->callbacks->close(link->context);
    if (link->fd >= 0) {
#ifdef TIOCNXCL
        // Exclusive mode outlives us while someone else holds the tty open
        // (a pseudo-terminal's master): give it back.
        if (link->terminal)
            ioctl(link->fd, TIOCNXCL);
#endif
        close(link->fd);
    }
    delete link;
}

// callbacks must not be null, because its read member is read here. The record keeps fd at -1 and
// the socket and terminal flags false, so the I/O functions reach the transport only through
// callbacks.
QuillLink *quillLinkOpenCallbacks(const QuillLinkCallbacks *callbacks, void *context, const char *name)
{
    auto *link = new (std::nothrow) QuillLink;
    if (!link)
        return nullptr;
    link->callbacks = callbacks;
    link->context = context;
    // Without a read function the link counts as write-only, like a file: link.
    link->readable = callbacks->read != nullptr;
    link->uri = name ? name : "";
    link->name = link->uri;
    return link;
}

}  // extern "C"
