#include "analytics/SignalTransport.h"

#include "platform/ReplyTimeLimits.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace analytics {

QByteArray SignalRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return QByteArray();
}

NetworkSignalTransport::NetworkSignalTransport() = default;

NetworkSignalTransport::~NetworkSignalTransport() {
    cancelAll();
}

void NetworkSignalTransport::send(const SignalRequest& request, Completion completion) {
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    QNetworkReply* reply = manager_.sendCustomRequest(networkRequest, request.method, request.body);
    // The body is taken as it arrives; Qt holds no more of it than this meanwhile.
    reply->setReadBufferSize(kKeptAnswerBytes);
    open_.insert(reply,
                 Open{std::move(completion),
                      {},
                      platform::ReplyTimeLimits::watch(reply, request.timeout, request.deadline)});
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [this, reply] { keepStartOfBody(reply); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] { finish(reply); });
}

void NetworkSignalTransport::keepStartOfBody(QNetworkReply* reply) {
    const auto open = open_.find(reply);
    if (open == open_.end())
        return;
    if (!reply->isOpen())
        return; // aborted
    const qsizetype room = kKeptAnswerBytes - open->kept.size();
    if (room > 0)
        open->kept += reply->read(room);
    // More than the log keeps: the status has come, and the rest of the body
    // is not wanted. Ending the reply here finishes it with that status.
    if (reply->bytesAvailable() > 0 && !reply->isFinished())
        reply->abort();
}

void NetworkSignalTransport::finish(QNetworkReply* reply) {
    keepStartOfBody(reply);
    Open open = open_.take(reply);
    reply->deleteLater();
    SignalResponse response;
    // An HTTP status means a response arrived, whatever it says; only its
    // absence is a transport failure.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        response.statusCode = status.toInt();
        response.data = std::move(open.kept);
    } else if (open.limits && open.limits->expired() != platform::ReplyTimeLimits::Expired::none) {
        response.error = QStringLiteral("The request ") + open.limits->description();
    } else {
        response.error = reply->errorString();
    }
    if (open.completion)
        open.completion(response);
}

void NetworkSignalTransport::cancelAll() {
    // Aborting finishes the reply at once, which runs and removes its completion.
    const QList<QNetworkReply*> replies = open_.keys();
    for (QNetworkReply* reply : replies)
        if (open_.contains(reply))
            reply->abort();
}

} // namespace analytics
