// quill-printer-sim: a Quill printer in software, for tests and for trying
// quillctl without hardware.
//
//   quill-printer-sim [--tcp PORT] [--out DIR] [--profile FILE] [--baud N]
//                     [--fault KIND[@page=N|@byte=N]]... [--noise N]
//                     [--print-rate LINES] [--control PATH] [--verbose]
//
// Listens on a new pseudo-terminal (default) or on TCP port PORT of
// 127.0.0.1 (0 picks a free one) and prints the device URI to use as its
// first line of standard output: serial:/dev/pts/N or socket://127.0.0.1:P.
// Frames are checked as quill-emulate checks them; pages go to
// DIR/page-N.png and downloaded files to DIR/download-N-NAME. --baud paces
// what it reads to a serial line's rate (10 bits per byte). --control names
// a FIFO (made when missing) from which it takes commands, one a line, while
// a host holds its line: power cuts, stalls, paper, lid, dropped lines.
// Runs until SIGINT or SIGTERM; exit status 0, or 2 for a usage error.
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pages/page_png.h"
#include "printer-sim/printer_sim.h"
#include "printer-sim/printer_sim_replies.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

struct Options {
    bool tcp = false;
    uint32_t port = 0;
    std::string outDir;
    std::string profilePath;
    uint32_t baud = 0;
    uint32_t noise = 0;
    std::vector<quill::sim::Fault> faults;
    uint32_t printRate = 0;
    std::string controlPath;
    bool verbose = false;
};

const char kUsage[] =
    "usage: quill-printer-sim [--tcp PORT] [--out DIR] [--profile FILE] [--baud N]\n"
    "                         [--fault KIND[@page=N|@byte=N]]... [--noise N]\n"
    "                         [--print-rate LINES] [--control PATH] [--verbose]\n"
    "\n"
    "A Quill printer in software. Listens on a new pseudo-terminal, or with --tcp\n"
    "on 127.0.0.1:PORT (0 picks a free port), and prints the device URI to use\n"
    "(serial:/dev/pts/N or socket://127.0.0.1:PORT) as its first line.\n"
    "\n"
    "  --out DIR       write pages as DIR/page-N.png, downloads as DIR/download-N-NAME\n"
    "  --profile FILE  JSON object of reply keys (\"devName\", \"widthMaxDot\", ...) and values\n"
    "  --baud N        read no faster than a serial line of N baud (10 bits a byte)\n"
    "  --fault F       paper-out, lid-open, overheat, battery-low or disconnect, at once\n"
    "                  or @page=N (at page N's image start) or @byte=N (after N bytes)\n"
    "  --noise N       send N bytes of line noise before every batch of replies\n"
    "  --print-rate L  print L lines a second: once a page's image end is answered it\n"
    "                  prints, answering nothing meanwhile (default: no time)\n"
    "  --control PATH  take commands, one a line, from the FIFO PATH (made when missing):\n"
    "                    power-cycle [S]   off for S seconds (default 1): the line drops\n"
    "                                      and what was arriving is lost\n"
    "                    stall S           read and answer nothing for S seconds; what the\n"
    "                                      host sent meanwhile is lost if it hangs up\n"
    "                    paper-out, paper-in, lid-open, lid-close\n"
    "                                      the user's doing; a status report tells the host\n"
    "                    disconnect        announce a disconnect and drop the line\n"
    "                    disconnect-after N  drop the line, unannounced, after N more bytes\n"
    "                  Over a pseudo-terminal a dropped line goes dead for a second.\n"
    "  --verbose       log every frame on standard error\n"
    "\n"
    "A reset command (quillctl reset) clears the faults. Stops on SIGINT or SIGTERM.\n";

int usage(const std::string &problem)
{
    std::fprintf(stderr, "quill-printer-sim: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool number(const char *text, uint32_t &value)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno || end == text || *end || parsed > 0xFFFFFFFFul || text[0] == '-')
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

void say(const std::string &line)
{
    std::fprintf(stderr, "quill-printer-sim: %s\n", line.c_str());
}

// Writes everything, waiting while the other side is slow; gives up when it
// is gone or takes nothing for 5 s.
void writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
#ifdef MSG_NOSIGNAL
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, bytes.data() + done, bytes.size() - done);
#else
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0 || !(p.revents & POLLOUT))
                return;
            continue;
        }
        return;
    }
}

