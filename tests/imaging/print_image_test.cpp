/*
 * Holds the print entry points against independent results. driveGetDataFromGrayImage and the
 * plain getImageData path must match the slow literal algorithm byte for byte on generated pages.
 * The enhanced getImageData path must match rgb2PrintData run with its own records. The pipeline's
 * stage markers, refusals, buffer filling, debug copies and default records are pinned too.
 * Returned pages are malloc'd buffers owned by a std::free unique_ptr; bytesOf copies them out, so
 * a null result compares as an empty vector.
 */
#include "imaging/print_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/imaging/literal_print.h"
#include "tests/support/grey_pages.h"

namespace {

using quill::test::TestPage;

struct FreeDeleter {
    // Pages from the print routines are released with std::free, the same way the line-sink test
    // frees driveGetDataFromGrayImage's result.
    void operator()(uint8_t *p) const { std::free(p); }
};
using Packed = std::unique_ptr<uint8_t, FreeDeleter>;

std::vector<uint8_t> bytesOf(const Packed &p, size_t n)
{
    // A null page becomes an empty vector, so the comparison fails with a diff instead of reading
    // through null.
    return p ? std::vector<uint8_t>(p.get(), p.get() + n) : std::vector<uint8_t>{};
}

// Fills all four bytes, alpha included, with the grey, just as printGreyPage expands a page.
std::vector<uint8_t> fourBytePixels(const std::vector<uint8_t> &grey)
{
    std::vector<uint8_t> out(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); i++)
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = grey[i];
    return out;
}

std::vector<TestPage> oraclePages()
{
    using namespace quill::test;
    // The single column, single row, two columns, odd width and single pixel pages drive every
    // neighbour share off the page edges.
    std::vector<TestPage> pages = {
        {"ramp", 256, 40, greyRamp(256, 40)},
        {"photo", 320, 200, greyPhoto(320, 200)},
        {"text", 400, 120, greyText(400, 120)},
        {"noise", 96, 64, greyNoise(96, 64)},
        {"uniform128", 64, 16, std::vector<uint8_t>(64 * 16, 128)},
        {"oneColumn", 1, 50, greyRamp(1, 50)},
        {"oneRow", 77, 1, greyNoise(77, 1, 9)},
        {"twoColumns", 2, 30, greyNoise(2, 30, 10)},
        {"oddWidth", 13, 21, greyPhoto(13, 21, 4)},
        {"onePixel", 1, 1, {100}},
    };
    // Widths run from 8 to 38 in steps of 5 and heights from 3 to 6. Seed 20, for example, gives
    // 38 by 3, so most widths are not whole bytes.
    for (unsigned seed = 20; seed < 30; seed++)
        pages.push_back({"noise" + std::to_string(seed), 8 + static_cast<int>(seed % 7) * 5, 3 + static_cast<int>(seed % 4),
                         greyNoise(8 + static_cast<int>(seed % 7) * 5, 3 + static_cast<int>(seed % 4), seed)});
    return pages;
}

class GreyPrintPath : public ::testing::TestWithParam<TestPage> {};

// Runs once per page from oraclePages, each run named after its page.
TEST_P(GreyPrintPath, EqualsTheLiteralAlgorithm)
{
    const TestPage &page = GetParam();
    const auto expected = quill::literal::printGreyPage(page.pixels, page.width, page.height);
    // Compares only rowBytes * height bytes, the size the literal packer produces.
    Packed fast(driveGetDataFromGrayImage(page.pixels.data(), page.width, page.height));
    EXPECT_EQ(bytesOf(fast, expected.size()), expected);
}

