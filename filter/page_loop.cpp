#include "filter/page_loop.h"

#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filter/log.h"
#include "imaging/color_reduction.h"
#include "imaging/row_source.h"
#include "protocol/print_commands.h"
#include "transfer/compressed_image.h"

namespace {

constexpr int16_t kPipelineMode = 5;

// Mode 2: the 8 x 8 ordered-dither matrix transposed, 1 in place of its 0.
constexpr uint8_t kOrdered8[8][8] = {
    {1, 48, 12, 60, 3, 51, 15, 63},  {32, 16, 44, 28, 35, 19, 47, 31}, {8, 56, 4, 52, 11, 59, 7, 55},
    {40, 24, 36, 20, 43, 27, 39, 23}, {2, 50, 14, 62, 1, 49, 13, 61},  {34, 18, 46, 30, 33, 17, 45, 29},
    {10, 58, 6, 54, 9, 57, 5, 53},   {42, 26, 38, 22, 41, 25, 37, 21},
};

// Mode 3: a clustered-dot screen.
constexpr uint8_t kClustered8[8][8] = {
    {24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},   {22, 6, 4, 16, 43, 57, 63, 53},
    {30, 20, 18, 28, 33, 41, 55, 39}, {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
    {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29},
};

// One line of Gray2Bytes; line picks the matrix rows (mode 4: columns).
void gray2BytesLine(const uint8_t *grey, uint8_t *packed, size_t lineBytes, size_t line, uint32_t mode)
{
    const size_t dots = lineBytes * 8;
    for (size_t j = 0; j < dots; j++) {
        const uint32_t g = grey[j];
        bool black;
        switch (mode) {
        case 0:
            black = g <= 128;
            break;
        case 2:
            black = g / 4 < kOrdered8[line % 8][j % 8];
            break;
        case 3:
            black = g / 4 < kClustered8[line % 8][j % 8];
            break;
        case 4:
            // The 16 x 16 matrix with 254 for its 255, indexed dot first.
            black = static_cast<int32_t>(g) < Floyd16x16[j % 16][line % 16];
            break;
        default:
            black = g <= 160;
            break;
        }
        if (black)
            packed[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
    }
}

void writePack(SendPack pack)
{
    if (pack.data && pack.length)
        std::fwrite(pack.data, 1, pack.length, stdout);
    freeSendPack(pack);
}

// The page's lines straight from the raster stream, W bytes each: the
// header's bytes per line, then white up to the multiple of 8. After a read
// that delivers nothing the remaining lines are white.
class RasterRows : public quill::RowSource {
public:
    RasterRows(cups_raster_t *raster, size_t bytesPerLine, size_t width)
        : raster_(raster), bytesPerLine_(bytesPerLine), width_(width)
    {
        grey = quill::printGreyOfGrey();
    }
    const uint8_t *row(size_t, uint8_t *scratch) const override
    {
        read_++;
        if (!ended_ && cupsRasterReadPixels(raster_, scratch, static_cast<unsigned>(bytesPerLine_)) == 0)
            ended_ = true;
        // Past the raster's bytes the line is white; after the stream ends,
        // all of it.
        const size_t white = ended_ ? 0 : bytesPerLine_;
        std::memset(scratch + white, 255, width_ - white);
        return scratch;
    }
    // Reads past the lines a conversion did not take (it ran out of work
    // memory), so that the next page header is read where it stands.
    void skipRest(size_t height) const
    {
        uint8_t chunk[4096];
        for (; read_ < height && !ended_; read_++)
            for (size_t left = bytesPerLine_; left > 0 && !ended_;) {
                const size_t n = left < sizeof chunk ? left : sizeof chunk;
                if (cupsRasterReadPixels(raster_, chunk, static_cast<unsigned>(n)) == 0)
                    ended_ = true;
                left -= n;
            }
    }

private:
    cups_raster_t *raster_;
    size_t bytesPerLine_;
    size_t width_;
    mutable size_t read_ = 0;
    mutable bool ended_ = false;
};

class Raster {
public:
    explicit Raster(cups_file_t *input) : raster_(cupsRasterOpen(cupsFileNumber(input), CUPS_RASTER_READ)) {}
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

// One page, with its packed page already allocated and cleared.
void printPage(const PstopsDoc &doc, cups_raster_t *raster, const cups_page_header2_t &header, size_t width,
               uint8_t *packed)
{
    const size_t height = header.cupsHeight;
    const size_t lineBytes = width / 8;

    writePack(setPrinterPrintSpeedData(static_cast<uint8_t>(doc.speed)));
    // The darkness widened to 32 bits and read as unsigned: -1 is 4294967295.
    char darkness[32];
    std::snprintf(darkness, sizeof darkness, "%ld,50",
                  static_cast<long>(static_cast<uint32_t>(static_cast<int32_t>(doc.darkness))));
    writePack(setPrinterPrintDarknessData(darkness));
    WriteLog("speed = %ld, density = %s", static_cast<long>(doc.speed), darkness);
    WriteLog("w = %ld, h = %ld", static_cast<long>(width), static_cast<long>(height));

    // Lines are converted as they are read; no page of grey is ever held.
    RasterRows rows(raster, header.cupsBytesPerLine, width);
    if (doc.mode == kPipelineMode) {
        // Without work memory the page stays blank, as when the pipeline
        // returns nothing.
        quill::ditherRowsInto(rows, width, height, packed);
    } else {
        WriteLog("Gray2Bytes: Enter function\r\n");
        std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[width]);
        for (size_t y = 0; line && y < height; y++)
            gray2BytesLine(rows.row(y, line.get()), packed + y * lineBytes, lineBytes, y,
                           static_cast<uint32_t>(static_cast<int32_t>(doc.mode)));
        WriteLog("Gray2Bytes: Exit function11\r\n");
    }
    rows.skipRest(height);

    writePack(driveGetPrintDataFromHex(packed, static_cast<int32_t>(width), static_cast<int32_t>(height)));
    writePack(setPrinterPrintFeedData("1,10"));
}

}  // namespace

extern "C" {

int32_t Gray2Bytes(const uint8_t *grey, uint8_t *packed, int32_t lineBytes, int32_t lines, int32_t mode)
{
    WriteLog("Gray2Bytes: Enter function\r\n");
    if (grey && packed && lineBytes > 0)
        for (int32_t i = 0; i < lines; i++)
            gray2BytesLine(grey + static_cast<size_t>(i) * lineBytes * 8, packed + static_cast<size_t>(i) * lineBytes,
                           static_cast<size_t>(lineBytes), static_cast<size_t>(i), static_cast<uint32_t>(mode));
    WriteLog("Gray2Bytes: Exit function11\r\n");
    return 0;
}

int print_bitmap(const PstopsDoc *doc, cups_file_t *input)
{
    if (!doc || !input)
        return 0;
    Raster raster(input);
    if (!raster.get())
        return 0;
    int page = 0;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster.get(), &header)) {
        if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0)
            break;
        page++;
        std::fprintf(stderr, "PAGE: %d %d\n", page, header.NumCopies);

        // W is the line rounded up to whole bytes of dots. A page the image
        // transfer cannot describe (its sizes are signed 32-bit) or whose
        // packed page cannot be held ends the job like any page that does
        // not fit in memory; pages already sent stay sent.
        const uint64_t width = (uint64_t{header.cupsBytesPerLine} + 7) / 8 * 8;
        const uint64_t height = header.cupsHeight;
        uint8_t *packed = nullptr;
        if (width <= INT32_MAX && height <= INT32_MAX)
            packed = static_cast<uint8_t *>(std::calloc(width / 8 * height, 1));
        if (!packed) {
            std::fputs("ERROR: Unable to allocate memory\n", stderr);
            break;
        }
        printPage(*doc, raster.get(), header, width, packed);
        std::free(packed);
        std::fflush(stdout);
    }
    return 0;
}

}  // extern "C"
