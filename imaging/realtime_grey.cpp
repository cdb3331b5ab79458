/*
 * Converts bitmaps to 8-bit grey. Direct-colour pixels go through a contrast-keeping conversion.
 * bestWeighting samples about 4096 pixels and pairs them through a random permutation from
 * GetRandArray. It scores each of the 66 rtWei weightings by how well a pair's grey difference
 * matches its colour distance, and convert applies the best one to every pixel. RGB2Gray is the
 * entry for every format: 1- and 4-bit pixels can read precomputed palette greys, while 8-bit and
 * direct-mode 4-bit pixels are expanded to three-byte colours for the same conversion. The light
 * then brightens either every pixel (directMode) or only certain greys, and isExistMultiformat,
 * once set by a palette format, switches later 24-bit pages to the plain conversion.
 */
#include "imaging/realtime_grey.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "protocol/trace.h"
#include "imaging/color_reduction.h"
#include "imaging/pixels.h"

extern "C" {

// Stays 1 for every later call in the process once a palette format sets it: nothing in this file
// resets it.
int32_t isExistMultiformat = 0;

// Row k is candidate k for bestWeighting's scoring and, in thousandths, the weights convert
// applies; kFallback indexes one row.
const float rtWei[66][3] = {
    {0.0f, 0.0f, 1.0f}, {0.0f, 0.1f, 0.9f}, {0.0f, 0.2f, 0.8f},
    {0.0f, 0.3f, 0.7f}, {0.0f, 0.4f, 0.6f}, {0.0f, 0.5f, 0.5f},
    {0.0f, 0.6f, 0.4f}, {0.0f, 0.7f, 0.3f}, {0.0f, 0.8f, 0.2f},
    {0.0f, 0.9f, 0.1f}, {0.0f, 1.0f, 0.0f}, {0.1f, 0.0f, 0.9f},
    {0.1f, 0.1f, 0.8f}, {0.1f, 0.2f, 0.7f}, {0.1f, 0.3f, 0.6f},
    {0.1f, 0.4f, 0.5f}, {0.1f, 0.5f, 0.4f}, {0.1f, 0.6f, 0.3f},
    {0.1f, 0.7f, 0.2f}, {0.1f, 0.8f, 0.1f}, {0.1f, 0.9f, 0.0f},
    {0.2f, 0.0f, 0.8f}, {0.2f, 0.1f, 0.7f}, {0.2f, 0.2f, 0.6f},
    {0.2f, 0.3f, 0.5f}, {0.2f, 0.4f, 0.4f}, {0.2f, 0.5f, 0.3f},
    {0.2f, 0.6f, 0.2f}, {0.2f, 0.7f, 0.1f}, {0.2f, 0.8f, 0.0f},
    {0.3f, 0.0f, 0.7f}, {0.3f, 0.1f, 0.6f}, {0.3f, 0.2f, 0.5f},
    {0.3f, 0.3f, 0.4f}, {0.3f, 0.4f, 0.3f}, {0.3f, 0.5f, 0.2f},
    {0.3f, 0.6f, 0.1f}, {0.3f, 0.7f, 0.0f}, {0.4f, 0.0f, 0.6f},
    {0.4f, 0.1f, 0.5f}, {0.4f, 0.2f, 0.4f}, {0.4f, 0.3f, 0.3f},
    {0.4f, 0.4f, 0.2f}, {0.4f, 0.5f, 0.1f}, {0.4f, 0.6f, 0.0f},
    {0.5f, 0.0f, 0.5f}, {0.5f, 0.1f, 0.4f}, {0.5f, 0.2f, 0.3f},
    {0.5f, 0.3f, 0.2f}, {0.5f, 0.4f, 0.1f}, {0.5f, 0.5f, 0.0f},
    {0.6f, 0.0f, 0.4f}, {0.6f, 0.1f, 0.3f}, {0.6f, 0.2f, 0.2f},
    {0.6f, 0.3f, 0.1f}, {0.6f, 0.4f, 0.0f}, {0.7f, 0.0f, 0.3f},
    {0.7f, 0.1f, 0.2f}, {0.7f, 0.2f, 0.1f}, {0.7f, 0.3f, 0.0f},
    {0.8f, 0.0f, 0.2f}, {0.8f, 0.1f, 0.1f}, {0.8f, 0.2f, 0.0f},
    {0.9f, 0.0f, 0.1f}, {0.9f, 0.1f, 0.0f}, {1.0f, 0.0f, 0.0f},
};

}  // extern "C"

