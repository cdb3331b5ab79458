/*
 * Renders a PDF or PostScript file to grey pages by running Ghostscript as a child process, and
 * prints each page as a picture through the raster callbacks. startGhostscript forks gs with its
 * page output on a pipe and its messages in a temporary file. GsOutput reads that pipe with a
 * time-out between reads, and RenderedRows hands each page's rows to picturePage. Every copy runs
 * a Ghostscript of its own over the whole file, and each start must be followed by endGhostscript,
 * which reaps the child and turns its exit and messages into the reason a job is refused.
 */
#include "printer-app/pdf_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pictures/picture_page.h"
#include "pictures/picture_rows.h"
#include "printer-app/picture_job.h"
#include "printer-app/printer_profile.h"
#include "printer-app/raster_job.h"

namespace quill::app {

namespace {

// Ghostscript's bounds: its address space, its processor time, its
// messages, and how long it may give nothing while the page is waited for.
constexpr rlim_t kRenderMemory = rlim_t{1} << 30;
constexpr rlim_t kRenderSeconds = 300;
// A wall-clock bound, unlike kRenderSeconds: poll waits this long before each refill, so a
// Ghostscript that is slow but keeps writing is never stopped by it.
constexpr int kSilenceSeconds = 60;
constexpr rlim_t kMessageBytes = rlim_t{1} << 20;

// A page as Ghostscript's pgmraw device writes it on its output, read as it
// comes: "P5 W H 255", then W x H grey bytes.
class GsOutput {
public:
    explicit GsOutput(int fd) : fd_(fd) {}

