// JPEG files for tests, written by libjpeg as cameras and editors write them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

struct JpegOptions {
    bool progressive = false;
    int quality = 75;   // libjpeg's default
    unsigned ppi = 0;   // 0: no density in the header
};

// pixels: height rows of width grey (components 1) or RGB (components 3)
// samples.
std::vector<uint8_t> jpegBytes(unsigned width, unsigned height, int components, const uint8_t *pixels,
                               const JpegOptions &options = {});

// The same into a file; throws when it cannot be written.
void writeJpegFile(const std::string &path, unsigned width, unsigned height, int components, const uint8_t *pixels,
                   const JpegOptions &options = {});

}  // namespace quill::test
