// Device links over real pseudo-terminals, loopback sockets and files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/link.h"
#include "tests/support/loopback_socket.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A pseudo-terminal whose master side the test holds.
struct Pty {
    // The calls that set up the terminal are not checked; a failure shows up later as a failed
    // open.
    int master = -1;
    std::string path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        path = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
    }
    // Closing the master hangs up the line for the link; setting -1 keeps the destructor from
    // closing it twice.
    void closeMaster()
    {
        close(master);
        master = -1;
    }
    // Reads exactly count bytes from the master, waiting at most 5 s.
    Bytes read(size_t count) const
    {
        Bytes out;
        uint8_t buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
            // Waits at most 100 ms each turn, so the 5 s deadline is checked often. On timeout
            // fewer bytes come back and the comparison fails instead of hanging.
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            // Reads no more than is still wanted, so bytes meant for a later check stay in the
            // terminal.
            const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - out.size()));
            if (n > 0)
                out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
};

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() { fd = quill::test::listenOnLoopback(&port, 1); }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port); }
    // Waits up to 5 s for the link's connection; -1 if none comes.
    int accept() const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 5000) == 1 ? ::accept(fd, nullptr, nullptr) : -1;
    }
};

// Lets LinkPtr close the link when it leaves scope or is reset.
struct LinkCloser {
    void operator()(QuillLink *link) const { quillLinkClose(link); }
};
using LinkPtr = std::unique_ptr<QuillLink, LinkCloser>;

LinkPtr open(const std::string &uri, QuillDeviceStatus &status, int32_t timeoutMs = 2000)
{
    // Two seconds unless a test gives its own timeout.
    return LinkPtr(quillLinkOpen(uri.c_str(), timeoutMs, &status));
}

Bytes pattern(size_t size)
{
    // The i / 251 term breaks the 256-byte cycle of i * 7, so a lost or repeated block shows:
    // out[0] is 0 but out[256] is 1793 mod 256 = 1.
    Bytes out(size);
    for (size_t i = 0; i < size; i++)
        out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return out;
}

TEST(LinkUri, RefusesWhatItCannotOpen)
{
    // Each URI must fail to open with this code and a message containing the text in says. A path
    // with no scheme counts the same as an empty URI.
    struct Case {
        const char *uri;
        int32_t code;
        const char *says;
    } cases[] = {
        {"", QUILL_DEVICE_BAD_URI, "no device given"},
        {"/dev/rfcomm0", QUILL_DEVICE_BAD_URI, "no device given"},
        {"bluetooth:AA:BB", QUILL_DEVICE_BAD_URI, "unknown device scheme \"bluetooth\""},
        {"serial:", QUILL_DEVICE_BAD_URI, "names no path"},
        {"serial:/dev/null?speed=9600", QUILL_DEVICE_BAD_URI, "baud=N"},
        {"serial:/dev/null?baud=fast", QUILL_DEVICE_BAD_URI, "baud=N"},
        {"serial:/dev/null?baud=12345", QUILL_DEVICE_BAD_URI, "unsupported baud rate 12345"},
        {"serial:/dev/null", QUILL_DEVICE_BAD_URI, "not a serial port"},
        {"socket:127.0.0.1:9100", QUILL_DEVICE_BAD_URI, "socket://HOST:PORT"},
        {"socket://127.0.0.1", QUILL_DEVICE_BAD_URI, "port from 1 to 65535"},
        {"socket://127.0.0.1:0", QUILL_DEVICE_BAD_URI, "port from 1 to 65535"},
        {"socket://127.0.0.1:70000", QUILL_DEVICE_BAD_URI, "port from 1 to 65535"},
        {"socket://:9100", QUILL_DEVICE_BAD_URI, "needs a host"},
        {"usb://Quill/QL38", QUILL_DEVICE_BAD_URI, "CUPS's usb backend"},
        {"serial:/dev/quill-no-such-port", QUILL_DEVICE_NOT_FOUND, "rfcomm bind"},
        {"usb:/dev/usb/quill-no-such-lp", QUILL_DEVICE_NOT_FOUND, "no USB printer at /dev/usb/quill-no-such-lp"},
        {"file:/quill-no-such-dir/capture.bin", QUILL_DEVICE_NOT_FOUND, "cannot create the capture file"},
    };
    // The URI is added to each failure so it shows which case broke.
    for (const Case &c : cases) {
        QuillDeviceStatus status{};
        EXPECT_EQ(open(c.uri, status), nullptr) << c.uri;
        EXPECT_EQ(status.code, c.code) << c.uri;
        EXPECT_NE(std::string(status.message).find(c.says), std::string::npos) << c.uri << ": " << status.message;
    }
}

