#include "platform/ProcWorkspace.h"

#include "platform/Logging.h"
#include "platform/ProcessInfo.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

Workspace* replacement = nullptr;

constexpr qint64 kRewatchSpacingMs = 500;

int openPidfd(qint64 pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0u)); // close-on-exec
#else
    Q_UNUSED(pid);
    errno = ENOSYS;
    return -1;
#endif
}

// The last pid the kernel handed out: the fifth field of /proc/loadavg
// ("0.52 0.58 0.59 2/402 14021").
std::optional<qint64> lastPidFromLoadavg(std::string_view text) {
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        at = text.find(' ', at);
        if (at == std::string_view::npos)
            return std::nullopt;
        ++at;
    }
    qint64 pid = 0;
    const auto parsed = std::from_chars(text.data() + at, text.data() + text.size(), pid);
    if (parsed.ec != std::errc())
        return std::nullopt;
    return pid;
}

qint64 steadyNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

ProcWorkspace::Watch::Watch(Member member, int fd, std::unique_ptr<QSocketNotifier> notifier)
    : member(member)
    , fd(fd)
    , notifier(std::move(notifier)) {
}

ProcWorkspace::Watch::Watch(Watch&& other) noexcept
    : member(other.member)
    , fd(std::exchange(other.fd, -1))
    , notifier(std::move(other.notifier)) {
}

ProcWorkspace::Watch& ProcWorkspace::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
        member = other.member;
        fd = std::exchange(other.fd, -1);
        notifier = std::move(other.notifier);
    }
    return *this;
}

ProcWorkspace::Watch::~Watch() {
    notifier.reset(); // before its descriptor goes
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

Workspace& Workspace::shared() {
    if (replacement)
        return *replacement;
    // Kept for the life of the process; its timer belongs to the main thread.
    // Its counter's thread ends with the application object, which it posts to.
    static ProcWorkspace* const system = [] {
        auto* workspace = new ProcWorkspace();
        qAddPostRoutine(
            [] { static_cast<ProcWorkspace&>(Workspace::shared()).stopWatchingCounter(); });
        return workspace;
    }();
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
    if (!options_.openPidfd)
        options_.openPidfd = openPidfd;
    if (!options_.clock) {
        elapsed_.start();
        options_.clock = [this] { return elapsed_.elapsed(); };
    }
    dir_ = ::opendir(options_.procRoot.constData());
    if (dir_)
        loadavgFd_ = ::openat(::dirfd(dir_), "loadavg", O_RDONLY | O_CLOEXEC);
    else
        qCWarning(lcPlatform) << "Cannot read" << options_.procRoot << "; no applications are seen";
    // Before the first scan, which watches the programs of what already runs.
    if (options_.checkOnThread && options_.watchExecs && dir_) {
        execWatch_ = std::make_unique<ExecWatch>(
            options_.programLocations.value_or(ExecWatch::systemLocations()));
        execWatch_->rewatch();
    }
    dueTimer_.setSingleShot(true);
    connect(&dueTimer_, &QTimer::timeout, this, &ProcWorkspace::check);
    scan(false);
    if (options_.checkOnThread && dir_) {
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ >= 0) {
            // From the counter the scan saw, so a launch while the thread starts is not missed.
            counterThread_ = std::thread([this, seen = lastPid_] { watchCounter(seen); });
            scheduleNextCheck();
            return;
        }
        qCWarning(lcPlatform) << "No eventfd; the pid counter is read on the main loop";
    }
    timer_.setInterval(options_.checkInterval);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ProcWorkspace::check);
    timer_.start();
}

ProcWorkspace::~ProcWorkspace() {
    stopWatchingCounter();
    execWatch_.reset();
    groups_.clear(); // closes the pidfds
    if (loadavgFd_ >= 0)
        ::close(loadavgFd_);
    if (dir_)
        ::closedir(dir_);
}

int ProcWorkspace::watchedProcesses() const {
    int count = 0;
    for (const Group& group : groups_)
        count += int(group.watches.size());
    return count;
}

std::optional<qint64> ProcWorkspace::readLastPid() const {
    if (loadavgFd_ < 0)
        return std::nullopt;
    char buffer[128];
    const ssize_t count = ::pread(loadavgFd_, buffer, sizeof buffer, 0);
    if (count <= 0)
        return std::nullopt;
    return lastPidFromLoadavg(std::string_view(buffer, size_t(count)));
}

