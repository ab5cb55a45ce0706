#include "analytics/SenderThread.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>

namespace analytics {

SenderThread::~SenderThread() {
    stop();
}

void SenderThread::startAndWait() {
    start();
    ready_.acquire();
}

bool SenderThread::post(std::function<void()> job) {
    QMutexLocker lock(&mutex_);
    if (!context_ || !QCoreApplication::instance())
        return false;
    return QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

bool SenderThread::runBlocking(std::function<void()> job) {
    if (QThread::currentThread() == this) {
        job();
        return true;
    }
    // The semaphore is released when the queued job is destroyed, which
    // happens after it ran or when the loop ends without running it.
    class ReleaseOnDestruction {
    public:
        explicit ReleaseOnDestruction(std::shared_ptr<QSemaphore> semaphore)
            : semaphore_(std::move(semaphore)) {}
        ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
        ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;
        ~ReleaseOnDestruction() { semaphore_->release(); }

    private:
        std::shared_ptr<QSemaphore> semaphore_;
    };
    auto semaphore = std::make_shared<QSemaphore>();
    auto ran = std::make_shared<std::atomic_bool>(false);
    {
        auto release = std::make_shared<ReleaseOnDestruction>(semaphore);
        const bool posted = post([job = std::move(job), release, ran] {
            job();
            ran->store(true);
        });
        if (!posted)
            return false;
    }
    semaphore->acquire();
    return ran->load();
}

bool SenderThread::stop(QDeadlineTimer deadline) {
    // Queued behind the jobs already posted, so they run first.
    if (!post([this] { exit(0); }))
        quit();
    return wait(deadline);
}

void SenderThread::run() {
    {
        QObject context;
        if (onStart)
            onStart(&context);
        {
            QMutexLocker lock(&mutex_);
            context_ = &context;
        }
        ready_.release();
        exec();
        {
            QMutexLocker lock(&mutex_);
            context_ = nullptr;
        }
        if (onStop)
            onStop();
    }
}

} // namespace analytics
