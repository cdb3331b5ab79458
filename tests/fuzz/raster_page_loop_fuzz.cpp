// The filter's page loop on arbitrary raster streams: libcups's reader, our
// line reading with its short-page and end-of-job rules, every print mode and
// the image transfer. Run with -close_fd_mask=3: the loop writes the printer
// stream to standard output and page lines to standard error.
//
// Inputs whose headers promise more than a quarter million dots per page are
// skipped: they are legal, but a fuzzing budget cannot dither them.
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filter/page_loop.h"

namespace {

constexpr uint64_t kMaxDots = 1u << 18;
int g_fd = -1;

bool pagesAreSmall()
{
    lseek(g_fd, 0, SEEK_SET);
    cups_raster_t *raster = cupsRasterOpen(g_fd, CUPS_RASTER_READ);
    if (!raster)
        return false;
    bool small = true;
    cups_page_header2_t header;
    std::string line;
    while (small && cupsRasterReadHeader2(raster, &header)) {
        if (uint64_t{header.cupsBytesPerLine} * header.cupsHeight > kMaxDots) {
            small = false;
            break;
        }
        line.resize(header.cupsBytesPerLine + 8);
        for (unsigned y = 0; y < header.cupsHeight; y++)
            if (!cupsRasterReadPixels(raster, reinterpret_cast<unsigned char *>(line.data()), header.cupsBytesPerLine))
                break;
    }
    cupsRasterClose(raster);
    return small;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char path[] = "/tmp/quill-raster-fuzz-XXXXXX";
    g_fd = mkstemp(path);
    if (g_fd < 0)
        std::abort();
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    if (!pagesAreSmall())
        return 0;
    lseek(g_fd, 0, SEEK_SET);
    cups_file_t *input = cupsFileOpenFd(dup(g_fd), "r");
    if (!input)
        return 0;
    // The mode comes from the input's length so that every mode gets inputs.
    static const int16_t kModes[] = {5, 0, 1, 2, 3, 4, 7};
    PstopsDoc doc{};
    doc.speed = 5;
    doc.darkness = 75;
    doc.mode = kModes[size % 7];
    print_bitmap(&doc, input);
    cupsFileClose(input);
    std::fflush(stdout);
    return 0;
}
