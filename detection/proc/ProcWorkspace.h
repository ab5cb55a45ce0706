// The running applications of this desktop session, read from /proc, and
// their launch and quit notifications. Three parts, each with one owner:
// - ProcScanner reads processes and tells which application each is (what
//   counts as an application is told there);
// - CounterWatch watches the pid counter and the exec watch on a thread of
//   its own and posts a check when one is due;
// - this class holds the applications, watches their processes' quits
//   through pidfds, sends the notifications, and keeps the schedule.
//
// All processes identified as one application (an editor's twenty helpers,
// a browser's renderers) make one RunningApplication. It launches with its
// first process and terminates with its last; its pid is its oldest running
// process and its name is the table's. Notifications go out on the main
// thread after a check or a scan, quits before launches. A capture
// application's quit is seen at once: up to watchedPerGroup of its
// processes, the oldest, are watched through a pidfd (another takes the
// place of one that ended; one found gone then leaves at once). Other
// applications' quits (editors, browsers) are seen at the next listing.
//
// The schedule. A check runs when the counter's thread posts one (the
// counter moved, a watched program was opened, or a check is wanted at a
// reading), when a main-loop timer set for the next task fires, and, without
// the thread, every checkInterval. schedule() tells from the situation what
// a check does now and when the next one is wanted; each row below is one
// task (times are the clock's; "hurried": without a complete exec watch, or
// within the settle time after a watched program was opened):
//
// | task                         | a check does it when            | next check wanted      |
// |------------------------------|---------------------------------|------------------------|
// | look for the table's         | programs changed, and 0.5 s     | 0.5 s after the last   |
// |   programs again             |   since the last look           |   look                 |
// | list /proc                   | listing wanted (*): a scan      | then                   |
// |                              |   interval after the last one   |                        |
// |                              | else: the turn nearest a safety | the next turn          |
// |                              |   interval after the last one   |                        |
// | look up the new pids one by  | the counter moved up by at most | hurried, or one of     |
// |   one                        |   probeLimit since last check   |   them may be a        |
// |                              |                                 |   capture program: the |
// |                              |                                 |   reading that sees it |
// |                              |                                 |   move; else the next  |
// |                              |                                 |   turn                 |
// | look up again the newest pid | any check                       | hurried: the next      |
// |   if it did not show in      |                                 |   reading; else the    |
// |   /proc yet                  |                                 |   next turn            |
// | re-read all unsettled        | a watched program was opened:   | then                   |
// |   processes                  |   at once, firstRecheck later,  |                        |
// |                              |   and the exe links of the      |                        |
// |                              |   settled ones too              |                        |
// |                              | hurried: a scan interval after  | then                   |
// |                              |   the last re-read of all       |                        |
// |                              | quiet: half a quiet interval    | the next turn          |
// |                              |   after the last re-read of all |                        |
// | re-read young processes      | hurried: any check              | firstRecheck after the |
// |   (first seen less than a    |                                 |   youngest was seen,   |
// |   scan interval ago)         |                                 |   then at once         |
// | (a check came during a scan) | -                               | at once                |
//
// Quiet (not hurried), a new pid the counter's thread has not looked at is
// only glanced at (owner and executable's name, see ProcScanner::glance):
// one that cannot be a capture application is read in full at the first
// check a quiet interval later, so other work's short processes gone by
// then are never read; hurried, all that waits is read at once. The pids
// the thread found gone are not looked up again. While launches of
// applications with an identifier are wanted (see
// setIdentifiedLaunchesWanted), an editor's new process counts as one that
// may be a capture application, and the exec watch shows the editors'
// installed programs' starts too.
//
// (*) Listing wanted: the counter moved by more than probeLimit, went back
// (wrapped around) or cannot be read; a watched program was opened; a
// capture application has no watched process (no pidfds).
// A listing covers the lookups and re-reads of its check. The first listing
// at or after the turn nearest a safety interval since the last re-read of
// settled processes' exe links reads them again (one readlinkat each): a
// process of any age that exec'd a program outside the exec watch is seen
// by it.
//
// "At once": the counter is read every checkInterval and each reading posts
// a check. "The next reading": the counter's next reading posts a check.
// "The next turn": the main loop reads the counter at whole seconds, a
// check that the agent's other whole-second timers share a wake-up with,
// and the counter's thread half a second after (see CounterWatch). A time:
// a main-loop timer, or, a turn or more away, the turns. The counter is
// read every checkInterval while hurried or a check is wanted at once, else
// every quietCheckInterval, by the main loop and the thread in turns.
//
// Main thread only, but for the counter's thread inside CounterWatch.
#pragma once

