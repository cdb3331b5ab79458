// PWG raster documents for the printer application's tests, written with
// libcups's PWG writer, and the filter's stream for the same document: the
// reference every printed page is held against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/printer_emulator.h"

namespace quill::test {

enum class PwgType { sgray8, black1 };

struct PwgPage {
    PwgType type = PwgType::sgray8;
    unsigned width = 0, height = 0;  // dots, lines at 300 dpi
    std::vector<uint8_t> grey;       // width x height, 0 black .. 255 white (black1: below 128 is black)
};

// Writes the pages as one PWG raster document.
void writePwg(const std::string &path, const std::vector<PwgPage> &pages);

// A page of kind "ramp", "photo" or "text" (tests/support/grey_pages.h).
PwgPage pwgPage(PwgType type, unsigned width, unsigned height, const std::string &kind);

// The filter's stdout for the document with these PPD options, e.g.
// "Darkness=8 PrintSpeed=5 PrintMode=5"; throws when the filter fails.
std::vector<uint8_t> filterStream(const std::string &documentPath, const std::string &options);

// The pages a command stream prints; throws when it does not decode.
std::vector<emulator::Page> decodePages(const std::vector<uint8_t> &stream);

}  // namespace quill::test
