#include "printer-app/device_schemes.h"

#include <pappl/pappl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "printer-app/device_tty.h"

#ifdef QUILL_PAPPL_DNSSD_LIST_ABORTS
// PAPPL 1.3's own scheme sets, exported by libpappl; used only to put them in
// after an inert dnssd: scheme.
extern "C" void _papplDeviceAddFileScheme(void);
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);
#endif

namespace quill::app {

namespace {

#ifdef QUILL_PAPPL_DNSSD_LIST_ABORTS
bool listNothing(pappl_device_cb_t, void *, pappl_deverror_cb_t, void *)
{
    return false;
}

bool refuseOpen(pappl_device_t *device, const char *, const char *)
{
    papplDeviceError(device, "DNS-SD is not available on this machine: give the printer as socket://HOST:PORT.");
    return false;
}

void closeNothing(pappl_device_t *) {}

ssize_t noData(pappl_device_t *, void *, size_t)
{
    return -1;
}

ssize_t takeNothing(pappl_device_t *, const void *, size_t)
{
    return -1;
}
#endif

// The bus's socket: DBUS_SYSTEM_BUS_ADDRESS's unix:path=, else the standard.
std::string systemBusPath()
{
    if (const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        const char *path = std::strstr(address, "unix:path=");
        if (path) {
            std::string value = path + std::strlen("unix:path=");
            return value.substr(0, value.find_first_of(",;"));
        }
    }
    return "/run/dbus/system_bus_socket";
}

}  // namespace

bool systemBusReachable()
{
    const std::string path = systemBusPath();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

void registerDeviceSchemes()
{
#ifdef QUILL_PAPPL_DNSSD_LIST_ABORTS
    // PAPPL 1.3's DNS-SD browser asserts on a missing Avahi client when the
    // system bus is down, killing the process from the "devices" command or
    // the web interface's Add Printer page. A scheme name is taken by whoever
    // adds it first.
    if (!systemBusReachable()) {
        papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, listNothing, refuseOpen, closeNothing, noData,
                             takeNothing, nullptr, nullptr);
        _papplDeviceAddFileScheme();
        _papplDeviceAddNetworkSchemes();
        _papplDeviceAddUSBScheme();
    }
#endif
    // PAPPL adds its own schemes when its list is first used while still
    // empty, so use it before adding ours, or ours would be the only one.
    papplDeviceIsSupported("socket://localhost:9100");
    registerTtyScheme();
}

}  // namespace quill::app
