// What the application knows about one printer between PAPPL's callbacks: its
// last status word, battery and whether it answers. Kept in the driver
// data's extension, one per printer, shared by the status callback, the
// status timer and the printer's job.
#ifndef QUILL_PRINTER_APP_PRINTER_STATE_H
#define QUILL_PRINTER_APP_PRINTER_STATE_H

#include <pappl/pappl.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace quill::app {

class PrinterState {
public:
    using Clock = std::chrono::steady_clock;

    // Whether a query may be made now: false while backing off after the
    // printer failed to answer.
    bool mayQuery(Clock::time_point now);
    // The printer answered: queries go on at once. True when it had not
    // answered before.
    bool answered();
    // The printer did not answer: the next query waits 2 s, then 4, 8, ...
    // up to a minute. Returns the wait in seconds.
    int failed(Clock::time_point now);
    bool offline();
    // Records the status word; true when it differs from the last one.
    bool noteStatus(uint32_t status);

    // One job at a time talks to the printer, each once, in the order the
    // jobs came. PAPPL 1.3 can start a second job of a printer while the
    // first still prints (it marks a job as printing only once the job's
    // thread runs), even a later one before an earlier, or the same held job
    // twice (streamed, then again when released), all on the one open device,
    // and closes that device when any of them ends.
    enum class Claim { granted, busy, again, canceled };
    // Takes the printer for job once no other job holds it and no earlier
    // job of the printer is printing, waiting at most wait: granted. again:
    // job (by id) was printed before and is not printed twice. busy: another
    // job still held the printer after wait. canceled: the job was canceled
    // while it waited. Unless granted, job must stop without sending.
    Claim claim(pappl_job_t *job, std::chrono::milliseconds wait);
    // Gives the printer up (only job's claim).
    void release(pappl_job_t *job);
    // Whether a job holds the printer: then nothing else may open its device
    // (PAPPL 1.3 may hand out, and close, the device the job prints on).
    bool printing();

private:
    std::mutex mutex_;
    int failures_ = 0;
    bool statusKnown_ = false;
    uint32_t status_ = 0;
    std::condition_variable released_;
    pappl_job_t *printing_ = nullptr;
    std::deque<int> printed_;  // ids of the last jobs granted
    Clock::time_point retryAt_{};
};

// The printer's state; null if the printer was not made by this driver.
PrinterState *printerState(pappl_printer_t *printer);

// For the driver data: a new state and the callback that deletes it.
void attachPrinterState(pappl_pr_driver_data_t &data);

}  // namespace quill::app

#endif
