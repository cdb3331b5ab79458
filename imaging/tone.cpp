/*
 * Contrast-limited adaptive histogram equalisation of 8-bit grey images, also applied per channel
 * to RGB, plus a weighted RGB-to-grey conversion and a neighbourhood sharpen. _CLAHE splits the
 * image into regionsX by regionsY equal regions. For each region it counts greys into bins through
 * the MakeLut table (MakeHistogram), caps and redistributes the counts (ClipHistogram) and turns
 * them into a cumulative grey map (MapHistogram). Interpolate then blends the four nearest region
 * maps bilinearly over blocks laid between region centres, rewriting the image in place.
 * imageHeightenHistogram chooses region counts that divide the image and takes the image's own
 * grey range before calling _CLAHE, restoring the input when _CLAHE refuses.
 */
#include "imaging/tone.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "imaging/pixels.h"

namespace {

// Used when bins is 0, by MakeLut and _CLAHE alike.
constexpr uint32_t kDefaultBins = 128;
// The clip count when clipLimit is not positive; bins above it are still cut to it and their
// excess spread.
constexpr uint64_t kNoClipping = 16384;
constexpr uint32_t kMaxRegionSearch = 255;

// The first count from tiles up to 255 that divides the dimension; the
// request itself when that count is the whole dimension (which _CLAHE then
// refuses); nothing when no count divides it.
std::optional<uint32_t> regionCount(uint8_t tiles, uint32_t dimension)
{
    // Example: tiles 8 on a dimension of 100 gives 10; on 9 it gives 8, which _CLAHE refuses as
    // not dividing 9; on 7 nothing divides and the result is empty. Tiles 0 yields a count _CLAHE
    // rejects as too few.
    for (uint32_t count = tiles; count <= kMaxRegionSearch; count++)
        if (count != 0 && dimension % count == 0)
            return count == dimension ? tiles : count;
    return std::nullopt;
}

}  // namespace

extern "C" {

// Maps each grey in min..max to a bin below bins, leaving the other entries as the caller set
// them. Example: min 0, max 255 and 128 bins give a bin size of 2, so grey 255 lands in bin 127;
// one bin gives size 256 and puts every grey in bin 0.
void MakeLut(uint8_t *lut, uint8_t min, uint8_t max, uint32_t bins)
{
    if (bins == 0)
        bins = kDefaultBins;
    // Wider than a byte: one bin over the whole 0..255 range needs 256.
    const uint32_t binSize = 1 + (static_cast<uint32_t>(max) - min) / bins;
    // v is 32-bit, so the loop still ends after max when max is 255.
    for (uint32_t v = min; v <= max; v++)
        lut[v] = static_cast<uint8_t>((v - min) / binSize);
}

// Region rows lie width bytes apart in the whole image; each pixel adds one to the bin the lut
// gives it, so the counts total regionWidth * regionHeight.
void MakeHistogram(const uint8_t *region, uint32_t width, uint32_t regionWidth, uint32_t regionHeight,
                   uint64_t *histogram, uint32_t bins, const uint8_t *lut)
{
    std::memset(histogram, 0, sizeof(uint64_t) * bins);
    for (uint32_t y = 0; y < regionHeight; y++) {
        const uint8_t *row = region + static_cast<size_t>(y) * width;
        for (uint32_t x = 0; x < regionWidth; x++)
            histogram[lut[row[x]]]++;
    }
}

// Example with clip 10: bins 20, 5, 8, 3 have excess 10, increment 2 and upper 8; the first pass
// gives 10, 7, 10, 5 with 4 left, and the hand-out ends at 10, 9, 10, 7, keeping the total of 36.
void ClipHistogram(uint64_t *histogram, uint32_t bins, uint64_t clipCount)
{
    if (bins == 0)
        return;
    uint64_t excess = 0;
    for (uint32_t i = 0; i < bins; i++)
        if (histogram[i] > clipCount)
            excess += histogram[i] - clipCount;

    // Unsigned like the published algorithm: when the increment exceeds the
    // clip count, upper wraps and every unclipped bin takes the increment.
    const uint64_t increment = excess / bins;
    const uint64_t upper = clipCount - increment;
    for (uint32_t i = 0; i < bins; i++) {
        if (histogram[i] > clipCount) {
            histogram[i] = clipCount;
        } else if (histogram[i] > upper) {
            excess -= histogram[i] - upper;
            histogram[i] = clipCount;
        } else {
            excess -= increment;
            histogram[i] += increment;
        }
    }

    // Hand out what is left one by one; a pass that places nothing ends it.
    while (excess > 0) {
        const uint64_t before = excess;
        for (uint32_t start = 0; start < bins && excess > 0; start++) {
            // The stride spreads the remainder across the bins: with 4 bins and 2 left, one pass
            // visits bins start and start + 2.
            uint64_t step = bins / excess;
            if (step < 1)
                step = 1;
            for (uint64_t i = start; i < bins && excess > 0; i += step) {
                if (histogram[i] < clipCount) {
                    histogram[i]++;
                    excess--;
                }
            }
        }
        // Every bin is at the clip count, so the remainder cannot be placed and is dropped.
        if (excess == before)
            break;
    }
}

// Turns counts into a grey map in place: each entry becomes min plus its cumulative count scaled
// to max - min, capped at max. Example: min 0, max 255 and 100 pixels map a cumulative 50 to 127;
// with no pixels every entry is min.
void MapHistogram(uint64_t *histogram, uint8_t min, uint8_t max, uint32_t bins, uint64_t regionPixels)
{
    const float scale = regionPixels ? static_cast<float>(max - min) / static_cast<float>(regionPixels) : 0.0f;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < bins; i++) {
        sum += histogram[i];
        const auto value = static_cast<uint64_t>(static_cast<float>(min) + static_cast<float>(sum) * scale);
        histogram[i] = value > max ? max : value;
    }
}

