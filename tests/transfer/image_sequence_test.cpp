// A page's image sequence written frame by frame as it is coded must be the
// very bytes of the whole-sequence call, handed over in whole frames, and
// nothing at all when the page cannot be coded.
#include "transfer/image_sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pages/printer_emulator.h"
#include "tests/support/bytes.h"
#include "tests/support/pages.h"
#include "transfer/compressed_image.h"
#include "transfer/page_frames.h"

namespace {

using namespace quill::test;
namespace emu = quill::emulator;

// Tests for the streamed image-sequence writer, which codes a page and hands bytes to a callback
// that may refuse them. Each test checks the writer against the whole-sequence call. Written and
// stream record every callback write as its own buffer and can refuse the write at a chosen index.
// writeAll and the later tests apply the same checks to PlannedSequence, which is planned once and
// can then report its size and write more than once, and to PageEncoder, which can report its byte
// count before finish writes.
struct Written {
    bool ok = false;
    std::vector<Bytes> writes;
    Bytes all() const
    {
        Bytes out;
        for (const Bytes &w : writes)
            out.insert(out.end(), w.begin(), w.end());
        return out;
    }
};

// An empty page is passed as nullptr, so the null-page case reaches the writer. The callback
// refuses once failAt writes are recorded, which leaves exactly failAt of them; with the default
// SIZE_MAX it never refuses.
Written stream(const Bytes &page, int32_t width, int32_t height, size_t failAt = SIZE_MAX)
{
    Written w;
    w.ok = quill::writeCompressedSequence(page.empty() ? nullptr : page.data(), width, height,
                                          [&](const uint8_t *data, size_t length) {
                                              if (w.writes.size() == failAt)
                                                  return false;
                                              w.writes.emplace_back(data, data + length);
                                              return true;
                                          });
    return w;
}

TEST(ImageSequence, FramesAsCodedEqualTheWholeSequence)
{
    struct Case {
        std::string what;
        int32_t width, height;
        Bytes page;
    };
    // Each page holds width / 8 bytes per line times height. For example, width 2592 gives 324
    // bytes per line, so the white page is 324 * 40 bytes.
    std::vector<Case> cases = {
        {"white", 2592, 40, Bytes(324 * 40, 0)},
        {"black", 64, 3, Bytes(8 * 3, 0xFF)},
        {"one byte", 8, 1, Bytes{0x5A}},
        {"dithered, many data packets", 2592, 700, ditheredPage(2592, 700, 4)},
        {"noise, many data packets", 2592, 300, randomBytes(324 * 300, 9)},
    };
    std::mt19937 rng(5);
    for (int i = 0; i < 20; i++) {
        // Width is a multiple of 8 from 8 (rng % 324 == 0) to 2592, and height runs from 1 to 90.
        // The fixed seed makes the same 20 pages on every run.
        const int32_t width = static_cast<int32_t>(8 * (1 + rng() % 324)), height = static_cast<int32_t>(1 + rng() % 90);
        cases.push_back({"random " + std::to_string(i), width, height,
                         i % 2 ? ditheredPage(width, height, i) : randomBytes(static_cast<size_t>(width / 8 * height), i)});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what + ", " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const Written w = stream(c.page, c.width, c.height);
        ASSERT_TRUE(w.ok);
        // The writes, joined in order, must equal the whole-sequence bytes.
        EXPECT_EQ(w.all(), take(driveGetPrintDataFromHex(c.page.data(), c.width, c.height)));
        // Every write is one whole frame.
        for (const Bytes &write : w.writes) {
            std::vector<emu::Frame> frames;
            std::string error;
            // The emulator parses each write on its own, and it must hold exactly one frame, so
            // the writer never splits a frame across writes or merges two into one write.
            ASSERT_TRUE(emu::parseFrames(write.data(), write.size(), frames, error)) << error;
            EXPECT_EQ(frames.size(), 1u);
        }
    }
}

TEST(ImageSequence, PageThatCannotBeCodedWritesNothing)
{
    // The 64-byte page covers the 16-wide cases (2 bytes per line), so those cases fail on their
    // dimensions. The wide page is one 70000-byte line, above 65535.
    const Bytes page(64, 0xAA);
    const Bytes wide = randomBytes(70000, 1);
    struct Case {
        const char *what;
        const Bytes *page;
        int32_t width, height;
    };
    for (const Case &c : {Case{"no page", nullptr, 16, 2}, Case{"width below a byte", &page, 4, 2},
                          Case{"no lines", &page, 16, 0}, Case{"beyond 16-bit sizes", &page, 1 << 20, 1 << 20},
                          Case{"a line too long for a packet", &wide, 70000 * 8, 1}}) {
        SCOPED_TRACE(c.what);
        const Written w = stream(c.page ? *c.page : Bytes{}, c.width, c.height);
        EXPECT_FALSE(w.ok);
        // No writes at all, so every check runs before the first byte goes out.
        EXPECT_TRUE(w.writes.empty());
    }
}

TEST(ImageSequence, FailedWriteStopsTheSequence)
{
    const Bytes page = ditheredPage(2592, 400, 3);
    // The frame count comes from a run where nothing is refused. More than 4 frames keeps 0, 2 and
    // the last index distinct, so the refusal is tried at the start, the middle and the end.
    const size_t frames = stream(page, 2592, 400).writes.size();
    ASSERT_GT(frames, 4u);
    for (size_t failAt : {size_t{0}, size_t{2}, frames - 1}) {
        const Written w = stream(page, 2592, 400, failAt);
        EXPECT_FALSE(w.ok);
        // The writer stops at the first refusal and makes no retry or further write, so exactly
        // failAt writes remain.
        EXPECT_EQ(w.writes.size(), failAt);
    }
}

TEST(ImageSequence, PageEncoderWritesWhatItWouldReturn)
{
    // Grey input has one byte per pixel, and a width of 1203 is not a multiple of 8.
    const size_t width = 1203, height = 97;
    std::mt19937 rng(11);
    Bytes grey(width * height);
    for (uint8_t &g : grey)
        g = static_cast<uint8_t>(rng());
    for (int32_t mode : {5, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        auto whole = quill::PageEncoder::create(mode, width, height);
        auto streamed = quill::PageEncoder::create(mode, width, height);
        ASSERT_TRUE(whole && streamed);
        for (size_t y = 0; y < height; y++) {
            whole->pushLine(&grey[y * width], width);
            streamed->pushLine(&grey[y * width], width);
        }
        Bytes written;
        // The streamed encoder passes its bytes to the callback, while the whole encoder returns
        // them for take.
        EXPECT_TRUE(streamed->finish([&](const uint8_t *data, size_t length) {
            written.insert(written.end(), data, data + length);
            return true;
        }));
        EXPECT_EQ(written, take(whole->finish()));
    }
}

}  // namespace

namespace {

// Every write is appended to one buffer, and ok receives the result of the write call.
Bytes writeAll(const std::function<bool(const quill::PacketWriter &)> &write, bool &ok)
{
    Bytes out;
    ok = write([&](const uint8_t *data, size_t length) {
        out.insert(out.end(), data, data + length);
        return true;
    });
    return out;
}

// A plan knows its bytes before any is written, writes the very sequence,
// and writes it again alike; a page that cannot be coded has no plan.
TEST(ImageSequence, PlanKnowsItsSizeAndWritesTheSequence)
{
    struct Case {
        const char *what;
        int32_t width, height;
        Bytes page;
    };
    const Case cases[] = {
        {"white", 2592, 40, Bytes(324 * 40, 0)},
        {"one byte", 8, 1, Bytes{0x5A}},
        {"dithered, many data packets", 2592, 700, ditheredPage(2592, 700, 4)},
        {"noise, many data packets", 2592, 300, randomBytes(324 * 300, 9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto plan = quill::PlannedSequence::plan(c.page.data(), c.width, c.height);
        ASSERT_TRUE(plan);
        bool ok = false;
        // The plan is already built, so its bytes are fixed before the first write.
        const Bytes first = writeAll([&](const quill::PacketWriter &w) { return plan->write(w); }, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(first, take(driveGetPrintDataFromHex(c.page.data(), c.width, c.height)));
        // The size reported by the plan must match the length actually written.
        EXPECT_EQ(plan->size(), first.size());
        // A second write must repeat the first byte for byte, so writing does not use up the plan.
        // ok is overwritten here but not checked again.
        EXPECT_EQ(writeAll([&](const quill::PacketWriter &w) { return plan->write(w); }, ok), first);
    }
    const Bytes page(64, 0xAA);
    // These three match the null, sub-byte-width and oversized cases of the streamed writer, which
    // also fail there.
    EXPECT_FALSE(quill::PlannedSequence::plan(nullptr, 16, 2));
    EXPECT_FALSE(quill::PlannedSequence::plan(page.data(), 4, 2));
    EXPECT_FALSE(quill::PlannedSequence::plan(page.data(), 1 << 20, 1 << 20));
}

// An encoder asked for its bytes first ends the page as finish does (lines
// never pushed are white), then writes exactly those bytes: the same as the
// whole-sequence finish of the same lines.
TEST(ImageSequence, PageEncoderTellsItsBytesBeforeWriting)
{
    const size_t width = 1203, height = 97;
    const Bytes grey = randomBytes(width * height, 12);
    for (int32_t mode : {5, 0, quill::kAutoPrintMode}) {
        // With height / 2, that is 48 pushed lines, the rest of the page is never pushed and is
        // ended as white.
        for (size_t pushed : {height, height / 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", lines pushed " + std::to_string(pushed));
            auto whole = quill::PageEncoder::create(mode, width, height);
            auto planned = quill::PageEncoder::create(mode, width, height);
            ASSERT_TRUE(whole && planned);
            for (size_t y = 0; y < pushed; y++) {
                whole->pushLine(&grey[y * width], width);
                planned->pushLine(&grey[y * width], width);
            }
            const size_t bytes = planned->sequenceBytes();
            // Asking twice gives the same count, so sequenceBytes leaves the encoder able to
            // finish.
            EXPECT_EQ(planned->sequenceBytes(), bytes);
            bool ok = false;
            const Bytes written = writeAll([&](const quill::PacketWriter &w) { return planned->finish(w); }, ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(written.size(), bytes);
            // The whole encoder's finish, given the same 48 or 97 lines, must produce the same
            // bytes as the planned write.
            EXPECT_EQ(written, take(whole->finish()));
        }
    }
}

}  // namespace
