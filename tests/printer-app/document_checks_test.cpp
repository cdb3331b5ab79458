// What the application accepts and how it prints it: a document it cannot
// print and an option value out of range are refused when the job is
// submitted, naming what is accepted; PDF and PostScript print through
// Ghostscript, a broken PDF ends its job with a message; copies print; a
// landscape picture on a 4 x 6 in label prints whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/image_files.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/support/pages.h"
#include "tests/support/run_process.h"

namespace quill::test {
namespace {

const char kLabel[] = "na_index-4x6_4x6in";

// A shipping label as a PDF page of 4 x 6 in, made by Ghostscript from
// PostScript: a heading, an address block and a bar of bars.
std::string makeShippingLabel(const TempDir &dir, const std::string &name)
{
    const std::string ps = dir.write(name + ".ps",
                                     "%!PS\n"
                                     "/Helvetica-Bold findfont 36 scalefont setfont 18 380 moveto (SHIP TO) show\n"
                                     "/Helvetica findfont 20 scalefont setfont\n"
                                     "18 340 moveto (1 Long Road) show 18 316 moveto (Springfield 12345) show\n"
                                     "0 1 39 { dup 6 mul 30 add 120 moveto 0 120 rlineto 2 mod 1 add setlinewidth "
                                     "stroke } for\n"
                                     "showpage\n");
    const std::string pdf = dir.file(name + ".pdf");
    const ProcessResult made = runShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=288 "
                                        "-dDEVICEHEIGHTPOINTS=432 -dFIXEDMEDIA -sOutputFile=\"$1\" \"$2\"",
                                        {"gs", pdf, ps});
    if (made.status != 0)
        throw std::runtime_error("gs cannot make the label: " + made.err);
    return pdf;
}

// The black dots' bounding box of a page: left, top, right, bottom (past
// the last), all 0 for a white page; and the number of black dots.
struct Ink {
    size_t left = 0, top = 0, right = 0, bottom = 0, dots = 0;
};

Ink inkOf(const emulator::Page &page)
{
    Ink ink;
    ink.left = page.width;
    ink.top = page.height;
    for (size_t y = 0; y < page.height; y++)
        for (size_t x = 0; x < page.width; x++)
            if (page.packed[y * page.rowBytes() + x / 8] & (0x80 >> (x % 8))) {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x + 1);
                ink.bottom = std::max(ink.bottom, y + 1);
                ink.dots++;
            }
    if (ink.dots == 0)
        ink = Ink{};
    return ink;
}

// A server with one software printer, "Sim".
class DocumentChecks : public ::testing::Test {
protected:
    void SetUp() override { server.addPrinter("Sim", printer.uri()); }
    PrinterThread printer{Transport::pty, sim::Profile{}};
    AppServer server;
};

// An ipptool test of one request expected to be refused.
struct Refusal {
    const char *name;
    const char *format;           // document-format sent
    std::vector<std::string> job;  // job attributes
    const char *status;
    const char *message;     // a regular expression the status-message matches
    const char *unsupported;  // the attribute named in the unsupported group
};

std::string refusalTest(const Refusal &refusal, const std::string &operation)
{
    std::string test = "{\n  OPERATION " + operation + "\n  GROUP operation-attributes-tag\n"
                       "  ATTR charset attributes-charset utf-8\n"
                       "  ATTR naturalLanguage attributes-natural-language en\n"
                       "  ATTR uri printer-uri $uri\n  ATTR name requesting-user-name test\n";
    if (*refusal.format)
        test += std::string("  ATTR mimeMediaType document-format ") + refusal.format + "\n";
    if (!refusal.job.empty()) {
        test += "  GROUP job-attributes-tag\n";
        for (const std::string &attribute : refusal.job)
            test += "  ATTR " + attribute + "\n";
    }
    if (operation == "Print-Job")
        test += "  FILE $filename\n";
    test += std::string("  STATUS ") + refusal.status + "\n" + "  EXPECT status-message WITH-VALUE \"/" +
            refusal.message + "/\"\n" + "  EXPECT " + refusal.unsupported + " IN-GROUP unsupported-attributes-tag\n}\n";
    return test;
}

