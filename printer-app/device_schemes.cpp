#include "printer-app/device_schemes.h"

#include <dlfcn.h>
#include <pappl/pappl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/link.h"
#include "printer-app/device_tty.h"
#include "printer-app/file_device.h"

// PAPPL 1.3's own scheme sets, exported by libpappl: put in by hand, since
// PAPPL adds them itself only to a list still empty.
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);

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

bool startsWith(const char *text, const char *prefix)
{
    return text && !std::strncmp(text, prefix, std::strlen(prefix));
}

}  // namespace

bool checkDeviceUri(const char *uri, std::string &error)
{
    if (startsWith(uri, "file:"))
        return checkFileDevice(uri, error);
    const bool usbPath = startsWith(uri, "usb:") && !startsWith(uri, "usb://");
    if (!startsWith(uri, "serial:") && !usbPath)
        return true;
    QuillDeviceStatus status{};
    QuillLink *link = quillLinkOpen(uri, 5000, &status);
    quillLinkClose(link);
    if (link && usbPath) {
        error = std::string("this application reaches USB printers by their usb:// URIs (see the devices "
                            "sub-command); give a USB-serial printer as serial:") +
                (uri + 4);
        return false;
    }
    // A printer that is off, out of range or busy now may print later; a
    // path that names no device of its kind never will.
    if (!link && (status.code == QUILL_DEVICE_BAD_URI || status.code == QUILL_DEVICE_NOT_FOUND ||
                  status.code == QUILL_DEVICE_PERMISSION)) {
        error = status.message;
        return false;
    }
    return true;
}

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
    // A scheme name is taken by whoever adds it first: file: is ours (kept
    // inside its folder), and PAPPL's own is never added.
    registerFileScheme();
#ifdef QUILL_PAPPL_DNSSD_LIST_ABORTS
    // PAPPL 1.3's DNS-SD browser asserts on a missing Avahi client when the
    // system bus is down, killing the process from the "devices" command or
    // the web interface's Add Printer page.
    if (!systemBusReachable())
        papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, listNothing, refuseOpen, closeNothing, noData,
                             takeNothing, nullptr, nullptr);
#endif
    _papplDeviceAddNetworkSchemes();
    _papplDeviceAddUSBScheme();
    registerTtyScheme();
}

}  // namespace quill::app

namespace {

// Why the last printer this thread tried to add was refused, for the IPP
// answer; and whether the thread is answering an IPP request (else a web
// form).
thread_local std::string refusal;
thread_local bool answeringIpp = false;

}  // namespace

// Every new printer's device is checked before the printer exists. Saved
// printers come back as they were: their device may be unplugged while the
// server starts (their jobs meet the same checks when they open it).
extern "C" pappl_printer_t *papplPrinterCreate(pappl_system_t *system, int id, const char *name,
                                               const char *driver, const char *deviceId, const char *deviceUri)
{
    using Create = pappl_printer_t *(*)(pappl_system_t *, int, const char *, const char *, const char *,
                                        const char *);
    static const Create pappl = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "papplPrinterCreate"));
    std::string error;
    if (papplSystemIsRunning(system) && !quill::app::checkDeviceUri(deviceUri, error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Printer \"%s\" not added: %s", name ? name : "", error.c_str());
        refusal = error;
        // Over IPP PAPPL answers "cannot be used with this printer" (an
        // attribute error) and the request below puts the reason in; its web
        // form says what errno says.
        errno = answeringIpp ? EIO : std::strncmp(deviceUri, "file:", 5) ? ENODEV : EACCES;
        return nullptr;
    }
    return pappl ? pappl(system, id, name, driver, deviceId, deviceUri) : nullptr;
}

extern "C" void _papplSystemProcessIPP(pappl_client_t *client)
{
    using Process = void (*)(pappl_client_t *);
    static const Process pappl = reinterpret_cast<Process>(dlsym(RTLD_NEXT, "_papplSystemProcessIPP"));
    refusal.clear();
    answeringIpp = true;
    if (pappl)
        pappl(client);
    answeringIpp = false;
    if (!refusal.empty())
        papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", refusal.c_str());
    refusal.clear();
}
