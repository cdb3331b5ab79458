// The plain image sequence, the application's print entry points and the
// blank margins, read back through the printer emulator's frame parser.
#include "transfer/plain_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/print_image.h"
#include "tests/support/bytes.h"
#include "tests/support/grey_pages.h"
#include "tests/support/pages.h"
#include "transfer/image_print.h"
#include "protocol/little_endian.h"
#include "pages/printer_emulator.h"
#include "transfer/compressed_image.h"

namespace {

using quill::test::hex;
using Bytes = std::vector<uint8_t>;
using quill::emulator::Frame;

// Parses the pack into frames. A parse failure is reported with the parser's error text but does
// not stop the test, so the frames read before the error are still returned.
std::vector<Frame> framesOf(const SendPack &pack)
{
    std::vector<Frame> frames;
    std::string error;
    EXPECT_TRUE(quill::emulator::parseFrames(pack.data, pack.length, frames, error)) << error;
    return frames;
}

// Both passes of the size protocol; checks the fill pass returns the count.
SendPack plainSequence(const Bytes &page, int32_t width, int32_t height, uint8_t startFlag = 0)
{
    // The size protocol's measuring pass: a call with size 0 must return an empty pack and store
    // the byte count in size. A count of 0 means nothing can be sent, and the empty measured pack
    // is returned as it is.
    int32_t size = 0;
    SendPack measured = getAllImageData(page.data(), width, height, 0, 0, startFlag, 0, 0, &size);
    EXPECT_EQ(measured.length, 0u);
    if (size == 0)
        return measured;
    const int32_t counted = size;
    // The fill pass: called again with the counted size, it must return exactly that many bytes
    // and leave size unchanged.
    SendPack filled = getAllImageData(page.data(), width, height, 0, 0, startFlag, 0, 0, &size);
    EXPECT_EQ(filled.length, static_cast<uint32_t>(counted));
    EXPECT_EQ(size, counted);
    return filled;
}

TEST(PlainImage, WorkedExample)
{
    int32_t size = 0;
    const Bytes page = hex("00 00 00 01");
    getAllImageData(page.data(), 16, 2, 0, 0, 0, 0, 0, &size);
    EXPECT_EQ(size, 67);
    SendPack pack = plainSequence(page, 16, 2);
    const auto frames = framesOf(pack);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].payload, hex("10 00 02 00 00 00 00"));
    EXPECT_EQ(frames[1].payload, hex("00 00 0B 00 01 02 00 00 00 00 00 00 00 00 01"));
    EXPECT_EQ(frames[1].kind, 0x10);
    EXPECT_TRUE(frames[2].payload.empty());
    EXPECT_EQ((std::vector<size_t>{frames[1].offset, frames[2].offset}), (std::vector<size_t>{22, 52}));
    freeSendPack(pack);
}

// Each chunk holds as many whole lines as fit, and the lengths follow from that. 2592 dots is 324
// bytes a line, so 25 lines make 8100 bytes, while 26 lines would make 8424. For 64 dots, 1020
// lines of 8 bytes make 8160 and the remaining 980 lines make 7840.
TEST(PlainImage, ChunksOfWholeLines)
{
    struct Case {
        int32_t width, height;
        std::vector<uint32_t> firstLines, lengths;
    };
    const Case cases[] = {
        {2592, 100, {0, 25, 50, 75}, {8100, 8100, 8100, 8100}},
        {2592, 30, {0, 25}, {8100, 1620}},
        {64, 2000, {0, 1020}, {8160, 7840}},
    };
    for (const Case &c : cases) {
        const Bytes page = quill::test::randomBytes(static_cast<size_t>(c.width / 8) * c.height, c.height);
        SendPack pack = plainSequence(page, c.width, c.height);
        const auto frames = framesOf(pack);
        // One start frame, one data frame per chunk, then one end frame.
        ASSERT_EQ(frames.size(), c.firstLines.size() + 2);
        Bytes joined;
        for (size_t i = 0; i < c.firstLines.size(); i++) {
            const Bytes &p = frames[i + 1].payload;
            EXPECT_EQ(p.size(), 11 + c.lengths[i]);
            // The header fields are LE16: the chunk index, the data length plus 7, type 0x01, the
            // bytes per line, and the chunk's first line. Data starts at offset 11, and the
            // chunks' data joined together must rebuild the page.
            EXPECT_EQ(static_cast<uint32_t>(p[0] | p[1] << 8), i);
            EXPECT_EQ(static_cast<uint32_t>(p[2] | p[3] << 8), c.lengths[i] + 7);
            EXPECT_EQ(p[4], 0x01);
            EXPECT_EQ(static_cast<int32_t>(p[5] | p[6] << 8), c.width / 8);
            EXPECT_EQ(static_cast<uint32_t>(p[7] | p[8] << 8), c.firstLines[i]);
            joined.insert(joined.end(), p.begin() + 11, p.end());
        }
        EXPECT_EQ(joined, page) << c.width << "x" << c.height;
        freeSendPack(pack);
    }
}

