#include "detection/proc/ProcWorkspace.h"

#include "detection/proc/ProcessInfo.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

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

ProcWorkspace::Options withDefaults(ProcWorkspace::Options options, QElapsedTimer& elapsed) {
    if (!options.openPidfd)
        options.openPidfd = openPidfd;
    if (!options.clock) {
        elapsed.start();
        options.clock = [&elapsed] { return elapsed.elapsed(); };
    }
    return options;
}

ProcScanner::Settings scannerSettings(const ProcWorkspace::Options& options) {
    return {options.procRoot, options.user.value_or(::getuid()), options.settleTime,
            options.openPidfd};
}

CounterWatch::Settings counterSettings(const ProcWorkspace::Options& options, int procFd,
                                       std::shared_ptr<const std::atomic<bool>> identified) {
    CounterWatch::Settings settings;
    settings.hurriedInterval = options.checkInterval;
    settings.quietInterval = options.quietCheckInterval;
    settings.hurryTime = options.settleTime;
    settings.clock = options.clock;
    settings.probeLimit = options.probeLimit;
    settings.glance = [procFd, user = options.user.value_or(::getuid()),
                       identified = std::move(identified)](qint64 pid) {
        return proc::glance(proc::ProcessFiles(procFd, pid), user, identified->load());
    };
    const bool procOpen = procFd >= 0;
    if (options.checkOnThread && options.watchExecs && procOpen)
        settings.programs = options.programLocations.value_or(ExecWatch::systemLocations());
    settings.poll = options.poll;
    return settings;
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
    // It reads /proc at the first question, not here: whoever takes it first
    // pays nothing. Its counter's thread ends with the application object,
    // which it posts to.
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
    , options_(withDefaults(std::move(options), elapsed_))
    , scanner_(scannerSettings(options_))
    , counter_(scanner_.procFd(), counterSettings(options_, scanner_.procFd(), identifiedWanted_)) {
    qRegisterMetaType<RunningApplication>();
    connect(&counter_, &CounterWatch::checkDue, this, &ProcWorkspace::check);
    connect(&counter_, &CounterWatch::stopped, this, [this] {
        dueTimer_.stop();
        quietReadings_.stop();
        startMainLoopReadings();
    });
    dueTimer_.setSingleShot(true);
    dueTimer_.setTimerType(Qt::PreciseTimer);
    connect(&dueTimer_, &QTimer::timeout, this, &ProcWorkspace::check);
    // The main loop's turn of the quiet readings, with its other whole-second timers.
    quietReadings_.setTimerType(Qt::VeryCoarseTimer);
    quietReadings_.setInterval(2 * options_.quietCheckInterval);
    connect(&quietReadings_, &QTimer::timeout, this, &ProcWorkspace::check);
}

void ProcWorkspace::start() {
    if (started_)
        return;
    started_ = true;
    // Before the first scan, which watches the programs of what already runs.
    counter_.watchPrograms();
    if (ExecWatch* execWatch = counter_.execWatch(); execWatch && identifiedWanted_->load())
        execWatch->watchOtherIdentified(true);
    scan(false);
    if (options_.checkOnThread && scanner_.isOpen()) {
        // From the counter the scan saw, so a launch while the thread starts is not missed.
        if (counter_.start(lastPid_)) {
            quietReadings_.start();
            scheduleNextCheck();
            return;
        }
        qCWarning(lcDetection) << "No eventfd; the pid counter is read on the main loop";
    }
    startMainLoopReadings();
}

ProcWorkspace::~ProcWorkspace() {
    // The thread reads the clock, which may be this workspace's.
    counter_.stop();
    groups_.clear(); // closes the pidfds
}

void ProcWorkspace::startMainLoopReadings() {
    timer_.setInterval(options_.checkInterval);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ProcWorkspace::check, Qt::UniqueConnection);
    timer_.start();
}

