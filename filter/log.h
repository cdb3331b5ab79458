// Diagnostic log of the filter: one timestamped line per call, flushed at once,
// so that the last job's story survives a crash of the filter.
#ifndef QUILL_FILTER_LOG_H
#define QUILL_FILTER_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUILL_PRINTF_LIKE(fmt, args)
#endif

// The open log, or NULL while no log is open.
extern FILE *pLogFile;

// Opens the job's log at the path fixed when the filter is built, emptying
// what the last job left. A log that cannot be opened is not an error: later
// lines are dropped. Lives with the filter's entry, not in the library.
void InitLog(void);

// Same as InitLog, at the given path. Returns 0 when the log is open, -1 otherwise.
int OpenLogFile(const char *path);

// Writes "YYYY-MM-DD hh:mm:ss " + message + "\r\n" in local time and flushes.
// Returns the length of the message part, or -1 when no log is open.
int WriteLog(const char *format, ...) QUILL_PRINTF_LIKE(1, 2);

// Closes the log; later WriteLog calls write nothing.
void CloseLog(void);

// Trace hooks of the protocol, transfer and imaging code: switched off, they
// write nothing. rtPrintf returns 0.
int rtPrintf(const char *format, ...) QUILL_PRINTF_LIKE(1, 2);
void my_debug(const char *text);

#ifdef __cplusplus
}
#endif

#endif
