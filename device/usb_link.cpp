// usb: links: a USB printer-class character device (Linux's /dev/usb/lp0).
// Plain open, read and write, so it builds (and works with such a device
// node) everywhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device/device_error.h"
#include "device/link_private.h"

namespace quill::device {

namespace {

// The system's own data devices: writes vanish or fail, reads are endless.
bool isDataDevice(dev_t device)
{
    for (const char *path : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
        struct stat info{};
        if (stat(path, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device)
            return true;
    }
    return false;
}

const char *describe(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device (a disk)";
    return "not a device";
}

}  // namespace

bool isPrinterDevice(int fd, const std::string &path, const char *kind, const char *example,
                     QuillDeviceStatus *status)
{
    struct stat info{};
    if (fd < 0 ? stat(path.c_str(), &info) != 0 : fstat(fd, &info) != 0)
        return fd < 0;
    const char *what = nullptr;
    if (!S_ISCHR(info.st_mode))
        what = describe(info.st_mode);
    else if (isDataDevice(info.st_rdev))
        what = "one of the system's data devices (like /dev/null)";
    if (!what)
        return true;
    if (S_ISREG(info.st_mode))
        return fail(status, QUILL_DEVICE_BAD_URI,
                    "%s is %s, not a %s: give the printer's device, e.g. %s (file:%s captures what would be sent)",
                    path.c_str(), what, kind, example, path.c_str());
    return fail(status, QUILL_DEVICE_BAD_URI, "%s is %s, not a %s: give the printer's device, e.g. %s", path.c_str(),
                what, kind, example);
}

int openUsb(const std::string &path, QuillDeviceStatus *status)
{
    constexpr const char *kKind = "USB printer", *kExample = "/dev/usb/lp0";
    if (!isPrinterDevice(-1, path, kKind, kExample, status))
        return -1;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failOpen(status, errno, path, kKind, "lp");
        return -1;
    }
    // The path may have been replaced between the look and the open.
    if (!isPrinterDevice(fd, path, kKind, kExample, status)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace quill::device
