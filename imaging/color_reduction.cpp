/*
 * Reduces four-byte pixels and grey images to one bit per pixel. On the plain print path, gray
 * fills bytes 1 to 3 with grey. Then dither pushes each pixel's error onto four neighbours, using
 * getNearstColor, getPixel and setPixel, and grayRGBA2SingleColor packs the result by threshold.
 * Gray2SingleColor instead allocates a bitmap filled with 0xFF and picks one of five methods. Each
 * method hands writeBitmap a predicate saying whether pixel (x, y) is dark.
 */
#include "imaging/color_reduction.h"

#include <cstdlib>
#include <cstring>

#include "imaging/pixels.h"

extern "C" {

// The Bayer index matrices from (0, 2 / 3, 1) by M(2n) = (4M, 4M + 2 / 4M + 3,
// 4M + 1).
const int32_t Floyd4x4[4][4] = {
    {0, 8, 2, 10},
    {12, 4, 14, 6},
    {3, 11, 1, 9},
    {15, 7, 13, 5},
};
const int32_t Floyd8x8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
};
const int32_t Floyd16x16[16][16] = {
    {0, 128, 32, 160, 8, 136, 40, 168, 2, 130, 34, 162, 10, 138, 42, 170},
    {192, 64, 224, 96, 200, 72, 232, 104, 194, 66, 226, 98, 202, 74, 234, 106},
    {48, 176, 16, 144, 56, 184, 24, 152, 50, 178, 18, 146, 58, 186, 26, 154},
    {240, 112, 208, 80, 248, 120, 216, 88, 242, 114, 210, 82, 250, 122, 218, 90},
    {12, 140, 44, 172, 4, 132, 36, 164, 14, 142, 46, 174, 6, 134, 38, 166},
    {204, 76, 236, 108, 196, 68, 228, 100, 206, 78, 238, 110, 198, 70, 230, 102},
    {60, 188, 28, 156, 52, 180, 20, 148, 62, 190, 30, 158, 54, 182, 22, 150},
    {252, 124, 220, 92, 244, 116, 212, 84, 254, 126, 222, 94, 246, 118, 214, 86},
    {3, 131, 35, 163, 11, 139, 43, 171, 1, 129, 33, 161, 9, 137, 41, 169},
    {195, 67, 227, 99, 203, 75, 235, 107, 193, 65, 225, 97, 201, 73, 233, 105},
    {51, 179, 19, 147, 59, 187, 27, 155, 49, 177, 17, 145, 57, 185, 25, 153},
    {243, 115, 211, 83, 251, 123, 219, 91, 241, 113, 209, 81, 249, 121, 217, 89},
    {15, 143, 47, 175, 7, 135, 39, 167, 13, 141, 45, 173, 5, 133, 37, 165},
    {207, 79, 239, 111, 199, 71, 231, 103, 205, 77, 237, 109, 197, 69, 229, 101},
    {63, 191, 31, 159, 55, 183, 23, 151, 61, 189, 29, 157, 53, 181, 21, 149},
    {254, 127, 223, 95, 247, 119, 215, 87, 253, 125, 221, 93, 245, 117, 213, 85},
};

}  // extern "C"

namespace {

// Gray2SingleColorTSC and grayRGBA2SingleColor treat a grey at or below 142 as dark. The nibble
// method compares against 127 with a strict less-than, so a grey of 127 stays white there.
constexpr uint8_t kTscThreshold = 142;
constexpr uint8_t kNibbleThreshold = 127;

// BitmapFocuse's clustered-dot thresholds.
constexpr uint8_t kClusteredDots[8][8] = {
    {24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},   {22, 6, 4, 16, 43, 57, 63, 53},
    {30, 20, 18, 28, 33, 41, 55, 39}, {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
    {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29},
};

bool inside(int32_t width, int32_t height, int32_t row, int32_t column)
{
    // Row and column are signed, so a neighbour at -1 (from dither's below-left share) is rejected
    // here instead of wrapping to a huge index.
    return row >= 0 && column >= 0 && row < height && column < width;
}

size_t pixelOffset(int32_t width, int32_t row, int32_t column)
{
    // Each pixel takes four bytes, rows follow one another, and the size_t casts keep row * width
    // from being computed in 32 bits.
    return (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)) * 4;
}

// Stride of the aligned bitmap: whole 32-bit words per row.
int32_t alignedStride(int32_t width)
{
    // Example: width 100 gives 131 / 32 = 4 words, or 16 bytes, of which 13 hold pixels and 3 are
    // padding. The 64-bit addition keeps a width near INT32_MAX from overflowing before the
    // division.
    return static_cast<int32_t>(4 * ((static_cast<int64_t>(width) + 31) / 32));
}

// Writes the bitmap rows: pixel bytes hold 1 for every dark pixel (the clear-
// then-complement walk ends there), the row padding keeps its 0xFF. Nothing
// without the grey image that dark reads or without out.
template <class Dark>
int32_t writeBitmap(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out, Dark dark)
{
    if (!grey || !out || width <= 0 || height <= 0)
        return 0;
    // The stride used here must match the one Gray2SingleColor allocated with, or rows would
    // overlap or leave gaps.
    const int32_t stride = alignedStride(width);
    for (int32_t y = 0; y < height; y++) {
        uint8_t *row = out + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int32_t x0 = 0; x0 < width; x0 += 8) {
            // Each byte starts at zero and is stored whole. So the bits past width in a row's last
            // used byte end up 0, while whole padding bytes keep the caller's 0xFF. Pixel x lands
            // in bit 7 - x % 8.
            uint8_t byte = 0;
            for (int32_t x = x0; x < width && x < x0 + 8; x++)
                if (dark(x, y))
                    byte |= static_cast<uint8_t>(0x80 >> (x & 7));
            row[x0 / 8] = byte;
        }
    }
    return stride;
}