namespace {

// The number of rows of rtWei; both the score sums and the choice loop run over this many.
constexpr int kWeightings = 66;
constexpr int kFallback = 36;  // (0.3, 0.6, 0.1)
// 1/255: brings each channel byte into 0..1 for the samples, so a pair's channel differences lie
// in -1..1.
constexpr double kChannelScale = 0.00392156862745098;
// Multiplies a pair's Euclidean colour distance to give the contrast its weighted grey difference
// is scored against.
constexpr double kContrastScale = 0.7071067811865475;
// Width of the score's Gaussian: the exponent is the squared mismatch times about 400, so a
// mismatch of 0.1 already costs a factor of e^-4.
constexpr float kSigma = 0.05f;
// The lowest finite float: any finite mean beats it, while a mean of -inf or NaN never does, which
// leaves chosen at -1.
constexpr float kInitialBest = -3.4028235e38f;
// Weights are applied in thousandths; adding 500 before dividing by 1000 rounds the weighted sum
// to the nearest grey instead of truncating it.
constexpr int32_t kWeightScale = 1000;
constexpr int32_t kRounding = 500;
// At most this many palette entries are read; a larger paletteCount is cut down to it.
constexpr size_t kPaletteRoom = 256;

// The format codes RGB2Gray accepts; 4, like any other unlisted code, leaves the image white.
enum Format : uint64_t { k1Bit = 1, k4Bit = 2, k8Bit = 3, k24Bit = 5, k32Bit = 6 };

// The light as a grey step, 255 * light truncated, in the precision each
// stage has always used (Real: float or double). A light that is not a finite
// number counts as 0. Every step is added to a grey of 0 to 255 and clamped,
// so a step cut to one whole grey range gives the same result and keeps the
// conversion to an integer defined for any light.
template <typename Real>
int32_t lightStep(float light)
{
    if (!std::isfinite(light))
        return 0;
    const Real step = static_cast<Real>(light) * Real{255};
    if (step >= Real{255})
        return 255;
    if (step <= Real{-255})
        return -255;
    // Example: light 0.2 gives 51, and light -0.5 gives -127 because the cast truncates -127.5
    // toward zero.
    return static_cast<int32_t>(step);
}

struct Sample {
    float x, y, z;  // b2, b1, b0 over 255
};

// The weighting that best keeps the contrast of about 4096 random pixel
// pairs; -1 when no weighting scores (no samples, or every score -inf/NaN).
int bestWeighting(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels, size_t step, bool &ok)
{
    ok = true;
    const int64_t product = int64_t{width} * height;
    // scale makes sw * sh about 64 * 64 = 4096 whatever the size: an 800 x 600 image gives scale
    // 0.0924, sw 74, sh 55 and n 4070, and a smaller image is sampled with repeats.
    const float scale = static_cast<float>(64.0 / std::sqrt(static_cast<double>(static_cast<float>(product))));
    const auto sw = static_cast<int64_t>(scale * static_cast<float>(width) + 0.5f);
    const auto sh = static_cast<int64_t>(scale * static_cast<float>(height) + 0.5f);
    const int64_t n = sw * sh;
    // A very elongated image can round one side to 0: 100000 x 1 gives sw 20239 and sh 0, so n is
    // 0 and the caller falls back to kFallback with ok still true.
    if (n <= 0 || n > INT32_MAX)
        return -1;

    std::vector<Sample> samples;
    // Taken before the resize so the unique_ptr frees it on every early return, the bad_alloc one
    // included; it is seeded afresh on each call, so close scores can pick different weightings
    // from run to run.
    std::unique_ptr<int32_t, decltype(&std::free)> pairing(GetRandArray(static_cast<int32_t>(n)), &std::free);
    try {
        samples.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc &) {
        // An allocation failure is reported through ok, so convert gives up with out untouched
        // instead of using kFallback.
        ok = false;
        return -1;
    }
    if (!pairing) {
        ok = false;
        return -1;
    }
    for (int64_t i = 0; i < sh; i++) {
        // Nearest-lower pixel of each grid cell: with height 600 and sh 55, sample row 54 reads
        // image row 54 * 600 / 55 = 589.
        const int64_t row = i * height / sh;
        for (int64_t j = 0; j < sw; j++) {
            const int64_t column = j * width / sw;
            const uint8_t *p = pixels + row * rowBytes + column * static_cast<int64_t>(step);
            samples[static_cast<size_t>(i * sw + j)] = {static_cast<float>(p[2] * kChannelScale),
                                                        static_cast<float>(p[1] * kChannelScale),
                                                        static_cast<float>(p[0] * kChannelScale)};
        }
    }

    // Each weighting's scores summed in pair order, as their mean needs.
    const double inverseSigma2 = 1.0 / (static_cast<double>(kSigma) * static_cast<double>(kSigma));
    double sums[kWeightings] = {};
    for (int64_t p = 0; p < n; p++) {
        const Sample &a = samples[static_cast<size_t>(p)];
        // Each sample is paired with the one the permutation puts at its index; a sample paired
        // with itself gives a zero difference that every weighting scores the same, log 2.
        const Sample &b = samples[static_cast<size_t>(pairing.get()[p])];
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        const float squares = dx * dx + dy * dy + dz * dz;
        const auto contrast = static_cast<float>(std::sqrt(static_cast<double>(squares)) * kContrastScale);
        for (int k = 0; k < kWeightings; k++) {
            // l is the grey difference this weighting gives the pair; the score peaks when l is
            // near +contrast or -contrast, so the sign of the difference does not matter, and it
            // falls away fast with the mismatch.
            const float l = dx * rtWei[k][0] + dy * rtWei[k][1] + dz * rtWei[k][2];
            const double plus = static_cast<double>(l) + contrast, minus = static_cast<double>(l) - contrast;
            const auto score = static_cast<float>(
                std::log(std::exp(-(plus * plus) * inverseSigma2) + std::exp(-(minus * minus) * inverseSigma2)));
            sums[k] += score;
        }
    }
    float best = kInitialBest;
    int chosen = -1;
    for (int k = 0; k < kWeightings; k++) {
        const auto mean = static_cast<float>(sums[k] / static_cast<double>(n));
        // Strict comparison: on equal means the lowest index wins.
        if (mean > best) {
            best = mean;
            chosen = k;
        }
    }
    return chosen;
}

// Runs bestWeighting, then writes one grey byte per pixel into out, whose rows are packed width
// bytes apart. It returns 0 with out untouched when its arguments are refused or memory runs out;
// otherwise it returns 1 for the plain conversion and 0 when addlight is set.
int32_t convert(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels, uint16_t bitsPerPixel,
                uint8_t *out, bool addlight, float light)
{
    // Bytes per pixel: 24 bits give 3 and 32 give 4; anything under 24 is refused below, and only
    // a pixel's first three bytes are read.
    const size_t step = bitsPerPixel / 8;
    // rowBytes must reach the last pixel's third byte: width 10 at 4 bytes per pixel needs at
    // least 9 * 4 + 3 = 39.
    if (!pixels || !out || height <= 0 || width <= 0 || step < 3 || rowBytes < 0 ||
        static_cast<uint64_t>(rowBytes) < (static_cast<uint64_t>(width) - 1) * step + 3)
        return 0;
    bool ok = true;
    int chosen = bestWeighting(height, width, rowBytes, pixels, step, ok);
    if (!ok)
        return 0;
    // Nothing scored, as when n is 0: the page is still converted, with kFallback.
    if (chosen < 0) {
        chosen = kFallback;
        if (addlight)
            rtPrintf("Not find! the best");
        else
            std::fputs("Not find! the best", stderr);  // never into a command stream on standard output
    }
    // Thousandths, truncated: kFallback gives 300, 600 and 100, so bytes 10, 200, 50 give (3000 +
    // 120000 + 5000 + 500) / 1000 = 128.
    const auto ka = static_cast<int32_t>(1000.0f * rtWei[chosen][0]);
    const auto kb = static_cast<int32_t>(1000.0f * rtWei[chosen][1]);
    const auto kc = static_cast<int32_t>(1000.0f * rtWei[chosen][2]);
    const int32_t lightStepOfNeutrals = lightStep<float>(light);
    int32_t lastNeutral = 0, neutrals = 0;
    for (int32_t row = 0; row < height; row++) {
        const uint8_t *line = pixels + static_cast<int64_t>(row) * rowBytes;
        uint8_t *grey = out + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int32_t column = 0; column < width; column++) {
            const uint8_t *p = line + static_cast<size_t>(column) * step;
            int32_t value = (p[0] * ka + p[1] * kb + p[2] * kc + kRounding) / kWeightScale;
            // Only neutral pixels whose three bytes are all 90 or all 91 are stepped, and each one
            // writes a trace line.
            if (addlight && p[0] == p[1] && p[1] == p[2] && p[2] > 89 && p[2] < 92) {
                rtPrintf("RealTimeRGB2gray grayData %d", value);
                neutrals++;
                lastNeutral = value;
                value = Clamp(value + lightStepOfNeutrals);
            }
            grey[column] = static_cast<uint8_t>(value);
        }
    }
    rtPrintf("RealTimeRGB2gray bb %d,%d", lastNeutral, neutrals);
    return addlight ? 0 : 1;
}

