#include "imaging/print_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "imaging/color_reduction.h"
#include "imaging/halftone.h"
#include "imaging/pixels.h"
#include "imaging/row_source.h"
#include "imaging/tone.h"

namespace {

constexpr uint8_t kDitherOn = 1;
constexpr uint8_t kLastDitherMode = 2;
constexpr uint8_t kPrintThreshold = 142;
constexpr uint8_t kEnhancedClipLimit = 200;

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

struct IdentityTable {
    uint8_t values[256];
};
constexpr IdentityTable makeIdentity()
{
    IdentityTable t{};
    for (int i = 0; i < 256; i++)
        t.values[i] = static_cast<uint8_t>(i);
    return t;
}
constexpr IdentityTable kIdentity = makeIdentity();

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

// The plain path into out (rows of (width + 7) / 8 bytes, cleared): grey,
// optional Floyd-Steinberg dither, threshold 142. Work memory is five rows.
bool packPlainInto(const quill::RowSource &source, size_t width, size_t height, bool ditherOn, uint8_t *out)
{
    const size_t rowBytes = (width + 7) / 8;
    if (width > SIZE_MAX / 8)
        return false;
    // Two scratch rows, three turn rows with a neutral byte at each end.
    const size_t stride = width + 2;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[5 * stride]());
    if (!rows)
        return false;
    uint8_t *scratchA = rows.get(), *scratchB = scratchA + stride;
    uint8_t *above = scratchB + stride + 1, *turnA = above + stride, *turnB = turnA + stride;
    const uint8_t *grey = source.grey;