TEST(PlainImage, NothingToSend)
{
    const Bytes page(8192, 0xAA);
    int32_t size = 5;
    // Size starts at 5, so each call is a fill pass with a wrong count. It must be refused and
    // told the true count, which is 0 for each of these shapes.
    for (auto [width, height] : {std::pair{4, 10}, {65288 + 8, 1}, {0, 10}, {16, 0}, {-16, 4}}) {
        size = 5;
        EXPECT_EQ(getAllImageData(page.data(), width, height, 0, 0, 0, 0, 0, &size).length, 0u) << width;
        EXPECT_EQ(size, 0) << width;
    }
    size = 5;
    EXPECT_EQ(getSendImageData(nullptr, 2, 4, 8167, &size).length, 0u);
    EXPECT_EQ(size, 0);
    // A fill pass with the wrong count is refused and told the right one.
    size = 60;
    EXPECT_EQ(getAllImageData(hex("00 00 00 01").data(), 16, 2, 0, 0, 0, 0, 0, &size).length, 0u);
    EXPECT_EQ(size, 67);
}

// Repeats each grey value into four bytes, the per-dot layout the image entry points read.
std::vector<uint8_t> fourBytePixels(const std::vector<uint8_t> &grey)
{
    std::vector<uint8_t> out(grey.size() * 4);
    for (size_t i = 0; i < grey.size(); i++)
        out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = out[4 * i + 3] = grey[i];
    return out;
}

TEST(PrintEntryPoints, ImageDecodesToItsPackedPage)
{
    const int32_t width = 96, height = 40;
    const auto pixels = fourBytePixels(quill::test::greyPhoto(width, height, 3));
    for (uint8_t enhanced : {0, 1}) {
        // The output captured from stderr is discarded so that it does not clutter the test log.
        testing::internal::CaptureStderr();  // the enhanced path's progress markers
        // getImageData returns a malloc'd packed page of width / 8 * height bytes (12 * 40 = 480
        // here), which is freed with std::free below. Replaying the sent frames must rebuild
        // exactly this page, with or without the enhanced path.
        uint8_t *expected = getImageData(pixels.data(), width, height, width, height, 1, 0, enhanced);
        SendPack pack = getPrintImageData(pixels.data(), width, height, width, height, 1, 0, enhanced, 1, 9, 0, 0);
        testing::internal::GetCapturedStderr();
        const auto frames = framesOf(pack);
        std::vector<quill::emulator::Page> pages;
        std::string error;
        ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].packed, Bytes(expected, expected + width / 8 * height));
        // The start frame carries width 0x60 = 96 and height 0x28 = 40 as LE16, followed by three
        // further bytes.
        EXPECT_EQ(frames[0].payload, hex("60 00 28 00 01 09 01"));
        std::free(expected);
        freeSendPack(pack);
    }
    // A width that is not a multiple of 8 is sent rounded up, white beyond.
    const auto narrow = fourBytePixels(Bytes(12 * 3, 0));
    // 12 all-black dots a line are rounded up to 16. Each line packs as FF F0: twelve 1 bits for
    // black, then four white 0 bits.
    SendPack pack = getPrintImageData(narrow.data(), 12, 3, 12, 3, 0, 0, 0, 0, 0, 0, 0);
    std::vector<quill::emulator::Page> pages;
    std::string error;
    ASSERT_TRUE(quill::emulator::replay(framesOf(pack), pages, error)) << error;
    EXPECT_EQ(pages[0].width, 16u);
    EXPECT_EQ(pages[0].packed, hex("FF F0 FF F0 FF F0"));
    freeSendPack(pack);

    // Setting the argument that is 1 in the calls above to 3, or passing null pixels, yields the
    // empty pack.
    EXPECT_EQ(getPrintImageData(pixels.data(), width, height, width, height, 3, 0, 0, 0, 0, 0, 0).length, 0u);
    EXPECT_EQ(getPrintImageData(nullptr, width, height, width, height, 1, 0, 0, 0, 0, 0, 0).length, 0u);
}

