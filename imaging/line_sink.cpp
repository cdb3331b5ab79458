#include "imaging/line_sink.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/color_reduction.h"
#include "imaging/pixels.h"

namespace {

constexpr uint8_t kPrintThreshold = 142;

inline uint8_t clampByte(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A pixel's error at its turn (black below 128, white from 128) and the
// share k/16 of it that a neighbour gets: trunc(k/16 * error), which single
// precision computes exactly, so integer division toward zero gives the same.
// Values 0 and 255 have no error, which makes them neutral padding.
constexpr int32_t ditherShare(int32_t value, int32_t k)
{
    const int32_t error = value >= 128 ? value - 255 : value;
    return error * k / 16;
}

struct ShareTables {
    int16_t right[256];       // 7/16
    int16_t below[256];       // 5/16
    int16_t belowLeft[256];   // 3/16
    int16_t belowRight[256];  // 1/16
};

constexpr ShareTables makeShareTables()
{
    ShareTables t{};
    for (int v = 0; v < 256; v++) {
        t.right[v] = static_cast<int16_t>(ditherShare(v, 7));
        t.below[v] = static_cast<int16_t>(ditherShare(v, 5));
        t.belowLeft[v] = static_cast<int16_t>(ditherShare(v, 3));
        t.belowRight[v] = static_cast<int16_t>(ditherShare(v, 1));
    }
    return t;
}
constexpr ShareTables kShares = makeShareTables();

// Clamping a value that has just taken one share: one lookup instead of two
// compare-and-moves, for the loads that are off the dither's serial chain.
constexpr int32_t kClampBias = 128;
struct ClampTable {
    uint8_t values[512];
};
constexpr ClampTable makeClampTable()
{
    ClampTable t{};
    for (int i = 0; i < 512; i++)
        t.values[i] = static_cast<uint8_t>(std::clamp(i - kClampBias, 0, 255));
    return t;
}
constexpr ClampTable kClamp = makeClampTable();

inline int32_t addShare(int32_t value, int32_t share)
{
    return kClamp.values[value + share + kClampBias];
}

// A row's input to the dither: pixel p's grey after the 1/16, 5/16 and 3/16
// of the row above (from p - 1, p, p + 1, in the order they were visited),
// clamped after each share. turnAbove holds the values of the row above at
// their turns, neutral (0, no error) beyond both ends and above the page.
struct RowInput {
    const uint8_t *raw;
    const uint8_t *grey;
    const uint8_t *turnAbove;
    int32_t operator()(size_t p) const
    {
        const auto at = static_cast<ptrdiff_t>(p);
        int32_t value = grey[raw[p]];
        value = addShare(value, kShares.belowRight[turnAbove[at - 1]]);
        value = addShare(value, kShares.below[turnAbove[at]]);
        return addShare(value, kShares.belowLeft[turnAbove[at + 1]]);
    }
};

// Dithers row a, and row b below it when there is one, in one sweep: b runs
// two pixels behind a, the least lag at which every share that b's pixel
// needs from a has landed. Within a row only the 7/16 to the right is
// serial; the two rows' chains are independent, so the processor overlaps
// them. Records every pixel's value at its turn in turnA and turnB.
template <bool kPair>
void ditherRows(const RowInput &a, uint8_t *turnA, const uint8_t *rawB, const uint8_t *grey, uint8_t *turnB,
                size_t width)
{
    const RowInput b{rawB, grey, turnA};
    int32_t carryA = a(0), carryB = 0;
    for (size_t x = 0; x < width + 2; x++) {
        if (x < width) {
            turnA[x] = static_cast<uint8_t>(carryA);
            if (x + 1 < width)
                carryA = clampByte(a(x + 1) + kShares.right[carryA]);
        }
        if (!kPair)
            continue;
        if (x >= 1 && x <= width) {
            const int32_t input = b(x - 1);
            if (x == 1) {
                carryB = input;
            } else {
                turnB[x - 2] = static_cast<uint8_t>(carryB);
                carryB = clampByte(input + kShares.right[carryB]);
            }
        } else if (x == width + 1) {
            turnB[width - 1] = static_cast<uint8_t>(carryB);
        }
    }
}

// Black below 128, most significant bit first.
void packTurns(const uint8_t *turn, size_t width, uint8_t *line)
{
    const size_t whole = width / 8;
    for (size_t i = 0; i < whole; i++) {
        uint32_t byte = 0;
        for (size_t b = 0; b < 8; b++)
            byte = byte << 1 | (turn[8 * i + b] < 128 ? 1u : 0u);
        line[i] = static_cast<uint8_t>(byte);
    }
    if (width % 8) {
        uint32_t byte = 0;
        for (size_t x = whole * 8; x < width; x++)
            byte = byte << 1 | (turn[x] < 128 ? 1u : 0u);
        line[whole] = static_cast<uint8_t>(byte << (8 - width % 8));
    }
}

// Each row has a neutral byte (0: no error) before and after it, so the
// shares from beyond the page's edges need no test.
class DitherSink final : public quill::LineSink {
public:
    DitherSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed, std::unique_ptr<uint8_t[]> rows)
        : width_(width), height_(height), rowBytes_((width + 7) / 8), grey_(grey), packed_(packed),
          rows_(std::move(rows))
    {
        const size_t stride = width + 2;
        pending_ = rows_.get();
        white_ = pending_ + stride;
        above_ = white_ + stride + 1;
        turnA_ = above_ + stride;
        turnB_ = turnA_ + stride;
        std::memset(white_, 255, width);
    }

    // Rows go through the dither in pairs (see ditherRows): an even row waits
    // for the odd row below it, or for the end of the page.
    void push(const uint8_t *line) override
    {
        if (y_ >= height_)
            return;
        if (y_ % 2 == 0 && y_ + 1 < height_) {
            std::memcpy(pending_, line, width_);
        } else if (y_ % 2 == 0) {
            const RowInput a{line, grey_, above_};
            ditherRows<false>(a, turnA_, nullptr, grey_, nullptr, width_);
            packTurns(turnA_, width_, packed_ + y_ * rowBytes_);
        } else {
            const RowInput a{pending_, grey_, above_};
            ditherRows<true>(a, turnA_, line, grey_, turnB_, width_);
            packTurns(turnA_, width_, packed_ + (y_ - 1) * rowBytes_);
            packTurns(turnB_, width_, packed_ + y_ * rowBytes_);
            std::swap(above_, turnB_);
        }
        y_++;
    }

    // White rows below a row that carries no error (every value at its turn
    // 0 or 255) stay white, so the rest of a short page costs nothing.
    void finish() override
    {
        while (y_ < height_) {
            if (y_ % 2 == 0 && carriesNoError())
                break;
            push(white_);
        }
    }

private:
    bool carriesNoError() const
    {
        return std::all_of(above_, above_ + width_, [](uint8_t v) { return v == 0 || v == 255; });
    }

    size_t width_, height_, rowBytes_;
    const uint8_t *grey_;
    uint8_t *packed_;
    std::unique_ptr<uint8_t[]> rows_;
    uint8_t *pending_, *white_, *above_, *turnA_, *turnB_;
    size_t y_ = 0;
};

class ThresholdSink final : public quill::LineSink {
public:
    ThresholdSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed)
        : width_(width), height_(height), grey_(grey), packed_(packed)
    {
    }
    void push(const uint8_t *line) override
    {
        if (y_ >= height_)
            return;
        uint8_t *out = packed_ + y_++ * ((width_ + 7) / 8);
        for (size_t x = 0; x < width_; x++)
            if (grey_[line[x]] <= kPrintThreshold)
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    // White never reaches the threshold.
    void finish() override {}

private:
    size_t width_, height_;
    const uint8_t *grey_;
    uint8_t *packed_;
    size_t y_ = 0;
};

// Mode 2: the 8 x 8 ordered-dither matrix transposed, 1 in place of its 0.
constexpr uint8_t kOrdered8[8][8] = {
    {1, 48, 12, 60, 3, 51, 15, 63},  {32, 16, 44, 28, 35, 19, 47, 31}, {8, 56, 4, 52, 11, 59, 7, 55},
    {40, 24, 36, 20, 43, 27, 39, 23}, {2, 50, 14, 62, 1, 49, 13, 61},  {34, 18, 46, 30, 33, 17, 45, 29},
    {10, 58, 6, 54, 9, 57, 5, 53},   {42, 26, 38, 22, 41, 25, 37, 21},
};

// Mode 3: a clustered-dot screen, 1 in place of its 0 so that pure black
// prints everywhere (a 0 would punch a grid of white pinholes into black).
constexpr uint8_t kClustered8[8][8] = {
    {24, 10, 12, 26, 35, 47, 49, 37}, {8, 1, 2, 14, 45, 59, 61, 51},   {22, 6, 4, 16, 43, 57, 63, 53},
    {30, 20, 18, 28, 33, 41, 55, 39}, {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
    {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29},
};

// Mode 4: the 16 x 16 ordered-dither matrix with 254 for its 255 and, for the
// same reason as mode 3, 1 for its 0; indexed dot first.
struct Ordered16 {
    uint8_t values[16][16];
};
const Ordered16 &ordered16()
{
    static const Ordered16 table = [] {
        Ordered16 t{};
        for (int i = 0; i < 16; i++)
            for (int j = 0; j < 16; j++)
                t.values[i][j] = static_cast<uint8_t>(std::max(Floyd16x16[i][j], 1));
        return t;
    }();
    return table;
}

class PrintModeSink final : public quill::LineSink {
public:
    PrintModeSink(uint32_t mode, size_t width, size_t height, uint8_t *packed)
        : mode_(mode), width_(width), height_(height), packed_(packed)
    {
    }
    void push(const uint8_t *line) override
    {
        if (y_ < height_) {
            quill::printModeLine(line, packed_ + y_ * ((width_ + 7) / 8), width_, y_, mode_);
            y_++;
        }
    }
    // White is never black in any mode.
    void finish() override {}

private:
    uint32_t mode_;
    size_t width_, height_;
    uint8_t *packed_;
    size_t y_ = 0;
};

}  // namespace

namespace quill {

std::unique_ptr<LineSink> makeDitherSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed)
{
    // Pending and white rows, three turn rows, each with a neutral byte at both ends.
    const auto size = checkedProduct(width + 2, 5);
    if (!size || width == 0 || width > SIZE_MAX / 8)
        return nullptr;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[*size]());
    if (!rows)
        return nullptr;
    return std::unique_ptr<LineSink>(new (std::nothrow)
                                         DitherSink(width, height, grey, packed, std::move(rows)));
}

