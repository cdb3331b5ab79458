// Jobs through the printer application end as the filter's stream: the same
// bytes on a capture file, the same pages on the software printer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/image_files.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_pages.h"
#include "tests/support/temp_dir.h"
#include "transfer/page_frames.h"

namespace quill::test {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream iterator then starts at its end.
std::vector<uint8_t> fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One job run two ways: through the application with attributes, and through the filter with
// filterOptions. The test requires both to produce the same bytes.
struct FilterCase {
    const char *name;
    std::vector<PwgPage> pages;
    std::vector<std::string> attributes;  // the job's IPP attributes
    const char *filterOptions;            // the same settings as the filter's PPD options
};

// Lets gtest show a failing case by its name instead of dumping its pages.
void PrintTo(const FilterCase &c, std::ostream *os)
{
    *os << c.name;
}

class FilterEquality : public ::testing::TestWithParam<FilterCase> {};

// The capture file holds exactly what the printer would have been sent.
TEST_P(FilterEquality, CaptureEqualsFilterStdout)
{
    const FilterCase &c = GetParam();
    AppServer server;
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, c.pages);
    const std::string capture = server.dir().write("capture.bin", "");
    server.addPrinter("Capture", "file://" + capture);

    const int job = printJob(server, "Capture", document, "image/pwg-raster", c.attributes);
    // The server log is printed only when the job ends in any state other than completed.
    ASSERT_EQ(server.waitForJob("Capture", job), "completed") << server.log();

    // The reference is the filter's output for the very same PWG document.
    const std::vector<uint8_t> expected = filterStream(document, c.filterOptions);
    const std::vector<uint8_t> sent = fileBytes(capture);
    // Sizes are compared on their own, so a failure shows the length mismatch without printing
    // whole byte vectors.
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected) << "the application's stream differs from the filter's";
}

// Each attribute list pairs with the options on its line. No darkness pairs with Darkness=8,
// print-darkness 100 with Darkness=15, -50 with Darkness=1, and print-speed 2540 with
// PrintSpeed=1. Text pairs with PrintMode=0, graphic with 1 and photo with 5, and quill-print-mode
// clustered-dither wins over text with 3. OddWidth's 1001 dots leave a partial last byte in each
// black_1 line.
const FilterCase kFilterCases[] = {
    {"DefaultsOnAGreyLabel", {pwgPage(PwgType::sgray8, 1200, 1800, "photo")}, {"keyword print-content-optimize photo"}, "Darkness=8 PrintSpeed=5 PrintMode=5"},
    {"Black1TextPage", {pwgPage(PwgType::black1, 1240, 900, "text")}, {}, "Darkness=8 PrintSpeed=5 PrintMode=5"},
    {"TwoPagesOfBothTypes",
     {pwgPage(PwgType::sgray8, 640, 300, "ramp"), pwgPage(PwgType::black1, 832, 200, "text")},
     {"keyword print-content-optimize photo"},
     "Darkness=8 PrintSpeed=5 PrintMode=5"},
    {"DarkestAndSlowest",
     {pwgPage(PwgType::sgray8, 600, 400, "ramp")},
     {"integer print-darkness 100", "integer print-speed 2540", "keyword print-content-optimize photo"},
     "Darkness=15 PrintSpeed=1 PrintMode=5"},
    {"Lightest", {pwgPage(PwgType::sgray8, 600, 400, "ramp")}, {"integer print-darkness -50", "keyword print-content-optimize photo"}, "Darkness=1 PrintSpeed=5 PrintMode=5"},
    {"TextThreshold",
     {pwgPage(PwgType::sgray8, 800, 300, "text")},
     {"keyword print-content-optimize text"},
     "Darkness=8 PrintSpeed=5 PrintMode=0"},
    {"GraphicBoldThreshold",
     {pwgPage(PwgType::sgray8, 800, 300, "text")},
     {"keyword print-content-optimize graphic"},
     "Darkness=8 PrintSpeed=5 PrintMode=1"},
    {"VendorModeOverridesContent",
     {pwgPage(PwgType::sgray8, 800, 300, "photo")},
     {"keyword print-content-optimize text", "keyword quill-print-mode clustered-dither"},
     "Darkness=8 PrintSpeed=5 PrintMode=3"},
    {"OddWidth", {pwgPage(PwgType::black1, 1001, 77, "ramp")}, {}, "Darkness=8 PrintSpeed=5 PrintMode=5"},
};

// Instance names come from each case's name, so every name must be unique and a valid gtest name.
INSTANTIATE_TEST_SUITE_P(PrinterApp, FilterEquality, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase> &info) { return info.param.name; });

// The page the library's automatic mode makes of a grey page.
emulator::Page automaticPage(const PwgPage &page)
{
    // Encodes the grey lines with the library's own encoder in kAutoPrintMode, then decodes the
    // stream back. Only the first decoded page is returned, and at() throws if none decodes.
    auto encoder = PageEncoder::create(kAutoPrintMode, page.width, page.height);
    if (!encoder)
        throw std::runtime_error("no page encoder");
    // Pushes width grey bytes per line from page.grey, so the page must carry width × height grey
    // values.
    for (size_t y = 0; y < page.height; y++)
        encoder->pushLine(&page.grey[y * page.width], page.width);
    SendPack image = encoder->finish();
    // The bytes are copied out before freeSendPack releases the pack.
    const std::vector<uint8_t> stream(image.data, image.data + image.length);
    freeSendPack(image);
    return decodePages(stream).at(0);
}

