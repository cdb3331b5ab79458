#include "transfer/image_print.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/trace.h"
#include "imaging/print_image.h"
#include "transfer/compressed_image.h"

namespace {

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Packed = std::unique_ptr<uint8_t, FreeDeleter>;

// The image as getImageData packs it, always in rows of (width + 7) / 8
// bytes: the plain path packs them so, and the enhanced path, which leaves a
// width that is not a multiple of 8 white, gets that white page in the same
// layout.
Packed packedRows(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                  uint8_t ditherMode, uint8_t invert, uint8_t enhanced)
{
    Packed page(getImageData(pixels, width, height, reserved1, reserved2, ditherMode, invert, enhanced));
    if (!page || !enhanced || width % 8 == 0)
        return page;
    const size_t size = static_cast<size_t>((width + 7) / 8) * static_cast<size_t>(height);
    Packed white(static_cast<uint8_t *>(std::malloc(size)));
    if (white)
        std::memset(white.get(), invert ? 0xFF : 0x00, size);
    return white;
}

SendPack compressedSequence(const uint8_t *page, int32_t width, int32_t height, uint8_t startMode,
                            uint8_t startOption)
{
    int32_t size = 0;
    SendPack measured = getAllCompressImagePart(page, width, height, startMode, startOption, 1, &size);
    if (size <= 0)
        return measured;
    return getAllCompressImagePart(page, width, height, startMode, startOption, 1, &size);
}

int32_t roundedWidth(int32_t width)
{
    return static_cast<int32_t>((static_cast<int64_t>(width) + 7) / 8 * 8);
}

// The image packets' sizes are 16-bit: a page beyond them is refused before
// any conversion work, rather than sent with its sizes wrapped.
bool fitsImagePackets(int32_t width, int32_t height)
{
    return width <= 0xFFFF - 7 && height <= 0xFFFF;
}

}  // namespace

extern "C" {

SendPack getPrintImageData(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                           uint8_t ditherMode, uint8_t invert, uint8_t enhanced, uint8_t startMode,
                           uint8_t startOption, uint16_t, uint8_t)
{
    if (!fitsImagePackets(width, height))
        return rtGetEmptyProtocolPack();
    Packed page = packedRows(pixels, width, height, reserved1, reserved2, ditherMode, invert, enhanced);
    if (!page)
        return rtGetEmptyProtocolPack();
    return compressedSequence(page.get(), roundedWidth(width), height, startMode, startOption);
}

SendPack getPrintRateLineImageData(int32_t width, int32_t height, uint8_t startMode, uint8_t startOption, uint16_t,
                                   uint8_t, double rate)
{
    if (width <= 0 || height <= 0 || !fitsImagePackets(width, height))
        return rtGetEmptyProtocolPack();
    const int32_t rounded = roundedWidth(width);
    SendPack pattern = rtGetRateLinePack(static_cast<uint32_t>(rounded), static_cast<uint32_t>(height), rate);
    if (!pattern.data)
        return rtGetEmptyProtocolPack();
    SendPack result = compressedSequence(pattern.data, rounded, height, startMode, startOption);
    freeSendPack(pattern);
    return result;
}

ImageGap getImageGap(const uint8_t *pixels, int32_t width, int32_t height, int32_t reserved1, int32_t reserved2,
                     uint8_t ditherMode, uint8_t invert, uint8_t enhanced)
{
    ImageGap gap{0, 0, 0, 0};
    Packed page = packedRows(pixels, width, height, reserved1, reserved2, ditherMode, invert, enhanced);
    if (!page)
        return gap;
    // Dot columns are scanned up to the width itself, so the white padding
    // of a width that is not a multiple of 8 never counts.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    const uint8_t *p = page.get();
    auto rowInked = [&](int32_t y) {
        const uint8_t *row = p + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < width; x++)
            if (row[x / 8] & (0x80 >> (x % 8)))
                return true;
        return false;
    };
    auto columnInked = [&](int32_t x) {
        for (int32_t y = 0; y < height; y++)
            if (p[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8] & (0x80 >> (x % 8)))
                return true;
        return false;
    };

    rtPrintf("上\n");
    int32_t top = 0;
    while (top < height && !rowInked(top))
        top++;
    if (top == height) {
        gap.top = height;
        gap.bottom = 0;
    } else {
        rtPrintf("下\n");
        int32_t last = height - 1;
        while (!rowInked(last))
            last--;
        gap.top = top;
        gap.bottom = height - 1 - last;
    }
    rtPrintf("左\n");
    int32_t left = 0;
    while (left < width && !columnInked(left))
        left++;
    if (left == width) {
        gap.left = width;
        gap.right = 0;
    } else {
        rtPrintf("右\n");
        int32_t last = width - 1;
        while (!columnInked(last))
            last--;
        gap.left = left;
        gap.right = width - 1 - last;
    }
    return gap;
}

}  // extern "C"
