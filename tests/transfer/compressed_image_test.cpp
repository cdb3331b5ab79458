/*
 * Checks the page sender's output frame by frame: the start, tree, data and end packets, the
 * two-call size-then-fill entry point against the one-call driver, and which pages are refused. It
 * also checks that the printer emulator's replay of a stream gives back the packed page. Expected
 * frames are built with rtGetProtocolPack. Streams are split with parseFrames and replayed with
 * replay.
 */
#include "transfer/compressed_image.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/bytes.h"
#include "tests/support/pages.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;
namespace emu = quill::emulator;

Bytes frame(uint8_t cmdId, uint8_t typeLow, const Bytes &payload)
{
    ProtocolHead head{5, cmdId, 0, 1, typeLow, static_cast<uint16_t>(payload.size())};
    return take(rtGetProtocolPack(head, payload.empty() ? nullptr : payload.data()));
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<emu::Frame> framesOf(const Bytes &stream)
{
    std::vector<emu::Frame> frames;
    std::string error;
    EXPECT_TRUE(emu::parseFrames(stream.data(), stream.size(), frames, error)) << error;
    return frames;
}

// The page as the printer receives it.
emu::Page printed(const Bytes &stream)
{
    std::vector<emu::Page> pages;
    std::string error;
    EXPECT_TRUE(emu::replay(framesOf(stream), pages, error)) << error;
    EXPECT_EQ(pages.size(), 1u);
    // With no page, an empty Page is returned, so the caller's comparisons fail instead of reading
    // past the vector.
    return pages.empty() ? emu::Page{} : pages[0];
}

TEST(CompressedImage, WorkedExampleSixteenByTwo)
{
    // Four bytes are 16 pixels by 2 lines at one bit per pixel, which is 2 bytes per line.
    const Bytes page = hex("00 00 00 01");
    const Bytes expected = concat({
        frame(0x0B, 1, hex("10 00 02 00 00 00 01")),
        frame(0x0E, 1, hex("00 01 01 00 00 00 01 00 00 01 00 00")),
        frame(0x0D, 0, hex("00 00 09 00 11 02 00 00 00 00 00 04 E0")),
        frame(0x0C, 1, {}),
    });
    // The frames are 22, 27, 28 and 15 bytes long. Each is 15 bytes more than its payload of 7,
    // 12, 13 and 0 bytes, and together they make 92.
    ASSERT_EQ(expected.size(), 22u + 27u + 28u + 15u);

    int32_t size = 0;
    // A size of 0 asks only for the needed length: no pack comes back, and size receives 92.
    SendPack sizePass = getAllCompressImagePart(page.data(), 16, 2, 0, 0, 1, &size);
    EXPECT_EQ(sizePass.data, nullptr);
    EXPECT_EQ(size, 92);
    EXPECT_EQ(take(getAllCompressImagePart(page.data(), 16, 2, 0, 0, 1, &size)), expected);
    EXPECT_EQ(size, 92);
    EXPECT_EQ(take(driveGetPrintDataFromHex(page.data(), 16, 2)), expected);
}

TEST(CompressedImage, FillPassWithAnotherCountIsRefused)
{
    const Bytes page = hex("00 00 00 01");
    // Any count other than 0 or the exact 92 is refused, negative ones included, and the needed
    // count is written back.
    for (int32_t wrong : {91, 93, -1}) {
        int32_t size = wrong;
        SendPack pack = getAllCompressImagePart(page.data(), 16, 2, 0, 0, 1, &size);
        EXPECT_EQ(pack.data, nullptr) << wrong;
        EXPECT_EQ(size, 92) << "the needed count is reported";
    }
}

TEST(CompressedImage, StartBytesAreClamped)
{
    struct Case {
        uint8_t mode, option, flag;
        const char *sent;  // mode, option, flag as sent
    };
    // Mode 0, 1 and 3 are sent as given, while 2 and 255 go out as 0. Flag 0 and 1 are sent as
    // given, while 2 and 255 go out as 0. Option is never changed.
    const Case cases[] = {{0, 0, 1, "00 00 01"}, {1, 7, 0, "01 07 00"}, {3, 0xFF, 1, "03 FF 01"},
                          {2, 0, 2, "00 00 00"}, {255, 9, 255, "00 09 00"}};
    for (const Case &c : cases) {
        Bytes f = take(getCompressSendImageStartData(0x2345, 0x1170, c.mode, c.option, c.flag));
        ASSERT_EQ(f.size(), 22u);
        // Bytes 11 to 14 carry the first two arguments, each low byte first.
        EXPECT_EQ(toHex(Bytes(f.begin() + 11, f.begin() + 15)), "45 23 70 11");
        EXPECT_EQ(toHex(Bytes(f.begin() + 15, f.begin() + 18)), c.sent);
    }
}

TEST(CompressedImage, AllDistinctBytesGiveTheLargestTreePack)
{
    Bytes page(256);
    std::iota(page.begin(), page.end(), 0);
    Bytes pack = take(getTreePack(page.data(), 256));
    // Both tree packs here take 4 bytes per node: 511 × 4 = 2044 for 256 leaves, and 3 × 4 = 12
    // for the two-leaf blank page below.
    EXPECT_EQ(pack.size(), 2044u);

    // 2048 pixels on one line are the 256 bytes themselves. Every value gets an 8-bit code, so the
    // single block is 256 code bytes plus its leading pad byte, 257, and the data payload adds 11
    // bytes to that.
    std::vector<emu::Frame> frames = framesOf(take(driveGetPrintDataFromHex(page.data(), 2048, 1)));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].payload, pack);
    EXPECT_EQ(frames[2].payload.size(), 268u) << "one part of 257 bytes";
}

