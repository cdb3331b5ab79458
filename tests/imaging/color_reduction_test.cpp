/*
 * Checks the grey and single-colour conversions one step at a time, then as a chain. `gray` turns
 * four-byte pixels (byte 0 carried through) into grey by truncated weighted sums, and `dither`
 * diffuses error over them. `grayRGBA2SingleColor` packs the result into rows of whole bytes;
 * `gray`, `dither` and packing in that order must match the literal print algorithm.
 * `Gray2SingleColor` makes a bitmap padded to 32-bit rows by a method its type selects, and the
 * Bayer tables it reads are checked for their recursion.
 */
#include "imaging/color_reduction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "tests/imaging/literal_print.h"
#include "tests/support/grey_pages.h"

namespace {

TEST(Gray, TruncatesAfterTheThirdProduct)
{
    // (0.3 g + 0.59 g) + 0.11 g loses a level on 67 of the 256 greys.
    std::vector<uint8_t> pixels;
    for (int g = 0; g < 256; g++)
        pixels.insert(pixels.end(), {static_cast<uint8_t>(255 - g), static_cast<uint8_t>(g), static_cast<uint8_t>(g),
                                     static_cast<uint8_t>(g)});
    // The 256 levels are laid out as one 16 x 16 image and converted in place.
    EXPECT_EQ(gray(pixels.data(), 16, 16, pixels.data()), 16);
    int lowered = 0;
    for (int g = 0; g < 256; g++) {
        const uint8_t *p = &pixels[4 * g];
        ASSERT_EQ(p[0], 255 - g) << "alpha is carried";
        ASSERT_TRUE(p[1] == p[2] && p[2] == p[3]);
        // Float truncation can lose at most one level, never add one.
        ASSERT_TRUE(p[1] == g || p[1] == g - 1) << g;
        lowered += p[1] != g;
    }
    EXPECT_EQ(lowered, 67);
    for (int g : {1, 2, 4, 5, 8, 10, 16, 128, 143, 252, 253})
        EXPECT_EQ(pixels[4 * g + 1], g - 1) << g;
    for (int g : {0, 127, 142, 255})
        EXPECT_EQ(pixels[4 * g + 1], g) << g;

    // Colour: 0.3 * 200 + 0.59 * 100 + 0.11 * 50 = 124.5.
    const uint8_t colour[4] = {9, 200, 100, 50};
    // 124.5 truncates to 124 rather than rounding up.
    uint8_t grey[4];
    gray(colour, 1, 1, grey);
    EXPECT_EQ(grey[1], 124);
}

TEST(Dither, NearestColourAndClamp)
{
    struct Case {
        uint8_t a, b, c;
        int32_t white;
    };
    // The cases straddle the 127/128 split and include single-channel colours, where one bright
    // channel alone gives black.
    for (const Case &c : {Case{127, 127, 127, 0}, Case{128, 128, 128, 1}, Case{255, 0, 0, 0}, Case{0, 0, 0, 0},
                          Case{255, 255, 255, 1}, Case{255, 255, 0, 1}})
        EXPECT_EQ(getNearstColor(c.a, c.b, c.c), c.white) << int(c.a) << "," << int(c.b) << "," << int(c.c);
    EXPECT_EQ(Clamp(256), 255);
    EXPECT_EQ(Clamp(-1), 0);
    EXPECT_EQ(Clamp(17), 17);
    // Clamp saturates at both ends, even at the most negative int.
    EXPECT_EQ(Clamp(INT32_MIN), 0);
}

TEST(Dither, PixelAccessPacksAndGuardsTheBorder)
{
    std::vector<uint8_t> image = {10, 20, 30, 40, 1, 250, 5, 128};
    const DitherError error{-100, 100, 9};
    // Byte 3 gets trunc(0.4375 * -100) = -43, byte 2 +43, byte 1 +3; clamped.
    EXPECT_EQ(getPixel(image.data(), 2, 1, 0, 0, &error, 0.4375f), 0x0049170Au);
    EXPECT_EQ(getPixel(image.data(), 2, 1, 0, 1, &error, 0.4375f), 0x5530FD01u);
    // Any row or column outside the 2 x 1 image reads as white in every byte.
    for (auto [row, column] : {std::pair{-1, 0}, {0, -1}, {1, 0}, {0, 2}})
        EXPECT_EQ(getPixel(image.data(), 2, 1, row, column, &error, 0.5f), 0xFFFFFFFFu);
    setPixel(image.data(), 2, 1, 0, 1, 0x04030201u);
    EXPECT_EQ(image, (std::vector<uint8_t>{10, 20, 30, 40, 1, 2, 3, 4}));
    // Writes outside the image are ignored, so the buffer is unchanged.
    setPixel(image.data(), 2, 1, 0, 2, 0);
    setPixel(image.data(), 2, 1, -1, 0, 0);
    EXPECT_EQ(image, (std::vector<uint8_t>{10, 20, 30, 40, 1, 2, 3, 4}));
}

TEST(Dither, SinglePixelOnlyDecides)
{
    uint8_t pixel[4] = {7, 100, 100, 100};
    dither(pixel, 1, 1, pixel);
    // A lone grey of 100 becomes black, and its byte 0 becomes 255.
    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), (std::vector<uint8_t>{255, 0, 0, 0}));
}

