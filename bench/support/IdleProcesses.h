// Idle processes for the benchmarks that measure the agent beside many:
// sleep children of the benchmark.
#pragma once

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace bench {

// Starts count sleep processes (fewer when the system refuses more) and
// gives them two seconds to settle.
inline std::vector<pid_t> startIdleProcesses(int count) {
    std::vector<pid_t> children;
    char sleepPath[] = "/bin/sleep";
    char duration[] = "100000";
    char* arguments[] = {sleepPath, duration, nullptr};
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, sleepPath, nullptr, nullptr, arguments, environ) != 0) {
            std::fprintf(stderr, "started only %d idle processes\n", i);
            break;
        }
        children.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return children;
}

inline void stopProcesses(const std::vector<pid_t>& children) {
    for (const pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
}

} // namespace bench
