// The printer application's raster reader against libcups's: rasters written
// by libcups's own writer read by both, every header field and every line
// equal; damaged streams end with an error and no crash.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printer-app/raster_file.h"
#include "printer-app/raster_reader.h"

namespace {

using quill::app::RasterReader;

// One page to write: a colour keyword, a size in pixels, and a seed that varies its content.
struct Page {
    const char *type;  // PWG colour keyword: sgray_8, black_1, srgb_8
    unsigned width, height;
    unsigned seed;
};

// Lines with what the writer codes specially: repeated lines, runs, blank
// tails and literal stretches.
std::vector<unsigned char> pageBytes(unsigned bytesPerLine, unsigned height, unsigned seed)
{
    std::vector<unsigned char> bytes(size_t{bytesPerLine} * height);
    // The state is a fixed pseudo-random sequence from the seed, so the same seed always rebuilds
    // the same bytes. ReadsAFile relies on this to regenerate its expected page.
    uint32_t state = seed * 2654435761u + 1;
    for (unsigned y = 0; y < height; y++) {
        unsigned char *line = &bytes[size_t{y} * bytesPerLine];
        if (y > 0 && (y / 3 + seed) % 4 == 0) {
            std::memcpy(line, line - bytesPerLine, bytesPerLine);  // repeated line
            continue;
        }
        for (unsigned x = 0; x < bytesPerLine; x++) {
            state = state * 1103515245u + 12345u;
            // The byte kind changes every 37 bytes and shifts with the line and seed. The four
            // kinds are runs of 0xff, runs of the line number, runs of 0x00, and pseudo-random
            // literal bytes.
            const unsigned kind = (x / 37 + y + seed) % 4;
            line[x] = kind == 0 ? 0xff : kind == 1 ? static_cast<unsigned char>(y) : kind == 2 ? 0x00
                                                                                   : static_cast<unsigned char>(state >> 16);
        }
        if (y % 5 == 1)  // a blank tail
            std::memset(line + bytesPerLine / 2, 0xff, bytesPerLine - bytesPerLine / 2);
    }
    return bytes;
}

// libcups write callback: appends the whole buffer and reports all of it written.
ssize_t toVector(void *context, unsigned char *buffer, size_t size)
{
    auto *out = static_cast<std::vector<unsigned char> *>(context);
    out->insert(out->end(), buffer, buffer + size);
    return static_cast<ssize_t>(size);
}

std::vector<unsigned char> writeStream(cups_mode_t mode, const std::vector<Page> &pages)
{
    std::vector<unsigned char> out;
    cups_raster_t *raster = cupsRasterOpenIO(toVector, &out, mode);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_NE(raster, nullptr);
    for (const Page &page : pages) {
        cups_page_header2_t header;
        cupsRasterInitPWGHeader(&header, pwgMediaForPWG("na_index-4x6_4x6in"), page.type, 300, 300, "one-sided",
                                nullptr);
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        // The line size follows the bits per pixel that the colour keyword set. srgb_8 at 333
        // pixels is 999 bytes; black_1 at 813 pixels is 102 bytes.
        header.cupsBytesPerLine = (page.width * header.cupsBitsPerPixel + 7) / 8;
        header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = static_cast<unsigned>(pages.size());
        EXPECT_TRUE(cupsRasterWriteHeader2(raster, &header));
        std::vector<unsigned char> bytes = pageBytes(header.cupsBytesPerLine, page.height, page.seed);
        // Each page's bytes go to the writer in one call.
        EXPECT_EQ(cupsRasterWritePixels(raster, bytes.data(), static_cast<unsigned>(bytes.size())), bytes.size());
    }
    cupsRasterClose(raster);
    return out;
}

// A read cursor over a byte vector. A non-zero piece caps every read, forcing the reader to resume
// across short reads.
struct Memory {
    const std::vector<unsigned char> *bytes;
    size_t at = 0;
    size_t piece = 0;  // at most this much a read when non-zero
};

ssize_t fromMemory(void *context, unsigned char *buffer, size_t size)
{
    auto *in = static_cast<Memory *>(context);
    // At the end of the data this returns 0, which both readers take as end of input.
    size_t n = std::min(size, in->bytes->size() - in->at);
    if (in->piece)
        n = std::min(n, in->piece);
    std::memcpy(buffer, in->bytes->data() + in->at, n);
    in->at += n;
    return static_cast<ssize_t>(n);
}

// Reads the stream with both readers, page by page, line by line.
void expectSameAsLibcups(const std::vector<unsigned char> &stream, size_t pageCount, size_t piece = 0)
{
    // Two cursors over the same bytes, so each reader consumes the stream on its own; only the
    // application's reader is fed in pieces.
    Memory theirs{&stream}, ours{&stream, 0, piece};
    cups_raster_t *raster = cupsRasterOpenIO(fromMemory, &theirs, CUPS_RASTER_READ);
    ASSERT_NE(raster, nullptr);
    RasterReader reader(fromMemory, &ours);
    ASSERT_TRUE(reader.open());
    cups_page_header2_t expected, got;
    size_t pages = 0;
    while (cupsRasterReadHeader2(raster, &expected)) {
        SCOPED_TRACE("page " + std::to_string(pages + 1));
        ASSERT_EQ(reader.readHeader(got), RasterReader::Header::page);
        // Headers must match byte for byte, unused fields included.
        EXPECT_EQ(std::memcmp(&expected, &got, sizeof got), 0);
        std::vector<unsigned char> line(expected.cupsBytesPerLine);
        for (unsigned y = 0; y < expected.cupsHeight; y++) {
            ASSERT_EQ(cupsRasterReadPixels(raster, line.data(), expected.cupsBytesPerLine),
                      expected.cupsBytesPerLine);
            // The application's reader yields one line per readLine, in a buffer that line()
            // exposes.
            ASSERT_EQ(reader.readLine(), RasterReader::Line::read) << "line " << y;
            ASSERT_EQ(std::memcmp(line.data(), reader.line(), line.size()), 0) << "line " << y;
        }
        pages++;
    }
    // Once libcups finds no further header, the application's reader must report end rather than
    // an error.
    EXPECT_EQ(reader.readHeader(got), RasterReader::Header::end);
    EXPECT_EQ(pages, pageCount);
    cupsRasterClose(raster);
}

TEST(RasterReader, ReadsWhatLibcupsReads)
{
    const std::vector<std::vector<Page>> cases = {
        {{"sgray_8", 1, 1, 1}},
        {{"sgray_8", 1200, 40, 2}},
        {{"sgray_8", 1201, 33, 3}, {"sgray_8", 7, 9, 4}},
        {{"black_1", 1, 3, 5}},
        {{"black_1", 813, 50, 6}},
        {{"black_1", 2592, 20, 7}, {"sgray_8", 2592, 20, 8}},
        {{"srgb_8", 333, 12, 9}},
        {{"sgray_8", 300, 600, 10}},  // more lines than one repeat count holds
    };
    for (cups_mode_t mode : {CUPS_RASTER_WRITE_PWG, CUPS_RASTER_WRITE_APPLE})
        for (const auto &pages : cases) {
            // Apple raster's line size is its width's whole bytes: 1-bit
            // lines there are whole bytes or no valid stream.
            if (mode == CUPS_RASTER_WRITE_APPLE && pages[0].type == std::string("black_1") && pages[0].width % 8)
                continue;
            SCOPED_TRACE(std::string(mode == CUPS_RASTER_WRITE_PWG ? "PWG " : "Apple ") + pages[0].type + " " +
                         std::to_string(pages[0].width));
            const std::vector<unsigned char> stream = writeStream(mode, pages);
            expectSameAsLibcups(stream, pages.size());
            // Seven bytes a read splits headers, runs and lines at arbitrary points.
            expectSameAsLibcups(stream, pages.size(), 7);  // input in small pieces
        }
}

// A hand-made little-endian PWG stream ("2SaR"), its numbers in host order
// on this machine's other half: read as libcups reads it.
TEST(RasterReader, ReadsEitherByteOrder)
{
    std::vector<unsigned char> stream = writeStream(CUPS_RASTER_WRITE_PWG, {{"sgray_8", 17, 4, 11}});
    std::memcpy(stream.data(), "2SaR", 4);
    // Words start after the 4-byte sync word, at AdvanceDistance, the first number after the
    // header's leading strings. The 81 words from there are byte-swapped in place.
    unsigned char *words = stream.data() + 4 + offsetof(cups_page_header2_t, AdvanceDistance);
    for (int i = 0; i < 81; i++, words += 4) {
        std::swap(words[0], words[3]);
        std::swap(words[1], words[2]);
    }
    expectSameAsLibcups(stream, 1);
}

// libcups's writer never codes a blank tail (128); other writers do. What
// it fills with depends on the colour space: white is 0x00 in black_1's.
TEST(RasterReader, BlankTailsAsLibcups)
{
    for (const char *type : {"black_1", "sgray_8", "srgb_8"}) {
        SCOPED_TRACE(type);
        std::vector<unsigned char> stream = writeStream(CUPS_RASTER_WRITE_PWG, {{type, 64, 2, 14}});
        // Keeps only the sync word and header, then codes one line by hand. Counts are one less
        // than they mean: 1 is two lines and 2 is three pixels of bpp bytes each.
        stream.resize(4 + sizeof(cups_page_header2_t));
        const unsigned bpp = std::string(type) == "srgb_8" ? 3 : 1;
        stream.insert(stream.end(), {1, 2});  // two lines, three of one pixel, then the blank tail
        stream.insert(stream.end(), bpp, 0x5a);
        stream.push_back(128);
        expectSameAsLibcups(stream, 1);
    }
}

struct Outcome {
    bool ok;
    std::string error;
    unsigned lines = 0;
};

Outcome readPages(const std::vector<unsigned char> &stream)
{
    Memory in{&stream};
    RasterReader reader(fromMemory, &in);
    // The outcome starts as a failure with "no raster" and is returned as it is when open fails.
    // The error is cleared only once the raster opens.
    Outcome outcome{false, "no raster"};
    if (!reader.open())
        return outcome;
    quill::app::RasterPages pages;
    // Every page is accepted and nothing is cancelled, so only damage can stop the read. lines
    // counts what was delivered before it.
    pages.start = [](const cups_page_header2_t &, unsigned) { return true; };
    pages.line = [&](const unsigned char *) { outcome.lines++; };
    pages.end = [](unsigned) { return true; };
    pages.cancelled = [] { return false; };
    outcome.error.clear();
    outcome.ok = quill::app::readRasterPages(reader, pages, outcome.error);
    return outcome;
}

TEST(RasterReader, DamagedStreamsEndWithAnError)
{
    const std::vector<unsigned char> good = writeStream(CUPS_RASTER_WRITE_PWG, {{"sgray_8", 64, 10, 12}});
    const std::vector<unsigned char> apple = writeStream(CUPS_RASTER_WRITE_APPLE, {{"sgray_8", 64, 10, 12}});
    const size_t header = 4 + sizeof(cups_page_header2_t);
    auto cut = [](std::vector<unsigned char> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // Overwrites one big-endian header word in a copy of the good stream. Offsets count from the
    // header, after the 4-byte sync word.
    auto word = [&](size_t offset, uint32_t value) {
        std::vector<unsigned char> bytes = good;
        for (int i = 0; i < 4; i++)
            bytes[4 + offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
        return bytes;
    };
    // A line of 64 bytes whose first run says 100 of one pixel.
    std::vector<unsigned char> runPast(good.begin(), good.begin() + header);
    // Repeat 0 is one line, and run code 99 is 100 pixels of 0x40 on a line only 64 pixels wide.
    runPast.insert(runPast.end(), {0, 99, 0x40});
    std::vector<unsigned char> literalPast(good.begin(), good.begin() + header);
    // 257 − 70 codes a literal of 70 pixels, and those 70 bytes of 0x20 follow.
    literalPast.insert(literalPast.end(), {0, 0x7f, 0x40, 257 - 70});
    literalPast.resize(literalPast.size() + 70, 0x20);
    std::vector<unsigned char> twoPagesCut = good;
    // Appends bytes 4 to 300 of the good stream: a second header without its sync word, cut short
    // after page 1's 10 lines.
    twoPagesCut.insert(twoPagesCut.end(), good.begin() + 4, good.begin() + 300);

    struct Case {
        const char *name;
        std::vector<unsigned char> stream;
        const char *error;
        unsigned lines;
    };
    // Each case names the text the error must contain and how many lines reached the callback
    // before the read stopped.
    const std::vector<Case> cases = {
        {"sync word only", cut(good, 4), "holds no page", 0},
        {"cut in the header", cut(good, 900), "header is cut short", 0},
        {"cut in the second page's header", twoPagesCut, "page 2's header is cut short", 10},
        {"cut in Apple's header", cut(apple, 12 + 20), "header is cut short", 0},
        {"cut mid-line", cut(good, header + 30), "ends after 3 of", 3},
        {"cut mid-page", cut(good, good.size() - 20), "ends after 7 of", 7},
        {"a repeat past the line", runPast, "line 1 is damaged", 0},
        {"literal pixels past the line", literalPast, "line 1 is damaged", 0},
        {"no width", word(offsetof(cups_page_header2_t, cupsWidth), 0), "damaged header", 0},
        {"absurd height", word(offsetof(cups_page_header2_t, cupsHeight), 0), "damaged header", 0},
        {"absurd line", word(offsetof(cups_page_header2_t, cupsBytesPerLine), 0x7ffffff0), "damaged header", 0},
        {"absurd line and width", word(offsetof(cups_page_header2_t, cupsWidth), 0x40000000), "damaged header", 0},
        {"no bits", word(offsetof(cups_page_header2_t, cupsBitsPerPixel), 0), "damaged header", 0},
        {"unknown colour space",
         [&] {
             std::vector<unsigned char> bytes = word(offsetof(cups_page_header2_t, cupsColorSpace), 999);
             std::memset(&bytes[4 + offsetof(cups_page_header2_t, cupsNumColors)], 0, 4);
             return bytes;
         }(),
         "damaged header", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = readPages(c.stream);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.lines, c.lines);
    }
    // The untouched stream must read without error, and a stream shorter than its sync word must
    // fail at open.
    EXPECT_TRUE(readPages(good).ok);
    EXPECT_EQ(readPages(cut(good, 3)).error, "no raster");
}

// A file read by descriptor: the way the application reads its spool file.
TEST(RasterReader, ReadsAFile)
{
    const std::vector<unsigned char> stream = writeStream(CUPS_RASTER_WRITE_PWG, {{"black_1", 300, 200, 13}});
    char path[] = "/tmp/quill-raster-reader-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    // Rewinds so the reader starts at the sync word just written.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    // Built on the descriptor instead of a callback, as the application reads its spool file.
    RasterReader reader(fd);
    ASSERT_TRUE(reader.open());
    cups_page_header2_t header;
    ASSERT_EQ(reader.readHeader(header), RasterReader::Header::page);
    const std::vector<unsigned char> bytes = pageBytes(header.cupsBytesPerLine, 200, 13);
    for (unsigned y = 0; y < 200; y++) {
        ASSERT_EQ(reader.readLine(), RasterReader::Line::read);
        ASSERT_EQ(std::memcmp(reader.line(), &bytes[size_t{y} * header.cupsBytesPerLine], header.cupsBytesPerLine), 0);
    }
    // Past the page's last line, readLine reports cut, and the next header read reports the end of
    // the stream.
    EXPECT_EQ(reader.readLine(), RasterReader::Line::cut);
    EXPECT_EQ(reader.readHeader(header), RasterReader::Header::end);
    close(fd);
    unlink(path);
}

}  // namespace
