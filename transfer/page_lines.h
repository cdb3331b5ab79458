// The lines of a packed page as the image coder reads them (internal): the
// page in memory, or the page held run-length coded line by line, which a
// label that is mostly white or solid black keeps in a fraction of its size.
#ifndef QUILL_TRANSFER_PAGE_LINES_H
#define QUILL_TRANSFER_PAGE_LINES_H

#include <stddef.h>
#include <stdint.h>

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
// sequence of runs (3 to 130 copies of one byte) and literal stretches (1 to
// 128 bytes), so no line ever grows by more than one byte in 128. The coder
// reads the runs as runs.
class CompactPage final : public PageLines {
public:
    explicit CompactPage(size_t lineBytes);

    // Room for lines lines' starts; false when it cannot be had.
    bool reserve(size_t lines);

    // Appends the next line (lineBytes bytes); false when memory runs out (the
    // page is then incomplete and must not be coded).
    bool append(const uint8_t *line);

    const uint8_t *line(size_t y, uint8_t *scratch) const override;
    void countBytes(size_t first, size_t count, int32_t counts[256]) const override;
    // The bits line y takes in a code of these lengths per byte value.
    uint64_t codedBits(size_t y, const uint32_t length[256]) const;

    // Hands line y's pieces over in order: literal(bytes, count) for a
    // stretch of differing bytes, run(value, count) for count copies of one.
    template <typename Literal, typename Run>
    void forEachPiece(size_t y, Literal &&literal, Run &&run) const
    {
        const uint8_t *in = codedLine(y);
        for (size_t at = 0; at < lineBytes_;) {
            const unsigned header = *in++;
            if (header < kRunHeader) {
                literal(in, size_t{header} + 1);
                in += header + 1;
                at += header + 1;
            } else {
                run(*in++, size_t{header} - kRunBase);
                at += header - kRunBase;
            }
        }
    }

    // Bytes held for the lines so far.
    size_t heldBytes() const { return chunks_.size() * chunkBytes_ + start_.capacity() * sizeof start_[0]; }

    // A piece's first byte: below kRunHeader it starts a literal stretch of
    // 1 to 128 bytes (the byte plus one); from kRunHeader, a run of 3 to 130
    // copies of the byte after it (the byte less kRunBase).
    static constexpr unsigned kRunHeader = 128;
    static constexpr unsigned kRunBase = kRunHeader - 3;

private:
    const uint8_t *codedLine(size_t y) const
    {
        return chunks_[start_[y] / chunkBytes_].get() + start_[y] % chunkBytes_;
    }

    // The coded lines fill chunks one after another, a line never across two,
    // so the page grows without ever being moved.
    size_t chunkBytes_;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    size_t used_ = 0;              // bytes of the last chunk filled
    std::vector<uint32_t> start_;  // where each line starts: chunk * chunkBytes_ + offset
};

}  // namespace quill

#endif