TEST(Dither, SpreadsFourSharesInRasterOrder)
{
    // 3 x 2, all 128. (0,0) turns white, error -127: (1,0) 73, (0,1) 89,
    // (1,1) 121. (1,0) black, error 73: (2,0) 159, (1,1) 143, (0,1) 102,
    // (2,1) 132. (2,0) white, -96: (2,1) 102, (1,1) 125. (0,1) black, 102:
    // (1,1) 169. (1,1) white, -86: (2,1) 65, black.
    std::vector<uint8_t> image(3 * 2 * 4, 128);
    dither(image.data(), 3, 2, image.data());
    std::vector<uint8_t> channel;
    // Byte 1 of each pixel holds the decided colour.
    for (int i = 0; i < 6; i++)
        channel.push_back(image[4 * i + 1]);
    EXPECT_EQ(channel, (std::vector<uint8_t>{255, 0, 255, 0, 255, 0}));
    EXPECT_EQ(image[0], 255) << "decided pixels get alpha 255";
}

TEST(Dither, ExportedStepsEqualTheLiteralAlgorithm)
{
    const int width = 45, height = 17;
    const auto grey = quill::test::greyNoise(width, height, 77);
    std::vector<uint8_t> pixels(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); i++)
        pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = pixels[4 * i + 3] = grey[i];
    gray(pixels.data(), width, height, pixels.data());
    dither(pixels.data(), width, height, pixels.data());
    // A width of 45 packs into 6 bytes per row, and the packer returns that count.
    std::vector<uint8_t> packed(6 * height, 0);
    EXPECT_EQ(grayRGBA2SingleColor(pixels.data(), width, height, packed.data()), 6);
    EXPECT_EQ(packed, quill::literal::printGreyPage(grey, width, height));
}

TEST(GrayRGBA2SingleColor, PacksRowsOfWholeBytesAt142)
{
    // Width 10: pixels 8 and 9 land in bits 7 and 6 of each row's second byte.
    std::vector<uint8_t> pixels(10 * 2 * 4, 255);
    for (int x : {0, 8, 9})
        pixels[4 * x + 1] = 142;
    pixels[4 * (10 + 9) + 1] = 0;
    // 143 is just over the threshold, so (1, 1) stays blank while 142 and 0 print.
    pixels[4 * (10 + 1) + 1] = 143;
    std::vector<uint8_t> out(4, 0);
    EXPECT_EQ(grayRGBA2SingleColor(pixels.data(), 10, 2, out.data()), 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0xC0, 0x00, 0x40}));
    // A zero width or a negative height packs nothing and returns 0.
    EXPECT_EQ(grayRGBA2SingleColor(pixels.data(), 0, 2, out.data()), 0);
    EXPECT_EQ(grayRGBA2SingleColor(pixels.data(), 10, -1, out.data()), 0);
}

