// The server's log, bounded whatever happens. PAPPL 1.3 writes each line
// with one write() to a descriptor of its own (standard error, or the log
// file it opens), with no way for an application to take the lines, and its
// own rotation deadlocks. So that descriptor and standard error are made a
// pipe that a thread of this file reads: a line repeated in a row is
// written once, then "last message repeated N times"; a log file that
// reaches its limit is renamed PATH.O (the one previous file kept) and
// started again.
#ifndef QUILL_PRINTER_APP_APP_LOG_H
#define QUILL_PRINTER_APP_APP_LOG_H

#include <cstddef>
#include <string>

namespace quill::app {

// The log file's limit when none is given.
constexpr size_t kDefaultLogLimit = size_t{1} << 20;

// The collapsing and the limit, apart from pipes and threads: lines in,
// text out through write.
class LogWriter {
public:
    // Writes to the file at path (0600, appended to), renamed to path.O
    // when it would pass maxBytes; or, with fd >= 0 and no path, to fd
    // with no limit.
    static bool openFile(const std::string &path, size_t maxBytes, LogWriter &writer, std::string &error);
    static LogWriter toDescriptor(int fd);
    LogWriter() = default;
    LogWriter(LogWriter &&other) noexcept;
    LogWriter &operator=(LogWriter &&other) noexcept;
    ~LogWriter();

    // One line, without its newline.
    void line(const std::string &text);
    // Writes the count of repeats held back, if any.
    void flushRepeats();
    // True while repeats have been held back for at least seconds.
    bool repeatsOlderThan(double seconds) const;
    // The file opened again by its name (after an outside rotation).
    void reopen();
    // The file written, or -1.
    int descriptor() const { return fd_; }

private:
    void write(const std::string &text);
    void rotate();

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string path_;
    size_t maxBytes_ = 0;
    size_t size_ = 0;
    std::string last_;      // the last line written, without its time
    char lastLevel_ = 'I';
    size_t repeats_ = 0;
    double repeatsSince_ = 0;
};

// Makes standard error the pipe and starts the thread: lines go to path,
// or to the standard error it replaces when path is null, "-" or empty.
// False with error set when the file cannot be opened.
bool startLog(const char *path, size_t maxBytes, std::string &error);

// PAPPL given the log file itself (it shows the file on its web pages)
// opens it when the system is made; its descriptor is then made the pipe
// too. SIGHUP, which would make PAPPL open the file again, makes the thread
// reopen it instead (after an outside rotation): once PAPPL's loop has set
// its own handler.
void takeLogFileFromPappl();
void reopenLogOnHangup();

// Writes what the pipe still holds and gives standard error back. Before
// the process exits.
void stopLog();

}  // namespace quill::app

#endif
