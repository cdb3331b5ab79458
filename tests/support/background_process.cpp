/*
 * Starts a program with its standard input on /dev/null, its standard output on a pipe that
 * readLine drains, and its standard error in a file under scratch_. The program is later reaped
 * through wait or stop. status_ starts at -2, meaning not yet reaped; once set, wait and stop
 * return it unchanged, so a second stop sends no signal. The destructor stops the program before
 * closing the pipe.
 */
#include "tests/support/background_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace quill::test {

BackgroundProcess::BackgroundProcess(const std::string &program, const std::vector<std::string> &args,
                                     const std::vector<std::string> &env)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string errPath = scratch_.file("stderr");
    // argv points into the strings of args and is built before fork, so the child only hands it to
    // execv.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        for (const std::string &entry : env)
            putenv(const_cast<char *>(entry.c_str()));
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        dup2(err, 2);
        close(pipeFds[0]);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed; 127 is then the status that wait reports.
        _exit(127);
    }
    close(pipeFds[1]);
    // The parent keeps only the read end; out_ is the descriptor that readLine polls.
    out_ = pipeFds[0];
}

BackgroundProcess::~BackgroundProcess()
{
    stop(SIGTERM, 5000);
    if (out_ >= 0)
        close(out_);
}

std::string BackgroundProcess::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Text after the last newline waits in pending_: with "ready\npart" buffered, this call
        // returns "ready" and keeps "part" for the next call.
        const size_t newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0)
            return "";
        pollfd p{out_, POLLIN, 0};
        // A poll timeout or interruption goes back round the loop, where the deadline check above
        // ends the call.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        // End of file or a read error gives "", even when pending_ still holds text without a
        // newline.
        if (n <= 0)
            return "";
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

int BackgroundProcess::wait(int timeoutMs)
{
    if (status_ != -2 || pid_ < 0)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // A program ended by a signal records -1, the same value stop records after SIGKILL.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int BackgroundProcess::stop(int signal, int timeoutMs)
{
    if (status_ != -2 || pid_ < 0)
        return status_;
    kill(pid_, signal);
    if (wait(timeoutMs) == -2) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = -1;
    }
    return status_;
}

std::string BackgroundProcess::errors() const
{
    return readFile(scratch_.file("stderr"));
}

}  // namespace quill::test
