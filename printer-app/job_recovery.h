// Jobs that outlive the server: a job the server was printing when it died
// prints again after the restart, from the page after the last one the
// printer printed, or ends with the reason.
//
// PAPPL 1.3's state file brings such a job back as "processing" with no
// thread behind it: never printed, never canceled, and with one active job
// per printer it refused every new job. Its saved attributes also hold the
// job-id, job-uri, ... that PAPPL adds again when it loads the job, so every
// job still queued at a restart was listed with each of them twice. The
// state and the attribute files are mended before PAPPL reads them.
#ifndef QUILL_PRINTER_APP_JOB_RECOVERY_H
#define QUILL_PRINTER_APP_JOB_RECOVERY_H

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace quill::app {

// A job the mending changed.
struct MendedJob {
    int printer = 0;
    int job = 0;
    enum class Outcome { resumed, documentLost, attributesLost } outcome = Outcome::resumed;
};

// Before papplSystemLoadState: rewrites stateFile (when it exists) so that
// a job left printing or pending waits for its turn again (see
// job_queue.h), or is aborted when its document or attributes are gone, and drops the duplicated attributes from the saved
// job attributes in spoolDirectory. Page records of jobs whose document is
// gone are removed. Returns the jobs changed; problems go to the log of
// system.
std::vector<MendedJob> mendSavedJobs(pappl_system_t *system, const std::string &stateFile,
                                     const std::string &spoolDirectory);

// After papplSystemLoadState: every printer queues up to kMaxQueuedJobs,
// and once the system runs the aborted jobs of mended say why.
void resumeSavedJobs(pappl_system_t *system, std::vector<MendedJob> mended);

// The pages of job the printer printed in earlier runs of the server: the
// job goes on after them. Kept beside the job's document, 0600.
int printedBefore(pappl_job_t *job);
void notePrinted(pappl_job_t *job, int pages);
// The job has ended: its record goes.
void forgetPrinted(pappl_job_t *job);

}  // namespace quill::app

#endif
