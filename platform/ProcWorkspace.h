// The running applications of this desktop session, read from /proc.
//
// What counts as an application:
// - Only the session user's own processes are looked at. System services and
//   other users' programs are not this user's applications (a remote-desktop
//   service running as root, for one, is not the remote-desktop application).
//   Kernel threads are skipped.
// - Only processes that KnownApplications identifies become applications.
//   Unidentified processes are not listed at all: a session's hundreds of
//   shells and helpers would be applications without an identifier, which no
//   listener can use, and each short-lived one would send a launch and a quit.
// - All processes identified as one application (an editor's twenty helpers,
//   a browser's renderers) make one RunningApplication. It launches with its
//   first process and terminates with its last; its pid is its oldest running
//   process and its name is the table's.
//
// How /proc is read: on the main loop. A scan lists /proc and reads only
// processes it has not seen before, so a scan with nothing new costs one
// listing; the listing is what costs, so it runs only when something may
// have changed:
// - Launches: the kernel's last allocated pid (/proc/loadavg, read from a
//   descriptor kept open) is compared with the last one seen. When it moved
//   by a few pids
//   (at most probeLimit, and upwards), each of those pids is looked up in
//   /proc by itself: a process is read as new, a thread of a process (its
//   pidfd cannot be opened, or its status names another thread group) and a
//   pid already gone are passed over. So a launch costs a few reads however
//   many processes run, and needs no listing. A larger move, or a counter
//   that wrapped around, lists /proc; listings keep at least the scan
//   interval (half a second) apart, so a machine whose pids move all the time
//   costs no more than a listing every half second.
// - The pid counter is read on a thread of its own (checkOnThread), a plain
//   loop that sleeps between readings and wakes the main loop only when the
//   counter moved or a check is due (young processes to read again, a
//   listing waiting for its spacing, the safety listing): an idle desktop
//   costs the main loop no wake-ups. The same thread waits on the exec watch
//   (ExecWatch), which shows at once when an installed program of the table
//   starts: then the main loop checks at once, reads the unsettled processes
//   again a moment later, and the counter is read every check interval (0.15
//   s) for the settle time. Otherwise, and while young processes wait to be
//   read again, the counter is read every check interval as well; on a quiet
//   desktop every quiet check interval (0.5 s), which is what a launch of a
//   program outside the watched places waits at most. Without the exec watch
//   the counter is read every check interval; without the thread a timer on
//   the main loop runs check() every check interval.
// - Quits: up to watchedPerGroup processes of each running application are
//   watched through a pidfd, which turns readable when the process ends; the
//   quit is taken at once, and /proc is listed again when the scan interval
//   allows. When a watched process ends, another of its application's
//   processes is watched.
// - An application none of whose processes can be watched (no pidfd on this
//   kernel, or no descriptor left), or a /proc without a readable pid
//   counter, is listed every scan interval, as if nothing else were known.
// - A safety listing every safety interval (ten seconds) catches what the
//   pid counter and the pidfds cannot show.
// A process is read again during its first seconds (the settle time), since
// a fork shows the parent's program until the child execs its own: with the
// counter's thread first firstRecheck after it was seen, then at every check
// during its first scan interval, every scan interval after that. With the
// exec watch (unless a watched program just started) only at the counter's
// readings, every quiet check interval: a fork read before its exec is then
// seen up to a quiet check interval later. A process that
// execs another program later than that keeps its first identity. A listed
// or looked-up pid whose /proc entry changed inode is checked against its
// start time, so a reused pid counts as a new process. Notifications are
// sent on the main thread after a scan, quits before launches. Main thread
// only (the counter's thread only reads the counter and posts checks).
#pragma once

#include "platform/ExecWatch.h"
#include "platform/KnownApplications.h"
#include "platform/ProcessInfo.h"
#include "platform/Workspace.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace platform {