void ProcWorkspace::stopWatchingCounter() {
    counter_.stop();
    dueTimer_.stop();
    quietReadings_.stop();
}

int ProcWorkspace::watchedProcesses() const {
    int count = 0;
    for (const Group& group : groups_)
        count += int(group.watches.size());
    return count;
}

bool ProcWorkspace::anyUnwatched() const {
    return std::any_of(groups_.begin(), groups_.end(), [](const Group& group) {
        return group.application->capture && group.watches.empty();
    });
}

ProcWorkspace::Plan ProcWorkspace::schedule(const Situation& s) const {
    const qint64 scanInterval = options_.scanInterval.count();
    Plan plan;
    // Whether a task wanted at this time is due now; the next check is wanted by then.
    const auto dueAt = [&](qint64 at) {
        plan.nextAt = std::min(plan.nextAt, at);
        return at <= s.now;
    };
    plan.rewatch = s.rewatchWanted && dueAt(s.lastRewatch + kRewatchSpacingMs);
    // The safety listing wakes nothing of its own: the check nearest its
    // time (a turn, at the latest) runs it.
    plan.list =
        s.listingWanted ? dueAt(s.lastListing + scanInterval) : safetyDue(s.lastListing, s.now);
    plan.probeNew = s.newPids;
    plan.probeUnseen = s.unseenPids;
    // Quiet: a new process that cannot be a capture application is read at
    // a turn after the one that saw it, if it still runs.
    plan.glanceNew = !s.hurried;
    if (const qint64 by = s.hurried ? s.now : s.now - options_.quietCheckInterval.count();
        s.deferredSince && *s.deferredSince <= by)
        plan.deferredBy = by;
    if (s.unseenPids && s.hurried)
        plan.atReadingFrom = s.now;
    if (s.checkWanted)
        dueAt(s.now);
    // A process of any age may have exec'd the program: settled ones are
    // read again too, by their exe links.
    if (s.execRecheckAt && dueAt(*s.execRecheckAt)) {
        plan.recheck = Plan::Recheck::All;
        plan.rereadExecutables = true;
    }
    if (s.unsettled == 0)
        return plan;
    if (!s.hurried) {
        // At any check that comes, the main loop's turns of the readings
        // included: a desktop that starts processes all the time costs no
        // more wake-ups than its starts do.
        if (s.now - s.lastRecheck >= options_.quietCheckInterval.count() / 2)
            plan.recheck = Plan::Recheck::All;
        return plan;
    }
    if (dueAt(s.lastRecheck + scanInterval))
        plan.recheck = Plan::Recheck::All;
    if (s.now - s.youngestSeen < scanInterval) {
        dueAt(std::max(s.youngestSeen + options_.firstRecheck.count(), s.now));
        if (plan.recheck == Plan::Recheck::None)
            plan.recheck = Plan::Recheck::Young;
    }
    return plan;
}

ProcWorkspace::Situation ProcWorkspace::situation(bool newPids) {
    Situation s;
    s.now = now_;
    s.hurried = counter_.hurried(now_);
    s.listingWanted = listingWanted_ || !lastPid_ || anyUnwatched();
    s.lastListing = lastListing_;
    s.newPids = newPids;
    s.unseenPids = scanner_.hasUnseen();
    s.deferredSince = scanner_.deferredSince();
    const ProcScanner::Unsettled unsettled = scanner_.unsettled();
    s.unsettled = unsettled.count;
    s.youngestSeen = unsettled.youngestSeen;
    s.lastRecheck = lastRecheck_;
    s.execRecheckAt = execRecheckAt_;
    s.rewatchWanted = rewatchWanted_;
    s.lastRewatch = lastRewatch_;
    s.checkWanted = checkWanted_;
    return s;
}

