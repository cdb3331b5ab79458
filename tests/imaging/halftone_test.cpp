/*
 * Pins the halftone routines to exact byte values: whole-image error diffusion and its
 * single-pixel steps, the sixteen-level quantiser, Otsu thresholding, bit packing, grey banding,
 * debug copies and the constant tables. Each test builds a tiny image by hand or from the shared
 * grey-page generators and compares whole buffers. Any change to rounding, edge handling or the
 * order of shares therefore shows up as a byte mismatch.
 */
#include "imaging/halftone.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/grey_pages.h"

namespace {

using Image = std::vector<uint8_t>;

// Takes the image by value so errDiffImg works on a copy, letting one source run under several
// settings and be compared.
Image diffused(Image image, uint32_t width, uint32_t height, int32_t kernel, int32_t levels, uint8_t threshold)
{
    errDiffImg(image.data(), width, height, kernel, levels, threshold);
    return image;
}

TEST(ErrDiffImg, UniformImages)
{
    struct Case {
        uint8_t value;
        int32_t kernel, levels;
        uint8_t expected;
    };
    // Levels 1 is two-level and keeps pure black and white fixed. Levels 0 is the sixteen-level
    // quantiser, which drops 255 to 240, the base of its band, for both kernels.
    for (const Case &c : {Case{0, 1, 1, 0}, Case{255, 1, 1, 255}, Case{0, 0, 1, 0}, Case{255, 0, 1, 255},
                          Case{255, 1, 0, 240}, Case{255, 0, 0, 240}})
        EXPECT_EQ(diffused(Image(12 * 5, c.value), 12, 5, c.kernel, c.levels, 0), Image(12 * 5, c.expected))
            << int(c.value) << " kernel " << c.kernel << " levels " << c.levels;
}

TEST(ErrDiffImg, ThresholdZeroMeans127AndOtherModesDoNothing)
{
    const Image image = quill::test::greyPhoto(40, 20, 3);
    for (int32_t kernel : {0, 1})
        EXPECT_EQ(diffused(image, 40, 20, kernel, 1, 0), diffused(image, 40, 20, kernel, 1, 127)) << kernel;
    EXPECT_NE(diffused(image, 40, 20, 1, 1, 127), diffused(image, 40, 20, 1, 1, 100));
    // Each pair has a kernel or a levels value outside 0 and 1, and each leaves the image
    // untouched.
    for (auto [kernel, levels] : {std::pair{2, 1}, {-1, 0}, {1, 2}, {0, -1}})
        EXPECT_EQ(diffused(image, 40, 20, kernel, levels, 127), image) << kernel << "," << levels;
}

TEST(ErrDiffImg, FloydSteinbergFirstSteps)
{
    // Uniform 128 at threshold 127: 255 with error -127; the right neighbour
    // takes -127 * 7 / 16 = -55, holds 73 and turns black.
    Image image(3 * 2, 128);
    // Quantising 128 writes 255 into the pixel and returns the difference 128 - 255.
    EXPECT_EQ(getBinDiffFromErrDiff(image.data(), 3, 0, 0, 127), -127);
    m2errDiff(image.data(), 3, 2, 0, 0, -127);
    // Shares truncate toward zero: below gets -127 * 5 / 16 = -39 (89) and below-right gets -127 /
    // 16 = -7 (121). Below-left falls outside column 0.
    EXPECT_EQ(image, (Image{255, 73, 128, 89, 121, 128}));
    EXPECT_EQ(getBinDiffFromErrDiff(image.data(), 3, 1, 0, 127), 73);
    EXPECT_EQ(image[1], 0);
    EXPECT_EQ(diffused(Image(3 * 2, 128), 3, 2, 1, 1, 127)[1], 0);
}

TEST(ErrDiffImg, SixteenLevelQuantiser)
{
    Image image = {200, 15, 16, 0};
    EXPECT_EQ(getGray16DiffFromErrDiff(image.data(), 4, 0, 0, 99), 8);
    EXPECT_EQ(getGray16DiffFromErrDiff(image.data(), 4, 1, 0, 99), 15);
    EXPECT_EQ(getGray16DiffFromErrDiff(image.data(), 4, 2, 0, 99), 0);
    // Each value drops to the base of its sixteen-wide band and the remainder comes back: 200
    // gives 192 and 8, 15 gives 0 and 15, 16 stays with 0. No share is spread by this call.
    EXPECT_EQ(image, (Image{192, 0, 16, 0}));
}

TEST(ErrDiffImg, ColumnZeroNeverTakesALeftwardShare)
{
    // Floyd-Steinberg from (1, 0): below-left would be (0, 1).
    Image image(3 * 2, 100);
    m2errDiff(image.data(), 3, 2, 1, 0, 64);
    // 64 splits as 28 to the right (128), 20 below (120) and 4 below-right (104). The 12 for
    // below-left is dropped.
    EXPECT_EQ(image, (Image{100, 100, 128, 100, 120, 104}));
    // Stucki from (2, 0): (0, 1) and (0, 2) get nothing, (1, 1) and (1, 2) do.
    Image stucki(5 * 3, 100);
    m3errDiff(stucki.data(), 5, 3, 2, 0, 84);
    // Stucki weights are 8 and 4 on the row, then 2 4 8 4 2 and 1 2 4 2 1 below, over 42. With 84
    // each unit of weight is worth 2, so the shares are 16, 8, 4 and 2.
    EXPECT_EQ(stucki, (Image{100, 100, 100, 116, 108,  //
                             100, 108, 116, 108, 104,  //
                             100, 104, 108, 104, 102}));
    // Shares past the right and bottom edges are dropped.
    Image corner(2 * 2, 100);
    // From the bottom-right corner every share points right or down, so nothing changes.
    m3errDiff(corner.data(), 2, 2, 1, 1, 84);
    EXPECT_EQ(corner, Image(4, 100));
}

TEST(ErrDiffImg, WritePixelTruncatesAndClamps)
{
    struct Case {
        uint8_t pixel;
        int16_t error;
        uint8_t weight, divisor, expected;
    };
    // New value is pixel + error * weight / divisor, truncated and then clamped. For example 100 -
    // 889 / 16 gives 100 - 55 = 45, not 44, and 85 / 42 adds 2.
    for (const Case &c : {Case{10, -43, 16, 16, 0}, Case{250, 100, 7, 16, 255}, Case{100, -127, 7, 16, 45},
                          Case{100, 85, 1, 42, 102}, Case{100, -85, 1, 42, 98}}) {
        Image image = {0, c.pixel};
        errDiffWritePixel(image.data(), 1, 0, 1, c.error, c.weight, c.divisor);
        EXPECT_EQ(image[1], c.expected) << int(c.pixel) << " " << c.error;
    }
}

TEST(GetBestThreshold, OtsuFirstStrictMaximum)
{
    Image twoValues;
    for (int i = 0; i < 50; i++)
        twoValues.insert(twoValues.end(), {40, 200});
    // Every cut from 40 up to 199 splits the two values equally well; the first strict maximum,
    // 40, wins.
    EXPECT_EQ(getBestThreshold(twoValues.data(), 10, 10), 40);
    // A uniform page has no split with positive variance, so the result stays 0.
    EXPECT_EQ(getBestThreshold(Image(64, 77).data(), 8, 8), 0);
    // A dark mass and a light mass with some spread: the split between them.
    Image masses;
    for (int v : {10, 12, 14, 16, 220, 225, 230, 235})
        masses.insert(masses.end(), 8, static_cast<uint8_t>(v));
    // Any cut from 16 to 219 separates the masses identically, and 16 is the first.
    EXPECT_EQ(getBestThreshold(masses.data(), 8, 8), 16);
}

TEST(Gray2BinByte, PacksMostSignificantFirst)
{
    const Image row = {0, 255, 0, 255, 0, 255, 0, 255, 127, 128, 128, 128, 128, 128, 128, 0};
    Image out(2, 0);
    gray2BinByte(row.data(), out.data(), 16, 1);
    // Values up to 127 set their bit and 128 or above clear it: 127, five 128s and 0 give
    // 10000001.
    EXPECT_EQ(out, (Image{0xAA, 0x81}));
    // Bits run on through the rows; a last partial byte has no room.
    Image odd(2, 0);
    gray2BinByte(Image(5 * 3, 0).data(), odd.data(), 5, 3);
    EXPECT_EQ(odd, (Image{0xFF, 0x00}));
}

TEST(Gray256ToGray16, MiddleOfEachBand)
{
    Image image = {0, 15, 16, 127, 128, 240, 255};
    gray256ToGray16(image.data(), 7, 1);
    // Each value moves to the middle of its band, 16k + 8, so 15 and 0 share 8 and 240 and 255
    // share 248.
    EXPECT_EQ(image, (Image{8, 8, 24, 120, 136, 248, 248}));
}

TEST(DebugCopies, PixelFormats)
{
    const Image rgb = {1, 2, 3, 4, 5, 6};
    const Image grey = {9, 200};
    Image out(8, 0);
    // The last argument picks the input format: 1 copies three channels and 0 repeats one grey
    // three times. Alpha is always 255.
    outputDebugData(rgb.data(), out.data(), 2, 1, 1);
    EXPECT_EQ(out, (Image{1, 2, 3, 255, 4, 5, 6, 255}));
    outputDebugData(grey.data(), out.data(), 2, 1, 0);
    EXPECT_EQ(out, (Image{9, 9, 9, 255, 200, 200, 200, 255}));
    Image three(6, 0);
    singleColor2GrayRGB(grey.data(), three.data(), 1, 2);
    EXPECT_EQ(three, (Image{9, 9, 9, 200, 200, 200}));
}

TEST(HalftoneTables, Values)
{
    // Gray_Layer holds the seventeen band edges 0..256 and Gray_Data the band midpoints.
    // Computation_Sheet3 and p0..p7 are the shifts and masks for most-significant-first packing.
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(Gray_Layer[k], 16 * k);
        EXPECT_EQ(Gray_Data[k], 16 * k + 8);
    }
    EXPECT_EQ(Gray_Layer[16], 256);
    const int64_t masks[] = {p0, p1, p2, p3, p4, p5, p6, p7};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(Computation_Sheet3[i], 7 - i);
        EXPECT_EQ(masks[i], 128 >> i);
    }
}

}  // namespace
