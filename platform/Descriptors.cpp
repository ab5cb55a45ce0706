#include "platform/Descriptors.h"

#include <atomic>
#include <cerrno>
#include <limits>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>

namespace platform::descriptors {
namespace {
// Unlimited, or not known.
constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

// The soft limit found before the raise; read in children, so a plain value
// published by the flag.
rlim_t softLimitFound = 0;
std::atomic<bool> raised{false};
} // namespace

qint64 raiseSoftLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit higher = limit;
        higher.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0) {
            [[maybe_unused]] static const int forkHandler =
                pthread_atfork(nullptr, nullptr, restoreSoftLimitInChild);
            softLimitFound = limit.rlim_cur;
            raised.store(true);
            limit = higher;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? kNoLimit : qint64(limit.rlim_cur);
}

void restoreSoftLimitInChild() {
    if (!raised.load())
        return;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= softLimitFound)
        return;
    limit.rlim_cur = softLimitFound;
    setrlimit(RLIMIT_NOFILE, &limit);
}

qint64 available() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kNoLimit;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        // Out of descriptors is an answer; no /proc is not.
        return errno == EMFILE || errno == ENFILE ? 0 : kNoLimit;
    }
    qint64 open = 0;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] != '.')
            ++open;
    }
    closedir(fds);
    // The listing's own descriptor was counted and is closed again.
    --open;
    return qMax<qint64>(0, qint64(limit.rlim_cur) - open);
}

} // namespace platform::descriptors
