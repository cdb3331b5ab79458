// Load with faults: three software printers (two on pseudo-terminals, one
// over TCP), 100 jobs of one to three pages from four clients at once, and
// the printers running out of paper and opening their lids all the while. Every job completes, every page
// arrives whole exactly once and each client's jobs to a printer in order;
// the server's memory, log and open files end where they started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "tests/printer-app/app_server.h"
#include "tests/printer-app/print_job.h"
#include "tests/printer-app/printer_faults.h"
#include "tests/printer-app/pwg_pages.h"
#include "tests/support/proc_status.h"
#include "tests/support/temp_dir.h"

namespace quill::test {
namespace {

constexpr int kPrinters = 3, kClients = 4, kJobsPerClient = 25;

off_t fileSize(const std::string &path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Job j's page p is 30 + 4 j + p lines high: every page of the run tells
// which it is.
int pageHeight(int job, int page)
{
    return 30 + 4 * job + page;
}

TEST(PrinterAppSoak, HundredJobsWithFaultsPrintEveryPageOnce)
{
    std::vector<std::unique_ptr<PrinterThread>> printers;
    for (int i = 0; i < kPrinters; i++)
        printers.push_back(
            std::make_unique<PrinterThread>(i == kPrinters - 1 ? Transport::tcp : Transport::pty, sim::Profile{}));
    TempDir logs;
    const std::string logFile = logs.file("app.log");
    AppServer server({"-o", "log-level=info", "-o", "log-file=" + logFile, "-o", "log-max-size=256k"});
    for (int i = 0; i < kPrinters; i++)
        server.addPrinter("P" + std::to_string(i), printers[i]->uri());

    std::vector<std::string> documents;
    for (int job = 0; job < kClients * kJobsPerClient; job++) {
        std::vector<PwgPage> pages;
        for (int page = 0; page < 1 + job % 3; page++)
            pages.push_back(pwgPage(PwgType::sgray8, 1200, static_cast<unsigned>(pageHeight(job, page)), "ramp"));
        documents.push_back(server.dir().file("job-" + std::to_string(job) + ".pwg"));
        writePwg(documents.back(), pages);
    }
    // Where the server stands once it has printed on every printer.
    std::vector<std::pair<std::string, int>> warmUp;
    const std::string first = server.dir().file("warm-up.pwg");
    writePwg(first, {pwgPage(PwgType::black1, 320, 20, "text")});
    for (int i = 0; i < kPrinters; i++) {
        const std::string name = "P" + std::to_string(i);
        ASSERT_EQ(server.waitForJob(name, printJob(server, name, first, "image/pwg-raster")), "completed");
    }
    const pid_t pid = server.pid();
    const long rssBefore = procStatusKb(pid, "VmRSS");
    const int filesBefore = openFileCount(pid);

    std::atomic<bool> clientsDone{false};
    std::thread faults([&] {
        // Round the printers: paper out or lid open at the host's next
        // bytes, fixed a moment later.
        for (int step = 0; !clientsDone; step++) {
            PrinterThread &printer = *printers[step % kPrinters];
            printer.addFault(faultNow(step / kPrinters % 2 ? sim::FaultKind::lidOpen : sim::FaultKind::paperOut));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            fixPrinter(printer);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<std::vector<std::pair<std::string, int>>> sent(kClients);
    std::vector<std::string> refusals(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++)
        clients.emplace_back([&, c] {
            for (int k = 0; k < kJobsPerClient; k++) {
                const int job = c * kJobsPerClient + k;
                const std::string printer = "P" + std::to_string(job % kPrinters);
                try {
                    sent[c].push_back({printer, printJob(server, printer, documents[job], "image/pwg-raster")});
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
    clientsDone = true;
    faults.join();
    // The faults left are fixed; nothing is printing.
    for (auto &printer : printers)
        fixPrinter(*printer);

    // Every page once: by its height, which job and page it is.
    std::map<int, int> printed;
    std::map<std::pair<int, int>, int> lastJob;  // (printer, client) -> last job printed
    for (int i = 0; i < kPrinters; i++)
        for (const emulator::Page &page : printers[i]->pages()) {
            if (page.height == 20)
                continue;  // the warm-up job
            printed[static_cast<int>(page.height)]++;
            const int job = (static_cast<int>(page.height) - 30) / 4;
            int &last = lastJob[{i, job / kJobsPerClient}];
            EXPECT_GE(job, last) << "printer " << i << " printed job " << job << " after job " << last;
            last = job;
        }
    int pages = 0;
    for (int job = 0; job < kClients * kJobsPerClient; job++)
        for (int page = 0; page < 1 + job % 3; page++, pages++)
            EXPECT_EQ(printed[pageHeight(job, page)], 1) << "job " << job << " page " << page + 1;
    EXPECT_EQ(printed.size(), static_cast<size_t>(pages));

    const long rssAfter = procStatusKb(pid, "VmRSS");
    const int filesAfter = openFileCount(pid);
    std::printf("server RSS %ld kB before, %ld kB after; %d open files before, %d after; log %lld bytes\n", rssBefore,
                rssAfter, filesBefore, filesAfter, static_cast<long long>(fileSize(logFile)));
#ifndef __SANITIZE_ADDRESS__
    // (A sanitizer's own memory would count.)
    EXPECT_LT(rssAfter - rssBefore, 10 * 1024);
#endif
    EXPECT_LE(filesAfter, filesBefore);
    EXPECT_LE(fileSize(logFile), 256 * 1024);
}

}  // namespace
}  // namespace quill::test