// Reads no faster than a serial line: each byte takes 10 bit times; at most
// 10 ms of unused time carries over, so a pause does not buy a burst.
class Pacer {
public:
    explicit Pacer(uint32_t baud) : baud_(baud), next_(Clock::now()) {}
    // Bytes that may be read now (0: wait a little and ask again).
    size_t allowance(size_t most)
    {
        if (baud_ == 0)
            return most;
        const Clock::time_point now = Clock::now();
        if (next_ < now - std::chrono::milliseconds(10))
            next_ = now - std::chrono::milliseconds(10);
        const double seconds = std::chrono::duration<double>(now - next_).count();
        const double bytes = seconds * baud_ / 10.0;
        return bytes < 1 ? 0 : std::min(most, static_cast<size_t>(bytes));
    }
    void consumed(size_t bytes)
    {
        if (baud_)
            next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes * 10.0 / baud_));
    }
    void pause() const
    {
        std::this_thread::sleep_for(std::chrono::microseconds(baud_ ? std::max<uint32_t>(1, 10000000u / baud_) : 1));
    }

private:
    uint32_t baud_;
    Clock::time_point next_;
};

class Output {
public:
    explicit Output(std::string dir) : dir_(std::move(dir)) {}
    // Writes the pages and downloads that are new since the last call.
    void save(const quill::sim::SimPrinter &sim)
    {
        for (; pages_ < sim.pages().size(); pages_++) {
            if (dir_.empty())
                continue;
            const std::string path = dir_ + "/page-" + std::to_string(pages_ + 1) + ".png";
            std::string error;
            if (quill::emulator::writePagePng(path, sim.pages()[pages_], error))
                say("wrote " + path);
            else
                say(error);
        }
        for (; downloads_ < sim.downloads().size(); downloads_++) {
            if (dir_.empty())
                continue;
            const quill::sim::Download &d = sim.downloads()[downloads_];
            std::string name;
            for (char c : d.name)
                name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
            const std::string path = dir_ + "/download-" + std::to_string(downloads_ + 1) + "-" + name;
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(d.bytes.data()),
                                                        static_cast<std::streamsize>(d.bytes.size()));
            say("wrote " + path);
        }
    }

private:
    std::string dir_;
    size_t pages_ = 0, downloads_ = 0;
};

// Bytes a noisy line adds: stray bytes, false starts (A3 then a wrong
// byte), never a lone A3 at the end, which would hide the next frame's.
std::vector<uint8_t> lineNoise(uint32_t count)
{
    static const uint8_t pattern[] = {0x00, 0xFF, 0xA3, 0x00, 0x1E, 0x1C, 0x55, '\r', '\n', 0xA3, 0x1E, 0x00};
    std::vector<uint8_t> noise(count);
    for (uint32_t i = 0; i < count; i++)
        noise[i] = pattern[i % sizeof pattern];
    if (!noise.empty() && noise.back() == 0xA3)
        noise.back() = 0x00;
    return noise;
}

void flushLog(quill::sim::SimPrinter &sim)
{
    for (const std::string &line : sim.takeLog())
        say(line);
}

// The control channel: a FIFO, opened for reading and writing so that it
// never reads as closed between two writers.
class ControlChannel {
public:
    ~ControlChannel()
    {
        if (fd_ >= 0)
            close(fd_);
        if (made_)
            unlink(path_.c_str());
    }
    bool open(const std::string &path)
    {
        path_ = path;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            if (mkfifo(path.c_str(), 0600) != 0) {
                say("cannot make the control FIFO " + path + ": " + std::strerror(errno));
                return false;
            }
            made_ = true;
        } else if (!S_ISFIFO(info.st_mode)) {
            say(path + " exists and is no FIFO: give --control a new path or a FIFO");
            return false;
        }
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            say("cannot open the control FIFO " + path + ": " + std::strerror(errno));
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    // The lines complete so far, empty ones left out; a line longer than
    // 1 kB is dropped.
    std::vector<std::string> lines()
    {
        std::vector<std::string> complete;
        if (fd_ < 0)
            return complete;
        char chunk[512];
        ssize_t n;
        while ((n = read(fd_, chunk, sizeof chunk)) > 0)
            pending_.append(chunk, static_cast<size_t>(n));
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            if (!skipping_ && end > 0)
                complete.push_back(pending_.substr(0, end));
            skipping_ = false;
            pending_.erase(0, end + 1);
        }
        if (pending_.size() > 1024) {
            // The rest of the line, up to its end, goes too.
            if (!skipping_)
                say("control: a command of more than 1024 bytes ignored");
            skipping_ = true;
            pending_.clear();
        }
        return complete;
    }

