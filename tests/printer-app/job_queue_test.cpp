// Every job is queued and printed once, in the order it came, whoever sends
// it and however the server ended: jobs from concurrent clients (ipptool
// with PWG raster, submit with PNG, JPEG), raster jobs sent while another
// prints, and a server killed while a job prints or waits for paper.
#include <cups/ipp.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/printer-app/app_server.h"
#include "tests/printer-app/image_files.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/printer_faults.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_process.h"
#include "tests/support/eventually.h"

namespace quill::test {
namespace {

using Clock = std::chrono::steady_clock;

const char kGetJobs[] = R"({
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs all
  ATTR keyword requested-attributes job-id,job-state,job-state-message
  STATUS successful-ok
}
)";

// A printer that runs out of paper at page's image start.
PrinterBehaviour paperOutAtPage(uint64_t page)
{
    return faultAtPage(sim::FaultKind::paperOut, page);
}

// Get-Jobs for every job of printer: each job's id with how often it is
// listed, and the whole answer.
std::map<int, int> listedJobs(AppServer &server, const std::string &printer, std::string &answer)
{
    const std::string test = server.dir().write("get-jobs.test", kGetJobs);
    answer = server.ipptool({"-tv", server.printerUri(printer), test}, 60).out;
    std::map<int, int> listed;
    const std::regex id("job-id \\(integer\\) = ([0-9]+)");
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), id); it != std::sregex_iterator(); ++it)
        listed[std::stoi((*it)[1].str())]++;
    return listed;
}

// Whether the state PAPPL saved has job in state (it saves within a second
// of a change).
bool savedAs(AppServer &server, int job, ipp_jstate_t state)
{
    const std::string saved = readFile(server.dir().file("state/quill-printer-app.state"));
    return std::regex_search(saved, std::regex("\\nJob [^\\n]* id=\"" + std::to_string(job) + "\"[^\\n]* state=\"" +
                                                   std::to_string(static_cast<int>(state)) + "\""));
}

// The job's state message, from Get-Jobs's answer.
std::string jobMessage(AppServer &server, const std::string &printer, int job)
{
    std::string answer;
    listedJobs(server, printer, answer);
    const std::regex entry("job-id \\(integer\\) = " + std::to_string(job) +
                           "\\n[^]*?job-state-message \\(textWithoutLanguage\\) = ([^\\n]*)");
    std::smatch match;
    return std::regex_search(answer, match, entry) ? match[1].str() : "";
}

// A picture of the 2 x 1 in label's size (600 x 300 at 300 ppi) with a
// black band of (index + 1) x 16 rows at its top (PNG) or bottom (JPEG):
// which job a printed page came from. Bands are whole JPEG blocks.
std::vector<uint8_t> bandPicture(int index, bool top)
{
    std::vector<uint8_t> grey(600 * 300, 255);
    const int rows = (index + 1) * 16;
    for (int y = 0; y < rows; y++)
        for (int x = 0; x < 600; x++)
            grey[static_cast<size_t>(top ? y : 299 - y) * 600 + x] = 0;
    return grey;
}

bool blackRow(const emulator::Page &page, uint32_t y)
{
    size_t black = 0;
    for (size_t i = 0; i < page.rowBytes(); i++)
        black += static_cast<size_t>(__builtin_popcount(page.packed[y * page.rowBytes() + i]));
    return black * 2 > page.width;
}

// Which client and which of its jobs printed page: PWG raster pages are 320
// dots wide and 40 + index lines high; pictures carry their band.
std::pair<int, int> pageSource(const emulator::Page &page)
{
    if (page.width == 320)
        return {0, static_cast<int>(page.height) - 40};
    if (page.width != 600 || page.height != 300)
        return {-1, -1};
    uint32_t top = 0, bottom = 0;
    while (top < page.height && blackRow(page, top))
        top++;
    while (bottom < page.height && blackRow(page, page.height - 1 - bottom))
        bottom++;
    if (top > 0 && bottom == 0)
        return {1, static_cast<int>((top + 8) / 16) - 1};
    if (bottom > 0 && top == 0)
        return {2, static_cast<int>((bottom + 8) / 16) - 1};
    return {-1, -1};
}

