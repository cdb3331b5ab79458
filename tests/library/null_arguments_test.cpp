// The library's C interface against a caller's missing pointer: each call
// refuses with its own failure result instead of writing through or reading
// from nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "imaging/color_reduction.h"
#include "protocol/frame.h"
#include "protocol/reply_json.h"
#include "transfer/compressed_image.h"
#include "transfer/huffman.h"

namespace {

// Each case returns true only when its call refused in its documented way; the second half then
// checks that the same calls work with every pointer given.
TEST(NullArguments, EachCallRefusesWithItsFailureResult)
{
    const std::vector<uint8_t> grey(16 * 2, 100);
    const std::vector<uint8_t> page = {0x00, 0x00, 0x00, 0x01};
    const int16_t preorder[] = {257, 256, 1, 2, 0}, inorder[] = {1, 256, 2, 257, 0};
    // A five-entry decode tree built from its preorder and inorder listings, freed with `free` at
    // the end.
    HfmDecodeNode *tree = RTMakeHfmTree(preorder, 5, inorder, 5);
    ASSERT_NE(tree, nullptr);
    const uint8_t block[] = {0x01, 0xE2};
    // A header whose payload is given as null below.
    const ProtocolHead head{1, 3, 0, 1, 1, 0};
    // A refused `SendPack` has null data and a zero length. It is freed whichever way the check
    // goes, so no case leaks.
    auto empty = [](SendPack pack) {
        const bool refused = pack.data == nullptr && pack.length == 0;
        freeSendPack(pack);
        return refused;
    };

    struct Case {
        const char *call;
        std::function<bool()> refused;
    };
    // Each CRC call without a buffer must return its seed unchanged, 7 or `RT_CRC32_FRAME_SEED`.
    const Case cases[] = {
        {"RTHFMdecoding without its count", [&] { return RTHFMdecoding(tree, block, 2, nullptr) == nullptr; }},
        {"HAL_RT_Protocol_PacketBuid without its length",
         [&] { return HAL_RT_Protocol_PacketBuid(head, nullptr, nullptr) == nullptr; }},
        {"HAL_RT_crc32 without data", [] { return HAL_RT_crc32(RT_CRC32_FRAME_SEED, nullptr, 9) == RT_CRC32_FRAME_SEED; }},
        {"HAL_RT_crc32_twoBuff without its first buffer",
         [&] { return HAL_RT_crc32_twoBuff(7, nullptr, 3, page.data(), 4) == 7; }},
        {"HAL_RT_crc32_twoBuff without its second buffer",
         [&] { return HAL_RT_crc32_twoBuff(7, page.data(), 4, nullptr, 3) == 7; }},
        {"xorWithByte without a buffer", [] { return xorWithByte(nullptr, 4, 0x5A) == nullptr; }},
        {"getAllCompressImagePart without its size",
         [&] { return empty(getAllCompressImagePart(page.data(), 16, 2, 0, 0, 1, nullptr)); }},
        {"getCompressSendImageData without its size",
         [&] { return empty(getCompressSendImageData(page.data(), 2, 4, nullptr)); }},
        {"analysisDatas without data", [] { return analysisDatas(nullptr, 4) == RT_REPLY_REFUSED; }},
        {"BitmapDiffuse without out", [&] { return BitmapDiffuse(grey.data(), 16, 2, nullptr) == 0; }},
        {"BitmapDiffuse without grey",
         [&] {
             // Prefilled with 0xFF, so any write before the refusal would show.
             std::vector<uint8_t> out(8, 0xFF);
             return BitmapDiffuse(nullptr, 16, 2, out.data()) == 0 && out == std::vector<uint8_t>(8, 0xFF);
         }},
        {"BitmapFocuse without out", [&] { return BitmapFocuse(grey.data(), 16, 2, nullptr) == 0; }},
        {"Gray2SingleColorTSC without out", [&] { return Gray2SingleColorTSC(grey.data(), 16, 2, nullptr) == 0; }},
        {"BitmapNibbleDiffuse without out",
         [&] {
             // A copy, so the test can confirm that the refused call left its input unchanged.
             std::vector<uint8_t> copy = grey;
             return BitmapNibbleDiffuse(copy.data(), 16, 2, nullptr) == 0 && copy == grey;
         }},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(c.refused()) << c.call;

    // The same calls with every pointer given still do their work.
    int32_t decoded = 0;
    // The two-byte block decodes to 5 symbols through the same tree.
    uint8_t *bytes = RTHFMdecoding(tree, block, 2, &decoded);
    EXPECT_EQ(decoded, 5);
    std::free(bytes);
    int32_t length = 0;
    uint8_t *frame = HAL_RT_Protocol_PacketBuid(head, nullptr, &length);
    // With no payload the frame is 15 bytes long.
    EXPECT_EQ(length, 15);
    std::free(frame);
    std::vector<uint8_t> out(8, 0xFF);
    // 16 × 2 pixels at one bit each make 4 bytes.
    EXPECT_EQ(BitmapDiffuse(grey.data(), 16, 2, out.data()), 4);
    std::free(tree);
}

}  // namespace
