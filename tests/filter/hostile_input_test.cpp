// The built filter against inputs a hostile or broken client can send: each
// row is an input, the exit status, the kind of message CUPS sees, the pages
// that reach the printer (decoded by the printer emulator) and a bound on the
// stream's size.
#include <gtest/gtest.h>

#include <cups/raster.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/support/grey_pages.h"
#include "tests/support/raster_writer.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;
using Bytes = std::vector<uint8_t>;

// The widest line, in dots, that reaches the printer. The cases cut wider pages to this width with
// a warning, and a page exactly this wide prints with none.
constexpr unsigned kHead = 2592;

// A page as the emulator decodes it. The width counts padded dots, so a 13-dot line comes back 16
// wide.
struct ExpectedPage {
    unsigned width, height;
    Bytes grey;  // width x height grey that must print (mode 5); empty: only the size is checked
};

// One row of the table: status is the filter's exit status, and maxOutput bounds the bytes on
// standard output (0: none).
struct Case {
    const char *what;
    std::function<std::string(const TempDir &)> input;  // the raster stream's bytes
    int status;
    const char *message;  // the first line that is not a PAGE or DEBUG line starts with it ("" : none)
    std::vector<ExpectedPage> pages;
    size_t maxOutput;
};

// Writes the pages with writeRaster, then returns the file's bytes, so that a case's input is
// always a byte stream.
std::string rasterOf(const TempDir &dir, const std::vector<RasterPage> &pages)
{
    writeRaster(dir.file("in.ras"), pages);
    return readFile(dir.file("in.ras"));
}

// One 8-bit channel, so bytes per line equal the width. The fields after the height are bytes per
// line, bits per dot and colour space.
RasterPage grey8(unsigned width, unsigned height, Bytes data, unsigned space = CUPS_CSPACE_W)
{
    return {width, height, width, 8, space, 1, std::move(data)};
}

// The grey page of width x height with the first `cut` columns of source (of
// sourceWidth columns) and white beyond.
Bytes leftPart(const Bytes &source, unsigned sourceWidth, unsigned width, unsigned height, unsigned cut)
{
    // Starts all white (255), so the columns from cut to width stay white. cut must not exceed
    // either width.
    Bytes grey(size_t{width} * height, 255);
    for (unsigned y = 0; y < height; y++)
        std::copy_n(&source[size_t{y} * sourceWidth], cut, &grey[size_t{y} * width]);
    return grey;
}

// A 1-bit line pattern (13 dots in 2 bytes) and its grey when set bits are
// white (W) or black (K).
const Bytes kBits = {0xA5, 0x38, 0x0F, 0xF0, 0x81, 0x7E};  // three lines of two bytes
// Lines are 16 dots wide because the 13 dots are padded to two bytes, and padding dots 13 to 15
// stay white. Dot x is bit 7 - x % 8 of byte x / 8 of its line.
Bytes bitsAsGrey(bool setIsWhite)
{
    Bytes grey(16 * 3, 255);
    for (unsigned y = 0; y < 3; y++)
        for (unsigned x = 0; x < 13; x++) {
            const bool set = kBits[y * 2 + x / 8] & (0x80 >> (x % 8));
            // A set bit is white when setIsWhite and black otherwise; a clear bit is the opposite.
            grey[y * 16 + x] = set == setIsWhite ? 255 : 0;
        }
    return grey;
}

// In the K colour space 0 is white, so feeding the inverted W photo must print the same page as
// the photo itself.
Bytes inverted(Bytes bytes)
{
    for (auto &b : bytes)
        b = static_cast<uint8_t>(255 - b);
    return bytes;
}

const Bytes kPhoto = greyPhoto(24, 6, 7);
const Bytes kWide = greyPhoto(600000 / 100, 2, 5);  // one row pattern, repeated below

// Two lines of 600,000 bytes, filled cyclically: byte i is kWide[i % kWide.size()].
Bytes wideLines()
{
    Bytes lines(600000 * 2);
    for (size_t i = 0; i < lines.size(); i++)
        lines[i] = kWide[i % kWide.size()];
    return lines;
}