// page as a one-page Apple raster (URF) document, 8-bit grey.
void writeAppleRaster(const std::string &path, const PwgPage &page)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_APPLE);
    cups_page_header2_t header{};
    header.cupsWidth = page.width;
    header.cupsHeight = page.height;
    header.cupsBitsPerColor = header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = page.width;
    header.cupsColorSpace = CUPS_CSPACE_SW;
    header.cupsNumColors = 1;
    header.HWResolution[0] = header.HWResolution[1] = 300;
    header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = 1;
    bool written = raster && cupsRasterWriteHeader2(raster, &header);
    for (unsigned y = 0; written && y < page.height; y++)
        written = cupsRasterWritePixels(raster, const_cast<uint8_t *>(&page.grey[size_t{y} * page.width]),
                                        page.width) == page.width;
    if (raster)
        cupsRasterClose(raster);
    if (fd >= 0)
        close(fd);
    if (!written)
        throw std::runtime_error("cannot write " + path);
}

const std::vector<std::string> kLabel = {"keyword media oe_2x1-label_2x1in", "keyword print-scaling none"};

// Three clients at once, none retrying: ipptool sends PWG raster, submit
// sends PNG, ipptool sends JPEG, ten jobs each, each client's next job
// sent when the last was accepted. Every job is accepted and printed once,
// and each client's jobs in the order sent.
TEST(PrinterAppQueue, ThirtyJobsFromThreeClientsPrintOnceEachInOrder)
{
    constexpr int kJobs = 10;
    PrinterThread printer(Transport::tcp, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    std::vector<std::string> pwg, png, jpeg;
    for (int i = 0; i < kJobs; i++) {
        PwgPage page = pwgPage(PwgType::black1, 320, 40 + i, "text");
        pwg.push_back(server.dir().file("job-" + std::to_string(i) + ".pwg"));
        writePwg(pwg.back(), {page});
        png.push_back(server.dir().file("job-" + std::to_string(i) + ".png"));
        writeGreyPng(png.back(), 600, 300, bandPicture(i, true), 300);
        jpeg.push_back(server.dir().file("job-" + std::to_string(i) + ".jpg"));
        writeGreyJpeg(jpeg.back(), 600, 300, bandPicture(i, false), 300);
    }

    std::atomic<int> refused{0};
    std::vector<std::string> refusals(3);
    const auto client = [&](int which) {
        for (int i = 0; i < kJobs; i++) {
            try {
                if (which == 0) {
                    printJob(server, "Sim", pwg[i], "image/pwg-raster");
                } else if (which == 2) {
                    printJob(server, "Sim", jpeg[i], "image/jpeg", kLabel);
                } else {
                    const RunResult sent =
                        server.cli("submit", {"-u", server.printerUri("Sim"), "-o", "media=oe_2x1-label_2x1in", "-o",
                                              "print-scaling=none", png[i]});
                    if (sent.status != 0)
                        throw std::runtime_error(sent.err);
                }
            } catch (const std::exception &e) {
                refused++;
                refusals[which] += std::string(e.what()) + "\n";
            }
        }
    };
    std::thread pwgClient(client, 0), pngClient(client, 1), jpegClient(client, 2);
    pwgClient.join();
    pngClient.join();
    jpegClient.join();
    ASSERT_EQ(refused.load(), 0) << refusals[0] << refusals[1] << refusals[2];

    ASSERT_TRUE(eventually([&] { return printer.pages().size() >= 3 * kJobs; }, 300))
        << printer.pages().size() << " pages printed\n"
        << server.log();
    std::string answer;
    const std::map<int, int> listed = listedJobs(server, "Sim", answer);
    EXPECT_EQ(listed.size(), 3u * kJobs) << answer;
    for (const auto &[id, times] : listed)
        EXPECT_EQ(server.waitForJob("Sim", id, 60), "completed") << "job " << id;

    const std::vector<emulator::Page> pages = printer.pages();
    EXPECT_EQ(pages.size(), 3u * kJobs);
    std::set<std::pair<int, int>> seen;
    int last[3] = {-1, -1, -1};
    for (size_t n = 0; n < pages.size(); n++) {
        const auto [which, index] = pageSource(pages[n]);
        ASSERT_GE(which, 0) << "page " << n + 1 << " (" << pages[n].width << " x " << pages[n].height
                            << ") is no job's";
        EXPECT_TRUE(seen.insert({which, index}).second) << "client " << which << "'s job " << index << " twice";
        EXPECT_GT(index, last[which]) << "client " << which << "'s job " << index << " after its job "
                                      << last[which];
        last[which] = index;
    }
    EXPECT_EQ(seen.size(), 3u * kJobs);
}

// Raster jobs (PWG, Apple) sent while another waits for paper are taken at
// once, not answered server-error-busy (nor kept waiting for their answer),
// and so are the files of one submit; all print in the order sent once
// paper is in.
TEST(PrinterAppQueue, JobsSentWhileOneWaitsForPaperPrintAfterIt)
{
    PrinterThread printer(Transport::pty, sim::Profile{}, paperOutAtPage(1));
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string pwg = server.dir().file("raster.pwg"), urf = server.dir().file("raster.urf");
    writePwg(pwg, {pwgPage(PwgType::black1, 320, 40, "text")});
    writeAppleRaster(urf, pwgPage(PwgType::sgray8, 320, 41, "text"));
    const std::string a = server.dir().file("a.png"), b = server.dir().file("b.png");
    writeGreyPng(a, 600, 300, bandPicture(0, true), 300);
    writeGreyPng(b, 600, 300, bandPicture(1, true), 300);

    const int first = printJob(server, "Sim", pwg, "image/pwg-raster");
    ASSERT_TRUE(eventually([&] { return server.log().find("Held:") != std::string::npos; }, 30)) << server.log();
    const Clock::time_point sent = Clock::now();
    const int second = printJob(server, "Sim", urf, "image/urf");
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(20)) << "the raster job's answer waited for the printer";
    const RunResult submitted = server.cli("submit", {"-u", server.printerUri("Sim"), "-o",
                                                      "media=oe_2x1-label_2x1in", "-o", "print-scaling=none", a, b});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    EXPECT_TRUE(printer.pages().empty());

    fixPrinter(printer);
    for (int job = first; job <= second + 2; job++)
        EXPECT_EQ(server.waitForJob("Sim", job, 60), "completed") << "job " << job << "\n" << server.log();
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pageSource(pages[0]), std::make_pair(0, 0));
    EXPECT_EQ(pageSource(pages[1]), std::make_pair(0, 1));
    EXPECT_EQ(pageSource(pages[2]), std::make_pair(1, 0));
    EXPECT_EQ(pageSource(pages[3]), std::make_pair(1, 1));
}