TEST(SerialLink, SetsTheTerminalRawAtTheBaudRateAndHoldsItAlone)
{
    Pty pty;
    QuillDeviceStatus status{};
    // The link's settings are read back from the master side, because both ends of a
    // pseudo-terminal share one set of terminal settings.
    LinkPtr link = open("serial:" + pty.path + "?baud=9600", status);
    ASSERT_NE(link, nullptr) << status.message;
    EXPECT_EQ(quillLinkCanRead(link.get()), 1);

    // The master side reports the terminal's settings.
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    // Echo, line editing and signal keys off, so no byte is held back or acted upon.
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    // No CR/LF translation, flow control or stripping of the eighth bit on input.
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // Eight data bits per character and 9600 baud, as the URI asked.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));

    // A second program on the same port is turned away.
    QuillDeviceStatus second{};
    // While the first link is open, a second open of the same port reports busy.
    EXPECT_EQ(open("serial:" + pty.path, second), nullptr);
    EXPECT_EQ(second.code, QUILL_DEVICE_BUSY);
    EXPECT_NE(std::string(second.message).find("in use by another program"), std::string::npos);

    // ...and let in once the first has closed.
    link.reset();
    LinkPtr again = open("serial:" + pty.path, status);
    EXPECT_NE(again, nullptr) << status.message;
}

TEST(SerialLink, CarriesEveryByteBothWaysUnchanged)
{
    Pty pty;
    QuillDeviceStatus status{};
    LinkPtr link = open("serial:" + pty.path, status);
    ASSERT_NE(link, nullptr) << status.message;
    // Bytes a cooked terminal would change: CR, LF, ^C, ^S, DEL, 0xFF.
    const Bytes bytes = {0x0D, 0x0A, 0x03, 0x13, 0x11, 0x7F, 0xFF, 0x00, 0xA3, 0x1E, 0x1C, 0x04};
    // A short burst that fits in the terminal, so one write takes it all.
    EXPECT_EQ(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 1000, &status), bytes.size());
    EXPECT_EQ(pty.read(bytes.size()), bytes);

    ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Bytes got;
    // A read may return fewer bytes than were written, so it is repeated until all have come.
    while (got.size() < bytes.size()) {
        uint8_t buffer[64];
        const int64_t n = quillLinkRead(link.get(), buffer, sizeof buffer, 2000, &status);
        ASSERT_GT(n, 0) << status.message;
        got.insert(got.end(), buffer, buffer + n);
    }
    EXPECT_EQ(got, bytes);
}

TEST(SerialLink, WritesMoreThanTheTerminalHoldsWhileTheOtherSideReadsSlowly)
{
    Pty pty;
    QuillDeviceStatus status{};
    LinkPtr link = open("serial:" + pty.path, status);
    ASSERT_NE(link, nullptr) << status.message;
    // 300000 bytes is more than the terminal holds, so the write has to wait for the reader thread
    // to drain it and continue.
    const Bytes bytes = pattern(300000);
    Bytes got;
    std::thread reader([&] { got = pty.read(bytes.size()); });
    EXPECT_EQ(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 5000, &status), bytes.size()) << status.message;
    reader.join();
    EXPECT_EQ(got, bytes);
}

