/*
 * Turns a page's grey lines into packed black bits as they arrive. ThresholdSink cuts at one fixed
 * level, and PrintModeSink applies printModeLine's fixed thresholds and screens. The factories
 * choose between these, the automatic sink and the dither sink by print mode. Each sink keeps a
 * row counter y_ that advances once per push, so lines must come in page order. Lines past the
 * height are dropped. Bits are only ever ORed in, so the target rows must start cleared.
 */
#include "imaging/line_sink.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/auto_sink.h"
#include "imaging/color_reduction.h"
#include "imaging/pixels.h"

namespace {

constexpr uint8_t kPrintThreshold = 142;

// Reads each byte through grey_, a 256-entry table indexed by the raw byte. It keeps the base
// linesDone, so it reports 0 until finish.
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
        // Dot x goes to byte x / 8 under mask 0x80 >> (x % 8). For example, x = 10 sets bit 0x20
        // of byte 1.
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
// Built once on first use as a function-local static. Floyd16x16's zeros become 1, so grey 0 is
// below every entry and always prints.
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

// Writes through PackedRows, so the same sink serves a whole page or a ring. Each line is complete
// when push returns, so linesDone is simply the count pushed.
class PrintModeSink final : public quill::LineSink {
public:
    PrintModeSink(uint32_t mode, size_t width, size_t height, quill::PackedRows packed)
        : mode_(mode), width_(width), height_(height), packed_(packed)
    {
    }
    void push(const uint8_t *line) override
    {
        if (y_ < height_) {
            // row(y_) picks slot y_ % ring when writing into a ring, which is why the caller must
            // clear that slot before the line that reuses it.
            quill::printModeLine(line, packed_.row(y_), width_, y_, mode_);
            y_++;
        }
    }
    // White is never black in any mode.
    void finish() override {}
    size_t linesDone() const override { return y_; }

private:
    uint32_t mode_;
    size_t width_, height_;
    quill::PackedRows packed_;
    size_t y_ = 0;
};

}  // namespace

namespace quill {

std::unique_ptr<LineSink> makeThresholdSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed)
{
    // nothrow new gives a null unique_ptr when memory runs out, which is the factories' failure
    // signal.
    return std::unique_ptr<LineSink>(new (std::nothrow) ThresholdSink(width, height, grey, packed));
}

namespace {

constexpr int32_t kDitherMode = 5;

// Shared by the whole-page and ring factories. A negative mode becomes a large unsigned value and
// falls to printModeLine's default threshold (grey <= 160).
std::unique_ptr<LineSink> makeRowsSink(int32_t mode, size_t width, size_t height, PackedRows rows)
{
    if (mode == kAutoPrintMode)
        return makeAutoSinkInto(width, height, rows);
    return std::unique_ptr<LineSink>(new (std::nothrow)
                                         PrintModeSink(static_cast<uint32_t>(mode), width, height, rows));
}

}  // namespace

std::unique_ptr<LineSink> makePrintModeSink(int32_t mode, size_t width, size_t height, uint8_t *packed)
{
    // Mode 5 does not go through PackedRows: the dither sink writes the whole page and reads bytes
    // through the print path's grey table.
    if (mode == kDitherMode)
        return makeDitherSink(width, height, printGreyOfGrey(), packed);
    return makeRowsSink(mode, width, height, PackedRows{packed, (width + 7) / 8});
}

std::unique_ptr<LineSink> makeRingPrintModeSink(int32_t mode, size_t width, size_t height, uint8_t *ring)
{
    // The dither completes no line before finish, so it cannot feed a ring.
    if (mode == kDitherMode)
        return nullptr;
    return makeRowsSink(mode, width, height, PackedRows{ring, (width + 7) / 8, kSinkRingRows});
}

// Modes 2 and 3 scale grey to 0..63 by g / 4 and compare it with entries of 1..63. For example, g
// = 0..3 gives 0, below every entry, so it is black everywhere. g = 255 gives 63, below no entry,
// so it is white everywhere. Mode 0's cut is inclusive, so grey 128 prints.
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
            // The 16 x 16 table is indexed by dot before line, unlike the 8 x 8 tables.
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
    // Points into greyOfGrey's static table, so the pointer stays valid for the whole program.
    return greyOfGrey().data();
}

}  // namespace quill
