// PNG and JPEG pictures read a row at a time, as grey, from a file: a
// picture of any size costs a few rows of memory. For servers, which must
// not hold a picture a client sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quill::pictures {

// What a picture may be before it is refused, from its header.
struct RowLimits {
    size_t maxSide = 1000000;         // pixels, either way
    size_t maxPixels = size_t{1} << 30;
    size_t maxMemory = 32u << 20;     // the decoder's own (interlaced PNG, progressive JPEG)
};

class PictureRows {
public:
    virtual ~PictureRows() = default;
    size_t width() const { return width_; }
    size_t height() const { return height_; }
    // The next row, top to bottom: width grey bytes (greyOf of each pixel).
    // False with error set (for the user) when the picture is damaged or
    // ends early.
    virtual bool next(uint8_t *grey, std::string &error) = 0;

protected:
    size_t width_ = 0;
    size_t height_ = 0;
};

// Reads the header of the PNG or JPEG picture that file holds (told by its
// first bytes; the file stays the caller's and must outlive the reader).
// Null with error set when it is neither, is damaged, or is beyond limits.
std::unique_ptr<PictureRows> openPictureRows(std::FILE *file, std::string &error, const RowLimits &limits = {});

}  // namespace quill::pictures
