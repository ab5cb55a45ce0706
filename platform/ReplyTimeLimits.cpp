#include "platform/ReplyTimeLimits.h"

#include <QNetworkReply>

namespace platform {
namespace {

QString seconds(std::chrono::milliseconds duration) {
    return QString::number(double(duration.count()) / 1000) + QStringLiteral(" s");
}

} // namespace

ReplyTimeLimits* ReplyTimeLimits::watch(QNetworkReply* reply, std::chrono::milliseconds silence,
                                        std::chrono::milliseconds whole) {
    return new ReplyTimeLimits(reply, silence, whole);
}

ReplyTimeLimits::ReplyTimeLimits(QNetworkReply* reply, std::chrono::milliseconds silence,
                                 std::chrono::milliseconds whole)
    : QObject(reply)
    , reply_(reply)
    , silenceLimit_(silence)
    , wholeLimit_(whole) {
    for (QTimer* timer : {&silence_, &whole_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::CoarseTimer);
    }
    connect(&silence_, &QTimer::timeout, this, [this] { expire(Expired::silence); });
    connect(&whole_, &QTimer::timeout, this, [this] { expire(Expired::whole); });
    // Any byte either way shows the server is still there.
    const auto heard = [this] {
        if (silenceLimit_.count() > 0 && expired_ == Expired::none)
            silence_.start(silenceLimit_);
    };
    connect(reply, &QNetworkReply::uploadProgress, this, heard);
    connect(reply, &QNetworkReply::downloadProgress, this, heard);
    connect(reply, &QNetworkReply::finished, this, [this] {
        silence_.stop();
        whole_.stop();
    });
    heard();
    if (wholeLimit_.count() > 0)
        whole_.start(wholeLimit_);
}

void ReplyTimeLimits::expire(Expired which) {
    if (expired_ != Expired::none || reply_->isFinished())
        return;
    expired_ = which;
    silence_.stop();
    whole_.stop();
    reply_->abort();
}

QString ReplyTimeLimits::description() const {
    switch (expired_) {
    case Expired::none:
        return {};
    case Expired::silence:
        return QStringLiteral("timed out after %1 without an answer").arg(seconds(silenceLimit_));
    case Expired::whole:
        return QStringLiteral("timed out after %1 before its answer was complete")
            .arg(seconds(wholeLimit_));
    }
    return {};
}

} // namespace platform
