// quill-printer-sim as its own process beside a test, told through its
// control FIFO to lose power, stall, drop its line, run out of paper or open
// its lid while a host holds its line; its pages kept as PNG files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace quill::test {

class SimProcess {
public:
    // A software printer on a new pseudo-terminal, or on TCP (tcp), with
    // quill-printer-sim's extra options; throws when it does not start.
    explicit SimProcess(bool tcp, std::vector<std::string> extra = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    const std::string &uri() const { return uri_; }

    // Writes a command to the control FIFO and waits (at most 10 s) until
    // the printer has taken it; throws when it does not.
    void command(const std::string &line);

    // The pages printed so far, in order, as the PNG files it wrote.
    std::vector<std::vector<uint8_t>> pages() const;
    size_t pageCount() const { return pages().size(); }
    // The width and height in dots of every page printed so far, in order,
    // as its log tells them (cheaper than reading the pages).
    std::vector<std::pair<uint32_t, uint32_t>> pageSizes() const;
    std::string log() const { return process_->errors(); }

private:
    size_t count(const std::string &text) const;

    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    std::string uri_;
};

}  // namespace quill::test
