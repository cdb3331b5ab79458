// The printer emulator and its PNG pages: enciphered bodies that are not
// whole cipher blocks, pages of any width (rows of whole bytes), only whole
// pages kept from a replay that stops, and the PNG holding exactly the
// page's dots.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "protocol/frame.h"
#include "tests/support/bytes.h"
#include "pages/page_png.h"
#include "pages/printer_emulator.h"
#include "transfer/compressed_image.h"

namespace {

using namespace quill::test;
namespace emu = quill::emulator;

void append(Bytes &out, const Bytes &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// The image sequence of a page in rows of whole bytes, built from the
// library's single packets: the width need not be a multiple of 8.
Bytes imageSequence(const Bytes &packed, uint32_t width, uint32_t height)
{
    const uint32_t rowBytes = (width + 7) / 8;
    EXPECT_EQ(packed.size(), size_t{rowBytes} * height);
    Bytes out = take(getCompressSendImageStartData(static_cast<int32_t>(width), static_cast<int32_t>(height), 0, 0, 1));
    const Bytes tree = take(getTreePack(packed.data(), static_cast<int32_t>(packed.size())));
    append(out, take(getSendImageTreeData(tree.data(), static_cast<int32_t>(tree.size()))));
    int32_t size = 0;
    getCompressSendImageData(packed.data(), rowBytes, static_cast<int32_t>(packed.size()), &size);
    append(out, take(getCompressSendImageData(packed.data(), rowBytes, static_cast<int32_t>(packed.size()), &size)));
    append(out, take(getSendImageEndData(0, 0)));
    return out;
}

Bytes randomPage(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes page(bytes);
    for (uint8_t &b : page)
        b = static_cast<uint8_t>(rng());
    return page;
}

// A PNG back to one grey byte per pixel (0 black, 255 white).
bool decodePng(const Bytes &png, uint32_t &width, uint32_t &height, Bytes &grey)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    image.format = PNG_FORMAT_GRAY;
    grey.assign(PNG_IMAGE_SIZE(image), 0);
    width = image.width;
    height = image.height;
    return png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr) != 0;
}

// What the PNG must show: every dot inside the width, black for a 1 bit.
Bytes expectedGrey(const Bytes &packed, uint32_t width, uint32_t height)
{
    const size_t rowBytes = (width + 7) / 8;
    Bytes grey;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            grey.push_back(packed[y * rowBytes + x / 8] & (0x80 >> (x % 8)) ? 0 : 255);
    return grey;
}

TEST(PrinterEmulator, EncipheredBodiesMustBeWholeCipherBlocks)
{
    // A frame around a body as sent, with its CRC: the cipher byte says
    // enciphered whatever the body is.
    auto frameWithBody = [](const Bytes &body) {
        Bytes frame = hex("A3 1E 1C 20");
        frame.push_back(static_cast<uint8_t>(body.size()));
        frame.push_back(static_cast<uint8_t>(body.size() >> 8));
        append(frame, body);
        const uint32_t crc = HAL_RT_crc32(RT_CRC32_FRAME_SEED, body.data(), static_cast<uint32_t>(body.size()));
        for (int k = 0; k < 4; k++)
            frame.push_back(static_cast<uint8_t>(crc >> (8 * k)));
        return frame;
    };
    // A readable plain body (speed 5) must not pass as deciphered.
    const Bytes plainSpeed = hex("11 05 07 01 00 05");
    for (const Bytes &body : {Bytes{}, plainSpeed, Bytes(15, 0), Bytes(17, 0), Bytes(31, 0)}) {
        std::vector<emu::Frame> frames;
        std::string error;
        EXPECT_FALSE(emu::parseFrames(frameWithBody(body).data(), frameWithBody(body).size(), frames, error))
            << body.size();
        EXPECT_NE(error.find("frame at byte 0: enciphered body is not whole cipher blocks"), std::string::npos)
            << error;
        EXPECT_TRUE(frames.empty());
    }
    // Enciphered frames from the builder: one block and two blocks.
    for (const Bytes &payload : {hex("05"), Bytes(20, 7)}) {
        const ProtocolHead head{5, 7, 2, 1, 1, static_cast<uint16_t>(payload.size())};
        const Bytes frame = take(rtGetProtocolPack(head, payload.data()));
        std::vector<emu::Frame> frames;
        std::string error;
        ASSERT_TRUE(emu::parseFrames(frame.data(), frame.size(), frames, error)) << error;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_TRUE(frames[0].enciphered);
        EXPECT_EQ(frames[0].payload, payload);
    }
}

