/*
 * Runs the software printer on its own thread behind a pseudo-terminal or a loopback TCP listener,
 * so a session can talk to it as to a real device. The constructor opens the line, records its uri
 * and starts run() last. For a pseudo-terminal, run() serves the master for the thread's whole
 * life; for TCP it accepts one client at a time and serves each until it hangs up. serve() feeds
 * each read to printer_ and writes the answers back, applying the silent, noise, print-rate and
 * disconnect behaviour. Every touch of printer_ and log_ takes mutex_, so tests may inject bytes,
 * add faults or copy state while the thread serves.
 */
#include "tests/device/printer_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace quill::test {

namespace {

// Loops until every byte is written; a write that would block waits up to 2 s for room, and a poll
// timeout or any other error abandons the remaining bytes without reporting it.
void writeAll(int fd, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0)
                return;
        } else {
            return;
        }
    }
}

}  // namespace

PrinterThread::PrinterThread(Transport transport, const sim::Profile &profile, PrinterBehaviour behaviour)
    : transport_(transport), behaviour_(std::move(behaviour)), printer_(profile)
{
    // Faults and the print rate go in before the thread starts, so they apply from the host's very
    // first byte.
    for (const sim::Fault &fault : behaviour_.faults)
        printer_.addFault(fault);
    printer_.setPrintRate(behaviour_.printRate);
    if (transport == Transport::pty) {
        // Only the master is kept here; the host opens the slave by the path put in the uri.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        const std::string path = ptsname(master_);
        const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        // Raw mode stops the terminal line discipline from translating or buffering bytes, so
        // frames pass through unchanged.
        if (slave >= 0 && tcgetattr(slave, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        if (slave >= 0)
            close(slave);
        // Non-blocking, so a read or write that cannot proceed returns EAGAIN instead of stalling
        // the serving loop past a stop.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        uri_ = "serial:" + path;
    } else {
        // The port is left zero, so the kernel picks a free one; getsockname reads it back for the
        // uri, letting several printers run at once.
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        uri_ = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    // Started only after every member that run() reads has been set.
    thread_ = std::thread([this] { run(); });
}

PrinterThread::~PrinterThread()
{
    stop();
}

void PrinterThread::stop()
{
    // run() and serve() check stop_ after each 20 ms poll, so the join returns soon; descriptors
    // are closed only after the join, never under the thread. Resetting them to -1 makes a second
    // call, such as the destructor's after an explicit stop(), harmless.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (master_ >= 0)
        close(master_);
    if (listener_ >= 0)
        close(listener_);
    master_ = listener_ = -1;
}

void PrinterThread::run()
{
    // A pseudo-terminal has one line for the thread's whole life, so there is no accept loop.
    if (transport_ == Transport::pty) {
        serve(master_, true);
        return;
    }
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        serve(client, false);
        close(client);
        // After each client leaves, the printer is hung up so the next connection starts from a
        // fresh link.
        std::lock_guard<std::mutex> lock(mutex_);
        printer_.hangUp();
    }
}

void PrinterThread::serve(int fd, bool terminal)
{
    std::vector<uint8_t> buffer(4096), reply;
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        // A wake-up without POLLIN (an error or hang-up) is handled as a failed read.
        const ssize_t n = (p.revents & POLLIN) ? read(fd, buffer.data(), buffer.size()) : -1;
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                printer_.hangUp();
            }
            // A socket client is finished, so serve returns and run() closes it; a pseudo-terminal
            // keeps being served because the host may open the slave again.
            if (!terminal)
                return;
            // The host closed its side of the pseudo-terminal; the next
            // one will open it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        reply.clear();
        bool disconnect;
        uint64_t busyMs;
        // Offset in reply up to which answers were produced before the printer went busy.
        size_t busyFrom = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            printer_.receive(buffer.data(), static_cast<size_t>(n), reply);
            for (std::string &line : printer_.takeLog())
                log_.push_back(std::move(line));
            disconnect = printer_.disconnectRequested();
            busyMs = printer_.takeBusyMs(&busyFrom);
        }
        // Printing, once the image end is answered: nothing is read or
        // answered meanwhile.
        if (busyMs && !behaviour_.silent) {
            // Answers up to the image end go out before the printing pause, the rest after it;
            // when busyMs is zero the sleep below is zero and everything goes out together.
            writeAll(fd, std::vector<uint8_t>(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(busyFrom)));
            reply.erase(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(busyFrom));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
        // In silent mode the printer still takes every byte, so faults and pages advance, but its
        // answers are discarded.
        if (behaviour_.silent)
            continue;
        // Noise goes only in front of a real answer, never on its own.
        if (!reply.empty() && !behaviour_.noise.empty())
            reply.insert(reply.begin(), behaviour_.noise.begin(), behaviour_.noise.end());
        writeAll(fd, reply);
        if (disconnect) {
            // The printer drops the line: a socket closes, a pseudo-
            // terminal's master goes away.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Closing the master is what the host sees as the line dropping; -1 keeps stop() from
            // closing it again, and run() ends once serve returns for a pseudo-terminal.
            if (terminal) {
                close(master_);
                master_ = -1;
            }
            return;
        }
    }
}

void PrinterThread::addFault(const sim::Fault &fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    printer_.addFault(fault);
}

void PrinterThread::hostSends(const std::vector<uint8_t> &bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The printer's answers go into this local vector and are thrown away; its log lines are still
    // collected.
    std::vector<uint8_t> dropped;
    printer_.receive(bytes.data(), bytes.size(), dropped);
    for (std::string &line : printer_.takeLog())
        log_.push_back(std::move(line));
}

std::vector<emulator::Page> PrinterThread::pages()
{
    // Each accessor returns a copy taken under the lock, so a caller never reads state the thread
    // is changing.
    std::lock_guard<std::mutex> lock(mutex_);
    return printer_.pages();
}

std::vector<sim::Download> PrinterThread::downloads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return printer_.downloads();
}

sim::Profile PrinterThread::profile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return printer_.profile();
}

std::vector<std::string> PrinterThread::log()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

}  // namespace quill::test
