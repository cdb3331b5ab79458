/*
 * Builds packed print pages from caller pixel arrays along two routes. The plain route feeds rows,
 * one per call, from a RowSource into a threshold or dither line sink. The enhanced route copies
 * four-byte pixels to three-byte RGB and runs runPipeline. That pipeline runs optional colour
 * contrast, then grey conversion, optional sharpening, optional grey contrast and optional error
 * diffusion, and ends with bit packing. Every stage writes into a StageBuffer that is either the
 * caller's or allocated here. Each stage reads the buffer of the last stage that ran. The C entry
 * points only check their arguments and choose a route.
 */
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
#include "imaging/line_sink.h"
#include "imaging/tone.h"

namespace {

// ditherMode value that turns dithering on; values up to kLastDitherMode are accepted, and every
// other accepted value thresholds.
constexpr uint8_t kDitherOn = 1;
constexpr uint8_t kLastDitherMode = 2;
// Replaces the default grey-histogram clip limit of 5 on the enhanced path.
constexpr uint8_t kEnhancedClipLimit = 200;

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
// Used as the colour page's grey table because its rows are already converted by greyOf, so the
// sink must not map them again.
constexpr IdentityTable kIdentity = makeIdentity();

// Rows of a page, asked for once each in order 0, 1, 2, ...: row(y, scratch)
// returns row y's bytes, either its own or written into scratch (width bytes).
// grey maps each byte to the grey that the print path reads from it.
struct RowSource {
    virtual ~RowSource() = default;
    // Sources that hold grey rows return a pointer into their own pixels and ignore scratch;
    // converting sources fill scratch and return it.
    virtual const uint8_t *row(size_t y, uint8_t *scratch) const = 0;
    const uint8_t *grey = nullptr;
};

// The plain path into out (rows of (width + 7) / 8 bytes, cleared): grey,
// optional Floyd-Steinberg dither, threshold 142.
bool packPlainInto(const RowSource &source, size_t width, size_t height, bool ditherOn, uint8_t *out)
{
    // Scratch is allocated even for sources that never use it. Both allocations are tested
    // together afterwards, and unique_ptr releases whichever one did succeed.
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[width]);
    auto sink = ditherOn ? quill::makeDitherSink(width, height, source.grey, out)
                         : quill::makeThresholdSink(width, height, source.grey, out);
    if (!scratch || !sink)
        return false;
    for (size_t y = 0; y < height; y++)
        sink->push(source.row(y, scratch.get()));
    // Needed even for the threshold sink: the dither sink writes its last line only here.
    sink->finish();
    return true;
}

// The plain path into a new packed page; null when it cannot be held.
uint8_t *packPlain(const RowSource &source, size_t width, size_t height, bool ditherOn, bool invert)
{
    // Overflow check for the row bytes times height. The entry points reject a zero width or
    // height before this, so the calloc below is never asked for zero bytes.
    const auto size = quill::checkedProduct((width + 7) / 8, height);
    if (!size)
        return nullptr;
    // calloc gives the zeroed page that the sinks OR their bits into.
    auto *out = static_cast<uint8_t *>(std::calloc(*size, 1));
    if (!out)
        return nullptr;
    if (!packPlainInto(source, width, height, ditherOn, out)) {
        std::free(out);
        return nullptr;
    }
    // Complements every byte, including the padding bits past width at the end of each row, which
    // become 1.
    if (invert)
        for (size_t i = 0; i < *size; i++)
            out[i] = static_cast<uint8_t>(~out[i]);
    return out;
}

}  // namespace

