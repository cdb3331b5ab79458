// Documents as users send them, through a real cupsd and CUPS's filters into
// ours, printed at the medium asked for; and the media IPP clients are offered.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/filter/cupsd_queue.h"
#include "tests/filter/media_sizes.h"
#include "tests/support/background_process.h"

namespace {

using namespace quill::test;

TEST_F(CupsdQueueTest, OffersEveryShippedMediumByItsPwgName)
{
    const std::vector<std::string> supported = cupsd_->printerAttribute("Quill", "media-supported");
    for (const Medium &medium : kShippedMedia)
        EXPECT_NE(std::find(supported.begin(), supported.end(), medium.pwgName), supported.end())
            << medium.pwgName << " not offered";
    EXPECT_EQ(cupsd_->printerAttribute("Quill", "media-default"), std::vector<std::string>{"iso_a4_210x297mm"});
}

// Writes a document of one kind into dir and returns its path, or empty with
// the reason in error.
using MakeDocument = std::function<std::string(const TempDir &dir, std::string &error)>;

std::string ghostscript(const std::string &device, const std::string &out, const std::string &in, std::string &error)
{
    const ProcessResult gs =
        runProcess("/bin/sh", {{"sh", "-c", "gs -q -dSAFER -sDEVICE=\"$0\" -r150 -o \"$1\" \"$2\"", device, out, in},
                               {},
                               "/dev/null"});
    error = gs.err;
    return gs.status == 0 ? out : "";
}

struct Document {
    const char *name;
    MakeDocument make;
    std::vector<std::string> lpArgs;
    double widthPt, heightPt;
};

void PrintTo(const Document &document, std::ostream *os)
{
    *os << document.name;
}

const Document kDocuments[] = {
    {"PdfOn4x6Label",
     [](const TempDir &dir, std::string &error) {
         return ghostscript("pdfwrite", dir.file("label.pdf"), QUILL_SAMPLE_LABEL, error);
     },
     {"-o", "media=na_index-4x6_4x6in"}, 288, 432},
    {"PngOn2x1Label",
     [](const TempDir &dir, std::string &error) {
         const std::string ps = dir.write("badge.ps",
                                          "%!PS\n<< /PageSize [144 72] >> setpagedevice\n"
                                          "4 setlinewidth 6 6 132 60 rectstroke\n"
                                          "/Helvetica-Bold findfont 24 scalefont setfont 20 28 moveto (QUILL) show\n"
                                          "showpage\n");
         return ghostscript("pnggray", dir.file("badge.png"), ps, error);
     },
     {"-o", "PageSize=1x2Rotated.Fullbleed"}, 144, 72},
    {"TextOn80mmReceipt",
     [](const TempDir &dir, std::string &) {
         return dir.write("receipt.txt",
                          "QUILL CAFE\n\n1 x Espresso          2.40\n1 x Croissant         1.90\n\n"
                          "Total                 4.30\n\nThank you!\n");
     },
     {"-o", "media=custom_80x297mm_80x297mm"}, 226.77, 841.89},
};

class CupsdPrintTest : public CupsdQueueTest, public ::testing::WithParamInterface<Document> {};

TEST_P(CupsdPrintTest, EveryPageHasTheSizeAsked)
{
    const Document &document = GetParam();
    std::string error;
    const std::string file = document.make(dir_, error);
    ASSERT_FALSE(file.empty()) << error;

    int job = 0;
    std::string capture;
    ASSERT_TRUE(printJob(file, document.lpArgs, job, capture));
    std::vector<quill::emulator::Page> pages;
    ASSERT_TRUE(decode(capture, pages));
    ASSERT_FALSE(pages.empty());
    for (const quill::emulator::Page &page : pages) {
        EXPECT_EQ(sizeMismatch(page, document.widthPt, document.heightPt), "");
        // Something of the document is on the page.
        EXPECT_NE(std::count(page.packed.begin(), page.packed.end(), 0), static_cast<long>(page.packed.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, CupsdPrintTest, ::testing::ValuesIn(kDocuments),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

// The listener above keeps bytes; this queue prints to the software printer
// itself over TCP, which checks every frame, answers as the printer does and
// writes the page it printed.
TEST(CupsdSoftwarePrinter, PrintsTheSampleLabel)
{
    TempDir dir;
    BackgroundProcess printer(QUILL_PRINTER_SIM,
                              {QUILL_PRINTER_SIM, "--tcp", "0", "--out", dir.file("pages")});
    const std::string uri = printer.readLine();
    ASSERT_EQ(uri.rfind("socket://127.0.0.1:", 0), 0u) << uri << printer.errors();
    std::filesystem::create_directory(dir.file("pages"));

    const std::map<std::string, std::string> filters = {{"rastertoquill", RASTERTOQUILL_CUPSD}};
    PrivateCupsd cupsd(filters);
    if (cupsd.failure().find("not installed") != std::string::npos)
        GTEST_SKIP() << cupsd.failure();
    ASSERT_EQ(cupsd.failure(), "");
    // waiteof=false: the printer keeps its side open for the next job.
    const ProcessResult added = cupsd.addQueue("Quill", QUILL_SHIPPED_PPD, uri + "/?snmp=false&waiteof=false");
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    std::string error, message;
    const int job = cupsd.print("Quill", QUILL_SAMPLE_LABEL, {"-o", "PageSize=4x6.Fullbleed"}, error);
    ASSERT_NE(job, 0) << error;
    ASSERT_EQ(cupsd.waitForJob(job, 180, message), 9) << message << "\n" << cupsd.errorLog();

    // The page is written once its last frame has been checked.
    const std::string page = dir.file("pages/page-1.png");
    for (int i = 0; i < 300 && !std::filesystem::exists(page); ++i)
        usleep(100 * 1000);
    const std::string png = readFile(page);
    ASSERT_GE(png.size(), 24u) << "no page printed; the printer said:\n" << printer.errors();
    auto be32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 1200u);  // 4 x 6 in at 300 dpi
    EXPECT_EQ(be32(20), 1800u);
    EXPECT_EQ(printer.stop(SIGTERM), 0) << printer.errors();
}
