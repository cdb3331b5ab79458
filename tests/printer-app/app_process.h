// Programs run by the printer application's tests, every one with a time
// limit: a run that outlives it is killed and reported as such.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace quill::test {

struct RunResult {
    int status = -1;      // exit status; -1 when killed or not started
    bool timedOut = false;
    std::string out, err;
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to the environment
    std::string stdinPath = "/dev/null";
    std::string directory;                   // working directory, if any
    int timeoutSeconds = 60;
};

// Runs program (looked up in PATH when it has no slash) with args (args[0] is
// argv[0]) and waits for it at most options.timeoutSeconds.
RunResult runFor(const std::string &program, const std::vector<std::string> &args, const RunOptions &options = {});

// A program left running (a server, a printer): stopped with SIGTERM, then
// SIGKILL after two seconds, when the object goes.
class Background {
public:
    Background(const std::string &program, const std::vector<std::string> &args, const std::string &logPath,
               const std::map<std::string, std::string> &env = {});
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    pid_t pid() const { return pid_; }
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace quill::test
