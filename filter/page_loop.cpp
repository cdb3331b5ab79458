#include "filter/page_loop.h"

#include <cups/raster.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filter/log.h"
#include "imaging/line_sink.h"
#include "imaging/raster_line.h"
#include "protocol/frame.h"
#include "transfer/page_frames.h"

namespace {

constexpr int16_t kPipelineMode = 5;

volatile std::sig_atomic_t g_cancelled = 0;

// The raster input, read through our own callback so that the loop knows how
// much arrived (an empty job is not a damaged one) and stops reading at once
// when the job is cancelled. libcups asks for a line at a time: the input is
// read ahead in large pieces, as a wait and a read for each line of a page
// cost more than a share of its dithering.
struct Input {
    static constexpr size_t kAhead = 64 * 1024;

    int fd = -1;
    uint64_t consumed = 0;  // bytes handed to libcups
    bool ended = false;
    int error = 0;
    // Without it (no memory), every request is read as it comes.
    std::unique_ptr<uint8_t[]> ahead{new (std::nothrow) uint8_t[kAhead]};
    size_t aheadFrom = 0, aheadTo = 0;

    static ssize_t read(void *context, unsigned char *buffer, size_t length)
    {
        auto *in = static_cast<Input *>(context);
        if (in->aheadFrom == in->aheadTo) {
            if (!in->ahead || length >= kAhead) {
                const ssize_t n = in->fill(buffer, length);
                if (n > 0)
                    in->consumed += static_cast<uint64_t>(n);
                return n;
            }
            const ssize_t n = in->fill(in->ahead.get(), kAhead);
            if (n <= 0)
                return n;
            in->aheadFrom = 0;
            in->aheadTo = static_cast<size_t>(n);
        }
        const size_t n = std::min(length, in->aheadTo - in->aheadFrom);
        std::memcpy(buffer, in->ahead.get() + in->aheadFrom, n);
        in->aheadFrom += n;
        in->consumed += n;
        return static_cast<ssize_t>(n);
    }

private:
    // What one read of the input gives: 0 at its end or on a cancel, -1 on
    // an error.
    ssize_t fill(uint8_t *buffer, size_t length)
    {
        while (!g_cancelled) {
            // A short wait, so that a cancel is seen while the input is idle.
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, length);
            if (n > 0)
                return n;
            if (n == 0) {
                ended = true;
                return 0;
            }
            if (errno != EINTR && errno != EAGAIN) {
                error = errno;
                ended = true;
                return -1;
            }
        }
        return 0;
    }
};

class Raster {
public:
    explicit Raster(Input &input) : raster_(cupsRasterOpenIO(Input::read, &input, CUPS_RASTER_READ)) {}
    ~Raster()
    {
        if (raster_)
            cupsRasterClose(raster_);
    }
    Raster(const Raster &) = delete;
    Raster &operator=(const Raster &) = delete;
    cups_raster_t *get() const { return raster_; }

private:
    cups_raster_t *raster_;
};

// Writes all of data to standard output. Stops at the first failed write;
// false then, with errno telling why.
bool writeAll(const uint8_t *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, length);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                if (errno == EAGAIN) {
                    pollfd p{STDOUT_FILENO, POLLOUT, 0};
                    poll(&p, 1, 100);
                }
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

const char *colourSpaceName(unsigned space)
{
    static const char *const kNames[] = {"W",    "RGB",  "RGBA",  "K",    "CMY",    "YMC",   "CMYK",
                                         "YMCK", "KCMY", "KCMYcm", "GMCK", "GMCS",   "WHITE", "GOLD",
                                         "SILVER", "CIEXYZ", "CIELab", "RGBW", "sW", "sRGB", "AdobeRGB"};
    return space < sizeof kNames / sizeof kNames[0] ? kNames[space] : "other";
}

// One page's lines from the raster, as grey lines of at most the head's dots.
// Only the bytes that can print are kept; the rest of each line is read in
// small pieces and dropped, so no buffer depends on the header's sizes.
class LineReader {
public:
    LineReader(cups_raster_t *raster, quill::RasterLineFormat format, size_t bytesPerLine, size_t dots)
        : raster_(raster), format_(format), bytesPerLine_(bytesPerLine), dots_(dots),
          keptBytes_(std::min(bytesPerLine, quill::rasterLineBytes(format, dots)))
    {
    }
    bool allocate()
    {
        raw_.reset(new (std::nothrow) uint8_t[keptBytes_]);
        grey_.reset(new (std::nothrow) uint8_t[dots_]);
        return raw_ && grey_;
    }

