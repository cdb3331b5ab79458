// Pages and a line that fail under a job: quill-printer-sim told through its
// control channel to lose power, stall, drop its line at a byte, run out of
// paper, while the printer application prints. Every page arrives whole
// exactly once (a page cut short is dropped by the printer), and the job's
// state and job-impressions-completed tell what the printer printed.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "pages/page_png.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

int impressions(AppServer &server, int job)
{
    const std::string value = server.jobAttribute("Sim", job, "job-impressions-completed");
    return value.empty() ? -1 : std::stoi(value);
}

bool has(const std::string &list, const std::string &word)
{
    return ("," + list + ",").find("," + word + ",") != std::string::npos;
}

// Jobs ask for error diffusion, the filter's PrintMode=5, so that their pages
// are the filter's (the application's default chooses by region).
const char kDiffusion[] = "keyword print-content-optimize photo";

// The PNG files the printer writes for the filter's pages of document.
std::vector<std::vector<uint8_t>> expectedPages(const std::string &document)
{
    std::vector<std::vector<uint8_t>> pngs;
    for (const emulator::Page &page : decodePages(filterStream(document, "Darkness=8 PrintSpeed=5 PrintMode=5"))) {
        std::vector<uint8_t> png;
        std::string error;
        if (!emulator::encodePagePng(page, png, error))
            throw std::runtime_error(error);
        pngs.push_back(std::move(png));
    }
    return pngs;
}

// Three pages of some 70 kB each: at the printer's 460800 baud a page takes
// about a second and a half, so a fault set off after the first page lands
// inside the second.
std::string threePages(const AppServer &server)
{
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 1200, 700, "photo"), pwgPage(PwgType::sgray8, 1200, 700, "ramp"),
                        pwgPage(PwgType::sgray8, 1200, 700, "photo")});
    return document;
}

// Sends document to the printer "Sim" from another thread (PAPPL may answer a
// PWG raster Print-Job only once the job is done); the job's id, or 0 when
// it was refused (a job cancelled while it streams may be).
std::future<int> sendJob(AppServer &server, const std::string &document)
{
    return std::async(std::launch::async, [&server, document] {
        try {
            return printJob(server, "Sim", document, "image/pwg-raster", {kDiffusion});
        } catch (const std::exception &) {
            return 0;
        }
    });
}

// Every page whole, once, in order.
::testing::AssertionResult eachPageOnce(const std::vector<std::vector<uint8_t>> &printed,
                                        const std::vector<std::vector<uint8_t>> &expected)
{
    if (printed.size() != expected.size())
        return ::testing::AssertionFailure() << printed.size() << " pages printed, " << expected.size() << " expected";
    for (size_t i = 0; i < printed.size(); i++)
        if (printed[i] != expected[i])
            return ::testing::AssertionFailure() << "page " << i + 1 << " is not the job's page " << i + 1;
    return ::testing::AssertionSuccess();
}

