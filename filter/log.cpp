#include "filter/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

extern "C" {

FILE *pLogFile = nullptr;

}  // extern "C"

namespace {

// Opens path for the log without ever following a symlink, creating it 0600
// (it holds user names and job titles), and empties it only once it is known
// to be a plain file of its own: the filter may run as root, and whatever sits
// at the path (a link to another file, a FIFO, a device, a directory) must
// stay untouched. O_NONBLOCK keeps a FIFO from holding the job; it is cleared
// again before the first line. Returns the descriptor, or -1.
int openPlainLogFile(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    // A second hard link would let the truncation empty a file elsewhere.
    bool plain = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    if (!plain || ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The message as printf expands it; its length is the logged character count.
std::string formatMessage(const char *format, va_list args)
{
    va_list sizing;
    va_copy(sizing, args);
    int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length <= 0)
        return {};
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), static_cast<size_t>(length));
}

// CUPS reads a filter's standard error line by line and takes the prefix of
// each line as its level. So every piece of the message between line breaks
// becomes its own "DEBUG: " line, empty pieces (a message ending in "\r\n")
// are dropped, and no text of the job (a title holding "\nERROR: ") can start
// a line of another level. One write per message keeps its lines together.
void writeDebugLines(const std::string &message)
{
    std::string lines;
    size_t start = 0;
    while (start <= message.size()) {
        size_t end = message.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = message.size();
        if (end > start)
            lines.append("DEBUG: ").append(message, start, end - start).append("\n");
        start = end + 1;
    }
    if (!lines.empty()) {
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

extern "C" {

int OpenLogFile(const char *path)
{
    CloseLog();
    int fd = openPlainLogFile(path);
    if (fd >= 0) {
        pLogFile = fdopen(fd, "w+");
        if (pLogFile)
            return 0;
        close(fd);
    }
    // No log file: the lines still reach whoever looks, through CUPS's own log.
    pLogFile = stderr;
    return -1;
}

int WriteLog(const char *format, ...)
{
    if (!pLogFile)
        return -1;

    if (pLogFile == stderr) {
        va_list args;
        va_start(args, format);
        std::string message = formatMessage(format, args);
        va_end(args);
        writeDebugLines(message);
        return static_cast<int>(message.size());
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::fprintf(pLogFile, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);

    va_list args;
    va_start(args, format);
    int written = std::vfprintf(pLogFile, format, args);
    va_end(args);

    std::fputs("\r\n", pLogFile);
    std::fflush(pLogFile);
    return written;
}

void CloseLog(void)
{
    if (pLogFile && pLogFile != stderr)
        std::fclose(pLogFile);
    pLogFile = nullptr;
}

}  // extern "C"
