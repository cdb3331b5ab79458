// The dither on two cores must print every page exactly as on one: the two
// threads hand each other rows mid-line, so a wrong lag or a missed wait shows
// as a dot that differs somewhere. Pages of every width up to the head's,
// every grey, and the inputs that push the error to its extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "imaging/line_sink.h"
#include "tests/imaging/literal_print.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHeadDots = 2592;

struct Page {
    std::string what;
    size_t width, height;
    Bytes grey;
    size_t pushed;  // lines pushed before finish; the rest are white
};

// The packed page as the sink on cores cores makes it. Patience 0 moves the
// rest of the page to the caller's thread at the first wait for the worker.
Bytes dither(const Page &page, unsigned cores, std::chrono::microseconds patience = quill::kDitherPatience)
{
    Bytes packed((page.width + 7) / 8 * page.height, 0);
    auto sink =
        quill::makeDitherSink(page.width, page.height, quill::printGreyOfGrey(), packed.data(), cores, patience);
    EXPECT_TRUE(sink);
    if (!sink)
        return {};
    Bytes line(page.width);
    for (size_t y = 0; y < page.pushed; y++) {
        std::copy_n(page.grey.begin() + y * page.width, page.width, line.begin());
        sink->push(line.data());
        // The sink may not keep the caller's line.
        std::fill(line.begin(), line.end(), 0);
    }
    sink->finish();
    return packed;
}

// Pages drawn from rng: a random width and height, and one of the inputs
// that stress the error's range and its carry across rows and threads.
Page randomPage(std::mt19937 &rng, int index)
{
    auto pick = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(rng); };
    Page page;
    // Small widths often: the rows' ends meet the two-pixel lag there.
    page.width = index % 3 == 0 ? pick(1, 24) : pick(1, kHeadDots);
    page.height = index % 5 == 0 ? pick(40, 90) : pick(1, 12);
    page.grey.resize(page.width * page.height);
    const int kind = index % 7;
    for (size_t y = 0; y < page.height; y++) {
        for (size_t x = 0; x < page.width; x++) {
            uint8_t &g = page.grey[y * page.width + x];
            switch (kind) {
            case 0:  // noise
                g = static_cast<uint8_t>(pick(0, 255));
                break;
            case 1:  // one grey over the page, every level across the runs
                g = static_cast<uint8_t>(index * 37 % 256);
                break;
            case 2:  // alternating black and white columns
                g = x % 2 ? 255 : 0;
                break;
            case 3:  // long runs of the two greys either side of the threshold
                g = (x / 97 + y / 5) % 2 ? 128 : 127;
                break;
            case 4:  // runs of extremes and mid greys, of random lengths
                g = static_cast<uint8_t>((x * 7 / (1 + y % 13)) % 3 == 0 ? 0 : (y % 2 ? 255 : 127));
                break;
            case 5:  // near-white and near-black checker: the largest errors each way
                g = (x + y) % 2 ? 254 : 1;
                break;
            default:  // noise within a narrow band around the threshold
                g = static_cast<uint8_t>(pick(120, 135));
                break;
            }
        }
    }
    // Sometimes the page ends early: finish fills it, carrying the error on.
    page.pushed = index % 4 == 3 ? pick(0, page.height) : page.height;
    page.what = "page " + std::to_string(index) + " kind " + std::to_string(kind) + ", " + std::to_string(page.width) +
                " x " + std::to_string(page.height) + ", " + std::to_string(page.pushed) + " lines pushed";
    return page;
}

TEST(DitherOnTwoCores, RandomPagesPrintAsOnOne)
{
    std::mt19937 rng(20261213);
    for (int i = 0; i < 400; i++) {
        const Page page = randomPage(rng, i);
        SCOPED_TRACE(page.what);
        const Bytes one = dither(page, 1);
        ASSERT_EQ(dither(page, 2), one);
        ASSERT_EQ(dither(page, 2, std::chrono::microseconds(0)), one) << "moved to one core mid-page";
        ASSERT_EQ(dither(page, 0), one);
    }
}

TEST(DitherOnTwoCores, EveryGreyAndExtremeRunsEqualTheLiteralAlgorithm)
{
    // Widths around the band and chunk edges, a page tall enough for many
    // bands on each thread.
    for (size_t width : {size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{257}, size_t{513}}) {
        const size_t height = 23;
        std::vector<Page> pages;
        for (int grey = 0; grey < 256; grey += width < 100 ? 1 : 17)
            pages.push_back({"grey " + std::to_string(grey), width, height,
                             Bytes(width * height, static_cast<uint8_t>(grey)), height});
        Page columns{"alternating columns", width, height, Bytes(width * height), height};
        Page runs{"runs of 127 and 128", width, height, Bytes(width * height), height};
        for (size_t i = 0; i < width * height; i++) {
            columns.grey[i] = i % width % 2 ? 255 : 0;
            runs.grey[i] = (i % width / 50 + i / width / 3) % 2 ? 128 : 127;
        }
        pages.push_back(columns);
        pages.push_back(runs);
        for (const Page &page : pages) {
            SCOPED_TRACE(page.what + ", width " + std::to_string(width));
            const Bytes literal =
                quill::literal::printGreyPage(page.grey, static_cast<int>(width), static_cast<int>(height));
            ASSERT_EQ(dither(page, 1), literal);
            ASSERT_EQ(dither(page, 2), literal);
            ASSERT_EQ(dither(page, 2, std::chrono::microseconds(0)), literal) << "moved to one core mid-page";
        }
    }
}

TEST(DitherOnTwoCores, FullWidthNoiseEqualsTheLiteralAlgorithm)
{
    std::mt19937 rng(7);
    Page page{"noise at the head's width", kHeadDots, 64, Bytes(kHeadDots * 64), 64};
    for (uint8_t &g : page.grey)
        g = static_cast<uint8_t>(rng());
    EXPECT_EQ(dither(page, 2),
              quill::literal::printGreyPage(page.grey, static_cast<int>(page.width), static_cast<int>(page.height)));
}

TEST(DitherOnTwoCores, PageLeftUnfinishedEndsItsWorker)
{
    // A cancelled page drops its sink mid-page: the worker must end with it,
    // whichever thread holds the last band.
    for (size_t lines : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}}) {
        Bytes packed(64 * 100, 0);
        auto sink = quill::makeDitherSink(512, 100, quill::printGreyOfGrey(), packed.data(), 2);
        ASSERT_TRUE(sink);
        const Bytes line(512, 100);
        for (size_t y = 0; y < lines; y++)
            sink->push(line.data());
        sink.reset();
    }
}

}  // namespace

namespace {

// Every grey level at every position of the sixteen or thirty-two greys the
// dither reads at a time (and in the tail of a line), against the literal
// algorithm.
TEST(DitherGreys, EveryLevelAtEveryLanePrintsAsTheLiteralAlgorithm)
{
    for (size_t width : {size_t{256 + 16}, size_t{256 + 15}}) {
        const size_t height = 32;
        Page page{"levels shifted by the row", width, height, Bytes(width * height), height};
        for (size_t y = 0; y < height; y++)
            for (size_t x = 0; x < width; x++)
                page.grey[y * width + x] = static_cast<uint8_t>(x * 7 + y * 9);
        SCOPED_TRACE("width " + std::to_string(width));
        EXPECT_EQ(dither(page, 1),
                  quill::literal::printGreyPage(page.grey, static_cast<int>(width), static_cast<int>(height)));
    }
}

}  // namespace