private:
    int fd_ = -1;
    std::string path_, pending_;
    bool made_ = false;
    bool skipping_ = false;  // inside a line too long to take
};

// What the control commands did to the line.
struct LineState {
    Clock::time_point stallUntil{};  // nothing is read or answered before
    Clock::time_point offUntil{};    // switched off (or a pseudo-terminal's line dead) until
    bool drop = false;               // the host's line is to be dropped now
    std::vector<uint8_t> held;       // reports made during a stall
};

Clock::duration secondsOf(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Carries out the commands that have arrived; reports for the host go to
// reply. Each command taken is said on standard error as "control: LINE".
void takeControl(ControlChannel &control, quill::sim::SimPrinter &sim, LineState &line, std::vector<uint8_t> &reply)
{
    using quill::sim::ControlKind;
    for (const std::string &text : control.lines()) {
        quill::sim::Control command;
        std::string error;
        if (!quill::sim::parseControl(text, command, error)) {
            say("control: " + error);
            continue;
        }
        const Clock::time_point now = Clock::now();
        switch (command.kind) {
        case ControlKind::powerCycle:
            sim.powerOff();
            line.offUntil = std::max(line.offUntil, now + secondsOf(command.seconds));
            line.stallUntil = {};
            line.held.clear();
            line.drop = true;
            break;
        case ControlKind::stall:
            line.stallUntil = now + secondsOf(command.seconds);
            break;
        case ControlKind::disconnect: {
            const quill::sim::Bytes report = quill::sim::disconnectReport();
            reply.insert(reply.end(), report.begin(), report.end());
            line.drop = true;
            break;
        }
        case ControlKind::disconnectAfter:
            sim.cutAfter(command.bytes);
            break;
        default:
            sim.setCondition(command.kind, reply);
            break;
        }
        flushLog(sim);
        say("control: " + text.substr(0, text.find_last_not_of(" \t\r") + 1));
    }
}

enum class End { hungUp, disconnect, stop };

// Whether the host has closed its end (what it sent may still be unread).
bool hostGone(int fd)
{
#ifdef POLLRDHUP
    pollfd p{fd, POLLRDHUP, 0};
#else
    pollfd p{fd, 0, 0};
#endif
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR
#ifdef POLLRDHUP
                                               | POLLRDHUP
#endif
                                               ));
}

// Waits ms (printing), unless stopped.
void busyFor(uint64_t ms)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(20)));
}

