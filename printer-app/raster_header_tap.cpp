/*
 * Stands in for libcups's cupsRasterReadHeader2. It calls the next definition found by the dynamic
 * linker, keeps each header read successfully in a per-thread slot, and takeRasterHeader hands
 * that slot out once.
 */
#include "printer-app/raster_header_tap.h"

#include <dlfcn.h>

namespace quill::app {

namespace {

struct Tapped {
    bool valid = false;
    cups_page_header2_t header;
};

// Per thread: PAPPL reads a streamed job's headers on the client's thread.
thread_local Tapped t_tapped;

using ReadHeader = unsigned (*)(cups_raster_t *, cups_page_header2_t *);

ReadHeader libcupsReadHeader()
{
    // Resolved once; when no next definition exists, every header read returns 0.
    static const ReadHeader real = reinterpret_cast<ReadHeader>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    return real;
}

}  // namespace

bool takeRasterHeader(cups_page_header2_t &header)
{
    if (!t_tapped.valid)
        return false;
    header = t_tapped.header;
    t_tapped.valid = false;
    return true;
}

}  // namespace quill::app

extern "C" unsigned cupsRasterReadHeader2(cups_raster_t *raster, cups_page_header2_t *header)
{
    const quill::app::ReadHeader real = quill::app::libcupsReadHeader();
    if (!real)
        return 0;
    const unsigned read = real(raster, header);
    // A failed read clears the slot, so a stale header is never taken.
    quill::app::t_tapped.valid = read != 0;
    if (read)
        quill::app::t_tapped.header = *header;
    return read;
}
