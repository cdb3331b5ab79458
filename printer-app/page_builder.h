// One raster page turned into the printer's image sequence as its lines
// arrive: the page's format and size checked, lines read as grey and pushed
// into the page encoder (the filter's converters). A page wider than the
// printer's head is scaled down to it, its length in proportion. No PAPPL here: the driver's callbacks and the
// raster fuzz target both use it.
#ifndef QUILL_PRINTER_APP_PAGE_BUILDER_H
#define QUILL_PRINTER_APP_PAGE_BUILDER_H

#include <cups/raster.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "printer-app/media.h"
#include "printer-app/raster_line.h"
#include "protocol/frame.h"
#include "transfer/page_frames.h"

namespace quill::app {

class PageBuilder {
public:
    // A page of header's size and format in print mode mode, for a head of
    // headDots dots (at most 2592). False with error set (for the user) when
    // the printer cannot print it: not 1- or 8-bit grey, no dots, more lines
    // than the image packets carry, no memory. warning is set when the page
    // is scaled down to the head.
    bool start(const cups_page_header2_t &header, int32_t mode, std::string &error, std::string &warning,
               size_t headDots = kHeadDots);

    // The next line, of the header's bytes per line. Lines beyond the page's
    // height are ignored.
    void line(const uint8_t *raw);

    // The page's image sequence (release with freeSendPack); the empty pack
    // without memory. Lines never given are white.
    SendPack finish();

    // Ends the page as finish does and plans its coding: the bytes of its
    // image sequence, 0 when it cannot be coded (no memory).
    size_t planImage();
    // After planImage: hands the image sequence to write frame by frame as
    // it is coded; may be called again (a page sent again) for the same
    // bytes. False when write stops it or a frame finds no memory.
    bool writeImage(const PacketWriter &write);
    // Lets the page go (after its last try).
    void release() { encoder_.reset(); }

    bool started() const { return encoder_ != nullptr; }
    size_t dots() const { return dots_; }

private:
    // Adds one grey line of the page's width to the scaled page.
    void scaledLine(const uint8_t *grey);
    void flushScaled();

    LineFormat format_ = LineFormat::grey8;
    size_t dots_ = 0;
    std::unique_ptr<PageEncoder> encoder_;
    std::vector<uint8_t> grey_;
    // Scaling: the page's width and lengths, the line being gathered
    // (sums of the page's dots over its area), how many page lines went
    // into it, and the next page line's number.
    size_t pageDots_ = 0;
    size_t pageLines_ = 0, scaledLines_ = 0;
    std::vector<uint8_t> wide_;
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> weights_;
    size_t gathered_ = 0;
    size_t row_ = 0;
    size_t scaledRow_ = 0;
};

}  // namespace quill::app

#endif
