#include "printer-app/app_stop.h"

#include <dlfcn.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "printer-app/app_log.h"

namespace quill::app {

namespace {

using Clock = std::chrono::steady_clock;
using Handler = void (*)(int);

// A run of frames that does not end by then (a printer that stopped
// reading) is cut: the process must end within seconds.
constexpr std::chrono::seconds kLastRun{7};

std::atomic<bool> signalled{false};
sem_t wake;
Handler papplTerm = nullptr, papplInterrupt = nullptr;

pappl_system_t *stoppingSystem = nullptr;
const std::string *savedState = nullptr;

std::mutex runs;
int sending = 0;

// Held while the watcher uses the system. PAPPL's loop ends on its own when
// no job is left and deletes the system at once: the watcher must not be
// reading it then (it once saved a half-deleted system, and the printers
// were gone after the restart).
std::mutex systemLife;
bool systemGone = false;

void onSignal(int number)
{
    signalled.store(true);
    sem_post(&wake);
    const Handler pappl = number == SIGTERM ? papplTerm : papplInterrupt;
    if (pappl && pappl != SIG_DFL && pappl != SIG_IGN)
        pappl(number);
}

void countJobs(pappl_printer_t *printer, void *data)
{
    *static_cast<int *>(data) += papplPrinterGetNumberOfActiveJobs(printer);
}

int activeJobs()
{
    int count = 0;
    papplSystemIteratePrinters(stoppingSystem, countJobs, &count);
    return count;
}

void watch()
{
    while (sem_wait(&wake) != 0) {
    }
    const Clock::time_point deadline = Clock::now() + kLastRun;
    for (;;) {
        {
            std::lock_guard<std::mutex> life(systemLife);
            if (systemGone)
                return;
            // With no job left PAPPL stops on its own, within a second.
            const int jobs = activeJobs();
            if (jobs == 0)
                return;
            std::lock_guard<std::mutex> lock(runs);
            if (sending == 0 || Clock::now() >= deadline) {
                papplLog(stoppingSystem, PAPPL_LOGLEVEL_INFO,
                         "Stopping now: %d unfinished job(s) kept, to print when the server starts again.", jobs);
                papplSystemSaveState(stoppingSystem, savedState->c_str());
                stopLog();
                _exit(0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A timer, run once: PAPPL's loop has installed its handlers by then (the
// log's SIGHUP too).
bool takeSignals(pappl_system_t *, void *)
{
    struct sigaction old{};
    sigaction(SIGTERM, nullptr, &old);
    papplTerm = old.sa_handler;
    sigaction(SIGINT, nullptr, &old);
    papplInterrupt = old.sa_handler;
    struct sigaction ours{};
    ours.sa_handler = onSignal;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &ours, nullptr);
    sigaction(SIGINT, &ours, nullptr);
    reopenLogOnHangup();
    return false;
}

// Parks a job's thread until the process ends, so the job's state stays as
// the saved state has it.
[[noreturn]] void waitForTheEnd(pappl_job_t *job)
{
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The server is stopping: the job stops between two frames.");
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

void forgetSystem(pappl_system_t *system)
{
    std::lock_guard<std::mutex> life(systemLife);
    if (system == stoppingSystem)
        systemGone = true;
}

void stopOnSignals(pappl_system_t *system, const std::string &stateFile)
{
    if (stoppingSystem)
        return;
    stoppingSystem = system;
    savedState = &stateFile;
    sem_init(&wake, 0, 0);
    std::thread(watch).detach();
    papplSystemAddTimerCallback(system, 0, 0, takeSignals, nullptr);
}

FrameRun::FrameRun(pappl_job_t *job)
{
    std::unique_lock<std::mutex> lock(runs);
    if (signalled.load()) {
        lock.unlock();
        waitForTheEnd(job);
    }
    sending++;
}

FrameRun::~FrameRun()
{
    std::lock_guard<std::mutex> lock(runs);
    sending--;
}

int32_t sendFrameRun(pappl_job_t *job, QuillSession *session, const uint8_t *data, size_t length, size_t *offset,
                     size_t budget, QuillDeviceStatus *status)
{
    int32_t result;
    {
        FrameRun run(job);
        result = quillSessionSend(session, data, length, offset, budget, status);
    }
    // A run cut short while the server stops (the wait for an answer ended)
    // is no fault of the printer's: the job must not end on it, or it would
    // be saved as failed. Kept as it is, its page goes again after a restart.
    if (result != 0 && signalled.load())
        waitForTheEnd(job);
    return result;
}

}  // namespace quill::app

// PAPPL's main loop deletes the system as soon as its loop ends: the watcher
// lets go of it first.
extern "C" void papplSystemDelete(pappl_system_t *system)
{
    using Delete = void (*)(pappl_system_t *);
    static const Delete pappl = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "papplSystemDelete"));
    quill::app::forgetSystem(system);
    if (pappl)
        pappl(system);
}