std::unique_ptr<LineSink> makeThresholdSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed)
{
    return std::unique_ptr<LineSink>(new (std::nothrow) ThresholdSink(width, height, grey, packed));
}

std::unique_ptr<LineSink> makePrintModeSink(int32_t mode, size_t width, size_t height, uint8_t *packed)
{
    constexpr int32_t kDitherMode = 5;
    if (mode == kDitherMode)
        return makeDitherSink(width, height, printGreyOfGrey(), packed);
    return std::unique_ptr<LineSink>(new (std::nothrow)
                                         PrintModeSink(static_cast<uint32_t>(mode), width, height, packed));
}

void printModeLine(const uint8_t *grey, uint8_t *packed, size_t dots, size_t line, uint32_t mode)
{
    const auto &c16 = ordered16().values;
    for (size_t j = 0; j < dots; j++) {
        const uint32_t g = grey[j];
        bool black;
        switch (mode) {
        case 0:
            black = g <= 128;
            break;
        case 2:
            black = g / 4 < kOrdered8[line % 8][j % 8];
            break;
        case 3:
            black = g / 4 < kClustered8[line % 8][j % 8];
            break;
        case 4:
            black = g < c16[j % 16][line % 16];
            break;
        default:
            black = g <= 160;
            break;
        }
        if (black)
            packed[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
    }
}

const uint8_t *printGreyOfGrey()
{
    return greyOfGrey().data();
}

}  // namespace quill
