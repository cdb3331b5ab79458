/*
 * Compresses grey or RGB rows into a JPEG held in memory with libjpeg. The settings are applied in
 * a fixed order: the colour space is set first, then jpeg_set_defaults, which depends on that
 * colour space, then quality, density and progression. writeJpegFile then stores the same bytes in
 * a file.
 */
#include "tests/support/jpeg_writer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

// libjpeg needs FILE and size_t first.
#include <jpeglib.h>

namespace quill::test {

std::vector<uint8_t> jpegBytes(unsigned width, unsigned height, int components, const uint8_t *pixels,
                               const JpegOptions &options)
{
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    unsigned char *out = nullptr;
    // jpeg_mem_dest allocates out and sets size when compression finishes; the buffer is freed
    // after the bytes are copied out.
    unsigned long size = 0;
    jpeg_mem_dest(&jpeg, &out, &size);
    jpeg.image_width = width;
    jpeg.image_height = height;
    jpeg.input_components = components;
    jpeg.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&jpeg);
    // Passing TRUE keeps the quantisation tables within baseline JPEG limits.
    jpeg_set_quality(&jpeg, options.quality, TRUE);
    if (options.ppi) {
        jpeg.density_unit = 1;  // dots per inch
        jpeg.X_density = jpeg.Y_density = static_cast<UINT16>(options.ppi);
    }
    if (options.progressive)
        jpeg_simple_progression(&jpeg);
    jpeg_start_compress(&jpeg, TRUE);
    // One row takes width * components bytes; for example, 100 RGB pixels take 300 bytes.
    const size_t stride = size_t{width} * static_cast<size_t>(components);
    while (jpeg.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + jpeg.next_scanline * stride);
        jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&jpeg);
    std::free(out);
    return bytes;
}

void writeJpegFile(const std::string &path, unsigned width, unsigned height, int components, const uint8_t *pixels,
                   const JpegOptions &options)
{
    const std::vector<uint8_t> bytes = jpegBytes(width, height, components, pixels, options);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that failed to open also fails here, so both cases throw.
    if (!file.flush())
        throw std::runtime_error("cannot write " + path);
}

}  // namespace quill::test
