// A program left running beside the test (quill-printer-sim, quillctl
// watch): its standard output read line by line with a timeout, its
// standard error kept in a file, stopped by a signal. Nothing waits without
// a limit: a program that does not stop is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quill::test {

class BackgroundProcess {
public:
    // Starts program with args (args[0] is argv[0]) and extra environment
    // entries ("NAME=value").
    BackgroundProcess(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    // The next line of standard output without its newline, waiting at most
    // timeoutMs; "" when none came.
    std::string readLine(int timeoutMs = 10000);

    // Sends signal and waits at most timeoutMs for the exit (then kills).
    // Returns the exit status, or -1 when it did not exit normally.
    int stop(int signal, int timeoutMs = 10000);

    // Waits at most timeoutMs for the program to end by itself: the exit
    // status, or -2 when it still runs.
    int wait(int timeoutMs);

    std::string errors() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    TempDir scratch_;
    int status_ = -2;
};

}  // namespace quill::test
