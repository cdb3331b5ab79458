// Grey pictures as PNG and JPEG files, for jobs that PAPPL itself turns into
// raster lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

// 8-bit grey, width x height, with a resolution of ppi stored in the file.
void writeGreyPng(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                  unsigned ppi);
void writeGreyJpeg(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                   unsigned ppi);

}  // namespace quill::test
