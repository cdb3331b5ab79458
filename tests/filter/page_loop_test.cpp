// The filter's pages end to end: rasters written with libcups's writer, the
// filter run as CUPS runs it, its output decoded by the printer emulator and
// compared with what the library computes for the same grey page.
#include "filter/page_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/filter/ppd_fixture.h"
#include "tests/support/grey_pages.h"
#include "tests/support/raster_writer.h"
#include "tests/support/run_process.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;
using Bytes = std::vector<uint8_t>;

// The grey page the loop builds: lines rounded up to whole bytes of dots,
// white beyond the raster's bytes and below its last delivered line.
Bytes paddedGrey(const GreyPage &page, size_t width)
{
    // Width is bytesPerLine rounded up to a multiple of 8. Every byte starts white (255), so the
    // padding columns and any lines not delivered stay white.
    Bytes grey(width * page.height, 255);
    // Integer division keeps only whole delivered lines; min with height stops extra pixels from
    // running past the buffer.
    const size_t lines = page.pixels.size() / page.bytesPerLine;
    for (size_t y = 0; y < lines && y < page.height; y++)
        std::copy_n(&page.pixels[y * page.bytesPerLine], page.bytesPerLine, &grey[y * width]);
    return grey;
}

Bytes expectedPacked(const GreyPage &page, int mode)
{
    // Rounds the dot count up to whole bytes: 10 becomes 16 and 203 becomes 208; 96 stays 96.
    const size_t width = (page.bytesPerLine + 7) / 8 * 8;
    const Bytes grey = paddedGrey(page, width);
    // One bit per dot: width/8 bytes for each line.
    Bytes packed(width / 8 * page.height, 0);
    if (mode == 5) {
        // Mode 5 takes the path that returns a malloc'd buffer, which is freed here after
        // packed.size() bytes are copied. Every other mode packs in place through Gray2Bytes, with
        // a byte width.
        uint8_t *result = driveGetDataFromGrayImage(grey.data(), width, page.height);
        std::copy_n(result, packed.size(), packed.begin());
        std::free(result);
    } else {
        Gray2Bytes(grey.data(), packed.data(), static_cast<int32_t>(width / 8), page.height, mode);
    }
    return packed;
}

GreyPage page(unsigned bytesPerLine, unsigned height, unsigned copies, Bytes pixels)
{
    // Field order: bytesPerLine, height, copies, pixels.
    return {bytesPerLine, height, copies, std::move(pixels)};
}

class PageLoopTest : public ::testing::Test {
protected:
    ProcessResult print(const std::vector<GreyPage> &pages, const std::string &options, bool onStdin = true)
    {
        const std::string raster = dir.file("job.ras");
        writeGreyRaster(raster, pages);
        // Arguments as CUPS passes them: queue, job id 12, user, title, copies 1, options. The
        // raster is either fed on stdin or named as a sixth argument while stdin is /dev/null.
        std::vector<std::string> args = {"quill-queue", "12", "ann", "label", "1", options};
        if (!onStdin)
            args.push_back(raster);
        // The PPD variable is unset in the child, so the filter falls back to its built-in
        // defaults.
        return runProcess(RASTERTOQUILL_TEST, {args, {{"PPD", std::nullopt}}, onStdin ? raster : "/dev/null"});
    }

    std::vector<quill::emulator::Page> decode(const std::string &stream)
    {
        std::vector<quill::emulator::Frame> frames;
        std::vector<quill::emulator::Page> pages;
        std::string error;
        // These are EXPECTs, so a parse failure still returns the pages decoded so far; callers
        // then fail on the page count.
        EXPECT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(),
                                                 frames, error))
            << error;
        EXPECT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
        return pages;
    }

    TempDir dir;
};

