// Stopping on SIGTERM or SIGINT within seconds, whatever a job is doing.
// PAPPL 1.3 then waits up to a minute for every job to end (a job waiting
// for paper does not), and a job it ends is never printed again. So once a
// signal comes and jobs are left, the server stops them itself: a job
// sending frames finishes its run of frames (a frame is never cut) and goes
// no further; the state is saved with those jobs still to print, their
// documents kept, and the process ends. A job cut short this way prints
// after the restart.
#ifndef QUILL_PRINTER_APP_APP_STOP_H
#define QUILL_PRINTER_APP_APP_STOP_H

#include <pappl/pappl.h>

#include <string>

#include "device/session.h"

namespace quill::app {

// After the system is made: takes the signals over from PAPPL (chaining to
// its handlers) once its loop runs. stateFile is where the state is saved;
// it must outlive the system.
void stopOnSignals(pappl_system_t *system, const std::string &stateFile);

// Called as the system is deleted: the watcher no longer touches it.
void forgetSystem(pappl_system_t *system);

// quillSessionSend held as a FrameRun: the way a job sends page frames.
int32_t sendFrameRun(pappl_job_t *job, QuillSession *session, const uint8_t *data, size_t length, size_t *offset,
                     size_t budget, QuillDeviceStatus *status);

// Held around each run of frames sent to a printer. Once the server is
// stopping it does not return: the job waits there for the end of the
// process.
class FrameRun {
public:
    explicit FrameRun(pappl_job_t *job);
    ~FrameRun();
    FrameRun(const FrameRun &) = delete;
    FrameRun &operator=(const FrameRun &) = delete;
};

}  // namespace quill::app

#endif
