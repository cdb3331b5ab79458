// Documents the driver prints from a file: PWG raster files and PNG and JPEG
// pictures, told apart by their first bytes. Pictures are read here, a row at
// a time, shrunk to the page as they are read: PAPPL 1.3's own picture
// filters (which read the whole picture, and loop for ever on some damaged
// ones) are never used. The driver's format is application/octet-stream so
// that PAPPL looks for a filter to it first, and this file's filters take
// image/png, image/jpeg and spooled image/pwg-raster documents there.
#ifndef QUILL_PRINTER_APP_PICTURE_JOB_H
#define QUILL_PRINTER_APP_PICTURE_JOB_H

#include <pappl/pappl.h>

#include <string>

namespace quill::app {

// The format the driver declares (PAPPL's lookup target for filters).
extern const char kDriverFormat[];

// Adds the filters of image/png, image/jpeg and image/pwg-raster to
// kDriverFormat. Before the system runs.
void addDocumentFilters(pappl_system_t *system);

// Ends the job: its document cannot be printed, for the reason why.
void refuseDocument(pappl_job_t *job, const std::string &why);

// The page a picture is printed on: the job's media at the printer's
// resolution, no wider than its head (headDots), in 8-bit grey.
cups_page_header2_t picturePageHeader(const cups_page_header2_t &media, unsigned headDots);

// PAPPL's print-file callback: a PWG raster file, a PNG, a JPEG, a PDF or a
// PostScript file (pdf_job.h), copies times. Anything
// else ends the job with the reason in its message.
bool printDocumentFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device);

}  // namespace quill::app

#endif
