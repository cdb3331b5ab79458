// PWG raster ("RaS2", either byte order) and Apple raster ("UNIRAST") read
// as libcups reads them: the same page headers, field for field, and the
// same lines. Input is taken in large pieces and every run of a line is
// filled with one memset or memcpy, where libcups copies repeated pixels
// one call at a time. A stream that breaks the coding (a run past its
// line's end, a header cut short) ends with an error instead of being read
// on out of step.
#ifndef QUILL_PRINTER_APP_RASTER_READER_H
#define QUILL_PRINTER_APP_RASTER_READER_H

#include <cups/raster.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace quill::app {

class RasterReader {
public:
    // Reads up to size bytes into buffer: the count read, 0 at the end,
    // negative on an error.
    using Source = ssize_t (*)(void *context, unsigned char *buffer, size_t size);

    // A line longer than this is no page for a 2592-dot head.
    static constexpr unsigned kMaxLineBytes = 1u << 20;

    enum class Header { page, end, cut, damaged };
    enum class Line { read, cut, damaged };

    RasterReader(Source source, void *context);
    explicit RasterReader(int fd);  // from a file, reads retried on EINTR
    RasterReader(const RasterReader &) = delete;
    RasterReader &operator=(const RasterReader &) = delete;

    // Reads the stream's opening; false when it is no PWG or Apple raster.
    bool open();
    // The next page's header: page, end (the stream ended between pages),
    // cut (it ended inside the header) or damaged (libcups would refuse it,
    // or its line is over kMaxLineBytes).
    Header readHeader(cups_page_header2_t &header);
    // The page's next line, cupsBytesPerLine bytes at line(); lines past the
    // page's height read as cut.
    Line readLine();
    const unsigned char *line() const { return line_.data(); }

private:
    bool fill();
    bool take(unsigned char *to, size_t n);  // false: the input ended first
    size_t takeSome(unsigned char *to, size_t n);

    Source source_;
    void *context_;
    int fd_ = -1;
    bool swapped_ = false, apple_ = false;
    std::vector<unsigned char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool ended_ = false;
    std::vector<unsigned char> line_;
    unsigned bpp_ = 1, lineBytes_ = 0, linesLeft_ = 0, repeats_ = 0;
    unsigned char white_ = 0xff;
};

}  // namespace quill::app

#endif
