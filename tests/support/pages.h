// Packed one-bit test pages, shared by the tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace quill::test {

// A photo-like page: a smooth grey field (gradients and soft discs) dithered
// with Floyd-Steinberg error diffusion, packed MSB first, 1 = black.
inline std::vector<uint8_t> ditheredPage(int width, int height, unsigned seed = 1)
{
    // Twelve discs are placed with radii of 5 to 25 percent of the width, and tones are blended
    // over a slow sine field, as in the grey photo page.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    struct Disc {
        double x, y, r, tone;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 12; i++)
        discs.push_back({unit(rng) * width, unit(rng) * height, (0.05 + 0.2 * unit(rng)) * width, unit(rng)});

    std::vector<float> grey(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double g = 0.5 + 0.4 * std::sin(x * 0.004 + y * 0.002);
            for (const Disc &d : discs) {
                double dist = std::hypot(x - d.x, y - d.y) / d.r;
                if (dist < 1)
                    g = g * dist + d.tone * (1 - dist);
            }
            grey[static_cast<size_t>(y) * width + x] = static_cast<float>(g);
        }
    }
    // Each packed row takes width / 8 bytes and starts all white (0).
    std::vector<uint8_t> packed(static_cast<size_t>(width / 8) * height, 0);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            size_t at = static_cast<size_t>(y) * width + x;
            float old = grey[at];
            // Each pixel thresholds at 0.5. The error is pushed to pixels not yet visited: 7/16 to
            // the right, 3/16 below left, 5/16 below and 1/16 below right. For example, 0.7
            // becomes white with error -0.3, so the right neighbour loses 0.13125.
            float value = old < 0.5f ? 0.0f : 1.0f;
            float err = old - value;
            if (value == 0.0f)
                packed[static_cast<size_t>(y) * (width / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            if (x + 1 < width)
                grey[at + 1] += err * 7 / 16;
            if (y + 1 < height) {
                if (x > 0)
                    grey[at + width - 1] += err * 3 / 16;
                grey[at + width] += err * 5 / 16;
                if (x + 1 < width)
                    grey[at + width + 1] += err * 1 / 16;
            }
        }
    }
    return packed;
}

// Each byte is the low 8 bits of one mt19937 draw, so equal seeds give equal bytes.
inline std::vector<uint8_t> randomBytes(size_t length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(length);
    for (auto &b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

}  // namespace quill::test
