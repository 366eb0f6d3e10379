// Runs one conversion in a child process and measures it: wall time and the
// child's peak resident set, so each figure belongs to that conversion alone.
#pragma once

#include <chrono>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glyphmill::bench {

struct Result {
    double seconds = 0;
    double cpu_seconds = 0; // user and system time of the child

    long peak_kib = 0;
    int status = -1;
};

/// `options` go before the source (`--layout table`, ...). With `errors` set, the
/// child's standard error goes to that file.
inline Result convert(const std::string& program, const std::string& source, const char* format,
    const std::string& target, const std::vector<std::string>& options = {}, const std::string& errors = {})
{
    std::vector<std::string> args { program, "--batch" };
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), { source, format, target });
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!errors.empty()) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Result result;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peak_kib = usage.ru_maxrss;
        result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

} // namespace glyphmill::bench
