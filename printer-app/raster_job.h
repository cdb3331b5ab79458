// The driver's raster callbacks: PAPPL pushes each page line by line; every
// line goes straight into the page encoder (the filter's converters), and at
// the end of the page its frames go to the printer: speed, darkness, the
// compressed image, the feed.
#ifndef QUILL_PRINTER_APP_RASTER_JOB_H
#define QUILL_PRINTER_APP_RASTER_JOB_H

#include <pappl/pappl.h>

namespace quill::app {

bool rasterStartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);
bool rasterStartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool rasterWriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
                     const unsigned char *line);
bool rasterEndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page);
bool rasterEndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

// PAPPL's event callback: a job that ended without the end-job callback
// (PAPPL skips it when a page fails) gives up its state and the printer.
void rasterJobEvent(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event,
                    void *data);

}  // namespace quill::app

#endif
