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

    // One job at a time talks to the printer. PAPPL 1.3 can start a second
    // job of a printer while the first still prints (it marks a job as
    // printing only once the job's thread runs), both on the one open device,
    // and closes that device when either ends. claim takes the printer for
    // job: true at once when no other job holds it; otherwise it waits (at
    // most wait) until the other job has released it, and is false. release
    // gives the printer up (only job's claim).
    bool claim(pappl_job_t *job, std::chrono::milliseconds wait);
    void release(pappl_job_t *job);

private:
    std::mutex mutex_;
    int failures_ = 0;
    bool statusKnown_ = false;
    uint32_t status_ = 0;
    std::condition_variable released_;
    pappl_job_t *printing_ = nullptr;
    Clock::time_point retryAt_{};
};

// The printer's state; null if the printer was not made by this driver.
PrinterState *printerState(pappl_printer_t *printer);

// For the driver data: a new state and the callback that deletes it.
void attachPrinterState(pappl_pr_driver_data_t &data);

}  // namespace quill::app

#endif
