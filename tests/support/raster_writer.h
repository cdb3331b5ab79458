// Writes CUPS raster streams of 8-bit grey pages with libcups's own writer.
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

}  // namespace quill::test