// A job whose document comes seconds after it was created (Create-Job,
// then Send-Document) waits for it, however long it waits for its turn
// (released before, PAPPL would start it without a document).
TEST(PrinterAppQueue, JobWaitsForItsDocument)
{
    PrinterThread printer(Transport::tcp, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("late.pwg");
    writePwg(document, {pwgPage(PwgType::black1, 320, 70, "text")});
    const std::string test = server.dir().write("late.test", R"({
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name test
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
{
  OPERATION Send-Document
  DELAY 3
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name test
  ATTR mimeMediaType document-format image/pwg-raster
  ATTR boolean last-document true
  FILE $filename
  STATUS successful-ok
}
)");
    const RunResult sent = server.ipptool({"-tv", "-f", document, server.printerUri("Sim"), test});
    ASSERT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(server.waitForJob("Sim", 1, 60), "completed") << server.log();
    ASSERT_EQ(printer.pages().size(), 1u);
    EXPECT_EQ(printer.pages()[0].height, 70u);
}

// Where a server is killed (SIGKILL) under a job, and what the printer has
// printed of it then.
struct CrashCase {
    const char *name;
    bool picture;       // a PNG job (one page) instead of a three-page PWG raster job
    uint64_t paperOut;  // the page the printer runs out of paper at
    size_t printedBefore;
};

void PrintTo(const CrashCase &c, std::ostream *os)
{
    *os << c.name;
}

class PrinterAppCrash : public ::testing::TestWithParam<CrashCase> {};

// Killed while the job waits for paper, before or after a page printed,
// with a job queued behind it: on restart each job is listed once, the
// first waits again and once paper is in prints the pages not yet printed,
// each once; the queued job prints after it, and so does a new one.
TEST_P(PrinterAppCrash, JobGoesOnFromItsPageAfterARestart)
{
    const CrashCase &c = GetParam();
    PrinterThread printer(Transport::tcp, sim::Profile{}, paperOutAtPage(c.paperOut));
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file(c.picture ? "job.png" : "job.pwg");
    std::vector<int> heights;
    if (c.picture) {
        writeGreyPng(document, 600, 300, bandPicture(2, true), 300);
        heights = {300};
    } else {
        writePwg(document, {pwgPage(PwgType::black1, 320, 100, "text"), pwgPage(PwgType::black1, 320, 110, "text"),
                            pwgPage(PwgType::black1, 320, 120, "text")});
        heights = {100, 110, 120};
    }
    const int job = c.picture ? printJob(server, "Sim", document, "image/png", kLabel)
                              : printJob(server, "Sim", document, "image/pwg-raster");
    ASSERT_TRUE(eventually([&] { return server.log().find("Held:") != std::string::npos; }, 30)) << server.log();
    ASSERT_EQ(printer.pages().size(), c.printedBefore);
    const std::string queued = server.dir().file("queued.pwg");
    writePwg(queued, {pwgPage(PwgType::black1, 320, 50, "text")});
    const int second = printJob(server, "Sim", queued, "image/pwg-raster");
    // PAPPL saved its state with the first job printing (as a new job came).
    ASSERT_TRUE(eventually(
        [&] { return savedAs(server, job, IPP_JSTATE_PROCESSING) && savedAs(server, second, IPP_JSTATE_HELD); }, 30));

    server.restart(SIGKILL);
    std::string answer;
    const std::map<int, int> listed = listedJobs(server, "Sim", answer);
    EXPECT_EQ(listed, (std::map<int, int>{{job, 1}, {second, 1}})) << answer;
    EXPECT_EQ(answer.find("Duplicate"), std::string::npos) << answer;

    fixPrinter(printer);
    ASSERT_EQ(server.waitForJob("Sim", job, 60), "completed") << server.log();
    ASSERT_EQ(server.waitForJob("Sim", second, 60), "completed") << server.log();
    heights.push_back(50);
    const std::string next = server.dir().file("next.pwg");
    writePwg(next, {pwgPage(PwgType::black1, 320, 60, "text")});
    EXPECT_EQ(server.waitForJob("Sim", printJob(server, "Sim", next, "image/pwg-raster"), 60), "completed");
    heights.push_back(60);
    std::vector<int> printed;
    for (const emulator::Page &page : printer.pages())
        printed.push_back(static_cast<int>(page.height));
    EXPECT_EQ(printed, heights) << server.log();
}

const CrashCase kCrashCases[] = {
    {"RasterHeldBeforeItsFirstPage", false, 1, 0},
    {"RasterHeldAfterItsFirstPage", false, 2, 1},
    {"RasterHeldBeforeItsLastPage", false, 3, 2},
    {"PictureHeldForPaper", true, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(PrinterApp, PrinterAppCrash, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return info.param.name; });

// Whether the printer has started on a second page's image: its image start
// and some of its data have arrived (quill-printer-sim --verbose tells each
// frame).
bool inSecondPage(const std::string &log)
{
    const size_t first = log.find("image start");
    const size_t second = first == std::string::npos ? first : log.find("image start", first + 1);
    return second != std::string::npos && log.find("image data part", second) != std::string::npos;
}

// Killed while a page's bytes are going out: on a slow line (115200 baud,
// where each page of the job takes seconds) the server is killed once the
// printer has printed the first page and taken the start of the second. On
// restart each job is listed once; the first goes on from its second page,
// sent again whole (the printer dropped what it had of it), then its third;
// the job queued behind it prints after it, and so does a new one. No page
// prints twice: the first page's count is kept before the second's bytes
// leave.
TEST(PrinterAppCrashMidPage, JobGoesOnFromTheInterruptedPage)
{
    SimProcess printer(true, {"--baud", "115200", "--verbose"});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 1200, 400, "photo"), pwgPage(PwgType::sgray8, 1200, 410, "photo"),
                        pwgPage(PwgType::sgray8, 1200, 420, "photo")});
    const int job = printJob(server, "Sim", document, "image/pwg-raster");
    const std::string queued = server.dir().file("queued.pwg");
    writePwg(queued, {pwgPage(PwgType::black1, 320, 50, "text")});
    const int second = printJob(server, "Sim", queued, "image/pwg-raster");
    // Both jobs saved, still to print (held, pending or printing: PAPPL may
    // have last saved before the first started).
    const auto saved = [&](int id) {
        return savedAs(server, id, IPP_JSTATE_PENDING) || savedAs(server, id, IPP_JSTATE_HELD) ||
               savedAs(server, id, IPP_JSTATE_PROCESSING);
    };
    ASSERT_TRUE(eventually([&] { return saved(job) && saved(second); }, 30))
        << readFile(server.dir().file("state/quill-printer-app.state"));
    ASSERT_TRUE(eventually([&] { return inSecondPage(printer.log()); }, 60)) << printer.log() << server.log();

    server.restart(SIGKILL);
    // The kill fell inside the second page.
    EXPECT_TRUE(eventually([&] { return printer.log().find("page 2 dropped") != std::string::npos; }, 10))
        << printer.log();
    std::string answer;
    const std::map<int, int> listed = listedJobs(server, "Sim", answer);
    EXPECT_EQ(listed, (std::map<int, int>{{job, 1}, {second, 1}})) << answer;

    ASSERT_EQ(server.waitForJob("Sim", job, 120), "completed") << server.log() << printer.log();
    EXPECT_EQ(server.jobAttribute("Sim", job, "job-impressions-completed"), "3");
    ASSERT_EQ(server.waitForJob("Sim", second, 60), "completed") << server.log();
    const std::string next = server.dir().file("next.pwg");
    writePwg(next, {pwgPage(PwgType::black1, 320, 60, "text")});
    EXPECT_EQ(server.waitForJob("Sim", printJob(server, "Sim", next, "image/pwg-raster"), 60), "completed");
    std::vector<uint32_t> printed;
    for (const auto &[width, height] : printer.pageSizes())
        printed.push_back(height);
    EXPECT_EQ(printed, (std::vector<uint32_t>{400, 410, 420, 50, 60})) << printer.log();
}

