// The filter's page loop on arbitrary raster streams: libcups's reader, our
// line reading with its short-page and end-of-job rules, every print mode and
// the image transfer. Run with -close_fd_mask=3: the loop writes the printer
// stream to standard output and page lines to standard error.
//
// Every page the filter takes is fuzzed, up to the largest the printer
// takes (2592 x 65535 dots); larger ones are cut or refused by the loop
// itself before any work.
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "filter/page_loop.h"

namespace {

int g_fd = -1;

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
