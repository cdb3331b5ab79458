// Fitting a picture to the printer's line: turned a quarter when that
// prints it larger, then scaled. Also while it is read: a picture shrunk row
// by row to fit a page.
#pragma once

#include <functional>
#include <vector>

#include "pictures/picture.h"

namespace quill::pictures {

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

// How a picture of width x height prints on a page of pageWidth x
// pageHeight dots: as it is when it fits, else shrunk to fit keeping its
// proportions (each side rounded, at least 1); turned a quarter (rotated,
// width and height then the turned picture's) when mayTurn and that prints
// it larger.
struct PageFit {
    size_t width = 0;
    size_t height = 0;
    bool rotated = false;
};
PageFit fitToPage(size_t width, size_t height, size_t pageWidth, size_t pageHeight, bool mayTurn = true);

// Shrinks a picture while its rows arrive, holding a few rows of sums: each
// output pixel the average of the source area it covers, the same bytes as
// scaleToWidth gives for the same sizes.
class RowShrinker {
public:
    // From width x height to outWidth x outHeight, each at least 1 and at
    // most the source's.
    RowShrinker(size_t width, size_t height, size_t outWidth, size_t outHeight);

    // The next source row (width bytes); emit gets every output row (of
    // outWidth bytes) that it completes, in order.
    void push(const uint8_t *row, const std::function<void(const uint8_t *)> &emit);

private:
    struct Span {
        size_t first = 0, last = 0;        // source samples covered
        double firstPart = 0, lastPart = 0;  // how much of the end samples
        double weight = 0;
    };
    static Span span(size_t k, size_t inLength, size_t outLength);
    struct Sum {
        Span span;
        std::vector<double> values;
    };

    size_t width_, height_, outWidth_, outHeight_;
    std::vector<Span> columns_;
    std::vector<uint8_t> narrow_;  // the row at the output width
    std::vector<uint8_t> out_;
    std::vector<Sum> open_;        // output rows being summed, oldest first
    size_t nextOut_ = 0;           // the first output row not yet opened
    size_t row_ = 0;
};

}  // namespace quill::pictures