TEST_F(DocumentChecks, RefusedAtSubmissionNamingWhatIsAccepted)
{
    const std::string junk = server.dir().write("junk.bin", std::string(64, '\x07') + "not a document");
    const std::string png = server.dir().file("label.png");
    writeGreyPng(png, 300, 200, std::vector<uint8_t>(300 * 200, 0), 300);

    const Refusal cases[] = {
        {"unknown format named", "application/x-unknown", {}, "client-error-document-format-not-supported",
         "prints PWG raster, Apple raster, PNG, JPEG, PDF and PostScript", "document-format"},
        {"unknown bytes typed", "application/octet-stream", {}, "client-error-document-format-not-supported",
         "unknown type", "document-format"},
        {"darkness over 100", "image/png", {"integer print-darkness 200"},
         "client-error-attributes-or-values-not-supported", "-100 .* to 100", "print-darkness"},
        {"darkness under -100", "image/png", {"integer print-darkness -101"},
         "client-error-attributes-or-values-not-supported", "-100 .* to 100", "print-darkness"},
        {"darkness not a number", "image/png", {"keyword print-darkness dark"},
         "client-error-attributes-or-values-not-supported", "'dark' is not one integer", "print-darkness"},
        {"speed past the fastest", "image/png", {"integer print-speed 20000"},
         "client-error-attributes-or-values-not-supported", "2540 to 12700", "print-speed"},
        {"unknown print mode", "image/png", {"keyword quill-print-mode bogus"},
         "client-error-attributes-or-values-not-supported", "auto, text, bold-text.*photo", "quill-print-mode"},
    };
    for (const Refusal &refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const std::string document = std::string(refusal.name).find("format") != std::string::npos ||
                                             std::string(refusal.name).find("bytes") != std::string::npos
                                         ? junk
                                         : png;
        // Validate-Job has no document to type by its bytes.
        const bool typed = !std::strcmp(refusal.format, "application/octet-stream");
        for (const std::string operation : {"Print-Job", "Validate-Job"}) {
            if (typed && operation == "Validate-Job")
                continue;
            const std::string path = server.dir().write("refused.test", refusalTest(refusal, operation));
            const RunResult sent = server.ipptool({"-t", "-f", document, server.printerUri("Sim"), path});
            EXPECT_EQ(sent.status, 0) << operation << ":\n" << sent.out << sent.err;
        }
    }
    // The same through submit, on its standard error with status 1.
    const struct {
        std::vector<std::string> options;
        const char *says;
    } submitted[] = {
        {{"-o", "print-darkness=200"}, "-100 (lighter) to 100"},
        {{"-o", "quill-print-mode=bogus"}, "'bogus' is not one of them"},
        {{"-o", "print-darkness=dark"}, "'dark' is not one integer"},
        {{"-o", "print-speed=0"}, "2540 to 12700"},
        {{}, "unknown type"},
    };
    for (const auto &c : submitted) {
        std::vector<std::string> args = {"-u", server.printerUri("Sim")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.options.empty() ? junk : png);
        const RunResult result = server.cli("submit", args);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // Nothing was queued: the next job is the first.
    const int job = printJob(server, "Sim", png, "image/png", {std::string("keyword media ") + kLabel});
    EXPECT_EQ(job, 1);
    ASSERT_EQ(server.waitForJob("Sim", job, 60), "completed") << server.log();
    EXPECT_EQ(printer.pages().size(), 1u);
}

TEST_F(DocumentChecks, FormatsListedOnceWithPdfAndPostScript)
{
    std::istringstream listed(server.attribute("Sim", "document-format-supported"));
    std::string all;
    std::getline(listed, all);
    std::vector<std::string> formats;
    std::stringstream split(all);
    for (std::string format; std::getline(split, format, ',');)
        formats.push_back(format);
    const std::set<std::string> once(formats.begin(), formats.end());
    EXPECT_EQ(once.size(), formats.size()) << all;
    for (const char *format : {"application/pdf", "application/postscript", "image/png", "image/jpeg",
                               "image/pwg-raster", "image/urf"})
        EXPECT_EQ(once.count(format), 1u) << format << " in " << all;
}

// A shipping label as PDF through submit and through an IPP Print-Job, and
// its PostScript: the same page, the label's own size, with its ink inside
// it; three copies are three such pages; a broken PDF ends its job.
TEST_F(DocumentChecks, PdfAndPostScriptPrintThroughGhostscript)
{
    const std::string pdf = makeShippingLabel(server.dir(), "ship");
    const std::string ps = server.dir().file("ship.ps");

    const RunResult submitted =
        server.cli("submit", {"-u", server.printerUri("Sim"), "-o", std::string("media=") + kLabel, pdf});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_EQ(server.waitForJob("Sim", 1, 120), "completed") << server.log();
    const int ipp = printJob(server, "Sim", pdf, "application/pdf", {std::string("keyword media ") + kLabel});
    ASSERT_EQ(server.waitForJob("Sim", ipp, 120), "completed") << server.log();
    const int postscript =
        printJob(server, "Sim", ps, "application/postscript", {std::string("keyword media ") + kLabel});
    ASSERT_EQ(server.waitForJob("Sim", postscript, 120), "completed") << server.log();
    const int copies = printJob(server, "Sim", pdf, "application/pdf",
                                {std::string("keyword media ") + kLabel, "integer copies 3"});
    ASSERT_EQ(server.waitForJob("Sim", copies, 120), "completed") << server.log();
    EXPECT_EQ(server.jobAttribute("Sim", copies, "job-impressions-completed"), "3");

    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 6u);
    const Ink ink = inkOf(pages[0]);
    EXPECT_EQ(pages[0].width, 1200u);
    EXPECT_EQ(pages[0].height, 1800u);
    // "SHIP TO" near the top left (18 pt in, its top about 1.6 in down), the
    // bars' bottom 120 pt up from the page's bottom.
    EXPECT_GT(ink.dots, 20000u);
    EXPECT_NEAR(static_cast<double>(ink.left), 18 * 300 / 72.0, 8);
    EXPECT_NEAR(static_cast<double>(ink.bottom), (432 - 120) * 300 / 72.0, 8);
    for (size_t i = 1; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(pages[i].width, pages[0].width);
        EXPECT_EQ(pages[i].height, pages[0].height);
        EXPECT_TRUE(pages[i].packed == pages[0].packed);
    }

    const std::string broken = server.dir().write("broken.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog >> garbage\n");
    const int bad = printJob(server, "Sim", broken, "application/pdf");
    ASSERT_EQ(server.waitForJob("Sim", bad, 120), "aborted") << server.log();
    EXPECT_NE(server.jobAttribute("Sim", bad, "job-state-message").find("Ghostscript"), std::string::npos)
        << server.jobAttribute("Sim", bad, "job-state-message");
    // A document that writes its messages without end is stopped at their
    // limit.
    const std::string chatty = server.dir().write(
        "chatty.ps", "%!PS\n/e (%stderr) (w) file def { e (Lorem ipsum dolor sit amet) writestring } loop\n");
    const int stopped = printJob(server, "Sim", chatty, "application/postscript");
    ASSERT_EQ(server.waitForJob("Sim", stopped, 120), "aborted") << server.log();
    EXPECT_NE(server.jobAttribute("Sim", stopped, "job-state-message").find("Ghostscript was stopped"),
              std::string::npos)
        << server.jobAttribute("Sim", stopped, "job-state-message");
    EXPECT_EQ(printer.pages().size(), 6u);
}

