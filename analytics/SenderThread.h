// A thread with its own event loop that runs the jobs posted to it in order.
// Objects that must live on the thread are made in onStart and released in
// onStop, both on the thread itself. Qt delivers events to such a thread only
// while a Qt application object exists: without one it takes no jobs, and
// stopping it ends its loop at once.
#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <functional>

namespace analytics {

class SenderThread final : public QThread {
public:
    // context: a QObject on the thread, alive until the loop ends.
    std::function<void(QObject* context)> onStart;
    std::function<void()> onStop;

    ~SenderThread() override;

    // Starts the thread and returns once it takes jobs.
    void startAndWait();
    // Queues a job; false when the thread does not take jobs (not started,
    // stopped, or no application object).
    bool post(std::function<void()> job);
    // Runs a job on the thread and waits for it; inline when called on the
    // thread. False when the job did not run.
    bool runBlocking(std::function<void()> job);
    // Ends the loop after the jobs already queued and waits for the thread
    // until the deadline; false when it still runs then (it must not be
    // destroyed while it does).
    bool stop(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

protected:
    void run() override;

private:
    QMutex mutex_;
    QObject* context_ = nullptr;
    QSemaphore ready_;
};

} // namespace analytics