// Without a mode, and with print-content-optimize or quill-print-mode auto,
// grey pages print in the automatic mode, which differs from the filter's
// error diffusion where text meets white.
TEST(PrinterAppAutomaticMode, IsTheDefault)
{
    AppServer server;
    const std::vector<PwgPage> pages = {pwgPage(PwgType::sgray8, 800, 300, "text"),
                                        pwgPage(PwgType::sgray8, 640, 200, "ramp")};
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, pages);
    // The filter's PrintMode=5 pages are what every automatic page must differ from.
    const std::vector<emulator::Page> diffusion =
        decodePages(filterStream(document, "Darkness=8 PrintSpeed=5 PrintMode=5"));
    const std::vector<std::vector<std::string>> attributes = {
        {}, {"keyword print-content-optimize auto"}, {"keyword quill-print-mode auto"}};
    // Each attribute set gets its own capture file and printer, so the jobs' outputs never mix.
    for (size_t i = 0; i < attributes.size(); i++) {
        SCOPED_TRACE(i);
        const std::string capture = server.dir().write("capture" + std::to_string(i) + ".bin", "");
        const std::string name = "Capture" + std::to_string(i);
        server.addPrinter(name, "file://" + capture);
        const int job = printJob(server, name, document, "image/pwg-raster", attributes[i]);
        ASSERT_EQ(server.waitForJob(name, job), "completed") << server.log();
        const std::vector<emulator::Page> printed = decodePages(fileBytes(capture));
        ASSERT_EQ(printed.size(), pages.size());
        for (size_t p = 0; p < pages.size(); p++) {
            // Each page must equal the library's automatic encoding and must also differ from the
            // filter's diffusion, so a match with the wrong one cannot pass.
            EXPECT_TRUE(printed[p].packed == automaticPage(pages[p]).packed) << "page " << p;
            EXPECT_FALSE(printed[p].packed == diffusion[p].packed) << "page " << p;
        }
    }
}

class SimulatorPrint : public ::testing::TestWithParam<Transport> {};

// Over a pseudo-terminal and over TCP, with replies: the software printer
// rebuilds the filter's pages.
TEST_P(SimulatorPrint, PagesEqualTheFiltersPages)
{
    // A software printer runs on its own thread over the chosen transport. Its URI becomes the
    // application's device for "Sim".
    PrinterThread printer(GetParam(), sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 1200, 600, "photo"), pwgPage(PwgType::black1, 1200, 300, "text")});

    const int job = printJob(server, "Sim", document, "image/pwg-raster", {"integer print-darkness 30", "keyword print-content-optimize photo"});
    ASSERT_EQ(server.waitForJob("Sim", job), "completed") << server.log();
    // print-darkness 30 in the job pairs with Darkness=12 in the filter options.
    const auto expected = decodePages(filterStream(document, "Darkness=12 PrintSpeed=5 PrintMode=5"));
    // The pages the software printer rebuilt from the bytes it received are held against the
    // filter's decoded pages.
    EXPECT_TRUE(samePages(printer.pages(), expected));
}

INSTANTIATE_TEST_SUITE_P(PrinterApp, SimulatorPrint, ::testing::Values(Transport::pty, Transport::tcp),
                         [](const ::testing::TestParamInfo<Transport> &info) {
                             return info.param == Transport::pty ? "PseudoTerminal" : "Tcp";
                         });

// PNG and JPEG are read by the application: a picture of the label's size
// arrives as that page.
TEST(PrinterAppPictures, PngAndJpegPrintAtTheirSize)
{
    PrinterThread printer(Transport::pty, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const PwgPage picture = pwgPage(PwgType::sgray8, 600, 300, "text");
    const std::string png = server.dir().file("label.png"), jpeg = server.dir().file("label.jpg");
    // The same grey content is written in both formats, so both jobs start from identical pixels.
    writeGreyPng(png, picture.width, picture.height, picture.grey, 300);
    writeGreyJpeg(jpeg, picture.width, picture.height, picture.grey, 300);

    // A 2 by 1 inch label is 600 by 300 dots at 300 dpi, the picture's size. print-scaling none
    // keeps the picture unscaled.
    const std::vector<std::string> media = {"keyword media oe_2x1-label_2x1in", "keyword print-scaling none"};
    std::vector<std::string> photoMedia = media;
    photoMedia.push_back("keyword print-content-optimize photo");
    const int first = printJob(server, "Sim", png, "image/png", photoMedia);
    ASSERT_EQ(server.waitForJob("Sim", first), "completed") << server.log();
    // The JPEG goes in through the application's own submit command rather than ipptool. The wait
    // below assumes this is the server's second job, id 2.
    const RunResult submitted = server.cli("submit", {"-u", server.printerUri("Sim"), "-o", "media=oe_2x1-label_2x1in",
                                                      "-o", "print-scaling=none", jpeg});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_EQ(server.waitForJob("Sim", 2), "completed") << server.log();

    const std::vector<emulator::Page> pages = printer.pages();
    // The software printer keeps every page it received, one from each job.
    ASSERT_EQ(pages.size(), 2u);
    for (const emulator::Page &page : pages) {
        EXPECT_EQ(page.width, 600u);
        EXPECT_EQ(page.height, 300u);
    }
    // The PNG is the picture's own grey: its page is the filter's page of
    // the same grey.
    const std::string document = server.dir().file("same.pwg");
    writePwg(document, {picture});
    const auto expected = decodePages(filterStream(document, "Darkness=8 PrintSpeed=5 PrintMode=5"));
    // Only the PNG's page is held against the filter. The JPEG's page is checked only for its
    // size.
    EXPECT_TRUE(samePages({pages[0]}, expected));
}

}  // namespace
}  // namespace quill::test
