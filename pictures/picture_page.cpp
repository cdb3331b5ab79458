/*
 * Lays a picture on a page and streams the page's lines. picturePlacement chooses the scaled size,
 * whether to turn the picture, the centred margins and the crop of any overflow, and picturePage
 * follows that placement. Source rows from PictureRows pass through a RowShrinker, which averages
 * down to at most the source size. Each shrunk row is then repeated, and its columns picked by
 * nearest pixel, to reach the scaled size, keeping only the window that the page shows. An upright
 * window goes straight out as lines between white margins. A turned window is first held whole,
 * then turned as its lines are sent after the last source row.
 */
#include "pictures/picture_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quill::pictures {

PageFit pictureFit(size_t width, size_t height, size_t pageWidth, size_t pageHeight, size_t maxTurnedBytes)
{
    const PageFit fit = fitToPage(width, height, pageWidth, pageHeight);
    // A turned picture is held whole once scaled. When its area exceeds maxTurnedBytes, it is
    // fitted upright instead; the test divides rather than multiplies, so the product cannot
    // overflow.
    if (fit.rotated && fit.width > maxTurnedBytes / fit.height)
        return fitToPage(width, height, pageWidth, pageHeight, false);
    return fit;
}

size_t Placement::visibleWidth() const
{
    // The page shows at most its own width of an overflowing picture.
    return std::min(fit.width, pageWidth);
}

size_t Placement::visibleHeight() const
{
    return std::min(fit.height, pageHeight);
}

namespace {

// width x height scaled by the larger (cover) or smaller (fit) of the
// page's ratios, each side rounded, at least 1; a covering side at least
// the page's.
PageFit scaled(size_t width, size_t height, size_t pageWidth, size_t pageHeight, bool cover)
{
    // Example: 400 x 300 on 800 x 800 gives ratios 2 and 2.67. Fit scales by 2 to 800 x 600; cover
    // scales by 2.67 to 1067 x 800.
    const double across = static_cast<double>(pageWidth) / static_cast<double>(width);
    const double down = static_cast<double>(pageHeight) / static_cast<double>(height);
    const double scale = cover ? std::max(across, down) : std::min(across, down);
    auto side = [scale, cover](size_t length, size_t page) {
        const size_t rounded = std::max<size_t>(1, static_cast<size_t>(std::round(static_cast<double>(length) * scale)));
        // Covering sides are raised to the page's so rounding leaves no white edge; fitting sides
        // are capped so rounding never overflows the page.
        return cover ? std::max(rounded, page) : std::min(rounded, page);
    };
    return {side(width, pageWidth), side(height, pageHeight), false};
}

PageFit sized(size_t width, size_t height, size_t pageWidth, size_t pageHeight, Scaling scaling)
{
    switch (scaling) {
    case Scaling::fit:
        return scaled(width, height, pageWidth, pageHeight, false);
    case Scaling::fill:
        return scaled(width, height, pageWidth, pageHeight, true);
    case Scaling::none:
        return {width, height, false};
    default:
        // Any other value: shrunk only when larger than the page, without turning.
        return fitToPage(width, height, pageWidth, pageHeight, false);
    }
}

}  // namespace

Placement picturePlacement(size_t width, size_t height, size_t pageWidth, size_t pageHeight, Scaling scaling,
                           size_t maxTurnedBytes)
{
    Placement place;
    place.pageWidth = pageWidth;
    place.pageHeight = pageHeight;
    // Automatic sizing and its turning rule come from pictureFit.
    if (scaling == Scaling::automatic) {
        place.fit = pictureFit(width, height, pageWidth, pageHeight, maxTurnedBytes);
    } else {
        const PageFit upright = sized(width, height, pageWidth, pageHeight, scaling);
        // The turned candidate is sized from swapped sides, so its width and height are already on
        // the page's axes.
        PageFit turned = sized(height, width, pageWidth, pageHeight, scaling);
        turned.rotated = true;
        // The pixels of a candidate that fall on the page, after any crop.
        auto shown = [&](const PageFit &fit) {
            return std::min(fit.width, pageWidth) * std::min(fit.height, pageHeight);
        };
        bool turn = false;
        // Fit turns for a larger picture, fill for a smaller one (less overflow cut off), and none
        // for more of the picture shown; ties stay upright.
        if (scaling == Scaling::fit)
            turn = turned.width * turned.height > upright.width * upright.height;
        else if (scaling == Scaling::fill)
            turn = static_cast<double>(turned.width) * static_cast<double>(turned.height) <
                   static_cast<double>(upright.width) * static_cast<double>(upright.height);
        else
            turn = shown(turned) > shown(upright);
        // A turned picture is held once scaled: only its part on the page.
        if (turn && shown(turned) > maxTurnedBytes)
            turn = false;
        place.fit = turn ? turned : upright;
    }
    const PageFit &fit = place.fit;
    // Overflow is cut evenly: a 1067-wide picture on an 800-wide page starts its view at column
    // 133.
    place.cropX = fit.width > pageWidth ? (fit.width - pageWidth) / 2 : 0;
    place.cropY = fit.height > pageHeight ? (fit.height - pageHeight) / 2 : 0;
    place.left = fit.width < pageWidth ? (pageWidth - fit.width) / 2 : 0;
    place.top = fit.height < pageHeight ? (pageHeight - fit.height) / 2 : 0;
    return place;
}

