// The print path exactly as the printer's contract walks it, kept simple and
// slow: expand the grey page to four bytes per pixel, convert to grey, dither
// pixel by pixel through packed 32-bit values, pack at 142. Tests and the
// benchmark hold the fast path against it.
#ifndef QUILL_TESTS_IMAGING_LITERAL_PRINT_H
#define QUILL_TESTS_IMAGING_LITERAL_PRINT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::literal {

inline uint8_t clamp(int32_t v)
{
    return static_cast<uint8_t>(v > 255 ? 255 : v < 0 ? 0 : v);
}

// Four-byte pixels (alpha, red, green, blue), converted and optionally
// dithered in place, then packed into rows of (width + 7) / 8 bytes.
inline std::vector<uint8_t> printFourBytePixels(std::vector<uint8_t> image, int width, int height, bool ditherOn,
                                                bool invert)
{
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; i++) {
        uint8_t *p = &image[4 * i];
        const double grey = 0.3 * p[1] + 0.59 * p[2];
        p[1] = p[2] = p[3] = static_cast<uint8_t>(grey + 0.11 * p[3]);
    }
    if (ditherOn) {
        auto get = [&](int row, int col, const int32_t err[3], float factor) -> uint32_t {
            if (row < 0 || col < 0 || row >= height || col >= width)
                return 0xFFFFFFFFu;
            const uint8_t *p = &image[4 * (static_cast<size_t>(row) * width + col)];
            uint32_t v = p[0];
            for (int c = 0; c < 3; c++) {
                const int byte = 3 - c;
                v |= static_cast<uint32_t>(clamp(p[byte] + static_cast<int32_t>(factor * static_cast<float>(err[c]))))
                     << (8 * byte);
            }
            return v;
        };
        auto set = [&](int row, int col, uint32_t v) {
            if (row < 0 || col < 0 || row >= height || col >= width)
                return;
            uint8_t *p = &image[4 * (static_cast<size_t>(row) * width + col)];
            for (int b = 0; b < 4; b++)
                p[b] = static_cast<uint8_t>(v >> (8 * b));
        };
        for (size_t i = 0; i < n; i++) {
            const int y = static_cast<int>(i / width), x = static_cast<int>(i % width);
            const uint8_t *p = &image[4 * i];
            const double a = p[3], b = p[2], c = p[1];
            const auto black = static_cast<int64_t>(a * a + b * b + c * c);
            const auto white = static_cast<int64_t>((255 - a) * (255 - a) + (255 - b) * (255 - b) + (255 - c) * (255 - c));
            const bool isWhite = white <= black;
            const int32_t err[3] = {p[3] - (isWhite ? 255 : 0), p[2] - (isWhite ? 255 : 0), p[1] - (isWhite ? 255 : 0)};
            set(y, x, isWhite ? 0xFFFFFFFFu : 0x000000FFu);
            const struct {
                int dx, dy;
                float f;
            } shares[] = {{1, 0, 0.4375f}, {0, 1, 0.3125f}, {-1, 1, 0.1875f}, {1, 1, 0.0625f}};
            for (const auto &s : shares) {
                const int ny = y + s.dy, nx = x + s.dx;
                if (ny < height && nx >= 0 && nx < width)
                    set(ny, nx, get(ny, nx, err, s.f));
            }
        }
    }
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> out(rowBytes * height, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if (image[4 * (static_cast<size_t>(y) * width + x) + 1] <= 142)
                out[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    if (invert)
        for (uint8_t &b : out)
            b = static_cast<uint8_t>(~b);
    return out;
}

// driveGetDataFromGrayImage's road: all four bytes of each pixel set to grey.
inline std::vector<uint8_t> printGreyPage(const std::vector<uint8_t> &grey, int width, int height)
{
    std::vector<uint8_t> expanded(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); i++)
        for (int b = 0; b < 4; b++)
            expanded[4 * i + b] = grey[i];
    return printFourBytePixels(std::move(expanded), width, height, true, false);
}

}  // namespace quill::literal

#endif
