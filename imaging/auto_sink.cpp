// The automatic print mode's sink. Each pushed line is dithered at once (the
// dither needs only the line above) and thresholded, and marked where it is
// mid grey. A line's dots are chosen once kAutoLookahead more lines are
// known: a block that makes them tone may be centred two lines below, and
// its bottom row is one line further.
#include "imaging/auto_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/lanes.h"

namespace {

constexpr size_t kReach = 2;  // tone reaches this far around a block of mid greys
constexpr size_t kMidRows = 3;
constexpr size_t kBlockRows = 2 * kReach + 1;
constexpr size_t kDotRows = quill::kAutoLookahead + 1;
static_assert(quill::kAutoLookahead == kReach + 1, "a block's centre is one line above its last line");

constexpr uint8_t kTextThreshold = 128;

// Pixels a line's chain runs ahead of the next line's (a multiple of 8).
constexpr size_t kChunk = 16;

// As the dither sink: a value's error is black below 128, white from 128; 0
// has none, so 0 pads a row. A neighbour gets k/16 of it, truncated toward
// zero: one lookup per share.
constexpr int32_t errorOf(int32_t value)
{
    return value >= 128 ? value - 255 : value;
}

struct Shares {
    int16_t k1[256], k3[256], k5[256], k7[256];
};
constexpr Shares makeShares()
{
    Shares t{};
    for (int v = 0; v < 256; v++) {
        t.k1[v] = static_cast<int16_t>(errorOf(v) / 16);
        t.k3[v] = static_cast<int16_t>(errorOf(v) * 3 / 16);
        t.k5[v] = static_cast<int16_t>(errorOf(v) * 5 / 16);
        t.k7[v] = static_cast<int16_t>(errorOf(v) * 7 / 16);
    }
    return t;
}
constexpr Shares kShares = makeShares();

inline int32_t clampGrey(int32_t value)
{
    return std::clamp(value, 0, 255);
}

// The row above's three shares added to eight pixels' greys at once, as the
// tables add them one by one: the same truncation toward zero and clamps.
// in[x] (greys) takes the shares of above[x - 1], above[x] and above[x + 1]
// for x < count, count a multiple of 8.
inline void addAboveShares(const uint8_t *above, uint8_t *in, size_t count)
{
    for (size_t x = 0; x < count; x += 8)
        quill::lanes::store(in + x, quill::lanes::withAboveShares(quill::lanes::load(in + x), above + x));
}

// Flag rows (one byte per dot, 0 or 1) are combined eight dots at a time:
// they are padded to whole words, with a word of zeros either side, and
// whatever lies past the width is zero.
constexpr size_t kPad = 8;

inline uint64_t word(const uint8_t *p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void setWord(uint8_t *p, uint64_t w)
{
    std::memcpy(p, &w, sizeof w);
}

// Whether every one of count bytes is 0 or 255: eight at a time, a byte
// being either exactly when it is its top bit times 255.
inline bool onlyBlackAndWhite(const uint8_t *p, size_t count)
{
    uint64_t differs = 0;
    size_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const uint64_t w = word(p + x);
        differs |= w ^ (((w >> 7) & 0x0101010101010101u) * 0xFF);
    }
    for (; x < count; x++)
        differs |= static_cast<uint8_t>(p[x] + 1) > 1;
    return differs == 0;
}

// Flags of 0 or 1, eight to a byte, the first in the most significant bit;
// flags holds whole bytes' worth.
inline void packFlags(const uint8_t *flags, uint8_t *packed, size_t bytes)
{
    for (size_t b = 0; b < bytes; b++) {
        const uint8_t *f = flags + 8 * b;
        packed[b] = static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4] << 3 | f[5] << 2 |
                                         f[6] << 1 | f[7]);
    }
}

class AutoSink final : public quill::LineSink {
public:
    AutoSink(size_t width, size_t height, quill::PackedRows packed, std::unique_ptr<uint8_t[]> memory)
        : width_(width), height_(height), rowBytes_((width + 7) / 8), packed_(packed), grey_(quill::printGreyOfGrey()),
          memory_(std::move(memory))
    {
        // Rows are cut from the one block of memory in turn; flag rows start
        // a pad's width in.
        uint8_t *p = memory_.get();
        auto take = [&p](size_t size, size_t lead = 0) {
            uint8_t *row = p + lead;
            p += size;
            return row;
        };
        keepsBlackAndWhite_ = grey_[0] == 0 && grey_[255] == 255;
        const size_t flagRow = 8 * rowBytes_ + 2 * kPad;
        above_ = take(width + 2);
        current_ = take(width + 2);
        spare_ = take(width + 2);
        for (auto &row : greys_)
            row = take(width);
        for (auto &row : mid_)
            row = take(flagRow, kPad);
        for (auto &row : blocks_)
            row = take(flagRow, kPad);
        near_ = take(flagRow, kPad);
        flags_ = take(8 * rowBytes_);
        tone_ = take(rowBytes_);
        for (auto &row : dithered_)
            row = take(rowBytes_);
        for (auto &row : thresholded_)
            row = take(rowBytes_);
    }

