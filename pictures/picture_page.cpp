#include "pictures/picture_page.h"

#include <cstring>
#include <vector>

namespace quill::pictures {

PageFit pictureFit(size_t width, size_t height, size_t pageWidth, size_t pageHeight, size_t maxTurnedBytes)
{
    const PageFit fit = fitToPage(width, height, pageWidth, pageHeight);
    if (fit.rotated && fit.width > maxTurnedBytes / fit.height)
        return fitToPage(width, height, pageWidth, pageHeight, false);
    return fit;
}

bool picturePage(PictureRows &rows, size_t pageWidth, size_t pageHeight, const PageLines &out, std::string &error,
                 size_t maxTurnedBytes)
{
    const size_t width = rows.width(), height = rows.height();
    const PageFit fit = pictureFit(width, height, pageWidth, pageHeight, maxTurnedBytes);
    // The shrunk picture, upright: a turned one is turned once it is whole.
    const size_t shrunkWidth = fit.rotated ? fit.height : fit.width;
    const size_t shrunkHeight = fit.rotated ? fit.width : fit.height;
    const size_t top = (pageHeight - fit.height) / 2, left = (pageWidth - fit.width) / 2;

    const std::vector<uint8_t> white(pageWidth, 255);
    std::vector<uint8_t> line(pageWidth, 255), source(width), shrunk;
    if (fit.rotated)
        shrunk.resize(shrunkWidth * shrunkHeight);
    size_t kept = 0;
    auto take = [&](const uint8_t *row) {
        if (fit.rotated) {
            std::memcpy(&shrunk[kept++ * shrunkWidth], row, shrunkWidth);
            return;
        }
        std::memcpy(&line[left], row, shrunkWidth);
        out.line(line.data());
    };

    for (size_t y = 0; y < top; y++)
        out.line(white.data());
    RowShrinker shrinker(width, height, shrunkWidth, shrunkHeight);
    for (size_t y = 0; y < height; y++) {
        if ((y & 63) == 0 && out.stop())
            return true;
        if (!rows.next(source.data(), error))
            return false;
        shrinker.push(source.data(), take);
    }
    // Clockwise, as rotateQuarter turns: line y is the shrunk picture's
    // column y read from its bottom row up.
    for (size_t y = 0; fit.rotated && y < shrunkWidth; y++) {
        for (size_t x = 0; x < shrunkHeight; x++)
            line[left + x] = shrunk[(shrunkHeight - 1 - x) * shrunkWidth + y];
        out.line(line.data());
    }
    for (size_t y = top + fit.height; y < pageHeight; y++)
        out.line(white.data());
    return true;
}

}  // namespace quill::pictures
