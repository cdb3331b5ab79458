// Pages pushed line by line must come out exactly as the whole-page
// conversions make them, also when fewer lines arrive than the page has (the
// sink then skips white rows once no error is left to carry).
#include "imaging/line_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/support/grey_pages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace quill::test;

Bytes whole(const Bytes &grey, size_t width, size_t height)
{
    uint8_t *packed = driveGetDataFromGrayImage(grey.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    Bytes out(packed, packed + (width + 7) / 8 * height);
    std::free(packed);
    return out;
}

TEST(LineSink, DitherEqualsTheWholePageForEveryPushedLength)
{
    struct Case {
        const char *what;
        size_t width, height;
        Bytes grey;
    };
    const Case cases[] = {
        {"photo", 64, 21, greyPhoto(64, 21, 4)},
        {"noise", 40, 16, greyNoise(40, 16, 2)},
        {"text", 203, 9, greyText(203, 9)},
        {"ramp, odd width", 13, 7, greyRamp(13, 7)},
        {"one line", 77, 1, greyNoise(77, 1, 5)},
        // A grey that leaves error in the last pushed row, carried into the
        // white rows below until it has faded.
        {"dark grey", 32, 12, Bytes(32 * 12, 100)},
    };
    for (const Case &c : cases)
        for (size_t pushed : {c.height, c.height / 2, size_t{1}, size_t{0}, c.height - 1}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pushed) + " lines pushed");
            Bytes arrived(c.width * c.height, 255);
            std::copy_n(c.grey.begin(), c.width * pushed, arrived.begin());

            Bytes packed((c.width + 7) / 8 * c.height, 0);
            auto sink = quill::makePrintModeSink(5, c.width, c.height, packed.data());
            ASSERT_TRUE(sink);
            for (size_t y = 0; y < pushed; y++) {
                // The sink may not keep the caller's line: scribble over it.
                Bytes line(c.grey.begin() + y * c.width, c.grey.begin() + (y + 1) * c.width);
                sink->push(line.data());
                std::fill(line.begin(), line.end(), 0);
            }
            sink->finish();
            EXPECT_EQ(packed, whole(arrived, c.width, c.height));
        }
}

TEST(LineSink, PrintModesEqualGray2BytesRules)
{
    const size_t width = 32, height = 20;
    const Bytes grey = greyRamp(width, height);
    for (int32_t mode : {0, 1, 2, 3, 4, 9, -2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Bytes pushed(width / 8 * height, 0), direct(width / 8 * height, 0);
        auto sink = quill::makePrintModeSink(mode, width, height, pushed.data());
        ASSERT_TRUE(sink);
        for (size_t y = 0; y < height; y++) {
            sink->push(&grey[y * width]);
            quill::printModeLine(&grey[y * width], &direct[y * width / 8], width, y, static_cast<uint32_t>(mode));
        }
        sink->finish();
        EXPECT_EQ(pushed, direct);
    }
}

TEST(LineSink, LinesBeyondTheHeightAreIgnored)
{
    Bytes packed(2, 0);
    auto sink = quill::makePrintModeSink(0, 8, 2, packed.data());
    const Bytes black(8, 0);
    for (int i = 0; i < 5; i++)
        sink->push(black.data());
    sink->finish();
    EXPECT_EQ(packed, Bytes(2, 0xFF));
}

}  // namespace
