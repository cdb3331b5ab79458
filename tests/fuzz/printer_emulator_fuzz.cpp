// The printer emulator on arbitrary streams: frame splitting, CRC checks,
// deciphering, and the image packets through the Huffman receiver.
#include <string>
#include <vector>

#include "tools/printer_emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<quill::emulator::Frame> frames;
    std::string error;
    quill::emulator::parseFrames(data, size, frames, error);
    std::vector<quill::emulator::Page> pages;
    quill::emulator::replay(frames, pages, error);
    return 0;
}