void ProcWorkspace::takeExecEvents() {
    const CounterWatch::Seen seen = counter_.takeSeen();
    if (seen.changed)
        rewatchWanted_ = true;
    if (seen.opened) {
        // Its exec may not have completed: the unsettled processes are read
        // now and again a moment later, and whatever a lookup by pid may
        // miss, a listing finds.
        execRecheckAt_ = now_;
        execRecheckAgain_ = true;
        listingWanted_ = true;
    }
}

std::optional<qint64> ProcWorkspace::readCounter() {
    // A few new pids are looked up; more, a counter that wrapped around, or
    // no counter at all (any moment may have brought a launch) need a listing.
    const std::optional<qint64> lastPid = counter_.lastPid();
    std::optional<qint64> firstNew;
    if (lastPid && lastPid_ && *lastPid > *lastPid_ &&
        *lastPid - *lastPid_ <= qint64(options_.probeLimit))
        firstNew = *lastPid_ + 1;
    else if (!lastPid || lastPid != lastPid_)
        listingWanted_ = true;
    lastPid_ = lastPid;
    return firstNew;
}

void ProcWorkspace::rewatch() {
    // Programs installed: looked for again, at most every half second
    // however busily the watched folders change.
    rewatchWanted_ = false;
    lastRewatch_ = now_;
    if (ExecWatch* execWatch = counter_.execWatch())
        execWatch->rewatch();
}

QList<RunningApplication> ProcWorkspace::runningApplications() const {
    // The first question starts the workspace: it reads /proc then.
    if (!started_)
        const_cast<ProcWorkspace*>(this)->start();
    return snapshot_;
}

void ProcWorkspace::refresh() {
    start();
    scan(true);
}

void ProcWorkspace::setIdentifiedLaunchesWanted(bool wanted) {
    // Editors' starts stay cheap while no capture runs: their launches wait
    // for a turn of the readings then.
    if (identifiedWanted_->exchange(wanted) == wanted)
        return;
    scanner_.setIdentified(wanted);
    if (ExecWatch* execWatch = counter_.execWatch())
        execWatch->watchOtherIdentified(wanted);
}

void ProcWorkspace::check() {
    start();
    if (scanning_) {
        // A listener is running an event loop inside a notification: the
        // check is wanted again once the notifications are out.
        checkWanted_ = true;
        return;
    }
    now_ = options_.clock();
    checkWanted_ = false;
    takeExecEvents();
    const std::optional<qint64> firstNew = readCounter();
    gone_ = counter_.takeGone();
    std::sort(gone_.begin(), gone_.end()); // in order but across a wrap-around
    const Plan plan = schedule(situation(firstNew.has_value()));
    if (execRecheckAt_ && *execRecheckAt_ <= now_) {
        if (std::exchange(execRecheckAgain_, false))
            execRecheckAt_ = now_ + options_.firstRecheck.count();
        else
            execRecheckAt_.reset();
    }
    if (plan.rewatch)
        rewatch();
    runPlan(plan, firstNew);
}

bool ProcWorkspace::safetyDue(qint64 last, qint64 now) const {
    // Checks come at the turns of the readings (see CounterWatch), a turn
    // being two quiet intervals: at the one nearest the time, within a quiet
    // interval, so a safety interval is kept on average and a turn that
    // comes a moment early does not put it off a whole turn.
    const qint64 interval =
        std::max(options_.safetyInterval.count(),
                 options_.scanInterval.count() + options_.quietCheckInterval.count());
    return last + interval - options_.quietCheckInterval.count() <= now;
}