    // Bytes of work memory for a page width dots wide.
    static size_t memoryFor(size_t width)
    {
        const size_t rowBytes = (width + 7) / 8;
        return 3 * (width + 2) + 2 * width + (kMidRows + kBlockRows + 1) * (8 * rowBytes + 2 * kPad) +
               (2 * kDotRows + 9) * rowBytes;
    }

    void push(const uint8_t *line) override
    {
        if (pushed_ >= height_ || finished_)
            return;
        const size_t y = pushed_++;
        // Members copied to locals: the byte stores below could alias them.
        const size_t width = width_;
        const uint8_t *grey = grey_;
        uint8_t *in = greys_[y % 2];
        // A line of black and white alone is its own greys (the print path
        // keeps 0 and 255) and has no mid grey. Any other line is taken to
        // carry error: the dither's arithmetic is exact either way.
        const bool blackAndWhite = keepsBlackAndWhite_ && onlyBlackAndWhite(line, width);
        if (blackAndWhite) {
            std::memcpy(in, line, width);
        } else {
            for (size_t x = 0; x < width; x++)
                in[x] = grey[line[x]];
        }
        greyErrors_[y % 2] = !blackAndWhite;
        if (y % 2)
            ditherPair(y - 1);
        uint8_t *flags = flags_;
        for (size_t x = 0; x < width; x++)
            flags[x] = line[x] <= kTextThreshold;
        packFlags(flags, thresholded_[y % kDotRows], rowBytes_);
        midAny_[y % kMidRows] = !blackAndWhite;
        if (!blackAndWhite) {
            uint8_t *mid = mid_[y % kMidRows];
            for (size_t x = 0; x < width; x++)
                mid[x] = line[x] > quill::kAutoDarkest && line[x] < quill::kAutoLightest;
        }
        advance(y);
    }

    // The lines below the last one pushed are white: no mid greys there.
    void finish() override
    {
        if (finished_)
            return;
        finished_ = true;
        if (pushed_ % 2)
            ditherOne(pushed_ - 1);
        for (size_t y = pushed_; y < pushed_ + quill::kAutoLookahead; y++) {
            midAny_[y % kMidRows] = false;
            advance(y);
        }
    }

    // Line y is written once line y + kAutoLookahead has been pushed, and
    // lines never pushed stay white.
    size_t linesDone() const override
    {
        if (finished_)
            return height_;
        return pushed_ > quill::kAutoLookahead ? pushed_ - quill::kAutoLookahead : 0;
    }

private:
    // Line y's mid greys are known: the blocks centred on line y - 1 are,
    // and with them line y - kAutoLookahead's dots.
    void advance(size_t y)
    {
        if (y >= 1)
            markBlocks(y - 1);
        if (y >= quill::kAutoLookahead && y - quill::kAutoLookahead < pushed_)
            emit(y - quill::kAutoLookahead);
    }

    // Floyd-Steinberg as the print path dithers it: a pixel's grey takes the
    // 1/16, 5/16 and 3/16 shares of the line above and then the 7/16 of the
    // pixel before, clamped after each; it is black below 128. Each share is
    // truncated toward zero. Lines are dithered in pairs (line y's dots are
    // first needed once line y + kAutoLookahead has arrived), so that the
    // two lines' serial chains of 7/16s run side by side.
    //
    // Pure black and white carry no error: a line of them under a row
    // without error is its own values, so most of a label (text, bars,
    // margins) skips the arithmetic.

    // Line y on its own, its greys in greys_[y % 2].
    void ditherOne(size_t y)
    {
        const size_t width = width_;
        const uint8_t *above = above_ + 1;
        uint8_t *in = greys_[y % 2];
        uint8_t *values = current_ + 1;
        std::swap(above_, current_);
        if (!greyErrors_[y % 2] && !aboveErrors_) {
            std::memcpy(values, in, width);
            finishLine(values, y);
            return;
        }
        addShares(above, in);
        int32_t before = 0;
        for (size_t x = 0; x < width; x++) {
            before = clampGrey(in[x] + kShares.k7[before]);
            values[x] = static_cast<uint8_t>(before);
        }
        finishLine(values, y);
    }

