// The automatic print mode's sink. Each pushed line is thresholded and marked
// where it is mid grey, and lines are dithered four at a time (a line's
// dithered dots are first needed once kAutoLookahead more lines have
// arrived). A line's dots are chosen once kAutoLookahead more lines are
// known: a block that makes them tone may be centred two lines below, and
// its bottom row is one line further.
#include "imaging/auto_sink.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/dither_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kReach = 2;  // tone reaches this far around a block of mid greys
constexpr size_t kMidRows = 3;
constexpr size_t kBlockRows = 2 * kReach + 1;
constexpr size_t kDotRows = quill::kAutoLookahead + 1;
static_assert(quill::kAutoLookahead == kReach + 1, "a block's centre is one line above its last line");

constexpr uint8_t kTextThreshold = 128;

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

// Whether every one of count bytes is 0 or 255 (one more wraps them to 1
// and 0), sixteen at a time; a line of tone gives up at its first 64 bytes.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

inline bool onlyBlackAndWhite(const uint8_t *p, size_t count)
{
    size_t x = 0;
    Bytes16 differs{};
    for (; x + 16 <= count; x += 16) {
        Bytes16 v;
        std::memcpy(&v, p + x, sizeof v);
        differs |= reinterpret_cast<Bytes16>(v + 1 > 1);
        if (x % 64 == 48 || x + 32 > count) {
            uint64_t half[2];
            std::memcpy(half, &differs, sizeof half);
            if (half[0] | half[1])
                return false;
        }
    }
    for (; x < count; x++)
        if (static_cast<uint8_t>(p[x] + 1) > 1)
            return false;
    return true;
}

// Flags of 0 or 1, eight to a byte, the first in the most significant bit;
// flags holds whole bytes' worth. Where eight flags read as one
// little-endian word, a multiplication gathers them: its partial products
// never overlap.
inline void packFlags(const uint8_t *flags, uint8_t *packed, size_t bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        for (size_t b = 0; b < bytes; b++)
            packed[b] = static_cast<uint8_t>((word(flags + 8 * b) * 0x8040201008040201u) >> 56);
        return;
    }
    for (size_t b = 0; b < bytes; b++) {
        const uint8_t *f = flags + 8 * b;
        packed[b] = static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4] << 3 | f[5] << 2 |
                                         f[6] << 1 | f[7]);
    }
}

#if defined(__SSE2__)
// Each byte with its bits in the opposite order.
struct Reversed {
    uint8_t bits[256];
};
constexpr Reversed makeReversed()
{
    Reversed t{};
    for (unsigned byte = 0; byte < 256; byte++)
        for (unsigned bit = 0; bit < 8; bit++)
            if (byte & 1u << bit)
                t.bits[byte] = static_cast<uint8_t>(t.bits[byte] | 0x80u >> bit);
    return t;
}
constexpr Reversed kReversed = makeReversed();
#endif

// Black where the grey is at most kTextThreshold (128), packed. Eight greys
// at a time where they read as one little-endian word: a grey is over 128
// when its top bit is set and the others are not all clear.
inline void thresholdLine(const uint8_t *line, uint8_t *packed, size_t width)
{
    static_assert(kTextThreshold == 128, "over 128: the top bit and any other");
    size_t b = 0;
#if defined(__SSE2__)
    // Sixteen at a time: a grey is at most 128 when the smaller of the two is
    // the grey; the comparison's top bits come first pixel lowest.
    for (; b + 2 <= width / 8; b += 2) {
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 8 * b));
        const __m128i black = _mm_cmpeq_epi8(_mm_min_epu8(grey, _mm_set1_epi8(static_cast<char>(kTextThreshold))), grey);
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(black));
        packed[b] = kReversed.bits[bits & 0xFF];
        packed[b + 1] = kReversed.bits[bits >> 8];
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Fu, kOnes = 0x0101010101010101u;
        for (; b < width / 8; b++) {
            const uint64_t w = word(line + 8 * b);
            const uint64_t black = ~((((w & kLow) + kLow) & w) >> 7) & kOnes;
            packed[b] = static_cast<uint8_t>((black * 0x8040201008040201u) >> 56);
        }
    }
    for (; b < (width + 7) / 8; b++) {
        uint32_t byte = 0;
        for (size_t x = 8 * b; x < 8 * b + 8; x++)
            byte = byte << 1 | (x < width && line[x] <= kTextThreshold ? 1u : 0u);
        packed[b] = static_cast<uint8_t>(byte);
    }
}

