#include "platform/crashreport/HangWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <pthread.h>

namespace platform::crashreport {
namespace {

using Clock = std::chrono::steady_clock;

Clock::rep ticksNow() {
    return Clock::now().time_since_epoch().count();
}

} // namespace

// Shared with the pings in flight, so an answer arriving after the watchdog
// is gone touches nothing freed.
struct HangWatchdog::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
    bool stopping = false;
    // The watched loop is blocked waiting for events.
    std::atomic<bool> waiting{false};
    // When the loop last showed it turns: an event began or a ping was answered.
    std::atomic<Clock::rep> progressAt{ticksNow()};
};

// Sees the watched loop block and its events begin.
class HangWatchdog::LoopObserver final : public QObject {
public:
    LoopObserver(QObject* watched, std::shared_ptr<State> state)
        : state_(std::move(state)) {
        QAbstractEventDispatcher* dispatcher =
            QAbstractEventDispatcher::instance(watched->thread());
        QCoreApplication* application = QCoreApplication::instance();
        // Without either the loop counts as always busy: pinged all the time.
        if (!dispatcher || !application || application->thread() != watched->thread())
            return;
        application->installEventFilter(this);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [state = state_.get()] { state->waiting.store(true, std::memory_order_relaxed); });
    }

protected:
    bool eventFilter(QObject*, QEvent*) override {
        state_->progressAt.store(ticksNow(), std::memory_order_relaxed);
        state_->waiting.store(false, std::memory_order_relaxed);
        return false;
    }

private:
    std::shared_ptr<State> state_;
};

HangWatchdog::HangWatchdog(QObject* watched, std::chrono::milliseconds timeout,
                           std::function<void(std::chrono::milliseconds)> onHang)
    : watched_(watched)
    , timeout_(timeout)
    , onHang_(std::move(onHang))
    , state_(std::make_shared<State>())
    , observer_(new LoopObserver(watched, state_))
    , thread_([this] { run(); }) {
}

std::uint64_t HangWatchdog::pingsSent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}

HangWatchdog::~HangWatchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    thread_.join();
    if (QThread::currentThread() == observer_->thread())
        delete observer_;
    else
        observer_->deleteLater();
}

void HangWatchdog::run() {
    pthread_setname_np(pthread_self(), "crash-watchdog");
    // A waiting loop is looked at once per timeout: a hang begins with an
    // event, whose start is noted, so one found that late is still reported
    // a timeout after it began. A busy loop is pinged a few times per
    // timeout; the ping is given that long to be answered, for a loop that
    // turns without events.
    const auto pause = std::max(timeout_ / 5, std::chrono::milliseconds(1));
    std::unique_lock lock(state_->mutex);
    const auto stopping = [&] { return state_->stopping; };
    while (!state_->stopping) {
        if (state_->waiting.load(std::memory_order_relaxed)) {
            state_->changed.wait_for(lock, timeout_, stopping);
            continue;
        }
        const std::uint64_t ping = ++state_->sent;
        const Clock::time_point postedAt = Clock::now();
        lock.unlock();
        QMetaObject::invokeMethod(
            watched_,
            [state = state_, ping] {
                state->progressAt.store(ticksNow(), std::memory_order_relaxed);
                {
                    std::lock_guard answerLock(state->mutex);
                    state->answered = std::max(state->answered, ping);
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
        lock.lock();
        const auto answered = [&] { return state_->stopping || state_->answered >= ping; };
        while (!answered()) {
            // Hung: nothing began for a timeout, and the ping had its time.
            const Clock::time_point since{
                Clock::duration(state_->progressAt.load(std::memory_order_relaxed))};
            const Clock::time_point due = std::max(since + timeout_, postedAt + pause);
            if (Clock::now() < due) {
                state_->changed.wait_until(lock, due, answered);
                continue;
            }
            lock.unlock();
            onHang_(timeout_);
            lock.lock();
            state_->changed.wait(lock, answered);
        }
        state_->changed.wait_for(lock, pause, stopping);
    }
}

} // namespace platform::crashreport