namespace {

// Refusal and lack of memory are kept apart because enhancedImageData treats a refusal as a white
// page and only lack of memory as a failure.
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
    // A null given buffer means owned. The size is bumped from 0 to 1 so calloc still returns a
    // pointer, and null is returned only when memory is exhausted.
    bool prepare(uint8_t *given, size_t size)
    {
        owned_ = given == nullptr;
        data_ = owned_ ? static_cast<uint8_t *>(std::calloc(size ? size : 1, 1)) : given;
        return data_ != nullptr;
    }
    // Only caller buffers need clearing; owned ones come zeroed from calloc.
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
    // Rows are packed as bits running on through the image, so only a width that is a multiple of
    // 8 keeps each row byte-aligned and makes width * height / 8 exact.
    if (!rgb || !out || width % 8 != 0)
        return PipelineResult::refused;
    const auto n = quill::checkedProduct(width, height);
    const auto colourSize = quill::checkedProduct(width, height, 6);
    if (!n || !colourSize)
        return PipelineResult::noMemory;

    StageBuffer colour, grey, sharp, enhanced;
    // Short-circuiting prepares only the stages present, plus the grey stage, which is always
    // present. If a later prepare fails, the destructors release the earlier owned buffers.
    if ((rgbHistogram && !colour.prepare(rgbHistogram->buffer, *colourSize)) ||
        !grey.prepare(singleColorData ? singleColorData->buffer : nullptr, *n) ||
        (sharpen && !sharp.prepare(sharpen->buffer, *n)) ||
        (histogram && !enhanced.prepare(histogram->buffer, *n)))
        return PipelineResult::noMemory;
    // Clearing comes only after every buffer is obtained, so a failed call leaves the caller's
    // buffers as they were.
    if (rgbHistogram)
        colour.clear(*colourSize);
    grey.clear(*n);
    if (sharpen)
        sharp.clear(*n);
    if (histogram)
        enhanced.clear(*n);

    // isColour 1 copies three-byte pixels, and 0 spreads one grey byte to (g, g, g, 255).
    auto debugCopy = [&](uint8_t *target, const uint8_t *image, int32_t isColour) {
        if (debug && target)
            outputDebugData(image, target, width, height, isColour);
    };
    const uint8_t *current = rgb;

    // Progress markers go to standard error: an application may be writing
    // its command stream to standard output.
    std::fputs("11111111", stderr);
    if (rgbHistogram) {
        rgbHeightenHistogram(current, colour.get(), width, height, rgbHistogram->tilesX, rgbHistogram->tilesY,
                             rgbHistogram->bins, rgbHistogram->clipLimit);
        debugCopy(debug ? debug->rgbHistogramOut : nullptr, colour.get(), 1);
        current = colour.get();
    }

    std::fputs("22222222222", stderr);
    rgb2Gray(current, grey.get(), width, height);
    debugCopy(debug ? debug->grayOut : nullptr, grey.get(), 0);
    // image always points at the output of the latest grey stage. Error diffusion and the binary
    // threshold rewrite it in place, so a caller-given buffer of the last stage ends up holding
    // those results.
    uint8_t *image = grey.get();

    std::fputs("3333333333", stderr);
    if (sharpen) {
        sharpening(image, sharp.get(), width, height, sharpen->radius, sharpen->strength);
        debugCopy(debug ? debug->sharpenOut : nullptr, sharp.get(), 0);
        image = sharp.get();
    }

    std::fputs("4444444444444", stderr);
    if (histogram) {
        imageHeightenHistogram(image, enhanced.get(), width, height, histogram->tilesX, histogram->tilesY,
                               histogram->bins, histogram->clipLimit);
        debugCopy(debug ? debug->histogramOut : nullptr, enhanced.get(), 0);
        image = enhanced.get();
    }

    std::fputs("55555555555", stderr);
    if (errDiff) {
        // A threshold of 0 makes errDiffImg use 127. For example, bestThreshold 0 or 2 both give
        // 127.
        const uint8_t threshold = errDiff->bestThreshold == 1 ? getBestThreshold(image, width, height) : 0;
        errDiffImg(image, width, height, errDiff->kernel, errDiff->levels, threshold);
        debugCopy(debug ? debug->errDiffOut : nullptr, image, 0);
    }

