// Job requests checked as they arrive: a document this application cannot
// print and a value of the driver's options out of its range are refused at
// once, with the values that are accepted, instead of a job that aborts
// later or prints with the value left out.
//
// PAPPL 1.3 checks the standard job attributes itself, but not the vendor
// option, not print-speed beyond ignoring it, and not the document's format
// (its printers keep no document-format-supported of their own to check
// against), and its operation callback only sees operations it does not
// handle. So the request is checked where it is read (job_queue.cpp stands
// in for libcups's ippRead): a refused one is given this file's own
// operation code, which PAPPL hands to the operation callback, and that
// answers with the refusal.
#ifndef QUILL_PRINTER_APP_JOB_CHECKS_H
#define QUILL_PRINTER_APP_JOB_CHECKS_H

#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <string>

namespace quill::app {

// What a request asks that cannot be done: ok, or the status, a message
// for the user and the attribute to name.
struct JobRefusal {
    ipp_status_t status = IPP_STATUS_OK;
    std::string message;
    std::string attribute;
};

// The formats printed: PWG and Apple raster, PNG, JPEG, and with
// Ghostscript PDF and PostScript. documentFormat names the format of a
// document's first bytes ("" when none of them).
bool printableFormat(const char *format);
const char *documentFormat(const unsigned char *head, size_t size);

// Checks a Print-Job, Validate-Job or Create-Job request's job attributes
// and a Print-Job, Validate-Job or Send-Document request's document format
// (head: the document's first bytes when it still arrives, else null).
JobRefusal checkJobRequest(ipp_t *request, const unsigned char *head, size_t headSize);

// Called on each request just read from http: a refused one is marked to be
// answered by the operation callback. True when it was refused.
bool refuseBadRequest(http_t *http, ipp_t *request);

// Before the system runs: the operation callback that answers refusals.
void startJobChecks(pappl_system_t *system);

// Options for the submit sub-command, before PAPPL's main loop sends them
// (it leaves out an out-of-range print-darkness and sends no -n copies):
// -n N becomes -o copies=N; a value refused here is said on stderr and
// status set to 1. True when argv was refused. argv is rewritten in place.
bool refuseBadSubmit(int &argc, char **&argv, int &status);

}  // namespace quill::app

#endif
