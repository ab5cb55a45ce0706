#include "analytics/SignalTransport.h"

#include "platform/NetworkChanges.h"
#include "platform/ReplyTimeLimits.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace analytics {

QByteArray SignalRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return QByteArray();
}

void SignalTransport::checkReachable(const QUrl&, Check then) {
    then(std::nullopt);
}

namespace {

// How long the system's proxy answer for an address is trusted.
constexpr std::chrono::minutes kProxyAnswerLife{5};
// How long a name found not to resolve is believed, unless the network changes.
constexpr std::chrono::minutes kUnresolvedLife{1};

QString notFound(const QString& host) {
    return QStringLiteral("Host %1 not found").arg(host); // as Qt says it
}

} // namespace

NetworkSignalTransport::NetworkSignalTransport() = default;

NetworkSignalTransport::~NetworkSignalTransport() {
    cancelAll();
}

void NetworkSignalTransport::checkReachable(const QUrl& url, Check then) {
    const QString host = url.host();
    // An address needs no lookup.
    if (host.isEmpty() || !QHostAddress(host).isNull()) {
        then(std::nullopt);
        return;
    }
    if (host == unresolved_ && !unresolvedFresh_.hasExpired() && !proxied(url)) {
        then(notFound(host));
        return;
    }
    const int id =
        QHostInfo::lookupHost(host, &manager_, [this](const QHostInfo& info) { resolved(info); });
    lookups_.insert(id, Lookup{url, std::move(then)});
}

void NetworkSignalTransport::resolved(const QHostInfo& info) {
    const auto found = lookups_.find(info.lookupId());
    if (found == lookups_.end())
        return; // given up
    const Lookup lookup = std::move(*found);
    lookups_.erase(found);
    const QString host = lookup.url.host();
    if (info.error() == QHostInfo::NoError || proxied(lookup.url)) {
        if (host == unresolved_)
            unresolved_.clear();
        lookup.then(std::nullopt);
        return;
    }
    // Believed for a while only where a change of the network is seen.
    if (!networkChanges_)
        networkChanges_ =
            std::make_unique<platform::NetworkChanges>([this] { forgetUnresolvedNames(); });
    if (networkChanges_->isWatching()) {
        unresolved_ = host;
        unresolvedFresh_.setRemainingTime(kUnresolvedLife);
    }
    lookup.then(notFound(host));
}

void NetworkSignalTransport::forgetUnresolvedNames() {
    unresolved_.clear();
}

bool NetworkSignalTransport::proxied(const QUrl& url) {
    const QString key = url.scheme() + QStringLiteral("://") + url.authority();
    if (key != proxyKey_ || proxyFresh_.hasExpired()) {
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        proxyAnswer_ = std::any_of(proxies.begin(), proxies.end(), [](const QNetworkProxy& proxy) {
            return proxy.type() != QNetworkProxy::NoProxy;
        });
        proxyKey_ = key;
        proxyFresh_.setRemainingTime(kProxyAnswerLife);
    }
    return proxyAnswer_;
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
    // A lookup under way is left to end (Qt's abort of one leaks its
    // receiver); its answer then finds no one waiting.
    const QHash<int, Lookup> lookups = std::exchange(lookups_, {});
    for (const Lookup& lookup : lookups)
        lookup.then(QStringLiteral("Operation canceled"));
    // Aborting finishes the reply at once, which runs and removes its completion.
    const QList<QNetworkReply*> replies = open_.keys();
    for (QNetworkReply* reply : replies)
        if (open_.contains(reply))
            reply->abort();
}

} // namespace analytics
