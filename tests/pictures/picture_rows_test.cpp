// Pictures read a row at a time and shrunk onto a page as they are read: the
// same grey as the whole-picture reading, the same bytes as scaleToWidth,
// and a damaged or oversized picture refused with a reason.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "pictures/picture.h"
#include "pictures/picture_fit.h"
#include "pictures/picture_page.h"
#include "pictures/picture_rows.h"
#include "tests/support/jpeg_writer.h"
#include "tests/support/pages.h"

namespace quill::pictures {
namespace {

// Encodes random pixels of the given libpng format as a PNG in memory. The first write, with a
// null buffer, only reports the size needed. The second fills a buffer of that size, and the
// resize trims it to what was written.
std::vector<uint8_t> pngBytes(unsigned width, unsigned height, png_uint_32 format, unsigned seed)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    const std::vector<uint8_t> pixels = test::randomBytes(PNG_IMAGE_SIZE(image), seed);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

std::vector<uint8_t> jpegBytes(unsigned width, unsigned height, bool colour, bool progressive, unsigned seed)
{
    // One sample per pixel for grey, three for colour, so the random buffer is exactly width ×
    // height × components bytes.
    const int components = colour ? 3 : 1;
    const std::vector<uint8_t> pixels = test::randomBytes(size_t{width} * height * components, seed);
    return test::jpegBytes(width, height, components, pixels.data(), {.progressive = progressive});
}

// The bitwise reflected CRC-32 that PNG chunks carry: the register starts at all ones, polynomial
// 0xEDB88320, and the result is inverted.
uint32_t crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for a set bit, without a branch.
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Most significant byte first, as PNG lengths and sizes are written: 13 becomes 00 00 00 0D.
void putBig(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A PNG's signature and header chunk claiming width x height (8-bit grey),
// then a little image data: what a client needs to send to claim a size.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R'};
    putBig(chunk, width);
    putBig(chunk, height);
    // Bit depth 8 and colour type 0 (grey), then zero for compression, filter and interlace,
    // filling the header's 13 data bytes with the two sizes.
    chunk.insert(chunk.end(), {8, 0, 0, 0, 0});
    // A chunk's length counts only its data, not its type or CRC: 4 + 4 + 5 = 13 for the header.
    putBig(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    // The CRC covers the chunk type and data together, which is why it is taken over the whole
    // chunk vector, type letters included.
    putBig(out, crc32(chunk.data(), chunk.size()));
    const std::vector<uint8_t> idat = {'I', 'D', 'A', 'T', 0x78, 0x9C, 0x63, 0x00, 0x00};
    // Again the length counts only the five bytes that follow the type letters.
    putBig(out, 5);
    out.insert(out.end(), idat.begin(), idat.end());
    putBig(out, crc32(idat.data(), idat.size()));
    return out;
}

// A JPEG whose frame header says width x height.
std::vector<uint8_t> jpegClaiming(uint16_t width, uint16_t height, bool progressive = false)
{
    // Starts from a real 16 × 16 colour JPEG, so everything but the claimed size stays well
    // formed.
    std::vector<uint8_t> out = jpegBytes(16, 16, true, progressive, 1);
    // Looks for the first baseline (0xC0) or progressive (0xC2) frame marker. Its header holds two
    // length bytes and one precision byte, then height and width big-endian, at offsets 5 to 8.
    // The i + 8 bound keeps those writes inside the buffer.
    for (size_t i = 2; i + 8 < out.size(); i++)
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2)) {
            out[i + 5] = static_cast<uint8_t>(height >> 8);
            out[i + 6] = static_cast<uint8_t>(height);
            out[i + 7] = static_cast<uint8_t>(width >> 8);
            out[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return out;
}

struct MemoryFile {
    // The parameter has been moved from, so this->bytes is the only live copy. It is declared
    // before file, so it is filled before the stream that points into it is opened.
    explicit MemoryFile(std::vector<uint8_t> bytes) : bytes(std::move(bytes))
    {
        // fmemopen may refuse a zero size, so at least 1 is passed. An empty picture is then read
        // from /dev/null instead, which is at its end at once.
        file = fmemopen(this->bytes.empty() ? nullptr : this->bytes.data(), std::max<size_t>(this->bytes.size(), 1),
                        "rb");
        if (this->bytes.empty()) {
            std::fclose(file);
            file = std::fopen("/dev/null", "rb");
        }
    }
    // Closes whichever stream the constructor left open, the memory one or /dev/null.
    ~MemoryFile() { std::fclose(file); }
    std::vector<uint8_t> bytes;
    std::FILE *file;
};

// Every row of the picture; false with error when it cannot be read.
bool readRows(const std::vector<uint8_t> &bytes, Picture &out, std::string &error, const RowLimits &limits = {})
{
    // The MemoryFile must outlive rows, since rows reads from its stream. Declaring it first makes
    // it destroyed last.
    MemoryFile memory(bytes);
    auto rows = openPictureRows(memory.file, error, limits);
    if (!rows)
        return false;
    out.width = rows->width();
    out.height = rows->height();
    // Each row is read straight into its own slot of width bytes. The first failing next returns
    // false with error left as the reader set it.
    out.grey.resize(out.width * out.height);
    for (size_t y = 0; y < out.height; y++)
        if (!rows->next(&out.grey[y * out.width], error))
            return false;
    return true;
}

struct Sample {
    const char *name;
    std::vector<uint8_t> bytes;
};

// Every format the reader takes, alpha and progressive JPEG included, must give exactly the bytes
// decodePicture gives for the whole picture.
TEST(PictureRows, RowsAreTheWholePicturesGrey)
{
    const Sample samples[] = {
        {"grey png", pngBytes(37, 11, PNG_FORMAT_GRAY, 1)},
        {"grey alpha png", pngBytes(20, 9, PNG_FORMAT_GA, 2)},
        {"rgb png", pngBytes(33, 7, PNG_FORMAT_RGB, 3)},
        {"rgba png", pngBytes(17, 13, PNG_FORMAT_RGBA, 4)},
        {"grey jpeg", jpegBytes(40, 24, false, false, 5)},
        {"rgb jpeg", jpegBytes(31, 17, true, false, 6)},
        {"progressive rgb jpeg", jpegBytes(29, 19, true, true, 7)},
    };
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        Picture whole, rows;
        std::string error;
        ASSERT_TRUE(decodePicture(sample.bytes.data(), sample.bytes.size(), whole, error)) << error;
        ASSERT_TRUE(readRows(sample.bytes, rows, error)) << error;
        EXPECT_EQ(rows.width, whole.width);
        EXPECT_EQ(rows.height, whole.height);
        EXPECT_EQ(rows.grey, whole.grey);
    }
}

struct Refusal {
    const char *name;
    std::vector<uint8_t> bytes;
    bool atHeader;        // refused before any row is read
    const char *message;  // part of the reason
};

// Takes the bytes by value, so the caller's picture stays whole and only the copy is truncated.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t keep)
{
    bytes.resize(keep);
    return bytes;
}

TEST(PictureRows, DamagedAndOversizedPicturesAreRefusedWithAReason)
{
    // Random bytes behind a genuine PNG signature: the file is recognised as a PNG and must then
    // fail inside the decoder.
    std::vector<uint8_t> pngNoise = test::randomBytes(64, 9);
    std::memcpy(pngNoise.data(), "\x89PNG\r\n\x1a\n", 8);
    const std::vector<uint8_t> png = pngBytes(300, 200, PNG_FORMAT_RGB, 10);
    const std::vector<uint8_t> jpeg = jpegBytes(300, 200, true, false, 11);
    // Pictures cut halfway pass their header and fail while rows are read. The JPEG cut at 40
    // bytes fails in its header. The claims of 40000 and 65000 pass the decoders and are stopped
    // by the size limit, whose reason contains "at most".
    const Refusal refusals[] = {
        {"empty", {}, true, "empty"},
        {"64 random bytes", test::randomBytes(64, 8), true, "neither a PNG nor a JPEG"},
        {"PNG signature then noise", pngNoise, true, "damaged PNG"},
        {"PNG cut in its data", cut(png, png.size() / 2), false, "ends early"},
        {"JPEG cut in its data", cut(jpeg, jpeg.size() / 2), false, "damaged JPEG"},
        {"JPEG cut in its header", cut(jpeg, 40), true, "damaged JPEG"},
        {"PNG claiming 2^31 x 2^31", pngClaiming(0x80000000u, 0x80000000u), true, "damaged PNG"},
        {"PNG claiming 2^31-1 x 2^31-1", pngClaiming(0x7FFFFFFFu, 0x7FFFFFFFu), true, "damaged PNG"},
        {"PNG of 40000 x 40000", pngClaiming(40000, 40000), true, "at most"},
        {"JPEG of 65000 x 65000", jpegClaiming(65000, 65000), true, "at most"},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        MemoryFile memory(refusal.bytes);
        std::string error;
        auto rows = openPictureRows(memory.file, error);
        // atHeader means openPictureRows returns nothing at all.
        if (refusal.atHeader) {
            EXPECT_FALSE(rows);
        } else {
            ASSERT_TRUE(rows) << error;
            std::vector<uint8_t> row(rows->width());
            size_t y = 0;
            // Otherwise rows are read until one fails. The failure must come before the last row,
            // and error must carry the reason.
            while (y < rows->height() && rows->next(row.data(), error))
                y++;
            EXPECT_LT(y, rows->height());
        }
        EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
    }
}

// Whole, as quillctl reads a picture: a progressive JPEG claiming more than
// the limit is refused from its header, before libjpeg takes memory for
// its coefficients (gigabytes for a few hundred bytes of file).
TEST(PictureWhole, OversizedJpegRefusedBeforeDecoding)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // Both sizes fit the JPEG's 16-bit fields, so only the library's own limit can refuse
        // them.
        const std::vector<uint8_t> jpeg = jpegClaiming(32792, 65290, progressive);
        Picture picture;
        std::string error;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_FALSE(decodePicture(jpeg.data(), jpeg.size(), picture, error));
        getrusage(RUSAGE_SELF, &after);
        EXPECT_NE(error.find("at most"), std::string::npos) << error;
        // Read after starting, it took 6 GB and 19 s.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kB at the peak";
    }
}

