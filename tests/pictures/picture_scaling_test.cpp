// print-scaling on a picture's pixels: fill and none cut the overflow
// evenly from both sides, turned a quarter when that cuts or hides less;
// fit enlarges by the nearest pixel. Each page is held against the picture
// read pixel by pixel where the page shows it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pictures/picture_page.h"

namespace quill::pictures {
namespace {

// A picture whose grey at (x, y) is value(x, y), given a row at a time.
class Grid : public PictureRows {
public:
    Grid(size_t width, size_t height, std::function<uint8_t(size_t, size_t)> value) : value_(std::move(value))
    {
        width_ = width;
        height_ = height;
    }
    bool next(uint8_t *grey, std::string &) override
    {
        for (size_t x = 0; x < width_; x++)
            grey[x] = value_(x, row_);
        row_++;
        return true;
    }

private:
    std::function<uint8_t(size_t, size_t)> value_;
    size_t row_ = 0;
};

std::vector<uint8_t> page(Grid &grid, size_t width, size_t height, Scaling scaling)
{
    std::vector<uint8_t> out;
    PageLines lines;
    lines.line = [&](const uint8_t *line) { out.insert(out.end(), line, line + width); };
    lines.stop = [] { return false; };
    std::string error;
    EXPECT_TRUE(picturePage(grid, width, height, lines, error, kMaxTurnedBytes, scaling)) << error;
    EXPECT_EQ(out.size(), width * height);
    return out;
}

uint8_t coded(size_t x, size_t y)
{
    return static_cast<uint8_t>(x * 6 + y);
}

TEST(PrintScaling, CutsEvenlyTurnsAndEnlarges)
{
    const struct {
        const char *name;
        size_t width, height, pageWidth, pageHeight;
        Scaling scaling;
        // The picture's pixel at the page's (x, y), or -1 for white.
        std::function<int(size_t, size_t)> shows;
    } cases[] = {
        // 40 x 10 on 10 x 10: no scaling needed to cover; 15 columns cut
        // from each side.
        {"fill, upright", 40, 10, 10, 10, Scaling::fill, [](size_t x, size_t y) { return int{coded(x + 15, y)}; }},
        {"none, upright", 40, 10, 10, 10, Scaling::none, [](size_t x, size_t y) { return int{coded(x + 15, y)}; }},
        // On 10 x 20 upright would be doubled to 80 x 20, turned it is
        // 10 x 40 as it is: turned, 10 lines cut top and bottom. Clockwise:
        // the page's (x, y) is the picture's (y + 10, 9 - x).
        {"fill, turned", 40, 10, 10, 20, Scaling::fill,
         [](size_t x, size_t y) { return int{coded(y + 10, 9 - x)}; }},
        {"none, turned", 40, 10, 10, 20, Scaling::none,
         [](size_t x, size_t y) { return int{coded(y + 10, 9 - x)}; }},
        // none with a small picture: as it is, centred.
        {"none, small", 4, 2, 10, 10, Scaling::none,
         [](size_t x, size_t y) { return x >= 3 && x < 7 && y >= 4 && y < 6 ? int{coded(x - 3, y - 4)} : -1; }},
        // fit, 2 x 1 on 10 x 10: five times, each pixel repeated, centred.
        {"fit, enlarged", 2, 1, 10, 10, Scaling::fit,
         [](size_t x, size_t y) { return y >= 2 && y < 7 ? int{coded(x / 5, 0)} : -1; }},
        // auto leaves a picture that fits as it is.
        {"auto, small", 2, 1, 10, 10, Scaling::automatic,
         [](size_t x, size_t y) { return y == 4 && x >= 4 && x < 6 ? int{coded(x - 4, 0)} : -1; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid(c.width, c.height, coded);
        const std::vector<uint8_t> printed = page(grid, c.pageWidth, c.pageHeight, c.scaling);
        for (size_t y = 0; y < c.pageHeight && !printed.empty(); y++)
            for (size_t x = 0; x < c.pageWidth; x++) {
                const int want = c.shows(x, y);
                ASSERT_EQ(printed[y * c.pageWidth + x], want < 0 ? 255 : want) << "at " << x << "," << y;
            }
    }
}

// A thin picture filled onto a page is scaled far up: only the part the
// page shows is made, its middle.
TEST(PrintScaling, FillOfAThinPictureStaysSmall)
{
    Grid grid(1, 1000, [](size_t, size_t y) { return static_cast<uint8_t>(y % 256); });
    const std::vector<uint8_t> printed = page(grid, 1200, 1800, Scaling::fill);
    ASSERT_EQ(printed.size(), size_t{1200} * 1800);
    // Upright it is scaled 1200 times (turned, 1800 times): 1200 x 1.2
    // million, of which the page shows the middle 1800 lines, made from the
    // picture's rows 499 and 500 (greys 243 and 244), each line one grey.
    EXPECT_EQ(printed.front(), 243);
    EXPECT_EQ(printed.back(), 244);
    for (size_t y = 0; y < 1800; y++)
        for (size_t x = 0; x < 1200; x++)
            ASSERT_EQ(printed[y * 1200 + x], printed[y * 1200]) << "at " << x << "," << y;
}

}  // namespace
}  // namespace quill::pictures