    // The next line's grey. A line the stream ends in keeps the bytes that
    // arrived, the rest white; more is false once the stream has ended.
    const uint8_t *next(bool &more)
    {
        // White in the raster's own terms, so missing bytes read as white.
        std::memset(raw_.get(), quill::rasterLineWhite(format_), keptBytes_);
        more = !ended_ && read(raw_.get(), keptBytes_);
        for (size_t left = bytesPerLine_ - keptBytes_; more && left > 0;) {
            uint8_t chunk[4096];
            const size_t n = std::min(left, sizeof chunk);
            more = read(chunk, n);
            left -= n;
        }
        ended_ = !more;
        return quill::rasterLineGrey(format_, raw_.get(), dots_, grey_.get());
    }

private:
    bool read(uint8_t *buffer, size_t n)
    {
        return cupsRasterReadPixels(raster_, buffer, static_cast<unsigned>(n)) != 0;
    }

    cups_raster_t *raster_;
    quill::RasterLineFormat format_;
    size_t bytesPerLine_, dots_, keptBytes_;
    std::unique_ptr<uint8_t[]> raw_, grey_;
    bool ended_ = false;
};

enum class PageResult { printed, failed, cancelled, ended };

// One page: every line converted as it is read, then the page's frames
// written as they are coded; a cancel stops the reading only, so that a page
// is never left half sent.
PageResult printPage(const PstopsDoc &doc, cups_raster_t *raster, const cups_page_header2_t &header, int page)
{
    const unsigned space = quill::storedValue(header.cupsColorSpace);
    quill::RasterLineFormat format{};
    if (!quill::rasterLineFormat(header.cupsBitsPerPixel, space, format)) {
        std::fprintf(stderr,
                     "ERROR: Page %d has %u bits per pixel in colour space %u (%s); the printer takes 1- or 8-bit "
                     "grey (W, sW or K): choose a grey raster format for the queue.\n",
                     page, header.cupsBitsPerPixel, space, colourSpaceName(space));
        return PageResult::failed;
    }
    const bool bits = format == quill::RasterLineFormat::white1 || format == quill::RasterLineFormat::black1;
    const size_t bytesPerLine = header.cupsBytesPerLine;
    const size_t lineDots = bits ? std::min<size_t>(header.cupsWidth, bytesPerLine * 8) : bytesPerLine;
    const size_t height = header.cupsHeight;
    if (lineDots == 0)
        return PageResult::ended;
    if (height > quill::kMaxPageLines) {
        std::fprintf(stderr,
                     "ERROR: Page %d is %zu lines long; the printer takes at most %zu lines a page: print it on "
                     "shorter pages.\n",
                     page, height, quill::kMaxPageLines);
        return PageResult::failed;
    }
    // Dots beyond the print head cannot print.
    const size_t headDots = getMaxWidthDot_l();
    const size_t dots = std::min(lineDots, headDots);
    if (dots < lineDots)
        std::fprintf(stderr,
                     "WARNING: Page %d is %zu dots wide; the print head has %zu, so the %zu dots on the right are "
                     "not printed.\n",
                     page, lineDots, headDots, lineDots - dots);

    std::fprintf(stderr, "PAGE: %d %d\n", page, header.NumCopies);
    LineReader lines(raster, format, bytesPerLine, dots);
    auto encoder = quill::PageEncoder::create(doc.mode, dots, height);
    if (!encoder || !lines.allocate()) {
        std::fputs("ERROR: Unable to allocate memory\n", stderr);
        return PageResult::failed;
    }

    const std::string darkness = quill::darknessText(doc.darkness);
    WriteLog("speed = %ld, density = %s", static_cast<long>(doc.speed), darkness.c_str());
    WriteLog("w = %ld, h = %ld", static_cast<long>(encoder->paddedWidth()), static_cast<long>(height));

    if (doc.mode != kPipelineMode)
        WriteLog("Gray2Bytes: Enter function\r\n");
    bool more = true;
    for (size_t y = 0; y < height && more; y++) {
        const uint8_t *grey = lines.next(more);
        if (g_cancelled)
            return PageResult::cancelled;
        encoder->pushLine(grey, dots);
    }
    if (doc.mode != kPipelineMode)
        WriteLog("Gray2Bytes: Exit function11\r\n");

    // The image goes out frame by frame as it is coded; the page's first
    // frames go just before it, once the page is known to code.
    const std::vector<uint8_t> start = quill::pageStartFrames(doc.speed, doc.darkness);
    const std::vector<uint8_t> end = quill::pageEndFrames();
    bool started = false, writeFailed = false;
    int error = 0;
    auto write = [&](const uint8_t *data, size_t length) {
        if (!writeFailed && length > 0 && !writeAll(data, length)) {
            writeFailed = true;
            error = errno;
        }
    };
    // Frames are gathered into pieces of up to kOutPiece bytes: a write for
    // each 3 kB frame woke the backend reading the pipe as many times.
    // Without the memory for it, every frame is written as it comes.
    constexpr size_t kOutPiece = 64 * 1024;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kOutPiece]);
    size_t held = 0;
    auto flush = [&] {
        write(piece.get(), held);
        held = 0;
    };
    auto send = [&](const uint8_t *data, size_t length) {
        if (!piece) {
            write(data, length);
        } else if (held + length <= kOutPiece) {
            std::memcpy(piece.get() + held, data, length);
            held += length;
        } else {
            flush();
            if (length < kOutPiece) {
                std::memcpy(piece.get(), data, length);
                held = length;
            } else {
                write(data, length);
            }
        }
        return !writeFailed;
    };
    const bool coded = encoder->finish([&](const uint8_t *data, size_t length) {
        if (!started) {
            started = true;
            send(start.data(), start.size());
        }
        return send(data, length);
    });
    encoder.reset();
    if (coded)
        send(end.data(), end.size());
    // What was coded goes out even when the page could not be finished.
    flush();
    if (writeFailed) {
        std::fprintf(stderr, "ERROR: Unable to send print data to the printer: %s\n", std::strerror(error));
        return PageResult::failed;
    }
    if (!coded) {
        std::fputs("ERROR: Unable to allocate memory\n", stderr);
        return PageResult::failed;
    }
    return g_cancelled ? PageResult::cancelled : PageResult::printed;
}

}  // namespace