TEST(PictureRows, DecoderMemoryIsBounded)
{
    // A progressive JPEG is held whole by libjpeg: past the limit it is
    // refused, not read.
    const std::vector<uint8_t> progressive = jpegBytes(1200, 900, true, true, 12);
    RowLimits limits;
    limits.maxMemory = 1u << 20;
    Picture picture;
    std::string error;
    EXPECT_FALSE(readRows(progressive, picture, error, limits));
    EXPECT_NE(error.find("damaged JPEG"), std::string::npos) << error;
    limits.maxMemory = 64u << 20;
    EXPECT_TRUE(readRows(progressive, picture, error, limits)) << error;
}

struct Shrink {
    // Source size and target width. The target height comes from scaleToWidth, so the shrinker is
    // checked against the same rounding.
    size_t width, height, outWidth;
};

TEST(RowShrinker, GivesScaleToWidthsBytes)
{
    // Includes equal widths (no shrink), extreme aspect ratios and a target one pixel wide.
    const Shrink cases[] = {{7, 5, 3},       {100, 37, 64},  {64, 64, 64},   {1000, 3, 17},
                            {3, 1000, 2},    {257, 129, 256}, {640, 480, 1}, {9, 400, 9}};
    for (const Shrink &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.outWidth));
        Picture picture{c.width, c.height, test::randomBytes(c.width * c.height, static_cast<unsigned>(c.width))};
        const Picture expected = scaleToWidth(picture, c.outWidth);
        // The shrinker takes the expected height rather than computing its own, so both produce
        // the same number of rows.
        RowShrinker shrinker(c.width, c.height, expected.width, expected.height);
        std::vector<uint8_t> got;
        for (size_t y = 0; y < c.height; y++)
            shrinker.push(&picture.grey[y * c.width], [&](const uint8_t *row) {
                got.insert(got.end(), row, row + expected.width);
            });
        EXPECT_EQ(got, expected.grey);
    }
}

