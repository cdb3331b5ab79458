#include "printer-app/printer_icon.h"

#include <png.h>

#include <array>
#include <cmath>

namespace quill::app {

namespace {

struct Colour {
    uint8_t r, g, b;
};

constexpr Colour kBody{0x3b, 0x41, 0x4a};
constexpr Colour kLid{0x5c, 0x64, 0x70};
constexpr Colour kSlot{0x12, 0x14, 0x17};
constexpr Colour kLabel{0xfb, 0xfb, 0xf7};
constexpr Colour kInk{0x1a, 0x1a, 0x1a};
constexpr Colour kLight{0x3c, 0xc8, 0x5a};
constexpr Colour kButton{0x9a, 0xa2, 0xad};

// Inside the rectangle x0..x1, y0..y1 (fractions of the icon) with corners
// rounded by radius.
bool inRoundRect(double x, double y, double x0, double y0, double x1, double y1, double radius)
{
    if (x < x0 || x > x1 || y < y0 || y > y1)
        return false;
    const double cx = std::min(std::max(x, x0 + radius), x1 - radius);
    const double cy = std::min(std::max(y, y0 + radius), y1 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool inCircle(double x, double y, double cx, double cy, double radius)
{
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The colour at (x, y), the topmost shape first; false where the icon is
// transparent.
bool colourAt(double x, double y, Colour &colour)
{
    // The label's barcode: bars of a few widths, fixed so every size draws
    // the same code.
    static constexpr std::array<double, 12> kBars = {0.345, 0.36, 0.375, 0.40, 0.42, 0.445,
                                                     0.475, 0.49, 0.52,  0.55, 0.57, 0.60};
    if (x >= 0.34 && x <= 0.66 && y >= 0.13 && y <= 0.25) {
        for (size_t i = 0; i + 1 < kBars.size(); i += 2) {
            if (x >= kBars[i] && x < kBars[i + 1]) {
                colour = kInk;
                return true;
            }
        }
        if (x >= 0.62 && x < 0.635) {
            colour = kInk;
            return true;
        }
    }
    if (inRoundRect(x, y, 0.28, 0.06, 0.72, 0.37, 0.02)) {
        colour = kLabel;
        return true;
    }
    if (inCircle(x, y, 0.76, 0.72, 0.045)) {
        colour = kLight;
        return true;
    }
    if (inCircle(x, y, 0.25, 0.72, 0.06)) {
        colour = kButton;
        return true;
    }
    if (x >= 0.22 && x <= 0.78 && y >= 0.355 && y <= 0.395) {
        colour = kSlot;
        return true;
    }
    if (inRoundRect(x, y, 0.14, 0.30, 0.86, 0.46, 0.06)) {
        colour = kLid;
        return true;
    }
    if (inRoundRect(x, y, 0.10, 0.34, 0.90, 0.90, 0.09)) {
        colour = kBody;
        return true;
    }
    return false;
}

// Four by four samples a pixel, so edges are smooth at every size.
constexpr int kSamples = 4;

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// One row of the icon, RGBA.
void drawRow(unsigned size, unsigned py, uint8_t *rgba)
{
    for (unsigned px = 0; px < size; px++) {
        unsigned r = 0, g = 0, b = 0, covered = 0;
        for (int sy = 0; sy < kSamples; sy++) {
            for (int sx = 0; sx < kSamples; sx++) {
                Colour colour;
                const double x = (px + (sx + 0.5) / kSamples) / size;
                const double y = (py + (sy + 0.5) / kSamples) / size;
                if (colourAt(x, y, colour)) {
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    covered++;
                }
            }
        }
        uint8_t *out = &rgba[size_t{px} * 4];
        out[0] = out[1] = out[2] = out[3] = 0;
        if (covered) {
            out[0] = static_cast<uint8_t>(r / covered);
            out[1] = static_cast<uint8_t>(g / covered);
            out[2] = static_cast<uint8_t>(b / covered);
            out[3] = static_cast<uint8_t>(covered * 255 / (kSamples * kSamples));
        }
    }
}

}  // namespace

// Drawn a row at a time straight into the PNG: the 512-pixel icon's pixels
// whole would be a megabyte, the largest thing the server ever held.
std::vector<uint8_t> drawPrinterIcon(unsigned size)
{
    std::vector<uint8_t> row(size_t{size} * 4);
    std::vector<uint8_t> png;
    png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = write ? png_create_info_struct(write) : nullptr;
    if (!info) {
        png_destroy_write_struct(&write, nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(write))) {
        png_destroy_write_struct(&write, &info);
        return {};
    }
    png_set_write_fn(write, &png, appendBytes, nullptr);
    png_set_IHDR(write, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(write, info);
    for (unsigned y = 0; y < size; y++) {
        drawRow(size, y, row.data());
        png_write_row(write, row.data());
    }
    png_write_end(write, info);
    png_destroy_write_struct(&write, &info);
    return png;
}

}  // namespace quill::app
