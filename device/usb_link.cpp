// usb: links: a USB printer-class character device (Linux's /dev/usb/lp0).
// Plain open, read and write, so it builds (and works with such a device
// node) everywhere.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "device/device_error.h"
#include "device/link_private.h"

namespace quill::device {

int openUsb(const std::string &path, QuillDeviceStatus *status)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failOpen(status, errno, path, "USB printer", "lp");
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace quill::device
