// The printer emulator on arbitrary streams: frame splitting, CRC checks,
// deciphering, the image packets through the Huffman receiver, and every
// page it rebuilds written as a PNG, as quill-emulate --png does. The PNG
// writer also gets a page made straight from the input (its width, height
// and bytes), so odd widths and short pages reach it without a valid stream.
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pages/page_png.h"
#include "pages/printer_emulator.h"

namespace {

// A PNG that was written must read back at the page's size.
void checkPng(const quill::emulator::Page &page)
{
    std::vector<uint8_t> png;
    std::string error;
    if (!quill::emulator::encodePagePng(page, png, error))
        return;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()) || image.width != page.width ||
        image.height != page.height)
        std::abort();
    png_image_free(&image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<quill::emulator::Frame> frames;
    std::string error;
    quill::emulator::parseFrames(data, size, frames, error);
    std::vector<quill::emulator::Page> pages;
    quill::emulator::replay(frames, pages, error);
    for (const auto &page : pages)
        checkPng(page);

    // Width and height from the first three bytes (up to 4095 x 255 dots),
    // the packed rows from the rest, whole or short.
    if (size >= 3) {
        quill::emulator::Page page;
        page.width = static_cast<uint32_t>(data[0] | (data[1] & 0x0F) << 8);
        page.height = data[2];
        page.packed.assign(data + 3, data + size);
        checkPng(page);
    }
    return 0;
}
