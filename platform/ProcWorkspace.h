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
// How /proc is read: on the main loop, every scan interval (half a second by
// default, so a launch or quit is seen well within a second). A scan lists
// /proc and reads only processes it has not seen before, so a scan with
// nothing new costs one listing. A process is read again during its first
// seconds (the settle time), since a fork shows the parent's program until
// the child execs its own; a process that execs another program later than
// that keeps its first identity. A listed pid whose /proc entry changed
// inode is checked against its start time, so a reused pid counts as a new
// process. Notifications are sent on the main thread after a scan, quits
// before launches. Main thread only.
#pragma once

#include "platform/KnownApplications.h"
#include "platform/ProcessInfo.h"
#include "platform/Workspace.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <dirent.h>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace platform {

class ProcWorkspace final : public Workspace {
    Q_OBJECT
public:
    struct Options {
        QByteArray procRoot = QByteArrayLiteral("/proc");
        std::chrono::milliseconds scanInterval{500};
        std::chrono::milliseconds settleTime{3000};
        std::optional<uid_t> user; // whose processes count; this process's user when absent
    };

    explicit ProcWorkspace(QObject* parent = nullptr);
    // Reads /proc once before returning; sends no notification for what already runs.
    explicit ProcWorkspace(Options options, QObject* parent = nullptr);
    ~ProcWorkspace() override;

    QList<RunningApplication> runningApplications() const override { return snapshot_; }

    // Scans /proc now and sends the notifications for what changed.
    void refresh() { scan(true); }

private:
    struct Process {
        qint64 pid = 0;
        quint64 inode = 0;
        qint64 firstSeen = 0; // ms on clock_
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
    struct Group {
        const KnownApplication* application = nullptr;
        RunningApplication running;
        std::vector<Member> members; // oldest first
        bool announced = false;
    };

    void scan(bool notify);
    void list();
    // Reads a process seen for the first time; false when it is already gone.
    bool readNew(qint64 pid, quint64 inode, Process& process);
    // Names the user's process (application, start time); false when it is gone.
    bool identify(const proc::ProcessFiles& files, Process& process);
    void recheck(Process& process);
    void join(const Process& process);
    void leave(const Process& process);

    Options options_;
    uid_t user_;
    DIR* dir_ = nullptr;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 now_ = 0;
    bool scanning_ = false;
    bool changed_ = false;

    std::vector<Process> processes_;                  // sorted by pid
    std::vector<Process> next_;                       // the next scan's processes, reused
    std::vector<std::pair<qint64, quint64>> listing_; // (pid, inode), reused
    std::vector<Group> groups_;                       // in launch order
    std::vector<RunningApplication> terminated_;      // quits of the current scan
    QList<RunningApplication> snapshot_;
};

} // namespace platform