struct FaultCase {
    const char *name;
    bool tcp;
    // Given once the first page is printed ("" for none).
    const char *afterFirstPage;
    // Before the job starts: the line drops after this share of the job's
    // bytes (0 for none).
    double cutAt;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkFault : public ::testing::TestWithParam<FaultCase> {};

// A fault in the middle of a three-page job: the application connects again
// and sends the interrupted page again whole; the job completes with three
// impressions and the printer holds each page once.
TEST_P(LinkFault, EveryPageArrivesOnce)
{
    const FaultCase &c = GetParam();
    SimProcess printer(c.tcp, {"--baud", "460800"});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = threePages(server);
    if (c.cutAt > 0) {
        const size_t bytes = filterStream(document, "Darkness=8 PrintSpeed=5 PrintMode=5").size();
        printer.command("disconnect-after " + std::to_string(static_cast<size_t>(bytes * c.cutAt)));
    }

    std::future<int> job = sendJob(server, document);
    if (c.afterFirstPage[0]) {
        ASSERT_TRUE(eventually([&] { return printer.pageCount() >= 1; })) << printer.log() << server.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        printer.command(c.afterFirstPage);
    }
    const int id = job.get();
    ASSERT_NE(id, 0) << server.log() << printer.log();
    ASSERT_EQ(server.waitForJob("Sim", id, 120), "completed") << server.log() << printer.log();
    EXPECT_EQ(impressions(server, id), 3);
    EXPECT_TRUE(eachPageOnce(printer.pages(), expectedPages(document))) << printer.log() << server.log();
}

const FaultCase kFaultCases[] = {
    {"PowerCycleOverTcp", true, "power-cycle 1", 0},
    {"PowerCycleOverPseudoTerminal", false, "power-cycle 1", 0},
    // Longer than the answer timeout: the application gives up on the line
    // and connects again while the printer is still stuck.
    {"StallOverTcp", true, "stall 6", 0},
    {"StallOverPseudoTerminal", false, "stall 6", 0},
    {"DisconnectAnnounced", true, "disconnect", 0},
    // The line drops unannounced at bytes spread over the job: in the first
    // page's frames, inside the first and second pages, in the last.
    {"CutNearTheStart", true, "", 0.001},
    {"CutInTheFirstPage", true, "", 0.2},
    {"CutInTheSecondPage", true, "", 0.5},
    {"CutInTheLastPage", true, "", 0.95},
};

INSTANTIATE_TEST_SUITE_P(PrinterApp, LinkFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// The stall of a Bluetooth link seen in the field, at full length: about 80 s
// with the back-off, so kept out of the suite (a disabled prefix; run it with
// --gtest_also_run_disabled_tests).
const FaultCase kFullLengthCases[] = {{"StallOf40Seconds", true, "stall 40", 0}};
INSTANTIATE_TEST_SUITE_P(DISABLED_FullLength, LinkFault, ::testing::ValuesIn(kFullLengthCases),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

// A job that starts while its printer is switched off waits for it, as it
// would had the printer gone mid-page, instead of ending after a few tries.
TEST(PrinterAppPrinterOff, JobStartedWhileThePrinterIsOffPrintsWhenItComesBack)
{
    SimProcess printer(true);
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = threePages(server);
    printer.command("power-cycle 10");
    std::future<int> job = sendJob(server, document);
    const int id = job.get();
    ASSERT_NE(id, 0) << server.log();
    ASSERT_EQ(server.waitForJob("Sim", id, 120), "completed") << server.log() << printer.log();
    // It did find the printer off, past the tries that once ended it.
    EXPECT_NE(server.log().find("The printer does not answer (try 3 of 3)"), std::string::npos) << server.log();
    EXPECT_EQ(impressions(server, id), 3);
    EXPECT_TRUE(eachPageOnce(printer.pages(), expectedPages(document))) << printer.log() << server.log();
}

// A three-page job on the software printer over TCP, its first page
// printed: the user's doing comes next.
class PrinterAppLinkFault : public ::testing::Test {
protected:
    PrinterAppLinkFault() : printer(true, {"--baud", "460800"})
    {
        server.addPrinter("Sim", printer.uri());
        document = threePages(server);
    }
    void SetUp() override
    {
        job = sendJob(server, document);
        ASSERT_TRUE(eventually([&] { return printer.pageCount() >= 1; })) << printer.log() << server.log();
    }
    // Waits until the job says printer-stopped; its message then.
    std::string waitUntilStopped()
    {
        EXPECT_TRUE(eventually([&] { return has(server.jobAttribute("Sim", 1, "job-state-reasons"), "printer-stopped"); }))
            << server.log() << printer.log();
        return server.jobAttribute("Sim", 1, "job-state-message");
    }
    // The job completed with its three pages printed.
    void expectCompleted()
    {
        ASSERT_EQ(job.get(), 1) << server.log();
        ASSERT_EQ(server.waitForJob("Sim", 1, 120), "completed") << server.log() << printer.log();
        EXPECT_EQ(impressions(server, 1), 3);
    }

    SimProcess printer;
    AppServer server;
    std::string document;
    std::future<int> job;
};

// Out of paper in the middle of a job, told through the control channel:
// the job waits and says why, the printer shows media-needed, and loading
// paper lets the job go on with the interrupted page.
TEST_F(PrinterAppLinkFault, JobGoesOnWhenPaperIsLoaded)
{
    printer.command("paper-out");
    EXPECT_NE(waitUntilStopped().find("Out of paper: load paper to continue"), std::string::npos);
    EXPECT_TRUE(has(server.attribute("Sim", "printer-state-reasons"), "media-needed"));
    EXPECT_LE(printer.pageCount(), 2u);
    printer.command("paper-in");
    expectCompleted();
    EXPECT_TRUE(eachPageOnce(printer.pages(), expectedPages(document))) << printer.log();
}

// While the printer is off the job waits, the printer is offline and the
// job says why; once it is on again the job completes, and so does a job
// queued behind it (on the device PAPPL keeps open between them, whose
// connection the first job lost).
TEST_F(PrinterAppLinkFault, OfflineWhileSwitchedOff)
{
    printer.command("power-cycle 6");
    EXPECT_NE(waitUntilStopped().find("Waiting for the printer"), std::string::npos);
    EXPECT_TRUE(has(server.attribute("Sim", "printer-state-reasons"), "offline"));
    const std::string next = server.dir().file("next.pwg");
    writePwg(next, {pwgPage(PwgType::sgray8, 1200, 300, "ramp")});
    std::future<int> second = sendJob(server, next);
    expectCompleted();
    const int id = second.get();
    ASSERT_NE(id, 0) << server.log();
    ASSERT_EQ(server.waitForJob("Sim", id, 120), "completed") << server.log() << printer.log();
    EXPECT_EQ(impressions(server, id), 1);
    std::vector<std::vector<uint8_t>> both = expectedPages(document);
    both.push_back(expectedPages(next).at(0));
    EXPECT_TRUE(eachPageOnce(printer.pages(), both)) << printer.log();
}

// A job cancelled while it waits ends canceled, counting the pages the
// printer printed.
TEST_F(PrinterAppLinkFault, CancelledJobCountsPrintedPages)
{
    printer.command("paper-out");
    waitUntilStopped();
    const std::string test = server.dir().write(
        "cancel.test", "{\n  OPERATION Cancel-Job\n  GROUP operation-attributes-tag\n"
                       "  ATTR charset attributes-charset utf-8\n"
                       "  ATTR naturalLanguage attributes-natural-language en\n"
                       "  ATTR uri printer-uri $uri\n  ATTR integer job-id 1\n"
                       "  ATTR name requesting-user-name test\n  STATUS successful-ok\n}\n");
    const RunResult sent = server.ipptool({"-tv", server.printerUri("Sim"), test});
    ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    job.get();
    ASSERT_EQ(server.waitForJob("Sim", 1, 60), "canceled") << server.log();
    const size_t printed = printer.pageCount();
    EXPECT_GE(printed, 1u);
    EXPECT_LT(printed, 3u);
    EXPECT_EQ(impressions(server, 1), static_cast<int>(printed));
}

// A PWG page of width x height dots, black1, a few black lines in white,
// written line by line (a 2592 x 60,000 page is 19 MB of bits).
void writeTallPage(const std::string &path, unsigned width, unsigned height)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t *raster = fd < 0 ? nullptr : cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    if (!raster)
        throw std::runtime_error("cannot write " + path);
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForSize(width * 2540 / 300, height * 2540 / 300), "black_1", 300, 300,
                            "one-sided", "normal");
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = (width + 7) / 8;
    header.PageSize[0] = width * 72 / 300;
    header.PageSize[1] = height * 72 / 300;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    cupsRasterWriteHeader2(raster, &header);
    std::vector<uint8_t> white(header.cupsBytesPerLine, 0), black(header.cupsBytesPerLine, 0xFF);
    for (unsigned y = 0; y < height; y++)
        cupsRasterWritePixels(raster, y % 1000 < 3 ? black.data() : white.data(), header.cupsBytesPerLine);
    cupsRasterClose(raster);
    close(fd);
}

// The longest, widest page, which the printer takes 5 s to print before it
// answers its image end: the job completes, printed once.
TEST(PrinterAppSlowPrinter, LongPageAnsweredLateIsNotLost)
{
    TempDir dir;
    const std::string profile = dir.write("profile.json", R"({"widthMaxDot": 2592})");
    SimProcess printer(true, {"--print-rate", "12000", "--profile", profile});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("tall.pwg");
    writeTallPage(document, 2592, 60000);

    const int id = printJob(server, "Sim", document, "image/pwg-raster", {kDiffusion});
    ASSERT_EQ(server.waitForJob("Sim", id, 180), "completed") << server.log() << printer.log();
    EXPECT_EQ(impressions(server, id), 1);
    EXPECT_EQ(printer.pageCount(), 1u) << printer.log();
    EXPECT_NE(printer.log().find("page 1: 2592 x 60000 dots"), std::string::npos) << printer.log();
}

}  // namespace
}  // namespace quill::test
