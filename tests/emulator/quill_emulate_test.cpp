// quill-emulate run as a user runs it: --png into a directory it creates,
// streams cut at any byte still giving their whole pages with the cut's
// offset and status 1, PNGs that hold each page's own width, and its --help.
#include <png.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "tests/support/bytes.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"
#include "transfer/compressed_image.h"

namespace {

using namespace quill::test;
namespace fs = std::filesystem;

ProcessResult emulate(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"quill-emulate"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(QUILL_EMULATE, {argv, {}, "/dev/null"});
}

void append(Bytes &out, const Bytes &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

Bytes randomPage(size_t bytes, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes page(bytes);
    for (uint8_t &b : page)
        b = static_cast<uint8_t>(rng() & rng());  // sparser black, longer codes
    return page;
}

// A page as the filter sends it: speed, darkness, image sequence, feed.
Bytes printedPage(const Bytes &packed, uint32_t width, uint32_t height)
{
    auto command = [](uint8_t id, const Bytes &payload) {
        const ProtocolHead head{5, id, 0, 1, 1, static_cast<uint16_t>(payload.size())};
        return take(rtGetProtocolPack(head, payload.data()));
    };
    Bytes out = command(0x07, {3});
    append(out, command(0x04, Bytes{'8', ',', '5', '0'}));
    append(out, take(driveGetPrintDataFromHex(packed.data(), static_cast<int32_t>(width), static_cast<int32_t>(height))));
    append(out, command(0x08, Bytes{'1', ',', '1', '0'}));
    return out;
}

std::string writeStream(const TempDir &dir, const Bytes &stream)
{
    return dir.write("job.bin", std::string(stream.begin(), stream.end()));
}

// The PNG's size, or 0 x 0 when it cannot be read.
std::pair<uint32_t, uint32_t> pngSize(const std::string &path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {0, 0};
    png_image_free(&image);
    return {image.width, image.height};
}

TEST(QuillEmulate, PngDirectoryIsCreatedWhenMissing)
{
    TempDir dir;
    const Bytes page = randomPage(8 * 20, 1);
    const std::string stream = writeStream(dir, printedPage(page, 64, 20));
    const std::string out = dir.file("previews/job 1");
    const ProcessResult run = emulate({stream, "--png", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("page 1: 64 x 20 dots"), std::string::npos) << run.out;
    EXPECT_EQ(pngSize(out + "/page-1.png"), std::make_pair(64u, 20u));

    // A path that cannot be a directory: one line, status 1, nothing else.
    dir.write("plain", "x");
    const ProcessResult blocked = emulate({stream, "--png", dir.file("plain/sub")});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_NE(blocked.err.find("quill-emulate: cannot create " + dir.file("plain")), std::string::npos) << blocked.err;
    EXPECT_EQ(blocked.out, "");
}

TEST(QuillEmulate, CutStreamKeepsEveryWholePage)
{
    // Three pages; page 2 codes to several data packets.
    const Bytes pages[3] = {randomPage(8 * 30, 1), randomPage(324 * 120, 2), randomPage(8 * 30, 3)};
    const uint32_t widths[3] = {64, 2592, 64}, heights[3] = {30, 120, 30};
    Bytes stream;
    size_t pageStart[3] = {}, pageEnd[3] = {};
    for (int p = 0; p < 3; p++) {
        pageStart[p] = stream.size();
        append(stream, printedPage(pages[p], widths[p], heights[p]));
        pageEnd[p] = stream.size();
    }
    // The image start of page 2 (22 bytes) follows its speed (16 bytes) and
    // darkness (19 bytes) frames; a page ends with its feed (19 bytes).
    const size_t imageStart2 = pageStart[1] + 16 + 19;

    struct Case {
        const char *what;
        size_t length;       // bytes of the stream kept
        size_t wholePages;
        std::string report;  // what stderr must name
    };
    const std::vector<Case> cases = {
        {"cut inside page 1's speed frame", 5, 0, "frame at byte 0: cut short; 0 whole pages kept"},
        {"cut inside page 2's image packets", imageStart2 + 22 + 500, 1, "cut short; 1 whole page kept"},
        {"cut between page 2's frames", imageStart2 + 22, 1,
         "stream ends inside page 2, whose image starts at byte " + std::to_string(imageStart2)},
        {"cut in page 2's feed", pageEnd[1] - 3, 2,
         "frame at byte " + std::to_string(pageEnd[1] - 19) + ": cut short; 2 whole pages kept"},
        {"cut one byte short", pageEnd[2] - 1, 3, "cut short; 3 whole pages kept"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string job = writeStream(dir, Bytes(stream.begin(), stream.begin() + static_cast<long>(c.length)));
        const std::string out = dir.file("png");
        const ProcessResult run = emulate({job, "--png", out});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.err.find(c.report), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": one line: " << run.err;
        for (size_t p = 0; p < 3; p++) {
            const bool kept = p < c.wholePages;
            EXPECT_EQ(fs::exists(out + "/page-" + std::to_string(p + 1) + ".png"), kept) << c.what << " page " << p + 1;
            if (kept) {
                EXPECT_EQ(pngSize(out + "/page-" + std::to_string(p + 1) + ".png"),
                          std::make_pair(widths[p], heights[p]))
                    << c.what;
            }
        }
    }
    // The whole stream: every page, status 0.
    TempDir dir;
    const ProcessResult whole = emulate({writeStream(dir, stream), "--png", dir.file("png")});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(fs::exists(dir.file("png/page-3.png")));
}

TEST(QuillEmulate, PngHoldsAWidthThatIsNotWholeBytes)
{
    // Widths of 7 and 9 dots used to read past the page's rows.
    for (const uint32_t width : {7u, 9u, 13u}) {
        const uint32_t height = 11, rowBytes = (width + 7) / 8;
        const Bytes packed = randomPage(rowBytes * height, width);
        Bytes stream = take(getCompressSendImageStartData(static_cast<int32_t>(width), height, 0, 0, 1));
        const Bytes tree = take(getTreePack(packed.data(), static_cast<int32_t>(packed.size())));
        append(stream, take(getSendImageTreeData(tree.data(), static_cast<int32_t>(tree.size()))));
        int32_t size = 0;
        getCompressSendImageData(packed.data(), rowBytes, static_cast<int32_t>(packed.size()), &size);
        append(stream, take(getCompressSendImageData(packed.data(), rowBytes, static_cast<int32_t>(packed.size()), &size)));
        append(stream, take(getSendImageEndData(0, 0)));

        TempDir dir;
        const ProcessResult run = emulate({writeStream(dir, stream), "--png", dir.file("png")});
        ASSERT_EQ(run.status, 0) << width << ": " << run.err;
        EXPECT_EQ(pngSize(dir.file("png/page-1.png")), std::make_pair(width, height));
    }
}

// --help is an answer, not a mistake: the options on standard output and
// status 0. A wrong command line says what is wrong on one line, status 2.
TEST(QuillEmulate, HelpListsTheOptionsAndWrongCommandLinesSayWhy)
{
    for (const char *help : {"--help", "-h"}) {
        const ProcessResult run = emulate({"job.bin", help});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_NE(run.out.find("--png DIR"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    }
    const struct {
        std::vector<std::string> args;
        const char *says;
    } wrong[] = {
        {{}, "no STREAM given"},
        {{"--bogus", "job.bin"}, "unknown option --bogus"},
        {{"a.bin", "b.bin"}, "more than one STREAM: b.bin"},
        {{"job.bin", "--png"}, "--png needs a directory"},
    };
    for (const auto &w : wrong) {
        const ProcessResult run = emulate(w.args);
        EXPECT_EQ(run.status, 2) << w.says;
        EXPECT_EQ(run.err, "quill-emulate: " + std::string(w.says) + ": see quill-emulate --help\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
