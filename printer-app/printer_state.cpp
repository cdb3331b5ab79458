#include "printer-app/printer_state.h"

#include <algorithm>
#include <new>

namespace quill::app {

namespace {

constexpr int kMaxBackoffSeconds = 60;

// How often a job waiting for the printer looks again at the jobs before it.
constexpr std::chrono::milliseconds kClaimLook{100};

struct Earlier {
    pappl_job_t *job;
    int id;
    bool printing = false;
};

void findEarlier(pappl_job_t *job, void *data)
{
    auto *earlier = static_cast<Earlier *>(data);
    if (job != earlier->job && papplJobGetID(job) < earlier->id && papplJobGetState(job) == IPP_JSTATE_PROCESSING)
        earlier->printing = true;
}

// Whether a job of job's printer that came before it is printing (or
// waiting for the printer): job waits for it.
bool earlierJobPrinting(pappl_job_t *job)
{
    Earlier earlier{job, papplJobGetID(job)};
    papplPrinterIterateActiveJobs(papplJobGetPrinter(job), findEarlier, &earlier, 1, 0);
    return earlier.printing;
}

void deleteState(pappl_printer_t *, pappl_pr_driver_data_t *data)
{
    delete static_cast<PrinterState *>(data->extension);
    data->extension = nullptr;
}

}  // namespace

bool PrinterState::mayQuery(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_ == 0 || now >= retryAt_;
}

bool PrinterState::answered()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasOffline = failures_ > 0;
    failures_ = 0;
    return wasOffline;
}

bool PrinterState::noteStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = !statusKnown_ || status != status_;
    statusKnown_ = true;
    status_ = status;
    return changed;
}

int PrinterState::failed(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ = std::min(failures_ + 1, 16);
    const int wait = std::min(1 << std::min(failures_, 6), kMaxBackoffSeconds);
    retryAt_ = now + std::chrono::seconds(wait);
    return wait;
}

bool PrinterState::offline()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_ > 0;
}

PrinterState::Claim PrinterState::claim(pappl_job_t *job, std::chrono::milliseconds wait)
{
    const int id = papplJobGetID(job);
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        // Asked of PAPPL outside this state's lock: PAPPL calls in here (the
        // job event that releases) while it holds the printer's.
        const bool canceled = papplJobIsCanceled(job);
        const bool earlier = earlierJobPrinting(job);
        std::unique_lock<std::mutex> lock(mutex_);
        if (canceled)
            return Claim::canceled;
        // Whatever this run may do, it goes on (and ends) only after the job
        // printing: a run's end may close the device.
        if (printing_ == nullptr && !earlier) {
            if (std::find(printed_.begin(), printed_.end(), id) != printed_.end())
                return Claim::again;
            printing_ = job;
            printed_.push_back(id);
            if (printed_.size() > 256)
                printed_.pop_front();
            return Claim::granted;
        }
        if (Clock::now() >= deadline)
            return Claim::busy;
        // Released wakes this at once; an earlier job's start, cancel or end
        // is seen at the next look.
        released_.wait_for(lock, kClaimLook);
    }
}

void PrinterState::release(pappl_job_t *job)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (printing_ != job)
            return;
        printing_ = nullptr;
    }
    released_.notify_all();
}

bool PrinterState::printing()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return printing_ != nullptr;
}

PrinterState *printerState(pappl_printer_t *printer)
{
    pappl_pr_driver_data_t data;
    if (!printer || !papplPrinterGetDriverData(printer, &data))
        return nullptr;
    return static_cast<PrinterState *>(data.extension);
}

void attachPrinterState(pappl_pr_driver_data_t &data)
{
    data.extension = new (std::nothrow) PrinterState;
    data.delete_cb = deleteState;
}

}  // namespace quill::app