void ProcWorkspace::runPlan(const Plan& plan, std::optional<qint64> firstNew) {
    if (plan.list) {
        scan(true, plan.rereadExecutables);
        return;
    }
    if (!plan.probeNew && !plan.probeUnseen && !plan.deferredBy &&
        plan.recheck == Plan::Recheck::None) {
        scheduleNextCheck();
        return;
    }
    scanning_ = true;
    if (plan.recheck == Plan::Recheck::All && plan.rereadExecutables) {
        lastRecheck_ = lastExecutables_ = now_;
        scanner_.rereadExecutables(now_);
    } else if (plan.recheck == Plan::Recheck::All) {
        lastRecheck_ = now_;
        scanner_.recheck(now_, std::numeric_limits<qint64>::min());
    } else if (plan.recheck == Plan::Recheck::Young) {
        scanner_.recheck(now_, now_ - options_.scanInterval.count() + 1);
    }
    if (plan.probeUnseen)
        scanner_.probeUnseen(now_);
    if (plan.deferredBy)
        scanner_.lookUpDeferred(now_, *plan.deferredBy);
    if (firstNew) {
        // The pids the counter's thread found gone are not looked up again;
        // those it glanced at are looked up, the others glanced at when quiet.
        const qint64 glanced = counter_.glancedTo();
        auto gone = std::lower_bound(gone_.begin(), gone_.end(), *firstNew);
        for (qint64 pid = *firstNew; pid <= *lastPid_; ++pid) {
            for (; gone != gone_.end() && *gone < pid; ++gone) {
            }
            if (gone != gone_.end() && *gone == pid)
                continue;
            if (plan.glanceNew && pid > glanced)
                scanner_.glance(pid, pid == *lastPid_, now_);
            else
                scanner_.probe(pid, pid == *lastPid_, now_);
        }
        counter_.lookedUpTo(*lastPid_);
    }
    gone_.clear();
    finish(true);
}

void ProcWorkspace::scan(bool notify, bool rereadExecutables) {
    if (scanning_)
        return; // a listener is running an event loop inside a notification
    scanning_ = true;
    now_ = options_.clock();
    // Read before listing: a process forked after the listing moves the counter past it.
    lastPid_ = counter_.lastPid();
    listingWanted_ = false;
    lastListing_ = now_;
    lastRecheck_ = now_;
    // Settled processes' executables are read again a safety interval
    // apart, however often other needs list /proc: an exec by a process of
    // any age outside the exec watch is seen so.
    const bool reread = rereadExecutables || safetyDue(lastExecutables_, now_);
    if (reread || scanner_.listings() == 0) // the first listing reads every process
        lastExecutables_ = now_;
    scanner_.list(now_, reread);
    if (lastPid_)
        counter_.lookedUpTo(*lastPid_);
    finish(notify);
}

void ProcWorkspace::scheduleNextCheck() {
    const Plan plan = schedule(situation(false));
    const qint64 wanted = plan.nextAt - now_;
    counter_.want(wanted <= 0, plan.atReadingFrom);
    // Due later: a timer of the main loop runs it, so the counter's thread
    // is not woken to sleep anew; one a turn of the main loop's readings or
    // more away is left to those, which check too, with the agent's other
    // whole-second timers. (Without the counter's thread, the main loop
    // checks every checkInterval.)
    if (wanted <= 0 || wanted >= quietReadings_.interval() || !counter_.running()) {
        dueTimer_.stop();
        return;
    }
    dueTimer_.start(std::chrono::milliseconds(wanted));
}

std::vector<ProcWorkspace::Group>::iterator
ProcWorkspace::groupOf(const KnownApplication* application) {
    return std::find_if(groups_.begin(), groups_.end(), [&](const Group& candidate) {
        return candidate.application == application;
    });
}

void ProcWorkspace::applyChanges() {
    for (const Member& member : std::exchange(ended_, {})) {
        if (scanner_.ended(member))
            continue;
        // Not the scanner's any more (a listing dropped it meanwhile): it
        // leaves all the same, so it is never watched again.
        for (const Group& group : groups_)
            if (std::find(group.members.begin(), group.members.end(), member) !=
                group.members.end()) {
                leave({group.application, member, false, false});
                break;
            }
    }
    for (const ProcScanner::Change& change : scanner_.takeChanges()) {
        if (change.joined)
            join(change);
        else
            leave(change);
    }
}