TEST(CompressedImage, BlankPageTreeHasTwoLeaves)
{
    Bytes page(324 * 100, 0);
    // A page of one value gets a partner leaf, which makes 3 nodes.
    EXPECT_EQ(take(getTreePack(page.data(), static_cast<int32_t>(page.size()))).size(), 12u);
    emu::Page out = printed(take(driveGetPrintDataFromHex(page.data(), 2592, 100)));
    EXPECT_EQ(out.packed, page);
}

TEST(CompressedImage, PagesThatCannotBeSentGiveNothing)
{
    Bytes page(64, 0xAA);
    struct Case {
        const uint8_t *page;
        int32_t width, height;
    };
    // Refused: a null page, a width under 8 pixels, zero or negative sizes, and a 2^20 by 2^20
    // page.
    for (Case c : {Case{nullptr, 16, 2}, Case{page.data(), 4, 2}, Case{page.data(), 0, 2}, Case{page.data(), 16, 0},
                   Case{page.data(), -16, 2}, Case{page.data(), 1 << 20, 1 << 20}}) {
        SendPack pack = driveGetPrintDataFromHex(c.page, c.width, c.height);
        EXPECT_EQ(pack.data, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(pack.length, 0u);
    }
    // One line whose code needs more than a packet's 16-bit length field.
    Bytes wide = randomBytes(70000, 1);
    EXPECT_EQ(driveGetPrintDataFromHex(wide.data(), 70000 * 8, 1).data, nullptr);

    int32_t size = 0;
    EXPECT_EQ(getCompressSendImageData(page.data(), 0, 64, &size).data, nullptr);
    EXPECT_EQ(size, 0) << "a line length of 0 reports nothing to send";
}

TEST(CompressedImage, LargePageTravelsInSeveralDataPackets)
{
    const int width = 2592, height = 700;
    // 2592 pixels are 324 bytes per line. The test requires more than five frames, so there are at
    // least three data packets.
    Bytes page = ditheredPage(width, height, 4);
    Bytes stream = take(driveGetPrintDataFromHex(page.data(), width, height));
    std::vector<emu::Frame> frames = framesOf(stream);
    ASSERT_GT(frames.size(), 5u);
    // Frames 0 and 1 and the last frame are start, tree and end. Every frame between them is data,
    // with a payload of at most 11 bytes plus a 3240-byte part.
    for (size_t i = 2; i + 1 < frames.size(); i++) {
        EXPECT_EQ(frames[i].command, 0x0D);
        EXPECT_LE(frames[i].payload.size(), 11u + 3240u);
    }
    emu::Page out = printed(stream);
    EXPECT_EQ(out.width, 2592u);
    EXPECT_EQ(out.height, 700u);
    // The emulator counts each data packet, so its count is every frame except those three.
    EXPECT_EQ(out.dataPackets, frames.size() - 3);
    EXPECT_EQ(out.packed, page);

    // The two passes give the same bytes.
    int32_t size = 0;
    getAllCompressImagePart(page.data(), width, height, 0, 0, 1, &size);
    EXPECT_EQ(static_cast<size_t>(size), stream.size());
    EXPECT_EQ(take(getAllCompressImagePart(page.data(), width, height, 0, 0, 1, &size)), stream);
}

TEST(CompressedImage, RoundTripsThroughThePrinter)
{
    std::mt19937 rng(21);
    for (int round = 0; round < 40; round++) {
        // Widths are multiples of 8 from 8 to 2592 pixels. One round in three sends random bytes
        // and the others a dithered page.
        const int width = 8 * (1 + rng() % 324), height = 1 + rng() % 60;
        Bytes page = round % 3 ? ditheredPage(width, height, round) : randomBytes(width / 8 * height, round);
        emu::Page out = printed(take(driveGetPrintDataFromHex(page.data(), width, height)));
        ASSERT_EQ(out.packed, page) << width << "x" << height;
    }
}

}  // namespace