TEST_F(PageLoopTest, EveryPagePrintsAsTheLibraryComputesIt)
{
    const std::vector<GreyPage> pages = {
        page(96, 40, 1, greyPhoto(96, 40, 1)),
        page(10, 7, 3, greyRamp(10, 7)),  // W = 16: six white dots per line
        page(203, 30, 2, greyText(203, 30)),
    };
    // Covers modes 0–5, plus 7 and -3, which Gray2Bytes treats as mode 1. Each mode is run both
    // from stdin and from a named file.
    for (int mode : {5, 0, 1, 2, 3, 4, 7, -3}) {
        for (bool onStdin : {true, false}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (onStdin ? " on stdin" : " from a file"));
            const ProcessResult result = print(pages, "PrintMode=" + std::to_string(mode), onStdin);
            ASSERT_EQ(result.status, 0);
            // The filter reports each page on stderr as "PAGE: number copies", with copies taken
            // from that page's header (1, 3 and 2 here).
            EXPECT_EQ(result.err, "PAGE: 1 1\nPAGE: 2 3\nPAGE: 3 2\n");
            const auto printed = decode(result.out);
            ASSERT_EQ(printed.size(), pages.size());
            for (size_t i = 0; i < pages.size(); i++) {
                EXPECT_EQ(printed[i].width, (pages[i].bytesPerLine + 7) / 8 * 8);
                EXPECT_EQ(printed[i].height, pages[i].height);
                EXPECT_EQ(printed[i].packed, expectedPacked(pages[i], mode)) << "page " << i + 1;
                // Defaults: speed 5, darkness "75,50", both levels capped at 15.
                EXPECT_EQ(printed[i].speed, 5);
                EXPECT_EQ(printed[i].darkness, (Bytes{3, 15, 15}));
                // Exactly one feed is expected per page.
                EXPECT_EQ(printed[i].feeds.size(), 1u);
            }
        }
    }
}

TEST_F(PageLoopTest, StreamOrderPerPage)
{
    const ProcessResult result = print({page(16, 4, 1, Bytes(64, 0)), page(8, 2, 1, Bytes(16, 255))},
                                       "Darkness=9 PrintSpeed=3");
    ASSERT_EQ(result.status, 0);
    std::vector<quill::emulator::Frame> frames;
    std::string error;
    ASSERT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(result.out.data()),
                                             result.out.size(), frames, error))
        << error;
    std::vector<int> commands;
    for (const auto &frame : frames)
        commands.push_back(frame.group << 8 | frame.command);
    // Speed, darkness, image start, tree, data, end, feed; twice.
    const std::vector<int> page = {0x507, 0x504, 0x50B, 0x50E, 0x50D, 0x50C, 0x508};
    std::vector<int> expected = page;
    expected.insert(expected.end(), page.begin(), page.end());
    EXPECT_EQ(commands, expected);
    // The speed payload is {3}, from PrintSpeed=3.
    EXPECT_EQ(frames[0].payload, Bytes{3});
    EXPECT_EQ(frames[1].payload, (Bytes{3, 9, 15}));  // "9,50": the fine level caps at 15
}

TEST_F(PageLoopTest, DarknessIsSentAsUnsignedText)
{
    // -1 is formatted 4294967295,50, which the builder caps to 15.
    const ProcessResult result = print({page(8, 1, 1, Bytes(8, 0))}, "Darkness=-1");
    // Status is not asserted; decoding yields a page, and its darkness shows how the value was
    // read.
    const auto printed = decode(result.out);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].darkness, (Bytes{3, 15, 15}));
}

TEST_F(PageLoopTest, PageCutShortPrintsWhiteBelow)
{
    // The header promises 10 lines of 24 bytes, but only 4 lines of black (0) are supplied.
    GreyPage cut = page(24, 10, 1, Bytes(24 * 4, 0));
    const ProcessResult result = print({cut}, "PrintMode=0");
    ASSERT_EQ(result.status, 0);
    const auto printed = decode(result.out);
    ASSERT_EQ(printed.size(), 1u);
    // At 24 dots a line each line packs into 3 bytes: the first 4 lines are all 0xFF, and the 6
    // missing lines are 0.
    Bytes expected(3 * 10, 0);
    std::fill_n(expected.begin(), 3 * 4, 0xFF);
    EXPECT_EQ(printed[0].packed, expected);
}