TEST_P(GreyPrintPath, PlainPathEqualsTheLiteralAlgorithmInEveryMode)
{
    const TestPage &page = GetParam();
    // Colour pixels: the channels differ, alpha is noise.
    std::vector<uint8_t> pixels(page.pixels.size() * 4);
    // Alpha is noise, red is the grey, green its inverse and blue a compressed copy. The three
    // weights of the grey conversion therefore all matter, while alpha must not.
    for (size_t i = 0; i < page.pixels.size(); i++) {
        pixels[4 * i] = static_cast<uint8_t>(i * 37);
        pixels[4 * i + 1] = page.pixels[i];
        pixels[4 * i + 2] = static_cast<uint8_t>(255 - page.pixels[i]);
        pixels[4 * i + 3] = static_cast<uint8_t>(page.pixels[i] / 2 + 60);
    }
    // Only mode 1 diffuses in the literal algorithm; modes 0 and 2 both threshold the converted
    // grey at 142.
    for (uint8_t ditherMode : {0, 1, 2}) {
        for (uint8_t invert : {0, 1}) {
            const auto expected =
                quill::literal::printFourBytePixels(pixels, page.width, page.height, ditherMode == 1, invert != 0);
            // Target size equals the source size, and the final 0 selects the plain path rather
            // than the enhanced one.
            Packed fast(getImageData(pixels.data(), page.width, page.height, page.width, page.height, ditherMode,
                                     invert, 0));
            EXPECT_EQ(bytesOf(fast, expected.size()), expected)
                << "ditherMode " << int(ditherMode) << " invert " << int(invert);
        }
    }
}

// Page names become test names, so each must be unique; the seeded pages get noise20 to noise29.
INSTANTIATE_TEST_SUITE_P(Pages, GreyPrintPath, ::testing::ValuesIn(oraclePages()),
                         [](const auto &info) { return info.param.name; });

TEST(GreyPrintPath, UniformPages)
{
    struct Case {
        uint8_t grey;
        uint8_t ditherMode;
        uint8_t invert;
        uint8_t expectedByte;
    };
    // In mode 0, 143 still prints black while 144 prints white: the weighted grey of 143 truncates
    // to 142, inside the black range of 142 and below. The invert flag flips a white page to 0xFF
    // and a black page to 0x00.
    const Case cases[] = {
        {255, 1, 0, 0x00}, {0, 1, 0, 0xFF},   {143, 0, 0, 0xFF}, {144, 0, 0, 0x00},
        {142, 2, 0, 0xFF}, {255, 0, 1, 0xFF}, {0, 0, 1, 0x00},
    };
    for (const Case &c : cases) {
        const auto pixels = fourBytePixels(std::vector<uint8_t>(16 * 4, c.grey));
        Packed packed(getImageData(pixels.data(), 16, 4, 16, 4, c.ditherMode, c.invert, 0));
        EXPECT_EQ(bytesOf(packed, 8), std::vector<uint8_t>(8, c.expectedByte))
            << "grey " << int(c.grey) << " ditherMode " << int(c.ditherMode) << " invert " << int(c.invert);
    }
    // Diffusion on a uniform white or black page leaves no error, so even the dithering grey path
    // gives plain bytes.
    Packed white(driveGetDataFromGrayImage(std::vector<uint8_t>(64, 255).data(), 16, 4));
    EXPECT_EQ(bytesOf(white, 8), std::vector<uint8_t>(8, 0x00));
    Packed black(driveGetDataFromGrayImage(std::vector<uint8_t>(64, 0).data(), 16, 4));
    EXPECT_EQ(bytesOf(black, 8), std::vector<uint8_t>(8, 0xFF));
}

TEST(GreyPrintPath, AlphaNeverDecides)
{
    const std::vector<uint8_t> a(8 * 4, 0), b = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                                                  255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    // One page has zero alpha and the other full alpha, with all colours zero; they must pack the
    // same.
    Packed pa(getImageData(a.data(), 8, 1, 8, 1, 1, 0, 0));
    Packed pb(getImageData(b.data(), 8, 1, 8, 1, 1, 0, 0));
    EXPECT_EQ(bytesOf(pa, 1), bytesOf(pb, 1));
}

