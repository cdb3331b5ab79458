// Runs a program the way CUPS runs a filter: an argument vector, a chosen
// environment variable or two, standard input from a file, standard output and
// error captured.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> args;                               // args[0] is argv[0]
    std::map<std::string, std::optional<std::string>> env;       // nullopt unsets
    std::string stdinPath = "/dev/null";
};

ProcessResult runProcess(const std::string &program, const ProcessOptions &options);

// /bin/sh -c script with args as its $0, $1, ... (so the script quotes them
// and paths pass whole), standard input from /dev/null.
ProcessResult runShell(const std::string &script, const std::vector<std::string> &args);

}  // namespace quill::test
