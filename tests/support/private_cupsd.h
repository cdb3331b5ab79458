// A private CUPS scheduler for one test.
//
// Its configuration, spool, cache, state, logs and server directory (the
// system's filters, backends and helpers, plus the programs a test adds) live
// in a temp dir; it listens on 127.0.0.1 at a free port and nowhere else, with
// browsing off, so it never reads or writes the system's CUPS (/etc/cups,
// /var/spool/cups, /run/cups) nor talks to DNS-SD. The clients run through
// client() reach this scheduler only.
//
// Run as root, cupsd runs filters and backends as its unprivileged user (lp)
// and only when each program is owned by root and writable by nobody else:
// the added programs are copied in (owned by whoever runs the test, mode
// 0755) and the temp dir is opened to others for reading, so that lp can
// reach the spool and the queue's PPD. Run as a normal user, cupsd and every
// filter run as that user.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace quill::test {

class PrivateCupsd {
public:
    // Starts cupsd with filters added to its filter directory: file name ->
    // program to copy there. failure() says why when it could not start.
    explicit PrivateCupsd(const std::map<std::string, std::string> &filters);
    // Stops cupsd (SIGTERM, then SIGKILL if it has not gone within 30 s) and
    // removes everything it wrote.
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    // Empty while the scheduler runs; otherwise what went wrong.
    const std::string &failure() const { return failure_; }
    int port() const { return port_; }

    // Runs a CUPS client (lpadmin, lp, lpstat, lpoptions, ipptool...), found
    // on PATH or in /usr/sbin, against this scheduler only.
    ProcessResult client(const std::string &program, const std::vector<std::string> &args) const;

    // Adds an enabled queue with the PPD and device URI; the result is
    // lpadmin's.
    ProcessResult addQueue(const std::string &queue, const std::string &ppd, const std::string &deviceUri) const;

    // Submits a file with lp, passing lpArgs before it (e.g. "-o",
    // "media=na_index-4x6_4x6in", "-t", "title"). Returns the job id, or 0
    // with lp's messages in error.
    int print(const std::string &queue, const std::string &file, const std::vector<std::string> &lpArgs,
              std::string &error) const;

    // Waits until the job has ended or timeoutSeconds have passed. Returns its
    // IPP job-state (9 completed, 8 aborted, 7 canceled), or the last state
    // seen on timeout; message gets job-printer-state-message.
    int waitForJob(int jobId, int timeoutSeconds, std::string &message) const;

    // The values of one of the queue's IPP attributes (keywords or texts),
    // as an IPP client sees them; empty when the queue has none.
    std::vector<std::string> printerAttribute(const std::string &queue, const std::string &name) const;

    // The scheduler's error_log as written so far.
    std::string errorLog() const;

private:
    bool start(const std::map<std::string, std::string> &filters);
    void stop();

    TempDir root_;
    std::string failure_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace quill::test
