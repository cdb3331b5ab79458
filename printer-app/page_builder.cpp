/*
 * Builds one page's image line by line. start checks the raster header, sizes the buffers and
 * creates the PageEncoder. line converts each raster line to grey and either pushes it straight on
 * or, for a page wider than the head, averages it into scaled lines. finish, or planImage followed
 * by writeImage, hands the result on. An empty wide_ marks the unscaled path, and a set encoder_
 * marks a started page; release, finish and a failed start clear it.
 */
#include "printer-app/page_builder.h"

#include <algorithm>
#include <new>

#include "printer-app/media.h"

namespace quill::app {

bool PageBuilder::start(const cups_page_header2_t &header, int32_t mode, std::string &error, std::string &warning,
                        size_t headDots)
{
    // Reset first, so a start that fails leaves started() false and makes line ignore whatever
    // arrives.
    encoder_.reset();
    warning.clear();
    if (!lineFormatOf(header, format_)) {
        error = std::to_string(header.cupsBitsPerPixel) + " bits per pixel in colour space " +
                std::to_string(storedValue(header.cupsColorSpace)) + ": the printer takes 1- or 8-bit grey";
        return false;
    }
    const size_t lineDots = header.cupsWidth;
    if (lineDots == 0 || header.cupsHeight == 0 || header.cupsHeight > kMaxPageLines ||
        header.cupsBytesPerLine < rasterLineBytes(format_, lineDots)) {
        error = std::to_string(header.cupsWidth) + " x " + std::to_string(header.cupsHeight) +
                " dots: the printer takes pages of 1 to " + std::to_string(kMaxPageLines) +
                " lines; print it on shorter pages";
        return false;
    }
    headDots = std::clamp<size_t>(headDots, 1, kHeadDots);
    dots_ = std::min(lineDots, headDots);
    pageDots_ = lineDots;
    pageLines_ = header.cupsHeight;
    scaledLines_ = pageLines_;
    row_ = scaledRow_ = gathered_ = 0;
    if (dots_ < lineDots) {
        // The length is scaled by the same ratio and rounded. For example, a 3000 x 4000-dot page
        // on a 2592-dot head gives (4000 * 2592 + 1500) / 3000 = 3456 lines, and the warning
        // reports 86%.
        scaledLines_ = std::max<size_t>(1, (pageLines_ * dots_ + lineDots / 2) / lineDots);
        warning = std::to_string(lineDots) + " x " + std::to_string(pageLines_) + " dots, wider than the " +
                  std::to_string(dots_) + "-dot print head: scaled to " + std::to_string(dots_) + " x " +
                  std::to_string(scaledLines_) + " dots (" + std::to_string((dots_ * 100 + lineDots / 2) / lineDots) +
                  "%)";
    }
    try {
        grey_.resize(dots_);
        // The scaling buffers are sized only when the page is scaled and stay empty otherwise;
        // line, planImage and finish test for that.
        wide_.assign(dots_ < lineDots ? lineDots : 0, 0);
        sums_.assign(dots_ < lineDots ? dots_ : 0, 0);
        weights_.assign(sums_.size(), 0);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    encoder_ = PageEncoder::create(mode, dots_, scaledLines_);
    if (!encoder_) {
        error = "out of memory for a page of " + std::to_string(dots_) + " x " + std::to_string(scaledLines_) +
                " dots";
        return false;
    }
    return true;
}

void PageBuilder::line(const uint8_t *raw)
{
    if (!encoder_)
        return;
    if (wide_.empty()) {
        // On this path dots_ equals the page's width, so each whole raster line is converted and
        // pushed at once.
        encoder_->pushLine(rasterLineGrey(format_, raw, dots_, grey_.data()), dots_);
        return;
    }
    if (row_ < pageLines_)
        scaledLine(rasterLineGrey(format_, raw, pageDots_, wide_.data()));
}

// Each scaled dot is the mean of the page's dots over its area: page dot x
// falls in scaled dot x * dots / pageDots, page line y in scaled line
// y * scaledLines / pageLines.
void PageBuilder::scaledLine(const uint8_t *grey)
{
    const size_t target = row_ * scaledLines_ / pageLines_;
    if (target != scaledRow_)
        flushScaled();
    scaledRow_ = target;
    for (size_t x = 0; x < pageDots_; x++) {
        const size_t to = x * dots_ / pageDots_;
        sums_[to] += grey[x];
        weights_[to]++;
    }
    gathered_++;
    row_++;
}

void PageBuilder::flushScaled()
{
    if (gathered_ == 0)
        return;
    for (size_t x = 0; x < dots_; x++) {
        // Rounded mean, for example a sum of 301 over 2 dots gives 151. The totals are zeroed here
        // so the next scaled line starts from nothing.
        grey_[x] = static_cast<uint8_t>((sums_[x] + weights_[x] / 2) / weights_[x]);
        sums_[x] = weights_[x] = 0;
    }
    encoder_->pushLine(grey_.data(), dots_);
    gathered_ = 0;
}

size_t PageBuilder::planImage()
{
    if (!encoder_)
        return 0;
    // The last gathered scaled line is pushed before the sequence is sized, so it is counted.
    if (!wide_.empty())
        flushScaled();
    return encoder_->sequenceBytes();
}

bool PageBuilder::writeImage(const PacketWriter &write)
{
    return encoder_ && encoder_->finish(write);
}

SendPack PageBuilder::finish()
{
    if (!encoder_)
        return rtGetEmptyProtocolPack();
    if (!wide_.empty())
        flushScaled();
    SendPack image = encoder_->finish();
    // The encoder is reset after coding, so a second finish returns the empty pack.
    encoder_.reset();
    return image;
}

}  // namespace quill::app
