#include "printer-app/job_queue.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "printer-app/job_checks.h"
#include "printer-app/raster_file.h"

namespace quill::app {

const char kSpooledRasterFormat[] = "application/octet-stream";
const char kQueuedHold[] = "quill-queued";

namespace {

// What a request says of its document's format; null when it says nothing
// (PAPPL then types the document by its first bytes).
const char *statedFormat(ipp_t *request)
{
    ipp_attribute_t *format = ippFindAttribute(request, "document-format", IPP_TAG_ZERO);
    if (!format || ippGetValueTag(format) != IPP_TAG_MIMETYPE || ippGetCount(format) != 1)
        return nullptr;
    return ippGetString(format, 0, nullptr);
}

bool rasterFormat(const char *format)
{
    return format && (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
}

// A document PAPPL would type as PWG or Apple raster from its first bytes.
bool rasterContent(http_t *http, ipp_t *request)
{
    ipp_attribute_t *compression = ippFindAttribute(request, "compression", IPP_TAG_ZERO);
    const char *coding = compression ? ippGetString(compression, 0, nullptr) : nullptr;
    if (coding && std::strcmp(coding, "none"))
        return false;  // PAPPL peeks after decompression is set up; so cannot we
    char head[8] = {};
    if (httpPeek(http, head, sizeof head) != static_cast<ssize_t>(sizeof head))
        return false;
    return !std::memcmp(head, "RaS2PwgR", 8) || !std::memcmp(head, "UNIRAST", 8);
}

// The document's format is the printer's to find: a client's own
// document-format-detected or -supplied would be taken as the job's format
// (and a raster one streamed).
void dropClientFormats(ipp_t *request)
{
    for (const char *name : {"document-format-detected", "document-format-supplied"})
        while (ipp_attribute_t *attribute = ippFindAttribute(request, name, IPP_TAG_ZERO))
            ippDeleteAttribute(request, attribute);
}

// Adds a job attribute, keeping the groups in order: whatever follows the
// job group (subscription groups) moves after it.
void addJobKeyword(ipp_t *request, const char *name, ipp_tag_t type, const char *value)
{
    std::vector<ipp_attribute_t *> later;
    for (ipp_attribute_t *attribute = ippFirstAttribute(request); attribute;
         attribute = ippNextAttribute(request))
        if (!later.empty() || ippGetGroupTag(attribute) > IPP_TAG_JOB)
            later.push_back(attribute);
    ippAddString(request, IPP_TAG_JOB, type, name, nullptr, value);
    for (ipp_attribute_t *attribute : later) {
        ippCopyAttribute(request, attribute, 0);
        ippDeleteAttribute(request, attribute);
    }
}

bool appleRasterFile(const char *path)
{
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    char head[8] = {};
    const bool apple = file && std::fread(head, 1, sizeof head, file) == sizeof head && !std::memcmp(head, "UNIRAST", 8);
    if (file)
        std::fclose(file);
    return apple;
}

// PAPPL's own way with a document of the driver's format (its filter_raw):
// one impression, the driver's print-file callback; Apple raster is read as
// PWG raster is (libcups reads both).
bool printSpooledDocument(pappl_job_t *job, pappl_device_t *device, void *)
{
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data) || !data.printfile_cb)
        return false;
    papplJobSetImpressions(job, 1);
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 0, data.ppm_color > 0);
    if (!options)
        return false;
    const bool printed = appleRasterFile(papplJobGetFilename(job)) ? printRasterFile(job, options, device)
                                                                   : data.printfile_cb(job, options, device);
    papplJobDeletePrintOptions(options);
    if (printed)
        papplJobSetImpressionsCompleted(job, 1);
    return printed;
}

// Who is next among a printer's active jobs.
struct Turns {
    pappl_job_t *ending;
    bool busy = false;            // a job other than ending pending or printing
    pappl_job_t *next = nullptr;  // the oldest job waiting for its turn
};

// Held for its turn, with its document in whole (PAPPL names the job's file
// once the document has arrived; a job released before would start without
// it).
bool waitingForTurn(pappl_job_t *job)
{
    if (!papplJobGetFilename(job))
        return false;
    ipp_attribute_t *hold = papplJobGetAttribute(job, "job-hold-until");
    const char *until = hold ? ippGetString(hold, 0, nullptr) : nullptr;
    return until && !std::strcmp(until, kQueuedHold);
}

