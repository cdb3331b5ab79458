// The automatic mode against its two parents: on black and white with
// anti-aliased edges it must print exactly as the 128 threshold, on tones
// exactly as error diffusion, with no stray dots where they meet; and it must
// finish each line a fixed few lines after it arrives.
#include "imaging/auto_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imaging/line_sink.h"
#include "tests/imaging/literal_print.h"
#include "transfer/compressed_image.h"
#include "transfer/page_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Grey {
    size_t width, height;
    Bytes pixels;
    uint8_t at(size_t x, size_t y) const { return pixels[y * width + x]; }
};

bool dotAt(const Bytes &packed, size_t width, size_t x, size_t y)
{
    return packed[y * ((width + 7) / 8) + x / 8] & (0x80 >> (x % 8));
}

// Pushes the first `pushed` lines of the page into a sink made by make.
template <typename Make>
Bytes run(const Grey &page, Make make, size_t pushed)
{
    Bytes packed((page.width + 7) / 8 * page.height, 0);
    auto sink = make(page.width, page.height, packed.data());
    EXPECT_TRUE(sink);
    if (!sink)
        return packed;
    for (size_t y = 0; y < pushed; y++) {
        // The sink may not keep the caller's line.
        Bytes line(page.pixels.begin() + y * page.width, page.pixels.begin() + (y + 1) * page.width);
        sink->push(line.data());
        std::fill(line.begin(), line.end(), 0);
    }
    sink->finish();
    return packed;
}

Bytes autoDots(const Grey &page, size_t pushed)
{
    return run(page, quill::makeAutoSink, pushed);
}
Bytes autoDots(const Grey &page)
{
    return autoDots(page, page.height);
}
Bytes diffusionDots(const Grey &page)
{
    return run(
        page,
        [](size_t w, size_t h, uint8_t *p) { return quill::makeDitherSink(w, h, quill::printGreyOfGrey(), p, 1); },
        page.height);
}
Bytes thresholdDots(const Grey &page)
{
    return run(page, [](size_t w, size_t h, uint8_t *p) { return quill::makePrintModeSink(0, w, h, p); }, page.height);
}

// A label in miniature: on white, a thick ring, a thin slanted stroke and a
// hairline rule drawn with 4 x 4 anti-aliasing (the glyph, left), and a grey
// ramp from 40 to 215 (right), 20 dots apart.
struct Label {
    Grey grey;
    size_t glyphRight = 70;  // the glyph and its edges lie left of this
    size_t rampLeft = 90, rampTop = 8, rampBottom = 72;
};

Label makeLabel()
{
    Label label;
    const size_t width = 160, height = 80;
    label.grey = {width, height, Bytes(width * height, 255)};
    auto inGlyph = [](double x, double y) {
        const double r = std::hypot(x - 30, y - 40);
        const bool ring = r >= 14.3 && r <= 22.6;
        // A stroke 1.3 dots wide, from (50, 10) to (66, 70): a 6 pt stem.
        const double t = std::clamp(((x - 50) * 16 + (y - 10) * 60) / (16.0 * 16 + 60 * 60), 0.0, 1.0);
        const bool bar = std::hypot(x - (50 + 16 * t), y - (10 + 60 * t)) <= 0.65;
        // A rule one dot high across two lines, half on each.
        const bool rule = x >= 6 && x < 64 && y >= 74.5 && y < 75.5;
        return ring || bar || rule;
    };
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < label.glyphRight; x++) {
            int covered = 0;
            for (int sy = 0; sy < 4; sy++)
                for (int sx = 0; sx < 4; sx++)
                    covered += inGlyph(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
            label.grey.pixels[y * width + x] = static_cast<uint8_t>(255 - (255 * covered + 8) / 16);
        }
    for (size_t y = label.rampTop; y < label.rampBottom; y++)
        for (size_t x = label.rampLeft; x < width; x++)
            label.grey.pixels[y * width + x] = static_cast<uint8_t>(40 + (x - label.rampLeft) * 175 / (width - 1 - label.rampLeft));
    return label;
}

// Dots of the glyph's part differing in colour from all four neighbours.
size_t isolatedDots(const Bytes &packed, const Label &label)
{
    const size_t width = label.grey.width, height = label.grey.height;
    size_t count = 0;
    for (size_t y = 1; y + 1 < height; y++)
        for (size_t x = 1; x < label.glyphRight; x++) {
            const bool dot = dotAt(packed, width, x, y);
            if (dotAt(packed, width, x - 1, y) != dot && dotAt(packed, width, x + 1, y) != dot &&
                dotAt(packed, width, x, y - 1) != dot && dotAt(packed, width, x, y + 1) != dot)
                count++;
        }
    return count;
}

