#include "transfer/page_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include "transfer/byte_counts.h"

namespace quill {

namespace {

constexpr size_t kLongestLiteral = CompactPage::kCopyHeader;
constexpr size_t kShortestCopy = CompactPage::kCopyHeader - CompactPage::kCopyBase;
constexpr size_t kLongestCopy = CompactPage::kRunHeader - 1 - CompactPage::kCopyBase;
constexpr size_t kShortestRun = CompactPage::kRunHeader - CompactPage::kRunBase;
constexpr size_t kLongestRun = 255 - CompactPage::kRunBase;
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

// The longest a line can take coded: the line plus a header per 128 bytes
// (a run or a copy saves at least the header of the stretch that follows it).
size_t longestCoded(size_t lineBytes)
{
    return lineBytes + (lineBytes + kLongestLiteral - 1) / kLongestLiteral;
}

uint64_t load(const uint8_t *at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The high bit of each zero byte of word; the lowest one flagged is exact
// (borrows only run upwards).
uint64_t zeroBytes(uint64_t word)
{
    return (word - kOnes) & ~word & kHighs;
}

// Where the bytes from at stop equalling other's, at most at end.
size_t sameEnd(const uint8_t *line, const uint8_t *other, size_t at, size_t end)
{
    for (; at + 8 <= end; at += 8) {
        const uint64_t differ = load(line + at) ^ load(other + at);
        if (differ)
            return at + static_cast<size_t>(std::countr_zero(differ)) / 8;
    }
    while (at < end && line[at] == other[at])
        at++;
    return at;
}

// Where the run of line[at] ends, at most at end.
size_t runEnd(const uint8_t *line, size_t at, size_t end)
{
    const uint8_t value = line[at];
    const uint64_t pattern = kOnes * value;
    size_t i = at + 1;
    for (; i + 8 <= end; i += 8) {
        const uint64_t differ = load(line + i) ^ pattern;
        if (differ)
            return i + static_cast<size_t>(std::countr_zero(differ)) / 8;
    }
    while (i < end && line[i] == value)
        i++;
    return i;
}

// Where the first piece at or after at starts: kShortestRun equal bytes, or
// (with a line above) kShortestCopy bytes equal to those above them; end when
// there is none. Eight places are looked at in one go.
size_t nextPiece(const uint8_t *line, const uint8_t *above, size_t at, size_t end)
{
    static_assert(kShortestRun == 3 && kShortestCopy == 2, "a byte compared with the next two, or two with above");
    for (; at + 10 <= end; at += 8) {
        const uint64_t w0 = load(line + at), w1 = load(line + at + 1), w2 = load(line + at + 2);
        uint64_t found = zeroBytes((w0 ^ w1) | (w0 ^ w2));
        if (above)
            found |= zeroBytes((w0 ^ load(above + at)) | (w1 ^ load(above + at + 1)));
        if (found)
            return at + static_cast<size_t>(std::countr_zero(found)) / 8;
    }
    for (; at + 1 < end; at++) {
        if (above && line[at] == above[at] && line[at + 1] == above[at + 1])
            return at;
        if (at + 2 < end && line[at] == line[at + 1] && line[at] == line[at + 2])
            return at;
    }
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
        if (!above_)
            above_.reset(new uint8_t[lineBytes_]);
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
    const uint8_t *above = lines_ % kKeyLines != 0 ? above_.get() : nullptr;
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
    for (size_t i = 0; (i = nextPiece(line, above, i, lineBytes_)) < lineBytes_;) {
        writeLiteral(i);
        const size_t run = runEnd(line, i, lineBytes_) - i;
        const size_t copy = above ? sameEnd(line, above, i, lineBytes_) - i : 0;
        // A run is coded as a run, so it wins a tie (a white line under a
        // white line).
        size_t left;
        if (run >= kShortestRun && run >= copy) {
            for (left = run; left >= kShortestRun; left -= std::min(left, kLongestRun)) {
                *out++ = static_cast<uint8_t>(std::min(left, kLongestRun) + kRunBase);
                *out++ = line[i];
            }
            i += run;
        } else {
            for (left = copy; left >= kShortestCopy; left -= std::min(left, kLongestCopy))
                *out++ = static_cast<uint8_t>(std::min(left, kLongestCopy) + kCopyBase);
            i += copy;
        }
        literal = i - left;  // the last byte or two start a stretch
    }
    writeLiteral(lineBytes_);
    std::memcpy(above_.get(), line, lineBytes_);
    used_ += static_cast<size_t>(out - first);
    lines_++;
    return true;
}

const uint8_t *CompactPage::line(size_t y, uint8_t *scratch) const
{
    size_t held = kNoLine;
    readLine(y, scratch, held, [](const uint8_t *, size_t) {}, [](uint8_t, size_t) {});
    return scratch;
}

void CompactPage::countBytes(size_t first, size_t count, int32_t counts[256]) const
{
    std::fill(counts, counts + 256, 0);
    if (count == 0)
        return;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[lineBytes_]);
    if (!row)
        return;
    ByteCounts tables;
    size_t held = kNoLine;
    for (size_t y = first; y < first + count; y++)
        readLine(
            y, row.get(), held, [&](const uint8_t *bytes, size_t n) { tables.add(bytes, n); },
            [&](uint8_t value, size_t n) { tables.add(value, n); });
    tables.total(counts);
}

// A run costs its length times its byte's code, without being spelt out.
uint64_t CompactPage::codedBits(size_t y, const uint32_t length[256], uint8_t *row, size_t &rowLine) const
{
    uint64_t bits = 0;
    readLine(
        y, row, rowLine,
        [&](const uint8_t *bytes, size_t n) {
            for (size_t i = 0; i < n; i++)
                bits += length[bytes[i]];
        },
        [&](uint8_t value, size_t n) { bits += uint64_t{length[value]} * n; });
    return bits;
}

}  // namespace quill
