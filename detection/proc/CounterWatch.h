// Watches, on a thread of its own, the kernel's pid counter (the last pid it
// handed out, in /proc/loadavg) and the exec watch, and tells the main loop
// when a check is due: the counter moved by a pid worth one, a watched
// program was opened or programs were installed, or the workspace wants a
// check at the readings from some time on.
//
// The thread is a plain loop without an event loop, one wake-up per reading:
// it reads the counter every hurried interval while a check is due now or a
// watched program opened within the hurry time. Otherwise the quiet readings
// are shared with the main loop, which wakes at whole seconds for the
// agent's slow timers anyway: the main loop reads at whole quiet periods
// (two quiet intervals, a second) of the monotonic clock, this thread half a
// period after, so the counter is read every quiet interval for the cost of
// one wake-up of this thread a period; and this thread posts a check for new
// pids only when one of them may be a capture application, the others wait
// for the main loop's turn. Without a complete exec watch (see ExecWatch)
// the thread reads every hurried interval and posts for every new pid.
//
// Each new pid is looked at once: the thread passes over the pids the main
// loop has looked up already, and hands it the pids it found gone, which
// the main loop then does not look up again.
//
// The thread and the main loop share only the atomics below; the clock is
// read on both. A thread that cannot wait any more (its poll fails) logs why
// and ends; stopped() then tells the main loop, which reads the counter
// itself from then on.
#pragma once

#include "detection/proc/ExecWatch.h"
#include "detection/proc/ProcessInfo.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>

namespace platform {

class CounterWatch final : public QObject {
    Q_OBJECT
public:
    using Poll = std::function<int(pollfd* fds, nfds_t count, const timespec* timeout)>;
    struct Settings {
        std::chrono::milliseconds hurriedInterval{150};
        // Half the period of the main loop's and this thread's turns.
        std::chrono::milliseconds quietInterval{500};
        // How long the counter is read hurriedly after a watched program was
        // opened: its launcher may start it a little later.
        std::chrono::milliseconds hurryTime{3000};
        std::function<qint64()> clock; // ms on a steady clock, read on both threads
        // Read on this thread: what a pid the counter handed out is; one that
        // may be a capture application is worth a check at once. Unless
        // hurried, a move of the counter by new pids none of which is posts
        // no check: the main loop's next turn looks them up (but those found
        // gone). Every pid is worth one, when empty.
        std::function<proc::Glance(qint64 pid)> glance;
        int probeLimit = 64; // a move by more new pids is always worth a check
        // Where the exec watch looks for programs; none without an exec watch.
        std::optional<ExecWatch::Locations> programs;
        Poll poll; // ppoll when empty
    };

    // Reads the counter of the /proc tree open as procFd (-1: none).
    CounterWatch(int procFd, Settings settings, QObject* parent = nullptr);
    ~CounterWatch() override;

    // The kernel's last handed-out pid; either thread (one pread).
    std::optional<qint64> lastPid() const;

    // Starts the exec watch (when programs are given): it looks for them now.
    void watchPrograms();
    // Starts the thread from the counter last seen; false when it cannot run.
    bool start(std::optional<qint64> seen);
    // Ends the thread; nothing is posted afterwards.
    void stop();
    bool running() const { return thread_.joinable(); }

    // The exec watch; null without one.
    ExecWatch* execWatch() const { return execWatch_.get(); }
    // Whether the launches of every program of the table found show at
    // their exec (the exec watch is complete).
    bool watchingExecs() const;
    // Whether the counter is read hurriedly for a watched program's start
    // (always without a complete exec watch).
    bool hurried(qint64 now) const;

    // What the workspace wants after each check: a check due now (the
    // counter is read hurriedly and each reading posts one), and a check at
    // each reading from a time on (ms on the clock; never: the maximum).
    void want(bool checkNow, qint64 checkAtReadingFrom);

    struct Seen {
        bool opened = false;  // a watched program was opened: maybe started
        bool changed = false; // programs were installed or replaced
    };
    // What the exec watch showed since the last call.
    Seen takeSeen();

    // The main loop has looked up (or listed) every pid up to this one: the
    // thread does not look at them.
    void lookedUpTo(qint64 pid);
    // The pids the thread found gone since the last call, in order; never
    // the newest pid of a reading (its process may not show yet).
    std::vector<qint64> takeGone();
    // How many new pids the thread has looked at, and the last of them.
    quint64 glances() const { return glances_.load(); }
    qint64 glancedTo() const { return glancedTo_.load(); }

signals:
    // On the main thread; one at a time (a check is not posted again before
    // the last one was delivered).
    void checkDue();
    // The thread ended by itself.
    void stopped();

private:
    void run(std::optional<qint64> seen);
    enum class Woken { Reading, ExecWatch, Nothing, Stop, Failed };
    // Sleeps until the next reading, or until woken.
    Woken wait(pollfd (&fds)[2]);
    // Takes the exec watch's events; whether they call for a check.
    bool readExecWatch();
    // Whether the counter's move from seen to lastPid calls for a check;
    // looks at the new pids when it must.
    bool worthCheck(std::optional<qint64> seen, std::optional<qint64> lastPid);
    // Posts a check to the main loop unless one is on its way.
    void post();
    // The thread ended by itself: tells the main loop.
    void postStopped();

    Settings settings_;
    int loadavgFd_ = -1;
    std::unique_ptr<ExecWatch> execWatch_;
    std::thread thread_;
    int wakeFd_ = -1; // an eventfd that wakes the thread to end
    std::atomic<bool> stopping_{false};
    std::atomic<bool> checkNow_{false};
    std::atomic<qint64> readingFrom_{std::numeric_limits<qint64>::max()};
    std::atomic<bool> posted_{false}; // a check posted and not yet delivered
    std::atomic<bool> opened_{false};
    std::atomic<bool> changed_{false};
    std::atomic<qint64> hurriedUntil_{0}; // ms on the clock
    std::atomic<qint64> lookedUpTo_{0};
    std::atomic<quint64> glances_{0};
    std::atomic<qint64> glancedTo_{0};
    std::mutex goneMutex_;
    std::vector<qint64> gone_; // at most kMaxGone
};

} // namespace platform
