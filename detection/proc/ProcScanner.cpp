#include "detection/proc/ProcScanner.h"

#include "platform/Logging.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <unistd.h>

namespace platform {

ProcScanner::ProcScanner(Settings settings)
    : settings_(std::move(settings))
    , dir_(::opendir(settings_.procRoot.constData())) {
    if (!dir_)
        qCWarning(lcDetection) << "Cannot read" << settings_.procRoot
                               << "; no applications are seen";
}

ProcScanner::~ProcScanner() {
    if (dir_)
        ::closedir(dir_);
}

std::vector<ProcScanner::Process>::iterator ProcScanner::find(qint64 pid) {
    return std::lower_bound(
        processes_.begin(), processes_.end(), pid,
        [](const Process& candidate, qint64 pid) { return candidate.pid < pid; });
}

ProcScanner::Unsettled ProcScanner::unsettled() const {
    if (unsettled_)
        return *unsettled_;
    Unsettled& unsettled = unsettled_.emplace();
    for (const Process& process : processes_) {
        if (process.settled)
            continue;
        unsettled.youngestSeen = unsettled.count++
                                     ? std::max(unsettled.youngestSeen, process.firstSeen)
                                     : process.firstSeen;
    }
    return unsettled;
}

void ProcScanner::readListing() {
    listing_.clear();
    ++listings_;
    if (!dir_)
        return;
    ::rewinddir(dir_);
    while (const dirent* entry = ::readdir(dir_)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9')
            continue;
        qint64 pid = 0;
        const char* end = name + std::strlen(name);
        const auto parsed = std::from_chars(name, end, pid);
        if (parsed.ec == std::errc() && parsed.ptr == end)
            listing_.emplace_back(pid, quint64(entry->d_ino));
    }
    // /proc lists processes by pid already; other trees may not.
    if (!std::is_sorted(listing_.begin(), listing_.end()))
        std::sort(listing_.begin(), listing_.end());
}

void ProcScanner::list(qint64 now, bool rereadExecutables) {
    unsettled_.reset();
    unseen_.clear(); // the listing shows them
    deferred_.clear();
    readListing();
    next_.clear();
    next_.reserve(listing_.size());
    auto known = processes_.begin();
    for (const auto& [pid, inode] : listing_) {
        for (; known != processes_.end() && known->pid < pid; ++known)
            leave(*known);
        Process process;
        if (known != processes_.end() && known->pid == pid) {
            Process& old = *known++;
            if (revisit(old, inode, now, rereadExecutables))
                next_.push_back(std::move(old));
        } else if (readNew(pid, inode, now, process)) {
            next_.push_back(std::move(process));
        }
    }
    for (; known != processes_.end(); ++known)
        leave(*known);
    processes_.swap(next_);
}

void ProcScanner::probe(qint64 pid, bool newest, qint64 now) {
    lookUp(pid, true, newest, now);
}

void ProcScanner::probeUnseen(qint64 now) {
    std::vector<qint64> again;
    again.swap(unseen_);
    for (const qint64 pid : again)
        lookUp(pid, false, false, now);
}

void ProcScanner::glance(qint64 pid, bool newest, qint64 now) {
    if (const auto known = find(pid); known != processes_.end() && known->pid == pid) {
        lookUp(pid, true, newest, now);
        return;
    }
    switch (proc::glance(proc::ProcessFiles(procFd(), pid), settings_.user, identified_)) {
    case proc::Glance::MayBeCapture:
        lookUp(pid, true, newest, now);
        return;
    case proc::Glance::NotCapture:
        ++probes_;
        deferred_.push_back({pid, now});
        return;
    case proc::Glance::Gone:
        ++probes_;
        if (newest)
            unseen_.push_back(pid); // its fork may not have completed
        return;
    }
}

void ProcScanner::lookUpDeferred(qint64 now, qint64 glancedBy) {
    const auto due = std::find_if(deferred_.begin(), deferred_.end(),
                                  [&](const Deferred& entry) { return entry.glanced > glancedBy; });
    const std::vector<Deferred> taken(deferred_.begin(), due);
    deferred_.erase(deferred_.begin(), due);
    for (const Deferred& entry : taken)
        lookUp(entry.pid, false, false, now, &entry);
}

std::optional<qint64> ProcScanner::deferredSince() const {
    return deferred_.empty() ? std::nullopt : std::optional<qint64>(deferred_.front().glanced);
}

bool ProcScanner::isProcess(const proc::ProcessFiles& files, qint64 pid) const {
    // /proc finds a thread under its id too, with its process's files.
    // pidfd_open refuses a thread that does not lead its thread group.
    const int fd = settings_.openPidfd(pid);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EINVAL || errno == ESRCH)
        return false;
    // No pidfds here, or no descriptor left: the status file tells.
    const std::optional<qint64> group = files.threadGroup();
    return group && *group == pid;
}

void ProcScanner::lookUp(qint64 pid, bool first, bool newest, qint64 now,
                         const Deferred* deferred) {
    unsettled_.reset();
    ++probes_;
    const proc::ProcessFiles files(procFd(), pid);
    const std::optional<proc::ProcessFiles::Folder> folder = files.folder();
    if (!folder) {
        // Gone already, or, the newest pid, a fork not yet complete: the
        // counter moves before the new process shows in /proc. That one is
        // looked up once more.
        if (first && newest)
            unseen_.push_back(pid);
        return;
    }
    if (!isProcess(files, pid))
        return; // never a process, or a thread
    const auto known = find(pid);
    if (known != processes_.end() && known->pid == pid) {
        // Passed over by the counter while it ran, or a new process under its pid.
        if (known->inode != folder->inode && !revisit(*known, folder->inode, now))
            processes_.erase(known);
        return;
    }
    // A process left by glance was first seen then: it settles as soon.
    Process process;
    if (readNew(pid, folder->inode, deferred ? deferred->glanced : now, process, folder->owner))
        processes_.insert(known, std::move(process));
}

