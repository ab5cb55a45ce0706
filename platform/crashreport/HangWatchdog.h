// Watches a thread's event loop from a thread of its own and reports one
// hang when, for the timeout, no event began on the loop and a ping posted to
// it was not answered. The next hang is reported only after the loop has
// answered again. A loop that waits for events cannot hang, so it is neither
// pinged nor looked at more than once per timeout: the watched thread's
// dispatcher marks the loop waiting before it blocks, and every event sent on
// the application's thread marks it busy and notes when it began (made on the
// watched thread, which must be the application's). Work that reaches the
// loop without a Qt event (a foreign glib source) is not watched while the
// loop was waiting before it.
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace platform::crashreport {

class HangWatchdog {
public:
    // onHang runs on the watchdog's thread with the timeout. The watched
    // object must outlive the watchdog.
    HangWatchdog(QObject* watched, std::chrono::milliseconds timeout,
                 std::function<void(std::chrono::milliseconds)> onHang);
    ~HangWatchdog();
    HangWatchdog(const HangWatchdog&) = delete;
    HangWatchdog& operator=(const HangWatchdog&) = delete;

    // How many pings have been posted to the watched loop.
    std::uint64_t pingsSent() const;

private:
    struct State;
    class LoopObserver;
    void run();

    QObject* watched_;
    std::chrono::milliseconds timeout_;
    std::function<void(std::chrono::milliseconds)> onHang_;
    std::shared_ptr<State> state_;
    LoopObserver* observer_ = nullptr; // on the watched thread
    std::thread thread_;
};

} // namespace platform::crashreport
