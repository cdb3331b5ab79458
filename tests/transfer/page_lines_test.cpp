// A page held run-length coded must give back every line and every byte
// count exactly, and a page encoder that holds its page so must send the very
// bytes of the page coded whole.
#include "transfer/page_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "imaging/line_sink.h"
#include "tests/support/bytes.h"
#include "tests/support/pages.h"
#include "transfer/compressed_image.h"
#include "transfer/page_frames.h"

namespace {

using namespace quill::test;

// Lines that sit on the coding's edges: runs just under, at and over the
// shortest and longest, literal stretches over 128 bytes, runs that end a
// line, and one or two bytes left after a run.
std::vector<Bytes> edgeLines(size_t lineBytes, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Bytes> lines;
    lines.push_back(Bytes(lineBytes, 0));
    lines.push_back(Bytes(lineBytes, 0xFF));
    lines.push_back(randomBytes(lineBytes, seed));
    for (size_t run : {1, 2, 3, 4, 129, 130, 131, 132, 260, 261}) {
        Bytes line(lineBytes);
        for (size_t i = 0; i < lineBytes; i++)
            line[i] = (i / run) % 2 ? 0x5A : 0;
        lines.push_back(line);
        Bytes mixed(lineBytes);
        for (size_t i = 0; i < lineBytes;) {
            const size_t n = std::min(lineBytes - i, 1 + static_cast<size_t>(rng() % (run + 1)));
            const uint8_t value = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : (rng() % 2 ? 0 : 0xFF));
            for (size_t k = 0; k < n; k++)
                mixed[i + k] = rng() % 4 == 0 && run < 4 ? static_cast<uint8_t>(rng()) : value;
            i += n;
        }
        lines.push_back(mixed);
    }
    return lines;
}

// The page's byte counts over count lines from first are those of the lines.
void expectCounts(const quill::CompactPage &page, const std::vector<Bytes> &lines, size_t first, size_t count)
{
    int32_t counts[256];
    page.countBytes(first, count, counts);
    std::vector<int32_t> expected(256);
    for (size_t y = first; y < first + count; y++)
        for (uint8_t b : lines[y])
            expected[b]++;
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 256), expected) << count << " lines from " << first;
}

TEST(CompactPage, GivesBackEveryLineAndCount)
{
    for (size_t lineBytes : {1, 2, 3, 7, 128, 129, 150, 324, 8191}) {
        SCOPED_TRACE("line of " + std::to_string(lineBytes) + " bytes");
        const std::vector<Bytes> lines = edgeLines(lineBytes, static_cast<uint32_t>(lineBytes));
        quill::CompactPage page(lineBytes);
        ASSERT_TRUE(page.reserve(lines.size()));
        for (const Bytes &line : lines)
            ASSERT_TRUE(page.append(line.data()));
        ASSERT_EQ(page.lines(), lines.size());
        Bytes scratch(lineBytes);
        for (size_t y = 0; y < lines.size(); y++)
            ASSERT_EQ(Bytes(page.line(y, scratch.data()), page.line(y, scratch.data()) + lineBytes), lines[y])
                << "line " << y;
        for (size_t first : {size_t{0}, size_t{3}})
            expectCounts(page, lines, first, lines.size() - first - 1);
    }
}

// Lines that mostly repeat the line above, with stretches changed to noise,
// to white or to the bytes of the line two above, of lengths on the edges of
// a copy (1, 2, 65, 66, 67 bytes) and of a run: each line must come back
// whatever order it is asked in, and counts and coded sizes must span the
// lines that stand alone (every 32nd).
TEST(CompactPage, LinesLikeTheOneAboveComeBackInAnyOrder)
{
    for (size_t lineBytes : {1, 2, 3, 9, 150, 324}) {
        SCOPED_TRACE("line of " + std::to_string(lineBytes) + " bytes");
        std::mt19937 rng(static_cast<uint32_t>(lineBytes));
        std::vector<Bytes> lines{randomBytes(lineBytes, 1)};
        for (size_t y = 1; y < 100; y++) {
            Bytes line = lines.back();
            for (int change = static_cast<int>(rng() % 4); change > 0; change--) {
                const size_t sizes[] = {1, 2, 3, 65, 66, 67, 130, lineBytes};
                const size_t at = rng() % lineBytes, n = std::min(sizes[rng() % 8], lineBytes - at);
                const int kind = static_cast<int>(rng() % 3);
                for (size_t i = at; i < at + n; i++)
                    line[i] = kind == 0   ? static_cast<uint8_t>(rng())
                              : kind == 1 ? uint8_t{0xFF}
                                          : lines[y > 1 ? y - 2 : 0][i];
            }
            lines.push_back(line);
        }
        quill::CompactPage page(lineBytes);
        for (const Bytes &line : lines)
            ASSERT_TRUE(page.append(line.data()));

        std::vector<size_t> order(lines.size());
        for (size_t y = 0; y < order.size(); y++)
            order[y] = order.size() - 1 - y;
        std::shuffle(order.begin() + 50, order.end(), rng);
        Bytes scratch(lineBytes);
        for (size_t y : order)
            ASSERT_EQ(Bytes(page.line(y, scratch.data()), page.line(y, scratch.data()) + lineBytes), lines[y])
                << "line " << y;

        // Through one row from any line: in order, as the coder reads, and in
        // steps forward and back.
        for (size_t from : {size_t{0}, size_t{31}, size_t{33}, size_t{70}}) {
            for (size_t step : {1, 3, 40, 97}) {
                Bytes row(lineBytes);
                size_t held = quill::CompactPage::kNoLine;
                for (size_t i = 0, y = from; i < lines.size(); i++, y = (y + step) % lines.size()) {
                    Bytes pieces;
                    page.readLine(
                        y, row.data(), held,
                        [&](const uint8_t *bytes, size_t n) { pieces.insert(pieces.end(), bytes, bytes + n); },
                        [&](uint8_t value, size_t n) { pieces.insert(pieces.end(), n, value); });
                    ASSERT_EQ(pieces, lines[y]) << "line " << y << ", from " << from << " by " << step;
                    ASSERT_EQ(row, lines[y]) << "line " << y << ", from " << from << " by " << step;
                }
            }
        }

        uint32_t lengths[256];
        for (int v = 0; v < 256; v++)
            lengths[v] = static_cast<uint32_t>(v % 7 + 1);
        Bytes row(lineBytes);
        size_t held = quill::CompactPage::kNoLine;
        for (size_t y = 5; y < lines.size(); y++) {
            uint64_t bits = 0;
            for (uint8_t b : lines[y])
                bits += lengths[b];
            ASSERT_EQ(page.codedBits(y, lengths, row.data(), held), bits) << "line " << y;
        }

        for (size_t first : {size_t{0}, size_t{1}, size_t{31}, size_t{33}})
            expectCounts(page, lines, first, lines.size() - first - 3);
    }
}

