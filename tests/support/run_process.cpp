/*
 * Runs a program in a forked child with standard output and error sent to files in a scratch
 * directory, then waits for it. Both files are read into the result before the directory is
 * removed on return. runShell builds a /bin/sh -c argument vector and passes it through
 * runProcess.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace quill::test {

ProcessResult runProcess(const std::string &program, const ProcessOptions &options)
{
    TempDir scratch;
    std::string outPath = scratch.file("stdout");
    std::string errPath = scratch.file("stderr");

    // Pointers into options.args are taken before fork, so the child's execv sees the same
    // strings; the vector ends with the null entry execv needs.
    std::vector<char *> argv;
    for (const std::string &arg : options.args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Environment changes happen in the child only, so the test's own environment stays as it
        // was.
        for (const auto &[name, value] : options.env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        int in = open(options.stdinPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 127 covers both a file that cannot be opened and a failed execv. execv does no
        // PATH search, so program must be a path.
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

ProcessResult runShell(const std::string &script, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess("/bin/sh", {argv, {}, "/dev/null"});
}

}  // namespace quill::test
