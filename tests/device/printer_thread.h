// The software printer (quill-printer-sim's core) on a thread of the test,
// behind a real pseudo-terminal or a TCP socket on 127.0.0.1, so device
// tests can also put noise on the line or stay silent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "printer-sim/printer_sim.h"

namespace quill::test {

enum class Transport { pty, tcp };

struct PrinterBehaviour {
    std::vector<sim::Fault> faults;
    std::string noise;     // sent before every batch of replies
    bool silent = false;   // reads everything, answers nothing
    uint32_t printRate = 0;  // lines a second printed after a page's image end is answered
};

class PrinterThread {
public:
    PrinterThread(Transport transport, const sim::Profile &profile, PrinterBehaviour behaviour = {});
    ~PrinterThread();
    PrinterThread(const PrinterThread &) = delete;
    PrinterThread &operator=(const PrinterThread &) = delete;

    // serial:/dev/pts/N or socket://127.0.0.1:PORT
    const std::string &uri() const { return uri_; }

    // Stops the printer (closing its side of the line) and waits for it.
    void stop();

    // While it runs: a fault to fire (a byte fault at 0 fires at the host's
    // next bytes), and bytes the printer takes as if the host had sent them,
    // its answers dropped (a reset frame: the faults are fixed).
    void addFault(const sim::Fault &fault);
    void hostSends(const std::vector<uint8_t> &bytes);

    // Copies of the printer's state, safe while it runs.
    std::vector<emulator::Page> pages();
    std::vector<sim::Download> downloads();
    sim::Profile profile();
    std::vector<std::string> log();

private:
    void run();
    void serve(int fd, bool terminal);

    Transport transport_;
    PrinterBehaviour behaviour_;
    sim::SimPrinter printer_;
    std::mutex mutex_;  // guards printer_ and log_
    std::vector<std::string> log_;
    std::atomic<bool> stop_{false};
    int listener_ = -1, master_ = -1;
    std::string uri_;
    std::thread thread_;
};

}  // namespace quill::test