void ProcWorkspace::join(const ProcScanner::Change& change) {
    auto group = groupOf(change.application);
    if (group == groups_.end()) {
        // A capture program may live outside the watched places: its next
        // start is seen at once too. (A script's file is not its executable.)
        if (ExecWatch* execWatch = counter_.execWatch();
            execWatch && change.application->capture && !change.interpreted)
            execWatch->watchExecutableOf(options_.procRoot, change.member.pid);
        Group created;
        created.application = change.application;
        created.running.bundleIdentifier = change.application->bundleIdentifier;
        created.running.localizedName = change.application->name;
        groups_.push_back(std::move(created));
        group = groups_.end() - 1;
    }
    group->members.insert(
        std::upper_bound(group->members.begin(), group->members.end(), change.member),
        change.member);
    group->running.pid = group->members.front().pid;
    changed_ = true;
}

void ProcWorkspace::leave(const ProcScanner::Change& change) {
    const auto group = groupOf(change.application);
    if (group == groups_.end())
        return;
    std::erase(group->members, change.member);
    std::erase_if(group->watches,
                  [&](const Watch& watch) { return watch.member == change.member; });
    changed_ = true;
    if (!group->members.empty()) {
        group->running.pid = group->members.front().pid;
        return;
    }
    if (group->announced)
        terminated_.push_back(group->running);
    groups_.erase(group);
}

bool ProcWorkspace::watch(Group& group, const Member& member) {
    const int fd = options_.openPidfd(member.pid);
    if (fd < 0 && errno == ESRCH) {
        ended_.push_back(member); // ended unwatched: it leaves now
        return false;
    }
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM) {
            qCInfo(lcDetection) << "No pidfds here; quits are seen by listing /proc";
            pidfdsUnavailable_ = true;
        }
        return false; // no descriptor left: the listing sees it
    }
    // The pid may have been reused since the process was read.
    const std::optional<proc::Stat> stat = proc::ProcessFiles(scanner_.procFd(), member.pid).stat();
    if (!stat || stat->startTime != member.startTime) {
        ::close(fd);
        ended_.push_back(member);
        return false;
    }
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this,
            [this, member] { watchedProcessEnded(member); });
    group.watches.emplace_back(member, fd, std::move(notifier));
    return true;
}

void ProcWorkspace::watch(Group& group) {
    // Only a capture application's quit needs to be seen at once: others'
    // wait for the next listing, and their short-lived helpers (an editor
    // starts them all the time) cost no wake-up when they end.
    if (!group.application->capture)
        return;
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
    const QPointer<ProcWorkspace> self(this);
    finish(true);
    // An application whose other processes could not be watched may have
    // ended with it: list now rather than wait a scan interval.
    if (self && anyUnwatched())
        scan(true);
}

std::vector<RunningApplication> ProcWorkspace::announce() {
    // Applications first seen since the last call join the list oldest first.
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
    std::vector<RunningApplication> launched;
    for (auto group = fresh; group != groups_.end(); ++group) {
        group->announced = true;
        launched.push_back(group->running);
    }
    return launched;
}

bool ProcWorkspace::notify(const std::vector<RunningApplication>& terminated,
                           const std::vector<RunningApplication>& launched) {
    const QPointer<ProcWorkspace> self(this);
    for (const RunningApplication& application : terminated) {
        emit applicationTerminated(application);
        if (!self)
            return false;
    }
    for (const RunningApplication& application : launched) {
        emit applicationLaunched(application);
        if (!self)
            return false;
    }
    return true;
}

void ProcWorkspace::finish(bool notify) {
    do {
        applyChanges();
        for (Group& group : groups_)
            watch(group);
        std::vector<RunningApplication> terminated = std::exchange(terminated_, {});
        const std::vector<RunningApplication> launched = announce();
        if (notify && !this->notify(terminated, launched))
            return;
        // Watched processes that ended while a listener ran go out now.
    } while (!ended_.empty());
    scanning_ = false;
    scheduleNextCheck();
}

} // namespace platform
