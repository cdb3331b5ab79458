// The printer's side of the Huffman transfer on arbitrary bytes: a tree pack
// (its length in the first two bytes, little-endian) and a coded block (the
// rest). Whatever arrives, the rebuild and the decoder must stay in bounds
// and finish.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transfer/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t packLength = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    packLength = std::min(packLength, size);
    const size_t labels = packLength / 4;

    std::vector<int16_t> pre(labels), in(labels);
    for (size_t i = 0; i < labels; i++) {
        pre[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
        in[i] = static_cast<int16_t>(data[2 * (labels + i)] | data[2 * (labels + i) + 1] << 8);
    }
    // Counts that disagree must be refused.
    if (labels > 1 && RTMakeHfmTree(pre.data(), static_cast<int32_t>(labels), in.data(), static_cast<int32_t>(labels - 1)))
        std::abort();
    HfmDecodeNode *tree = RTMakeHfmTree(pre.data(), static_cast<int32_t>(labels), in.data(), static_cast<int32_t>(labels));
    if (!tree)
        return 0;

    // The block is copied so that reads past it are caught.
    const size_t blockLength = size - packLength;
    std::vector<uint8_t> block(data + packLength, data + size);
    int32_t decoded = -1;
    uint8_t *out = RTHFMdecoding(tree, block.data(), static_cast<int32_t>(blockLength), &decoded);
    if (out) {
        if (decoded < 0 || static_cast<size_t>(decoded) > (blockLength - 1) * 8)
            std::abort();
        volatile uint8_t sink = 0;
        for (int32_t i = 0; i < decoded; i++)
            sink = sink ^ out[i];
    }
    std::free(out);
    std::free(tree);
    return 0;
}