TEST(SerialLink, TimesOutInsteadOfHanging)
{
    Pty pty;
    QuillDeviceStatus status{};
    LinkPtr link = open("serial:" + pty.path, status);
    ASSERT_NE(link, nullptr) << status.message;

    uint8_t buffer[16];
    // A 50 ms read with nothing to read returns 0 and a timeout; a 0 ms read also returns 0.
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 50, &status), 0);
    EXPECT_EQ(status.code, QUILL_DEVICE_TIMEOUT);
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 0, &status), 0);

    // Nobody reads the master: the terminal fills up and the write gives up,
    // saying how far it came.
    const Bytes bytes = pattern(1 << 20);
    // 1 MiB with nobody reading: the write stops after 100 ms and returns the count it got
    // through.
    const size_t written = quillLinkWrite(link.get(), bytes.data(), bytes.size(), 100, &status);
    EXPECT_LT(written, bytes.size());
    EXPECT_EQ(status.code, QUILL_DEVICE_TIMEOUT);
    EXPECT_NE(std::string(status.message).find("took no data"), std::string::npos) << status.message;
}

TEST(SerialLink, SaysThePrinterIsGoneWhenTheLineHangsUp)
{
    Pty pty;
    QuillDeviceStatus status{};
    LinkPtr link = open("serial:" + pty.path, status);
    ASSERT_NE(link, nullptr) << status.message;
    // Closing the master is the hang-up the link must report.
    pty.closeMaster();
    uint8_t buffer[16];
    // Reading after the hang-up gives -1 and a gone status rather than a timeout.
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 2000, &status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_GONE);
    EXPECT_NE(std::string(status.message).find("lost the printer"), std::string::npos) << status.message;
    const Bytes bytes = pattern(64);
    // A write after the hang-up also comes up short and reports the printer gone.
    EXPECT_LT(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 2000, &status), bytes.size());
    EXPECT_EQ(status.code, QUILL_DEVICE_GONE);
}

TEST(SocketLink, ConnectsAndCarriesBytesBothWays)
{
    Listener listener;
    QuillDeviceStatus status{};
    LinkPtr link = open(listener.uri(), status);
    ASSERT_NE(link, nullptr) << status.message;
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);

    // Large enough to need several socket writes, read concurrently by the peer thread.
    const Bytes bytes = pattern(200000);
    Bytes got;
    std::thread reader([&] {
        uint8_t buffer[8192];
        while (got.size() < bytes.size()) {
            const ssize_t n = read(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.insert(got.end(), buffer, buffer + n);
        }
    });
    EXPECT_EQ(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 5000, &status), bytes.size());
    reader.join();
    EXPECT_EQ(got, bytes);

    // Bytes from the printer side, read back in one call within 2 s.
    ASSERT_EQ(write(peer, "\xA3\x1E", 2), 2);
    uint8_t buffer[8];
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 2000, &status), 2);

    // The printer closes: reading says so, and so does writing (without a
    // SIGPIPE ending the program).
    close(peer);
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 2000, &status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_GONE);
    size_t written = bytes.size();
    // The first writes after the peer closes can still be taken in by the kernel, so up to ten
    // tries are allowed before the failure must show.
    for (int i = 0; i < 10 && written == bytes.size(); i++)
        written = quillLinkWrite(link.get(), bytes.data(), bytes.size(), 2000, &status);
    EXPECT_LT(written, bytes.size());
    EXPECT_EQ(status.code, QUILL_DEVICE_GONE);
}

TEST(SocketLink, NamesAPortWhereNothingListens)
{
    uint16_t port;
    {
        // The listener closes at the end of this block, leaving a port with nothing listening on
        // it.
        Listener closed;
        port = closed.port;
    }
    QuillDeviceStatus status{};
    EXPECT_EQ(open("socket://127.0.0.1:" + std::to_string(port), status), nullptr);
    EXPECT_EQ(status.code, QUILL_DEVICE_NOT_FOUND);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    EXPECT_NE(std::string(status.message).find("cannot reach " + where + " (connection refused)"), std::string::npos)
        << status.message;
}

