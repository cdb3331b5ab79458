/*
 * Scales and turns grey pictures by averaging areas. resampleAxis averages along one axis through
 * strides, so scaleToWidth runs it over the rows and then over the columns of a whole picture.
 * fitToPage compares the shrunk upright and shrunk turned areas to pick a page size, and
 * rotateQuarter turns a picture clockwise. RowShrinker gives the same two-pass averages without
 * holding the picture. It narrows each incoming row with precomputed column spans, then adds the
 * narrowed row into every open output row whose vertical span it touches. Each output row is
 * emitted once its last source row has arrived.
 */
#include "pictures/picture_fit.h"

#include <algorithm>
#include <cmath>

namespace quill::pictures {

namespace {

// Resamples one axis: out[k] averages the source span [k * step, (k + 1) *
// step), whole samples and the covered parts of the ones at its ends.
// Works on count lines of the picture at a time through read/write
// strides, so it serves rows and columns alike.
void resampleAxis(const uint8_t *in, size_t inLength, size_t inStride, uint8_t *out, size_t outLength,
                  size_t outStride)
{
    // Source samples per output sample. With 5 in and 2 out, step is 2.5: out[0] averages samples
    // 0 and 1 whole plus half of 2 (weight 2.5), and out[1] averages the other half of 2 plus
    // samples 3 and 4.
    const double step = static_cast<double>(inLength) / static_cast<double>(outLength);
    for (size_t k = 0; k < outLength; k++) {
        // to is clamped to inLength so that floating rounding of (k + 1) * step never reaches past
        // the last sample.
        const double from = k * step, to = std::min((k + 1) * step, static_cast<double>(inLength));
        double sum = 0, weight = 0;
        for (size_t i = static_cast<size_t>(from); i < inLength && static_cast<double>(i) < to; i++) {
            // The part of sample i that lies inside [from, to): 1 for inner samples, a fraction at
            // either end.
            const double covered = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
            sum += covered * in[i * inStride];
            weight += covered;
        }
        // Rounded to the nearest byte; a span that covered nothing comes out white.
        out[k * outStride] = static_cast<uint8_t>(weight > 0 ? std::lround(sum / weight) : 255);
    }
}

}  // namespace

bool rotationFitsBetter(size_t width, size_t height, size_t line)
{
    // A picture that is already no wider than the line, or that is taller than it is wide, is
    // never turned.
    return width > line && width > height;
}

Picture rotateQuarter(const Picture &picture)
{
    Picture out;
    // The sides swap. A 3 x 2 picture becomes 2 x 3, and its top-left pixel lands at the top-right
    // (x = 1, y = 0).
    out.width = picture.height;
    out.height = picture.width;
    out.grey.resize(picture.grey.size());
    // Clockwise: source (x, y) lands at (height - 1 - y, x).
    for (size_t y = 0; y < picture.height; y++)
        for (size_t x = 0; x < picture.width; x++)
            out.grey[x * out.width + (picture.height - 1 - y)] = picture.grey[y * picture.width + x];
    return out;
}

Picture scaleToWidth(const Picture &picture, size_t width)
{
    Picture out;
    if (width == 0 || picture.width == 0 || picture.height == 0)
        return out;
    // At the same width the picture comes back as an unscaled copy.
    if (width == picture.width)
        return picture;
    // The height keeps the proportion: 300 x 200 scaled to 150 gives 100. A 1000 x 1 strip scaled
    // to 10 rounds to 0 and is raised to 1 below.
    const double height = std::round(static_cast<double>(picture.height) * width / picture.width);
    out.width = width;
    out.height = height < 1 ? 1 : static_cast<size_t>(height);
    // Rows first (width changes), then columns (height changes).
    std::vector<uint8_t> rows(width * picture.height);
    // Each source row is resampled along x into rows, which has the new width but still the old
    // height.
    for (size_t y = 0; y < picture.height; y++)
        resampleAxis(&picture.grey[y * picture.width], picture.width, 1, &rows[y * width], width, 1);
    out.grey.resize(width * out.height);
    // Each column of rows, stepping by width, is resampled along y straight into the output.
    for (size_t x = 0; x < width; x++)
        resampleAxis(&rows[x], picture.height, width, &out.grey[x], out.height, width);
    return out;
}

namespace {

// Shrunk, keeping proportions, to fit pageWidth x pageHeight (as it is when
// it fits).
PageFit fitUpright(size_t width, size_t height, size_t pageWidth, size_t pageHeight)
{
    if (width <= pageWidth && height <= pageHeight)
        return {width, height, false};
    // The tighter of the two ratios, so both sides fit: 2000 x 1000 on 576 x 800 scales by 0.288
    // to 576 x 288.
    const double scale = std::min(static_cast<double>(pageWidth) / static_cast<double>(width),
                                  static_cast<double>(pageHeight) / static_cast<double>(height));
    auto side = [scale](size_t length, size_t limit) {
        const double scaled = std::round(static_cast<double>(length) * scale);
        // Clamped so that rounding never pushes a side past the page or down to 0.
        return std::clamp(static_cast<size_t>(scaled), size_t{1}, limit);
    };
    return {side(width, pageWidth), side(height, pageHeight), false};
}

}  // namespace

PageFit fitToPage(size_t width, size_t height, size_t pageWidth, size_t pageHeight, bool mayTurn)
{
    const PageFit upright = fitUpright(width, height, pageWidth, pageHeight);
    if (!mayTurn)
        return upright;
    // With the sides swapped, the turned picture is fitted the same way. For 2000 x 1000 on 576 x
    // 800 that gives 1000 x 2000 scaled by 0.4 to 400 x 800, which beats the upright 576 x 288, so
    // the picture turns.
    PageFit turned = fitUpright(height, width, pageWidth, pageHeight);
    // Equal areas keep the picture upright.
    if (turned.width * turned.height <= upright.width * upright.height)
        return upright;
    turned.rotated = true;
    return turned;
}

// The same spans and sums as resampleAxis: inner samples count whole (their
// part is exactly 1), the end ones by the part covered.
RowShrinker::Span RowShrinker::span(size_t k, size_t inLength, size_t outLength)
{
    // Uses the same step and clamp as resampleAxis, so the spans match it sample for sample.
    const double step = static_cast<double>(inLength) / static_cast<double>(outLength);
    const double from = k * step, to = std::min((k + 1) * step, static_cast<double>(inLength));
    Span s;
    s.first = static_cast<size_t>(from);
    s.last = s.first;
    for (size_t i = s.first; i < inLength && static_cast<double>(i) < to; i++) {
        const double covered = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
        // A span over a single sample has first equal to last, with both parts the same.
        if (i == s.first)
            s.firstPart = covered;
        s.lastPart = covered;
        s.last = i;
        s.weight += covered;
    }
    return s;
}

RowShrinker::RowShrinker(size_t width, size_t height, size_t outWidth, size_t outHeight)
    : width_(width), height_(height), outWidth_(outWidth), outHeight_(outHeight), narrow_(outWidth), out_(outWidth)
{
    // Columns are precomputed only when the width changes; an empty columns_ tells push to pass
    // rows through without narrowing them.
    if (outWidth_ != width_) {
        columns_.resize(outWidth_);
        for (size_t k = 0; k < outWidth_; k++)
            columns_[k] = span(k, width_, outWidth_);
    }
}

void RowShrinker::push(const uint8_t *row, const std::function<void(const uint8_t *)> &emit)
{
    // Rows beyond the declared height are ignored.
    if (row_ >= height_)
        return;
    const size_t i = row_++;
    const uint8_t *narrow = row;
    if (!columns_.empty()) {
        for (size_t k = 0; k < outWidth_; k++) {
            const Span &s = columns_[k];
            // The first sample counts by its part and inner ones count whole. The last counts by
            // its part only when it differs from the first, matching the sums in resampleAxis.
            double sum = s.firstPart * row[s.first];
            for (size_t x = s.first + 1; x < s.last; x++)
                sum += 1.0 * row[x];
            if (s.last > s.first)
                sum += s.lastPart * row[s.last];
            narrow_[k] = static_cast<uint8_t>(s.weight > 0 ? std::lround(sum / s.weight) : 255);
        }
        narrow = narrow_.data();
    }
    // With no vertical change, each narrowed row is an output row at once.
    if (outHeight_ == height_) {
        emit(narrow);
        return;
    }
    // Opens every output row whose span starts at or before this source row. Spans start in
    // increasing order, so the first span that starts later ends the opening.
    while (nextOut_ < outHeight_) {
        Span s = span(nextOut_, height_, outHeight_);
        if (s.first > i)
            break;
        open_.push_back({s, std::vector<double>(outWidth_, 0.0)});
        nextOut_++;
    }
    // Each open output row that this source row falls in receives it, weighted by how much of it
    // that span covers.
    for (Sum &sum : open_) {
        if (i < sum.span.first || i > sum.span.last)
            continue;
        const double part = i == sum.span.first ? sum.span.firstPart : i == sum.span.last ? sum.span.lastPart : 1.0;
        for (size_t x = 0; x < outWidth_; x++)
            sum.values[x] += part * narrow[x];
    }
    // Output rows whose last source row is this one are complete. They are closed from the front,
    // so rows are emitted in order.
    while (!open_.empty() && open_.front().span.last <= i) {
        const Sum &done = open_.front();
        for (size_t x = 0; x < outWidth_; x++)
            out_[x] = static_cast<uint8_t>(done.span.weight > 0 ? std::lround(done.values[x] / done.span.weight) : 255);
        emit(out_.data());
        open_.erase(open_.begin());
    }
}

}  // namespace quill::pictures
