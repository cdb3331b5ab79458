// The printer's own size: the application asks a printer for its head when
// it is added and when it answers again, offers only the media that fit it
// (a write-only device keeps the whole list), starts with a label that fits,
// keeps the answer across restarts and a user's choice across connects, and
// scales a page wider than the head down to it. A CUPS queue made with
// "lpadmin -m everywhere" on the application's printer defaults to the
// application's media-default.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/device/printer_thread.h"
#include "tests/printer-app/head_cases.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/support/private_cupsd.h"

namespace quill::test {
namespace {

std::vector<std::string> split(const std::string &list)
{
    std::vector<std::string> words;
    std::stringstream stream(list);
    for (std::string word; std::getline(stream, word, ',');)
        words.push_back(word);
    return words;
}

bool contains(const std::vector<std::string> &words, const std::string &word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

sim::Profile headOf(uint32_t dots)
{
    sim::Profile profile;
    profile.widthDots = dots;
    profile.name = "Quill Q" + std::to_string(dots);
    profile.serial = "SN-" + std::to_string(dots);
    profile.firmware = "2.0." + std::to_string(dots);
    return profile;
}

class PrinterAppHead : public ::testing::TestWithParam<HeadCase> {};

// The software printer of each head is added: the application asks it, lists
// what fits, starts with a label that fits, describes the printer, and
// prints an A4-wide page scaled to the head with a line in the job's log.
TEST_P(PrinterAppHead, AskedWhenAdded)
{
    const HeadCase &c = GetParam();
    PrinterThread printer(Transport::tcp, headOf(c.dots));
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const auto initial = [&](const std::string &v) { return v == c.initial; };
    EXPECT_EQ(server.pollAttribute("Sim", "media-default", initial), c.initial) << server.log();
    EXPECT_EQ(server.attribute("Sim", "media-ready"), c.initial);
    const std::vector<std::string> supported = split(server.attribute("Sim", "media-supported"));
    EXPECT_EQ(contains(supported, "iso_a4_210x297mm"), c.a4);
    EXPECT_TRUE(contains(supported, c.rollMax));
    EXPECT_EQ(server.attribute("Sim", "printer-firmware-string-version"), "2.0." + std::to_string(c.dots));
    // The printer's name and serial number, asked for by name (they are no
    // IPP attribute a client asks for with "all").
    server.dir().write("described.test", R"({
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes quill-device-name,quill-serial-number
  STATUS successful-ok
}
)");
    const std::string described =
        server.ipptool({"-tv", server.printerUri("Sim"), server.dir().file("described.test")}).out;
    EXPECT_NE(described.find("quill-device-name (textWithoutLanguage) = Quill Q" + std::to_string(c.dots)),
              std::string::npos)
        << described;
    EXPECT_NE(described.find("quill-serial-number (textWithoutLanguage) = SN-" + std::to_string(c.dots)),
              std::string::npos)
        << described;

    const std::string document = server.dir().file("wide.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 2480, 240, "ramp")});
    const int job = printJob(server, "Sim", document, "image/pwg-raster");
    ASSERT_EQ(server.waitForJob("Sim", job), "completed") << server.log();
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 1u);
    const size_t head = std::min<size_t>(c.dots, 2480);
    EXPECT_EQ(pages[0].width, head);
    EXPECT_EQ(pages[0].height, (240 * head + 1240) / 2480);
    if (c.dots < 2480) {
        EXPECT_NE(server.log().find("wider than the " + std::to_string(c.dots) + "-dot print head: scaled"),
                  std::string::npos)
            << server.log();
    }
}

INSTANTIATE_TEST_SUITE_P(PrinterApp, PrinterAppHead, ::testing::ValuesIn(kHeads),
                         [](const ::testing::TestParamInfo<HeadCase> &info) {
                             return std::to_string(info.param.dots) + "Dots";
                         });

// A capture file cannot be asked: the whole list and A4, as always.
TEST(PrinterAppHeadMedia, WriteOnlyDeviceKeepsTheWholeList)
{
    AppServer server;
    const std::string capture = server.dir().write("capture.bin", "");
    server.addPrinter("Capture", "file://" + capture);
    EXPECT_EQ(server.attribute("Capture", "media-default"), "iso_a4_210x297mm");
    const std::vector<std::string> supported = split(server.attribute("Capture", "media-supported"));
    EXPECT_TRUE(contains(supported, "iso_a4_210x297mm"));
    EXPECT_TRUE(contains(supported, "roll_max_219.45x5080mm"));
}

// The answer is kept: after a restart with the printer switched off, the
// sizes are still its own, and the file holding it is private. A default the
// user chose stays when the printer answers again.
TEST(PrinterAppHeadMedia, KeptAcrossRestartsAndUserChoiceStays)
{
    auto printer = std::make_unique<PrinterThread>(Transport::tcp, headOf(832));
    const std::string uri = printer->uri();
    AppServer server;
    server.addPrinter("Sim", uri);
    const auto strip = [](const std::string &v) { return v == "om_62mm-continuous_62x100mm"; };
    ASSERT_EQ(server.pollAttribute("Sim", "media-default", strip), "om_62mm-continuous_62x100mm") << server.log();

    // The user loads 2 x 1 in labels (as the web page's media form does).
    server.dir().write("ready.test", R"({
  OPERATION Set-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  GROUP printer-attributes-tag
  ATTR collection media-col-ready {
    MEMBER collection media-size {
      MEMBER integer x-dimension 5080
      MEMBER integer y-dimension 2540
    }
    MEMBER keyword media-size-name oe_2x1-label_2x1in
    MEMBER keyword media-source main-roll
  }
  STATUS successful-ok
}
)");
    const RunResult set = server.ipptool({"-t", server.printerUri("Sim"), server.dir().file("ready.test")});
    ASSERT_EQ(set.status, 0) << set.out;
    const auto label = [](const std::string &v) { return v == "oe_2x1-label_2x1in"; };
    ASSERT_EQ(server.pollAttribute("Sim", "media-default", label), "oe_2x1-label_2x1in") << server.log();