void findTurn(pappl_job_t *job, void *data)
{
    auto *turns = static_cast<Turns *>(data);
    const ipp_jstate_t state = papplJobGetState(job);
    if (job != turns->ending && (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING))
        turns->busy = true;
    else if (state == IPP_JSTATE_HELD && waitingForTurn(job) &&
             (!turns->next || papplJobGetID(job) < papplJobGetID(turns->next)))
        turns->next = job;
}

void releaseOnPrinter(pappl_printer_t *printer, void *)
{
    releaseNextJob(printer, nullptr);
}

// A job that ended before the driver had it (and so did not release the
// next), a restart, a printer the queue waited on.
bool releaseEachSecond(pappl_system_t *system, void *)
{
    papplSystemIteratePrinters(system, releaseOnPrinter, nullptr);
    return true;
}

using IppRead = ipp_state_t (*)(http_t *, ipp_t *);

IppRead libcupsIppRead()
{
    static const IppRead real = reinterpret_cast<IppRead>(dlsym(RTLD_NEXT, "ippRead"));
    return real;
}

}  // namespace

// A request this server received: its target in the operation group (in an
// answer a client reads, URIs are job or printer attributes).
bool receivedRequest(ipp_t *request)
{
    for (const char *name : {"printer-uri", "job-uri"})
        if (ipp_attribute_t *uri = ippFindAttribute(request, name, IPP_TAG_URI))
            if (ippGetGroupTag(uri) == IPP_TAG_OPERATION)
                return true;
    return false;
}

void queueRequest(http_t *http, ipp_t *request)
{
    if (!http || !request || !receivedRequest(request))
        return;
    const ipp_op_t operation = ippGetOperation(request);
    if ((operation == IPP_OP_PRINT_JOB || operation == IPP_OP_CREATE_JOB) &&
        !ippFindAttribute(request, "job-hold-until", IPP_TAG_ZERO) &&
        !ippFindAttribute(request, "job-hold-until-time", IPP_TAG_ZERO))
        addJobKeyword(request, "job-hold-until", IPP_TAG_KEYWORD, kQueuedHold);
    if (operation != IPP_OP_PRINT_JOB && operation != IPP_OP_SEND_DOCUMENT)
        return;
    dropClientFormats(request);
    const char *format = statedFormat(request);
    // Only a document still to come can be looked at.
    const bool typed = (!format || !std::strcmp(format, "application/octet-stream")) &&
                       httpGetState(http) == HTTP_STATE_POST_RECV;
    if (rasterFormat(format) || (typed && rasterContent(http, request)))
        addJobKeyword(request, "document-format-detected", IPP_TAG_MIMETYPE, kSpooledRasterFormat);
}

void startJobQueue(pappl_system_t *system)
{
    // Found before PAPPL would look at the driver's own format.
    papplSystemAddMIMEFilter(system, kSpooledRasterFormat, "image/pwg-raster", printSpooledDocument, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, releaseEachSecond, nullptr);
}

void releaseNextJob(pappl_printer_t *printer, pappl_job_t *ending)
{
    // An administrator holding the printer's new jobs holds the queue too.
    if (papplPrinterIsHoldingNewJobs(printer))
        return;
    // The timer and an ending job release one at a time: what one reads of
    // a held job, the other's release would take away.
    static std::mutex releasing;
    std::lock_guard<std::mutex> lock(releasing);
    Turns turns{ending};
    papplPrinterIterateActiveJobs(printer, findTurn, &turns, 1, 0);
    if (!turns.busy && turns.next)
        papplJobRelease(turns.next, nullptr);
}

}  // namespace quill::app

extern "C" ipp_state_t ippRead(http_t *http, ipp_t *ipp)
{
    const quill::app::IppRead real = quill::app::libcupsIppRead();
    if (!real)
        return IPP_STATE_ERROR;
    const ipp_state_t state = real(http, ipp);
    // A refused request is answered by job_checks.h's operation callback.
    if (state == IPP_STATE_DATA && !(http && ipp && quill::app::receivedRequest(ipp) &&
                                     quill::app::refuseBadRequest(http, ipp)))
        quill::app::queueRequest(http, ipp);
    return state;
}