class ProcWorkspace final : public Workspace {
    Q_OBJECT
public:
    struct Options {
        QByteArray procRoot = QByteArrayLiteral("/proc");
        // Reads of the pid counter while a launch may be under way (a young
        // process to read again, a program of the table just started), and
        // always without the counter's thread or the exec watch.
        std::chrono::milliseconds checkInterval{150};
        // Reads of the counter otherwise: the exec watch shows the launches
        // of installed programs of the table at once (never below checkInterval).
        std::chrono::milliseconds quietCheckInterval{500};
        // The counter is read on a thread of its own, which posts check() to
        // the main loop when needed; else a main-loop timer runs check().
        bool checkOnThread = true;
        // With the counter's thread: the exec watch looks for the table's
        // programs here (ExecWatch::systemLocations() when absent).
        bool watchExecs = true;
        std::optional<ExecWatch::Locations> programLocations;
        int probeLimit = 64; // the most new pids looked up one by one instead of a listing
        std::chrono::milliseconds scanInterval{500}; // the least time between two listings
        std::chrono::milliseconds safetyInterval{10000};
        std::chrono::milliseconds settleTime{3000};
        // With the counter's thread, a new process is read again this soon
        // (a fork shows its parent's program until it execs its own).
        std::chrono::milliseconds firstRecheck{20};
        std::optional<uid_t> user; // whose processes count; this process's user when absent
        int watchedPerGroup = 3;   // pidfds per running application
        // Opens a descriptor that turns readable when the process ends; -1
        // with errno set on failure. pidfd_open when absent.
        std::function<int(qint64 pid)> openPidfd;
        // Milliseconds on a steady clock; a monotonic clock of this process when absent.
        std::function<qint64()> clock;
    };

    explicit ProcWorkspace(QObject* parent = nullptr);
    // Reads /proc once before returning; sends no notification for what already runs.
    explicit ProcWorkspace(Options options, QObject* parent = nullptr);
    ~ProcWorkspace() override;

    QList<RunningApplication> runningApplications() const override { return snapshot_; }

    // Scans /proc now and sends the notifications for what changed.
    void refresh() { scan(true); }
    // What each check interval does: reads the pid counter, then lists /proc,
    // re-reads young processes or does nothing, as told above.
    void check();

    // How many times /proc has been listed.
    quint64 listings() const { return listings_; }
    // How many new pids have been looked up one by one.
    quint64 probes() const { return probes_; }
    // Whether the pid counter's thread runs.
    bool watchingCounter() const { return counterThread_.joinable(); }
    // Ends the pid counter's thread; checks then run only when called.
    void stopWatchingCounter();
    // How many processes are watched through a pidfd.
    int watchedProcesses() const;
    // Whether launches of installed programs are seen at their exec.
    bool watchingExecs() const { return execWatch_ && execWatch_->isValid(); }

private:
    struct Process {
        qint64 pid = 0;
        quint64 inode = 0;
        qint64 firstSeen = 0; // ms on the clock
        QByteArray executablePath;
        const KnownApplication* application = nullptr;
        quint64 startTime = 0;    // read for an application's processes only
        bool settled = false;     // no longer read again
        bool interpreted = false; // a script interpreter: its script names it
    };
    struct Member {
        quint64 startTime;
        qint64 pid;
        auto operator<=>(const Member&) const = default;
    };
    // A pidfd on one process of a group, with its notifier; closed with it.
    struct Watch {
        Member member;
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;

        Watch(Member member, int fd, std::unique_ptr<QSocketNotifier> notifier);
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch();
    };
    struct Group {
        const KnownApplication* application = nullptr;
        RunningApplication running;
        std::vector<Member> members; // oldest first
        std::vector<Watch> watches;
        bool announced = false;
    };

