// What Linux tells of a running process (a server under test): a memory
// figure from /proc/PID/status and its open files from /proc/PID/fd.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace quill::test {

// A kB figure of /proc/PID/status ("VmRSS", "VmHWM"); -1 when none.
inline long procStatusKb(pid_t pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// How many files the process has open; -1 when it cannot be told.
inline int openFileCount(pid_t pid)
{
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            count++;
    closedir(dir);
    return count;
}

}  // namespace quill::test
