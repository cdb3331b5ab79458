/*
 * Writes 8-bit grey test pictures as PNG files through libpng and as JPEG files through
 * writeJpegFile. Both PNG writers pass a row callback to writePng, which sets up libpng, stores
 * the resolution in pixels per metre and writes rows top to bottom. A file that cannot be opened,
 * or any libpng error, becomes a std::runtime_error naming the path.
 */
#include "tests/printer-app/image_files.h"

#include <png.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "tests/support/jpeg_writer.h"

namespace quill::test {

namespace {

// Rows from row(y), written as they are given. Unfiltered rows of one grey
// deflate to almost nothing.
void writePng(const std::string &path, unsigned width, unsigned height, unsigned ppi, bool filtered,
              const std::function<const uint8_t *(unsigned)> &row)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back here with setjmp returning nonzero, so a failure in
    // any later png_ call also reaches this cleanup and throw.
    if (!file || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (file)
            std::fclose(file);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file);
    if (!filtered)
        png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // pHYs takes pixels per metre: 300 ppi gives 3000000 / 254 = 11811 in integer arithmetic.
    const png_uint_32 perMetre = static_cast<png_uint_32>(ppi * 10000 / 254);
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

}  // namespace

void writeGreyPng(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                  unsigned ppi)
{
    // Row y starts y x width bytes in, so grey must hold at least width x height bytes.
    writePng(path, width, height, ppi, true,
             [&](unsigned y) { return grey.data() + static_cast<size_t>(y) * width; });
}

void writeFlatGreyPng(const std::string &path, unsigned width, unsigned height, uint8_t grey)
{
    const std::vector<uint8_t> row(width, grey);
    // Every y gets the same row buffer, which lives until writePng returns.
    writePng(path, width, height, 300, false, [&](unsigned) { return row.data(); });
}

void writeGreyJpeg(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                   unsigned ppi)
{
    writeJpegFile(path, width, height, 1, grey.data(), {.quality = 95, .ppi = ppi});
}

}  // namespace quill::test
