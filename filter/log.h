// Diagnostic log of the filter: one timestamped line per call, flushed at once,
// so that the last job's story survives a crash of the filter.
#ifndef QUILL_FILTER_LOG_H
#define QUILL_FILTER_LOG_H

#include <stdio.h>

#include "protocol/trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// The open log (stderr when its lines go to standard error), or NULL while no
// log is open.
extern FILE *pLogFile;

// Opens the job's log at the path fixed when the filter is built, emptying
// what the last job left. A log that cannot be opened is not an error: its
// lines go to standard error instead (see OpenLogFile). Lives with the
// filter's entry, not in the library.
void InitLog(void);

// Same as InitLog, at the given path. Returns 0 when the log file is open.
// Returns -1 when it is not: a missing or unwritable directory, or a path that
// is a symlink, a FIFO, a device, a directory or a file with a second hard
// link, none of which is followed, emptied or written. From then on each line
// goes to standard error as "DEBUG: " + message, without the time, where CUPS
// keeps it in its error_log; pLogFile is then stderr.
int OpenLogFile(const char *path);

// Writes "YYYY-MM-DD hh:mm:ss " + message + "\r\n" in local time and flushes;
// on standard error, one "DEBUG: " line per line of the message instead.
// Returns the length of the message part, or -1 when no log is open.
int WriteLog(const char *format, ...) QUILL_PRINTF_LIKE(1, 2);

// Closes the log; later WriteLog calls write nothing.
void CloseLog(void);

#ifdef __cplusplus
}
#endif

#endif
