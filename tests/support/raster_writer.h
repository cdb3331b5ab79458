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

// Writes the pages to path; throws on failure.
void writeGreyRaster(const std::string &path, const std::vector<GreyPage> &pages);

// Reads every page of a raster stream with libcups's reader, as 8-bit grey
// lines of the header's bytes per line; throws when the file cannot be read.
std::vector<GreyPage> readGreyRaster(const std::string &path);

}  // namespace quill::test
