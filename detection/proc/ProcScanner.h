// Reads the session user's processes from a /proc tree and tells which of
// them belong to a known application. Only the user's own processes are read
// (a remote-desktop service running as root is not the user's application);
// kernel threads are skipped; a process KnownApplications does not identify
// is kept, unnamed, only so that it is not read again.
//
// The ways to read: a listing of /proc, which reads the processes not seen
// before and drops the ended ones; a lookup of one pid the counter handed
// out, which reads it if it is a new process (a thread of a process, a pid
// already gone and a pid whose process does not show yet are passed over);
// and a re-read of unsettled processes. A new pid may also be only glanced
// at (its owner and its executable's name): one that may be a capture
// application is read at once, another is read at a later step, so a short
// process gone by then is never read in full. A process is unsettled for its first
// settle time: a fork shows its parent's program until it execs its own, and
// a launcher may exec its program a little later. A settled process is read
// again only by its exe link, and only when asked (a listing that rereads
// executables, or rereadExecutables()): one that exec'd another program
// since is identified anew and unsettled again, as a process first seen
// then. A pid whose /proc entry changed inode is checked against its start
// time, so a reused pid counts as a new process.
//
// What is found comes out as changes: a process joined or left an
// application, in the order they happened. Main thread only, and no timers:
// the caller decides when each step runs and passes the time.
#pragma once

#include "detection/KnownApplications.h"
#include "detection/proc/ProcessInfo.h"

#include <QByteArray>

#include <chrono>
#include <compare>
#include <dirent.h>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace platform {

class ProcScanner {
public:
    struct Settings {
        QByteArray procRoot;
        uid_t user = 0; // whose processes count
        std::chrono::milliseconds settleTime{3000};
        // Opens a pidfd, or fails with errno set; tells a process from a thread.
        std::function<int(qint64 pid)> openPidfd;
    };
    // A process of an application, ordered by start time, then pid.
    struct Member {
        quint64 startTime = 0;
        qint64 pid = 0;
        auto operator<=>(const Member&) const = default;
    };
    struct Change {
        const KnownApplication* application = nullptr;
        Member member;
        bool joined = false;      // else it left
        bool interpreted = false; // named by the script an interpreter runs
    };
    struct Unsettled {
        qsizetype count = 0;
        qint64 youngestSeen = 0; // when the newest unsettled process was first seen
    };

    explicit ProcScanner(Settings settings);
    ~ProcScanner();
    ProcScanner(const ProcScanner&) = delete;
    ProcScanner& operator=(const ProcScanner&) = delete;

    // Whether the /proc tree could be opened.
    bool isOpen() const { return dir_ != nullptr; }
    // The open /proc folder, for ProcessFiles; -1 without one.
    int procFd() const { return dir_ ? ::dirfd(dir_) : -1; }

    // Lists /proc: new processes are read, unsettled ones read again, ended
    // ones dropped; with rereadExecutables, settled ones' exe links read again.
    void list(qint64 now, bool rereadExecutables = false);
    // Looks up a pid the counter handed out. When it is the newest and its
    // process does not show in /proc yet (the counter moves before the fork
    // completes), it is kept to be looked up once more; an older one is gone.
    void probe(qint64 pid, bool newest, qint64 now);
    // Looks up once more the pids that did not show in /proc.
    void probeUnseen(qint64 now);
    bool hasUnseen() const { return !unseen_.empty(); }
    // Glances at a pid the counter handed out: looks it up when it may be a
    // capture application (or, with identified set, any application with an
    // identifier), else leaves it for lookUpDeferred.
    void glance(qint64 pid, bool newest, qint64 now);
    void setIdentified(bool identified) { identified_ = identified; }
    // Looks up the pids left by glance at or before glancedBy.
    void lookUpDeferred(qint64 now, qint64 glancedBy);
    // When the oldest pid left by glance was glanced at; none without one.
    std::optional<qint64> deferredSince() const;
    // Reads again the unsettled processes first seen at or after seenSince.
    void recheck(qint64 now, qint64 seenSince);
    // Reads again every unsettled process, and the exe link of every settled
    // process of the user's (one readlinkat each): a process of any age may
    // have exec'd a program.
    void rereadExecutables(qint64 now);
    // A process of an application ended: it leaves its application at once,
    // and is kept until a listing drops its entry so that it is not read as
    // new. False when no such process of an application is known.
    bool ended(const Member& member);

    // The changes since the last call, oldest first.
    std::vector<Change> takeChanges() { return std::exchange(changes_, {}); }
    Unsettled unsettled() const;

    quint64 listings() const { return listings_; }
    quint64 probes() const { return probes_; }

private:
    struct Process {
        qint64 pid = 0;
        quint64 inode = 0;
        qint64 firstSeen = 0; // ms on the caller's clock
        QByteArray executablePath;
        const KnownApplication* application = nullptr;
        quint64 startTime = 0;    // read for an application's processes only
        bool settled = false;     // no longer read again
        bool interpreted = false; // a script interpreter: its script names it
    };

    std::vector<Process>::iterator find(qint64 pid);
    void readListing();
    // A pid left by glance, and when it was glanced at.
    struct Deferred {
        qint64 pid = 0;
        qint64 glanced = 0;
    };

    void lookUp(qint64 pid, bool first, bool newest, qint64 now,
                const Deferred* deferred = nullptr);
    // Whether this task of /proc is a process rather than one of its threads.
    bool isProcess(const proc::ProcessFiles& files, qint64 pid) const;
    // A known pid whose /proc entry has this inode: keeps or re-reads the
    // process (a settled one only with rereadExecutables); false when no
    // process is left under the pid.
    bool revisit(Process& process, quint64 inode, qint64 now, bool rereadExecutables = false);
    // Reads a process seen for the first time (owned by owner, when known);
    // false when it is already gone.
    bool readNew(qint64 pid, quint64 inode, qint64 now, Process& process,
                 std::optional<uid_t> owner = std::nullopt);
    // Names the user's process (application, start time); false when it is gone.
    bool identify(const proc::ProcessFiles& files, Process& process) const;
    void recheck(Process& process, qint64 now);
    // A settled process: when its executable changed, it is identified anew
    // and unsettled again.
    void rereadExecutable(Process& process, qint64 now);
    void join(const Process& process);
    void leave(const Process& process);

    Settings settings_;
    DIR* dir_ = nullptr;
    std::vector<Process> processes_;                  // sorted by pid
    std::vector<Process> next_;                       // the next listing's processes, reused
    std::vector<std::pair<qint64, quint64>> listing_; // (pid, inode), reused
    std::vector<qint64> unseen_;                      // handed out but not yet in /proc
    std::vector<Deferred> deferred_;                  // left by glance, oldest first
    std::vector<Change> changes_;
    mutable std::optional<Unsettled> unsettled_; // counted at first need after a change
    quint64 listings_ = 0;
    quint64 probes_ = 0;
    bool identified_ = false;
};

} // namespace platform
