// CUPS cancels a job with SIGTERM, at any moment. Whatever the moment, the
// printer must get whole frames and whole pages: the filter finishes the page
// it is sending and stops reading. The job goes through pipes on both sides,
// read slowly, as a backend on a slow link reads it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/grey_pages.h"
#include "tests/support/raster_writer.h"
#include "tests/support/temp_dir.h"
#include "pages/printer_emulator.h"

namespace {

using namespace quill::test;

struct CancelledRun {
    int status = -1;  // -1: killed by a signal, -2: did not end by itself
    std::string out;
    size_t outAtSignal = 0;
};

// Runs the filter on raster, feeding it in pieces and reading its output in
// small reads; sends SIGTERM after `signalAt` rounds of the loop.
CancelledRun runAndCancel(const std::string &raster, int signalAt)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(in[1]);
        close(out[0]);
        execl(RASTERTOQUILL_TEST, "quill-queue", "1", "ann", "t", "1", "", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);

    CancelledRun run;
    size_t fed = 0;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int round = 0; std::chrono::steady_clock::now() < deadline; round++) {
        if (round == signalAt) {
            kill(pid, SIGTERM);
            signalled = true;
            run.outAtSignal = run.out.size();
        }
        // Until the signal the job's data keeps coming; after it, the input
        // stays open and idle, as when cupsd stops the filter ahead of it.
        if (!signalled && fed < raster.size()) {
            const ssize_t n = write(in[1], raster.data() + fed, std::min<size_t>(8192, raster.size() - fed));
            if (n > 0)
                fed += static_cast<size_t>(n);
            if (fed == raster.size())
                close(in[1]);
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            char buffer[2048];
            const ssize_t n = read(out[0], buffer, signalled ? sizeof buffer : 512);
            if (n == 0)
                break;
            if (n > 0)
                run.out.append(buffer, static_cast<size_t>(n));
        }
    }
    if (fed < raster.size())
        close(in[1]);
    close(out[0]);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.status = -2;
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(FilterCancel, EndsOnAWholeFrameAndAWholePage)
{
    TempDir dir;
    std::vector<GreyPage> pages;
    for (unsigned seed = 1; seed <= 4; seed++)
        pages.push_back({1200, 240, 1, greyNoise(1200, 240, seed)});
    writeGreyRaster(dir.file("job.ras"), pages);
    const std::string raster = readFile(dir.file("job.ras"));

    bool cutMidPage = false;
    for (int signalAt = 0; signalAt <= 200; signalAt += 8) {
        SCOPED_TRACE("SIGTERM at round " + std::to_string(signalAt));
        const CancelledRun run = runAndCancel(raster, signalAt);
        ASSERT_NE(run.status, -2) << "the filter did not end by itself";
        // A signal before the filter has set up its handler ends it at once,
        // before it has written anything.
        if (run.status == -1) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        ASSERT_EQ(run.status, 0);

        std::vector<quill::emulator::Frame> frames;
        std::vector<quill::emulator::Page> printed;
        std::string error;
        ASSERT_TRUE(quill::emulator::parseFrames(reinterpret_cast<const uint8_t *>(run.out.data()), run.out.size(),
                                                 frames, error))
            << error;
        ASSERT_TRUE(quill::emulator::replay(frames, printed, error)) << error;
        if (!frames.empty()) {
            EXPECT_EQ(frames.back().group << 8 | frames.back().command, 0x508) << "the last frame is the feed";
        }
        for (const auto &page : printed)
            EXPECT_EQ(page.feeds.size(), 1u);
        // Output that went on after the signal: it landed while a page's
        // frames were on their way, and they were finished.
        if (run.outAtSignal < run.out.size())
            cutMidPage = true;
    }
    EXPECT_TRUE(cutMidPage) << "no signal arrived while a page was being written";
}

}  // namespace
