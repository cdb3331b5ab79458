#include "printer-app/page_builder.h"

#include <algorithm>
#include <new>

#include "printer-app/media.h"

namespace quill::app {

bool PageBuilder::start(const cups_page_header2_t &header, int32_t mode, std::string &error, std::string &warning)
{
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
    dots_ = std::min<size_t>(lineDots, kHeadDots);
    if (dots_ < lineDots)
        warning = std::to_string(lineDots) + " dots wide; the print head has " + std::to_string(kHeadDots) +
                  ", so the " + std::to_string(lineDots - dots_) + " dots on the right are not printed";
    try {
        grey_.resize(dots_);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return false;
    }
    encoder_ = PageEncoder::create(mode, dots_, header.cupsHeight);
    if (!encoder_) {
        error = "out of memory for a page of " + std::to_string(dots_) + " x " + std::to_string(header.cupsHeight) +
                " dots";
        return false;
    }
    return true;
}

void PageBuilder::line(const uint8_t *raw)
{
    if (encoder_)
        encoder_->pushLine(rasterLineGrey(format_, raw, dots_, grey_.data()), dots_);
}

SendPack PageBuilder::finish()
{
    if (!encoder_)
        return rtGetEmptyProtocolPack();
    SendPack image = encoder_->finish();
    encoder_.reset();
    return image;
}

}  // namespace quill::app
