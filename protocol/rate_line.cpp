#include <cstdlib>

#include "protocol/frame.h"

namespace {

bool rateLineDot(uint32_t line, uint32_t column, double rate, int tenths)
{
    if (rate == 0.125)
        return column % 8 == line % 8;
    if (rate >= 1)
        return true;
    // `tenths` dots of every run of ten columns, starting at column line % 10
    // of the run and wrapping round within it.
    return static_cast<int>((column + 10 - line % 10) % 10) < tenths;
}

}  // namespace

extern "C" SendPack rtGetRateLinePack(uint32_t widthDots, uint32_t lines, double rate)
{
    const uint64_t bytesPerLine = (uint64_t{widthDots} + 7) / 8;
    const uint64_t size = bytesPerLine * lines;
    if (size == 0 || size > UINT32_MAX)
        return rtGetEmptyProtocolPack();
    auto *data = static_cast<uint8_t *>(std::calloc(size, 1));
    if (!data)
        return rtGetEmptyProtocolPack();

    // Below 0.1, and for negative or undefined rates, no dot is set.
    const int tenths = rate > 0 && rate < 1 ? static_cast<int>(rate * 10) : 0;
    for (uint32_t line = 0; line < lines; line++) {
        uint8_t *row = data + line * bytesPerLine;
        for (uint64_t column = 0; column < bytesPerLine * 8; column++) {
            if (rateLineDot(line, static_cast<uint32_t>(column), rate, tenths))
                row[column / 8] |= static_cast<uint8_t>(0x80 >> (column % 8));
        }
    }
    return SendPack{data, static_cast<uint32_t>(size)};
}
