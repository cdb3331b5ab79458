// Grey test pages (one byte per pixel, 0 black, 255 white), shared by the
// tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quill::test {

// One named grey page with width * height pixels stored row by row, top row first.
struct TestPage {
    std::string name;
    int width;
    int height;
    std::vector<uint8_t> pixels;
};

// Shows a page as "name WxH", so a failing parameterised googletest case names the page instead of
// dumping its pixel bytes.
inline void PrintTo(const TestPage &page, std::ostream *os)
{
    *os << page.name << " " << page.width << "x" << page.height;
}

// Left to right from black to white, every level present.
inline std::vector<uint8_t> greyRamp(int width, int height)
{
    // Each column gets x * 255 / (width - 1). With width 3 the columns are 0, 127 and 255; with
    // width 1 every pixel is 0.
    std::vector<uint8_t> page(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            page[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0);
    return page;
}

// Photo-like: a smooth field of gradients and soft discs with a little grain.
inline std::vector<uint8_t> greyPhoto(int width, int height, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Disc {
        double x, y, r, tone;
    };
    std::vector<Disc> discs;
    // Ten discs, each with a centre on the page, a radius of 5 to 30 percent of the width and a
    // tone from 0 to 1.
    for (int i = 0; i < 10; i++)
        discs.push_back({unit(rng) * width, unit(rng) * height, (0.05 + 0.25 * unit(rng)) * width, unit(rng)});
    std::vector<uint8_t> page(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double g = 0.5 + 0.45 * std::sin(x * 0.01 + y * 0.004);
            for (const Disc &d : discs) {
                const double dist = std::hypot(x - d.x, y - d.y) / d.r;
                // Inside a disc the grey moves towards the disc's tone as dist falls: at the
                // centre it is the tone, at the rim it is unchanged. Later discs blend over
                // earlier ones.
                if (dist < 1)
                    g = g * dist + d.tone * (1 - dist);
            }
            // Grain of up to ±0.02 is drawn per pixel in row order, so a seed reproduces the same
            // page only at the same size.
            g += (unit(rng) - 0.5) * 0.04;
            page[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(std::lround(std::clamp(g, 0.0, 1.0) * 255));
        }
    }
    return page;
}

// Text-like: rows of dark strokes with soft edges on white.
inline std::vector<uint8_t> greyText(int width, int height, unsigned seed = 2)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> page(static_cast<size_t>(width) * height, 255);
    const int lineHeight = 24;
    // Lines are 16 rows tall and start every 24 rows from row 4. Only lines that fit fully above
    // the bottom edge are drawn.
    for (int top = 4; top + 16 < height; top += lineHeight) {
        for (int x = 4; x + 10 < width;) {
            const int glyph = 6 + static_cast<int>(rng() % 8);
            for (int y = top; y < top + 16; y++) {
                for (int dx = 0; dx < glyph && x + dx < width; dx++) {
                    // Stroke pixels are the first two and last two columns of a glyph, plus rows
                    // 0, 1, 7, 8, 14 and 15 of the line. Those rows come from (y - top) % 7 < 2.
                    const bool stroke = dx < 2 || dx >= glyph - 2 || (y - top) % 7 < 2;
                    if (stroke)
                        page[static_cast<size_t>(y) * width + x + dx] = static_cast<uint8_t>(rng() % 40);
                    else if (dx == 2 || dx == glyph - 3)
                        page[static_cast<size_t>(y) * width + x + dx] = static_cast<uint8_t>(150 + rng() % 80);
                }
            }
            // The gap to the next glyph is 3 to 8 pixels.
            x += glyph + 3 + static_cast<int>(rng() % 6);
        }
    }
    return page;
}

// Every byte takes the low 8 bits of one mt19937 draw, so every level is about equally likely.
inline std::vector<uint8_t> greyNoise(int width, int height, unsigned seed = 3)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> page(static_cast<size_t>(width) * height);
    for (auto &p : page)
        p = static_cast<uint8_t>(rng());
    return page;
}

}  // namespace quill::test