TEST_F(PageLoopTest, LineCutInTheMiddlePrintsTheBytesThatArrived)
{
    // 24 dots a line: the stream ends 10 bytes into line 4. Those bytes print
    // as they would from a white-filled page; the rest of the page is white.
    const GreyPage full = page(24, 8, 1, greyPhoto(24, 8, 3));
    writeGreyRaster(dir.file("full.ras"), {full});
    const std::string stream = readFile(dir.file("full.ras"));
    // The raster holds one page whose pixels come last, so the header is everything before them.
    const size_t pixelsStart = stream.size() - full.pixels.size();
    const std::string cut = dir.write("cut.ras", stream.substr(0, pixelsStart + 24 * 4 + 10));
    // Run with empty options and no change to the environment, so the default mode 5 applies;
    // hence expectedPacked(arrived, 5).
    const ProcessResult result = runProcess(RASTERTOQUILL_TEST, {{"q", "1", "ann", "t", "1", ""}, {}, cut});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto printed = decode(result.out);
    ASSERT_EQ(printed.size(), 1u);

    GreyPage arrived = full;
    // Expected input is white everywhere except the 106 bytes that arrived.
    arrived.pixels.assign(full.pixels.size(), 255);
    std::copy_n(full.pixels.begin(), 24 * 4 + 10, arrived.pixels.begin());
    EXPECT_EQ(printed[0].packed, expectedPacked(arrived, 5));
    // Not the same as dropping the cut line: its bytes do reach the page.
    GreyPage dropped = arrived;
    std::fill(dropped.pixels.begin() + 24 * 4, dropped.pixels.end(), 255);
    // Shows the comparison can tell the two apart: with mode 5 the partial line's bytes change the
    // packed output.
    EXPECT_NE(expectedPacked(arrived, 5), expectedPacked(dropped, 5));
}

TEST_F(PageLoopTest, SolidBlackPrintsEveryDotInEveryMode)
{
    for (int mode = 0; mode <= 5; mode++) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // 64 bytes a line packs into 8 bytes; black (0) must set every bit, and white (255) must
        // set none, in each of modes 0–5.
        const ProcessResult result = print({page(64, 32, 1, Bytes(64 * 32, 0)), page(64, 32, 1, Bytes(64 * 32, 255))},
                                           "PrintMode=" + std::to_string(mode));
        ASSERT_EQ(result.status, 0);
        const auto printed = decode(result.out);
        ASSERT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed[0].packed, Bytes(8 * 32, 0xFF));
        EXPECT_EQ(printed[1].packed, Bytes(8 * 32, 0x00));
    }
}

TEST_F(PageLoopTest, ZeroHeightHeaderEndsTheJob)
{
    // The second header has height 0 and no pixels: the filter stops there and never prints the
    // third page, yet still exits with 0.
    const ProcessResult result =
        print({page(8, 2, 1, Bytes(16, 0)), page(8, 0, 1, {}), page(8, 2, 1, Bytes(16, 0))}, "");
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "PAGE: 1 1\n");
    EXPECT_EQ(decode(result.out).size(), 1u);
}

TEST_F(PageLoopTest, LargestPageFitsInBoundedMemory)
{
#ifdef QUILL_SANITIZED
    // Sanitizer shadow memory cannot live under the address-space limit this test sets.
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
    // The largest page the printer takes, 2592 x 65535 dots of noise (the
    // hardest to compress), and a header promising a 2 GiB line: both print
    // under an address-space limit that no work memory sized by a header
    // field could fit in.
    const unsigned width = 2592, height = 65535;
    writeGreyRaster(dir.file("job.ras"), {page(width, height, 1, greyNoise(width, height)),
                                          page(0x7FFFFFF0u, 1, 1, {})});
    const ProcessResult result = runProcess(
        "/bin/sh", {{"sh", "-c", "ulimit -v 150000 && exec \"$0\" 12 ann label 1 '' \"$1\"", RASTERTOQUILL_TEST,
                     dir.file("job.ras")},
                    {{"PPD", std::nullopt}},
                    "/dev/null"});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto printed = decode(result.out);
    ASSERT_EQ(printed.size(), 2u) << result.err;
    EXPECT_EQ(printed[0].width, width);
    EXPECT_EQ(printed[0].height, height);
    EXPECT_EQ(printed[1].width, width);
    // The test expects the oversized page to print at the head width of 2592 dots as a single
    // white line of 324 zero bytes.
    EXPECT_EQ(printed[1].packed, Bytes(width / 8, 0));
#endif
}