bool ProcScanner::revisit(Process& process, quint64 inode, qint64 now, bool rereadExecutables) {
    if (process.inode != inode) {
        // A new /proc entry: the same process, or a new one under a reused
        // pid. Only an application's processes have a start time to compare.
        const std::optional<proc::Stat> stat =
            process.application ? proc::ProcessFiles(procFd(), process.pid).stat() : std::nullopt;
        if (!stat || stat->startTime != process.startTime) {
            leave(process);
            Process fresh;
            if (!readNew(process.pid, inode, now, fresh))
                return false;
            process = std::move(fresh);
            return true;
        }
        process.inode = inode;
    }
    if (!process.settled)
        recheck(process, now);
    else if (rereadExecutables)
        rereadExecutable(process, now);
    return true;
}

bool ProcScanner::readNew(qint64 pid, quint64 inode, qint64 now, Process& process,
                          std::optional<uid_t> owner) {
    const proc::ProcessFiles files(procFd(), pid);
    process = Process();
    process.pid = pid;
    process.inode = inode;
    process.firstSeen = now;
    if (!owner)
        owner = files.owner();
    if (!owner)
        return false;
    if (*owner != settings_.user) {
        process.settled = true; // someone else's: never read again
        return true;
    }
    if (!identify(files, process))
        return false;
    join(process);
    return true;
}

bool ProcScanner::identify(const proc::ProcessFiles& files, Process& process) const {
    process.application = nullptr;
    process.startTime = 0;
    proc::Identity identity = proc::identify(files);
    if (identity.withoutExecutable) {
        // A kernel thread, a zombie or an ended process: never an application.
        process.settled = true;
        return true;
    }
    std::optional<proc::Stat>& stat = identity.stat;
    // An executable the user may not read: the kernel's name told.
    if (identity.executablePath.isEmpty() && (!stat || stat->zombie))
        return false;
    if (identity.executablePath.isEmpty() && stat->kernelThread) {
        process.settled = true;
        return true;
    }
    process.executablePath = std::move(identity.executablePath);
    process.interpreted = identity.interpreted;
    if (!identity.application)
        return true;
    // The start time orders an application's processes and tells a reused pid.
    if (!stat)
        stat = files.stat();
    if (!stat || stat->zombie)
        return false;
    process.startTime = stat->startTime;
    process.application = identity.application;
    return true;
}

void ProcScanner::recheck(qint64 now, qint64 seenSince) {
    unsettled_.reset();
    for (Process& process : processes_) {
        if (!process.settled && process.firstSeen >= seenSince)
            recheck(process, now);
    }
}

void ProcScanner::rereadExecutables(qint64 now) {
    unsettled_.reset();
    for (Process& process : processes_) {
        if (process.settled)
            rereadExecutable(process, now);
        else
            recheck(process, now);
    }
}

void ProcScanner::rereadExecutable(Process& process, qint64 now) {
    // Another user's process, a kernel thread, a zombie and a process whose
    // executable cannot be read have no link to compare.
    if (process.executablePath.isEmpty() ||
        proc::ProcessFiles(procFd(), process.pid).executablePath() == process.executablePath)
        return;
    // It exec'd: read as a process first seen now, it may exec again (a
    // launcher's chain) while it settles.
    unsettled_.reset();
    process.settled = false;
    process.firstSeen = now;
    recheck(process, now);
}

void ProcScanner::recheck(Process& process, qint64 now) {
    if (now - process.firstSeen >= settings_.settleTime.count())
        process.settled = true;
    const proc::ProcessFiles files(procFd(), process.pid);
    // An interpreter not yet running a known script may exec one under the
    // same executable; one that is keeps it, whatever title it gives itself.
    const bool scriptMayChange = process.interpreted && !process.application;
    if (const QByteArray executable = files.executablePath();
        executable == process.executablePath && !executable.isEmpty() && !scriptMayChange)
        return;
    // The process has exec'd, its executable can no longer be read (it ended),
    // or its interpreter may run another script.
    Process fresh = process;
    const bool alive = identify(files, fresh);
    if (alive && fresh.application == process.application) {
        process.executablePath = fresh.executablePath;
        // An ended process or a zombie has nothing more to show.
        process.settled = process.settled || fresh.settled;
        return;
    }
    leave(process);
    process = std::move(fresh);
    if (alive) {
        join(process);
    } else {
        process.application = nullptr;
        process.settled = true; // the next listing drops it
    }
}

bool ProcScanner::ended(const Member& member) {
    unsettled_.reset();
    const auto process = find(member.pid);
    if (process == processes_.end() || process->pid != member.pid || !process->application ||
        process->startTime != member.startTime)
        return false;
    leave(*process);
    process->application = nullptr;
    process->settled = true;
    return true;
}

void ProcScanner::join(const Process& process) {
    if (process.application)
        changes_.push_back(
            {process.application, {process.startTime, process.pid}, true, process.interpreted});
}

void ProcScanner::leave(const Process& process) {
    if (process.application)
        changes_.push_back(
            {process.application, {process.startTime, process.pid}, false, process.interpreted});
}

} // namespace platform