// Serves one connection (a socket, or the pseudo-terminal's master side)
// until the host leaves, a disconnect, a power cut, or a signal.
End serve(int fd, bool terminal, quill::sim::SimPrinter &sim, Pacer &pacer, Output &output,
          const std::vector<uint8_t> &noise, ControlChannel &control, LineState &line)
{
    std::vector<uint8_t> buffer(4096), reply;
    bool hungUp = false, wasStalled = false;
    Clock::time_point lastByte = Clock::now();
    // Over TCP a stalled printer still takes the host's bytes off the line,
    // unread: left in the socket they would hide a hang-up queued behind
    // them. They count only if the host is still there when the stall ends.
    std::vector<uint8_t> stallInput;
    bool leftDuringStall = false;
    while (!g_stop) {
        reply.clear();
        takeControl(control, sim, line, reply);
        Clock::time_point now = Clock::now();
        if (line.drop) {
            line.drop = false;
            writeAll(fd, reply);
            flushLog(sim);
            if (!terminal)
                return End::disconnect;
            // A pseudo-terminal cannot hang up on its host: its line goes
            // dead instead, and what was arriving is lost.
            sim.hangUp();
            line.offUntil = std::max(line.offUntil, now + std::chrono::seconds(1));
            reply.clear();
        }
        const bool off = now < line.offUntil, stalled = now < line.stallUntil;
        if (stalled || off)
            line.held.insert(line.held.end(), reply.begin(), reply.end());
        else
            writeAll(fd, reply);
        if (wasStalled && !stalled) {
            wasStalled = false;
            lastByte = now;
            if (leftDuringStall || hostGone(fd)) {
                // The host gave up on the stuck line: what it sent
                // meanwhile never arrived.
                say("the host hung up during the stall: what it sent meanwhile is lost");
                line.held.clear();
                stallInput.clear();
                if (!terminal)
                    return End::hungUp;
                while (read(fd, buffer.data(), buffer.size()) > 0) {
                }
                sim.hangUp();
                flushLog(sim);
            }
            writeAll(fd, line.held);
            line.held.clear();
            if (!stallInput.empty()) {
                reply.clear();
                sim.receive(stallInput.data(), stallInput.size(), reply);
                stallInput.clear();
                flushLog(sim);
                writeAll(fd, reply);
                output.save(sim);
                if (sim.disconnectRequested())
                    return End::disconnect;
            }
        }
        wasStalled = wasStalled || stalled;
        const bool takeAside = stalled && !terminal && !leftDuringStall;
        pollfd p[2] = {{fd, static_cast<short>(!stalled || takeAside ? POLLIN : 0), 0}, {control.fd(), POLLIN, 0}};
        const int ready = poll(p, control.fd() >= 0 ? 2 : 1, stalled ? 20 : 100);
        if (ready < 0 && errno != EINTR)
            return End::stop;
        if (stalled) {
            if (takeAside && p[0].revents) {
                const ssize_t n = read(fd, buffer.data(), buffer.size());
                if (n > 0 && stallInput.size() < (64u << 20))
                    stallInput.insert(stallInput.end(), buffer.begin(), buffer.begin() + n);
                else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    leftDuringStall = true;
            }
            continue;
        }
        leftDuringStall = false;
        // A frame left unfinished for half a second is not coming.
        if (!off && sim.waiting() && Clock::now() - lastByte > std::chrono::milliseconds(500)) {
            reply.clear();
            sim.stalled(reply);
            writeAll(fd, reply);
            flushLog(sim);
            output.save(sim);
        }
        if (ready <= 0 || !p[0].revents)
            continue;
        if (!(p[0].revents & POLLIN)) {
            // A pseudo-terminal whose other side is closed: wait for the
            // next host to open it.
            if (!terminal)
                return End::hungUp;
            if (!hungUp) {
                sim.hangUp();
                flushLog(sim);
                hungUp = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const size_t allowed = off ? buffer.size() : pacer.allowance(buffer.size());
        if (allowed == 0) {
            pacer.pause();
            continue;
        }
        const ssize_t n = read(fd, buffer.data(), allowed);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            if (!terminal)
                return End::hungUp;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (n < 0 || off)
            continue;  // switched off: the bytes fall on the floor
        hungUp = false;
        lastByte = Clock::now();
        pacer.consumed(static_cast<size_t>(n));
        reply.clear();
        sim.receive(buffer.data(), static_cast<size_t>(n), reply);
        flushLog(sim);
        size_t busyFrom = 0;
        const uint64_t busy = sim.takeBusyMs(&busyFrom);
        if (!reply.empty())
            reply.insert(reply.begin(), noise.begin(), noise.end());
        if (busy) {
            // The page's image end is answered; then it prints.
            busyFrom += noise.size();
            writeAll(fd, std::vector<uint8_t>(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(busyFrom)));
            busyFor(busy);
            reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(busyFrom));
        }
        writeAll(fd, reply);
        output.save(sim);
        if (sim.disconnectRequested()) {
            // Let the report reach the host before the line drops.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (terminal && control.fd() >= 0) {
                sim.hangUp();
                line.offUntil = Clock::now() + std::chrono::seconds(1);
                continue;
            }
            return End::disconnect;
        }
    }
    return End::stop;
}