// A label's worth of white with some text-like noise is held in a fraction of
// its size; noise costs at most a byte in 128 more.
TEST(CompactPage, HoldsALabelInAFractionOfItsSize)
{
    const size_t lineBytes = 150, lines = 1800;
    std::mt19937 rng(3);
    quill::CompactPage label(lineBytes), noise(lineBytes);
    for (size_t y = 0; y < lines; y++) {
        Bytes line(lineBytes, 0);
        if (y % 40 < 12)
            for (size_t x = 20; x < 60; x++)
                line[x] = static_cast<uint8_t>(rng());
        ASSERT_TRUE(label.append(line.data()));
        ASSERT_TRUE(noise.append(randomBytes(lineBytes, static_cast<uint32_t>(y)).data()));
    }
    EXPECT_LT(label.heldBytes(), lineBytes * lines / 4);
    EXPECT_LT(noise.heldBytes(), lineBytes * lines * 129 / 128 + 64 * 1024);
}

// The encoder's page, taken line by line into the compact page, must code to
// the bytes of the same sink's page coded whole: every print mode, widths off
// the byte, pages of one line, white, black and noisy pages, and pages with
// lines never pushed, runs of common and rare values (short and long codes).
TEST(CompactPage, EncoderSendsThePageCodedWhole)
{
    struct Case {
        const char *what;
        size_t width, height, pushed;
        Bytes grey;
    };
    auto grey = [](size_t width, size_t height, uint32_t seed, int kind) {
        std::mt19937 rng(seed);
        Bytes g(width * height, 255);
        for (size_t y = 0; y < height; y++)
            for (size_t x = 0; x < width; x++) {
                uint8_t &v = g[y * width + x];
                if (kind == 0)
                    v = static_cast<uint8_t>(rng());
                else if (kind == 1)  // text and bars on white, a photo patch
                    v = (y / 7) % 5 == 0 && x % 50 < 30 ? 0 : (x > width / 2 && y > height / 2 ? (x * 7 + y) % 256 : 255);
                else if (kind == 2)
                    v = 0;
                else {  // runs of 1 to 200 bytes of many values, common and rare
                    const size_t run = 1 + y * 37 % 200, value = (x / 8 / run) * 37 % 256 * (y % 3 ? 1 : 0);
                    v = value >> (7 - x % 8) & 1 ? 0 : 255;
                }
            }
        return g;
    };
    const Case cases[] = {
        {"noise", 1203, 97, 97, grey(1203, 97, 1, 0)},
        {"label", 1200, 900, 900, grey(1200, 900, 2, 1)},
        {"black", 2592, 60, 60, grey(2592, 60, 3, 2)},
        {"half pushed", 1203, 97, 40, grey(1203, 97, 4, 1)},
        {"runs", 2592, 300, 300, grey(2592, 300, 7, 3)},
        {"one line", 9, 1, 1, grey(9, 1, 5, 0)},
        {"four lines", 17, 4, 4, grey(17, 4, 6, 0)},
    };
    for (const Case &c : cases) {
        for (int32_t mode : {0, 1, 2, 3, 4, 5, quill::kAutoPrintMode}) {
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            const size_t padded = (c.width + 7) / 8 * 8;
            Bytes packed(padded / 8 * c.height, 0);
            auto sink = quill::makePrintModeSink(mode, padded, c.height, packed.data());
            auto encoder = quill::PageEncoder::create(mode, c.width, c.height);
            auto whole = quill::PageEncoder::create(mode, c.width, c.height);
            ASSERT_TRUE(sink && encoder && whole);
            Bytes line(padded, 255);
            for (size_t y = 0; y < c.pushed; y++) {
                std::copy_n(&c.grey[y * c.width], c.width, line.begin());
                sink->push(line.data());
                encoder->pushLine(&c.grey[y * c.width], c.width);
                whole->pushLine(&c.grey[y * c.width], c.width);
            }
            sink->finish();
            const Bytes expected = take(driveGetPrintDataFromHex(packed.data(), static_cast<int32_t>(padded),
                                                                 static_cast<int32_t>(c.height)));
            ASSERT_FALSE(expected.empty());
            const size_t bytes = encoder->sequenceBytes();
            Bytes written;
            EXPECT_TRUE(encoder->finish([&](const uint8_t *data, size_t length) {
                written.insert(written.end(), data, data + length);
                return true;
            }));
            EXPECT_EQ(bytes, written.size());
            EXPECT_EQ(written, expected);
            EXPECT_EQ(take(whole->finish()), expected);
        }
    }
}

}  // namespace