    if (debug && debug->binaryOut) {
        // Cuts at 128, the same cut gray2BinByte uses, so the packed result is the same with or
        // without binaryOut.
        for (size_t i = 0; i < *n; i++)
            image[i] = image[i] < 128 ? 0 : 255;
        singleColor2GrayRGBA(image, debug->binaryOut, width, height);
    }

    std::fputs("6666666666", stderr);
    gray2BinByte(image, out, width, height);
    return PipelineResult::done;
}

uint8_t *enhancedImageData(const uint8_t *pixels, size_t width, size_t height, bool ditherOn, bool invert)
{
    const auto n = quill::checkedProduct(width, height);
    const auto rgbSize = quill::checkedProduct(width, height, 3);
    // The pipeline takes 32-bit sizes, so larger sides are rejected rather than truncated.
    if (!n || !rgbSize || width > UINT32_MAX || height > UINT32_MAX)
        return nullptr;
    // n / 8 truncates. A width that is not a multiple of 8 is refused by the pipeline, and the
    // zeroed result stays white.
    const size_t resultSize = *n / 8;
    std::unique_ptr<uint8_t, decltype(&std::free)> rgb(static_cast<uint8_t *>(std::malloc(*rgbSize)), &std::free);
    auto *result = static_cast<uint8_t *>(std::calloc(resultSize ? resultSize : 1, 1));
    if (!rgb || !result) {
        std::free(result);
        return nullptr;
    }
    // Skips byte 0 of each four-byte pixel and keeps bytes 1 to 3 (red, green, blue).
    for (size_t i = 0; i < *n; i++)
        std::memcpy(rgb.get() + 3 * i, pixels + 4 * i + 1, 3);

    SingleColorDataParam grey = creatDefaultSingleColorDataParam();
    HistogramParam histogram = creatDefaultHistogramParam();
    histogram.clipLimit = kEnhancedClipLimit;
    // Stucki kernel, two levels, Otsu's threshold. Without dithering, the enhanced grey is only
    // cut at 128 by the packing.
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
    // A null param is returned as null and nothing is written.
    if (param)
        *param = DebugParam{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return param;
}

uint8_t *driveGetDataFromGrayImage(const uint8_t *pixels, uint32_t width, uint32_t height)
{
    if (!pixels || width == 0 || height == 0)
        return nullptr;
    struct GreyPage : RowSource {
        const uint8_t *pixels;
        size_t width;
        const uint8_t *row(size_t y, uint8_t *) const override { return pixels + y * width; }
    } page;
    page.pixels = pixels;
    page.width = width;
    // The grey page goes through the print path's table, so 128 reads as 127, as on the colour
    // path.
    page.grey = quill::greyOfGrey().data();
    // Always dithered, never inverted.
    return packPlain(page, width, height, true, false);
}

uint8_t *getImageData(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                      uint8_t ditherMode, uint8_t invert, uint8_t enhanced)
{
    (void)reserved1;
    (void)reserved2;
    // Negative or zero sides are rejected before the casts to size_t.
    if (!pixels || width <= 0 || height <= 0 || ditherMode > kLastDitherMode)
        return nullptr;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    if (enhanced)
        return enhancedImageData(pixels, w, h, ditherMode == kDitherOn, invert != 0);
    struct ColourPage : RowSource {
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
    // Only ditherMode 1 dithers; 0 and 2 cut at 142.
    return packPlain(page, w, h, ditherMode == kDitherOn, invert != 0);
}

int32_t rgb2PrintData(const uint8_t *rgb, uint8_t *out, uint32_t width, uint32_t height,
                      RGBHistogramParam *rgbHistogram, SingleColorDataParam *singleColorData,
                      SharpeningParam *sharpen, HistogramParam *histogram, ErrDiffParam *errDiff, DebugParam *debug)
{
    // Both refused and noMemory map to 0.
    return runPipeline(rgb, out, width, height, rgbHistogram, singleColorData, sharpen, histogram, errDiff, debug) ==
                   PipelineResult::done
               ? 1
               : 0;
}

}  // extern "C"