// Each pixel's bin is looked up in all four maps and blended with weights (h - j) or j down and (w
// - i) or i across, out of w * h. The top-left pixel takes mapLU alone, and in a 4 x 4 block the
// pixel at i = j = 2 weighs each map 4 of 16. A block without width or height runs no loop, so
// area is never a divisor of 0.
void Interpolate(uint8_t *block, uint32_t width, const uint64_t *mapLU, const uint64_t *mapRU,
                 const uint64_t *mapLB, const uint64_t *mapRB, uint32_t blockWidth, uint32_t blockHeight,
                 const uint8_t *lut)
{
    const uint64_t w = blockWidth, h = blockHeight, area = w * h;
    for (uint64_t j = 0; j < h; j++) {
        uint8_t *row = block + static_cast<size_t>(j) * width;
        for (uint64_t i = 0; i < w; i++) {
            const uint8_t b = lut[row[i]];
            row[i] = static_cast<uint8_t>(
                ((h - j) * ((w - i) * mapLU[b] + i * mapRU[b]) + j * ((w - i) * mapLB[b] + i * mapRB[b])) / area);
        }
    }
}

// Every refusal, memory included, comes before any write, so a refused call leaves the image as it
// was; a clipLimit of exactly 1 returns CLAHE_OK without changing it.
int32_t _CLAHE(uint8_t *image, uint32_t width, uint32_t height, uint8_t min, uint8_t max, uint32_t regionsX,
               uint32_t regionsY, uint32_t bins, float clipLimit)
{
    if (!image)
        return CLAHE_NO_MEMORY;
    if (regionsX > width)
        return CLAHE_TOO_MANY_REGIONS_X;
    if (regionsY > height)
        return CLAHE_TOO_MANY_REGIONS_Y;
    // A count of 0 divides nothing; it falls to the too-few test below.
    if (regionsX != 0 && width % regionsX != 0)
        return CLAHE_WIDTH_NOT_DIVISIBLE;
    if (regionsY != 0 && height % regionsY != 0)
        return CLAHE_HEIGHT_NOT_DIVISIBLE;
    if (min >= max)
        return CLAHE_NO_RANGE;
    if (regionsX < 2 || regionsY < 2)
        return CLAHE_TOO_FEW_REGIONS;
    if (clipLimit == 1.0f)
        return CLAHE_OK;
    if (bins == 0)
        bins = kDefaultBins;

    // One map of bins entries per region; when checkedProduct yields nothing, or the byte size
    // would pass SIZE_MAX, the result is CLAHE_NO_MEMORY.
    const auto entries = quill::checkedProduct(regionsX, regionsY, bins);
    if (!entries || *entries > SIZE_MAX / sizeof(uint64_t))
        return CLAHE_NO_MEMORY;
    std::unique_ptr<uint64_t[]> maps(new (std::nothrow) uint64_t[*entries]);
    if (!maps)
        return CLAHE_NO_MEMORY;

    const uint32_t regionWidth = width / regionsX;
    const uint32_t regionHeight = height / regionsY;
    const uint64_t regionPixels = static_cast<uint64_t>(regionWidth) * regionHeight;
    uint64_t clipCount = kNoClipping;
    if (clipLimit > 0.0f) {
        // Example: 50 x 50 regions, 128 bins and clipLimit 4 allow 4 * 2500 / 128 = 78 per bin; a
        // limit under one count still allows 1.
        const float count = clipLimit * static_cast<float>(regionPixels) / static_cast<float>(bins);
        clipCount = count < 1.0f ? 1 : static_cast<uint64_t>(count);
    }

    // Zeroed so any grey outside min..max reads bin 0.
    uint8_t lut[256] = {};
    MakeLut(lut, min, max, bins);

    auto map = [&](uint32_t row, uint32_t column) {
        // Maps stored region row by region row: region (row, column) starts at entry (row *
        // regionsX + column) * bins.
        return &maps[(static_cast<size_t>(row) * regionsX + column) * bins];
    };
    for (uint32_t ry = 0; ry < regionsY; ry++) {
        for (uint32_t rx = 0; rx < regionsX; rx++) {
            const uint8_t *region =
                image + static_cast<size_t>(ry) * regionHeight * width + static_cast<size_t>(rx) * regionWidth;
            uint64_t *histogram = map(ry, rx);
            MakeHistogram(region, width, regionWidth, regionHeight, histogram, bins, lut);
            ClipHistogram(histogram, bins, clipCount);
            MapHistogram(histogram, min, max, bins, regionPixels);
        }
    }

    // Blocks between region centres, half-size along the borders, laid out
    // without gaps from the top-left corner.
    size_t top = 0;
    for (uint32_t by = 0; by <= regionsY; by++) {
        uint32_t blockHeight = regionHeight, upper = by - 1, lower = by;
        if (by == 0) {
            blockHeight = regionHeight / 2;
            upper = lower = 0;
        } else if (by == regionsY) {
            blockHeight = regionHeight / 2;
            upper = lower = regionsY - 1;
        }
        size_t left = 0;
        for (uint32_t bx = 0; bx <= regionsX; bx++) {
            uint32_t blockWidth = regionWidth, leftRegion = bx - 1, rightRegion = bx;
            if (bx == 0) {
                blockWidth = regionWidth / 2;
                leftRegion = rightRegion = 0;
            } else if (bx == regionsX) {
                blockWidth = regionWidth / 2;
                leftRegion = rightRegion = regionsX - 1;
            }
            Interpolate(image + top * width + left, width, map(upper, leftRegion), map(upper, rightRegion),
                        map(lower, leftRegion), map(lower, rightRegion), blockWidth, blockHeight, lut);
            left += blockWidth;
        }
        top += blockHeight;
    }
    return CLAHE_OK;
}

