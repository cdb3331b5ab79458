/*
 * Both trace hooks ignore their arguments and produce no output.
 */
#include "protocol/trace.h"

extern "C" {

int rtPrintf(const char *, ...)
{
    return 0;
}

void my_debug(const char *) {}

}  // extern "C"
