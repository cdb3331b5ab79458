// Every job is queued: a raster document is spooled like any other.
//
// PAPPL 1.3 prints a PWG or Apple raster document while it arrives, on the
// client's connection, and answers server-error-busy to a raster job sent
// while another job prints; a raster job held for paper also keeps its
// client waiting for the answer, and a crash loses it. Its operation
// callback only sees operations it does not know, so this file's ippRead
// stands in for libcups's (as raster_header_tap.h does for the raster
// reader): when a Print-Job or Send-Document request for a raster document
// has been read, it adds document-format-detected application/octet-stream,
// which PAPPL takes as the job's format. PAPPL then spools the document and
// queues the job; it prints through the driver's print-file callback (which
// tells raster from pictures by their first bytes) in its turn.
//
// In its turn: PAPPL 1.3 starts the newest of a printer's pending jobs
// first. So a Print-Job or Create-Job that names no job-hold-until of its
// own is held with the keyword quill-queued, and the oldest job so held is
// released when the printer has nothing else to print: by the job before it
// as it ends, or by a timer each second (which also has PAPPL save its
// state within a second of a change).
#ifndef QUILL_PRINTER_APP_JOB_QUEUE_H
#define QUILL_PRINTER_APP_JOB_QUEUE_H

#include <cups/ipp.h>
#include <pappl/pappl.h>

namespace quill::app {

// How many jobs a printer keeps queued (pending, held or printing); one
// more is refused with server-error-busy.
constexpr int kMaxQueuedJobs = 500;

// The format a spooled raster document is given.
extern const char kSpooledRasterFormat[];

// The job-hold-until keyword of a job waiting for its turn.
extern const char kQueuedHold[];

// Marks request (just read from http): its raster document is spooled, and
// its job waits for its turn. Only a request this server received (its
// printer-uri or job-uri an operation attribute) is looked at.
void queueRequest(http_t *http, ipp_t *request);

// Before the system runs: the filter that prints spooled documents through
// the driver's print-file callback, and the timer that releases jobs.
void startJobQueue(pappl_system_t *system);

// Releases printer's oldest job waiting for its turn, unless a job other
// than ending is pending or printing. ending: a job in its last moments
// (PAPPL starts the released job when it has ended), or null. Never call
// with PAPPL's locks held (from its event callback).
void releaseNextJob(pappl_printer_t *printer, pappl_job_t *ending);

}  // namespace quill::app

#endif