    // Lines y and y + 1: the second takes its shares from the first's
    // values, so the first runs a chunk of kChunk pixels ahead; the two
    // chains then step side by side, a chunk of each at a time.
    void ditherPair(size_t y)
    {
        if (!greyErrors_[y % 2] && !aboveErrors_) {
            ditherOne(y);
            ditherOne(y + 1);
            return;
        }
        const size_t width = width_;
        uint8_t *first = greys_[y % 2], *second = greys_[(y + 1) % 2];
        uint8_t *valuesA = current_ + 1, *valuesB = spare_ + 1;
        addShares(above_ + 1, first);
        int32_t a = 0, b = 0;
        size_t doneA = 0;
        auto runA = [&](size_t to) {
            for (; doneA < to; doneA++) {
                a = clampGrey(first[doneA] + kShares.k7[a]);
                valuesA[doneA] = static_cast<uint8_t>(a);
            }
        };
        // A chunk of the second line needs the first's values up to the
        // pixel after it (valuesA[width] is the row's zero padding).
        runA(std::min(width, kChunk + 1));
        for (size_t x = 0; x < width; x += kChunk) {
            const size_t n = std::min(kChunk, width - x);
            if (n == kChunk) {
                addAboveShares(valuesA + x, second + x, kChunk);
            } else {
                for (size_t i = x; i < x + n; i++) {
                    int32_t value = second[i];
                    value = clampGrey(value + kShares.k1[valuesA[i - 1]]);
                    value = clampGrey(value + kShares.k5[valuesA[i]]);
                    second[i] = static_cast<uint8_t>(clampGrey(value + kShares.k3[valuesA[i + 1]]));
                }
            }
            const size_t nextA = std::min(width, x + 2 * kChunk + 1);
            if (n == kChunk && nextA - doneA == kChunk) {
                for (size_t i = 0; i < kChunk; i++) {
                    a = clampGrey(first[doneA + i] + kShares.k7[a]);
                    valuesA[doneA + i] = static_cast<uint8_t>(a);
                    b = clampGrey(second[x + i] + kShares.k7[b]);
                    valuesB[x + i] = static_cast<uint8_t>(b);
                }
                doneA = nextA;
                continue;
            }
            runA(nextA);
            for (size_t i = x; i < x + n; i++) {
                b = clampGrey(second[i] + kShares.k7[b]);
                valuesB[i] = static_cast<uint8_t>(b);
            }
        }
        finishLine(valuesA, y);
        finishLine(valuesB, y + 1);
        // The second line is the row above the next; the other two rows are
        // free.
        uint8_t *free = above_;
        above_ = spare_;
        spare_ = free;
    }

    // The row above's shares added to greys in.
    void addShares(const uint8_t *above, uint8_t *in) const
    {
        const size_t width = width_, lanes = width / 8 * 8;
        addAboveShares(above, in, lanes);
        for (size_t x = lanes; x < width; x++) {
            int32_t value = in[x];
            value = clampGrey(value + kShares.k1[above[x - 1]]);
            value = clampGrey(value + kShares.k5[above[x]]);
            in[x] = static_cast<uint8_t>(clampGrey(value + kShares.k3[above[x + 1]]));
        }
    }

    // Line y's values are final: its dots, and whether the next line has
    // error to take.
    void finishLine(const uint8_t *values, size_t y)
    {
        const size_t width = width_;
        uint8_t *flags = flags_;
        uint8_t errors = 0;
        for (size_t x = 0; x < width; x++) {
            flags[x] = values[x] < 128;
            errors |= static_cast<uint8_t>(values[x] + 1) > 1;
        }
        aboveErrors_ = errors;
        packFlags(flags, dithered_[y % kDotRows], rowBytes_);
    }

    // Line y of blocks: 1 where the 3 x 3 pixels centred there are all mid
    // grey. The mid rows of lines y - 1 .. y + 1 are in the ring (zero for
    // lines above the page).
    // A row that may hold a block is flagged; one that cannot is never read.
    void markBlocks(size_t y)
    {
        blocksAny_[y % kBlockRows] = midAny_[(y + kMidRows - 1) % kMidRows] && midAny_[y % kMidRows] &&
                                     midAny_[(y + 1) % kMidRows];
        if (!blocksAny_[y % kBlockRows])
            return;
        const size_t rowBytes = rowBytes_;
        const uint8_t *up = mid_[(y + kMidRows - 1) % kMidRows];
        const uint8_t *at = mid_[y % kMidRows];
        const uint8_t *down = mid_[(y + 1) % kMidRows];
        uint8_t *blocks = blocks_[y % kBlockRows];
        // A column's three are folded first; its neighbours' columns follow.
        uint8_t *column = near_;
        for (size_t x = 0; x < 8 * rowBytes; x += 8)
            setWord(column + x, word(up + x) & word(at + x) & word(down + x));
        for (size_t x = 0; x < 8 * rowBytes; x += 8)
            setWord(blocks + x, word(column + x - 1) & word(column + x) & word(column + x + 1));
    }

