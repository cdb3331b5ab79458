// The lines of a packed page as the image coder reads them (internal): the
// page in memory, or the page held run-length coded line by line, which a
// label that is mostly white or solid black keeps in a fraction of its size.
#ifndef QUILL_TRANSFER_PAGE_LINES_H
#define QUILL_TRANSFER_PAGE_LINES_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quill {

class PageLines {
public:
    PageLines(size_t lineBytes, size_t lines) : lineBytes_(lineBytes), lines_(lines) {}
    virtual ~PageLines() = default;

    size_t lineBytes() const { return lineBytes_; }
    size_t lines() const { return lines_; }

    // Line y's lineBytes bytes: a pointer into the page, or scratch (which
    // has room for lineBytes) filled with them.
    virtual const uint8_t *line(size_t y, uint8_t *scratch) const = 0;

    // How often each byte value occurs in count lines from first.
    virtual void countBytes(size_t first, size_t count, int32_t counts[256]) const = 0;

protected:
    size_t lineBytes_, lines_;
};

// A page in memory: lines of lineBytes bytes one after another.
class MemoryLines final : public PageLines {
public:
    MemoryLines(const uint8_t *data, size_t lineBytes, size_t lines) : PageLines(lineBytes, lines), data_(data) {}
    const uint8_t *line(size_t y, uint8_t *) const override { return data_ + y * lineBytes_; }
    void countBytes(size_t first, size_t count, int32_t counts[256]) const override;
    // The lines lie one after another from here.
    const uint8_t *data() const { return data_; }

private:
    const uint8_t *data_;
};

// A page taken line by line and held run-length coded: each line is a
// sequence of literal stretches (1 to 128 bytes), runs (3 to 66 copies of one
// byte) and copies (2 to 65 bytes equal to the line above in the same places,
// as text, bars and rules mostly are), so no line ever grows by more than one
// byte in 128. Every kKeyLines-th line stands alone, without copies, so any
// line can be decoded from at most kKeyLines lines. The coder reads the runs
// as runs.
class CompactPage final : public PageLines {
public:
    explicit CompactPage(size_t lineBytes);

    // Room for lines lines' starts; false when it cannot be had.
    bool reserve(size_t lines);

    // Appends the next line (lineBytes bytes); false when memory runs out (the
    // page is then incomplete and must not be coded).
    bool append(const uint8_t *line);

    const uint8_t *line(size_t y, uint8_t *scratch) const override;
    // Zero counts when memory for a row to decode into cannot be had.
    void countBytes(size_t first, size_t count, int32_t counts[256]) const override;

    // What row holds: line rowLine, or none.
    static constexpr size_t kNoLine = SIZE_MAX;

    // Decodes line y into row (lineBytes) and hands its pieces over in order:
    // literal(bytes, count) for a stretch of bytes (held, or copied from the
    // line above), run(value, count) for count copies of one. Each line is
    // decoded over the one above, whose copies then already stand in place:
    // rowLine tells which line row holds, and reading lines in order decodes
    // each once.
    template <typename Literal, typename Run>
    void readLine(size_t y, uint8_t *row, size_t &rowLine, Literal &&literal, Run &&run) const
    {
        // A line decodes over the line above or over itself (its copies equal
        // both); anything else is rebuilt from the line that stands alone.
        if (y % kKeyLines != 0 && rowLine != y && rowLine != y - 1) {
            const size_t key = y - y % kKeyLines;
            for (size_t k = rowLine != kNoLine && rowLine >= key && rowLine < y ? rowLine + 1 : key; k < y; k++)
                decode(k, row, [](const uint8_t *, size_t) {}, [](uint8_t, size_t) {});
        }
        decode(y, row, literal, run);
        rowLine = y;
    }
    // The bits line y takes in a code of these lengths per byte value (row and
    // rowLine as for readLine).
    uint64_t codedBits(size_t y, const uint32_t length[256], uint8_t *row, size_t &rowLine) const;

    // Bytes held for the lines so far.
    size_t heldBytes() const
    {
        return chunks_.size() * chunkBytes_ + start_.capacity() * sizeof start_[0] + (above_ ? lineBytes_ : 0);
    }

    // A piece's first byte: below kCopyHeader it starts a literal stretch of
    // 1 to 128 bytes (the byte plus one); below kRunHeader, a copy of 2 to 65
    // bytes from the line above (the byte less kCopyBase); from kRunHeader, a
    // run of 3 to 66 copies of the byte after it (the byte less kRunBase).
    static constexpr unsigned kCopyHeader = 128;
    static constexpr unsigned kCopyBase = kCopyHeader - 2;
    static constexpr unsigned kRunHeader = 192;
    static constexpr unsigned kRunBase = kRunHeader - 3;
    static constexpr size_t kKeyLines = 32;

private:
    const uint8_t *codedLine(size_t y) const
    {
        return chunks_[start_[y] / chunkBytes_].get() + start_[y] % chunkBytes_;
    }

    template <typename Literal, typename Run>
    void decode(size_t y, uint8_t *row, Literal &&literal, Run &&run) const
    {
        const uint8_t *in = codedLine(y);
        for (size_t at = 0; at < lineBytes_;) {
            const unsigned header = *in++;
            size_t count;
            if (header < kCopyHeader) {
                count = size_t{header} + 1;
                std::memcpy(row + at, in, count);
                literal(in, count);
                in += count;
            } else if (header < kRunHeader) {
                count = size_t{header} - kCopyBase;
                literal(row + at, count);
            } else {
                count = size_t{header} - kRunBase;
                std::memset(row + at, *in, count);
                run(*in++, count);
            }
            at += count;
        }
    }

    // The coded lines fill chunks one after another, a line never across two,
    // so the page grows without ever being moved.
    size_t chunkBytes_;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    size_t used_ = 0;              // bytes of the last chunk filled
    std::vector<uint32_t> start_;  // where each line starts: chunk * chunkBytes_ + offset
    std::unique_ptr<uint8_t[]> above_;  // the line appended last
};

}  // namespace quill

#endif
