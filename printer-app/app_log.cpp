/*
 * Routes standard error, and with it PAPPL's log lines, through a pipe that a detached thread
 * reads and hands line by line to a LogWriter, which collapses identical consecutive lines and
 * keeps the log file under its limit. startLog must run first: it opens the writer, saves the old
 * standard error and makes descriptor 2 the pipe's writing end. takeLogFileFromPappl then points
 * PAPPL's own descriptor on the file at the pipe as well. The thread reopens the file after SIGHUP
 * once reopenLogOnHangup has set the handler, and stopLog gives standard error back and waits up
 * to two seconds for the thread to drain.
 */
#include "printer-app/app_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace quill::app {

namespace {

// Longer lines are cut (PAPPL's own lines stop at 2 KB).
constexpr size_t kMaxLine = 4096;
// Repeats are counted in the log at least this often, and once lines stop.
constexpr double kRepeatReport = 30.0, kIdleReport = 1.0;

// Monotonic time, so the age of a run of repeats is not shifted when the wall clock changes.
double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// PAPPL's line start: "E [2024-01-31T12:00:00.000Z] ".
constexpr size_t kPrefix = 29;

// Checks only the fixed punctuation at offsets 1, 2, 27 and 28 of the 29-byte prefix; the digits
// of the time are not checked.
bool hasPrefix(const std::string &text)
{
    return text.size() >= kPrefix && text[1] == ' ' && text[2] == '[' && text[27] == ']' && text[28] == ' ';
}

// Builds the same 29-byte form from the UTC wall clock with milliseconds, so repeat reports look
// like PAPPL's own lines.
std::string prefix(char level)
{
    timeval t{};
    gettimeofday(&t, nullptr);
    tm date{};
    gmtime_r(&t.tv_sec, &date);
    char out[96];
    std::snprintf(out, sizeof out, "%c [%04d-%02d-%02dT%02d:%02d:%02d.%03dZ] ", level, date.tm_year + 1900,
                  date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec,
                  static_cast<int>(t.tv_usec / 1000));
    return out;
}

int openLogFile(const std::string &path, int extra)
{
    // O_NOFOLLOW refuses a symbolic link at the path; mode 0600 applies only when the file is
    // created.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | extra, 0600);
}

}  // namespace