TEST(OrderedDitherTables, FollowTheBayerRecursion)
{
    EXPECT_EQ((std::vector<int>{Floyd4x4[0][0], Floyd4x4[0][1], Floyd4x4[0][2], Floyd4x4[0][3], Floyd4x4[3][0],
                                Floyd4x4[3][3]}),
              (std::vector<int>{0, 8, 2, 10, 15, 5}));
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(Floyd8x8[r][c], 4 * Floyd4x4[r][c]);
            EXPECT_EQ(Floyd8x8[r][c + 4], 4 * Floyd4x4[r][c] + 2);
            EXPECT_EQ(Floyd8x8[r + 4][c], 4 * Floyd4x4[r][c] + 3);
            EXPECT_EQ(Floyd8x8[r + 4][c + 4], 4 * Floyd4x4[r][c] + 1);
        }
    std::vector<int> count(256, 0);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            EXPECT_EQ(Floyd16x16[r][c], 4 * Floyd8x8[r][c]);
            EXPECT_EQ(Floyd16x16[r][c + 8], 4 * Floyd8x8[r][c] + 2);
            EXPECT_EQ(Floyd16x16[r + 8][c + 8], 4 * Floyd8x8[r][c] + 1);
            // (15, 0) breaks the recursion: it holds 254, not 255, so 254 occurs twice and 255
            // never.
            if (r != 7 || c != 0) {
                EXPECT_EQ(Floyd16x16[r + 8][c], 4 * Floyd8x8[r][c] + 3);
            }
        }
    for (const auto &row : Floyd16x16)
        for (int v : row)
            count[v]++;
    EXPECT_EQ(Floyd16x16[15][0], 254);
    EXPECT_EQ(count[254], 2);
    EXPECT_EQ(count[255], 0);
}

// The converter's bitmap is released with free.
struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

// The grey is taken by value because the converter may rewrite its input, as method 4 does.
std::vector<uint8_t> convert(std::vector<uint8_t> grey, int width, int height, int type)
{
    std::unique_ptr<uint8_t, FreeDeleter> out(Gray2SingleColor(grey.data(), nullptr, width, height, type));
    // Rows round up to whole 32-bit words: width 37 gives 8 bytes, width 8 gives 4.
    const size_t stride = 4 * ((width + 31) / 32);
    return out ? std::vector<uint8_t>(out.get(), out.get() + stride * height) : std::vector<uint8_t>{};
}

// The aligned bitmap from a dark test, walked the way the converter is
// described: clear the dark bits of a 0xFF byte, complement it once its group
// of eight (or the row) ends; padding stays 0xFF.
template <class Dark>
std::vector<uint8_t> alignedReference(int width, int height, Dark dark)
{
    const int stride = 4 * ((width + 31) / 32);
    std::vector<uint8_t> out(static_cast<size_t>(stride) * height, 0xFF);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint8_t &byte = out[y * stride + x / 8];
            if (dark(x, y))
                byte &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
            // Complementing turns cleared dark bits into set bits and clears the bits past the
            // row's end, as in width 10's 0xC0.
            if (x % 8 == 7 || x == width - 1)
                byte = static_cast<uint8_t>(~byte);
        }
    return out;
}

