/*
 * Error-diffusion halftoning and pixel-format helpers for 8-bit grey images, exported with C
 * linkage. errDiffImg walks one row-major width*height buffer in place. It quantizes each pixel to
 * two levels or to sixteen, then spreads the quantization error to later neighbours through a
 * Floyd-Steinberg or Stucki tap table. getBestThreshold picks a two-level threshold from the
 * histogram, and the remaining routines recode grey buffers into mid-band greys, packed one-bit
 * bytes, RGB or RGBA. The constant tables are the only state shared between calls.
 */
#include "imaging/halftone.h"

#include <cstddef>

extern "C" {

// Boundaries of the sixteen 16-wide grey bands; entry k is k * 16.
const uint16_t Gray_Layer[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 256};
// Middle value of each band, k * 16 + 8, written by gray256ToGray16.
const uint8_t Gray_Data[16] = {8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184, 200, 216, 232, 248};
// Bit shift for a pixel's position within its byte, so position 0 lands in the most significant
// bit.
const uint8_t Computation_Sheet3[8] = {7, 6, 5, 4, 3, 2, 1, 0};
const int64_t p0 = 128, p1 = 64, p2 = 32, p3 = 16, p4 = 8, p5 = 4, p6 = 2, p7 = 1;

}  // extern "C"