    if (ditherOn) {
        // above starts neutral: nothing lies above the first row.
        for (size_t y = 0; y < height; y += 2) {
            const RowInput a{source.row(y, scratchA), grey, above};
            if (y + 1 < height) {
                ditherRows<true>(a, turnA, source.row(y + 1, scratchB), grey, turnB, width);
                packTurns(turnA, width, out + y * rowBytes);
                packTurns(turnB, width, out + (y + 1) * rowBytes);
                std::swap(above, turnB);
            } else {
                ditherRows<false>(a, turnA, nullptr, grey, nullptr, width);
                packTurns(turnA, width, out + y * rowBytes);
            }
        }
    } else {
        for (size_t y = 0; y < height; y++) {
            const uint8_t *raw = source.row(y, scratchA);
            uint8_t *line = out + y * rowBytes;
            for (size_t x = 0; x < width; x++)
                if (grey[raw[x]] <= kPrintThreshold)
                    line[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return true;
}

// The plain path into a new packed page; null when it cannot be held.
uint8_t *packPlain(const quill::RowSource &source, size_t width, size_t height, bool ditherOn, bool invert)
{
    const auto size = quill::checkedProduct((width + 7) / 8, height);
    if (!size)
        return nullptr;
    auto *out = static_cast<uint8_t *>(std::calloc(*size, 1));
    if (!out)
        return nullptr;
    if (!packPlainInto(source, width, height, ditherOn, out)) {
        std::free(out);
        return nullptr;
    }
    if (invert)
        for (size_t i = 0; i < *size; i++)
            out[i] = static_cast<uint8_t>(~out[i]);
    return out;
}

}  // namespace

namespace quill {

const uint8_t *printGreyOfGrey()
{
    return greyOfGrey().data();
}

bool ditherRowsInto(const RowSource &source, size_t width, size_t height, uint8_t *out)
{
    return packPlainInto(source, width, height, true, out);
}

}  // namespace quill

namespace {

enum class PipelineResult { done, refused, noMemory };

// A stage's buffer: the caller's (cleared) or our own (released with us).
class StageBuffer {
public:
    StageBuffer() = default;
    StageBuffer(const StageBuffer &) = delete;
    StageBuffer &operator=(const StageBuffer &) = delete;
    ~StageBuffer()
    {
        if (owned_)
            std::free(data_);
    }
    bool prepare(uint8_t *given, size_t size)
    {
        owned_ = given == nullptr;
        data_ = owned_ ? static_cast<uint8_t *>(std::calloc(size ? size : 1, 1)) : given;
        return data_ != nullptr;
    }
    void clear(size_t size)
    {
        if (!owned_)
            std::memset(data_, 0, size);
    }
    uint8_t *get() const { return data_; }

private:
    uint8_t *data_ = nullptr;
    bool owned_ = false;
};

PipelineResult runPipeline(const uint8_t *rgb, uint8_t *out, uint32_t width, uint32_t height,
                           RGBHistogramParam *rgbHistogram, SingleColorDataParam *singleColorData,
                           SharpeningParam *sharpen, HistogramParam *histogram, ErrDiffParam *errDiff,
                           DebugParam *debug)
{
    if (!rgb || !out || width % 8 != 0)
        return PipelineResult::refused;
    const auto n = quill::checkedProduct(width, height);
    const auto colourSize = quill::checkedProduct(width, height, 6);
    if (!n || !colourSize)
        return PipelineResult::noMemory;

    StageBuffer colour, grey, sharp, enhanced;
    if ((rgbHistogram && !colour.prepare(rgbHistogram->buffer, *colourSize)) ||
        !grey.prepare(singleColorData ? singleColorData->buffer : nullptr, *n) ||
        (sharpen && !sharp.prepare(sharpen->buffer, *n)) ||
        (histogram && !enhanced.prepare(histogram->buffer, *n)))
        return PipelineResult::noMemory;
    if (rgbHistogram)
        colour.clear(*colourSize);
    grey.clear(*n);
    if (sharpen)
        sharp.clear(*n);
    if (histogram)
        enhanced.clear(*n);

    auto debugCopy = [&](uint8_t *target, const uint8_t *image, int32_t isColour) {
        if (debug && target)
            outputDebugData(image, target, width, height, isColour);
    };
    const uint8_t *current = rgb;

    std::printf("11111111");
    if (rgbHistogram) {
        rgbHeightenHistogram(current, colour.get(), width, height, rgbHistogram->tilesX, rgbHistogram->tilesY,
                             rgbHistogram->bins, rgbHistogram->clipLimit);
        debugCopy(debug ? debug->rgbHistogramOut : nullptr, colour.get(), 1);
        current = colour.get();
    }

    std::printf("22222222222");
    rgb2Gray(current, grey.get(), width, height);
    debugCopy(debug ? debug->grayOut : nullptr, grey.get(), 0);
    uint8_t *image = grey.get();

    std::printf("3333333333");
    if (sharpen) {
        sharpening(image, sharp.get(), width, height, sharpen->radius, sharpen->strength);
        debugCopy(debug ? debug->sharpenOut : nullptr, sharp.get(), 0);
        image = sharp.get();
    }

    std::printf("4444444444444");
    if (histogram) {
        imageHeightenHistogram(image, enhanced.get(), width, height, histogram->tilesX, histogram->tilesY,
                               histogram->bins, histogram->clipLimit);
        debugCopy(debug ? debug->histogramOut : nullptr, enhanced.get(), 0);
        image = enhanced.get();
    }

    std::printf("55555555555");
    if (errDiff) {
        const uint8_t threshold = errDiff->bestThreshold == 1 ? getBestThreshold(image, width, height) : 0;
        errDiffImg(image, width, height, errDiff->kernel, errDiff->levels, threshold);
        debugCopy(debug ? debug->errDiffOut : nullptr, image, 0);
    }

    if (debug && debug->binaryOut) {
        for (size_t i = 0; i < *n; i++)
            image[i] = image[i] < 128 ? 0 : 255;
        singleColor2GrayRGBA(image, debug->binaryOut, width, height);
    }

    std::printf("6666666666");
    gray2BinByte(image, out, width, height);
    return PipelineResult::done;
}

uint8_t *enhancedImageData(const uint8_t *pixels, size_t width, size_t height, bool ditherOn, bool invert)
{
    const auto n = quill::checkedProduct(width, height);
    const auto rgbSize = quill::checkedProduct(width, height, 3);
    if (!n || !rgbSize || width > UINT32_MAX || height > UINT32_MAX)
        return nullptr;
    const size_t resultSize = *n / 8;
    std::unique_ptr<uint8_t, decltype(&std::free)> rgb(static_cast<uint8_t *>(std::malloc(*rgbSize)), &std::free);
    auto *result = static_cast<uint8_t *>(std::calloc(resultSize ? resultSize : 1, 1));
    if (!rgb || !result) {
        std::free(result);
        return nullptr;
    }
    for (size_t i = 0; i < *n; i++)
        std::memcpy(rgb.get() + 3 * i, pixels + 4 * i + 1, 3);

    SingleColorDataParam grey = creatDefaultSingleColorDataParam();
    HistogramParam histogram = creatDefaultHistogramParam();
    histogram.clipLimit = kEnhancedClipLimit;
    ErrDiffParam errDiff = {0, 1, 1};
    // A refused width leaves the page white, as the pipeline promises; only
    // running out of memory is a failure.
    if (runPipeline(rgb.get(), result, static_cast<uint32_t>(width), static_cast<uint32_t>(height), nullptr, &grey,
                    nullptr, &histogram, ditherOn ? &errDiff : nullptr, nullptr) == PipelineResult::noMemory) {
        std::free(result);
        return nullptr;
    }
    if (invert)
        for (size_t i = 0; i < resultSize; i++)
            result[i] = static_cast<uint8_t>(~result[i]);
    return result;
}

}  // namespace

extern "C" {

RGBHistogramParam creatDefaultRGBHistogramParam(void)
{
    return {nullptr, 2, 2, 128, 5};
}

SingleColorDataParam creatDefaultSingleColorDataParam(void)
{
    return {nullptr};
}

SharpeningParam creatDefaultSharpeningParam(void)
{
    return {nullptr, 2, 2};
}

HistogramParam creatDefaultHistogramParam(void)
{
    return {nullptr, 2, 2, 128, 5};
}

ErrDiffParam creatDefaultErrDiffParam(void)
{
    return {0, 1, 1};
}

DebugParam *creatDefaultDebugParam(DebugParam *param)
{
    if (param)
        *param = DebugParam{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return param;
}

uint8_t *driveGetDataFromGrayImage(const uint8_t *pixels, uint32_t width, uint32_t height)
{
    if (!pixels || width == 0 || height == 0)
        return nullptr;
    struct GreyPage : quill::RowSource {
        const uint8_t *pixels;
        size_t width;
        const uint8_t *row(size_t y, uint8_t *) const override { return pixels + y * width; }
    } page;
    page.pixels = pixels;
    page.width = width;
    page.grey = quill::greyOfGrey().data();
    return packPlain(page, width, height, true, false);
}

uint8_t *getImageData(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                      uint8_t ditherMode, uint8_t invert, uint8_t enhanced)
{
    (void)reserved1;
    (void)reserved2;
    if (!pixels || width <= 0 || height <= 0 || ditherMode > kLastDitherMode)
        return nullptr;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (enhanced)
        return enhancedImageData(pixels, w, h, ditherMode == kDitherOn, invert != 0);
    struct ColourPage : quill::RowSource {
        const uint8_t *pixels;
        size_t width;
        const uint8_t *row(size_t y, uint8_t *scratch) const override
        {
            const uint8_t *src = pixels + 4 * y * width;
            for (size_t x = 0; x < width; x++)
                scratch[x] = quill::greyOf(src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]);
            return scratch;
        }
    } page;
    page.pixels = pixels;
    page.width = w;
    page.grey = kIdentity.values;
    return packPlain(page, w, h, ditherMode == kDitherOn, invert != 0);
}

int32_t rgb2PrintData(const uint8_t *rgb, uint8_t *out, uint32_t width, uint32_t height,
                      RGBHistogramParam *rgbHistogram, SingleColorDataParam *singleColorData,
                      SharpeningParam *sharpen, HistogramParam *histogram, ErrDiffParam *errDiff, DebugParam *debug)
{
    return runPipeline(rgb, out, width, height, rgbHistogram, singleColorData, sharpen, histogram, errDiff, debug) ==
                   PipelineResult::done
               ? 1
               : 0;
}

}  // extern "C"
