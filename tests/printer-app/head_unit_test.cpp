// The printer's own size, piece by piece: the media each head is offered
// and starts with, the product answers the application takes, and a page
// wider than the head scaled down to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pages/printer_emulator.h"
#include "printer-app/media.h"
#include "printer-app/page_builder.h"
#include "printer-app/printer_profile.h"
#include "tests/printer-app/head_cases.h"

namespace quill::app {
namespace {

using test::HeadCase;
using test::kHeads;

bool contains(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

TEST(PrinterAppHeadMedia, ListsWhatFitsEachHead)
{
    for (const HeadCase &c : kHeads) {
        SCOPED_TRACE(c.dots);
        pappl_pr_driver_data_t data{};
        fillMedia(data, static_cast<int>(c.dots), 300);
        std::vector<std::string> names(data.media, data.media + data.num_media);
        for (const std::string &name : names) {
            const pwg_media_t *size = pwgMediaForPWG(name.c_str());
            ASSERT_NE(size, nullptr) << name;
            if (name.rfind("roll_min_", 0) != 0) {
                EXPECT_LE(size->width * 300 / 2540, static_cast<int>(c.dots)) << name;
            }
        }
        EXPECT_EQ(contains(names, "iso_a4_210x297mm"), c.a4);
        EXPECT_EQ(names.back(), c.rollMax);
        EXPECT_STREQ(data.media_default.size_name, c.initial);
        EXPECT_STREQ(data.media_ready[0].size_name, c.initial);
        EXPECT_TRUE(contains(names, c.initial));
        // Both bordered and borderless: a CUPS queue finds its default.
        EXPECT_TRUE(data.borderless);
        EXPECT_GT(data.left_right, 0);
        EXPECT_GT(data.bottom_top, 0);
    }
    // At 203 dpi 832 dots are 104 mm: 4 x 6 in fits.
    EXPECT_STREQ(labelDefault(832, 203), "na_index-4x6_4x6in");
    // A head of exactly 4 in.
    EXPECT_STREQ(labelDefault(1200, 300), "na_index-4x6_4x6in");
    EXPECT_STREQ(labelDefault(1199, 300), "om_100x150mm-label_100x150mm");
}

TEST(PrinterAppHeadMedia, ReadsOnlyAProductAnswerItCanPrint)
{
    const struct {
        const char *json;
        bool usable;
        int dpi, dots;
    } cases[] = {
        {R"({"devProdType":"38","supportPaperSize":"4","dpi":"300","widthMaxDot":"1248"})", true, 300, 1248},
        {R"({"dpi":203,"widthMaxDot":384})", true, 203, 384},
        {R"({"dpi":"300","widthMaxDot":"2592"})", true, 300, 2592},
        {R"({"dpi":"300","widthMaxDot":"2593"})", false, 0, 0},  // wider than any head
        {R"({"dpi":"300","widthMaxDot":"120"})", false, 0, 0},   // under 11 mm
        {R"({"dpi":"0","widthMaxDot":"1248"})", false, 0, 0},
        {R"({"dpi":"300x","widthMaxDot":"1248"})", false, 0, 0},
        {R"({"dpi":"300"})", false, 0, 0},
        {R"({"dpi":"-300","widthMaxDot":"-1248"})", false, 0, 0},
        {"{}", false, 0, 0},
        {"not json", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        int dpi = 0, dots = 0;
        EXPECT_EQ(productOf(c.json, dpi, dots), c.usable);
        EXPECT_EQ(dpi, c.dpi);
        EXPECT_EQ(dots, c.dots);
    }
}

bool black(const emulator::Page &page, size_t x, size_t y)
{
    return (page.packed[y * page.rowBytes() + x / 8] >> (7 - x % 8)) & 1;
}

// A page of width x height grey dots through the page builder for a head.
struct GreyPage {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> grey;
};

// A grey ramp across the page.
GreyPage ramp(unsigned width, unsigned height)
{
    GreyPage page{width, height, std::vector<uint8_t>(size_t{width} * height)};
    for (size_t i = 0; i < page.grey.size(); i++)
        page.grey[i] = static_cast<uint8_t>(i % width * 255 / width);
    return page;
}

emulator::Page built(const GreyPage &page, size_t head, std::string &warning)
{
    cups_page_header2_t header{};
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = page.width;
    header.cupsColorSpace = CUPS_CSPACE_SW;
    header.cupsNumColors = 1;
    PageBuilder builder;
    std::string error;
    EXPECT_TRUE(builder.start(header, 5, error, warning, head)) << error;
    for (size_t y = 0; y < page.height; y++)
        builder.line(&page.grey[y * page.width]);
    SendPack image = builder.finish();
    std::vector<emulator::Frame> frames;
    std::vector<emulator::Page> pages;
    const bool decoded = emulator::parseFrames(image.data, image.length, frames, error) &&
                         emulator::replay(frames, pages, error);
    freeSendPack(image);
    EXPECT_TRUE(decoded) << error;
    return pages.empty() ? emulator::Page{} : pages[0];
}

TEST(PrinterAppHeadMedia, ScalesAWiderPageDownToTheHead)
{
    // Black on the left half, white on the right: scaled by half, the edge
    // stays in the middle and the page's length halves with its width.
    GreyPage page{2496, 200, std::vector<uint8_t>(2496 * 200, 255)};
    for (size_t y = 0; y < page.height; y++)
        std::fill_n(&page.grey[y * page.width], page.width / 2, 0);
    std::string warning;
    const emulator::Page half = built(page, 1248, warning);
    EXPECT_EQ(half.width, 1248u);
    EXPECT_EQ(half.height, 100u);
    EXPECT_NE(warning.find("scaled to 1248 x 100 dots (50%)"), std::string::npos) << warning;
    size_t wrong = 0;
    for (size_t y = 0; y < half.height; y++)
        for (size_t x = 0; x < half.width; x++)
            wrong += black(half, x, y) != (x < 624);
    EXPECT_EQ(wrong, 0u);

    // A page that fits is not touched.
    const emulator::Page same = built(ramp(1248, 50), 1248, warning);
    EXPECT_EQ(same.width, 1248u);
    EXPECT_EQ(same.height, 50u);
    EXPECT_EQ(warning, "");

    // Wider than the widest head: scaled to 2592, never cut.
    const emulator::Page wide = built(ramp(2700, 120), 2592, warning);
    EXPECT_EQ(wide.width, 2592u);
    EXPECT_EQ(wide.height, 115u);
}

}  // namespace
}  // namespace quill::app
