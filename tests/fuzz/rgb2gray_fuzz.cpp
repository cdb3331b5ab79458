// Bitmaps from applications on arbitrary bytes: RGB2Gray with every format,
// palettes of any length, sources of any length for their size. The first
// eight bytes choose format, width, height, mode, light and palette size.
#include <cstdlib>

#include "imaging/realtime_grey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    const uint64_t format = data[0] % 8;
    const int32_t width = 1 + (data[1] | (data[2] & 0x01) << 8);
    const int32_t height = 1 + (data[3] | (data[4] & 0x01) << 8);
    const int32_t directMode = data[5] & 1;
    const float light = static_cast<float>(static_cast<int8_t>(data[6])) / 100.0f;
    size_t paletteCount = data[7];
    const uint8_t *rest = data + 8;
    size_t left = size - 8;
    if (paletteCount * 4 > left)
        paletteCount = left / 4;
    const uint8_t *palette = rest;
    rest += paletteCount * 4;
    left -= paletteCount * 4;
    isExistMultiformat = data[5] >> 7;
    uint8_t *grey = RGB2Gray(rest, left, palette, static_cast<uint32_t>(paletteCount), format, width, light, height,
                             directMode);
    std::free(grey);
    return 0;
}