// Killed while jobs wait, and the printing job's document is gone when it
// starts again: that job ends aborted, saying why; the queued ones print.
TEST(PrinterAppCrashLoss, JobWithoutItsDocumentEndsWithTheReason)
{
    PrinterThread printer(Transport::tcp, sim::Profile{}, paperOutAtPage(1));
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string document = server.dir().file("job.pwg");
    writePwg(document, {pwgPage(PwgType::black1, 320, 100, "text")});
    const int lost = printJob(server, "Sim", document, "image/pwg-raster");
    ASSERT_TRUE(eventually([&] { return server.log().find("Held:") != std::string::npos; }, 30)) << server.log();
    const int queued = printJob(server, "Sim", document, "image/pwg-raster");
    ASSERT_TRUE(eventually([&] { return savedAs(server, queued, IPP_JSTATE_HELD); }, 30));

    // The printing job's document goes (the job has read it), then the
    // server.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "p%05dj%09d-", 1, lost);
    for (const auto &entry : std::filesystem::directory_iterator(server.dir().file("spool")))
        if (entry.path().filename().string().rfind(prefix, 0) == 0 && entry.path().extension() == ".prn")
            std::filesystem::remove(entry.path());
    server.restart(SIGKILL);

    fixPrinter(printer);
    EXPECT_EQ(server.waitForJob("Sim", lost, 30), "aborted");
    EXPECT_NE(jobMessage(server, "Sim", lost).find("document is gone"), std::string::npos)
        << jobMessage(server, "Sim", lost);
    EXPECT_EQ(server.waitForJob("Sim", queued, 60), "completed") << server.log();
    EXPECT_EQ(printer.pages().size(), 1u);
}

}  // namespace
}  // namespace quill::test
