// The printer's end of a socket:// queue for tests: a listener on 127.0.0.1
// at a free port that saves what each connection sends as one job.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

class JobListener {
public:
    // Starts listening at once; port() is 0 when no socket could be had.
    JobListener();
    // Stops accepting and joins the thread; a job still arriving is dropped.
    ~JobListener();
    JobListener(const JobListener &) = delete;
    JobListener &operator=(const JobListener &) = delete;

    int port() const { return port_; }

    // Waits until count jobs have been received whole (the sender closed its
    // side), or timeoutSeconds have passed. Returns every job received so far,
    // in the order they arrived: fewer than count after a timeout.
    std::vector<std::string> waitForJobs(size_t count, int timeoutSeconds);

private:
    void serve();

    int socket_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> jobs_;
};

}  // namespace quill::test