TEST(GreyPrintPath, RefusesWhatItCannotPrint)
{
    const std::vector<uint8_t> pixels(64 * 4, 0);
    // Null pixels, a zero or negative size and ditherMode 3 each give null, on both the plain and
    // the enhanced path.
    EXPECT_EQ(driveGetDataFromGrayImage(nullptr, 8, 8), nullptr);
    EXPECT_EQ(driveGetDataFromGrayImage(pixels.data(), 0, 8), nullptr);
    EXPECT_EQ(driveGetDataFromGrayImage(pixels.data(), 8, 0), nullptr);
    EXPECT_EQ(getImageData(nullptr, 8, 8, 8, 8, 1, 0, 0), nullptr);
    EXPECT_EQ(getImageData(pixels.data(), 0, 8, 0, 8, 1, 0, 0), nullptr);
    EXPECT_EQ(getImageData(pixels.data(), -8, 8, 8, 8, 1, 0, 0), nullptr);
    EXPECT_EQ(getImageData(pixels.data(), 8, 8, 8, 8, 3, 0, 0), nullptr);
    EXPECT_EQ(getImageData(pixels.data(), 8, 8, 8, 8, 3, 0, 1), nullptr);
}

TEST(GreyPrintPath, HugePagesAreRefusedNotOverrun)
{
    // A page whose packed size cannot be held: null, no crash, nothing read.
    const uint8_t pixel = 0;
    // The width times height product overflows, so the call must refuse before touching the
    // one-byte pixel buffer.
    EXPECT_EQ(driveGetDataFromGrayImage(&pixel, UINT32_MAX, UINT32_MAX), nullptr);
}

TEST(EnhancedPath, WidthNotAMultipleOfEightGivesAWhitePage)
{
    const auto pixels = fourBytePixels(std::vector<uint8_t>(12 * 2, 0));
    testing::internal::CaptureStderr();
    // On the enhanced path a width of 12 yields a zeroed, white page rather than null. The
    // diagnostic on standard error is captured to keep the output quiet.
    Packed packed(getImageData(pixels.data(), 12, 2, 12, 2, 1, 0, 1));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(bytesOf(packed, 3), std::vector<uint8_t>(3, 0));
}

// The enhanced path is the pipeline with a grey stage, CLAHE at clip limit
// 200 and, when dithering, Stucki diffusion at Otsu's threshold.
TEST(EnhancedPath, IsThePipelineWithItsRecords)
{
    const int width = 64, height = 32;
    const auto grey = quill::test::greyPhoto(width, height, 5);
    std::vector<uint8_t> pixels(grey.size() * 4), rgb(grey.size() * 3);
    for (size_t i = 0; i < grey.size(); i++) {
        const uint8_t r = grey[i], g = static_cast<uint8_t>(grey[i] / 2 + 40), b = static_cast<uint8_t>(255 - grey[i]);
        // The four-byte pixels carry alpha 7 and the same colours as the three-byte rgb buffer, so
        // both paths see one image.
        pixels[4 * i] = 7;
        pixels[4 * i + 1] = rgb[3 * i] = r;
        pixels[4 * i + 2] = rgb[3 * i + 1] = g;
        pixels[4 * i + 3] = rgb[3 * i + 2] = b;
    }
    for (uint8_t ditherMode : {0, 1}) {
        for (uint8_t invert : {0, 1}) {
            std::vector<uint8_t> expected(width * height / 8, 0);
            SingleColorDataParam single = creatDefaultSingleColorDataParam();
            HistogramParam histogram = creatDefaultHistogramParam();
            histogram.clipLimit = 200;
            ErrDiffParam errDiff = creatDefaultErrDiffParam();
            testing::internal::CaptureStderr();
            // rgb2PrintData returns 1 on success. Error diffusion runs only when its record is
            // passed, which mirrors ditherMode 1.
            ASSERT_EQ(rgb2PrintData(rgb.data(), expected.data(), width, height, nullptr, &single, nullptr, &histogram,
                                    ditherMode == 1 ? &errDiff : nullptr, nullptr),
                      1);
            // A target size of 0 by 0 is accepted here, unlike the plain path's refusals.
            Packed packed(getImageData(pixels.data(), width, height, 0, 0, ditherMode, invert, 1));
            testing::internal::GetCapturedStderr();
            if (invert)
                for (auto &byte : expected)
                    byte = static_cast<uint8_t>(~byte);
            EXPECT_EQ(bytesOf(packed, expected.size()), expected);
        }
    }
}