class AutoSink final : public quill::LineSink {
public:
    AutoSink(size_t width, size_t height, quill::PackedRows packed, std::unique_ptr<uint8_t[]> memory)
        : width_(width), height_(height), rowBytes_((width + 7) / 8), packed_(packed), grey_(quill::printGreyOfGrey()),
          toGrey_(grey_), memory_(std::move(memory))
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
        for (auto &row : turns_)
            row = take(width + 2);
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
        return (kDotRows + 1) * (width + 2) + kDotRows * width + (kMidRows + kBlockRows + 1) * (8 * rowBytes + 2 * kPad) +
               (2 * kDotRows + 9) * rowBytes;
    }

    void push(const uint8_t *line) override
    {
        if (pushed_ >= height_ || finished_)
            return;
        const size_t y = pushed_++;
        // Members copied to locals: the byte stores below could alias them.
        const size_t width = width_;
        uint8_t *in = greys_[y % kDotRows];
        // A line of black and white alone is its own greys (the print path
        // keeps 0 and 255) and has no mid grey. Any other line is taken to
        // carry error: the dither's arithmetic is exact either way.
        const bool blackAndWhite = keepsBlackAndWhite_ && onlyBlackAndWhite(line, width);
        if (blackAndWhite)
            std::memcpy(in, line, width);
        else
            toGrey_(line, in, width);
        greyErrors_[y % kDotRows] = !blackAndWhite;
        if (y % kDotRows == kDotRows - 1)
            dither(y + 1 - kDotRows, kDotRows);
        thresholdLine(line, thresholded_[y % kDotRows], width);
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
        if (pushed_ % kDotRows)
            dither(pushed_ - pushed_ % kDotRows, pushed_ % kDotRows);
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

    // Lines first .. first + count - 1 (their greys in greys_), dithered
    // exactly as the dither sink dithers the page.
    //
    // Pure black and white carry no error: a line of them under a row
    // without error is its own values, so most of a label (text, bars,
    // margins) skips the arithmetic.
    void dither(size_t first, size_t count)
    {
        const size_t width = width_;
        size_t y = first;
        for (; y < first + count && !greyErrors_[y % kDotRows] && !aboveErrors_; y++) {
            std::memcpy(above_ + 1, greys_[y % kDotRows], width);
            quill::dither::packTurns(above_ + 1, width, dithered_[y % kDotRows]);
        }
        const size_t rows = first + count - y;
        if (rows == 0)
            return;
        const uint8_t *grey[kDotRows];
        uint8_t *turn[kDotRows];
        for (size_t r = 0; r < rows; r++) {
            grey[r] = greys_[(y + r) % kDotRows];
            turn[r] = turns_[r] + 1;
        }
        quill::dither::ditherRows(rows, grey, turn, above_ + 1, width);
        for (size_t r = 0; r < rows; r++)
            quill::dither::packTurns(turn[r], width, dithered_[(y + r) % kDotRows]);
        // The last line is the row above the next.
        aboveErrors_ = !onlyBlackAndWhite(turn[rows - 1], width);
        std::swap(above_, turns_[rows - 1]);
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
    quill::dither::GreyLines toGrey_;
    std::unique_ptr<uint8_t[]> memory_;
    // The dither's values of the line above the next to dither, and of the
    // lines being dithered, a zero either side.
    uint8_t *above_ = nullptr;
    uint8_t *turns_[kDotRows] = {};
    // The greys of the lines not yet dithered (by line number), and whether
    // any is neither 0 nor 255.
    uint8_t *greys_[kDotRows] = {};
    uint8_t greyErrors_[kDotRows] = {};
    // Whether the print path's grey keeps 0 and 255 as they are.
    bool keepsBlackAndWhite_ = false;
    // Whether a ring row of mid greys, or of blocks, may hold a 1.
    bool midAny_[kMidRows] = {};
    bool blocksAny_[kBlockRows] = {};
    // Whether a value of the row above_ is neither 0 nor 255 (has an error
    // to share).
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
