#include "imaging/realtime_grey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Grey = std::unique_ptr<uint8_t, FreeDeleter>;

Bytes bytesOf(const Grey &grey, size_t n)
{
    return grey ? Bytes(grey.get(), grey.get() + n) : Bytes{};
}

TEST(RealTimeGrey, Weightings)
{
    // The index of (a, b, c) / 10 is sum(11 - i, i < a) + b.
    for (int a = 0, index = 0; a <= 10; a++)
        for (int b = 0; a + b <= 10; b++, index++) {
            EXPECT_FLOAT_EQ(rtWei[index][0], a / 10.0f);
            EXPECT_FLOAT_EQ(rtWei[index][1], b / 10.0f);
            EXPECT_FLOAT_EQ(rtWei[index][2], (10 - a - b) / 10.0f);
            const auto ka = static_cast<int>(1000.0f * rtWei[index][0]);
            const auto kb = static_cast<int>(1000.0f * rtWei[index][1]);
            const auto kc = static_cast<int>(1000.0f * rtWei[index][2]);
            EXPECT_EQ(ka + kb + kc, 1000) << index;
            EXPECT_EQ(ka % 100 + kb % 100 + kc % 100, 0) << index;
        }
    EXPECT_FLOAT_EQ(rtWei[36][0], 0.3f);
    EXPECT_FLOAT_EQ(rtWei[36][1], 0.6f);
    float copy[66][3];
    Wei(copy);
    EXPECT_EQ(std::memcmp(copy, rtWei, sizeof copy), 0);
    EXPECT_EQ(sizeof copy, 792u);
}

TEST(RealTimeGrey, RandomPermutationLeavesRandAlone)
{
    std::srand(5);
    const int expected = std::rand();
    std::srand(5);
    std::unique_ptr<int32_t, FreeDeleter> permutation(GetRandArray(1000));
    EXPECT_EQ(std::rand(), expected);
    ASSERT_NE(permutation, nullptr);
    std::vector<int32_t> sorted(permutation.get(), permutation.get() + 1000);
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> identity(1000);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity);
    EXPECT_EQ(GetRandArray(0), nullptr);
}

TEST(RealTimeGrey, UniformImageTakesTheFirstWeighting)
{
    // Every pair differs by nothing: every mean is ln 2, index 0 (0, 0, 1)
    // wins the tie and grey = b2.
    for (uint16_t bits : {24, 32}) {
        const size_t step = bits / 8;
        Bytes pixels(40 * 30 * step);
        for (size_t i = 0; i < 40 * 30; i++) {
            pixels[i * step] = 10;
            pixels[i * step + 1] = 200;
            pixels[i * step + 2] = 77;
        }
        Bytes out(40 * 30, 0);
        EXPECT_EQ(RealTimeRGB2gray(30, 40, static_cast<int32_t>(40 * step), pixels.data(), bits, out.data()), 1);
        EXPECT_EQ(out, Bytes(40 * 30, 77)) << bits;
    }
    // Rows shorter than the width's pixels, or pixels under 3 bytes: refused.
    Bytes out(4, 9), pixels(12, 0);
    EXPECT_EQ(RealTimeRGB2gray(2, 2, 5, pixels.data(), 24, out.data()), 0);
    EXPECT_EQ(RealTimeRGB2gray(2, 2, 6, pixels.data(), 16, out.data()), 0);
    EXPECT_EQ(out, Bytes(4, 9));
}

TEST(RealTimeGrey, ContrastDecidesTheWeighting)
{
    // Red against blue of equal luminance-ish: a good weighting separates
    // them, so the two halves come out clearly different.
    Bytes pixels(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t *p = &pixels[3 * (y * 64 + x)];
            const bool left = x < 32;
            p[0] = left ? 220 : 30;
            p[1] = 60;
            p[2] = left ? 30 : 220;
        }
    Bytes out(64 * 64);
    ASSERT_EQ(RealTimeRGB2gray(64, 64, 64 * 3, pixels.data(), 24, out.data()), 1);
    EXPECT_GT(std::abs(int(out[0]) - int(out[63])), 100);
}

