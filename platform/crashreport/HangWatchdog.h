// Watches a thread's event loop from a thread of its own: it posts a ping to
// the watched context and, when the ping is not answered within the timeout,
// reports one hang. The next hang is reported only after the loop has
// answered again.
#pragma once

#include <QObject>

#include <chrono>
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

private:
    struct State;
    void run();

    QObject* watched_;
    std::chrono::milliseconds timeout_;
    std::function<void(std::chrono::milliseconds)> onHang_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace platform::crashreport
