// Pictures from files, as grey pages: PNG (libpng), JPEG (libjpeg), PBM/PGM/
// PPM (read here) and PDF (rendered by Ghostscript when it is installed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quill::pictures {

// One page: width x height grey bytes, rows top to bottom, 0 black to 255
// white.
struct Picture {
    size_t width = 0;
    size_t height = 0;
    std::vector<uint8_t> grey;
};

// The grey byte of a pixel as a raster would carry it: a grey pixel keeps
// its value; a colour one gets the byte that the print path (mode 5) reads
// as the library's grey of that colour (0.3 red + 0.59 green + 0.11 blue,
// truncated), so it dithers as getPrintImageData dithers it. Transparent
// pixels are laid on white.
uint8_t greyOf(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255);

// Decodes a PNG, JPEG or PBM/PGM/PPM picture held in memory. False with a
// message for the user for anything else or a damaged picture.
bool decodePicture(const uint8_t *data, size_t size, Picture &picture, std::string &error);

// Reads every page of the file at path (one for pictures, one per page for
// PDF, rendered at dpi dots per inch), telling the format by its first
// bytes. False with a message for the user when the file cannot be read,
// is no supported format, or is damaged.
bool loadPictures(const std::string &path, uint32_t dpi, std::vector<Picture> &pages, std::string &error);

}  // namespace quill::pictures