// A landscape picture on a 4 x 6 in label prints whole, turned a quarter
// (as it prints larger so); submit -n 3 prints three of it.
TEST_F(DocumentChecks, LandscapePictureFitsWholeAndCopiesPrint)
{
    // 3000 x 1500 black: upright it would print 1200 x 600; turned, 900 x
    // 1800, the whole picture at its own proportions, centred.
    const std::string photo = server.dir().file("photo.png");
    writeFlatGreyPng(photo, 3000, 1500, 0);
    const RunResult submitted = server.cli(
        "submit", {"-u", server.printerUri("Sim"), "-o", std::string("media=") + kLabel, "-n", "3", photo});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_EQ(server.waitForJob("Sim", 1, 120), "completed") << server.log();
    EXPECT_EQ(server.jobAttribute("Sim", 1, "job-impressions-completed"), "3");
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 3u);
    for (const emulator::Page &page : pages) {
        const Ink ink = inkOf(page);
        EXPECT_EQ(page.width, 1200u);
        EXPECT_EQ(page.height, 1800u);
        EXPECT_EQ(ink.left, 150u);
        EXPECT_EQ(ink.right - ink.left, 900u);
        EXPECT_EQ(ink.bottom - ink.top, 1800u);
        EXPECT_EQ(ink.dots, 900u * 1800u);
    }
}

