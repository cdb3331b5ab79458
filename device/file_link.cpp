// file: links: what would go to the printer, captured in a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/device_error.h"
#include "device/link_private.h"

namespace quill::device {

int openCapture(const std::string &path, QuillDeviceStatus *status)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        fail(status, error == EACCES || error == EPERM ? QUILL_DEVICE_PERMISSION : QUILL_DEVICE_NOT_FOUND,
             "cannot create the capture file %s: %s", path.c_str(), std::strerror(error));
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace quill::device
