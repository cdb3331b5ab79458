// A converted page on its way to the printer.
#ifndef QUILL_PRINTER_APP_PAGE_SENDER_H
#define QUILL_PRINTER_APP_PAGE_SENDER_H

#include <pappl/pappl.h>

#include "printer-app/job_settings.h"
#include "protocol/frame.h"

namespace quill::app {

// Sends the page's speed and darkness frames, its image sequence (image,
// borrowed) and the feed frame to device, as the filter writes them. False,
// with the reason in the job's log, when the printer did not take them all.
bool sendPage(pappl_job_t *job, pappl_device_t *device, const PageSettings &settings, const SendPack &image,
              unsigned page);

}  // namespace quill::app

#endif
