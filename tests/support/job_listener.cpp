/*
 * Runs a loopback TCP listener whose thread accepts one connection at a time, reads it until the
 * sender closes, and stores the bytes as one job under mutex_. waitForJobs sleeps on arrived_
 * until enough jobs are stored. The destructor ends the thread by writing a byte into stopPipe_,
 * which every poll in serve also watches. If setup fails, no thread is started and port_ stays 0.
 */
#include "tests/support/job_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace quill::test {

JobListener::JobListener()
{
    socket_ = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_ < 0 || pipe(stopPipe_) != 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the system picks a free port
    socklen_t length = sizeof address;
    if (bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(socket_, 8) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so port() is already valid when the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
}

JobListener::~JobListener()
{
    if (stopPipe_[1] >= 0) {
        char stop = 1;
        (void)!write(stopPipe_[1], &stop, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {socket_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            close(fd);
}

// One connection at a time, as a printer takes one job at a time. Every wait
// also watches the stop pipe, so the destructor never hangs on a sender.
void JobListener::serve()
{
    auto waitFor = [this](int fd) {
        // Reports true only when fd is ready and the stop pipe is not. If both are readable,
        // stopping wins.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int ready;
        while ((ready = poll(fds, 2, -1)) < 0 && errno == EINTR) {
        }
        return ready > 0 && (fds[1].revents & POLLIN) == 0;
    };
    while (waitFor(socket_)) {
        int connection = accept(socket_, nullptr, nullptr);
        if (connection < 0)
            continue;
        std::string job;
        char buffer[65536];
        bool stopped = false;
        for (;;) {
            if (!waitFor(connection)) {
                stopped = true;
                break;
            }
            ssize_t got = read(connection, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // A job ends when read returns 0 or fails. A connection that sends nothing is still
            // stored, as an empty job.
            job.append(buffer, static_cast<size_t>(got));
        }
        close(connection);
        // A job cut short by the stop is dropped, and the thread ends without accepting more
        // connections.
        if (stopped)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        arrived_.notify_all();
    }
}

std::vector<std::string> JobListener::waitForJobs(size_t count, int timeoutSeconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if count jobs are already there. The result is a copy taken under the lock,
    // so later arrivals do not change it.
    arrived_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [&] { return jobs_.size() >= count; });
    return jobs_;
}

}  // namespace quill::test