int openPty(std::string &path)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        say(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
        return -1;
    }
    const char *name = ptsname(master);
    if (!name) {
        say("cannot name the pseudo-terminal");
        return -1;
    }
    path = name;
    // Raw from the start: a host that writes before setting its own modes
    // must not get its bytes echoed back as replies.
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return master;
}

int listenTcp(uint32_t port, uint32_t &bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A printer takes a few kilobytes at a time, not a whole page: a small
    // window keeps a paced job's bytes with the host, as a serial line does.
    const int window = 8192;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        say("cannot listen on 127.0.0.1 port " + std::to_string(port) + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    bound = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int main(int argc, char *argv[])
{
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--tcp" && hasValue) {
            options.tcp = true;
            if (!number(argv[++i], options.port) || options.port > 65535)
                return usage("--tcp takes a port from 0 to 65535");
        } else if (arg == "--out" && hasValue) {
            options.outDir = argv[++i];
        } else if (arg == "--profile" && hasValue) {
            options.profilePath = argv[++i];
        } else if (arg == "--baud" && hasValue) {
            if (!number(argv[++i], options.baud) || options.baud == 0)
                return usage("--baud takes a rate above 0, e.g. 115200");
        } else if (arg == "--fault" && hasValue) {
            quill::sim::Fault fault;
            std::string error;
            if (!quill::sim::parseFault(argv[++i], fault, error))
                return usage(error);
            options.faults.push_back(fault);
        } else if (arg == "--noise" && hasValue) {
            if (!number(argv[++i], options.noise) || options.noise > 65536)
                return usage("--noise takes a byte count, at most 65536");
        } else if (arg == "--print-rate" && hasValue) {
            if (!number(argv[++i], options.printRate) || options.printRate == 0)
                return usage("--print-rate takes lines a second, above 0, e.g. 12000");
        } else if (arg == "--control" && hasValue) {
            options.controlPath = argv[++i];
            if (options.controlPath.empty())
                return usage("--control takes the path of a FIFO");
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else {
            return usage("unknown or incomplete option " + arg);
        }
    }

    quill::sim::Profile profile;
    std::string error;
    if (!options.profilePath.empty() && !quill::sim::loadProfile(options.profilePath, profile, error)) {
        say(error);
        return 1;
    }
    quill::sim::SimPrinter sim(profile);
    sim.setVerbose(options.verbose);
    sim.setPrintRate(options.printRate);
    for (const quill::sim::Fault &fault : options.faults)
        sim.addFault(fault);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    ControlChannel control;
    if (!options.controlPath.empty() && !control.open(options.controlPath))
        return 1;
    LineState line;
    Pacer pacer(options.baud);
    const std::vector<uint8_t> noise = lineNoise(options.noise);
    Output output(options.outDir);
    if (!options.tcp) {
        std::string path;
        const int master = openPty(path);
        if (master < 0)
            return 1;
        std::printf("serial:%s\n", path.c_str());
        std::fflush(stdout);
        serve(master, true, sim, pacer, output, noise, control, line);
        close(master);
    } else {
        uint32_t port = 0;
        const int listener = listenTcp(options.port, port);
        if (listener < 0)
            return 1;
        std::printf("socket://127.0.0.1:%u\n", port);
        std::fflush(stdout);
        std::vector<uint8_t> unheard;
        while (!g_stop) {
            pollfd p[2] = {{listener, POLLIN, 0}, {control.fd(), POLLIN, 0}};
            const int ready = poll(p, control.fd() >= 0 ? 2 : 1, 200);
            // Without a host, reports have nobody to go to.
            takeControl(control, sim, line, unheard);
            unheard.clear();
            line.held.clear();
            line.drop = false;
            if (ready <= 0 || !(p[0].revents & POLLIN))
                continue;
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            if (Clock::now() < line.offUntil) {
                close(client);  // switched off: nobody answers
                continue;
            }
            fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
            serve(client, false, sim, pacer, output, noise, control, line);
            sim.hangUp();
            flushLog(sim);
            close(client);
        }
        close(listener);
    }
    say(std::to_string(sim.pages().size()) + " pages, " + std::to_string(sim.downloads().size()) + " downloads, " +
        std::to_string(sim.bytesReceived()) + " bytes received");
    return 0;
}