TEST(Gray2SingleColor, EveryMethodAgainstItsDarkTest)
{
    constexpr uint8_t kClustered[8][8] = {
        {24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},   {22, 6, 4, 16, 43, 57, 63, 53},
        {30, 20, 18, 28, 33, 41, 55, 39}, {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
        {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29}};
    for (auto [width, height] : {std::pair{37, 11}, {8, 3}, {64, 9}, {1, 1}}) {
        const auto grey = quill::test::greyNoise(width, height, width);
        auto at = [&grey, w = width](int x, int y) { return grey[y * w + x]; };
        // Methods not listed separately fall back to the 142 threshold, dark at or below it.
        const auto threshold = alignedReference(width, height, [&](int x, int y) { return at(x, y) <= 142; });
        const auto bayer =
            alignedReference(width, height, [&](int x, int y) { return at(x, y) / 4 < Floyd8x8[x % 8][y % 8]; });
        const auto clustered =
            alignedReference(width, height, [&](int x, int y) { return at(x, y) / 4 < kClustered[y % 8][x % 8]; });
        // Negative and unused types, as well as 0, all take the threshold.
        for (int type : {0, 1, 5, 7, -2})
            EXPECT_EQ(convert(grey, width, height, type), threshold) << type;
        EXPECT_EQ(convert(grey, width, height, 2), bayer);
        EXPECT_EQ(convert(grey, width, height, -1), bayer);
        EXPECT_EQ(convert(grey, width, height, 3), clustered);
    }
}

TEST(Gray2SingleColor, NibbleSpreadingChangesTheGreyThenThresholds)
{
    // Row 0: pixel 1 has low nibble 10: +8 to (2, 0), +3 to (0, 1), +6 to
    // (1, 1), +1 to (2, 1); the walk then jumps to x = 4, whose neighbour
    // (5, 0) has nibble 0, then x = 5.
    std::vector<uint8_t> grey = {
        120, 10, 120, 0, 0, 16, 255, 250, //
        124, 120, 126, 7, 7, 7, 7, 7,     //
    };
    std::vector<uint8_t> expectedGrey = grey;
    expectedGrey[2] += 8;
    expectedGrey[8] += 3;
    expectedGrey[9] += 6;
    expectedGrey[10] += 1;
    // x = 4: e = 16 % 16 = 0 -> x = 5: e = 255 % 16 = 15: +13 to (7, 0),
    // +5 to (5, 1), +9 to (6, 1), +1 to (7, 1). 250 + 13 wraps to 7.
    expectedGrey[7] += 13;
    expectedGrey[13] += 5;
    expectedGrey[14] += 9;
    expectedGrey[15] += 1;
    // Method 4 spreads each pixel's low nibble to its neighbours before deciding.
    std::unique_ptr<uint8_t, FreeDeleter> out(Gray2SingleColor(grey.data(), nullptr, 8, 2, 4));
    ASSERT_NE(out, nullptr);
    // The spreading is written back into the caller's grey, with byte wraparound.
    EXPECT_EQ(grey, expectedGrey);
    // After spreading, this method's cut is below 127, not at 142.
    const auto reference = alignedReference(8, 2, [&](int x, int y) { return expectedGrey[y * 8 + x] < 127; });
    EXPECT_EQ(std::vector<uint8_t>(out.get(), out.get() + 8), reference);
}

TEST(Gray2SingleColor, StrideAndPadding)
{
    // Width 8: one pixel byte and three padding bytes per row.
    EXPECT_EQ(convert(std::vector<uint8_t>(8, 255), 8, 1, 0), (std::vector<uint8_t>{0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(convert(std::vector<uint8_t>(8, 0), 8, 1, 0), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Width 10: pixels 8 and 9 in bits 7 and 6, bits 5..0 clear.
    EXPECT_EQ(convert(std::vector<uint8_t>(10, 0), 10, 1, 0), (std::vector<uint8_t>{0xFF, 0xC0, 0xFF, 0xFF}));
    // Threshold 142 without colour conversion: 142 dark, 143 light.
    EXPECT_EQ(convert({142, 143, 142, 143, 142, 143, 142, 143}, 8, 1, 0)[0], 0xAA);
    // Uniform 128 under the Bayer matrix: grey / 4 = 32, dark where the
    // matrix holds more: 31 of 64.
    const auto bayer = convert(std::vector<uint8_t>(8 * 8, 128), 8, 8, 2);
    int dark = 0;
    for (int y = 0; y < 8; y++)
        dark += __builtin_popcount(bayer[y * 4]);
    // Table entries 33 to 63 exceed 32, which is 31 dark dots.
    EXPECT_EQ(dark, 31);
    uint8_t grey = 0;
    // A zero width, a negative height and a null grey each yield no bitmap.
    EXPECT_EQ(Gray2SingleColor(&grey, nullptr, 0, 1, 0), nullptr);
    EXPECT_EQ(Gray2SingleColor(&grey, nullptr, 1, -1, 0), nullptr);
    EXPECT_EQ(Gray2SingleColor(nullptr, nullptr, 1, 1, 0), nullptr);
    EXPECT_EQ(BitmapDiffuse(&grey, 0, 1, &grey), 0);
}

}  // namespace
