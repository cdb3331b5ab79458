// A printed page as the printer takes it: speed and darkness, the page's
// compressed image sequence, then a feed. The filter, quillctl and the printer
// application all send pages through here, so their bytes are the same.
#ifndef QUILL_TRANSFER_PAGE_FRAMES_H
#define QUILL_TRANSFER_PAGE_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "imaging/line_sink.h"
#include "protocol/frame.h"
#include "transfer/image_sequence.h"
#include "transfer/page_lines.h"

namespace quill {

// The largest page the image packets can describe: their sizes are 16-bit.
constexpr size_t kMaxPageDots = 65535;
constexpr size_t kMaxPageLines = 65535;

// One page, converted line by line as it arrives (see LineSink).
class PageEncoder {
public:
    // A page of width dots, padded with white to a multiple of 8, and height
    // lines, in print mode mode (see makePrintModeSink: the printer's modes
    // and kAutoPrintMode). Null when a size is 0 or beyond the image
    // packets' 16-bit fields, or when the packed page or the work memory
    // cannot be had.
    static std::unique_ptr<PageEncoder> create(int32_t mode, size_t width, size_t height);
    ~PageEncoder();
    PageEncoder(const PageEncoder &) = delete;
    PageEncoder &operator=(const PageEncoder &) = delete;

    // The width handed to the image transfer: width rounded up to whole bytes.
    size_t paddedWidth() const { return width_; }

    // The next line: dots grey bytes (0 black, 255 white); the rest of the
    // padded line is white, and bytes past the padded width are ignored.
    void pushLine(const uint8_t *grey, size_t dots);

    // Ends the page (lines never pushed are white) and returns its image
    // sequence; the empty pack when it cannot be coded. Release with
    // freeSendPack. Call once.
    SendPack finish();

    // Ends the page as finish does, then hands its image sequence to write
    // frame by frame as it is coded, so that the coded page is never held
    // whole. False when it cannot be coded (nothing written then) or write
    // fails. Call once, instead of the other finish; once sequenceBytes has
    // planned the coding it may be called again, writing the same bytes (a
    // page sent again).
    bool finish(const PacketWriter &write);

    // Ends the page and plans its coding without writing anything: the
    // bytes finish(write) will then write, or 0 when the page cannot be
    // coded. For a caller that must know a job's size before it sends.
    size_t sequenceBytes();

private:
    PageEncoder(size_t width, size_t height, uint8_t *packed, std::unique_ptr<LineSink> sink,
                std::unique_ptr<uint8_t[]> line, std::unique_ptr<CompactPage> compact);
    void takeLines(size_t done);
    void endPage();
    size_t width_, height_;
    // The rows the sink writes: a ring of kSinkRingRows when lines move on
    // into compact_ as they are done, else the packed page whole. The sink,
    // its line and its ring go when the page ends.
    uint8_t *packed_;
    std::unique_ptr<LineSink> sink_;
    std::unique_ptr<uint8_t[]> line_;
    std::unique_ptr<CompactPage> compact_;  // null when the page is coded from packed_
    size_t taken_ = 0;    // lines moved into compact_
    bool lost_ = false;   // a line could not be held: the page cannot be coded
    bool ended_ = false;
    std::unique_ptr<PlannedSequence> planned_;
};

// The darkness as the printer's setting text: "%ld,50" of the darkness
// widened to 32 bits and read unsigned, so -1 gives "4294967295,50".
std::string darknessText(int16_t darkness);

// What every page starts with: the speed frame (low 8 bits of speed), then
// the darkness frame.
std::vector<uint8_t> pageStartFrames(int16_t speed, int16_t darkness);

// What every page ends with: a feed of mode 1, distance 10.
std::vector<uint8_t> pageEndFrames();

}  // namespace quill

#endif
