// Fitting a picture to the printer's line: turned a quarter when that
// prints it larger, then scaled.
#pragma once

#include "pictures/picture.h"

namespace quill::ctl {

// True when a picture of width x height, shrunk to fit a line of `line`
// dots on paper of any length, prints larger turned a quarter: when it is
// wider than the line and wider than tall. A picture that fits stays as it
// is.
bool rotationFitsBetter(size_t width, size_t height, size_t line);

// The picture turned a quarter clockwise (its left edge becomes the top).
Picture rotateQuarter(const Picture &picture);

// The picture scaled to width dots, keeping its proportions (height rounded,
// at least 1): each output dot the average of the source area it covers.
// An empty picture when width is 0.
Picture scaleToWidth(const Picture &picture, size_t width);

}  // namespace quill::ctl
