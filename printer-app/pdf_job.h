// PDF and PostScript documents, rendered by Ghostscript at the printer's
// resolution on the job's media and printed as pictures are, a page at a
// time as Ghostscript gives them. Ghostscript runs with -dSAFER, one
// rendering thread, a limit on its memory and its processor time, and is
// killed when it gives nothing for a minute.
#ifndef QUILL_PRINTER_APP_PDF_JOB_H
#define QUILL_PRINTER_APP_PDF_JOB_H

#include <pappl/pappl.h>

namespace quill::app {

// Whether gs is on the server's PATH (looked for once).
bool ghostscriptFound();

// Prints the PDF or PostScript file at path, each page fitted to the job's
// media, copies times. False with the job's message set when Ghostscript
// cannot read it.
bool printPageDescription(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, const char *path);

}  // namespace quill::app

#endif
