#include "quillctl/progress_bar.h"

#include <cstdio>

namespace quill::ctl {

std::string formatBytes(double bytes)
{
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1e6)
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

ProgressBar::ProgressBar(bool enabled, uint64_t total, std::string label)
    : enabled_(enabled), total_(total), label_(std::move(label)), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_)
{
}

void ProgressBar::update(uint64_t done, double share)
{
    done_ = done;
    share_ = share;
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100))
        return;
    lastDraw_ = now;
    draw(done, share);
}

void ProgressBar::finish()
{
    if (!enabled_)
        return;
    draw(done_, share_);
    std::fputc('\n', stderr);
}

void ProgressBar::draw(uint64_t done, double share)
{
    drawn_ = true;
    if (share < 0)
        share = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 0;
    share = share < 0 ? 0 : share > 1 ? 1 : share;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char left[32] = "";
    if (share > 0 && share < 1 && seconds > 0.2)
        std::snprintf(left, sizeof left, ", %.0f s left", seconds * (1 - share) / share);
    constexpr int kWidth = 24;
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    std::fprintf(stderr, "\r%s [%s] %3.0f%% %s of %s, %s/s%s   ", label_.c_str(), bar.c_str(), share * 100,
                 formatBytes(static_cast<double>(done)).c_str(), formatBytes(static_cast<double>(total_)).c_str(),
                 formatBytes(rate).c_str(), left);
    std::fflush(stderr);
}

}  // namespace quill::ctl