struct FitCase {
    size_t width, height, pageWidth, pageHeight;
    PageFit expected;
};

TEST(FitToPage, FitsShrinksAndTurnsOnlyWhenThatPrintsLarger)
{
    // Worked case 4000 × 1000 on 2480 × 3507: upright it shrinks to 2480 × 620, about 1.5 million
    // dots. Turned it is 1000 × 4000, shrunk by 3507/4000 to 877 × 3507, about 3.1 million, so
    // turned wins.
    const FitCase cases[] = {
        {300, 200, 600, 300, {300, 200, false}},      // fits: as it is
        {1200, 300, 600, 3000, {300, 1200, true}},    // wide: turned prints it whole
        {30000, 30000, 2480, 3507, {2480, 2480, false}},
        {4000, 1000, 2480, 3507, {877, 3507, true}},   // wide: turned and shrunk is larger
        {1000, 4000, 2480, 3507, {877, 3507, false}},  // tall: upright
        {5000, 10, 600, 300, {600, 1, false}},         // a line: at least 1 high
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PageFit fit = fitToPage(c.width, c.height, c.pageWidth, c.pageHeight);
        EXPECT_EQ(fit.width, c.expected.width);
        EXPECT_EQ(fit.height, c.expected.height);
        EXPECT_EQ(fit.rotated, c.expected.rotated);
    }
}

