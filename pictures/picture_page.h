// A picture as the lines of a page: fitted (fitToPage) and centred on white,
// read, shrunk and handed on a row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "pictures/picture_fit.h"
#include "pictures/picture_rows.h"

namespace quill::pictures {

struct PageLines {
    // Each of the page's lines, top to bottom (pageWidth grey bytes).
    std::function<void(const uint8_t *)> line;
    // Asked between rows: true stops the reading.
    std::function<bool()> stop;
};

// A picture turned a quarter is held whole once shrunk: it is turned only
// when that takes at most this many bytes, else it prints upright.
constexpr size_t kMaxTurnedBytes = size_t{16} << 20;

// Sends the page of pageWidth x pageHeight (each at least 1) that holds the
// picture of rows. False with error set when a row cannot be read; lines
// already given stand, the rest are not given. True when every line was
// given or stop asked to stop.
bool picturePage(PictureRows &rows, size_t pageWidth, size_t pageHeight, const PageLines &out, std::string &error,
                 size_t maxTurnedBytes = kMaxTurnedBytes);

// Where the picture lands on such a page (the size printed, turned or not).
PageFit pictureFit(size_t width, size_t height, size_t pageWidth, size_t pageHeight,
                   size_t maxTurnedBytes = kMaxTurnedBytes);

}  // namespace quill::pictures
