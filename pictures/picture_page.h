// A picture as the lines of a page: sized (fitToPage by default) and
// centred on white, read, scaled and handed on a row at a time.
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

// How a picture is sized to its page, as IPP's print-scaling says: shrunk
// to fit when it is larger than the page, else as it is (automatic, also
// auto-fit); scaled up or down to fit whole (fit); scaled to cover the page,
// its overflow cut evenly from both sides (fill); as it is, one pixel a
// dot, cut to the page when larger (none). Each is turned a quarter when
// that prints it larger (fill: when that cuts less of it; none: when that
// shows more of it). Always centred.
enum class Scaling { automatic, fit, fill, none };

// Where a picture lands: fit is the size it is scaled to, on the page's
// axes (turned or not); crop where the page's view of it starts (0 unless
// it overflows), left and top where that view starts on the page.
struct Placement {
    PageFit fit;
    size_t cropX = 0, cropY = 0;
    size_t left = 0, top = 0;
    size_t visibleWidth() const;
    size_t visibleHeight() const;
    size_t pageWidth = 0, pageHeight = 0;
};

// A picture turned a quarter is held whole once shrunk: it is turned only
// when that takes at most this many bytes, else it prints upright.
constexpr size_t kMaxTurnedBytes = size_t{16} << 20;

// Sends the page of pageWidth x pageHeight (each at least 1) that holds the
// picture of rows. False with error set when a row cannot be read; lines
// already given stand, the rest are not given. True when every line was
// given or stop asked to stop.
bool picturePage(PictureRows &rows, size_t pageWidth, size_t pageHeight, const PageLines &out, std::string &error,
                 size_t maxTurnedBytes = kMaxTurnedBytes, Scaling scaling = Scaling::automatic);

// Where the picture lands on such a page (the size printed, turned or not).
PageFit pictureFit(size_t width, size_t height, size_t pageWidth, size_t pageHeight,
                   size_t maxTurnedBytes = kMaxTurnedBytes);
Placement picturePlacement(size_t width, size_t height, size_t pageWidth, size_t pageHeight, Scaling scaling,
                           size_t maxTurnedBytes = kMaxTurnedBytes);

}  // namespace quill::pictures