TEST(AutoSink, TextPrintsAsThresholdAndTheRampAsErrorDiffusion)
{
    const Label label = makeLabel();
    const Grey &page = label.grey;
    const Bytes automatic = autoDots(page), threshold = thresholdDots(page), diffusion = diffusionDots(page);

    for (size_t y = 0; y < page.height; y++)
        for (size_t x = 0; x < label.glyphRight; x++)
            ASSERT_EQ(dotAt(automatic, page.width, x, y), dotAt(threshold, page.width, x, y))
                << "glyph dot " << x << "," << y;
    // The diffusion runs across the whole page, so the ramp's dots are its
    // dots up to the ramp's edge.
    for (size_t y = label.rampTop; y < label.rampBottom; y++)
        for (size_t x = label.rampLeft; x < page.width; x++)
            ASSERT_EQ(dotAt(automatic, page.width, x, y), dotAt(diffusion, page.width, x, y))
                << "ramp dot " << x << "," << y;

    // The fixture shows the fault: diffusion breaks the hairline into a
    // checkerboard of lone dots; the automatic mode prints it whole.
    EXPECT_GT(isolatedDots(diffusion, label), 20u);
    EXPECT_EQ(isolatedDots(automatic, label), 0u);
}

TEST(AutoSink, TonesPrintAsErrorDiffusionOnEveryWidth)
{
    // Every grey mid, so every dot is a tone's: the dots must be the print
    // path's own, held against the literal algorithm as well.
    for (size_t width : {3u, 4u, 9u, 16u, 17u, 130u})
        for (size_t height : {3u, 5u, 12u}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            std::mt19937 rng(static_cast<unsigned>(width * 31 + height));
            Grey page{width, height, Bytes(width * height)};
            for (uint8_t &g : page.pixels)
                g = static_cast<uint8_t>(quill::kAutoDarkest + 1 +
                                         rng() % (quill::kAutoLightest - quill::kAutoDarkest - 1));
            const Bytes automatic = autoDots(page);
            EXPECT_EQ(automatic, diffusionDots(page));
            EXPECT_EQ(automatic,
                      quill::literal::printGreyPage(page.pixels, static_cast<int>(width), static_cast<int>(height)));
        }
}