// dst first receives a copy of src, then the equalised result. When no count divides a dimension,
// dst stays the copy, and an image of one grey (min equal to max) comes back unchanged. bins 0
// takes the default 128, and clipLimit 0 takes kNoClipping.
void imageHeightenHistogram(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint8_t tilesX,
                            uint8_t tilesY, uint8_t bins, uint8_t clipLimit)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    if (src != dst)
        std::memcpy(dst, src, n);
    const auto regionsX = regionCount(tilesX, width);
    const auto regionsY = regionCount(tilesY, height);
    if (!regionsX || !regionsY)
        return;
    // The image's own grey range, which MakeLut and MapHistogram then spread over.
    uint8_t min = 255, max = 0;
    for (size_t i = 0; i < n; i++) {
        if (src[i] < min)
            min = src[i];
        if (src[i] > max)
            max = src[i];
    }
    const int32_t status =
        _CLAHE(dst, width, height, min, max, *regionsX, *regionsY, bins, static_cast<float>(clipLimit));
    if (status != CLAHE_OK && src != dst)
        std::memcpy(dst, src, n);
}

// dst must hold 6 * width * height bytes: the result fills the first half and the three channel
// planes use the second half as scratch. Each channel is equalised alone, over its own grey range.
void rgbHeightenHistogram(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, uint8_t tilesX,
                          uint8_t tilesY, uint8_t bins, uint8_t clipLimit)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    uint8_t *planes[3] = {dst + 3 * n, dst + 4 * n, dst + 5 * n};
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            planes[c][i] = src[3 * i + c];
    static const char *const kMarkers[3] = {"-->>111", "-->>222", "-->>333"};
    for (int c = 0; c < 3; c++) {
        // On standard error: standard output may carry a command stream.
        std::fputs(kMarkers[c], stderr);
        imageHeightenHistogram(planes[c], planes[c], width, height, tilesX, tilesY, bins, clipLimit);
    }
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            dst[3 * i + c] = planes[c][i];
}

