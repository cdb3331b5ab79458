#include "pictures/picture_fit.h"

#include <cmath>

namespace quill::ctl {

namespace {

// Resamples one axis: out[k] averages the source span [k * step, (k + 1) *
// step), whole samples and the covered parts of the ones at its ends.
// Works on count lines of the picture at a time through read/write
// strides, so it serves rows and columns alike.
void resampleAxis(const uint8_t *in, size_t inLength, size_t inStride, uint8_t *out, size_t outLength,
                  size_t outStride)
{
    const double step = static_cast<double>(inLength) / static_cast<double>(outLength);
    for (size_t k = 0; k < outLength; k++) {
        const double from = k * step, to = std::min((k + 1) * step, static_cast<double>(inLength));
        double sum = 0, weight = 0;
        for (size_t i = static_cast<size_t>(from); i < inLength && static_cast<double>(i) < to; i++) {
            const double covered = std::min(to, i + 1.0) - std::max(from, static_cast<double>(i));
            sum += covered * in[i * inStride];
            weight += covered;
        }
        out[k * outStride] = static_cast<uint8_t>(weight > 0 ? std::lround(sum / weight) : 255);
    }
}

}  // namespace

bool rotationFitsBetter(size_t width, size_t height, size_t line)
{
    return width > line && width > height;
}

Picture rotateQuarter(const Picture &picture)
{
    Picture out;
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
    if (width == picture.width)
        return picture;
    const double height = std::round(static_cast<double>(picture.height) * width / picture.width);
    out.width = width;
    out.height = height < 1 ? 1 : static_cast<size_t>(height);
    // Rows first (width changes), then columns (height changes).
    std::vector<uint8_t> rows(width * picture.height);
    for (size_t y = 0; y < picture.height; y++)
        resampleAxis(&picture.grey[y * picture.width], picture.width, 1, &rows[y * width], width, 1);
    out.grey.resize(width * out.height);
    for (size_t x = 0; x < width; x++)
        resampleAxis(&rows[x], picture.height, width, &out.grey[x], out.height, width);
    return out;
}

}  // namespace quill::ctl