extern "C" {

void cancel_print_bitmap(void)
{
    g_cancelled = 1;
}

int32_t Gray2Bytes(const uint8_t *grey, uint8_t *packed, int32_t lineBytes, int32_t lines, int32_t mode)
{
    WriteLog("Gray2Bytes: Enter function\r\n");
    if (grey && packed && lineBytes > 0)
        for (int32_t i = 0; i < lines; i++)
            quill::printModeLine(grey + static_cast<size_t>(i) * lineBytes * 8,
                                 packed + static_cast<size_t>(i) * lineBytes, static_cast<size_t>(lineBytes) * 8,
                                 static_cast<size_t>(i), static_cast<uint32_t>(mode));
    WriteLog("Gray2Bytes: Exit function11\r\n");
    return 0;
}

int print_bitmap(const PstopsDoc *doc, cups_file_t *input)
{
    if (!doc || !input)
        return 1;
    Input in;
    in.fd = cupsFileNumber(input);
    Raster raster(in);
    if (!raster.get()) {
        if (in.consumed == 0 && in.error == 0)
            return 0;  // an empty job: no pages
        if (g_cancelled)
            return 0;
        if (in.error)
            std::fprintf(stderr, "ERROR: Unable to read the print data: %s\n", std::strerror(in.error));
        else
            std::fputs("ERROR: The print data is not a CUPS raster stream: check the queue's filters.\n", stderr);
        return 1;
    }
    int page = 0;
    for (;;) {
        cups_page_header2_t header;
        const uint64_t before = in.consumed;
        if (!cupsRasterReadHeader2(raster.get(), &header)) {
            if (g_cancelled)
                return 0;
            if (in.error) {
                std::fprintf(stderr, "ERROR: Unable to read the print data: %s\n", std::strerror(in.error));
                return 1;
            }
            // A stream that held raster data but not one readable page header
            // is not a job of no pages. After a page, libcups's refusal of a
            // header (it refuses zero heights and widths itself) ends the job
            // as that header would.
            if (page == 0 && (in.consumed != before || !in.ended)) {
                std::fputs("ERROR: The print data holds no readable page: its first page header is damaged.\n",
                           stderr);
                return 1;
            }
            if (in.consumed != before || !in.ended)
                WriteLog("page header after page %d refused: job ends", page);
            return 0;
        }
        if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0)
            return 0;
        switch (printPage(*doc, raster.get(), header, ++page)) {
        case PageResult::printed:
            break;
        case PageResult::failed:
            return 1;
        case PageResult::cancelled:
        case PageResult::ended:
            return 0;
        }
    }
}

}  // extern "C"