size_t index(int32_t width, int32_t x, int32_t y)
{
    // Grey images have one byte per pixel, unlike pixelOffset's four.
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

}  // namespace

extern "C" {

uint8_t Clamp(int32_t value)
{
    return static_cast<uint8_t>(value > 255 ? 255 : value < 0 ? 0 : value);
}

int32_t gray(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst)
{
    // Height is returned even when nothing is converted, so the result never signals a bad
    // argument.
    if (!src || !dst || width <= 0 || height <= 0)
        return height;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p = src + 4 * i;
        // The grey is computed before any byte of q is written, which is why src and dst may be
        // one buffer.
        const uint8_t grey = quill::greyOf(p[1], p[2], p[3]);
        uint8_t *q = dst + 4 * i;
        q[0] = p[0];
        q[1] = q[2] = q[3] = grey;
    }
    return height;
}

int32_t getNearstColor(uint8_t a, uint8_t b, uint8_t c)
{
    const double da = a, db = b, dc = c;
    const auto toBlack = static_cast<int64_t>(da * da + db * db + dc * dc);
    const auto toWhite =
        static_cast<int64_t>((255.0 - da) * (255.0 - da) + (255.0 - db) * (255.0 - db) + (255.0 - dc) * (255.0 - dc));
    // Compares squared distances to (0, 0, 0) and (255, 255, 255). Example: (128, 128, 128) gives
    // toBlack 49152 and toWhite 48387, so the result is 1; (127, 127, 127) gives the reverse, so
    // 0.
    return toWhite <= toBlack ? 1 : 0;
}

uint32_t getPixel(const uint8_t *image, int32_t width, int32_t height, int32_t row, int32_t column,
                  const DitherError *error, float factor)
{
    if (!image || !error || !inside(width, height, row, column))
        return 0xFFFFFFFFu;
    const uint8_t *p = image + pixelOffset(width, row, column);
    // Example: a byte of 100 made black has error 100. With factor 0.4375, a right neighbour of 50
    // becomes 50 + trunc(43.75) = 93.
    const uint32_t b3 = Clamp(p[3] + static_cast<int32_t>(factor * static_cast<float>(error->error3)));
    const uint32_t b2 = Clamp(p[2] + static_cast<int32_t>(factor * static_cast<float>(error->error2)));
    const uint32_t b1 = Clamp(p[1] + static_cast<int32_t>(factor * static_cast<float>(error->error1)));
    return b3 << 24 | b2 << 16 | b1 << 8 | p[0];
}

void setPixel(uint8_t *image, int32_t width, int32_t height, int32_t row, int32_t column, uint32_t value)
{
    if (!image || !inside(width, height, row, column))
        return;
    uint8_t *p = image + pixelOffset(width, row, column);
    // This unpacks getPixel's layout: the low byte goes to byte 0.
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

void dither(const uint8_t *src, int32_t width, int32_t height, uint8_t *dst)
{
    if (!src || !dst || width <= 0 || height <= 0)
        return;
    struct Share {
        int32_t dx, dy;
        float factor;
    };
    // Shares of 7, 5, 3 and 1 sixteenths go right, below, below-left and below-right, in that
    // order.
    static constexpr Share kShares[] = {{1, 0, 0.4375f}, {0, 1, 0.3125f}, {-1, 1, 0.1875f}, {1, 1, 0.0625f}};
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; i++) {
        const auto y = static_cast<int32_t>(i / static_cast<size_t>(width));
        const auto x = static_cast<int32_t>(i % static_cast<size_t>(width));
        const uint8_t *p = src + 4 * i;
        const uint8_t b3 = p[3], b2 = p[2], b1 = p[1];
        const bool white = getNearstColor(b3, b2, b1) == 1;
        // Black is 0x000000FF, so byte 0 becomes 255 and bytes 1 to 3 become 0, whatever byte 0
        // held before.
        setPixel(dst, width, height, y, x, white ? 0xFFFFFFFFu : 0x000000FFu);
        const int32_t base = white ? 255 : 0;
        // A pixel made white has zero or negative error; one made black has zero or positive
        // error.
        const DitherError error{b3 - base, b2 - base, b1 - base};
        for (const Share &share : kShares) {
            // Each neighbour's new value comes from src's current bytes plus this share. Errors
            // therefore accumulate over several pixels only when src and dst are the same buffer.
            const uint32_t value = getPixel(src, width, height, y + share.dy, x + share.dx, &error, share.factor);
            if (inside(width, height, y + share.dy, x + share.dx))
                setPixel(dst, width, height, y + share.dy, x + share.dx, value);
        }
    }
}

