// The printer application's raster reading on arbitrary bytes: its own PWG
// and Apple raster reader, the page header checks, every page built line by line in every
// print mode and coded into image packets, as the driver prints a raster
// file.
#include <cstring>
#include <string>

#include "printer-app/page_builder.h"
#include "printer-app/raster_file.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size, at;
};

ssize_t readInput(void *context, unsigned char *buffer, size_t length)
{
    auto *in = static_cast<Input *>(context);
    const size_t n = std::min(length, in->size - in->at);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input{data, size, 0};
    quill::app::RasterReader reader(readInput, &input);
    if (!reader.open())
        return 0;
    // The mode comes from the input's length so that every mode gets inputs.
    static const int32_t kModes[] = {5, 0, 1, 2, 3, 4, 7};
    const int32_t mode = kModes[size % 7];
    quill::app::PageBuilder builder;
    quill::app::RasterPages pages;
    pages.start = [&](const cups_page_header2_t &header, unsigned) {
        std::string error, warning;
        // Pages past a few million dots are refused by nothing but memory:
        // keep the fuzzer's inputs quick.
        if (static_cast<uint64_t>(header.cupsWidth) * header.cupsHeight > (1u << 20))
            return false;
        // Heads of every width the printers have, so that pages wider than
        // the head are scaled down.
        static const size_t kHeads[] = {2592, 384, 832, 1248, 1};
        return builder.start(header, mode, error, warning, kHeads[size / 7 % 5]);
    };
    pages.line = [&](const unsigned char *line) { builder.line(line); };
    pages.end = [&](unsigned) {
        SendPack image = builder.finish();
        freeSendPack(image);
        return true;
    };
    pages.cancelled = [] { return false; };
    std::string error;
    quill::app::readRasterPages(reader, pages, error);
    return 0;
}
