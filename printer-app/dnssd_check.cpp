/*
 * Probes for a DNS-SD responder. On Linux it connects to the Avahi daemon's Unix socket at either
 * of two usual paths, and any accepted connection counts as running; elsewhere it answers true
 * without testing.
 */
#include "printer-app/dnssd_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace quill::app {

bool dnssdResponderRunning()
{
#ifdef __linux__
    static const char *const kSockets[] = {"/run/avahi-daemon/socket", "/var/run/avahi-daemon/socket"};
    for (const char *path : kSockets) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // The probe socket is closed at once, since only whether connect succeeded matters.
        close(fd);
        if (connected)
            return true;
    }
    return false;
#else
    return true;
#endif
}

}  // namespace quill::app
