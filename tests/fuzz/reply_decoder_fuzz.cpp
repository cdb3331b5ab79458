// The reply side on arbitrary bytes from the printer: frame hunting, length
// and CRC checks, deciphering, the inner header and every reply's JSON,
// through getJsonString as an application drives it. The first byte picks
// the download progress that the download replies report.
#include <cstdlib>

#include "protocol/frame.h"
#include "protocol/reply_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fileAllLength = data[0] & 1 ? 0 : 4096;
    fileCurrentLength = data[0];
    for (size_t i = 1; i < size; i++)
        freeReceivePack(getJsonString(data[i]));
    return 0;
}
