// Runs one conversion in a child process and measures it: wall time and the
// child's peak resident set, so each figure belongs to that conversion alone.
#pragma once

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glyphmill::bench {

struct Result {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

inline Result convert(const std::string& program, const std::string& source, const char* format, const std::string& target)
{
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "--batch", source.c_str(), format, target.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    Result result;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peak_kib = usage.ru_maxrss;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace glyphmill::bench