const std::vector<Case> &cases()
{
    // An empty pages list means no page may decode. A row whose header claims lines but carries no
    // data still expects one white page, cut to the head's width.
    static const std::vector<Case> table = {
        {"empty input: a job of no pages", [](const TempDir &) { return std::string(); }, 0, "", {}, 0},
        {"only the sync word", [](const TempDir &) { return std::string("RaS3"); }, 0, "", {}, 0},
        {"not a raster stream", [](const TempDir &) { return std::string("%!PS-Adobe-3.0\nshowpage\n"); }, 1,
         "ERROR:", {}, 0},
        {"first page header damaged",
         [](const TempDir &) { return std::string("RaS3") + std::string(1796, '\xAB'); }, 1, "ERROR:", {}, 0},
        {"line of 0x7FFFFFF0 bytes: cut to the head, no line data",
         [](const TempDir &d) { return rasterOf(d, {grey8(0x7FFFFFF0u, 1, {})}); }, 0, "WARNING:",
         {{kHead, 1, Bytes(kHead, 255)}}, 4096},
        {"2^31 - 1 lines of 8 dots: refused before any work",
         [](const TempDir &d) { return rasterOf(d, {grey8(8, 0x7FFFFFFFu, {})}); }, 1, "ERROR:", {}, 0},
        {"70,000 lines after a good page: the good page stays sent",
         [](const TempDir &d) {
             // The second page is refused only after the first has been written, so the first
             // still decodes and the exit status is 1.
             return rasterOf(d, {grey8(24, 6, kPhoto), grey8(8, 70000, Bytes(8 * 70000, 0))});
         },
         1, "ERROR:", {{24, 6, kPhoto}}, 4096},
        {"65,535 lines: the tallest page prints",
         [](const TempDir &d) { return rasterOf(d, {grey8(8, 65535, Bytes(8 * 65535, 0))}); }, 0, "",
         {{8, 65535, {}}}, 1 << 20},
        {"600,000 dots: cut to the head's 2592",
         [](const TempDir &d) { return rasterOf(d, {grey8(600000, 2, wideLines())}); }, 0, "WARNING:",
         {{kHead, 2, leftPart(wideLines(), 600000, kHead, 2, kHead)}}, 16384},
        {"2592 dots: the widest page, no warning",
         [](const TempDir &d) { return rasterOf(d, {grey8(kHead, 2, leftPart(wideLines(), 600000, kHead, 2, kHead))}); },
         0, "", {{kHead, 2, leftPart(wideLines(), 600000, kHead, 2, kHead)}}, 16384},
        {"8-bit K: 0 is white",
         [](const TempDir &d) { return rasterOf(d, {grey8(24, 6, inverted(kPhoto), CUPS_CSPACE_K)}); }, 0, "",
         {{24, 6, kPhoto}}, 4096},
        {"8-bit sW prints as W",
         [](const TempDir &d) { return rasterOf(d, {grey8(24, 6, kPhoto, CUPS_CSPACE_SW)}); }, 0, "",
         {{24, 6, kPhoto}}, 4096},
        {"1-bit W, 13 dots: set bits are white",
         [](const TempDir &d) { return rasterOf(d, {{13, 3, 2, 1, CUPS_CSPACE_W, 1, kBits}}); }, 0, "",
         {{16, 3, bitsAsGrey(true)}}, 4096},
        {"1-bit K, 13 dots: set bits are black",
         [](const TempDir &d) { return rasterOf(d, {{13, 3, 2, 1, CUPS_CSPACE_K, 1, kBits}}); }, 0, "",
         {{16, 3, bitsAsGrey(false)}}, 4096},
        {"24-bit RGB: refused",
         [](const TempDir &d) { return rasterOf(d, {{8, 2, 24, 24, CUPS_CSPACE_RGB, 1, Bytes(48, 0)}}); }, 1,
         "ERROR:", {}, 0},
        {"16-bit grey after a good page: refused, the good page stays sent",
         [](const TempDir &d) {
             // The 16-bit grey page is refused at its header, after the 8-bit page before it has
             // already been sent.
             return rasterOf(d, {grey8(24, 6, kPhoto), {8, 2, 16, 16, CUPS_CSPACE_W, 1, Bytes(32, 0)}});
         },
         1, "ERROR:", {{24, 6, kPhoto}}, 4096},
    };
    // Built once and kept static, because the instantiation reads the table through this
    // reference.
    return table;
}

// gtest prints a failing parameter by its description instead of its raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, IsRefusedOrPrintedWithinBounds)
{
    const Case &c = GetParam();
    TempDir dir;
    SCOPED_TRACE(c.what);
    // The stream is written to job.ras, and that path becomes standard input: five arguments and
    // no PPD.
    const std::string stream = dir.write("job.ras", c.input(dir));
    const ProcessResult result = runProcess(
        RASTERTOQUILL_TEST, {{"quill-queue", "1", "ann", "t", "1", ""}, {{"PPD", std::nullopt}}, stream});
    EXPECT_EQ(result.status, c.status) << result.err;

    std::string message;
    std::istringstream err(result.err);
    // message is the first line of standard error that does not start with "PAGE: ", "DEBUG: " or
    // "==".
    for (std::string line; std::getline(err, line) && message.empty();)
        if (line.rfind("PAGE: ", 0) != 0 && line.rfind("DEBUG: ", 0) != 0 && line.rfind("==", 0) != 0)
            message = line;
    // With an empty expected message the prefix check always passes, so the next check requires
    // that no such line exists at all.
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << result.err;
    if (!*c.message) {
        EXPECT_EQ(message, "");
    }

    // The size bound is checked before decoding, so it holds even for output that would not parse.
    EXPECT_LE(result.out.size(), c.maxOutput) << "output bound";
    std::vector<quill::emulator::Frame> frames;
    std::vector<quill::emulator::Page> pages;
    std::string error;
    ASSERT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(result.out.data()),
                                             result.out.size(), frames, error))
        << error;
    ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
    ASSERT_EQ(pages.size(), c.pages.size());
    for (size_t i = 0; i < pages.size(); i++) {
        const ExpectedPage &want = c.pages[i];
        EXPECT_EQ(pages[i].width, want.width) << "page " << i + 1;
        EXPECT_EQ(pages[i].height, want.height) << "page " << i + 1;
        if (want.grey.empty())
            continue;
        // Packs the expected grey with driveGetDataFromGrayImage and compares it with the
        // emulator's packed bits: width / 8 × height bytes. Every expected width here is a
        // multiple of 8, for example 2592 / 8 = 324. The buffer is the caller's to free with
        // std::free.
        uint8_t *packed = driveGetDataFromGrayImage(want.grey.data(), want.width, want.height);
        ASSERT_NE(packed, nullptr);
        EXPECT_EQ(pages[i].packed, Bytes(packed, packed + size_t{want.width} / 8 * want.height)) << "page " << i + 1;
        std::free(packed);
    }
}

// Each test's name is its description up to the first ':', with each character other than a letter
// or digit made '_'. So "empty input: a job of no pages" becomes "empty_input", and these prefixes
// must differ between rows.
INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p && *p != ':'; p++)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