TEST(Pipeline, WithoutRecordsPrintsEveryMarkerAndThresholdsTheGrey)
{
    // rgb2Gray reads (g, g, g) as g - 1: 128 becomes 127 (black), 129 white.
    const std::vector<uint8_t> greys = {0, 127, 128, 129, 200, 255, 1, 130};
    std::vector<uint8_t> rgb;
    for (uint8_t g : greys)
        rgb.insert(rgb.end(), {g, g, g});
    uint8_t out = 0;
    // The markers go to standard error: standard output may carry an
    // application's command stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rgb2PrintData(rgb.data(), &out, 8, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "11111111222222222223333333333444444444444455555555555" "6666666666");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // With no records the grey is thresholded without diffusion: 0xE2 = 11100010 sets bits for 0,
    // 127, 128 and 1.
    EXPECT_EQ(out, 0xE2);
}

TEST(Pipeline, RefusesWithoutWriting)
{
    const std::vector<uint8_t> rgb(12 * 3 * 2, 0);
    std::vector<uint8_t> out(3, 0);
    testing::internal::CaptureStderr();
    // Each refusal returns 0 before writing a byte or a marker: width 12, null input and null
    // output.
    EXPECT_EQ(rgb2PrintData(rgb.data(), out.data(), 12, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rgb2PrintData(nullptr, out.data(), 8, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rgb2PrintData(rgb.data(), nullptr, 8, 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, std::vector<uint8_t>(3, 0));
}

TEST(Pipeline, BestThresholdZeroDiffusesAt127)
{
    // Uniform 128 grey (rgb2Gray gives 127... so use 129 to read as 128).
    const int width = 16, height = 4;
    const std::vector<uint8_t> rgb(width * height * 3, 129);
    std::vector<uint8_t> withZero(width * height / 8, 0);
    // Kernel 1, two levels, bestThreshold 0; by the halftone tests a zero threshold diffuses as
    // 127.
    ErrDiffParam errDiff = {1, 1, 0};
    DebugParam debug;
    creatDefaultDebugParam(&debug);
    std::vector<uint8_t> diffused(width * height * 4);
    // errDiffOut receives four bytes per pixel, so diffused[4] is the second pixel's first byte.
    debug.errDiffOut = diffused.data();
    testing::internal::CaptureStderr();
    ASSERT_EQ(rgb2PrintData(rgb.data(), withZero.data(), width, height, nullptr, nullptr, nullptr, nullptr, &errDiff,
                            &debug),
              1);
    testing::internal::GetCapturedStderr();
    // The first pixel, 128 > 127, turns white; its right neighbour takes
    // -55 and turns black.
    EXPECT_EQ(diffused[0], 255);
    EXPECT_EQ(diffused[4], 0);
    // Bits go most significant first: pixel 0 white leaves bit 7 clear and pixel 1 black sets bit
    // 6.
    EXPECT_EQ(withZero[0] & 0xC0, 0x40);
}

TEST(Pipeline, StagesFillTheCallersBuffersAndDebugCopies)
{
    const int width = 16, height = 16;
    const auto grey = quill::test::greyPhoto(width, height, 8);
    std::vector<uint8_t> rgb;
    for (uint8_t g : grey)
        rgb.insert(rgb.end(), {g, static_cast<uint8_t>(g / 3), static_cast<uint8_t>(255 - g)});

    // Caller buffers start dirty: the pipeline must clear them.
    std::vector<uint8_t> colourBuffer(6 * width * height, 0xAB), greyBuffer(width * height, 0xAB),
        sharpBuffer(width * height, 0xAB), enhancedBuffer(width * height, 0xAB);
    RGBHistogramParam rgbHistogram = creatDefaultRGBHistogramParam();
    rgbHistogram.buffer = colourBuffer.data();
    SingleColorDataParam single{greyBuffer.data()};
    SharpeningParam sharpen = creatDefaultSharpeningParam();
    sharpen.buffer = sharpBuffer.data();
    HistogramParam histogram = creatDefaultHistogramParam();
    histogram.buffer = enhancedBuffer.data();
    ErrDiffParam errDiff = creatDefaultErrDiffParam();
    DebugParam debug;
    creatDefaultDebugParam(&debug);
    std::vector<std::vector<uint8_t>> copies(6, std::vector<uint8_t>(4 * width * height, 0x11));
    // Order of the six copies: colour histogram, grey, sharpen, grey histogram, diffusion, binary.
    uint8_t **fields[] = {&debug.rgbHistogramOut, &debug.grayOut,    &debug.sharpenOut,
                          &debug.histogramOut,    &debug.errDiffOut, &debug.binaryOut};
    for (int i = 0; i < 6; i++)
        *fields[i] = copies[i].data();

    std::vector<uint8_t> out(width * height / 8, 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(rgb2PrintData(rgb.data(), out.data(), width, height, &rgbHistogram, &single, &sharpen, &histogram,
                            &errDiff, &debug),
              1);
    // The colour-histogram and sharpening stages add the segments containing -->> before the
    // markers seen in the plain run.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "11111111-->>111-->>222-->>333222222222223333333333444444444444455555555555" "6666666666");

    // Every copy is (r, g, b, 255) of its stage; the grey ones repeat g.
    for (int i = 0; i < 6; i++)
        for (int p = 0; p < width * height; p++)
            ASSERT_EQ(copies[i][4 * p + 3], 255) << "copy " << i;
    for (int p = 0; p < width * height; p++) {
        // The colour stage buffer holds three bytes per pixel, so its red channel is compared with
        // the copy's first byte.
        ASSERT_EQ(copies[0][4 * p], colourBuffer[3 * p]);
        ASSERT_EQ(copies[1][4 * p], greyBuffer[p]);
        ASSERT_EQ(copies[2][4 * p], sharpBuffer[p]);
        ASSERT_EQ(copies[4][4 * p + 1], copies[4][4 * p + 2]);
        // Diffusion to two levels: only 0 and 255, and in place in the last
        // stage's buffer.
        ASSERT_TRUE(copies[4][4 * p] == 0 || copies[4][4 * p] == 255);
        // Diffusion works in place in the histogram stage's buffer, so that buffer ends equal to
        // the binary copy.
        ASSERT_EQ(enhancedBuffer[p], copies[5][4 * p]);
        const bool black = (out[p / 8] >> (7 - p % 8)) & 1;
        // A packed bit is set exactly where the binary copy holds 0.
        ASSERT_EQ(black, copies[5][4 * p] == 0);
    }
}

TEST(DefaultRecords, HoldTheirDefaults)
{
    const RGBHistogramParam rgb = creatDefaultRGBHistogramParam();
    EXPECT_EQ(rgb.buffer, nullptr);
    EXPECT_EQ((std::vector<int>{rgb.tilesX, rgb.tilesY, rgb.bins, rgb.clipLimit}), (std::vector<int>{2, 2, 128, 5}));
    const HistogramParam grey = creatDefaultHistogramParam();
    EXPECT_EQ((std::vector<int>{grey.tilesX, grey.tilesY, grey.bins, grey.clipLimit}), (std::vector<int>{2, 2, 128, 5}));
    const SharpeningParam sharpen = creatDefaultSharpeningParam();
    EXPECT_EQ((std::vector<int>{sharpen.radius, sharpen.strength}), (std::vector<int>{2, 2}));
    const ErrDiffParam errDiff = creatDefaultErrDiffParam();
    // The default kernel is 0, the one the enhanced path uses with Otsu's threshold, and kernel 1
    // is Floyd-Steinberg.
    EXPECT_EQ((std::vector<int>{errDiff.kernel, errDiff.levels, errDiff.bestThreshold}), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(creatDefaultSingleColorDataParam().buffer, nullptr);
    uint8_t byte = 0;
    // Every pointer starts non-null, so the two null checks below prove creatDefaultDebugParam
    // overwrites the record and returns the same pointer.
    DebugParam debug = {&byte, &byte, &byte, &byte, &byte, &byte};
    EXPECT_EQ(creatDefaultDebugParam(&debug), &debug);
    EXPECT_EQ(debug.rgbHistogramOut, nullptr);
    EXPECT_EQ(debug.binaryOut, nullptr);
}

}  // namespace