#include "detection/proc/CounterWatch.h"
#include "detection/proc/ExecWatch.h"
#include "detection/proc/ProcScanner.h"
#include "platform/Workspace.h"

#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;

namespace platform {

class ProcWorkspace final : public Workspace {
    Q_OBJECT
public:
    struct Options {
        QByteArray procRoot = QByteArrayLiteral("/proc");
        // Reads of the pid counter while hurried or a check is wanted at
        // once, and always without the counter's thread.
        std::chrono::milliseconds checkInterval{150};
        // Reads of the counter otherwise, the main loop and the counter's
        // thread in turns (see CounterWatch): the exec watch shows the
        // launches of installed programs of the table at once (never below
        // checkInterval).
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
        // A young process is read again this soon while hurried (a fork
        // shows its parent's program until it execs its own).
        std::chrono::milliseconds firstRecheck{20};
        std::optional<uid_t> user; // whose processes count; this process's user when absent
        int watchedPerGroup = 3;   // pidfds per running capture application
        // Opens a descriptor that turns readable when the process ends; -1
        // with errno set on failure. pidfd_open when absent.
        std::function<int(qint64 pid)> openPidfd;
        // Milliseconds on a steady clock, read on both threads; a monotonic
        // clock of this process when absent.
        std::function<qint64()> clock;
        // How the counter's thread waits (ppoll when absent).
        CounterWatch::Poll poll;
    };

    // Reads nothing yet: /proc is read at start().
    explicit ProcWorkspace(QObject* parent = nullptr);
    explicit ProcWorkspace(Options options, QObject* parent = nullptr);
    ~ProcWorkspace() override;

    // Reads /proc (sending no notification for what already runs) and starts
    // watching; the first question for the running applications, or the
    // first check or refresh, calls it. Does nothing the second time.
    void start();

    QList<RunningApplication> runningApplications() const override;

    // Scans /proc now and sends the notifications for what changed.
    void refresh();
    // While wanted, a new process of an application with an identifier (an
    // editor) is read at once, as a capture application's is, and the exec
    // watch watches the editors' programs too.
    void setIdentifiedLaunchesWanted(bool wanted) override;
    // Does what the schedule says is due now.
    void check();

    // How many times /proc has been listed.
    quint64 listings() const { return scanner_.listings(); }
    // How many new pids have been looked up one by one.
    quint64 probes() const { return scanner_.probes(); }
    // How many new pids the counter's thread has looked at.
    quint64 glances() const { return counter_.glances(); }
    // Whether the pid counter's thread runs.
    bool watchingCounter() const { return counter_.running(); }
    // Ends the pid counter's thread; checks then run only when called.
    void stopWatchingCounter();
    // How many processes are watched through a pidfd.
    int watchedProcesses() const;
    // Whether launches of all installed programs of the table are seen at their exec.
    bool watchingExecs() const { return counter_.watchingExecs(); }
    // Whether a main-loop timer is set for the next check (else the turns run it).
    bool checkTimed() const { return dueTimer_.isActive(); }

private:
    // What the schedule looks at (times in ms on the clock).
    struct Situation {
        qint64 now = 0;
        bool hurried = false;
        bool listingWanted = false;
        qint64 lastListing = 0;
        bool newPids = false; // the counter moved up by at most probeLimit
        bool unseenPids = false;
        std::optional<qint64> deferredSince; // new pids left for later, glanced at then
        qsizetype unsettled = 0;
        qint64 youngestSeen = 0;
        qint64 lastRecheck = 0; // the last re-read of all unsettled processes
        std::optional<qint64> execRecheckAt;
        bool rewatchWanted = false;
        qint64 lastRewatch = 0;
        bool checkWanted = false; // a check came during a scan
    };
    struct Plan {
        enum class Recheck { None, Young, All };
        // What a check does now.
        bool rewatch = false;
        bool list = false;
        bool probeNew = false;
        bool probeUnseen = false;
        // New pids are glanced at (else looked up); those left for later
        // and glanced at by this time are looked up.
        bool glanceNew = false;
        std::optional<qint64> deferredBy;
        Recheck recheck = Recheck::None;
        // Settled processes' exe links are read too, by the listing or the
        // re-read of all.
        bool rereadExecutables = false;
        // When the next check is wanted: at this time (at once when it is
        // not later than now), and at the counter's first reading from this
        // time on.
        qint64 nextAt = std::numeric_limits<qint64>::max();
        qint64 atReadingFrom = std::numeric_limits<qint64>::max();
    };