namespace {

// Used only for two-level dithering when the caller passes threshold 0.
constexpr uint8_t kDefaultThreshold = 127;
// kFloydSteinberg and kTwoLevels share the value 1, so errDiffImg checks kernel and levels as
// separate arguments.
constexpr int32_t kFloydSteinberg = 1;
constexpr int32_t kStucki = 0;
constexpr int32_t kTwoLevels = 1;
constexpr int32_t kSixteenLevels = 0;

// A neighbour offset from the current pixel and its share of the error, taken out of the kernel's
// divisor.
struct Tap {
    int32_t dx, dy;
    uint8_t weight;
};
// The weights sum to kFloydDivisor, so all of the error is passed on when every neighbour is
// inside the image.
constexpr Tap kFloydTaps[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr uint8_t kFloydDivisor = 16;
// The weights sum to 42, matching kStuckiDivisor; the taps reach two columns either side and two
// rows down.
constexpr Tap kStuckiTaps[] = {{1, 0, 8},  {2, 0, 4},  {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4},
                               {2, 1, 2},  {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4},  {1, 2, 2}, {2, 2, 1}};
constexpr uint8_t kStuckiDivisor = 42;

// Row-major indexing with no bounds check; callers keep x < width and y < height.
uint8_t &at(uint8_t *image, uint32_t width, uint64_t x, uint64_t y)
{
    return image[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
}

// The integer product truncates toward zero, then the sum is clamped to 0..255. For example, pixel
// 200 with error 100, weight 7 and divisor 16 gets 700/16 = 43, giving 243.
void writeShare(uint8_t *image, uint32_t width, uint64_t x, uint64_t y, int16_t error, uint8_t weight,
                uint8_t divisor)
{
    uint8_t &pixel = at(image, width, x, y);
    const int32_t value = pixel + error * weight / divisor;
    pixel = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A share goes only to a neighbour inside the image; leftward shares never
// reach column 0. Undeliverable shares are dropped.
template <size_t N>
void spread(const Tap (&taps)[N], uint8_t divisor, uint8_t *image, uint32_t width, uint32_t height, uint32_t x,
            uint32_t y, int16_t error)
{
    for (const Tap &tap : taps) {
        const int64_t tx = static_cast<int64_t>(x) + tap.dx;
        const int64_t ty = static_cast<int64_t>(y) + tap.dy;
        // width and height widen to int64, so the comparison stays signed. Taps never point
        // upward, so ty is never negative.
        if (tx >= width || ty >= height)
            continue;
        if (tap.dx < 0 && tx < 1)
            continue;
        writeShare(image, width, static_cast<uint64_t>(tx), static_cast<uint64_t>(ty), error, tap.weight, divisor);
    }
}

}  // namespace

extern "C" {

// Rejects a null image or a zero divisor before dividing. x and y are 16-bit, and their range is
// not checked.
void errDiffWritePixel(uint8_t *image, uint32_t width, uint16_t x, uint16_t y, int16_t error, uint8_t weight,
                       uint8_t divisor)
{
    if (!image || divisor == 0)
        return;
    writeShare(image, width, x, y, error, weight, divisor);
}

// Pixels strictly above threshold become 255 and return a non-positive error. With threshold 127,
// a pixel of 200 returns -55, and a pixel of 100 becomes 0 and returns 100.
int16_t getBinDiffFromErrDiff(uint8_t *image, uint32_t width, uint32_t x, uint32_t y, uint8_t threshold)
{
    uint8_t &pixel = at(image, width, x, y);
    const int16_t value = pixel;
    if (value > threshold) {
        pixel = 255;
        return static_cast<int16_t>(value - 255);
    }
    pixel = 0;
    return value;
}

// Rounds down to a multiple of 16, so the error is 0 to 15. For example, 200 becomes 192 with
// error 8. The threshold argument is ignored.
int16_t getGray16DiffFromErrDiff(uint8_t *image, uint32_t width, uint32_t x, uint32_t y, uint8_t)
{
    uint8_t &pixel = at(image, width, x, y);
    const int16_t value = pixel;
    pixel = static_cast<uint8_t>(value / 16 * 16);
    return static_cast<int16_t>(value - pixel);
}

void m2errDiff(uint8_t *image, uint32_t width, uint32_t height, uint32_t x, uint32_t y, int16_t error)
{
    spread(kFloydTaps, kFloydDivisor, image, width, height, x, y, error);
}

void m3errDiff(uint8_t *image, uint32_t width, uint32_t height, uint32_t x, uint32_t y, int16_t error)
{
    spread(kStuckiTaps, kStuckiDivisor, image, width, height, x, y, error);
}

// Quantizes pixels left to right and top to bottom, so each pixel already carries the shares from
// earlier pixels. An unknown kernel or level count leaves the image untouched.
void errDiffImg(uint8_t *image, uint32_t width, uint32_t height, int32_t kernel, int32_t levels, uint8_t threshold)
{
    if (!image || (kernel != kFloydSteinberg && kernel != kStucki) ||
        (levels != kTwoLevels && levels != kSixteenLevels))
        return;
    if (levels == kTwoLevels && threshold == 0)
        threshold = kDefaultThreshold;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const int16_t error = levels == kTwoLevels ? getBinDiffFromErrDiff(image, width, x, y, threshold)
                                                       : getGray16DiffFromErrDiff(image, width, x, y, threshold);
            if (kernel == kFloydSteinberg)
                m2errDiff(image, width, height, x, y, error);
            else
                m3errDiff(image, width, height, x, y, error);
        }
    }
}

// Otsu's method: class A holds values at or below t, and the score is the between-class variance
// wA*wB*(meanA-meanB)^2. It returns 0 for a null image or when every pixel has one value, because
// no t then splits the histogram.
uint8_t getBestThreshold(const uint8_t *image, uint32_t width, uint32_t height)
{
    if (!image)
        return 0;
    uint64_t histogram[256] = {};
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++)
        histogram[image[i]]++;
    uint64_t total = 0, totalSum = 0;
    for (uint32_t v = 0; v < 256; v++) {
        total += histogram[v];
        totalSum += histogram[v] * v;
    }
    // Scores are single precision; the lowest candidate with a strictly
    // greater score wins.
    float best = 0.0f;
    uint8_t result = 0;
    uint64_t countA = 0, sumA = 0;
    for (uint32_t t = 0; t < 256; t++) {
        countA += histogram[t];
        sumA += histogram[t] * t;
        const uint64_t countB = total - countA;
        if (countA == 0 || countB == 0)
            continue;
        const float wA = static_cast<float>(countA);
        const float wB = static_cast<float>(countB);
        const float meanA = static_cast<float>(sumA) / wA;
        const float meanB = static_cast<float>(totalSum - sumA) / wB;
        const float difference = meanA - meanB;
        const float score = wA * wB * difference * difference;
        if (score > best) {
            best = score;
            result = static_cast<uint8_t>(t);
        }
    }
    return result;
}

void gray256ToGray16(uint8_t *image, uint32_t width, uint32_t height)
{
    if (!image)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    // Band k spans Gray_Layer[k] <= v < Gray_Layer[k + 1], that is v / 16.
    for (size_t i = 0; i < n; i++)
        image[i] = Gray_Data[image[i] / 16];
}

// Dark pixels (below 128) set bits, and nothing is cleared, so out must start zeroed. Rows are not
// padded: pixel k goes to byte k/8, so k = 10 sets 0x20 in byte 1.
void gray2BinByte(const uint8_t *image, uint8_t *out, uint32_t width, uint32_t height)
{
    if (!image || !out)
        return;
    // out holds width * height / 8 bytes: a last partial byte has no room
    // and is left out.
    const size_t n = static_cast<size_t>(width) * height / 8 * 8;
    for (size_t k = 0; k < n; k++)
        if (image[k] < 128)
            out[k / 8] |= static_cast<uint8_t>(1u << Computation_Sheet3[k % 8]);
}

// dst needs 4 bytes per pixel, and alpha is always opaque 255.
void rgb2RGBA(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++) {
        dst[4 * i] = src[3 * i];
        dst[4 * i + 1] = src[3 * i + 1];
        dst[4 * i + 2] = src[3 * i + 2];
        dst[4 * i + 3] = 255;
    }
}

// Copies the grey value into all three channels; dst needs 3 bytes per pixel.
void singleColor2GrayRGB(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++)
        dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
}

void singleColor2GrayRGBA(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++) {
        dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = src[i];
        dst[4 * i + 3] = 255;
    }
}

// Only isColour == 1 reads src as RGB; any other value reads it as grey. dst is RGBA in both
// cases.
void outputDebugData(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, int32_t isColour)
{
    if (isColour == 1)
        rgb2RGBA(src, dst, width, height);
    else
        singleColor2GrayRGBA(src, dst, width, height);
}

}  // extern "C"