// The image packets carry 16-bit sizes, indexes and line lengths. A page
// entry point sends a page at the edge whole and refuses one past it with the
// empty pack, never a page whose sizes wrapped (70,000 lines would arrive as
// 4,464). No head-width cut: an application may drive a wider model.
TEST(PrintEntryPoints, SizesPastSixteenBitsAreRefused)
{
    enum Entry { kHex, kParts, kStart, kImage, kPlain };
    const char *const names[] = {"driveGetPrintDataFromHex", "getAllCompressImagePart",
                                 "getCompressSendImageStartData", "getPrintImageData", "getAllImageData"};
    struct Case {
        Entry entry;
        int32_t width, height;
        bool sent;
    };
    // The edge cases are worked out as follows. 65528 is the largest multiple of 8 that fits in 16
    // bits. getPrintImageData rounds 65529 up to 65536, so it is refused. The start packet carries
    // only the two numbers, so 65535 x 65535 is sent.
    const Case cases[] = {
        {kHex, 65528, 2, true},      {kHex, 65536, 1, false},      {kHex, 8, 65535, true},
        {kHex, 8, 65536, false},     {kHex, 16, 70000, false},     {kHex, 65544, 8, false},
        {kParts, 65528, 1, true}, {kParts, 8, 65536, false}, {kParts, 65536, 8, false},
        {kStart, 65535, 65535, true}, {kStart, 65536, 1, false},   {kStart, 1, 65536, false},
        {kStart, -1, 1, false},       {kStart, 1, -1, false},
        {kImage, 65528, 1, true},     {kImage, 65529, 1, false},   {kImage, 8, 65535, true},
        {kImage, 8, 65536, false},
        {kPlain, 8, 65535, true},     {kPlain, 8, 65536, false},   {kPlain, 65536, 1, false},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(names[c.entry]) + " " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height);
        // Negative sizes are clamped to 1 here so that the buffer sizes stay positive. The call
        // itself still receives the negative value.
        const size_t dots = static_cast<size_t>(std::max(c.width, 1)) * static_cast<size_t>(std::max(c.height, 1));
        // Every page is really there: a size that slipped through would be
        // read, not just refused on paper.
        const Bytes page = c.entry == kStart ? Bytes{} : quill::test::ditheredPage(8, static_cast<int>(dots / 8 + 1));
        SendPack pack{};
        int32_t size = 0;
        switch (c.entry) {
        case kHex:
            pack = driveGetPrintDataFromHex(page.data(), c.width, c.height);
            break;
        case kParts:
            // The fill pass is only attempted when the measuring pass reported a nonzero count.
            getAllCompressImagePart(page.data(), c.width, c.height, 0, 0, 1, &size);
            pack = size > 0 ? getAllCompressImagePart(page.data(), c.width, c.height, 0, 0, 1, &size) : SendPack{};
            break;
        case kStart:
            pack = getCompressSendImageStartData(c.width, c.height, 0, 0, 1);
            break;
        case kImage: {
            const Bytes pixels(dots * 4, 0x40);
            pack = getPrintImageData(pixels.data(), c.width, c.height, 0, 0, 1, 0, 0, 0, 0, 0, 0);
            break;
        }
        case kPlain:
            getAllImageData(page.data(), c.width, c.height, 0, 0, 1, 0, 0, &size);
            pack = size > 0 ? getAllImageData(page.data(), c.width, c.height, 0, 0, 1, 0, 0, &size) : SendPack{};
            break;
        }
        // A refused page must come back as a null, zero-length pack. Freeing that pack must be
        // harmless.
        if (!c.sent) {
            EXPECT_EQ(pack.data, nullptr) << what;
            EXPECT_EQ(pack.length, 0u) << what;
            freeSendPack(pack);
            continue;
        }
        const auto frames = framesOf(pack);
        freeSendPack(pack);
        ASSERT_FALSE(frames.empty()) << what;
        // For every sent page, the start frame's LE16 width and height must equal the requested
        // values, which shows that nothing wrapped.
        EXPECT_EQ(quill::loadLe16(&frames[0].payload[0]), static_cast<uint32_t>(c.width)) << what;
        EXPECT_EQ(quill::loadLe16(&frames[0].payload[2]), static_cast<uint32_t>(c.height)) << what;
        // Only these two entries are replayed. The rebuilt page must equal the first dots / 8
        // bytes of the input.
        if (c.entry == kHex || c.entry == kParts) {
            std::vector<quill::emulator::Page> pages;
            std::string error;
            ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << what << ": " << error;
            ASSERT_EQ(pages.size(), 1u) << what;
            EXPECT_EQ(pages[0].packed, Bytes(page.begin(), page.begin() + static_cast<long>(dots / 8))) << what;
        }
    }
    // Plain data packets number their chunks and first lines in 16 bits:
    // 70,000 chunks of one line are refused, 65,536 are sent.
    const Bytes lines(70000, 0x0F);
    // Chunk indexes 0 to 65535 fit in 16 bits, but 65537 chunks would need index 65536. Only the
    // measuring pass is run, and a nonzero size counts as sent.
    for (const auto &[count, sent] : {std::pair{65536, true}, {65537, false}, {70000, false}}) {
        int32_t size = 0;
        getSendImageData(lines.data(), 1, count, 8, &size);
        EXPECT_EQ(size != 0, sent) << count;
    }
}