int32_t grayRGBA2SingleColor(const uint8_t *src, int32_t width, int32_t height, uint8_t *out)
{
    if (!src || !out || width <= 0 || height <= 0)
        return 0;
    // Rows here are whole bytes, not the 32-bit words of Gray2SingleColor.
    const size_t rowLength = (static_cast<size_t>(width) + 7) / 8;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            if (src[pixelOffset(width, y, x) + 1] <= kTscThreshold)
                out[static_cast<size_t>(y) * rowLength + static_cast<size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80 >> (x & 7));
    return static_cast<int32_t>(rowLength);
}

int32_t Gray2SingleColorTSC(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out)
{
    return writeBitmap(grey, width, height, out,
                       [&](int32_t x, int32_t y) { return grey[index(width, x, y)] <= kTscThreshold; });
}

int32_t BitmapDiffuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out)
{
    // The Bayer matrix read transposed.
    return writeBitmap(grey, width, height, out, [&](int32_t x, int32_t y) {
        // grey / 4 maps 0..255 onto 0..63. A grey of 255 (63) never prints, and a cell holding 0
        // never prints.
        return grey[index(width, x, y)] / 4 < Floyd8x8[x % 8][y % 8];
    });
}

int32_t wartermarkBitmapDiffuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out)
{
    // Gives the same bitmap as type 2.
    return BitmapDiffuse(grey, width, height, out);
}

int32_t BitmapFocuse(const uint8_t *grey, int32_t width, int32_t height, uint8_t *out)
{
    return writeBitmap(grey, width, height, out, [&](int32_t x, int32_t y) {
        // As in BitmapDiffuse, a pixel prints where grey / 4 is below its cell's value, but this
        // table is read row-major, [y][x].
        return grey[index(width, x, y)] / 4 < kClusteredDots[y % 8][x % 8];
    });
}

int32_t BitmapNibbleDiffuse(uint8_t *grey, int32_t width, int32_t height, uint8_t *out)
{
    if (!grey || !out || width <= 0 || height <= 0)
        return 0;
    // Spread the low four bits of every other pixel pair over its neighbours,
    // on every other row; additions wrap like the bytes they land in.
    for (int32_t y = 0; y < height - 1; y += 2) {
        // x stops before width - 2 so that x + 2 stays in the row. Rows are taken in pairs, and an
        // odd height leaves the last row unspread.
        for (int32_t x = 0; x < width - 2;) {
            // Example: a pixel x + 1 of 47 gives e = 15. The pixel to its right gains 13, and the
            // row below gains 5, 9 and 1 at x, x + 1 and x + 2; x then advances by 4. A zero
            // nibble advances x by one only.
            const int32_t e = grey[index(width, x + 1, y)] % 16;
            if (e == 0) {
                x++;
                continue;
            }
            grey[index(width, x + 2, y)] += static_cast<uint8_t>(7 * e / 8);
            grey[index(width, x, y + 1)] += static_cast<uint8_t>(3 * e / 8);
            grey[index(width, x + 1, y + 1)] += static_cast<uint8_t>(5 * e / 8);
            grey[index(width, x + 2, y + 1)] += static_cast<uint8_t>(e / 8);
            x += 4;
        }
    }
    return writeBitmap(grey, width, height, out,
                       [&](int32_t x, int32_t y) { return grey[index(width, x, y)] < kNibbleThreshold; });
}

uint8_t *Gray2SingleColor(uint8_t *grey, void *reserved, int32_t width, int32_t height, int32_t type)
{
    (void)reserved;
    if (!grey || width <= 0 || height <= 0)
        return nullptr;
    // The size is the stride times height, with each row padded to whole 32-bit words.
    const size_t size = static_cast<size_t>(alignedStride(width)) * static_cast<size_t>(height);
    auto *out = static_cast<uint8_t *>(std::malloc(size));
    if (!out)
        return nullptr;
    // writeBitmap overwrites only the bytes that hold pixels, so this fill is what the padding
    // bytes keep.
    std::memset(out, 0xFF, size);
    // Types 0, 1 and any unlisted value use the threshold method. The methods' returned stride is
    // not needed here, and type 4 changes grey in place.
    switch (type) {
    case -1:
        wartermarkBitmapDiffuse(grey, width, height, out);
        break;
    case 2:
        BitmapDiffuse(grey, width, height, out);
        break;
    case 3:
        BitmapFocuse(grey, width, height, out);
        break;
    case 4:
        BitmapNibbleDiffuse(grey, width, height, out);
        break;
    default:
        Gray2SingleColorTSC(grey, width, height, out);
        break;
    }
    return out;
}

}  // extern "C"
