/*
 * Reads PWG and Apple raster streams through a buffered byte source. open reads the sync word
 * once, then readHeader and readLine alternate for each page. readHeader fills a libcups page
 * header and sets the per-page state: pixel width, line length, lines left, blank fill. readLine
 * decodes one run-length-coded line into line_, which keeps its contents between calls so that
 * repeated lines cost nothing. Every read goes through take, which refills the buffer from the
 * source on demand.
 */
#include "printer-app/raster_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "imaging/raster_line.h"

namespace quill::app {

namespace {

// Held for the whole job, beside the page being coded, so kept small: a
// 4 x 6 in label's raster (about 120 kB) is fifteen reads.
constexpr size_t kBufferBytes = 8 * 1024;
// A PWG header is read byte for byte straight into the libcups struct, so its size is the
// struct's.
constexpr size_t kPwgHeaderBytes = sizeof(cups_page_header2_t);
constexpr size_t kAppleHeaderBytes = 32;

// Reads are retried only when interrupted before any data; 0 (end) and other errors are handed
// back as they are.
ssize_t readFd(void *context, unsigned char *buffer, size_t size)
{
    const int fd = *static_cast<const int *>(context);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Apple raster header numbers are big-endian whatever the host's order.
uint32_t bigEndian32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The colours of a colour space, as a page that leaves cupsNumColors 0 gets
// them; 0 for a space no raster has.
unsigned coloursOf(unsigned space, unsigned bitsPerPixel)
{
    switch (space) {
    case CUPS_CSPACE_W: case CUPS_CSPACE_K: case CUPS_CSPACE_WHITE: case CUPS_CSPACE_GOLD:
    case CUPS_CSPACE_SILVER: case CUPS_CSPACE_SW:
        return 1;
    case CUPS_CSPACE_RGB: case CUPS_CSPACE_CMY: case CUPS_CSPACE_YMC: case CUPS_CSPACE_CIEXYZ:
    case CUPS_CSPACE_CIELab: case CUPS_CSPACE_SRGB: case CUPS_CSPACE_ADOBERGB:
        return 3;
    case CUPS_CSPACE_RGBA: case CUPS_CSPACE_RGBW: case CUPS_CSPACE_CMYK: case CUPS_CSPACE_YMCK:
    case CUPS_CSPACE_KCMY: case CUPS_CSPACE_GMCK: case CUPS_CSPACE_GMCS:
        return 4;
    case CUPS_CSPACE_KCMYcm:
        // KCMYcm has six colours only below 8 bits per pixel; at 8 and over it is read as four.
        return bitsPerPixel < 8 ? 6 : 4;
    default:
        if (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF)
            return 3;
        if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF)
            return space - CUPS_CSPACE_DEVICE1 + 1;
        return 0;
    }
}

// What a run of the code 128 ("the rest of the line is blank") fills with.
unsigned char whiteOf(unsigned space)
{
    switch (space) {
    case CUPS_CSPACE_W: case CUPS_CSPACE_RGB: case CUPS_CSPACE_SW: case CUPS_CSPACE_SRGB:
    case CUPS_CSPACE_RGBW: case CUPS_CSPACE_ADOBERGB:
        return 0xff;
    default:
        return 0x00;
    }
}

// An Apple raster page header as the PWG header libcups makes of it.
void appleHeader(const unsigned char *raw, cups_page_header2_t &h)
{
    // raw[1] indexes both kSpaces and kColours, which must stay the same length and order; an
    // index past their end becomes DEVICE1 with one colour.
    static const unsigned kSpaces[] = {CUPS_CSPACE_SW, CUPS_CSPACE_SRGB, CUPS_CSPACE_CIELab, CUPS_CSPACE_ADOBERGB,
                                       CUPS_CSPACE_W, CUPS_CSPACE_RGB, CUPS_CSPACE_CMYK};
    static const unsigned kColours[] = {1, 3, 3, 3, 1, 3, 4};
    static const char *const kMediaTypes[] = {"auto", "stationery", "transparency", "envelope", "cardstock",
                                              "labels", "stationery-letterhead", "disc", "photographic-matte",
                                              "photographic-satin", "photographic-semi-gloss",
                                              "photographic-glossy", "photographic-high-gloss", "other"};
    std::strcpy(h.MediaClass, "PwgRaster");
    h.cupsBitsPerPixel = raw[0];
    const bool known = raw[1] < std::size(kSpaces);
    h.cupsColorSpace = known ? static_cast<cups_cspace_t>(kSpaces[raw[1]]) : CUPS_CSPACE_DEVICE1;
    h.cupsNumColors = known ? kColours[raw[1]] : 1;
    // For example, 24 bits per pixel in sRGB gives 24 / 3 = 8 bits per colour.
    h.cupsBitsPerColor = h.cupsBitsPerPixel / h.cupsNumColors;
    h.cupsWidth = bigEndian32(raw + 12);
    h.cupsHeight = bigEndian32(raw + 16);
    // Width times bits is computed in unsigned 32 bits before dividing, so a very wide page wraps
    // here rather than being refused.
    h.cupsBytesPerLine = h.cupsWidth * h.cupsBitsPerPixel / 8;  // 32-bit, as libcups wraps it
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.HWResolution[0] = h.HWResolution[1] = bigEndian32(raw + 20);
    // A zero resolution leaves both page sizes 0 rather than dividing by zero. At 300 dpi, 1200
    // dots give 1200 * 72 / 300 = 288 points.
    if (h.HWResolution[0] > 0) {
        h.PageSize[0] = h.cupsWidth * 72 / h.HWResolution[0];
        h.PageSize[1] = h.cupsHeight * 72 / h.HWResolution[1];
        h.cupsPageSize[0] = static_cast<float>(h.cupsWidth * 72.0 / h.HWResolution[0]);
        h.cupsPageSize[1] = static_cast<float>(h.cupsHeight * 72.0 / h.HWResolution[1]);
    }
    // libcups leaves a read file's page count 0, whatever its opening says.
    h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 0;
    h.cupsInteger[CUPS_RASTER_PWG_AlternatePrimary] = 0xffffff;
    h.cupsInteger[CUPS_RASTER_PWG_PrintQuality] = raw[3];
    // raw[2] of 2 or more means two-sided; exactly 2 also sets Tumble.
    if (raw[2] >= 2)
        h.Duplex = CUPS_TRUE;
    if (raw[2] == 2)
        h.Tumble = CUPS_TRUE;
    h.MediaPosition = raw[5];
    // A media type past the table's end is named by the table's last entry.
    std::strcpy(h.MediaType, kMediaTypes[raw[4] < std::size(kMediaTypes) ? raw[4] : std::size(kMediaTypes) - 1]);
}

}  // namespace

RasterReader::RasterReader(Source source, void *context) : source_(source), context_(context) {}

// The context points at this object's own fd_, which is why copying is deleted: a copy would read
// through the original's member.
RasterReader::RasterReader(int fd) : source_(readFd), context_(&fd_), fd_(fd) {}

// Once the source returns 0 or an error the reader stays ended, and later calls never ask the
// source again.
bool RasterReader::fill()
{
    if (ended_)
        return false;
    if (buffer_.empty())
        buffer_.resize(kBufferBytes);
    const ssize_t n = source_(context_, buffer_.data(), buffer_.size());
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    at_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
}

size_t RasterReader::takeSome(unsigned char *to, size_t n)
{
    size_t got = 0;
    // Copies as much of the buffer as it holds before refilling, so a short source read never
    // loses bytes; got falls short of n only when the source ends.
    while (got < n && (at_ < end_ || fill())) {
        const size_t piece = std::min(n - got, end_ - at_);
        std::memcpy(to + got, buffer_.data() + at_, piece);
        at_ += piece;
        got += piece;
    }
    return got;
}

bool RasterReader::take(unsigned char *to, size_t n)
{
    return takeSome(to, n) == n;
}

bool RasterReader::open()
{
    unsigned char sync[4];
    if (!take(sync, sizeof sync))
        return false;
    // Case-sensitive sync words; anything else fails the open before any header is read.
    if (!std::memcmp(sync, "RaS2", 4) || !std::memcmp(sync, "2SaR", 4)) {
        // The header's numbers are in the byte order of the sync word.
        const bool bigEndianStream = sync[0] == 'R';
        const uint16_t probe = 1;
        unsigned char first;
        std::memcpy(&first, &probe, 1);
        // Swaps when the stream's order differs from the host's: on a little-endian host, first is
        // 1, so a big-endian "RaS2" stream is swapped.
        swapped_ = bigEndianStream == (first == 1);
        return true;
    }
    if (!std::memcmp(sync, "UNIR", 4) || !std::memcmp(sync, "RINU", 4)) {
        // These eight bytes are read only to move past them.
        unsigned char rest[8];  // "AST\0" and a page count nothing relies on
        apple_ = true;
        return take(rest, sizeof rest);
    }
    return false;
}

RasterReader::Header RasterReader::readHeader(cups_page_header2_t &h)
{
    std::memset(&h, 0, sizeof h);
    linesLeft_ = 0;
    repeats_ = 0;
    // The stream counts as ended cleanly only when not one byte is left at a header boundary; a
    // partial header reads as cut.
    if (at_ == end_ && !fill())
        return Header::end;
    if (apple_) {
        unsigned char raw[kAppleHeaderBytes];
        if (!take(raw, sizeof raw))
            return Header::cut;
        appleHeader(raw, h);
    } else {
        if (!take(reinterpret_cast<unsigned char *>(&h), kPwgHeaderBytes))
            return Header::cut;
        if (swapped_) {
            // The 81 numbers from AdvanceDistance to cupsReal (floats too).
            auto *word = reinterpret_cast<unsigned char *>(&h.AdvanceDistance);
            // Each four-byte field from AdvanceDistance onward is reversed in place, so these
            // fields must stay contiguous and 4 bytes wide.
            for (int i = 0; i < 81; i++, word += 4) {
                std::swap(word[0], word[3]);
                std::swap(word[1], word[2]);
            }
        }
        if (h.cupsNumColors == 0) {
            h.cupsNumColors = coloursOf(storedValue(h.cupsColorSpace), h.cupsBitsPerPixel);
            if (h.cupsNumColors == 0)
                return Header::damaged;
        }
    }
    const unsigned order = storedValue(h.cupsColorOrder);
    // bpp_ is the unit a run counts: chunked 24-bit RGB gives (24 + 7) / 8 = 3 bytes, while 1-bit
    // gives 1 and a run of one unit then covers 8 dots.
    bpp_ = (order == CUPS_ORDER_CHUNKED ? h.cupsBitsPerPixel + 7 : h.cupsBitsPerColor + 7) / 8;
    if (bpp_ == 0)
        bpp_ = 1;
    // The line must hold whole units, or a run could end part-way through a pixel; for example, 10
    // bytes per line at 3 bytes per pixel is refused.
    if (h.cupsBitsPerPixel == 0 || h.cupsBitsPerPixel > 240 || h.cupsBitsPerColor == 0 || h.cupsBitsPerColor > 16 ||
        h.cupsBytesPerLine == 0 || h.cupsBytesPerLine > kMaxLineBytes || h.cupsHeight == 0 ||
        h.cupsBytesPerLine % bpp_ != 0)
        return Header::damaged;
    // A line is at most kMaxLineBytes, but a failed allocation is still reported as damage rather
    // than thrown out of the reader.
    try {
        line_.assign(h.cupsBytesPerLine, 0);
    } catch (const std::bad_alloc &) {
        return Header::damaged;
    }
    lineBytes_ = h.cupsBytesPerLine;
    // Planar pages send each line once per colour, so a 100-line CMYK page is read as 400 lines.
    linesLeft_ = order == CUPS_ORDER_PLANAR ? h.cupsHeight * h.cupsNumColors : h.cupsHeight;
    white_ = whiteOf(storedValue(h.cupsColorSpace));
    return Header::page;
}

RasterReader::Line RasterReader::readLine()
{
    if (linesLeft_ == 0)
        return Line::cut;
    // A repeated line is returned with line_ as the previous call left it.
    if (repeats_ > 0) {
        repeats_--;
        linesLeft_--;
        return Line::read;
    }
    unsigned char code;
    // The leading byte is the number of further times this line repeats.
    if (!take(&code, 1))
        return Line::cut;
    unsigned char *to = line_.data();
    size_t left = lineBytes_;
    while (left > 0) {
        unsigned char run;
        // Fast path for a run byte already in the buffer; take is used only when a refill is
        // needed.
        if (at_ < end_)
            run = buffer_[at_++];
        else if (!take(&run, 1))
            return Line::cut;
        if (run == 128) {
            // Fills the rest of the line, however long, with the colour space's blank value.
            std::memset(to, white_, left);
            left = 0;
        } else if (run & 128) {
            // Literal run: run 255 gives 257 - 255 = 2 units copied as they stand, and run 129
            // gives 128.
            const size_t n = size_t{257u - run} * bpp_;
            if (n > left)
                return Line::damaged;
            if (!take(to, n))
                return Line::cut;
            to += n;
            left -= n;
        } else {
            // Repeat run: one unit follows and stands for run + 1 units, so run 0 gives 1 and run
            // 127 gives 128.
            const size_t n = size_t{run + 1u} * bpp_;
            if (n > left)
                return Line::damaged;
            if (!take(to, bpp_))
                return Line::cut;
            if (bpp_ == 1) {
                std::memset(to + 1, to[0], n - 1);
            } else {
                // Doubling copies: a 128-pixel run in seven.
                for (size_t done = bpp_; done < n; done *= 2)
                    std::memcpy(to + done, to, std::min(done, n - done));
            }
            to += n;
            left -= n;
        }
    }
    // The next code readLine calls return this line again before another is decoded.
    repeats_ = code;
    linesLeft_--;
    return Line::read;
}

}  // namespace quill::app