    using Member = ProcScanner::Member;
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

    // The table above.
    Plan schedule(const Situation& situation) const;
    Situation situation(bool newPids);
    // Takes what the exec watch showed.
    void takeExecEvents();
    // Reads the pid counter; the first new pid when a few are to be looked up.
    std::optional<qint64> readCounter();
    void rewatch();
    void runPlan(const Plan& plan, std::optional<qint64> firstNew);
    void scan(bool notify, bool rereadExecutables = false);
    // Whether the safety interval after last has passed, at a check at now.
    bool safetyDue(qint64 last, qint64 now) const;
    // Sends the notifications of a check, a scan or ended watched processes.
    void finish(bool notify);
    // Tells the counter's thread and the timer when the next check is wanted.
    void scheduleNextCheck();
    void startMainLoopReadings();

    void applyChanges();
    void join(const ProcScanner::Change& change);
    void leave(const ProcScanner::Change& change);
    std::vector<Group>::iterator groupOf(const KnownApplication* application);
    // Watches members of the group until it has watchedPerGroup watches or none is left.
    void watch(Group& group);
    bool watch(Group& group, const Member& member);
    void watchedProcessEnded(Member member);
    // Whether some running capture application has no watched process.
    bool anyUnwatched() const;
    // Marks the groups first seen since the last call as announced; returns them.
    std::vector<RunningApplication> announce();
    // False when a listener destroyed the workspace.
    bool notify(const std::vector<RunningApplication>& terminated,
                const std::vector<RunningApplication>& launched);

    QElapsedTimer elapsed_; // the clock when none is given
    Options options_;
    // Whether launches of applications with an identifier are wanted at
    // once; read by the counter's thread too.
    const std::shared_ptr<std::atomic<bool>> identifiedWanted_ =
        std::make_shared<std::atomic<bool>>(false);
    ProcScanner scanner_;
    CounterWatch counter_;
    QTimer timer_;         // checks without the counter's thread
    QTimer dueTimer_;      // with it, a check wanted at a set time
    QTimer quietReadings_; // with it, the main loop's turn of the quiet readings
    qint64 now_ = 0;
    bool started_ = false;
    bool scanning_ = false;
    bool changed_ = false;
    bool pidfdsUnavailable_ = false;

    // Scheduling (times in ms on the clock).
    std::optional<qint64> lastPid_;
    std::vector<qint64> gone_;   // new pids the counter's thread found gone, in order
    bool listingWanted_ = false; // see the table
    bool checkWanted_ = false;
    bool rewatchWanted_ = false;
    bool execRecheckAgain_ = false; // the exec recheck at execRecheckAt_ is followed by another
    std::optional<qint64> execRecheckAt_;
    qint64 lastListing_ = 0;
    qint64 lastRecheck_ = 0;
    qint64 lastExecutables_ = 0; // the last re-read of settled processes' executables
    qint64 lastRewatch_ = 0;

    std::vector<Group> groups_;                  // in launch order
    std::vector<RunningApplication> terminated_; // quits of the current scan
    std::vector<Member> ended_; // processes found ended, not yet taken out of their application
    QList<RunningApplication> snapshot_;
};

} // namespace platform
