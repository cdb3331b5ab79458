// The application as users meet it: its sub-commands, its web interface
// (also where no D-Bus or Avahi runs), the test page and Identify-Printer,
// and two printers printing at once while both are asked for their status.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#if __has_include(<elf.h>)
#include <elf.h>
#endif

#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_pages.h"
#include "tests/printer-app/web_client.h"

namespace quill::test {
namespace {

TEST(PrinterAppCommands, HelpTellsHowToStartAndAddAPrinter)
{
    const RunResult help = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "--help"}, {});
    EXPECT_EQ(help.status, 0);
    for (const char *text : {"server -o server-port=", "add -d Quill -m quill -v 'serial:/dev/rfcomm0",
                             "state-directory=", "quill-print-mode=", "devices"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << "\n" << help.out;
}

TEST(PrinterAppCommands, DriversAndDevicesAnswerWithoutAServer)
{
    RunOptions options;
    options.timeoutSeconds = 60;
    const RunResult drivers = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "drivers"}, options);
    EXPECT_EQ(drivers.status, 0) << drivers.err;
    EXPECT_NE(drivers.out.find("quill"), std::string::npos) << drivers.out;
    // Lists what it finds (on a test machine usually nothing) and ends: no
    // DNS-SD browser left to abort the program.
    const RunResult devices = runFor(QUILL_PRINTER_APP, {"quill-printer-app", "devices"}, options);
    EXPECT_FALSE(devices.timedOut);
    EXPECT_EQ(devices.status, devices.out.empty() ? 2 : 0) << devices.err;
}

// The program's code is laid out in two mappings, the unwinding tables after
// both (printer-app/code_order.ld.in): the unwinder's search table must list
// every function in address order, or the first exception thrown anywhere
// (a failed allocation, say) ends the server instead of being caught.
TEST(PrinterAppCommands, UnwindTableListsTheCodeInOrder)
{
#if defined(__has_include) && __has_include(<elf.h>) && defined(__LP64__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::ifstream in(QUILL_PRINTER_APP, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(file.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    const Elf64_Phdr *table = nullptr;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), file.size());
    std::memcpy(segments.data(), file.data() + header.e_phoff, segments.size() * sizeof(Elf64_Phdr));
    for (const Elf64_Phdr &segment : segments)
        if (segment.p_type == PT_GNU_EH_FRAME)
            table = &segment;
    ASSERT_NE(table, nullptr);
    ASSERT_LE(table->p_offset + table->p_filesz, file.size());
    const auto *hdr = reinterpret_cast<const uint8_t *>(file.data() + table->p_offset);
    // Version 1; the count as 4 bytes; entries of two 4-byte offsets from the
    // table's start, which is what the unwinder searches.
    ASSERT_EQ(hdr[0], 1);
    ASSERT_EQ(hdr[2], 0x03);
    ASSERT_EQ(hdr[3], 0x3b);
    uint32_t count;
    std::memcpy(&count, hdr + 8, sizeof count);
    ASSERT_GT(count, 100u);
    ASSERT_LE(12 + size_t{count} * 8, table->p_filesz);
    int32_t previous = INT32_MIN;
    for (uint32_t i = 0; i < count; i++) {
        int32_t start;
        std::memcpy(&start, hdr + 12 + size_t{i} * 8, sizeof start);
        ASSERT_GE(start, previous) << "entry " << i << " of " << count;
        previous = start;
    }
#else
    GTEST_SKIP() << "not a little-endian 64-bit ELF system";
#endif
}

TEST(PrinterAppCommands, ServerSaysWhyItCannotStart)
{
    TempDir dir;
    dir.write("file", "");
    RunOptions options;
    options.timeoutSeconds = 30;
    const RunResult refused = runFor(QUILL_PRINTER_APP,
                                     {"quill-printer-app", "server", "-o", "server-port=" + std::to_string(freePort()),
                                      "-o", "state-directory=" + dir.file("file") + "/state"},
                                     options);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("state-directory"), std::string::npos) << refused.err;
    const RunResult badLevel = runFor(QUILL_PRINTER_APP,
                                      {"quill-printer-app", "server", "-o", "state-directory=" + dir.file("s"), "-o",
                                       "log-level=chatty"},
                                      options);
    EXPECT_NE(badLevel.status, 0);
    EXPECT_NE(badLevel.err.find("log-level"), std::string::npos) << badLevel.err;
}