TEST(FileLink, CapturesWhatIsSentAndCannotAnswer)
{
    quill::test::TempDir dir;
    const std::string path = dir.file("capture.bin");
    // Old content is written first to show that opening the capture file empties it.
    dir.write("capture.bin", "old content that must go");
    QuillDeviceStatus status{};
    LinkPtr link = open("file:" + path, status);
    ASSERT_NE(link, nullptr) << status.message;
    EXPECT_EQ(quillLinkCanRead(link.get()), 0);
    const Bytes bytes = pattern(5000);
    EXPECT_EQ(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 1000, &status), bytes.size());
    uint8_t buffer[4];
    // A capture link refuses reads with -1 and a write-only status.
    EXPECT_EQ(quillLinkRead(link.get(), buffer, sizeof buffer, 10, &status), -1);
    EXPECT_EQ(status.code, QUILL_DEVICE_WRITE_ONLY);
    // Closing the link before reading the file, so every byte written is in the file.
    link.reset();
    const std::string text = quill::test::readFile(path);
    EXPECT_EQ(Bytes(text.begin(), text.end()), bytes);
}

TEST(UsbLink, ReadsAndWritesADeviceFileAndExplainsPermissions)
{
    // A pseudo-terminal stands in for /dev/usb/lp0: both are character
    // devices. Raw, so the line discipline passes bytes as they are.
    Pty pty;
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.master, &raw), 0);
    // Raw on the master too, so neither side of the line changes bytes.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &raw), 0);
    QuillDeviceStatus status{};
    LinkPtr link = open("usb:" + pty.path, status);
    ASSERT_NE(link, nullptr) << status.message;
    // A usb: link, unlike a capture file, can read.
    EXPECT_EQ(quillLinkCanRead(link.get()), 1);
    const Bytes bytes = pattern(100);
    EXPECT_EQ(quillLinkWrite(link.get(), bytes.data(), bytes.size(), 1000, &status), bytes.size());
    EXPECT_EQ(pty.read(bytes.size()), bytes);
    link.reset();

    if (geteuid() == 0)
        GTEST_SKIP() << "root opens files whatever their mode";
    // With mode 0 the open must fail with a permission status and name the `lp` group.
    chmod(pty.path.c_str(), 0);
    EXPECT_EQ(open("usb:" + pty.path, status), nullptr);
    EXPECT_EQ(status.code, QUILL_DEVICE_PERMISSION);
    EXPECT_NE(std::string(status.message).find("`lp` group"), std::string::npos) << status.message;
}

// What no printer is behind is refused before anything is written: a file
// given as usb: used to be overwritten from offset 16.
TEST(DeviceLink, RefusesWhatIsNotAPrinterDevice)
{
    // A regular file, a folder, a FIFO and the system's data devices; each must be refused under
    // both usb: and serial:.
    quill::test::TempDir dir;
    const std::string content = "a file that must stay as it is";
    const std::string file = dir.write("lp0", content);
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char *is;
    } cases[] = {
        {file, "is a regular file"},
        {folder, "is a folder"},
        {fifo, "is a FIFO"},
        {"/dev/null", "is one of the system's data devices"},
        {"/dev/zero", "is one of the system's data devices"},
    };
    for (const Case &c : cases) {
        for (const char *scheme : {"usb:", "serial:"}) {
            QuillDeviceStatus status{};
            EXPECT_EQ(open(scheme + c.path, status), nullptr) << scheme << c.path;
            EXPECT_EQ(status.code, QUILL_DEVICE_BAD_URI) << scheme << c.path;
            const std::string message = status.message;
            // The message names the path and what it is, and then says which kind of device was
            // expected.
            EXPECT_NE(message.find(c.path + " " + c.is), std::string::npos) << message;
            EXPECT_NE(message.find(std::string(scheme) == "usb:" ? "not a USB printer" : "not a serial port"),
                      std::string::npos)
                << message;
        }
    }
    // The file's content is unchanged, showing nothing was written before the refusal.
    EXPECT_EQ(quill::test::readFile(file), content);
}

}  // namespace