bool picturePage(PictureRows &rows, size_t pageWidth, size_t pageHeight, const PageLines &out, std::string &error,
                 size_t maxTurnedBytes, Scaling scaling)
{
    const size_t width = rows.width(), height = rows.height();
    const Placement place = picturePlacement(width, height, pageWidth, pageHeight, scaling, maxTurnedBytes);
    const PageFit &fit = place.fit;
    const size_t visibleWidth = place.visibleWidth(), visibleHeight = place.visibleHeight();
    // The picture scaled, upright (a turned one is turned once its part on
    // the page is held), and the window of it that the page shows.
    const size_t scaledWidth = fit.rotated ? fit.height : fit.width;
    const size_t scaledHeight = fit.rotated ? fit.width : fit.height;
    // Clockwise, as rotateQuarter turns: the page's column X is the upright
    // picture's row scaledHeight - 1 - X, its line Y the upright column Y.
    const size_t windowX = fit.rotated ? place.cropY : place.cropX;
    const size_t windowWidth = fit.rotated ? visibleHeight : visibleWidth;
    // Page columns cropX to cropX + visibleWidth - 1 are upright rows scaledHeight - 1 - cropX
    // down to scaledHeight - cropX - visibleWidth, and the window starts at the last of these.
    const size_t windowY = fit.rotated ? scaledHeight - place.cropX - visibleWidth : place.cropY;
    const size_t windowHeight = fit.rotated ? visibleWidth : visibleHeight;

    // Shrunk by averaging, then (never at once on one axis) enlarged by
    // repeating the nearest pixel.
    const size_t shrunkWidth = std::min(scaledWidth, width), shrunkHeight = std::min(scaledHeight, height);
    std::vector<size_t> columns(windowWidth);
    for (size_t i = 0; i < windowWidth; i++) {
        const size_t x = windowX + i;
        // The nearest shrunk column to the centre of scaled column x, floor((x + 0.5) * shrunk /
        // scaled). Scaling 3 up to 6 maps columns 0 to 5 onto 0, 0, 1, 1, 2, 2.
        columns[i] = scaledWidth == shrunkWidth ? x : (2 * x + 1) * shrunkWidth / (2 * scaledWidth);
    }
    // The first scaled row that shrunk row r gives.
    auto firstRow = [&](size_t r) {
        // Row 0 returns 0 directly, because the formula below would subtract shrunkHeight from 0
        // in unsigned arithmetic.
        if (scaledHeight == shrunkHeight || r == 0)
            return r;
        // The smallest scaled row whose nearest shrunk row is r, the ceiling of (2r * scaled -
        // shrunk) / (2 * shrunk). Scaling 3 up to 6, rows 1 and 2 start at 2 and 4, and r = 3
        // gives 6, the scaled height.
        return (2 * r * scaledHeight - shrunkHeight + 2 * shrunkHeight - 1) / (2 * shrunkHeight);
    };

    const std::vector<uint8_t> white(pageWidth, 255);
    // line stays white outside the window, since only its window part is overwritten.
    std::vector<uint8_t> line(pageWidth, 255), source(width), window(windowWidth), held;
    // A turned window is held whole: windowHeight upright rows of windowWidth bytes each.
    if (fit.rotated)
        held.resize(windowWidth * windowHeight);
    size_t shrunkRow = 0, kept = 0;
    auto take = [&](const uint8_t *row) {
        const size_t r = shrunkRow++;
        // The scaled rows that shrunk row r repeats into, clipped to the window; rows outside the
        // window are dropped.
        const size_t from = std::max(firstRow(r), windowY), to = std::min(firstRow(r + 1), windowY + windowHeight);
        if (from >= to)
            return;
        for (size_t i = 0; i < windowWidth; i++)
            window[i] = row[columns[i]];
        for (size_t y = from; y < to; y++) {
            // Turned rows are only held here; they become lines after the last source row.
            if (fit.rotated) {
                std::memcpy(&held[kept++ * windowWidth], window.data(), windowWidth);
                continue;
            }
            std::memcpy(&line[place.left], window.data(), windowWidth);
            out.line(line.data());
        }
    };

    // The top margin goes out before any row is read, whether the picture is turned or not.
    for (size_t y = 0; y < place.top; y++)
        out.line(white.data());
    RowShrinker shrinker(width, height, shrunkWidth, shrunkHeight);
    for (size_t y = 0; y < height; y++) {
        // stop is asked every 64 source rows, starting with the first; stopping still returns
        // true.
        if ((y & 63) == 0 && out.stop())
            return true;
        // A read error ends the page here, and the lines already sent stand.
        if (!rows.next(source.data(), error))
            return false;
        shrinker.push(source.data(), take);
    }
    for (size_t j = 0; fit.rotated && j < visibleHeight; j++) {
        for (size_t i = 0; i < visibleWidth; i++)
            line[place.left + i] = held[(visibleWidth - 1 - i) * windowWidth + j];
        out.line(line.data());
    }
    // The bottom margin covers whatever of the page lies below the picture.
    for (size_t y = place.top + visibleHeight; y < pageHeight; y++)
        out.line(white.data());
    return true;
}

}  // namespace quill::pictures