    void scan(bool notify);
    // Re-reads the processes that have not settled: all of them, or the young ones.
    void recheckUnsettled(bool all);
    // Looks up a pid the counter handed out since the last check (first:
    // for the first time).
    void probe(qint64 pid, bool first);
    // Whether this task of /proc is a process rather than one of its threads.
    bool isProcess(const proc::ProcessFiles& files, qint64 pid);
    // A known pid whose /proc entry has this inode: keeps or re-reads the
    // process; false when no process is left under the pid.
    bool revisit(Process& process, quint64 inode);
    // Tells the counter's thread when the next check is wanted without a move of the counter.
    void scheduleNextCheck();
    // The counter's thread, from the counter last seen.
    void watchCounter(std::optional<qint64> seen);
    // Sends the notifications of a scan or of ended watched processes.
    void finish(bool notify);
    void list();
    // The kernel's last handed-out pid; either thread (one pread).
    std::optional<qint64> readLastPid() const;
    // Reads a process seen for the first time; false when it is already gone.
    bool readNew(qint64 pid, quint64 inode, Process& process);
    // Names the user's process (application, start time); false when it is gone.
    bool identify(const proc::ProcessFiles& files, Process& process);
    void recheck(Process& process);
    void join(const Process& process);
    void leave(const Process& process);
    // Watches members of the group until it has watchedPerGroup watches or none is left.
    void watch(Group& group);
    bool watch(Group& group, const Member& member);
    void watchedProcessEnded(Member member);
    void takeEndedProcesses();
    // Whether some running application has no watched process.
    bool anyUnwatched() const;
    // Whether young processes are read again at every check.
    bool readsYoungAtEveryCheck() const;

    Options options_;
    uid_t user_;
    DIR* dir_ = nullptr;
    int loadavgFd_ = -1;
    QTimer timer_;    // checks without the counter's thread
    QTimer dueTimer_; // with it, a check due at a set time
    std::thread counterThread_;
    int wakeFd_ = -1; // an eventfd that wakes the counter's thread to end
    std::atomic<bool> stopping_{false};
    // Set by the thread when it posted a check that has not run yet.
    std::atomic<bool> checkPosted_{false};
    // A check is due now: the thread posts it at its next reading, and
    // reads often meanwhile.
    std::atomic<bool> checkNow_{false};
    // When the thread posts a check at each reading (unsettled processes to
    // read again, with the exec watch).
    std::atomic<bool> checkAtReading_{false};
    std::unique_ptr<ExecWatch> execWatch_;
    // Set by the thread: a watched program was opened (maybe started), or
    // programs were installed.
    std::atomic<bool> execSeen_{false};
    std::atomic<bool> rewatchDue_{false};
    // Until when the counter is read every check interval after a watched
    // program started (CLOCK_MONOTONIC, ns): a launcher may start the program
    // it names a little later.
    std::atomic<qint64> hurriedUntil_{0};
    // When unsettled processes are read again after an exec was seen: it
    // shows before the process has its new program.
    std::optional<qint64> execRecheckAt_;
    qint64 lastRewatch_ = 0;
    QElapsedTimer elapsed_;
    qint64 now_ = 0;
    bool scanning_ = false;
    bool changed_ = false;
    bool pidfdsUnavailable_ = false;

    // Scheduling (times in ms on the clock).
    std::optional<qint64> lastPid_;
    bool listingDue_ = false; // the pid counter moved, or a watched process ended
    qint64 lastListing_ = 0;
    qint64 lastRecheck_ = 0;
    qsizetype unsettled_ = 0;
    qint64 youngestSeen_ = 0; // when the newest unsettled process was first seen
    quint64 listings_ = 0;
    quint64 probes_ = 0;

    std::vector<Process> processes_;                  // sorted by pid
    std::vector<Process> next_;                       // the next scan's processes, reused
    std::vector<std::pair<qint64, quint64>> listing_; // (pid, inode), reused
    std::vector<Group> groups_;                       // in launch order
    std::vector<RunningApplication> terminated_;      // quits of the current scan
    std::vector<Member> ended_;                       // watched processes that ended during a scan
    std::vector<qint64>
        unseenPids_; // handed out but not yet in /proc: looked up at the next reading
    QList<RunningApplication> snapshot_;
};

} // namespace platform