void ProcWorkspace::stopWatchingCounter() {
    if (!counterThread_.joinable())
        return;
    stopping_ = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    counterThread_.join();
    dueTimer_.stop();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

// The counter's thread: no event loop, one wake-up per reading of the counter.
void ProcWorkspace::watchCounter(std::optional<qint64> seen) {
    ::pthread_setname_np(::pthread_self(), "veilstone-pids");
    const qint64 hurried = qint64(options_.checkInterval.count()) * 1'000'000;
    const qint64 quiet =
        watchingExecs() ? std::max(qint64(options_.quietCheckInterval.count()) * 1'000'000, hurried)
                        : hurried;
    const qint64 settleTime = qint64(options_.settleTime.count()) * 1'000'000;
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {watchingExecs() ? execWatch_->fd() : -1, POLLIN, 0}};
    for (;;) {
        // A check due at every reading (young processes) or a watched
        // program that just started: the counter is read often. (Checks due
        // at a set time run from a timer of the main loop.)
        const qint64 wait =
            checkNow_.load() || steadyNanoseconds() < hurriedUntil_.load() ? hurried : quiet;
        const timespec sleep{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
        const int ready = ::ppoll(fds, 2, &sleep, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        bool started = false;
        if (ready > 0) {
            if (fds[0].revents) {
                quint64 count = 0;
                [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
                if (stopping_)
                    break;
            }
            if (fds[1].revents) {
                const ExecWatch::Events events = execWatch_->read();
                if (events.changed)
                    rewatchDue_ = true;
                if (events.opened) {
                    execSeen_ = true;
                    hurriedUntil_ = steadyNanoseconds() + settleTime;
                }
                started = events.opened || events.changed;
            }
            if (!started)
                continue;
        }
        const std::optional<qint64> lastPid = readLastPid(); // pread: the main loop's too
        const bool moved = lastPid != seen;
        seen = lastPid;
        if (!started && !moved && !checkNow_.load(std::memory_order_relaxed) &&
            !checkAtReading_.load(std::memory_order_relaxed))
            continue;
        if (!checkPosted_.exchange(true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    checkPosted_ = false;
                    check();
                },
                Qt::QueuedConnection);
        }
    }
}

void ProcWorkspace::scheduleNextCheck() {
    // In ms from now: when a listing may run, young processes are read again
    // or the safety listing is due.
    const qint64 scanInterval = options_.scanInterval.count();
    qint64 wanted = lastListing_ + options_.safetyInterval.count() - now_;
    if (listingDue_ || !lastPid_ || anyUnwatched())
        wanted = std::min(wanted, lastListing_ + scanInterval - now_);
    if (execRecheckAt_)
        wanted = std::min(wanted, *execRecheckAt_ - now_);
    if (rewatchDue_)
        wanted = std::min(wanted, lastRewatch_ + kRewatchSpacingMs - now_);
    bool atReading = false;
    if (unsettled_ > 0) {
        // A fork usually execs its program at once: a new process is read
        // again soon, then at each reading during its first scan interval,
        // then every scan interval. With the exec watch and no watched
        // program just started, at the counter's readings only.
        const qint64 age = now_ - youngestSeen_;
        const qint64 firstRecheck = options_.firstRecheck.count();
        if (readsYoungAtEveryCheck())
            wanted = std::min(wanted, age < firstRecheck   ? firstRecheck - age
                                      : age < scanInterval ? 0
                                                           : lastRecheck_ + scanInterval - now_);
        else
            atReading = true;
    }
    // A pid not yet in /proc is looked up again at the next reading.
    checkAtReading_ = atReading || !unseenPids_.empty();
    // Due now or earlier: posted at the counter's next reading.
    checkNow_ = wanted <= 0;
    if (checkNow_) {
        dueTimer_.stop();
        return;
    }
    // Due later: a timer of the main loop runs it, so the counter's thread
    // is not woken to sleep anew. A check a second or more away waits for
    // the next whole second, when the agent's other slow timers fire too.
    if (counterThread_.joinable()) {
        const bool slow = wanted >= 1000;
        dueTimer_.setTimerType(slow ? Qt::VeryCoarseTimer : Qt::PreciseTimer);
        // A whole-second timer rounds to the nearest second: never early.
        dueTimer_.start(std::chrono::milliseconds(slow ? wanted + 500 : wanted));
    }
}

bool ProcWorkspace::readsYoungAtEveryCheck() const {
    // With the exec watch a watched program's start shows by itself; other
    // processes are read again only at the counter's readings, so a desktop
    // that starts processes all the time does not keep the counter's thread
    // and the main loop busy. Just after a watched program started (its
    // launcher may exec it a little later), and without the watch, young
    // processes are read again soon and at every check.
    return !watchingExecs() || steadyNanoseconds() < hurriedUntil_.load();
}

bool ProcWorkspace::anyUnwatched() const {
    return std::any_of(groups_.begin(), groups_.end(),
                       [](const Group& group) { return group.watches.empty(); });
}

void ProcWorkspace::check() {
    if (scanning_) {
        // A listener is running an event loop inside a notification: check again soon.
        checkNow_ = true;
        return;
    }
    now_ = options_.clock();
    // Programs installed: looked for again, at most every half second
    // however busily the watched folders change.
    if (rewatchDue_ && now_ - lastRewatch_ >= kRewatchSpacingMs) {
        rewatchDue_ = false;
        lastRewatch_ = now_;
        execWatch_->rewatch();
    }
    // A watched program was opened: its exec may not have completed, so the
    // unsettled processes are read now and again a moment later.
    bool execRecheck = false;
    if (execSeen_.exchange(false)) {
        execRecheck = true;
        execRecheckAt_ = now_ + options_.firstRecheck.count();
        // Whatever a lookup by pid may have missed, a listing finds.
        listingDue_ = true;
    } else if (execRecheckAt_ && now_ >= *execRecheckAt_) {
        execRecheck = true;
        execRecheckAt_.reset();
    }
    const std::optional<qint64> lastPid = readLastPid();
    // A few new pids are looked up; more, a counter that wrapped around, or
    // no counter at all (any moment may have brought a launch) need a listing.
    qint64 firstNew = 0;
    if (lastPid && lastPid_ && *lastPid > *lastPid_ &&
        *lastPid - *lastPid_ <= qint64(options_.probeLimit))
        firstNew = *lastPid_ + 1;
    else if (!lastPid || lastPid != lastPid_)
        listingDue_ = true;
    lastPid_ = lastPid;

    const qint64 scanInterval = options_.scanInterval.count();
    const qint64 sinceListing = now_ - lastListing_;
    if (sinceListing >= scanInterval &&
        (listingDue_ || anyUnwatched() || sinceListing >= options_.safetyInterval.count())) {
        scan(true);
        return;
    }
    // At the counter's readings (a quiet interval apart) the unsettled
    // processes are read again, however the check came.
    const bool everyCheck = readsYoungAtEveryCheck();
    const qint64 recheckSpacing =
        everyCheck ? scanInterval : options_.quietCheckInterval.count() / 2;
    const bool recheckAll =
        unsettled_ > 0 && (execRecheck || now_ - lastRecheck_ >= recheckSpacing);
    const bool recheckYoung = unsettled_ > 0 && now_ - youngestSeen_ < scanInterval && everyCheck;
    if (firstNew == 0 && !recheckAll && !recheckYoung && unseenPids_.empty()) {
        scheduleNextCheck();
        return;
    }
    scanning_ = true;
    if (recheckAll || recheckYoung)
        recheckUnsettled(recheckAll);
    std::vector<qint64> again;
    again.swap(unseenPids_);
    for (const qint64 pid : again)
        probe(pid, false);
    for (qint64 pid = firstNew; firstNew && pid <= *lastPid; ++pid)
        probe(pid, true);
    finish(true);
}

bool ProcWorkspace::isProcess(const proc::ProcessFiles& files, qint64 pid) {
    // /proc finds a thread under its id too, with its process's files.
    // pidfd_open refuses a thread that does not lead its thread group.
    const int fd = options_.openPidfd(pid);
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

void ProcWorkspace::probe(qint64 pid, bool first) {
    ++probes_;
    const proc::ProcessFiles files(::dirfd(dir_), pid);
    const std::optional<proc::ProcessFiles::Folder> folder = files.folder();
    if (!folder) {
        // Gone already, or a fork not yet complete: the counter moves
        // before the new process shows in /proc. Looked up once more.
        if (first)
            unseenPids_.push_back(pid);
        return;
    }
    if (!isProcess(files, pid))
        return; // never a process, or a thread
    const auto known =
        std::lower_bound(processes_.begin(), processes_.end(), pid,
                         [](const Process& candidate, qint64 pid) { return candidate.pid < pid; });
    if (known != processes_.end() && known->pid == pid) {
        // Passed over by the counter while it ran, or a new process under its pid.
        if (known->inode != folder->inode && !revisit(*known, folder->inode))
            processes_.erase(known);
        return;
    }
    Process process;
    if (readNew(pid, folder->inode, process))
        processes_.insert(known, std::move(process));
}

bool ProcWorkspace::revisit(Process& process, quint64 inode) {
    if (process.inode != inode) {
        // A new /proc entry: the same process, or a new one under a reused
        // pid. Only an application's processes have a start time to compare.
        const std::optional<proc::Stat> stat =
            process.application ? proc::ProcessFiles(::dirfd(dir_), process.pid).stat()
                                : std::nullopt;
        if (!stat || stat->startTime != process.startTime) {
            leave(process);
            Process fresh;
            if (!readNew(process.pid, inode, fresh))
                return false;
            process = std::move(fresh);
            return true;
        }
        process.inode = inode;
    }
    if (!process.settled)
        recheck(process);
    return true;
}

void ProcWorkspace::list() {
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
        // Its program may live outside the watched places: its next start
        // is seen at once too. (A script's file is not its executable.)
        if (execWatch_ && !process.interpreted)
            execWatch_->watchExecutableOf(options_.procRoot, process.pid);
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
    const Member member{process.startTime, process.pid};
    std::erase(group->members, member);
    std::erase_if(group->watches, [&](const Watch& watch) { return watch.member == member; });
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
    now_ = options_.clock();
    // Read before listing: a process forked after the listing moves the counter past it.
    lastPid_ = readLastPid();
    listingDue_ = false;
    unseenPids_.clear(); // the listing shows them
    lastListing_ = now_;
    lastRecheck_ = now_;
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
            if (revisit(old, inode))
                next_.push_back(std::move(old));
        } else if (readNew(pid, inode, process)) {
            next_.push_back(std::move(process));
        }
    }
    for (; known != processes_.end(); ++known)
        leave(*known);
    processes_.swap(next_);
    finish(notify);
}

void ProcWorkspace::recheckUnsettled(bool all) {
    if (all)
        lastRecheck_ = now_;
    for (Process& process : processes_) {
        if (!process.settled && (all || now_ - process.firstSeen < options_.scanInterval.count()))
            recheck(process);
    }
}

bool ProcWorkspace::watch(Group& group, const Member& member) {
    const int fd = options_.openPidfd(member.pid);
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) {
            qCInfo(lcPlatform) << "No pidfds here; quits are seen by listing /proc";
            pidfdsUnavailable_ = true;
        }
        return false; // gone (ESRCH), or no descriptor left: the listing sees it
    }
    // The pid may have been reused since the process was read.
    const std::optional<proc::Stat> stat = proc::ProcessFiles(::dirfd(dir_), member.pid).stat();
    if (!stat || stat->startTime != member.startTime) {
        ::close(fd);
        return false;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this,
            [this, member] { watchedProcessEnded(member); });
    group.watches.emplace_back(member, fd, std::move(notifier));
    return true;
}

