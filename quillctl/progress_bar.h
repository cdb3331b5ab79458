// A one-line progress bar on standard error: what is being done (the file
// and page), share done, amount, rate and time left, redrawn at most ten
// times a second. Each drawing fits the terminal's width and clears what a
// longer one before it left behind. Silent when disabled (not a terminal, or
// --json).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quill::ctl {

class ProgressBar {
public:
    // total: bytes to go (0 when unknown: the bar shows the share instead).
    // label: what is being done, as the terminal may show it (see shown()).
    ProgressBar(bool enabled, uint64_t total, std::string label);
    // done bytes so far; share from 0 to 1 when the printer tells it.
    void update(uint64_t done, double share = -1);
    // A new label, drawn at once ("printing b.png, page 2 of 3").
    void relabel(std::string label);
    // Draws the last state and ends the line.
    void finish();

private:
    void draw(uint64_t done, double share);
    bool enabled_;
    uint64_t total_;
    std::string label_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false;
    uint64_t done_ = 0;
    double share_ = -1;
};

// "27.0 kB", "1.4 MB": bytes for people.
std::string formatBytes(double bytes);

}  // namespace quill::ctl