    // Exactly size bytes; false at the end of the output, on a time-out
    // (timedOut) or an error.
    bool read(uint8_t *out, size_t size)
    {
        while (size > 0) {
            // The buffer is refilled only when drained, so one fill of up to 64 KiB serves many
            // one-byte header reads and several rows.
            if (at_ == end_ && !fill())
                return false;
            const size_t n = std::min(size, end_ - at_);
            std::memcpy(out, buffer_ + at_, n);
            at_ += n;
            out += n;
            size -= n;
        }
        return true;
    }
    // The next page's size; false when the output ends (or is no page).
    bool pageHeader(size_t &width, size_t &height)
    {
        std::string words[4];
        for (std::string &word : words) {
            uint8_t c = ' ';
            // c starts as a space so the first byte is read inside this loop; a '#' starts a
            // comment that is skipped through its newline.
            while (std::isspace(c) || c == '#') {
                if (c == '#')  // a comment, to the end of its line
                    while (c != '\n')
                        if (!read(&c, 1))
                            return false;
                if (!read(&c, 1))
                    return false;
            }
            // The whitespace byte that ends a word is consumed here; after "255" that is the
            // single separator before the pixels, so the next read starts at the first grey byte.
            while (!std::isspace(c) && word.size() < 16) {
                word += static_cast<char>(c);
                if (!read(&c, 1))
                    return false;
            }
        }
        if (words[0] != "P5" || words[3] != "255")
            return false;
        // strtoul gives 0 for a word that is not a number, and the check below then refuses it as
        // no page.
        width = std::strtoul(words[1].c_str(), nullptr, 10);
        height = std::strtoul(words[2].c_str(), nullptr, 10);
        return width > 0 && height > 0;
    }
    bool timedOut() const { return timedOut_; }

private:
    bool fill()
    {
        pollfd ready{fd_, POLLIN, 0};
        // A time-out returns 0 and marks the output timed out; the caller then kills Ghostscript
        // instead of waiting for its exit.
        const int waited = poll(&ready, 1, kSilenceSeconds * 1000);
        if (waited == 0) {
            timedOut_ = true;
            return false;
        }
        // When a signal interrupts the poll or the read, the fill starts again with the full wait.
        if (waited < 0 && errno == EINTR)
            return fill();
        const ssize_t n = waited > 0 ? ::read(fd_, buffer_, sizeof buffer_) : -1;
        if (n < 0 && errno == EINTR)
            return fill();
        if (n <= 0)
            return false;
        at_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
    }
    int fd_;
    uint8_t buffer_[65536];
    size_t at_ = 0, end_ = 0;
    bool timedOut_ = false;
};

// One rendered page as rows for picturePage.
class RenderedRows : public pictures::PictureRows {
public:
    RenderedRows(GsOutput &output, size_t width, size_t height) : output_(output)
    {
        width_ = width;
        height_ = height;
    }
    bool next(uint8_t *grey, std::string &error) override
    {
        if (output_.read(grey, width_))
            return true;
        // Both a time-out and an early end make read return false, so timedOut tells them apart.
        error = output_.timedOut() ? "Ghostscript gave nothing for a minute and was stopped"
                                   : "Ghostscript stopped in the middle of a page";
        return false;
    }

private:
    GsOutput &output_;
};

struct Ghostscript {
    pid_t pid = -1;
    int output = -1;
    std::FILE *messages = nullptr;  // its standard error
};

Ghostscript startGhostscript(const char *path, size_t width, size_t height, int dpi)
{
    Ghostscript gs;
    int out[2];
    // Messages go to a file, not a second pipe, so Ghostscript never blocks on messages nobody
    // reads while its pages are read; they are read back only when it fails.
    gs.messages = std::tmpfile();
    if (!gs.messages || pipe(out) != 0)
        return gs;
    const std::string size = "-g" + std::to_string(width) + "x" + std::to_string(height);
    const std::string resolution = "-r" + std::to_string(dpi);
    gs.pid = fork();
    if (gs.pid == 0) {
        // Standard input is /dev/null so Ghostscript cannot wait for input, and every descriptor
        // from 3 up to 1023 is closed so the child keeps no copy of the pipe's write end or of the
        // parent's other descriptors.
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(out[1], 1);
        dup2(fileno(gs.messages), 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        const rlimit memory{kRenderMemory, kRenderMemory}, cpu{kRenderSeconds, kRenderSeconds};
        // Its messages go to a file: bounded too (a document may write to
        // %stderr in a loop).
        const rlimit messages{kMessageBytes, kMessageBytes};
        setrlimit(RLIMIT_AS, &memory);
        setrlimit(RLIMIT_CPU, &cpu);
        setrlimit(RLIMIT_FSIZE, &messages);
        execlp("gs", "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-dNumRenderingThreads=1",
               "-dMaxBitmap=50000000", "-sDEVICE=pgmraw", resolution.c_str(), size.c_str(), "-dFIXEDMEDIA",
               "-dPDFFitPage", "-dPSFitPage", "-sOutputFile=-", "-f", path, static_cast<char *>(nullptr));
        _exit(127);
    }
    // The parent closes its write end so the pipe reaches its end once Ghostscript exits;
    // otherwise the reader would wait out the silence time-out.
    close(out[1]);
    gs.output = out[0];
    if (gs.pid < 0) {
        close(gs.output);
        gs.output = -1;
    }
    return gs;
}

// Stops Ghostscript (when it still runs) and says why it failed, or "".
std::string endGhostscript(Ghostscript &gs, bool stop)
{
    // The read end is closed before the wait, so a Ghostscript that is still writing gets a broken
    // pipe instead of blocking on a full pipe while waitpid waits for it.
    if (gs.output >= 0)
        close(gs.output);
    int status = 0;
    if (gs.pid > 0) {
        if (stop)
            kill(gs.pid, SIGKILL);
        while (waitpid(gs.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::string why;
    // A reason is given only when Ghostscript ended on its own and did not exit with 0; a
    // Ghostscript killed here gets "", because the caller already knows why.
    if (gs.pid > 0 && !stop && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        char line[256] = {};
        std::rewind(gs.messages);
        // Its first line that says something.
        while (std::fgets(line, sizeof line, gs.messages)) {
            line[std::strcspn(line, "\r\n")] = 0;
            // Reading goes on past the first non-empty line, but only that line is kept.
            if (*line && !why.size())
                why = line;
        }
        if (WIFSIGNALED(status))
            why = "Ghostscript was stopped (signal " + std::to_string(WTERMSIG(status)) + ": a limit of its memory, "
                  "time or messages)" + (why.empty() ? "" : ": " + why);
        else
            why = "Ghostscript cannot read it" + (why.empty() ? "" : ": " + why);
    }
    if (gs.messages)
        std::fclose(gs.messages);
    return why;
}

}  // namespace

bool ghostscriptFound()
{
    static const bool found = [] {
        const char *path = std::getenv("PATH");
        // Without PATH, /usr/bin and /bin are searched; empty entries are skipped by the end >
        // start test.
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        // start <= size lets the last entry be checked. For "/a:/b", "/a/gs" is checked first and
        // start becomes 3; then "/b/gs" is checked and start becomes 6, which ends the loop.
        while (start <= dirs.size()) {
            const size_t end = std::min(dirs.find(':', start), dirs.size());
            const std::string file = dirs.substr(start, end - start) + "/gs";
            if (end > start && access(file.c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }();
    return found;
}

bool printPageDescription(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, const char *path)
{
    options->header = picturePageHeader(options->header, static_cast<unsigned>(headDotsOf(papplJobGetPrinter(job))));
    const size_t pageWidth = options->header.cupsWidth, pageHeight = options->header.cupsHeight;
    if (pageWidth == 0 || pageHeight == 0) {
        refuseDocument(job, "the job's media has no size");
        return false;
    }
    // Each copy renders the whole file again, so 2 copies of a 3-page file print pages 1, 2, 3, 1,
    // 2, 3, numbered 1 to 6 by page.
    const int copies = std::max(1, options->copies);
    bool started = false, printed = true;
    unsigned page = 0;
    for (int copy = 0; copy < copies && printed && !papplJobIsCanceled(job); copy++) {
        Ghostscript gs = startGhostscript(path, pageWidth, pageHeight, static_cast<int>(options->header.HWResolution[1]));
        if (gs.output < 0) {
            endGhostscript(gs, true);
            refuseDocument(job, "Ghostscript cannot be started");
            return false;
        }
        GsOutput output(gs.output);
        size_t width = 0, height = 0;
        unsigned pagesOfCopy = 0;
        std::string error;
        while (printed && !papplJobIsCanceled(job) && output.pageHeader(width, height)) {
            // The printer's job starts only when Ghostscript has given a first page, so a file it
            // cannot read is refused without asking for the printer.
            if (!started) {
                if (!rasterStartJob(job, options, device)) {
                    printed = false;
                    break;
                }
                started = true;
            }
            pagesOfCopy++;
            RenderedRows rows(output, width, height);
            printed = rasterStartPage(job, options, device, ++page);
            unsigned y = 0;
            pictures::PageLines lines;
            // picturePage fits the rendered page, at the size Ghostscript reported, onto the page,
            // and hands each line it makes to the raster callbacks at the next row y.
            lines.line = [&](const uint8_t *line) { rasterWriteLine(job, options, device, y++, line); };
            lines.stop = [&] { return papplJobIsCanceled(job); };
            if (printed && !pictures::picturePage(rows, pageWidth, pageHeight, lines, error))
                printed = false;
            else if (printed && !papplJobIsCanceled(job))
                printed = rasterEndPage(job, options, device, page);
        }
        const bool timedOut = output.timedOut();
        // Ghostscript is killed when it timed out, when printing failed or when the job was
        // cancelled; otherwise it is waited for so that its exit status can give a reason.
        std::string why = endGhostscript(gs, timedOut || !printed || papplJobIsCanceled(job));
        // Reasons rank as follows: a time-out, then Ghostscript's own reason, then a row error
        // from picturePage, then a file with no page. A cancel, or a failure in the raster
        // callbacks, refuses nothing here.
        if (timedOut)
            why = "Ghostscript gave nothing for a minute and was stopped";
        else if (!error.empty() && why.empty())
            why = error;
        else if (why.empty() && pagesOfCopy == 0 && printed && !papplJobIsCanceled(job))
            why = "Ghostscript found no page in it";
        if (!why.empty()) {
            refuseDocument(job, why);
            printed = false;
        }
    }
    // The printer's job is ended only when a first page started it.
    if (started)
        rasterEndJob(job, options, device);
    // The raster callbacks kept the count of pages printed; PAPPL adds one
    // for the file when this returns true.
    if (printed)
        papplJobSetImpressionsCompleted(job, -1);
    return printed;
}

}  // namespace quill::app
