#include "imaging/print_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "imaging/color_reduction.h"
#include "imaging/halftone.h"
#include "imaging/pixels.h"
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

// The Floyd-Steinberg step of a pixel, by its value at its turn: black below
// 128, white from 128; the error is the value or value - 255, and each
// neighbour's share is trunc(factor * error) in single precision.
struct DitherShares {
    int16_t right[256];       // 7/16
    int16_t below[256];       // 5/16
    int16_t belowLeft[256];   // 3/16
    int16_t belowRight[256];  // 1/16
};

const DitherShares &ditherShares()
{
    static const DitherShares table = [] {
        DitherShares t{};
        for (int v = 0; v < 256; v++) {
            const auto error = static_cast<float>(v >= 128 ? v - 255 : v);
            t.right[v] = static_cast<int16_t>(0.4375f * error);
            t.below[v] = static_cast<int16_t>(0.3125f * error);
            t.belowLeft[v] = static_cast<int16_t>(0.1875f * error);
            t.belowRight[v] = static_cast<int16_t>(0.0625f * error);
        }
        return t;
    }();
    return table;
}

// Decides row cur into line (1 = black) and spreads its errors over the rest
// of cur and over next, the row below (null on the last row). Every share is
// clamped as it lands, in the order the pixels are visited: next[x] takes its
// 1/16, 5/16 and 3/16 from x - 1, x and x + 1 in that order, so the values
// pending for next[x - 1] and next[x] can wait in registers.
void diffuseRow(uint8_t *cur, uint8_t *next, size_t width, uint8_t *line)
{
    const DitherShares &t = ditherShares();
    int32_t carry = cur[0];
    uint32_t bits = 0;
    auto decide = [&](size_t x, int32_t v) {
        bits = bits << 1 | (v < 128 ? 1u : 0u);
        if ((x & 7) == 7) {
            line[x >> 3] = static_cast<uint8_t>(bits);
            bits = 0;
        }
    };
    if (!next) {
        for (size_t x = 0; x + 1 < width; x++) {
            const int32_t v = carry;
            decide(x, v);
            carry = clampByte(cur[x + 1] + t.right[v]);
        }
        decide(width - 1, carry);
    } else if (width == 1) {
        decide(0, carry);
        next[0] = clampByte(next[0] + t.below[carry]);
    } else {
        // x = 0 has no neighbour below-left.
        int32_t v = carry;
        decide(0, v);
        carry = clampByte(cur[1] + t.right[v]);
        int32_t belowLeft = clampByte(next[0] + t.below[v]);
        int32_t below = clampByte(next[1] + t.belowRight[v]);
        for (size_t x = 1; x + 1 < width; x++) {
            v = carry;
            decide(x, v);
            carry = clampByte(cur[x + 1] + t.right[v]);
            next[x - 1] = clampByte(belowLeft + t.belowLeft[v]);
            belowLeft = clampByte(below + t.below[v]);
            below = clampByte(next[x + 1] + t.belowRight[v]);
        }
        // The last pixel has no neighbour to its right.
        v = carry;
        decide(width - 1, v);
        next[width - 2] = clampByte(belowLeft + t.belowLeft[v]);
        next[width - 1] = clampByte(below + t.below[v]);
    }
    if (width & 7)
        line[width >> 3] = static_cast<uint8_t>(bits << (8 - (width & 7)));
}

void thresholdRow(const uint8_t *grey, size_t width, uint8_t *line)
{
    for (size_t x = 0; x < width; x++)
        if (grey[x] <= kPrintThreshold)
            line[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// The plain path, one row at a time: fillRow(y, row) writes the grey values
// of row y as the colour conversion reads them. Work memory is two rows.
template <class FillRow>
uint8_t *packPlain(size_t width, size_t height, bool ditherOn, bool invert, FillRow fillRow)
{
    const size_t rowBytes = (width + 7) / 8;
    const auto size = quill::checkedProduct(rowBytes, height);
    if (!size || width > SIZE_MAX / 2)
        return nullptr;
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[2 * width]);
    auto *out = static_cast<uint8_t *>(std::calloc(*size, 1));
    if (!rows || !out) {
        std::free(out);
        return nullptr;
    }
    uint8_t *cur = rows.get(), *next = rows.get() + width;
    if (ditherOn) {
        fillRow(0, cur);
        for (size_t y = 0; y < height; y++) {
            const bool last = y + 1 == height;
            if (!last)
                fillRow(y + 1, next);
            diffuseRow(cur, last ? nullptr : next, width, out + y * rowBytes);
            std::swap(cur, next);
        }
    } else {
        for (size_t y = 0; y < height; y++) {
            fillRow(y, cur);
            thresholdRow(cur, width, out + y * rowBytes);
        }
    }
    if (invert)
        for (size_t i = 0; i < *size; i++)
            out[i] = static_cast<uint8_t>(~out[i]);
    return out;
}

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
    const auto &lut = quill::greyOfGrey();
    return packPlain(width, height, true, false, [&](size_t y, uint8_t *row) {
        const uint8_t *src = pixels + y * width;
        for (size_t x = 0; x < width; x++)
            row[x] = lut[src[x]];
    });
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
    return packPlain(w, h, ditherMode == kDitherOn, invert != 0, [&](size_t y, uint8_t *row) {
        const uint8_t *src = pixels + 4 * y * w;
        for (size_t x = 0; x < w; x++)
            row[x] = quill::greyOf(src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]);
    });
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
