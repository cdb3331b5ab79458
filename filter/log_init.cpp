// The log path is fixed per build: the shipped filter writes where CUPS keeps
// its logs, the test build writes into its own build tree.
#include "filter/log.h"

#ifndef QUILL_LOG_PATH
#define QUILL_LOG_PATH "/var/log/cups/QL38.log"
#endif

extern "C" void InitLog(void)
{
    OpenLogFile(QUILL_LOG_PATH);
}