TEST(PrinterEmulator, PagesOfAnyWidthDecodeAndBecomeExactPngs)
{
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{1, 3}, Case{7, 5}, Case{8, 2}, Case{9, 4}, Case{15, 1}, Case{17, 9}, Case{100, 33},
                         Case{2592, 12}}) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
        const Bytes packed = randomPage((c.width + 7) / 8 * c.height, c.width);
        const Bytes stream = imageSequence(packed, c.width, c.height);
        std::vector<emu::Frame> frames;
        std::vector<emu::Page> pages;
        std::string error;
        ASSERT_TRUE(emu::parseFrames(stream.data(), stream.size(), frames, error)) << what << ": " << error;
        ASSERT_TRUE(emu::replay(frames, pages, error)) << what << ": " << error;
        ASSERT_EQ(pages.size(), 1u) << what;
        EXPECT_EQ(pages[0].rowBytes(), (c.width + 7) / 8) << what;
        EXPECT_EQ(pages[0].packed, packed) << what;

        Bytes png;
        ASSERT_TRUE(emu::encodePagePng(pages[0], png, error)) << what << ": " << error;
        uint32_t width = 0, height = 0;
        Bytes grey;
        ASSERT_TRUE(decodePng(png, width, height, grey)) << what;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(grey, expectedGrey(packed, c.width, c.height)) << what;
    }
    // The filter's pages (widths of whole bytes) come out of the same
    // sequence as driveGetPrintDataFromHex sends.
    const Bytes packed = randomPage(40 * 6, 3);
    EXPECT_EQ(imageSequence(packed, 320, 6), take(driveGetPrintDataFromHex(packed.data(), 320, 6)));
}

TEST(PrinterEmulator, PngRefusesPagesItCannotShow)
{
    struct Case {
        uint32_t width, height;
        size_t bytes;
        const char *reason;
    };
    for (const Case c : {Case{0, 5, 0, "no dots"}, Case{9, 0, 0, "no dots"}, Case{9, 3, 5, "fewer bytes"},
                         Case{16, 2, 3, "fewer bytes"}}) {
        emu::Page page;
        page.width = c.width;
        page.height = c.height;
        page.packed.assign(c.bytes, 0xFF);
        Bytes png = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(emu::encodePagePng(page, png, error)) << c.width << " x " << c.height;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(png.empty());
    }
}

TEST(PrinterEmulator, ReplayThatStopsKeepsOnlyWholePages)
{
    const Bytes first = randomPage(4 * 10, 1), second = randomPage(4 * 10, 2);
    Bytes stream = imageSequence(first, 32, 10);
    const size_t secondStart = stream.size();
    append(stream, imageSequence(second, 32, 10));
    std::vector<emu::Frame> all;
    std::string error;
    ASSERT_TRUE(emu::parseFrames(stream.data(), stream.size(), all, error)) << error;
    ASSERT_EQ(all.size(), 8u);

    struct Case {
        size_t frames;  // of the two pages' eight, kept from the start
        size_t pages;
        const char *error;  // "" for a whole replay
    };
    for (const Case c : {Case{8, 2, ""}, Case{7, 1, "stream ends inside page 2, whose image starts at byte"},
                         Case{5, 1, "stream ends inside page 2"}, Case{4, 1, ""},
                         Case{3, 0, "stream ends inside page 1, whose image starts at byte 0"}}) {
        const std::vector<emu::Frame> frames(all.begin(), all.begin() + static_cast<long>(c.frames));
        std::vector<emu::Page> pages;
        error.clear();
        EXPECT_EQ(emu::replay(frames, pages, error), *c.error == '\0') << c.frames;
        EXPECT_EQ(pages.size(), c.pages) << c.frames;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        if (!pages.empty()) {
            EXPECT_EQ(pages[0].packed, first);
        }
    }
    std::vector<emu::Page> pages;
    emu::replay({all.begin(), all.begin() + 7}, pages, error);
    EXPECT_NE(error.find("byte " + std::to_string(secondStart)), std::string::npos) << error;

    // A page whose data packets bring more than its lines: refused at the
    // packet, the page not kept.
    Bytes twice = imageSequence(first, 32, 10);
    std::vector<emu::Frame> frames;
    ASSERT_TRUE(emu::parseFrames(twice.data(), twice.size(), frames, error));
    frames.insert(frames.begin() + 3, frames[2]);
    frames[3].payload[0] = 1;  // the next part index
    pages.clear();
    EXPECT_FALSE(emu::replay(frames, pages, error));
    EXPECT_NE(error.find("more image data than the page holds"), std::string::npos) << error;
    EXPECT_TRUE(pages.empty());
}

}  // namespace
