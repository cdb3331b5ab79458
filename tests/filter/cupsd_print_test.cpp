// Documents as users send them, through a real cupsd and CUPS's filters into
// ours, printed at the medium asked for; and the media IPP clients are offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/filter/cupsd_queue.h"
#include "tests/filter/media_sizes.h"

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