    struct stat info{};
    const std::string kept = server.dir().file("state/quill-printer-app.profiles");
    ASSERT_EQ(stat(kept.c_str(), &info), 0) << server.log();
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    printer.reset();
    server.restart(SIGTERM);
    EXPECT_EQ(server.attribute("Sim", "media-default"), "oe_2x1-label_2x1in") << server.log();
    const std::vector<std::string> supported = split(server.attribute("Sim", "media-supported"));
    EXPECT_FALSE(contains(supported, "na_index-4x6_4x6in"));
    EXPECT_TRUE(contains(supported, "roll_max_70.44x5080mm"));
}

// lpadmin -m everywhere on the application's printer: the queue's PPD has
// the application's default as its default size, and a document printed
// without options comes out at that size (4 x 6 in on 1248 dots: 1200 x
// 1800 dots).
TEST(PrinterAppHeadMedia, EverywhereQueueDefaultsToTheApplications)
{
    PrinterThread printer(Transport::tcp, headOf(1248));
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const auto initial = [](const std::string &v) { return v == "na_index-4x6_4x6in"; };
    ASSERT_EQ(server.pollAttribute("Sim", "media-default", initial), "na_index-4x6_4x6in") << server.log();

    PrivateCupsd cupsd({});
    if (cupsd.failure().find("not installed") != std::string::npos)
        GTEST_SKIP() << cupsd.failure();
    ASSERT_EQ(cupsd.failure(), "");
    const ProcessResult added =
        cupsd.client("lpadmin", {"-p", "Q", "-E", "-v", server.printerUri("Sim"), "-m", "everywhere"});
    ASSERT_EQ(added.status, 0) << added.out << added.err << cupsd.errorLog();
    // cupsd may answer lpoptions before it has the queue's new PPD (an
    // empty list then): asked again for a few seconds.
    ProcessResult options;
    std::smatch marked;
    const std::regex pageSize("PageSize/[^:]*:.*\\*(\\S+)");
    for (int tries = 0; tries < 50; tries++) {
        options = cupsd.client("lpoptions", {"-p", "Q", "-l"});
        ASSERT_EQ(options.status, 0) << options.err;
        if (std::regex_search(options.out, marked, pageSize))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(marked.empty()) << options.out;
    EXPECT_EQ(marked[1].str(), "4x6") << options.out;

    const std::string document = server.dir().write("box.ps", "%!PS\nnewpath 36 36 moveto 108 36 lineto 108 108 "
                                                              "lineto closepath fill showpage\n");
    std::string error;
    const int job = cupsd.print("Q", document, {}, error);
    ASSERT_GT(job, 0) << error;
    std::string message;
    ASSERT_EQ(cupsd.waitForJob(job, 180, message), 9) << message << "\n" << cupsd.errorLog();
    // CUPS has handed the job on; the application's job is its first.
    ASSERT_EQ(server.waitForJob("Sim", 1, 120), "completed") << server.log();
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 1u) << server.log();
    EXPECT_EQ(pages[0].width, 1200u);
    EXPECT_EQ(pages[0].height, 1800u);
}

}  // namespace
}  // namespace quill::test