void ProcWorkspace::watch(Group& group) {
    const size_t wanted = size_t(std::max(options_.watchedPerGroup, 0));
    for (const Member& member : group.members) {
        if (pidfdsUnavailable_ || group.watches.size() >= wanted)
            return;
        const bool watched =
            std::any_of(group.watches.begin(), group.watches.end(),
                        [&](const Watch& watch) { return watch.member == member; });
        if (!watched)
            watch(group, member);
    }
}

void ProcWorkspace::watchedProcessEnded(Member member) {
    for (Group& group : groups_)
        for (Watch& watch : group.watches)
            if (watch.member == member)
                watch.notifier->setEnabled(false); // readable until it is closed
    ended_.push_back(member);
    if (scanning_)
        return; // taken before the scan's notifications go out
    scanning_ = true;
    now_ = options_.clock();
    listingDue_ = true; // whatever else ended with it
    const QPointer<ProcWorkspace> self(this);
    finish(true);
    // An application whose other processes could not be watched may have
    // ended with it: list now rather than wait a scan interval.
    if (self && anyUnwatched())
        scan(true);
}

void ProcWorkspace::takeEndedProcesses() {
    for (const Member& member : ended_) {
        const auto process = std::lower_bound(
            processes_.begin(), processes_.end(), member.pid,
            [](const Process& candidate, qint64 pid) { return candidate.pid < pid; });
        if (process == processes_.end() || process->pid != member.pid || !process->application ||
            process->startTime != member.startTime)
            continue;
        leave(*process);
        // Kept until the listing drops its /proc entry, so it is not read as new.
        process->application = nullptr;
        process->settled = true;
    }
    ended_.clear();
}

void ProcWorkspace::finish(bool notify) {
    const QPointer<ProcWorkspace> self(this);
    do {
        takeEndedProcesses();
        for (Group& group : groups_)
            watch(group);
        unsettled_ = 0;
        for (const Process& process : processes_) {
            if (!process.settled) {
                youngestSeen_ =
                    unsettled_++ ? std::max(youngestSeen_, process.firstSeen) : process.firstSeen;
            }
        }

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
        // Watched processes that ended while a listener ran go out now.
    } while (!ended_.empty());
    scanning_ = false;
    scheduleNextCheck();
}

} // namespace platform
