#include "quillctl/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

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

namespace {

// The terminal's width in columns; 80 when it does not say.
size_t terminalColumns()
{
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// The characters of text with the columns each takes. Bytes the locale
// cannot read count a column each.
struct Character {
    size_t at, length, columns;
};

std::vector<Character> characters(const std::string &text)
{
    std::vector<Character> out;
    std::mbstate_t state{};
    for (size_t at = 0; at < text.size();) {
        wchar_t c = 0;
        size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
        int width = 1;
        if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
            length = 1;
            state = std::mbstate_t{};
        } else if (wcwidth(c) >= 0) {
            width = wcwidth(c);
        }
        out.push_back({at, length, static_cast<size_t>(width)});
        at += length;
    }
    return out;
}

size_t columnsOf(const std::vector<Character> &text)
{
    size_t columns = 0;
    for (const Character &c : text)
        columns += c.columns;
    return columns;
}

// "label [####....] figures" on one line of at most `room` columns. Where
// room is short the bar narrows first (from 24 to 8 marks), then the label
// loses its start (of a long path the end says most), then the figures
// their end.
std::string fitLine(const std::string &label, double share, const std::string &figures, size_t room)
{
    const std::vector<Character> labelChars = characters(label), figureChars = characters(figures);
    const size_t figureColumns = columnsOf(figureChars);
    size_t labelColumns = columnsOf(labelChars);
    const size_t frame = 4;  // " [" and "] "
    const size_t spare = room > labelColumns + figureColumns + frame ? room - labelColumns - figureColumns - frame : 0;
    const size_t width = std::clamp<size_t>(spare, 8, 24);
    const auto filled = static_cast<size_t>(share * static_cast<double>(width));
    const std::string bar = " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    const size_t tail = bar.size() + figureColumns;

    std::string line = label;
    if (labelColumns + tail > room) {
        const size_t keep = tail + 3 < room ? room - tail - 3 : 0;
        size_t from = 0;
        for (const Character &c : labelChars) {
            if (labelColumns <= keep)
                break;
            labelColumns -= c.columns;
            from = c.at + c.length;
        }
        line = keep ? "..." + label.substr(from) : "";
        labelColumns = keep ? labelColumns + 3 : 0;
    }
    const std::string rest = bar + figures;
    size_t used = labelColumns;
    for (const Character &c : characters(rest)) {
        if (used + c.columns > room)
            break;
        line.append(rest, c.at, c.length);
        used += c.columns;
    }
    return line;
}

}  // namespace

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
    draw(done, share);
}

void ProgressBar::relabel(std::string label)
{
    if (label == label_)
        return;
    label_ = std::move(label);
    if (enabled_)
        draw(done_, share_);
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
    lastDraw_ = std::chrono::steady_clock::now();
    if (share < 0)
        share = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 0;
    share = share < 0 ? 0 : share > 1 ? 1 : share;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char left[32] = "";
    if (share > 0 && share < 1 && seconds > 0.2)
        std::snprintf(left, sizeof left, ", %.0f s left", seconds * (1 - share) / share);
    char figures[128];
    std::snprintf(figures, sizeof figures, "%3.0f%% %s of %s, %s/s%s", share * 100,
                  formatBytes(static_cast<double>(done)).c_str(), formatBytes(static_cast<double>(total_)).c_str(),
                  formatBytes(rate).c_str(), left);
    // One column short of the width: a line that fills it would wrap on
    // some terminals, and \r would then go back to the wrong line.
    const std::string line = fitLine(label_, share, figures, terminalColumns() - 1);
    // \033[K clears the rest of the line: a shorter drawing leaves nothing
    // of a longer one behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

}  // namespace quill::ctl
