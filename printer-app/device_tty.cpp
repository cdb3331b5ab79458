#include "printer-app/device_tty.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "device/link.h"

namespace quill::app {

const char kTtyScheme[] = "serial";

namespace {

// A device open that answers within this long, or the printer is off.
constexpr int32_t kOpenTimeoutMs = 5000;
// One read waits this long for the first byte: PAPPL's reads are polls.
constexpr int32_t kReadPollMs = 100;
// A write may wait this long for the printer to take more bytes.
constexpr int32_t kWriteTimeoutMs = 15000;

struct Kind {
    const char *prefix;
    const char *info;
};

constexpr Kind kKinds[] = {
    {"rfcomm", "Bluetooth serial port"},
    {"ttyUSB", "USB serial adapter"},
    {"ttyACM", "USB serial device"},
    {"cu.", "Serial port"},
};

bool openTty(pappl_device_t *device, const char *uri, const char *)
{
    QuillDeviceStatus status{};
    QuillLink *link = quillLinkOpen(uri, kOpenTimeoutMs, &status);
    if (!link) {
        papplDeviceError(device, "%s", status.message);
        return false;
    }
    papplDeviceSetData(device, link);
    return true;
}

void closeTty(pappl_device_t *device)
{
    quillLinkClose(static_cast<QuillLink *>(papplDeviceGetData(device)));
    papplDeviceSetData(device, nullptr);
}

}  // namespace

bool reopenTty(pappl_device_t *device, const char *uri, std::string &error)
{
    closeTty(device);
    QuillDeviceStatus status{};
    QuillLink *link = quillLinkOpen(uri, kOpenTimeoutMs, &status);
    if (!link) {
        error = status.message;
        return false;
    }
    papplDeviceSetData(device, link);
    return true;
}

namespace {

// What arrived within kReadPollMs: the count, 0 when nothing came, -1 when
// the link failed.
ssize_t readTty(pappl_device_t *device, void *buffer, size_t bytes)
{
    auto *link = static_cast<QuillLink *>(papplDeviceGetData(device));
    if (!link)
        return -1;
    QuillDeviceStatus status{};
    const int64_t n = quillLinkRead(link, static_cast<uint8_t *>(buffer), bytes, kReadPollMs, &status);
    if (n < 0)
        papplDeviceError(device, "%s", status.message);
    return static_cast<ssize_t>(n);
}

ssize_t writeTty(pappl_device_t *device, const void *buffer, size_t bytes)
{
    auto *link = static_cast<QuillLink *>(papplDeviceGetData(device));
    if (!link)
        return -1;
    QuillDeviceStatus status{};
    const size_t n = quillLinkWrite(link, static_cast<const uint8_t *>(buffer), bytes, kWriteTimeoutMs, &status);
    if (n < bytes) {
        papplDeviceError(device, "%s", status.message);
        return -1;
    }
    return static_cast<ssize_t>(n);
}

bool listDevices(pappl_device_cb_t callback, void *data, pappl_deverror_cb_t, void *)
{
    for (const TtyDevice &tty : listTtys("/dev"))
        if (callback(tty.info.c_str(), tty.uri.c_str(), "", data))
            return true;
    return false;
}

}  // namespace

std::vector<TtyDevice> listTtys(const char *directory)
{
    std::vector<TtyDevice> found;
    DIR *dir = opendir(directory);
    if (!dir)
        return found;
    while (dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        for (const Kind &kind : kKinds) {
            const size_t length = std::strlen(kind.prefix);
            if (std::strncmp(name, kind.prefix, length) != 0 || !name[length])
                continue;
            // macOS lists each port twice; only its cu. (call-out) side opens
            // without waiting for a carrier, and its Bluetooth modem stub is
            // no printer.
            if (!std::strcmp(name, "cu.Bluetooth-Incoming-Port"))
                continue;
            found.push_back({std::string(kind.info) + " " + name,
                             std::string(kTtyScheme) + ":" + directory + "/" + name + "?baud=115200"});
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end(), [](const TtyDevice &a, const TtyDevice &b) { return a.uri < b.uri; });
    return found;
}

void registerTtyScheme()
{
    papplDeviceAddScheme(kTtyScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL, listDevices, openTty, closeTty, readTty, writeTty,
                         nullptr, nullptr);
}

}  // namespace quill::app
