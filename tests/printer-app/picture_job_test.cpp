// Pictures the application reads itself: one that cannot be read ends its
// job at once and the next prints; a huge one prints fitted in little
// memory; the log stays bounded; SIGTERM stops the server within seconds
// and keeps the job it cut short.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "protocol/device_commands.h"
#include "tests/device/printer_thread.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/image_files.h"
#include "tests/printer-app/print_job.h"
#include "tests/support/pages.h"
#include "tests/support/proc_status.h"

namespace quill::test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> fileBytes(const std::string &path)
{
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A PNG header claiming 2^31 x 2^31 pixels, with its checksum right.
std::vector<uint8_t> pngClaimingHuge()
{
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    const std::vector<uint8_t> chunk = {'I', 'H', 'D', 'R', 0x80, 0, 0, 0, 0x80, 0, 0, 0, 8, 0, 0, 0, 0};
    out.insert(out.end(), chunk.begin(), chunk.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : chunk) {
        crc ^= byte;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc = ~crc;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

struct BadPicture {
    const char *name;
    const char *format;
    std::vector<uint8_t> bytes;
    const char *reason;  // part of the job's message
};

TEST(PictureJobs, UnreadablePictureEndsItsJobAtOnceAndTheNextPrints)
{
    PrinterThread printer(Transport::pty, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::vector<uint8_t> grey = randomBytes(200 * 120, 3);
    const std::string jpeg = server.dir().file("whole.jpg"), png = server.dir().file("good.png");
    writeGreyJpeg(jpeg, 200, 120, grey, 300);
    writeGreyPng(png, 200, 120, grey, 300);
    std::vector<uint8_t> truncatedJpeg = fileBytes(jpeg);
    truncatedJpeg.resize(truncatedJpeg.size() / 2);
    std::vector<uint8_t> pngNoise = randomBytes(64, 5);
    std::memcpy(pngNoise.data(), "\x89PNG\r\n\x1a\n", 8);

    const BadPicture bad[] = {
        {"64 random bytes", "image/png", randomBytes(64, 4), "neither a PNG nor a JPEG"},
        {"PNG signature then noise", "image/png", pngNoise, "damaged PNG"},
        {"truncated JPEG", "image/jpeg", truncatedJpeg, "damaged JPEG"},
        {"PNG claiming 2^31 x 2^31", "image/png", pngClaimingHuge(), "damaged PNG"},
    };
    int n = 0;
    for (const BadPicture &picture : bad) {
        SCOPED_TRACE(picture.name);
        const std::string path = server.dir().file("bad-" + std::to_string(++n));
        writeBytes(path, picture.bytes);
        const int job = printJob(server, "Sim", path, picture.format);
        ASSERT_EQ(server.waitForJob("Sim", job, 30), "aborted") << server.log();
        EXPECT_NE(server.jobAttribute("Sim", job, "job-state-message").find(picture.reason), std::string::npos)
            << server.jobAttribute("Sim", job, "job-state-message");
        // The server's own clock (seconds since it started): the job started
        // and ended within a second.
        const std::string started = server.jobAttribute("Sim", job, "time-at-processing");
        const std::string ended = server.jobAttribute("Sim", job, "time-at-completed");
        ASSERT_FALSE(started.empty());
        ASSERT_FALSE(ended.empty());
        EXPECT_LE(std::stol(ended) - std::stol(started), 1);
    }
    const int good = printJob(server, "Sim", png, "image/png", {"keyword media oe_2x1-label_2x1in"});
    ASSERT_EQ(server.waitForJob("Sim", good, 60), "completed") << server.log();
    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 600u);
    EXPECT_EQ(pages[0].height, 300u);
}

// A cut picture is refused before the printer is asked for: a printer that
// does not answer is no reason to wait, nor the reason given.
TEST(PictureJobs, CutPictureRefusedWhileThePrinterDoesNotAnswer)
{
    PrinterBehaviour silent;
    silent.silent = true;
    PrinterThread printer(Transport::pty, sim::Profile{}, silent);
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string jpeg = server.dir().file("cut.jpg");
    writeGreyJpeg(jpeg, 400, 300, randomBytes(400 * 300, 8), 300);
    std::vector<uint8_t> cut = fileBytes(jpeg);
    cut.resize(cut.size() * 2 / 3);
    writeBytes(jpeg, cut);
    const int job = printJob(server, "Sim", jpeg, "image/jpeg");
    ASSERT_EQ(server.waitForJob("Sim", job, 30), "aborted") << server.log();
    EXPECT_NE(server.jobAttribute("Sim", job, "job-state-message").find("damaged JPEG"), std::string::npos);
    EXPECT_TRUE(printer.pages().empty());
}

// 30000 x 30000 black on a 4 x 6 in label at 300 dpi: shrunk to 1200 x
// 1200, centred on the 1200 x 1800 page, read in a few rows of memory.
TEST(PictureJobs, HugePicturePrintsFittedInLittleMemory)
{
    PrinterThread printer(Transport::pty, sim::Profile{});
    AppServer server;
    server.addPrinter("Sim", printer.uri());
    const std::string huge = server.dir().file("huge.png");
    writeFlatGreyPng(huge, 30000, 30000, 0);
    const Clock::time_point start = Clock::now();
    const int job = printJob(server, "Sim", huge, "image/png", {"keyword media na_index-4x6_4x6in"});
    ASSERT_EQ(server.waitForJob("Sim", job, 300), "completed") << server.log();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = procStatusKb(server.pid(), "VmHWM");
    std::printf("30000 x 30000 PNG (%zu bytes): printed in %.1f s, server peak RSS %ld kB\n",
                static_cast<size_t>(std::filesystem::file_size(huge)), seconds, peak);
    EXPECT_GT(peak, 0);
#ifndef __SANITIZE_ADDRESS__
    // (A sanitizer's own memory would count.)
    EXPECT_LT(peak, 64 * 1024);
#endif

    const std::vector<emulator::Page> pages = printer.pages();
    ASSERT_EQ(pages.size(), 1u);
    const emulator::Page &page = pages[0];
    ASSERT_EQ(page.width, 1200u);
    ASSERT_EQ(page.height, 1800u);
    const size_t top = (1800 - 1200) / 2;
    for (size_t y = 0; y < page.height; y++) {
        size_t black = 0;
        for (size_t i = 0; i < page.rowBytes(); i++)
            black += static_cast<size_t>(__builtin_popcount(page.packed[y * page.rowBytes() + i]));
        ASSERT_EQ(black, y >= top && y < top + 1200 ? 1200u : 0u) << "line " << y;
    }
}

TEST(PictureJobs, LogFileStaysUnderItsLimit)
{
    PrinterThread printer(Transport::pty, sim::Profile{});
    TempDir logs;
    const std::string log = logs.file("app.log");
    AppServer server({"-o", "log-file=" + log, "-o", "log-max-size=8k"});
    server.addPrinter("Sim", printer.uri());
    const std::string bad = server.dir().file("bad.png");
    writeBytes(bad, randomBytes(64, 6));
    int last = 0;
    for (int i = 0; i < 10; i++)
        last = printJob(server, "Sim", bad, "image/png");
    ASSERT_EQ(server.waitForJob("Sim", last, 60), "aborted");
    // The log thread writes what it has read; give it a moment to catch up.
    // (The status requests' lines follow, so the line may be in either file.)
    const std::string aborted = "[Job " + std::to_string(last) + "] Aborted";
    bool found = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); !found && Clock::now() < deadline;) {
        for (const std::string &path : {log, log + ".O"}) {
            found = found || readFile(path).find(aborted) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(found) << aborted;
    ASSERT_TRUE(std::filesystem::exists(log + ".O"));
    EXPECT_LE(std::filesystem::file_size(log), 8192u);
    EXPECT_LE(std::filesystem::file_size(log + ".O"), 8192u);
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
}

struct LongJob {
    const char *name;
    PrinterBehaviour behaviour;
    const char *waiting;  // the job's message once it is under way
    bool printsAfterRestart;  // (a printer still printing the page is busy)
};

// Held for paper, or printing a page the printer takes seconds over:
// SIGTERM ends the server within 10 s with the job still to print in the
// saved state, its document kept; paper loaded and the server started
// again, it prints.
TEST(PictureJobs, SigtermStopsTheServerAndTheJobPrintsAfterTheRestart)
{
    PrinterBehaviour paperOut;
    paperOut.faults.push_back(sim::Fault{sim::FaultKind::paperOut, true, 1, false});
    PrinterBehaviour slow;
    slow.printRate = 150;  // a 4 x 6 in page in 12 s
    const LongJob jobs[] = {{"held for paper", paperOut, "Waiting for the printer", true},
                            {"printing slowly", slow, "", false}};
    for (const LongJob &long_ : jobs) {
        SCOPED_TRACE(long_.name);
        PrinterThread printer(Transport::pty, sim::Profile{}, long_.behaviour);
        AppServer server;
        server.addPrinter("Sim", printer.uri());
        const std::string png = server.dir().file("label.png");
        writeGreyPng(png, 600, 300, randomBytes(600 * 300, 7), 300);
        const int job = printJob(server, "Sim", png, "image/png", {"keyword media na_index-4x6_4x6in"});
        // Under way: held, or its page on the line.
        bool underWay = false;
        for (auto deadline = Clock::now() + std::chrono::seconds(30); !underWay && Clock::now() < deadline;) {
            const std::string message = server.jobAttribute("Sim", job, "job-state-message");
            underWay = server.jobAttribute("Sim", job, "job-state") == "processing" &&
                       (*long_.waiting ? message.find(long_.waiting) != std::string::npos
                                       : server.log().find("Printing with") != std::string::npos);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(underWay) << server.log();
        if (!*long_.waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the page

        const Clock::time_point signalled = Clock::now();
        ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
        while (server.running() && Clock::now() - signalled < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
        std::printf("%s: stopped %.1f s after SIGTERM\n", long_.name, seconds);
        EXPECT_LT(seconds, 10.0) << server.log();

        const std::string text = readFile(server.dir().file("state/quill-printer-app.state"));
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, std::regex("Job [^\\n]*id=\"" + std::to_string(job) +
                                                              "\"[^\\n]*state=\"([0-9]+)\"")))
            << text;
        EXPECT_LT(std::stoi(match[1].str()), 6) << "the job is still to print";
        std::smatch file;
        ASSERT_TRUE(std::regex_search(text, file, std::regex("filename=\"([^\"]+)\""))) << text;
        EXPECT_TRUE(std::filesystem::exists(file[1].str()));

        if (!long_.printsAfterRestart)
            continue;
        // Paper loaded (a reset clears the software printer's faults), the
        // server started again: the job prints.
        SendPack reset = setPrinterInfoResetData();
        printer.hostSends(std::vector<uint8_t>(reset.data, reset.data + reset.length));
        freeSendPack(reset);
        server.restart(0);
        ASSERT_EQ(server.waitForJob("Sim", job, 90), "completed") << server.log();
        EXPECT_FALSE(printer.pages().empty());
    }
}

}  // namespace
}  // namespace quill::test
