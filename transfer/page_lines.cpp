#include "transfer/page_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace quill {

namespace {

constexpr size_t kLongestLiteral = CompactPage::kRunHeader;
constexpr size_t kShortestRun = CompactPage::kRunHeader - CompactPage::kRunBase;
constexpr size_t kLongestRun = 255 - CompactPage::kRunBase;
constexpr unsigned kRunBase = CompactPage::kRunBase;

// The longest a line can take coded: the line plus a header per 128 bytes
// (a run saves at least the header of the stretch that follows it).
size_t longestCoded(size_t lineBytes)
{
    return lineBytes + (lineBytes + kLongestLiteral - 1) / kLongestLiteral;
}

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

// Where the first run of kShortestRun or more equal bytes at or after at
// starts; end when there is none. Eight places are looked at in one go: a
// byte equal to the next two leaves a zero byte in eq.
size_t nextRun(const uint8_t *line, size_t at, size_t end)
{
    static_assert(kShortestRun == 3, "a byte compared with the next two");
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (; at + 10 <= end; at += 8) {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, line + at, 8);
        std::memcpy(&w1, line + at + 1, 8);
        std::memcpy(&w2, line + at + 2, 8);
        if constexpr (std::endian::native == std::endian::big) {
            w0 = __builtin_bswap64(w0);
            w1 = __builtin_bswap64(w1);
            w2 = __builtin_bswap64(w2);
        }
        const uint64_t eq = (w0 ^ w1) | (w0 ^ w2);
        // The lowest flagged byte is exact (borrows only run upwards).
        const uint64_t zero = (eq - kOnes) & ~eq & kHighs;
        if (zero)
            return at + static_cast<size_t>(std::countr_zero(zero)) / 8;
    }
    for (; at + 2 < end; at++)
        if (line[at] == line[at + 1] && line[at] == line[at + 2])
            return at;
    return end;
}

}  // namespace

void MemoryLines::countBytes(size_t first, size_t count, int32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0);
    const uint8_t *bytes = data_ + first * lineBytes_;
    for (size_t i = 0; i < count * lineBytes_; i++)
        counts[bytes[i]]++;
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
            std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkBytes_]);
            chunks_.push_back(std::move(chunk));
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
    for (size_t i = 0; (i = nextRun(line, i, lineBytes_)) < lineBytes_;) {
        const size_t end = runEnd(line, i, lineBytes_);
        writeLiteral(i);
        size_t run = end - i;
        for (; run >= kShortestRun; run -= std::min(run, kLongestRun)) {
            *out++ = static_cast<uint8_t>(std::min(run, kLongestRun) + kRunBase);
            *out++ = line[i];
        }
        literal = end - run;  // a run's last one or two bytes start a stretch
        i = end;
    }
    writeLiteral(lineBytes_);
    used_ += static_cast<size_t>(out - first);
    lines_++;
    return true;
}

const uint8_t *CompactPage::line(size_t y, uint8_t *scratch) const
{
    uint8_t *out = scratch;
    forEachPiece(
        y,
        [&](const uint8_t *bytes, size_t count) {
            std::memcpy(out, bytes, count);
            out += count;
        },
        [&](uint8_t value, size_t count) {
            std::memset(out, value, count);
            out += count;
        });
    return scratch;
}

void CompactPage::countBytes(size_t first, size_t count, int32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0);
    for (size_t y = first; y < first + count; y++)
        forEachPiece(
            y,
            [&](const uint8_t *bytes, size_t n) {
                for (size_t i = 0; i < n; i++)
                    counts[bytes[i]]++;
            },
            [&](uint8_t value, size_t n) { counts[value] += static_cast<int32_t>(n); });
}

// A run costs its length times its byte's code, without being spelt out.
uint64_t CompactPage::codedBits(size_t y, const uint32_t length[256]) const
{
    uint64_t bits = 0;
    forEachPiece(
        y,
        [&](const uint8_t *bytes, size_t n) {
            for (size_t i = 0; i < n; i++)
                bits += length[bytes[i]];
        },
        [&](uint8_t value, size_t n) { bits += uint64_t{length[value]} * n; });
    return bits;
}

}  // namespace quill