// White (255, 255, 255) comes out 254: the weights sum to 0.9999 and the result is truncated.
void rgb2Gray(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height)
{
    if (!src || !dst)
        return;
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = src + 3 * i;
        const float grey = 0.2989f * static_cast<float>(p[0]) + 0.587f * static_cast<float>(p[1]) +
                           0.114f * static_cast<float>(p[2]);
        const auto value = static_cast<int32_t>(grey);
        dst[i] = static_cast<uint8_t>(value > 255 ? 255 : value);
    }
}

// Each output is (strength + 1) times the pixel minus strength times the mean of its neighbours,
// clamped to 0..255. Example: radius 1, strength 1 and a pixel of 100 among neighbours of 80 give
// 200 - 640 / 8 = 120; strength -1 gives the plain neighbour mean. src is read while dst is
// written, so in place the neighbours above and to the left would already be sharpened. Returns
// width in every case.
int32_t sharpening(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t height, int8_t radius, int8_t strength)
{
    if (!src || !dst)
        return static_cast<int32_t>(width);
    const int64_t w = width, total = static_cast<int64_t>(width) * height;
    // Without a neighbourhood there is nothing to sharpen against (and the
    // divisor would be 0).
    if (radius < 1) {
        std::memmove(dst, src, static_cast<size_t>(total));
        return static_cast<int32_t>(width);
    }
    // divisor is the neighbour count: 4r² + 4r equals (2r + 1)² - 1, which is 8 for radius 1.
    const int64_t r = radius, s = strength, divisor = 4 * r * r + 4 * r;
    for (int64_t y = 0; y < static_cast<int64_t>(height); y++) {
        for (int64_t x = 0; x < w; x++) {
            int64_t sum = 0;
            for (int64_t dy = -r; dy <= r; dy++) {
                for (int64_t dx = -r; dx <= r; dx++) {
                    if (dx == 0 && dy == 0)
                        continue;
                    // Linear positions: a step past a side edge lands on the
                    // neighbouring row; past the bottom, whole rows back.
                    int64_t p = (y + dy) * w + (x + dx);
                    if (p < 0)
                        continue;
                    if (p >= total) {
                        p -= w * ((p - total + w - 1) / w);
                        if (p >= total)
                            continue;
                    }
                    sum += src[p];
                }
            }
            const int64_t value = (s + 1) * src[y * w + x] - sum * s / divisor;
            dst[y * w + x] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    return static_cast<int32_t>(width);
}

}  // extern "C"
