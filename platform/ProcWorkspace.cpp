#include "platform/ProcWorkspace.h"

#include "platform/Logging.h"
#include "platform/ProcessInfo.h"

#include <QPointer>

#include <algorithm>
#include <charconv>

#include <unistd.h>

namespace platform {
namespace {

Workspace* replacement = nullptr;

} // namespace

Workspace& Workspace::shared() {
    if (replacement)
        return *replacement;
    // Kept for the life of the process; its timer belongs to the main thread.
    static ProcWorkspace* const system = new ProcWorkspace();
    return *system;
}

void Workspace::setShared(Workspace* workspace) {
    replacement = workspace;
}

ProcWorkspace::ProcWorkspace(QObject* parent)
    : ProcWorkspace(Options(), parent) {
}

ProcWorkspace::ProcWorkspace(Options options, QObject* parent)
    : Workspace(parent)
    , options_(std::move(options))
    , user_(options_.user.value_or(::getuid())) {
    qRegisterMetaType<RunningApplication>();
    clock_.start();
    dir_ = ::opendir(options_.procRoot.constData());
    if (!dir_)
        qCWarning(lcPlatform) << "Cannot read" << options_.procRoot << "; no applications are seen";
    scan(false);
    timer_.setInterval(options_.scanInterval);
    connect(&timer_, &QTimer::timeout, this, &ProcWorkspace::refresh);
    timer_.start();
}

ProcWorkspace::~ProcWorkspace() {
    if (dir_)
        ::closedir(dir_);
}

void ProcWorkspace::list() {
    listing_.clear();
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

bool ProcWorkspace::readNew(qint64 pid, quint64 inode, Process& process) {
    const proc::ProcessFiles files(::dirfd(dir_), pid);
    process = Process();
    process.pid = pid;
    process.inode = inode;
    process.firstSeen = now_;
    const std::optional<uid_t> owner = files.owner();
    if (!owner)
        return false;
    if (*owner != user_) {
        process.settled = true; // someone else's: never read again
        return true;
    }
    if (!identify(files, process))
        return false;
    join(process);
    return true;
}

bool ProcWorkspace::identify(const proc::ProcessFiles& files, Process& process) {
    process.application = nullptr;
    process.startTime = 0;
    proc::Identity identity = proc::identify(files);
    if (identity.withoutExecutable) {
        // A kernel thread, a zombie or an ended process: never an application.
        process.settled = true;
        return true;
    }
    std::optional<proc::Stat>& stat = identity.stat;
    if (identity.executablePath.isEmpty()) {
        // An executable the user may not read.
        if (!stat || stat->zombie)
            return false;
        if (stat->kernelThread) {
            process.settled = true;
            return true;
        }
    }
    process.executablePath = std::move(identity.executablePath);
    process.interpreted = identity.interpreted;
    if (identity.application) {
        // The start time orders an application's processes and tells a reused pid.
        if (!stat)
            stat = files.stat();
        if (!stat || stat->zombie)
            return false;
        process.startTime = stat->startTime;
        process.application = identity.application;
    }
    return true;
}

void ProcWorkspace::recheck(Process& process) {
    if (now_ - process.firstSeen >= options_.settleTime.count())
        process.settled = true;
    const proc::ProcessFiles files(::dirfd(dir_), process.pid);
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

void ProcWorkspace::join(const Process& process) {
    if (!process.application)
        return;
    auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& candidate) {
        return candidate.application == process.application;
    });
    if (group == groups_.end()) {
        Group created;
        created.application = process.application;
        created.running.bundleIdentifier = process.application->bundleIdentifier;
        created.running.localizedName = process.application->name;
        groups_.push_back(std::move(created));
        group = groups_.end() - 1;
    }
    const Member member{process.startTime, process.pid};
    group->members.insert(std::upper_bound(group->members.begin(), group->members.end(), member),
                          member);
    group->running.pid = group->members.front().pid;
    changed_ = true;
}

void ProcWorkspace::leave(const Process& process) {
    if (!process.application)
        return;
    const auto group = std::find_if(groups_.begin(), groups_.end(), [&](const Group& candidate) {
        return candidate.application == process.application;
    });
    if (group == groups_.end())
        return;
    std::erase(group->members, Member{process.startTime, process.pid});
    changed_ = true;
    if (!group->members.empty()) {
        group->running.pid = group->members.front().pid;
        return;
    }
    if (group->announced)
        terminated_.push_back(group->running);
    groups_.erase(group);
}

void ProcWorkspace::scan(bool notify) {
    if (scanning_)
        return; // a listener is running an event loop inside a notification
    scanning_ = true;
    now_ = clock_.elapsed();
    list();
    next_.clear();
    next_.reserve(listing_.size());

    auto known = processes_.begin();
    for (const auto& [pid, inode] : listing_) {
        for (; known != processes_.end() && known->pid < pid; ++known)
            leave(*known);
        Process process;
        if (known != processes_.end() && known->pid == pid) {
            Process& old = *known++;
            if (old.inode != inode) {
                // A new /proc entry: the same process, or a new one under a reused
                // pid. Only an application's processes have a start time to compare.
                const std::optional<proc::Stat> stat =
                    old.application ? proc::ProcessFiles(::dirfd(dir_), pid).stat() : std::nullopt;
                if (!stat || stat->startTime != old.startTime) {
                    leave(old);
                    if (readNew(pid, inode, process))
                        next_.push_back(std::move(process));
                    continue;
                }
                old.inode = inode;
            }
            if (!old.settled)
                recheck(old);
            next_.push_back(std::move(old));
        } else if (readNew(pid, inode, process)) {
            next_.push_back(std::move(process));
        }
    }
    for (; known != processes_.end(); ++known)
        leave(*known);
    processes_.swap(next_);

    // Applications first seen in this scan join the list oldest first.
    const auto fresh = std::find_if(groups_.begin(), groups_.end(),
                                    [](const Group& group) { return !group.announced; });
    std::stable_sort(fresh, groups_.end(), [](const Group& a, const Group& b) {
        return a.members.front() < b.members.front();
    });
    if (changed_) {
        snapshot_.clear();
        for (const Group& group : groups_)
            snapshot_ << group.running;
        changed_ = false;
    }

    std::vector<RunningApplication> terminated;
    terminated.swap(terminated_);
    std::vector<RunningApplication> launched;
    for (Group& group : groups_) {
        if (!group.announced) {
            group.announced = true;
            launched.push_back(group.running);
        }
    }
    if (notify) {
        const QPointer<ProcWorkspace> self(this);
        for (const RunningApplication& application : terminated) {
            emit applicationTerminated(application);
            if (!self)
                return;
        }
        for (const RunningApplication& application : launched) {
            emit applicationLaunched(application);
            if (!self)
                return;
        }
    }
    scanning_ = false;
}

} // namespace platform