TEST(Gray2Bytes, ModesAndEdges)
{
    struct Case {
        const char *what;
        int32_t mode;
        size_t line, dot;
        uint8_t grey;
        bool black;
    };
    const Case cases[] = {
        {"mode 0 at 128", 0, 0, 0, 128, true},
        {"mode 0 at 129", 0, 0, 0, 129, false},
        {"mode 1 at 160", 1, 0, 0, 160, true},
        {"mode 1 at 161", 1, 0, 0, 161, false},
        {"mode 7 is mode 1", 7, 0, 0, 160, true},
        {"negative mode is mode 1", -1, 0, 0, 161, false},
        {"mode 2 black everywhere (A8 has no 0)", 2, 0, 0, 0, true},
        {"mode 2 at A8[4][4] = 1: grey 3 / 4 = 0", 2, 4, 4, 3, true},
        {"mode 2 at A8[4][4] = 1: grey 4", 2, 4, 4, 4, false},
        {"mode 3: B8[1][1] holds 1: black prints", 3, 1, 1, 3, true},
        {"mode 3: B8[1][1] holds 1: grey 4", 3, 1, 1, 4, false},
        {"mode 3: B8[0][0] = 24", 3, 0, 0, 95, true},
        {"mode 3: B8[0][0] = 24, grey 96", 3, 0, 0, 96, false},
        {"mode 4: C16[0][0] holds 1: black prints", 4, 0, 0, 0, true},
        {"mode 4: C16[0][0] holds 1: grey 1", 4, 0, 0, 1, false},
        {"mode 4: dot 1, line 0 below 192", 4, 0, 1, 191, true},
        {"mode 4: dot 1, line 0 at 192", 4, 0, 1, 192, false},
        {"mode 4: dot 0, line 15: C16[0][15] = 170", 4, 15, 0, 169, true},
        {"mode 4: dot 15, line 0: C16[15][0] = 254", 4, 0, 15, 253, true},
        {"mode 4: dot 15, line 0: 254", 4, 0, 15, 254, false},
    };
    for (const Case &c : cases) {
        // Each case puts one grey dot into an otherwise white 16×16 image. Only that dot may be
        // packed, 2 bytes a line, most significant bit first.
        Bytes grey(16 * 16, 255);
        // Mode 0 prints grey up to 128, and mode 1 up to 160. Modes 7 and -1 behave like mode 1.
        // Modes 2–4 print depending on both the grey value and the dot's line and column.
        grey[c.line * 16 + c.dot] = c.grey;
        Bytes packed(2 * 16, 0);
        Gray2Bytes(grey.data(), packed.data(), 2, 16, c.mode);
        Bytes expected(2 * 16, 0);
        if (c.black)
            expected[c.line * 2 + c.dot / 8] = static_cast<uint8_t>(0x80 >> (c.dot % 8));
        EXPECT_EQ(packed, expected) << c.what;
    }
    // White never prints, so padding stays white in every mode.
    for (int32_t mode = 0; mode <= 7; mode++) {
        Bytes packed(2 * 16, 0);
        Gray2Bytes(Bytes(16 * 16, 255).data(), packed.data(), 2, 16, mode);
        EXPECT_EQ(packed, Bytes(2 * 16, 0)) << mode;
    }
}

}  // namespace
