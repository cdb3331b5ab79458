// Pages that arrive one line at a time (a raster stream, a printer
// application's write-line callback, a decoded picture) turned into the packed
// page as they come: a sink holds a few lines of work memory, never the page.
#ifndef QUILL_IMAGING_LINE_SINK_H
#define QUILL_IMAGING_LINE_SINK_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>

namespace quill {

// Takes a page's lines in order. Each line is width bytes, read through the
// sink's grey table; the caller may reuse its buffer as soon as push returns.
// Lines beyond the page's height are ignored.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void push(const uint8_t *line) = 0;
    // Ends the page: lines never pushed are white (255). The dither works one
    // line behind its input, so nothing is complete before this call.
    virtual void finish() = 0;
    // Lines of packed from the top that are final: the sink writes no more
    // to them. 0 where the sink cannot tell before finish.
    virtual size_t linesDone() const { return 0; }
};

// The sinks write into packed: height rows of (width + 7) / 8 bytes, cleared
// and kept by the caller, 1 = black, leftmost dot in the most significant
// bit. Each returns null when its work memory cannot be had.

// Where a sink writes its lines: the page whole, or a ring of rows reused
// from the top (line y in row y % ring) for a caller that takes each line
// once it is done (linesDone) and clears its row for the line that comes
// next into it.
struct PackedRows {
    uint8_t *base;
    size_t rowBytes;
    size_t ring = 0;  // 0: the page whole

    uint8_t *row(size_t y) const { return base + (ring ? y % ring : y) * rowBytes; }
};

// Rows enough for every sink that writes into a ring: none is further
// behind its input than the automatic mode's kAutoLookahead lines.
constexpr size_t kSinkRingRows = 8;

// Two threads in step only gain while both have a core: once the caller has
// waited for the worker this long plus a quarter of the page's time so far
// (the machine is busy and the worker does not get its turns), the rest of
// the page stays on one core. Waits of a tenth or so of the time are the
// usual price of keeping two cores in step, and the page still goes faster.
constexpr std::chrono::microseconds kDitherPatience{2000};

// Floyd-Steinberg dither, then black below 128: driveGetDataFromGrayImage's
// result for the same page when grey is the print path's grey of a grey byte.
// cores 0 dithers a large page on two cores when the process has them and
// the machine has one idle (a worker thread for the page's time, taking no
// signals), a small one on the caller's; 1 and 2 choose. Patience 0 moves
// the page to one core at the caller's first wait. The result is the same
// whatever the cores and patience.
std::unique_ptr<LineSink> makeDitherSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed,
                                         unsigned cores = 0, std::chrono::microseconds patience = kDitherPatience);

// Black where grey[byte] <= 142, no dither.
std::unique_ptr<LineSink> makeThresholdSink(size_t width, size_t height, const uint8_t *grey, uint8_t *packed);

// The automatic mode (imaging/auto_sink.h: threshold for text, error
// diffusion for tones). It is the library's own choice, not one of the
// printer's print modes, so it lies beyond the 16 bits that carry those: a
// filter's mode can never name it.
constexpr int32_t kAutoPrintMode = 0x10000;

// The printer's print modes on grey bytes: 5 dithers as above,
// kAutoPrintMode chooses by region, every other mode is the fixed threshold
// or ordered dither of printModeLine.
std::unique_ptr<LineSink> makePrintModeSink(int32_t mode, size_t width, size_t height, uint8_t *packed);

// The same writing into a ring of kSinkRingRows rows; null as well for the
// dither (mode 5), which finishes no line before the end.
std::unique_ptr<LineSink> makeRingPrintModeSink(int32_t mode, size_t width, size_t height, uint8_t *ring);

// Print modes other than 5 on line number line of dots grey bytes: sets the
// bits of its black dots in packed (cleared by the caller). Mode 0: grey <=
// 128; 2: 8 x 8 ordered dither; 3: clustered dots; 4: 16 x 16 ordered dither;
// 1 and every other value: grey <= 160. Pure black prints in every mode.
void printModeLine(const uint8_t *grey, uint8_t *packed, size_t dots, size_t line, uint32_t mode);

// The grey of a grey byte as the print path reads it (128 reads as 127).
const uint8_t *printGreyOfGrey();

}  // namespace quill

#endif