TEST(PrinterAppCommands, SubmitStatusJobsAndPrinters)
{
    AppServer server;
    server.addPrinter("Capture", "file://" + server.dir().write("capture.bin", ""));
    const std::string document = server.dir().file("label.pwg");
    writePwg(document, {pwgPage(PwgType::sgray8, 400, 300, "ramp")});
    const RunResult submitted = server.cli("submit", {"-u", server.printerUri("Capture"), document});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_EQ(server.waitForJob("Capture", 1), "completed");
    const RunResult jobs = server.cli("jobs", {"-u", server.printerUri("Capture")});
    EXPECT_NE(jobs.out.find("completed"), std::string::npos) << jobs.out;
    EXPECT_NE(server.cli("status", {"-u", server.serverUri()}).out.find("Running"), std::string::npos);
    // Through the server's own socket, as a user at the machine runs them.
    const RunResult printers = server.cli("printers", {});
    EXPECT_EQ(printers.status, 0) << printers.err;
    EXPECT_NE(printers.out.find("Capture"), std::string::npos) << printers.out;
    EXPECT_NE(server.log().find(server.dir().file("app.sock")), std::string::npos);
}

TEST(PrinterAppWeb, PagesAndTheTestPage)
{
    AppServer server;
    const std::string capture = server.dir().write("capture.bin", "");
    server.addPrinter("Quill", "file://" + capture);
    const WebPage home = webGet(server.port(), "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("Quill"), std::string::npos);
    // PAPPL 1.3 lists DNS-SD devices on this page, which aborted it without
    // a system bus.
    EXPECT_EQ(webGet(server.port(), "/addprinter").status, 200);
    EXPECT_TRUE(server.running()) << server.log();

    const WebPage printed = webSubmit(server.port(), "/Quill/", "print-test-page");
    EXPECT_EQ(printed.status, 200) << printed.body;
    ASSERT_EQ(server.waitForJob("Quill", 1), "completed") << server.log();
    const std::string sent = readFile(capture);
    const auto pages = decodePages(std::vector<uint8_t>(sent.begin(), sent.end()));
    ASSERT_EQ(pages.size(), 1u);
    // The default medium, A4, across the whole head it allows.
    EXPECT_EQ(pages[0].width, 2480u);
    EXPECT_EQ(pages[0].height, 3507u);
}

TEST(PrinterAppIdentify, FeedsPaper)
{
    PrinterThread printer(Transport::pty, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    server.dir().write("identify.test", R"({
  OPERATION Identify-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  STATUS successful-ok
}
)");
    const RunResult identified = server.ipptool({"-t", server.printerUri("Sim"), server.dir().file("identify.test")});
    EXPECT_EQ(identified.status, 0) << identified.out;
    // PAPPL answers before the callback has run.
    for (int i = 0; i < 100 && server.log().find("Identify:") == std::string::npos; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(server.log().find("Identify: the printer fed its paper."), std::string::npos) << server.log();
}

// Two printers, one on a pseudo-terminal and one on TCP, print three pages
// each at the same time while a third client keeps asking both for their
// status: every page arrives whole on each.
TEST(PrinterAppConcurrency, TwoPrintersAtOnceWhileStatusIsPolled)
{
    PrinterThread pty(Transport::pty, sim::Profile{}), tcp(Transport::tcp, sim::Profile{});
    AppServer server;
    server.addPrinter("First", pty.uri());
    server.addPrinter("Second", tcp.uri());
    const std::string first = server.dir().file("first.pwg"), second = server.dir().file("second.pwg");
    writePwg(first, {pwgPage(PwgType::sgray8, 1200, 900, "photo"), pwgPage(PwgType::black1, 1200, 600, "text"),
                     pwgPage(PwgType::sgray8, 1200, 300, "ramp")});
    writePwg(second, {pwgPage(PwgType::sgray8, 800, 1200, "text"), pwgPage(PwgType::sgray8, 800, 700, "photo"),
                      pwgPage(PwgType::black1, 800, 400, "ramp")});

    std::atomic<bool> printing{true};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (printing) {
            for (const char *name : {"First", "Second"})
                if (!server.attribute(name, "printer-state").empty())
                    polls++;
        }
    });
    auto one = std::async(std::launch::async, [&] { return printJob(server, "First", first, "image/pwg-raster", {"keyword print-content-optimize photo"}); });
    auto two = std::async(std::launch::async, [&] { return printJob(server, "Second", second, "image/pwg-raster", {"keyword print-content-optimize photo"}); });
    const int firstJob = one.get(), secondJob = two.get();
    EXPECT_EQ(server.waitForJob("First", firstJob), "completed") << server.log();
    EXPECT_EQ(server.waitForJob("Second", secondJob), "completed") << server.log();
    printing = false;
    poller.join();
    EXPECT_GT(polls.load(), 0);

    const std::string settings = "Darkness=8 PrintSpeed=5 PrintMode=5";
    EXPECT_TRUE(samePages(pty.pages(), decodePages(filterStream(first, settings))));
    EXPECT_TRUE(samePages(tcp.pages(), decodePages(filterStream(second, settings))));
}

}  // namespace
}  // namespace quill::test