    // Line y's dots: the dither's where a block lies within kReach, the
    // threshold's elsewhere.
    void emit(size_t y)
    {
        const size_t rowBytes = rowBytes_;
        const uint8_t *thresholded = thresholded_[y % kDotRows];
        uint8_t *out = packed_.row(y);
        uint8_t *near = near_;
        bool tone = false;
        for (size_t i = 0; i < kBlockRows; i++) {
            // Lines y - kReach .. y + kReach; those above the page were never
            // marked.
            const size_t at = (y + kBlockRows - kReach + i) % kBlockRows;
            if (y + i < kReach || !blocksAny_[at])
                continue;
            if (!tone)
                std::memset(near, 0, 8 * rowBytes);
            tone = true;
            const uint8_t *blocks = blocks_[at];
            for (size_t x = 0; x < 8 * rowBytes; x += 8)
                setWord(near + x, word(near + x) | word(blocks + x));
        }
        if (!tone) {
            std::memcpy(out, thresholded, rowBytes);
            return;
        }
        static_assert(kReach == 2 && kPad >= kReach, "the tone reaches two dots either side");
        uint8_t *flags = flags_;
        for (size_t x = 0; x < 8 * rowBytes; x += 8)
            setWord(flags + x, word(near + x - 2) | word(near + x - 1) | word(near + x) | word(near + x + 1) |
                                   word(near + x + 2));
        // Blocks near the right edge reach past it; the padding stays white.
        std::memset(flags + width_, 0, 8 * rowBytes - width_);
        uint8_t *toneBits = tone_;
        packFlags(flags, toneBits, rowBytes);
        const uint8_t *dots = dithered_[y % kDotRows];
        for (size_t b = 0; b < rowBytes; b++)
            out[b] = static_cast<uint8_t>((dots[b] & toneBits[b]) | (thresholded[b] & ~toneBits[b]));
    }

    size_t width_, height_, rowBytes_;
    quill::PackedRows packed_;
    const uint8_t *grey_;
    std::unique_ptr<uint8_t[]> memory_;
    // The dither's values of the line above and of this line, a zero either
    // side.
    uint8_t *above_ = nullptr, *current_ = nullptr, *spare_ = nullptr;
    // The greys of the last two lines pushed (by line number), and whether
    // any is neither 0 nor 255.
    uint8_t *greys_[2] = {};
    uint8_t greyErrors_[2] = {};
    // Whether the print path's grey keeps 0 and 255 as they are.
    bool keepsBlackAndWhite_ = false;
    // Whether a ring row of mid greys, or of blocks, may hold a 1.
    bool midAny_[kMidRows] = {};
    bool blocksAny_[kBlockRows] = {};
    // Whether a value of the row above is neither 0 nor 255 (has an error to
    // share).
    uint8_t aboveErrors_ = 0;
    // Rings by line number: mid greys and blocks (flag rows), and each line's
    // dithered and thresholded dots.
    uint8_t *mid_[kMidRows] = {};
    uint8_t *blocks_[kBlockRows] = {};
    uint8_t *dithered_[kDotRows] = {};
    uint8_t *thresholded_[kDotRows] = {};
    // Scratch: a line's folded columns, then the blocks near each dot; a
    // line's flags before they are packed (whole bytes' worth, zero past the
    // width); a line's tone, packed.
    uint8_t *near_ = nullptr;
    uint8_t *flags_ = nullptr;
    uint8_t *tone_ = nullptr;
    size_t pushed_ = 0;
    bool finished_ = false;
};

}  // namespace

namespace quill {

std::unique_ptr<LineSink> makeAutoSink(size_t width, size_t height, uint8_t *packed)
{
    return makeAutoSinkInto(width, height, PackedRows{packed, (width + 7) / 8});
}

std::unique_ptr<LineSink> makeAutoSinkInto(size_t width, size_t height, PackedRows rows)
{
    static_assert(kSinkRingRows > kAutoLookahead, "the ring holds the lines not yet done");
    if (width == 0 || width > SIZE_MAX / 16)
        return nullptr;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[AutoSink::memoryFor(width)]());
    if (!memory)
        return nullptr;
    return std::unique_ptr<LineSink>(new (std::nothrow) AutoSink(width, height, rows, std::move(memory)));
}

}  // namespace quill
