// A thread with its own event loop that runs the jobs posted to it in order.
// Objects that must live on the thread are made in onStart and released in
// onStop, both on the thread itself.
#pragma once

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
    // Queues a job; false when the thread does not take jobs (not started or stopped).
    bool post(std::function<void()> job);
    // Runs a job on the thread and waits for it; inline when called on the
    // thread. False when the job did not run.
    bool runBlocking(std::function<void()> job);
    // Ends the loop after the jobs already queued and waits for the thread.
    void stop();

protected:
    void run() override;

private:
    QMutex mutex_;
    QObject* context_ = nullptr;
    QSemaphore ready_;
};

} // namespace analytics
