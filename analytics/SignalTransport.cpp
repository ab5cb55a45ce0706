#include "analytics/SignalTransport.h"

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
    networkRequest.setTransferTimeout(int(request.timeout.count()));
    QNetworkReply* reply = manager_.sendCustomRequest(networkRequest, request.method, request.body);
    open_.insert(reply, std::move(completion));
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        const Completion done = open_.take(reply);
        reply->deleteLater();
        SignalResponse response;
        // An HTTP status means a response arrived, whatever it says; only its
        // absence is a transport failure.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response.statusCode = status.toInt();
            response.data = reply->readAll();
        } else {
            response.error = reply->errorString();
        }
        if (done)
            done(response);
    });
}

void NetworkSignalTransport::cancelAll() {
    // Aborting finishes the reply at once, which runs and removes its completion.
    const QList<QNetworkReply*> replies = open_.keys();
    for (QNetworkReply* reply : replies)
        if (open_.contains(reply))
            reply->abort();
}

} // namespace analytics
