/*
 * Tests for the greyscale tone functions. `_CLAHE` is checked for each refusal status, a
 * hand-traced example and its handling of odd region sizes, and its helpers `ClipHistogram`,
 * `MapHistogram` and `MakeLut` are tested one at a time. `heightened` and `clahe` give two routes
 * to the same result: `imageHeightenHistogram` must match `_CLAHE` called with the image's own
 * minimum and maximum once a divisor of each side has been chosen. `rgbHeightenHistogram` must
 * equal that result on each interleaved channel. `rgb2Gray` truncation and the wrap-around
 * neighbourhood of `sharpening` come last.
 */
#include "imaging/tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/grey_pages.h"

namespace {

using Image = std::vector<uint8_t>;

// Each case must return its status, and a refused call, or one with a clip limit of 1.0, must
// leave the pixels exactly as they were.
TEST(Clahe, StatusesLeaveTheImageUntouched)
{
    struct Case {
        const char *why;
        uint32_t width, height;
        uint8_t min, max;
        uint32_t regionsX, regionsY;
        float clipLimit;
        int32_t status;
    };
    // Zero regions in either direction report too few regions, not a divisibility error. Regions
    // of one pixel each are accepted when the count equals the side.
    const Case cases[] = {
        {"too many across", 4, 8, 0, 255, 5, 2, 5, CLAHE_TOO_MANY_REGIONS_X},
        {"too many down", 8, 4, 0, 255, 2, 5, 5, CLAHE_TOO_MANY_REGIONS_Y},
        {"width not divisible", 10, 8, 0, 255, 3, 2, 5, CLAHE_WIDTH_NOT_DIVISIBLE},
        {"height not divisible", 8, 7, 0, 255, 2, 2, 5, CLAHE_HEIGHT_NOT_DIVISIBLE},
        {"uniform", 8, 8, 9, 9, 2, 2, 5, CLAHE_NO_RANGE},
        {"min above max", 8, 8, 200, 9, 2, 2, 5, CLAHE_NO_RANGE},
        {"one region", 8, 8, 0, 255, 1, 2, 5, CLAHE_TOO_FEW_REGIONS},
        {"zero regions across", 8, 8, 0, 255, 0, 2, 5, CLAHE_TOO_FEW_REGIONS},
        {"zero regions down", 8, 8, 0, 255, 2, 0, 5, CLAHE_TOO_FEW_REGIONS},
        {"clip limit 1.0", 8, 8, 0, 255, 2, 2, 1.0f, CLAHE_OK},
        {"one-pixel regions", 8, 8, 0, 255, 8, 8, 5, CLAHE_OK},
    };
    for (const Case &c : cases) {
        // A noise image, so any write to the pixels shows up in the comparison.
        Image image = quill::test::greyNoise(c.width, c.height, 5);
        const Image before = image;
        EXPECT_EQ(_CLAHE(image.data(), c.width, c.height, c.min, c.max, c.regionsX, c.regionsY, 128, c.clipLimit),
                  c.status)
            << c.why;
        // Other successful cases are allowed to change the image, so they are not compared.
        if (c.status != CLAHE_OK || c.clipLimit == 1.0f) {
            EXPECT_EQ(image, before) << c.why;
        }
    }
    // Every other argument is valid here, so the null image alone causes `CLAHE_NO_MEMORY`.
    EXPECT_EQ(_CLAHE(nullptr, 8, 8, 0, 255, 2, 2, 128, 5), CLAHE_NO_MEMORY);
}

TEST(Clahe, WorkedExample)
{
    // 4 x 2, 2 x 2 regions of 2 x 1, 4 bins of 64 levels, no clipping.
    // Maps: region (0,0) {0, 100}: 127, 255, 255, 255; (0,1) {150, 255}:
    // 0, 0, 127, 255. Region rows are one pixel high, so only the middle
    // block row (image row 0, upper maps only) is interpolated; the bottom
    // row keeps its values. Pixel 2: (255 + 127) / 2.
    Image image = {0, 100, 150, 255, 50, 60, 70, 80};
    // The 4 is the bin count and the 0.0 clip limit means no clipping.
    EXPECT_EQ(_CLAHE(image.data(), 4, 2, 0, 255, 2, 2, 4, 0.0f), CLAHE_OK);
    // Pixel 0 takes 127 and pixel 1 takes 255 from the upper-left map. Pixel 2 is (255 + 127) / 2
    // = 191, and row 1 is unchanged.
    EXPECT_EQ(image, (Image{127, 255, 191, 255, 50, 60, 70, 80}));
}

TEST(Clahe, OddRegionsKeepTheLastRowAndColumn)
{
    // Both region sizes are odd, 10 / 2 = 5 and 6 / 2 = 3, which leaves the last row and last
    // column outside any interpolation.
    const uint32_t width = 10, height = 6;  // regions of 5 x 3
    Image image = quill::test::greyNoise(width, height, 8);
    const Image before = image;
    ASSERT_EQ(_CLAHE(image.data(), width, height, 0, 255, 2, 2, 128, 3.0f), CLAHE_OK);
    EXPECT_NE(image, before);
    for (uint32_t x = 0; x < width; x++)
        EXPECT_EQ(image[(height - 1) * width + x], before[(height - 1) * width + x]) << x;
    for (uint32_t y = 0; y < height; y++)
        EXPECT_EQ(image[y * width + width - 1], before[y * width + width - 1]) << y;
}

TEST(Clahe, ClipHistogramRedistributes)
{
    // Twelve counts with a clip limit of 4.
    std::vector<uint64_t> histogram = {10, 0, 0, 2};
    ClipHistogram(histogram.data(), 4, 4);
    // The total of 12 survives and no bin ends above the limit of 4.
    EXPECT_EQ(histogram, (std::vector<uint64_t>{4, 2, 2, 4}));
    // An increment above the clip count leaves excess that no bin can take:
    // the passes stop instead of running forever.
    std::vector<uint64_t> stuck = {9, 0};
    ClipHistogram(stuck.data(), 2, 1);
    // Unlike the case above, the total is not kept: 9 counts go in and 5 come out.
    EXPECT_EQ(stuck, (std::vector<uint64_t>{1, 4}));
}

TEST(Clahe, MapAndLut)
{
    std::vector<uint64_t> histogram = {1, 1, 0};
    // Each bin becomes min + (max − min) × cumulative / pixels. The cumulative counts 1, 2, 2 give
    // 10 + 10 × 1 / 2 = 15, then 20 and 20.
    MapHistogram(histogram.data(), 10, 20, 3, 2);
    EXPECT_EQ(histogram, (std::vector<uint64_t>{15, 20, 20}));
    uint8_t lut[256] = {};
    // Four bins over 0..255 give a bin size of 256 / 4 = 64, so values 0–63 go to bin 0, 64 goes
    // to bin 1 and 255 goes to bin 3.
    MakeLut(lut, 0, 255, 4);
    EXPECT_EQ((Image{lut[0], lut[63], lut[64], lut[255]}), (Image{0, 0, 1, 3}));
    // One bin over the whole range: a bin size of 256, every value in bin 0.
    MakeLut(lut, 0, 255, 1);
    for (int v = 0; v < 256; v++)
        ASSERT_EQ(lut[v], 0);
}

// `dst` starts as 0xEE, so if the result equals the source, the function must have copied it even
// when it enhanced nothing.
Image heightened(const Image &src, uint32_t width, uint32_t height, uint8_t tilesX, uint8_t tilesY)
{
    Image dst(src.size(), 0xEE);
    // The 128 bins and clip limit of 5 match the arguments `clahe` passes to `_CLAHE`.
    imageHeightenHistogram(src.data(), dst.data(), width, height, tilesX, tilesY, 128, 5);
    return dst;
}

// This is the reference: `_CLAHE` run with the image's actual minimum and maximum, 128 bins and a
// clip limit of 5.
Image clahe(Image image, uint32_t width, uint32_t height, uint32_t regionsX, uint32_t regionsY)
{
    uint8_t min = 255, max = 0;
    for (uint8_t v : image) {
        min = std::min(min, v);
        max = std::max(max, v);
    }
    EXPECT_EQ(_CLAHE(image.data(), width, height, min, max, regionsX, regionsY, 128, 5.0f), CLAHE_OK);
    return image;
}

// The region count is the requested count if it divides the side, otherwise the next larger
// divisor. Height 9 with 2 requested gives 3; width 8 with 3 requested gives 4.
TEST(ImageHeightenHistogram, FindsRegionCounts)
{
    // Width 8 with 2 requested: 2; height 9: 3.
    const Image image = quill::test::greyPhoto(8, 9, 4);
    EXPECT_EQ(heightened(image, 8, 9, 2, 2), clahe(image, 8, 9, 2, 3));
    // 3 requested across 8: 4 divides it.
    EXPECT_EQ(heightened(image, 8, 9, 3, 2), clahe(image, 8, 9, 4, 3));
    // In place gives the same.
    Image inPlace = image;
    // `src` and `dst` are the same buffer here.
    imageHeightenHistogram(inPlace.data(), inPlace.data(), 8, 9, 2, 2, 128, 5);
    EXPECT_EQ(inPlace, clahe(image, 8, 9, 2, 3));
}

TEST(ImageHeightenHistogram, UnchangedWhenNothingFits)
{
    struct Case {
        const char *why;
        uint32_t width, height;
        uint8_t tilesX, tilesY;
    };
    // A tile count is a `uint8_t`, so a divisor above 255 can never be chosen. That is why width
    // 257 and a request of 255 on width 256 find none.
    const Case cases[] = {
        {"prime height: the divisor is the height itself", 8, 7, 2, 2},
        {"prime width above 255: no divisor", 257, 2, 2, 1},
        {"zero tiles across", 8, 8, 0, 2},
        {"zero tiles down", 8, 8, 2, 0},
        {"one tile", 8, 8, 1, 1},
        {"request 255 on a width of 256", 256, 4, 255, 2},
    };
    for (const Case &c : cases) {
        const Image image = quill::test::greyNoise(c.width, c.height, c.width);
        EXPECT_EQ(heightened(image, c.width, c.height, c.tilesX, c.tilesY), image) << c.why;
    }
    // A uniform image has no range, and the output must still be a copy of the input.
    const Image uniform(64, 99);
    EXPECT_EQ(heightened(uniform, 8, 8, 2, 2), uniform);
}

TEST(RgbHeightenHistogram, EnhancesEachPlane)
{
    const uint32_t width = 8, height = 6, n = width * height;
    Image rgb(3 * n);
    // Three distinct planes: photo-like, noise, and a constant 77 that has no range.
    const Image planes[3] = {quill::test::greyPhoto(width, height, 1), quill::test::greyNoise(width, height, 2),
                             Image(n, 77)};
    for (uint32_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            rgb[3 * i + c] = planes[c][i];
    // `dst` is twice the size the image needs; only the three-byte-stride positions are checked.
    Image dst(6 * n, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rgbHeightenHistogram(rgb.data(), dst.data(), width, height, 2, 2, 128, 5);
    // One marker per plane is written to stderr, and nothing goes to stdout.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "-->>111-->>222-->>333");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (int c = 0; c < 3; c++) {
        // Each channel must equal its plane enhanced on its own.
        const Image expected = heightened(planes[c], width, height, 2, 2);
        for (uint32_t i = 0; i < n; i++)
            ASSERT_EQ(dst[3 * i + c], expected[i]) << "channel " << c << " pixel " << i;
    }
}

TEST(Rgb2Gray, SinglePrecisionWeights)
{
    Image rgb;
    for (int g = 0; g < 256; g++)
        rgb.insert(rgb.end(), {static_cast<uint8_t>(g), static_cast<uint8_t>(g), static_cast<uint8_t>(g)});
    rgb.insert(rgb.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255});
    Image grey(259);
    // Called with 259 × 1 pixels.
    rgb2Gray(rgb.data(), grey.data(), 259, 1);
    EXPECT_EQ(grey[0], 0);
    // Every grey g ≥ 1 comes out as g − 1: the weighted sum falls just below g and is truncated.
    for (int g = 1; g < 256; g++)
        ASSERT_EQ(grey[g], g - 1) << g;
    // Pure red, green and blue give 76, 149 and 29, roughly 0.299, 0.587 and 0.114 of 255,
    // truncated.
    EXPECT_EQ((Image{grey[256], grey[257], grey[258]}), (Image{76, 149, 29}));
}

TEST(Sharpening, NeighboursWrapAcrossRows)
{
    // 3 x 2, radius 1, strength 1, divisor 8. Pixel (0, 0): 20, then 30 (the
    // row above's end), 40, 50: 2 * 10 - 140 / 8 = 3. Pixel (2, 1): 20, 30,
    // 40, 50, and below the image 50 and 60 moved back a row: 120 - 250 / 8.
    const Image src = {10, 20, 30, 40, 50, 60};
    Image dst(6, 0);
    // Radius 1, strength 1.
    EXPECT_EQ(sharpening(src.data(), dst.data(), 3, 2, 1, 1), 3);
    // 20 − 17.5 = 2.5 is stored as 3.
    EXPECT_EQ(dst[0], 3);
    // 120 − 31.25 = 88.75 is stored as 89.
    EXPECT_EQ(dst[5], 89);
}

TEST(Sharpening, UniformImage)
{
    const uint32_t width = 9, height = 8;
    const Image src(width * height, 100);
    Image dst(src.size(), 0);
    // Radius 2, strength 2, on a constant image of 100.
    sharpening(src.data(), dst.data(), width, height, 2, 2);
    // Rows whose whole neighbourhood lies inside the buffer.
    for (uint32_t y = 3; y + 3 < height; y++)
        for (uint32_t x = 0; x < width; x++)
            ASSERT_EQ(dst[y * width + x], 100) << x << "," << y;
    // The first row reads neighbours that lie before the buffer and is expected to come out above
    // 100.
    for (uint32_t x = 0; x < width; x++)
        EXPECT_GT(dst[x], 100) << x;
}

TEST(Sharpening, RadiusBelowOneCopies)
{
    const Image src = quill::test::greyNoise(7, 5, 1);
    // Every radius below 1, down to the `int8_t` minimum, must copy the source unchanged.
    for (int8_t radius : {0, -1, -128}) {
        Image dst(src.size(), 0);
        sharpening(src.data(), dst.data(), 7, 5, radius, 2);
        EXPECT_EQ(dst, src) << int(radius);
    }
}

}  // namespace