TEST(RGB2Gray, OneBitBitmaps)
{
    // 10 x 2, rows of 2 bytes: 1010000011 / 0100000000.
    const Bytes bitmap = {0xA0, 0xC0, 0x40, 0x00};
    const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    Grey direct(RGB2Gray(bitmap.data(), bitmap.size(), palette, 2, 1, 10, 0.0f, 2, 1));
    EXPECT_EQ(bytesOf(direct, 20), (Bytes{255, 0, 255, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(isExistMultiformat, 1);
    // Light 0.1 in direct mode moves every pixel by trunc(25.5) = 25.
    Grey lighter(RGB2Gray(bitmap.data(), bitmap.size(), palette, 2, 1, 10, 0.1f, 2, 1));
    EXPECT_EQ(bytesOf(lighter, 4), (Bytes{255, 25, 255, 25}));
    // Through the palette: black and white entries are never moved.
    Grey viaPalette(RGB2Gray(bitmap.data(), bitmap.size(), palette, 2, 1, 10, 0.5f, 2, 0));
    EXPECT_EQ(bytesOf(viaPalette, 4), (Bytes{255, 0, 255, 0}));
    const uint8_t greyPalette[8] = {100, 100, 100, 0, 255, 255, 255, 0};
    Grey moved(RGB2Gray(bitmap.data(), bitmap.size(), greyPalette, 2, 1, 10, 0.1f, 2, 0));
    EXPECT_EQ(bytesOf(moved, 2), (Bytes{255, 125}));  // 100 + trunc(25.5)
}

TEST(RGB2Gray, FourAndEightBitPalettes)
{
    uint8_t palette[16 * 4] = {};
    for (int i = 0; i < 16; i++)
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i * 17);
    // 4 x 1: indexes 1, 2, 15, 0.
    const Bytes nibbles = {0x12, 0xF0};
    Grey grey(RGB2Gray(nibbles.data(), nibbles.size(), palette, 16, 2, 4, 0.0f, 1, 0));
    EXPECT_EQ(bytesOf(grey, 4), (Bytes{17, 34, 255, 0}));
    // 8-bit: through the three-byte image and the contrast-keeping
    // conversion; neutral entries come out as themselves.
    const Bytes indexes = {1, 2, 15, 0};
    Grey eight(RGB2Gray(indexes.data(), indexes.size(), palette, 16, 3, 4, 0.0f, 1, 0));
    EXPECT_EQ(bytesOf(eight, 4), (Bytes{17, 34, 255, 0}));
    // An index past the palette reads as black, never past it.
    const Bytes outside = {200};
    Grey black(RGB2Gray(outside.data(), 1, palette, 16, 3, 1, 0.0f, 1, 0));
    EXPECT_EQ(bytesOf(black, 1), (Bytes{0}));
}

TEST(RGB2Gray, AddlightUntilAPaletteImageHasBeenSeen)
{
    // (90,90,90) and (91,91,91) with light 0.1: the Addlight variant moves
    // both by 25; after a palette conversion only exactly 90 moves.
    const Bytes pixels = {90, 90, 90, 91, 91, 91};
    isExistMultiformat = 0;
    Grey fresh(RGB2Gray(pixels.data(), pixels.size(), nullptr, 0, 5, 2, 0.1f, 1, 0));
    EXPECT_EQ(bytesOf(fresh, 2), (Bytes{115, 116}));
    const Bytes bit = {0x80};
    const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    Grey(RGB2Gray(bit.data(), 1, palette, 2, 1, 1, 0.0f, 1, 0));
    ASSERT_EQ(isExistMultiformat, 1);
    Grey later(RGB2Gray(pixels.data(), pixels.size(), nullptr, 0, 5, 2, 0.1f, 1, 0));
    EXPECT_EQ(bytesOf(later, 2), (Bytes{115, 91}));
}

TEST(RGB2Gray, RefusalsAndOtherFormats)
{
    const Bytes pixels(64, 7);
    EXPECT_EQ(RGB2Gray(pixels.data(), 64, nullptr, 0, 5, 0, 0.0f, 4, 0), nullptr);
    EXPECT_EQ(RGB2Gray(pixels.data(), 64, nullptr, 0, 5, 4, 0.0f, 0, 0), nullptr);
    EXPECT_EQ(RGB2Gray(pixels.data(), 64, nullptr, 0, 5, -4, 0.0f, -4, 0), nullptr);
    Grey four(RGB2Gray(pixels.data(), 64, nullptr, 0, 4, 4, 0.0f, 4, 0));
    EXPECT_EQ(bytesOf(four, 16), Bytes(16, 255));
    Grey unknown(RGB2Gray(nullptr, 0, nullptr, 0, 99, 4, 0.0f, 4, 0));
    EXPECT_EQ(bytesOf(unknown, 16), Bytes(16, 255));
    // A source shorter than its rows need is refused, never read past.
    EXPECT_EQ(RGB2Gray(pixels.data(), 47, nullptr, 0, 5, 4, 0.0f, 4, 0), nullptr);  // 11 < 12 bytes a row
    EXPECT_EQ(RGB2Gray(pixels.data(), 63, nullptr, 0, 6, 4, 0.0f, 4, 0), nullptr);
    EXPECT_EQ(RGB2Gray(pixels.data(), 3, nullptr, 0, 1, 9, 0.0f, 2, 1), nullptr);
    EXPECT_EQ(RGB2Gray(nullptr, 64, nullptr, 0, 5, 4, 0.0f, 4, 0), nullptr);
    // Sizes whose product does not fit: null, no allocation attempted past.
    EXPECT_EQ(RGB2Gray(pixels.data(), UINT64_MAX, nullptr, 0, 5, INT32_MAX, 0.0f, INT32_MAX, 0), nullptr);
}

// A light that is not a finite number counts as 0; a finite light far past
// any grey saturates as a light of 2 or -2 does. Every path that takes the
// light: the value-90 step of 24-bit images (before and after a palette image
// was seen), direct mode, and the greys of a palette.
TEST(RGB2Gray, NonFiniteAndHugeLights)
{
    const Bytes pixels = {90, 90, 90, 200, 10, 10, 91, 91, 91, 30, 120, 240};  // 2 x 2, rows of 6 bytes
    const Bytes bits = {0x80, 0x40};                                          // 2 x 2, 1 bit
    const uint8_t palette[8] = {60, 60, 60, 0, 180, 180, 180, 0};
    struct Path {
        const char *what;
        int32_t multiformat;
        Grey (*convert)(const Bytes &, const Bytes &, const uint8_t *, float);
    };
    const Path paths[] = {
        {"24-bit, value-90 step with its neutrals", 0,
         [](const Bytes &p, const Bytes &, const uint8_t *, float light) {
             return Grey(RGB2Gray(p.data(), p.size(), nullptr, 0, 5, 2, light, 2, 0));
         }},
        {"24-bit after a palette image", 1,
         [](const Bytes &p, const Bytes &, const uint8_t *, float light) {
             return Grey(RGB2Gray(p.data(), p.size(), nullptr, 0, 5, 2, light, 2, 0));
         }},
        {"direct mode", 0,
         [](const Bytes &p, const Bytes &, const uint8_t *, float light) {
             return Grey(RGB2Gray(p.data(), p.size(), nullptr, 0, 5, 2, light, 2, 1));
         }},
        {"palette greys", 0,
         [](const Bytes &, const Bytes &b, const uint8_t *pal, float light) {
             return Grey(RGB2Gray(b.data(), b.size(), pal, 2, 1, 2, light, 2, 0));
         }},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float light, sameAs;
    };
    for (const Path &path : paths) {
        auto grey = [&](float light) {
            isExistMultiformat = path.multiformat;
            return bytesOf(path.convert(pixels, bits, palette, light), 4);
        };
        ASSERT_NE(grey(0.0f), grey(2.0f)) << path.what << ": the light must show";
        for (const Case c : {Case{nan, 0.0f}, Case{inf, 0.0f}, Case{-inf, 0.0f}, Case{-nan, 0.0f},
                             Case{1e30f, 2.0f}, Case{-1e30f, -2.0f}, Case{3.4e38f, 2.0f}}) {
            EXPECT_EQ(grey(c.light), grey(c.sameAs)) << path.what << ", light " << c.light;
        }
    }
    isExistMultiformat = 0;
}

}  // namespace
