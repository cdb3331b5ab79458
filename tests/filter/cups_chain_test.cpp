// The filter inside CUPS's own tool chain: the shipped PPD passes cupstestppd
// without a warning, a PDF rendered by cupsfilter (pdftopdf, Ghostscript)
// reaches our filter, whose output the printer emulator decodes to exactly
// the pages the library computes from the raster CUPS produced, and every
// medium of the PPD prints at its size, named as a PPD or as an IPP client
// names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/filter/media_sizes.h"
#include "tests/support/raster_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;

std::string serverBin()
{
    ProcessResult result = runProcess("/bin/sh", {{"sh", "-c", "cups-config --serverbin"}, {}, "/dev/null"});
    std::string dir = result.out;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
        dir.pop_back();
    return dir;
}

TEST(CupsChain, ShippedPpdPassesCupstestppd)
{
    // cupstestppd wants the filter where CUPS would find it: under an
    // alternate root, so nothing is installed.
    TempDir dir;
    const std::string root = dir.file("root");
    const std::filesystem::path filterDir = root + serverBin() + "/filter";
    std::filesystem::create_directories(filterDir);
    std::filesystem::create_symlink(RASTERTOQUILL_TEST, filterDir / "rastertoquill");
    const ProcessResult result =
        runProcess("/bin/sh", {{"sh", "-c", "cupstestppd -v -R \"$0\" \"$1\"", root, QUILL_SHIPPED_PPD},
                               {},
                               "/dev/null"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("NO ERRORS FOUND"), std::string::npos) << result.out;
    // Standard size names and nothing else to remark on.
    EXPECT_EQ(result.out.find("WARN"), std::string::npos) << result.out;
}

// The sample label as a PDF in dir, or empty with gs's messages in error.
std::string sampleLabelPdf(const TempDir &dir, std::string &error)
{
    const std::string pdf = dir.file("label.pdf");
    const ProcessResult gs = runProcess(
        "/bin/sh", {{"sh", "-c", "gs -q -dSAFER -sDEVICE=pdfwrite -o \"$0\" \"$1\"", pdf, QUILL_SAMPLE_LABEL},
                    {},
                    "/dev/null"});
    error = gs.err;
    return gs.status == 0 ? pdf : "";
}

// The pages the printer would print from a document sent through CUPS's
// chain into the filter with one option; empty with the reason in error.
std::vector<quill::emulator::Page> printedPages(const std::string &document, const std::string &option,
                                                std::string &error)
{
    const ProcessResult printed = runProcess(
        "/bin/sh",
        {{"sh", QUILL_CUPSFILTER_RUN, RASTERTOQUILL_TEST, QUILL_SHIPPED_PPD, document, "printer/quill", "-o", option},
         {},
         "/dev/null"});
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    if (printed.status != 0)
        error = "cupsfilter failed: " + printed.err;
    else if (quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(printed.out.data()), printed.out.size(),
                                          frames, error))
        quill::emulator::replay(frames, pages, error);
    return pages;
}

class CupsChainTest : public ::testing::Test {
protected:
    ProcessResult chain(const std::string &input, const std::string &type, const std::string &options)
    {
        return runProcess("/bin/sh", {{"sh", QUILL_CUPSFILTER_RUN, RASTERTOQUILL_TEST, QUILL_SHIPPED_PPD, input, type,
                                       "-o", options},
                                      {},
                                      "/dev/null"});
    }
    TempDir dir;
};

