// socket:// links: TCP to a network bridge or quill-printer-sim.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "device/device_error.h"
#include "device/link_private.h"

namespace quill::device {

namespace {

// Connects fd to address, waiting at most until deadline; 0 or an errno.
int connectBefore(int fd, const addrinfo *address, std::chrono::steady_clock::time_point deadline)
{
    // On a non-blocking socket connect usually fails here with EINPROGRESS; a result of 0 means
    // the connection was made at once.
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0)
        return 0;
    // EINTR is handled like EINPROGRESS: the attempt goes on in the background and is awaited
    // below.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    for (;;) {
        // The time left is worked out again on each pass, so a poll cut short by a signal still
        // ends at the same deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        // A writable socket only shows that the attempt has finished; SO_ERROR gives 0 for success
        // or the errno it failed with.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        return error;
    }
}

}  // namespace

// Resolves host and port, then tries each address in turn until one connects. Returns the
// connected descriptor, or -1 with status filled in.
int openSocket(const std::string &host, const std::string &port, int32_t timeoutMs, QuillDeviceStatus *status)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int found = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (found != 0) {
        fail(status, QUILL_DEVICE_NOT_FOUND, "cannot find host %s: %s", host.c_str(), gai_strerror(found));
        return -1;
    }
    // One deadline covers all addresses: with timeoutMs 3000 and a first address refused after
    // 2500 ms, the second address gets the remaining 500 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // After the loop, error holds the last address's failure, so the message describes the final
    // attempt.
    int error = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo *a = addresses; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // Non-blocking mode lets connectBefore limit the wait, and the returned descriptor stays
        // non-blocking.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        error = connectBefore(fd, a, deadline);
        if (error == 0)
            break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        // IPv6 literals contain colons, so they are bracketed: host ::1 and port 9100 give
        // [::1]:9100.
        const std::string where = (host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" + port;
        const char *w = where.c_str();
        if (error == ETIMEDOUT)
            fail(status, QUILL_DEVICE_TIMEOUT, "cannot reach %s (no answer within %d ms): check the address and the "
                 "network", w, timeoutMs);
        else if (error == ECONNREFUSED)
            fail(status, QUILL_DEVICE_NOT_FOUND, "cannot reach %s (connection refused): check the address and that "
                 "the printer (or quill-printer-sim) is running", w);
        else
            fail(status, QUILL_DEVICE_IO, "cannot reach %s (%s): check the address and the network", w,
                 std::strerror(error));
        return -1;
    }
    // Commands and replies are small and each waits for the other.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
    // Where SO_NOSIGPIPE exists, a write to a closed peer returns an error instead of raising
    // SIGPIPE.
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

}  // namespace quill::device
