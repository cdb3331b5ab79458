/*
 * Runs test programs as child processes with fork and exec. runFor waits for a program to end and
 * captures its standard output and error in scratch files, while Background leaves a program
 * running with both streams appended to one log. Both go through execute in the child and through
 * waitUntil, which polls with WNOHANG so that a deadline can be kept. A run past its deadline is
 * killed with SIGKILL and reaped.
 */
#include "tests/printer-app/app_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quill::test {

namespace {

// Called only in the forked child. Variables from env override inherited ones, while an
// LSAN_OPTIONS already set is kept. _exit(127) after a failed exec ends the child without running
// the parent's exit handlers or flushing its copied stdio buffers.
[[noreturn]] void execute(const std::string &program, const std::vector<std::string> &args,
                          const std::map<std::string, std::string> &env)
{
#ifdef QUILL_LSAN_SUPPRESSIONS
    // Sanitizer builds: what PAPPL and libcups keep until exit is theirs.
    setenv("LSAN_OPTIONS", "suppressions=" QUILL_LSAN_SUPPRESSIONS, 0);
#endif
    for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(program.c_str(), argv.data());
    _exit(127);
}

// Waits for pid until deadline; true with *status when it ended.
bool waitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int *status)
{
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        // An error from waitpid, such as no child left to reap, also counts as ended, so the loop
        // does not sleep until the deadline on a pid it cannot wait for.
        if (done == pid || done < 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

RunResult runFor(const std::string &program, const std::vector<std::string> &args, const RunOptions &options)
{
    TempDir scratch;
    const std::string outPath = scratch.file("stdout"), errPath = scratch.file("stderr");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open(options.stdinPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failure here, or a failed chdir below, ends the child with 127, the same status as a
        // failed exec, so runFor reports status 127 instead of throwing.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(127);
        execute(program, args, options.env);
    }
    RunResult result;
    int status = 0;
    if (!waitUntil(pid, std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds), &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timedOut = true;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

Background::Background(const std::string &program, const std::vector<std::string> &args, const std::string &logPath,
                       const std::map<std::string, std::string> &env)
{
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // O_APPEND without O_TRUNC means each launch on the same logPath adds to the log, so after
        // AppServer::restart the earlier run's lines are still there.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || log < 0)
            _exit(127);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        execute(program, args, env);
    }
}

Background::~Background()
{
    stop();
}

bool Background::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Once the child is reaped, pid_ becomes -1 so that stop and the destructor never signal a
        // pid the system may have reused.
        pid_ = -1;
        return false;
    }
    return true;
}

void Background::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!waitUntil(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(2), &status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

}  // namespace quill::test
