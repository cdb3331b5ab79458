// Writes and reads CUPS raster streams of 8-bit grey pages with libcups's own
// writer and reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

struct GreyPage {
    unsigned bytesPerLine = 0;
    unsigned height = 0;
    unsigned copies = 1;
    std::vector<uint8_t> pixels;  // bytesPerLine * height, 0 black .. 255 white
};

// Any chunky page: the header fields a reader looks at and the line bytes.
struct RasterPage {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerLine = 0;
    unsigned bitsPerPixel = 8;
    unsigned colorSpace = 0;  // cups_cspace_t; 0 is W
    unsigned copies = 1;
    std::vector<uint8_t> data;  // up to bytesPerLine * height
};

// Writes the pages to path; throws on failure.
void writeGreyRaster(const std::string &path, const std::vector<GreyPage> &pages);
void writeRaster(const std::string &path, const std::vector<RasterPage> &pages);

// Reads every page of a raster stream with libcups's reader, as 8-bit grey
// lines of the header's bytes per line; throws when the file cannot be read.
std::vector<GreyPage> readGreyRaster(const std::string &path);

}  // namespace quill::test
