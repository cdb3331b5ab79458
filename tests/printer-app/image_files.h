// Grey pictures as PNG and JPEG files, for picture jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quill::test {

// 8-bit grey, width x height, with a resolution of ppi stored in the file.
void writeGreyPng(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                  unsigned ppi);
// One grey, width x height at 300 ppi, written a row at a time: a huge
// picture in a small file.
void writeFlatGreyPng(const std::string &path, unsigned width, unsigned height, uint8_t grey);
void writeGreyJpeg(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &grey,
                   unsigned ppi);

}  // namespace quill::test
