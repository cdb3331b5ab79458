// serial: links. Bluetooth serial ports (/dev/rfcomm0, /dev/cu.*), USB-serial
// adapters and pseudo-terminals are all ttys: raw 8N1 at the given rate, no
// echo, no line editing, no flow control, held exclusively.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/device_error.h"
#include "device/link_private.h"

namespace quill::device {

namespace {

struct Rate {
    uint32_t baud;
    speed_t speed;
};

// The rates every POSIX system names, and the faster ones where the system
// has them.
constexpr Rate kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool speedFor(uint32_t baud, speed_t &speed)
{
    for (const Rate &rate : kRates) {
        if (rate.baud == baud) {
            speed = rate.speed;
            return true;
        }
    }
    return false;
}

void makeRaw(termios &t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                         IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
#ifdef CRTSCTS
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // Reads never wait inside the driver: poll does the waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

}  // namespace

int openSerial(const std::string &path, uint32_t baud, QuillDeviceStatus *status)
{
    speed_t speed;
    if (!speedFor(baud, speed)) {
        fail(status, QUILL_DEVICE_BAD_URI,
             "unsupported baud rate %u: use 9600, 19200, 38400, 57600, 115200 or, where the system has them, "
             "230400, 460800 or 921600",
             baud);
        return -1;
    }
    constexpr const char *kKind = "serial port", *kExample = "/dev/rfcomm0";
    // A file or FIFO is never opened for writing: nothing a printer would
    // get may land in it.
    if (!isPrinterDevice(-1, path, kKind, kExample, status))
        return -1;
    // Non-blocking open: a port waiting for carrier must not hang us.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failOpen(status, errno, path, kKind, "dialout");
        return -1;
    }
    if (!isPrinterDevice(fd, path, kKind, kExample, status)) {
        close(fd);
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        fail(status, QUILL_DEVICE_BAD_URI, "%s is not a serial port: use usb:%s or file:%s", path.c_str(),
             path.c_str(), path.c_str());
        return -1;
    }
    // Another quillctl or printer application on the same port would mix
    // its frames with ours.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        failOpen(status, error == EWOULDBLOCK ? EBUSY : error, path, "serial port", "dialout");
        return -1;
    }
#ifdef TIOCEXCL
    ioctl(fd, TIOCEXCL);
#endif
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        const int error = errno;
        close(fd);
        fail(status, QUILL_DEVICE_IO, "cannot read the settings of %s: %s", path.c_str(), std::strerror(error));
        return -1;
    }
    makeRaw(t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        const int error = errno;
        close(fd);
        fail(status, QUILL_DEVICE_IO, "cannot set %s to raw mode at %u baud: %s", path.c_str(), baud,
             std::strerror(error));
        return -1;
    }
    // Bytes left from an earlier connection are not replies to us.
    tcflush(fd, TCIOFLUSH);
    return fd;
}

}  // namespace quill::device