bool LogWriter::openFile(const std::string &path, size_t maxBytes, LogWriter &writer, std::string &error)
{
    const int fd = openLogFile(path, 0);
    struct stat info{};
    if (fd < 0 || fstat(fd, &info) != 0) {
        error = "cannot open the log file " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    // Built in a temporary and moved in, so writer is untouched when opening fails; size_ starts
    // at the file's current size, so bytes already in it count toward the limit.
    LogWriter opened;
    opened.fd_ = fd;
    opened.ownsFd_ = true;
    opened.path_ = path;
    opened.maxBytes_ = maxBytes;
    opened.size_ = static_cast<size_t>(info.st_size);
    writer = std::move(opened);
    return true;
}

// With no path, write never rotates or cuts, and with ownsFd_ false the destructor leaves fd open.
LogWriter LogWriter::toDescriptor(int fd)
{
    LogWriter writer;
    writer.fd_ = fd;
    return writer;
}

LogWriter::LogWriter(LogWriter &&other) noexcept
{
    *this = std::move(other);
}

LogWriter &LogWriter::operator=(LogWriter &&other) noexcept
{
    if (this != &other) {
        // Our own descriptor is closed before the other's is taken; other is left not owning, so
        // its destructor does not close the moved descriptor.
        if (ownsFd_ && fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        ownsFd_ = other.ownsFd_;
        path_ = std::move(other.path_);
        maxBytes_ = other.maxBytes_;
        size_ = other.size_;
        last_ = std::move(other.last_);
        lastLevel_ = other.lastLevel_;
        repeats_ = other.repeats_;
        repeatsSince_ = other.repeatsSince_;
        other.fd_ = -1;
        other.ownsFd_ = false;
    }
    return *this;
}

LogWriter::~LogWriter()
{
    if (ownsFd_ && fd_ >= 0)
        close(fd_);
}

void LogWriter::line(const std::string &text)
{
    // Lines are the same when all but their time is.
    const bool stamped = hasPrefix(text);
    // The level byte is kept and the time dropped: "E [..] x" keys as "Ex", so two errors
    // differing only in time match, but a warning and an error with the same text do not.
    std::string key = stamped ? text[0] + text.substr(kPrefix) : text;
    if (!last_.empty() && key == last_) {
        // The window starts at the first repeat; after 30 s the count is written and reset, and
        // the next repeat starts a new window.
        if (repeats_++ == 0)
            repeatsSince_ = now();
        if (now() - repeatsSince_ >= kRepeatReport)
            flushRepeats();
        return;
    }
    // A different line first writes the held count, so the count comes before the new line.
    flushRepeats();
    last_ = std::move(key);
    // Unstamped lines give their repeat report level 'I'.
    lastLevel_ = stamped ? text[0] : 'I';
    write(text.substr(0, kMaxLine) + "\n");
}

void LogWriter::flushRepeats()
{
    if (repeats_ == 0)
        return;
    write(prefix(lastLevel_) + "last message repeated " + std::to_string(repeats_) +
          (repeats_ == 1 ? " time\n" : " times\n"));
    repeats_ = 0;
}

bool LogWriter::repeatsOlderThan(double seconds) const
{
    return repeats_ > 0 && now() - repeatsSince_ >= seconds;
}

void LogWriter::write(const std::string &text)
{
    std::string out = text;
    // The file's own size: PAPPL writes its first line itself, and an
    // outside rotation may truncate it.
    struct stat info{};
    if (fd_ >= 0 && !path_.empty() && fstat(fd_, &info) == 0)
        size_ = static_cast<size_t>(info.st_size);
    if (!path_.empty() && maxBytes_ > 0) {
        // size_ > 0 means an empty file is never rotated; a line longer than the whole limit is
        // cut instead. Example: limit 1000, size 900, 200-byte line: rotate, size 0, 200 bytes
        // written.
        if (size_ > 0 && size_ + out.size() > maxBytes_)
            rotate();
        if (out.size() > maxBytes_)
            out.resize(maxBytes_);
    }
    size_t done = 0;
    // Partial writes continue; an error other than EINTR drops the rest, and size_ counts only
    // bytes actually written.
    while (fd_ >= 0 && done < out.size()) {
        const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    size_ += done;
}

void LogWriter::reopen()
{
    // A writer with no path keeps its descriptor; if the open fails, fd_ is -1 and lines are
    // dropped until the next reopen.
    if (path_.empty())
        return;
    if (fd_ >= 0)
        close(fd_);
    fd_ = openLogFile(path_, 0);
    struct stat info{};
    size_ = fd_ >= 0 && fstat(fd_, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

void LogWriter::rotate()
{
    if (fd_ >= 0)
        close(fd_);
    const std::string previous = path_ + ".O";
    // Any earlier .O file is replaced; O_TRUNC restarts the file even when the rename failed.
    std::rename(path_.c_str(), previous.c_str());
    fd_ = openLogFile(path_, O_TRUNC);
    size_ = 0;
}

namespace {

// The pipe's reading end and its thread's state, for the life of the
// process (the thread is detached: it may outlive main's objects).
struct LogPipe {
    int readFd = -1;
    int savedStderr = -1;
    LogWriter writer;
    bool toFile = false;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

// Set once by startLog and never freed, since the detached thread keeps using it.
LogPipe *logPipe = nullptr;
std::atomic<bool> hungUp{false};

void onHangup(int)
{
    // The handler only sets a flag; the thread reopens the file at its next wake-up, within about
    // a second.
    hungUp.store(true);
}

void readPipe(LogPipe *pipe)
{
    std::string pending;
    // A burst is taken in pieces: every page of this thread's stack that a
    // read once fills stays resident for the life of the process.
    char buffer[4096];
    for (;;) {
        pollfd ready{pipe->readFd, POLLIN, 0};
        // The one-second timeout lets the thread see SIGHUP and flush idle repeats without any
        // input.
        const int polled = poll(&ready, 1, 1000);
        if (polled < 0 && errno == EINTR)
            continue;
        if (hungUp.exchange(false))
            pipe->writer.reopen();
        if (polled == 0) {
            if (pipe->writer.repeatsOlderThan(kIdleReport))
                pipe->writer.flushRepeats();
            continue;
        }
        const ssize_t n = read(pipe->readFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero means every writing end is closed, which ends the thread.
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++) {
            if (buffer[i] == '\n') {
                pipe->writer.line(pending);
                pending.clear();
            } else if (pending.size() < kMaxLine) {
                pending += buffer[i];
            }
        }
    }
    // A last line that has no newline is still written.
    if (!pending.empty())
        pipe->writer.line(pending);
    pipe->writer.flushRepeats();
    std::lock_guard<std::mutex> lock(pipe->mutex);
    pipe->finished = true;
    pipe->ended.notify_all();
}

}  // namespace

bool startLog(const char *path, size_t maxBytes, std::string &error)
{
    if (logPipe)
        return true;
    auto *pipe = new LogPipe;
    // Saved above descriptor 2 with close-on-exec; it is the output when there is no file, and
    // stopLog restores it.
    pipe->savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const bool toFile = path && *path && std::strcmp(path, "-") != 0;
    pipe->toFile = toFile;
    if (toFile) {
        if (!LogWriter::openFile(path, maxBytes, pipe->writer, error)) {
            if (pipe->savedStderr >= 0)
                close(pipe->savedStderr);
            delete pipe;
            return false;
        }
    } else {
        pipe->writer = LogWriter::toDescriptor(pipe->savedStderr);
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        error = std::string("cannot make the log's pipe: ") + std::strerror(errno);
        if (pipe->savedStderr >= 0)
            close(pipe->savedStderr);
        delete pipe;
        return false;
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    pipe->readFd = ends[0];
    // dup2 clears close-on-exec on descriptor 2, so child processes also write into the pipe.
    dup2(ends[1], 2);
    close(ends[1]);
    logPipe = pipe;
    std::thread(readPipe, pipe).detach();
    return true;
}

void takeLogFileFromPappl()
{
    struct stat ours{};
    if (!logPipe || !logPipe->toFile || fstat(logPipe->writer.descriptor(), &ours) != 0)
        return;
    // PAPPL keeps its descriptor to itself: it is the other one open on the
    // same file.
    const long last = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < last; fd++) {
        struct stat info{};
        if (fd == logPipe->writer.descriptor() || fd == logPipe->readFd || fd == logPipe->savedStderr ||
            fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != ours.st_dev || info.st_ino != ours.st_ino)
            continue;
        // The pipe's writing end takes over PAPPL's descriptor number, so PAPPL's writes pass
        // through the thread; close-on-exec is set again because dup2 clears it.
        dup2(2, fd);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

void reopenLogOnHangup()
{
    struct sigaction hangup{};
    hangup.sa_handler = onHangup;
    sigemptyset(&hangup.sa_mask);
    hangup.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &hangup, nullptr);
}

void stopLog()
{
    LogPipe *pipe = logPipe;
    if (!pipe)
        return;
    // The last writer gone, the thread writes what is left and ends.
    if (pipe->savedStderr >= 0)
        dup2(pipe->savedStderr, 2);
    else
        close(2);
    std::unique_lock<std::mutex> lock(pipe->mutex);
    // Returns after at most 2 s, whether or not the thread has finished.
    pipe->ended.wait_for(lock, std::chrono::seconds(2), [pipe] { return pipe->finished; });
}

}  // namespace quill::app
