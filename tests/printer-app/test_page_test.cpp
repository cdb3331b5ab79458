// The test page read back as a printer would get it: its size is the
// medium's, and on it are the lines of text (found dot for dot in the page's
// font), a Code 39 barcode of the printer's name, sixteen greys and a grid
// of one-dot lines, as far as the medium's length allows.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "printer-app/test_page.h"
#include "tests/support/temp_dir.h"

namespace quill::app {
namespace {

struct Page {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> grey;
    uint8_t at(unsigned x, unsigned y) const { return grey[size_t{y} * width + x]; }
};

Page readPage(const std::string &path)
{
    Page page;
    const int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t header;
    if (raster && cupsRasterReadHeader2(raster, &header) && header.cupsBitsPerPixel == 8) {
        page.width = header.cupsWidth;
        page.height = header.cupsHeight;
        page.grey.resize(size_t{page.width} * page.height);
        for (unsigned y = 0; y < page.height; y++)
            cupsRasterReadPixels(raster, &page.grey[size_t{y} * page.width], page.width);
    }
    cupsRasterClose(raster);
    close(fd);
    return page;
}

Page writeAndRead(int widthHmm, int lengthHmm, const TestPageText &text, int headDots = 2592)
{
    quill::test::TempDir dir;
    const int fd = open(dir.file("page.pwg").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string error;
    EXPECT_TRUE(writeTestPage(fd, widthHmm, lengthHmm, headDots, text, error)) << error;
    close(fd);
    return readPage(dir.file("page.pwg"));
}

// Whether text is drawn at (x, y) in the font at scale: every dot of its
// characters' cells black or white as the font has it.
bool drawnAt(const Page &page, unsigned x, unsigned y, const std::string &text, unsigned scale)
{
    const unsigned width = static_cast<unsigned>(text.size()) * 6 * scale;
    if (x + width > page.width || y + 7 * scale > page.height)
        return false;
    for (unsigned dy = 0; dy < 7 * scale; dy++) {
        for (unsigned dx = 0; dx < width; dx++) {
            const unsigned cell = dx / (6 * scale), col = dx % (6 * scale) / scale;
            const bool black = col < 5 && (glyph(text[cell])[dy / scale] & (0x10 >> col));
            if ((page.at(x + dx, y + dy) == 0) != black)
                return false;
        }
    }
    return true;
}

// Whether the page carries text at any scale and place.
bool carries(const Page &page, const std::string &text)
{
    // The first character's first black dot, from the top left: text is
    // looked for where a black dot has white on its left.
    const uint8_t *first = glyph(text[0]);
    unsigned row = 0;
    while (row < 6 && !first[row])
        row++;
    unsigned col = 0;
    while (col < 4 && !(first[row] & (0x10 >> col)))
        col++;
    for (unsigned scale = 1; scale <= 12; scale++)
        for (unsigned y = row * scale; y < page.height; y++)
            for (unsigned x = col * scale + 1; x < page.width; x++)
                if (page.at(x, y) == 0 && page.at(x - 1, y) != 0 &&
                    drawnAt(page, x - col * scale, y - row * scale, text, scale))
                    return true;
    return false;
}

// The first row where all sixteen greys of the ramp appear.
bool hasRamp(const Page &page)
{
    for (unsigned y = 0; y < page.height; y++) {
        std::set<uint8_t> greys(page.grey.begin() + y * page.width, page.grey.begin() + (y + 1) * page.width);
        bool all = true;
        for (unsigned step = 0; step < 16; step++)
            all = all && greys.count(static_cast<uint8_t>(step * 17));
        if (all)
            return true;
    }
    return false;
}

// Rows of one-dot lines: black over most of the width, white rows around.
int gridLines(const Page &page)
{
    const auto black = [&](unsigned y) {
        unsigned n = 0;
        for (unsigned x = 0; x < page.width; x++)
            n += page.at(x, y) == 0;
        return n;
    };
    int lines = 0;
    for (unsigned y = 2; y + 2 < page.height; y++)
        if (black(y) > page.width * 8 / 10 && black(y - 1) < page.width / 4 && black(y + 1) < page.width / 4)
            lines++;
    return lines;
}

// Whether a row crosses the bars of text's Code 39, narrow bars of 2 to 6
// dots.
bool hasBarcode(const Page &page, const std::string &text)
{
    const std::vector<bool> bars = code39(text);
    for (unsigned y = 0; y < page.height; y += 4) {
        for (unsigned module = 2; module <= 6; module++) {
            for (unsigned x = 1; x + bars.size() * module < page.width; x++) {
                if (page.at(x, y) != 0 || page.at(x - 1, y) == 0)
                    continue;
                bool same = true;
                for (size_t i = 0; same && i < bars.size() * module; i++)
                    same = (page.at(x + static_cast<unsigned>(i), y) == 0) == bars[i / module];
                if (same)
                    return true;
            }
        }
    }
    return false;
}

const TestPageText kText{"PRINTER: Quill", "MEDIUM: 102 X 152 MM", "DARKNESS: 50  SPEED: 5 IN/S",
                         "PRINT MODE: auto", "DATE: 2026-12-13 09:30"};

TEST(TestPage, FourBySixLabelSaysEverythingAndShowsEachPattern)
{
    const Page page = writeAndRead(10160, 15240, kText);
    ASSERT_EQ(page.width, 1200u);
    ASSERT_EQ(page.height, 1800u);
    for (const std::string line : {"QUILL TEST PAGE", "PRINTER: QUILL", "MEDIUM: 102 X 152 MM",
                                   "DARKNESS: 50  SPEED: 5 IN/S", "PRINT MODE: AUTO", "DATE: 2026-12-13 09:30"})
        EXPECT_TRUE(carries(page, line)) << line;
    EXPECT_TRUE(hasBarcode(page, "QUILL"));
    EXPECT_TRUE(hasRamp(page));
    EXPECT_GE(gridLines(page), 40);
}

// A small label keeps what fits, whole: the text, no patterns cut off.
TEST(TestPage, ASmallLabelKeepsTheTextThatFits)
{
    const Page page = writeAndRead(5080, 2540, kText);
    ASSERT_EQ(page.width, 600u);
    ASSERT_EQ(page.height, 300u);
    EXPECT_TRUE(carries(page, "PRINTER: QUILL"));
    EXPECT_TRUE(carries(page, "DATE: 2026-12-13 09:30"));
    EXPECT_FALSE(hasRamp(page));
    EXPECT_EQ(gridLines(page), 0);
}

// A medium wider than the head is cut to it; a narrow receipt roll gets
// smaller text.
TEST(TestPage, WidthFollowsTheHead)
{
    const Page page = writeAndRead(21000, 29700, kText, 1248);
    EXPECT_EQ(page.width, 1248u);
    EXPECT_EQ(page.height, 3507u);
    const Page receipt = writeAndRead(4800, 20000, kText);
    EXPECT_EQ(receipt.width, 566u);
    EXPECT_TRUE(carries(receipt, "DARKNESS: 50  SPEED: 5 IN/S"));
    EXPECT_TRUE(hasRamp(receipt));
}

TEST(TestPage, RefusesATinyMedium)
{
    quill::test::TempDir dir;
    const int fd = open(dir.file("page.pwg").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string error;
    EXPECT_FALSE(writeTestPage(fd, 300, 300, 2592, kText, error));
    EXPECT_NE(error.find("too small"), std::string::npos);
    close(fd);
}

// Code 39 as its table gives it: *A* is start, A, stop, narrow gaps between.
TEST(TestPage, Code39OfALetter)
{
    std::string modules;
    for (const bool bar : code39("a"))
        modules += bar ? '1' : '0';
    //         *: n W n n W n W n n       gap A: W n n n n W n n W           gap *
    EXPECT_EQ(modules, "100010111011101" "0" "111010100010111" "0" "100010111011101");
}

}  // namespace
}  // namespace quill::app