TEST(PrintEntryPoints, RateLinePattern)
{
    // A width of 100 dots is rounded up to 104. The rebuilt page must match the pattern
    // rtGetRateLinePack builds at that width. A width of 0 yields the empty pack.
    SendPack pack = getPrintRateLineImageData(100, 24, 0, 0, 0, 0, 1.0);
    const auto frames = framesOf(pack);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].payload, hex("68 00 18 00 00 00 01"));  // 104 dots
    std::vector<quill::emulator::Page> pages;
    std::string error;
    ASSERT_TRUE(quill::emulator::replay(frames, pages, error)) << error;
    SendPack pattern = rtGetRateLinePack(104, 24, 1.0);
    EXPECT_EQ(pages[0].packed, Bytes(pattern.data, pattern.data + pattern.length));
    freeSendPack(pattern);
    freeSendPack(pack);
    EXPECT_EQ(getPrintRateLineImageData(0, 24, 0, 0, 0, 0, 1.0).length, 0u);
}

TEST(PrintEntryPoints, ImageGap)
{
    struct Case {
        int32_t width, height, row, column;  // one black dot; row -1: blank
    };
    const Case cases[] = {{16, 8, -1, 0}, {16, 8, 0, 0}, {16, 8, 7, 15}, {16, 8, 3, 9}, {24, 5, 2, 8}, {12, 4, 1, 11}};
    for (const Case &c : cases) {
        Bytes grey(static_cast<size_t>(c.width) * c.height, 255);
        if (c.row >= 0)
            grey[static_cast<size_t>(c.row) * c.width + c.column] = 0;
        const auto pixels = fourBytePixels(grey);
        const ImageGap gap = getImageGap(pixels.data(), c.width, c.height, c.width, c.height, 0, 0, 0);
        // Each gap is the number of white rows or columns before the single dot. For example, a 16
        // x 8 page with its dot at row 3, column 9 gives top 3, bottom 4, left 9 and right 6. A
        // blank page reports the full height as top and the full width as left, with 0 for bottom
        // and right.
        const std::vector<int32_t> expected =
            c.row < 0 ? std::vector<int32_t>{c.height, 0, c.width, 0}
                      : std::vector<int32_t>{c.row, c.height - 1 - c.row, c.column, c.width - 1 - c.column};
        EXPECT_EQ((std::vector<int32_t>{gap.top, gap.bottom, gap.left, gap.right}), expected)
            << c.width << "x" << c.height << " dot " << c.row << "," << c.column;
    }
    // Null pixels give an all-zero gap.
    const ImageGap refused = getImageGap(nullptr, 8, 8, 8, 8, 0, 0, 0);
    EXPECT_EQ((std::vector<int32_t>{refused.top, refused.bottom, refused.left, refused.right}),
              (std::vector<int32_t>{0, 0, 0, 0}));
}

}  // namespace
