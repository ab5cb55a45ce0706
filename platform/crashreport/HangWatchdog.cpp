#include "platform/crashreport/HangWatchdog.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>

#include <condition_variable>
#include <mutex>

namespace platform::crashreport {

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
    // Pings go out a few times per timeout, so a hang is seen soon after it begins.
    const auto pause = std::max(timeout_ / 5, std::chrono::milliseconds(1));
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
        if (state_->waiting.load(std::memory_order_relaxed)) {
            state_->changed.wait_for(lock, pause, [&] { return state_->stopping; });
            continue;
        }
        const std::uint64_t ping = ++state_->sent;
        lock.unlock();
        QMetaObject::invokeMethod(
            watched_,
            [state = state_, ping] {
                {
                    std::lock_guard answerLock(state->mutex);
                    state->answered = std::max(state->answered, ping);
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
        lock.lock();
        const auto answered = [&] { return state_->stopping || state_->answered >= ping; };
        if (!state_->changed.wait_for(lock, timeout_, answered)) {
            lock.unlock();
            onHang_(timeout_);
            lock.lock();
            state_->changed.wait(lock, answered);
        }
        state_->changed.wait_for(lock, pause, [&] { return state_->stopping; });
    }
}

} // namespace platform::crashreport