TEST_F(CupsChainTest, RenderedDocumentPrintsAsTheLibraryComputesIt)
{
    std::string error;
    const std::string pdf = sampleLabelPdf(dir, error);
    ASSERT_FALSE(pdf.empty()) << error;

    for (const std::string mode : {"5", "2"}) {
        SCOPED_TRACE("PrintMode=" + mode);
        const std::string options = "PageSize=Custom.4x6in PrintMode=" + mode;
        // The raster CUPS hands to the filter, then the filter's output.
        const ProcessResult raster = chain(pdf, "application/vnd.cups-raster", options);
        ASSERT_EQ(raster.status, 0) << raster.err;
        const std::string rasterPath = dir.write("label.ras", raster.out);
        const std::vector<GreyPage> pages = readGreyRaster(rasterPath);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].bytesPerLine, 1200u);  // 4 x 6 in at 300 dpi
        EXPECT_EQ(pages[0].height, 1800u);

        const ProcessResult printed = chain(pdf, "printer/quill", options);
        ASSERT_EQ(printed.status, 0) << printed.err;
        std::vector<quill::emulator::Frame> frames;
        std::vector<quill::emulator::Page> decoded;
        std::string error;
        ASSERT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(printed.out.data()),
                                                 printed.out.size(), frames, error))
            << error;
        ASSERT_TRUE(quill::emulator::replay(frames, decoded, error)) << error;
        ASSERT_EQ(decoded.size(), 1u);

        const GreyPage &page = pages[0];
        std::vector<uint8_t> expected(page.bytesPerLine / 8 * page.height, 0);
        if (mode == "5") {
            uint8_t *packed = driveGetDataFromGrayImage(page.pixels.data(), page.bytesPerLine, page.height);
            ASSERT_NE(packed, nullptr);
            std::copy_n(packed, expected.size(), expected.begin());
            std::free(packed);
        } else {
            // Mode 2: the 8 x 8 ordered dither, A8[0][0] = 1.
            const uint8_t a8[8][8] = {{1, 48, 12, 60, 3, 51, 15, 63},  {32, 16, 44, 28, 35, 19, 47, 31},
                                      {8, 56, 4, 52, 11, 59, 7, 55},   {40, 24, 36, 20, 43, 27, 39, 23},
                                      {2, 50, 14, 62, 1, 49, 13, 61},  {34, 18, 46, 30, 33, 17, 45, 29},
                                      {10, 58, 6, 54, 9, 57, 5, 53},   {42, 26, 38, 22, 41, 25, 37, 21}};
            for (size_t y = 0; y < page.height; y++)
                for (size_t x = 0; x < page.bytesPerLine; x++)
                    if (page.pixels[y * page.bytesPerLine + x] / 4 < a8[y % 8][x % 8])
                        expected[y * page.bytesPerLine / 8 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        EXPECT_EQ(decoded[0].packed, expected);
        // A real label: text, bars and greys leave a fair share black.
        size_t black = 0;
        for (uint8_t b : expected)
            black += static_cast<size_t>(__builtin_popcount(b));
        EXPECT_GT(black, expected.size() * 8 / 10);
    }
}

class CupsChainMediaTest : public ::testing::TestWithParam<Medium> {};

// The page comes from the raster CUPS renders for the chosen medium, whatever
// name the filter's own settings know it by.
TEST_P(CupsChainMediaTest, PrintsAtItsSize)
{
    TempDir dir;
    const Medium &medium = GetParam();
    std::string error;
    const std::string pdf = sampleLabelPdf(dir, error);
    ASSERT_FALSE(pdf.empty()) << error;

    for (const std::string &option :
         {std::string("PageSize=") + medium.ppdName, std::string("media=") + medium.pwgName}) {
        SCOPED_TRACE(option);
        const std::vector<quill::emulator::Page> pages = printedPages(pdf, option, error);
        ASSERT_EQ(pages.size(), 1u) << error;
        EXPECT_EQ(sizeMismatch(pages[0], medium.widthPt, medium.heightPt), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, CupsChainMediaTest, ::testing::ValuesIn(kShippedMedia), [](const auto &info) {
    std::string name = info.param.ppdName;
    for (char &c : name)
        if (c == '.')
            c = '_';
    return name;
});

// Receipts and strips of any other length are custom sizes.
TEST(CupsChainCustomMedia, ReceiptOfAnyLength)
{
    TempDir dir;
    std::string error;
    const std::string pdf = sampleLabelPdf(dir, error);
    ASSERT_FALSE(pdf.empty()) << error;
    const std::vector<quill::emulator::Page> pages = printedPages(pdf, "PageSize=Custom.58x1000mm", error);
    ASSERT_EQ(pages.size(), 1u) << error;
    EXPECT_EQ(sizeMismatch(pages[0], 58 / 25.4 * 72, 1000 / 25.4 * 72), "");
}

}  // namespace
