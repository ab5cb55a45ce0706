#include "platform/crashreport/HangWatchdog.h"

#include <QMetaObject>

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
};

HangWatchdog::HangWatchdog(QObject* watched, std::chrono::milliseconds timeout,
                           std::function<void(std::chrono::milliseconds)> onHang)
    : watched_(watched)
    , timeout_(timeout)
    , onHang_(std::move(onHang))
    , state_(std::make_shared<State>())
    , thread_([this] { run(); }) {
}

HangWatchdog::~HangWatchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    thread_.join();
}

void HangWatchdog::run() {
    // Pings go out a few times per timeout, so a hang is seen soon after it begins.
    const auto pause = std::max(timeout_ / 5, std::chrono::milliseconds(1));
    std::unique_lock lock(state_->mutex);
    while (!state_->stopping) {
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