// The rule as auto_sink.h states it, dot by dot: error diffusion's dot
// where a 3 x 3 block of mid greys lies within 2 dots, the threshold's
// elsewhere.
Bytes ruleDots(const Grey &page)
{
    const Bytes diffusion = diffusionDots(page), threshold = thresholdDots(page);
    auto mid = [&](size_t x, size_t y) {
        const uint8_t g = page.at(x, y);
        return g > quill::kAutoDarkest && g < quill::kAutoLightest;
    };
    std::vector<bool> tone(page.width * page.height, false);
    for (size_t by = 1; by + 1 < page.height; by++)
        for (size_t bx = 1; bx + 1 < page.width; bx++) {
            bool block = true;
            for (size_t y = by - 1; y <= by + 1; y++)
                for (size_t x = bx - 1; x <= bx + 1; x++)
                    block = block && mid(x, y);
            if (!block)
                continue;
            for (size_t y = by - std::min<size_t>(by, 2); y <= std::min(by + 2, page.height - 1); y++)
                for (size_t x = bx - std::min<size_t>(bx, 2); x <= std::min(bx + 2, page.width - 1); x++)
                    tone[y * page.width + x] = true;
        }
    Bytes dots(threshold.size(), 0);
    for (size_t y = 0; y < page.height; y++)
        for (size_t x = 0; x < page.width; x++)
            if (dotAt(tone[y * page.width + x] ? diffusion : threshold, page.width, x, y))
                dots[y * ((page.width + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return dots;
}

TEST(AutoSink, BlackAndWhiteBandsBetweenTonesFollowTheRule)
{
    // Lines of pure black and white carry no error, and the sink skips the
    // arithmetic for them once the line above carries none either. Bands of
    // them under, between and over tones (some a single line, some with a
    // few greys strewn in) show a line skipped too early: the error left by
    // a tone must still reach the lines below it.
    for (size_t width : {1u, 3u, 8u, 9u, 17u, 64u, 131u})
        for (unsigned seed = 0; seed < 12; seed++) {
            SCOPED_TRACE(std::to_string(width) + " dots wide, seed " + std::to_string(seed));
            std::mt19937 rng(seed * 7919u + static_cast<unsigned>(width));
            Grey page{width, 48, Bytes(width * 48)};
            size_t y = 0;
            while (y < page.height) {
                const bool tones = rng() % 2;
                const size_t band = 1 + rng() % 6;
                const unsigned strewn = rng() % 3;  // greys in a black and white band: none, few, many
                for (size_t end = std::min(page.height, y + band); y < end; y++)
                    for (size_t x = 0; x < width; x++) {
                        uint8_t &g = page.pixels[y * width + x];
                        if (tones || (strewn && rng() % (strewn == 1 ? 40 : 4) == 0))
                            g = static_cast<uint8_t>(rng() % 256);
                        else
                            g = rng() % 3 ? 255 : 0;
                    }
            }
            ASSERT_EQ(autoDots(page), ruleDots(page));
        }
}

TEST(AutoSink, ThinOrShortPagesHaveNoToneAndPrintAsThreshold)
{
    // A tone needs a 3 x 3 block of mid greys; pages narrower or shorter
    // than that, and lone grey lines, print by threshold.
    struct Case {
        const char *what;
        size_t width, height;
        size_t greyLeft, greyRight, greyTop, greyBottom;
    };
    const Case cases[] = {
        {"two dots wide", 2, 20, 0, 2, 0, 20},
        {"two lines", 40, 2, 0, 40, 0, 2},
        {"a grey rule two lines high", 40, 9, 3, 37, 3, 5},
        {"a grey column two dots wide", 40, 9, 10, 12, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grey page{c.width, c.height, Bytes(c.width * c.height, 255)};
        for (size_t y = c.greyTop; y < c.greyBottom; y++)
            for (size_t x = c.greyLeft; x < c.greyRight; x++)
                page.pixels[y * c.width + x] = static_cast<uint8_t>(60 + (x * 7 + y * 13) % 120);
        EXPECT_EQ(autoDots(page), thresholdDots(page));
    }
}

TEST(AutoSink, EveryGreyOfALoneLinePrintsByTheThreshold)
{
    // One line holds no block, so every grey goes by the 128 threshold;
    // every level in turn, at each place in a group of sixteen and eight, and
    // over widths that leave a few dots after the last whole group.
    for (size_t width : {256u, 263u, 271u, 1200u})
        for (size_t shift : {0u, 5u, 13u}) {
            SCOPED_TRACE(std::to_string(width) + " dots, shifted " + std::to_string(shift));
            Grey page{width, 1, Bytes(width)};
            for (size_t x = 0; x < width; x++)
                page.pixels[x] = static_cast<uint8_t>((x + shift) * 7);
            EXPECT_EQ(autoDots(page), thresholdDots(page));
        }
}

TEST(AutoSink, LinesNeverPushedAreWhite)
{
    const Label label = makeLabel();
    for (size_t pushed : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{40}, label.grey.height - 1}) {
        SCOPED_TRACE(std::to_string(pushed) + " lines pushed");
        Grey arrived = label.grey;
        std::fill(arrived.pixels.begin() + pushed * arrived.width, arrived.pixels.end(), 255);
        EXPECT_EQ(autoDots(label.grey, pushed), autoDots(arrived));
    }
}

TEST(AutoSink, EachLineIsFinalAFixedFewLinesAfterItArrives)
{
    // The sink holds a window of lines, never the page: once line y +
    // kAutoLookahead is pushed, line y is written and no later line is.
    const Label label = makeLabel();
    const Grey &page = label.grey;
    const Bytes final = autoDots(page);
    const size_t rowBytes = (page.width + 7) / 8;
    Bytes packed(rowBytes * page.height, 0);
    auto sink = quill::makeAutoSink(page.width, page.height, packed.data());
    ASSERT_TRUE(sink);
    for (size_t y = 0; y < page.height; y++) {
        sink->push(&page.pixels[y * page.width]);
        const size_t done = y + 1 > quill::kAutoLookahead ? y + 1 - quill::kAutoLookahead : 0;
        ASSERT_TRUE(std::equal(packed.begin(), packed.begin() + done * rowBytes, final.begin())) << "line " << y;
        ASSERT_TRUE(std::all_of(packed.begin() + done * rowBytes, packed.end(), [](uint8_t b) { return b == 0; }))
            << "line " << y;
    }
    sink->finish();
    EXPECT_EQ(packed, final);
}

TEST(AutoSink, IsThePageEncodersAutomaticMode)
{
    // The printer's modes travel in 16 bits; the automatic mode lies beyond,
    // so no filter's mode can name it.
    EXPECT_GT(quill::kAutoPrintMode, 0xFFFF);
    const Label label = makeLabel();
    const Grey &page = label.grey;
    auto encoder = quill::PageEncoder::create(quill::kAutoPrintMode, page.width, page.height);
    ASSERT_TRUE(encoder);
    for (size_t y = 0; y < page.height; y++)
        encoder->pushLine(&page.pixels[y * page.width], page.width);
    SendPack fromEncoder = encoder->finish();
    Bytes dots = autoDots(page);
    SendPack fromSink =
        driveGetPrintDataFromHex(dots.data(), static_cast<int32_t>(page.width), static_cast<int32_t>(page.height));
    ASSERT_TRUE(fromEncoder.data && fromSink.data);
    EXPECT_EQ(Bytes(fromEncoder.data, fromEncoder.data + fromEncoder.length),
              Bytes(fromSink.data, fromSink.data + fromSink.length));
    freeSendPack(fromEncoder);
    freeSendPack(fromSink);
}

}  // namespace
