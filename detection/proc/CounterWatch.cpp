#include "detection/proc/CounterWatch.h"

#include "platform/Logging.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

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

// The most pids found gone kept for the main loop; it takes them at each check.
constexpr size_t kMaxGone = 256;

timespec duration(qint64 ns) {
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

// Until this thread's next turn of the quiet readings: the main loop reads
// at whole quiet periods of the monotonic clock, as its whole-second timers
// run, and this thread half a period after.
timespec untilTurn(std::chrono::milliseconds quietInterval) {
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const qint64 now = qint64(monotonic.tv_sec) * 1'000'000'000 + monotonic.tv_nsec;
    const qint64 half = qint64(quietInterval.count()) * 1'000'000;
    const qint64 turn = ((now - half) / (2 * half) + 1) * (2 * half) + half;
    return duration(turn - now);
}

} // namespace

CounterWatch::CounterWatch(int procFd, Settings settings, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings)) {
    if (!settings_.poll)
        settings_.poll = [](pollfd* fds, nfds_t count, const timespec* timeout) {
            return ::ppoll(fds, count, timeout, nullptr);
        };
    settings_.quietInterval = std::max(settings_.quietInterval, settings_.hurriedInterval);
    if (procFd >= 0)
        loadavgFd_ = ::openat(procFd, "loadavg", O_RDONLY | O_CLOEXEC);
}

void CounterWatch::watchPrograms() {
    if (settings_.programs && !execWatch_) {
        execWatch_ = std::make_unique<ExecWatch>(*settings_.programs);
        execWatch_->rewatch();
    }
}

CounterWatch::~CounterWatch() {
    stop();
    if (loadavgFd_ >= 0)
        ::close(loadavgFd_);
}

std::optional<qint64> CounterWatch::lastPid() const {
    if (loadavgFd_ < 0)
        return std::nullopt;
    char buffer[128];
    const ssize_t count = ::pread(loadavgFd_, buffer, sizeof buffer, 0);
    if (count <= 0)
        return std::nullopt;
    return lastPidFromLoadavg(std::string_view(buffer, size_t(count)));
}

bool CounterWatch::watchingExecs() const {
    return execWatch_ && execWatch_->isComplete();
}

bool CounterWatch::hurried(qint64 now) const {
    return !watchingExecs() || now < hurriedUntil_.load();
}

void CounterWatch::want(bool checkNow, qint64 checkAtReadingFrom) {
    checkNow_ = checkNow;
    readingFrom_ = checkAtReadingFrom;
}

CounterWatch::Seen CounterWatch::takeSeen() {
    return {opened_.exchange(false), changed_.exchange(false)};
}

bool CounterWatch::start(std::optional<qint64> seen) {
    if (running())
        return true;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return false;
    stopping_ = false;
    thread_ = std::thread([this, seen] { run(seen); });
    return true;
}

void CounterWatch::stop() {
    if (!running())
        return;
    stopping_ = true;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

// The thread: no event loop, one wake-up per reading of the counter.
void CounterWatch::run(std::optional<qint64> seen) {
    ::pthread_setname_np(::pthread_self(), "veilstone-pids");
    // An incomplete exec watch still shows the launches of what it watches.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {execWatch_ ? execWatch_->fd() : -1, POLLIN, 0}};
    for (;;) {
        const Woken woken = wait(fds);
        if (woken == Woken::Stop)
            return;
        if (woken == Woken::Failed) {
            postStopped();
            return;
        }
        if (woken == Woken::Nothing || (woken == Woken::ExecWatch && !readExecWatch()))
            continue;
        // A reading, or a watched program's start: the check goes out at
        // once, and the counter is read for it.
        const std::optional<qint64> lastPid = this->lastPid();
        const bool moved = lastPid != seen && worthCheck(seen, lastPid);
        seen = lastPid;
        if (woken == Woken::ExecWatch || moved || checkNow_.load(std::memory_order_relaxed) ||
            settings_.clock() >= readingFrom_.load(std::memory_order_relaxed))
            post();
    }
}

CounterWatch::Woken CounterWatch::wait(pollfd (&fds)[2]) {
    // A check due now or a watched program that just started: the counter is
    // read often. (Checks due later run from a timer of the main loop.)
    const bool hurry = checkNow_.load() || settings_.clock() < hurriedUntil_.load();
    const timespec sleep = hurry || !watchingExecs()
                               ? duration(qint64(settings_.hurriedInterval.count()) * 1'000'000)
                               : untilTurn(settings_.quietInterval);
    const int ready = settings_.poll(fds, 2, &sleep);
    if (ready < 0 && errno != EINTR) {
        const int error = errno;
        qCWarning(lcDetection).noquote()
            << "The pid counter's thread cannot wait:" << qt_error_string(error)
            << "; the counter is read on the main loop";
        return Woken::Failed;
    }
    if (ready <= 0)
        return Woken::Reading;
    if (fds[0].revents) {
        quint64 count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
        if (stopping_)
            return Woken::Stop;
    }
    return fds[1].revents ? Woken::ExecWatch : Woken::Nothing;
}

void CounterWatch::lookedUpTo(qint64 pid) {
    lookedUpTo_ = pid;
}

std::vector<qint64> CounterWatch::takeGone() {
    std::lock_guard lock(goneMutex_);
    return std::exchange(gone_, {});
}

bool CounterWatch::worthCheck(std::optional<qint64> seen, std::optional<qint64> lastPid) {
    const bool hurried =
        checkNow_.load() || !watchingExecs() || settings_.clock() < hurriedUntil_.load();
    if (hurried || !settings_.glance || !seen || !lastPid || *lastPid < *seen ||
        *lastPid - *seen > settings_.probeLimit)
        return true;
    // Pids the main loop has looked up are passed over (unless the counter
    // wrapped around since).
    const qint64 lookedUp = lookedUpTo_.load();
    const qint64 from = (lookedUp > *seen && lookedUp <= *lastPid ? lookedUp : *seen) + 1;
    std::vector<qint64> gone;
    bool worth = false;
    for (qint64 pid = from; pid <= *lastPid && !worth; ++pid) {
        ++glances_;
        glancedTo_ = pid;
        switch (settings_.glance(pid)) {
        case proc::Glance::MayBeCapture:
            worth = true;
            break;
        case proc::Glance::Gone:
            // The newest pid's process may not show yet: the counter moves
            // before a fork completes.
            if (pid < *lastPid)
                gone.push_back(pid);
            break;
        case proc::Glance::NotCapture:
            break;
        }
    }
    if (!gone.empty()) {
        std::lock_guard lock(goneMutex_);
        if (gone_.size() + gone.size() <= kMaxGone)
            gone_.insert(gone_.end(), gone.begin(), gone.end());
    }
    return worth;
}

bool CounterWatch::readExecWatch() {
    const ExecWatch::Events events = execWatch_->read();
    if (events.changed)
        changed_ = true;
    if (events.opened) {
        opened_ = true;
        hurriedUntil_ = settings_.clock() + settings_.hurryTime.count();
    }
    return events.opened || events.changed;
}

void CounterWatch::post() {
    if (posted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            posted_ = false;
            emit checkDue();
        },
        Qt::QueuedConnection);
}

void CounterWatch::postStopped() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!running() || stopping_)
                return; // stopped on purpose meanwhile
            thread_.join();
            ::close(wakeFd_);
            wakeFd_ = -1;
            execWatch_.reset(); // nobody reads it any more
            emit stopped();
        },
        Qt::QueuedConnection);
}

} // namespace platform
