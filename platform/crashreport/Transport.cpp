#include "platform/crashreport/Transport.h"

#include "platform/Logging.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>

namespace platform::crashreport {
namespace {
constexpr int kTransferTimeoutMs = 30000;
}

// Lives on the transport's thread; every member runs there.
class Sender : public QObject {
public:
    Sender(Transport* owner, Dsn dsn, Outbox outbox)
        : owner_(owner)
        , dsn_(std::move(dsn))
        , outbox_(std::move(outbox)) {}

    void runRound() {
        if (busy_ || stopping_)
            return;
        busy_ = true;
        owner_->roundStarting(target_);
        if (!network_) {
            network_ = new QNetworkAccessManager(this);
            if (dsn_.isLoopback())
                network_->setProxy(QNetworkProxy::NoProxy);
        }
        queue_ = outbox_.pending();
        sendNext();
    }

    void stop() {
        stopping_ = true;
        queue_.clear();
        if (reply_)
            reply_->abort();
        delete network_;
        network_ = nullptr;
    }

private:
    void sendNext() {
        while (!queue_.isEmpty()) {
            const QString path = queue_.takeFirst();
            const std::optional<QByteArray> envelope = outbox_.read(path);
            if (!envelope)
                continue; // dropped meanwhile, or oversized
            QNetworkRequest request(dsn_.envelopeUrl());
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/x-sentry-envelope"));
            request.setHeader(QNetworkRequest::UserAgentHeader,
                              QByteArray(kClientName) + '/' + kClientVersion);
            request.setRawHeader("X-Sentry-Auth", dsn_.authHeader());
            request.setTransferTimeout(kTransferTimeoutMs);
            QNetworkReply* reply = network_->post(request, *envelope);
            reply_ = reply;
            connect(reply, &QNetworkReply::finished, this,
                    [this, reply, path] { finished(reply, path); });
            return;
        }
        finishRound();
    }

    void finished(QNetworkReply* reply, const QString& path) {
        reply->deleteLater();
        if (stopping_)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString eventId = Outbox::eventIdOf(path);
        if (status >= 200 && status < 300) {
            QFile::remove(path);
            qCInfo(lcCrash).noquote() << "Sent crash report" << eventId;
        } else if (status >= 400 && status < 500 && status != 408 && status != 429) {
            QFile::remove(path);
            qCWarning(lcCrash).noquote() << "The crash-reporting service refused report" << eventId
                                         << "with status" << status << "; dropped";
        } else {
            qCWarning(lcCrash).noquote()
                << "Cannot send crash report" << eventId << "now:"
                << (status ? QStringLiteral("status %1").arg(status) : reply->errorString())
                << "; kept for a later try";
            queue_.clear();
        }
        sendNext();
    }

    void finishRound() {
        busy_ = false;
        if (owner_->roundFinished(target_))
            runRound();
    }

    Transport* owner_;
    Dsn dsn_;
    Outbox outbox_;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QStringList queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::uint64_t target_ = 0;
};

Transport::Transport(Dsn dsn, Outbox outbox)
    : thread_(new QThread)
    , sender_(new Sender(this, std::move(dsn), std::move(outbox))) {
    thread_->setObjectName(QStringLiteral("crash-report-sender"));
    sender_->moveToThread(thread_);
    QObject::connect(thread_, &QThread::finished, sender_, &QObject::deleteLater);
    thread_->start(QThread::LowPriority);
}

Transport::~Transport() {
    QMetaObject::invokeMethod(
        sender_, [sender = sender_] { sender->stop(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
    {
        std::lock_guard lock(mutex_);
        completed_ = requested_;
    }
    changed_.notify_all();
}

void Transport::requestSend() {
    {
        std::lock_guard lock(mutex_);
        ++requested_;
    }
    QMetaObject::invokeMethod(
        sender_, [sender = sender_] { sender->runRound(); }, Qt::QueuedConnection);
}

bool Transport::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t goal = requested_;
    return changed_.wait_for(lock, timeout, [&] { return completed_ >= goal; });
}

void Transport::roundStarting(std::uint64_t& target) {
    std::lock_guard lock(mutex_);
    target = requested_;
}

bool Transport::roundFinished(std::uint64_t target) {
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        completed_ = std::max(completed_, target);
        more = requested_ > completed_;
    }
    changed_.notify_all();
    return more;
}

} // namespace platform::crashreport
