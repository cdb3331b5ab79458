#include "filter/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

extern "C" {

FILE *pLogFile = nullptr;

int OpenLogFile(const char *path)
{
    CloseLog();
    // "w+": every job starts from an empty file, so the log tells only the last job.
    pLogFile = std::fopen(path, "w+");
    return pLogFile ? 0 : -1;
}

int WriteLog(const char *format, ...)
{
    if (!pLogFile)
        return -1;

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
    if (pLogFile) {
        std::fclose(pLogFile);
        pLogFile = nullptr;
    }
}

int rtPrintf(const char *, ...)
{
    return 0;
}

void my_debug(const char *) {}

}  // extern "C"
