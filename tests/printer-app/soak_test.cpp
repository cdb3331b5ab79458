// Load with faults: three software printers (quill-printer-sim, two on
// pseudo-terminals, one over TCP), 100 jobs of one to three pages from four
// clients at once, and all the while a schedule of faults on every printer:
// paper out and in, lid open and closed, a stall longer than the
// application waits for an answer (on the TCP printer), a power cycle, an
// announced disconnect and a line cut at some byte. Every job completes, every page arrives
// whole exactly once and each client's jobs to a printer in order; the
// server's memory, log and open files end where they started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "pages/page_png.h"
#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/printer-app/sim_process.h"
#include "tests/support/proc_status.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 3, kClients = 4, kJobsPerClient = 25, kJobs = kClients * kJobsPerClient;
constexpr off_t kLogCap = 256 * 1024;

off_t fileSize(const std::string &path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

size_t occurrences(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

// Job j's page p is 30 + 4 j + p lines high: every page of the run tells
// which it is.
int pageHeight(int job, int page)
{
    return 30 + 4 * job + page;
}

// Jobs ask for error diffusion, the filter's PrintMode=5, so that their
// pages can be held against the filter's.
const char kDiffusion[] = "keyword print-content-optimize photo";

// The faults, in the order each printer meets them (each printer starts at
// another). Paper and lid are put right half a second later.
enum Fault { paper, lid, stall, powerCycle, disconnect, cut, kFaultKinds };
const char *const kFaultNames[kFaultKinds] = {"paper out", "lid open", "stall", "power cycle", "disconnect",
                                              "line cut"};
// Longer than the application waits for an answer to a page's frames (2 s,
// and more for the bytes in flight and the page's printing), so it gives
// the line up and connects again while the printer is still stuck.
constexpr int kStallSeconds = 10;
// A fault comes once the printer has printed this many pages since the
// last: however the faults fall, the jobs get on.
constexpr size_t kPagesBetweenFaults = 5;

// Sets off the faults on one printer until done; counts what it set off.
// Stalls fall only where stalls is set (over TCP): over a pseudo-terminal a
// stall that outlasts the application's wait can print a page twice, as the
// terminal's buffers may already hold the whole page when the application
// gives the line up; the printer prints it once it comes back, and the
// application, which cannot ask the printer what it printed, sends it again.
// There a stall's turn is a power cycle.
void faultSchedule(SimProcess &printer, int first, bool stalls, const std::atomic<bool> &done,
                   std::array<std::atomic<int>, kFaultKinds> &counts, std::string &error)
{
    std::mt19937 random(static_cast<unsigned>(first) + 1);  // the same schedule every run
    size_t pages = printer.pageSizes().size();
    try {
        for (int step = first; !done; step++) {
            while (!done && printer.pageSizes().size() < pages + kPagesBetweenFaults)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done)
                break;
            // Somewhere in the next page.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
            Fault fault = static_cast<Fault>(step % kFaultKinds);
            if (fault == stall && !stalls)
                fault = powerCycle;
            switch (fault) {
            case paper:
            case lid:
                printer.command(fault == paper ? "paper-out" : "lid-open");
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                printer.command(fault == paper ? "paper-in" : "lid-close");
                break;
            case stall:
                printer.command("stall " + std::to_string(kStallSeconds));
                break;
            case powerCycle:
                printer.command("power-cycle 1");
                break;
            case disconnect:
                printer.command("disconnect");
                break;
            case cut:
                printer.command("disconnect-after " + std::to_string(1 + random() % 30000));
                break;
            case kFaultKinds:
                break;
            }
            counts[fault]++;
            pages = printer.pageSizes().size();
        }
    } catch (const std::exception &e) {
        error = e.what();
    }
}

TEST(PrinterAppSoak, HundredJobsWithFaultsPrintEveryPageOnce)
{
    const Clock::time_point start = Clock::now();
    // A serial line's pace (460800 baud) keeps a page on its way for a good
    // part of a second, so the faults fall inside pages.
    std::vector<std::unique_ptr<SimProcess>> printers;
    for (int i = 0; i < kPrinters; i++)
        printers.push_back(std::make_unique<SimProcess>(i == kPrinters - 1, std::vector<std::string>{"--baud", "460800"}));
    TempDir logs;
    const std::string logFile = logs.file("app.log");
    AppServer server({"-o", "log-level=info", "-o", "log-file=" + logFile, "-o", "log-max-size=256k"});
    for (int i = 0; i < kPrinters; i++)
        server.addPrinter("P" + std::to_string(i), printers[i]->uri());

    std::vector<std::string> documents;
    std::map<int, std::vector<uint8_t>> expected;  // by page height: the filter's page as the printer writes it
    for (int job = 0; job < kJobs; job++) {
        std::vector<PwgPage> pages;
        for (int page = 0; page < 1 + job % 3; page++)
            pages.push_back(pwgPage(PwgType::sgray8, 1200, static_cast<unsigned>(pageHeight(job, page)), "ramp"));
        documents.push_back(server.dir().file("job-" + std::to_string(job) + ".pwg"));
        writePwg(documents.back(), pages);
        const std::vector<emulator::Page> filtered =
            decodePages(filterStream(documents.back(), "Darkness=8 PrintSpeed=5 PrintMode=5"));
        ASSERT_EQ(filtered.size(), pages.size());
        for (int page = 0; page < 1 + job % 3; page++) {
            std::string error;
            ASSERT_TRUE(emulator::encodePagePng(filtered[page], expected[pageHeight(job, page)], error)) << error;
        }
    }
    // Where the server stands once it has printed on every printer.
    const std::string first = server.dir().file("warm-up.pwg");
    writePwg(first, {pwgPage(PwgType::black1, 320, 20, "text")});
    for (int i = 0; i < kPrinters; i++) {
        const std::string name = "P" + std::to_string(i);
        ASSERT_EQ(server.waitForJob(name, printJob(server, name, first, "image/pwg-raster")), "completed");
    }
    const pid_t pid = server.pid();
    const long rssBefore = procStatusKb(pid, "VmRSS");
    const int filesBefore = openFileCount(pid);
    const Clock::time_point loadStart = Clock::now();

    std::atomic<bool> jobsDone{false};
    std::array<std::atomic<int>, kFaultKinds> faults{};
    std::vector<std::string> faultErrors(kPrinters);
    std::vector<std::thread> schedules;
    // The TCP printer (the last) begins with a stall.
    const int firstFault[kPrinters] = {paper, disconnect, stall};
    for (int i = 0; i < kPrinters; i++)
        schedules.emplace_back(faultSchedule, std::ref(*printers[i]), firstFault[i], i == kPrinters - 1,
                               std::cref(jobsDone), std::ref(faults), std::ref(faultErrors[i]));

    std::vector<std::vector<std::pair<std::string, int>>> sent(kClients);
    std::vector<std::string> refusals(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++)
        clients.emplace_back([&, c] {
            for (int k = 0; k < kJobsPerClient; k++) {
                const int job = c * kJobsPerClient + k;
                const std::string printer = "P" + std::to_string(job % kPrinters);
                try {
                    sent[c].push_back({printer, printJob(server, printer, documents[job], "image/pwg-raster",
                                                         {kDiffusion})});
                } catch (const std::exception &e) {
                    refusals[c] += e.what();
                }
            }
        });
    for (std::thread &client : clients)
        client.join();
    for (int c = 0; c < kClients; c++)
        EXPECT_EQ(sent[c].size(), static_cast<size_t>(kJobsPerClient)) << refusals[c];
    for (int c = 0; c < kClients; c++)
        for (const auto &[printer, id] : sent[c])
            EXPECT_EQ(server.waitForJob(printer, id, 300), "completed") << printer << " job " << id;
    jobsDone = true;
    for (std::thread &schedule : schedules)
        schedule.join();
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    for (int i = 0; i < kPrinters; i++)
        EXPECT_EQ(faultErrors[i], "") << "printer " << i;

    // Every page once and whole, its height telling which job and page it
    // is; each client's jobs in order on each printer.
    std::map<int, int> printed;
    std::map<std::pair<int, int>, int> lastJob;  // (printer, client) -> last job printed
    for (int i = 0; i < kPrinters; i++) {
        const std::vector<std::pair<uint32_t, uint32_t>> sizes = printers[i]->pageSizes();
        const std::vector<std::vector<uint8_t>> pngs = printers[i]->pages();
        ASSERT_EQ(pngs.size(), sizes.size()) << printers[i]->log();
        for (size_t n = 0; n < sizes.size(); n++) {
            const int height = static_cast<int>(sizes[n].second);
            if (height == 20)
                continue;  // the warm-up job
            printed[height]++;
            EXPECT_TRUE(expected.count(height) && pngs[n] == expected[height])
                << "printer " << i << "'s page " << n + 1 << " (" << sizes[n].first << " x " << height
                << ") is no job's page, or not whole";
            const int job = (height - 30) / 4;
            int &last = lastJob[{i, job / kJobsPerClient}];
            EXPECT_GE(job, last) << "printer " << i << " printed job " << job << " after job " << last;
            last = job;
        }
    }
    int pages = 0;
    for (int job = 0; job < kJobs; job++)
        for (int page = 0; page < 1 + job % 3; page++, pages++)
            EXPECT_EQ(printed[pageHeight(job, page)], 1) << "job " << job << " page " << page + 1;
    EXPECT_EQ(printed.size(), static_cast<size_t>(pages));

    const long rssAfter = procStatusKb(pid, "VmRSS");
    const int filesAfter = openFileCount(pid);
    const std::string log = readFile(logFile + ".O") + readFile(logFile);
    int injected = 0;
    std::string byKind;
    for (int kind = 0; kind < kFaultKinds; kind++) {
        injected += faults[kind];
        byKind += std::string(kind ? ", " : "") + kFaultNames[kind] + " " + std::to_string(faults[kind]);
    }
    std::printf("soak: %d jobs, %d pages on %d printers; %d faults (%s); the line given up and connected again "
                "%zu times (in the log kept)\n",
                kJobs, pages, kPrinters, injected, byKind.c_str(), occurrences(log, "Lost the printer in page"));
    std::printf("soak: server RSS %ld kB before, %ld kB after; %d open files before, %d after; log %lld bytes "
                "(cap %lld, %lld more rotated); %.1f s under load, %.1f s in all\n",
                rssBefore, rssAfter, filesBefore, filesAfter, static_cast<long long>(fileSize(logFile)),
                static_cast<long long>(kLogCap), static_cast<long long>(fileSize(logFile + ".O")), loadSeconds,
                std::chrono::duration<double>(Clock::now() - start).count());
    // Every kind of fault fell on the run.
    for (int kind = 0; kind < kFaultKinds; kind++)
        EXPECT_GE(faults[kind].load(), 1) << kFaultNames[kind];
#ifndef __SANITIZE_ADDRESS__
    // (A sanitizer's own memory would count.)
    EXPECT_LT(rssAfter - rssBefore, 10 * 1024);
#endif
    EXPECT_LE(filesAfter, filesBefore);
    EXPECT_LE(fileSize(logFile), kLogCap);
}

}  // namespace
}  // namespace quill::test