// Bytes a row of the format needs; 0 for formats that read nothing.
uint64_t rowNeed(uint64_t format, uint64_t width)
{
    // Example for width 10: 2 bytes at 1 bit, 5 at 4 bits, 10 at 8, 30 at 24 and 40 at 32.
    switch (format) {
    case k1Bit:
        return (width + 7) / 8;
    case k4Bit:
        return (width + 1) / 2;
    case k8Bit:
        return width;
    case k24Bit:
        return 3 * width;
    case k32Bit:
        return 4 * width;
    default:
        return 0;
    }
}

}  // namespace

extern "C" {

int32_t *GetRandArray(int32_t n)
{
    // An n of 0 or less gives null.
    if (n <= 0)
        return nullptr;
    auto *out = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    auto *work = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (!out || !work) {
        std::free(out);
        std::free(work);
        return nullptr;
    }
    // A generator of our own, so the application's rand() sequence is left
    // as it was.
    std::random_device entropy;
    // Seeded from random_device on every call, so two calls give different permutations.
    std::mt19937 generator(entropy());
    for (int32_t i = 0; i < n; i++)
        work[i] = i;
    // Each step picks uniformly among the n - i unused values kept packed in work[0 .. n - i - 1],
    // and moving the last one into the picked slot keeps them packed. For n = 3, picking r = 0
    // first outputs 0 and leaves 2, 1 to choose from.
    for (int32_t i = 0; i < n; i++) {
        std::uniform_int_distribution<int32_t> pick(0, n - i - 1);
        const int32_t r = pick(generator);
        out[i] = work[r];
        work[r] = work[n - i - 1];
    }
    std::free(work);
    return out;
}

void Wei(void *destination)
{
    // A null destination copies nothing; otherwise it receives all 66 * 3 floats.
    if (destination)
        std::memcpy(destination, rtWei, sizeof rtWei);
}

int32_t RealTimeRGB2gray(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels,
                         uint16_t bitsPerPixel, uint8_t *out)
{
    return convert(height, width, rowBytes, pixels, bitsPerPixel, out, false, 0.0f);
}

int32_t RealTimeRGB2grayAddlight(int32_t height, int32_t width, int32_t rowBytes, const uint8_t *pixels,
                                 uint16_t bitsPerPixel, uint8_t *out, float light)
{
    // Always 0, whether convert ran or refused; RGB2Gray relies on that 0 to skip its own value-90
    // step.
    convert(height, width, rowBytes, pixels, bitsPerPixel, out, true, light);
    return 0;
}

uint8_t *RGB2Gray(const uint8_t *source, uint64_t sourceCount, const uint8_t *palette, uint32_t paletteCount,
                  uint64_t format, int32_t width, float light, int32_t height, int32_t directMode)
{
    // Palette greys; pure black and white are never moved by the light.
    uint8_t paletteGrey[260] = {};
    uint8_t paletteBytes[kPaletteRoom][3] = {};  // entries past the palette read as black
    // A null palette counts as no entries, so every palette index then reads black, grey 0.
    const size_t entries = palette ? (paletteCount < kPaletteRoom ? paletteCount : kPaletteRoom) : 0;
    // Double precision here, unlike the float step of the 24- and 32-bit paths.
    const int32_t paletteLight = lightStep<double>(light);
    for (size_t i = 0; i < entries; i++) {
        const uint8_t *p = palette + 4 * i;
        // Entry bytes 0, 1 and 2 weighted and truncated. With light 0.2, a step of 51, a palette
        // grey of 100 becomes 151, while 0 and 255 stay put.
        auto grey = static_cast<int32_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        if (grey != 0 && grey != 255)
            grey = Clamp(grey + paletteLight);
        paletteGrey[i] = static_cast<uint8_t>(grey);
        std::memcpy(paletteBytes[i], p, 3);
    }

    if (width <= 0 || height <= 0)
        return nullptr;
    const auto n = quill::checkedProduct(static_cast<size_t>(width), static_cast<size_t>(height));
    if (!n)
        return nullptr;
    // Rows are taken as evenly spaced over the source: width 10, height 4, 24 bits and sourceCount
    // 128 give a stride of 32, 2 bytes beyond the 30 the pixels need.
    const uint64_t stride = sourceCount / static_cast<uint64_t>(height);
    const uint64_t need = rowNeed(format, static_cast<uint64_t>(width));
    // A source too short for its rows would be read past its end.
    if (need && (!source || stride < need || stride > INT32_MAX))
        return nullptr;
    auto *grey = static_cast<uint8_t *>(std::malloc(*n));
    if (!grey)
        return nullptr;
    // White first, so an unlisted format, or a conversion that refuses or runs out of memory,
    // returns a white page rather than uninitialised bytes.
    std::memset(grey, 255, *n);

    // The three-byte pixels of a palette image: palette bytes 2, 1, 0.
    auto viaPalette = [&](auto index) -> int32_t {
        // index(y, x) gives each pixel's palette index; the expanded copy takes 3 bytes per pixel,
        // and a failed allocation returns 0 with grey left white.
        std::vector<uint8_t> rgb;
        try {
            rgb.resize(3 * *n);
        } catch (const std::bad_alloc &) {
            return 0;
        }
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                const uint8_t *entry = paletteBytes[index(y, x)];
                uint8_t *q = &rgb[3 * (static_cast<size_t>(y) * width + x)];
                q[0] = entry[2];
                q[1] = entry[1];
                q[2] = entry[0];
            }
        // Checked only after expansion: a row too wide for int32 rowBytes returns 0 and leaves
        // grey white.
        if (static_cast<uint64_t>(width) * 3 > INT32_MAX)
            return 0;
        return RealTimeRGB2gray(height, width, width * 3, rgb.data(), 24, grey);
    };
    auto row = [&](int32_t y) { return source + static_cast<uint64_t>(y) * stride; };
    // Fits in int32: a stride over INT32_MAX was refused above for every format that reads bytes.
    const auto rowBytes = static_cast<int32_t>(stride);

    int32_t kept = 0;
    switch (format) {
    case k1Bit:
        rtPrintf("BMF_1BPP");
        isExistMultiformat = 1;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                // Leftmost pixel in the most significant bit. directMode takes the bit as black or
                // white and ignores the palette; otherwise bits 0 and 1 index the first two
                // palette greys.
                const int bit = (row(y)[x / 8] >> (7 - x % 8)) & 1;
                grey[static_cast<size_t>(y) * width + x] =
                    directMode ? (bit ? 255 : 0) : paletteGrey[bit];
            }
        break;
    case k4Bit: {
        rtPrintf("BMF_4BPP");
        isExistMultiformat = 1;
        auto index = [&](int32_t y, int32_t x) {
            const uint8_t byte = row(y)[x / 2];
            // High nibble first: pixel 0 of a row reads the top four bits of byte 0.
            return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
        };
        if (directMode) {
            // Its result is not kept: kept gates only the 24- and 32-bit step below, which
            // directMode bypasses.
            viaPalette(index);
        } else {
            for (int32_t y = 0; y < height; y++)
                for (int32_t x = 0; x < width; x++)
                    grey[static_cast<size_t>(y) * width + x] = paletteGrey[index(y, x)];
        }
        break;
    }
    case k8Bit:
        rtPrintf("BMF_8BPP");
        isExistMultiformat = 1;
        // 8-bit pixels always take the colour conversion and never paletteGrey, so outside
        // directMode the light does not reach them.
        kept = viaPalette([&](int32_t y, int32_t x) { return row(y)[x]; });
        break;
    case k24Bit:
        rtPrintf("BMF_24BPP %d", isExistMultiformat);
        // Before any palette-format page, a 24-bit page takes the light-adding conversion and kept
        // is 0; afterwards the plain one returns 1, and the value-90 step below applies.
        kept = isExistMultiformat == 1 ? RealTimeRGB2gray(height, width, rowBytes, source, 24, grey)
                                       : RealTimeRGB2grayAddlight(height, width, rowBytes, source, 24, grey, light);
        break;
    case k32Bit:
        rtPrintf("BMF_32BPP");
        // 32-bit pixels ignore isExistMultiformat and always take the plain conversion; each
        // pixel's fourth byte is skipped.
        kept = RealTimeRGB2gray(height, width, rowBytes, source, 32, grey);
        break;
    default:
        break;
    }
    rtPrintf("RGB2Gray srcHeight %d,srcWidth %d \n", height, width);

    // directMode: every grey, whatever the format, moves by the double-precision step and is
    // clamped.
    if (directMode) {
        const int32_t step = lightStep<double>(light);
        for (size_t i = 0; i < *n; i++)
            grey[i] = Clamp(step + grey[i]);
    } else if ((format == k24Bit || format == k32Bit) && kept != 0) {
        const int32_t step = lightStep<float>(light);
        for (size_t i = 0; i < *n; i++)
            if (grey[i] == 90)
                grey[i] = Clamp(90 + step);
    }
    return grey;
}

}  // extern "C"