// The page's lines: the picture shrunk as scaleToWidth shrinks it, turned as
// rotateQuarter turns it, centred on white.
TEST(PicturePage, PictureShrunkTurnedAndCentred)
{
    struct PageCase {
        size_t width, height, pageWidth, pageHeight, maxTurned;
    } cases[] = {{120, 40, 60, 100, kMaxTurnedBytes}, {120, 40, 60, 100, 100}, {50, 20, 60, 100, kMaxTurnedBytes},
                 {400, 300, 64, 64, kMaxTurnedBytes}};
    for (const PageCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " turn " + std::to_string(c.maxTurned));
        const std::vector<uint8_t> png = pngBytes(static_cast<unsigned>(c.width), static_cast<unsigned>(c.height),
                                                  PNG_FORMAT_GRAY, 13);
        Picture whole;
        std::string error;
        ASSERT_TRUE(decodePicture(png.data(), png.size(), whole, error));
        const PageFit fit = pictureFit(c.width, c.height, c.pageWidth, c.pageHeight, c.maxTurned);
        // When turned, fit.height is the picture's width before the quarter turn, so that is the
        // width it is scaled to.
        Picture expected = scaleToWidth(whole, fit.rotated ? fit.height : fit.width);
        if (fit.rotated)
            expected = rotateQuarter(expected);
        ASSERT_EQ(expected.width, fit.width);
        ASSERT_EQ(expected.height, fit.height);

        MemoryFile memory(png);
        auto rows = openPictureRows(memory.file, error);
        ASSERT_TRUE(rows) << error;
        std::vector<uint8_t> page;
        PageLines lines;
        lines.line = [&](const uint8_t *line) { page.insert(page.end(), line, line + c.pageWidth); };
        // stop never asks to end early, so every page line must arrive.
        lines.stop = [] { return false; };
        ASSERT_TRUE(picturePage(*rows, c.pageWidth, c.pageHeight, lines, error, c.maxTurned)) << error;
        ASSERT_EQ(page.size(), c.pageWidth * c.pageHeight);
        // Integer division puts any odd leftover line or column after the picture. A fit 30 high
        // on a page 100 high has top 35.
        const size_t top = (c.pageHeight - fit.height) / 2, left = (c.pageWidth - fit.width) / 2;
        for (size_t y = 0; y < c.pageHeight; y++)
            for (size_t x = 0; x < c.pageWidth; x++) {
                const bool inside = y >= top && y < top + fit.height && x >= left && x < left + fit.width;
                // Everything outside the placed picture must be white, 255.
                const uint8_t want = inside ? expected.grey[(y - top) * fit.width + (x - left)] : 255;
                ASSERT_EQ(page[y * c.pageWidth + x], want) << "at " << x << "," << y;
            }
    }
}

}  // namespace
}  // namespace quill::pictures
