// A listening TCP socket on 127.0.0.1 at a free port, for tests that play
// the far end of a socket:// link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quill::test {

// The socket (-1 when none could be had) and its port in *port.
inline int listenOnLoopback(uint16_t *port, int backlog = 8)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        if (fd >= 0)
            close(fd);
        *port = 0;
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace quill::test
