// Writes seed inputs for the fuzzers: real tree packs with their blocks, and
// real image command streams, so that fuzzing starts from valid input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/grey_pages.h"
#include "tests/support/pages.h"
#include "tests/support/raster_writer.h"
#include "transfer/compressed_image.h"

namespace {

void write(const std::string &path, const std::vector<uint8_t> &bytes)
{
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_seeds huffman-dir emulator-dir raster-dir\n");
        return 2;
    }
    // Rasters: one to three small pages, odd widths, one cut short.
    for (unsigned seed = 0; seed < 6; seed++) {
        std::vector<quill::test::GreyPage> pages;
        for (unsigned p = 0; p <= seed % 3; p++) {
            const unsigned width = 3 + seed * 7 + p, height = 2 + seed * 3;
            pages.push_back({width, height, 1 + p, quill::test::greyPhoto(width, height, seed + p)});
        }
        if (seed == 5)
            pages.back().pixels.resize(pages.back().pixels.size() / 2);
        quill::test::writeGreyRaster(std::string(argv[3]) + "/raster" + std::to_string(seed), pages);
    }
    for (int seed = 0; seed < 8; seed++) {
        const int width = 8 * (1 + seed * 5), height = 1 + seed * 3;
        std::vector<uint8_t> page = seed % 2 ? quill::test::randomBytes(width / 8 * height, seed)
                                             : quill::test::ditheredPage(width, height, seed);
        SendPack stream = driveGetPrintDataFromHex(page.data(), width, height);
        std::vector<uint8_t> bytes(stream.data, stream.data + stream.length);
        write(std::string(argv[2]) + "/page" + std::to_string(seed), bytes);

        // Tree pack and first block, as the receiver sees them: the tree
        // packet's payload starts at byte 22 + 11, the data block 11 bytes
        // into the data packet's payload.
        const size_t treeAt = 22 + 11;
        const size_t packLength = bytes[22 + 9] | bytes[22 + 10] << 8;
        const size_t dataFrame = 22 + 15 + packLength;
        const size_t blockLength = (bytes[dataFrame + 9] | bytes[dataFrame + 10] << 8) - 11;
        std::vector<uint8_t> input{static_cast<uint8_t>(packLength), static_cast<uint8_t>(packLength >> 8)};
        input.insert(input.end(), bytes.begin() + treeAt, bytes.begin() + treeAt + packLength);
        input.insert(input.end(), bytes.begin() + dataFrame + 22, bytes.begin() + dataFrame + 22 + blockLength);
        write(std::string(argv[1]) + "/tree" + std::to_string(seed), input);
        freeSendPack(stream);
    }
    return 0;
}
