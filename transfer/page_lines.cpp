#include "transfer/page_lines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quill {

namespace {

// A token's first byte: 0..127 starts a literal stretch of 1..128 bytes,
// 128..255 a run of 3..130 copies of the byte after it.
constexpr size_t kLongestLiteral = 128;
constexpr size_t kShortestRun = 3;
constexpr size_t kLongestRun = 130;
constexpr unsigned kRunBase = 128 - kShortestRun;  // header of a run of length n: n + kRunBase

// Where the run of line[at] ends, at most at end.
size_t runEnd(const uint8_t *line, size_t at, size_t end)
{
    const uint8_t value = line[at];
    const uint64_t pattern = 0x0101010101010101ull * value;
    size_t i = at + 1;
    for (; i + 8 <= end; i += 8) {
        uint64_t word;
        std::memcpy(&word, line + i, sizeof word);
        if (word != pattern)
            break;
    }
    while (i < end && line[i] == value)
        i++;
    return i;
}

}  // namespace

void MemoryLines::countBytes(size_t first, size_t count, int32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0);
    const uint8_t *bytes = data_ + first * lineBytes_;
    for (size_t i = 0; i < count * lineBytes_; i++)
        counts[bytes[i]]++;
}

// The longest a line can take coded: the line plus a header per 128 bytes.
static size_t longestCoded(size_t lineBytes)
{
    return lineBytes + (lineBytes + kLongestLiteral - 1) / kLongestLiteral;
}

CompactPage::CompactPage(size_t lineBytes)
    : PageLines(lineBytes, 0), chunkBytes_(std::max<size_t>(16 * 1024, 4 * longestCoded(lineBytes)))
{
}

bool CompactPage::reserve(size_t lines)
{
    try {
        start_.reserve(lines);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

bool CompactPage::append(const uint8_t *line)
{
    const size_t longest = longestCoded(lineBytes_);
    try {
        if (chunks_.empty() || chunkBytes_ - used_ < longest) {
            if ((chunks_.size() + 1) * chunkBytes_ > UINT32_MAX)
                return false;
            chunks_.emplace_back(new uint8_t[chunkBytes_]);
            used_ = 0;
        }
        start_.push_back(static_cast<uint32_t>((chunks_.size() - 1) * chunkBytes_ + used_));
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint8_t *const first = chunks_.back().get() + used_;
    uint8_t *out = first;
    size_t literal = 0;  // where the stretch not yet written starts
    auto writeLiteral = [&](size_t end) {
        while (literal < end) {
            const size_t n = std::min(kLongestLiteral, end - literal);
            *out++ = static_cast<uint8_t>(n - 1);
            std::memcpy(out, line + literal, n);
            out += n;
            literal += n;
        }
    };
    for (size_t i = 0; i < lineBytes_;) {
        const size_t end = runEnd(line, i, lineBytes_);
        size_t run = end - i;
        if (run >= kShortestRun) {
            writeLiteral(i);
            for (; run >= kShortestRun; run -= std::min(run, kLongestRun)) {
                *out++ = static_cast<uint8_t>(std::min(run, kLongestRun) + kRunBase);
                *out++ = line[i];
            }
            literal = end - run;  // a run's last one or two bytes start a stretch
        }
        i = end;
    }
    writeLiteral(lineBytes_);
    used_ += static_cast<size_t>(out - first);
    lines_++;
    return true;
}

const uint8_t *CompactPage::line(size_t y, uint8_t *scratch) const
{
    const uint8_t *in = codedLine(y);
    for (size_t at = 0; at < lineBytes_;) {
        const unsigned header = *in++;
        if (header < 128) {
            std::memcpy(scratch + at, in, header + 1);
            in += header + 1;
            at += header + 1;
        } else {
            std::memset(scratch + at, *in++, header - kRunBase);
            at += header - kRunBase;
        }
    }
    return scratch;
}

void CompactPage::countBytes(size_t first, size_t count, int32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0);
    for (size_t y = first; y < first + count; y++) {
        const uint8_t *in = codedLine(y);
        for (size_t at = 0; at < lineBytes_;) {
            const unsigned header = *in++;
            if (header < 128) {
                for (unsigned i = 0; i <= header; i++)
                    counts[in[i]]++;
                in += header + 1;
                at += header + 1;
            } else {
                counts[*in++] += static_cast<int32_t>(header - kRunBase);
                at += header - kRunBase;
            }
        }
    }
}

}  // namespace quill