// copies of a two-page PWG raster document: its pages in order, twice.
TEST_F(DocumentChecks, CopiesOfARasterDocumentPrintInOrder)
{
    const std::string document = server.dir().file("two.pwg");
    writePwg(document, {pwgPage(PwgType::black1, 600, 200, "text"), pwgPage(PwgType::sgray8, 600, 120, "ramp")});
    const int job = printJob(server, "Sim", document, "image/pwg-raster", {"integer copies 2"});
    ASSERT_EQ(server.waitForJob("Sim", job, 120), "completed") << server.log();
    EXPECT_EQ(server.jobAttribute("Sim", job, "job-impressions-completed"), "4");
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].height, 200u);
    EXPECT_EQ(pages[1].height, 120u);
    EXPECT_TRUE(pages[2].packed == pages[0].packed);
    EXPECT_TRUE(pages[3].packed == pages[1].packed);
}

// print-scaling on a 4 x 6 in label (1200 x 1800 dots) with black
// pictures: the ink's box is where the picture landed.
TEST_F(DocumentChecks, PrintScalingSizesPicturesAsIppSays)
{
    const struct {
        const char *name;
        unsigned width, height;
        const char *scaling;
        size_t inkWidth, inkHeight, left, top;
    } cases[] = {
        // Larger than the page: shrunk whole, turned, centred.
        {"auto, landscape", 3000, 1500, "auto", 900, 1800, 150, 0},
        {"auto-fit, landscape", 3000, 1500, "auto-fit", 900, 1800, 150, 0},
        {"fit, landscape", 3000, 1500, "fit", 900, 1800, 150, 0},
        // Smaller: as it is (auto), or scaled up whole (fit) and turned as
        // that prints it larger (900 x 1800 rather than 1200 x 600).
        {"auto, small", 300, 150, "auto", 300, 150, 450, 825},
        {"fit, small", 300, 150, "fit", 900, 1800, 150, 0},
        // fill covers the page, cutting what overflows.
        {"fill, landscape", 3000, 1500, "fill", 1200, 1800, 0, 0},
        {"fill, small", 300, 150, "fill", 1200, 1800, 0, 0},
        // none: a pixel a dot, centred, cut to the page.
        {"none, small", 300, 150, "none", 300, 150, 450, 825},
        {"none, landscape", 3000, 1500, "none", 1200, 1800, 0, 0},
    };
    size_t printed = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture =
            server.dir().file("black-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        writeFlatGreyPng(picture, c.width, c.height, 0);
        const int job = printJob(server, "Sim", picture, "image/png",
                                 {std::string("keyword media ") + kLabel, std::string("keyword print-scaling ") + c.scaling});
        ASSERT_EQ(server.waitForJob("Sim", job, 120), "completed") << server.log();
        const std::vector<emulator::Page> pages = printer.pages();
        ASSERT_EQ(pages.size(), ++printed);
        const Ink ink = inkOf(pages.back());
        EXPECT_EQ(pages.back().width, 1200u);
        EXPECT_EQ(pages.back().height, 1800u);
        EXPECT_EQ(ink.right - ink.left, c.inkWidth);
        EXPECT_EQ(ink.bottom - ink.top, c.inkHeight);
        EXPECT_EQ(ink.left, c.left);
        EXPECT_EQ(ink.top, c.top);
        EXPECT_EQ(ink.dots, c.inkWidth * c.inkHeight);
    }
}

}  // namespace
}  // namespace quill::test
